// End to end over the S88 feedback controller: the built program with a project whose one
// interface is the fake S88 program at its own loopback address, over TCP. The program goes
// online through the hardware switch's probe, its feedback stream lists the modules with their
// read names, and a contact change at the fake comes through as one frame. Each sign is awaited
// with a deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/net/conn.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "server/http_anfrage.h"
#include "sirdal/driver/device.h"
#include "sirdalhost/programm.h"
#include "sirdalhost/zentrale_anlage.h"

namespace talvor::sirdalhost {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Runs two processes, the fake station and the built program, and checks over the program's HTTP
// interface what passes from one to the other. The station must be listening and the project saved
// before the program starts. The test then switches the hardware online, reads feedback frames
// until the whole picture is there, and sets one contact at the station. kanal picks a contact's
// entry out of such a frame: its pointer leads into the value passed in and is valid no longer
// than that value, and null means no channel list or no match.
const json::Value* kanal(const json::Value& feedback, int64_t modul, int64_t nr) {
  const json::Value* k = feedback.find("channels");
  if (!k || !k->isArray()) return nullptr;
  for (const json::Value& c : k->asArray())
    if (c.find("module")->asNumber() == modul && c.find("channel")->asNumber() == nr) return &c;
  return nullptr;
}

TEST(S88Melder, TheProgramGoesOnlineAndFollowsTheFakeControllersContacts) {
  TempKonfig temp("sirdal-s88");
  ASSERT_FALSE(temp.pfad().empty());
  const fs::path& konfig = temp.pfad();
  const std::string host = eigeneAdresse(97);
  const std::string stationPort = freierPort();
  // The firmware 6.2.1 given here comes back in the probe's answer below as v06.02.01.
  Programm station(konfig, {"--host", host, "--port", stationPort, "--fw", "6.2.1"}, {},
                   FAKE_S88_STATION, "station.txt", "", true);
  ASSERT_TRUE(bis([&] { return station.ausgabe().starts_with("s88 " + host + ":"); }, 10s))
      << station.ausgabe();

  project::File f =
      zentralenAnlage("S88", "s", "Melder", sirdal::driver::kProduktS88, host, {"feedback"});
  f.Interfaces[0].Port = std::stoll(stationPort);
  f.Interfaces[0].Transport = "tcp";
  project::Normalize(f, "1.0.2");
  const std::string ordner = (konfig / "S88").string();
  ASSERT_TRUE(project::SaveFolder(ordner, f));
  const fs::path log = alsArbeitsbereich(konfig, ordner);
  const std::string port = freierPort();
  const std::string basis = "http://127.0.0.1:" + port;
  Programm p(konfig, {"--port", port}, {"DRAVO_DISPATCHER=1"});
  ASSERT_TRUE(p.bereit(port)) << p.ausgabe();

  base::Result<LokaleAntwort> a = senden(basis + "/api/hardware/online", "");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  EXPECT_THAT(a->koerper, HasSubstr(R"("online":1,"total":1)"));
  EXPECT_THAT(a->koerper, HasSubstr(R"("message":"Dravo-S88-Vortell NV v06.02.01")"));

  // The deadline set on this stream is one point in time and is not renewed, so both frame loops
  // share its 20 s.
  server::SseStrom s = server::sseOeffnen(
      "127.0.0.1:" + port, "GET /api/feedback/stream?id=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(s.c);
  (void)s.c->setReadDeadline(base::realClock().now().add(20s));
  // Frames without the full picture are passed over, ten at most, until one lists two modules and
  // has channel 16 of module 9. The frame is kept here because fb, module and vorher point into
  // it.
  std::optional<json::Value> erst;
  for (int i = 0; i < 10 && !erst; ++i) {
    std::optional<json::Value> fr = s.naechstes("feedback");
    ASSERT_TRUE(fr) << s.gelesen << lies(log);
    const json::Value& fb = *fr->find("feedback");
    if (fb.find("modules") && fb.find("modules")->isArray() &&
        fb.find("modules")->asArray().size() == 2 && kanal(fb, 9, 16))
      erst = fr;
  }
  ASSERT_TRUE(erst) << s.gelesen;
  const json::Value& fb = *erst->find("feedback");
  const json::Value::Array& module = fb.find("modules")->asArray();
  EXPECT_EQ(module[0].find("name")->asString(), "Ost");
  const json::Value* vorher = kanal(fb, 9, 3);
  ASSERT_TRUE(vorher);
  // A missing field counts as free too. Contact 3 of module 9 must start free, or seeing it
  // occupied later would show no change.
  EXPECT_FALSE(vorher->find("occupied") && vorher->find("occupied")->asBool());

  ASSERT_TRUE(station.eingeben("kontakt 9 3 1"));
  bool belegt = false;
  for (int i = 0; i < 10 && !belegt; ++i) {
    std::optional<json::Value> fr = s.naechstes("feedback");
    ASSERT_TRUE(fr) << s.gelesen;
    const json::Value* k = kanal(*fr->find("feedback"), 9, 3);
    belegt = k && k->find("occupied") && k->find("occupied")->asBool();
  }
  EXPECT_TRUE(belegt) << s.gelesen;

  // The program ends first, while its station is still running.
  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(60s), 0);
  station.signal(SIGTERM);
  EXPECT_EQ(station.warten(30s), 0);
}

}  // namespace
}  // namespace talvor::sirdalhost
