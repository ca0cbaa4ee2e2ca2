// The gates a wanted measuring drive must pass, the pin the drive decision asks for, and the
// choice of the raster step, on a small route A → B → C → D → E.
#include "server/messfahrt/einmessen.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "base/format.h"
#include "einheit/einheit.h"
#include "fakes/sim_anlage/sim_anlage.h"
#include "kennlinie/messung.h"
#include "project/kurven.h"
#include "server/follower/takt.h"
#include "server/kurven/kurven.h"
#include "server/log_ring.h"
#include "server/logbuch/logbuch.h"
#include "server/messfahrt/messfahrt.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

follower::FollowerBlock block(const std::string& id, double cm) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  b.Melders.push_back(follower::FollowerMelder{"s", "1." + id, cm, ""});
  return b;
}

blockKarteM linie() {
  blockKarteM m;
  for (auto [id, cm] :
       {std::pair{"A", 200.0}, {"B", 150.0}, {"C", 150.0}, {"D", 150.0}, {"E", 200.0}})
    m[id] = block(id, cm);
  return m;
}

follower::heldRoute route(int64_t bestaetigt) {
  follower::heldRoute r;
  r.trainID = "T";
  r.from = "A";
  for (const char* b : {"B", "C", "D", "E"}) r.hops.push_back(follower::routeHop{.Block = b});
  r.bookedTo = r.confirmedTo = bestaetigt;
  return r;
}

// Train T led by L3, whose curve is in the measuring plan: two cm/s per fourth step.
class EinmessTore : public ServerFixture {
 protected:
  void SetUp() override {
    einheit::Setzen(false);
    laden = [](std::string_view, base::Time) {
      return fakes::simProjekt(R"({"blocks":[]})", [](project::File& f) {
        project::TrainLearnedCurve c;
        for (int64_t j = 4; j <= 28; j += 4) {
          c.CmPerS[std::to_string(j)] = 2.0 * static_cast<double>(j);
          c.Samples[std::to_string(j)] = 1;
          c.MessRichtung[std::to_string(j)] = 1;
        }
        c.EinmessPlan = 1;
        project::LokKurveSetzen(&f, "L3", c);
      });
    };
    s = bauen();
  }
  // The einmess entries; the caller holds the central lock.
  std::vector<std::pair<int64_t, std::string>> logbuch() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    std::vector<std::pair<int64_t, std::string>> aus;
    for (const json::Value& e : s->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->asString() == "einmess")
        aus.emplace_back(static_cast<int64_t>(e.find("sev")->asNumber()),
                         e.find("msg")->asString());
    return aus;
  }
  // The reason the gates give a drive at step 4 measuring `block`, with the last-occupied times
  // `zeiten` at occupancy stand `stand` and map stand `welt`, answers kept in `kept`.
  std::string melderGrund(const blockKarteM& blocks, const std::map<std::string, base::Time>& zeiten,
                          einmessGesehen& kept, uint64_t stand, uint64_t welt,
                          const std::string& block, base::Time jetzt) {
    follower::heldRoute r = route(3);
    follower::followerTrainState st;
    st.BlockID = "A";
    follower::goOrder o;
    follower::einmessFahrt d;
    d.Stufe = 4;
    d.Block = block;
    d.ErwCmS = 8;
    d.AnnCmS = 10;
    d.UntenCmS = 4;
    einmessTakt t;
    t.zuletztBelegt = &zeiten;
    t.belegtStand = stand;
    t.weltStand = welt;
    t.gesehen = &kept;
    t.now = jetzt;
    project::Train zug;
    zug.ID = "T";
    base::MutexLock lock(s->mu);
    einmessToreLocked(*s, zug, st, &r, o, d, blocks, nullptr, nullptr, t, -1);
    return d.Grund;
  }
  // Blocks A to E, each last seen occupied at `jetzt`.
  static std::map<std::string, base::Time> gesehenUm(base::Time jetzt) {
    return {{"A", jetzt}, {"B", jetzt}, {"C", jetzt}, {"D", jetzt}, {"E", jetzt}};
  }
  // The train's curve with block passes at steps 7, 14 and 21; null without a curve. The caller
  // holds the central lock.
  project::TrainLearnedCurve* mitBelegen(const project::Train& zug)
      TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    project::TrainLearnedCurve* c = project::ZugKurve(&s->project, zug);
    if (c)
      for (auto [step, cmS] : {std::pair{7, 14.0}, {14, 28.0}, {21, 42.0}})
        c->BlockBelege[std::to_string(step)] = project::BlockBeleg{{cmS, cmS}, {}};
    return c;
  }
  std::unique_ptr<Server> s;
};

// Support steps set out of order lose their passes and are reported; the second time also to
// the logbook. Newly set support steps are reported once, the first evaluation only records.
TEST_F(EinmessTore, OutOfOrderSupportStepsAndTheReportsOfNewOnes) {
  base::MutexLock lock(s->mu);
  const project::Train zug = s->project.Trains.front();
  project::TrainLearnedCurve* c = project::ZugKurve(&s->project, zug);
  ASSERT_NE(c, nullptr);
  follower::followerTrainState st;
  follower::goOrder o;
  o.MaxStep = 28;
  auto setzen = [&](int64_t step, double cmS) {
    c->BlockBelege[std::to_string(step)] = project::BlockBeleg{{cmS, cmS}, {}};
  };
  for (int mal = 1; mal <= 2; ++mal) {
    setzen(14, 28);
    setzen(7, 30);  // the slow step faster than the middle one
    setzen(21, 42);
    const kennlinie::einmessStand stand = einmessStandFuer(zug, c, o, nullptr);
    ASSERT_FALSE(stand.Brauchbar[0]) << mal;
    const uint64_t revision = s->project.KurvenStand.wert();
    EXPECT_TRUE(einmessMonotonieLocked(*s, zug, st, stand, true, nullptr)) << mal;
    for (const char* k : {"7", "14", "21"}) EXPECT_TRUE(c->BlockBelege[k]->Vor.empty()) << k;
    EXPECT_NE(s->project.KurvenStand.wert(), revision) << "the curves' package must see it";
    EXPECT_EQ(st.MessMonotonie, mal);
  }
  const auto eintraege = logbuch();
  ASSERT_EQ(eintraege.size(), 1u) << "the first discard goes to the process log only";
  EXPECT_EQ(eintraege.front().first, 3);
  EXPECT_TRUE(
      eintraege.front().second.starts_with("Stützpunkte vorwärts nicht monoton (Mitte FS 14"))
      << eintraege.front().second;
  EXPECT_TRUE(eintraege.front().second.ends_with(" — zum zweiten Mal: Decoder prüfen"));

  // The first evaluation records; the middle step set afterwards is reported once.
  einmessStandMeldenLocked(*s, zug, st, einmessStandFuer(zug, c, o, nullptr), nullptr);
  setzen(14, 28);
  for (int i = 0; i < 2; ++i)
    einmessStandMeldenLocked(*s, zug, st, einmessStandFuer(zug, c, o, nullptr), nullptr);
  const auto danach = logbuch();
  ASSERT_EQ(danach.size(), 2u);
  EXPECT_EQ(danach.back(), (std::pair<int64_t, std::string>{1, "Mitte FS 14 vorwärts: 88 km/h"}));
}

TEST_F(EinmessTore, TheFirstFailingGateNamesWhatStandsInTheWay) {
  const blockKarteM blocks = linie();
  const base::Time jetzt = uhr.now();
  const std::map<std::string, base::Time> alleGesehen = gesehenUm(jetzt);
  struct Fall {
    std::string name;
    std::string block;
    double annCmS;
    int64_t bestaetigt;
    std::map<std::string, base::Time> gesehen;
    std::string grund, kategorie;
    int64_t lookWunsch;
    int64_t nachlaufBis;
  };
  // 100 cm/s needs 130 + 40 + 20 + 100² / 36 × 1.25 + 30 = 567 cm; C, D and E's stop give 500.
  const std::vector<Fall> faelle{
      {"the route's last block", "E", 10, 3, alleGesehen, "Messblock liegt nicht mehr vor dem Ziel",
       "zielblock", 0, 0},
      {"a sensor never seen",
       "B",
       10,
       3,
       {{"C", jetzt}},
       "Melder von B seit dem Start nie belegt gesehen",
       "melder",
       0,
       0},
      {"run-out beyond the window", "B", 10, 0, alleGesehen, "bucht Messstrecke", "buchung", 2, 0},
      {"run-out nowhere", "B", 100, 3, alleGesehen, "Nachlauf 500 von 567 cm", "nachlauf", 0, 0},
      {"all clear", "B", 10, 3, alleGesehen, "", "", 0, 1}};
  for (const Fall& f : faelle) {
    follower::heldRoute r = route(f.bestaetigt);
    follower::followerTrainState st;
    st.BlockID = "A";
    follower::goOrder o;
    follower::einmessFahrt d;
    d.Stufe = 4;
    d.Block = f.block;
    d.ErwCmS = 8;
    d.AnnCmS = f.annCmS;
    d.UntenCmS = 4;
    einmessTakt t;
    t.zuletztBelegt = &f.gesehen;
    t.now = jetzt;
    project::Train zug;
    zug.ID = "T";
    {
      base::MutexLock lock(s->mu);
      einmessToreLocked(*s, zug, st, &r, o, d, blocks, nullptr, nullptr, t, -1);
    }
    EXPECT_EQ(d.Grund, f.grund) << f.name;
    EXPECT_EQ(d.Kategorie, f.kategorie) << f.name;
    EXPECT_EQ(d.LookWunsch, f.lookWunsch) << f.name;
    if (f.grund.empty()) {
      EXPECT_EQ(d.NachlaufBisIdx, f.nachlaufBis) << f.name;
    }
  }
}

// The answers of the sensor gate kept between ticks are those of the times themselves: kept for
// the block they were found for, and dropped when the occupancy's stand moves on (the times only
// change with it) or when there is no stand to go by.
TEST_F(EinmessTore, TheKeptSensorAnswersFollowTheBlockAndTheStand) {
  const blockKarteM blocks = linie();
  const base::Time jetzt = uhr.now();
  std::map<std::string, base::Time> zeiten;
  auto gesehen = [&](std::initializer_list<const char*> ids) {
    zeiten.clear();
    for (const char* id : ids) zeiten[id] = jetzt;
  };
  const std::string nie = " seit dem Start nie belegt gesehen";
  struct Fall {
    const char* name;
    uint64_t stand;
    std::initializer_list<const char*> gesehen;
    std::string block;
    std::string grund;
  };
  const Fall faelle[] = {
      {"B never seen", 5, {"C"}, "B", "Melder von B" + nie},
      {"the same stand, another block", 5, {"C"}, "C", "Melder von D" + nie},
      {"a new stand: all seen", 6, {"A", "B", "C", "D", "E"}, "B", ""},
      {"a new stand: the times gone", 7, {}, "B", "Melder von B" + nie},
      {"no stand", 0, {"B", "C"}, "B", ""},
      {"no stand, the times gone", 0, {}, "B", "Melder von B" + nie},
  };
  einmessGesehen kept;
  for (const Fall& f : faelle) {
    gesehen(f.gesehen);
    EXPECT_EQ(melderGrund(blocks, zeiten, kept, f.stand, 0, f.block, jetzt), f.grund) << f.name;
  }
}

// With the stand of the engine's map of blocks, whose clearing alone takes times away, the kept
// answers outlive the occupancy's stand: a block seen stays seen, one not seen stays so while no
// block came into the times, and a drive moved on one block takes the answer of its next block.
// Whatever is kept, each tick answers as the times themselves do.
TEST_F(EinmessTore, TheKeptSensorAnswersOutliveTheStandWhileTheMapStands) {
  const blockKarteM blocks = linie();
  const base::Time jetzt = uhr.now();
  std::map<std::string, base::Time> zeiten;
  const std::string nie = " seit dem Start nie belegt gesehen";
  struct Fall {
    const char* name;
    uint64_t stand;
    uint64_t welt;
    // Cleared first (the engine clears them only with its map), then these blocks get a time.
    bool leeren;
    std::initializer_list<const char*> dazu;
    std::string block;
    std::string grund;
  };
  const Fall faelle[] = {
      {"C never seen", 5, 1, false, {"A", "B"}, "B", "Melder von C" + nie},
      {"a new stand, no block came in", 6, 1, false, {}, "B", "Melder von C" + nie},
      {"C came in", 7, 1, false, {"C"}, "B", ""},
      {"moved on: C seen before, D never", 8, 1, false, {}, "C", "Melder von D" + nie},
      {"a new map: as many times, C gone", 9, 2, true, {"A", "D", "E"}, "C", "Melder von C" + nie},
      {"the new map's times grow", 10, 2, false, {"B", "C"}, "B", ""},
      {"no map stand, the times gone", 11, 0, true, {}, "B", "Melder von B" + nie},
      {"no map stand, B seen again", 12, 0, false, {"B"}, "B", "Melder von C" + nie},
  };
  einmessGesehen kept;
  for (const Fall& f : faelle) {
    if (f.leeren) zeiten.clear();
    for (const char* id : f.dazu) zeiten[id] = jetzt;
    EXPECT_EQ(melderGrund(blocks, zeiten, kept, f.stand, f.welt, f.block, jetzt), f.grund)
        << f.name;
  }
}

// A drive is written over the last tick's: whatever that one held, the tick gives what it would
// give to a new drive that knows only the last one's step, block, pin, entry and abort.
TEST_F(EinmessTore, ADriveWrittenOverTheLastOneLeavesNothingOfIt) {
  const blockKarteM blocks = linie();
  const base::Time jetzt = uhr.now();
  const base::Time frueher = jetzt.add(-std::chrono::seconds(5));
  const std::map<std::string, base::Time> alleGesehen = gesehenUm(jetzt);
  base::MutexLock lock(s->mu);
  const project::Train zug = s->project.Trains.front();
  project::TrainLearnedCurve* c = mitBelegen(zug);
  ASSERT_NE(c, nullptr);
  // One tick of the measuring step with `vorher` as the last drive.
  auto takt = [&](std::shared_ptr<follower::einmessFahrt> vorher, bool distrust,
                  const std::string& waitWhy) {
    follower::heldRoute r = route(3);
    r.waitWhy = waitWhy;
    follower::followerTrainState st;
    st.BlockID = "A";
    st.Distrust = distrust;
    follower::goOrder o;
    o.Dir = 1;
    o.MaxStep = 28;
    o.MaxCmS = 40;
    o.Commanded = 8;
    o.Mess = std::move(vorher);
    einmessTakt t;
    t.zuletztBelegt = &alleGesehen;
    t.now = jetzt;
    kennlinie::einmessBild bild;
    (void)einmessTickLocked(*s, zug, st, &r, o, blocks, nullptr, nullptr, t, bild);
    return o.Mess;
  };
  auto felder = [](const follower::einmessFahrt& d) {
    return std::tie(d.Stufe, d.Fwd, d.Block, d.MessIdx, d.NachlaufBisIdx, d.ErwCmS, d.AnnCmS,
                    d.UntenCmS, d.Phase, d.Grund, d.Kategorie, d.Gegriffen, d.Abgebrochen,
                    d.Eintritt, d.LookWunsch);
  };
  const std::shared_ptr<follower::einmessFahrt> neu = takt(nullptr, false, "");
  ASSERT_TRUE(neu) << "the curve's forward direction is usable: a drive is wanted";
  struct Fall {
    const char* name;
    int64_t stufe;
    std::string block;
    bool gegriffen, abgebrochen, distrust;
    std::string waitWhy;
  };
  const Fall faelle[] = {
      {"the same drive, pinned", neu->Stufe, neu->Block, true, false, false, ""},
      {"the same drive, pinned, its route waiting", neu->Stufe, neu->Block, true, false, false,
       "wartet"},
      {"the same drive, not pinned, its route waiting", neu->Stufe, neu->Block, false, false, false,
       "wartet"},
      {"the same drive, aborted", neu->Stufe, neu->Block, true, true, false, ""},
      {"another step", neu->Stufe + 1, neu->Block, true, false, false, ""},
      {"another block", neu->Stufe, "C", true, false, false, ""},
      {"distrusted, pinned without a block", neu->Stufe, "", true, false, true, ""},
      {"distrusted, pinned in a block", neu->Stufe, neu->Block, true, false, true, ""},
  };
  for (const Fall& f : faelle) {
    auto bekannt = std::make_shared<follower::einmessFahrt>();
    bekannt->Stufe = f.stufe;
    bekannt->Block = f.block;
    bekannt->Gegriffen = f.gegriffen;
    bekannt->Abgebrochen = f.abgebrochen;
    bekannt->Eintritt = frueher;
    // An abort's reason decides the block's rest.
    if (f.abgebrochen) {
      bekannt->Grund = "Messfahrt abgebrochen: ALLE HALT";
      bekannt->Kategorie = "abbruch";
    }
    // The same, and everything else it holds left over from long ago.
    auto alt = std::make_shared<follower::einmessFahrt>(*bekannt);
    alt->Fwd = false;
    alt->MessIdx = 3;
    alt->NachlaufBisIdx = 3;
    alt->ErwCmS = alt->AnnCmS = alt->UntenCmS = 99;
    alt->Phase = "messfahrt";
    if (!f.abgebrochen) {
      alt->Grund = "ein langer Grund von früher, länger als ein kurzer Text";
      alt->Kategorie = "liveness";
    }
    alt->LookWunsch = 4;
    const auto soll = takt(bekannt, f.distrust, f.waitWhy);
    const auto ist = takt(alt, f.distrust, f.waitWhy);
    ASSERT_EQ(bool(ist), bool(soll)) << f.name;
    if (soll) {
      EXPECT_EQ(felder(*ist), felder(*soll)) << f.name;
    }
  }
}

// A drive's line goes into the curve log over the oldest sample of a full ring and holds
// nothing of it, and into the log with the same text.
TEST_F(EinmessTore, ADriveLineOverAFullCurveLogHoldsNothingOfTheSampleItReplaces) {
  base::MutexLock lock(s->mu);
  const project::Train zug = s->project.Trains.front();
  // Every field of the samples already there set, their texts long.
  kennlinie::curveSample alt;
  alt.Ts = 1;
  alt.Train = alt.Name = "ein anderer Zug mit einem langen Namen";
  alt.Step = 9;
  alt.CmS = alt.Dist = alt.Dt = alt.BlockCm = alt.ConnCm = alt.SpanCm = alt.SinceStep = alt.Prev =
      7;
  alt.Melder = "s 1.99";
  alt.Source = "block mit einer langen Quelle";
  alt.Where = "ein Block weit weg mit einem langen Namen";
  alt.Vias = 2;
  alt.ViaIDs = "W1, W2, W3, W4, W5, W6, W7";
  alt.Taken = true;
  alt.Reject = "ein langer Grund von früher, länger als jeder Text eines neuen";
  for (size_t i = 0; i < kennlinie::kKurvenLogPlatz; ++i) s->kurven().curveLogAdd(alt);
  struct Fall {
    const char* name;
    const char* text;
    bool gegriffen;
    const char* grund;
    bool genommen;
    const char* zeile;
  };
  const Fall faelle[] = {
      {"ended", "beendet", true, "", false, "Messfahrt beendet"},
      {"pinned", "", true, "", true,
       "greift — hält FS 12 über C, vorsichtige Obergrenze 20.5 cm/s"},
      {"wanted", "", false, "", false,
       "gewollt — FS 12 über C (Erwartung 22.0, Ann 20.5 cm/s, Nachlauf bis Hop 3)"},
      {"prevented", "", false, "Strecke voraus nicht frei", false, "Strecke voraus nicht frei"},
  };
  for (const Fall& f : faelle) {
    follower::einmessFahrt d;
    d.Stufe = 12;
    d.Block = "C";
    d.ErwCmS = 22;
    d.AnnCmS = 20.5;
    d.NachlaufBisIdx = 3;
    d.Phase = "mitmessen";
    d.Gegriffen = f.gegriffen;
    d.Grund = f.grund;
    if (!d.Grund.empty()) d.Kategorie = "strecke";
    follower::goOrder o;
    ASSERT_TRUE(einmessMitschrieb(*s, zug, o, &d, f.text, true)) << f.name;
    kennlinie::curveSample soll;
    soll.Ts = uhr.now().unixMilli();
    soll.Train = zug.ID;
    soll.Name = zug.Name;
    soll.Step = 12;
    soll.CmS = 20.5;
    soll.Source = "messfahrt";
    soll.Where = "Messfahrt C";
    soll.Taken = f.genommen;
    if (!f.genommen) soll.Reject = f.zeile;
    const std::vector<kennlinie::curveSample> ist = s->kurven().curveLogList(zug.ID, 1);
    ASSERT_EQ(ist.size(), 1u) << f.name;
    EXPECT_EQ(json::marshal(ist.front()).value(), json::marshal(soll).value()) << f.name;
    const std::vector<std::string> zeilen = s->logRing().zeilen();
    ASSERT_FALSE(zeilen.empty()) << f.name;
    EXPECT_TRUE(zeilen.back().ends_with(
        base::sprintf(" · MESSFAHRT: %s — %s (mitmessen)", zug.Name, f.zeile)))
        << f.name << ": " << zeilen.back();
  }
}

// The operating state refuses a wanted drive and holds a pinned one with its reason; without
// learning no drive is wanted whatever the state, and only a pinned one waits out a refusal.
TEST_F(EinmessTore, TheOperatingStateCountsOnlyForAWantedOrPinnedDrive) {
  const blockKarteM blocks = linie();
  const base::Time jetzt = uhr.now();
  const std::map<std::string, base::Time> alleGesehen = gesehenUm(jetzt);
  base::MutexLock lock(s->mu);
  const project::Train zug = s->project.Trains.front();
  project::TrainLearnedCurve* c = mitBelegen(zug);
  ASSERT_NE(c, nullptr);
  enum class vorher { keine, gewollt, gegriffen };
  struct Fall {
    const char* name;
    bool lernen;
    vorher drive;
    bool halt;
    bool bleibt;
    const char* kategorie;
  };
  const Fall faelle[] = {
      {"learning, free", true, vorher::keine, false, true, nullptr},
      {"learning, all-halt", true, vorher::keine, true, false, nullptr},
      {"learning, all-halt, wanted before", true, vorher::gewollt, true, false, nullptr},
      {"learning, all-halt, pinned", true, vorher::gegriffen, true, true, "betrieb"},
      {"no learning, free", false, vorher::keine, false, false, nullptr},
      {"no learning, all-halt", false, vorher::keine, true, false, nullptr},
      {"no learning, free, pinned", false, vorher::gegriffen, false, false, nullptr},
      {"no learning, all-halt, wanted before", false, vorher::gewollt, true, false, nullptr},
      {"no learning, all-halt, pinned", false, vorher::gegriffen, true, true, "betrieb"},
  };
  for (const Fall& f : faelle) {
    c->Einlernen = f.lernen;
    follower::heldRoute r = route(3);
    follower::followerTrainState st;
    st.BlockID = "A";
    follower::goOrder o;
    o.Dir = 1;
    o.MaxStep = 28;
    o.MaxCmS = 40;
    o.Commanded = 8;
    if (f.drive != vorher::keine) {
      o.Mess = std::make_shared<follower::einmessFahrt>();
      o.Mess->Stufe = 8;
      o.Mess->Block = "B";
      o.Mess->Gegriffen = f.drive == vorher::gegriffen;
    }
    einmessTakt t;
    t.zuletztBelegt = &alleGesehen;
    t.now = jetzt;
    if (f.halt) t.haltModus = "soft";
    kennlinie::einmessBild bild;
    (void)einmessTickLocked(*s, zug, st, &r, o, blocks, nullptr, nullptr, t, bild);
    ASSERT_EQ(bool(o.Mess), f.bleibt) << f.name;
    if (f.kategorie) {
      EXPECT_EQ(o.Mess->Kategorie, f.kategorie) << f.name;
      EXPECT_EQ(o.Mess->Grund, "Betriebszustand erlaubt keine Messfahrt") << f.name;
    }
  }
}

// The raster step the tick wants, kept between ticks, is the one computed directly after every
// change of the order, the curve, the limits or the direction.
TEST_F(EinmessTore, TheKeptRasterStepFollowsEveryChange) {
  const blockKarteM blocks = linie();
  const base::Time jetzt = uhr.now();
  const std::map<std::string, base::Time> alleGesehen = gesehenUm(jetzt);
  base::MutexLock lock(s->mu);
  project::Train zug = s->project.Trains.front();
  project::TrainLearnedCurve* c = mitBelegen(zug);
  ASSERT_NE(c, nullptr);
  follower::heldRoute r = route(3);
  follower::followerTrainState st;
  st.BlockID = "A";
  follower::goOrder o;
  o.Dir = 1;
  o.MaxStep = 28;
  o.MaxCmS = 12;
  o.Commanded = 8;
  einmessTakt t;
  t.zuletztBelegt = &alleGesehen;
  t.now = jetzt;
  kennlinie::einmessBild bild;
  auto gewollt = [&] {
    (void)einmessTickLocked(*s, zug, st, &r, o, blocks, nullptr, nullptr, t, bild);
    return o.Mess ? o.Mess->Stufe : 0;
  };
  auto direkt = [&] {
    const kennlinie::einmessStand stand = einmessStandFuer(zug, c, o, nullptr);
    if (!stand.Brauchbar[o.Dir < 0 ? 1 : 0]) return int64_t{0};
    return einmessRasterZiel(c, stand, o, o.Dir >= 0,
                             kennlinie::einmessGrenzen(zug.SpeedKmh, nullptr, 87));
  };
  struct Fall {
    const char* was;
    std::function<void()> aendern;
  };
  // Applied one after the other; each moves the step wanted.
  const Fall faelle[] = {
      {"a higher commanded step", [&] { o.Commanded = 12; }},
      {"no commanded step: the order's top speed", [&] { o.Commanded = 0; }},
      {"a higher top speed", [&] { o.MaxCmS = 30; }},
      {"the step wanted measured twice",
       [&] {
         for (int i = 0; i < 2; ++i) kennlinie::lerneStufe(c, direkt(), true, "block", 20);
       }},
      {"the train's own top speed", [&] { zug.SpeedKmh = 40; }},
      {"backwards, not usable", [&] { o.Dir = -1; }},
      {"forwards again", [&] { o.Dir = 1; }},
  };
  int64_t vorher = direkt();
  ASSERT_GT(vorher, 0);
  EXPECT_EQ(gewollt(), vorher);
  for (const Fall& f : faelle) {
    f.aendern();
    const int64_t jetzt = direkt();
    ASSERT_NE(jetzt, vorher) << f.was << " moves nothing";
    EXPECT_EQ(gewollt(), jetzt) << f.was;
    EXPECT_EQ(gewollt(), jetzt) << f.was << ", the tick after";
    vorher = jetzt;
  }
}

// The measuring step finds each train's picture by the train wherever it stands in the
// project's list: after the list is reordered, and after the pictures are dropped all together
// (a picture read after that would be one freed).
TEST_F(EinmessTore, EachTrainFindsItsOwnPictureWhereverItStands) {
  base::MutexLock lock(s->mu);
  std::vector<project::Train>& zuege = s->project.Trains;
  ASSERT_EQ(zuege.size(), 1u);
  zuege.push_back(zuege.front());
  zuege.back().ID = "T2";
  follower::followerLauf lauf;
  auto schritt = [&](const project::Train& zug) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    follower::followerTrainState st;
    st.BlockID = "A";
    follower::goOrder o;
    o.Dir = 1;
    o.MaxStep = 28;
    zugZug z;
    z.train = &zug;
    z.st = &st;
    z.now = uhr.now();
    EXPECT_NE(s->messfahrten().einmessTaktLocked(z, nullptr, nullptr, o, lauf), nullptr);
    return z.einmessBild;
  };
  std::map<std::string, const kennlinie::einmessBild*> bild;
  for (const project::Train& zug : zuege) bild[zug.ID] = schritt(zug);
  ASSERT_NE(bild["T"], bild["T2"]);
  for (const project::Train& zug : zuege) EXPECT_EQ(schritt(zug), bild[zug.ID]) << zug.ID;
  std::swap(zuege[0], zuege[1]);
  for (const project::Train& zug : zuege)
    EXPECT_EQ(schritt(zug), bild[zug.ID]) << zug.ID << ", the list reordered";
  // Trains outside the list fill the pictures up until they are dropped.
  project::Train fremd = zuege.front();
  for (size_t i = 0; i < kEinmessBilderHoechstens; ++i) {
    fremd.ID = "F" + std::to_string(i);
    schritt(fremd);
  }
  for (const project::Train& zug : zuege) {
    const kennlinie::einmessBild* neu = schritt(zug);
    EXPECT_EQ(schritt(zug), neu) << zug.ID << ", the pictures dropped";
  }
}

// The pin holds a wanted drive's step, rising by the ramp allowance; a pinned drive that loses
// its pin with the head in the measuring way stops the train and bars the block, one that loses
// it a block earlier is only not held.
TEST(EinmessPin, HoldsTheStepOrAbortsOnlyInTheMeasuringWay) {
  const blockKarteM blocks = linie();
  struct Fall {
    std::string name;
    std::string kopf;
    bool gegriffen;
    std::string halt;
    bool greift;
    int64_t stufe;
    bool abgebrochen;
  };
  for (const Fall& f : {Fall{"held, one step up", "A", false, "", true, 3, false},
                        Fall{"aborted in the block before it", "B", true, "fast", false, 0, true},
                        Fall{"aborted in the block itself", "C", true, "fast", false, 0, true},
                        Fall{"not held two blocks before", "A", true, "fast", false, 5, false}}) {
    follower::heldRoute r = route(3);
    follower::followerTrainState st;
    st.BlockID = f.kopf;
    follower::goOrder o;
    o.Commanded = 2;
    o.MaxStep = 28;
    o.Mess = std::make_shared<follower::einmessFahrt>();
    o.Mess->Stufe = 6;
    o.Mess->Block = "C";
    o.Mess->AnnCmS = 10;
    o.Mess->NachlaufBisIdx = 2;
    o.Mess->Gegriffen = f.gegriffen;
    pinEingang e;
    e.bestaetigtBis = 3;
    e.freiCm = 1000;
    e.haltModus = f.halt;
    project::Train zug;
    int64_t vorschlag = 5;
    EXPECT_EQ(einmessPinGreift(zug, st, blocks, &r, o, nullptr, e, vorschlag), f.greift) << f.name;
    EXPECT_EQ(vorschlag, f.stufe) << f.name;
    EXPECT_EQ(o.Mess->Abgebrochen, f.abgebrochen) << f.name;
    if (f.abgebrochen) {
      EXPECT_EQ(o.Mess->Grund, "Messfahrt abgebrochen: ALLE HALT") << f.name;
      EXPECT_EQ(o.MessAbbruchBlock, "C") << f.name;
    }
    if (f.greift) {
      EXPECT_TRUE(o.Mess->Gegriffen);
      EXPECT_EQ(st.MessBlock, "C");
      EXPECT_EQ(st.MessStufe, 6);
    }
  }
  // A confirmed window that ends before the run-out never holds the pin.
  follower::heldRoute r = route(1);
  follower::followerTrainState st;
  st.BlockID = "A";
  follower::goOrder o;
  o.Mess = std::make_shared<follower::einmessFahrt>();
  o.Mess->Stufe = 6;
  o.Mess->Block = "C";
  o.Mess->AnnCmS = 10;
  o.Mess->NachlaufBisIdx = 2;
  pinEingang e;
  e.bestaetigtBis = 1;
  e.freiCm = 1000;
  EXPECT_EQ(einmessPinWhy(project::Train{}, st, blocks, &r, o, nullptr, e, 5),
            "bestätigtes Fenster endet vor dem Nachlauf (Hop 1 von 2)");
}

// The raster step nearest the reference step, the lower one on equal distance.
TEST(EinmessRasterZiel, NearestOpenStepAndTheLowerOnATie) {
  project::TrainLearnedCurve c;
  for (int j = 1; j <= 28; ++j) c.CmPerS[std::to_string(j)] = 1.5 * j;
  kennlinie::einmessStand stand;
  stand.N = 28;
  stand.Offen = {8, 12, 20};
  const kennlinie::einmessGrenzenWerte g = kennlinie::einmessGrenzen(0, nullptr, 87);
  follower::goOrder o;
  o.MaxStep = 28;
  for (auto [befohlen, ziel] : {std::pair{10, 8}, {11, 12}, {16, 12}, {17, 20}}) {
    o.Commanded = befohlen;
    EXPECT_EQ(einmessRasterZiel(&c, stand, o, true, g), ziel) << befohlen;
  }
  o.Commanded = 0;
  EXPECT_EQ(einmessRasterZiel(&c, stand, o, true, g), 0) << "no reference step";
}

// Open steps the limits or the ladder rule out are passed over, on either side of the reference
// step, until the nearest that may be asked for; a state's list in any order gives the same.
TEST(EinmessRasterZiel, PassesOverStepsThatMayNotBeAskedFor) {
  project::TrainLearnedCurve c;
  for (int j = 1; j <= 28; ++j) c.CmPerS[std::to_string(j)] = 1.5 * j;
  kennlinie::einmessGrenzenWerte g = kennlinie::einmessGrenzen(0, nullptr, 87);
  // Steps 6 to 16 lie within the limits.
  g.unten = 9;
  g.ober = 25;
  struct Fall {
    std::vector<int64_t> offen;
    int64_t leiter;
    int64_t befohlen;
    int64_t ziel;
  };
  const std::vector<int64_t> alle = {4, 8, 12, 16, 20, 24};
  const Fall faelle[] = {
      {alle, 0, 2, 8},    {alle, 0, 24, 16}, {alle, 0, 14, 12}, {alle, 0, 30, 16},
      {alle, 10, 14, 8},  {alle, 5, 14, 0},  {alle, 0, 9, 8},   {alle, 0, 10, 8},
      {{16, 8, 12}, 0, 10, 8}, {{24, 20, 12, 4}, 0, 22, 12}, {{12, 12, 20}, 0, 16, 12},
  };
  for (const Fall& f : faelle) {
    kennlinie::einmessStand stand;
    stand.N = 28;
    stand.Offen = f.offen;
    follower::goOrder o;
    o.MaxStep = 28;
    o.StufenLeiter = f.leiter;
    o.Commanded = f.befohlen;
    EXPECT_EQ(einmessRasterZiel(&c, stand, o, true, g), f.ziel)
        << "commanded " << f.befohlen << ", ladder " << f.leiter << ", " << f.offen.size()
        << " open steps from " << f.offen.front();
  }
}

// The curve-log key told piece by piece is the key the line is written under, and no other.
TEST(EinmessMitschrieb, TheKeyIsRecognisedExactlyAsItIsWritten) {
  struct Fall {
    int64_t step;
    const char* block;
    const char* wort;
    const char* rest;
  };
  const Fall faelle[] = {{5, "B12", "gewollt", ""},
                         {0, "", "greift", ""},
                         {-3, "B1", "verhindert ", "strecke"},
                         {126, "Block mit langem Namen", "abgebrochen ", ""},
                         {12, "B 3", "beendet", ""}};
  for (const Fall& f : faelle) {
    const std::string key =
        base::sprintf("FS %d %s %s", f.step, f.block, std::string(f.wort) + f.rest);
    const std::string wort = std::string(f.wort) + f.rest;
    EXPECT_TRUE(einmessMitschriebSchluesselIst(key, f.step, f.block, f.wort, f.rest)) << key;
    EXPECT_TRUE(einmessMitschriebSchluesselIst(key, f.step, f.block, wort, "")) << key;
    // A piece off, a number that only begins like it, or text left over: not the key.
    EXPECT_FALSE(einmessMitschriebSchluesselIst(key, f.step + 1, f.block, f.wort, f.rest)) << key;
    EXPECT_FALSE(einmessMitschriebSchluesselIst(key, f.step * 10 + 1, f.block, f.wort, f.rest))
        << key;
    EXPECT_FALSE(
        einmessMitschriebSchluesselIst(key, f.step, std::string(f.block) + "x", f.wort, f.rest))
        << key;
    EXPECT_FALSE(einmessMitschriebSchluesselIst(key + "x", f.step, f.block, f.wort, f.rest)) << key;
    EXPECT_FALSE(einmessMitschriebSchluesselIst(key, f.step, f.block, wort.substr(1), "")) << key;
  }
  EXPECT_FALSE(einmessMitschriebSchluesselIst("", 0, "", "", ""));
}

}  // namespace
}  // namespace talvor::server
