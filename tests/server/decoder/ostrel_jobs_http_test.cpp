// The scan's module way and the address job's main track through the Ostrel, over real HTTP on
// 127.0.0.1: the fake station with its module bus and Prograv, a fake decoder on its
// programming track or main track, and the fake S88 controller that hears the decoder's RailCom
// answers.
#include <gtest/gtest.h>

#include <mutex>

#include "base/net/network.h"
#include "fakes/fake_decoder.h"
#include "fakes/fake_ostrel.h"
#include "fakes/fake_railcom_weg.h"
#include "fakes/fake_s88.h"
#include "server/bus/bus.h"
#include "server/decoder/decoder.h"
#include "server/lok/eine_zentrale.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A station with its module bus, an S88 controller and one decoder, wired together before the
// server starts. Tests call los() first, start a job with post() and then read its stream with
// ende(), which also waits for the job's last record.
class OstrelJobs : public EineZentraleHttp {
 protected:
  // With progGleis true the decoder stands on the programming track, else on the main track. The
  // same decoder object is given to the RailCom path as well, so that both ways act on one set of
  // CVs.
  void los(bool progGleis, std::vector<project::Loco> loks = {}) {
    ost.decoder(decoder, progGleis);
    weg.decoder(decoder);
    // The lock is needed because the test thread reads the same list while the server may still be
    // logging.
    prozessLog = [this](std::string_view z) {
      std::lock_guard lock(logMu);
      log.emplace_back(z);
    };
    // loks is captured by value: the function is kept in a member and must not refer to a
    // parameter of los().
    projekt = [this, loks](project::File& f) {
      project::Interface s = project::testing::itf("s88", "Melderbox");
      s.DeviceID = 10;
      s.Host = s88.host();
      s.Port = s88.port();
      s.Transport = "tcp";
      s.Firmware = "6.2.1";
      s.Enabled = true;
      s.Capabilities = {"feedback"};
      f.Interfaces.push_back(s);
      f.Locos = loks;
    };
    starten(ostrelItf(ost.port()));
    ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
    // Both subscriptions have to stand before a test goes on, or the first answers could arrive
    // while nobody is listening.
    ASSERT_TRUE(bisWahr([&] { return ost.abonnenten() >= 1 && s88.abonnenten() >= 1; }));
  }
  void TearDown() override {
    // Prints the server's log only for a failed test. The lock ends with this block, so the base
    // class does not shut down while logMu is held.
    if (HasFailure()) {
      std::lock_guard lock(logMu);
      for (const std::string& l : log) std::fprintf(stderr, "%s\n", l.c_str());
    }
    EineZentraleHttp::TearDown();
  }
  Antwort post(std::string_view pfad, std::string_view body) { return senden("POST", pfad, body); }
  // The request returns when the stream ends, so this waits for the job. The last "data: " record
  // is cut out; a body without one, such as an error text, comes back whole and shows up in the
  // failure message.
  std::string ende(std::string_view pfad) {
    std::string body = senden("GET", pfad).body;
    const size_t p = body.rfind("data: ");
    return p == std::string::npos ? body : body.substr(p);
  }
  // The bus addresses that the 0xC8 requests went to, taken from byte 3. Shorter frames are
  // skipped, and the cast keeps addresses above 127 positive.
  std::vector<int> progZiele() {
    std::vector<int> z;
    for (const fakes::DravoEmpfang& e : ost.anfragen(0xC8))
      if (e.raw.size() > 3) z.push_back(static_cast<uint8_t>(e.raw[3]));
    return z;
  }
  bool imLog(std::string_view text) {
    std::lock_guard lock(logMu);
    for (const std::string& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  // Short address 3 with 28 speed steps: CV 29 = 6 has bit 5 clear. Setting that bit for a long
  // address makes it 38.
  std::shared_ptr<fakes::FakeDecoder> decoder = std::make_shared<fakes::FakeDecoder>(
      std::map<int64_t, uint8_t>{{1, 3}, {29, 6}, {8, 145}, {7, 40}});
  fakes::FakeOstrel ost{{.host = "127.0.0.1"}};
  fakes::FakeS88 s88{{}};
  // Built from the two fakes above, so it has to be declared after them.
  fakes::FakeRailComWeg weg{ost, s88};
  std::mutex logMu;
  std::vector<std::string> log;
};

TEST_F(OstrelJobs, ScanOverThePrograv) {
  los(true);
  // Modules known, none a Prograv.
  ost.bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .kanalA = 1, .kanalB = 1});
  // The server learns of a change on the fake bus by polling; without this call it would still
  // work with the module list it had before.
  server->bus().pollBusOnce("ost", true);
  Antwort a = post("/api/loco/scan/start", "{}");
  EXPECT_EQ(a.status, 424);
  EXPECT_EQ(a.body, "Kein Dravo-Prograv am Bus erkannt — Auslesen nicht möglich.\n");

  ost.bus().modul({.adresse = 12, .typ = 10, .name = "Prog", .kanalA = 1});
  server->bus().pollBusOnce("ost", true);
  ost.bus().vergessen();
  // "progAddr" 0: the Prograv's own address.
  ASSERT_EQ(post("/api/loco/scan/start", "{}").status, 200);
  std::string letzt = ende("/api/loco/scan/progress");
  EXPECT_NE(letzt.find("\"created\":true"), std::string::npos) << letzt;
  EXPECT_NE(letzt.find("\"name\":\"Lok 3\""), std::string::npos) << letzt;
  std::vector<int> ziele = progZiele();
  ASSERT_FALSE(ziele.empty());
  // No read may go to the standard address 62 while a Prograv is known at 12.
  EXPECT_TRUE(std::all_of(ziele.begin(), ziele.end(), [](int z) { return z == 12; }));
  // The outputs: both off, then the programming track on.
  std::vector<std::vector<uint8_t>> kanaele;
  for (const fakes::FakeBusAnfrage& q : ost.bus().anfragen(0x90)) kanaele.push_back(q.payload);
  ASSERT_GE(kanaele.size(), 2u);
  // The payload is the module address, then outputs A and B. The module started with A on, so the
  // first command has to switch both off before B comes on.
  EXPECT_EQ(kanaele[0], (std::vector<uint8_t>{12, 0, 0}));
  EXPECT_EQ(kanaele[1], (std::vector<uint8_t>{12, 0, 1}));
  const auto pb = ost.bus().anfragen(0x90);
  // The outputs must stay off for at least 700 ms before the programming track gets power.
  EXPECT_GE(pb[1].at.sub(pb[0].at), 700ms);
  EXPECT_TRUE(imLog("Prog-Gleis: H-Brücke aus (A=0, B=0) am Programmer 12 (Ostrel 127.0.0.1)."));
  EXPECT_TRUE(
      imLog("Prog-Gleis: Programmiergleis an (A=0, B=1) am Programmer 12 (Ostrel 127.0.0.1)."));

  // "progAddr" 70 is no bus address: 62. A silent decoder leaves every CV out.
  decoder->stumm(1);
  // CV 1 and CV 17 are the two ways to an address; with both silent the scan has to end without
  // one.
  decoder->stumm(17);
  const size_t vorher = progZiele().size();
  ASSERT_EQ(post("/api/loco/scan/start", R"({"progAddr":70})").status, 200);
  letzt = ende("/api/loco/scan/progress");
  EXPECT_NE(letzt.find("keine Adresse gelesen — Lok aufgegleist? Prog-Gleis-Strom an?"),
            std::string::npos)
      << letzt;
  ziele = progZiele();
  ASSERT_GT(ziele.size(), vorher);
  // A Prograv at 12 is known here, yet an unusable address that was asked for leads to 62 and not
  // to 12. Only a missing address or 0 takes the module's own.
  EXPECT_EQ(ziele.back(), 62);
}

TEST_F(OstrelJobs, AddressOnTheMainTrackByRailCom) {
  project::Loco l;
  l.ID = "l3";
  l.Name = "Lok drei";
  l.Address = 3;
  // Spaces and capitals on purpose: the job has to accept this as DCC.
  l.Protocol = " DCC ";
  los(false, {l});
  Antwort a = post("/api/loco/adresse/start", R"({"locoId":"l3","neu":1234})");
  ASSERT_EQ(a.status, 200) << a.body;
  std::string letzt = ende("/api/loco/adresse/fortschritt");
  EXPECT_NE(letzt.find("\"ok\":true"), std::string::npos) << letzt;
  EXPECT_NE(letzt.find("\"hoertAuf\":1234"), std::string::npos) << letzt;
  EXPECT_NE(letzt.find("\"lok\":{\"address\":1234"), std::string::npos) << letzt;
  EXPECT_EQ(decoder->aktiveAdresse(), 1234);
  // The bit went as a bit write, not as a whole byte.
  std::vector<std::string> p = decoder->protokoll();
  // Bit 5 of CV 29 is set by itself. As a whole byte the same change would be 6 + 32 = 38, the
  // write that the next line rules out.
  EXPECT_NE(std::find(p.begin(), p.end(), "B 29.5=1"), p.end());
  EXPECT_EQ(std::find(p.begin(), p.end(), "W 29=38"), p.end());
  base::ReadOnlyLock lock(server->mu);
  EXPECT_EQ(server->project.Locos[0].Address, 1234);
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

// Covers the pause between the two output commands: a cancel there must stop the second one, or
// the programming track would get power after the scan was called off.
TEST_F(OstrelJobs, ACancelWhileTheOutputsAreOffLeavesThemOff) {
  los(true);
  ost.bus().modul({.adresse = 12, .typ = 10, .name = "Prog", .kanalA = 1});
  server->bus().pollBusOnce("ost", true);
  ost.bus().vergessen();
  ASSERT_EQ(post("/api/loco/scan/start", "{}").status, 200);
  // The first recorded command marks the start of the pause, so the cancel below is sent inside
  // it.
  ASSERT_TRUE(bisWahr([&] { return !ost.bus().anfragen(0x90).empty(); }, 400, 5ms));
  EXPECT_EQ(post("/api/loco/scan/cancel", "").body, "{\"ok\":true}\n");
  std::string letzt = ende("/api/loco/scan/progress");
  EXPECT_NE(letzt.find("\"err\":\"Scan abgebrochen\""), std::string::npos) << letzt;
  // The job counts as running until its task has returned; by then no second command went.
  ASSERT_TRUE(bisWahr([&] {
    base::ReadOnlyLock lock(server->mu);
    // Clang's thread safety analysis treats a lambda as a function of its own and does not see the
    // lock taken outside it, hence the annotation. The lock is held all the same.
    return [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      return !server->decoder().locoScan()->active();
    }();
  }));
  std::vector<fakes::FakeBusAnfrage> k = ost.bus().anfragen(0x90);
  // Only the command that switches both outputs off was sent, and the payload below confirms it.
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0].payload, (std::vector<uint8_t>{12, 0, 0}));
  EXPECT_TRUE(progZiele().empty());
}

}  // namespace
}  // namespace talvor::server
