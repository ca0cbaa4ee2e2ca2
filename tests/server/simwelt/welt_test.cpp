// The simulated world on a simulated clock, driven through the simulation driver: layout and
// wire state, end-position contacts, motion, occupancy with RailCom, repeats and placing.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/format.h"
#include "base/sim_clock.h"
#include "project/normalize.h"
#include "server/simwelt/simwelt.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

// A: 100 cm, sections 1.1 and 1.2; its end 1 leads only to B over W1 (DCC 5 on "s", position 0)
// with end-position contacts 2.1 (gn) and 2.2 (rt). B: one section 1.3; its end 1 leads over a
// 50 cm connection with the sensor 3.1 into C, whose sensor does not read.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":50},{"itf":"s","addr":"1.2","lenCm":50}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}]]},
 {"id":"B","cmLen":100,"melders":[{"itf":"s","addr":"1.3","lenCm":100}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}],
          [{"block":"C","toEnd":0,"connCm":50,
            "via":[{"id":"W2","itf":"s","addr":6,"proto":"dcc","pos":0,"fbItf":"s","fbAddr":" 3.1 "}]}]]},
 {"id":"C","cmLen":100,"melders":[{"itf":"s","addr":"kaputt"}],"ends":[[]]}],
 "endlagen":{"W1":{"itf":"s","antriebe":[{"gn":"2.1","rt":"2.2"}],"soll":[[0],[1]]}}})";

drv::Device geraet(std::string id = "s") {
  drv::Device d;
  d.ID = std::move(id);
  d.Transport = "sim";
  return d;
}

simVehicle fahrzeug(std::string zug, int64_t addr, double len, int64_t rc = -1) {
  simVehicle v;
  v.trainID = zug;
  v.name = zug;
  v.addr = addr;
  v.lenCm = len;
  v.rcAddr = rc;
  v.rcAus = rc <= 0;
  return v;
}

follower::FollowerTopo karte(std::string_view text) {
  follower::FollowerTopo t;
  EXPECT_TRUE(json::unmarshal(text, t));
  return t;
}

// "module.channel" and its RailCom values, e.g. "1.2+ rc3/1" or "1.1-".
std::string kurz(const drv::FeedbackEvent& e) {
  std::string s = e.ModuleID + "." + std::to_string(e.Channel) + (e.Occupied ? "+" : "-");
  for (int64_t a : e.RailCom) s += " rc" + std::to_string(a);
  for (int64_t d : e.RailComDirs) s += "/" + std::to_string(d);
  return s;
}

class SimWelt : public ::testing::Test {
 protected:
  void starten(std::string_view text = kKarte, simTickMelden onTick = {}) {
    topo = karte(text);
    {
      base::MutexLock lock(welt->mu);
      welt->topoUebernehmenLocked(&topo);
    }
    stop = startSimWorld(welt, treiber, std::move(onTick));
    auto abo = treiber->SubscribeFeedback(base::Context::background(), geraet(), false);
    ASSERT_TRUE(abo);
    q = abo->c;
  }
  void TearDown() override {
    if (stop) stop();
  }
  // The events of the next n ticks.
  std::vector<std::string> takte(int n = 1) {
    // One tick at a time: a timer of the test due with a tick fires before it when it was set
    // earlier.
    for (int i = 0; i < n; ++i) uhr.sleep(100ms);
    std::vector<std::string> aus;
    while (std::optional<drv::FeedbackEvent> e = q.tryRecv()) aus.push_back(kurz(*e));
    return aus;
  }
  void fahre(int64_t addr, int64_t stufe, std::string richtung = "forward") {
    ASSERT_TRUE(treiber->SetLocoSpeed(base::Context::background(), geraet(),
                                      drv::LocoCommand{addr, "dcc", 28, stufe, richtung, false}));
  }
  void stelle(int64_t addr, int64_t wert) {
    ASSERT_TRUE(treiber->SetAccessory(base::Context::background(), geraet(),
                                      drv::AccessoryCommand{addr, "dcc", wert, true, false}));
  }
  std::string wo(size_t i = 0) {
    json::Value st = welt->Stand();
    if (st.asArray().size() <= i) return "";
    return st.asArray()[i].find("wo")->asString();
  }
  std::string steht(size_t i = 0) {
    json::Value st = welt->Stand();
    const json::Value* s = st.asArray()[i].find("steht");
    return s ? s->asString() : "";
  }

  base::SimClock uhr;
  follower::FollowerTopo topo;
  std::shared_ptr<simdrv::Driver> treiber = std::make_shared<simdrv::Driver>(uhr);
  std::shared_ptr<simWorld> welt = std::make_shared<simWorld>(uhr);
  std::function<void()> stop;
  base::Chan<drv::FeedbackEvent> q;
};

TEST(SimWeltTeile, KeysAndTheFrontPositionInABlock) {
  std::optional<simMelderTeile> t = splitMelderKey(simMelderKey("s", "LocoNet 7"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->itf, "s");
  EXPECT_EQ(t->modul, "10007");
  EXPECT_EQ(t->kontakt, 1);
  EXPECT_FALSE(splitMelderKey("s1.1"));
  EXPECT_FALSE(splitMelderKey(simMelderKey("s", "kaputt")));
  EXPECT_EQ(simDrahtKey("s", 5, "dcc"), "s|5|dcc");
  EXPECT_EQ(simKopfAufBlock(50, 40, 100), 50);
  EXPECT_EQ(simKopfAufBlock(50, 70, 100), 70);
  EXPECT_EQ(simKopfAufBlock(150, 20, 100), 100);
}

TEST_F(SimWelt, ModulesPerInterfaceAndSensorsWithoutOneInEveryList) {
  starten(R"({"blocks":[{"id":"A","melders":[{"itf":"a","addr":"1.12"},{"itf":"b","addr":"1.3"},
    {"itf":"","addr":"1.20"},{"itf":"","addr":"ln 3"},{"itf":"b","addr":"7.5"}],"ends":[[],[]]}]})");
  auto kanaele = [&](const std::string& itf) {
    std::vector<std::string> aus;
    for (const drv::BusModule& m : welt->Module(itf))
      aus.push_back(m.ID + ":" + std::to_string(m.Channels) + ":" + m.Name);
    return aus;
  };
  EXPECT_EQ(kanaele("a"), (std::vector<std::string>{"1:24:Sim-Melder 1", "10003:8:Sim-Melder 10003"}));
  EXPECT_EQ(kanaele("b"), (std::vector<std::string>{"1:24:Sim-Melder 1", "7:8:Sim-Melder 7",
                                                    "10003:8:Sim-Melder 10003"}));
  EXPECT_EQ(kanaele(""), (std::vector<std::string>{"1:24:Sim-Melder 1", "10003:8:Sim-Melder 10003"}));
  EXPECT_EQ(kanaele("z"), kanaele(""));
}

TEST_F(SimWelt, RecordedPositionsBecomeWireValues) {
  starten(R"({"blocks":[
   {"id":"A","ends":[[],[{"block":"B","via":[{"id":"W3","itf":"s","addr":7,"proto":"dcc","pos":0},
                                               {"id":"W4","itf":"s","addr":9,"proto":"dcc","pos":0,"invert":true}]},
                         {"block":"C","via":[{"id":"W5","itf":"s","addr":10,"proto":"dcc","pos":0}]}]]},
   {"id":"B","ends":[[{"block":"A","toEnd":1,"via":[{"id":"W5","itf":"s","addr":11,"proto":"dcc","pos":1}]}],[]]},
   {"id":"C","ends":[[],[]]}],
   "weichen":[{"id":" W3 ","lagen":[[{"a":7,"w":0},{"a":8,"w":1}],[{"a":7,"w":1}]]},{"id":"leer"}]})");
  const std::map<std::string, int64_t> lagen{{"W3", 0}, {"W4", 0}, {"W5", 1}, {"X", 1}};
  // W5 is on two hops and is laid once, by the first via found.
  EXPECT_EQ(welt->topoNachziehen(&topo, &lagen), 3);
  auto draht = [&] { return json::marshal(welt->weichenDumpSelbst()).value(); };
  EXPECT_EQ(draht(), R"({"draht":{"s|10|dcc":1,"s|7|dcc":0,"s|8|dcc":1,"s|9|dcc":1},"tabellen":1})");
  // A position beyond the table writes nothing; a refusing condition and an unknown turnout
  // change nothing either.
  EXPECT_TRUE(welt->WeicheLegen("W3", 5, {}));
  EXPECT_FALSE(welt->WeicheLegen("W4", 1, [](const follower::FollowerVia&) { return false; }));
  EXPECT_FALSE(welt->WeicheLegen("X", 1, {}));
  EXPECT_EQ(draht(), R"({"draht":{"s|10|dcc":1,"s|7|dcc":0,"s|8|dcc":1,"s|9|dcc":1},"tabellen":1})");
  EXPECT_TRUE(welt->WeicheLegen("W3", 1, [](const follower::FollowerVia& v) { return v.Addr == 7; }));
  EXPECT_EQ(draht(), R"({"draht":{"s|10|dcc":1,"s|7|dcc":1,"s|8|dcc":1,"s|9|dcc":1},"tabellen":1})");
  EXPECT_TRUE(weichenDump(nullptr).isNull());
}

TEST_F(SimWelt, EndPositionContactsFollowTheWireWhateverThePower) {
  starten();
  EXPECT_TRUE(takte(1).empty());  // W1's wire state is not known yet
  stelle(5, 0);
  EXPECT_EQ(takte(1), (std::vector<std::string>{"2.1+"}));
  stelle(5, 1);
  EXPECT_EQ(takte(1), (std::vector<std::string>{"2.2+", "2.1-"}));
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20, 3), "A", 1, 30.0));
  EXPECT_EQ(takte(1), (std::vector<std::string>{"1.1+ rc3/1"}));
  ASSERT_TRUE(treiber->SetTrackPower(base::Context::background(), geraet(), false));
  // The fifth tick also repeats what is still occupied: the contact.
  EXPECT_EQ(takte(1), (std::vector<std::string>{"1.1-", "2.2+"}));
  fahre(3, 10);
  takte(10);
  EXPECT_EQ(wo(), "T @ A 30.0/100.0 cm");
  ASSERT_TRUE(treiber->SetTrackPower(base::Context::background(), geraet(), true));
  EXPECT_EQ(takte(1), (std::vector<std::string>{"1.1+ rc3/1"}));
  EXPECT_EQ(wo(), "T @ A 30.2/100.0 cm");
}

TEST_F(SimWelt, APositionWhoseRowMissesADriveMakesNoContact) {
  starten(R"({"blocks":[{"id":"A","ends":[[],[{"block":"A","via":[{"id":"W1","itf":"s","addr":5,"proto":"dcc"}]}]]}],
    "endlagen":{"W1":{"itf":"s","antriebe":[{"gn":"2.1","rt":"2.2"},{"gn":"2.3"}],"soll":[[0],[1,1]]}}})");
  stelle(5, 0);
  EXPECT_TRUE(takte(1).empty());
  stelle(5, 1);
  EXPECT_EQ(takte(1), (std::vector<std::string>{"2.2+"}));
}

TEST_F(SimWelt, TurnoutsDecideTheWayAndBufferStopsEndIt) {
  starten();
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20), "A", 1, 99.0));
  fahre(3, 28);  // 5.04 cm/s
  // A wire key without a value never stops a train.
  takte(4);
  EXPECT_EQ(wo(), "T @ B 1.0/100.0 cm");
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20), "A", 1, 99.0));
  fahre(3, 28);
  stelle(5, 1);
  takte(4);
  EXPECT_EQ(wo(), "T @ A 100.0/100.0 cm");
  EXPECT_EQ(steht(), "keine Weiche liegt passend hinter A");
  stelle(5, 0);
  takte(1);
  EXPECT_EQ(wo(), "T @ B 0.5/100.0 cm");
  EXPECT_EQ(steht(), "");
  // At A's end 0 there is no hop and no turntable.
  fahre(3, 28, "reverse");
  EXPECT_EQ(wo(), "T @ B 100.0/100.0 cm");
  takte(250);
  EXPECT_EQ(wo(), "T @ A 100.0/100.0 cm");
  EXPECT_EQ(steht(), "Prellbock am Ende von A");
  fahre(3, 28, "forward");
  takte(1);
  EXPECT_EQ(steht(), "");
}

// A at exit 3 of a 24-position turntable (bridge block BR), C at exit 17.
constexpr std::string_view kDrehKarte = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":100}],"ends":[[],[]]},
 {"id":"BR","cmLen":60,"melders":[{"itf":"s","addr":"1.2","lenCm":60}],"ends":[[],[]]},
 {"id":"C","cmLen":100,"melders":[{"itf":"s","addr":"1.3","lenCm":100}],"ends":[[],[]]}],
 "drehscheiben":[{"id":"D","raster":24,"drehzeitS":1,"buehne":"BR",
  "abgaenge":{"3":[{"block":"A","toEnd":1}],"17":[{"block":"C","toEnd":0}]}}]})";

TEST_F(SimWelt, ABridgeKeepsItsPositionWhenTheMapIsTakenAgain) {
  starten(kDrehKarte);
  // The stored position arrives before the world's map is worked out again.
  welt->LagenSetzen({{"D", 3}});
  {
    base::MutexLock lock(welt->mu);
    welt->topoUebernehmenLocked(&topo);
  }
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20), "A", 1, 99.0));
  fahre(3, 28);
  takte(20);
  EXPECT_EQ(welt->TrainBlocks(), (std::map<std::string, std::string>{{"T", "BR"}})) << wo() << steht();
}

TEST_F(SimWelt, MotionTable) {
  starten();
  // Step 0 stands; step 10 without curve moves 1.8 cm/s; an emergency stop stands at once.
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20), "A", 1, 30.0));
  takte(10);
  EXPECT_EQ(wo(), "T @ A 30.0/100.0 cm");
  fahre(3, 10);
  takte(10);
  EXPECT_EQ(wo(), "T @ A 31.8/100.0 cm");
  ASSERT_TRUE(treiber->SetLocoSpeed(base::Context::background(), geraet(),
                                    drv::LocoCommand{3, "dcc", 28, 10, "forward", true}));
  takte(10);
  EXPECT_EQ(wo(), "T @ A 31.8/100.0 cm");
  EXPECT_EQ(welt->Stand().asArray()[0].find("step")->asNumber(), 0);

  // Reversing with the front 5 cm into B: the new front is B's old entry end, A is dropped.
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20), "A", 1, 95.0));
  fahre(3, 28);
  takte(20);
  EXPECT_EQ(wo(), "T @ B 5.1/100.0 cm");
  fahre(3, 28, "reverse");
  EXPECT_EQ(wo(), "T @ B 100.0/100.0 cm");
  EXPECT_EQ(welt->standVon("T").block, "B");
  EXPECT_EQ(welt->standVon("T").nase, 1);
  EXPECT_EQ(welt->TrainBlocks(), (std::map<std::string, std::string>{{"T", "B"}}));

  // Reversing with the front on a connection: its end in B becomes the front and it runs back
  // into B, still covering the connection's sensor behind it.
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20), "B", 1, 95.0));
  fahre(3, 28);
  takte(20);
  EXPECT_EQ(wo(), "T @ Weichenweg→C 5.1/50.0 cm");
  EXPECT_EQ(welt->TrainBlocks(), (std::map<std::string, std::string>{{"T", "C"}}));
  fahre(3, 28, "reverse");
  takte(1);
  EXPECT_EQ(wo(), "T @ B 15.4/100.0 cm");
  EXPECT_EQ(welt->TrainBlocks(), (std::map<std::string, std::string>{{"T", "B"}}));
  EXPECT_EQ(welt->standVon("T").nase, 1);
  auto belegt = [&] {
    std::vector<std::string> r;
    for (const drv::FeedbackEvent& e : welt->Occupancy("s")) r.push_back(kurz(e));
    std::sort(r.begin(), r.end());
    return r;
  };
  EXPECT_EQ(belegt(), (std::vector<std::string>{"1.3+", "3.1+"}));

  // Wholly on the connection (its rear too): it finds the block it came from by the hop.
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20), "B", 1, 95.0));
  fahre(3, 28);
  takte(70);
  EXPECT_EQ(wo(), "T @ Weichenweg→C 30.3/50.0 cm");
  fahre(3, 28, "reverse");
  EXPECT_EQ(wo(), "T @ Weichenweg→B 39.7/50.0 cm");
  takte(30);
  EXPECT_EQ(wo(), "T @ B 4.8/100.0 cm");
  EXPECT_EQ(belegt(), (std::vector<std::string>{"1.3+", "3.1+"}));
}

TEST_F(SimWelt, AVehicleWithACurveMovesByIt) {
  starten();
  project::File p = project::Default("1.0.2");
  project::Loco l;
  l.ID = "L1";
  p.Locos = {l};
  project::Train t;
  t.ID = "T";
  t.SpeedKmh = 120;
  t.Locos = {{"L1", false}};
  p.Trains = {t};
  ASSERT_EQ(simFesteKennlinienSetzen(p), 1);
  simVehicle v = fahrzeug("T", 3, 20);
  v.curve = std::make_shared<const project::TrainLearnedCurve>(*p.Eingelernt.at("L1"));
  ASSERT_FALSE(welt->aufgleisen(v, "A", 1, 30.0));
  fahre(3, 28);
  takte(10);
  // 38.31 cm/s (the straight line's top) for one second.
  EXPECT_EQ(wo(), "T @ A 68.3/100.0 cm");
}

TEST_F(SimWelt, AStalledTickMovesAsATenthOfASecond) {
  auto halt = base::Chan<base::Unit>::make(0);
  int n = 0;
  starten(kKarte, [&](base::Time, base::Time, base::Duration) {
    if (++n == 1) halt.recv();
  });
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20), "A", 1, 30.0));
  fahre(3, 10);
  uhr.sleep(2050ms);  // the first tick's work hangs for two seconds
  halt.close();
  uhr.sleep(50ms);
  // Three ticks of 0.1 s each: the first, the pending one, and the one two seconds later.
  EXPECT_EQ(wo(), "T @ A 30.5/100.0 cm");
}

TEST_F(SimWelt, AVehicleThroughVeryShortBlocksPassesFiftyNodesATick) {
  std::string text = R"({"blocks":[)";
  for (int i = 0; i < 60; ++i) {
    if (i) text += ",";
    text += R"({"id":"K)" + std::to_string(i) + R"(","cmLen":0.01,"ends":[[],[{"block":"K)" +
            std::to_string(i + 1) + R"(","toEnd":0}]]})";
  }
  text += "]}";
  starten(text);
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20), "K0", 1, 0.01));
  fahre(3, 126);
  takte(1);
  EXPECT_EQ(welt->TrainBlocks(), (std::map<std::string, std::string>{{"T", "K50"}}));
  takte(1);
  EXPECT_EQ(welt->TrainBlocks(), (std::map<std::string, std::string>{{"T", "K59"}}));
  EXPECT_EQ(steht(), "Nachbar K60 unbekannt");
}

TEST_F(SimWelt, OccupancyWithRailComAndItsRepeats) {
  starten();
  simVehicle t = fahrzeug("T", 3, 20, 3);
  ASSERT_FALSE(welt->aufgleisen(t, "A", 1, 60.0));  // 40..60: both sections
  EXPECT_EQ(takte(1), (std::vector<std::string>{"1.1+", "1.2+ rc3/1"}));
  // Standing: every fifth tick repeats each occupied sensor, the ticks between say nothing.
  for (int i = 2; i <= 10; ++i) {
    std::vector<std::string> ev = takte(1);
    if (i % 5 == 0)
      EXPECT_EQ(ev, (std::vector<std::string>{"1.1+", "1.2+ rc3/1"})) << i;
    else
      EXPECT_TRUE(ev.empty()) << i;
  }
  // Turning (the RailCom point stays the end nearer to block end 1) changes the direction
  // reported there: published at once.
  fahre(3, 0, "reverse");
  EXPECT_EQ(takte(1), (std::vector<std::string>{"1.2+ rc3/0"}));
  // A locomotive without direction reports its address alone; on a connection its sensors.
  t.rcOhneRichtung = true;
  ASSERT_FALSE(welt->aufgleisen(t, "B", 1, 100.0));
  fahre(3, 28);
  EXPECT_EQ(takte(1), (std::vector<std::string>{"1.3+", "3.1+ rc3", "1.1-", "1.2-"}));
  // In C the sensor does not read: published never, not even by Occupancy.
  takte(200);
  EXPECT_EQ(welt->TrainBlocks().at("T"), "C");
  EXPECT_TRUE(welt->Occupancy("s").empty());
  // Taken off: free at the next tick, then nothing is repeated.
  welt->abgleisen("T");
  ASSERT_FALSE(welt->aufgleisen(t, "A", 1, 30.0));
  takte(1);
  EXPECT_TRUE(welt->abgleisen("T"));
  EXPECT_FALSE(welt->abgleisen("T"));
  EXPECT_EQ(takte(1), (std::vector<std::string>{"1.1-"}));
  EXPECT_TRUE(takte(10).empty());
}

TEST_F(SimWelt, PlacingVehicles) {
  starten();
  EXPECT_EQ(welt->aufgleisen(fahrzeug("T", 3, 20), "X", 1, {}),
            "Block \"X\" gibt es in der virtuellen Anlage nicht");
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 40), "A", 5, {}));  // nose 5 counts as 1
  EXPECT_EQ(wo(), "T @ A 50.0/100.0 cm");
  EXPECT_EQ(welt->standVon("T").nase, 1);
  EXPECT_EQ(welt->aufgleisen(fahrzeug("U", 4, 20), "A", 0, {}), "auf A steht schon T");
  // The same train elsewhere moves; a 70 cm train stands with its front 70 cm from its entry.
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 70), "B", 0, {}));
  EXPECT_EQ(wo(), "T @ B 70.0/100.0 cm");
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("U", 4, 20), "A", 0, 10.0));
  EXPECT_EQ(wo(1), "U @ A 90.0/100.0 cm");
  // Last driven in reverse: it faces the other way and moves towards end 0.
  simVehicle r = fahrzeug("R", 5, 20);
  r.rev = true;
  ASSERT_FALSE(welt->aufgleisen(r, "C", 1, 30.0));
  EXPECT_EQ(wo(2), "R @ C 70.0/100.0 cm");
  EXPECT_EQ(welt->standVon("R").nase, 1);
  EXPECT_EQ(welt->standVon("Q").steht, false);
}

// A train run into another stops where they meet, in either direction, and goes on once turned.
TEST_F(SimWelt, ATrainDoesNotRunThroughAnother) {
  starten();
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20), "A", 1, 60.0));
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("U", 4, 20), "B", 0, 50.0));  // covers B 50…70
  fahre(3, 28);
  takte(250);
  EXPECT_EQ(wo(), "T @ B 50.0/100.0 cm");
  EXPECT_EQ(steht(), "aufgefahren auf U");
  EXPECT_EQ(wo(1), "U @ B 50.0/100.0 cm");
  // Each run into another is told once, however long the train presses on.
  auto auffahrten = [&] {
    std::vector<std::string> r;
    for (const simAuffahrt& a : welt->auffahrtenAbholen())
      r.push_back(a.zug + "/" + a.name + " auf " + a.auf + " in " + a.block);
    return r;
  };
  EXPECT_EQ(auffahrten(), (std::vector<std::string>{"T/T auf U in B"}));
  takte(10);
  EXPECT_EQ(auffahrten(), std::vector<std::string>{});
  // From the other side: U towards end 0 meets T's front at 50 in B.
  fahre(3, 0);
  fahre(4, 28, "reverse");
  takte(5);
  EXPECT_EQ(steht(1), "");
  fahre(4, 28, "forward");
  takte(10);
  EXPECT_EQ(steht(1), "aufgefahren auf T");
  EXPECT_EQ(wo(1), "U @ B 50.0/100.0 cm");
  EXPECT_EQ(auffahrten(), (std::vector<std::string>{"U/U auf T in B"}));
  fahre(3, 28, "reverse");
  takte(10);
  EXPECT_EQ(steht(), "");
  EXPECT_EQ(wo(), "T @ B 75.0/100.0 cm");
}

// Where a train stands is told by the names the user gave the blocks; a blank name gives the id.
TEST_F(SimWelt, PlaceTextsNameTheBlocks) {
  std::string text(kKarte);
  text.replace(text.find(R"({"id":"A",)"), 10, R"({"id":"A","name":"Nordstadt",)");
  text.replace(text.find(R"({"id":"B",)"), 10, R"({"id":"B","name":"  ",)");
  starten(text);
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("RB 1", 3, 40), "A", 1, {}));
  EXPECT_EQ(wo(), "RB 1 @ Nordstadt 50.0/100.0 cm");
  EXPECT_EQ(welt->aufgleisen(fahrzeug("U", 4, 20), "A", 0, {}), "auf Nordstadt steht schon RB 1");
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("RB 1", 3, 40), "B", 1, {}));
  EXPECT_EQ(wo(), "RB 1 @ B 50.0/100.0 cm");
}

TEST_F(SimWelt, ASwitchingTimeLeavesTheTurnoutInNoPositionUntilItPassed) {
  starten();
  welt->schaltzeitSetzen("s|5|dcc", 2s);
  stelle(5, 0);
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20), "A", 1, 99.0));
  fahre(3, 28);
  auto mitKontakt = [](const std::vector<std::string>& ev) {
    return std::find(ev.begin(), ev.end(), "2.1+") != ev.end();
  };
  EXPECT_FALSE(mitKontakt(takte(4)));
  EXPECT_EQ(steht(), "keine Weiche liegt passend hinter A");
  EXPECT_FALSE(mitKontakt(takte(15)));
  EXPECT_EQ(wo(), "T @ A 100.0/100.0 cm");
  // Two seconds after the command it lies: the contact is made and the train runs on.
  EXPECT_TRUE(mitKontakt(takte(1)));
  EXPECT_EQ(wo(), "T @ B 0.5/100.0 cm");
}

TEST_F(SimWelt, TheStopFunctionDetachesTheWorldOnce) {
  starten();
  ASSERT_FALSE(welt->aufgleisen(fahrzeug("T", 3, 20), "A", 1, 30.0));
  auto scan = treiber->ScanBus(base::Context::background(), geraet(), 1);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->size(), 3u);
  auto lokQ = treiber->SubscribeLocoEvents(base::Context::background(), geraet());
  ASSERT_TRUE(lokQ);
  stop();
  stop();
  const int64_t ticks = welt->ticks();
  scan = treiber->ScanBus(base::Context::background(), geraet(), 1);
  ASSERT_TRUE(scan);
  EXPECT_TRUE(scan->empty());
  fahre(3, 10);
  EXPECT_TRUE(lokQ->tryRecv());
  uhr.sleep(1s);
  EXPECT_EQ(welt->ticks(), ticks);
  EXPECT_EQ(wo(), "T @ A 30.0/100.0 cm");
}

TEST(SimFahrzeuge, ThePlacedTrainsOfAProject) {
  project::File p = project::Default("1.0.2");
  auto lok = [](std::string id, int64_t addr, std::string railcom, std::string proto = "dcc") {
    project::Loco l;
    l.ID = std::move(id);
    l.Address = addr;
    l.Protocol = std::move(proto);
    l.RailCom = std::move(railcom);
    return l;
  };
  p.Locos = {lok("L1", 1, ""), lok("L2", 2, "off"), lok("L3", 3, "no_direction"),
             lok("L0", 0, ""), lok("M4", 4, "", "mm")};
  auto zug = [](std::string id, std::vector<project::TrainVehicle> locos,
                std::optional<project::TrainPlacement> pl, double len = 40) {
    project::Train t;
    t.ID = id;
    t.Name = id;
    t.LenCm = len;
    t.Locos = {locos.begin(), locos.end()};
    t.Placement = std::move(pl);
    return t;
  };
  auto platz = [](std::string block, std::optional<int64_t> fe, std::optional<int64_t> orient,
                  std::optional<double> pos) {
    project::TrainPlacement pl;
    pl.BlockID = std::move(block);
    pl.ForwardEnd = fe;
    pl.Orient = orient;
    pl.PosCm = pos;
    return pl;
  };
  p.Trains = {
      zug("vor", {{"L1", false}}, platz("A", 1, {}, 30.0)),
      zug("zurueck", {{"L2", false}}, platz("B", 0, {}, 30.0), 0),
      zug("gedreht", {{"L3", true}}, platz("C", {}, 1, {})),
      zug("ohne", {{"L1", false}}, platz("D", {}, {}, 60.0)),
      zug("keinBlock", {{"L1", false}}, platz("X", 1, {}, 30.0)),
      zug("keineAdresse", {{"L0", false}}, platz("A", 1, {}, 30.0)),
      zug("mm", {{"L0", false}, {"M4", false}}, platz("A", 1, {}, 30.0)),
      zug("abgestellt", {{"L1", false}}, std::nullopt),
  };
  follower::BlockKarte bloecke;
  for (const char* id : {"A", "B", "C", "D"}) {
    follower::FollowerBlock b;
    b.ID = id;
    b.CmLen = std::string(id) == "D" ? 0 : 80;
    bloecke[id] = b;
  }
  std::vector<simVehicle> v = simVehiclesFromProject(
      p, bloecke, [](int64_t a) { return a == 3 ? "reverse" : "forward"; });
  std::vector<std::string> aus;
  for (const simVehicle& f : v)
    aus.push_back(base::sprintf("%s e%d rc%d%s%s%s len%v", f.String(), f.path[0].entry, f.rcAddr,
                                f.rcAus ? " aus" : "", f.rcOhneRichtung ? " ohneRichtung" : "",
                                f.rev ? " rev" : "", f.lenCm));
  EXPECT_EQ(aus, (std::vector<std::string>{
                     "vor @ A 40.0/80.0 cm e0 rc1 len40",
                     "zurueck @ B 50.0/80.0 cm e1 rc-1 aus len20",
                     "gedreht @ C 80.0/80.0 cm e1 rc3 ohneRichtung rev len40",
                     "ohne @ D 60.0/100.0 cm e0 rc1 len40",
                     "mm @ A 40.0/80.0 cm e0 rc-1 aus len40",
                 }));
}

TEST(SimFesteKennlinien, AStraightLineToTheTrainsTopSpeed) {
  project::File p = project::Default("1.0.2");
  p.TrackPlan.Model = json::Value(json::Value::Object{
      {"settings", json::Value(json::Value::Object{{"gauge", json::Value("H0")}})}});
  project::Loco l;
  l.ID = "L1";
  l.Protocol = "dcc";
  p.Locos = {l};
  project::Train schnell, ohneTempo, ohneLok;
  schnell.ID = "A";
  schnell.SpeedKmh = 120;
  schnell.Locos = {{"L1", false}};
  ohneTempo.ID = "B";
  ohneTempo.Locos = {{"L2", false}};
  ohneLok.ID = "C";
  p.Trains = {schnell, ohneTempo, ohneLok};
  EXPECT_EQ(simFesteKennlinienSetzen(p), 2);
  const project::TrainLearnedCurve& a = *p.Eingelernt.at("L1");
  EXPECT_NEAR(a.CmPerS.at("28"), 38.31, 0.005);
  EXPECT_NEAR(a.CmPerS.at("1"), 1.37, 0.005);
  EXPECT_EQ(a.Samples.at("1"), 1);
  EXPECT_EQ(a.Steps, 28);
  EXPECT_EQ(a.ScaleDen, 87);
  EXPECT_EQ(a.VmaxKmh, 120);
  EXPECT_NEAR(p.Eingelernt.at("L2")->CmPerS.at("28"), 40, 1e-9);
  EXPECT_FALSE(p.Eingelernt.contains(""));
}

}  // namespace
}  // namespace talvor::server
