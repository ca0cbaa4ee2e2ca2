// The delayed and the immediate project save on the simulated clock: one write per burst, one
// more for a request during a write, the flush in front of an armed save and behind a running
// one, their log lines, and the server's stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "project/format.h"
#include "server/gleisplan/plan.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class FollowerSaveTest : public ServerFixture {
 protected:
  void SetUp() override { neu("Anlage"); }

  // A server of its own whose project lives in the folder `name`.
  void neu(const std::string& name) {
    s.reset();
    s = bauen();
    pfad = ordner / name;
    {
      std::lock_guard l(mu_);
      beginne_.clear();
    }
    {
      base::MutexLock lock(s->mu);
      s->projectPath = pfad;
    }
    // Every write is noted with its start; it takes `dauer` before it reaches the disk.
    s->projektLauf().auftragLaufen = [this](const project::Schreibauftrag& a) {
      {
        std::lock_guard l(mu_);
        beginne_.push_back(uhr.elapsed());
      }
      uhr.sleep(dauer);
      return a.Schreiben();
    };
  }

  std::vector<base::Duration> schreibbeginne() {
    std::lock_guard l(mu_);
    return beginne_;
  }

  void pinSetzen(const std::string& id) {
    json::Value::Object pin;
    pin["id"] = id;
    base::MutexLock lock(s->mu);
    s->project.Pins = json::List<json::Value>::makeEmpty();
    s->project.Pins.push_back(json::Value(std::move(pin)));
  }

  // The id of the pin in the project on disk ("" for none or no project).
  std::string pinAufPlatte() {
    base::Result<project::File> f = project::Load(pfad);
    if (!f || f->Pins.empty()) return "";
    const json::Value* id = f->Pins[0].find("id");
    return id && id->isString() ? id->asString() : "";
  }

  int offen() {
    base::MutexLock lock(s->projektLauf().followerSaveMu);
    return s->projektLauf().followerSaveOffen;
  }

  std::vector<std::string> followerZeilen() {
    std::vector<std::string> z;
    for (const std::string& zeile : prozessZeilen())
      if (zeile.find("Follower: ") != std::string::npos) z.push_back(zeile);
    return z;
  }

  project::testing::TempOrdner ordner;
  std::string pfad;
  base::Duration dauer = 10ms;
  std::unique_ptr<Server> s;

 private:
  std::mutex mu_;
  std::vector<base::Duration> beginne_;
};

TEST_F(FollowerSaveTest, ABurstOfRequestsIsOneWrite300msAfterTheFirst) {
  pinSetzen("a");
  for (int i = 0; i < 10; ++i) {
    s->projektLauf().scheduleFollowerSave();
    uhr.sleep(10ms);
  }
  EXPECT_EQ(offen(), 1);
  uhr.sleep(189ms);
  EXPECT_THAT(schreibbeginne(), IsEmpty());
  uhr.sleep(2s);
  EXPECT_THAT(schreibbeginne(), ElementsAre(300ms));
  EXPECT_EQ(pinAufPlatte(), "a");
  EXPECT_EQ(offen(), 0);
  EXPECT_EQ(uhr.pendingTimers(), 0u);
  // The delayed save is silent when it succeeds.
  EXPECT_THAT(followerZeilen(), IsEmpty());
}

TEST_F(FollowerSaveTest, ARequestDuringAWriteArmsOneMoreWrite) {
  struct Fall {
    base::Duration dauer;
    std::vector<base::Duration> beginne;
  } faelle[] = {
      // The first write has ended when the second timer expires: 300 ms after the request.
      {200ms, {300ms, 650ms}},
      // It still runs then: the second write follows 300 ms after the first one ended.
      {500ms, {300ms, 1100ms}},
  };
  for (const Fall& f : faelle) {
    neu("Anlage-" + std::to_string(f.dauer.count()));
    dauer = f.dauer;
    const base::Duration start = uhr.elapsed();
    pinSetzen("vorher");
    s->projektLauf().scheduleFollowerSave();
    uhr.sleep(350ms);
    pinSetzen("nachher");
    s->projektLauf().scheduleFollowerSave();
    uhr.sleep(3s);
    std::vector<base::Duration> beginne;
    for (base::Duration b : schreibbeginne())
      if (b >= start) beginne.push_back(b - start);
    EXPECT_EQ(beginne, f.beginne) << f.dauer.count();
    EXPECT_EQ(pinAufPlatte(), "nachher");
    EXPECT_EQ(offen(), 0);
    EXPECT_EQ(uhr.pendingTimers(), 0u);
  }
}

TEST_F(FollowerSaveTest, AFlushReplacesAnArmedSaveAndFollowsARunningOne) {
  // Armed: the flush writes at once, the timer never does.
  pinSetzen("a");
  s->projektLauf().scheduleFollowerSave();
  uhr.sleep(100ms);
  s->projektLauf().FlushFollowerSaveNow();
  EXPECT_EQ(pinAufPlatte(), "a");
  EXPECT_EQ(offen(), 0);
  uhr.sleep(1s);
  EXPECT_THAT(schreibbeginne(), ElementsAre(100ms));

  // Writing: the flush waits for the delayed write and then writes the state of its own call.
  dauer = 200ms;
  const base::Duration start = uhr.elapsed();
  pinSetzen("zwischen");
  s->projektLauf().scheduleFollowerSave();
  uhr.sleep(350ms);
  pinSetzen("b");
  s->projektLauf().FlushFollowerSaveNow();
  EXPECT_EQ(uhr.elapsed() - start, 700ms);
  EXPECT_THAT(schreibbeginne(), ElementsAre(100ms, start + 300ms, start + 500ms));
  EXPECT_EQ(pinAufPlatte(), "b");
  // The flush waited: no catch-up save is owed.
  uhr.sleep(1s);
  EXPECT_EQ(schreibbeginne().size(), 3u);
  EXPECT_EQ(uhr.pendingTimers(), 0u);
  EXPECT_EQ(offen(), 0);
}

// What the files already hold is not written again, neither by the delayed save nor by the
// flush: the time of change stays, and a container keeps its backup. A plan renumbered by a
// project change alone is no change either, until something else is written with it.
TEST_F(FollowerSaveTest, ASaveWithNothingChangedWritesNothing) {
  for (const std::string name : {"Ordner", "Anlage.dravotalvor"}) {
    SCOPED_TRACE(name);
    neu(name);
    const std::string datei = project::saveAsFolder(pfad) ? pfad + "/anlage.json" : pfad;
    pinSetzen("a");
    s->projektLauf().FlushFollowerSaveNow();
    const std::string vorher = project::testing::inhalt(datei);
    const std::string modified = project::Load(pfad)->Project.Modified;
    ASSERT_EQ(schreibbeginne().size(), 1u);
    const size_t zeilen = followerZeilen().size();
    // Opened again after a project of a higher plan revision: renumbered in memory only.
    const project::File offen = [&] {
      base::MutexLock lock(s->mu);
      project::File f = s->project;
      s->project.TrackPlan.Revision = 50;
      return f;
    }();
    s->gleisplan().resetTrackPlanHistory();
    int64_t revision = 0;
    {
      base::MutexLock lock(s->mu);
      s->project = offen;
    }
    s->gleisplan().resetTrackPlanHistory();
    {
      base::MutexLock lock(s->mu);
      revision = s->project.TrackPlan.Revision;
    }
    ASSERT_GT(revision, project::Load(pfad)->TrackPlan.Revision);
    uhr.sleep(2s);

    s->projektLauf().scheduleFollowerSave();
    uhr.sleep(1s);
    s->projektLauf().FlushFollowerSaveNow();
    EXPECT_EQ(schreibbeginne().size(), 1u);
    EXPECT_TRUE(project::testing::inhalt(datei) == vorher);
    EXPECT_FALSE(project::testing::gibtEs(pfad + ".bak"));
    // The flush still says that the position is on disk: it is.
    ASSERT_EQ(followerZeilen().size(), zeilen + 1);
    EXPECT_THAT(followerZeilen().back(), HasSubstr("beim Beenden gesichert"));

    pinSetzen("b");
    s->projektLauf().scheduleFollowerSave();
    uhr.sleep(1s);
    EXPECT_EQ(schreibbeginne().size(), 2u);
    EXPECT_EQ(pinAufPlatte(), "b");
    EXPECT_NE(project::Load(pfad)->Project.Modified, modified);
    EXPECT_EQ(project::Load(pfad)->TrackPlan.Revision, revision);
    // Once written, the renumbered plan is what the file holds.
    s->projektLauf().FlushFollowerSaveNow();
    EXPECT_EQ(schreibbeginne().size(), 2u);
  }
}

TEST_F(FollowerSaveTest, FailuresAndTheFlushAreLoggedInTheirWords) {
  const std::string neuer =
      "Diese Anlage wurde mit einer neueren Dravo-Talvor gespeichert (Dateiformat " +
      std::to_string(project::kSchemaVersion + 1) + ", diese Fassung kennt " +
      std::to_string(project::kSchemaVersion) + ").";
  struct Fall {
    const char* ursache;  // "platte": the folder cannot be made; "format": a newer format
    bool flush;
    std::string zeile;  // empty: no line at all
  } faelle[] = {
      {"", true, "Follower: die Stellungen der Züge sind beim Beenden gesichert."},
      {"", false, ""},
      {"platte", false, "Follower: Projekt-Save fehlgeschlagen: "},
      {"platte", true, "Follower: die Stellungen der Züge ließen sich beim Beenden nicht sichern: "},
      {"format", false, ""},
      {"format", true, "Follower: die Stellungen der Züge ließen sich beim Beenden nicht sichern: " + neuer},
  };
  int n = 0;
  for (const Fall& f : faelle) {
    const std::string ursache = f.ursache;
    neu("Anlage-" + std::to_string(++n));
    if (ursache == "platte") {
      // A file where the project's parent folder should be.
      project::testing::schreiben(ordner / "datei", "kein Ordner");
      pfad = ordner / "datei/Anlage";
      base::MutexLock lock(s->mu);
      s->projectPath = pfad;
    }
    if (ursache == "format") project::formatMerken(pfad, project::kSchemaVersion + 1);
    if (f.flush) {
      s->projektLauf().FlushFollowerSaveNow();
    } else {
      s->projektLauf().scheduleFollowerSave();
      uhr.sleep(1s);
    }
    std::vector<std::string> zeilen = followerZeilen();
    if (f.zeile.empty()) {
      EXPECT_THAT(zeilen, IsEmpty()) << ursache << f.flush;
    } else {
      ASSERT_EQ(zeilen.size(), 1u) << ursache << f.flush;
      EXPECT_THAT(zeilen[0], HasSubstr(f.zeile)) << ursache << f.flush;
    }
    EXPECT_EQ(project::Load(pfad).has_value(), ursache.empty()) << ursache << f.flush;
    if (ursache == "format") project::formatMerken(pfad, project::kSchemaVersion);
  }
}

TEST_F(FollowerSaveTest, TheServersStopWritesAnArmedSaveAndWaitsForARunningOne) {
  pinSetzen("armiert");
  s->projektLauf().scheduleFollowerSave();
  s->stop();
  EXPECT_EQ(pinAufPlatte(), "armiert");
  EXPECT_EQ(uhr.pendingTimers(), 0u);

  neu("Laufend");
  dauer = 200ms;
  pinSetzen("laufend");
  s->projektLauf().scheduleFollowerSave();
  uhr.sleep(350ms);
  const base::Duration start = uhr.elapsed();
  s->stop();
  EXPECT_EQ(uhr.elapsed() - start, 150ms);
  EXPECT_EQ(pinAufPlatte(), "laufend");
  // After the stop no timer is armed; what is asked for is written by the stop.
  pinSetzen("danach");
  s->projektLauf().scheduleFollowerSave();
  EXPECT_EQ(uhr.pendingTimers(), 0u);
  s->stop();
  EXPECT_EQ(pinAufPlatte(), "danach");
}

}  // namespace
}  // namespace talvor::server
