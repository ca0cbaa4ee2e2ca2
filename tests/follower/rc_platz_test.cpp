// RailCom placement's pure rules on a small line: H — B — C, each block with one sensor of
// interface "f" (H 1.1, B 1.2, C 1.3); H's end 1 leads to B (entering at B's end 0), B's end 1
// to C. Block X shares sensor 1.4 with Y.
#include "follower/rc_platz.h"

#include <gtest/gtest.h>

namespace talvor::follower {
namespace {

using namespace std::chrono_literals;

// Times in these tests are offsets from this fixed instant, so the 5 s limits can be hit to the
// second and no result depends on the machine's clock.
const base::Time kT0 = base::Time::fromUnix(1767225600);

// ToEnd is the end at which the target block is entered, so a train that took this hop runs on
// towards the opposite end. No via is set: these links cross no turnout.
FollowerHop hop(const std::string& ziel, int64_t toEnd) {
  FollowerHop h;
  h.Block = ziel;
  h.ToEnd = toEnd;
  return h;
}

FollowerBlock block(const std::string& id, const std::string& itf, const std::string& addr) {
  FollowerBlock b;
  b.ID = id;
  b.CmLen = 120;
  FollowerMelder m;
  m.Itf = itf;
  m.Addr = addr;
  b.Melders.push_back(m);
  // Both ends must exist before linie() writes to Ends[0] and Ends[1] by index; on an empty vector
  // that would be undefined behaviour.
  b.Ends.resize(2);
  return b;
}

// Neighbours are linked by hand in both directions, so the ends must mirror each other: H's end 1
// enters B at 0, and B's end 0 enters H at 1. X, Y and N have no links; they serve for sensors
// that name no single block.
FahrKarte linie() {
  FahrKarte t;
  t["H"] = block("H", "f", "1.1");
  t["B"] = block("B", "f", "1.2");
  t["C"] = block("C", "f", "1.3");
  t["X"] = block("X", "f", "1.4");
  t["Y"] = block("Y", "f", "1.4");
  t["N"] = block("N", "", "1.5");  // no interface: never matches a channel
  t["H"].Ends[1].push_back(hop("B", 0));
  t["B"].Ends[0].push_back(hop("H", 1));
  t["B"].Ends[1].push_back(hop("C", 0));
  t["C"].Ends[0].push_back(hop("B", 1));
  return t;
}

// The module is fixed at 1, so channel 2 stands for sensor address "1.2", which is B's. The
// directions run parallel to the numbers; left empty, the numbers are read without a direction.
rcFussKanal kanal(int64_t ch, std::vector<int64_t> rc, std::vector<int64_t> dirs = {}) {
  return rcFussKanal{1, ch, std::move(rc), std::move(dirs)};
}

// Passed as the labelling function, so the expected messages show a block as „H“. Texts without
// these quotes got the bare id.
std::string etikett(const std::string& b) { return "„" + b + "“"; }

// The column nach counts from kT0, not from the row before. Both conditions start over with a
// changed direction: the change at 6s gives count 1, at 10s the count is 2 but only 4 s have
// passed, and at 11s exactly 5 s is enough.
TEST(RcFussTest, SteadyOnlyAfterTwoStatesAndFiveSeconds) {
  const FahrKarte t = linie();
  RcFuesse f;
  struct schritt {
    base::Duration nach;
    std::vector<rcFussKanal> kanaele;
    bool stabil;
    int64_t count;
  };
  const std::vector<schritt> folge = {
      {0s, {kanal(2, {3}, {1})}, false, 1},   // first reading
      {2s, {kanal(2, {3}, {1})}, false, 2},   // second state, under 5 s
      {5s, {kanal(2, {3}, {1})}, true, 3},    // both hold
      {6s, {kanal(2, {3}, {0})}, false, 1},   // direction changed: count and 5 s anew
      {10s, {kanal(2, {3}, {0})}, false, 2},  // 4 s since the change
      {11s, {kanal(2, {3}, {0})}, true, 3},
      {12s, {kanal(2, {3}), kanal(3, {3})}, false, 0},  // two blocks read it
      {13s, {kanal(4, {3})}, false, 0},                 // a sensor of two blocks
      {14s, {kanal(5, {3})}, false, 0},                 // a block sensor without interface
      {15s, {kanal(0, {3})}, false, 0},                 // channel 0 is skipped: not read at all
  };
  // One footprint map runs through the whole table, so a row's expectation depends on the rows
  // before it. Inserting or reordering rows shifts the later counts.
  for (const schritt& s : folge) {
    rcFussAktualisieren(t, "f", s.kanaele, f, kT0.add(s.nach));
    SCOPED_TRACE(base::formatDuration(s.nach));
    EXPECT_EQ(rcFussStabil(&f[3], kT0.add(s.nach)), s.stabil);
    EXPECT_EQ(f[3].count, s.count);
  }
  // A null footprint is a permitted argument and reads as not steady, so a caller may pass the
  // result of a failed lookup.
  EXPECT_FALSE(rcFussStabil(nullptr, kT0));
}

TEST(RcFussTest, OnlyTheBeginningInterfaceClearsAFootprint) {
  const FahrKarte t = linie();
  RcFuesse f;
  rcFussAktualisieren(t, "f", {kanal(2, {3}, {1})}, f, kT0);
  rcFussAktualisieren(t, "f", {kanal(2, {3}, {1})}, f, kT0.add(1s));
  // Set by hand so that the clearing below can be seen to reset it along with the block and the
  // direction.
  f[3].misLogged = true;
  // Interface "g" reports no channels, which says nothing about a number last read on "f". Block
  // and count must survive; otherwise two interfaces reporting in turn would keep wiping each
  // other's readings.
  rcFussAktualisieren(t, "g", {}, f, kT0.add(2s));
  EXPECT_EQ(f[3].block, "B");
  EXPECT_EQ(f[3].count, 2);
  // The same empty report from "f" itself does mean that the number is gone, so the footprint
  // falls back to no block and direction -1.
  rcFussAktualisieren(t, "f", {}, f, kT0.add(3s));
  EXPECT_EQ(f[3].block, "");
  EXPECT_EQ(f[3].dir, -1);
  EXPECT_FALSE(f[3].misLogged);
  // An empty map changes nothing at all.
  rcFussAktualisieren({}, "f", {kanal(2, {9})}, f, kT0);
  EXPECT_FALSE(f.contains(9));
}

// The room kept between updates must not carry anything over: after every state, footprints
// updated with one kept room equal those updated with a fresh room each time.
TEST(RcFussTest, AKeptRoomReadsLikeAFreshOne) {
  FahrKarte t = linie();
  // Interface "a" with address "b|7.1" and interface "a|b" with address "7.1" both join to the key
  // "a|b|7.1". Comparing the two parts separately would miss this sensor.
  t["P"] = block("P", "a", "b|7.1");  // read by interface "a|b" on channel 7.1
  struct schritt {
    const char* name;
    std::string itf;
    std::vector<rcFussKanal> kanaele;
    std::string block3;  // number 3's footprint afterwards
    int64_t dir3;
  };
  const std::vector<schritt> folge = {
      {"two numbers", "f", {kanal(2, {3, 4}, {1, 0}), kanal(3, {5})}, "B", 1},
      {"the same again", "f", {kanal(2, {3, 4}, {1, 0}), kanal(3, {5})}, "B", 1},
      {"fewer channels", "f", {kanal(3, {5}, {1})}, "", -1},
      {"one number in two blocks", "f", {kanal(2, {3}), kanal(3, {3}, {0})}, "", -1},
      {"a channel twice, the last direction counts",
       "f",
       {kanal(2, {3}, {1}), kanal(2, {3}, {0})},
       "B",
       0},
      {"zero and negative numbers", "f", {kanal(2, {0, -3, 3}, {1, 1, 1})}, "B", 1},
      {"a sensor of two blocks", "f", {kanal(4, {3}, {1})}, "", -1},
      {"another interface keeps f's", "g", {kanal(2, {6}, {1})}, "", -1},
      {"an interface with a bar", "a|b", {rcFussKanal{7, 1, {8}, {1}}}, "", -1},
      {"again", "a|b", {rcFussKanal{7, 1, {8}, {1}}}, "", -1},
      {"more channels than ever",
       "f",
       {kanal(1, {1}), kanal(2, {2}), kanal(3, {3}, {0}), kanal(4, {4}), kanal(5, {5})},
       "C",
       0},
      {"nothing", "f", {}, "", -1},
  };
  RcFuesse kept;
  RcFuesse frisch;
  // Declared outside the loop on purpose: entries left by a larger state can only show up if the
  // same room serves the smaller state after it. The table therefore shrinks, grows and changes
  // interface.
  rcFussRaum raum;
  for (size_t i = 0; i < folge.size(); ++i) {
    const schritt& s = folge[i];
    SCOPED_TRACE(s.name);
    const base::Time now = kT0.add(std::chrono::seconds(i));
    std::vector<rcFussSicht> sichten;
    for (const rcFussKanal& c : s.kanaele)
      sichten.push_back(rcFussSicht{c.Module, c.Channel, c.RailCom, c.RailComDirs});
    rcFussAktualisierenAus(t, s.itf, sichten, kept, now, raum);
    rcFussAktualisieren(t, s.itf, s.kanaele, frisch, now);
    // Equal sizes, together with kept.at(n) finding each key of frisch, prove that both maps hold
    // the same numbers. It is an ASSERT because the comparison below relies on it.
    ASSERT_EQ(kept.size(), frisch.size());
    for (const auto& [n, f] : frisch) {
      SCOPED_TRACE(n);
      const rcFootprint& k = kept.at(n);
      EXPECT_EQ(k.block, f.block);
      EXPECT_EQ(k.dir, f.dir);
      EXPECT_EQ(k.count, f.count);
      EXPECT_EQ(k.since, f.since);
      EXPECT_EQ(k.itf, f.itf);
    }
    // The operator[] would insert a missing number into frisch alone and upset the next size
    // check; the first row reads number 3, so the entry exists from the start.
    EXPECT_EQ(frisch[3].block, s.block3);
    EXPECT_EQ(frisch[3].dir, s.dir3);
    // The bar's interface finds its sensor through the whole key.
    if (s.itf == "a|b") {
      EXPECT_EQ(frisch.at(8).block, "P");
    }
  }
}

// Loco inversion, block inversion and a learned inversion each swap 0 and 1, so two cancel out and
// three swap once: 1 becomes 0, 1, then 0. "off" on either side, or a reading other than 0 and 1,
// gives -1.
TEST(RcPlatzTest, EffectiveEnd) {
  struct fall {
    int64_t r;
    std::string lok, block;
    bool gelernt;
    int64_t ende;
  };
  for (const fall& c : std::vector<fall>{{1, "", "", false, 1},
                                         {1, "invert", "", false, 0},
                                         {1, "invert", "invert", false, 1},
                                         {1, "invert", "invert", true, 0},
                                         {0, "", "", true, 1},
                                         {1, "off", "", false, -1},
                                         {1, "", "off", false, -1},
                                         {2, "", "", false, -1},
                                         {-1, "", "", false, -1}})
    EXPECT_EQ(rcWirksamesEnde(c.r, c.lok, c.block, c.gelernt), c.ende)
        << c.r << " " << c.lok << " " << c.block << " " << c.gelernt;
  // A learned inversion is folded into the mode here: on top of "invert" it cancels to the empty
  // mode, while "off" stays "off" because there is no direction to turn.
  EXPECT_EQ(rcRichtungFuerModus("invert", true), "");
  EXPECT_EQ(rcRichtungFuerModus("off", true), "off");
  EXPECT_EQ(rcRichtungFuerModus("invert", false), "invert");
}

// The string "true", the number 1, a missing key, settings of the wrong type and a null document
// must all leave relocation off, without an exception. Moving a train by itself needs an explicit
// JSON true.
TEST(RcPlatzTest, RelocationSwitchOnlyAsTrue) {
  auto model = [](const std::string& text) {
    json::Value v;
    EXPECT_TRUE(json::unmarshal(text, v)) << text;
    return v;
  };
  EXPECT_TRUE(rcUmsetzenAusPlan(model(R"({"settings":{"railcom":{"umsetzen":true}}})")));
  for (const char* aus : {R"({"settings":{"railcom":{"umsetzen":"true"}}})",
                          R"({"settings":{"railcom":{"umsetzen":1}}})",
                          R"({"settings":{"railcom":{}}})", R"({"settings":[]})", "null"})
    EXPECT_FALSE(rcUmsetzenAusPlan(model(aus))) << aus;
}

TEST(RcPlatzTest, ReasonsInTheirOrder) {
  // Far enough after kT0 that the times set back by a few seconds below remain ordinary, non-zero
  // times.
  const base::Time now = kT0.add(60s);
  // Starts with each obstacle present at once, so the answer shows which one is checked first. The
  // two times lie 2 s and 1 s back, both inside the 5 s limits.
  rcUmsetzFakten alles{.schalter = false,
                       .heimBelegt = true,
                       .heimFreiSeit = now.add(-2s),
                       .zielUnterKoerper = true,
                       .zielHinten = true,
                       .andereLok = "Lok „V2“ des Zuges liest noch in H",
                       .umgesetztAt = now.add(-1s)};
  // Each row clears the obstacle of the row before.
  const std::vector<std::pair<std::function<void(rcUmsetzFakten&)>, std::string>> folge = {
      {[](rcUmsetzFakten&) {},
       "der Melder unter dem Zug meldet noch belegt oder ist nicht auswertbar"},
      {[](rcUmsetzFakten& f) { f.heimBelegt = false; },
       "der Melder unter dem Zug ist noch keine 5s frei"},
      {[&](rcUmsetzFakten& f) { f.heimFreiSeit = now.add(-5s); },
       "das Ziel liegt unter einem Zugkörper"},
      {[](rcUmsetzFakten& f) { f.zielUnterKoerper = false; },
       "das Ziel liegt direkt hinter dem Zug — dort kann sein eigenes Heck stehen"},
      {[](rcUmsetzFakten& f) { f.zielHinten = false; }, "Lok „V2“ des Zuges liest noch in H"},
      {[](rcUmsetzFakten& f) { f.andereLok.clear(); }, "Nachlauf nach dem letzten Umsetzen"},
      {[&](rcUmsetzFakten& f) { f.umgesetztAt = now.add(-5s); }, "„Umsetzen per RailCom“ ist aus"},
      {[](rcUmsetzFakten& f) { f.schalter = true; }, ""},
  };
  // The changes add up in the one struct, so the row order is the order of the checks. The switch
  // comes last: "ist aus" is reported only when nothing else stands in the way. Both times pass at
  // exactly 5 s.
  for (const auto& [aendern, grund] : folge) {
    aendern(alles);
    EXPECT_EQ(rcUmsetzenGrund(now, alles), grund);
  }
  // A zero time means that no free moment was noted. It must count as not yet free long enough;
  // taken as a plain time, it would look like a very long free period.
  alles.heimFreiSeit = base::Time{};
  EXPECT_EQ(rcUmsetzenGrund(now, alles), "der Melder unter dem Zug ist noch keine 5s frei");
}

TEST(RcPlatzTest, TargetBehindTheTrainAndEdgeDirection) {
  const FahrKarte t = linie();
  // B lies behind H's end 1: behind a train leaving through end 0, ahead of one leaving through 1.
  EXPECT_TRUE(zielHinterDemZug(t, "H", 0, "B"));
  EXPECT_FALSE(zielHinterDemZug(t, "H", 1, "B"));
  // With the direction unknown (-1), a neighbour at either end may hold the train's tail, so B
  // counts as behind. A block missing from the map has no neighbours and gives false.
  EXPECT_TRUE(zielHinterDemZug(t, "H", -1, "B"));
  EXPECT_FALSE(zielHinterDemZug(t, "Q", -1, "B"));

  // The direction is the end opposite the entry: from H the train enters B at end 0 and heads for
  // 1, from C it enters at 1 and heads for 0.
  EXPECT_EQ(richtungAusKante(t, "H", "B"), std::optional<int64_t>(1));
  EXPECT_EQ(richtungAusKante(t, "C", "B"), std::optional<int64_t>(0));
  EXPECT_EQ(richtungAusKante(t, "H", "C"), std::nullopt);  // two hops away
  EXPECT_EQ(richtungAusKante(t, "B", "B"), std::nullopt);
  FahrKarte zwei = t;
  // This way enters B at end 1, the first one at end 0, so the two would give opposite directions.
  // The answer must then be empty rather than the first match.
  zwei["H"].Ends[0].push_back(hop("B", 1));  // a second way from H to B
  EXPECT_EQ(richtungAusKante(zwei, "H", "B"), std::nullopt);
}

TEST(RcPlatzTest, HomeFreeAndOtherLocos) {
  const FahrKarte t = linie();
  MelderBelegung occ;
  EXPECT_FALSE(heimMelderBekannt(t, "H", occ));  // its interface sent nothing yet
  // Address 9.9 is not H's sensor. One entry from interface "f" is enough, since it shows that the
  // interface reports at all and H's missing 1.1 can be read as free.
  occ["f"]["9.9"] = false;
  EXPECT_TRUE(heimMelderBekannt(t, "H", occ));
  EXPECT_FALSE(heimMelderBekannt(t, "N", occ));
  // N's sensor names no interface, so a reporting interface proves nothing for it; it becomes
  // known once its address 1.5 appears under some interface.
  occ["g"]["1.5"] = false;
  EXPECT_TRUE(heimMelderBekannt(t, "N", occ));

  RcFuesse f;
  f[3];
  const std::map<int64_t, std::string> zugVon = {{3, "T"}};
  std::map<std::string, std::string> platz = {{"T", "H"}};
  BlockBelegung blockOcc = {{"H", true}};
  rcUmsetzenHeimVormerken(f, zugVon, platz, t, occ, blockOcc, kT0);
  EXPECT_TRUE(f[3].heimFreiSeit.isZero());
  blockOcc["H"] = false;
  rcUmsetzenHeimVormerken(f, zugVon, platz, t, occ, blockOcc, kT0.add(1s));
  // The second call while H stays free must keep the stamp of +1s. Renewing it at each call would
  // mean the 5 s never run out.
  rcUmsetzenHeimVormerken(f, zugVon, platz, t, occ, blockOcc, kT0.add(3s));
  EXPECT_EQ(f[3].heimFreiSeit, kT0.add(1s));
  // The time noted for H says nothing about C, so the stamp is taken afresh at +4s and
  // heimFreiBlock records which block it belongs to. C has no entry in blockOcc and counts as
  // free.
  platz["T"] = "C";  // a new placement block starts anew
  rcUmsetzenHeimVormerken(f, zugVon, platz, t, occ, blockOcc, kT0.add(4s));
  EXPECT_EQ(f[3].heimFreiSeit, kT0.add(4s));
  EXPECT_EQ(f[3].heimFreiBlock, "C");

  RcFuesse g;
  g[3].block = "B";
  const std::map<int64_t, std::string> namen = {{4, "V2"}};
  // Number 3 is the one being judged and is skipped; number 4 has no footprint yet. Silence counts
  // as an objection, because the loco may stand elsewhere, unless the number is listed as having
  // RailCom off.
  EXPECT_EQ(rcAndereLokAbseits(g, {3, 4}, 3, "B", {}, namen, etikett),
            "Lok „V2“ des Zuges liest gerade nirgends eindeutig — sendet ihr Decoder kein "
            "RailCom, gehört bei der Lok „kein RailCom aktiv“ eingetragen");
  EXPECT_EQ(rcAndereLokAbseits(g, {3, 4}, 3, "B", {4}, namen, etikett), "");  // RailCom off
  g[4].block = "H";
  EXPECT_EQ(rcAndereLokAbseits(g, {3, 4}, 3, "B", {}, namen, etikett),
            "Lok „V2“ des Zuges liest noch in „H“");
  // Number 5 has no entry in namen, so the message falls back to its address.
  g[5].block = "H";
  EXPECT_EQ(rcAndereLokAbseits(g, {3, 5}, 3, "B", {}, namen, etikett),
            "Lok „Adresse 5“ des Zuges liest noch in „H“");
  g[4].block = "B";
  EXPECT_EQ(rcAndereLokAbseits(g, {3, 4}, 3, "B", {}, namen, etikett), "");
}

TEST(RcPlatzTest, RefusalIsReportedOncePerKeyAndHint) {
  rcFootprint a, b;
  const std::vector<rcFootprint*> beide = {&a, &b};
  const std::string aus(kRcSchalterAus);
  rcAblehnung r = rcUmsetzenAblehnen(&a, "T", "H", "B", aus, beide, etikett);
  EXPECT_EQ(r.zeile, "RC-UMSETZEN abgelehnt: T (H → B): „Umsetzen per RailCom“ ist aus");
  EXPECT_EQ(r.sev, 2);
  EXPECT_EQ(r.buch,
            "RailCom liest den Zug seit über 5s in „B“, laut Plan steht er in „H“, dessen Melder "
            "ist frei — „Umsetzen per RailCom“ ist aus (System → Gleisbild → RailCom). Der Zug "
            "bleibt, wo er ist.");
  // The same train, blocks and reason on the same footprint stay silent, so a refusal repeated at
  // each update does not flood the log.
  r = rcUmsetzenAblehnen(&a, "T", "H", "B", aus, beide, etikett);
  EXPECT_EQ(r.zeile, "");
  EXPECT_EQ(r.sev, 0);
  // Another kind of reason: the process log only.
  r = rcUmsetzenAblehnen(&a, "T", "H", "B", "Nachlauf nach dem letzten Umsetzen", beide, etikett);
  EXPECT_NE(r.zeile, "");
  EXPECT_EQ(r.sev, 0);
  // A loco that disagrees: one hint per placement block, on every footprint of the train.
  r = rcUmsetzenAblehnen(&b, "T", "H", "B", "Lok „V2“ des Zuges liest noch in „H“", beide, etikett);
  EXPECT_EQ(r.sev, 1);
  EXPECT_TRUE(a.umsetzHinweise.contains("H Loks uneins"));
  // The new target C makes a new log line, but the hint is remembered under the placement block H
  // alone, so its severity stays 0.
  r = rcUmsetzenAblehnen(&b, "T", "H", "C", "Lok „V2“ des Zuges liest noch in „H“", beide, etikett);
  EXPECT_NE(r.zeile, "");
  EXPECT_EQ(r.sev, 0);
}

TEST(RcPlatzTest, PolarityReference) {
  // Without a passed reversing loop the effective end decides.
  EXPECT_TRUE(rcPolaritaetPruefen(nullptr, 1, 1, 1).stimmt);
  EXPECT_FALSE(rcPolaritaetPruefen(nullptr, 1, 0, 1).stimmt);
  EXPECT_EQ(rcPolaritaetPruefen(nullptr, 1, 0, 1).p, -1);
  followerTrainState s;
  // Before a loop, an agreeing reading also stores the basis in the train's state; the prediction
  // after the loop builds on it, so this call must come first.
  rcPolaritaet p = rcPolaritaetPruefen(&s, 1, 1, 1);
  EXPECT_TRUE(p.gelernt);
  EXPECT_EQ(s.RcBasis, 1);
  // After a reversing loop the prediction from the flipped sign decides.
  s.RcLoopSeen = true;
  s.RcPol = 1;
  // Basis 1 and the flipped sign now predict a reading of 0, so the reading 0 agrees and 1 does
  // not. Nothing is learned here, or a wrong reading could rewrite its own reference.
  p = rcPolaritaetPruefen(&s, 0, 1, 1);
  EXPECT_FALSE(p.gelernt);
  EXPECT_EQ(p.p, 0);
  EXPECT_TRUE(p.stimmt);
  EXPECT_FALSE(rcPolaritaetPruefen(&s, 1, 1, 1).stimmt);
}

TEST(RcEichTest, VotesLearnThenBlameTheLoco) {
  RcEichOverlay ov;
  RcEichStimmen st;
  using F = rcEichFolge;
  EXPECT_EQ(rcEichAbstimmen(ov, st, "B", true, true).folge, F::nichts);
  // A single disagreement may be a misreading; the second in a row enters B in the overlay and
  // returns the new value.
  rcEichErgebnis e = rcEichAbstimmen(ov, st, "B", true, true);
  EXPECT_EQ(e.folge, F::gelernt);
  EXPECT_TRUE(e.wert);
  EXPECT_EQ(rcEichSektion(ov).find("learned")->asObject().size(), 1u);
  // Now confirmed: two more disagreements blame the loco, the overlay stays.
  EXPECT_EQ(rcEichAbstimmen(ov, st, "B", true, true).folge, F::nichts);
  EXPECT_EQ(rcEichAbstimmen(ov, st, "B", true, true).folge, F::lokVerdacht);
  EXPECT_EQ(rcEichAbstimmen(ov, st, "B", true, true).folge, F::nichts);
  EXPECT_TRUE(ov["B"]);

  // Alternating readings never learn, and an agreement confirms the block.
  RcEichOverlay ov2;
  RcEichStimmen st2;
  // Two disagreements occur in total, but the agreement between them starts the count again, so
  // the threshold of two is never reached.
  for (bool ab : {false, true, false, true})
    EXPECT_EQ(rcEichAbstimmen(ov2, st2, "C", ab, true).folge, F::nichts);
  EXPECT_TRUE(ov2.empty());

  // Learning off: one warning at the second disagreement, again after an agreement.
  RcEichOverlay ov3;
  RcEichStimmen st3;
  std::vector<F> folgen;
  for (bool ab : {true, true, true})
    folgen.push_back(rcEichAbstimmen(ov3, st3, "D", ab, false).folge);
  EXPECT_EQ(folgen, (std::vector<F>{F::nichts, F::lernenAus, F::nichts}));
  EXPECT_TRUE(ov3.empty());
}

TEST(RcEichTest, CalibrationRunCleanUpAndSection) {
  RcEichOverlay ov;
  RcEichStimmen st;
  // A calibration run sets the block at once, without collecting two votes, and returns the value
  // now in force; a second run turns it back.
  EXPECT_TRUE(rcEichEichmodeSetzen(ov, st, "B", true));
  EXPECT_EQ(st["B"].ok, 1);
  EXPECT_FALSE(rcEichEichmodeSetzen(ov, st, "B", true));  // flipped back: a false entry stays
  EXPECT_TRUE(ov.contains("B"));
  EXPECT_EQ(rcEichSektion(ov).find("learned")->asObject().size(), 0u);
  ov["A"] = true;
  ov["C"] = true;
  st["Z"];
  // The set names the blocks to keep. Entries and votes of others go, but the result lists overlay
  // entries: Z had votes only and is dropped unmentioned.
  EXPECT_EQ(rcEichAufraeumen(ov, st, {"B"}), (std::vector<std::string>{"A", "C"}));
  EXPECT_FALSE(st.contains("Z"));
  ov["C"] = true;
  st["D"];
  // The votes of the named blocks are dropped too, since they were cast against the old setting.
  // Just C is returned: D had no overlay entry and B's was false.
  EXPECT_EQ(rcEichEingebacken(ov, st, {"D", "C", "B"}), (std::vector<std::string>{"C"}));
  EXPECT_TRUE(st.empty());

  json::Value v;
  ASSERT_TRUE(json::unmarshal(R"({"learned":{"B":true,"C":false}})", v));
  EXPECT_EQ(rcEichAusSektion(v), (RcEichOverlay{{"B", true}, {"C", false}}));
  // A damaged section reads as an empty overlay instead of failing. A false value in a sound
  // section is kept, although writing leaves false entries out.
  for (const char* kaputt : {R"({"learned":null})", R"({"learned":[1]})", "[]", "null"}) {
    ASSERT_TRUE(json::unmarshal(kaputt, v));
    EXPECT_TRUE(rcEichAusSektion(v).empty()) << kaputt;
  }
}

}  // namespace
}  // namespace talvor::follower
