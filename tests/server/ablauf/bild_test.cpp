// The automation's layout snapshot from a server's project and a follower state.
#include <gtest/gtest.h>

#include <functional>

#include "ablauf/bild_bauer.h"
#include "server/ablauf/ablauf.h"
#include "server/lok/lok.h"
#include "server/server_fixture.h"
#include "server/weichen/weichen.h"
#include "verfolgung/karte.h"

namespace talvor::server {
namespace {

using ablauf::testing::BildBauer;

// Builds a train for the project. An empty lok leaves Locos empty, so the train later gets no
// ZugLok entry, and a length of 0 stands for a train whose length is not known.
project::Train zug(const std::string& id, const std::string& gattung, double len,
                   const std::string& lok = "") {
  project::Train z;
  z.ID = id;
  z.Gattung = gattung;
  z.LenCm = len;
  if (!lok.empty()) z.Locos.push_back({.ID = lok, .Rev = false});
  return z;
}

// The address links a locomotive to its remembered functions: states are remembered by address 3
// and show up under lok:L1. The function list is optional and stays empty for L2.
project::Loco lok(const std::string& id, int64_t adresse,
                  std::vector<project::LocoFunction> fns = {}) {
  project::Loco l;
  l.ID = id;
  l.Address = adresse;
  l.Functions = std::move(fns);
  return l;
}

// Builds one follower report. Cm and TailCm are optional because a missing position is a case of
// its own: a report without a head position puts nothing into the picture, whereas 0 would be a
// real place.
follower::FollowerEvent ereignis(const std::string& train, const std::string& block,
                                 std::optional<double> cm, int64_t dir = 1,
                                 const std::string& tailBlock = "",
                                 std::optional<double> tailCm = std::nullopt) {
  follower::FollowerEvent e;
  e.Train = train;
  e.Block = block;
  e.Cm = cm;
  e.Dir = dir;
  e.TailBlock = tailBlock;
  e.TailCm = tailCm;
  return e;
}

// Each test gets a fresh server with a small fixed project. Tests call ablaufBild directly with
// their own occupancy, sensors and time, and set the builders of other areas through the hooks in
// ablauf().bild where they need them.
class AblaufBildTest : public ServerFixture {
 protected:
  void SetUp() override { s = aufgestellt(); }

  // Kept separate from SetUp because the kept-picture test builds further servers with exactly the
  // same project to compare against. The project is filled under mu.
  std::unique_ptr<Server> aufgestellt() {
    std::unique_ptr<Server> s = bauen();
    base::MutexLock lock(s->mu);
    // Train 7 has class, length and locomotive; train 8 has none of the three, so the tests see
    // both the full and the missing case.
    s->project.Trains = {zug("7", "IC", 180, "L1"), zug("8", "", 0)};
    // L1 holds the awkward names: " Pfiff " and "Pfiff" become equal once trimmed, F5 repeats the
    // icon of F0 with blanks around it, and F6 has a name of blanks alone.
    s->project.Locos = {lok("L1", 3,
                            {{.F = 0, .Name = "Licht", .Mode = "", .Icon = "licht"},
                             {.F = 2, .Name = " Pfiff ", .Mode = "", .Icon = ""},
                             {.F = 5, .Name = "Pfiff", .Mode = "", .Icon = " licht "},
                             {.F = 6, .Name = "  ", .Mode = "", .Icon = ""}}),
                        lok("L0", 0, {{.F = 1, .Name = "Horn", .Mode = "", .Icon = ""}}),
                        lok("L2", 4)};
    // The numbers are indices into a table of positions. W1 and W2 hit the default table with 0
    // (gerade) and 1 (abzweig), while 2 and -1 miss it on either side.
    s->project.TurnoutPos = {{"W1", 0}, {"W2", 1}, {"W3", 2}, {"W4", -1}};
    return s;
  }

  std::unique_ptr<Server> s;
  // A fixed time is handed to ablaufBild instead of reading a clock, so the time in the picture
  // can be compared exactly.
  const base::Time jetzt = base::Time::fromUnixMilli(1'700'000'000'000);
};

TEST_F(AblaufBildTest, TrainsMakeTheirBlocksOccupiedWhateverTheSensorsSay) {
  // B1 and B2 report free although train 7 covers them. The picture must still take the train's
  // word for it.
  const follower::BlockBelegung bloecke{{"B1", false}, {"B2", false}, {"B3", true}};
  const follower::MelderBelegung melder{{"z", {{"1.1", true}, {"1.2", false}}}};
  const std::vector<follower::FollowerEvent> events = {
      ereignis("7", "B1", 40, 1, "B2", 150),  // tail in the block behind
      ereignis("8", "B3", 10, 0, "B3", 2),    // tail in its own block
      ereignis("9", "B4", std::nullopt),      // no head position
      ereignis("9", "", 5),                   // no block
  };
  const ablauf::Bild b =
      s->ablauf().ablaufBild(events, &bloecke, &melder, jetzt, nullptr, nullptr, nullptr);
  // The tail of train 7 lies in another block and gets an entry of its own, whereas the tail of
  // train 8 at 2 cm goes into the head's entry for B3. B4 is missing because neither report of
  // train 9 is complete.
  const ablauf::Bild soll = BildBauer()
                                .kopf("B1", "7", 40, 1, "IC")
                                .schluss("B2", "7", 150, 1, "IC")
                                .kopf("B3", "8", 10, 0, "", 2)
                                .melder("z", "1.1", true)
                                .melder("z", "1.2", false)
                                .bauen();
  EXPECT_EQ(b.Blocks, soll.Blocks);
  EXPECT_EQ(b.Melder, soll.Melder);
  EXPECT_EQ(b.Jetzt, jetzt);
  // Train 8 has no locomotive, so it is left out instead of being listed with an empty value.
  EXPECT_EQ(b.ZugLok, (std::map<std::string, std::string>{{"7", "lok:L1"}}));
  // No model time read, no buttons, no journeys and no typed turnouts without their areas.
  EXPECT_EQ(b.Zeit, -1);
  EXPECT_EQ(b.ZeitTag, 0);
  EXPECT_TRUE(b.Tasten.empty());
  EXPECT_TRUE(b.ZugFahrt.empty());
  EXPECT_TRUE(b.Abfahrten.empty());
  EXPECT_FALSE(b.WeichenLagen.has_value());
}

// The picture is kept from cycle to cycle and built from what changed: after every change it
// is the picture a server that never built one before gives for the same state.
TEST_F(AblaufBildTest, AKeptPictureIsTheFreshOneAfterEveryChange) {
  // One step of the sequence: the complete input for one call, plus an optional change to the
  // server itself. A null aendern means that at most the input differs from the step before.
  struct Schritt {
    const char* was;
    follower::BlockBelegung bloecke;
    follower::MelderBelegung melder;
    std::vector<follower::FollowerEvent> events;
    std::function<void(Server&)> aendern;
  };
  const follower::BlockBelegung zwei{{"B1", false}, {"B2", true}};
  const follower::MelderBelegung ein{{"z", {{"1.1", true}}}};
  // Changes to the server add up from step to step, while blocks, sensors and events count for
  // their own step alone. The order therefore matters: the step that erases output "a" relies on
  // the one before it having added it.
  const std::vector<Schritt> schritte = {
      {"start", zwei, ein, {ereignis("7", "B1", 40, 1, "B2", 150)}, nullptr},
      {"nothing changed", zwei, ein, {ereignis("7", "B1", 40, 1, "B2", 150)}, nullptr},
      {"train moved on, tail into a block without occupancy",
       zwei,
       ein,
       {ereignis("7", "B2", 10, 1, "B9", 20)},
       nullptr},
      {"occupancy and sensor changed",
       {{"B1", true}, {"B3", false}},
       {{"z", {{"1.1", false}, {"1.2", true}}}},
       {ereignis("7", "B3", 10)},
       nullptr},
      {"function remembered", zwei, ein, {}, [](Server& x) { x.lok().rememberLocoFns(3, {2}); }},
      {"turnout switched", zwei, ein, {}, [](Server& x) { x.weichen().recordTurnoutPos("W1", 1); }},
      {"class and locomotive changed",
       zwei,
       ein,
       {ereignis("8", "B1", 5)},
       [](Server& x) {
         base::MutexLock lock(x.mu);
         // Trains[1] is train 8, which started without class and locomotive. The step also places
         // it in B1, so the new class can show in Blocks and the new locomotive in ZugLok.
         x.project.Trains[1].Gattung = "RE";
         x.project.Trains[1].Locos = {{.ID = "L2", .Rev = false}};
       }},
      {"switching output on",
       zwei,
       ein,
       {},
       [](Server& x) {
         base::MutexLock lock(x.mu);
         x.weichen().accessoryStates["a"] = {
             .InterfaceID = "z", .Protocol = "dcc", .Address = 5, .State = 1, .Name = "", .At = ""};
       }},
      {"that output gone, another on",
       zwei,
       ein,
       {},
       [](Server& x) {
         base::MutexLock lock(x.mu);
         // One entry goes and one comes, so the number of outputs stays the same. A kept picture
         // that looked at the count alone would miss this change.
         x.weichen().accessoryStates.erase("a");
         x.weichen().accessoryStates["b"] = {
             .InterfaceID = "z", .Protocol = "pv", .Address = 2, .State = 3, .Name = "", .At = ""};
       }},
      {"no occupancy at all", {}, {}, {ereignis("8", "B5", 5)}, nullptr},
  };
  for (size_t i = 0; i < schritte.size(); ++i) {
    SCOPED_TRACE(schritte[i].was);
    std::unique_ptr<Server> frisch = aufgestellt();
    // The fresh server replays all changes up to and including step i, because it starts from the
    // bare project. The kept server s has the earlier ones already and gets just the change of
    // this step; applying them again would prove nothing about keeping.
    for (size_t j = 0; j <= i; ++j)
      if (schritte[j].aendern) schritte[j].aendern(*frisch);
    if (schritte[i].aendern) schritte[i].aendern(*s);
    const Schritt& x = schritte[i];
    const ablauf::Bild& b =
        s->ablauf().ablaufBild(x.events, &x.bloecke, &x.melder, jetzt, nullptr, nullptr, nullptr);
    const ablauf::Bild soll = frisch->ablauf().ablaufBild(x.events, &x.bloecke, &x.melder, jetzt,
                                                          nullptr, nullptr, nullptr);
    EXPECT_EQ(b.Blocks, soll.Blocks);
    EXPECT_EQ(b.Melder, soll.Melder);
    EXPECT_EQ(b.ZugLok, soll.ZugLok);
    EXPECT_EQ(b.LokFunktionen, soll.LokFunktionen);
    EXPECT_EQ(b.AktorAn, soll.AktorAn);
    EXPECT_EQ(b.WeichenLagen, soll.WeichenLagen);
    EXPECT_EQ(b.Wagenlaengen, soll.Wagenlaengen);
    EXPECT_EQ(b.Tasten, soll.Tasten);
    EXPECT_TRUE(b.Abfahrten.empty());
  }
}

TEST_F(AblaufBildTest, FunctionsAndTurnoutPositionsAsActorStates) {
  // Address 3 belongs to L1. Function 4 is not among its project functions and still gets a state,
  // while functions that are not remembered have no entry at all rather than a false one.
  s->lok().rememberLocoFns(3, {0, 4});
  const ablauf::Bild b =
      s->ablauf().ablaufBild({}, nullptr, nullptr, jetzt, nullptr, nullptr, nullptr);
  // L0 (address 0) has no function states; W3's index lies outside the default table, W4's
  // below it.
  EXPECT_EQ(b.AktorAn, (std::map<std::string, bool>{{"lok:L1|F0", true},
                                                    {"lok:L1|F4", true},
                                                    {"weiche:W1|gerade", true},
                                                    {"weiche:W2|abzweig", true}}));
  // This map lists what the project offers, whatever is switched on, so L0 appears despite its
  // address 0. For equal names the first function stays: Pfiff is 2, not 5. L2 has no functions
  // and no key.
  EXPECT_EQ(b.LokFunktionen,
            (std::map<std::string, std::map<std::string, int64_t>>{
                {"lok:L0", {{"name:Horn", 1}}},
                {"lok:L1", {{"name:Licht", 0}, {"icon:licht", 0}, {"name:Pfiff", 2}}}}));

  // A typed turnout reads its own table; an empty value gives no state.
  s->ablauf().bild.weichenTypen = [] {
    return std::make_shared<const std::map<std::string, std::string>>(
        std::map<std::string, std::string>{{"W2", "dreiweg"}, {"W3", "dreiweg"}});
  };
  s->ablauf().bild.lagenTabelle = [](const std::string& typ) {
    return typ == "dreiweg" ? std::optional<std::vector<std::string>>({"links", "", "rechts"})
                            : std::nullopt;
  };
  const ablauf::Bild t =
      s->ablauf().ablaufBild({}, nullptr, nullptr, jetzt, nullptr, nullptr, nullptr);
  // W2 lies at index 1, where the table for dreiweg holds an empty text, so it has no state now.
  // W3 at index 2 gains "rechts", and W1 without a type keeps the default table.
  EXPECT_FALSE(t.AktorAn.contains("weiche:W2|abzweig"));
  EXPECT_TRUE(t.AktorAn.contains("weiche:W3|rechts"));
  EXPECT_TRUE(t.AktorAn.contains("weiche:W1|gerade"));
  ASSERT_TRUE(t.WeichenLagen.has_value());
  // The empty entry is kept in the list because the place in the list is the turnout's index;
  // dropping it would move "rechts" from 2 to 1.
  EXPECT_EQ(*t.WeichenLagen,
            (std::map<std::string, std::vector<std::string>>{
                {"weiche:W2", {"links", "", "rechts"}}, {"weiche:W3", {"links", "", "rechts"}}}));
}

TEST_F(AblaufBildTest, JourneysGetTheirClassAndTailBlock) {
  follower::FahrKarte topo;
  topo["A"] = verfolgung::testing::block("A", 200);
  topo["V"] = verfolgung::testing::block("V", 200);
  follower::FollowerHop hop;
  hop.Block = "V";
  hop.ToEnd = 1;
  hop.ConnCm = 20;
  // The tail of train 7 is found through this hop. Its 180 cm exceed the position of 150 cm by 30
  // cm, more than the 20 cm of the connection, so the tail ends up in V.
  topo["A"].Ends[0] = {hop};
  follower::ZugStaende st;
  st["7"].BlockID = "A";
  st["7"].ForwardEnd = 1;
  st["7"].PosCm = 150;
  // Both trains stand in the same place, so the different tails can come from their lengths alone.
  st["8"] = st["7"];
  s->ablauf().bild.zugFahrten = [](const auto*, const follower::ZugStaende* trainSt) {
    std::map<std::string, ablauf::ZugFahrt> f;
    // The stub puts "alt" into each tail on purpose: the picture has to overwrite it, and also
    // clear it where no tail can be worked out. The train "fremd" is not in the project and so
    // must end up without a class.
    for (const auto& [id, _] : *trainSt) f[id].Schluss = "alt";
    f["fremd"].Block = "A";
    return f;
  };
  // Train 7 (180 cm) reaches back into V; train 8 has no length, so no tail is known.
  ablauf::Bild b = s->ablauf().ablaufBild({}, nullptr, nullptr, jetzt, nullptr, &st, &topo);
  EXPECT_EQ(b.ZugFahrt.at("7").Schluss, "V");
  EXPECT_EQ(b.ZugFahrt.at("7").Gattung, "IC");
  EXPECT_EQ(b.ZugFahrt.at("8").Schluss, "");
  EXPECT_EQ(b.ZugFahrt.at("fremd").Gattung, "");
  // Without a driving map no tail is asked for.
  b = s->ablauf().ablaufBild({}, nullptr, nullptr, jetzt, nullptr, &st, nullptr);
  EXPECT_EQ(b.ZugFahrt.at("7").Schluss, "");
}

TEST_F(AblaufBildTest, ButtonsAndModelTimeComeFromTheirAreas) {
  AblaufBildNachbarn& n = s->ablauf().bild;
  n.modellZeit = [] { return std::pair<int64_t, int64_t>{1080, 5}; };
  n.schalterGerastetLocked = [] { return std::map<std::string, bool>{{"s1", true}}; };
  // This hook adds to a map it is given instead of returning one. It sets t1 just when it receives
  // the time passed to ablaufBild, so the final comparison also proves that the time is handed
  // through.
  n.tastenGehaltenLocked = [this](std::map<std::string, bool>& t, base::Time now) {
    if (now == jetzt) t["t1"] = true;
  };
  const ablauf::Bild b =
      s->ablauf().ablaufBild({}, nullptr, nullptr, jetzt, nullptr, nullptr, nullptr);
  EXPECT_EQ(b.Zeit, 1080);
  EXPECT_EQ(b.ZeitTag, 5);
  EXPECT_EQ(b.Tasten, (std::map<std::string, bool>{{"s1", true}, {"t1", true}}));
}

#ifndef NDEBUG
// Every builder of a later area is called without the central lock (each takes it itself, and
// taking it twice aborts in a debug build); only the buttons' own builders run under it.
TEST_F(AblaufBildTest, OnlyTheProjectStepHoldsTheCentralLock) {
  AblaufBildNachbarn& n = s->ablauf().bild;
  int aufrufe = 0;
  // Called from the hooks that must run without the central lock. Taking it here aborts the debug
  // build if the caller still holds it, so getting through the call is the proof.
  auto selbst = [&] {
    base::MutexLock lock(s->mu);
    ++aufrufe;
  };
  n.modellZeit = [&] {
    selbst();
    return std::pair<int64_t, int64_t>{-1, 0};
  };
  n.schalterGerastetLocked = [&] {
    s->mu.assertHeld();
    ++aufrufe;
    return std::map<std::string, bool>{};
  };
  n.tastenGehaltenLocked = [&](std::map<std::string, bool>&, base::Time) {
    s->mu.assertHeld();
    ++aufrufe;
  };
  n.zugFahrten = [&](const auto*, const auto*) {
    selbst();
    return std::map<std::string, ablauf::ZugFahrt>{{"7", {}}};
  };
  // A type for W1 is needed so that there is a type to look up; with no typed turnout lagenTabelle
  // would have nothing to be asked for.
  n.weichenTypen = [&] {
    selbst();
    return std::make_shared<const std::map<std::string, std::string>>(
        std::map<std::string, std::string>{{"W1", "x"}});
  };
  n.lagenTabelle = [&](const std::string&) {
    selbst();
    return std::optional<std::vector<std::string>>();
  };
  n.tempi = [&] {
    selbst();
    return std::map<std::string, double>{};
  };
  n.wagenlaengen = [&] {
    selbst();
    return std::make_shared<const std::map<std::string, std::vector<double>>>();
  };
  n.auslaufCm = [&](const follower::ZugStaende*) {
    selbst();
    return std::map<std::string, double>{};
  };
  n.schaltStaende = [&](std::map<std::string, bool>&) { selbst(); };
  const ablauf::Bild b = s->ablauf().ablaufBild({ereignis("7", "B1", 5)}, nullptr, nullptr, jetzt,
                                                nullptr, nullptr, nullptr);
  // Ten hooks are installed, so one call to each gives 10. The check is a lower bound because a
  // hook may be called more than once.
  EXPECT_GE(aufrufe, 10);
  EXPECT_EQ(b.ZugLok.at("7"), "lok:L1");

  // In this style the death test's child process runs the test binary anew instead of carrying on
  // from a plain fork, which matters once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so the lock taken there does not stay held in this
  // one. The text is matched against what the child writes to stderr.
  EXPECT_DEATH(
      {
        base::MutexLock lock(s->mu);
        s->ablauf().ablaufBild({}, nullptr, nullptr, jetzt, nullptr, nullptr, nullptr);
      },
      "taken twice");
  EXPECT_DEATH(s->ablauf().ablaufFnKarteLocked(), "not held");
}
#endif

}  // namespace
}  // namespace talvor::server
