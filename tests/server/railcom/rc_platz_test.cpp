// RailCom placement in the server on a line H — B — C (sensors f|1.1, f|1.2, f|1.3; H's end 1
// leads into B's end 0, B's end 1 into C): train T with locomotive 3 (DCC), read by interface
// "f". Each check is one feedback state handed to the placement as the engine hands it.
#include "server/follower/rc_platz.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "project/kurven.h"
#include "server/betrieb/optionen.h"
#include "server/fahrstrasse/routen.h"
#include "server/follower/follower.h"
#include "server/follower/railcom_wacht.h"
#include "server/melder/zustaende.h"
#include "server/zugriff/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Hands made-up feedback states to the RailCom placement and checks what becomes of the train in
// the project, its tracking, the logs and the learned overlay. Two states are involved: the
// server's project, guarded by `mu`, and the test's own `lauf`, passed into each check with
// topology, sensors, orders, tracking and the footprint per number. Time is an argument too, given
// as an offset from `t0`, so five seconds of steady reading need no waiting; the offsets within a
// sequence must rise, because steadiness is measured between them.
follower::FollowerHop hop(const std::string& ziel, int64_t toEnd) {
  follower::FollowerHop h;
  h.Block = ziel;
  h.ToEnd = toEnd;
  return h;
}

project::Loco lokMit(std::string id, int64_t adresse, std::string railcom) {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = l.ID;
  l.Address = adresse;
  l.Protocol = "dcc";
  l.RailCom = std::move(railcom);
  return l;
}

class RcPlatzTest : public GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    t0 = uhr.now();
    lauf = follower::neuerFollowerLauf();
    for (const char* id : {"H", "B", "C"}) {
      follower::FollowerBlock b;
      b.ID = id;
      b.CmLen = 120;
      follower::FollowerMelder m;
      m.Itf = "f";
      // Compared as std::string, since comparing two `const char*` would compare addresses. H, B
      // and C get 1.1, 1.2 and 1.3.
      m.Addr = std::string("1.") + std::to_string(id == std::string("H") ? 1
                                                  : id[0] == 'B'         ? 2
                                                                         : 3);
      b.Melders.push_back(m);
      b.Ends.resize(2);
      lauf.topo[id] = b;
    }
    // Each connection is entered from both sides. A train leaving H by end 1 enters B at end 0 and
    // so faces B's end 1, which the relocation test relies on.
    lauf.topo["H"].Ends[1].push_back(hop("B", 0));
    lauf.topo["B"].Ends[0].push_back(hop("H", 1));
    lauf.topo["B"].Ends[1].push_back(hop("C", 0));
    lauf.topo["C"].Ends[0].push_back(hop("B", 1));
    // Only B's sensor is occupied, matching the default channel of lesen(); the block map below
    // has to tell the same story.
    lauf.melderOcc["f"] = {{"1.1", false}, {"1.2", true}, {"1.3", false}};
    lauf.blockOcc = {{"H", false}, {"B", true}, {"C", false}};
    project::Loco l;
    l.ID = "l3";
    l.Name = "V1";
    l.Address = 3;
    l.Protocol = "dcc";
    project::Train t;
    t.ID = "T";
    t.Name = "T";
    t.Locos.push_back(project::TrainVehicle{.ID = "l3"});
    base::MutexLock lock(s->mu);
    s->project.Locos = {l};
    s->project.Trains = {t};
  }
  RcPlatz& platz() { return s->railcom().platz; }
  // One state of "f" reading number 3 (with this direction, -1: none) on the channel.
  void lesen(base::Duration nach, int64_t dir, bool gnade = false, int64_t kanal = 2) {
    FeedbackState st;
    st.InterfaceID = "f";
    FeedbackChannel c;
    // Module 1 and the default channel 2 form the address "1.2", B's sensor.
    c.Module = 1;
    c.Channel = kanal;
    c.Occupied = true;
    c.RailCom.push_back(3);
    // Without a direction the number is still reported, but the list of directions stays empty.
    if (dir >= 0) c.RailComDirs.push_back(dir);
    st.Channels.push_back(c);
    platz().rcPlaceCheck(st, gnade, lauf, t0.add(nach));
  }
  project::Train zug() {
    base::MutexLock lock(s->mu);
    return s->project.Trains.front();
  }
  // Keeps both views in step: the placement in the project and the tracking in `lauf`. An unknown
  // end is an empty optional in the first and -1 in the second. emplace() also drops whatever the
  // old placement held.
  void platzieren(const std::string& block, std::optional<int64_t> ende) {
    base::MutexLock lock(s->mu);
    project::TrainPlacement& p = s->project.Trains.front().Placement.emplace();
    p.BlockID = block;
    p.ForwardEnd = ende;
    lauf.trainSt["T"].BlockID = block;
    lauf.trainSt["T"].ForwardEnd = ende.value_or(-1);
  }
  int64_t zeilenMit(const std::string& teil) {
    int64_t n = 0;
    for (const std::string& z : logZeilen()) n += z.find(teil) != std::string::npos;
    return n;
  }
  // Takes `mu` itself, as zug(), sektion() and modell() do, so the tests call these helpers with
  // the lock released. The entries are copies and stay valid afterwards.
  std::vector<json::Value> eintraege(const std::string& kind) {
    std::vector<json::Value> out;
    base::MutexLock lock(s->mu);
    for (const json::Value& e : s->project.Logbuch)
      if (e.find("kind")->asString() == kind) out.push_back(e);
    return out;
  }
  // Empty text means the section was never written or cannot be read; an overlay that was learned
  // and then cleared reads {"learned":{}} instead. The tests use this difference.
  std::string sektion() {
    base::MutexLock lock(s->mu);
    json::Value v;
    if (base::Result<bool> da = s->project.ReadSection("rcEich/v1", v); !da || !*da) return "";
    return *json::marshal(v);
  }
  void modell(const std::string& text) {
    base::MutexLock lock(s->mu);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(json::unmarshal(text, s->project.TrackPlan.Model));
  }

  base::Time t0;
  // Belongs to the test, which can therefore change orders, sensors and footprints between two
  // readings.
  follower::followerLauf lauf;
};

// The kept snapshot is built again only when what it was built from changed: after each change
// of the project it equals the one a fresh placement builds.
TEST_F(RcPlatzTest, TheKeptSnapshotFollowsTheProject) {
  using aenderung = std::function<void(project::File&)>;
  // Copies the first loco as the earlier steps left it, including the separate RailCom address,
  // and changes only id, name and address.
  const auto zweiteLok = [](project::File& p) {
    project::Loco l = p.Locos.front();
    l.ID = "l4";
    l.Name = "V2";
    l.Address = 4;
    p.Locos.push_back(l);
  };
  // The steps build on one another and cannot be reordered freely: "with an end" needs the
  // placement made by "placed", and "leading" swaps in the vehicle added by "in the train".
  const std::vector<std::pair<const char*, aenderung>> schritte = {
      {"as set up", [](project::File&) {}},
      {"placed", [](project::File& p) { p.Trains[0].Placement.emplace().BlockID = "B"; }},
      {"with an end", [](project::File& p) { p.Trains[0].Placement->ForwardEnd = 1; }},
      {"the other end", [](project::File& p) { p.Trains[0].Placement->ForwardEnd = 0; }},
      {"another block", [](project::File& p) { p.Trains[0].Placement->BlockID = "C"; }},
      {"no block", [](project::File& p) { p.Trains[0].Placement->BlockID.clear(); }},
      {"length", [](project::File& p) { p.Trains[0].LenCm = 40; }},
      {"train name", [](project::File& p) { p.Trains[0].Name = "Güterzug"; }},
      {"loco name", [](project::File& p) { p.Locos[0].Name = "V 100"; }},
      {"inverse", [](project::File& p) { p.Locos[0].RailCom = "inverse"; }},
      {"no direction", [](project::File& p) { p.Locos[0].RailCom = "no_direction"; }},
      {"RailCom off", [](project::File& p) { p.Locos[0].RailCom = "off"; }},
      {"RailCom on", [](project::File& p) { p.Locos[0].RailCom.clear(); }},
      {"address", [](project::File& p) { p.Locos[0].Address = 7; }},
      {"mfx without sender", [](project::File& p) { p.Locos[0].Protocol = "mfx"; }},
      {"mfx sender", [](project::File& p) { p.Locos[0].RailComAddress = 40; }},
      {"dcc again", [](project::File& p) { p.Locos[0].Protocol = "dcc"; }},
      {"a second loco", zweiteLok},
      {"in the train", [](project::File& p) { p.Trains[0].Locos.push_back({.ID = "l4"}); }},
      {"leading", [](project::File& p) { std::swap(p.Trains[0].Locos[0], p.Trains[0].Locos[1]); }},
      {"a second train with the same number",
       [](project::File& p) {
         // A copy of the first train reduced to "l4", so that one loco, and with it one number,
         // belongs to two trains. Its placement is cleared, which leaves the first train as the
         // only one that may be standing.
         project::Train t = p.Trains[0];
         t.ID = "U";
         t.Placement.reset();
         t.Locos = {{.ID = "l4"}};
         p.Trains.push_back(t);
       }},
      {"the loco renamed", [](project::File& p) { p.Locos[1].ID = "l5"; }},
      {"trains swapped", [](project::File& p) { std::swap(p.Trains[0], p.Trains[1]); }},
      {"a train gone", [](project::File& p) { p.Trains.pop_back(); }},
      {"locos gone", [](project::File& p) { p.Locos.clear(); }},
  };
  // Compares field by field. A field added to the snapshot has to be added here too, or an
  // outdated value in it goes unnoticed.
  const auto gleich = [](const rcPlatzSchnappschuss& a, const rcPlatzSchnappschuss& b) {
    EXPECT_EQ(a.simEinfach, b.simEinfach);
    EXPECT_EQ(a.schalter, b.schalter);
    EXPECT_EQ(a.koerper, b.koerper);
    EXPECT_EQ(a.zugName, b.zugName);
    EXPECT_EQ(a.laengen, b.laengen);
    EXPECT_EQ(a.platzBlock, b.platzBlock);
    EXPECT_EQ(a.platzEnde, b.platzEnde);
    EXPECT_EQ(a.belegt, b.belegt);
    EXPECT_EQ(a.zugAdresse, b.zugAdresse);
    EXPECT_EQ(a.zugVon, b.zugVon);
    EXPECT_EQ(a.nummernVon, b.nummernVon);
    EXPECT_EQ(a.lokName, b.lokName);
    EXPECT_EQ(a.modus, b.modus);
    EXPECT_EQ(a.aus, b.aus);
  };
  // The tracking is set once and then left alone, so that differences between the steps come from
  // the project.
  lauf.trainSt["T"].BlockID = "B";
  lauf.trainSt["T"].ForwardEnd = 1;
  for (const auto& [name, f] : schritte) {
    SCOPED_TRACE(name);
    {
      base::MutexLock lock(s->mu);
      f(s->project);
    }
    // The left side is the long-lived instance with its kept snapshot; the right is a new one with
    // nothing kept. The temporary lives until the end of the full expression, long enough for the
    // comparison.
    gleich(platz().rcSchnappschuss(lauf), RcPlatz(*s).rcSchnappschuss(lauf));
  }
  // The dry run's simplified mode drops "invert"; the exact one keeps it.
  {
    base::MutexLock lock(s->mu);
    // The last step removed the locos, so the train and its loco must be restored before the modes
    // can be checked.
    s->project.Locos = {lokMit("l3", 3, "inverse")};
    s->project.Trains[0].Locos = {{.ID = "l3"}};
  }
  // The order matters as well as the pairs: each round changes a switch against the one before,
  // and the last changes both at once, so a snapshot kept too long shows up.
  for (const auto& [sim, exakt] : std::vector<std::pair<bool, bool>>{
           {false, false}, {true, false}, {true, true}, {false, true}, {true, false}}) {
    SCOPED_TRACE(std::to_string(sim) + std::to_string(exakt));
    {
      base::MutexLock lock(s->mu);
      s->simOn = sim;
      // Starts from the stored options and changes one value, leaving the others as they are.
      betriebOptions o = betriebOptionsLocked(*s);
      o.SimExakt = exakt;
      ASSERT_TRUE(s->project.PutSection(kBetriebSektion, o));
    }
    const rcPlatzSchnappschuss& kept = platz().rcSchnappschuss(lauf);
    gleich(kept, RcPlatz(*s).rcSchnappschuss(lauf));
    // The inversion is missing for one combination only, a dry run that is not exact: sim true and
    // exakt false.
    EXPECT_EQ(kept.modus.contains(3), !sim || exakt);
  }
}

TEST_F(RcPlatzTest, UnplacedTrainIsPlacedOnceTheReadingIsSteady) {
  std::promise<std::string> sender;
  // The promise lets the test wait for this call whichever thread makes it. A second call would
  // make set_value throw, so it also has to happen just once.
  s->follower().aufstellen.senderFunktionAnFuerZug = [&](const std::string& z) {
    sender.set_value(z);
  };
  lesen(0s, 1);
  lesen(2s, 1);
  EXPECT_FALSE(zug().Placement);
  // Five seconds after the first reading is just enough; at two seconds the train was still
  // unplaced.
  lesen(5s, 1);
  ASSERT_TRUE(zug().Placement);
  const project::TrainPlacement p = *zug().Placement;
  EXPECT_EQ(p.BlockID, "B");
  EXPECT_EQ(p.ForwardEnd, 1);
  EXPECT_EQ(p.Dir, 1);
  // The end must reach the tracking as well as the project, otherwise the two would describe
  // different trains.
  EXPECT_EQ(lauf.trainSt["T"].ForwardEnd, 1);
  EXPECT_EQ(zeilenMit("RC-AUFSETZEN: T (Adr 3) auf B erkannt — automatisch aufgesetzt (Richtung "
                      "aus RC: Ende 1)."),
            1);
  const std::vector<json::Value> fahr = eintraege("fahr");
  ASSERT_EQ(fahr.size(), 1u);
  EXPECT_EQ(fahr[0].find("msg")->asString().rfind("RICHTUNG (RailCom): aufgesetzt in B", 0), 0u);
  std::future<std::string> f = sender.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), "T");
}

TEST_F(RcPlatzTest, NothingIsPlacedInTheInterfacesStartGrace) {
  // At 6 s the reading has been steady for longer than needed, so it is the grace alone that holds
  // the placement back.
  for (base::Duration d : {0s, 2s, 6s}) lesen(d, 1, true);
  EXPECT_FALSE(zug().Placement);
  lesen(7s, 1);  // the footprint was kept in grace: the first state after it places
  ASSERT_TRUE(zug().Placement);
  EXPECT_EQ(zug().Placement->BlockID, "B");
}

TEST_F(RcPlatzTest, EndFromLocoBlockAndOverlay) {
  // The direction read is 1 in each case. Loco, block setting and learned overlay each flip it
  // once: one flip gives 0, and three give 1, 0, 1, 0 and thus 0 again. When loco or block rules
  // the direction out, end 1 comes from the assumed nose instead.
  struct fall {
    std::string lokRc, blockRc;
    bool gelernt;
    int64_t ende;
    std::string quelle;
  };
  const std::string nase =
      "Richtung angenommen (Standard-Nase + Lok-Richtung) — dreh (⟳), wenn sie falsch steht";
  const std::vector<fall> faelle = {
      {"inverse", "", false, 0, "Richtung aus RC: Ende 0"},
      {"", "invert", false, 0, "Richtung aus RC: Ende 0"},
      {"", "", true, 0, "Richtung aus RC: Ende 0"},
      {"inverse", "invert", true, 0, "Richtung aus RC: Ende 0"},
      {"no_direction", "", false, 1, nase},
      {"", "off", false, 1, nase},
  };
  for (const fall& c : faelle) {
    SCOPED_TRACE(c.lokRc + "/" + c.blockRc + "/" + std::to_string(c.gelernt));
    {
      base::MutexLock lock(s->mu);
      s->project.Locos.front().RailCom = c.lokRc;
      s->project.Trains.front().Placement.reset();
      json::Value v;
      ASSERT_TRUE(
          json::unmarshal(c.gelernt ? R"({"learned":{"B":true}})" : R"({"learned":{}})", v));
      ASSERT_TRUE(s->project.PutSection("rcEich/v1", v));
    }
    // The overlay is kept in memory, so the section written above takes effect only after this
    // call.
    platz().rcEichProjektWechsel();
    lauf.trainSt.clear();
    // Times start again at 0 s in each case. A footprint left from the previous one would carry
    // its steady time, and its readings, into this one.
    lauf.rcFoot.clear();
    lauf.topo["B"].RcDir = c.blockRc;
    const std::string zeile = "auf B erkannt — automatisch aufgesetzt (" + c.quelle + ").";
    // Several cases log the same text and the log grows across them, so the increase is checked,
    // not the total.
    const int64_t vorher = zeilenMit(zeile);
    lesen(0s, 1);
    lesen(5s, 1);
    ASSERT_TRUE(zug().Placement);
    EXPECT_EQ(zug().Placement->ForwardEnd, c.ende);
    EXPECT_EQ(zeilenMit(zeile), vorher + 1);
  }
}

TEST_F(RcPlatzTest, LocoWithoutRailComIsNeverPlaced) {
  {
    base::MutexLock lock(s->mu);
    s->project.Locos.front().RailCom = "off";
  }
  // Three of the readings are at or past five seconds, yet the reason for passing the train over
  // is logged once.
  for (base::Duration d : {0s, 5s, 6s, 7s}) lesen(d, 1);
  EXPECT_FALSE(zug().Placement);
  EXPECT_EQ(zeilenMit("RC-Aufsetzen übergangen: Adresse 3 meldet sich auf B, aber die Lok ist als "
                      "„kein RailCom aktiv“ eingetragen"),
            1);
}

TEST_F(RcPlatzTest, TurnsOnlyAnUnknownDirectionAndWarnsOnceOtherwise) {
  // No end is given, which is the one situation in which a reading may turn the train.
  platzieren("B", std::nullopt);
  lauf.trainSt["T"].PosCm = 40;
  lesen(0s, 1);
  lesen(5s, 1);
  EXPECT_EQ(zeilenMit("RC-DREHEN: T (Adr 3) auf B — Nase aus RC gedreht (Richtung aus RC: Ende "
                      "1)."),
            1);
  EXPECT_EQ(zug().Placement->ForwardEnd, 1);
  EXPECT_EQ(lauf.trainSt["T"].PosCm, 40);  // a turn keeps the position

  // Now known: the other way round only warns, once per disagreement.
  lesen(6s, 0);
  lesen(11s, 0);
  lesen(12s, 0);
  lesen(13s, 0);
  lesen(14s, 0);
  EXPECT_EQ(zug().Placement->ForwardEnd, 1);
  std::vector<json::Value> warn = eintraege("warn");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0].find("sev")->asNumber(), 2);
  const std::string text = warn[0].find("msg")->asString();
  EXPECT_EQ(text.rfind("RailCom liest T in B anders herum als aufgestellt", 0), 0u) << text;
  EXPECT_NE(text.find("Der Zug wird NICHT gedreht."), std::string::npos);
  // An agreeing reading re-arms it.
  lesen(15s, 1);
  lesen(20s, 1);
  // Steady again at 26 s, and since the agreement in between re-armed the warning, a second entry
  // is due.
  lesen(21s, 0);
  lesen(26s, 0);
  EXPECT_EQ(eintraege("warn").size(), 2u);
  // Right after the loco's direction changed, readings are not compared.
  lesen(27s, 1);
  lesen(32s, 1);
  // The disagreement that started at 33 s becomes steady at 38 s, only three seconds after this
  // turn, and is therefore left out.
  lauf.rcFoot[3].turnAt = t0.add(35s);
  lesen(33s, 0);
  lesen(38s, 0);
  EXPECT_EQ(eintraege("warn").size(), 2u);
}

TEST_F(RcPlatzTest, RelocationFollowsTheRules) {
  platzieren("H", 1);
  // Indexing creates an empty order, and its presence is enough to keep the train where it is.
  lauf.orders["T"];
  for (base::Duration d : {0s, 5s, 6s}) lesen(d, 1);
  EXPECT_EQ(zug().Placement->BlockID, "H");  // a train with a drive order stays
  EXPECT_EQ(zeilenMit("RC-UMSETZEN"), 0);
  lauf.orders.clear();

  // The switch is off: refused once in the process log and once in the logbook.
  for (base::Duration d : {7s, 8s, 9s}) lesen(d, 1);
  EXPECT_EQ(zug().Placement->BlockID, "H");
  EXPECT_EQ(zeilenMit("RC-UMSETZEN abgelehnt: T (H → B): „Umsetzen per RailCom“ ist aus"), 1);
  std::vector<json::Value> rc = eintraege("rc");
  ASSERT_EQ(rc.size(), 1u);
  EXPECT_EQ(rc[0].find("sev")->asNumber(), 2);
  const std::string ablehnung = rc[0].find("msg")->asString();
  EXPECT_TRUE(ablehnung.ends_with("(System → Gleisbild → RailCom). Der Zug bleibt, wo er ist."))
      << ablehnung;

  // On, with a route T still holds from H.
  modell(R"({"settings":{"railcom":{"umsetzen":true}}})");
  // The route held from H would keep the track behind the train reserved after the move, so
  // relocating must also release it here.
  s->dispatcher = std::make_unique<fahrstrasse::dispatcher>();
  auto r = std::make_shared<follower::heldRoute>();
  r->trainID = "T";
  r->from = "H";
  s->dispatcher->held["T"] = r;
  // One reading is enough, because the number has been read steadily in B since 0 s; the refusals
  // did not reset its footprint.
  lesen(10s, 1);
  EXPECT_EQ(zug().Placement->BlockID, "B");
  // The end follows from the track: H's end 1 leads into B's end 0, so the train that crossed over
  // faces end 1. The log names the edge as the source, not the reading.
  EXPECT_EQ(zug().Placement->ForwardEnd, 1);
  EXPECT_EQ(zeilenMit("RC-UMSETZEN: T (Adr 3) von H → B erkannt — automatisch umgesetzt (Richtung "
                      "aus der Gleiskante H → B (Nachbarblock: hinübergefahren))."),
            1);
  EXPECT_EQ(zeilenMit("RC-UMSETZEN: T hielt noch eine Fahrstraße ab H — gelöst."), 1);
  EXPECT_FALSE(s->dispatcher->held.contains("T"));
  rc = eintraege("rc");
  ASSERT_EQ(rc.size(), 2u);
  EXPECT_EQ(rc[1].find("sev")->asNumber(), 1);
  const std::string umgesetzt = rc[1].find("msg")->asString();
  EXPECT_NE(umgesetzt.find("per RailCom von H nach B umgesetzt"), std::string::npos) << umgesetzt;
  EXPECT_NE(umgesetzt.find("5s"), std::string::npos);
  EXPECT_EQ(lauf.trainSt["T"].BlockID, "B");
}

// The bodies are asked at the check itself: a target under another train's body is refused
// until that body has moved off it.
TEST_F(RcPlatzTest, ATargetUnderAnotherTrainsBodyIsRefusedUntilTheBodyMoves) {
  modell(R"({"settings":{"railcom":{"umsetzen":true}}})");
  platzieren("H", 1);
  {
    base::MutexLock lock(s->mu);
    // Length and block come from the project, the position from the tracking, so U has to be
    // entered in both.
    project::Train u;
    u.ID = "U";
    u.Name = "U";
    u.LenCm = 100;
    u.Placement.emplace();
    u.Placement->BlockID = "C";
    u.Placement->ForwardEnd = 1;
    s->project.Trains.push_back(u);
  }
  follower::followerTrainState& u = lauf.trainSt["U"];
  u.BlockID = "C";
  u.ForwardEnd = 1;
  u.PosCm = 20;  // 80 cm of it stand in B
  for (base::Duration d : {0s, 5s, 6s}) lesen(d, 1);
  EXPECT_EQ(zug().Placement->BlockID, "H");
  EXPECT_EQ(zeilenMit("RC-UMSETZEN abgelehnt: T (H → B): das Ziel liegt unter einem Zugkörper"), 1);
  // With its head at 110 cm and 100 cm of length, U now ends at 10 cm inside C and leaves B free.
  // The next reading is enough for the move.
  u.PosCm = 110;
  lesen(7s, 1);
  EXPECT_EQ(zug().Placement->BlockID, "B");
}

TEST_F(RcPlatzTest, TargetHoldingAnotherTrainIsNotTaken) {
  modell(R"({"settings":{"railcom":{"umsetzen":true}}})");
  platzieren("H", 1);
  {
    base::MutexLock lock(s->mu);
    // U has neither length nor tracking here, so no body covers B; its placement in the block
    // alone must keep T out.
    project::Train u;
    u.ID = "U";
    u.Placement.emplace();
    u.Placement->BlockID = "B";
    s->project.Trains.push_back(u);
  }
  for (base::Duration d : {0s, 5s, 6s, 7s}) lesen(d, 1);
  EXPECT_EQ(zug().Placement->BlockID, "H");
}

TEST_F(RcPlatzTest, DrivenTrainVotesTheBlockInverted) {
  betriebOptions lernen;
  lernen.RcEichLearn = true;
  ASSERT_TRUE(writeBetriebOptions(*s, lernen));
  // Placed towards end 1 while direction 0 is read: each counted reading speaks for an inverted
  // block.
  platzieren("B", 1);
  // Standing without an order: no vote.
  for (base::Duration d : {0s, 5s, 6s, 7s}) lesen(d, 0);
  EXPECT_EQ(sektion(), "");
  // With an order the train counts as driven, and only now do the same readings become votes; two
  // of them settle the block.
  lauf.orders["T"];
  for (base::Duration d : {8s, 9s, 10s, 11s}) lesen(d, 0);
  EXPECT_EQ(sektion(), R"({"learned":{"B":true}})");
  EXPECT_EQ(zeilenMit("RC-Eichung: Block B — RC-Richtung automatisch als invertiert geeicht (2 "
                      "übereinstimmende Fahr-Belege, Lok 3)."),
            1);
  std::vector<json::Value> rc = eintraege("rc");
  ASSERT_EQ(rc.size(), 1u);
  EXPECT_EQ(rc[0].find("name")->asString(), "Block B");
  EXPECT_TRUE(platz().rcEichInverted("B"));

  // Confirmed now: two more disagreements (read 1 against the inverted block) blame the loco.
  for (base::Duration d : {12s, 17s, 18s, 19s}) lesen(d, 1);
  rc = eintraege("rc");
  ASSERT_EQ(rc.size(), 2u);
  EXPECT_EQ(rc[1].find("name")->asString(), "Lok 3");
  EXPECT_EQ(rc[1].find("sev")->asNumber(), 2);
  EXPECT_EQ(sektion(), R"({"learned":{"B":true}})");

  // The overlay in the routes payload, then gone with a map without B.
  json::Value::Object p = followerRoutesPayload(*s, {}, {});
  ASSERT_TRUE(p.contains("rcEich"));
  EXPECT_EQ(*json::marshal(p["rcEich"]), R"({"B":true})");
  // The argument lists the blocks of the new map. B is not among them, so what was learned for it
  // is removed, from the stored section as well.
  platz().rcEichGC({"H", "C"});
  EXPECT_EQ(sektion(), R"({"learned":{}})");
  EXPECT_EQ(zeilenMit("RC-Eichung: Overlay verschwundener Blöcke geräumt (B) — die neue Karte hat "
                      "diese IDs nicht mehr (Block gelöscht)."),
            1);
  // With nothing learned the key is left out, not sent as an empty object.
  EXPECT_FALSE(followerRoutesPayload(*s, {}, {}).contains("rcEich"));
}

TEST_F(RcPlatzTest, EditorTakesTheOverlayOver) {
  auto senden_ = [&](std::string_view m, std::string body = "") {
    return senden(browserAnfrage(m, "/api/rc/eich/absorbed", "", false, std::move(body)));
  };
  {
    base::MutexLock lock(s->mu);
    json::Value v;
    ASSERT_TRUE(json::unmarshal(R"({"learned":{"B":true}})", v));
    ASSERT_TRUE(s->project.PutSection("rcEich/v1", v));
  }
  // The overlay was not loaded explicitly: the request reads it from the section just written. A
  // block without an overlay is no error; it counts as 0 removed and logs nothing.
  http::Recorder r = senden_("POST", R"({"blocks":["C"]})");
  EXPECT_EQ(r.status(), 200);
  EXPECT_EQ(r.body(), "{\"ok\":true,\"removed\":0}\n");
  EXPECT_EQ(zeilenMit("Overlay eingebacken"), 0);
  r = senden_("POST", R"({"blocks":["B","C"]})");
  EXPECT_EQ(r.body(), "{\"ok\":true,\"removed\":1}\n");
  EXPECT_EQ(sektion(), R"({"learned":{}})");
  EXPECT_EQ(zeilenMit("RC-Eichung: Overlay eingebacken in die Block-Einstellung (B) — Editor "
                      "besitzt jetzt die Inversion (rcDir)."),
            1);
  // An empty list, a missing list, a wrong element type and broken JSON all get the same answer.
  for (const char* falsch : {R"({"blocks":[]})", "{}", R"({"blocks":[1]})", "kaputt"}) {
    http::Recorder f = senden_("POST", falsch);
    EXPECT_EQ(f.status(), 400) << falsch;
    EXPECT_EQ(f.body(), "erwarte {blocks:[…]}\n") << falsch;
  }
  r = senden_("GET");
  EXPECT_EQ(r.status(), 405);
  EXPECT_EQ(r.body(), "Methode nicht erlaubt\n");
  // A remote browser with the "observe" role may not change the overlay, even with a well-formed
  // body.
  const std::string id = fernBrowser("observe");
  EXPECT_EQ(senden(browserAnfrage("POST", "/api/rc/eich/absorbed", id, true, R"({"blocks":["B"]})"))
                .status(),
            403);

  // A project switch loads the new project's section.
  {
    base::MutexLock lock(s->mu);
    json::Value v;
    ASSERT_TRUE(json::unmarshal(R"({"learned":{"C":true}})", v));
    ASSERT_TRUE(s->project.PutSection("rcEich/v1", v));
  }
  // The section already says C, but the overlay in memory is still the old one; without the reload
  // a switch would go on using the previous project's blocks.
  EXPECT_FALSE(platz().rcEichInverted("C"));
  platz().rcEichProjektWechsel();
  EXPECT_TRUE(platz().rcEichInverted("C"));
}

TEST_F(RcPlatzTest, ApplyingAPlacement) {
  // Applies a placement directly, past the rules on steadiness, orders and occupied targets, so
  // that the written values can be checked alone.
  auto anwenden = [&](int64_t ende) {
    platz().applyRcPlace("T", 3, 3, "B", ende, lauf.topo,
                         rcPlatzKontext{"", lauf.trainSt, lauf.melderOcc, t0});
  };
  // B's one sensor has no length: no position from the sensors, the tracking takes a block edge.
  struct fall {
    int64_t ende;
    double posCm;
    std::optional<int64_t> forwardEnd;
    int64_t dir, trackEnde;
  };
  // End 0 puts the head at 120 cm, end 1 at 0 cm. An unknown end, -1, leaves the project's end
  // empty, keeps -1 in the tracking and uses position 0 with direction 1.
  for (const fall& c : std::vector<fall>{{0, 120, 0, -1, 0}, {1, 0, 1, 1, 1}, {-1, 0, {}, 1, -1}}) {
    SCOPED_TRACE(c.ende);
    // Back to C without tracking in each round, so that each call is a move into B and not a turn
    // inside it.
    platzieren("C", 1);
    lauf.trainSt.erase("T");
    anwenden(c.ende);
    const project::TrainPlacement p = *zug().Placement;
    EXPECT_EQ(p.BlockID, "B");
    EXPECT_EQ(p.ForwardEnd, c.forwardEnd);
    EXPECT_EQ(p.Dir, c.dir);
    EXPECT_EQ(lauf.trainSt["T"].PosCm, c.posCm);
    EXPECT_EQ(lauf.trainSt["T"].ForwardEnd, c.trackEnde);
  }
  EXPECT_EQ(zeilenMit("RC-UMSETZEN: T (Adr 3) von C → B erkannt — automatisch umgesetzt (Richtung "
                      "eicht die erste Fahrt)."),
            1);

  // A turn in the same block keeps the tracking position and the RailCom reference.
  follower::followerTrainState& st = lauf.trainSt["T"];
  // A value no calculation here would produce, so finding it again proves that the turn kept it.
  st.PosCm = 77;
  st.RcBasisOk = true;
  st.RcBasis = 1;
  anwenden(0);
  EXPECT_EQ(lauf.trainSt["T"].PosCm, 77);
  EXPECT_TRUE(lauf.trainSt["T"].RcBasisOk);
  EXPECT_EQ(lauf.trainSt["T"].ForwardEnd, 0);
  EXPECT_EQ(zug().Placement->Dir, -1);
  EXPECT_EQ(zug().Placement->Orient, 0);
  EXPECT_EQ(
      zeilenMit("RC-DREHEN: T (Adr 3) auf B — Nase aus RC gedreht (Richtung aus RC: Ende 0)."), 1);

  // A head estimate beyond the block is clamped to it: a 60 cm train whose front overhangs 10 cm
  // (50 cm between its outer axles) on B's far half (sensors of 60 cm each) has its head at
  // 65 + 50 + 10 cm.
  lauf.topo["B"].Melders.clear();
  for (const char* a : {"2.1", "2.2"}) {
    follower::FollowerMelder m;
    m.Itf = "f";
    m.Addr = a;
    m.LenCm = 60;
    lauf.topo["B"].Melders.push_back(m);
  }
  // Only the second sensor is occupied, which puts the train between 60 and 120 cm.
  lauf.melderOcc["f"]["2.2"] = true;
  {
    base::MutexLock lock(s->mu);
    s->project.Trains.front().LenCm = 60;
    s->project.Locos.front().FrontOffset = 10;
  }
  // Moved out and stripped of its tracking once more, since a turn within B would keep the old
  // position instead of estimating one.
  platzieren("C", 1);
  lauf.trainSt.erase("T");
  anwenden(1);
  // The estimate of 125 cm exceeds the 120 cm block; both tracking and project must hold the
  // clamped value, while the log still shows the calculated one.
  EXPECT_EQ(lauf.trainSt["T"].PosCm, 120);
  EXPECT_EQ(zug().Placement->PosCm, 120);
  EXPECT_EQ(zeilenMit("aus Belegung 60.0–120.0 cm und Achs-Ausdehnung 50.0 cm → 125.0 cm, auf den "
                      "Block geklemmt) statt Blockkante."),
            1);
}

// A calibration run's reference locomotive: one steady reading sets the block, learning off or
// not, and the block is done for the run.
TEST_F(RcPlatzTest, TheCalibrationRunsReferenceLocoSetsTheBlockWithOneReading) {
  {
    base::MutexLock lock(s->mu);
    s->project.Locos.front().LengthCm = 20;
    project::TrainLearnedCurve c;
    // A complete curve in place before the run starts: step j gets 2·j cm/s, from 2 to 56, with
    // two samples each.
    for (int j = 1; j <= 28; ++j) {
      c.CmPerS[std::to_string(j)] = 2.0 * j;
      c.Samples[std::to_string(j)] = 2;
    }
    project::LokKurveSetzen(&s->project, "l3", c);
  }
  http::Recorder r = senden(
      browserAnfrage("POST", "/api/eichfahrt", "", false, R"({"action":"start","trainId":"T"})"));
  ASSERT_EQ(r.status(), 200) << r.body();
  // Status 200 alone does not show that the run started; the body carries its own result.
  ASSERT_NE(r.body().find("\"ok\":true"), std::string::npos) << r.body();
  platzieren("B", 1);
  // There is no drive order and only the second reading is steady. An ordinary train would need an
  // order and two votes for the same result.
  for (base::Duration d : {0s, 5s}) lesen(d, 0);
  EXPECT_EQ(sektion(), R"({"learned":{"B":true}})");
  EXPECT_EQ(zeilenMit("Eichfahrt: Block B — RC-Richtung als invertiert geeicht (Referenz-Lok 3, 1 "
                      "Beleg genügt im Eichmodus)."),
            1);
  int64_t bloecke = 0;  // the run's start has its own entry
  // Other entries share the kind "eich", so only those named after the block are counted.
  for (const json::Value& e : eintraege("eich")) bloecke += e.find("name")->asString() == "Block B";
  EXPECT_EQ(bloecke, 1);
  // The block is done: an agreeing reading later changes nothing.
  for (base::Duration d : {6s, 11s, 12s}) lesen(d, 1);
  EXPECT_EQ(sektion(), R"({"learned":{"B":true}})");
  EXPECT_EQ(zeilenMit("1 Beleg genügt im Eichmodus"), 1);
}

TEST_F(RcPlatzTest, LearningOffOnlyWarnsOnce) {
  platzieren("B", 1);
  lauf.orders["T"];
  // Direction 0 against end 1 with an order, the readings that would invert the block if learning
  // were on. Here they leave the section unwritten and produce one warning, however often they
  // repeat.
  for (base::Duration d : {0s, 5s, 6s, 7s, 8s, 9s}) lesen(d, 0);
  EXPECT_EQ(sektion(), "");
  EXPECT_FALSE(platz().rcEichInverted("B"));
  EXPECT_EQ(zeilenMit("RC-Eichung: Block B — Lok 3 meldet wiederholt die Gegenrichtung. "
                      "Automatische Eichung ist AUS, es wurde NICHTS geändert"),
            1);
  const std::vector<json::Value> rc = eintraege("rc");
  ASSERT_EQ(rc.size(), 1u);
  EXPECT_EQ(rc[0].find("name")->asString(), "Block B");
  EXPECT_EQ(rc[0].find("sev")->asNumber(), 2);
}

}  // namespace
}  // namespace talvor::server
