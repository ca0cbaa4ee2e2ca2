// The release behind the tail on a row of blocks A → B → C → D: whole hops once the tail and the
// release distance are past and the next hop was entered long enough ago, entry turnouts by
// their tail distances, the body walked back, the head of a standing train, the tail distances
// of a new map and the own tail in a route's snapshot.
#include <gtest/gtest.h>

#include <chrono>

#include "fahrstrasse/distanz.h"
#include "fahrstrasse/heck.h"

namespace talvor::fahrstrasse {
namespace {

using namespace std::chrono_literals;
using follower::FollowerVia;

FollowerVia weiche(const std::string& id, int64_t addr, double heckCm = 0, bool feder = false) {
  FollowerVia v;
  v.ID = id;
  v.Itf = "s";
  v.Addr = addr;
  v.Proto = "dcc";
  v.Pos = 1;
  v.HeckAbstandCm = heckCm;
  v.Spring = feder;
  return v;
}

follower::FollowerBlock block(const std::string& id, double cm) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  b.Ends.resize(2);
  return b;
}

// Route from A over B, C and D (hops 0, 1, 2), each entered at end 0 over one turnout; D is
// 200 cm long, the others 100 cm; the head stands in D heading to end 1.
struct Reihe {
  follower::FahrKarte karte;
  dispatcher d;
  follower::heldRoute r;
  follower::followerTrainState st;
  follower::BlockBelegung belegt;
  base::Time t0 = base::Time::fromUnix(1'000'000);
  int federn = 0;

  Reihe() {
    karte["A"] = block("A", 100);
    karte["B"] = block("B", 100);
    karte["C"] = block("C", 100);
    karte["D"] = block("D", 200);
    r.trainID = "T";
    r.from = "A";
    const char* bl[] = {"B", "C", "D"};
    for (int i = 0; i < 3; ++i) {
      follower::routeHop h;
      h.Block = bl[i];
      h.ToEnd = 0;
      h.Via = {weiche("W" + std::to_string(i), 10 + i)};
      r.hops.push_back(h);
      d.resBlock[h.Block] = {"T", -1};
      d.resTurnout[follower::turnoutKey(h.Via[0])] = {"T", 1};
    }
    r.bookedTo = r.confirmedTo = 2;
    r.headHop = 2;
    st.BlockID = "D";
    st.ForwardEnd = 1;
  }
  heckLage lage(double lenCm, follower::FollowerSafety s = {}) {
    heckLage l;
    l.d = &d;
    l.train = "T";
    l.lenCm = lenCm;
    l.st = &st;
    l.bloecke = &karte;
    l.belegt = &belegt;
    l.safety = s;
    l.now = t0;
    l.federZurueck = [this](const FollowerVia&) { ++federn; };
    return l;
  }
  bool reserviert(const std::string& addr) const {
    return d.resTurnout.contains("s|" + addr + "|dcc");
  }
};

TEST(Heckfreigabe, EinHopGehtErstMitFreigabeAbstandUndHaltezeit) {
  struct Fall {
    double posCm;
    base::Duration seitC;
    double timeS, distCm;
    int64_t released;
  };
  // 100 cm train: the release distance is 120 cm (B's far end lies 100 cm behind D's entry).
  const Fall faelle[] = {
      {19, 10s, 0, 0, -1},    {20, 2s, 0, 0, 0},     {20, 1900ms, 0, 0, -1},
      {20, 4900ms, 5, 0, -1}, {20, 5s, 5, 0, 0},     {20, 2s, 1.5, 0, 0},
      {20, 1900ms, 1.5, 0, -1}, {20, 2s, 0, -3, 0},  {29, 2s, 0, 30, -1},
      {30, 2s, 0, 30, 0},     {150, 10s, 0, 0, 1},    {20, 240h, 1e300, 0, -1},
  };
  for (const Fall& f : faelle) {
    Reihe a;
    a.st.PosCm = f.posCm;
    a.r.enteredAt[1] = a.t0.add(-f.seitC);
    a.r.enteredAt[2] = a.t0.add(-f.seitC);
    const bool los = maybeReleaseTail(a.lage(100, {.DistCm = f.distCm, .TimeS = f.timeS}), &a.r);
    SCOPED_TRACE(testing::Message() << "pos " << f.posCm << " timeS " << f.timeS);
    EXPECT_EQ(a.r.releasedTo, f.released);
    EXPECT_EQ(los, f.released >= 0);
    EXPECT_EQ(a.d.resBlock.contains("B"), f.released < 0);
    EXPECT_EQ(a.reserviert("10"), f.released < 0);
    EXPECT_TRUE(a.d.resBlock.contains("D"));
  }
}

// The pass over the route's blocks as the train's kept lookups give them releases what the
// pass with its own lookups releases: whole hops, entry turnouts behind the head and at it,
// with hops that carry no turnout, a block the map lacks and a lookup kept from a route since
// cut at its start.
TEST(Heckfreigabe, GemerkteBloeckeGebenDieselbeFreigabe) {
  struct Fall {
    double posCm;
    base::Duration seit;
    bool ohneWeicheC;
    bool ohneBlockC;
    bool gekuerzt;
  };
  const Fall faelle[] = {
      {20, 10s, false, false, false}, {150, 10s, false, false, false},
      {150, 10s, true, false, false}, {60, 10s, true, false, false},
      {150, 1s, true, false, false},  {150, 10s, false, true, false},
      {150, 10s, true, false, true},  {30, 10s, false, false, true},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(testing::Message() << "pos " << f.posCm << " ohne Weiche " << f.ohneWeicheC
                                    << " ohne Block " << f.ohneBlockC << " gekürzt " << f.gekuerzt);
    Reihe eigen, gemerkt;
    hopBloecke hb;
    for (Reihe* a : {&eigen, &gemerkt}) {
      a->st.PosCm = f.posCm;
      a->r.enteredAt[1] = a->t0.add(-f.seit);
      a->r.enteredAt[2] = a->t0.add(-f.seit);
      if (f.ohneWeicheC) a->r.hops[1].Via.clear();
      if (f.ohneBlockC) a->karte.erase("C");
    }
    if (f.gekuerzt) {
      // Looked up for the whole route, then its first hop given back and cut off.
      hb.fuellenGemerkt(gemerkt.karte, gemerkt.r);
      for (int64_t i = -1; i < 3; ++i) hb.hop(i);
      for (Reihe* a : {&eigen, &gemerkt}) {
        a->r.releasedTo = 0;
        a->r.trimReleased();
      }
    }
    hb.fuellenGemerkt(gemerkt.karte, gemerkt.r);
    heckLage l = gemerkt.lage(100);
    l.hopB = &hb;
    const bool los = maybeReleaseTail(l, &gemerkt.r);
    EXPECT_EQ(los, maybeReleaseTail(eigen.lage(100), &eigen.r));
    EXPECT_EQ(gemerkt.r.releasedTo, eigen.r.releasedTo);
    EXPECT_EQ(gemerkt.r.einfahrtFrei, eigen.r.einfahrtFrei);
    EXPECT_EQ(gemerkt.d.resBlock.size(), eigen.d.resBlock.size());
    for (const auto& [b, res] : eigen.d.resBlock) EXPECT_TRUE(gemerkt.d.resBlock.contains(b)) << b;
    for (const char* w : {"10", "11", "12"})
      EXPECT_EQ(gemerkt.reserviert(w), eigen.reserviert(w)) << w;
    EXPECT_EQ(gemerkt.federn, eigen.federn);
  }
  // The cases reach every part of the pass: a hop released, and an entry turnout let go.
  Reihe a;
  hopBloecke hb;
  a.st.PosCm = 150;
  a.r.enteredAt[1] = a.r.enteredAt[2] = a.t0.add(-10s);
  hb.fuellenGemerkt(a.karte, a.r);
  heckLage l = a.lage(100);
  l.hopB = &hb;
  EXPECT_TRUE(maybeReleaseTail(l, &a.r));
  EXPECT_EQ(a.r.releasedTo, 1);
  EXPECT_FALSE(a.reserviert("10"));
}

TEST(Heckfreigabe, BelegterAeltesterBlockHaeltAlleSpaeterenUndFremdesBleibt) {
  Reihe a;
  a.st.PosCm = 150;
  a.r.enteredAt[1] = a.t0.add(-10s);
  a.r.enteredAt[2] = a.t0.add(-10s);
  a.belegt["B"] = true;
  EXPECT_FALSE(maybeReleaseTail(a.lage(100), &a.r));
  EXPECT_EQ(a.r.releasedTo, -1);
  EXPECT_TRUE(a.d.resBlock.contains("C"));
  // C's entry turnout is behind the tail all the same.
  EXPECT_FALSE(a.reserviert("11"));
  EXPECT_TRUE(a.r.einfahrtFrei[1]);

  // B free: both hops go; C's turnout now belongs to the switching run and stays, unrecorded.
  a.belegt["B"] = false;
  a.d.resTurnout["s|11|dcc"].owner = "stelllauf";
  EXPECT_TRUE(maybeReleaseTail(a.lage(100), &a.r));
  EXPECT_EQ(a.r.releasedTo, 1);
  EXPECT_EQ(a.d.resTurnout["s|11|dcc"].owner, "stelllauf");
  // W1 before, W0 now, and D's entry turnout with the head hop.
  EXPECT_EQ(a.federn, 3);

  // Facing the entry after turning in D: nothing.
  Reihe b;
  b.st.PosCm = 150;
  b.st.ForwardEnd = 0;
  b.r.enteredAt[1] = b.t0.add(-10s);
  EXPECT_FALSE(maybeReleaseTail(b.lage(100), &b.r));
}

TEST(Heckfreigabe, ZweimalBefahreneWeicheUndWiederkehrenderBlockBleiben) {
  Reihe a;
  // Hop 2 passes hop 0's turnout again and the route comes back to B after D.
  a.r.hops[2].Via.push_back(weiche("W0", 10));
  follower::routeHop zurueck;
  zurueck.Block = "B";
  zurueck.ToEnd = 1;
  zurueck.Via = {weiche("W0", 10)};
  a.r.hops.push_back(zurueck);
  a.r.bookedTo = 3;
  a.st.PosCm = 150;
  a.r.enteredAt[1] = a.t0.add(-10s);
  a.r.enteredAt[2] = a.t0.add(-10s);
  EXPECT_TRUE(maybeReleaseTail(a.lage(100), &a.r));
  EXPECT_EQ(a.r.releasedTo, 1);
  EXPECT_TRUE(a.d.resBlock.contains("B"));
  EXPECT_FALSE(a.d.resBlock.contains("C"));
  EXPECT_TRUE(a.reserviert("10"));
  EXPECT_FALSE(a.reserviert("11"));
  // W0 while kept, W1, and W2 with D's entry; W0 of that entry is booked again ahead.
  EXPECT_EQ(a.federn, 3);
}

// 200 cm train, 20 cm safety distance, head 150 cm into its block behind three turnouts.
struct Einfahrt : Reihe {
  Einfahrt() {
    r.hops.resize(1);
    r.hops[0].Via = {weiche("W80", 80, 80), weiche("W50", 50, 50), weiche("F", 99, 100, true)};
    for (const FollowerVia& v : r.hops[0].Via) d.resTurnout[follower::turnoutKey(v)] = {"T", 1};
    r.bookedTo = r.confirmedTo = 0;
    r.headHop = 0;
    r.enteredAt[0] = t0.add(-3s);
    st.BlockID = "B";
    st.PosCm = 150;
    karte["B"].CmLen = 200;
  }
};

TEST(Heckfreigabe, EinfahrtWeichenNachIhremHeckabstand) {
  Einfahrt a;
  const einfahrtLage lage = heckEinfahrtLage(a.r.hops[0].Via, false, 150, 220);
  EXPECT_EQ(lage.unter, (std::set<std::string>{"s|50|dcc"}));
  EXPECT_TRUE(lage.haelt);
  EXPECT_DOUBLE_EQ(lage.restCm, 20);
  maybeReleaseTail(a.lage(200, {.DistCm = 20}), &a.r);
  EXPECT_FALSE(a.reserviert("80"));
  EXPECT_TRUE(a.reserviert("50"));
  EXPECT_TRUE(a.reserviert("99"));
  EXPECT_FALSE(a.r.einfahrtFrei.contains(0));

  // Too early after the entry, or both under the tail: nothing goes.
  Einfahrt frueh;
  frueh.r.enteredAt[0] = frueh.t0.add(-1s);
  maybeReleaseTail(frueh.lage(200, {.DistCm = 20}), &frueh.r);
  EXPECT_TRUE(frueh.reserviert("80"));
  Einfahrt beide;
  beide.st.PosCm = 130;
  maybeReleaseTail(beide.lage(200, {.DistCm = 20}), &beide.r);
  EXPECT_TRUE(beide.reserviert("80"));

  // All of it past: everything goes and the entry is free.
  Einfahrt ganz;
  ganz.karte["B"].CmLen = 300;
  ganz.st.PosCm = 220;
  maybeReleaseTail(ganz.lage(200, {.DistCm = 20}), &ganz.r);
  EXPECT_FALSE(ganz.reserviert("80") || ganz.reserviert("50") || ganz.reserviert("99"));
  EXPECT_TRUE(ganz.r.einfahrtFrei[0]);
}

TEST(Heckfreigabe, MelderHaeltDieEinfahrt) {
  FollowerVia ohne = weiche("W", 5);
  FollowerVia mit = weiche("W", 5);
  mit.FbAddr = "7";
  dispatchWorld w;
  EXPECT_TRUE(heckMelderHaelt(&w, true, "T", ohne));
  EXPECT_FALSE(heckMelderHaelt(&w, false, "T", ohne));
  EXPECT_TRUE(heckMelderHaelt(nullptr, false, "T", mit));
  EXPECT_FALSE(heckMelderHaelt(&w, false, "T", mit));
  w.turnoutKoerper["s|5|dcc"] = "T";
  EXPECT_FALSE(heckMelderHaelt(&w, false, "T", mit));
  w.melderKontakte["s|5|dcc"] = "s";
  EXPECT_TRUE(heckMelderHaelt(&w, false, "T", mit));
  w.melderKontakte.clear();
  w.turnoutKoerper["s|5|dcc"] = "U";
  EXPECT_TRUE(heckMelderHaelt(&w, false, "T", mit));
  w.turnoutKoerper.clear();
  w.turnoutOhneBild["s|5|dcc"] = true;
  EXPECT_TRUE(heckMelderHaelt(&w, false, "T", mit));
}

TEST(Heckfreigabe, KoerperUeberDasStrassenEnde) {
  follower::FahrKarte k;
  k["B"] = block("B", 100);
  k["C"] = block("C", 100);
  follower::FollowerHop bc;
  bc.Block = "C";
  bc.ToEnd = 0;
  bc.ConnCm = 30;
  k["B"].Ends[1].push_back(bc);
  follower::FollowerHop cb;
  cb.Block = "B";
  cb.ToEnd = 1;
  cb.ConnCm = 30;
  k["C"].Ends[0].push_back(cb);
  follower::heldRoute r;
  r.from = "A";
  follower::routeHop h;
  h.Block = "B";
  r.hops.push_back(h);
  follower::followerTrainState st;
  st.BlockID = "C";
  st.ForwardEnd = 1;
  st.PosCm = 70;
  EXPECT_FALSE(zugHatStrasseVerlassen(k, 100, &st, &r, {}, {}));
  st.PosCm = 90;
  EXPECT_TRUE(zugHatStrasseVerlassen(k, 100, &st, &r, {}, {}));
  st.BlockID = "B";
  EXPECT_FALSE(zugHatStrasseVerlassen(k, 100, &st, &r, {}, {}));
  st.BlockID = "X";
  EXPECT_FALSE(zugHatStrasseVerlassen(k, 100, &st, &r, {}, {}));
  // A turnout lying against the hop is not followed.
  k["C"].Ends[0][0].Via.push_back(weiche("W", 5));
  st.BlockID = "C";
  st.PosCm = 70;
  EXPECT_TRUE(zugHatStrasseVerlassen(k, 100, &st, &r, {{"W", 0}}, {}));
  EXPECT_FALSE(zugHatStrasseVerlassen(k, 100, &st, &r, {{"W", 1}}, {}));
}

TEST(Heckfreigabe, KopfImStandUndHeckUeberDerEinfahrt) {
  Reihe a;
  a.r.headHop = 1;
  a.st.BlockID = "D";
  a.st.StepTs = a.t0.add(-10s);
  a.st.AnchorTs = a.st.StepTs.add(2s);
  EXPECT_TRUE(kopfImStandNachziehen(&a.r, &a.st, 500, a.t0));
  EXPECT_EQ(a.r.headHop, 2);
  EXPECT_EQ(a.r.enteredAt[2], a.t0);
  a.r.headHop = 1;
  a.st.AnchorTs = a.st.StepTs.add(4s);
  EXPECT_FALSE(kopfImStandNachziehen(&a.r, &a.st, 500, a.t0));
  EXPECT_EQ(a.r.headHop, 1);

  // 100 cm with 20 cm safety in a 200 cm block entered at end 0.
  a.r.headHop = 2;
  a.st.PosCm = 110;
  EXPECT_TRUE(heckStehtUeber(100, &a.st, &a.r, a.karte, {}));
  a.r.einfahrtFrei[2] = true;
  EXPECT_FALSE(heckStehtUeber(100, &a.st, &a.r, a.karte, {}));
  a.st.PosCm = 120;
  a.r.einfahrtFrei.clear();
  EXPECT_FALSE(heckStehtUeber(100, &a.st, &a.r, a.karte, {}));
  a.st.PosCm = 100;
  EXPECT_TRUE(heckStehtUeber(100, &a.st, nullptr, a.karte, {}));
  a.st.PosCm = 180;
  EXPECT_FALSE(heckStehtUeber(100, &a.st, nullptr, a.karte, {.DistCm = 50}));
}

TEST(Heckfreigabe, HeckGehaltenNenntWeichenUndBloecke) {
  Reihe a;
  a.r.hops[2].Via[0].Name = "Weiche am Tor";
  const auto teile = heckGehalten(a.d, "T", a.r, [](const std::string& b) { return "Gleis " + b; });
  std::vector<std::string> namen;
  for (const heckTeil& t : teile) namen.push_back(t.key + "=" + t.name);
  EXPECT_EQ(namen, (std::vector<std::string>{"w:s|10|dcc=Weiche W0", "b:B=Gleis B",
                                             "w:s|11|dcc=Weiche W1", "b:C=Gleis C",
                                             "w:s|12|dcc=Weiche am Tor"}));
}

TEST(Heckfreigabe, HeckAbstaendeAusDerNeuenKarte) {
  follower::FahrKarte k;
  k["A"] = block("A", 100);
  k["B"] = block("B", 100);
  follower::FollowerHop ab;
  ab.Block = "B";
  ab.Via.push_back(weiche("W1", 5, 40));
  ab.Via.push_back(weiche("W2", 6, 15));
  k["A"].Ends[1].push_back(ab);
  dispatcher d;
  auto r = std::make_shared<follower::heldRoute>();
  r->from = "A";
  follower::routeHop h;
  h.Block = "B";
  h.Via = {weiche("W1", 5), weiche("W2", 6)};
  r->hops.push_back(h);
  d.held["T"] = r;
  heckAbstaendeAuffrischen(&d, k);
  heckAbstaendeAuffrischen(&d, k);
  EXPECT_EQ(r->hops[0].Via[0].HeckAbstandCm, 40);
  EXPECT_EQ(r->hops[0].Via[1].HeckAbstandCm, 15);

  // A parallel connection alike but for its distances: nobody knows which, all 0.
  follower::FollowerHop parallel = ab;
  parallel.Via[0].HeckAbstandCm = 60;
  k["A"].Ends[1].push_back(parallel);
  heckAbstaendeAuffrischen(&d, k);
  EXPECT_EQ(r->hops[0].Via[0].HeckAbstandCm, 0);
  k["A"].Ends[1].pop_back();
  // A turnout without id, or a hop off a turntable bridge: no match.
  r->hops[0].Via[1].ID.clear();
  EXPECT_FALSE(wegAbstaende(k, "A", r->hops[0]).gefunden);
  r->hops[0].Via[1].ID = "W2";
  r->hops[0].VonEnde = 1;
  EXPECT_FALSE(wegAbstaende(k, "A", r->hops[0]).gefunden);
}

TEST(Heckfreigabe, EigenesHeckAufDerEinfahrt) {
  Einfahrt a;
  auto r = std::make_shared<follower::heldRoute>(a.r);
  a.d.held["T"] = r;
  dispatchWorld w;
  w.karte = &a.karte;
  w.turnoutOccupied["s|50|dcc"] = true;
  eigenesHeckEintragen(a.d, "T", r.get(), 200, &a.st, w);
  EXPECT_EQ(w.eigenesHeck, (std::map<std::string, std::string>{{"s|80|dcc", "Weiche W80"},
                                                              {"s|99|dcc", "Weiche F"}}));
  EXPECT_EQ(w.turnoutKoerper["s|80|dcc"], "T");
  dispatchWorld drin;
  drin.karte = &a.karte;
  eigenesHeckEintragen(a.d, "T", r.get(), 100, &a.st, drin);
  EXPECT_TRUE(drin.eigenesHeck.empty());
}

TEST(Heckfreigabe, SaegeEtappeUndSaegeVia) {
  std::vector<follower::routeHop> hops(3);
  hops[0].Via = {weiche("A", 1)};
  hops[1].Kopf = true;
  hops[1].Via = {weiche("B", 2)};
  hops[2].Via = {weiche("C", 3)};
  EXPECT_EQ(saegeEtappeWeichen(hops, 0).size(), 1u);
  EXPECT_EQ(saegeEtappeWeichen(hops, 1).size(), 2u);
  follower::heldRoute r;
  r.saegeHalt = 50;
  r.saegeWeiter = {{"s|2|dcc", true}};
  const auto via = saegeVia(&r, {weiche("A", 1, 30), weiche("B", 2, 30)});
  EXPECT_EQ(via[0].HeckAbstandCm, 30);
  EXPECT_EQ(via[1].HeckAbstandCm, 0);
}

}  // namespace
}  // namespace talvor::fahrstrasse
