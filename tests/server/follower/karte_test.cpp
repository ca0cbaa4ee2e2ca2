// The driving map pipeline on the simulated clock: merged requests, the no-change test, an
// immediate computation whose export fails, the gauge's denominator, the engine not taking a
// map, and a new map that binds other sensor modules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "server/follower/follower.h"
#include "server/melder/melder.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The computation is replaced by a fake that the tests steer through the members below. The fake
// captures `this` and reads them while it runs, so a changed member takes effect without
// installing it again.
class KarteTest : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    // Each computation takes 50 ms and gives a map with one block whose length is its number.
    f().karteAusPlan = [this](const json::Value&, auto, auto, auto) {
      uhr.sleep(dauer);
      // The number rises only after the sleep, so `gerechnet` counts finished computations and not
      // started ones.
      ++gerechnet;
      karteErgebnis e;
      // Using the run's number as the length makes each map differ from the one before: the third
      // run gives a `cmLen` of 3. With `gleich` the length stays at 100, which is what lets the
      // no-change test see two equal maps.
      const std::string text =
          base::sprintf(R"({"blocks":[{"id":"B1","cmLen":%d,"melders":["%s"]}]})",
                        gleich ? int64_t{100} : gerechnet, melder);
      e.json = std::make_shared<const std::string>(text);
      (void)json::unmarshal(text, e.karte);
      // A failure clears the whole result first, so it carries neither JSON nor a map besides the
      // error.
      if (fehler) {
        e = {};
        e.fehler = base::Error("Rechenfehler: kaputt");
      }
      return e;
    };
  }

  Follower& f() { return s->follower(); }

  // Each line is cut at the start of the match, so expectations can compare the rest exactly
  // without knowing what stands before it.
  std::vector<std::string> zeilen(std::string_view mit) {
    std::vector<std::string> z;
    for (const std::string& zeile : prozessZeilen())
      if (zeile.find(mit) != std::string::npos) z.push_back(zeile.substr(zeile.find(mit)));
    return z;
  }

  // The maps posted to the engine (which does not run here).
  std::vector<follower::FollowerTopo> gepostet() {
    // Reading empties the inbox: each call returns only the maps posted since the previous call,
    // and inputs without a map are dropped.
    std::vector<follower::FollowerTopo> k;
    while (std::optional<follower::followerInput> m = f().inbox().tryRecv())
      if (m->topo) k.push_back(*m->topo);
    return k;
  }

  std::unique_ptr<Server> s;
  int64_t gerechnet = 0;
  bool gleich = false;
  bool fehler = false;
  std::string melder = "1.1";
  base::Duration dauer = 50ms;
};

TEST_F(KarteTest, RequestsAreMergedOver300msAndOneDuringAComputationGivesOneMore) {
  f().karteAnstossen("erster");
  uhr.sleep(100ms);
  f().karteAnstossen("zweiter");
  uhr.sleep(1s);
  // The second request falls 100 ms after the first, inside the 300 ms window, so one computation
  // serves both and the log names the later reason.
  EXPECT_EQ(gerechnet, 1);
  EXPECT_THAT(zeilen("Follower: Fahr-Landkarte"),
              ElementsAre("Follower: Fahr-Landkarte aus dem Plan gerechnet (zweiter, 1 Blöcke, 50 "
                          "ms) — der Sirdal führt auch ohne offenes Fenster."));

  // The request below waits 300 ms and then computes until 500 ms, so the 400 ms mark lies inside
  // the run. Both requests made there share one further run, which brings the total to 1 + 1 + 1 =
  // 3.
  dauer = 200ms;
  f().karteAnstossen("dritter");
  uhr.sleep(400ms);  // inside the computation
  f().karteAnstossen("vierter");
  f().karteAnstossen("fünfter");
  uhr.sleep(2s);
  EXPECT_EQ(gerechnet, 3);
  EXPECT_THAT(zeilen("Follower: Fahr-Landkarte")[2], HasSubstr("(fünfter, 1 Blöcke, 200 ms)"));
  EXPECT_EQ(gepostet().size(), 3u);
  base::MutexLock lock(s->mu);
  EXPECT_THAT(s->followerTopoJSON, HasSubstr(R"("cmLen":3)"));
}

TEST_F(KarteTest, AnUnchangedMapIsNotAdoptedAgainAndTheGaugeGivesTheDenominator) {
  gleich = true;
  {
    base::MutexLock lock(s->mu);
    s->project.TrackPlan.Model = json::Value(json::Value::Object{
        {"settings", json::Value(json::Value::Object{{"gauge", "N"}})}});
  }
  f().karteAnstossen("eins");
  uhr.sleep(1s);
  f().karteAnstossen("zwei");
  uhr.sleep(1s);
  // The comparison comes after the computation: two runs take place, but only the first is logged
  // and posted.
  EXPECT_EQ(gerechnet, 2);
  EXPECT_EQ(zeilen("aus dem Plan gerechnet").size(), 1u);
  std::vector<follower::FollowerTopo> k = gepostet();
  ASSERT_EQ(k.size(), 1u);
  ASSERT_TRUE(k[0].Speed);
  EXPECT_EQ(k[0].Speed->Nenner, 160);

  {
    base::MutexLock lock(s->mu);
    s->project.TrackPlan.Model = json::Value(json::Value::Object{
        {"settings", json::Value(json::Value::Object{{"gauge", "Spur 7"}})}});
    // An unknown gauge and a missing plan both fall back to 87.
    EXPECT_EQ(nennerFuerSpur(s->project.TrackPlan.Model), 87);
    EXPECT_EQ(nennerFuerSpur(json::Value()), 87);
  }
  // An immediate computation adopts even an unchanged map.
  f().karteRechnen("Projekt öffnen", true);
  // The inbox was emptied above, so this one map can only come from the immediate computation.
  EXPECT_EQ(gepostet().size(), 1u);
}

TEST_F(KarteTest, AnImmediateComputationWhoseExportFailsEmptiesTheMap) {
  // The immediate form has done its work when it returns, so no sleep follows. It provides the map
  // that the next failure has to leave in force.
  f().karteRechnen("vorher", true);
  fehler = true;
  // A worker's failure keeps the map in force.
  f().karteAnstossen("Plan-Revision 4");
  uhr.sleep(1s);
  {
    base::MutexLock lock(s->mu);
    EXPECT_FALSE(s->followerTopoJSON.empty());
  }
  // The same error has a different outcome here: the immediate form empties the map and logs two
  // lines, the failure and then the emptying.
  f().karteRechnen("Projekt öffnen", true);
  EXPECT_THAT(zeilen("Follower: "),
              ElementsAre(HasSubstr("gerechnet (vorher, 1 Blöcke"),
                          "Follower: Fahr-Landkarte (Plan-Revision 4) aus dem Plan nicht zu rechnen "
                          "— Rechenfehler: kaputt. Gefahren wird weiter nach der Karte von vorher.",
                          "Follower: Fahr-Landkarte (Projekt öffnen) aus dem Plan nicht zu rechnen "
                          "— Rechenfehler: kaputt. Die Karte ist geleert.",
                          "Follower: Projekt öffnen — der Plan hat keine Blöcke; die Karte ist "
                          "geleert."));
  std::vector<follower::FollowerTopo> k = gepostet();
  // The first map is the one from "vorher", the second the empty one; the worker's failure posted
  // nothing.
  ASSERT_EQ(k.size(), 2u);
  EXPECT_TRUE(k[1].Blocks.empty());
  base::MutexLock lock(s->mu);
  // Empty has two forms: the text in memory has no characters, while the project section holds a
  // map with an empty block list.
  EXPECT_TRUE(s->followerTopoJSON.empty());
  json::Raw roh;
  ASSERT_TRUE(*s->project.ReadSection("followerTopo/v1", roh));
  EXPECT_EQ(roh.text(), R"({"blocks":[]})");
}

TEST_F(KarteTest, AMapTheEngineDoesNotTakeIsAskedForAgainAndThenAdopted) {
  // The inbox is filled until it refuses an input. The fillers carry no map, so `gepostet` does
  // not count them.
  while (f().inbox().offer(follower::followerInput{}, base::Offer::reportFull)) {
  }
  f().karteAnstossen("Plan-Revision 2");
  // Merging takes 300 ms, the computation 50 ms and the wait for the engine 2 s, together 2350 ms.
  // At 2500 ms the refusal is logged, but the repeated computation has not finished.
  uhr.sleep(2500ms);
  EXPECT_THAT(zeilen("Follower: die neue"),
              ElementsAre("Follower: die neue Fahr-Landkarte kam nicht in die Engine (2 s belegt) "
                          "— der nächste Anstoß versucht es wieder."));
  {
    base::MutexLock lock(s->mu);
    // The text is set before the engine accepts the map, so it does not prove that the engine has
    // it.
    EXPECT_FALSE(s->followerTopoJSON.empty()) << "the JSON holds the new map already";
  }
  EXPECT_EQ(gerechnet, 1);
  gepostet();  // the engine drains its inbox
  uhr.sleep(1s);
  EXPECT_EQ(gerechnet, 2) << "asked again with the same reason";
  EXPECT_EQ(gepostet().size(), 1u);
  // The line about a computed map appears only for the run whose map got through, not for the
  // first one.
  EXPECT_THAT(zeilen("aus dem Plan gerechnet"), ElementsAre(HasSubstr("(Plan-Revision 2,")));

  // Without waiting, a full inbox is the "Kanal voll" line.
  while (f().inbox().offer(follower::followerInput{}, base::Offer::reportFull)) {
  }
  f().karteRechnen("Projekt öffnen", true);
  EXPECT_THAT(zeilen("Follower: die neue").back(),
              "Follower: die neue Fahr-Landkarte konnte nicht eingereiht werden (Kanal voll).");
}

TEST_F(KarteTest, ThePlanRevisionChangingDuringTheComputationThrowsTheResultAway) {
  f().karteAusPlan = [this](const json::Value&, auto, auto, auto) {
    // The fake takes `s->mu` itself, so the computation has to be called with that lock free. This
    // is also what allows the plan to change while it runs.
    base::MutexLock lock(s->mu);
    s->project.TrackPlan.Revision += 1;
    karteErgebnis e;
    e.json = std::make_shared<const std::string>(R"({"blocks":[{"id":"B1"}]})");
    e.karte.Blocks.push_back({});
    return e;
  };
  f().karteRechnen("x", true);
  // Even an immediate computation drops an outdated result: it logs nothing and posts no map.
  EXPECT_THAT(zeilen("Follower: "), IsEmpty());
  EXPECT_TRUE(gepostet().empty());
}

}  // namespace
}  // namespace talvor::server
