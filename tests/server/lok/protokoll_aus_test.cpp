// A track protocol switched off at the station, on a simulated clock with an in-process fake
// driver and the program's own drive sender: which failures count as "protocol off", the
// report once per wire with its sentence, the train's stop, and the stop refusal that is not
// escalated unless the locomotive may be moving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_driver.h"
#include "project/normalize.h"
#include "server/fahren/auftrag.h"
#include "server/follower/follower.h"
#include "server/lok/lok.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/errors.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace drv = sirdal::driver;

// The device id under which the fake driver is registered and which interface "a" carries. Both
// take it from here, so the pair can't drift apart.
constexpr int64_t kFake = 500;
// Compared word for word with the logbook entry and the reason of the train's stop, and as part of
// a log line. "Anlage 1" and "BR 50" are the names given in SetUp, so renaming either there breaks
// these comparisons.
constexpr std::string_view kSatz =
    "Anlage 1 lehnt Motorola ab (Protokoll nicht aktiv) — „BR 50“ fährt nicht. Motorola am "
    "Ostrel einschalten und neu abfahren — oder den Fahrweg von Hand freigeben.";

project::Loco lok(std::string id, std::string name, int64_t adresse, std::string proto) {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = std::move(name);
  l.Address = adresse;
  l.Protocol = std::move(proto);
  l.SpeedSteps = 28;
  return l;
}

project::Train zug(std::string id, std::string name, std::vector<std::string> loks) {
  project::Train t;
  t.ID = std::move(id);
  t.Name = std::move(name);
  for (std::string& l : loks) t.Locos.push_back(project::TrainVehicle{std::move(l), false});
  t.Placement = project::TrainPlacement{.BlockID = "b1"};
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

// Each test scripts errors in the fake driver, lets the real sender work on one command and then
// reads the traces: logbook entries, log lines, stop messages in the follower's inbox and the
// driver's calls. The server is kept across the commands of a test, so what it remembers from one
// refusal shapes the next.
class ProtokollAus : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface a;
      a.ID = "a";
      a.Name = "Anlage 1";
      a.DeviceID = kFake;
      a.Host = "127.0.0.1";
      a.Capabilities = {"drive"};
      a.StandardFor = {"drive"};
      a.Enabled = true;
      f.Interfaces = {a};
      // Neither locomotive names an interface: "a" is the only one and is marked as standard for
      // driving. The two protocols differ, so one can be refused while the other is not.
      f.Locos = {lok("BR50", "BR 50", 50, "MM2"), lok("V", "V 100", 7, "dcc")};
      f.Trains = {zug("T", "T", {"BR50"}), zug("TV", "Zwei", {"BR50", "V"})};
      project::Normalize(f, "1.0.2");
      return f;
    };
    s = bauen();
    treiber->biete<drv::LocoController>();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    // The server is put online by hand instead of through a connect, so no connect traffic mixes
    // with the calls that the tests count. These fields are written under the server's mutex.
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->hardwareOnline = true;
    s->treiber().interfaceStatuses["a"].Online = true;
  }

  Lok& l() { return s->lok(); }
  // The program's drive sender for `dauer` of simulated time after queueing `c`.
  void senden(driveCmd c, base::Duration dauer = 2s) {
    // The command is queued before the sender starts, and the sender is stopped again before the
    // method returns. The time given has to cover the sender's repeats: a stop that is escalated
    // makes at least three calls within the default two seconds.
    ASSERT_TRUE(s->fahrauftraege().enqueueDriveCmd(c));
    base::TaskGroup lauf;
    lauf.go([this](base::Context ctx) { s->fahrauftraege().sender.laufen(ctx); });
    uhr.sleep(dauer);
    lauf.stop();
  }
  // Scripts `n` refusals for address 50 only, so other locomotives still succeed. The refusal is
  // wrapped together with the device's own text, which means that it has to be found in the
  // error's chain and not by comparing the whole error.
  void aus(int n = 1) {
    for (int i = 0; i < n; ++i)
      treiber->fehlerSkripten("SetLocoSpeed 50",
                              base::errorf("%w (%w)", drv::ErrGleisprotokollAus(),
                                           base::Error("vom Gerät abgelehnt (NACK)")));
  }
  // Gives the driving entries as "name: message (severity)", for example "T: … (3)", and leaves
  // out every other kind. An entry of kind "fahr" must carry name, msg and sev, since they are
  // read without a check.
  std::vector<std::string> fahrBuch() {
    std::vector<std::string> aus;
    base::MutexLock lock(s->mu);
    for (const json::Value& e : s->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->asString() == "fahr")
        aus.push_back(e.find("name")->asString() + ": " + e.find("msg")->asString() + " (" +
                      std::to_string(static_cast<int>(e.find("sev")->asNumber())) + ")");
    return aus;
  }
  // The log lines since the last call that contain `teil`.
  int neuImLog(std::string_view teil) {
    const std::vector<std::string> z = prozessZeilen();
    int n = 0;
    for (size_t i = gelesen_; i < z.size(); ++i) n += z[i].find(teil) != std::string::npos;
    // The mark moves to the end whether or not a line matched, so a call uses up all new lines. A
    // second call straight after it sees just what was logged in between.
    gelesen_ = z.size();
    return n;
  }
  // Empties the follower's inbox without waiting and keeps the traction stops as "train|reason";
  // other messages are dropped. Each call therefore reports the stops since the last one.
  std::vector<std::string> stopps() {
    std::vector<std::string> aus;
    while (std::optional<follower::followerInput> m = s->follower().inbox().tryRecv())
      if (m->traktionStopp) aus.push_back(m->traktionStopp->Train + "|" + m->traktionStopp->Grund);
    return aus;
  }
  // Counts the speed calls for all addresses since the test began, refused ones included. To judge
  // a single command, take the difference from an earlier count.
  int speedAufrufe() {
    int n = 0;
    for (const fakes::FakeAufruf& a : treiber->aufrufe()) n += a.op == "SetLocoSpeed";
    return n;
  }

  std::shared_ptr<fakes::FakeDriver> treiber =
      std::make_shared<fakes::FakeDriver>("fd", std::set<int64_t>{kFake}, uhr);
  // Declared after the driver, so it is destroyed before it.
  std::unique_ptr<Server> s;

 private:
  size_t gelesen_ = 0;
};

TEST_F(ProtokollAus, ADriveRefusalIsReportedOncePerWireAndStopsTheTrainEachTime) {
  const std::string kZeile =
      "Fahren V2: " + std::string(kSatz) + " Keine Eskalation auf ALLE-Loks-0";
  aus();
  senden(befehl("T", "BR50", 3));
  EXPECT_THAT(fahrBuch(), ElementsAre("T: " + std::string(kSatz) + " (3)"));
  EXPECT_EQ(neuImLog(kZeile), 1);
  EXPECT_THAT(stopps(), ElementsAre("T|" + std::string(kSatz)));

  // Again: no second entry, but the line and the stop.
  aus();
  senden(befehl("T", "BR50", 3));
  EXPECT_EQ(fahrBuch().size(), 1u);
  EXPECT_EQ(neuImLog(kZeile), 1);
  EXPECT_THAT(stopps(), ElementsAre("T|" + std::string(kSatz)));

  // A command the station took ends the mark: the next refusal is an entry again.
  senden(befehl("T", "BR50", 0));
  aus();
  senden(befehl("T", "BR50", 3));
  EXPECT_EQ(fahrBuch().size(), 2u);
  // The last log check was after the second refusal, so this one covers the accepted stop and the
  // third refusal.
  EXPECT_EQ(neuImLog("dreimal fehlgeschlagen"), 0);
}

TEST_F(ProtokollAus, AStopRefusedForALocomotiveThatCannotMoveIsNotEscalated) {
  // Three refusals are ready although one call is expected: a sender that repeated the stop would
  // meet the next refusal and show up in the call count.
  aus(3);
  senden(befehl("T", "BR50", 0));
  EXPECT_EQ(speedAufrufe(), 1);
  EXPECT_EQ(fahrBuch().size(), 1u);
  EXPECT_EQ(neuImLog("Keine Eskalation auf ALLE-Loks-0"), 1);
  EXPECT_EQ(neuImLog("dreimal fehlgeschlagen"), 0);
  EXPECT_THAT(stopps(), IsEmpty());
  // A repeated stop refusal writes nothing at all.
  aus(3);
  senden(befehl("T", "BR50", 0));
  EXPECT_EQ(fahrBuch().size(), 1u);
  EXPECT_EQ(neuImLog("Keine Eskalation"), 0);

  // Last seen at step 5 it may be moving: the stop is repeated and escalated as any other.
  l().rememberLocoSpeed(50, 5);
  aus(3);
  const int vorher = speedAufrufe();
  senden(befehl("T", "BR50", 0));
  // A lower bound, because the escalation may add calls of its own to the three attempts. Counting
  // from `vorher` leaves out the calls of the first two stops.
  EXPECT_GE(speedAufrufe() - vorher, 3);
  EXPECT_EQ(neuImLog("dreimal fehlgeschlagen"), 1);
}

// The test over consist errors as the sender gets them.
TEST_F(ProtokollAus, OnlyAFailureOfEveryTargetWithTheProtocolOffCounts) {
  // The key joins interface, protocol in lower case and address. Traction state is remembered and
  // forgotten under it, so the case in which a train drives the locomotive and the reset before
  // each case must use the same one.
  const traktionZiel br{.locoID = "BR50",
                        .name = "BR 50",
                        .itf = "",
                        .proto = "MM2",
                        .addr = 50,
                        .format = 28,
                        .key = "a|mm2|50"};
  const traktionZiel v{.locoID = "V",
                       .name = "V 100",
                       .itf = "",
                       .proto = "dcc",
                       .addr = 7,
                       .format = 28,
                       .key = "a|dcc|7"};
  const base::Error gAus = drv::ErrGleisprotokollAus();
  const base::Error frist("i/o timeout", base::kDeadlineExceeded);
  // Builds the error with its detail as the sender would get it. `ziele` and `errs` run in
  // parallel, one error per target, while `texte` sets the length of the other two lists. One
  // target with two texts gives the case of unequal lists.
  const auto fehler = [](std::vector<traktionZiel> ziele, std::vector<base::Error> errs,
                         size_t texte) {
    traktionFehler f;
    f.ziele = std::move(ziele);
    f.errs = std::move(errs);
    f.texte.assign(texte, "x");
    f.itfs.assign(texte, "");
    return base::Error::withDetail("x", f, &kTraktionFehler);
  };
  struct Fall {
    std::string name;
    base::Error err;
    std::function<void()> vorher;
    bool steht;
  };
  const std::vector<Fall> faelle{
      {"aus, nie gefahren", fehler({br}, {gAus}, 1), [] {}, true},
      {"aus und umhüllt", fehler({br}, {base::errorf("Fahrbefehl: %w", gAus)}, 1), [] {}, true},
      {"aus, zuletzt Stufe 5", fehler({br}, {gAus}, 1), [&] { l().rememberLocoSpeed(50, 5); },
       false},
      {"aus, ein Zug fährt sie", fehler({br}, {gAus}, 1),
       [&] { l().traktionMerken("T", 4, 1, br); }, false},
      {"aus und Zeitablauf", fehler({br, v}, {gAus, frist}, 2), [] {}, false},
      {"beide aus", fehler({br, v}, {gAus, gAus}, 2), [] {}, true},
      {"Listen ungleich lang", fehler({br}, {gAus}, 2), [] {}, false},
      {"keine Ziele", fehler({}, {}, 0), [] {}, false},
      {"kein Traktionsfehler", gAus, [] {}, false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Each case starts from speed 0 and no remembered traction, and `vorher` then adds its own
    // state. Without the reset, the step 5 of one case would make the following ones count as
    // moving.
    l().rememberLocoSpeed(50, 0);
    l().traktionVergessen(br.key);
    f.vorher();
    EXPECT_EQ(s->fahrauftraege().sender.n.protokollAusSteht(f.err), f.steht);
  }

  // Without a train the report goes to the logbook and the log, never to the engine.
  l().traktionVergessen(br.key);
  l().rememberLocoSpeed(50, 0);
  // Called directly, without the sender. With no train in the command, the entry bears the
  // locomotive's name, "BR 50", where the earlier tests found the train's "T".
  s->fahrauftraege().sender.n.protokollAusMelden(befehl("", "BR50", 3), fehler({br}, {gAus}, 1));
  EXPECT_THAT(fahrBuch(), ElementsAre("BR 50: " + std::string(kSatz) + " (3)"));
  EXPECT_EQ(neuImLog("Keine Eskalation"), 1);
  EXPECT_THAT(stopps(), IsEmpty());
}

TEST_F(ProtokollAus, ATrainWithOneRefusedAndOneSilentLocomotiveFailsAsUsual) {
  aus();
  // The train's second locomotive times out, so its state is unknown and the refusal of the first
  // does not explain the whole failure. The usual failure line is expected, with the train's name
  // "Zwei" and no logbook entry.
  treiber->fehlerSkripten("SetLocoSpeed 7", base::Error("i/o timeout", base::kDeadlineExceeded));
  senden(befehl("TV", "BR50", 3));
  EXPECT_THAT(fahrBuch(), IsEmpty());
  EXPECT_EQ(neuImLog("Fahren V2: Befehl für Zwei fehlgeschlagen (Stufe 3)"), 1);
}

}  // namespace
}  // namespace talvor::server
