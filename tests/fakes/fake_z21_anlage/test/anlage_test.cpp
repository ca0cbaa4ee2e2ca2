// The fake station's layout on the in-memory network and a simulated clock: a client's
// datagrams drive and switch, the world moves the train, the station reports its sensors as
// R-Bus contacts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "fakes/fake_z21_anlage/fake_z21_anlage.h"
#include "project/fixtures.h"
#include "project/kurven.h"
#include "project/normalize.h"

namespace talvor::fakes {
namespace {

using namespace std::chrono_literals;

// "0A 00 40" -> bytes; the X-Bus check byte is appended to an X record given without it.
std::string hx(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string b;
  while (in >> b) out.push_back(static_cast<char>(std::strtoul(b.c_str(), nullptr, 16)));
  return out;
}
std::string x(const std::string& text) {
  std::string d = hx(text);
  char pruef = 0;
  for (char c : d) pruef = static_cast<char>(pruef ^ c);
  d.push_back(pruef);
  return std::string{static_cast<char>(d.size() + 4), 0, 0x40, 0} + d;
}
// The R-Bus record of group 0 with module 1's byte, the others free.
std::string rbus(int modul1) {
  return hx("0F 00 80 00 00") + std::string(1, static_cast<char>(modul1)) + std::string(9, '\0');
}

// A (100 cm, 1.1) leads from its end 1 over W1 (DCC 5) to B (1.2) in position 0 and to C
// (1.3) in position 1. W1 and C's sensor name no interface: the station is the standard.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"z","addr":"1.1","lenCm":100}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","itf":"z","addr":5,"pos":0}]},
              {"block":"C","toEnd":0,"via":[{"id":"W1","itf":"z","addr":5,"pos":1}]}]]},
 {"id":"B","cmLen":100,"melders":[{"itf":"z","addr":"1.2","lenCm":100}],"ends":[[],[]]},
 {"id":"C","cmLen":100,"melders":[{"addr":"1.3","lenCm":100}],"ends":[[],[]]}]})";

project::File projekt() {
  project::File f = project::Default("1.0.2");
  project::Interface z;
  z.ID = "z";
  z.Name = "Z21";
  z.DeviceID = sirdal::driver::kProduktZ21;
  z.Capabilities = {"drive", "switch", "feedback"};
  z.StandardFor = {"drive", "switch", "feedback"};
  z.Enabled = true;
  f.Interfaces = {z};
  project::testing::lokL3UndZugT(f, "z");
  project::TrainPlacement& p = f.Trains[0].Placement.emplace();
  p.BlockID = "A";
  p.PosCm = 50;
  p.ForwardEnd = 1;
  project::TrainLearnedCurve c;
  c.CmPerS["10"] = 50;
  c.Samples["10"] = 2;
  project::LokKurveSetzen(&f, "L3", c);
  follower::FollowerTopo topo;
  EXPECT_TRUE(json::unmarshal(kKarte, topo));
  EXPECT_TRUE(f.PutSection("followerTopo/v1", topo));
  project::Normalize(f, "1.0.2");
  return f;
}

class FakeZ21AnlageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = FakeZ21::starte(netz, "127.0.0.2:21105");
    ASSERT_TRUE(f) << f.error().message();
    station = std::move(*f);
    auto a = FakeZ21Anlage::starte(*station, projekt(), "z");
    ASSERT_TRUE(a) << a.error().message();
    anlage = std::move(*a);
    auto c = netz.listenPacket("127.0.0.3:0");
    ASSERT_TRUE(c);
    client = *c;
    // Broadcasts of driving and R-Bus.
    senden(hx("08 00 50 00 03 00 00 00"));
  }
  void TearDown() override {
    anlage.reset();
    station.reset();
    (void)client->close();
  }
  void senden(const std::string& bytes) { ASSERT_TRUE(client->writeTo(bytes, station->adresse())); }
  // Whether the station sent the client that record within 10 s (simulated).
  bool gesendet(const std::string& bytes) {
    const net::Addr an = client->localAddr();
    return station->warteAuf(
        [&](const std::vector<FakeZ21Datagramm>& r) {
          for (const FakeZ21Datagramm& d : r)
            if (!d.empfangen && d.partner == an && d.bytes == bytes) return true;
          return false;
        },
        10s);
  }
  std::string wo() {
    const json::Value s = anlage->stand();
    return s.asArray().empty() ? "" : s.asArray()[0].find("wo")->asString();
  }

  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  std::unique_ptr<FakeZ21> station;
  std::shared_ptr<FakeZ21Anlage> anlage;
  net::PacketConnPtr client;
};

TEST_F(FakeZ21AnlageTest, DriveCommandsMoveTheTrainOverTheSwitchedTurnoutAndRBusFollows) {
  // The placed train covers A's sensor from the first tick.
  ASSERT_TRUE(gesendet(rbus(0x01)));
  EXPECT_EQ(station->rbusByte(1), 0x01);
  // W1 to position 1 (wire 4, output 1), on and off: the world's wire follows the on.
  senden(x("53 00 04 89"));
  senden(x("53 00 04 81"));
  ASSERT_TRUE(gesendet(x("43 00 04 02")));
  uhr.sleep(200ms);
  EXPECT_EQ(json::marshal(*anlage->welt().weichenDumpSelbst().find("draht")).value(),
            R"({"z|5|dcc":1})");

  // Step 10 forward (50 cm/s): over W1 into C, both sensors while it crosses, then C alone.
  senden(x("E4 13 00 03 8B"));
  ASSERT_TRUE(gesendet(rbus(0x05)));
  ASSERT_TRUE(gesendet(rbus(0x04)));
  EXPECT_EQ(station->rbusByte(1), 0x04);
  senden(x("E4 13 00 03 80"));
  uhr.sleep(300ms);
  const std::string halt = wo();
  uhr.sleep(1s);
  EXPECT_EQ(wo(), halt) << "step 0 stops it";
  EXPECT_EQ(halt.substr(0, 6), "T @ C ") << halt;
  // The R-Bus question answers the occupancy too.
  senden(hx("05 00 81 00 00"));
  EXPECT_TRUE(gesendet(rbus(0x04)));
}

TEST_F(FakeZ21AnlageTest, PowerOffDarkensTheSensorsAndTheEmergencyStopHaltsTheTrain) {
  ASSERT_TRUE(gesendet(rbus(0x01)));
  // A contact a script set stays; the layout clears only its own.
  station->rbusKontakt(1, 8, true);
  senden(x("21 80"));
  ASSERT_TRUE(gesendet(rbus(0x80)));
  senden(x("21 81"));
  ASSERT_TRUE(gesendet(rbus(0x81)));

  // Another throttle's step 10 moves the train too; the emergency stop halts it.
  const std::string start = wo();
  station->fremderRegler(3, 128, 0x8B);
  uhr.sleep(500ms);
  const std::string halt = wo();
  EXPECT_NE(halt, start);
  senden(x("80 80"));
  uhr.sleep(1s);
  EXPECT_EQ(wo(), halt);
  EXPECT_EQ(anlage->stand().asArray()[0].find("step")->asNumber(), 0);
  // Power back on after the stop: the train still stands.
  senden(x("21 81"));
  uhr.sleep(1s);
  EXPECT_EQ(wo(), halt);
}

TEST_F(FakeZ21AnlageTest, AProjectWithoutTheInterfaceOrAMapIsRefused) {
  auto ohne = FakeZ21Anlage::starte(*station, projekt(), "x");
  ASSERT_FALSE(ohne);
  EXPECT_EQ(ohne.error().message(), "Schnittstelle \"x\" gibt es im Projekt nicht");
  project::File leer = projekt();
  leer.Sections.erase("followerTopo/v1");
  auto keine = FakeZ21Anlage::starte(*station, leer, "z");
  ASSERT_FALSE(keine);
  EXPECT_EQ(keine.error().message(), "das Projekt hat weder Gleisplan-Blöcke noch eine Fahrkarte");
}

TEST(FakeZ21AnlagePlan, TheMapComesFromTheTrackPlanAsTheProgramComputesIt) {
  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  auto station = FakeZ21::starte(netz, "127.0.0.2:21105");
  ASSERT_TRUE(station);
  // The plan puts A's sensor on contact 4; the stale section (contact 1) is not used.
  project::File p = projekt();
  ASSERT_TRUE(json::unmarshal(
      R"({"insts":[{"id":1,"type":"straight","px":0,"py":0,"length":600}],
          "blocks":[{"id":"A","anchor":{"pieceId":1,"t":0.5},"sensors":[{"addr":"1.4"}]}]})",
      p.TrackPlan.Model));
  auto anlage = FakeZ21Anlage::starte(**station, p, "z");
  ASSERT_TRUE(anlage) << anlage.error().message();
  uhr.sleep(300ms);
  EXPECT_EQ((*station)->rbusByte(1), 0x08);
  (*anlage)->stop();
}

}  // namespace
}  // namespace talvor::fakes
