// Consist sends on a simulated clock with in-process fake drivers: who gets which step, halts in
// parallel per station within the wire's time limit, the brake repetition of a follower, and
// the escalation of a halt that failed three times.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/format.h"
#include "fakes/fake_driver.h"
#include "project/normalize.h"
#include "server/follower/engine.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "server/fahren/auftrag.h"
#include "server/lok/lok.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;
namespace drv = sirdal::driver;

// Device IDs that tie a project interface to a driver in the registry. Interfaces a and b both
// carry 500, so one fake driver serves two stations and its recorded calls are told apart by the
// device name; the simulator has its own driver under 501.
constexpr int64_t kFake = 500;
constexpr int64_t kSim = 501;

// Interface a alone is marked as standard for "drive". A locomotive with an empty interface is
// therefore sent through a, which the expected calls rely on, for example "a 1 10 forward" for L.
project::Interface fahrInterface(std::string id, std::string name, int64_t produkt) {
  project::Interface i;
  i.ID = std::move(id);
  i.Name = std::move(name);
  i.DeviceID = produkt;
  i.Host = "127.0.0.1";
  i.Capabilities = {"drive"};
  i.StandardFor = i.ID == "a" ? json::List<std::string>{"drive"} : json::List<std::string>{};
  i.Enabled = true;
  return i;
}

// An empty itf means the standard station, and an empty curve means no speed matching: the
// follower M, which has none, is expected to get the lead's step unchanged.
project::Loco lok(std::string id, std::string name, int64_t adresse, std::string itf = "",
                  std::vector<int64_t> kurve = {}) {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = std::move(name);
  l.Address = adresse;
  l.Protocol = "dcc";
  l.SpeedSteps = 28;
  l.Interface = std::move(itf);
  l.SpeedCurve.Forward = std::move(kurve);
  return l;
}

// 30, 60, 90, 120 km/h and 14, 28, 42, 56 km/h at steps 7, 14, 21, 28.
std::vector<int64_t> kurve(int64_t viertel) {
  std::vector<int64_t> k(28, 0);
  // The index is the step minus one, so i = 2 writes step 14 at index 13. The steps between stay 0
  // and count as unmeasured; the values are tenths of km/h, 300 giving 30.0 at step 7.
  for (int i = 1; i <= 4; ++i) k[static_cast<size_t>(7 * i - 1)] = viertel * i;
  return k;
}

// Placement matters for the escalation, which sets the placed trains' locomotives to 0. Trains
// built without it, such as TM, stay out of that halt.
project::Train zug(std::string id, std::string name, std::vector<std::string> loks,
                   bool platziert = false) {
  project::Train t;
  t.ID = std::move(id);
  t.Name = std::move(name);
  for (std::string& l : loks) t.Locos.push_back(project::TrainVehicle{std::move(l), false});
  if (platziert) t.Placement = project::TrainPlacement{.BlockID = "b1"};
  return t;
}

driveCmd befehl(std::string train, std::string loco, int64_t step) {
  driveCmd c;
  c.trainID = std::move(train);
  c.locoID = std::move(loco);
  c.step = step;
  c.dir = 1;
  return c;
}

// Runs a real server on the simulated clock over two fake drivers. Tests either call Lok directly
// or queue through einreihen and let the sender run, then compare what the drivers recorded, what
// was logged and what the follower engine was told.
class Traktion : public ServerFixture {
 protected:
  void SetUp() override {
    // The loader has to be replaced before bauen() below, because the server built there takes its
    // project from it.
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {fahrInterface("a", "Zentrale A", kFake),
                      fahrInterface("b", "Zentrale B", kFake), fahrInterface("s", "Sim", kSim)};
      // F and G share address 2, and F's empty interface resolves to a, so both sit on the wire
      // a|dcc|2. Z and S0 have address 0, once at a real station and once in the simulator. L
      // reaches 120 km/h and F 56, which gives the speed matching something to do.
      f.Locos = {lok("L", "Lok L", 1, "", kurve(300)), lok("F", "Lok F", 2, "", kurve(140)),
                 lok("G", "Lok G", 2, "a"), lok("M", "M", 3), lok("B", "Lok B", 4, "b"),
                 lok("Q", "Lok Q", 5), lok("R", "Lok R", 8), lok("Z", "Lok Z", 0, "a"),
                 lok("S0", "Sim 0", 0, "s"), lok("N", "Lok N", 0)};
      // TX names a locomotive X that the project does not contain, as after a deletion, and LEER
      // has a blank name and no vehicles. T, P and PB are placed, which puts L, F and Q on station
      // a and B on station b within reach of an escalation.
      f.Trains = {zug("T", "T", {"L", "F"}, true), zug("TM", "Zug M", {"L", "M"}),
                  zug("TP", "Zwei Stationen", {"L", "B"}), zug("TW", "Ein Draht", {"L", "F", "G"}),
                  zug("TZ", "Null", {"Z"}), zug("TS", "Sim", {"S0"}),
                  zug("TX", "Geloescht", {"X", "F", "B"}), zug("P", "Q", {"Q"}, true),
                  zug("PB", "B", {"B"}, true), zug("LEER", "  ", {})};
      project::Normalize(f, "1.0.2");
      return f;
    };
    s = bauen();
    treiber->biete<drv::LocoController>();
    sim->biete<drv::LocoController>();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    ASSERT_TRUE(reg->Register(sim));
    // Replaces the way in which Lok queues a command of its own, so a stop it asks for lands in
    // eingereiht and is not sent. Tests that want the real queue go through einreihen instead.
    s->lok().nachbarn.enqueueDriveCmd = [this](const driveCmd& c) {
      eingereiht.push_back(c);
      return true;
    };
    // Drivers, online state and interface states are server state under s->mu. The stations are
    // marked online by hand since no connection is ever made here.
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->hardwareOnline = true;
    for (const char* id : {"a", "b", "s"}) s->treiber().interfaceStatuses[id].Online = true;
  }

  Lok& l() { return s->lok(); }
  // Looks the locomotive up under the lock and builds its target with "a" as the standard
  // interface, matching the project above. An unknown id gives an empty target, which would
  // quietly match nothing, so ids must exist in SetUp.
  traktionZiel ziel(const std::string& id) {
    base::MutexLock lock(s->mu);
    for (const project::Loco& x : s->project.Locos)
      if (x.ID == id) return traktionZielVon(x, "a");
    return {};
  }
  // The speed commands since the last call: "interface address step direction".
  std::vector<std::string> neueAufrufe() {
    // Reading consumes: gesehen_ moves to the end, so a bare call serves to discard what earlier
    // steps produced. The cursor is an index into the time-sorted list and relies on newer calls
    // sorting behind those already read.
    std::vector<std::string> aus;
    const std::vector<fakes::FakeAufruf> alle = alleAufrufe();
    for (size_t i = gesehen_; i < alle.size(); ++i) aus.push_back(alle[i].device + " " + alle[i].detail);
    gesehen_ = alle.size();
    return aus;
  }
  std::vector<fakes::FakeAufruf> alleAufrufe() {
    std::vector<fakes::FakeAufruf> aus;
    for (const auto* d : {treiber.get(), sim.get()})
      for (const fakes::FakeAufruf& a : d->aufrufe())
        if (a.op == "SetLocoSpeed") aus.push_back(a);
    // On the simulated clock many calls carry the same time. The stable sort keeps each driver's
    // own recording order among them, with the station driver's calls before the simulator's.
    std::stable_sort(aus.begin(), aus.end(),
                     [](const auto& x, const auto& y) { return x.zeit < y.zeit; });
    return aus;
  }
  // Gives each entry as "name: message (severity)". An entry of the asked kind must have all three
  // fields, as they are read without a check.
  std::vector<std::string> logbuch(std::string_view kind) {
    std::vector<std::string> aus;
    base::MutexLock lock(s->mu);
    for (const json::Value& e : s->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->asString() == kind)
        aus.push_back(e.find("name")->asString() + ": " + e.find("msg")->asString() + " (" +
                      std::to_string(static_cast<int>(e.find("sev")->asNumber())) + ")");
    return aus;
  }
  // Counts lines, not occurrences: a line that contains the text twice still adds 1.
  int imLog(std::string_view teil) {
    int n = 0;
    for (const std::string& z : prozessZeilen()) n += z.find(teil) != std::string::npos;
    return n;
  }
  // Empties the engine's inbox, so a second call starts afresh and messages of other kinds are
  // dropped. The form is "train|reason", followed by "|train/stations/reason" when an escalation
  // is attached; the wire to leave out is not shown.
  std::vector<std::string> stoppNachrichten() {
    std::vector<std::string> aus;
    while (std::optional<follower::followerInput> m = s->follower().inbox().tryRecv())
      if (m->traktionStopp) {
        const follower::traktionStoppMsg& t = *m->traktionStopp;
        aus.push_back(t.Train + "|" + t.Grund);
        if (t.Esk) aus.back() += "|" + t.Esk->zug + "/" + t.Esk->zentralen + "/" + t.Esk->grund;
      }
    return aus;
  }

  // The program's drive sender, wired by the server, in a task as the engine runs it; it
  // sends what is queued for `dauer` of simulated time.
  void senderLaufen(base::Duration dauer) {
    // The sender runs in its own task while this thread sleeps on the simulated clock, which is
    // what lets time pass for its retries. The duration must cover them: three tries of a stop
    // need 600 ms.
    base::TaskGroup lauf;
    lauf.go([this](base::Context ctx) { s->fahrauftraege().sender.laufen(ctx); });
    uhr.sleep(dauer);
    lauf.stop();
  }
  // Goes to the server's own queue, past the recorder that SetUp installs for Lok.
  bool einreihen(driveCmd c) { return s->fahrauftraege().enqueueDriveCmd(c); }
  // The speed commands since the last call with their time after `t0`.
  std::vector<std::string> neueAufrufeUm(base::Time t0) {
    std::vector<std::string> aus;
    const std::vector<fakes::FakeAufruf> alle = alleAufrufe();
    for (size_t i = gesehen_; i < alle.size(); ++i)
      aus.push_back(base::sprintf("%s %s @%d", alle[i].device, alle[i].detail,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(
                                      alle[i].zeit.sub(t0))
                                      .count()));
    gesehen_ = alle.size();
    return aus;
  }

  std::shared_ptr<fakes::FakeDriver> treiber =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{kFake}, uhr);
  std::shared_ptr<fakes::FakeDriver> sim =
      std::make_shared<fakes::FakeDriver>("sim", std::set<int64_t>{kSim}, uhr);
  std::unique_ptr<Server> s;
  std::vector<driveCmd> eingereiht;

 private:
  size_t gesehen_ = 0;
};

TEST_F(Traktion, AHaltOfATrainWhoseLeadWasDeletedReachesEveryMemberAndRememberedLocomotive) {
  traktionZiel x{.locoID = "X", .name = "Lok X", .itf = "a", .proto = "dcc", .addr = 9,
                 .format = 28, .key = "a|dcc|9"};
  // Remembered as running backwards at step 5. The halt to address 9 must then say "reverse",
  // because the direction comes from this memory and not from the command, which has direction 1.
  l().traktionMerken("TX", 5, -1, x);
  EXPECT_TRUE(l().traktionSenden(base::Context::background(), befehl("TX", "X", 0)));
  EXPECT_THAT(neueAufrufe(), UnorderedElementsAreArray(
                                 {"a 2 0 forward", "b 4 0 forward", "a 9 0 reverse"}));

  // Nothing remembered any more: the members still get their halt, and the command says which
  // locomotive it could not reach.
  base::Result<void> r = l().traktionSenden(base::Context::background(), befehl("TX", "X", 0));
  // The send reports a failure although both members got their halt: one locomotive that cannot be
  // reached is enough. Its station is given as "-", as there is no interface to name.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "die Lok dieses Befehls gibt es im Projekt nicht mehr (Geloescht) — sie bekam keinen "
            "Befehl");
  ASSERT_NE(r.error().as<traktionFehler>(), nullptr);
  EXPECT_THAT(r.error().as<traktionFehler>()->itfs, ElementsAre("-"));
  EXPECT_THAT(neueAufrufe(), UnorderedElementsAreArray({"a 2 0 forward", "b 4 0 forward"}));
}

TEST_F(Traktion, WhichLocomotivesACommandReaches) {
  struct fall {
    const char* name;
    driveCmd c;
    std::vector<std::string> erwartet;
  };
  // Takes the command by value and returns the changed copy, so a row of the table can set a
  // single flag inline.
  auto mit = [](driveCmd c, auto aendern) {
    aendern(c);
    return c;
  };
  // In the first row L's step 10 lies between 30 km/h at step 7 and 60 at step 14, about 42.9
  // km/h. F runs 42 at step 21 and 56 at step 28, so it gets step 21. Halts are not matched: every
  // wire gets 0, and a wire that is both member and remembered, or shared by two members, gets it
  // once.
  const std::vector<fall> faelle{
      {"drive: lead and matched follower", befehl("T", "L", 10), {"a 1 10 forward", "a 2 21 forward"}},
      {"drive einzeln", mit(befehl("T", "L", 10), [](driveCmd& c) { c.einzeln = true; }),
       {"a 1 10 forward"}},
      {"drive nurMitlaeufer", mit(befehl("T", "L", 10), [](driveCmd& c) { c.nurMitlaeufer = true; }),
       {"a 2 21 forward"}},
      {"halt: members and memory", befehl("T", "L", 0),
       {"a 1 0 forward", "a 2 0 forward", "a 8 0 forward"}},
      {"halt einzeln", mit(befehl("T", "L", 0), [](driveCmd& c) { c.einzeln = true; }),
       {"a 1 0 forward"}},
      {"halt nurMitlaeufer", mit(befehl("T", "L", 0), [](driveCmd& c) { c.nurMitlaeufer = true; }),
       {"a 2 0 forward", "a 8 0 forward"}},
      {"halt ohne", mit(befehl("T", "L", 0), [](driveCmd& c) { c.ohne = "a|dcc|2"; }),
       {"a 1 0 forward", "a 8 0 forward"}},
      {"two members on one wire", befehl("TW", "L", 0), {"a 1 0 forward", "a 2 0 forward"}},
      {"halt to address 0 outside the simulator", befehl("TZ", "Z", 0), {}},
      {"halt to address 0 in the simulator", befehl("TS", "S0", 0), {"s 0 0 forward"}},
  };
  // Both the lead L and the outsider R are remembered, so a halt has to merge L with the member of
  // the same wire and add address 8. Forgetting both at the end gives the next row the same
  // starting point.
  for (const fall& f : faelle) {
    // Train T remembers its lead and a locomotive it drove earlier as running.
    l().traktionMerken("T", 5, 1, ziel("L"));
    l().traktionMerken("T", 5, 1, ziel("R"));
    EXPECT_TRUE(l().traktionSenden(base::Context::background(), f.c)) << f.name;
    EXPECT_THAT(neueAufrufe(), UnorderedElementsAreArray(f.erwartet)) << f.name;
    l().traktionVergessen(ziel("L").key);
    l().traktionVergessen(ziel("R").key);
  }

  // Unlike the halt to address 0 in the table, which sends nothing and still counts as success, a
  // drive step there is refused with an error.
  base::Result<void> r = l().traktionSenden(base::Context::background(), befehl("TZ", "Z", 4));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "„Lok Z“ hat keine Adresse — kein Fahrbefehl (Adresse 0 erreicht an der Zentrale alle "
            "Loks)");

  // Two failures: the lead's own text, then the follower's.
  treiber->fehlerSkripten("SetLocoSpeed", base::Error("eins"));
  treiber->fehlerSkripten("SetLocoSpeed", base::Error("zwei"));
  // The two scripted errors are used up in sending order, lead first. The lead's text stands as it
  // is, while the follower's gets a prefix that names the locomotive.
  r = l().traktionSenden(base::Context::background(), befehl("T", "L", 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "eins; Mitläufer-Lok „Lok F“: zwei");
  neueAufrufe();

  // A drive step queued before a halt is dropped; the halt itself never is.
  l().traktionGenHoch("T");
  // The generation was raised just before and the command does not carry the new one, so it counts
  // as older than a halt. Dropping it is not a failure: the send returns success and leaves a log
  // line.
  driveCmd alt = befehl("T", "L", 10);
  EXPECT_TRUE(l().traktionSenden(base::Context::background(), alt));
  EXPECT_TRUE(neueAufrufe().empty());
  EXPECT_EQ(imLog("Fahren: veralteter Fahrbefehl für T verworfen (Stufe 10, eingereiht vor einem "
                  "Halt)."),
            1);
  EXPECT_TRUE(l().traktionSenden(base::Context::background(), befehl("T", "L", 0)));
  EXPECT_EQ(neueAufrufe().size(), 2u);
}

TEST_F(Traktion, HaltsAtTwoStationsTakeTheSlowerOnesTimeNotTheSum) {
  // The blocked driver answers neither station, so each send runs into its 2.5 s limit. One after
  // the other that would take 5 s; the elapsed 2.5 s and the peak of two calls at once show them
  // side by side.
  treiber->sperren("SetLocoSpeed");
  const base::Duration vorher = uhr.elapsed();
  base::Result<void> r = l().traktionSenden(base::Context::background(), befehl("TP", "L", 0));
  EXPECT_EQ(uhr.elapsed() - vorher, 2500ms);
  EXPECT_EQ(treiber->hoechstGleichzeitig("SetLocoSpeed"), 2);
  // Released before the ASSERTs, which leave the test at the first failure and would otherwise
  // skip it.
  treiber->freigeben("SetLocoSpeed");
  ASSERT_FALSE(r);
  const traktionFehler* f = r.error().as<traktionFehler>();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->errs.size(), 2u);
  for (const base::Error& e : f->errs) EXPECT_TRUE(e.is(base::kDeadlineExceeded));
  // The empty name is L's station: the error keeps the interface as the locomotive has it, not the
  // standard one it resolves to.
  EXPECT_THAT(f->itfs, UnorderedElementsAreArray({"", "b"}));
}

TEST_F(Traktion, AFollowerThatDoesNotBrakeIsTriedTwiceThenTheTrainIsStopped) {
  // The remembered step 20 makes step 5 a braking, and a failed braking is what gets repeated.
  // Without this memory there would be nothing to compare the new step with.
  l().traktionMerken("TM", 20, 1, ziel("M"));
  for (int i = 0; i < 3; ++i) treiber->fehlerSkripten("SetLocoSpeed", base::Error("taub"));
  driveCmd c = befehl("TM", "L", 5);
  c.nurMitlaeufer = true;
  const base::Time t0 = uhr.now();
  EXPECT_FALSE(l().traktionSenden(base::Context::background(), c));
  // The send has already returned its failure after the first try. The repetitions run in the
  // background at 300 and 600 ms, so time has to pass before they can be counted.
  uhr.sleep(2s);
  std::vector<fakes::FakeAufruf> a = alleAufrufe();
  ASSERT_EQ(a.size(), 3u);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].detail, "3 5 forward");
    EXPECT_EQ(a[i].zeit.sub(t0), 300ms * static_cast<int64_t>(i));
  }
  // After the third failure the train's lead gets a halt by way of the queue. The recorder keeps
  // it, which is why the driver saw just the three braking calls.
  ASSERT_EQ(eingereiht.size(), 1u);
  EXPECT_EQ(eingereiht[0].trainID, "TM");
  EXPECT_EQ(eingereiht[0].locoID, "L");
  EXPECT_EQ(eingereiht[0].step, 0);
  EXPECT_EQ(eingereiht[0].reason, "Mitläufer reagiert nicht");
  EXPECT_THAT(logbuch("fahr"),
              ElementsAre("Zug M: Mitläufer „M“ reagiert nicht auf den Bremsbefehl — der Zug wird "
                          "angehalten. (3)"));
  EXPECT_EQ(imLog("Mehrfachtraktion: Zug M — Mitläufer „M“ reagiert nicht (taub), der Zug wird "
                  "angehalten."),
            1);
  EXPECT_THAT(stoppNachrichten(), ElementsAre("TM|"));
  // Raised at the failed braking and at the stop of the train.
  EXPECT_EQ(l().traktionGen("TM"), 2u);
}

TEST_F(Traktion, ANewerCommandEndsTheRepetitionAndAnAccelerationIsNotRepeated) {
  l().traktionMerken("TM", 20, 1, ziel("M"));
  treiber->fehlerSkripten("SetLocoSpeed", base::Error("taub"));
  driveCmd c = befehl("TM", "L", 5);
  c.nurMitlaeufer = true;
  EXPECT_FALSE(l().traktionSenden(base::Context::background(), c));
  // A newer command on the same wire. The repetition due at 300 ms must notice it and give up, or
  // it would set the locomotive back from step 7 to 5.
  EXPECT_TRUE(l().traktionDrahtSenden(base::Context::background(), 7, 1, false, nullptr, ziel("M"))
                  .fehler);
  uhr.sleep(2s);
  EXPECT_THAT(neueAufrufe(), ElementsAre("a 3 5 forward", "a 3 7 forward"));

  // A second repetition that succeeds remembers the step.
  l().traktionMerken("TM", 20, 1, ziel("M"));
  treiber->fehlerSkripten("SetLocoSpeed", base::Error("taub"));
  // The failed braking above raised the train's generation. Without the current one this command
  // would be dropped as stale, and dropping reports success.
  c.gen = l().traktionGen("TM");
  EXPECT_FALSE(l().traktionSenden(base::Context::background(), c));
  uhr.sleep(2s);
  EXPECT_THAT(neueAufrufe(), ElementsAre("a 3 5 forward", "a 3 5 forward"));
  EXPECT_EQ(l().traktionVorher("TM", ziel("M").key), 5);

  // Faster than remembered: collected, not repeated.
  treiber->fehlerSkripten("SetLocoSpeed", base::Error("taub"));
  // Step 9 is above the remembered 5, so this is an acceleration. A lost one leaves the follower
  // slower than intended, and the failure is returned without any repetition or stop of the train.
  c.step = 9;
  c.gen = l().traktionGen("TM");
  EXPECT_FALSE(l().traktionSenden(base::Context::background(), c));
  uhr.sleep(2s);
  EXPECT_EQ(neueAufrufe().size(), 1u);
  EXPECT_TRUE(eingereiht.empty());
  EXPECT_TRUE(logbuch("fahr").empty());
}

TEST_F(Traktion, AStopThatCannotBeQueuedAsksForAllHalt) {
  // With no way to queue the halt, the message must not claim that the train is being stopped; it
  // asks the operator for a halt of everything. LEER shows that a blank name is replaced in the
  // log entry.
  l().nachbarn.enqueueDriveCmd = nullptr;
  l().traktionZugAnhalten("TM", "M", base::Error("taub"));
  l().traktionZugAnhalten("LEER", "M", base::Error("taub"));
  EXPECT_THAT(logbuch("fahr"),
              ElementsAre("Zug M: Mitläufer „M“ reagiert nicht auf den Bremsbefehl — der Halt kam "
                          "nicht in den Sender, bitte ALLE HALT. (3)",
                          "Zug ohne Namen: Mitläufer „M“ reagiert nicht auf den Bremsbefehl — der "
                          "Halt kam nicht in den Sender, bitte ALLE HALT. (3)"));
  EXPECT_EQ(imLog("🛑 Mehrfachtraktion: Zug M — Mitläufer „M“ reagiert nicht (taub), der Halt kam "
                  "nicht in den Sender."),
            1);
}

TEST_F(Traktion, AHaltFailingThreeTimesSetsEveryLocomotiveOfItsStationToZero) {
  // Two errors are enough, one each for L and F. The test passes the failed result on itself, in
  // the role the sender has after its third try.
  for (int i = 0; i < 2; ++i) treiber->fehlerSkripten("SetLocoSpeed", base::Error("stumm"));
  const driveCmd c = befehl("T", "L", 0);
  base::Result<void> r = l().traktionSenden(base::Context::background(), c);
  ASSERT_FALSE(r);
  neueAufrufe();
  l().traktionHaltGescheitert(r.error(), c);
  EXPECT_EQ(imLog("🛑 Fahren V2 ALARM: HALT für T dreimal fehlgeschlagen (stumm; Mitläufer-Lok "
                  "„Lok F“: stumm) — eskaliere auf ALLE-Loks-0!"),
            1);
  // Every placed locomotive of station A, none of station B.
  EXPECT_THAT(neueAufrufe(),
              UnorderedElementsAreArray({"a 1 0 forward", "a 2 0 forward", "a 5 0 forward"}));
  // The engine books the report; it is booked here only when the engine cannot hear of it.
  EXPECT_THAT(logbuch("fahr"), ::testing::IsEmpty());
  // The engine is told with an empty reason and the escalation attached: train, station name and
  // cause.
  EXPECT_THAT(stoppNachrichten(), ElementsAre("T||T/Zentrale A/Befehl kam nicht an"));
  // Each of T's two locomotives set to 0 raised its generation, and the report once more.
  EXPECT_EQ(l().traktionGen("T"), 3u);
}

TEST_F(Traktion, WhatTheEscalationCanAndCannotReach) {
  const driveCmd c = befehl("T", "L", 0);
  // Only the command's locomotive is gone: its alarm, nothing stopped.
  traktionSammler nurWeg;
  nurWeg.planung("weg");
  l().traktionHaltGescheitert(nurWeg.ergebnis().error(), c);
  EXPECT_EQ(imLog("dreimal fehlgeschlagen"), 0);
  EXPECT_EQ(imLog("🛑 Fahren V2 ALARM: die Lok dieses Halts gibt es im Projekt nicht mehr, ihre "
                  "Adresse ist unbekannt — Lok VON HAND stoppen (ALLE-HALT/Strom)!"),
            1);
  // An error of another kind: both alarms, nothing stopped.
  l().traktionHaltGescheitert(base::Error("analog abgelehnt"), c);
  EXPECT_EQ(imLog("HALT für T dreimal fehlgeschlagen (analog abgelehnt)"), 1);
  EXPECT_EQ(imLog("🛑 Fahren V2 ALARM: kein Fahr-Interface auflösbar — Lok VON HAND stoppen "
                  "(ALLE-HALT/Strom)!"),
            1);
  EXPECT_TRUE(neueAufrufe().empty());
  EXPECT_TRUE(logbuch("fahr").empty());

  // The same station three times over (also as the standard one) is stopped once.
  traktionSammler dreimal;
  // Q has no interface of its own, so the first error is filed under "" and the next two under
  // "a", both meaning station A. The two names come back, yet the drivers see three calls, one for
  // each of L, F and Q, instead of six.
  traktionSendung an{.ziel = ziel("Q"), .step = 0};
  dreimal.dazu(base::Error("a"), an);
  an.ziel.itf = "a";
  dreimal.dazu(base::Error("b"), an);
  dreimal.dazu(base::Error("c"), an);
  EXPECT_THAT(l().traktionEskalieren(dreimal.ergebnis().error(), true), ElementsAre("", "a"));
  EXPECT_EQ(neueAufrufe().size(), 3u);
}

TEST_F(Traktion, AStationThatIsNotDoneAfterItsTimeLimitIsNamedAndGoesOn) {
  treiber->sperren("SetLocoSpeed");
  drv::Device a;
  {
    base::MutexLock lock(s->mu);
    a = deviceFromInterface(s->project.Interfaces[0]);
  }
  const base::Duration vorher = uhr.elapsed();
  // The wait ends at 2.5 s, but the halt itself is not cut off: the station is listed as open and
  // keeps working through its locomotives.
  haltJeZentraleErgebnis e = l().haltJeZentraleMit({a}, false);
  EXPECT_EQ(uhr.elapsed() - vorher, 2500ms);
  EXPECT_THAT(e.offen, ElementsAre("Zentrale A"));
  EXPECT_EQ(imLog("ALLE-Loks-0: Zentrale A nach 2.5 s noch nicht fertig — der Halt dort läuft "
                  "weiter; was scheitert, steht gleich hier."),
            1);
  // Each of the three locomotives within its own time limit: the station goes on (its retry
  // follows 1.2 s after the third).
  uhr.sleep(6s);
  EXPECT_EQ(neueAufrufe().size(), 3u);
  EXPECT_EQ(imLog("Loks-auf-0 (Adr "), 3);
  treiber->freigeben("SetLocoSpeed");
}

TEST_F(Traktion, NamesLeadTargetsAndTheCap) {
  EXPECT_EQ(l().traktionZugName("T"), "T");
  EXPECT_EQ(l().traktionZugName("LEER"), "Zug ohne Namen");
  EXPECT_EQ(l().traktionZugName("gibt-es-nicht"), "Zug ohne Namen");
  // This id belongs to no train in the project; it has a fixed name of its own, where other
  // unknown ids become "Zug ohne Namen".
  EXPECT_EQ(l().traktionZugName("stelllauf"), "Weichen-Stelllauf");

  EXPECT_EQ(l().traktionFuehrungFuer("T"), (std::pair<std::string, int64_t>{"L", 1}));
  // The direction is remembered under the address, here 1 for L. Without such a memory the lead
  // counts as running forward.
  l().rememberLocoDir(1, "reverse");
  EXPECT_EQ(l().traktionFuehrungFuer("T"), (std::pair<std::string, int64_t>{"L", -1}));
  EXPECT_EQ(l().traktionFuehrungFuer("LEER").first, "");

  std::vector<std::string> keys;
  // F and G share a wire, so three members give two targets. Z's address 0 gives none, just like
  // an unknown train.
  for (const traktionZiel& z : l().traktionZugZiele("TW")) keys.push_back(z.key);
  EXPECT_THAT(keys, ElementsAre("a|dcc|1", "a|dcc|2"));
  EXPECT_TRUE(l().traktionZugZiele("TZ").empty());
  EXPECT_TRUE(l().traktionZugZiele("weg").empty());
  // The addresses for several trains at once are those of their targets.
  const std::vector<std::string_view> zuege{"TW", "TZ", "weg", "T", "LEER", "TP", "PB", "TW"};
  // The addresses are compared as sets, so neither the order nor the repeated TW in the list
  // matters. The check for emptiness below keeps two empty sets from passing as equal.
  std::set<int64_t> erwartet;
  for (std::string_view zug : zuege)
    for (const traktionZiel& z : l().traktionZugZiele(std::string(zug))) erwartet.insert(z.addr);
  std::vector<int64_t> adressen;
  l().traktionZugAdressen(zuege, adressen);
  EXPECT_FALSE(erwartet.empty());
  EXPECT_EQ(std::set<int64_t>(adressen.begin(), adressen.end()), erwartet);

  // F tops out at 56 km/h. L runs about 55.7 km/h at step 13 and 60 at step 14, so 20 is cut to
  // 13, while 12 is below the limit and stays. F as a follower, or a command without a train, is
  // not capped.
  EXPECT_EQ(l().traktionDeckeln("T", "L", 20, 1), 13);
  EXPECT_EQ(l().traktionDeckeln("T", "L", 20, -1), 13);
  EXPECT_EQ(l().traktionDeckeln("T", "L", 12, 1), 12);
  EXPECT_EQ(l().traktionDeckeln("T", "F", 20, 1), 20);
  EXPECT_EQ(l().traktionDeckeln("", "L", 20, 1), 20);
}

TEST_F(Traktion, BeforeAProjectSwitchTheRunningWiresAreHaltedPerStation) {
  // Two trains with one running wire each, at a and at b. Both hang, and the switch still waits
  // for a single limit of 2.5 s; the failures share one log line.
  l().traktionMerken("T", 5, 1, ziel("L"));
  l().traktionMerken("TP", 5, 1, ziel("B"));
  treiber->sperren("SetLocoSpeed");
  const base::Duration vorher = uhr.elapsed();
  l().traktionVorProjektwechsel();
  EXPECT_EQ(uhr.elapsed() - vorher, 2500ms);
  treiber->freigeben("SetLocoSpeed");
  EXPECT_EQ(imLog("🛑 Projektwechsel — nicht jede fahrende Lok ließ sich anhalten: Lok „Lok "), 1);
}

// --- Through the drive sender as the server wires it ---

TEST_F(Traktion, TheSenderDropsADriveStepQueuedBeforeAnEmergencyStopButNotBeforeAPlainOne) {
  struct fall {
    const char* name;
    bool nothalt;
    std::vector<std::string> erwartet;
    int veraltet;
  };
  // An emergency stop makes the step queued ahead of it stale. With a plain stop both go out in
  // order, at the same simulated instant. The plain case runs second, which shows that an earlier
  // emergency stop does not spoil steps queued after it.
  const std::vector<fall> faelle{
      {"emergency stop", true, {"a 5 0 forward @0"}, 1},
      {"plain stop", false, {"a 5 5 forward @0", "a 5 0 forward @0"}, 0},
  };
  for (const fall& f : faelle) {
    // The log keeps growing over both cases, so the difference to this count is what belongs to
    // the current one.
    const int vorher = imLog("Fahren: veralteter Fahrbefehl für Q verworfen (Stufe 5, eingereiht "
                             "vor einem Halt).");
    driveCmd halt = befehl("P", "Q", 0);
    halt.emergency = f.nothalt;
    // Both are queued before the sender takes the first.
    ASSERT_TRUE(einreihen(befehl("P", "Q", 5))) << f.name;
    ASSERT_TRUE(einreihen(halt)) << f.name;
    const base::Time t0 = uhr.now();
    senderLaufen(1s);
    EXPECT_THAT(neueAufrufeUm(t0), ElementsAreArray(f.erwartet)) << f.name;
    EXPECT_EQ(imLog("Fahren: veralteter Fahrbefehl für Q verworfen (Stufe 5, eingereiht vor "
                    "einem Halt).") - vorher,
              f.veraltet)
        << f.name;
  }
}

TEST_F(Traktion, ADriverHangingUntilTheWireTimeLimitHoldsTheSenderForTwoAndAHalfSeconds) {
  treiber->sperren("SetLocoSpeed");
  // Another train at another station, yet its stop has to wait: the sender works through its queue
  // one command at a time and is held by Q's drive step.
  driveCmd halt = befehl("PB", "B", 0);
  halt.reason = "Halt auf Bediener-Anforderung";
  ASSERT_TRUE(einreihen(befehl("P", "Q", 5)));
  ASSERT_TRUE(einreihen(halt));
  const base::Time t0 = uhr.now();
  base::TaskGroup lauf;
  lauf.go([this](base::Context ctx) { s->fahrauftraege().sender.laufen(ctx); });
  // The drive step hangs until 2.5 s and is not tried again; the stop goes out then, hangs
  // until 5 s as well, and its retry 300 ms later finds the station answering again.
  uhr.sleep(5100ms);
  treiber->freigeben("SetLocoSpeed");
  uhr.sleep(1s);
  lauf.stop();
  // A call is recorded when it returns.
  EXPECT_THAT(neueAufrufeUm(t0),
              ElementsAre("a 5 5 forward @2500", "b 4 0 forward @5000", "b 4 0 forward @5300"));
  EXPECT_EQ(imLog("Fahren V2: Befehl für Q fehlgeschlagen (Stufe 5): "), 1);
  EXPECT_EQ(imLog("Fahren V2: B — Halt auf Bediener-Anforderung"), 1);
  EXPECT_EQ(imLog("dreimal fehlgeschlagen"), 0);
}

TEST_F(Traktion, AStopFailingThreeTimesInTheSenderEscalatesToEveryLocomotiveOfItsStation) {
  treiber->fehlerSkripten("SetLocoSpeed", base::Error("stumm"));
  treiber->fehlerSkripten("SetLocoSpeed", base::Error("stumm"));
  // A different text for the last try, because the alarm is expected to quote the third error and
  // not the first.
  treiber->fehlerSkripten("SetLocoSpeed", base::Error("dritter"));
  ASSERT_TRUE(einreihen(befehl("P", "Q", 0)));
  const base::Time t0 = uhr.now();
  senderLaufen(5s);
  // Three tries 300 ms apart, then every placed locomotive of station A to 0.
  std::vector<std::string> aufrufe = neueAufrufeUm(t0);
  // Must be an ASSERT, since the iterators below step three entries past the beginning.
  ASSERT_EQ(aufrufe.size(), 6u);
  EXPECT_THAT(std::vector<std::string>(aufrufe.begin(), aufrufe.begin() + 3),
              ElementsAre("a 5 0 forward @0", "a 5 0 forward @300", "a 5 0 forward @600"));
  EXPECT_THAT(std::vector<std::string>(aufrufe.begin() + 3, aufrufe.end()),
              UnorderedElementsAreArray(
                  {"a 1 0 forward @600", "a 2 0 forward @600", "a 5 0 forward @600"}));
  EXPECT_EQ(imLog("dreimal fehlgeschlagen"), 1);
  EXPECT_EQ(imLog("🛑 Fahren V2 ALARM: HALT für Q dreimal fehlgeschlagen (dritter) — eskaliere "
                  "auf ALLE-Loks-0!"),
            1);
  EXPECT_THAT(logbuch("fahr"), ::testing::IsEmpty());
  EXPECT_THAT(stoppNachrichten(), ElementsAre("P||Q/Zentrale A/Befehl kam nicht an"));
}

TEST(TraktionStopp, TheEngineEndsTheOrderWithAHaltThatLeavesTheWireOut) {
  base::SimClock uhr;
  FollowerNachbarn n;
  // The engine reaches the handling of the message through this hook; the real function is plugged
  // in, so no server is needed.
  n.followerAnswerTraktionStopp = &Fahrauftraege::followerAnswerTraktionStopp;
  FollowerEngine e(uhr, n);
  e.lauf().orders["T"] = follower::goOrder{};
  follower::followerInput m;
  // Ohne is a wire key. It has to arrive in the order's StopOhne, so that the halt which ends the
  // order can leave out that wire.
  m.traktionStopp = follower::traktionStoppMsg{.Train = "T", .Grund = "", .Ohne = "a|dcc|2"};
  e.nachricht(std::move(m));
  EXPECT_TRUE(e.lauf().orders["T"].StopWanted);
  EXPECT_EQ(e.lauf().orders["T"].StopOhne, "a|dcc|2");
  follower::followerInput ohne;
  ohne.traktionStopp = follower::traktionStoppMsg{.Train = "U", .Grund = "", .Ohne = ""};
  e.nachricht(std::move(ohne));
  // Uses count because operator[] would create the very entry whose absence is checked: a message
  // for a train without an order must not start one.
  EXPECT_EQ(e.lauf().orders.count("U"), 0u);
}

}  // namespace
}  // namespace talvor::server
