// The Ostrel's module roads of the CV routes over real HTTP on 127.0.0.1: the fake station with
// its module bus, the fake S88 controller that hears the decoders' RailCom answers (joined by
// FakeRailComWeg), and a Z21 online beside them.
#include <gtest/gtest.h>

#include <future>

#include "base/net/network.h"
#include "fakes/fake_ostrel.h"
#include "fakes/fake_railcom_weg.h"
#include "fakes/fake_s88.h"
#include "fakes/fake_z21.h"
#include "server/bus/bus.h"
#include "server/decoder/decoder.h"
#include "server/lok/eine_zentrale.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

class OstrelCV : public EineZentraleHttp {
 protected:
  void SetUp() override {
    auto z = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(z) << z.error().message();
    z21 = std::move(*z);
    projekt = [this](project::File& f) {
      project::Interface s = project::testing::itf("s88", "Melderbox");
      s.DeviceID = 10;
      s.Host = s88.host();
      s.Port = s88.port();
      s.Transport = "tcp";
      s.Firmware = "6.2.1";
      s.Enabled = mitMelder;
      s.Capabilities = {"feedback"};
      project::Interface zi = project::testing::itf("z", "Z21");
      zi.DeviceID = 122;
      zi.Host = z21->host();
      zi.Capabilities = {"drive"};
      zi.Enabled = true;
      f.Interfaces.push_back(s);
      f.Interfaces.push_back(zi);
    };
  }
  void online() {
    starten(ostrelItf(ost.port()));
    ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
    ASSERT_TRUE(bisWahr([&] { return ost.abonnenten() >= 1; }));
    if (mitMelder) {
      ASSERT_TRUE(bisWahr([&] { return s88.abonnenten() >= 1; }));
    }
  }
  Antwort lesen(std::string_view body) { return senden("POST", "/api/loco/cv/read", body); }
  // The bus addresses the programming-track reads (0xC8) went to.
  std::vector<int> progZiele() {
    std::vector<int> z;
    for (const fakes::DravoEmpfang& e : ost.anfragen(0xC8))
      if (e.raw.size() > 3) z.push_back(static_cast<uint8_t>(e.raw[3]));
    return z;
  }

  bool mitMelder = true;
  fakes::FakeOstrel ost{{.host = "127.0.0.1"}};
  fakes::FakeS88 s88{{}};
  fakes::FakeRailComWeg weg{ost, s88};
  std::unique_ptr<fakes::FakeZ21> z21;
};

TEST_F(OstrelCV, RailComReadingsComeFromTheSensorModuleByLocomotiveAddress) {
  online();
  // Without "interfaceId" the standard drive interface's module roads are taken, although a
  // Z21 that answers CVs itself is online too.
  weg.antworten({17, 17});
  Antwort a = lesen(R"({"cv":1,"address":3})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body,
            "{\"ok\":true,\"cv\":1,\"address\":3,\"value\":17,\"confirmed\":true,\"reads\":[17,"
            "17]}\n");
  EXPECT_EQ(weg.lesungen(), 2);
  weg.antworten({17, 23, 17});
  a = lesen(R"({"cv":1,"address":3})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body,
            "{\"ok\":true,\"cv\":1,\"address\":3,\"value\":17,\"confirmed\":false,\"reads\":[17,"
            "23,17]}\n");
  // The RailCom road needs the locomotive's address.
  EXPECT_EQ(lesen(R"({"cv":1,"address":0})").body, "Lokadresse fehlt\n");
}

TEST_F(OstrelCV, TwoReadsAtOneStationTakeTurns) {
  online();
  weg.antworten({17, 17, 23, 23});
  std::future<Antwort> erste =
      std::async(std::launch::async, [&] { return lesen(R"({"cv":1,"address":3})"); });
  ASSERT_TRUE(bisWahr([&] { return weg.lesungen() >= 1; }, 300, 5ms));
  Antwort zweite = lesen(R"({"cv":1,"address":3})");
  Antwort e = erste.get();
  EXPECT_NE(e.body.find("\"value\":17,\"confirmed\":true,\"reads\":[17,17]"), std::string::npos)
      << e.body;
  EXPECT_NE(zweite.body.find("\"value\":23,\"confirmed\":true,\"reads\":[23,23]"),
            std::string::npos)
      << zweite.body;
}

// A job of the test's own in the scan slot.
class laufenderJob : public decoderJob {
 public:
  bool active() const override { return true; }
};

TEST_F(OstrelCV, ARunningDecoderJobRefusesTheModuleRoads) {
  online();
  server->decoder().locoScan = [job = std::make_shared<laufenderJob>()] { return job; };
  weg.antworten({17, 17});
  for (std::string_view body : {R"({"cv":1,"address":3})", R"({"cv":1,"method":"progtrack"})"}) {
    Antwort a = lesen(body);
    EXPECT_EQ(a.status, 409) << body;
    EXPECT_EQ(a.body,
              "{\"ok\":false,\"code\":\"scan-laeuft\",\"message\":\"Es läuft gerade ein "
              "Lok-Scan — bitte abwarten\",\"locoId\":\"\",\"jobId\":\"\"}\n");
  }
  EXPECT_EQ(weg.lesungen(), 0);
  EXPECT_TRUE(progZiele().empty());
  // The Z21 keeps its own line.
  EXPECT_NE(lesen(R"({"cv":1,"address":3,"interfaceId":"z"})").status, 409);
}

TEST_F(OstrelCV, ProgrammingTrackReadsGoToTheRunningPrograv) {
  online();
  ost.progCV(1, 3);
  // Bus state unknown and no module address asked for: the standard address 62.
  Antwort a = lesen(R"({"cv":1,"method":"progtrack"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"cv\":1,\"value\":3,\"confirmed\":true,\"reads\":[3]}\n");
  // A known Prograv at 12 wins over the asked address.
  ost.bus().modul({.adresse = 12, .typ = 10, .name = "Prog"});
  server->bus().pollBusOnce("ost", true);
  EXPECT_EQ(lesen(R"({"cv":1,"method":"progtrack","progAddr":5})").status, 200);
  EXPECT_EQ(progZiele(), (std::vector<int>{62, 12}));
  // Modules known, but none of them a running Prograv.
  ost.bus().entfernen(12);
  ost.bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .kanalA = 1, .kanalB = 1});
  server->bus().pollBusOnce("ost", true);
  a = lesen(R"({"cv":1,"method":"progtrack"})");
  EXPECT_EQ(a.status, 424);
  EXPECT_EQ(a.body, "Kein Dravo-Prograv am Bus erkannt — Programmiergleis-Lesen nicht möglich.\n");
  // Writes on the main track refuse mfx decoders; on the programming track the protocol does
  // not matter (there the missing Prograv refuses).
  a = senden("POST", "/api/loco/cv/write", R"({"cv":3,"address":3,"value":9,"protocol":" M3 "})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body.rfind("mfx-Decoder lassen sich hier am Hauptgleis nicht schreiben", 0), 0u);
  a = senden("POST", "/api/loco/cv/write",
             R"({"cv":3,"value":9,"protocol":" M3 ","method":"progtrack"})");
  EXPECT_EQ(a.body,
            "Kein Dravo-Prograv am Bus erkannt — Programmiergleis-Schreiben nicht möglich.\n");
  EXPECT_EQ(progZiele().size(), 2u);
}

TEST_F(OstrelCV, WithoutASensorModuleNothingGoesOnTheWire) {
  mitMelder = false;
  online();
  Antwort a = lesen(R"({"cv":1,"address":3})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "kein Melder (S88-Vortell) für den RailCom-Empfang gefunden/online\n");
  EXPECT_TRUE(ost.anfragen(0xC5).empty());
}

}  // namespace
}  // namespace talvor::server
