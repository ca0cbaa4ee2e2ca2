// End to end over the ECoS protocol: the built program with a project whose one command
// station is the fake ECoS program at its own loopback address. The program goes online
// through the hardware switch's probe, drives and switches through the driver, shows another
// throttle's change in its locomotive stream and the lines in its protocol monitor. Each sign
// is awaited with a deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "base/clock.h"
#include "base/net/network.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "sirdal/driver/device.h"
#include "sirdalhost/programm.h"
#include "sirdalhost/zentrale_anlage.h"

namespace talvor::sirdalhost {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

project::File anlage(const std::string& host) {
  project::File f =
      zentralenAnlage("Ecos", "e", "ECoS", sirdal::driver::kProduktECoS, host, {"drive", "switch"});
  project::Normalize(f, "1.0.2");
  return f;
}

TEST(EcosFahrt, TheProgramGoesOnlineDrivesAndSwitchesAtTheFakeECoS) {
  TempKonfig temp("sirdal-ecos");
  ASSERT_FALSE(temp.pfad().empty());
  const fs::path& konfig = temp.pfad();
  const std::string host = eigeneAdresse(97);
  Programm station(konfig, {"--listen", host + ":15471", "--lok", "1005:3:DCC28", "--log", "1"}, {},
                   FAKE_ECOS_STATION, "station.txt", "", true);
  ASSERT_TRUE(bis([&] { return station.ausgabe().starts_with("ecos " + host + ":15471\n"); }, 10s))
      << station.ausgabe();

  const std::string ordner = (konfig / "Ecos").string();
  ASSERT_TRUE(project::SaveFolder(ordner, anlage(host)));
  const fs::path log = alsArbeitsbereich(konfig, ordner);
  const std::string port = freierPort();
  const std::string basis = "http://127.0.0.1:" + port;
  Programm p(konfig, {"--port", port}, {"DRAVO_DISPATCHER=1"});
  ASSERT_TRUE(p.bereit(port)) << p.ausgabe();

  base::Result<LokaleAntwort> a = senden(basis + "/api/hardware/online", "");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  EXPECT_THAT(a->koerper, HasSubstr(R"("online":1,"total":1)"));
  EXPECT_THAT(a->koerper, HasSubstr("ESU ECoS 4.2.13"));

  a = senden(basis + "/api/diagnostics/protocol/record", R"({"on":true})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;

  // The live locomotive stream, read on a socket of its own.
  base::Result<net::ConnPtr> strom = net::dial("127.0.0.1:" + port, 5s);
  ASSERT_TRUE(strom);
  ASSERT_TRUE((*strom)->write("GET /api/loco/stream?id=e HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));

  a = senden(basis + "/api/loco/speed",
             R"({"address":3,"speedSteps":28,"speed":14,"direction":"forward"})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper << lies(log);
  ASSERT_TRUE(bis(
      [&] {
        const std::string s = station.ausgabe();
        const size_t dir = s.find("rx set(1005, dir[0])\n");
        return dir != std::string::npos &&
               s.find("rx set(1005, speedstep[14])\n", dir) != std::string::npos;
      },
      10s))
      << station.ausgabe();

  // Another throttle's step reaches the stream.
  ASSERT_TRUE(bis(
      [&] { return station.ausgabe().find("rx request(1005, view)") != std::string::npos; }, 10s))
      << station.ausgabe();
  // Past the window in which the program takes a report as the echo of its own command.
  std::this_thread::sleep_for(600ms);
  ASSERT_TRUE(station.eingeben("lok 1005 speedstep 20"));
  std::string gelesen;
  (*strom)->setReadDeadline(base::realClock().now().add(10s));
  const std::regex kLok3Auf20(R"re("address":3[^}]*"speed":20)re");
  while (!std::regex_search(gelesen, kLok3Auf20)) {
    char puffer[4096];
    base::Result<size_t> n = (*strom)->read(puffer);
    ASSERT_TRUE(n) << gelesen << station.ausgabe() << lies(log);
    gelesen.append(puffer, *n);
  }
  (void)(*strom)->close();

  a = senden(basis + "/api/turnout/switch",
             R"({"interfaceId":"e","address":12,"protocol":"dcc","value":0})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  ASSERT_TRUE(
      bis([&] { return zaehle(station.ausgabe(), "rx set(11, switch[DCC12g])\n") == 1; }, 10s))
      << station.ausgabe();
  std::this_thread::sleep_for(1500ms);  // past the pulse's end: its switch-off sends nothing
  EXPECT_EQ(zaehle(station.ausgabe(), "rx set(11, "), 1u) << station.ausgabe();

  a = abrufen(basis + "/api/diagnostics/protocol");
  ASSERT_TRUE(a);
  EXPECT_THAT(a->koerper, HasSubstr(R"("typeName":"ECoS")"));
  EXPECT_THAT(a->koerper, HasSubstr(R"x("cmdName":"set(1005, speedstep[14])")x"));

  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(60s), 0);
  station.signal(SIGTERM);
  EXPECT_EQ(station.warten(30s), 0);
}

}  // namespace
}  // namespace talvor::sirdalhost
