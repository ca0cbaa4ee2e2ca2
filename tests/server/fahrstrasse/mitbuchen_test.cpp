// Pass-through blocks on the line A – B – P – Q – R with P a pass-through block: the first
// window, the wait in front of P, the permission latch, the take-back, the soft halt and the
// sentences.
#include "server/fahrstrasse/mitbuchen.h"

#include <gtest/gtest.h>

#include "../../fahrstrasse/einspur_probe.h"
#include "fahrstrasse/ursache.h"
#include "server/fahren/entscheid.h"

namespace talvor::server {
namespace {

using fahrstrasse::einspurprobe::weiche;
using follower::heldRoute;

base::Time t0() { return base::Time::fromUnix(1800000000); }

struct Linie : fahrstrasse::einspurprobe::Netz {
  std::vector<std::string> zeilen;
  fensterNachbarn n;
  fensterZug zug{"T", "T", "", 20, 10};
  follower::followerTrainState st;

  Linie() {
    reihe({"A", "B", "P", "Q", "R"});
    block("P").MustChain = true;
    n.now = t0();
    n.log = [this](const std::string& z) { zeilen.push_back(z); };
    // T stands in B, 60 cm before its exit.
    st.BlockID = "B";
    st.ForwardEnd = 1;
    st.PosCm = 40;
  }
  // T's route A → R with its head in B.
  heldRoute& strecke(int64_t booked, int64_t confirmed) {
    heldRoute& r = route("T", "A", {"B", "P", "Q", "R"}, booked);
    r.confirmedTo = confirmed;
    r.headHop = 0;
    r.zugName = "T";
    return r;
  }
  int anzahl(const std::string& teil) const {
    int k = 0;
    for (const std::string& z : zeilen) k += z.find(teil) != std::string::npos;
    return k;
  }
  void takt(heldRoute& r) { maybeExtendBooking(&d, n, zug, st, &r, karte, nullptr, 1, 0, w); }
};

TEST(Mitbuchen, FirstWindowAroundAPassThroughRun) {
  struct Fall {
    const char* name;
    std::function<void(Linie&)> lage;
    std::vector<std::string> bloecke;
    int64_t n;
    int64_t erwartet;
  };
  const std::vector<Fall> faelle = {
      {"one hop onto P, U in Q: nothing",
       [](Linie& l) { l.steht("U", "Q", 1); },
       {"P", "Q", "R"},
       1,
       0},
      {"Q free: P and Q together", [](Linie&) {}, {"P", "Q", "R"}, 1, 2},
      {"B and P with U in Q: up to B",
       [](Linie& l) { l.steht("U", "Q", 1); },
       {"B", "P", "Q", "R"},
       2,
       1},
      {"P as the target: ordinary", [](Linie& l) { l.steht("U", "Q", 1); }, {"B", "P"}, 2, 2},
      {"T's own tail in Q: no obstacle",
       [](Linie& l) {
         l.w.blockOccupied["Q"] = true;
         l.d.resBlock["Q"] = {"T", -1};
       },
       {"P", "Q", "R"},
       1,
       2},
  };
  for (const Fall& f : faelle) {
    Linie l;
    f.lage(l);
    std::vector<follower::routeHop> hops;
    std::string vor = f.bloecke.front() == "B" ? "A" : "B";
    for (const std::string& b : f.bloecke) {
      const follower::FollowerHop h = l.hop(vor, b);
      follower::routeHop r;
      r.Block = h.Block;
      r.ToEnd = h.ToEnd;
      hops.push_back(r);
      vor = b;
    }
    EXPECT_EQ(fensterMitbuchen(&l.d, "T", hops, f.n, l.karte, l.w, nullptr, nullptr), f.erwartet)
        << f.name;
  }
}

TEST(Mitbuchen, TheExtensionWaitsBeforePOnceAndAgainForANewBlockBehind) {
  Linie l;
  l.steht("U", "Q", 1);
  heldRoute& r = l.strecke(0, 0);
  l.takt(r);
  l.n.now = t0().add(std::chrono::seconds(3));
  l.takt(r);
  EXPECT_EQ(r.bookedTo, 0);
  EXPECT_EQ(l.anzahl("B2: T wartet — P ist Durchfahrblock, Q dahinter ist nicht frei (occupied); "
                     "Fenster endet davor."),
            1);
  EXPECT_EQ(r.waitWhy, "durchfahrblock:P");
  EXPECT_EQ(r.waitSince, t0());
  EXPECT_EQ(fahrstrasse::torStufeGrund(r.waitGrund), "gelb");
  ASSERT_TRUE(r.waitGrund.Dahinter);
  EXPECT_EQ(r.waitGrund.Dahinter->Block, "Q");

  // Q a pass-through block too and U now in R: the block behind is new.
  l.block("Q").MustChain = true;
  l.w.blockOccupied.erase("Q");
  l.steht("U", "R", 1);
  l.takt(r);
  EXPECT_EQ(l.anzahl("P ist Durchfahrblock, R dahinter ist nicht frei (occupied)"), 1);
  EXPECT_EQ(r.waitSince, t0());

  // A locked block behind is someone's to act on.
  l.w.blockOccupied.erase("R");
  l.w.trainBlock.erase("U");
  l.block("R").Locked = true;
  l.takt(r);
  EXPECT_EQ(r.bookedTo, 0);
  EXPECT_EQ(fahrstrasse::torStufeGrund(r.waitGrund), "rot") << r.waitGrund.Dahinter->Code;

  // The detour search's question about the run starting at P, and about an ordinary hop.
  EXPECT_FALSE(mitbuchenFrei(&l.d, "T", &r, 1, l.karte, l.w));
  EXPECT_TRUE(mitbuchenFrei(&l.d, "T", &r, 0, l.karte, l.w));

  // Free behind: P, Q and R are booked together.
  l.block("R").Locked = false;
  l.takt(r);
  EXPECT_EQ(r.bookedTo, 3);
  EXPECT_EQ(r.waitWhy, "");
}

TEST(Mitbuchen, Sentences) {
  fahrstrasse::namenSicht namen;
  namen.block = [](const std::string& b) { return "Gleis " + b; };
  follower::torGrund g;
  g.Code = "durchfahrblock";
  g.Block = "P";
  EXPECT_EQ(durchfahrblockSatz(namen, g).Text,
            "Gleis P ist ein Durchfahrblock (nächsten Block mitbuchen) — dort hält kein Zug von "
            "selbst");
  g.Einspur = true;
  EXPECT_EQ(durchfahrblockSatz(namen, g).Text,
            "Gleis P liegt auf eingleisiger Strecke — dort hält kein Zug von selbst");
  follower::torGrund hinten;
  hinten.Code = "locked";
  hinten.Block = "Q";
  g.Dahinter = std::make_shared<follower::torGrund>(hinten);
  const std::string innen = fahrstrasse::torSatz(namen, hinten).Text;
  EXPECT_EQ(
      durchfahrblockSatz(namen, g).Text,
      "Gleis P liegt auf eingleisiger Strecke und wird nur bis zu ihrem Ende gebucht: " + innen);
  g.Einspur = false;
  EXPECT_EQ(durchfahrblockSatz(namen, g).Text,
            "Gleis P ist ein Durchfahrblock und wird nur mit dem Block dahinter gebucht: " + innen);
}

TEST(Mitbuchen, ThePermissionNeverEndsInsideARun) {
  Linie l;
  l.block("R").MustChain = true;
  heldRoute& r = l.strecke(1, 1);
  // P confirmed, Q not booked: the permission ends in B.
  EXPECT_EQ(mitbuchenRiegel(l.karte, &r, 0, 1), 0);
  EXPECT_EQ(confirmedWindowSafeToH(l.karte, &r, "B", {}, nullptr).safe, 0);
  // The target is never cut, even a pass-through one.
  EXPECT_EQ(mitbuchenRiegel(l.karte, &r, 0, 3), 3);
  // A run starting at the head's own hop is cut to the head's hop, no further.
  l.block("Q").MustChain = true;
  EXPECT_EQ(mitbuchenRiegel(l.karte, &r, 1, 2), 1);
  // The own latch keeps the permission on P while P is all that is booked and confirmed.
  l.block("Q").MustChain = false;
  r.riegel.eigen = mitbuchenPos(r, 1);
  r.riegel.gen = r.gen;
  EXPECT_EQ(mitbuchenRiegel(l.karte, &r, 0, 1), 1);
  r.riegel.gen = r.gen + 1;  // another generation: void
  EXPECT_EQ(mitbuchenRiegel(l.karte, &r, 0, 1), 0);

  // The margin in front of a booked run.
  EXPECT_EQ(mitbuchenGefahrenSchutz(l.karte, &r, 0, 0), std::make_pair(true, 30.0));
  EXPECT_EQ(mitbuchenGefahrenSchutz(l.karte, &r, 0, 35), std::make_pair(true, 45.0));
  EXPECT_EQ(mitbuchenGefahrenSchutz(l.karte, &r, 1, 35), std::make_pair(false, 35.0));
  r.bookedTo = 0;
  EXPECT_EQ(mitbuchenGefahrenSchutz(l.karte, &r, 0, 0), std::make_pair(false, 30.0));
  // With nothing confirmed: only while the head is still in the start block.
  EXPECT_FALSE(mitbuchenHaltVorDurchfahrblock(l.karte, &r, -1));
}

TEST(Mitbuchen, ThePermissionLineOncePerSpell) {
  Linie l;
  heldRoute& r = l.strecke(1, 1);
  const std::string zeile =
      "B2: T — Fahrerlaubnis endet vor Durchfahrblock P: Q dahinter ist nicht "
      "bestätigt.";
  mitbuchenRiegelPflegen(&l.d, l.n, l.zug, &r, l.karte, l.w);
  mitbuchenRiegelPflegen(&l.d, l.n, l.zug, &r, l.karte, l.w);
  EXPECT_EQ(l.anzahl(zeile), 1);
  EXPECT_EQ(r.riegel.gemeldet, "P|Q");
  // Q confirmed: the permission no longer ends before a run, the key goes.
  r.bookedTo = r.confirmedTo = 2;
  mitbuchenRiegelPflegen(&l.d, l.n, l.zug, &r, l.karte, l.w);
  EXPECT_EQ(r.riegel.gemeldet, "");
  r.bookedTo = r.confirmedTo = 1;
  mitbuchenRiegelPflegen(&l.d, l.n, l.zug, &r, l.karte, l.w);
  EXPECT_EQ(l.anzahl(zeile), 2);
}

TEST(Mitbuchen, TakeBackOrTooNear) {
  // T standing `cm` before B's exit, P booked and confirmed, U entered Q.
  const auto lage = [](Linie& l, double cm) -> heldRoute& {
    l.steht("U", "Q", 1);
    l.st.PosCm = 100 - cm;
    return l.strecke(1, 1);
  };
  {
    Linie l;
    heldRoute& r = lage(l, 25);
    const int64_t gen = r.gen;
    EXPECT_FALSE(mitbuchenRuecknahme(&l.d, l.n, l.zug, &l.st, r, l.karte, nullptr, l.w));
    EXPECT_EQ(l.anzahl("B2: T — Durchfahrblock P zurückgenommen, Q dahinter ist nicht frei "
                       "(occupied); Fenster endet davor."),
              1);
    EXPECT_EQ(r.bookedTo, 0);
    EXPECT_EQ(r.gen, gen);  // nothing was still switching
    EXPECT_FALSE(l.d.resBlock.contains("P"));
    EXPECT_EQ(r.waitWhy, "durchfahrblock:P");
  }
  {
    Linie l;
    heldRoute& r = lage(l, 15);
    EXPECT_TRUE(mitbuchenRuecknahme(&l.d, l.n, l.zug, &l.st, r, l.karte, nullptr, l.w));
    EXPECT_TRUE(mitbuchenRuecknahme(&l.d, l.n, l.zug, &l.st, r, l.karte, nullptr, l.w));
    EXPECT_EQ(l.anzahl("B2: T — Q dahinter ist nicht frei (occupied), zum Zurücknehmen von "
                       "Durchfahrblock P ist der Zug zu nah; P bleibt gebucht, die Fahrerlaubnis "
                       "endet davor."),
              1);
    EXPECT_EQ(r.bookedTo, 1);
    EXPECT_EQ(r.riegel.nah, mitbuchenPos(r, 1));
    EXPECT_EQ(mitbuchenRiegel(l.karte, &r, 0, 1), 0);
    // Once Q is booked the latch goes; so it does under a new generation.
    mitbuchenNahPflegen(r, l.karte);
    EXPECT_NE(r.riegel.nah, 0);
    r.bookedTo = 2;
    mitbuchenNahPflegen(r, l.karte);
    EXPECT_EQ(r.riegel.nah, 0);
  }
  {
    // P not yet confirmed with a motor turnout, another train holding P's second turnout.
    Linie l;
    l.karte["B"].Ends[1][0].Via = {weiche("W1"), weiche("W2")};
    heldRoute& r = lage(l, 25);
    r.confirmedTo = 0;
    l.d.resTurnout[follower::turnoutKey(weiche("W1"))] = {"T", 0};
    l.d.resTurnout[follower::turnoutKey(weiche("W2"))] = {"X", 0};
    const int64_t gen = r.gen;
    EXPECT_FALSE(mitbuchenRuecknahme(&l.d, l.n, l.zug, &l.st, r, l.karte, nullptr, l.w));
    EXPECT_NE(r.gen, gen);
    EXPECT_EQ(r.bookedTo, 0);
    EXPECT_EQ(r.confirmedTo, 0);
    EXPECT_FALSE(l.d.resTurnout.contains(follower::turnoutKey(weiche("W1"))));
    EXPECT_EQ(l.d.resTurnout.at(follower::turnoutKey(weiche("W2"))).owner, "X");
  }
}

TEST(Mitbuchen, SoftHaltInFrontOfOrPastTheRun) {
  Linie l;
  heldRoute& r = l.strecke(1, 1);
  l.st.PosCm = 0;  // 100 cm to B's exit
  EXPECT_DOUBLE_EQ(sanftWartestellungCm(l.karte, r, l.st, 0, 0), 70);

  project::TrainLearnedCurve kurve;
  kurve.CmPerS = {{"2", 20}, {"5", 50}};
  const auto halt = [&](double stufe) {
    l.st.EffStep = stufe;
    return sanftOhneDurchfahrblock("", &kurve, l.st, l.karte, &r, 0, 0, 0).first;
  };
  // At 50 cm/s it needs 107 cm: past the run into Q; the cached "cannot" stays when slower.
  EXPECT_EQ(halt(5), 2);
  EXPECT_EQ(halt(2), 2);
  // Decided anew at 20 cm/s (34 cm): in front of P; revised when it gets faster again.
  r.sanft = {};
  EXPECT_EQ(halt(2), 0);
  EXPECT_EQ(halt(5), 2);
  // A stop on P itself moves back in front of it and says so.
  r.sanft = {};
  l.st.EffStep = 2;
  EXPECT_EQ(sanftOhneDurchfahrblock("", &kurve, l.st, l.karte, &r, 1, 0, 0),
            std::make_pair(int64_t{0}, true));
}

TEST(Mitbuchen, AShuntingTripThatWouldTurnInAPassThroughBlock) {
  fahrstrasse::einspurprobe::Netz n;
  n.verbinde("S", 1, "E", 0);
  n.verbinde("E", 0, "T", 1);
  fahrstrasse::routeRequest req;
  req.from = "S";
  req.forwardEnd = 1;
  req.to = "T";
  req.rangier = true;
  req.cab = true;
  req.lenCm = 50;
  const auto name = [](const std::string& b) { return "<" + b + ">"; };
  EXPECT_EQ(saegeDurchfahrblockGrund(&n.d, n.karte, name, n.w, req), "");
  n.einspur({"E"});
  EXPECT_EQ(saegeDurchfahrblockGrund(&n.d, n.karte, name, n.w, req),
            "der Weg nach <T> ginge nur mit einer Wende in <E> — dort wendet kein Zug, <E> liegt "
            "auf eingleisiger Strecke");
  n.block("E").MustChain = true;
  EXPECT_EQ(saegeDurchfahrblockGrund(&n.d, n.karte, name, n.w, req),
            "der Weg nach <T> ginge nur mit einer Wende in <E> — dort wendet kein Zug, <E> ist ein "
            "Durchfahrblock (nächsten Block mitbuchen)");
  req.rangier = false;
  EXPECT_EQ(saegeDurchfahrblockGrund(&n.d, n.karte, name, n.w, req), "");
}

}  // namespace
}  // namespace talvor::server
