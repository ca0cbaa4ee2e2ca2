// "/api/trackplan": revisions, merge or conflict, the 428 rule, ETags, failed saves, history.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "server/gleisplan/api_fixture.h"
#include "project/kennung.h"
#include "server/log_ring.h"
#include "server/projekt/lauf.h"

namespace talvor::server {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A PUT body: the start plan with the inst `id` moved to `x`, based on `basis`.
std::string planPut(int64_t basis, int id, int x) {
  // The inst that is not named keeps x 0, as in the start plan, so a merge sees one change only:
  // planPut(5, 2, 20) leaves inst 1 at 0 and puts inst 2 at 20. Only the ids 1 and 2 have any
  // effect.
  return base::sprintf(R"({"baseRevision":%d,"trackPlan":{"revision":%d,"model":{"insts":)"
                       R"([{"id":1,"x":%d},{"id":2,"x":%d}]}}})",
                       basis, basis, id == 1 ? x : 0, id == 2 ? x : 0);
}

// The value is returned by copy, so a chain like antwort(w).find("code")->asString() must end
// within its own statement; a result used over several statements needs a local, as `a` and `b`
// below.
json::Value antwort(const http::Recorder& w) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(w.body(), v).has_value()) << w.body();
  return v;
}

// The three PUTs build on each other: all are based on revision 5, while the server moves on to 6
// and then 7.
TEST_F(PlanApiFixture, TwoEditsOfOneRevisionMergeOrConflict) {
  http::Recorder erste = lokal("PUT", "/api/trackplan", planPut(5, 1, 10));
  ASSERT_EQ(erste.status(), 200) << erste.body();
  json::Value a = antwort(erste);
  EXPECT_EQ(a.find("revision")->asNumber(), 6);
  // Nothing to merge: the base, 5, was still the current revision.
  EXPECT_FALSE(a.find("merged")->asBool());
  EXPECT_EQ(erste.resultHeader().get("Cache-Control"), "no-store");
  // The event carries the revision number alone, not the plan.
  EXPECT_EQ(gehalten("trackplan"), R"({"trackPlan":{"revision":6}})");

  // Another object changed from revision 5: merged against 6.
  http::Recorder zweite = lokal("PUT", "/api/trackplan", planPut(5, 2, 20));
  ASSERT_EQ(zweite.status(), 200) << zweite.body();
  json::Value b = antwort(zweite);
  EXPECT_EQ(b.find("revision")->asNumber(), 7);
  EXPECT_TRUE(b.find("merged")->asBool());
  // The second body still had inst 1 at 0, but that is its value in revision 5 as well, so it
  // counts as unchanged and the 10 of the first edit survives.
  EXPECT_EQ(*json::marshal(*b.find("trackPlan")->find("model")->find("insts")),
            R"([{"id":1,"x":10},{"id":2,"x":20}])");

  // The object the first edit changed, changed differently from revision 5: refused.
  http::Recorder dritte = lokal("PUT", "/api/trackplan", planPut(5, 1, 30));
  // Inst 1 is 0 in revision 5, 10 in the current plan and 30 in the request: both sides changed
  // it, and to different values.
  ASSERT_EQ(dritte.status(), 409);
  json::Value c = antwort(dritte);
  EXPECT_EQ(c.find("code")->asString(), "trackplan_conflict");
  EXPECT_EQ(c.find("revision")->asNumber(), 7);
  EXPECT_EQ(*json::marshal(*c.find("conflicts")),
            R"([{"collection":"insts","objectId":"1","reason":"Das Objekt wurde gleichzeitig )"
            R"(in einem anderen Browser geändert."}])");
  EXPECT_EQ(dritte.resultHeader().get("Cache-Control"), "no-store");

  // The refused PUT neither used up a revision nor published one.
  EXPECT_EQ(gehalten("trackplan"), R"({"trackPlan":{"revision":7}})");
  base::MutexLock lock(s->mu);
  EXPECT_EQ(s->project.TrackPlan.Revision, 7);
  EXPECT_EQ(s->project.SchemaVersion, 15);
  // The start revision 5 has to be in the history too, since it was the merge base of the second
  // PUT.
  EXPECT_THAT(s->gleisplan().historieLocked(), ElementsAre(5, 6, 7));
}

// The steps share one plan: the If-Match PUT makes revision 6 and the bare plan makes 7, so their
// order decides the numbers below.
TEST_F(PlanApiFixture, BaseRevisionRules) {
  const std::string ohneBasis = R"({"trackPlan":{"model":{"insts":[{"id":9}]}}})";
  // A browser on another computer must send the revision it loaded.
  std::string fern = fernBrowser("edit");
  http::Recorder w = senden(browserAnfrage("PUT", "/api/trackplan", fern, true, ohneBasis));
  ASSERT_EQ(w.status(), 428) << w.body();
  json::Value a = antwort(w);
  EXPECT_EQ(a.find("code")->asString(), "revision_required");
  EXPECT_EQ(a.find("message")->asString(),
            "Der Browser muss die geladene Gleisplan-Revision mitsenden.");
  // The refusal brings the current revision and plan along, which is what the browser needs to
  // base its next PUT on.
  EXPECT_EQ(a.find("revision")->asNumber(), 5);
  EXPECT_TRUE(a.find("trackPlan")->isObject());

  // Its If-Match header names the revision when the body does not.
  http::Request r = browserAnfrage("PUT", "/api/trackplan", fern, true, ohneBasis);
  // Only the number at the end counts here: "abc" is a made-up project id and the tag is a weak
  // one, yet the PUT is taken as based on 5.
  r.header.set("If-Match", "W/\"plan:abc:5\"");
  EXPECT_EQ(senden(std::move(r)).status(), 200);

  // This computer's browser replaces the plan outright, also with a bare plan as the body.
  http::Recorder bar = lokal("PUT", "/api/trackplan", R"({"model":{"insts":[{"id":8}]}})");
  ASSERT_EQ(bar.status(), 200) << bar.body();
  EXPECT_EQ(antwort(bar).find("revision")->asNumber(), 7);
  EXPECT_FALSE(antwort(bar).find("merged")->asBool());

  // A revision the history does not hold.
  http::Recorder alt = lokal("PUT", "/api/trackplan", planPut(2, 1, 1));
  // The history begins at 5, so there is no base for revision 2 to compare against; the conflict
  // therefore names the whole plan instead of a single object.
  ASSERT_EQ(alt.status(), 409);
  EXPECT_EQ(*json::marshal(*antwort(alt).find("conflicts")),
            R"([{"collection":"trackPlan","objectId":"revision","reason":"Der geladene Stand )"
            R"(ist zu alt. Bitte den aktuellen Gleisplan übernehmen."}])");

  EXPECT_EQ(lokal("PUT", "/api/trackplan", "{").status(), 400);
  EXPECT_EQ(lokal("DELETE", "/api/trackplan").status(), 405);
}

TEST_F(PlanApiFixture, GetWithTheCurrentETagIsNotModified) {
  http::Recorder w = lokal("GET", "/api/trackplan");
  ASSERT_EQ(w.status(), 200);
  std::string kennung;
  {
    base::MutexLock lock(s->mu);
    kennung = project::projektKennungFuer(&s->project, s->projectPath);
  }
  const std::string etag = w.resultHeader().get("ETag");
  // The tag joins the project's id and the plan's revision, so an equal revision number in a
  // project with another id does not match.
  EXPECT_EQ(etag, "\"plan:" + kennung + ":5\"");
  EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-store");
  EXPECT_EQ(antwort(w).find("revision")->asNumber(), 5);

  http::Request r = browserAnfrage("GET", "/api/trackplan", "", false);
  r.header.set("If-None-Match", etag);
  http::Recorder nicht = senden(std::move(r));
  EXPECT_EQ(nicht.status(), 304);
  EXPECT_EQ(nicht.body(), "");
  EXPECT_EQ(nicht.resultHeader().get("ETag"), etag);

  // The PUT answer's tag is the next GET's.
  http::Recorder put = lokal("PUT", "/api/trackplan", planPut(5, 1, 1));
  // The saved plan is revision 6 now, so a browser can send this tag with its next GET without
  // loading the plan again first.
  EXPECT_EQ(put.resultHeader().get("ETag"), "\"plan:" + kennung + ":6\"");
  EXPECT_EQ(lokal("GET", "/api/trackplan").resultHeader().get("ETag"),
            put.resultHeader().get("ETag"));

  // The dry run's view gets a tag of its own.
  {
    base::MutexLock lock(s->mu);
    s->simOn = true;
  }
  // The revision is still 6; switching simOn alone changes the tag, so a view fetched before the
  // switch is not answered with 304.
  EXPECT_EQ(lokal("GET", "/api/trackplan").resultHeader().get("ETag"),
            "\"plan:" + kennung + "+sim+adr:6\"");
}

TEST_F(PlanApiFixture, FailedSaveKeepsThePlanUnrecordedAndSaysWhy) {
  // A file where the project folder's parent should be.
  std::ofstream(ordner.pfad() + "/datei") << "x";
  {
    base::MutexLock lock(s->mu);
    // "datei" is a regular file, so no folder can be created below it and the save has to fail.
    s->projectPath = ordner.pfad() + "/datei/anlage";
  }
  http::Recorder w = lokal("PUT", "/api/trackplan", planPut(5, 1, 4));
  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(gehalten("trackplan"), "");
  // This looks at the last log line, so it must come before any further request that might log
  // something.
  EXPECT_THAT(s->logRing().zeilen().back(), HasSubstr("Gleisplan-Revision 6 nicht gespeichert: "));
  json::Value a = antwort(lokal("GET", "/api/trackplan"));
  // The edit stays in memory as revision 6 despite the 500; only the history entry and the
  // published event are left out.
  EXPECT_EQ(a.find("revision")->asNumber(), 6);
  base::MutexLock lock(s->mu);
  EXPECT_THAT(s->gleisplan().historieLocked(), ElementsAre(5));
}

TEST_F(PlanApiFixture, SavedPlanIsOnDisk) {
  ASSERT_EQ(lokal("PUT", "/api/trackplan", planPut(5, 2, 7)).status(), 200);
  // The file is read right after the answer without waiting, so the save must be finished before
  // the 200 goes out.
  std::ifstream datei(ordner.pfad() + "/anlage/anlage.json");
  std::string inhalt((std::istreambuf_iterator<char>(datei)), std::istreambuf_iterator<char>());
  EXPECT_THAT(inhalt, HasSubstr("\"revision\": 6"));
}

TEST_F(PlanApiFixture, HistoryKeepsEightyAndAReplacedProjectRisesAboveAll) {
  {
    base::MutexLock lock(s->mu);
    project::TrackPlan p = s->project.TrackPlan;
    // These are 81 revisions for 80 places: 10 drops out, and 11 to 90 remain.
    for (int64_t rev = 10; rev <= 90; ++rev) {
      p.Revision = rev;
      s->gleisplan().recordTrackPlanLocked(p);
    }
    std::vector<int64_t> h = s->gleisplan().historieLocked();
    ASSERT_EQ(h.size(), 80u);
    EXPECT_EQ(h.front(), 11);
    EXPECT_EQ(h.back(), 90);
  }
  // Revision 5 has left the history, but the project itself is still at 5 because only the copy
  // `p` was changed above. A base equal to the current revision needs no history.
  ASSERT_EQ(lokal("PUT", "/api/trackplan", planPut(5, 1, 2)).status(), 200);  // revision 6
  // Opening another project whose file stores a lower revision.
  project::File anderes = project::Default("1.0.2");
  anderes.TrackPlan.Revision = 3;
  s->projektLauf().projektAktivieren(std::move(anderes), ordner.pfad() + "/anderes", "Test");
  {
    base::MutexLock lock(s->mu);
    // One above the 6 of the replaced project, not the 3 from the file; the 90 recorded directly
    // into the history does not count. The old history is dropped, so 7 stands alone in it.
    EXPECT_EQ(s->project.TrackPlan.Revision, 7);
    EXPECT_THAT(s->gleisplan().historieLocked(), ElementsAre(7));
  }
  // A browser still holding revision 6 of the old project cannot be merged.
  EXPECT_EQ(lokal("PUT", "/api/trackplan", planPut(6, 1, 2)).status(), 409);
  // Revision 0 publishes nothing.
  s->gleisplan().broadcastTrackPlanRevision(0);
  // Still the event of the PUT that made revision 6: neither opening the project nor the call with
  // 0 has replaced it.
  EXPECT_EQ(gehalten("trackplan"), R"({"trackPlan":{"revision":6}})");
}

TEST(RevisionFromIfMatch, ReadsTheNumberOfAnyTagForm) {
  // 0 stands for a tag without a number. The dash in "rev-17" is a separator, while in "-4" it is
  // the sign. Numbers beyond 64 bits stop at the nearest limit instead of wrapping round.
  const std::pair<const char*, int64_t> faelle[] = {
      {R"("plan:abc:17")", 17},  {R"(W/"plan:abc:17")", 17}, {"rev-17", 17},
      {"17", 17},                {R"( "17" )", 17},          {"", 0},
      {"abc", 0},                {"plan:x:", 0},             {"-4", -4},
      {"99999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-99999999999999999999", std::numeric_limits<int64_t>::min()},
  };
  for (auto [kopf, erwartet] : faelle) EXPECT_EQ(revisionFromIfMatch(kopf), erwartet) << kopf;
}

}  // namespace
}  // namespace talvor::server
