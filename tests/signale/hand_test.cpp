// Signals set by hand: the stored form of a setting and its texts, the block ends a halt closes
// and the hops it stops, the slow caps, and the departure wait.
#include "signale/hand.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/json_codec.h"

namespace talvor::signale {
namespace {

using follower::FollowerSignal;
using follower::routeHop;

// Leaves AbfahrS at its default, which the departure wait test relies on as "not set". Without a
// name the signal is shown by its ID.
FollowerSignal sig(const char* id, const char* block, int64_t ende, const char* art,
                   const char* name = "") {
  FollowerSignal s;
  s.ID = id;
  s.Block = block;
  s.EndIdx = ende;
  s.Art = art;
  s.Name = name;
  return s;
}
// Fills the stand directly, without signalHandNormal, so a test can also hold combinations such as
// a distant signal set to "halt". Vor and VorKmh keep their defaults.
SignalStand hand(const char* id, const char* haupt, double kmh = 0) {
  SignalStand r;
  r.ID = id;
  r.Haupt = haupt;
  r.Kmh = kmh;
  return r;
}

// Each case goes through signalHandNormal first and its result is then put into words, so an
// expected text checks both the stored form and the wording.
TEST(SignalHand, SettingsAreStoredInTheirNormalFormWithTheirTexts) {
  struct Fall {
    const char* art;
    const char* haupt;
    const char* vor;
    double kmh;
    const char* text;
  };
  // On a combined signal the distant part depends on the main part: under "halt" and "rangier" it
  // goes dark whatever was asked, while under "fahrt" and "langsam" an empty or dark request
  // becomes "Halt erwarten". Speeds of 600 and -5 leave no number in the text, nor does 40 on a
  // halt.
  const Fall faelle[] = {
      {"kombi", "fahrt", "", 0, "Fahrt frei + Halt erwarten"},
      {"kombi", "halt", "vrFahrt", 0, "Halt + Vorsignal dunkel"},
      {"kombi", "rangier", "vrLangsam", 0, "Rangierfahrt + Vorsignal dunkel"},
      {"kombi", "langsam", "vrDunkel", 40, "Langsamfahrt 40 km/h + Halt erwarten"},
      {"kombi", "fahrt", "vrLangsam", 0, "Fahrt frei + Langsamfahrt erwarten"},
      {"haupt", "langsam", "", 600, "Langsamfahrt"},
      {"haupt", "langsam", "", -5, "Langsamfahrt"},
      {"haupt", "halt", "", 40, "Halt"},
      {"vor", "", "vrFahrt", 0, "Fahrt erwarten"},
  };
  for (const Fall& f : faelle) {
    signalHandReq q;
    q.ID = "s2";
    q.Haupt = f.haupt;
    q.Vor = f.vor;
    q.Kmh = f.kmh;
    const SignalStand r = signalHandNormal(f.art, q);
    EXPECT_EQ(signalHandKlartext(r.Haupt, r.Vor, r.Kmh, r.VorKmh, false), f.text)
        << f.art << " " << f.haupt;
  }
  // The last argument switches to miles: 40 km/h × 0.6214 = 24.85, shown as 24.9 mph.
  EXPECT_EQ(signalHandKlartext("langsam", "vrHalt", 40, 0, true), "Langsamfahrt 24.9 mph + Halt erwarten");
  EXPECT_EQ(signalHandKlartext("", "vrLangsam", 0, 60, false), "Langsamfahrt erwarten 60 km/h");

  // The sentence starts with a space so that it can follow another text directly. What a setting
  // means depends on the kind of signal: "rangier" adds nothing on a "sperr" signal, but on a main
  // signal it still holds trains.
  EXPECT_EQ(signalHandSatz("halt", "sperr", true), " Züge halten davor.");
  EXPECT_EQ(signalHandSatz("rangier", "sperr", true), "");
  EXPECT_EQ(signalHandSatz("rangier", "haupt", true),
            " Zugfahrten halten davor, Rangierfahrten dürfen vorbei.");
  EXPECT_EQ(signalHandSatz("langsam", "kombi", true),
            " Züge fahren dahinter höchstens Langsamfahrt.");
  EXPECT_EQ(signalHandSatz("halt", "", false), "");
  // A distant signal announces and does not stop anything, so even "halt" gives no sentence.
  EXPECT_EQ(signalHandSatz("halt", "vor", true), "");
  EXPECT_EQ(signalHandSatz("fahrt", "haupt", true), "");

  // The stored record keeps its keys short: no reason, no zero speeds.
  signalHandReq q;
  q.ID = "s2";
  q.Haupt = "fahrt";
  // Vor was not set in the request, yet vrHalt is stored, because the normal form fills it in for
  // a combined signal. A failed conversion gives the empty string and so fails the comparison.
  EXPECT_EQ(json::marshal(signalHandNormal("kombi", q)).value_or(""),
            R"({"id":"s2","haupt":"fahrt","vor":"vrHalt"})");
}

// Two signals stand at end 1 of B, one set to shunting and one to halt. The merged lock must be
// the stricter one, with NurZug false, and must carry the name of the signal that caused it.
TEST(SignalHand, HaltAndShuntingLockTheirEndsAFullHaltWins) {
  // Expected locks are B|1 and C|1. The others add none: "sp" lets shunting pass and, as a "sperr"
  // signal, holds no trains in that position; "v" is a distant signal; "l" shows a slow aspect,
  // which limits speed but closes nothing.
  const std::vector<FollowerSignal> signale = {
      sig("r", "B", 1, "haupt"),  sig("h", "B", 1, "haupt", "Nord"), sig("sp", "C", 0, "sperr"),
      sig("sh", "C", 1, "sperr"), sig("v", "D", 1, "vor"),           sig("l", "D", 0, "haupt"),
  };
  const SignalMap h = {{"r", hand("r", "rangier")},   {"h", hand("h", "halt")},
                       {"sp", hand("sp", "rangier")}, {"sh", hand("sh", "halt")},
                       {"v", hand("v", "halt")},      {"l", hand("l", "langsam")}};
  // The second round reverses the list, so the result may not depend on whether the halt or the
  // shunting setting is met first.
  for (bool umgekehrt : {false, true}) {
    std::vector<FollowerSignal> liste = signale;
    if (umgekehrt) std::reverse(liste.begin(), liste.end());
    const HandSperren s = signalHandSperrenAus(liste, h);
    ASSERT_EQ(s.size(), 2u) << umgekehrt;
    EXPECT_EQ(s.at("B|1").Name, "Nord");
    EXPECT_FALSE(s.at("B|1").NurZug);
    // "sh" has no name, so the lock falls back to "Signal" and the ID.
    EXPECT_EQ(s.at("C|1").Name, "Signal sh");
    // The same locks in the form used for routes, keyed by the pair of block and end instead of
    // the text "B|1".
    const SignalHalt w = signalHaltWelt(liste, h);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_FALSE(w.at({"B", 1}).NurZug);
  }
  EXPECT_TRUE(signalHandSperrenAus(signale, {}).empty());
}

// A – B – C in line, each entered by its end 0.
follower::FahrKarte karte() {
  // The index in Ends is the end a train leaves by, and ToEnd is the end it enters the next block
  // by. A end 1 leads to B, B end 0 back to A, and B end 1 to C. C has no hops out, so the way
  // from B to C has no return here.
  follower::FahrKarte k;
  auto block = [&](const char* id, std::vector<std::vector<follower::FollowerHop>> enden) {
    follower::FollowerBlock b;
    b.ID = id;
    b.CmLen = 100;
    for (auto& e : enden) b.Ends.emplace_back(e.begin(), e.end());
    k[id] = b;
  };
  follower::FollowerHop zuB{.Block = "B", .ToEnd = 0};
  follower::FollowerHop zuA{.Block = "A", .ToEnd = 1};
  follower::FollowerHop zuC{.Block = "C", .ToEnd = 0};
  block("A", {{}, {zuB}});
  block("B", {{zuA}, {zuC}});
  block("C", {{}, {}});
  return k;
}

// routeAusfahrt names the block and end that a hop leaves from. Hop 0 leaves the start block A;
// hop 1 leaves B, the target of hop 0. The locks are stored under exactly that pair, so a wrong
// end would miss the signal.
TEST(SignalHand, AHaltClosesTheHopThatLeavesItsEnd) {
  const follower::FahrKarte k = karte();
  const std::vector<routeHop> hops = {{.Block = "B", .ToEnd = 0}, {.Block = "C", .ToEnd = 0}};
  EXPECT_EQ(routeAusfahrt(k, "A", hops, 0), (std::pair<std::string, int64_t>{"A", 1}));
  EXPECT_EQ(routeAusfahrt(k, "A", hops, 1), (std::pair<std::string, int64_t>{"B", 1}));
  // Index 2 lies past the last hop, so there is no exit.
  EXPECT_FALSE(routeAusfahrt(k, "A", hops, 2));
  // Reversing in B: the hop leaves by the end B was entered by.
  const std::vector<routeHop> kopf = {{.Block = "B", .ToEnd = 0},
                                      {.Block = "A", .ToEnd = 1, .Kopf = true}};
  EXPECT_EQ(routeAusfahrt(k, "A", kopf, 1), (std::pair<std::string, int64_t>{"B", 0}));
  std::vector<routeHop> bruecke = hops;
  // An explicit VonEnde wins over the map, which would give end 1 for the way from B to C.
  bruecke[1].VonEnde = 0;
  EXPECT_EQ(routeAusfahrt(k, "A", bruecke, 1), (std::pair<std::string, int64_t>{"B", 0}));

  // A full halt at the exit of A and a lock for trains alone at the exit of B. The names appear in
  // the messages exactly as stored here.
  const SignalHalt halt = {{{"A", 1}, {"Signal s1", false}}, {{"B", 1}, {"s2", true}}};
  struct Fall {
    int64_t i;
    bool rangier;
    bool zu;
    const char* code;
    const char* block;
  };
  // Both kinds of movement stop at the full halt, but shunting passes the second lock. The
  // reported block is the one the hop would enter, so hop 0 reports B although the signal stands
  // in A.
  const Fall faelle[] = {{0, false, true, "signal-halt", "B"},
                         {0, true, true, "signal-halt", "B"},
                         {1, false, true, "signal-rangier", "C"},
                         {1, true, false, "", ""}};
  for (const Fall& f : faelle) {
    auto [zu, g] = signalVorHop(k, "A", hops, f.i, f.rangier, halt);
    EXPECT_EQ(zu, f.zu) << f.i << f.rangier;
    EXPECT_EQ(g.Code, f.code);
    EXPECT_EQ(g.Block, f.block);
  }
  EXPECT_FALSE(signalVorHop(k, "A", hops, 1, false, {}).first);
  // The first value is the text, the second tells whether the exit is closed for this kind of
  // movement.
  EXPECT_EQ(signalSperreAusfahrt("A", 1, false, halt).first,
            "Ausfahrt Ende 1: Signal s1 steht von Hand auf Halt");
  EXPECT_EQ(signalSperreAusfahrt("B", 1, false, halt).first,
            "Ausfahrt Ende 1: s2 zeigt von Hand Rangierfahrt — Zugfahrten halten davor");
  EXPECT_FALSE(signalSperreAusfahrt("B", 1, true, halt).second);
}

// Covers the slow aspects in two steps: signalHandTempoAus merges the settings into one limit per
// block end, then signalHandDeckel turns that limit into a speed cap for a train on its route.
TEST(SignalHand, SlowAspectsCapBehindAndBrakeGentlyAhead) {
  // At A|1 the lower of 60 and 40 wins and brings its name along. "e" and "f" are a "sperr" and a
  // distant signal, which give no limit, so A|0 and B|0 stay out of the map.
  const std::vector<FollowerSignal> signale = {
      sig("a", "A", 1, "haupt"), sig("b", "A", 1, "kombi", "Ost"), sig("c", "B", 1, "haupt"),
      sig("d", "B", 1, "kombi"), sig("e", "A", 0, "sperr"),        sig("f", "B", 0, "vor")};
  LangsamKarte m = signalHandTempoAus(signale, {{"a", hand("a", "langsam", 60)},
                                                {"b", hand("b", "langsam", 40)},
                                                {"c", hand("c", "langsam", 0)},
                                                {"d", hand("d", "langsam", 60)},
                                                {"e", hand("e", "langsam", 10)},
                                                {"f", hand("f", "langsam", 10)}});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("A|1").Kmh, 40);
  EXPECT_EQ(m.at("A|1").Name, "Ost");
  // A speed of 0 means that none was given. It must not win as the smallest value, so the 60 of
  // "d" stands.
  EXPECT_EQ(m.at("B|1").Kmh, 60);

  const follower::FahrKarte k = karte();
  follower::heldRoute r;
  r.from = "A";
  r.hops = {{.Block = "B", .ToEnd = 0}, {.Block = "C", .ToEnd = 0}};
  follower::FollowerSpeed sp;
  sp.Turnout = 30;
  const LangsamKarte nurA = {{"A|1", {"Ost", 40}}};
  // Right behind the signal (in B): capped at 40 km/h = 12.77 cm/s in H0.
  handDeckel d = signalHandDeckel(k, r, 0, &sp, 18, nurA, {});
  EXPECT_NEAR(d.cap, 12.77, 0.01);
  EXPECT_EQ(d.grund, "Signal von Hand: Langsamfahrt hinter Ost");
  EXPECT_EQ(d.grenze.TempoArt, "signal");
  EXPECT_EQ(d.grenze.TempoKmh, 40);
  EXPECT_EQ(d.grenze.TempoOrt, "Ost");
  // One block further nothing.
  EXPECT_EQ(signalHandDeckel(k, r, 1, &sp, 18, nurA, {}).cap, 0);
  // Ahead: √(2·g·d + v²), v at the signal itself.
  const double v = 40 * 27.77777777777778 / 87;
  // At 50 cm the cap is √(2 × 2.667 × 50 + 12.77²) ≈ 20.7 cm/s. At 0 and at -5, where the signal
  // is already passed, the distance counts as 0 and the cap is v itself; a negative distance in
  // the root would push it below v.
  for (double dist : {0.0, -5.0, 50.0}) {
    d = signalHandDeckel(k, r, -1, &sp, 8, nurA, [&](int64_t) { return dist; });
    // Gentle braking uses a third of the braking value passed in, here 8.
    const double g = 8.0 / 3;
    EXPECT_NEAR(d.cap, std::sqrt(2 * g * std::max(0.0, dist) + v * v), 1e-9);
    EXPECT_GE(d.cap, v);
    EXPECT_GE(d.lohnt, v);
    EXPECT_EQ(d.grund, "Tempo-Plan: sanft auf Langsamfahrt an Ost");
    EXPECT_EQ(d.grenze.TempoKmh, 40);
  }
  // Unknown distance: no cap ahead.
  EXPECT_EQ(signalHandDeckel(k, r, -1, &sp, 8, nurA, [](int64_t) { return std::nullopt; }).cap, 0);
  // No speed given: the turnout speed; without settings none.
  const LangsamKarte ohne = {{"A|1", {"Ost", 0}}};
  // 30 km/h from the turnout setting gives about 9.58 cm/s. Without the settings there is nothing
  // to fall back on, and a cap of 0 means no cap.
  EXPECT_NEAR(signalHandDeckel(k, r, 0, &sp, 18, ohne, {}).cap, 30 * 27.77777777777778 / 87, 1e-9);
  EXPECT_EQ(signalHandDeckel(k, r, 0, nullptr, 18, ohne, {}).cap, 0);

  // The lower cap wins, but a 0 on either side means "no cap" and must not count as the minimum.
  EXPECT_EQ(capMitSignal(0, 12), 12);
  EXPECT_EQ(capMitSignal(20, 12), 12);
  EXPECT_EQ(capMitSignal(10, 12), 10);
  EXPECT_EQ(capMitSignal(10, 0), 10);
}

// Checks the order of precedence: a lock that applies to the route comes first, then a halt
// already derived, then the slow aspect, and last the derived aspect as it is.
TEST(SignalHand, TheDriversAspectShowsLocksAndSlowAspects) {
  follower::heldRoute zug;
  follower::heldRoute rangier;
  rangier.rangier = true;
  const HandSperren halt = {{"A|1", {"s2", "Signal s2", false}}};
  const HandSperren nurZug = {{"A|1", {"s2", "Signal s2", true}}};
  const LangsamKarte langsam = {{"A|1", {"Signal s2", 40}}};
  struct Fall {
    const char* abgeleitet;
    const follower::heldRoute* route;
    const HandSperren* sperren;
    const LangsamKarte* langsam;
    const char* key;
    const char* begriff;
    const char* grund;
  };
  // Named objects rather than temporaries, because the table keeps pointers to them until the loop
  // has run.
  const HandSperren keine;
  const LangsamKarte ohne;
  // A slow aspect acts at its own end, so A|0 stays "fahrt", and it does not lift a derived halt.
  // It changes the aspect but keeps the derived reason, whereas a lock replaces both. The lock for
  // trains alone leaves the shunting route untouched.
  const Fall faelle[] = {
      {"fahrt", &zug, &keine, &ohne, "A|1", "fahrt", "abgeleitet"},
      {"fahrt", &zug, &keine, &langsam, "A|1", "langsam", "abgeleitet"},
      {"fahrt", &zug, &keine, &langsam, "A|0", "fahrt", "abgeleitet"},
      {"halt", &zug, &keine, &langsam, "A|1", "halt", "abgeleitet"},
      {"fahrt", &zug, &halt, &langsam, "A|1", "halt", "Signal s2 steht von Hand auf Halt"},
      {"fahrt", &zug, &nurZug, &ohne, "A|1", "halt",
       "Signal s2 zeigt von Hand Rangierfahrt — Zugfahrten halten davor"},
      {"rangier", &rangier, &nurZug, &ohne, "A|1", "rangier", "abgeleitet"},
      {"rangier", &rangier, &halt, &ohne, "A|1", "halt", "Signal s2 steht von Hand auf Halt"},
  };
  for (const Fall& f : faelle) {
    const hauptBegriff h = signalBegriffFuerFahrer({f.abgeleitet, "abgeleitet", f.route, 0}, f.key,
                                                   *f.sperren, *f.langsam);
    EXPECT_EQ(h.begriff, f.begriff) << f.abgeleitet << " " << f.key;
    EXPECT_EQ(h.grund, f.grund) << f.abgeleitet << " " << f.key;
    // Compares pointers: the result must still refer to the same route object.
    EXPECT_EQ(h.route, f.route);
  }
}

TEST(SignalHand, TheDepartureWaitAndItsClock) {
  FollowerSignal drei = sig("s3", "A", 1, "haupt");
  drei.AbfahrS = 3;
  FollowerSignal acht = sig("s8", "A", 1, "haupt");
  acht.AbfahrS = 8;
  FollowerSignal null_ = sig("s0", "A", 1, "haupt");
  null_.AbfahrS = 0;
  FollowerSignal neunzig = sig("s90", "A", 1, "haupt");
  neunzig.AbfahrS = 90;
  FollowerSignal minus = sig("sm", "A", 1, "haupt");
  minus.AbfahrS = -4;
  FollowerSignal ohne = sig("s", "A", 1, "haupt");
  follower::FollowerSafety fuenf;
  fuenf.AbfahrNachSignalS = 5;
  struct Fall {
    std::vector<const FollowerSignal*> vorn;
    const follower::FollowerSafety* safety;
    std::optional<double> warte;
  };
  // An unset wait takes the general setting, or 2 s when there is none. An explicit 0 switches the
  // wait off even against a general 5. 90 is cut to 60, a negative value gives no wait, and of
  // several signals the longest wait counts.
  const Fall faelle[] = {{{&ohne}, nullptr, 2},
                         {{&ohne}, &fuenf, 5},
                         {{&null_}, &fuenf, std::nullopt},
                         {{&neunzig}, nullptr, 60},
                         {{&minus}, nullptr, std::nullopt},
                         {{&drei, &acht}, nullptr, 8},
                         {{}, nullptr, std::nullopt}};
  for (const Fall& f : faelle) EXPECT_EQ(abfahrtWarteS(f.vorn, f.safety), f.warte);

  const base::Time t0 = base::Time::fromUnix(1000);
  follower::signalAbfahrt a;
  a.Signal = "s3";
  a.WarteS = 2;
  a.Bis = t0.add(std::chrono::seconds(2));
  EXPECT_EQ(signalAbfahrtGrund(a), "wartet nach Signal-Fahrt (2 s)");
  // The clock holds the remaining milliseconds and the full wait in seconds. After 1.5 s of 2 s,
  // 500 ms remain; at the end itself the clock is already empty.
  EXPECT_EQ(signalAbfahrtUhr(a, t0), (follower::AbfahrtUhr{2000, 2}));
  EXPECT_EQ(signalAbfahrtUhr(a, t0.add(std::chrono::milliseconds(1500))),
            (follower::AbfahrtUhr{500, 2}));
  EXPECT_EQ(signalAbfahrtUhr(a, a.Bis), follower::AbfahrtUhr{});
  follower::signalAbfahrt h;
  h.Hand = "Signal s2";
  EXPECT_EQ(signalAbfahrtGrund(h), "hält vor Signal s2 — von Hand auf Halt");
  // A halt set by hand has no known end, so there is a reason to show but no running clock.
  EXPECT_EQ(signalAbfahrtUhr(h, t0), follower::AbfahrtUhr{});
}

}  // namespace
}  // namespace talvor::signale
