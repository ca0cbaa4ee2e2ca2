// The window-edge guard on hand-made booked routes: the engine functions called with a run
// state, and once through the engine's own picture steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sim_clock.h"
#include "server/betrieb/optionen.h"
#include "server/follower/auskunft.h"
#include "server/follower/engine.h"
#include "server/follower/follower.h"
#include "server/follower/bausteine.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// FbItf stays unset here. The guard still matches such a turnout sensor in pictures of interface
// "z"; a test that needs a foreign sensor sets FbItf itself.
follower::FollowerVia weiche(const std::string& id, int64_t pos, const std::string& fb = "") {
  follower::FollowerVia v;
  v.ID = id;
  v.Pos = pos;
  v.FbAddr = fb;
  return v;
}

follower::routeHop hop(const std::string& block, std::vector<follower::FollowerVia> via = {}) {
  follower::routeHop h;
  h.Block = block;
  h.Via = std::move(via);
  return h;
}

// T drives from A over B (W1, confirmed) towards C (W2 with its sensor 3.1) and D, booked to D:
// C is the boundary block. Its head stands in B (300 cm) towards end 1.
class ReissleineTest : public ServerFixture {
 protected:
  // Also called again inside a test for the next case: a fresh server and run state.
  void SetUp() override {
    // On the first call s is still null. On later calls the running server has to stop before
    // bauen() replaces it.
    if (s) s->stop();
    s = bauen();
    lauf = follower::neuerFollowerLauf();
    strassen.clear();
    befehle.clear();
    autoPush.clear();
    annehmen = true;
    {
      // The lock covers just the block that fills the project; the hooks below are set after it
      // has been released.
      base::MutexLock lock(s->mu);
      project::Loco l;
      l.ID = "l1";
      l.Address = 3;
      s->project.Locos.push_back(l);
      project::Train t;
      t.ID = "T";
      // The blanks around the name are deliberate: the expected messages read "Zug T (T)", so the
      // guard has to trim the name before it prints it.
      t.Name = " Zug T ";
      t.Locos = {project::TrainVehicle{"l1", false}};
      s->project.Trains.push_back(t);
      // O has an empty locomotive list, so no drive command can be addressed for it. The overrun
      // test puts it in T's place.
      project::Train ohne;
      ohne.ID = "O";
      ohne.Name = "Ohne Lok";
      s->project.Trains.push_back(ohne);
    }
    // Stands in for the drive queue. With annehmen false it refuses like a full queue, and the
    // refused command is not recorded, so befehle holds accepted commands only.
    f().takt.enqueueDriveCmd = [this](const driveCmd& c) {
      if (!annehmen) return false;
      befehle.push_back(c);
      return true;
    };
    // Flattens each push into one string, for example "T auto true false" followed by the wait
    // reason, so that a test compares mode, switch, departure and reason at once.
    f().followerBroadcastAutoMode = [this](const std::string& t, const std::string& mode, bool on,
                                           bool departed, const std::string& wait) {
      autoPush.push_back(base::sprintf("%s %s %t %t %s", t, mode, on, departed, wait));
    };
    for (const auto& b : {block("A", 200, "1.1"), block("B", 300, "1.2"), block("C", 100, "1.3"),
                          block("D", 100, "1.4")})
      lauf.topo[b.ID] = b;
    strassen["T"] = route();
    kopf("T", 265);
    // A commanded step other than 0 makes T a moving train; with 0 the guard passes it over. The
    // direction -1 has to come back in the stop command.
    lauf.orders["T"].Commanded = 5;
    lauf.orders["T"].Dir = -1;
  }
  void TearDown() override { s->stop(); }

  Follower& f() { return s->follower(); }

  // Hop indexes: B is 0, C is 1, D is 2. With confirmedTo 0 the window ends at B, so the boundary
  // hop is confirmedTo + 1 = 1. A successful confirmation lifts confirmedTo to bookedTo, 2, and
  // not merely to 1. Each call builds a new route, so a test may change its hops without touching
  // another case.
  static std::shared_ptr<follower::heldRoute> route() {
    auto r = std::make_shared<follower::heldRoute>();
    r->from = "A";
    r->hops = {hop("B", {weiche("W1", 0)}), hop("C", {weiche("W2", 1, "3.1")}), hop("D")};
    r->bookedTo = 2;
    r->confirmedTo = 0;
    r->headHop = 0;
    return r;
  }
  // The head is put in B facing end 1, so the distance to the exit is 300 - posCm: 265 leaves 35
  // cm, 255 leaves 45 cm.
  void kopf(const std::string& train, double posCm, double carry = 0) {
    follower::followerTrainState& st = lauf.trainSt[train];
    st.BlockID = "B";
    st.PosCm = posCm;
    st.ForwardEnd = 1;
    st.CarryCm = carry;
  }
  // Stores the actual position of a turnout. A turnout without an entry counts as unknown, which
  // the guard treats differently from a wrong position in its message but equally with a stop.
  void lage(const std::string& id, int64_t pos) {
    base::MutexLock lock(s->mu);
    s->project.TurnoutPos[id] = pos;
  }
  void weicheWacheAus() {
    base::MutexLock lock(s->mu);
    betriebOptions o;
    o.ReissleineWeicheOff = true;
    // A failed ASSERT leaves this helper only; the calling test would run on with the turnout
    // guard still switched on.
    ASSERT_TRUE(s->project.PutSection(kBetriebSektion, o));
  }
  // A picture of interface "z" in feed run 1.
  static void bildAn(FollowerEngine& e, const std::vector<std::pair<std::string, bool>>& kanaele) {
    follower::followerInput m;
    m.feedback = melderBild("z", kanaele);
    // The run number has to agree with the one the station announces; the booking test sends its
    // announcement with the same 1.
    m.lauf = 1;
    e.nachricht(std::move(m));
  }
  // Process log lines without their time stamp.
  std::vector<std::string> zeilen() {
    std::vector<std::string> r;
    for (const std::string& z : prozessZeilen()) {
      const size_t nach = z.find(" · ");
      // Cuts up to and including the first separator. A line without one is kept whole.
      r.push_back(nach == std::string::npos ? z : z.substr(nach + std::string(" · ").size()));
    }
    return r;
  }
  std::vector<std::string> zeilenMit(const std::string& teil) {
    std::vector<std::string> r;
    for (const std::string& z : zeilen())
      if (z.find(teil) != std::string::npos) r.push_back(z);
    return r;
  }
  std::vector<std::string> wacheZeilen() {
    std::vector<std::string> r;
    for (const std::string& z : zeilen())
      if (z.find("Fenster-Grenz-Wache") != std::string::npos ||
          z.find("REISSLEINE") != std::string::npos)
        r.push_back(z);
    return r;
  }
  // Logbook entries as "kind sev name: msg".
  std::vector<std::string> logbuch() {
    base::MutexLock lock(s->mu);
    std::vector<std::string> r;
    for (const json::Value& v : s->project.Logbuch)
      r.push_back(v.find("kind")->asString() + " " +
                  std::to_string(static_cast<int>(v.find("sev")->asNumber())) + " " +
                  v.find("name")->asString() + ": " + v.find("msg")->asString());
    return r;
  }
  // Proves that a call left no trace: window, process log, drive commands, logbook and order are
  // as before. Because of that, several cases can follow each other without a new SetUp. T's route
  // must be in strassen, since the lookup would otherwise insert a null pointer and dereference
  // it.
  void nichtsGeschehen(const char* fall) {
    EXPECT_EQ(strassen["T"]->confirmedTo, 0) << fall;
    EXPECT_THAT(wacheZeilen(), IsEmpty()) << fall;
    EXPECT_THAT(befehle, IsEmpty()) << fall;
    EXPECT_THAT(logbuch(), IsEmpty()) << fall;
    EXPECT_TRUE(lauf.orders.contains("T")) << fall;
  }

  std::unique_ptr<Server> s;
  // Tests that call the guard directly pass this run state. An engine built in a test has its own,
  // reached through e.lauf(), and needs the values copied over.
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  follower::gehalteneStrassen strassen;
  bool annehmen = true;
  std::vector<driveCmd> befehle;
  std::vector<std::string> autoPush;
};

TEST_F(ReissleineTest, BlockGuardConfirmsWaitsOrStops) {
  // An empty w2 leaves W2 without a stored position. zeile is compared as a part of the single
  // guard line, so a case may give just the telling words.
  struct Fall {
    const char* name;
    double posCm;
    double carry;
    std::optional<int64_t> w2;
    int64_t confirmedTo;
    const char* zeile;
    bool halt;
  };
  // The limit is 40 cm: 300 - 265 = 35 confirms, 300 - 255 = 45 waits. In the third case the head
  // is 280 cm away, but a carry of 4 counts as being at the boundary. The last two cases have the
  // head at 35 cm and still stop, so a near head does not make up for a turnout that is unknown or
  // wrong.
  const Fall faelle[] = {
      {"35 cm vor dem Ausgang, Weiche in Buchungslage", 265, 0, 1, 2,
       "Fenster-Grenz-Wache Zug T (T): Belegung auf C ist die EIGENE gebuchte Weiterfahrt (Weichen "
       "in Buchungslage, Kopf an der Grenze) — Fenster nachbestätigt, Fahrt läuft weiter.",
       false},
      {"45 cm", 255, 0, 1, 0,
       "Fenster-Grenz-Wache Zug T (T): Block C voraus meldet BELEGT, aber der eigene Kopf ist "
       "nachweislich nicht an der Grenze (Kopf zu weit von Grenze: Block=B PosCm=255/300 cm "
       "ForwardEnd=1 Abstand≈45 cm (Nähe-Fenster 40 cm, CarryCm=0) — erwartet Anker in B oder "
       "C) — kein Nothalt, die Buchung wartet.",
       false},
      {"Carry zählt als an der Grenze", 20, 4, 1, 2, "Fenster nachbestätigt", false},
      {"Weiche ohne gespeicherte Lage", 265, 0, std::nullopt, 0,
       "REISSLEINE (NOTHALT) Zug T (T): Block C hinter dem Fenster-Ende meldet BELEGT — Weiche W2 "
       "ohne bekannte Ist-Lage (Soll-Pos=1) — Buchungslage nicht nachweisbar — modellunabhängige "
       "Fenster-Grenz-Wache. Zug/Weiche prüfen, dann neu abfahren.",
       true},
      {"Weiche falsch", 265, 0, 0, 0, "Weiche W2 nicht in Buchungslage (Ist=0 Soll=1)", true},
  };
  for (const Fall& fall : faelle) {
    SetUp();
    kopf("T", fall.posCm, fall.carry);
    // Storing 0 for the empty case would turn "unknown" into "wrong position" and test the other
    // message.
    if (fall.w2) lage("W2", *fall.w2);
    f().followerReissleineBlock(lauf, "C", &strassen);
    EXPECT_EQ(strassen["T"]->confirmedTo, fall.confirmedTo) << fall.name;
    EXPECT_THAT(wacheZeilen(), ElementsAre(HasSubstr(fall.zeile))) << fall.name;
    // Once the queue has accepted the stop, the drive order is removed; when the guard confirms or
    // waits, the order stays and the train drives on.
    EXPECT_EQ(lauf.orders.contains("T"), !fall.halt) << fall.name;
    if (!fall.halt) {
      EXPECT_THAT(befehle, IsEmpty()) << fall.name;
      EXPECT_THAT(logbuch(), IsEmpty()) << fall.name;
      continue;
    }
    // Fatal on purpose: the next line indexes the first command.
    ASSERT_EQ(befehle.size(), 1u) << fall.name;
    const driveCmd& c = befehle[0];
    EXPECT_EQ(c.trainID, "T");
    EXPECT_EQ(c.locoID, "l1");
    EXPECT_EQ(c.step, 0);
    EXPECT_EQ(c.dir, -1);
    EXPECT_EQ(c.reason, "REISSLEINE: Nothalt");
    EXPECT_TRUE(c.emergency);
    // Only the beginning is compared, because the two stopping cases share it and differ in the
    // reason after "Weiche W2".
    EXPECT_THAT(logbuch(), ElementsAre(testing::StartsWith(
                               "block 3 Zug T: REISSLEINE: Block C hinter dem Fenster-Ende "
                               "meldet BELEGT — Weiche W2")))
        << fall.name;
  }
}

// When the queue refuses the stop, the order must survive, as it carries the stop to the following
// ticks. This is the opposite of the accepted stop, which removes the order.
TEST_F(ReissleineTest, FullDriveQueueLeavesTheStopToTheOrderAndDisarmsTheAutomatic) {
  annehmen = false;
  // Filled beforehand so that the test can see the guard empty it.
  lauf.orders["T"].StopOhne = "l2";
  // The state is read through this reference after the call, so the guard has to change the entry
  // in place.
  follower::autoState& a = lauf.autoSt["T"];
  a.On = true;
  a.Mode = "auto";
  a.Departed = true;
  f().followerReissleineBlock(lauf, "C", &strassen);
  // Without this check the lookup below would create a fresh order and hide that the real one had
  // been removed.
  ASSERT_TRUE(lauf.orders.contains("T"));
  const follower::goOrder& o = lauf.orders["T"];
  EXPECT_TRUE(o.StopWanted);
  EXPECT_TRUE(o.StopEmergency);
  EXPECT_EQ(o.StopOhne, "");
  EXPECT_THAT(zeilenMit("Halt-Kanal"),
              ElementsAre("REISSLEINE Zug T (T): Halt-Kanal voll — 0 wird jeden Tick nachgeholt "
                          "(Automatik ist entwaffnet)."));
  const std::string warum =
      "REISSLEINE: Block C hinter dem Fenster-Ende meldet BELEGT — Weiche W2 ohne bekannte "
      "Ist-Lage (Soll-Pos=1) — Buchungslage nicht nachweisbar";
  EXPECT_FALSE(a.Departed);
  EXPECT_EQ(a.WaitWhy, warum);
  // The automatic stays on in mode "auto"; just the departure is taken back, and the reason for
  // waiting goes out in the same push.
  EXPECT_THAT(autoPush, ElementsAre("T auto true false " + warum));
  EXPECT_THAT(logbuch(), ElementsAre("block 3 Zug T: " + warum));
}

TEST_F(ReissleineTest, BlockGuardPassesOver) {
  f().followerReissleineBlock(lauf, "C", nullptr);
  nichtsGeschehen("ohne Dispatcher");
  // D is hop 2, but the guard looks at hop 1, directly behind the window. B in the next call is
  // hop 0 and already confirmed.
  f().followerReissleineBlock(lauf, "D", &strassen);
  nichtsGeschehen("zwei Hops hinter dem Fenster");
  f().followerReissleineBlock(lauf, "B", &strassen);
  nichtsGeschehen("im Fenster");

  // C is hop 0 of U and U has confirmed up to 0, so U explains the occupation and T must not be
  // stopped for it.
  auto andere = std::make_shared<follower::heldRoute>();
  andere->from = "X";
  andere->hops = {hop("C")};
  andere->bookedTo = 0;
  andere->confirmedTo = 0;
  strassen["U"] = andere;
  f().followerReissleineBlock(lauf, "C", &strassen);
  nichtsGeschehen("im Fenster eines anderen Zuges");
  // The map shares this object, so the change takes effect without storing it again. C is now the
  // block U starts from, which explains the occupation just as well.
  andere->from = "C";
  andere->hops = {hop("X")};
  f().followerReissleineBlock(lauf, "C", &strassen);
  nichtsGeschehen("Startblock eines anderen Zuges");
  // With U gone, the commanded step of 0 is the sole reason left for the last case to stay silent.
  strassen.erase("U");

  lauf.orders["T"].Commanded = 0;
  f().followerReissleineBlock(lauf, "C", &strassen);
  nichtsGeschehen("steht");
}

// O gets the same route and head position as T, and T's route is removed so that the guard has one
// train to judge. The result is severity 3 in the logbook, but no command, and the order stays
// without a stop request.
TEST_F(ReissleineTest, AnOverrunWithoutALocomotiveIsLoggedNotIgnored) {
  strassen["O"] = route();
  strassen.erase("T");
  kopf("O", 265);
  lauf.orders["O"].Commanded = 4;
  f().followerReissleineBlock(lauf, "C", &strassen);
  const std::string grund =
      "Block C hinter dem Fenster-Ende meldet BELEGT — Weiche W2 ohne bekannte Ist-Lage "
      "(Soll-Pos=1) — Buchungslage nicht nachweisbar";
  EXPECT_THAT(zeilenMit("REISSLEINE"),
              ElementsAre("REISSLEINE Ohne Lok (O): kein Halt möglich — der Zug hat keine Lok (" +
                          grund + ")."));
  EXPECT_THAT(logbuch(),
              ElementsAre("block 3 Ohne Lok: REISSLEINE Ohne Lok (O): kein Halt möglich — der "
                          "Zug hat keine Lok (" +
                          grund + ")."));
  EXPECT_THAT(befehle, IsEmpty());
  EXPECT_TRUE(lauf.orders.contains("O"));
  EXPECT_FALSE(lauf.orders["O"].StopWanted);
}

TEST_F(ReissleineTest, TurnoutSensorGuard) {
  const base::Time now = uhr.now();
  const std::string grund =
      "Weiche W2 ohne bekannte Ist-Lage (Soll-Pos=1) — Buchungslage nicht nachweisbar";

  // Switched off: a logbook entry, no stop.
  weicheWacheAus();
  f().followerReissleineVias(lauf, "z", {"3.1"}, &strassen, now);
  // Severity 2 instead of the 3 of a real stop, and the order is kept, which lets the block guard
  // below still find a moving train.
  EXPECT_THAT(logbuch(), ElementsAre("block 2 Zug T: Weichen-Wache (abgeschaltet): Weichen-Melder "
                                     "3.1 an der Fenster-Grenze meldet BELEGT — " +
                                     grund + " — KEIN automatischer Halt."));
  EXPECT_THAT(befehle, IsEmpty());
  EXPECT_TRUE(lauf.orders.contains("T"));
  // The block guard has no switch.
  f().followerReissleineBlock(lauf, "C", &strassen);
  EXPECT_EQ(befehle.size(), 1u);

  // The new server also starts with default options, so the turnout guard is on again.
  SetUp();
  f().followerReissleineVias(lauf, "z", {"3.1"}, &strassen, now);
  EXPECT_THAT(
      zeilenMit("REISSLEINE (NOTHALT) Zug T (T)"),
      ElementsAre(HasSubstr("Weichen-Melder 3.1 an der Fenster-Grenze meldet BELEGT — " + grund)));
  EXPECT_EQ(befehle.size(), 1u);

  // Own progress over the turnout sensor confirms the window.
  SetUp();
  // W2 is stored as booked and the head is 35 cm from the exit, so the same sensor now confirms up
  // to hop 2. Sensor 9.9 belongs to no hop and must not disturb the search.
  lage("W2", 1);
  f().followerReissleineVias(lauf, "z", {"9.9", "3.1"}, &strassen, now);
  EXPECT_EQ(strassen["T"]->confirmedTo, 2);
  EXPECT_THAT(wacheZeilen(),
              ElementsAre("Fenster-Grenz-Wache Zug T (T): Weichen-Melder 3.1 ist die "
                          "EIGENE gebuchte Weiterfahrt (Weichen in Buchungslage, "
                          "Kopf an der Grenze) — Fenster nachbestätigt, Fahrt "
                          "läuft weiter."));

  // A sensor of another interface, and none of the boundary hop's, are not its business.
  SetUp();
  // The first call brings the right address from the wrong interface. The second brings the right
  // interface, but 1.3 is the sensor of block C and not of a turnout.
  strassen["T"]->hops[1].Via[0].FbItf = "y";
  f().followerReissleineVias(lauf, "z", {"3.1"}, &strassen, now);
  f().followerReissleineVias(lauf, "y", {"1.3"}, &strassen, now);
  nichtsGeschehen("fremde Zentrale");
}

TEST_F(ReissleineTest, TurnoutSensorGuardWaitsBehindAFreeEarlierSensor) {
  const base::Time now = uhr.now();
  struct Fall {
    const char* name;
    base::Duration zuletzt;
    bool wartet;
  };
  // The cases sit on both sides of the limit: free for 60 s means the train cannot have passed,
  // occupied 59 s ago means it may have, and then W2's unknown position leads to the stop.
  for (const Fall fall : {Fall{"frei seit 60 s", 60s, true}, Fall{"vor 59 s belegt", 59s, false}}) {
    SetUp();
    // Inserted in front because the order of the turnouts in a hop is the order in which the train
    // reaches them: 3.0 before 3.1.
    strassen["T"]->hops[1].Via.insert(strassen["T"]->hops[1].Via.begin(), weiche("W3", 0, "3.0"));
    lage("W3", 0);
    lauf.melderOcc["z"] = {{"3.0", false}, {"3.1", true}};
    lauf.melderLastOcc["z"]["3.0"] = now.add(-fall.zuletzt);
    f().followerReissleineVias(lauf, "z", {"3.1"}, &strassen, now);
    if (fall.wartet) {
      EXPECT_THAT(
          wacheZeilen(),
          ElementsAre("Fenster-Grenz-Wache Zug T (T): Weichen-Melder 3.1 voraus meldet BELEGT, "
                      "aber Weichen-Melder 3.0 davor ist frei — der eigene Zug kann "
                      "nicht darüber gekommen sein; kein Nothalt, die Buchung wartet."))
          << fall.name;
      EXPECT_THAT(befehle, IsEmpty()) << fall.name;
    } else {
      EXPECT_EQ(befehle.size(), 1u) << fall.name;
    }
  }
  // A bridge stamp of the earlier sensor counts as occupied.
  SetUp();
  strassen["T"]->hops[1].Via.insert(strassen["T"]->hops[1].Via.begin(), weiche("W3", 0, "3.0"));
  lauf.melderOcc["z"] = {{"3.0", false}, {"3.1", true}};
  // There is no melderLastOcc entry in this case, so this stamp, one second old, is what makes 3.0
  // count as recently occupied.
  lauf.brueckeMelderZuletzt["z"]["3.0"] = now.add(-1s);
  f().followerReissleineVias(lauf, "z", {"3.1"}, &strassen, now);
  EXPECT_EQ(befehle.size(), 1u);
}

// The engine's own picture steps: the guards run only once the stream's grace time has passed.
TEST_F(ReissleineTest, TheEngineRunsTheGuardsOutOfGraceOnly) {
  // The engine asks this hook for the booked routes, so its guards judge the same route objects
  // the test holds.
  f().gebuchteStrassen = [this] { return &strassen; };
  FollowerEngine e(uhr, f().nachbarn);
  follower::followerInput karte;
  karte.topo.emplace();
  for (const auto& [id, b] : lauf.topo) karte.topo->Blocks.push_back(b);
  e.nachricht(std::move(karte));
  auto bild = [&](const std::vector<std::pair<std::string, bool>>& kanaele) { bildAn(e, kanaele); };
  // Starts with C and 3.1 free, so that the later pictures bring a change to occupied.
  bild({{"1.2", true}, {"1.3", false}, {"3.1", false}});
  e.lauf().trainSt = lauf.trainSt;
  e.lauf().orders = lauf.orders;
  // 3.1 turns occupied together with C. With the turnout guard off, the stop expected at the end
  // can come from the block guard alone.
  weicheWacheAus();

  e.lauf().rcGrace["z"] = uhr.now().add(1s);
  bild({{"1.2", true}, {"1.3", true}, {"3.1", true}});
  EXPECT_THAT(zeilenMit("REISSLEINE"), IsEmpty());
  EXPECT_THAT(logbuch(), IsEmpty());

  // Back to free first, so that the picture after the grace time shows a new change to occupied.
  // The 2 s of sleep exceed the 1 s of grace.
  bild({{"1.2", true}, {"1.3", false}, {"3.1", false}});
  uhr.sleep(2s);
  bild({{"1.2", true}, {"1.3", true}, {"3.1", true}});
  EXPECT_THAT(logbuch(), ElementsAre(HasSubstr("block 3 Zug T: REISSLEINE: Block C")));
  EXPECT_THAT(befehle, testing::SizeIs(1));
  EXPECT_FALSE(e.lauf().orders.contains("T"));
}

// The program's own wiring: the engine books T from A to B through the server's dispatcher,
// and the guard finds that route when B turns occupied beyond the unconfirmed window.
TEST_F(ReissleineTest, TheGuardStopsOnTheDispatchersOwnRouteAfterABooking) {
  FollowerEngine e(uhr, f().nachbarn);
  follower::followerInput karte;
  karte.topo.emplace();
  follower::FollowerBlock a = block("A", 200, "1.1");
  follower::FollowerHop zuB;
  zuB.Block = "B";
  zuB.ToEnd = 0;
  follower::FollowerVia w1 = weiche("W1", 0);
  w1.Itf = "z";
  w1.Addr = 5;
  zuB.Via.push_back(w1);
  // End 1 of A leads to B, matching the ForwardEnd of 1 that T gets below; otherwise the hop would
  // lie behind the train.
  a.Ends[1].push_back(zuB);
  karte.topo->Blocks = {a, block("B", 300, "1.2")};
  e.nachricht(std::move(karte));
  auto bild = [&](const std::vector<std::pair<std::string, bool>>& kanaele) { bildAn(e, kanaele); };
  // The station delivers: its run is announced and its grace is over.
  follower::followerInput ansage;
  ansage.rcFresh = "z";
  ansage.lauf = 1;
  e.nachricht(std::move(ansage));
  bild({{"1.1", true}, {"1.2", false}});
  uhr.sleep(5s);
  auskunftTakt(*s, e.lauf(), uhr.now());
  follower::followerTrainState& st = e.lauf().trainSt["T"];
  st.BlockID = "A";
  st.PosCm = 180;
  st.ForwardEnd = 1;

  // Room for one reply lets the engine answer within nachricht() on this same thread, before the
  // test reads it.
  auto antwort = base::Chan<follower::followerBookResult>::make(1);
  follower::followerInput buchen;
  buchen.book = follower::followerBookMsg{};
  buchen.book->Train = "T";
  buchen.book->To = "B";
  buchen.book->Reply = antwort;
  e.nachricht(std::move(buchen));
  std::optional<follower::followerBookResult> r = antwort.tryRecv();
  ASSERT_TRUE(r && r->OK) << (r ? r->Reason : "keine Antwort");
  ASSERT_EQ(s->dispatcher->held.count("T"), 1u);
  // -1 means that no hop is confirmed yet, so the boundary hop is index 0, which is B itself.
  EXPECT_EQ(s->dispatcher->held.at("T")->confirmedTo, -1);

  // The booking alone does not make T a moving train for the guard; it needs a commanded step.
  e.lauf().orders["T"].Commanded = 5;
  e.lauf().rcGrace["z"] = uhr.now().add(1s);
  uhr.sleep(2s);
  bild({{"1.1", true}, {"1.2", true}});
  // T's head is 20 cm before the exit of A (200 - 180), yet W1 has no stored position, so the
  // occupation of B cannot be taken for its own progress.
  EXPECT_THAT(logbuch(), ElementsAre(AllOf(HasSubstr("block 3 Zug T: REISSLEINE: Block B"),
                                           HasSubstr("ohne bekannte Ist-Lage"))));
  ASSERT_THAT(befehle, testing::SizeIs(1));
  EXPECT_EQ(befehle[0].step, 0);
  EXPECT_TRUE(befehle[0].emergency);
  EXPECT_FALSE(e.lauf().orders.contains("T"));
}

}  // namespace
}  // namespace talvor::server
