// End to end over the CS2/CS3 CAN frames: the built program with a project whose one command
// station is the fake Central Station program at its own loopback address. The program goes
// online through the hardware switch's probe, drives and switches an accessory through the
// driver, and shows the frames in its protocol monitor. Each sign is awaited with
// a deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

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

// The id "c" given here is the one the turnout request names later, and `host` has to be the
// address the fake station listens on.
project::File anlage(const std::string& host) {
  project::File f =
      zentralenAnlage("Cs3", "c", "CS3", sirdal::driver::kProduktCS3, host, {"drive", "switch"});
  project::Normalize(f, "1.0.2");
  return f;
}

TEST(Cs3Fahrt, TheProgramGoesOnlineDrivesAndSwitchesAtTheFakeCS3) {
  TempKonfig temp("sirdal-cs3");
  ASSERT_FALSE(temp.pfad().empty());
  const fs::path& konfig = temp.pfad();
  // ecos_melder_test.cpp uses the number 95 too, but with port 15471 instead of 15731, so the two
  // stations' endpoints differ.
  const std::string host = eigeneAdresse(95);
  Programm station(konfig, {"--listen", host + ":15731", "--log", "1"}, {}, FAKE_CS3_STATION,
                   "station.txt", "", true);
  // The station has to be listening before the program is sent online. Its first output line
  // carries the full address, so this wait also proves that it took the intended one.
  ASSERT_TRUE(bis([&] { return station.ausgabe().starts_with("cs3 " + host + ":15731\n"); }, 10s))
      << station.ausgabe();

  const std::string ordner = (konfig / "Cs3").string();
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
  EXPECT_THAT(a->koerper, HasSubstr("Märklin CS3 4.2"));
  a = abrufen(basis + "/api/state");
  ASSERT_TRUE(a);
  EXPECT_THAT(a->koerper, HasSubstr(R"("firmware":"4.2")"));
  EXPECT_THAT(a->koerper, HasSubstr(R"("capabilities":["drive","switch","feedback","booster"])"));

  // Recording is switched on before the drive command, because the protocol check near the end
  // looks for that command's frame.
  a = senden(basis + "/api/diagnostics/protocol/record", R"({"on":true})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;

  a = senden(basis + "/api/loco/speed",
             R"({"address":3,"speedSteps":28,"speed":14,"direction":"forward"})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper << lies(log);
  ASSERT_TRUE(bis(
      [&] {
        const std::string s = station.ausgabe();
        // The search for the speed frame starts at the direction frame, so the reverse order
        // fails. In the speed frame, 01 F4 is 500, half of the protocol's 0 to 1000 scale, just as
        // step 14 is half of 28.
        const size_t dir = s.find("rx 00 0A BF 48 05 00 00 C0 03 01 00 00 00\n");
        return dir != std::string::npos &&
               s.find("rx 00 08 BF 48 06 00 00 C0 03 01 F4 00 00\n", dir) != std::string::npos;
      },
      10s))
      << station.ausgabe();

  a = senden(basis + "/api/turnout/switch",
             R"({"interfaceId":"c","address":5,"protocol":"dcc","value":0})");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  const std::string ein = "rx 00 16 BF 48 08 00 00 38 04 01 01 00 C8\n";
  const std::string aus = "rx 00 16 BF 48 06 00 00 38 04 01 00 00 00\n";
  // One switch command has to give one switch-on frame and two switch-off frames. The wait is for
  // the second switch-off, the last of them, so the snapshot taken afterwards holds the whole
  // sequence and the counts and order can be checked without more polling.
  ASSERT_TRUE(bis([&] { return zaehle(station.ausgabe(), aus) == 2; }, 10s)) << station.ausgabe();
  const std::string s = station.ausgabe();
  EXPECT_EQ(zaehle(s, ein), 1u);
  EXPECT_LT(s.find(ein), s.find(aus));

  a = abrufen(basis + "/api/diagnostics/protocol");
  ASSERT_TRUE(a);
  EXPECT_THAT(a->koerper, HasSubstr(R"("typeName":"CAN")"));
  EXPECT_THAT(a->koerper, HasSubstr(R"("cmdName":"LocoSpeed")"));
  // These are the bytes BF 48 06 of the speed frame above: the hash, then a data length of 6.
  EXPECT_THAT(a->koerper, HasSubstr(R"("detail":"hash 0xBF48 · dlc 6")"));

  // The program ends first, while its station is still there to talk to, and both have to exit
  // with 0.
  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(60s), 0);
  station.signal(SIGTERM);
  EXPECT_EQ(station.warten(30s), 0);
}

}  // namespace
}  // namespace talvor::sirdalhost
