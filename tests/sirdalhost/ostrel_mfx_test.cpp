// End to end with an mfx locomotive: the built program with a project whose one command station
// is the fake Ostrel program at its own loopback address, a Prograv on its bus and the
// locomotive's decoder on the Prograv's track. Going online tells the station the
// locomotive's SID↔UID pair (0xCC) once the locomotive stream is up; driving it afterwards
// binds no more. Each sign is awaited with a deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/json.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "sirdal/driver/device.h"
#include "sirdalhost/programm.h"
#include "sirdalhost/zentrale_anlage.h"

namespace talvor::sirdalhost {
namespace {

using namespace std::chrono_literals;

project::File anlage(const std::string& host, int port) {
  project::File f = zentralenAnlage("Mfx", "o", "Ostrel", sirdal::driver::kProduktOstrel, host,
                                    {"drive", "switch"});
  f.Interfaces[0].Port = port;
  f.Interfaces[0].Transport = "udp";
  project::Loco l;
  l.ID = "br86";
  l.Name = "BR 86";
  l.Address = 5;
  l.Protocol = "mfx";
  l.Interface = "o";
  l.DecoderUID = "0x0A1B2C3D";
  f.Locos.push_back(l);
  project::Normalize(f, "1.0.2");
  return f;
}

TEST(OstrelMfx, GoingOnlineBindsTheMfxLocomotive) {
  TempKonfig temp("sirdal-ostrel-mfx");
  ASSERT_FALSE(temp.pfad().empty());
  const fs::path& konfig = temp.pfad();
  const std::string host = eigeneAdresse(98);
  const std::string stationsPort = freierPort();
  Programm station(konfig,
                   {"--host", host, "--port", stationsPort, "--prograv", "62", "--mfx-lok",
                    "0A1B2C3D,5,BR86", "--log", "1"},
                   {}, FAKE_OSTREL_STATION, "station.txt", "", true);
  ASSERT_TRUE(bis([&] { return station.ausgabe().starts_with("ostrel " + host + ":"); }, 10s))
      << station.ausgabe();

  const std::string ordner = (konfig / "Mfx").string();
  ASSERT_TRUE(project::SaveFolder(ordner, anlage(host, std::stoi(stationsPort))));
  const fs::path log = alsArbeitsbereich(konfig, ordner);
  const std::string port = freierPort();
  const std::string basis = "http://127.0.0.1:" + port;
  Programm p(konfig, {"--port", port}, {"TALVOR_TEST_ADAPTER=127.62.0.1/24"});
  ASSERT_TRUE(p.bereit(port)) << p.ausgabe();

  base::Result<LokaleAntwort> a = senden(basis + "/api/hardware/online", "");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  const std::string bindung = "rx CC 03 05 00 3D 2C 1B 0A\n";
  ASSERT_TRUE(bis([&] { return zaehle(station.ausgabe(), bindung) >= 1; }, 15s))
      << station.ausgabe();
  ASSERT_TRUE(bis([&] { return lies(log).find("mfx-Lok(s) an Ostrel beim Verbinden gemeldet.") !=
                               std::string::npos; },
                  15s))
      << lies(log);
  // The pairs go out once the held stream is up (its start forgets the interface's pairs):
  // the locomotive is bound once, and no drive command binds again.
  const std::string l = lies(log);
  EXPECT_THAT(l, ::testing::HasSubstr("mfx-Bindung: 1 von 1 mfx-Lok(s) an Ostrel beim Verbinden gemeldet."));
  EXPECT_THAT(l, ::testing::Not(::testing::HasSubstr("angenommen, aber die Verbindung wechselte")));
  EXPECT_THAT(l, ::testing::HasSubstr("Lok-Event-Stream o aktiv"));
  const auto fahren = [&](int stufe) {
    return senden(basis + "/api/loco/speed",
                  R"({"interfaceId":"o","address":5,"protocol":"mfx","speedSteps":126,"speed":)" +
                      std::to_string(stufe) + R"(,"direction":"forward"})");
  };
  a = fahren(10);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper << lies(log);
  ASSERT_TRUE(bis([&] { return zaehle(station.ausgabe(), "rx C1 ") >= 1; }, 15s))
      << station.ausgabe();
  const size_t nachErstem = zaehle(station.ausgabe(), "rx CC ");
  EXPECT_EQ(nachErstem, 1u) << station.ausgabe();
  a = fahren(20);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;
  ASSERT_TRUE(bis([&] { return zaehle(station.ausgabe(), "rx C1 ") >= 2; }, 15s))
      << station.ausgabe();
  EXPECT_EQ(zaehle(station.ausgabe(), "rx CC "), nachErstem) << station.ausgabe();

  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(60s), 0);
  station.signal(SIGTERM);
  EXPECT_EQ(station.warten(30s), 0);
}

// The stored catalogue's named view, block title → label → the shown text or value.
std::map<std::string, std::map<std::string, std::string>> benannt(const std::string& basis,
                                                                  std::string* herkunft) {
  std::map<std::string, std::map<std::string, std::string>> out;
  base::Result<LokaleAntwort> a =
      senden(basis + "/api/loco/mfx/config/read", R"({"locoId":"br86","storedOnly":true})");
  if (!a || a->status != 200) return out;
  json::Value v;
  if (!json::unmarshal(a->koerper, v) || !v.find("stored") || !v.find("stored")->asBool()) return out;
  if (herkunft) *herkunft = v.find("labelSource")->asString();
  for (const json::Value& b : v.find("named")->asArray())
    for (const json::Value& r : b.find("rows")->asArray()) {
      const json::Value* d = r.find("display");
      const json::Value* w = r.find("value");
      out[b.find("title")->asString()][r.find("label")->asString()] =
          d ? d->asString() : w ? std::to_string(static_cast<int64_t>(w->asNumber())) : "";
    }
  return out;
}

// The catalogue read through the program: the decoder describes itself, so its blocks are
// named ("Fahrwerte" with "Anfahrverzögerung") and its name is filled; a name written through
// the program reads back as "BR 86".
TEST(OstrelMfx, TheCatalogueIsNamedByTheDecoderAndAWrittenNameReadsBack) {
  TempKonfig temp("sirdal-ostrel-mfx-katalog");
  ASSERT_FALSE(temp.pfad().empty());
  const fs::path& konfig = temp.pfad();
  const std::string host = eigeneAdresse(96);
  const std::string stationsPort = freierPort();
  Programm station(konfig,
                   {"--host", host, "--port", stationsPort, "--prograv", "62", "--mfx-lok",
                    "0A1B2C3D,5,BR86"},
                   {}, FAKE_OSTREL_STATION, "station.txt", "", true);
  ASSERT_TRUE(bis([&] { return station.ausgabe().starts_with("ostrel " + host + ":"); }, 10s))
      << station.ausgabe();
  const std::string ordner = (konfig / "Mfx").string();
  ASSERT_TRUE(project::SaveFolder(ordner, anlage(host, std::stoi(stationsPort))));
  const fs::path log = alsArbeitsbereich(konfig, ordner);
  const std::string port = freierPort();
  const std::string basis = "http://127.0.0.1:" + port;
  Programm p(konfig, {"--port", port}, {"TALVOR_TEST_ADAPTER=127.62.0.1/24"});
  ASSERT_TRUE(p.bereit(port)) << p.ausgabe();
  base::Result<LokaleAntwort> a = senden(basis + "/api/hardware/online", "");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;

  // The Prograv shows up in the bus state a little after going online.
  ASSERT_TRUE(bis([&] {
    a = senden(basis + "/api/loco/mfx/config/start", R"({"locoId":"br86"})");
    return a && a->status == 200;
  }, 30s)) << (a ? a->koerper : "") << lies(log);
  std::string herkunft;
  ASSERT_TRUE(bis([&] { return !benannt(basis, &herkunft).empty(); }, 60s)) << lies(log);
  auto named = benannt(basis, &herkunft);
  EXPECT_EQ(herkunft, "decoder");
  EXPECT_EQ(named["Stammdaten"]["Decodername"], "BR86");
  EXPECT_EQ(named["Fahrwerte"]["Anfahrverzögerung"], "10");
  EXPECT_EQ(named["Fahrwerte"]["Höchstgeschwindigkeit"], "200");
  EXPECT_EQ(named["Sound"]["Lautstärke"], "128");

  // The read job stored the catalogue just before it ended: until then a write is refused.
  ASSERT_TRUE(bis([&] {
    a = senden(basis + "/api/loco/mfx/write/start",
               R"({"locoId":"br86","fields":[{"kind":"name","name":"BR 86"}]})");
    return a && a->status != 409;
  }, 30s)) << (a ? a->koerper : "");
  ASSERT_EQ(a->status, 200) << a->koerper;
  ASSERT_TRUE(bis([&] { return benannt(basis, nullptr)["Stammdaten"]["Decodername"] == "BR 86"; },
                  90s))
      << lies(log);
  named = benannt(basis, &herkunft);
  EXPECT_EQ(herkunft, "decoder");
  EXPECT_EQ(named["Fahrwerte"]["Anfahrverzögerung"], "10");

  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(60s), 0);
  station.signal(SIGTERM);
  EXPECT_EQ(station.warten(30s), 0);
}

}  // namespace
}  // namespace talvor::sirdalhost
