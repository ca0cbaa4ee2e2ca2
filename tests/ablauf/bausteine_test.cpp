/*
 * Drives the automation blocks through simulated cycles and compares the signals they give: on or
 * off, train and target. Blocks with wired inputs run in a Probe, which keeps one block's state
 * between calls, so the calls of a case must stay in order and their times must rise. Sensors are
 * called directly through werteSensor with a stand for their memory, a snapshot from BildBauer and
 * an umfeld with a seeded random generator. Cases that need a fresh start make a new Probe or
 * stand; the others build on what earlier cycles left behind. Times are milliseconds and positions
 * centimetres.
 */
#include "ablauf/bausteine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>

#include "ablauf/bild_bauer.h"
#include "probe.h"

namespace talvor::ablauf {
namespace {

using namespace std::chrono_literals;
using testing::an;
using testing::aus;
using testing::baustein;
using testing::bei;
using testing::BildBauer;
using testing::Probe;

// Default snapshot for blocks whose result here depends on their inputs and stored state, not on
// the layout.
Bild leer() { return Bild{}; }

// ---- Gates ----

TEST(Gatter, CombineTheirInputsTrainsAndTargets) {
  struct Fall {
    const char* was;
    std::string art;
    std::vector<signal> ein;
    // Chooses the call with an empty input map, so that no port exists at all; `ein` is then
    // ignored.
    bool unverkabelt;
    signal soll;
  };
  // The whole signal is compared, not just its on state. "und" keeps a train or target only while
  // the inputs agree: zug:1 against zug:2 leaves the train empty, but an input that names none,
  // like the bare an(), does not spoil the agreement. An "und" that is off still carries its
  // train. "oder" takes the first train and the first target it finds among the inputs that are
  // on, each on its own.
  const std::vector<Fall> faelle = {
      {"und without wire", "und", {}, true, {}},
      {"nicht without wire", "nicht", {}, true, {true, "", ""}},
      {"und with two trains keeps the agreed target",
       "und",
       {an("zug:1", "fahrziel:A"), an("zug:2", "fahrziel:A")},
       false,
       {true, "", "fahrziel:A"}},
      {"und with two targets keeps the agreed train",
       "und",
       {an("zug:1", "fahrziel:A"), an("zug:1", "fahrziel:B"), an()},
       false,
       {true, "zug:1", ""}},
      {"und with one input off", "und", {an("zug:1"), aus()}, false, {false, "zug:1", ""}},
      {"oder takes train and target from different inputs",
       "oder",
       {aus(), an("", "fahrziel:Z"), an("zug:2"), an("zug:3", "fahrziel:Y")},
       false,
       {true, "zug:2", "fahrziel:Z"}},
      {"nicht of an on input", "nicht", {an("zug:1")}, false, {}},
      {"an actor passes its input on", "weiche", {aus(), an("zug:4")}, false, {true, "zug:4", ""}},
  };
  for (const Fall& f : faelle) {
    Probe p(baustein(f.art));
    const signal s = f.unverkabelt ? p(Probe::Eingaenge{}, leer()) : p(f.ein, leer());
    EXPECT_EQ(s, f.soll) << f.was;
  }
}

TEST(Flanke, GivesNoEdgeInItsFirstCycleAndOneCyclePerChange) {
  struct Fall {
    std::string art;
    // One entry per cycle in both lists. They must be equally long, because the loop counts over
    // `ein` and indexes `soll` with the same number.
    std::vector<bool> ein, soll;
  };
  // The first cycle only stores the input, so "beide" stays off although it starts with an on
  // input. Its changes then come in cycles 2 (on to off) and 4 (off to on), and each gives exactly
  // one cycle of output.
  const std::vector<Fall> faelle = {
      {"beide", {true, true, false, false, true}, {false, false, true, false, true}},
      {"steigend", {true, false, true, true}, {false, false, true, false}},
      {"fallend", {false, true, false}, {false, false, true}},
      {"", {false, true}, {false, true}},
  };
  for (const Fall& f : faelle) {
    Probe p(baustein("flanke", {{"art", f.art}}));
    for (size_t i = 0; i < f.ein.size(); ++i)
      EXPECT_EQ(p.zu(static_cast<int64_t>(100 * i), {f.ein[i] ? an("zug:1") : aus()}).an, f.soll[i])
          << f.art << " cycle " << i;
  }
}

TEST(Puls, StartsOnAnInputAlreadyOnAndRetriggersOnlyWhenAsked) {
  {
    // The pulse covers 0 to 999 ms and is off at 1000. The input is still on then, but without a
    // new edge it starts nothing. The input at 900 names no train, so the train and target in the
    // later signals come from the cycle that started the pulse.
    Probe p(baustein("puls", {{"ms", "1000"}}));
    const signal s = p.zu(0, {an("zug:7", "fahrziel:X")});
    EXPECT_EQ(s, (signal{true, "zug:7", "fahrziel:X"}));
    EXPECT_TRUE(p.zu(900, {an()}).an);
    // The stored train stays in the off signal too.
    EXPECT_EQ(p.zu(1000, {an()}), (signal{false, "zug:7", "fahrziel:X"}));
  }
  for (const char* nach : {"nein", "ja"}) {
    Probe p(baustein("puls", {{"ms", "1000"}, {"nachtrigger", nach}}));
    p.zu(0, {an()});
    // The off cycle is needed: without it the input at 600 would be no rising edge, and both modes
    // would behave alike.
    p.zu(300, {aus()});
    p.zu(600, {an()});  // second edge while running
    const bool ja = std::string(nach) == "ja";
    // Both modes are still on at 999. With "nein" the pulse ends at 0 + 1000; with "ja" the edge
    // at 600 moves the end to 600 + 1000, so 1599 is on and 1600 is off.
    EXPECT_EQ(p.zu(999, {an()}).an, true) << nach;
    EXPECT_EQ(p.zu(1000, {an()}).an, ja) << nach;
    EXPECT_EQ(p.zu(1599, {an()}).an, ja) << nach;
    EXPECT_FALSE(p.zu(1600, {an()}).an) << nach;
  }
  // An edge in the cycle the pulse runs out starts a new one, in both modes.
  for (const char* nach : {"nein", "ja"}) {
    Probe p(baustein("puls", {{"ms", "1000"}, {"nachtrigger", nach}}));
    p.zu(0, {an()});
    p.zu(500, {aus()});
    // The old pulse ends at 1000 and the input rises in that same cycle, so there is no off cycle
    // in between. The new pulse runs to 2000, which is why 1900 is still on.
    EXPECT_TRUE(p.zu(1000, {an()}).an) << nach;
    EXPECT_TRUE(p.zu(1900, {an()}).an) << nach;
  }
}

TEST(Dauern, ReadTheirSettingWithDefaultAndBounds) {
  struct Fall {
    const char* wert;
    int64_t puls, verz, pause;
  };
  // A missing, zero, negative or unreadable value gives the default, which differs per function. A
  // positive value is cut to whole milliseconds (250.7 becomes 250) and then held within bounds:
  // at least 100, and at most 60000 for the pulse but 180000 for the delay and the pause. So 70000
  // is cut for the pulse only.
  const std::vector<Fall> faelle = {
      {nullptr, 1500, 3000, 2000},    {"0", 1500, 3000, 2000},
      {"-5", 1500, 3000, 2000},       {"x", 1500, 3000, 2000},
      {"50", 100, 100, 100},          {"250.7", 250, 250, 250},
      {"70000", 60000, 70000, 70000}, {"500000", 60000, 180000, 180000},
  };
  for (const Fall& f : faelle) {
    Baustein b;
    // For nullptr the keys are left out altogether, which is the case of a setting that was never
    // made. Otherwise both keys get the same text, so one row can serve all three functions.
    if (f.wert) {
      b.Werte["ms"] = f.wert;
      b.Werte["pause"] = f.wert;
    }
    const std::string w = f.wert ? f.wert : "(none)";
    EXPECT_EQ(pulsDauer(b), std::chrono::milliseconds(f.puls)) << w;
    EXPECT_EQ(verzDauer(b), std::chrono::milliseconds(f.verz)) << w;
    EXPECT_EQ(pauseDauer(b), std::chrono::milliseconds(f.pause)) << w;
  }
}

// ---- Simple sensors ----

signal werteBlockSensor(std::string objekt, std::map<std::string, std::string> werte,
                        const Bild& bild) {
  // A new state on each call, so no expectation depends on the one before. Cases that need memory
  // across cycles keep their own stand instead.
  stand st;
  base::Rand r(1);
  umfeld u{r, nullptr};
  return werteSensor(st, baustein("block", std::move(werte), std::move(objekt)), bild, u);
}

TEST(Sensoren, BlockFindsTrainsByFilterOccupancyAndJourney) {
  // Both trains are of kind GZ and 7 is entered first. A filter that matches neither gives a fully
  // empty signal although the block is occupied. In the list "ic, gz" one matching entry is
  // enough, and train 7 is reported because it comes first.
  const Bild fremd = BildBauer().kopf("B1", "7", 40, 1, "GZ").kopf("B1", "8", 10, 1, "GZ").bauen();
  EXPECT_EQ(werteBlockSensor("block:B1", {{"gattung", "IC"}}, fremd), signal{});
  EXPECT_EQ(werteBlockSensor("block:B1", {{"gattung", "ic, gz"}}, fremd),
            (signal{true, "zug:7", ""}));
  EXPECT_EQ(werteBlockSensor("block:B1", {{"zug", "ZUG:8"}}, fremd), (signal{true, "zug:8", ""}));

  // Occupied by something no train is known for: without a filter the sensor is on with an empty
  // train, but a train filter cannot be met and turns it off. A block missing from the snapshot
  // counts as free.
  const Bild belegt = BildBauer().block("B2", true).bauen();
  EXPECT_EQ(werteBlockSensor("block:B2", {}, belegt), (signal{true, "", ""}));
  EXPECT_EQ(werteBlockSensor("block:B2", {{"zug", "1"}}, belegt), signal{});
  EXPECT_EQ(werteBlockSensor("block:B9", {}, belegt), signal{});

  // Only the journeys know the trains whose tail stands here; the smallest id wins.
  const Bild heck = BildBauer()
                        .fahrt("zb", {.Block = "B4", .Schluss = "B3"})
                        .fahrt("za", {.Block = "B5", .Schluss = "B3"})
                        .fahrt("a0", {.Block = "B6", .Schluss = "B7"})
                        .bauen();
  // B3 has no entry among the blocks, so the answer comes from the journeys alone. "za" wins over
  // "zb"; "a0" would sort before both, but its tail stands in B7. Naming "zb" as the wanted train,
  // as in the next check, overrides that order.
  EXPECT_EQ(werteBlockSensor("block:B3", {}, heck), (signal{true, "zug:za", ""}));
  EXPECT_EQ(stehenderZugIm("block:B3", "zb", "", heck), "zb");
  EXPECT_EQ(stehenderZugIm("block:", "", "", heck), "");
}

TEST(Sensoren, MelderTasteAndAbfahrt) {
  // The builder stores the sensor under "melder:if1:10005.1". Departures are pushed as given, so
  // their Block needs the full "block:" key, unlike the ids passed to the builder's block methods.
  const Bild bild = BildBauer()
                        .melder("if1", "10005.1", true)
                        .abfahrt({.ZugID = "9", .Gattung = "RE", .Block = "block:B1"})
                        .abfahrt({.ZugID = "4", .Gattung = "IC", .Block = "block:B1"})
                        .bauen();
  stand st;
  base::Rand r(1);
  umfeld u{r, nullptr};
  // The sensor written in another accepted notation finds the same entry.
  EXPECT_TRUE(werteSensor(st, baustein("melder", {}, "melder:if1:LocoNet 5"), bild, u).an);
  EXPECT_TRUE(werteSensor(st, baustein("melder", {}, "melder:if1: 10005 . 1 "), bild, u).an);
  EXPECT_FALSE(werteSensor(st, baustein("melder", {}, "melder:if1:LocoNet 6"), bild, u).an);
  // An object without an address to convert, or of another kind, comes back unchanged, even if its
  // id looks like an address, as "1.1" does.
  EXPECT_EQ(melderObjekt("melder:"), "melder:");
  EXPECT_EQ(melderObjekt("block:1.1"), "block:1.1");

  Baustein taste = baustein("taste", {{"herkunft", "lok:3"}, {"ziel", "fahrziel:H"}});
  // A button carries its configured origin and target even while it is not pressed; pressing
  // changes only the on state.
  EXPECT_EQ(werteSensor(st, taste, bild, u), (signal{false, "lok:3", "fahrziel:H"}));
  // Pressed in a copy, so the departure checks below still run on the original snapshot.
  Bild gedrueckt = bild;
  gedrueckt.Tasten["b"] = true;
  EXPECT_EQ(werteSensor(st, taste, gedrueckt, u), (signal{true, "lok:3", "fahrziel:H"}));

  // Without a filter the first departure entered for the block wins, so train 9 comes before 4
  // although its id is larger. The filter "ic" skips the RE and reaches train 4.
  EXPECT_EQ(werteSensor(st, baustein("abfahrt", {}, "block:B1"), bild, u),
            (signal{true, "zug:9", ""}));
  EXPECT_EQ(werteSensor(st, baustein("abfahrt", {{"gattung", "ic"}}, "block:B1"), bild, u),
            (signal{true, "zug:4", ""}));
  EXPECT_FALSE(werteSensor(st, baustein("abfahrt", {}, "block:B2"), bild, u).an);
}

TEST(Sensoren, TrifftListeFoldsCaseBehindTheFirstColon) {
  struct Fall {
    std::string wert, liste;
    bool soll;
  };
  // A blank list admits every value, but ",," is not blank: it has only empty entries and matches
  // nothing. Entries are trimmed and lose the part up to their first colon only, so "a:b:c"
  // becomes "b:c". The value itself is not cut, or "b:c" would no longer match. Case folding must
  // also cover letters outside ASCII, as in ÄRA.
  const std::vector<Fall> faelle = {
      {"ic1", "", true},           {"ic1", "  ", true},   {"ic1", "ZUG:IC1", true},
      {"ic1", " , x ,IC1 ", true}, {"ic1", "ic2", false}, {"ÄRA", "zug:ära", true},
      {"b:c", "a:b:c", true},      {"ic1", ",,", false},
  };
  for (const Fall& f : faelle) EXPECT_EQ(trifftListe(f.wert, f.liste), f.soll) << f.liste;
}

// ---- Position and speed-stage sensors ----

// The outputs of one "punkt" block over the head positions of train "7" (NaN: not in the block).
std::vector<bool> punktFolge(const Baustein& b, const std::vector<double>& positionen) {
  // One state for the whole sequence, since the sensor compares each position with the one before
  // and remembers whether the train is armed.
  stand st;
  base::Rand r(1);
  umfeld u{r, nullptr};
  std::vector<bool> aus;
  for (double cm : positionen) {
    BildBauer bb;
    // Enters the block even when the train is missing, so a NaN step means an empty block and not
    // an unknown one.
    bb.block("B1");
    if (!std::isnan(cm)) bb.kopf("B1", "7", cm);
    aus.push_back(werteSensor(st, b, bb.bauen(), u).an);
  }
  return aus;
}

TEST(Punkt, FiresOnACrossingAndRearmsFifteenCentimetresOutside) {
  // Traced for the band 80 to 120: 50 only stores, 85 is the first position inside and fires.
  // After that the train must get below 65 or above 135 to re-arm. 130 does not reach that, so 90
  // stays silent; 60 does, so the next 85 fires; 140 does too, so 110 fires on the way down.
  const std::vector<double> weg = {50, 70, 85, 100, 130, 90, 70, 60, 85, 130, 140, 110};
  const auto a = punktFolge(baustein("punkt", {{"von", "80"}, {"bis", "120"}}, "block:B1"), weg);
  // Swapped bounds must give the same band.
  const auto b = punktFolge(baustein("punkt", {{"von", "120"}, {"bis", "80"}}, "block:B1"), weg);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, (std::vector<bool>{false, false, true, false, false, false, false, false, true,
                                  false, false, true}));

  // "ab": moving down never fires; only more than 15 cm below the band re-arms.
  const Baustein ab =
      baustein("punkt", {{"von", "80"}, {"bis", "120"}, {"richtung", "ab"}}, "block:B1");
  EXPECT_EQ(punktFolge(ab, {150, 100, 70}), (std::vector<bool>{false, false, false}));
  // The re-arming limit is 80 - 15 = 65: after 66 the train is still disarmed and 90 gives
  // nothing, after 64 it fires again.
  EXPECT_EQ(punktFolge(ab, {70, 90, 66, 90, 64, 90}),
            (std::vector<bool>{false, true, false, false, false, true}));

  // A train first seen inside the band only stores its position.
  EXPECT_EQ(punktFolge(baustein("punkt", {{"von", "80"}, {"bis", "120"}}, "block:B1"), {100, 110}),
            (std::vector<bool>{false, false}));
}

TEST(Punkt, TailTwoTrainsAndLostTrains) {
  stand st;
  base::Rand r(1);
  umfeld u{r, nullptr};
  // Watches the tail, while the snapshots below give only a head position. The head enters the
  // band from 10 to 55 twice, and neither crossing may count.
  const Baustein schluss =
      baustein("punkt", {{"von", "50"}, {"bis", "60"}, {"teil", "schluss"}}, "block:B1");
  for (double cm : {10.0, 55.0, 10.0, 55.0})
    EXPECT_FALSE(werteSensor(st, schluss, BildBauer().kopf("B1", "7", cm).bauen(), u).an);

  const Baustein band = baustein("punkt", {{"von", "50"}, {"bis", "60"}}, "block:B1");
  stand zwei;
  werteSensor(zwei, band, BildBauer().kopf("B1", "7", 40).kopf("B1", "8", 40).bauen(), u);
  // Both trains enter the band in the same cycle. The signal can name one, and that is 8, entered
  // first in this snapshot. Train 7 is disarmed all the same, so its unreported crossing is used
  // up and does not fire a cycle later.
  const signal s =
      werteSensor(zwei, band, BildBauer().kopf("B1", "8", 55).kopf("B1", "7", 55).bauen(), u);
  EXPECT_EQ(s, (signal{true, "zug:8", ""}));
  EXPECT_FALSE(zwei.zuege.at("7").scharf);

  // A train away for 20 cycles keeps its disarmed record; after 21 it starts as new.
  for (int weg : {20, 21}) {
    // New state for each length of absence. After 20 cycles the old record still exists and is
    // disarmed; 40 is not below 50 - 15 = 35, so 55 gives nothing. After 21 the record is gone, 40
    // counts as a first sighting of an armed train, and 55 fires.
    stand p;
    werteSensor(p, band, BildBauer().kopf("B1", "7", 40).bauen(), u);
    EXPECT_TRUE(werteSensor(p, band, BildBauer().kopf("B1", "7", 55).bauen(), u).an);
    for (int i = 0; i < weg; ++i) werteSensor(p, band, BildBauer().block("B1").bauen(), u);
    EXPECT_EQ(p.zuege.contains("7"), weg == 20) << weg;
    werteSensor(p, band, BildBauer().kopf("B1", "7", 40).bauen(), u);
    // Disarmed at 40 (not 15 cm below), new: only stores the position; both then miss 55.
    EXPECT_EQ(werteSensor(p, band, BildBauer().kopf("B1", "7", 55).bauen(), u).an, weg == 21)
        << weg;
  }
}

TEST(TempoWechsel, FiresOnAChangeIntoTheStageAtMostOncePerTwoSeconds) {
  stand st;
  base::Rand r(1);
  umfeld u{r, nullptr};
  const Baustein b = baustein("tempowechsel", {{"stufe", "halt"}});
  // One cycle at the given time with train 7 in the given speed stage. The state lives outside the
  // lambda, so the calls form one sequence.
  auto zyklus = [&](int64_t ms, std::string stufe) {
    Bild bild = BildBauer().jetzt(bei(ms)).fahrt("7", {.Block = "B1", .Stufe = stufe}).bauen();
    return werteSensor(st, b, bild, u);
  };
  EXPECT_FALSE(zyklus(0, "halt").an);  // first sighting
  EXPECT_FALSE(zyklus(100, "strecke").an);
  EXPECT_EQ(zyklus(200, "halt"), (signal{true, "zug:7", ""}));
  // The train has to leave "halt" first, otherwise the next "halt" would be no change and the
  // two-second limit would not be tested.
  EXPECT_FALSE(zyklus(1000, "block").an);
  EXPECT_FALSE(zyklus(1500, "halt").an);  // within 2 s of the pulse
  EXPECT_FALSE(zyklus(2100, "block").an);
  EXPECT_TRUE(zyklus(2200, "halt").an);  // 2 s after the pulse, not after the suppressed change
  // A train that leaves the journeys is forgotten and counts as new again.
  werteSensor(st, b, BildBauer().jetzt(bei(5000)).bauen(), u);
  EXPECT_TRUE(st.stufen.empty());
}

TEST(Strecke, MeasuresTheTrainsWayMinusItsRunOut) {
  // The wanted 10 cm are already less than the 12 cm run-out of train 7, so the block is on in its
  // first cycle without any measured travel.
  Probe kurz(baustein("strecke", {{"cm", "10"}}));
  Bild b = BildBauer().jetzt(bei(0)).bauen();
  b.AuslaufCm["7"] = 12;
  EXPECT_EQ(kurz({an("zug:7")}, b), (signal{true, "zug:7", ""}));

  // No train on the input and none named: off.
  Probe ohne(baustein("strecke", {{"cm", "1"}}));
  EXPECT_FALSE(ohne({an()}, BildBauer().kopf("B1", "7", 0).bauen()).an);

  // Steps of 6 cm or more are no travel, 5.9 cm steps count in full.
  Probe p(baustein("strecke", {{"cm", "12"}}, "zug:7"));
  // The train named in the block takes precedence over the one on the input: zug:9 comes in, but
  // train 7 is measured and reported.
  auto bei_cm = [&](int64_t ms, double cm) {
    return p({an("zug:9")}, BildBauer().jetzt(bei(ms)).kopf("B2", "7", cm).bauen());
  };
  EXPECT_FALSE(bei_cm(0, 100).an);
  EXPECT_FALSE(bei_cm(100, 106).an);  // jump ignored
  // Travel counts from 106, not from 100: the jump adds no distance, yet its end is stored as the
  // new position. So this step is 5.9 cm.
  EXPECT_FALSE(bei_cm(200, 111.9).an);
  EXPECT_NEAR(p.st().streckeCm, 5.9, 1e-9);
  // 11.8 of 12 cm: the rest 0.2 lies within half the last 5.9 cm step.
  EXPECT_EQ(bei_cm(300, 117.8), (signal{true, "zug:7", ""}));
  // Going off resets the measuring.
  EXPECT_FALSE(p({aus()}, BildBauer().jetzt(bei(400)).kopf("B2", "7", 117.8).bauen()).an);
  EXPECT_EQ(p.st().streckeCm, 0);
  // The last position is forgotten as well, so whatever the train does while the input is off
  // cannot count as travel later.
  EXPECT_FALSE(p.st().streckeKennt);
}

// ---- Delays and turns ----

TEST(Verzoegerung, OnOffAndBothDelays) {
  {
    Probe ein(baustein("verzoegerung", {{"art", "ein"}, {"ms", "3000"}}));
    // On from 0 to 2800 and off at 2900, just before the delay is over. That break restarts the
    // count, so the second run counts from 3000 and comes through at 6000. Switching off is not
    // delayed with "ein".
    for (int64_t t = 0; t < 2900; t += 100) EXPECT_FALSE(ein.zu(t, {an()}).an);
    EXPECT_FALSE(ein.zu(2900, {aus()}).an);  // 2.9 s on gave nothing
    for (int64_t t = 3000; t < 6000; t += 100) EXPECT_FALSE(ein.zu(t, {an("zug:1")}).an) << t;
    EXPECT_EQ(ein.zu(6000, {an("zug:1")}), (signal{true, "zug:1", ""}));
    EXPECT_FALSE(ein.zu(6100, {aus()}).an);
  }
  {
    Probe nach(baustein("verzoegerung", {{"art", "aus"}, {"ms", "3000"}}));
    // With "aus" it is the other way round: on at once, and off only after 3000 ms without input,
    // keeping the last train meanwhile. The input at 2100 cancels the first countdown; the next
    // one starts at 2200 and ends at 5200.
    EXPECT_EQ(nach.zu(0, {an("zug:2")}), (signal{true, "zug:2", ""}));
    EXPECT_EQ(nach.zu(100, {aus()}), (signal{true, "zug:2", ""}));
    EXPECT_TRUE(nach.zu(2000, {aus()}).an);
    EXPECT_TRUE(nach.zu(2100, {an()}).an);  // back within 3 s: no break
    EXPECT_TRUE(nach.zu(2200, {aus()}).an);
    EXPECT_TRUE(nach.zu(5100, {aus()}).an);
    EXPECT_FALSE(nach.zu(5200, {aus()}).an);
  }
  {
    // The input is on for only 1000 ms, less than the delay, so "beide" swallows it completely.
    // The delay line in the next test passes the same input on.
    Probe beide(baustein("verzoegerung", {{"art", "beide"}, {"ms", "3000"}}));
    for (int64_t t = 0; t < 10000; t += 100)
      EXPECT_FALSE(beide.zu(t, {t < 1000 ? an() : aus()}).an) << t;
  }
}

TEST(Verzoegerung, DelayLineReplaysEdgesWithTheirTrain) {
  Probe p(baustein("verzoegerung", {{"ms", "3000"}}));
  std::vector<int64_t> anZeiten;
  // Without "art" each edge comes out 3000 ms later and keeps its spacing: on from 0 to 900 gives
  // ten on cycles from 3000 to 3900. The loop runs on to 6000 to show that the off edge arrives
  // too.
  for (int64_t t = 0; t <= 6000; t += 100) {
    const signal s = p.zu(t, {t < 1000 ? an("zug:7") : aus()});
    if (s.an) {
      EXPECT_EQ(s.zug, "zug:7");
      anZeiten.push_back(t);
    }
  }
  ASSERT_EQ(anZeiten.size(), 10u);
  EXPECT_EQ(anZeiten.front(), 3000);
  EXPECT_EQ(anZeiten.back(), 3900);

  // Full: the next edge makes the oldest take effect at once.
  Probe voll(baustein("verzoegerung", {{"ms", "100000"}}));
  // The input changes in each cycle, so 4096 cycles leave 4096 edges waiting, and with 100 s of
  // delay none is due yet. One more edge pushes out the on edge from time 0, so the output turns
  // on and the length stays the same.
  for (int64_t i = 0; i < 4096; ++i) voll.zu(i, {i % 2 == 0 ? an("zug:1") : aus()});
  EXPECT_EQ(voll.st().schlange.size(), 4096u);
  const signal s = voll.zu(4096, {an("zug:1")});
  EXPECT_EQ(s, (signal{true, "zug:1", ""}));
  EXPECT_EQ(voll.st().schlange.size(), 4096u);
}

TEST(Nacheinander, ServesTheInputsInTurnWithAPause) {
  // The served input keeps its turn while it stays on, even with the others waiting. When it ends,
  // the pause counts from that cycle: ended at 200, next turn at 1200. After the last input the
  // turn goes back to the first.
  Probe p(baustein("nacheinander", {{"pause", "1000"}}));
  const std::vector<signal> alle = {an("zug:0"), an("zug:1"), an("zug:2")};
  auto ohne = [&](size_t i) {
    std::vector<signal> s = alle;
    s[i] = aus();
    return s;
  };
  EXPECT_EQ(p.zu(0, alle), alle[0]);
  EXPECT_EQ(p.zu(100, alle), alle[0]);
  EXPECT_FALSE(p.zu(200, ohne(0)).an);  // passed input ended: pause
  EXPECT_FALSE(p.zu(1100, alle).an);
  EXPECT_EQ(p.zu(1200, alle), alle[1]);
  EXPECT_FALSE(p.zu(1300, ohne(1)).an);
  EXPECT_EQ(p.zu(2300, alle), alle[2]);
  EXPECT_FALSE(p.zu(2400, ohne(2)).an);
  EXPECT_EQ(p.zu(3400, alle), alle[0]);
  EXPECT_FALSE(p.zu(3500, {}).an);  // no wires: nothing changes
  // Still the index of the input served at 3400, so a cycle without wires does not cost it its
  // turn.
  EXPECT_EQ(p.st().reihumHalt, 0);
}

// ---- Step and memory ----

Probe::Eingaenge schrittEin(bool start, std::optional<bool> weiter = std::nullopt,
                            bool abbruch = false, std::string zug = "") {
  Probe::Eingaenge e{{"an", {start ? an(zug) : aus()}}, {"abbruch", {abbruch ? an() : aus()}}};
  // The key is added only when a value is given, because an unwired "weiter" and a wired one that
  // is off behave differently: unwired, the waiting time alone ends the step; wired, the step also
  // waits for the signal.
  if (weiter) e["weiter"] = {*weiter ? an() : aus()};
  return e;
}

TEST(Schritt, RunsOncePerRisingEdgeAndAbortsAtOnce) {
  Probe p(baustein("schritt", {{"ms", "1000"}}));
  EXPECT_TRUE(p.mehrfach(schrittEin(true, std::nullopt, false, "zug:5"), 0).contains("aktiv"));
  // The train taken at the start stays, whatever "an" carries later.
  EXPECT_EQ(p.mehrfach(schrittEin(true, std::nullopt, false, "zug:6"), 900).at("aktiv").zug,
            "zug:5");
  // The step started at 0, so its 1000 ms are over. Only "fertig" is left in the result, "aktiv"
  // has gone in the same cycle.
  const signale fertig = p.mehrfach(schrittEin(true), 1000);
  EXPECT_EQ(fertig.size(), 1u);
  EXPECT_EQ(fertig.at("fertig").zug, "zug:5");
  EXPECT_TRUE(p.mehrfach(schrittEin(true), 1100).empty());  // held "an" does not restart

  // After the abort "an" is still held at 200 and must not start the step again. It takes the off
  // cycle at 300 to make 400 a rising edge.
  Probe ab(baustein("schritt", {{"ms", "1000"}}));
  ab.mehrfach(schrittEin(true), 0);
  EXPECT_TRUE(ab.mehrfach(schrittEin(true, std::nullopt, true), 100).empty());
  EXPECT_TRUE(ab.mehrfach(schrittEin(true), 200).empty());
  EXPECT_TRUE(ab.mehrfach(schrittEin(false), 300).empty());
  EXPECT_TRUE(ab.mehrfach(schrittEin(true), 400).contains("aktiv"));

  // Waiting time 0 and "weiter" unwired: both outputs in the start cycle.
  Probe null(baustein("schritt", {{"ms", "0"}}));
  const signale beide = null.mehrfach(schrittEin(true), 0);
  EXPECT_TRUE(beide.contains("aktiv") && beide.contains("fertig"));
}

TEST(Schritt, WeiterAndTheLatestEnd) {
  // The latest end goes before the other conditions: at 500 neither the 2000 ms have passed nor
  // has "weiter" come, and the step still finishes.
  Probe max(baustein("schritt", {{"ms", "2000"}, {"maxMs", "500"}}));
  max.mehrfach(schrittEin(true, false), 0);
  EXPECT_TRUE(max.mehrfach(schrittEin(true, false), 400).contains("aktiv"));
  EXPECT_TRUE(max.mehrfach(schrittEin(true, false), 500).contains("fertig"));

  // Without maxMs there is no latest end, so a wired "weiter" that stays off holds the step even
  // though its waiting time is 0.
  Probe ohneMax(baustein("schritt", {{"ms", "0"}}));
  ohneMax.mehrfach(schrittEin(true, false), 0);
  EXPECT_TRUE(ohneMax.mehrfach(schrittEin(true, false), 100000).contains("aktiv"));
  EXPECT_TRUE(ohneMax.mehrfach(schrittEin(true, true), 100100).contains("fertig"));
}

TEST(Schritt, WaitingTimeBoundsAndRandomDraw) {
  struct Fall {
    std::map<std::string, std::string> werte;
    int64_t ms;
  };
  // Unlike the durations of pulse and delay, 0 is a valid waiting time here and negative values
  // become 0; only a missing or unreadable value gives 2000. An upper bound "bisMs" below "ms" is
  // ignored, so 1000 stays 1000.
  const std::vector<Fall> faelle = {{{}, 2000},
                                    {{{"ms", "x"}}, 2000},
                                    {{{"ms", "0"}}, 0},
                                    {{{"ms", "-100"}}, 0},
                                    {{{"ms", "250000"}}, 180000},
                                    {{{"ms", "1000"}, {"bisMs", "500"}}, 1000}};
  base::Rand r(1);
  for (const Fall& f : faelle)
    EXPECT_EQ(schrittDauer(baustein("schritt", f.werte), r), std::chrono::milliseconds(f.ms))
        << (f.werte.empty() ? "" : f.werte.begin()->second);

  const Baustein zufall = baustein("schritt", {{"ms", "1000"}, {"bisMs", "3000"}});
  // Two generators with the same seed must give the same durations, which shows that the draw
  // depends on the generator passed in and nothing else.
  base::Rand a(42), b(42);
  std::set<int64_t> gesehen;
  for (int i = 0; i < 20; ++i) {
    const base::Duration d = schrittDauer(zufall, a);
    EXPECT_EQ(d, schrittDauer(zufall, b));
    EXPECT_GE(d, 1000ms);
    EXPECT_LE(d, 3000ms);
    gesehen.insert(d.count());
  }
  // Guards against a draw that stays within the bounds but hardly varies.
  EXPECT_GT(gesehen.size(), 10u);
}

TEST(Speicher, PriorityAndTheStoredTrain) {
  struct Fall {
    const char* vorrang;
    bool soll;
  };
  // Both inputs are on in the same cycle, so the setting decides. Set wins when the setting is
  // missing or reads "setzen" after trimming; any other text, even an unknown one, lets reset win.
  for (const Fall& f : {Fall{nullptr, true}, Fall{"setzen", true}, Fall{" setzen ", true},
                        Fall{"ruecksetzen", false}, Fall{"x", false}}) {
    std::map<std::string, std::string> w;
    if (f.vorrang) w["vorrang"] = f.vorrang;
    Probe p(baustein("speicher", w));
    EXPECT_EQ(p({{"setzen", {an()}}, {"ruecksetzen", {an()}}}, leer()).an, f.soll)
        << (f.vorrang ? f.vorrang : "(none)");
  }
  Probe p(baustein("speicher"));
  EXPECT_EQ(p({{"setzen", {an("zug:1", "fahrziel:A")}}}, leer()),
            (signal{true, "zug:1", "fahrziel:A"}));
  // An input that is off changes nothing. A set without a train keeps the stored one, and a set
  // with zug:2 replaces the train but leaves the target A. Reset clears both, not just the on
  // state.
  EXPECT_EQ(p({{"setzen", {aus()}}}, leer()), (signal{true, "zug:1", "fahrziel:A"}));
  EXPECT_EQ(p({{"setzen", {an()}}}, leer()), (signal{true, "zug:1", "fahrziel:A"}));
  EXPECT_EQ(p({{"setzen", {an("zug:2")}}}, leer()), (signal{true, "zug:2", "fahrziel:A"}));
  EXPECT_EQ(p({{"ruecksetzen", {an()}}}, leer()), signal{});
}

}  // namespace
}  // namespace talvor::ablauf
