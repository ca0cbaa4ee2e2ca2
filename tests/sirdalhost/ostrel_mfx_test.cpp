// End to end with an mfx locomotive: the built program with a project whose one command station
// is the fake Ostrel program at its own loopback address, a Prograv on its bus and the
// locomotive's decoder on the Prograv's track. Going online tells the station the
// locomotive's SID↔UID pair (0xCC); driving it afterwards binds at most once more for the
// connection. Each sign is awaited with a deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  const std::string l = lies(log);
  // The held stream may come up while the binding on connect is under way; the server then
  // keeps no pair and says so, and the first drive command binds again.
  if (l.find("mfx-Bindung: 1 von 1 mfx-Lok(s) an Ostrel beim Verbinden gemeldet.") ==
      std::string::npos) {
    EXPECT_THAT(l, ::testing::HasSubstr("angenommen, aber die Verbindung wechselte"));
  }

  // Once the held stream is up, the pairs it forgot are bound again by the first drive command.
  ASSERT_TRUE(bis([&] { return lies(log).find("Lok-Event-Stream o aktiv") != std::string::npos; },
                  15s))
      << lies(log);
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
  EXPECT_LE(nachErstem, 2u);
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

}  // namespace
}  // namespace talvor::sirdalhost
