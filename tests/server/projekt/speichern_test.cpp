// The write-job runner: jobs run outside the central lock, a slow disk is reported at most once
// a minute, and the slot of the position save.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/task_group.h"
#include "project/schreibauftrag.h"
#include "server/log_ring.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

class ProjektSpeichern : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    s->projektLauf().scheduleFollowerSave = [this] { ++geplant; };
  }

  // A job of one step that takes `dauer` on the simulated clock and then gives `ergebnis`.
  project::Schreibauftrag auftrag(base::Duration dauer, base::Result<void> ergebnis = {}) {
    project::Schreibauftrag a = project::neuerAuftrag();
    // A target of its own, so that no newer job of another test skips the step.
    std::string ziel = "speichern-test-" + std::to_string(a.nummer);
    a.schritte.push_back({ziel, [this, dauer, ergebnis] {
                            // The runner holds no lock of the server: taking the central lock
                            // here would deadlock otherwise.
                            { base::MutexLock lock(s->mu); }
                            ++schritte;
                            uhr.sleep(dauer);
                            return ergebnis;
                          }});
    return a;
  }

  size_t langsam() {
    size_t n = 0;
    for (const std::string& z : s->logRing().zeilen())
      if (z.find("die Platte ist langsam") != std::string::npos) ++n;
    return n;
  }

  std::unique_ptr<Server> s;
  int geplant = 0;
  int schritte = 0;
};

TEST_F(ProjektSpeichern, ASlowSaveIsReportedAtMostOnceAMinute) {
  auto& lauf = s->projektLauf();
  ASSERT_TRUE(lauf.auftragSchreiben(auftrag(700ms)));
  EXPECT_EQ(schritte, 1);
  ASSERT_EQ(langsam(), 1u);
  EXPECT_THAT(s->logRing().zeilen().back(),
              ::testing::HasSubstr("Speichern dauerte 700 ms — die Platte ist langsam; der "
                                   "Sirdal lief derweil weiter."));
  base::Time erste = uhr.now();
  struct Fall {
    base::Duration dauer;
    base::Duration nachErster;
    size_t meldungen;
  } faelle[] = {
      {700ms, 30s, 1},
      {499ms, 62s, 1},  // below the threshold
      {800ms, 61s, 2},
      {900ms, 100s, 2},
  };
  for (const Fall& f : faelle) {
    lauf.speicherDauerMelden(f.dauer, erste.add(f.nachErster));
    EXPECT_EQ(langsam(), f.meldungen) << f.nachErster.count();
  }
}

TEST_F(ProjektSpeichern, APreparationErrorIsPassedOnAndNothingRuns) {
  base::Result<void> r = s->projektLauf().auftragSchreiben(
      base::Result<project::Schreibauftrag>(base::fail("Format zu neu")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Format zu neu");
  EXPECT_EQ(langsam(), 0u);
}

TEST_F(ProjektSpeichern, AFailedFullSaveArmsOneDebouncedSave) {
  auto& lauf = s->projektLauf();
  ASSERT_TRUE(lauf.vollSaveSchreiben(auftrag(1ms), "/anlagen/Bahnhof"));
  EXPECT_EQ(geplant, 0);
  EXPECT_THAT(s->logRing().zeilen().back(),
              ::testing::HasSubstr("Projekt gespeichert: /anlagen/Bahnhof"));

  base::Result<void> r =
      lauf.vollSaveSchreiben(auftrag(1ms, base::fail("Platte voll")), "/anlagen/Bahnhof");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Platte voll");
  EXPECT_EQ(geplant, 1);
  EXPECT_THAT(
      s->logRing().zeilen().back(),
      ::testing::HasSubstr("Projekt-Speichern fehlgeschlagen (/anlagen/Bahnhof): Platte voll"));
}

TEST_F(ProjektSpeichern, ATurnedAwayPositionSaveIsOwedOnce) {
  auto& lauf = s->projektLauf();
  ASSERT_TRUE(lauf.positionsPlatzNehmen(false));
  EXPECT_FALSE(lauf.positionsPlatzNehmen(false));
  EXPECT_FALSE(lauf.positionsPlatzNehmen(false));
  EXPECT_EQ(geplant, 0);
  lauf.positionsPlatzFreigeben();
  EXPECT_EQ(geplant, 1);
  ASSERT_TRUE(lauf.positionsPlatzNehmen(false));
  lauf.positionsPlatzFreigeben();
  EXPECT_EQ(geplant, 1);
}

TEST_F(ProjektSpeichern, AWaitingPositionSaveRunsAfterTheRunningOneAndOwesNothing) {
  auto& lauf = s->projektLauf();
  ASSERT_TRUE(lauf.positionsPlatzNehmen(false));
  base::TaskGroup aufgaben;
  base::Chan<base::Duration> genommen = base::Chan<base::Duration>::make(2);
  for (int i = 0; i < 2; ++i) {
    aufgaben.go([&](base::Context) {
      base::Time beginn = uhr.now();
      EXPECT_TRUE(lauf.positionsPlatzNehmen(true));
      genommen.send(uhr.now().sub(beginn));
      uhr.sleep(100ms);
      lauf.positionsPlatzFreigeben();
    });
  }
  uhr.sleep(300ms);
  lauf.positionsPlatzFreigeben();
  // Both waiters take the slot one after the other, never together.
  EXPECT_EQ(*genommen.recv(), 300ms);
  EXPECT_EQ(*genommen.recv(), 400ms);
  aufgaben.stop();
  EXPECT_EQ(geplant, 0);
}

TEST_F(ProjektSpeichern, StoppingTheSaveTimerClearsThePendingFlagOnlyBeforeItFired) {
  auto& lauf = s->projektLauf();
  base::MutexLock lock(lauf.followerSaveMu);
  lauf.followerSavePending = true;
  lauf.followerSaveOffen = 1;
  lauf.followerSaveTimer = uhr.newTimer(300ms);
  lauf.followerSaveLeer = base::Chan<base::Unit>::make();
  base::Chan<base::Unit> leer = *lauf.followerSaveLeer;
  lauf.followerSaveTimerStoppenLocked();
  EXPECT_FALSE(lauf.followerSavePending);
  EXPECT_FALSE(lauf.followerSaveTimer);
  // The stopped save will never write: it no longer counts, and its waiters wake.
  EXPECT_EQ(lauf.followerSaveOffen, 0);
  EXPECT_FALSE(leer.closeOnce());  // closed already

  lauf.followerSavePending = true;
  lauf.followerSaveOffen = 1;
  // The save timer runs its save itself (a timer whose value nobody took would count as
  // stopped, not as fired).
  lauf.followerSaveTimer = uhr.afterFunc(300ms, [] {});
  uhr.sleep(400ms);  // fired: its save runs, clears the flag and counts itself down
  lauf.followerSaveTimerStoppenLocked();
  EXPECT_TRUE(lauf.followerSavePending);
  EXPECT_FALSE(lauf.followerSaveTimer);
  EXPECT_EQ(lauf.followerSaveOffen, 1);
  lauf.followerSaveTimerStoppenLocked();  // no timer: nothing to do
  lauf.followerSavePending = false;
  lauf.followerSaveOffen = 0;
}

}  // namespace
}  // namespace talvor::server
