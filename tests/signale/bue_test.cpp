// Level crossings: the reasons that close one, the train bodies behind their heads, the state
// machine with its run-on and the delayed right barrier on an injected clock, and the barrier
// command words with their log sentences.
#include "signale/bue.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json_codec.h"

namespace talvor::signale {
namespace {

using namespace std::chrono_literals;
using follower::FahrKarte;
using follower::followerTrainState;
using follower::heldRoute;

FahrKarte karte(std::string_view blocks) {
  json::List<follower::FollowerBlock> liste;
  EXPECT_TRUE(json::unmarshal(blocks, liste));
  FahrKarte k;
  for (const follower::FollowerBlock& b : liste) k[b.ID] = b;
  return k;
}

followerTrainState zug(const char* block, double pos, int64_t ende) {
  followerTrainState st;
  st.BlockID = block;
  st.PosCm = pos;
  st.ForwardEnd = ende;
  return st;
}

FollowerSchranke schranke(std::string_view text) {
  FollowerSchranke s;
  EXPECT_TRUE(json::unmarshal(text, s));
  return s;
}

FollowerBue bue(std::vector<follower::FollowerBueKreuz> kreuzt, std::optional<double> nachlauf = {},
                double rechtsNach = 0) {
  FollowerBue b;
  b.ID = "b1";
  b.Name = " Nord ";
  b.Kreuzt.assign(kreuzt.begin(), kreuzt.end());
  b.NachlaufS = nachlauf;
  b.RechtsNachS = rechtsNach;
  return b;
}

// A (200) → B (100, two sensors of 50 cm) → C (100), W1 on the hop from A into B.
constexpr std::string_view kLinie = R"([
 {"id":"A","cmLen":200,"ends":[[],[{"block":"B","toEnd":0,
   "via":[{"id":"W1","itf":"s","addr":5,"pos":1}]}]]},
 {"id":"B","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":50},{"addr":"1.2","lenCm":50}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","itf":"s","addr":5,"pos":1}]}],
          [{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":100,"melders":[{"itf":"s","addr":"1.3","lenCm":100}],
  "ends":[[{"block":"B","toEnd":1}],[]]}])";

class BueGrund : public ::testing::Test {
 protected:
  std::string grund(follower::FollowerBueKreuz k = {"B", 50, 40, 60}) {
    const bueWelt w = bueWeltAus(topo, belegt, melder, zuege, &routen, laengen, lagen);
    return w.grund(k);
  }
  std::shared_ptr<heldRoute> route(const char* train, std::vector<const char*> bloecke,
                                   int64_t head, int64_t booked) {
    auto r = std::make_shared<heldRoute>();
    r->trainID = train;
    r->from = "A";
    for (const char* b : bloecke) r->hops.push_back({.Block = b, .ToEnd = 0});
    r->headHop = head;
    r->bookedTo = booked;
    routen[train] = r;
    return r;
  }
  FahrKarte topo = karte(kLinie);
  follower::BlockBelegung belegt;
  follower::MelderBelegung melder;
  follower::ZugStaende zuege;
  std::map<std::string, std::shared_ptr<heldRoute>> routen;
  follower::ZugLaengen laengen;
  follower::WeichenLagen lagen{{"W1", 1}};
};

TEST_F(BueGrund, ARouteClosesUntilItsTrainHasPassed) {
  laengen["T"] = 10;
  zuege["T"] = zug("A", 150, 1);
  route("T", {"B", "C"}, -1, 1);
  EXPECT_EQ(grund(), "strasse:T");
  // Head in B before the crossing, then past it: the body behind the head no longer covers it.
  zuege["T"] = zug("B", 30, 1);
  routen["T"]->headHop = 0;
  EXPECT_EQ(grund(), "strasse:T");
  zuege["T"] = zug("B", 80, 1);
  EXPECT_EQ(grund(), "");
  // A reversal right after the head's hop keeps it closed.
  routen["T"]->hops[1].Kopf = true;
  EXPECT_EQ(grund(), "strasse:T");
  // The route's train not tracked: closed while the route stands in B.
  zuege.clear();
  EXPECT_EQ(grund(), "strasse:T");
}

TEST_F(BueGrund, ATrainWithoutRouteClosesBeforeItAndAPointCrossingIsThePoint) {
  laengen["T"] = 3;
  // "bis" not above "von": only the point at 50 counts.
  const follower::FollowerBueKreuz punkt{"B", 50, 60, 40};
  struct Fall {
    double pos;
    int64_t ende;
    const char* grund;
  };
  for (const Fall& f :
       {Fall{45, 1, "ohne-strasse:T"}, Fall{55, 1, ""}, Fall{55, 0, "ohne-strasse:T"},
        Fall{45, 0, ""}, Fall{55, -1, "koerper:T"}}) {
    zuege["T"] = zug("B", f.pos, f.ende);
    EXPECT_EQ(grund(punkt), f.grund) << f.pos << " " << f.ende;
  }
}

TEST_F(BueGrund, SensorsAndHeldBlocksCloseOnlyWhereNoBodyExplainsThem) {
  melder["s"]["1.1"] = true;
  EXPECT_EQ(grund(), "melder:B");
  // A body over the occupied sensor's stretch explains it (the train has passed, heading to 0).
  laengen["T"] = 25;
  zuege["T"] = zug("B", 10, 0);
  EXPECT_EQ(grund(), "");
  // A sensor without interface counts on any interface.
  melder["x"]["1.2"] = true;
  EXPECT_EQ(grund(), "melder:B");
  melder.clear();
  belegt["B"] = true;
  EXPECT_EQ(grund(), "");
  // The held block in another train's unreleased route section.
  route("U", {"B", "C"}, 1, 1);
  EXPECT_EQ(grund(), "belegt-strasse:B");
  zuege.clear();
  EXPECT_EQ(grund(), "belegt:B");
}

TEST_F(BueGrund, AnUnknownLengthCoversItsBlockAndANeighbourOnlyWhenItMay) {
  zuege["T"] = zug("B", 50, 1);
  auto koerper = [&] {
    return bueWeltAus(topo, belegt, melder, zuege, &routen, laengen, lagen).zuege.at("T").strecken;
  };
  using K = KoerperStrecken;
  EXPECT_EQ(koerper(), (K{{"B", {0, 100}}}));
  belegt["A"] = true;
  EXPECT_EQ(koerper(), (K{{"A", {0, 200}}, {"B", {0, 100}}}));
  lagen["W1"] = 0;
  EXPECT_EQ(koerper(), (K{{"B", {0, 100}}}));
  lagen["W1"] = 1;
  belegt.clear();
  // Still in the route behind the head and not released.
  auto r = route("T", {"A", "B", "C"}, 1, 2);
  r->from = "Z";
  EXPECT_EQ(koerper(), (K{{"A", {0, 200}}, {"B", {0, 100}}}));
  r->releasedTo = 0;
  EXPECT_EQ(koerper(), (K{{"B", {0, 100}}}));
  // Direction unknown: both ends.
  belegt["A"] = belegt["C"] = true;
  zuege["T"].ForwardEnd = -1;
  EXPECT_EQ(koerper(), (K{{"A", {0, 200}}, {"B", {0, 100}}, {"C", {0, 100}}}));
}

TEST(BueKoerper, ALongTrainReachesSixteenBlocksBackOnEveryPassableHopJoiningStretches) {
  // K0 … K19 of 10 cm in line; a 1000 cm train with its head 5 cm into K19.
  std::string json = "[";
  for (int i = 0; i < 20; ++i)
    json += base::sprintf(R"(%s{"id":"K%d","cmLen":10,"ends":[[%s],[]]})", i ? "," : "", i,
                          i ? base::sprintf(R"({"block":"K%d","toEnd":1})", i - 1) : "");
  json += "]";
  const FahrKarte lang = karte(json);
  const auto k = bueKoerperStrecken(lang, zug("K19", 5, 1), {}, {}, 1000);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->size(), 17u);
  EXPECT_EQ(k->at("K19"), (std::pair{0.0, 5.0}));
  EXPECT_EQ(k->at("K3"), (std::pair{0.0, 10.0}));
  EXPECT_FALSE(k->contains("K2"));

  // H's end 0 leads into Y twice, once by each of Y's ends: the two stretches join.
  const FahrKarte zwei = karte(R"([
   {"id":"H","cmLen":10,"ends":[[{"block":"Y","toEnd":1},{"block":"Y","toEnd":0,"connCm":5}],[]]},
   {"id":"Y","cmLen":100,"ends":[[],[]]}])");
  const auto j = bueKoerperStrecken(zwei, zug("H", 5, 1), {}, {}, 30);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->at("Y"), (std::pair{0.0, 100.0}));
  // Only the first hop when the rest does not outlast the second one's connection.
  const auto kurz = bueKoerperStrecken(zwei, zug("H", 5, 1), {}, {}, 9);
  EXPECT_EQ(kurz->at("Y"), (std::pair{96.0, 100.0}));
  EXPECT_FALSE(bueKoerperStrecken(zwei, zug("X", 5, 1), {}, {}, 9));
}

TEST(BueZustand, RunOnAndRightBarrierFollowTheClock) {
  const base::Time t0 = base::Time::fromUnix(1000);
  struct Schritt {
    base::Duration t;
    bool grund;
    BueAnzeige soll;
  };
  struct Fall {
    const char* name;
    std::optional<double> nachlauf;
    double rechtsNach;
    std::vector<Schritt> schritte;
  };
  const BueAnzeige auf{}, links{true, true, false}, beide{true, true, true};
  const std::vector<Fall> faelle = {
      {"default run-on, right after 4 s",
       std::nullopt,
       4,
       {{0s, true, links},
        {3900ms, true, links},
        {4s, true, beide},
        {5s, false, beide},
        // A gap shorter than the run-on: still closed, and the next gap starts it anew.
        {6s, true, beide},
        {7s, false, beide},
        {9900ms, false, beide},
        {10s, false, auf},
        {11s, false, auf}}},
      {"no run-on", 0.0, 0, {{0s, true, beide}, {100ms, false, auf}}},
      {"run-on cut to whole nanoseconds",
       0.0000000015,
       0,
       {{0s, true, beide}, {0s, false, beide}, {1ns, false, auf}}},
  };
  for (const Fall& f : faelle) {
    const FollowerBue b = bue({}, f.nachlauf, f.rechtsNach);
    bueZustand z;
    for (const Schritt& s : f.schritte) {
      bueSchritt(z, s.grund ? "belegt:B" : "", t0.add(s.t), b);
      EXPECT_EQ(bueAnzeigeVon(z, t0.add(s.t), b), s.soll) << f.name << " at " << s.t.count();
    }
  }
}

TEST(BueTakt, TheFirstCrossedBlocksReasonWinsAndTheDisplayChangesWhenItShould) {
  const FahrKarte topo = karte(kLinie);
  follower::BlockBelegung belegt{{"B", true}, {"C", true}};
  const follower::MelderBelegung melder;
  bueWelt w = bueWeltAus(topo, belegt, melder, {}, nullptr, {}, {});
  const base::Time t0 = base::Time::fromUnix(1000);
  bueLage lage;
  bueKarteUebernehmen(lage, {bue({{"B", 50, 40, 60}, {"C", 50, 0, 0}})});
  bueTaktErgebnis e = bueTakt(lage, w, t0);
  EXPECT_TRUE(e.geaendert && e.befehle);
  EXPECT_EQ(lage.stand["b1"].grund, "belegt:B");
  EXPECT_EQ(lage.anzeige->at("b1"), (BueAnzeige{true, true, true}));
  e = bueTakt(lage, w, t0.add(100ms));
  EXPECT_FALSE(e.geaendert || e.befehle);
  // The same map again: sent anew although nothing changed; a vanished crossing's state goes.
  lage.stand["alt"] = {};
  bueKarteUebernehmen(lage, lage.topo);
  EXPECT_FALSE(lage.stand.contains("alt"));
  e = bueTakt(lage, w, t0.add(200ms));
  EXPECT_TRUE(e.geaendert && e.befehle);
  // The last crossing removed: the display dropped once, without commands.
  bueKarteUebernehmen(lage, {});
  e = bueTakt(lage, w, t0.add(300ms));
  EXPECT_TRUE(e.geaendert);
  EXPECT_FALSE(e.befehle);
  EXPECT_FALSE(lage.anzeige);
  e = bueTakt(lage, w, t0.add(400ms));
  EXPECT_FALSE(e.geaendert || e.befehle);
}

TEST(BueSchranke, CommandWordsPerProtocolAndTheirSentences) {
  const FollowerBue b = bue({});
  struct Fall {
    const char* name;
    const char* sch;
    std::optional<int64_t> zu, auf;  // the aspect, none when no command
  };
  const std::vector<Fall> faelle = {
      {"dcc", R"({"itf":"z","addr":30})", 1, 0},
      {"dcc inverted", R"({"itf":"z","addr":30,"invert":true})", 0, 1},
      {"pv inverted without aspects", R"({"itf":"p","proto":"pv","addr":0,"invert":true})", 0, 1},
      {"pv only closed aspect", R"({"itf":"p","proto":"pv","addr":3,"aspZu":7})", 7, 0},
      {"pv both aspects", R"({"itf":"p","proto":"pv","addr":3,"aspZu":7,"aspAuf":2})", 7, 2},
      {"no interface", R"({"addr":30})", {}, {}},
      {"no address", R"({"itf":"z"})", {}, {}},
      {"dcc address 0", R"({"itf":"z","addr":0})", {}, {}},
      {"pv negative node", R"({"itf":"p","proto":"pv","addr":-1})", {}, {}},
  };
  for (const Fall& f : faelle) {
    const auto zu = bueSchrankeBefehl("links", schranke(f.sch), true, b);
    const auto auf = bueSchrankeBefehl("links", schranke(f.sch), false, b);
    ASSERT_EQ(zu.has_value(), f.zu.has_value()) << f.name;
    ASSERT_EQ(auf.has_value(), f.auf.has_value()) << f.name;
    if (!zu) continue;
    EXPECT_EQ(zu->aspekt, *f.zu) << f.name;
    EXPECT_EQ(auf->aspekt, *f.auf) << f.name;
    EXPECT_EQ(zu->begriff, "zu");
    EXPECT_EQ(auf->bild, "auf");
  }
  EXPECT_FALSE(bueSchrankeBefehl("links", std::nullopt, true, b));

  signalStellBefehl c = *bueSchrankeBefehl("links", schranke(R"({"itf":"z","addr":30})"), true, b);
  EXPECT_EQ(c.sigID, "bue:b1");
  EXPECT_EQ(c.merk, "bue:b1#links");
  EXPECT_EQ(c.wer, "Nord");
  EXPECT_EQ(c.proto, "dcc");
  EXPECT_EQ(bueSatzGestellt("Zentrale", c),
            "Bahnübergang Nord: linke Schranke zu — Zentrale, Adresse 30, Ausgang 1.");
  c = *bueSchrankeBefehl("rechts", schranke(R"({"itf":"p","proto":"pv","addr":0})"), false, b);
  EXPECT_EQ(bueSatzGestellt("Knotenpult", c),
            "Bahnübergang Nord: rechte Schranke auf — Knotenpult, Knoten 1, Aspekt 0.");
  EXPECT_EQ(bueSatzKeineZentrale("p", c),
            "Bahnübergang Nord: rechte Schranke nicht gestellt — keine Schalt-Zentrale p.");
  EXPECT_EQ(bueSatzFehler("Knotenpult", c, "i/o timeout"),
            "Bahnübergang Nord: rechte Schranke an Knotenpult fehlgeschlagen: i/o timeout");
  FollowerBue ohneName = b;
  ohneName.Name = "  ";
  EXPECT_EQ(bueName(ohneName), "Bahnübergang b1");
}

}  // namespace
}  // namespace talvor::signale
