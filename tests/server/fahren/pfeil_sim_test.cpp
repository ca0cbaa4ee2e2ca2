// The departure arrow on the simulated layout over real HTTP: T stands in B (A behind end 0, C
// ahead of end 1) facing end 1; the line ends behind A.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/strings.h"
#include "project/fixtures.h"
#include "server/fahren/pfeil.h"
#include "server/fahrstrasse/buchung_sim.h"
#include "server/fahrstrasse/strecke_sim.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A's end 0 and C's end 1 list no neighbours, so the track stops there. The inner links are
// mutual: B's end 0 leads to A and its end 1 to C, which makes exitEnd 0 mean "towards A" in the
// tests below.
constexpr std::string_view kLinie = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],"ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":200,"melders":[{"itf":"s","addr":"1.2","lenCm":200}],"ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],"ends":[[{"block":"B","toEnd":1}],[]]}]})";

// A repeated neighbour is named once: A, B, A, C, D gives A, B, C, and the fourth distinct name D
// turns into the ellipsis. An existing end without neighbours yields an empty text, while an end
// index or block missing from the map yields "?".
TEST(PfeilWohin, NamesUpToThreeNeighbours) {
  follower::FahrKarte karte;
  karte["X"].Ends = {{}, {}};
  for (const char* n : {"A", "B", "A", "C", "D"}) karte["X"].Ends[1].push_back({.Block = n});
  auto label = [](const std::string& b) { return b; };
  EXPECT_EQ(pfeilWohin(karte, "X", 1, label), "A, B, C, …");
  EXPECT_EQ(pfeilWohin(karte, "X", 0, label), "");
  EXPECT_EQ(pfeilWohin(karte, "X", 2, label), "?");
  EXPECT_EQ(pfeilWohin(karte, "Y", 0, label), "?");
}

// The dispatch's gate for a train with an arrow, without the engine: T stands in B.
class PfeilTor : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::testing::lokL3UndZugT(f, "s");
      return f;
    };
    s = bauen();
    follower::FollowerTopo topo;
    // The map is filled straight from the JSON and handed to pfeilTor as an argument, so block and
    // forward end can be chosen freely for each case.
    ASSERT_TRUE(json::unmarshal(kLinie, topo));
    for (const follower::FollowerBlock& b : topo.Blocks) karte[b.ID] = b;
  }
  // Everything before the match is cut off, so results start with the searched text and can be
  // compared as whole strings whatever prefix the log line carries. A log line counts once, even
  // if the text occurs in it twice.
  std::vector<std::string> zeilen(std::string_view text) {
    std::vector<std::string> z;
    for (const std::string& l : s->logRing().zeilen())
      if (size_t p = l.find(text); p != std::string::npos) z.push_back(l.substr(p));
    return z;
  }
  std::unique_ptr<Server> s;
  follower::FahrKarte karte;
};

TEST_F(PfeilTor, EchoTimeOutAndATurnedTrain) {
  // Taken once, so that the deadline and the moment of asking are offsets from the same instant.
  const base::Time t0 = uhr.now();
  struct fall {
    const char* was;
    std::string block;
    int64_t vorn;
    bool wechsel;
    base::Duration nach;
    bool weiter, pfeilBleibt;
    std::string warte;
  };
  const std::string nichtBestaetigt =
      "Der Richtungswechsel für den Abfahr-Pfeil wurde nicht bestätigt (Senden an die Zentrale "
      "gescheitert?) — der Zug fährt nicht los: Fahrtrichtung prüfen (⇄) und den Pfeil neu wählen";
  // The arrow points to end 0 of B with a deadline of t0 + 5 s. A pending change still waits at
  // 4.9 s and has expired at exactly 5 s. With no change pending, a forward end of 1 contradicts
  // the arrow and withdraws it at once, here after 1 s. A train already in C has used up its arrow
  // and goes on without one.
  for (const fall& f : std::initializer_list<fall>{
           {"left the block", "C", 0, true, 0s, true, false, ""},
           {"echo came", "B", 0, true, 1s, true, true, ""},
           {"echo awaited", "B", 1, true, 4900ms, false, true,
            "wartet auf den Richtungswechsel für den Abfahr-Pfeil"},
           {"no echo in 5 s", "B", 1, true, 5s, false, false, nichtBestaetigt},
           {"turned since", "B", 1, false, 1s, false, false,
            "Die Fahrtrichtung wurde nach dem Abfahr-Pfeil anders gestellt — der Zug fährt nicht "
            "los: den Pfeil neu wählen"},
       }) {
    // Each case starts from a fresh state, but the server's log is shared, so the checks after the
    // loop see the lines of all five cases in table order.
    follower::autoState a;
    a.On = a.Departed = true;
    a.Mode = "auto";
    a.Pfeil = std::make_shared<follower::pfeilAbfahrt>(
        follower::pfeilAbfahrt{.Ende = 0, .Block = "B", .Wechsel = f.wechsel, .Frist = t0.add(5s)});
    follower::followerTrainState st;
    st.BlockID = f.block;
    st.ForwardEnd = f.vorn;
    EXPECT_EQ(pfeilTor(*s, "T", a, st, karte, t0.add(f.nach)), f.weiter) << f.was;
    EXPECT_EQ(a.Pfeil != nullptr, f.pfeilBleibt) << f.was;
    // An arrow that survives a go-ahead must have its pending change cleared. It then only limits
    // the search direction, and the next pass does not wait for an echo again.
    if (a.Pfeil) {
      EXPECT_FALSE(a.Pfeil->Wechsel && f.weiter) << f.was;
    }
    EXPECT_EQ(a.WaitWhy, f.warte) << f.was;
    // A withdrawn arrow leaves the train armed but not sent off.
    EXPECT_EQ(a.Departed, f.pfeilBleibt || f.weiter) << f.was;
  }
  // Exactly one line is expected: only the second case has an arrival of the echo to report.
  EXPECT_THAT(zeilen("AUTO: T — Richtungs-Echo da"),
              ElementsAre(HasSubstr("; gesucht wird nur in Pfeilrichtung.")));
  // Two withdrawals are logged, the timeout first and the turned train second. Leaving the block
  // also drops the arrow but must not add a line here.
  EXPECT_THAT(zeilen("AUTO: T — Abfahr-Pfeil zurückgenommen: "),
              ElementsAre("AUTO: T — Abfahr-Pfeil zurückgenommen: " + nichtBestaetigt + ".",
                          HasSubstr("anders gestellt")));
  // The logbook belongs to the project, which is read under the server's mutex.
  base::MutexLock lock(s->mu);
  EXPECT_THAT(json::marshal(s->project.Logbuch).value_or(""), HasSubstr("nicht bestätigt"));
}

TEST_F(PfeilTor, WhileAChangeIsPendingOnlyTheSameEndIsTaken) {
  follower::autoState alt;
  alt.Pfeil = std::make_shared<follower::pfeilAbfahrt>(
      follower::pfeilAbfahrt{.Ende = 0, .Block = "B", .Wechsel = true});
  follower::followerLauf lauf;
  struct fall {
    std::optional<int64_t> ende;
    bool depart;
    std::string mode;
    bool behalten;
    std::string absage;
  };
  // Asking for end 0 again, or naming no end at all, keeps the pending arrow; end 1 is refused
  // with a text. The last two cases ask for end 1 as well, yet get no refusal, because such a
  // message carries no arrow and so has nothing to clash with.
  for (const fall& f : std::initializer_list<fall>{
           {0, true, "auto", true, ""},
           {std::nullopt, true, "stellwerk", true, ""},
           {1, true, "auto", false,
            "Der Richtungswechsel für den vorigen Abfahr-Pfeil läuft noch — erst die Rückmeldung "
            "abwarten, dann die andere Seite wählen"},
           // Only a departure in an automatic mode carries an arrow.
           {1, false, "auto", false, ""},
           {1, true, "manuell", false, ""},
       }) {
    follower::followerAutoMsg m;
    m.Train = "T";
    m.Mode = f.mode;
    m.Depart = f.depart;
    m.ExitEnd = f.ende;
    auto [pfeil, absage] = pfeilAusNachricht(*s, m, &alt, lauf, {}, {}, uhr.now());
    // Pointers are compared, not contents: a kept arrow has to be the same object, not an equal
    // new one.
    EXPECT_EQ(pfeil == alt.Pfeil, f.behalten) << f.mode << f.depart;
    EXPECT_EQ(absage, f.absage) << f.mode << f.depart;
  }
}

class PfeilSim : public BuchungSim {
 protected:
  // The layout and the project change are set before the base SetUp runs, because that is where
  // they take effect. The lambda reads uInC when it is called, so a value set in a derived
  // constructor counts.
  void SetUp() override {
    karte = kLinie;
    anpassen = [this](project::File& f) {
      f.Trains.front().Placement = project::TrainPlacement{.BlockID = "B", .ForwardEnd = 1};
      // A push-pull train may leave over either end.
      f.Trains.front().Wendezug = true;
      if (uInC) strecke::zweiterZug(f, "U");
    };
    BuchungSim::SetUp();
    if (gesaet) zugStandFragen("T");
  }
  // The end is passed as the block's end index, independent of which way the train faces.
  Antwort abfahrt(int ende) {
    return imHintergrund(
        "POST", "/api/train/auto",
        base::sprintf(R"({"trainId":"T","depart":true,"mode":"auto","exitEnd":%d})", ende));
  }
  bool uInC = false;
  bool gesaet = true;
};

// T already faces end 1, so the arrow agrees with its direction and no turning line may appear in
// the log.
TEST_F(PfeilSim, TheForwardEndIsTakenWithoutADirectionChange) {
  const Antwort a = abfahrt(1);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr(R"("departed":true)"));
  EXPECT_TRUE(zeilen("Abfahr-Pfeil gegen die Fahrtrichtung").empty());
}

// End 0 lies behind T. The request is answered with 200 although the echo may still be
// outstanding; the wait happens afterwards in the dispatch.
TEST_F(PfeilSim, TheRearEndTurnsTheLocoAndWaitsForTheEcho) {
  const Antwort a = abfahrt(0);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(zeilen("AUTO: T — Abfahr-Pfeil"),
              ElementsAre("AUTO: T — Abfahr-Pfeil gegen die Fahrtrichtung: die Lok fährt jetzt "
                          "rückwärts, die Zielsuche wartet auf das Richtungs-Echo."));
  // The station's echo flips the exit end; the dispatch then searches towards A only.
  EXPECT_TRUE(warten([&] { return !zeilen("AUTO: T — Richtungs-Echo da").empty(); }));
  EXPECT_THAT(zeilen("AUTO: T — Richtungs-Echo da"),
              ElementsAre(HasSubstr("; gesucht wird nur in Pfeilrichtung.")));
}

// Right after the start the engine has not followed T yet: the arrow takes its block and
// forward end from the saved placement.
class PfeilUngesaet : public PfeilSim {
 protected:
  // Set in the constructor because SetUp reads the flag; the test body would be too late.
  PfeilUngesaet() { gesaet = false; }
};

TEST_F(PfeilUngesaet, ATrainTheEngineDoesNotFollowYetDepartsFromItsPlacement) {
  const Antwort a = abfahrt(1);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr(R"("departed":true)"));
}

// U's vehicle stands in C: the arrow towards C finds no target, and A behind the train is not
// searched.
class PfeilOhneZiel : public PfeilSim {
 protected:
  PfeilOhneZiel() { uInC = true; }
};

TEST_F(PfeilOhneZiel, TheTrainWaitsInArrowDirectionAndSaysSoOnce) {
  // C has to be reported occupied before the departure is sent; otherwise the search could still
  // pick C as a target.
  ASSERT_FALSE(bank->aufgleisen("U", "C", 1));
  ASSERT_TRUE(cBelegt(true));
  ASSERT_EQ(abfahrt(1).status, 200);
  ASSERT_TRUE(warten([&] { return !zeilen("AUTO: T — In Pfeilrichtung").empty(); }))
      << base::join(zeilen("AUTO: T"), "\n");
  // Ten more seconds give the waiting train time for further attempts; the size check below then
  // shows that the message is not repeated with them.
  uhr.sleep(10s);
  const std::vector<std::string> z = zeilen("AUTO: T — In Pfeilrichtung");
  ASSERT_EQ(z.size(), 1u);
  EXPECT_THAT(z[0], HasSubstr("AUTO: T — In Pfeilrichtung (zu C) gerade kein Ziel: "));
  EXPECT_THAT(z[0], HasSubstr("; keine Wende, keine Suche hinter dem Zug — er wartet."));
  // A is free and reachable over end 0, so its absence as a target shows that the arrow really
  // limits the search.
  EXPECT_TRUE(zeilen("Ziel A gewählt").empty());
  const Antwort b = senden("GET", "/api/logbuch");
  EXPECT_THAT(b.body, HasSubstr("Abfahr-Pfeil: In Pfeilrichtung (zu C) gerade kein Ziel: "));
  EXPECT_THAT(b.body, HasSubstr("Der Zug wartet und versucht es weiter — STOP hebt die "
                                "Pfeilrichtung auf."));
}

// No layout is set here, so the base fixture's own applies, in which end 0 of T's block leads
// nowhere.
class PfeilAmGleisende : public BuchungSim {
 protected:
  void SetUp() override {
    BuchungSim::SetUp();
    zugStandFragen("T");
  }
};

TEST_F(PfeilAmGleisende, ABufferStopIsRefused) {
  const Antwort a = imHintergrund("POST", "/api/train/auto",
                                  R"({"trainId":"T","depart":true,"mode":"auto","exitEnd":0})");
  // The refusal comes with the request itself, as a conflict status and a readable reason, instead
  // of leaving an armed train waiting.
  EXPECT_EQ(a.status, 409);
  EXPECT_THAT(a.body, HasSubstr("An diesem Blockende geht es nicht weiter (Gleisende)"));
}

}  // namespace
}  // namespace talvor::server
