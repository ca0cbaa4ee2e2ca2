// The switching checks on a dispatch world: sensor pictures, occupied turnouts and the refusal
// sentences.
#include <gtest/gtest.h>

#include "base/sim_clock.h"
#include "follower/halten.h"
#include "fahrstrasse/regeln.h"
#include "server/weichen/umstellen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using follower::FollowerVia;

const base::Time kJetzt = base::SimClock::kDefaultStart;

TEST(Umstellen, SensorPictures) {
  // Interface "a" has one occupied and one free contact. Interface "b" is present but has reported
  // no contact, which differs from an interface that is absent, like "c" below.
  const MelderZustaende zustaende = {{"a", {{"1.1", true}, {"1.2", false}}}, {"b", {}}};
  // Seen from kJetzt, b's time lies 4 s ahead and still counts as grace, while a's lies 6 s back
  // and counts as past it.
  const MelderGnade frisch = {{"b", kJetzt.add(4s)}};
  const MelderGnade alt = {{"a", kJetzt.add(-6s)}};
  auto lebt = [](const std::string& itf) { return itf != "tot"; };
  auto tot = [](const std::string&) { return false; };
  // The states are held by reference, so each map used in the table must be a named local that
  // outlives it; a temporary in the initialiser would dangle.
  struct Fall {
    const char* name;
    const MelderZustaende& z;
    const MelderGnade* g;
    std::function<bool(const std::string&)> lebt;
    std::string itf, addr;
    bool belegt, bekannt;
  };
  const MelderZustaende leer;
  const MelderZustaende mitTot = {{"tot", {{"1.1", false}}}};
  // An occupied report counts even from a dead interface. Free is known only from a living
  // interface past its grace; with a blank interface name, one interface in grace is enough to
  // leave the answer unknown.
  const std::vector<Fall> faelle = {
      {"occupied", zustaende, nullptr, lebt, "a", "1.1", true, true},
      {"occupied even offline", zustaende, nullptr, tot, "a", "1.1", true, true},
      {"free after the grace, alive", zustaende, &alt, lebt, "a", "1.2", false, true},
      {"free but dead", zustaende, nullptr, tot, "a", "1.2", false, false},
      {"in grace (fresh under 5 s)", zustaende, &frisch, lebt, "b", "1.2", false, false},
      {"interface missing", zustaende, nullptr, lebt, "c", "1.2", false, false},
      {"any interface: occupied", zustaende, &frisch, lebt, "", "1.1", true, true},
      {"any interface: one in grace", zustaende, &frisch, lebt, "", "1.2", false, false},
      {"any interface: free", zustaende, &alt, lebt, "", "1.2", false, true},
      {"any interface: none at all", leer, nullptr, lebt, "", "1.2", false, false},
      {"any interface: none alive", mitTot, nullptr, lebt, "", "1.1", false, false},
  };
  for (const Fall& f : faelle) {
    melderStand st = stellMelderStand(f.z, f.g, f.lebt, f.itf, f.addr, kJetzt);
    EXPECT_EQ(st.belegt, f.belegt) << f.name;
    EXPECT_EQ(st.bekannt, f.bekannt) << f.name;
  }
}

// The station that switches ("z") and the interface that reports occupancy are separate fields.
// Name and Pos keep their defaults; tests that depend on them set them afterwards.
FollowerVia weiche(std::string id, std::string fbItf, std::string fbAddr, int64_t addr) {
  FollowerVia v;
  v.ID = std::move(id);
  v.Itf = "z";
  v.Addr = addr;
  v.Proto = "dcc";
  v.FbItf = std::move(fbItf);
  v.FbAddr = std::move(fbAddr);
  return v;
}

TEST(Umstellen, TurnoutsWithoutAPictureAskEachInterfaceOnce) {
  follower::FahrKarte karte;
  follower::FollowerBlock b;
  b.ID = "B";
  follower::FollowerHop h;
  h.Block = "C";
  // W1 and W4 report through the living "a", W2 through the dead "b", and W3 has no feedback at
  // all.
  h.Via = {weiche("W1", "a", "3.1", 1), weiche("W2", "b", "3.2", 2), weiche("W3", "", "", 3),
           weiche("W4", "a", "3.3", 4)};
  b.Ends = {{h}, {}};
  karte["B"] = b;
  int gefragt = 0;
  // Counts the questions as well as answering them, so the test can tell a remembered answer from
  // a repeated question.
  auto lebt = [&](const std::string& itf) {
    ++gefragt;
    return itf == "a";
  };
  std::map<std::string, bool> ohne =
      turnoutOhneBildKarte(karte, {{"a", {{"3.1", false}}}, {"b", {}}}, nullptr, lebt, kJetzt);
  // Only W2 lacks a picture. W4's contact 3.3 was never reported, but its interface lives, and W3
  // without feedback is not listed.
  EXPECT_EQ(ohne, (std::map<std::string, bool>{{follower::turnoutKey(h.Via[1]), true}}));
  // Once for "a", although two turnouts use it, and once for "b".
  EXPECT_EQ(gefragt, 2);
}

TEST(Umstellen, OccupiedTurnouts) {
  FollowerVia w1 = weiche("W1", "", "3.1", 1);
  w1.Name = "W1";
  w1.Pos = 1;
  const std::string key = follower::turnoutKey(w1);
  // Stored positions are found by the turnout's id, while occupancy, body and contact go by
  // turnoutKey(). W1 is stored at 0 and wanted at 1, so it would have to move.
  fahrstrasse::dispatchWorld w;
  w.turnoutPos["W1"] = 0;
  w.turnoutOccupied[key] = true;
  w.turnoutKoerper[key] = "U";
  w.melderKontakte[key] = "s";

  std::optional<follower::torGrund> g = umstellBelegt("T", "B", key, 0, 0, w1, w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Code, "turnout-occupied");
  EXPECT_EQ(g->Wer, "U");
  EXPECT_TRUE(g->Koerper);
  EXPECT_TRUE(g->Umstellen);
  EXPECT_EQ(umstellSatz(w1, *g), "Weiche W1 belegt — nicht umgestellt");

  // Lying right: never occupied.
  FollowerVia richtig = w1;
  richtig.Pos = 0;
  EXPECT_FALSE(umstellBelegt("T", "B", key, 0, 0, richtig, w));
  // The own body: no obstacle from train length + 20 cm ahead.
  w.turnoutKoerper[key] = "T";
  // With a train of 100 cm the limit is 100 + 20 = 120: at 120 the own body no longer counts, at
  // 119 it still blocks. A distance of 0 means none was given, so the body blocks then too.
  EXPECT_FALSE(umstellBelegt("T", "B", key, 120, 100, w1, w));
  EXPECT_TRUE(umstellBelegt("T", "B", key, 119, 100, w1, w));
  EXPECT_TRUE(umstellBelegt("T", "B", key, 0, 100, w1, w)) << "asked without distance";
  // A larger safety distance replaces the 20 cm margin, so 120 cm ahead is no longer enough for
  // the same train.
  w.safeDistCm = 50;
  EXPECT_TRUE(umstellBelegt("T", "B", key, 120, 100, w1, w));
  // The sensor alone names the contact; no picture gives the code alone.
  w.turnoutKoerper.clear();
  // With no body known, the reason falls back on the sensor: the contact is the turnout's own
  // feedback address, the interface comes from melderKontakte.
  g = umstellBelegt("T", "B", key, 0, 0, w1, w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Kontakt, "3.1");
  EXPECT_EQ(g->KontaktAn, "s");
  // Now nothing reports the turnout occupied, but its picture is missing and LockOccupied is set,
  // so it is refused under a code of its own. No contact is named because none reported.
  w.turnoutOccupied.clear();
  w.turnoutOhneBild[key] = true;
  w1.LockOccupied = true;
  g = umstellBelegt("T", "B", key, 0, 0, w1, w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Code, "turnout-locked-occupied");
  EXPECT_EQ(g->Kontakt, "");
  // A hand turnout is not refused, even with the lock set and no picture.
  w1.Hand = true;
  EXPECT_FALSE(umstellBelegt("T", "B", key, 0, 0, w1, w));
  // Unknown stored positions and blank ids must be switched.
  EXPECT_TRUE(umstellenNoetig(weiche("W9", "", "", 9), w));
  EXPECT_TRUE(umstellenNoetig(weiche("", "", "", 9), w));
}

TEST(Umstellen, Sentences) {
  FollowerVia v = weiche("", "", "", 7);
  EXPECT_EQ(weicheImSatz(v), "Weiche 7");
  v.Proto = "pv";
  // For "pv" the sentence shows the address one higher, 7 as 8; for "dcc" it shows it unchanged.
  EXPECT_EQ(weicheImSatz(v), "Weiche 8");
  // A turnout of the plan without a name goes by its piece, whatever its address.
  v.ID = "W1";
  EXPECT_EQ(weicheImSatz(v), "Weiche W1");
  v.Name = "WEICHE Süd";
  // A name that already begins with the word, in whatever case, is not given it a second time;
  // other names are.
  EXPECT_EQ(weicheImSatz(v), "WEICHE Süd");
  v.Name = "Abzweig Nord";
  EXPECT_EQ(weicheImSatz(v), "Weiche Abzweig Nord");
  follower::torGrund g;
  g.Code = "weiche-mitlaeufer-fremd";
  // The reason names a turnout other than v, so the sentence must speak of the partner that is
  // booked.
  g.WeicheID = "W2";
  g.Weiche = "Partner";
  EXPECT_EQ(umstellSatz(v, g), "Weiche Partner gebucht — nicht umgestellt");
  g.Code = "turnout-foreign";
  // Now the reason names v itself, and v's own name is used although g.Weiche still holds
  // "Partner".
  g.WeicheID = "W1";
  EXPECT_EQ(umstellSatz(v, g), "Weiche Abzweig Nord gebucht — nicht umgestellt");
}

TEST(Umstellen, AvailabilityMapDecidesWhenThere) {
  // Answers yes throughout, so a false result below can only come from the map. The device is the
  // fallback for a missing map, not for a missing entry.
  auto geraet = [](const std::string&) { return true; };
  const std::map<std::string, bool> aktiv = {{"a", true}, {"b", false}};
  EXPECT_TRUE(melderLebtNachAuskunft(&aktiv, "a", geraet));
  EXPECT_FALSE(melderLebtNachAuskunft(&aktiv, "b", geraet));
  EXPECT_FALSE(melderLebtNachAuskunft(&aktiv, "c", geraet)) << "missing from the map";
  EXPECT_TRUE(melderLebtNachAuskunft(nullptr, "c", geraet));
}

// W1 stored at 0; the dispatcher's rules report a wire partner for W1 whenever asked.
struct SperreBank {
  fahrstrasse::dispatcher d;
  fahrstrasse::regelSlots regeln;
  fahrstrasse::dispatchWorld w;
  int partnerGefragt = 0;
  // The dispatcher keeps a pointer to regeln and the hook captures this, so a bank must stay where
  // it was built; copying or moving it would leave both pointing at the old one.
  SperreBank() {
    w.turnoutPos["W1"] = 0;
    w.turnoutPos["W2"] = 0;
    regeln.mitlaeuferGrund = [this](const fahrstrasse::dispatcher&, const std::string&,
                                    const follower::FollowerHop& hop,
                                    const fahrstrasse::dispatchWorld&)
        -> std::optional<follower::torGrund> {
      ++partnerGefragt;
      // Only a hop whose single turnout is W2 gets the partner reason. One with W1 alone is
      // counted and passes, which lets the tests choose the outcome by id.
      if (hop.Via.size() != 1 || hop.Via[0].ID != "W2") return std::nullopt;
      follower::torGrund g;
      g.Code = "weiche-mitlaeufer-fremd";
      g.WeicheID = "W3";
      g.Weiche = "Partner";
      g.Wer = "X";
      return g;
    };
    d.regeln = &regeln;
  }
};

TEST(Umstellen, SwitchingLock) {
  SperreBank b;
  FollowerVia w1 = weiche("W1", "", "3.1", 1);
  w1.Pos = 1;
  // Reserves W1 for train U: T is refused and U passes. W1 is not yet marked occupied, so the
  // reason can only be the reservation.
  b.d.resTurnout[follower::turnoutKey(w1)] = {"U", 1};
  std::optional<follower::torGrund> g = umstellSperre(&b.d, "T", w1, b.w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Code, "turnout-foreign");
  EXPECT_EQ(g->Wer, "U");
  EXPECT_TRUE(g->Umstellen);
  EXPECT_FALSE(umstellSperre(&b.d, "U", w1, b.w)) << "the own reservation";
  // Lying right: neither occupied nor foreign, but its partners are still asked.
  FollowerVia richtig = w1;
  richtig.Pos = 0;
  b.w.turnoutOccupied[follower::turnoutKey(w1)] = true;
  // The calls above may have asked the rule too, so the count starts again to measure this one
  // check.
  b.partnerGefragt = 0;
  EXPECT_FALSE(umstellSperre(&b.d, "T", richtig, b.w));
  EXPECT_EQ(b.partnerGefragt, 1);
  FollowerVia w2 = weiche("W2", "", "", 2);
  w2.Pos = 0;
  // W2 already lies at its stored 0, so neither occupancy nor a reservation stops it, only the
  // partner that would move along.
  g = umstellSperre(&b.d, "T", w2, b.w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Code, "weiche-mitlaeufer-fremd");
  EXPECT_TRUE(g->Umstellen);
  EXPECT_EQ(umstellSatz(w2, *g), "Weiche Partner gebucht — nicht umgestellt");
  // Without a dispatcher only occupancy counts.
  g = umstellSperre(nullptr, "T", w1, b.w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Code, "turnout-occupied");
  EXPECT_FALSE(umstellSperre(nullptr, "T", w2, b.w));
  // The hop's check names the hop's block.
  follower::routeHop h;
  h.Block = "C";
  h.Via = {richtig, w2};
  // The rule answers only for a hop of one turnout, so the refusal shows that the two turnouts are
  // asked one at a time. The single check knows no block; this one adds "C".
  g = umstellSperreHop(&b.d, "T", h, b.w);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Block, "C");
}

TEST(Umstellen, BookingWindowEndsBeforeTheFirstLockedHop) {
  SperreBank b;
  // Position 0 equals the stored one, so no hop needs switching and only the partner rule can lock
  // it: W2 refuses, W1 passes.
  auto hop = [](std::string block, std::string weicheId) {
    follower::routeHop h;
    h.Block = std::move(block);
    FollowerVia v = weiche(std::move(weicheId), "", "", 1);
    v.Pos = 0;
    h.Via = {v};
    return h;
  };
  // Hop 0 refuses but is where the train stands; hop 2 refuses.
  const std::vector<follower::routeHop> hops = {hop("A", "W2"), hop("B", "W1"), hop("C", "W2"),
                                                hop("D", "W1"), hop("E", "W1")};
  // The result is a number of hops, not an index: hops 0 and 1 stay in the window and it closes
  // before hop 2.
  EXPECT_EQ(fensterOhneUmstellen(&b.d, "T", hops, 5, b.w), 2);
  b.partnerGefragt = 0;
  EXPECT_EQ(fensterOhneUmstellen(&b.d, "T", hops, 1, b.w), 1);
  EXPECT_EQ(b.partnerGefragt, 0) << "a window of one checks nothing";
  const std::vector<follower::routeHop> frei = {hop("A", "W1"), hop("B", "W1")};
  // With no locked hop the wanted size comes back as it is, 7, although the route has just two
  // hops.
  EXPECT_EQ(fensterOhneUmstellen(&b.d, "T", frei, 7, b.w), 7);
}

TEST(Umstellen, Crossings) {
  follower::FollowerTopo topo;
  follower::FollowerBlock a;
  a.ID = "A";
  follower::FollowerHop h;
  h.Block = "B";
  h.Teile = {{.Art = "gleis", .ID = "k2", .Name = "Kreuzung Ost"}, {.Art = "gleis", .ID = "g1"}};
  h.Pieces = {{.ID = "k1"}, {.ID = "k2"}};
  h.Kreuzungen = {"alt"};
  a.Ends = {{}, {h}};
  topo.Blocks = {a};
  // An empty set of crossings leaves the entries a hop already has.
  kreuzungenEintragen(&topo, {});
  EXPECT_EQ(topo.Blocks[0].Ends[1][0].Kreuzungen, std::vector<std::string>{"alt"});
  // Now "alt" is replaced. k2 comes first, from Teile, then k1 from Pieces; k2 is not entered
  // twice, and g1 is no crossing.
  kreuzungenEintragen(&topo, {"k1", "k2"});
  const follower::FollowerHop& mit = topo.Blocks[0].Ends[1][0];
  EXPECT_EQ(mit.Kreuzungen, (std::vector<std::string>{"k2", "k1"}));

  fahrstrasse::dispatcher d;
  EXPECT_FALSE(kreuzungGebucht(d, "T", mit)) << "no routes held";
  auto route = std::make_shared<follower::heldRoute>();
  route->trainID = "U";
  follower::routeHop r0, r1;
  r0.Block = "X";
  r1.Block = "Y";
  r1.Kreuzungen = {"k1"};
  // Hop 1 holds the crossing and bookedTo is the last booked index, so 1 includes it. The route is
  // shared with the dispatcher, so the changes further down take effect there without entering it
  // again.
  route->hops = {r0, r1};
  route->bookedTo = 1;
  d.held["U"] = route;
  std::optional<follower::torGrund> g = kreuzungGebucht(d, "T", mit);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Code, "kreuzung-gebucht");
  EXPECT_EQ(g->Block, "B");
  // k1 has no entry in Teile to take a name from, so its id serves as the name; k2 below is found
  // there as "Kreuzung Ost".
  EXPECT_EQ(g->WeicheID, "k1");
  EXPECT_EQ(g->Weiche, "k1");
  EXPECT_EQ(g->Wer, "U");
  EXPECT_FALSE(g->Umstellen);
  EXPECT_FALSE(kreuzungGebucht(d, "U", mit)) << "the own route";
  route->hops[1].Kreuzungen = {"k2"};
  g = kreuzungGebucht(d, "T", mit);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Weiche, "Kreuzung Ost");
  // Released, or its entry already cleared: no longer in the way.
  route->einfahrtFrei[1] = true;
  // Each of the three ways is tried alone: hop 1's entry is cleared, then releasedTo reaches 1,
  // then bookedTo ends at 0. The earlier one is undone each time, so it cannot hide the next.
  EXPECT_FALSE(kreuzungGebucht(d, "T", mit));
  route->einfahrtFrei.clear();
  route->releasedTo = 1;
  EXPECT_FALSE(kreuzungGebucht(d, "T", mit));
  route->releasedTo = -1;
  route->bookedTo = 0;
  EXPECT_FALSE(kreuzungGebucht(d, "T", mit)) << "only planned, not booked";
}

}  // namespace
}  // namespace talvor::server
