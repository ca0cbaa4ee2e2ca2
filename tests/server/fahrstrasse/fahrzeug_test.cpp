// The per-vehicle block rules over the route chain: setting, removing and refusing a rule,
// saving it under a new revision, and the list of the blocks a train may enter.
#include "server/fahrstrasse/fahrzeug.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "server/fahren/auftrag.h"
#include "server/fahren/richtung.h"
#include "server/gleisplan/api_fixture.h"
#include "server/log_ring.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

// B's end 1 leads to C; D is marked locked in the map.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":100,"ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","name":" Bahnhof ","cmLen":100,"ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":100,"ends":[[{"block":"B","toEnd":1}],[]]},
 {"id":"D","cmLen":100,"locked":true,"ends":[[],[]]}]})";

project::Loco lok(std::string id, std::string name, std::string typ = "") {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = std::move(name);
  l.Type = std::move(typ);
  return l;
}

class FzgApi : public PlanApiFixture {
 protected:
  void SetUp() override {
    PlanApiFixture::SetUp();
    base::MutexLock lock(s->mu);
    project::File& f = s->project;
    // L2 has just a blank as its name, so texts and lists show its id instead. L1 is electric,
    // which the request test at the end of the route rules relies on.
    f.Locos = {lok("L1", "Ellok", "electric"), lok("L2", " ")};
    project::Train t;
    t.ID = "T";
    t.Name = "T";
    // L9 is not among the locomotives of the project. The list of the train's locomotives leaves
    // it out and shows L1 and L2.
    t.Locos = {{"L1", false}, {"L2", false}, {"L9", false}};
    project::Train u;
    u.ID = "U";
    f.Trains = {t, u};
    // The plan holds the rules and its own block names; the map set below holds the ends, the
    // locks and other names. B is "Bf" here and " Bahnhof " there, so a text shows which of the
    // two it was taken from.
    f.TrackPlan.Model.asObject()["blocks"] =
        js(R"([{"id":"A"},{"id":"B","name":"Bf"},{"id":"C","fzg":{"lok:L2":"no"}},{"id":"D"}])");
    s->followerTopoJSON = std::string(kKarte);
  }
  http::Recorder regel(std::string_view body) {
    return lokal("POST", "/api/block/fzg", std::string(body));
  }
  // Takes s->mu itself, so call it with the mutex free. It returns a copy; a pointer that find()
  // gives into that temporary is valid only until the end of the full expression. An unknown id
  // gives an empty value.
  json::Value planBlock(const std::string& id) {
    base::MutexLock lock(s->mu);
    for (const json::Value& b : s->project.TrackPlan.Model.find("blocks")->asArray())
      if (b.find("id")->asString() == id) return b;
    return {};
  }
  // Reads what was written to disk, so a rule that changed only in memory does not pass.
  std::string datei() {
    std::ifstream d(ordner.pfad() + "/anlage/anlage.json");
    return std::string((std::istreambuf_iterator<char>(d)), std::istreambuf_iterator<char>());
  }
  // Joins kind, name and message so that one matcher checks the three together. Like planBlock it
  // locks s->mu itself.
  std::vector<std::string> logbuchZeilen() {
    base::MutexLock lock(s->mu);
    std::vector<std::string> z;
    for (const json::Value& e : s->project.Logbuch)
      z.push_back(e.find("kind")->asString() + "|" + e.find("name")->asString() + "|" +
                  e.find("msg")->asString());
    return z;
  }
};

TEST_F(FzgApi, SetAgainAndRemove) {
  // The blanks around B are trimmed, and the answer carries the clean id. The rule ab means in at
  // end 0 and out at end 1; end 1 of B leads to C, hence "nur Richtung „C“" in the log.
  http::Recorder w = regel(R"({"block":" B ","key":"zug:T","rule":"ab"})");
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(w.body(),
            "{\"ok\":true,\"changed\":true,\"block\":\"B\",\"key\":\"zug:T\",\"rule\":\"ab\","
            "\"revision\":6}\n");
  EXPECT_EQ(json::marshal(*planBlock("B").find("fzg")).value(), R"({"zug:T":"ab"})");
  EXPECT_THAT(datei(), HasSubstr("\"zug:T\": \"ab\""));
  EXPECT_THAT(gehalten("trackplan"), HasSubstr("\"revision\":6"));
  EXPECT_THAT(logbuchZeilen(),
              ::testing::Contains("block|Zug „T“|Fahrzeug-Regel in „Bf“: nur Richtung „C“"));
  EXPECT_THAT(s->logRing().zeilen(),
              ::testing::Contains(
                  HasSubstr("Fahrzeug-Regel: Zug „T“ in „Bf“ → nur Richtung „C“ (Revision 6).")));

  // The same rule again: nothing changes, nothing is saved.
  w = regel(R"({"block":"B","key":"zug:T","rule":"ab"})");
  EXPECT_EQ(w.body(),
            "{\"ok\":true,\"changed\":false,\"block\":\"B\",\"key\":\"zug:T\",\"rule\":\"ab\"}\n");
  // Removing a rule that does not exist also counts as no change, so the answer has no revision
  // and the plan stays at 6.
  EXPECT_EQ(regel(R"({"block":"A","key":"zug:T","rule":""})").body(),
            "{\"ok\":true,\"changed\":false,\"block\":\"A\",\"key\":\"zug:T\",\"rule\":\"\"}\n");
  {
    base::MutexLock lock(s->mu);
    EXPECT_EQ(s->project.TrackPlan.Revision, 6);
  }

  // The last entry removed takes the member with it.
  w = regel(R"({"block":"B","key":"zug:T","rule":""})");
  // A removal is a change like any other and raises the revision from 6 to 7.
  EXPECT_THAT(w.body(), HasSubstr("\"revision\":7"));
  EXPECT_EQ(planBlock("B").find("fzg"), nullptr);
  EXPECT_THAT(logbuchZeilen(),
              ::testing::Contains("block|Zug „T“|Fahrzeug-Regel in „Bf“: keine eigene Regel mehr"));
}

TEST_F(FzgApi, Refusals) {
  struct fall {
    const char* body;
    int status;
    const char* text;
  };
  // Malformed input gives 400, well-formed input that names an unknown vehicle or block gives 404.
  // Rules and key prefixes are matched exactly, so AB and LOK: are refused, and a block of blanks
  // counts as missing.
  const fall faelle[] = {
      {R"({"block":"B","key":"zug:T","rule":"AB"})", 400,
       "rule muss both, ab, ba, no oder leer (= Zeile löschen) sein"},
      {R"({"block":"B","key":"LOK:L1","rule":"ab"})", 400, "key muss lok:<id> oder zug:<id> sein"},
      {R"({"block":"B","key":"7","rule":"ab"})", 400, "key muss lok:<id> oder zug:<id> sein"},
      {R"({"block":" ","key":"zug:T","rule":"ab"})", 400, "block und key sind Pflicht"},
      {R"({"block":"B","key":"lok:99","rule":"ab"})", 404, "unbekanntes Fahrzeug: lok:99"},
      {R"({"block":"X","key":"zug:T","rule":"ab"})", 404, "unbekannter Block: X"},
  };
  for (const fall& f : faelle) {
    http::Recorder w = regel(f.body);
    EXPECT_EQ(w.status(), f.status) << f.body;
    EXPECT_EQ(w.body(), std::string(f.text) + "\n") << f.body;
  }
  EXPECT_EQ(lokal("GET", "/api/block/fzg").status(), 405);
  EXPECT_EQ(regel("{\"block\":").status(), 400);

  // A save that fails leaves the plan, its revision and the stamp as they were.
  std::string stempel;
  {
    base::MutexLock lock(s->mu);
    stempel = s->project.Project.Modified;
  }
  // A plain file stands where the project path needs a folder, so nothing can be created below it
  // and the save must fail.
  std::ofstream(ordner.pfad() + "/datei") << "x";
  {
    base::MutexLock lock(s->mu);
    s->projectPath = ordner.pfad() + "/datei/anlage";
  }
  // The three bodies need different ways back: the first adds a rule to a block without any, the
  // second changes an existing rule, the third removes the last one. Afterwards B must have no fzg
  // member and C its old entry.
  for (const char* body :
       {R"({"block":"B","key":"zug:T","rule":"no"})", R"({"block":"C","key":"lok:L2","rule":"ab"})",
        R"({"block":"C","key":"lok:L2","rule":""})"}) {
    http::Recorder w = regel(body);
    EXPECT_EQ(w.status(), 500) << body;
    EXPECT_THAT(w.body(), HasSubstr("Regel nicht gespeichert: ")) << body;
  }
  EXPECT_EQ(planBlock("B").find("fzg"), nullptr);
  EXPECT_EQ(json::marshal(*planBlock("C").find("fzg")).value(), R"({"lok:L2":"no"})");
  // Locked only now because planBlock above takes the mutex itself, while trackPlanRevisionLocked
  // expects it to be held.
  base::MutexLock lock(s->mu);
  EXPECT_EQ(s->project.TrackPlan.Revision, 5);
  EXPECT_EQ(s->gleisplan().trackPlanRevisionLocked(), 5);
  EXPECT_EQ(s->project.Project.Modified, stempel);
}

TEST_F(FzgApi, BumpRisesAboveStoredAndKnown) {
  base::MutexLock lock(s->mu);
  // Stored 7, known 5.
  s->project.TrackPlan.Revision = 7;
  // The next revision is one above the higher of the two numbers: here 7 is stored and 5 known, so
  // 8.
  EXPECT_EQ(s->gleisplan().trackPlanBumpLocked().value(), 8);
  // Stored 7, known 9.
  s->project.TrackPlan.Revision = 9;
  // Resetting while 9 is stored makes 9 the known revision. The stored number then drops to 7, and
  // the bump must still give 10, not 8, or a number already used would come back.
  s->gleisplan().resetTrackPlanHistoryLocked();
  s->project.TrackPlan.Revision = 7;
  EXPECT_EQ(s->gleisplan().trackPlanBumpLocked().value(), 10);
  EXPECT_EQ(s->gleisplan().trackPlanRevisionLocked(), 10);
}

json::Value wege(http::Recorder w) {
  EXPECT_EQ(w.status(), 200) << w.body();
  json::Value v;
  EXPECT_TRUE(json::unmarshal(w.body(), v));
  return v;
}

// Returns a reference into v, so v must outlive it and must not be reassigned while it is in use.
// The static empty value allows an unknown id to return a reference as well.
const json::Value& block(const json::Value& v, const std::string& id) {
  for (const json::Value& b : v.find("bloecke")->asArray())
    if (b.find("id")->asString() == id) return b;
  static const json::Value leer;
  return leer;
}

// Dereferences what find() returns, so the member must exist. Where a member is expected to be
// missing, the tests compare find() with nullptr instead.
std::string teil(const json::Value& b, const char* k) { return json::marshal(*b.find(k)).value(); }

TEST_F(FzgApi, WaysOfATrain) {
  ASSERT_EQ(regel(R"({"block":"B","key":"zug:T","rule":"ab"})").status(), 200);
  // The encoded blank in front of T is trimmed before the train is looked up.
  json::Value v = wege(lokal("GET", "/api/train/wege?train=%20T"));
  EXPECT_EQ(teil(v, "train"), R"({"gattung":"","id":"T","name":"T"})");
  EXPECT_EQ(teil(v, "loks"), R"([{"id":"L1","name":"Ellok"},{"id":"L2","name":"L2"}])");
  const json::Value& b = block(v, "B");
  // The name comes from the map, trimmed, and not from the plan, which calls the block "Bf".
  EXPECT_EQ(b.find("name")->asString(), "Bahnhof");
  EXPECT_EQ(teil(b, "ab"), R"({"ok":true})");
  EXPECT_EQ(
      teil(b, "ba"),
      R"({"ok":false,"text":"Regel für Zug „T“: nur in Gegenrichtung erlaubt","why":"fahrzeug-richtung"})");
  EXPECT_EQ(b.find("regel")->asString(), "ab");
  EXPECT_EQ(b.find("wer")->asString(), "Zug „T“");
  EXPECT_EQ(teil(b, "eigene"), R"({"zug:T":"ab"})");
  // A locomotive's rule names the locomotive; the map's lock closes D.
  EXPECT_EQ(teil(block(v, "C"), "ab"),
            R"({"ok":false,"text":"Regel für Lok „L2“: gesperrt","why":"fahrzeug"})");
  EXPECT_EQ(teil(block(v, "D"), "ba"), R"({"ok":false,"text":"Block gesperrt","why":"gesperrt"})");
  // A block without a rule for this train leaves the member out rather than sending an empty text.
  EXPECT_EQ(block(v, "A").find("regel"), nullptr);

  // The operator's lock decides over the map's flag, both ways.
  {
    base::MutexLock lock(s->mu);
    s->fahrauftraege().blockLockOverrides = {{"A", true}, {"D", false}};
  }
  v = wege(lokal("GET", "/api/train/wege?train=T"));
  EXPECT_EQ(teil(block(v, "A"), "ab"), R"({"ok":false,"text":"Block gesperrt","why":"gesperrt"})");
  EXPECT_EQ(teil(block(v, "A"), "ba"), R"({"ok":false,"text":"Block gesperrt","why":"gesperrt"})");
  EXPECT_EQ(teil(block(v, "D"), "ab"), R"({"ok":true})");

  v = wege(lokal("GET", "/api/train/wege?train=U"));
  // A train without locomotives gets an empty list, not a missing member.
  EXPECT_EQ(teil(v, "loks"), "[]");
  EXPECT_EQ(lokal("GET", "/api/train/wege").body(), "train fehlt\n");
  http::Recorder w = lokal("GET", "/api/train/wege?train=Q");
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "unbekannter Zug\n");
}

TEST_F(FzgApi, PlacedTrainLeavesByItsRule) {
  // The train's own rule decides which way a train set down in the block may leave.
  ASSERT_EQ(regel(R"({"block":"B","key":"zug:T","rule":"ba"})").status(), 200);
  // The rule ba runs from end 1 to end 0, so the train leaves through end 0. With both, neither
  // end is preferred and the answer is -1.
  EXPECT_EQ(aufsetzEndeFuer(*s, "T", "B"), 0);
  ASSERT_EQ(regel(R"({"block":"B","key":"zug:T","rule":"both"})").status(), 200);
  EXPECT_EQ(aufsetzEndeFuer(*s, "T", "B"), -1);
  // T's first locomotive is electric, U has none.
  fahrstrasse::routeRequest req;
  ASSERT_TRUE(fzgTrimRequestFor(*s, "T", req));
  EXPECT_TRUE(req.elok);
  EXPECT_EQ(req.fzgWer.at("C"), "Lok „L2“");
  // The same request is used again on purpose: elok is still true from T and must be set back to
  // false for U.
  ASSERT_TRUE(fzgTrimRequestFor(*s, "U", req));
  EXPECT_FALSE(req.elok);
  // An unknown train is reported as false, and the request must then carry no train id.
  EXPECT_FALSE(fzgTrimRequestFor(*s, "Q", req));
  EXPECT_TRUE(req.trainID.empty());
}

TEST_F(FzgApi, PassKeepsTheRulesOfItsMoment) {
  {
    base::MutexLock lock(s->mu);
    // A second train T (other locomotives) does not count: the first one with the id does.
    project::Train zweiter;
    zweiter.ID = "T";
    zweiter.Locos = {{"L1", false}};
    s->project.Trains.push_back(zweiter);
    s->project.TrackPlan.Model.asObject()["blocks"] =
        js(R"([{"id":"A","fzg":{"zug:U":"ab"}},{"id":"C","fzg":{"lok:L2":"no","lok:L1":"ba"}}])");
  }
  // Two missing results count as equal; otherwise both the rules and the names of those who set
  // them must match.
  const auto gleich = [](const std::optional<fahrstrasse::fzgRegeln>& a,
                         const std::optional<fahrstrasse::fzgRegeln>& b) {
    return a.has_value() == b.has_value() && (!a || (a->fzg == b->fzg && a->fzgWer == b->fzgWer));
  };
  // Read before the model changes, as the state that the answers during the pass are compared
  // with.
  const std::optional<fahrstrasse::fzgRegeln> t = fzgRegelnFor(*s, "T");
  const std::optional<fahrstrasse::fzgRegeln> u = fzgRegelnFor(*s, "U");
  ASSERT_TRUE(t && u);
  // Both locomotives have a rule for C, so both are named as the reason, by name or, for L2, by
  // id.
  EXPECT_EQ(t->fzgWer.at("C"), "Lok „Ellok“/„L2“");
  fzgRegelnVorrat vorrat;
  {
    base::MutexLock lock(s->mu);
    // Rules are collected for the listed trains, even though Q does not exist. The model changes
    // right after, under the same lock, so an answer read from the project would differ from the
    // collected one.
    vorrat.neuLocked(*s, {"Q", "T", "U"});
    s->project.TrackPlan.Model.asObject()["blocks"] = js(R"([{"id":"A","fzg":{"zug:U":"no"}}])");
  }
  {
    // While this object lives, the unchanged call fzgRegelnFor answers from vorrat. The inner
    // block ends that, so the call after it sees the new model.
    const fzgRegelnVorrat::Gilt gilt(vorrat);
    // The pass's trains read the moment it started; after it, the project is read again.
    EXPECT_TRUE(gleich(fzgRegelnFor(*s, "T"), t));
    EXPECT_TRUE(gleich(fzgRegelnFor(*s, "U"), u));
    EXPECT_FALSE(fzgRegelnFor(*s, "Q"));
  }
  const std::optional<fahrstrasse::fzgRegeln> danach = fzgRegelnFor(*s, "U");
  ASSERT_TRUE(danach);
  EXPECT_EQ(danach->fzg, (std::map<std::string, std::string>{{"A", "no"}}));
}

TEST_F(FzgApi, OneAtATimeReadsTheModelSinceForgetting) {
  // Each step changes the model, forgets, and asks every train: the answers are the project's
  // of now, with and without blocks that carry rules, for trains that have none of them too.
  struct Fall {
    const char* bloecke;
    // Rules by block for T, the names behind them, and the rules for U. In the second row L2 says
    // no and L1 says ba for C; the result for T is no, but both are named.
    std::map<std::string, std::string> t, tWer, u;
  };
  const Fall faelle[] = {
      {R"([{"id":"A"},{"id":"C"}])", {}, {}, {}},
      {R"([{"id":"A","fzg":{"zug:U":"ab"}},{"id":"C","fzg":{"lok:L2":"no","lok:L1":"ba"}}])",
       {{"C", "no"}},
       {{"C", "Lok „Ellok“/„L2“"}},
       {{"A", "ab"}}},
      {R"([{"id":"B","fzg":{"zug:T":"ba"}},{"id":"D"}])", {{"B", "ba"}}, {{"B", "Zug „T“"}}, {}},
      {R"([{"id":"A"}])", {}, {}, {}},
  };
  // One store serves the rows in turn, so rules left over from the row before would show up. The
  // last row has no rules again and checks that they disappear.
  fzgRegelnVorrat vorrat;
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.bloecke);
    base::MutexLock lock(s->mu);
    s->project.TrackPlan.Model.asObject()["blocks"] = js(f.bloecke);
    // Must come after the change of the model and before the first question, or the store could
    // answer from the previous row.
    vorrat.vergessen();
    // A failed ASSERT_TRUE returns from this lambda only, so the next row still runs. assertHeld
    // states inside the lambda that the mutex taken outside it is held.
    [&] {
      s->mu.assertHeld();
      const std::optional<fahrstrasse::fzgRegeln> t = vorrat.fuerLocked(*s, "T");
      const std::optional<fahrstrasse::fzgRegeln> u = vorrat.fuerLocked(*s, "U");
      ASSERT_TRUE(t && u);
      EXPECT_EQ(t->fzg, f.t);
      EXPECT_EQ(t->fzgWer, f.tWer);
      EXPECT_EQ(u->fzg, f.u);
      EXPECT_FALSE(vorrat.fuerLocked(*s, "Q"));
    }();
  }
}

// T books A → B → C (over W) → D; U's route into C enters at end 0, which its rule allows.
TEST_F(FzgApi, ChangedRuleCutsBackBookingsAhead) {
  s->dispatcher = fahrstrasse::neuerDispatcher();
  fahrstrasse::dispatcher& d = *s->dispatcher;
  follower::FahrKarte karte;
  for (const char* id : {"A", "B", "C", "D", "X"}) karte[id].ID = id;
  auto hop = [](const char* b, std::vector<follower::FollowerVia> via = {}) {
    follower::routeHop h;
    h.Block = b;
    h.Via = std::move(via);
    return h;
  };
  follower::FollowerVia w;
  w.ID = "W";
  w.Itf = "z";
  w.Addr = 9;
  w.Proto = "dcc";
  // The hops have the indices 0 for B, 1 for C and 2 for D. The routes are held through shared
  // pointers, so t stays valid when U's route is stored next.
  follower::heldRoute& t = follower::storeHeld(
      d.held, d.genSeq, "T", "A", {hop("B"), hop("C", {w}), hop("D")}, false, false, {});
  t.bookedTo = t.confirmedTo = 2;
  follower::heldRoute& u =
      follower::storeHeld(d.held, d.genSeq, "U", "X", {hop("C")}, false, false, {});
  u.bookedTo = 0;
  // The reservations are entered by hand to match T's booking up to index 2. C belongs to T here,
  // although U's route also leads there.
  for (const char* b : {"B", "C", "D"}) d.resBlock[b] = {"T", -1};
  d.resBlock["X"] = {"U", -1};
  // W lies on the hop into C, so it has to be released together with C.
  d.resTurnout[follower::turnoutKey(w)] = {"T", 0};
  {
    base::MutexLock lock(s->mu);
    // Replaces the whole fzg member of C. The rule for L2 from SetUp, which would also apply to T,
    // is gone, so the log sentence names the train alone.
    for (json::Value& b : s->project.TrackPlan.Model.asObject()["blocks"].asArray())
      if (b.find("id")->asString() == "C")
        b.asObject()["fzg"] = js(R"({"zug:T":"no","zug:U":"ab"})");
  }
  follower::ZugStaende st;
  st["T"].BlockID = "C";
  st["U"].BlockID = "X";
  const std::string satz =
      "Fahrzeug-Regel C: Vorlauf-Buchung von T zurückgezogen (gesperrt für Zug „T“ (Regel am "
      "Block)) — der Zug bremst am neuen Fenster-Ende, der Umweg sucht einen anderen Weg.";
  // Counts exact matches of the sentence, so the test can tell no withdrawal from a single one and
  // would notice a second.
  auto zeilen = [&] {
    int n = 0;
    for (const std::string& z : s->logRing().zeilen()) n += z.find(satz) != std::string::npos;
    return n;
  };
  // A block the train already stands in, and a booking the rule still allows: untouched.
  trimHeldForFzg(*s, "C", karte, st);
  EXPECT_EQ(t.bookedTo, 2);
  EXPECT_EQ(u.bookedTo, 0);
  EXPECT_EQ(zeilen(), 0);

  // With T back in A, block C lies ahead. The rule forbids hop 1, so the booking shrinks from
  // index 2 to 0: B stays with T, while C, D behind it and the turnout W are released. U's booking
  // stays because its rule allows the entry.
  st["T"].BlockID = "A";
  trimHeldForFzg(*s, "C", karte, st);
  EXPECT_EQ(t.bookedTo, 0);
  EXPECT_EQ(t.confirmedTo, 0);
  EXPECT_EQ(u.bookedTo, 0);
  EXPECT_EQ(d.resBlock.at("B").owner, "T");
  EXPECT_FALSE(d.resBlock.contains("C"));
  EXPECT_FALSE(d.resBlock.contains("D"));
  EXPECT_TRUE(d.resTurnout.empty());
  EXPECT_EQ(zeilen(), 1);
}

}  // namespace
}  // namespace talvor::server
