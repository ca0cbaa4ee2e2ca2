// The no-route explanation on a hand-built map, one row per step, and the bottleneck of a
// refused booking.
#include "server/fahrstrasse/erklaerung.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json_codec.h"
#include "base/mutex.h"
#include "fahrstrasse/regeln.h"
#include "fahrstrasse/ursache.h"
#include "fahrstrasse/zufahrt.h"
#include "follower/halten.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/strecke_sim.h"
#include "server/follower/follower.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

namespace fs = fahrstrasse;

// Both ends exist from the start because hop() indexes Ends with 0 or 1 without growing it.
follower::FollowerBlock block(const std::string& id) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = 100;
  b.Ends.resize(2);
  return b;
}

// T (named "T") stands in A facing end 1 and asks for Z.
struct Lage {
  follower::FahrKarte karte;
  fs::dispatcher d;
  fs::regelSlots regeln;
  fs::dispatchWorld w;
  fs::routeRequest req;

  Lage() {
    // The dispatcher and the world hold addresses of this object's own members. Pass a Lage by
    // reference: a copy would still point at the rules and the map of the original.
    d.regeln = &regeln;
    w.karte = &karte;
    w.trainBlock["T"] = "A";
    req.trainID = "T";
    req.from = "A";
    req.to = "Z";
    req.forwardEnd = 1;
    for (const char* id : {"A", "Z"}) karte[id] = block(id);
  }
  // Adds one direction only, with no hop back, and creates blocks the map does not have yet. The
  // reference points into the vector of that end, so a further hop from the same end may
  // invalidate it; use it at once or reach the hop again through karte, as the rows with
  // Ends[1][0] do.
  follower::FollowerHop& hop(const std::string& von, int64_t ende, const std::string& nach,
                             int64_t toEnd = 0) {
    if (!karte.contains(von)) karte[von] = block(von);
    if (!karte.contains(nach)) karte[nach] = block(nach);
    follower::FollowerHop h;
    h.Block = nach;
    h.ToEnd = toEnd;
    auto& liste = karte[von].Ends[static_cast<size_t>(ende)];
    liste.push_back(h);
    return liste.back();
  }
  // V stands in the block and occupies it.
  void belegt(const std::string& b) {
    // Occupancy and occupant are separate entries: the first closes the block, the second supplies
    // the name in "belegt (V)". V has one place, so a second call moves V while the first block
    // stays occupied.
    w.blockOccupied[b] = true;
    w.trainBlock["V"] = b;
  }
};

class Erklaerung : public ServerFixture {
 protected:
  // The two stations hold Q and N, both in mode sperren, while A and Z belong to none. A row
  // therefore meets a station rule only if it brings in Q or N. T is the one train in the project,
  // so a request for another id has no name to show.
  void SetUp() override {
    s = bauen();
    base::MutexLock lock(s->mu);
    project::Train t;
    t.ID = "T";
    t.Name = "T";
    s->project.Trains = {t};
    json::Value stationen;
    ASSERT_TRUE(json::unmarshal(
        R"([{"id":"z","name":"Ziel","blocks":["Q"],"mode":"sperren"},
            {"id":"n","name":"Nord","blocks":["N"],"mode":"sperren"}])",
        stationen));
    s->project.Stations = stationen.asArray();
  }
  std::unique_ptr<Server> s;
};

// Each row starts from a new Lage, lets aufbau change it and compares the whole sentence. The
// first cause found wins: with start and target both off the map, equal blocks are reported before
// an unknown start, and an unknown start before an unknown target. A new row must therefore not
// trip an earlier step by accident.
TEST_F(Erklaerung, OneSentencePerStep) {
  // The general sentence that is left when no step finds a more exact cause. Two rows expect it:
  // the plain four sources, and bodies that do not count as obstacles.
  const std::string stumpf =
      "von A aus ist Z gerade nicht erreichbar — die Abfahrt wäre frei und "
      "Z grundsätzlich anfahrbar, aber dazwischen ist kein durchgehender "
      "Weg frei";
  // Four sources of Z: A over E, and B, C and E itself; F is a usable dead end beside E.
  const auto vierQuellen = [](Lage& l) {
    // Three sources are still listed by name in the "NUR aus" sentence, as a row below shows. The
    // fourth gets the rows built on this map past that step. B and C have no hop leading to them,
    // so from A the way to Z goes over E.
    l.hop("A", 1, "E");
    l.hop("A", 1, "F");
    l.hop("E", 1, "Z");
    l.hop("B", 1, "Z");
    l.hop("C", 1, "Z", 1);
  };
  struct Fall {
    const char* name;
    // A std::function takes the plain lambdas, those that capture vierQuellen, and vierQuellen
    // itself as a complete setup.
    std::function<void(Lage&)> aufbau;
    std::string satz;
  } faelle[] = {
      {"Runde",
       [](Lage& l) {
         // Start and target are both A here, and runde marks that as wanted. Without it the
         // request would get the same-block sentence of the next row.
         l.req.to = "A";
         l.req.runde = true;
       },
       "von A aus führt keine Runde zurück — kein Weg verlässt den Block und kommt wieder "
       "hinein"},
      {"derselbe Block, auch außerhalb der Karte",
       [](Lage& l) { l.req.from = l.req.to = "Nirgends"; }, "Start und Ziel sind derselbe Block"},
      {"Start und Ziel unbekannt: nur der Start",
       [](Lage& l) {
         l.req.from = "X1";
         l.req.to = "X2";
       },
       "der Startblock X1 steht nicht in der Fahr-Landkarte"},
      {"zwei Weichen liegen falsch",
       [](Lage& l) {
         // The hop lists W2 before W1, yet the sentence names W1 first. The "gebraucht 1" comes
         // from the hop's turnouts and the "liegt 0" from turnoutPos; asIs asks for a way without
         // moving them.
         l.hop("A", 1, "Z").Via = {strecke::motor("W2", 6), strecke::motor("W1", 5)};
         l.w.turnoutPos = {{"W1", 0}, {"W2", 0}};
         l.req.asIs = true;
       },
       "wie die Weichen liegen, führt kein Weg nach Z — dafür müsste W1 (liegt 0, gebraucht 1) "
       "und W2 (liegt 0, gebraucht 1) gestellt werden"},
      {"Bahnhofsregel des Ziels",
       [](Lage& l) {
         // Q itself is not locked in the map. It belongs to the station Ziel, so the sentence
         // names the station and its mode rather than the block.
         l.req.to = "Q";
         l.hop("A", 1, "Q");
       },
       "Ziel ist gesperrt (Modus „Sperre“) — für jeden Zug"},
      {"Ziel gesperrt", [](Lage& l) { l.karte["Z"].Locked = true; }, "Z ist gesperrt 🔒"},
      {"Nase am Prellbock, Zug ohne Namen",
       [](Lage& l) {
         // The one exit of A is at end 1 and the train faces end 0, so it lies behind. Train N is
         // not in the project, which is why the sentence says "Der Zug".
         l.hop("A", 1, "B");
         l.req.trainID = "N";
         l.req.forwardEnd = 0;
       },
       "Der Zug steht mit der Nase am Prellbock — die einzige Ausfahrt aus A liegt HINTER dem "
       "Zug. Gefahren wird nur vorwärts aus der Nase heraus: mit ⟳ drehen oder von Hand "
       "herausfahren."},
      {"keine Nachbarn", [](Lage&) {}, "A hat keine Nachbarn — von hier führt kein Gleis weg"},
      // Forward lies B, the way to Z lies behind the train: turned, the booking goes.
      {"falsch herum",
       [](Lage& l) {
         l.hop("A", 1, "B");
         l.hop("A", 0, "Z");
       },
       "T steht in A falsch herum: der Weg nach Z liegt hinter dem Zug — erst ⟳ wenden, dann "
       "geht die Fahrt"},
      // The occupied turnout right at the train's nose is named, with the likely cause.
      {"Weiche vor der Nase belegt",
       [](Lage& l) {
         l.hop("A", 1, "Z").Via = {strecke::motor("W1", 5)};
         // Occupancy is stored under turnoutKey, so a second motor built from the same values hits
         // the entry of the hop's turnout.
         l.w.turnoutOccupied[follower::turnoutKey(strecke::motor("W1", 5))] = true;
       },
       "kein Abfahrweg aus A: → Z: die Weiche dorthin ist belegt (W1, direkt vor T — "
       "vermutlich steht seine Spitze darauf)"},
      // What blocks the way ahead does not matter when the target lies behind: turn.
      {"vorn zu, das Ziel hinten",
       [](Lage& l) {
         l.hop("A", 1, "B");
         l.belegt("B");
         l.hop("A", 0, "Z");
       },
       "T steht in A falsch herum: der Weg nach Z liegt hinter dem Zug — erst ⟳ wenden, dann "
       "geht die Fahrt"},
      {"alle Ausfahrten zu",
       [](Lage& l) {
         // D is added before B, but the sentence lists B first, so its order does not follow the
         // order of the hops.
         l.hop("A", 1, "D");
         l.hop("A", 1, "B");
         l.belegt("B");
         l.karte["D"].Locked = true;
       },
       "kein Abfahrweg aus A: → B: belegt (V) · → D: gesperrt 🔒"},
      {"das Ziel als Nachbar zählt, auch ohne Weg hinaus",
       [](Lage& l) {
         l.hop("A", 1, "B");
         l.hop("A", 1, "Z");
         // The slot closes the exits of A, including the one into Z. A still counts as a source of
         // Z, so the sentence names A both as the source and as the start.
         l.regeln.ausfahrtOffen = [](const std::string&, int64_t, const follower::FahrKarte&,
                                     const fs::routeRequest&) { return false; };
       },
       "Z ist NUR aus A erreichbar — von A aus führt kein Weg dorthin. Das ist eine Eigenschaft "
       "des Gleisplans (Einbahn/Gattung/⚡), nicht dieser Fahrt."},
      {"genau drei Quellen",
       [](Lage& l) {
         l.hop("A", 1, "E");
         // Added as D, B, C and named as B, C, D. A leads only to E, which ends there, so none of
         // the three sources can be reached.
         for (const char* q : {"D", "B", "C"}) l.hop(q, 1, "Z");
       },
       "Z ist NUR aus B oder C oder D erreichbar — von A aus führt kein Weg dorthin. Das ist "
       "eine Eigenschaft des Gleisplans (Einbahn/Gattung/⚡), nicht dieser Fahrt."},
      {"vier Quellen, der Weg klemmt an E",
       [&](Lage& l) {
         vierQuellen(l);
         // F stays free beside the occupied E. With both closed, the answer would be the list of
         // blocked exits, as in the row with B and D, and not the obstacle on the way to Z.
         l.belegt("E");
       },
       "der Weg nach Z führt über E — und dort klemmt es: belegt (V). Sobald das frei ist, fährt "
       "er von selbst weiter."},
      {"vier Quellen, Folgeauftrag",
       [&](Lage& l) {
         vierQuellen(l);
         l.belegt("E");
         // For this follow-up order raeumtBald names X but not the blocking E. The sentence then
         // says that the blockage does not clear by itself, where the row above promises that the
         // train goes on.
         l.req.folge = true;
         l.w.raeumtBald = std::make_shared<const std::map<std::string, bool>>(
             std::map<std::string, bool>{{"X", true}});
       },
       "der Weg nach Z führt über E — und dort klemmt es: belegt (V) — das löst sich nicht von "
       "selbst."},
      {"keine Zufahrt", [](Lage& l) { l.hop("A", 1, "F"); },
       "Z hat keine Zufahrt — kein Gleis führt dorthin"},
      {"jeder Zubringer im geschlossenen Bahnhof",
       [](Lage& l) {
         // N enters Z at end 0, against the one-way direction ba. The sentence does not speak of
         // the direction but of the station Nord, which holds N and is closed.
         l.hop("A", 1, "F");
         l.hop("N", 1, "Z");
         l.karte["Z"].Oneway = "ba";
       },
       "Z ist nicht erreichbar: Nord ist gesperrt (Modus „Sperre“) — für jeden Zug"},
      {"sonst der letzte Satz", vierQuellen, stumpf},
      // The tail of another train still lies on a turnout or in a block of the way.
      {"ein fremdes Zugende auf der Weiche",
       [&](Lage& l) {
         vierQuellen(l);
         // Ends[1][0] is the hop from A to E, the first one vierQuellen adds. The turnout gets an
         // entry in turnoutKoerper and none in turnoutOccupied, so what is tested is the body of V
         // and not a reported occupancy.
         l.karte["A"].Ends[1][0].Via = {strecke::motor("W2", 6)};
         l.karte["A"].Ends[1][0].Via[0].Name = "W2";
         l.w.turnoutKoerper[follower::turnoutKey(l.karte["A"].Ends[1][0].Via[0])] = "V";
       },
       "von A aus ist Z gerade nicht erreichbar — auf W2 steht noch V; sobald V weiterfährt, ist "
       "der Weg frei"},
      {"ein fremdes Zugende im Block dazwischen, der eigene Körper zählt nicht",
       [&](Lage& l) {
         vierQuellen(l);
         // V lies in the start block A and T itself in E. Neither is a foreign train between start
         // and target, so the general sentence stays.
         l.w.blockKoerper = {{"A", "V"}, {"E", "T"}};
       },
       stumpf},
      // Booked for another train whose tail stands on it: without the other bookings the empty
      // layout's way goes over it.
      {"die Weiche vor E hält ein anderer Zug mit seinem Heck",
       [&](Lage& l) {
         vierQuellen(l);
         l.karte["A"].Ends[1][0].Via = {strecke::motor("W2", 6)};
         l.karte["A"].Ends[1][0].Via[0].Name = "W2";
         l.d.resTurnout[follower::turnoutKey(l.karte["A"].Ends[1][0].Via[0])] = {"V", 1};
         // The slot confirms that V holds the turnout with its tail, which adds the remark in
         // brackets. The next row books a block instead, and its sentence has no such remark.
         l.regeln.heckHaeltWeiche = [](const fs::dispatcher&, const std::string& wer,
                                       const std::string&) { return wer == "V"; };
       },
       "von A aus ist Z gerade nicht erreichbar — W2 ist noch für V gebucht (das Heck steht "
       "darauf); sobald V weiterfährt, ist der Weg frei"},
      {"der Block E ist für einen anderen gebucht",
       [&](Lage& l) {
         vierQuellen(l);
         l.d.resBlock["E"] = {"V", 1};
       },
       "von A aus ist Z gerade nicht erreichbar — E ist noch für V gebucht; sobald V weiterfährt, "
       "ist der Weg frei"},
      {"ein fremdes Zugende im Block dazwischen",
       [&](Lage& l) {
         vierQuellen(l);
         // Same block as in the row with T's own body, but now it belongs to V, and that alone
         // turns the general sentence into one that names the obstacle.
         l.w.blockKoerper["E"] = "V";
       },
       "von A aus ist Z gerade nicht erreichbar — in E steht noch V; sobald V weiterfährt, ist der "
       "Weg frei"},
      // The hand-signal and zig-zag checks of later areas, through their slots.
      {"Handsignal an der einzigen Ausfahrt",
       [](Lage& l) {
         l.hop("A", 1, "Z");
         // The text of the slot goes into the sentence as it is, without an arrow and a neighbour
         // in front. The end passed in is 1, the way T faces.
         l.regeln.signalSperreAusfahrt = [](const std::string& b, int64_t ende, bool,
                                            const fs::dispatchWorld&) {
           return std::pair<std::string, bool>(b + " Ende " + std::to_string(ende) + " zu", true);
         };
       },
       "kein Abfahrweg aus A: A Ende 1 zu"},
      {"Sägefahrt über einen Durchfahrblock",
       [](Lage& l) {
         l.hop("A", 1, "Z");
         // The hop from A to Z is free, so the text from the slot is the only obstacle, and it
         // becomes the whole answer.
         l.regeln.saegeDurchfahrblockGrund =
             [](const follower::FahrKarte&, const std::function<std::string(const std::string&)>&,
                const fs::dispatchWorld&, const fs::routeRequest& r) { return "säge " + r.to; };
       },
       "säge Z"},
      {"vier Quellen, Handsignal vor E",
       [&](Lage& l) {
         vierQuellen(l);
         // The slot is asked with the chain of hops and an index. It reports a halt for the hop
         // whose target is E, so F stays open and the way to Z is still closed.
         l.regeln.signalVorHop = [](const follower::FahrKarte&, const std::string&,
                                    const std::vector<follower::routeHop>& hops, int64_t i, bool,
                                    const fs::dispatchWorld&) {
           follower::torGrund g;
           g.Code = "signal-halt";
           g.Signal = "S1";
           return std::pair<bool, follower::torGrund>(hops[static_cast<size_t>(i)].Block == "E", g);
         };
         // Turns the cause into words. The caller puts "Z ist nicht erreichbar: " in front and a
         // full stop behind, so the slot must supply neither.
         l.regeln.signalSperreSatz = [](const follower::torGrund& g) {
           return g.Signal + " steht";
         };
       },
       "Z ist nicht erreichbar: S1 steht."},
  };
  for (const Fall& f : faelle) {
    Lage l;
    f.aufbau(l);
    EXPECT_EQ(routeFailReason(*s, l.d, l.karte, l.w, l.req), f.satz) << f.name;
  }
}

// routeEngpass returns a flag and a cause. It follows the way the empty layout would offer and
// reports what blocks it now; if even the empty layout has no way, the flag is false and the cause
// stays empty.
TEST_F(Erklaerung, TheBottleneck) {
  Lage l;
  l.hop("A", 1, "E");
  l.hop("E", 1, "Z");
  l.belegt("E");
  auto [gefunden, g] = fs::routeEngpass(&l.d, l.karte, l.w, l.req);
  EXPECT_TRUE(gefunden);
  EXPECT_EQ(g.Code, "occupied");
  EXPECT_EQ(g.Block, "E");
  EXPECT_EQ(g.Wer, "V");
  // One-way against the direction: not even the empty layout has a way.
  l.karte["E"].Oneway = "ba";
  // E is still occupied by V, but that no longer counts: its one-way ba forbids entering at end 0,
  // so there is no way on which E could be the bottleneck.
  std::tie(gefunden, g) = fs::routeEngpass(&l.d, l.karte, l.w, l.req);
  EXPECT_FALSE(gefunden);
  EXPECT_TRUE(g.leer());
  // A null dispatcher is accepted and gives no bottleneck.
  EXPECT_FALSE(fs::routeEngpass(nullptr, l.karte, l.w, l.req).first);

  // A hand signal before the second hop is the bottleneck, before the gate is asked.
  Lage m;
  m.hop("A", 1, "E");
  m.hop("E", 1, "Z");
  // Index 0 is the hop into E and index 1 the hop into Z. Nothing in m is occupied, locked or
  // booked, so the cause can only come from this slot.
  m.regeln.signalVorHop = [](const follower::FahrKarte&, const std::string&,
                             const std::vector<follower::routeHop>&, int64_t i, bool,
                             const fs::dispatchWorld&) {
    follower::torGrund s;
    s.Code = "signal-halt";
    s.Block = "Z";
    return std::pair<bool, follower::torGrund>(i == 1, s);
  };
  std::tie(gefunden, g) = fs::routeEngpass(&m.d, m.karte, m.w, m.req);
  EXPECT_TRUE(gefunden);
  EXPECT_EQ(g.Code, "signal-halt");
}

// The server's own rule set tells the gate that U holds W1 only under its tail.
TEST_F(Erklaerung, TheGateKnowsATailOnlyHold) {
  Lage l;
  // Replaces the empty slots that the constructor of Lage linked, so the gate asks the rules the
  // server itself has filled in.
  l.d.regeln = &s->follower().nachbarn.regeln;
  follower::FollowerHop& h = l.hop("A", 1, "B");
  h.Via = {strecke::motor("W1", 5)};
  auto r = std::make_shared<follower::heldRoute>();
  r->from = "A";
  follower::routeHop rh;
  rh.Block = "B";
  rh.Via = h.Via;
  r->hops = {rh};
  // The head of U has reached hop 0, the block B. W1 lies before B on that hop, so U holds it only
  // with what follows behind the head, and that is what sets Heck in the cause.
  r->headHop = 0;
  r->bookedTo = 0;
  l.d.held["U"] = r;
  l.d.resTurnout[follower::turnoutKey(h.Via[0])] = {"U", 1};
  // Asked on behalf of T. B carries no booking, so the refusal must come from the turnout that U
  // holds.
  const fs::torAntwort t = l.d.hopFreeOnRouteGrund("B", 0, l.req, h, l.w);
  ASSERT_FALSE(t.frei);
  EXPECT_EQ(t.grund.Code, "turnout-foreign");
  EXPECT_TRUE(t.grund.Heck);
  EXPECT_EQ(fs::torSatz(namenFrei(*s, nullptr, nullptr, &l.d.held), t.grund).Text,
            "Weiche W1 ist noch für U gebucht — das Heck steht darauf");
}

TEST_F(Erklaerung, TheWaitingCauseOfARefusedBooking) {
  follower::followerBookResult r;
  // A text that must not show up: Grund carries a code, and the sentence is built from the code.
  // Further down, with an empty Grund, the same text becomes the sentence.
  r.Reason = "egal";
  r.Grund.Code = "locked";
  r.Grund.Block = "Q";
  const fs::dispatchWorld w;
  // Q belongs to the station Ziel, so the station's name stands in front of the block in the
  // sentence.
  const follower::warteUrsache u = buchUrsache(*s, {}, r, w);
  EXPECT_EQ(u.Satz.Text, "Ziel: Q ist gesperrt 🔒");
  EXPECT_EQ(u.Art, "block-gesperrt");
  // Without a code the text-based cause decides: an unknown text waits in yellow as it stands.
  r.Grund = {};
  const follower::warteUrsache t = buchUrsache(*s, {}, r, w);
  EXPECT_EQ(t.Art, "wartet");
  EXPECT_EQ(t.Satz.Text, "egal");
  EXPECT_EQ(trainOrTrain(*s, "N"), "Der Zug");
  follower::torGrund stumm;
  stumm.Code = "ohne-auskunft";
  // The sentence combines the target's name as passed in with an explanation chosen by this value.
  stumm.Auskunft = "keine";
  EXPECT_EQ(auskunftZielText(*s, "Gleis 3", stumm),
            "Gleis 3 hat keine Melder-Auskunft — keine Rückmelde-Zentrale liefert Melder");
  EXPECT_EQ(trainOrTrain(*s, "T"), "T");
}

}  // namespace
}  // namespace talvor::server
