// Switching runs on the simulated clock against the in-process fake driver: the aborts of a
// station's share, the counters of switching errors, the hold answers of the engine.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "follower/lauf.h"
#include "server/projekt/lauf.h"
#include "server/weichen/fixture.h"
#include "server/weichen/stelllauf.h"
#include "server/weichen/stellzeit_helfer.h"
#include "sirdal/driver/device.h"

namespace talvor::server::test {
namespace {

using namespace std::chrono_literals;

// Tests either replace schalten to watch or steer the single commands, or let the run reach the
// fake driver and read zubehoer() afterwards. Without the engine a hold question is answered at
// once, so only the run's own checks and pauses remain.
class StellLaufFD : public WeichenSim {
 protected:
  void SetUp() override {
    // Set before the base SetUp so that it already applies there. Tests that need the engine
    // install their hook first and then start it themselves.
    mitEngine = false;
    WeichenSim::SetUp();
  }

  // n turnouts W1 … Wn on the station, two positions each, basic 0.
  std::shared_ptr<stellLauf> lauf(const std::string& itf, int n) {
    auto l = std::make_shared<stellLauf>(*s);
    // The run checks itself against this number. When a project is put in place again mid-run, the
    // number no longer fits and the share ends with "Anlage gewechselt".
    l->welt = s->projektLauf().projektNummer();
    // Pauses move the simulated clock, so pacing and time limits cost no real time and still show
    // in the clock readings.
    l->schlafen = [this](base::Duration d) { uhr.sleep(d); };
    for (int i = 1; i <= n; ++i) {
      stellPosten p;
      p.id = "W" + std::to_string(i);
      // Interface, address and protocol, in the same form as the keys of the dispatcher's
      // reservations, for example a|1|dcc.
      p.key = base::sprintf("%s|%d|dcc", itf, i);
      p.rohItf = itf;
      // The index in lagen equals the position, which tests rely on when they change lagen[0] or
      // lagen[1].
      for (int64_t pos : {0, 1}) {
        follower::FollowerVia v = stellVia(p.id, pos, i);
        v.Itf = itf;
        v.Proto = "dcc";
        p.lagen.push_back(v);
      }
      l->posten.push_back(std::move(p));
    }
    return l;
  }

  // W1, W2 and W3 on `itf` (addresses 1 to 3), basic position 0.
  void einstellen(const std::string& settings, const std::string& itf = "a") {
    // The settings argument is the text of a JSON object and is pasted in as it stands. The
    // turnouts get the plan ids 1 to 3 besides their names W1 to W3, and stored positions go by
    // the id.
    json::Value model;
    std::string insts;
    for (int i = 1; i <= 3; ++i)
      insts += base::sprintf(
          R"(%s{"id":%d,"type":"turnout_left","name":"W%d","swInterfaceId":"%s","swAddr":%d,)"
          R"("px":%d})",
          i > 1 ? "," : "", i, i, itf, i, 300 * (i - 1));
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(
        json::unmarshal(R"({"settings":)" + settings + R"(,"insts":[)" + insts + "]}", model));
    base::MutexLock lock(s->mu);
    s->project.TrackPlan.Model = model;
    ++s->project.TrackPlan.Revision;
  }
  // The logbook as "kind|name|msg|sev".
  std::vector<std::string> buch() {
    std::vector<std::string> aus;
    base::MutexLock lock(s->mu);
    for (const json::Value& e : s->project.Logbuch) {
      // An entry without sev is shown as 0. The other three fields are expected in every entry.
      const json::Value* sev = e.find("sev");
      aus.push_back(base::sprintf("%s|%s|%s|%d", e.find("kind")->asString(),
                                  e.find("name")->asString(), e.find("msg")->asString(),
                                  sev ? static_cast<int>(sev->asNumber()) : 0));
    }
    return aus;
  }

  std::vector<std::string> gestellt;
};

TEST_F(StellLaufFD, TheLayoutSwitchedOffAfterTheThirdAbortsTheShare) {
  auto l = lauf("a", 12);
  l->schalten = [&](const base::Context&, const follower::FollowerVia& v) -> base::Result<void> {
    gestellt.push_back(v.ID);
    // The layout goes off inside the third command, which still returns success and counts as set.
    // That leaves 12 - 3 = 9 turnouts. Locking s->mu in here relies on the run calling schalten
    // without holding it.
    if (gestellt.size() == 3) {
      base::MutexLock lock(s->mu);
      s->hardwareOnline = false;
    }
    return {};
  };
  const stellErgebnis e = l->laufen();
  EXPECT_EQ(gestellt, (std::vector<std::string>{"W1", "W2", "W3"}));
  EXPECT_EQ(e.abbruch, "Anlage ausgeschaltet");
  EXPECT_EQ(e.gestellt, 3);
  EXPECT_EQ(e.nichtMehr, 9);
  // Paced by 250 ms without a switching time; the pace after the third ends at its first check.
  EXPECT_EQ(uhr.elapsed(), 500ms);
  // Writes the logbook entry read below, and runs before this test takes s->mu.
  stellBericht(*s, *l, "", 0, e);
  base::MutexLock lock(s->mu);
  const json::Value& eintrag = s->project.Logbuch.back();
  EXPECT_EQ(eintrag.find("msg")->asString(),
            "Grundstellung abgebrochen — Anlage ausgeschaltet: 3 gestellt, 0 übersprungen, 9 "
            "nicht mehr gestellt.");
  EXPECT_EQ(eintrag.find("sev")->asNumber(), 2);
  EXPECT_EQ(eintrag.find("kind")->asString(), "stell");
}

TEST_F(StellLaufFD, SwitchingErrorsInARowAndWhatKeepsTheCount) {
  // E: a switching error, S: switched, R: refused inside a sequence.
  struct fall {
    std::string folge;
    std::string abbruch;
    int64_t gestellt, uebersprungen, nichtMehr;
  };
  // Three switching errors in a row end the share. In EESEE the S resets the count, which never
  // passes 2. In EREES the refusal neither counts nor resets: the errors at places 1, 3 and 4 make
  // three, so four turnouts are skipped, the refused one among them, and one is left.
  const std::vector<fall> faelle = {
      {"EESEE", "", 1, 4, 0},
      {"EEESS", "Zentrale Anlage A antwortet nicht", 0, 3, 2},
      {"EREES", "Zentrale Anlage A antwortet nicht", 0, 4, 1},
  };
  for (const fall& f : faelle) {
    auto l = lauf("a", static_cast<int>(f.folge.size()));
    // Counts the calls of schalten. There is one call per turnout and no repeat after an error, so
    // letter i belongs to turnout i + 1.
    size_t i = 0;
    l->schalten = [&](const base::Context&, const follower::FollowerVia&) -> base::Result<void> {
      const char c = f.folge[i++];
      // The blanks around the text must be gone in the report sentence checked below.
      if (c == 'E') return base::fail("  Zeitüberschreitung ");
      // Wrapped as a stellNeinFehler so that the run can tell a refusal from an error of the
      // station.
      if (c == 'R') return std::unexpected(stellNeinFehler({"zugkoerper", "*", "liegt unter"}));
      return {};
    };
    const stellErgebnis e = l->laufen();
    EXPECT_EQ(e.abbruch, f.abbruch) << f.folge;
    EXPECT_EQ(e.gestellt, f.gestellt) << f.folge;
    EXPECT_EQ(e.uebersprungen, f.uebersprungen) << f.folge;
    EXPECT_EQ(e.nichtMehr, f.nichtMehr) << f.folge;
    ASSERT_FALSE(e.mehr.empty());
    EXPECT_EQ(e.mehr[0].Text, "W1: Schaltfehler — Zeitüberschreitung") << f.folge;
  }
}

TEST_F(StellLaufFD, AStationWithoutStatusAndAChangedWorld) {
  {
    base::MutexLock lock(s->mu);
    s->treiber().interfaceStatuses.erase("b");
  }
  auto ohne = lauf("b", 2);
  ohne->schalten = [&](const base::Context&, const follower::FollowerVia& v) -> base::Result<void> {
    gestellt.push_back(v.ID);
    return {};
  };
  // Having no status entry counts as offline. The check comes before the first command, so nothing
  // is sent and both turnouts count as no longer set.
  stellErgebnis e = ohne->laufen();
  EXPECT_EQ(e.abbruch, "Zentrale b offline");
  EXPECT_EQ(e.nichtMehr, 2);
  EXPECT_TRUE(gestellt.empty());

  // Entering the dry run mid-run ends the share at its next check.
  auto welt = lauf("a", 3);
  welt->schalten = [&](const base::Context&, const follower::FollowerVia& v) -> base::Result<void> {
    gestellt.push_back(v.ID);
    base::MutexLock lock(s->mu);
    // W1 has already gone through and counts as set. The next check ends the share with 3 - 1 = 2
    // turnouts left.
    s->simOn = true;
    return {};
  };
  e = welt->laufen();
  EXPECT_EQ(e.abbruch, "Anlage gewechselt");
  EXPECT_EQ(e.gestellt, 1);
  EXPECT_EQ(e.nichtMehr, 2);

  // The same project put in place again mid-run ends it as well.
  {
    base::MutexLock lock(s->mu);
    // The dry run must be off again, or it would end the next run by itself and hide the effect of
    // the project being replaced.
    s->simOn = false;
  }
  // The list belongs to the fixture and still holds W1 from the run before.
  gestellt.clear();
  auto neu = lauf("a", 3);
  neu->schalten = [&](const base::Context&, const follower::FollowerVia& v) -> base::Result<void> {
    gestellt.push_back(v.ID);
    base::MutexLock lock(s->mu);
    // Project and path are unchanged, and the share must end all the same: what counts is that a
    // project was put in place, not its content. The call needs s->mu held.
    s->projektLauf().projektEinsetzenLocked(s->project, s->projectPath);
    return {};
  };
  e = neu->laufen();
  EXPECT_EQ(e.abbruch, "Anlage gewechselt");
  EXPECT_EQ(gestellt, std::vector<std::string>{"W1"});
  EXPECT_EQ(e.nichtMehr, 2);
}

TEST_F(StellLaufFD, PositionChecksAndTheStoredPosition) {
  auto l = lauf("a", 5);
  // In this mode the stored position is the target if the turnout has it, otherwise the basic
  // position 0. W1 to W3 have nothing stored and so aim at 0.
  l->modus = "letzte";
  l->posten[0].lagen[1].Fest = 1;                                  // fixed to the other position
  for (follower::FollowerVia& v : l->posten[1].lagen) v.Fest = 0;  // lies as wanted: not counted
  // W3 gets two reasons not to be set; the doubled aspect on the next line is the one that appears
  // in kurz.
  l->posten[2].lagen[0].OhneBefehl = true;
  l->posten[2].lagen[0].AspektDoppelt = true;
  // Both vias of W1 now say that it is fixed to 1 while the target is 0, so it is skipped as
  // "festgelegt".
  l->posten[0].lagen[0].Fest = 1;
  {
    base::MutexLock lock(s->mu);
    s->project.TurnoutPos["W4"] = 1;
    s->project.TurnoutPos["W5"] = 2;  // not one of its positions
  }
  std::vector<std::pair<std::string, int64_t>> gesendet;
  l->schalten = [&](const base::Context&, const follower::FollowerVia& v) -> base::Result<void> {
    gesendet.emplace_back(v.ID, v.Pos);
    return {};
  };
  const stellErgebnis e = l->laufen();
  EXPECT_EQ(gesendet, (std::vector<std::pair<std::string, int64_t>>{{"W4", 1}, {"W5", 0}}));
  EXPECT_EQ(e.gestellt, 2);
  EXPECT_EQ(e.uebersprungen, 2);
  EXPECT_EQ(e.kurz, (std::vector<std::string>{"festgelegt", "Aspekt doppelt"}));
  // One sentence each for the skipped W1 and W3, and one for W5, which went to 0 because its
  // stored 2 is not among its positions. W2 lay as wanted and appears nowhere.
  ASSERT_EQ(e.mehr.size(), 3u);
  EXPECT_EQ(e.mehr[2].Text, "W5: Lage war unbekannt — in Grundstellung gestellt");
}

TEST_F(StellLaufFD, HoldsOfTheEngine) {
  follower::followerLauf lauf;
  // Puts a question straight to the answering function, with an engine state whose map is empty,
  // so no engine loop is needed.
  const auto fragen = [&](const std::string& id, const std::string& key, int64_t pos) {
    auto frage = std::make_shared<stellFrage>();
    frage->ID = id;
    frage->Key = key;
    frage->Via = stellVia(id, pos, 1);
    frage->Via.Itf = "a";
    frage->Via.Proto = "dcc";
    // Room for one answer, because asking and reading happen on the same thread: the answer must
    // be put down before recv is reached.
    auto antwort = base::Chan<std::shared_ptr<const stellHaltAntwort>>::make(1);
    follower::followerStellHaltMsg m{.Frage = frage, .Reply = antwort};
    followerAnswerStellHalt(*s, lauf, m);
    return **antwort.recv();
  };
  const base::Time t0 = uhr.now();
  // Not in the engine's map: held, without occupancy check.
  stellHaltAntwort a = fragen("W1", "a|1|dcc", 1);
  EXPECT_FALSE(a.Sperre.Gesperrt);
  EXPECT_TRUE(a.Sperre.OhnePruefung);
  EXPECT_EQ(a.Gehalten, std::vector<std::string>{"a|1|dcc"});
  fahrstrasse::dispatcher& d = *s->dispatcher;
  EXPECT_EQ(d.resTurnout["a|1|dcc"].owner, "stelllauf");
  EXPECT_EQ(d.resTurnout["a|1|dcc"].pos, 1);
  // The hold carries its own end, 8 s after the question, so a run that does not release it cannot
  // block the turnout for good.
  EXPECT_EQ(d.stellHalt["a|1|dcc"], t0.add(8s));
  // Held now, so a second run is refused and holds nothing.
  a = fragen("W1", "a|1|dcc", 0);
  // A run's hold is a reservation like a route's, hence the kind "fahrstrasse" with "stelllauf" as
  // the holder. A refused question must not overwrite the held position either, so it stays at 1
  // and does not become 0.
  EXPECT_TRUE(a.Sperre.Gesperrt);
  EXPECT_EQ(a.Sperre.Art, "fahrstrasse");
  EXPECT_EQ(a.Sperre.Zug, "stelllauf");
  EXPECT_TRUE(a.Gehalten.empty());
  EXPECT_EQ(d.resTurnout["a|1|dcc"].pos, 1);
  // At exactly its end moment the hold already counts as expired.
  stellLaufVerfallen(&d, t0.add(8s));
  EXPECT_FALSE(d.resTurnout.count("a|1|dcc"));

  // With the engine stopped the run is answered at once, not refused, nothing held.
  stellPosten p;
  p.key = "a|2|dcc";
  auto [antwort, beantwortet] = stellHalten(*s, p, stellVia("W2", 1, 2));
  // True means that no reply has to be waited for. The clock, still at t0, confirms that no time
  // limit ran.
  EXPECT_TRUE(beantwortet);
  EXPECT_FALSE(antwort.Sperre.Gesperrt);
  EXPECT_TRUE(antwort.Gehalten.empty());
  EXPECT_EQ(uhr.now(), t0);
  // A release with the engine stopped must pass quietly, without the log line about an inbox that
  // does not take it.
  stellLoslassen(*s, {"a|2|dcc"});
  EXPECT_FALSE(imLog(*s, "nicht einreihbar"));
}

TEST_F(StellLaufFD, ASensorWithoutPictureAndATurnoutOutsideTheEnginesMap) {
  // W3's sensor never gives a picture; the others are unknown to the engine's (empty) map.
  std::vector<base::Duration> gefragt;
  // Installed before the engine starts, since the engine asks through this hook. It answers for W3
  // alone and passes the others on to the real function, which holds them without an occupancy
  // check.
  s->follower().nachbarn.followerAnswerStellHalt = [&](follower::followerLauf& l,
                                                       follower::followerStellHaltMsg& m) {
    if (m.Frage && m.Frage->ID != "W3") return followerAnswerStellHalt(*s, l, m);
    gefragt.push_back(uhr.now().sub(start));
    stellHaltAntwort a;
    a.Sperre.Gesperrt = true;
    a.Sperre.Art = "melderOhneBild";
    m.Reply.offer(std::make_shared<const stellHaltAntwort>(a), base::Offer::reportFull);
  };
  // With the engine stopped, stellHalten would answer by itself and the hook would not be asked.
  s->follower().startFollowerEngine();
  uhr.waitIdle();
  ASSERT_TRUE(s->follower().engineLaeuft());
  auto l = lauf("a", 4);
  l->schalten = [&](const base::Context&, const follower::FollowerVia& v) -> base::Result<void> {
    gestellt.push_back(v.ID);
    return {};
  };
  const base::Duration beginn = uhr.now().sub(start);
  const stellErgebnis e = l->laufen();
  EXPECT_EQ(gestellt, (std::vector<std::string>{"W1", "W2", "W4"}));
  // Guards the lines below: with fewer than two questions the loop would compare nothing, and
  // back() needs at least one.
  ASSERT_GT(gefragt.size(), 10u);
  for (size_t i = 1; i < gefragt.size(); ++i) EXPECT_EQ(gefragt[i] - gefragt[i - 1], 500ms) << i;
  // A sensor without a picture is not a final refusal. The run asks again every 500 ms, the last
  // time 8 s after it began, and only then gives W3 up; W4 is set regardless.
  EXPECT_EQ(gefragt.back(), beginn + 8s);
  EXPECT_EQ(e.kurz, std::vector<std::string>{"Melder ohne Auskunft"});
  std::vector<std::string> saetze;
  for (const satz::Satz& z : e.mehr) saetze.push_back(z.Text);
  const std::string ohne =
      ": ohne Belegungsprüfung gestellt — ob ein Zug darauf steht, weiß Dravo-Talvor hier nicht";
  EXPECT_EQ(saetze,
            (std::vector<std::string>{
                "W1" + ohne, "W2" + ohne,
                "W3: ihr Melder hat noch keine Auskunft gegeben — nicht gestellt", "W4" + ohne}));
}

TEST_F(StellLaufFD, AReleaseTheInboxDoesNotTakeIsLeftToExpire) {
  // The engine stands in a hold question until the test lets it go; its inbox fills up.
  auto los = base::Chan<base::Unit>::make(0);
  s->follower().nachbarn.followerAnswerStellHalt = [los](follower::followerLauf&,
                                                         follower::followerStellHaltMsg& m) {
    (void)los.recv();
    m.Reply.offer(std::make_shared<const stellHaltAntwort>(), base::Offer::reportFull);
  };
  s->follower().startFollowerEngine();
  uhr.waitIdle();
  follower::followerInput frage;
  frage.stellHalt = follower::followerStellHaltMsg{
      .Frage = std::make_shared<stellFrage>(),
      .Reply = base::Chan<std::shared_ptr<const stellHaltAntwort>>::make(1)};
  ASSERT_TRUE(s->follower().inbox().offer(std::move(frage), base::Offer::reportFull));
  // The engine must have taken the question before the inbox is filled. Otherwise it would take it
  // out later, free a place, and the release would fit in.
  uhr.waitIdle();
  // Ends because the engine takes nothing out meanwhile: offer returns false once the inbox is
  // full.
  while (s->follower().inbox().offer(follower::followerInput{}, base::Offer::reportFull)) {
  }
  const base::Time t0 = uhr.now();
  stellLoslassen(*s, {"Z|5|dcc"});
  // The release keeps trying for 2 s of simulated time, then gives up with a log line. The hold
  // ends by its own expiry.
  EXPECT_EQ(uhr.now().sub(t0), 2s);
  EXPECT_TRUE(
      imLog(*s, "Stell-Lauf: Freigabe von Z|5|dcc nicht einreihbar — sie verfällt von selbst."));
  // Closing wakes the engine from its recv, so that it is not still standing there when the server
  // is taken down.
  los.close();
}

TEST_F(StellLaufFD, TrackPowerJudgementAndTheOnceOnlyLine) {
  Weichen& w = s->weichen();
  using urteil = std::pair<bool, bool>;
  // The pair reads as off and unknown. The empty id, "fremd" and "pv" give neither, while "a" has
  // no reading yet and is unknown.
  EXPECT_EQ(w.stellGleisstromUrteil(""), urteil(false, false));
  EXPECT_EQ(w.stellGleisstromUrteil("fremd"), urteil(false, false));
  EXPECT_EQ(w.stellGleisstromUrteil("pv"), urteil(false, false));
  EXPECT_EQ(w.stellGleisstromUrteil("a"), urteil(false, true));
  std::map<std::string, bool> booster;
  // The lambda reads the map by reference, so the later changes to booster take effect in the next
  // judgement.
  w.nachbarn.boosterPowerLocked = [&](base::Time) { return booster; };
  {
    base::MutexLock lock(s->mu);
    w.trackPower["a"] = false;
  }
  EXPECT_EQ(w.stellGleisstromUrteil("a"), urteil(true, false));
  EXPECT_TRUE(w.stellGleisstrom("a"));
  // Power reported by a booster outweighs the station's own off reading, so the state is neither
  // off nor unknown.
  booster["a"] = true;
  EXPECT_EQ(w.stellGleisstromUrteil("a"), urteil(false, false));

  const auto zeilen = [&] {
    size_t n = 0;
    for (const std::string& z : s->logRing().zeilen())
      n += z.find(
               "Stell-Lauf an Anlage A: Gleisstrom unbekannt — falls die Zentrale auf STOP "
               "steht, kommen die Befehle womöglich nicht an") != std::string::npos;
    return n;
  };
  // Both sources must be empty before the state is unknown again.
  booster.clear();
  {
    base::MutexLock lock(s->mu);
    w.trackPower.clear();
  }
  // The first call writes the line and marks the station; the second finds the mark and stays
  // silent.
  stellStromUnbekanntMelden(*s, "a");
  stellStromUnbekanntMelden(*s, "a");
  EXPECT_EQ(zeilen(), 1u);
  {
    base::MutexLock lock(s->mu);
    w.trackPower["a"] = true;
  }
  // With a known reading the call writes nothing but clears the mark. The unknown state that
  // follows is told again, which makes two lines.
  stellStromUnbekanntMelden(*s, "a");
  {
    base::MutexLock lock(s->mu);
    w.trackPower.clear();
  }
  stellStromUnbekanntMelden(*s, "a");
  EXPECT_EQ(zeilen(), 2u);
  // A reading that is about to be forgotten clears the mark, so the next unknown is told.
  {
    base::MutexLock lock(s->mu);
    w.trackPower["a"] = true;
    // Must come before the readings are cleared, while "a" still has its value, and under s->mu.
    // The reporting function is not called in between, so without this step the old mark would
    // suppress the third line.
    stellStromVergessenLocked(*s, "a");
    w.trackPower.clear();
  }
  stellStromUnbekanntMelden(*s, "a");
  EXPECT_EQ(zeilen(), 3u);
}

TEST_F(StellLaufFD, OnConnectWithTheTrackPowerOff) {
  einstellen(R"({})");
  {
    base::MutexLock lock(s->mu);
    // An entry of false is a known off state. Having no entry would only be unknown, and then the
    // run would not wait.
    s->weichen().trackPower["a"] = false;
  }
  const std::string wartet =
      "Stell-Lauf an Anlage A: Gleisstrom aus — die Weichen werden gestellt, sobald er "
      "eingeschaltet ist.";
  // Off for 180 s: nothing set, the station's logbook says so.
  weichenBeimVerbinden(*s, "a");
  uhr.sleep(3s);
  EXPECT_TRUE(imLog(*s, wartet));
  // Together with the 3 s above this makes 183 s, past the 180 s for which the run waits for
  // power.
  uhr.sleep(180s);
  EXPECT_TRUE(zubehoer().empty());
  EXPECT_EQ(buch(), std::vector<std::string>{
                        "geraet|Anlage A|Weichen beim Verbinden: nicht gestellt — Gleisstrom "
                        "blieb aus.|2"});

  // That run set nothing, so the next connect is not held back; power comes on after 30 s.
  const base::Time verbunden = uhr.now();
  weichenBeimVerbinden(*s, "a");
  uhr.sleep(32s);
  EXPECT_TRUE(zubehoer().empty());
  {
    base::MutexLock lock(s->mu);
    s->weichen().trackPower["a"] = true;
  }
  uhr.sleep(5s);
  const std::vector<std::pair<std::string, base::Duration>> z = zubehoer();
  ASSERT_FALSE(z.empty());
  // Times from zubehoer() count from the start of the test, so the connect moment is brought to
  // the same base. No command may be older than the moment the power came on.
  EXPECT_GE(z.front().second, verbunden.sub(start) + 32s);
  const std::vector<std::string> b = buch();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1],
            "geraet|Anlage A|Weichen beim Verbinden (letzte Lage): 3 gestellt, 0 übersprungen; 0 "
            "Signale wie im Gleisbild.|1");
}

TEST_F(StellLaufFD, AnOstrelStationSetsTurnoutsOnConnectOnlyAsTheStandardForSwitching) {
  for (const bool standard : {false, true}) {
    {
      base::MutexLock lock(s->mu);
      project::Interface o = schaltInterface("o", "Ostrel", sirdal::driver::kProduktOstrel);
      // The one difference between the two rounds: an empty StandardFor means the station is not
      // the standard for switching.
      if (!standard) o.StandardFor.clear();
      // The second round would otherwise add another interface with the same id.
      std::erase_if(s->project.Interfaces, [](const project::Interface& i) { return i.ID == "o"; });
      s->project.Interfaces.push_back(o);
      // Online, so that the outcome depends on StandardFor and not on an offline station.
      s->treiber().interfaceStatuses["o"].Online = true;
      s->project.Logbuch.clear();
    }
    einstellen(R"({})", "o");
    weichenBeimVerbinden(*s, "o");
    uhr.sleep(20s);
    // Without a driver for it nothing is switched, but the run reports.
    const std::vector<std::string> b = buch();
    EXPECT_EQ(b.size(), standard ? 1u : 0u) << standard;
    if (!b.empty()) {
      EXPECT_TRUE(b[0].starts_with("geraet|Ostrel|Weichen beim Verbinden")) << b[0];
    }
  }
}

// The fallback is driven by hand, one tick per simulated second. Whether a turnout is in use is
// read from the dispatcher's reservations, which the tests fill and clear themselves.
class RueckfallFD : public StellLaufFD {
 protected:
  void SetUp() override {
    StellLaufFD::SetUp();
    einstellen(R"({"weichenRueckfall":true})");
    // Taken only now because einstellen locks s->mu itself.
    base::MutexLock lock(s->mu);
    // The keys are plan ids. Turnouts 1 and 2 lie away from their basic position 0, and turnout 3
    // lies in it.
    s->project.TurnoutPos["1"] = 1;
    s->project.TurnoutPos["2"] = 1;
    s->project.TurnoutPos["3"] = 0;
  }
  void takt() {
    // The tick comes before the sleep, so what it starts has 1 s to reach the driver before a test
    // reads ein().
    rueckfallTakt(*s, lauf, uhr.now());
    uhr.sleep(1s);
  }
  // The switch-ons the fake driver got, as "address state".
  std::vector<std::string> ein() {
    // Only details ending in " true" are switch-ons. Cutting those 5 characters turns "1 0 true"
    // into "1 0", address 1 to state 0.
    std::vector<std::string> aus;
    for (const auto& [detail, zeit] : zubehoer())
      if (detail.ends_with(" true")) aus.push_back(detail.substr(0, detail.size() - 5));
    return aus;
  }
  size_t bestand() {
    base::MutexLock lock(s->weichen().rueckfall.mu);
    // A list that does not exist counts as 0, just like an empty one.
    return s->weichen().rueckfall.weichen ? s->weichen().rueckfall.weichen->size() : 0;
  }
  follower::followerLauf lauf;
};

TEST_F(RueckfallFD, AUsedTurnoutFallsBackWhenItHasBeenFreeForTheSetTime) {
  fahrstrasse::dispatcher& d = *s->dispatcher;
  // Reserved for the single tick at 0 s, which is enough to mark a turnout as used.
  d.resTurnout["a|1|dcc"] = {"t1", 1};
  d.resTurnout["a|3|dcc"] = {"t1", 0};
  takt();
  d.resTurnout.clear();
  // W2 was switched by hand and never used: it stays. W3 lies in its basic position: forgotten.
  for (int i = 0; i < 10; ++i) takt();
  // The first tick that finds W1 free runs at 1 s and the tenth at 10 s, which is 9 s free and too
  // early. The eleventh, at 11 s, completes 10 s and sends W1 back to 0.
  EXPECT_TRUE(ein().empty());
  takt();
  EXPECT_EQ(ein(), std::vector<std::string>{"1 0"});
  EXPECT_TRUE(imLog(*s, "Rückfall in Grundstellung: 1 gestellt, 0 übersprungen"));
  // Still reserved: nothing, however long.
  d.resTurnout["a|2|dcc"] = {"t1", 1};
  for (int i = 0; i < 15; ++i) takt();
  // Still the one command for W1: it now lies in its basic position and is not set again, and the
  // reserved W2 is left alone.
  EXPECT_EQ(ein().size(), 1u);

  // Switched off: every state is dropped.
  EXPECT_GT(bestand(), 0u);
  // Only the JSON value true switches the fallback on; the text "ja" counts as off. The check
  // above makes sure that there was something to drop.
  einstellen(R"({"weichenRueckfall":"ja"})");
  takt();
  EXPECT_EQ(bestand(), 0u);
}

TEST_F(RueckfallFD, AHandSwitchForgetsThatTheTurnoutWasUsed) {
  fahrstrasse::dispatcher& d = *s->dispatcher;
  d.resTurnout["a|1|dcc"] = {"t1", 1};
  takt();
  d.resTurnout.clear();
  // Takes the plan id, not the name. The 15 ticks that follow are more than the eleven after which
  // W1 fell back in the test before, so it stays because its use was forgotten and not for lack of
  // time.
  s->weichen().nachbarn.rueckfallVergessen("1");
  for (int i = 0; i < 15; ++i) takt();
  EXPECT_TRUE(ein().empty());
}

}  // namespace
}  // namespace talvor::server::test
