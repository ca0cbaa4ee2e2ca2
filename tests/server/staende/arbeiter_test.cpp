#include "server/staende/arbeiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "base/chan.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "project/staende_ablage.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using project::testing::schreiben;
using project::testing::TempOrdner;

class StaendeArbeiterTest : public ServerFixture {
 protected:
  void SetUp() override {
    srv = bauen();
    schreiben(ordner / "anlage.json", R"({"locos":[{"id":"l1"}]})");
    base::MutexLock lock(srv->mu);
    srv->projectPath = ordner.pfad();
  }

  size_t anzahl(const std::string& folder) {
    auto l = project::StaendeLesen(folder);
    return l ? l->size() : 0;
  }
  // A save of the folder at the current simulated time, and the pass it wakes.
  void speichern(const std::string& folder) {
    srv->staende().staendeNachSpeichern(folder);
    uhr.waitIdle();
  }

  TempOrdner ordner;
  std::unique_ptr<Server> srv;
};

TEST_F(StaendeArbeiterTest, SavesDuringAPassCauseOneMorePassOnTheLatestFolder) {
  auto halt = base::Chan<base::Unit>::make();
  std::atomic<int> durchgaenge{0};
  std::vector<std::string> gelesen;
  staendeWerkzeug w;
  w.uhr = [this] { return uhr.now(); };
  w.vorDurchgang = [&] {
    if (durchgaenge++ == 0) halt.recv();
  };
  w.lesen = [&](const std::string& f) {
    gelesen.push_back(f);
    return base::Result<std::vector<project::Stand>>(std::vector<project::Stand>{});
  };
  srv->staende().werkzeugSetzen(w);

  TempOrdner andere[10];
  for (TempOrdner& o : andere) schreiben(o / "anlage.json", "{}");
  speichern(ordner.pfad());  // the first pass now waits in vorDurchgang
  for (TempOrdner& o : andere) srv->staende().staendeNachSpeichern(o.pfad());
  halt.send({});
  uhr.waitIdle();
  EXPECT_EQ(durchgaenge, 2);
  EXPECT_EQ(gelesen, (std::vector<std::string>{ordner.pfad(), andere[9].pfad()}));
}

TEST_F(StaendeArbeiterTest, AutomaticSnapshotsKeepTheirDistance) {
  const std::string f = ordner.pfad();
  speichern(f);  // no snapshots yet: only the time is recorded
  EXPECT_EQ(anzahl(f), 0u);
  uhr.sleep(299s);
  speichern(f);
  EXPECT_EQ(anzahl(f), 0u);
  uhr.sleep(1s);
  speichern(f);  // 300 s after the first pass; no snapshot counts as changed
  ASSERT_EQ(anzahl(f), 1u);
  EXPECT_EQ(project::StaendeLesen(f)->front().Anlass, "automatisch");

  schreiben(ordner / "anlage.json", R"({"locos":[{"id":"l2"}]})");
  uhr.sleep(299s);
  speichern(f);
  EXPECT_EQ(anzahl(f), 1u);  // changed, but too early
  uhr.sleep(1s);
  speichern(f);
  EXPECT_EQ(anzahl(f), 2u);

  // Due again, but only the UI settings changed: no snapshot, and 60 s until the next look.
  uhr.sleep(300s);
  schreiben(ordner / "anlage.json", R"({"ui":{"zoom":2},"locos":[{"id":"l2"}]})");
  speichern(f);
  EXPECT_EQ(anzahl(f), 2u);
  schreiben(ordner / "anlage.json", R"({"locos":[{"id":"l3"}]})");
  uhr.sleep(59s);
  speichern(f);
  EXPECT_EQ(anzahl(f), 2u);
  uhr.sleep(1s);
  speichern(f);
  EXPECT_EQ(anzahl(f), 3u);
}

TEST_F(StaendeArbeiterTest, AManualSnapshotResetsTheTiming) {
  const std::string f = ordner.pfad();
  // An old snapshot: the first save that finds a change takes one at once.
  ASSERT_TRUE(project::StandAnlegen(f, "", "automatisch", uhr.now().add(-10min)));
  schreiben(ordner / "anlage.json", R"({"locos":[{"id":"l2"}]})");
  speichern(f);
  EXPECT_EQ(anzahl(f), 2u);

  uhr.sleep(250s);
  srv->staende().staendeVonHand(
      f, [&] { ASSERT_TRUE(project::StandAnlegen(f, "Hand", "von Hand", uhr.now())); });
  schreiben(ordner / "anlage.json", R"({"locos":[{"id":"l3"}]})");
  uhr.sleep(100s);  // 350 s after the automatic one, 100 s after the manual one
  speichern(f);
  EXPECT_EQ(anzahl(f), 3u);
  uhr.sleep(200s);
  speichern(f);
  EXPECT_EQ(anzahl(f), 4u);
}

TEST_F(StaendeArbeiterTest, SwitchedOffMeansNoAutomaticSnapshots) {
  bool aus = true;
  srv->staende().nachbarn.staendeAus = [&] { return aus; };
  const std::string f = ordner.pfad();
  speichern(f);
  uhr.sleep(1h);
  speichern(f);
  EXPECT_EQ(anzahl(f), 0u);
  aus = false;
  speichern(f);  // looked at again only 60 s later
  uhr.sleep(60s);
  speichern(f);  // lists now; the first snapshot comes 300 s later
  uhr.sleep(300s);
  speichern(f);
  EXPECT_EQ(anzahl(f), 1u);
  // The occasion snapshot looks at the option, the one before overwriting does not.
  aus = true;
  schreiben(ordner / "anlage.json", R"({"locos":[]})");
  srv->staende().staendeBeiGelegenheit("vor dem Laden");
  EXPECT_EQ(anzahl(f), 1u);
  TempOrdner fremd;
  schreiben(fremd / "anlage.json", "{}");
  srv->staende().staendeVorDemErsetzen(fremd.pfad());
  ASSERT_EQ(anzahl(fremd.pfad()), 1u);
  EXPECT_EQ(project::StaendeLesen(fremd.pfad())->front().Anlass, "vor dem Ersetzen");
  srv->staende().staendeVorDemErsetzen(fremd.pfad());  // unchanged
  EXPECT_EQ(anzahl(fremd.pfad()), 1u);
}

TEST_F(StaendeArbeiterTest, OccasionSnapshots) {
  const std::string f = ordner.pfad();
  for (const std::string& selbst : {f, f + "/", f + "/./"}) {
    srv->staende().staendeVorDemErsetzen(selbst);
    EXPECT_EQ(anzahl(f), 0u) << selbst;
  }
  srv->staende().staendeBeiGelegenheit("vor dem Laden");
  ASSERT_EQ(anzahl(f), 1u);
  EXPECT_EQ(project::StaendeLesen(f)->front().Anlass, "vor dem Laden");
  srv->staende().staendeBeiGelegenheit("vor dem Laden");  // unchanged
  EXPECT_EQ(anzahl(f), 1u);

  // Each labelled by its own occasion; ending the program is "beim Schließen".
  const std::pair<std::string, std::string> anlaesse[] = {
      {"vor dem Öffnen einer anderen Anlage", "vor dem Öffnen einer anderen Anlage"},
      {"vor dem Import", "vor dem Import"},
      {"beim Beenden", "beim Schließen"}};
  for (const auto& [grund, anlass] : anlaesse) {
    uhr.sleep(1s);
    schreiben(ordner / "anlage.json", R"({"locos":[{"id":")" + grund + R"("}]})");
    srv->staende().staendeBeiGelegenheit(grund);
    EXPECT_EQ(project::StaendeLesen(f)->front().Anlass, anlass) << grund;
  }

  // A single-file container has no snapshots.
  TempOrdner c;
  {
    base::MutexLock lock(srv->mu);
    srv->projectPath = c / "alt.dravotalvor";
  }
  schreiben(c / "alt.dravotalvor", "x");
  srv->staende().staendeBeiGelegenheit("vor dem Laden");
  EXPECT_FALSE(project::testing::gibtEs(c / "staende"));
}

TEST_F(StaendeArbeiterTest, OccasionSnapshotsAreThinnedWithTheOthers) {
  // A load after every restart, each finding a change: the folder keeps the 12 newest and one
  // of the older ones of the day, not one per load.
  const std::string f = ordner.pfad();
  for (int i = 0; i < 30; ++i) {
    uhr.sleep(1min);
    schreiben(ordner / "anlage.json", R"({"locos":[{"id":"l)" + std::to_string(i) + R"("}]})");
    srv->staende().staendeBeiGelegenheit("vor dem Laden");
  }
  EXPECT_EQ(anzahl(f), 13u);
  // A named one stays whatever happens after it.
  srv->staende().staendeVonHand(
      f, [&] { ASSERT_TRUE(project::StandAnlegen(f, "Meiner", "von Hand", uhr.now())); });
  for (int i = 0; i < 15; ++i) {
    uhr.sleep(1min);
    schreiben(ordner / "anlage.json", R"({"locos":[{"id":"m)" + std::to_string(i) + R"("}]})");
    srv->staende().staendeBeiGelegenheit("vor dem Laden");
  }
  const auto liste = project::StaendeLesen(f);
  EXPECT_EQ(liste->size(), 14u);
  EXPECT_EQ(std::count_if(liste->begin(), liste->end(),
                          [](const project::Stand& s) { return s.Name == "Meiner"; }),
            1);
}

TEST_F(StaendeArbeiterTest, AManualActionWaitsTwoSecondsForABusyPass) {
  auto halt = base::Chan<base::Unit>::make();
  staendeWerkzeug w;
  w.uhr = [this] { return uhr.now(); };
  w.lesen = project::StaendeLesen;
  w.veraendert = project::StandVeraendert;
  w.anlegen = project::StandAnlegen;
  w.ausduennen = project::StaendeAusduennen;
  w.vorDurchgang = [&] { halt.recv(); };
  srv->staende().werkzeugSetzen(w);
  speichern(ordner.pfad());
  const base::Time vorher = uhr.now();
  bool gelaufen = false;
  srv->staende().staendeVonHand(ordner.pfad(), [&] { gelaufen = true; });
  EXPECT_TRUE(gelaufen);
  EXPECT_EQ(uhr.now().sub(vorher), 2s);
  halt.send({});
  uhr.waitIdle();
}

TEST_F(StaendeArbeiterTest, SavesOfTheProjectWakeTheWorker) {
  // The write jobs' after-save hook reaches the worker of this server.
  project::Ort ort;
  ort.Dir = ordner.pfad();
  ASSERT_TRUE(project::SaveAt(ort, project::File{}));
  uhr.waitIdle();
  uhr.sleep(300s);
  ASSERT_TRUE(project::SaveAt(ort, project::File{}));
  uhr.waitIdle();
  EXPECT_EQ(anzahl(ordner.pfad()), 1u);
}

}  // namespace
}  // namespace talvor::server
