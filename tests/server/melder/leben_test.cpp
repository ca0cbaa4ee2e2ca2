// The liveness monitor and its safety cut against fake Z21 stations on the in-memory network and
// a simulated clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "base/net/mem_network.h"
#include "fakes/fake_cs3.h"
#include "fakes/fake_ecos.h"
#include "fakes/fake_z21.h"
#include "server/diagnose/diagnose.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/cs3/cs3.h"
#include "sirdal/drivers/ecos/ecos.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

// The length is given because the frame contains zero bytes; without it the string would end after
// its first byte. The tests count this frame at the second station to see whether the cut arrived
// there.
const std::string kAus = std::string("\x07\x00\x40\x00\x21\x80\xA1", 7);

// Fixture for the liveness monitor. Interfaces are entered as online straight into the server's
// state, the monitor is started, and the tests move the simulated clock with bis and look at
// interface status, process log and the frames the fakes recorded. The monitor's passes fall at
// 12, 24 and 36 seconds after `start`, and the times in the tests are chosen just around them.
class Lebenszeichen : public ServerFixture {
 protected:
  void starten(bool mitB, std::vector<std::string> faehigkeitenA = {"drive", "switch"}) {
    auto a = fakes::FakeZ21::starte(netz, "127.0.0.2:21105");
    ASSERT_TRUE(a);
    fakeA = std::move(*a);
    project::Interface ia = project::testing::itf("a", "Stellpult");
    ia.DeviceID = 122;
    ia.Host = "127.0.0.2";
    ia.Enabled = true;
    ia.Capabilities = faehigkeitenA;
    // Set on "a" alone, so it is the failure of "a" that switches off the others.
    ia.CutBoostersOnFault = true;
    std::vector<project::Interface> itfs{ia};
    if (mitB) {
      auto b = fakes::FakeZ21::starte(netz, "127.0.0.3:21105");
      ASSERT_TRUE(b);
      fakeB = std::move(*b);
      project::Interface ib = project::testing::itf("b", "");
      ib.DeviceID = 122;
      ib.Host = "127.0.0.3";
      ib.Enabled = true;
      ib.Capabilities = {"drive"};
      itfs.push_back(ib);
    }
    s = bauen();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(sirdal::drivers::z21::New(netz)));
    s->melder().netz = &netz;
    {
      // The monitor's tasks share this state, so it is filled under the lock. The block releases
      // the lock before start() is called.
      base::MutexLock lock(s->mu);
      s->drivers = reg;
      s->project.Interfaces = itfs;
      s->hardwareOnline = true;
      for (const project::Interface& i : itfs)
        s->treiber().interfaceStatuses[i.ID] = InterfaceRuntime{.Status = "online", .Online = true};
    }
    // Read directly before the monitor starts, so that a time given to bis equals the monitor's
    // own running time.
    start = uhr.now();
    s->melder().start();
  }
  // One outside station, online, as the only interface, its driver on the in-memory network;
  // the liveness check starts.
  void eineZentrale(const std::string& id, const std::string& name, int64_t typ,
                    const std::string& host, std::shared_ptr<drv::Driver> treiber) {
    project::Interface i = project::testing::itf(id, name);
    i.DeviceID = typ;
    i.Host = host;
    i.Enabled = true;
    i.Capabilities = {"drive"};
    s = bauen();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(std::move(treiber)));
    s->melder().netz = &netz;
    {
      // The status entry uses the same id as the project's interface; the two belong together, and
      // a different key would leave the station without its online status.
      base::MutexLock lock(s->mu);
      s->drivers = reg;
      s->project.Interfaces = {i};
      s->hardwareOnline = true;
      s->treiber().interfaceStatuses[id] = InterfaceRuntime{.Status = "online", .Online = true};
    }
    start = uhr.now();
    s->melder().start();
  }
  // `s` is still empty when an ASSERT ends the setup before bauen(), hence the check.
  void TearDown() override {
    if (s) s->stop();
  }
  // Takes a point in time counted from `start`, not a span: bis(11s) followed by bis(12s) sleeps
  // one second. A point already passed does not sleep. waitIdle then lets the tasks woken at that
  // moment finish before the test looks at their results.
  void bis(base::Duration d) {
    const base::Duration rest = d - uhr.now().sub(start);
    if (rest > base::Duration{}) uhr.sleep(rest);
    uhr.waitIdle();
  }
  InterfaceRuntime status(const std::string& id) {
    base::MutexLock lock(s->mu);
    return s->treiber().interfaceStatuses[id];
  }
  // Counts matching lines, not matches, so a text that occurs twice in one line counts once.
  int zeilen(std::string_view text) {
    int n = 0;
    for (const std::string& l : prozessZeilen()) n += l.find(text) != std::string::npos;
    return n;
  }

  // Declared first and so destroyed last, after the server and the stations that use this network.
  net::MemNetwork netz{uhr};
  std::unique_ptr<fakes::FakeZ21> fakeA, fakeB;
  std::unique_ptr<Server> s;
  base::Time start;
};

TEST_F(Lebenszeichen, ASilentStationFailsAtTheSecondPassAndCutsTheOthers) {
  starten(true);
  fakeA->schweige(true);
  bis(11s);
  // Nothing may be sent before the first pass. A silent fake still records what reaches it, which
  // is how the next check can see the probe at exactly 12 s.
  EXPECT_TRUE(fakeA->empfangen().empty());
  bis(12s);
  ASSERT_FALSE(fakeA->aufzeichnung().empty());
  EXPECT_EQ(fakeA->aufzeichnung().front().zeit.sub(start), 12s);
  // By now one probe has gone unanswered, and one is not enough: no status change and no log line
  // before the second pass at 24 s.
  bis(23s);
  EXPECT_EQ(status("a").Status, "online");
  EXPECT_EQ(zeilen("Gerät ausgefallen"), 0);
  bis(30s);
  const InterfaceRuntime st = status("a");
  EXPECT_EQ(st.Status, "error");
  EXPECT_EQ(st.Message, "Antwortet nicht mehr auf die Prüfung.");
  ASSERT_TRUE(st.Abriss);
  EXPECT_EQ(st.Abriss->Weg, "probe");
  // The break shows the record the monitor filed, with the probe's error as its reason.
  // (the silent station's locomotive stream files its failed set-up beside it)
  const std::vector<VerbindungsAkte> akten = s->diagnose().akten()->akteListe("a");
  ASSERT_FALSE(akten.empty());
  EXPECT_EQ(akten[0].Art, "probe");
  EXPECT_FALSE(akten[0].Grund.empty());
  EXPECT_TRUE(akten[0].GrundBekannt);
  EXPECT_FALSE(akten[0].Erwartet);
  EXPECT_EQ(st.Abriss->Nummer, akten[0].Nummer);
  EXPECT_EQ(zeilen("⚠ Gerät ausgefallen: Stellpult (127.0.0.2) — Antwortet nicht mehr auf die "
                   "Prüfung. ("),
            1);
  // The cut reaches the other station once. The check at 60 s repeats this count, since later
  // passes must not send it again.
  EXPECT_EQ(fakeB->empfangenAnzahl(kAus), 1u);
  EXPECT_EQ(zeilen("⛔ Fahrbooster AUS (Sicherheit): Stellpult (127.0.0.2) ausgefallen → "
                   "Ostrel(en) [127.0.0.3] abgeschaltet. Einschalten bitte manuell."),
            1);
  // Already failed: neither probed nor reported again.
  bis(60s);
  EXPECT_EQ(zeilen("Gerät ausgefallen"), 1);
  EXPECT_EQ(fakeB->empfangenAnzahl(kAus), 1u);
}

// A feedback stream that keeps trying to connect to a silent station has seen nothing: the
// station is probed and fails like one without a stream.
TEST_F(Lebenszeichen, AStreamStillConnectingDoesNotKeepADeadStationAlive) {
  starten(true, {"drive", "switch", "feedback"});
  fakeA->schweige(true);
  // The same deadline as for a station without a stream, so the stream's attempts to connect have
  // not postponed the failure.
  bis(30s);
  EXPECT_EQ(status("a").Status, "error");
  EXPECT_EQ(fakeB->empfangenAnzahl(kAus), 1u);
}

TEST_F(Lebenszeichen, AnECoSIsPingedAndFailsAtTheSecondPassAfterItStopped) {
  auto e = fakes::FakeEcos::starte(netz, "127.0.0.4:15471");
  ASSERT_TRUE(e);
  eineZentrale("e", "ECoS", drv::kProduktECoS, "127.0.0.4", sirdal::drivers::ecos::New(netz));
  // Just past the first pass, which the station still answers.
  bis(13s);
  // The locomotive stream may speak to the station first; the check is the info query.
  EXPECT_THAT((*e)->zeilen(), ::testing::Contains("get(1, info)"));
  // This is the reset of the unique_ptr, which destroys the fake station. The pass at 24 s is then
  // the first miss, with the status still online at 25 s, and the one at 36 s is the second.
  e->reset();
  bis(25s);
  EXPECT_EQ(status("e").Status, "online");
  bis(37s);
  EXPECT_EQ(status("e").Status, "error");
}

TEST_F(Lebenszeichen, ACS3IsPingedAndFailsAtTheSecondPassAfterItStopped) {
  auto c = fakes::FakeCs3::starte(netz, "127.0.0.5:15731");
  ASSERT_TRUE(c);
  (*c)->mitglieder({{0x63735A01, 4, 2, fakes::FakeCs3::kTypStation}});
  eineZentrale("c", "CS3", drv::kProduktCS3, "127.0.0.5", sirdal::drivers::cs3::New(netz));
  bis(13s);
  ASSERT_FALSE((*c)->rahmen().empty());
  EXPECT_EQ((*c)->rahmen().front().roh[1], 0x30);  // the Ping
  // LastSeen holds the time of the answered pass, 12 s, and not the time of the look at 13 s.
  EXPECT_EQ(status("c").LastSeen, base::formatClock(start.add(12s).local()));
  // Destroys the fake station, so the passes at 24 s and 36 s go unanswered.
  c->reset();
  bis(25s);
  EXPECT_EQ(status("c").Status, "online");
  bis(37s);
  const InterfaceRuntime st = status("c");
  EXPECT_EQ(st.Status, "error");
  EXPECT_EQ(
      zeilen("⚠ Gerät ausgefallen: CS3 (127.0.0.5) — Antwortet nicht mehr auf die Prüfung. ("), 1);
}

TEST_F(Lebenszeichen, AFailedStationKeepsTheTimeOfItsLastAnswer) {
  starten(false);
  bis(13s);
  const std::string gesehen = status("a").LastSeen;
  EXPECT_EQ(gesehen, base::formatClock(start.add(12s).local()));
  // Silent from 13 s on: misses at 24 s and 36 s, failed by 40 s. Neither the misses nor the
  // failure may overwrite the time of the answer at 12 s.
  fakeA->schweige(true);
  bis(40s);
  EXPECT_EQ(status("a").Status, "error");
  EXPECT_EQ(status("a").LastSeen, gesehen);
}

TEST_F(Lebenszeichen, WithoutAnotherDrivingStationTheCutSaysSo) {
  starten(false);
  fakeA->schweige(true);
  bis(30s);
  EXPECT_EQ(status("a").Status, "error");
  EXPECT_EQ(zeilen("⛔ Sicherheits-Abschaltung: Stellpult ausgefallen, aber kein fahrbereiter "
                   "Ostrel erreichbar — Fahrstrom NICHT gekappt."),
            1);
  // Counting the sign alone makes sure that no second message, such as one claiming a cut, stands
  // beside this one.
  EXPECT_EQ(zeilen("⛔"), 1);
}

TEST_F(Lebenszeichen, OneMissedProbeIsForgotten) {
  starten(false);
  // The pass at 12 s is missed, the one at 24 s is answered again. The miss must be cleared by
  // that answer, and by 40 s the station is still online.
  fakeA->schweige(true);
  bis(16s);
  fakeA->schweige(false);
  bis(40s);
  const InterfaceRuntime st = status("a");
  EXPECT_EQ(st.Status, "online");
  EXPECT_FALSE(st.LastSeen.empty());
  EXPECT_EQ(zeilen("Gerät ausgefallen"), 0);
  {
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  // As the offline switch does: the locomotive stream ends (and logs off) first.
  s->lok().reconcileLocoStreams();
  uhr.waitIdle();
  // The count is taken after the stream has logged off, as its farewell would otherwise look like
  // a probe. From 40 s to 70 s several passes fall due, and none may send anything while the
  // hardware is offline.
  const size_t vorher = fakeA->empfangen().size();
  bis(70s);
  EXPECT_EQ(fakeA->empfangen().size(), vorher);
}

// Calls the selection directly, without starting the monitor. Three entries drop out: "aus" is
// disabled, "weg" is not online and "nurMelder" can neither drive nor boost. Either of those two
// abilities is enough. The Ostrel and Sim products count as own stations and come first, the rest
// follow, and both groups keep the order of the list.
TEST_F(Lebenszeichen, TheCutTakesOwnStationsFirstThenForeignOnesEachInTheProjectsOrder) {
  struct zentrale {
    const char* id;
    int64_t typ;
    bool enabled;
    bool online;
    std::vector<std::string> faehigkeiten;
  };
  const std::vector<zentrale> liste = {
      {"z21", drv::kProduktZ21, true, true, {"drive"}},
      {"eigen1", drv::kProduktOstrel, true, true, {"drive"}},
      {"aus", drv::kProduktOstrel, false, true, {"drive"}},
      {"ecos", drv::kProduktECoS, true, true, {"booster"}},
      {"weg", drv::kProduktOstrel, true, false, {"drive"}},
      {"nurMelder", drv::kProduktOstrel, true, true, {"feedback"}},
      {"eigen2", drv::kProduktSim, true, true, {"booster"}},
      {"cs3", drv::kProduktCS3, true, true, {"drive"}},
  };
  s = bauen();
  // Held to the end of the test, because drivingInterfacesForCutLocked expects the caller to hold
  // it.
  base::MutexLock lock(s->mu);
  s->hardwareOnline = true;
  for (const zentrale& z : liste) {
    project::Interface i = project::testing::itf(z.id, z.id);
    i.DeviceID = z.typ;
    i.Enabled = z.enabled;
    i.Capabilities = z.faehigkeiten;
    s->project.Interfaces.push_back(i);
    // Only Online is set and the status text stays at its default, so the selection has to go by
    // the flag.
    s->treiber().interfaceStatuses[z.id] = InterfaceRuntime{.Online = z.online};
  }
  std::vector<std::string> ids;
  for (const project::Interface& i : s->melder().drivingInterfacesForCutLocked())
    ids.push_back(i.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"eigen1", "eigen2", "z21", "ecos", "cs3"}));
}

}  // namespace
}  // namespace talvor::server
