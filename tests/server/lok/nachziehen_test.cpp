// The function resend of an Ostrel station on a simulated clock, through the slots the
// program's start-up wires, against an in-process station driver that records every function
// command: which locomotives and functions a run takes, its timing, its lines, the operator's
// note that wins, the merge of requests during a run and the abort when the station goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/format.h"
#include "project/normalize.h"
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

// Station::Supports compares against this value and station() puts it into both interfaces, so the
// recording driver is the match for "ost" and for "b".
constexpr int64_t kOst = 510;

// The station's locomotive side: every function command with its time since `t0`.
class Station final : public drv::Driver, public drv::LocoController {
 public:
  explicit Station(base::Clock& uhr) : uhr_(uhr) {}
  std::string ID() const override { return "ostrel"; }
  bool Supports(const drv::Device& dev) const override { return dev.ProductID == kOst; }
  // Accepted but not recorded, so a speed command would go unnoticed by the expectations on
  // befehle().
  base::Result<void> SetLocoSpeed(const drv::Ctx&, drv::Device, drv::LocoCommand) override {
    return {};
  }
  base::Result<void> SetLocoFunction(const drv::Ctx&, drv::Device,
                                     drv::FunctionCommand c) override {
    // Both are declared outside the locked block so that the hook and the error can be used after
    // mu_ is released.
    std::function<void()> danach;
    std::optional<base::Error> err;
    {
      std::lock_guard l(mu_);
      // The entry is written before the error is looked up, so refused commands appear in the list
      // too. A typical entry is "3 dcc 28 F0 true @800": address, protocol, steps, function, state
      // and milliseconds since t0_.
      befehle_.push_back(base::sprintf(
          "%d %s %d F%d %t @%d", c.Address, c.Protocol, c.SpeedSteps, c.Function, c.Active,
          std::chrono::duration_cast<std::chrono::milliseconds>(uhr_.now().sub(t0_)).count()));
      if (auto it = fehler_.find(c.Address); it != fehler_.end()) err = it->second;
      // Taking the hook out leaves an empty one behind, which is what makes it run a single time.
      danach = std::exchange(danach_, nullptr);
    }
    // Called without mu_, because std::mutex is not recursive and a hook that used befehle() or
    // danach() would otherwise lock up.
    if (danach) danach();
    if (err) return base::fail(*err);
    return {};
  }
  // The error stays set for every later command to this address; a second call for the same
  // address replaces it.
  void fehler(int64_t adresse, base::Error e) {
    std::lock_guard l(mu_);
    fehler_.insert_or_assign(adresse, std::move(e));
  }
  // Runs once after the next command.
  void danach(std::function<void()> fn) {
    std::lock_guard l(mu_);
    danach_ = std::move(fn);
  }
  // Hands the list over and empties it, so each check sees just the commands since the previous
  // one.
  std::vector<std::string> befehle() {
    std::lock_guard l(mu_);
    return std::exchange(befehle_, {});
  }
  // The commands' times count from here.
  void anfang(base::Time t) {
    std::lock_guard l(mu_);
    t0_ = t;
  }

 private:
  base::Clock& uhr_;
  std::mutex mu_;
  std::vector<std::string> befehle_;
  std::map<int64_t, base::Error> fehler_;
  std::function<void()> danach_;
  base::Time t0_;
};

// An empty mode counts as latching: F0 is built this way throughout and is expected to be resent,
// like "toggle" and unlike "moment".
project::LocoFunction fn(int64_t f, std::string modus = "") {
  return project::LocoFunction{.F = f, .Name = "", .Mode = std::move(modus), .Icon = ""};
}

project::Loco lok(std::string id, int64_t adresse, std::string proto, int64_t stufen,
                  std::vector<project::LocoFunction> fns, std::string itf = "ost") {
  project::Loco l;
  l.ID = id;
  l.Name = id;
  l.Address = adresse;
  l.Protocol = std::move(proto);
  l.SpeedSteps = stufen;
  l.Interface = std::move(itf);
  l.Functions = std::move(fns);
  return l;
}

project::Wagon wagen(std::string id, int64_t adresse, std::string proto,
                     std::vector<project::LocoFunction> fns, std::string itf) {
  project::Wagon w;
  w.ID = std::move(id);
  w.Address = adresse;
  w.Protocol = std::move(proto);
  w.Interface = std::move(itf);
  w.Functions = std::move(fns);
  return w;
}

project::Interface station(std::string id, std::string name) {
  project::Interface i;
  i.ID = std::move(id);
  i.Name = std::move(name);
  i.DeviceID = kOst;
  i.Host = "127.0.0.1";
  i.Capabilities = {"drive"};
  // Reads i.ID because id has already been moved from. Of the two stations just "ost" becomes the
  // standard for driving.
  i.StandardFor = i.ID == "ost" ? json::List<std::string>{"drive"} : json::List<std::string>{};
  i.Enabled = true;
  return i;
}

// A test fills loks, wagons and platziert first, then calls starten(), which builds the project
// from them, and then marks functions as on with an(). Time moves through uhr.sleep(), so the
// expected milliseconds are exact.
class Nachziehen : public ServerFixture {
 protected:
  void starten() {
    // The lambda reads the fixture's vectors when the project is loaded, so it has to be set
    // before bauen(), and later changes to the vectors do not reach the project by themselves.
    laden = [this](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {station("ost", "Ost"), station("b", "Nebenan")};
      f.Locos = loks;
      f.Wagons = wagons;
      // Each placed locomotive gets a train of its own in a block of its own: "L3" becomes train
      // "TL3" in block "bL3". Locomotives missing from platziert exist in the project without a
      // placement.
      for (const std::string& id : platziert) {
        project::Train t;
        t.ID = "T" + id;
        t.Name = "Zug " + id;
        t.Locos = {project::TrainVehicle{id, false}};
        t.Placement = project::TrainPlacement{.BlockID = "b" + id};
        f.Trains.push_back(t);
      }
      project::Normalize(f, "1.0.2");
      return f;
    };
    s = bauen();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    // The registry and the online state belong to the server's shared state and are set under its
    // mutex. Just "ost" is marked online.
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    s->hardwareOnline = true;
    s->treiber().interfaceStatuses["ost"].Online = true;
    // The first interface is "ost", as the loader lists it, so both kinds of request below are
    // made for that station.
    dev = deviceFromInterface(s->project.Interfaces[0]);
  }
  Lok& l() { return s->lok(); }
  // Replaces what is remembered for the address, so an empty list means nothing is on.
  void an(int64_t adresse, std::vector<int64_t> fns) { l().rememberLocoFns(adresse, fns); }
  // Restarts the recorder's time zero with the connect. The settings request below leaves it
  // alone, so that several requests can be measured from one zero; those tests call anfang()
  // themselves.
  void verbinden() {
    treiber->anfang(uhr.now());
    l().nachbarn.ostrelNachziehenBeimVerbinden(abo.ctx, uhr.now(), dev);
  }
  void einstellungenGeschrieben() { l().ostrelNachziehenStarten(dev); }
  // Cuts each matching line down to where teil begins, dropping whatever stands before it. The
  // lines are not used up: a second call returns the earlier ones again.
  std::vector<std::string> zeilen(std::string_view teil) {
    std::vector<std::string> aus;
    for (const std::string& z : prozessZeilen())
      if (const size_t i = z.find(teil); i != std::string::npos) aus.push_back(z.substr(i));
    return aus;
  }

  std::vector<project::Loco> loks;
  std::vector<project::Wagon> wagons;
  std::vector<std::string> platziert;
  // The clock comes from the base class, which is constructed before this member and destroyed
  // after it, so the reference inside Station stays valid.
  std::shared_ptr<Station> treiber = std::make_shared<Station>(uhr);
  std::unique_ptr<Server> s;
  drv::Device dev;
  base::WithCancel abo = base::withCancel(base::Context::background());
};

TEST_F(Nachziehen, AConnectResendsTheLatchingFunctionsOfPlacedLocomotives) {
  loks = {lok("L3", 3, "dcc", 28, {fn(0), fn(1, "toggle"), fn(2), fn(3, "moment")}),
          lok("L5", 5, "dcc", 28, {fn(0)})};
  platziert = {"L3"};
  starten();
  an(3, {0, 1, 2, 3});
  an(5, {0});
  verbinden();
  // The operator switches F2 100 ms after the connect: that one stays as the operator left it.
  uhr.sleep(100ms);
  l().nachbarn.funktionVomBediener("ost", 3, 2);
  // Brings the clock to 100 + 699 = 799 ms, one millisecond before the first command is due.
  uhr.sleep(700ms - 1ms);
  EXPECT_THAT(treiber->befehle(), IsEmpty());
  uhr.sleep(2s);
  // F3 is missing as momentary, F2 because of the operator's note, and L5 because it stands in no
  // train. The commands are 40 ms apart.
  EXPECT_THAT(treiber->befehle(), ElementsAre("3 dcc 28 F0 true @800", "3 dcc 28 F1 true @840"));
  EXPECT_THAT(zeilen("„Ost“:"),
              ElementsAre("„Ost“: Funktionen beim Verbinden nachgezogen — 1 Lok(s), 2 Befehl(e)."));

  // A connect with nothing on sends nothing and writes no line.
  an(3, {});
  verbinden();
  uhr.sleep(2s);
  EXPECT_THAT(treiber->befehle(), IsEmpty());
  // Still the one line from the first connect.
  EXPECT_EQ(zeilen("„Ost“:").size(), 1u);
}

TEST_F(Nachziehen, ASettingsRunTakesEveryLocomotiveOfTheStationButNoAmbiguousOne) {
  loks = {// Address 3 twice on the station: neither is sent to.
          lok("D3", 3, "dcc", 28, {fn(0)}), lok("M3", 3, "motorola", 14, {fn(0)}),
          // Address 7 is also a wagon's of another station.
          lok("B7", 7, "dcc", 28, {fn(0)}),
          // A wagon of the same family makes F1 momentary.
          lok("C9", 9, "dcc", 28, {fn(0), fn(1, "toggle")}),
          // Without own steps: by the protocol.
          lok("M24", 24, "motorola", 0, {fn(0)}), lok("E30", 30, "", 0, {fn(0)}),
          // Analog records never get a function command.
          lok("A1", 20001, "analog", 0, {fn(0)}), lok("A2", 20002, "dcc", 0, {fn(0)}),
          // Another station's locomotive.
          lok("N40", 40, "dcc", 28, {fn(0)}, "b")};
  // W7 makes address 7 ambiguous although it belongs to the other station. W9 shares address 9
  // with C9 on the same station and protocol, which is no conflict but turns F1 momentary for
  // both.
  wagons = {wagen("W7", 7, "dcc", {fn(0)}, "b"), wagen("W9", 9, "dcc", {fn(1, "moment")}, "ost")};
  starten();
  // F1 is remembered as on everywhere, yet it may not be sent where the record has no F1.
  for (int64_t a : {3, 7, 9, 24, 30, 20001, 20002, 40}) an(a, {0, 1});
  treiber->anfang(uhr.now());
  einstellungenGeschrieben();
  uhr.sleep(2s);
  EXPECT_THAT(treiber->befehle(),
              ElementsAre("9 dcc 28 F0 true @800", "24 motorola 14 F0 true @840",
                          "30 dcc 28 F0 true @880"));
  // Of the nine records three are sent to and three count as skipped: D3, M3 and B7. The analog
  // ones and N40 drop out without being counted.
  EXPECT_THAT(zeilen("„Ost“:"),
              ElementsAre("„Ost“: Funktionen nachgezogen — 3 Lok(s), 3 Befehl(e), 0 "
                          "RailCom-Sender; 3 Lok(s) übersprungen (Adresse mehrfach vergeben)."));
}

TEST_F(Nachziehen, ARefusalSkipsOnlyThatLocomotiveAndTheProtocolOffIsNoRejection) {
  loks = {lok("L3", 3, "motorola", 14, {fn(0), fn(1)}), lok("L5", 5, "dcc", 28, {fn(0), fn(1)}),
          lok("L6", 6, "dcc", 28, {fn(0)})};
  starten();
  an(3, {0, 1});
  an(5, {0, 1});
  an(6, {0});
  treiber->fehler(3, drv::ErrGleisprotokollAus());
  treiber->fehler(5, base::Error("stumm"));
  treiber->anfang(uhr.now());
  einstellungenGeschrieben();
  uhr.sleep(2s);
  // Protocol off ends L3 after F0, so its F1 is not tried. The plain error on L5 does not stop its
  // F1, and L6 follows in the next 40 ms slot.
  EXPECT_THAT(treiber->befehle(), ElementsAre("3 motorola 14 F0 true @800", "5 dcc 28 F0 true @840",
                                              "5 dcc 28 F1 true @880", "6 dcc 28 F0 true @920"));
  // The two rejections are both L5's; L3's refusal is left out of that number, and L6 alone counts
  // as done.
  EXPECT_THAT(zeilen("„Ost“:"),
              ElementsAre("„Ost“: Funktionen nachgezogen — 1 Lok(s), 1 Befehl(e), 0 "
                          "RailCom-Sender; 2 Befehl(e) abgelehnt (zuletzt: stumm)."));
}

TEST_F(Nachziehen, RequestsDuringARunMergeIntoOneMoreSettingsRunWithTheLatestStart) {
  loks = {lok("L3", 3, "dcc", 28, {fn(0), fn(1)})};
  platziert = {"L3"};
  starten();
  an(3, {0, 1});
  treiber->anfang(uhr.now());
  einstellungenGeschrieben();
  uhr.sleep(100ms);
  einstellungenGeschrieben();
  uhr.sleep(100ms);
  // A connect never narrows the pending settings run.
  l().nachbarn.ostrelNachziehenBeimVerbinden(abo.ctx, uhr.now(), dev);
  uhr.sleep(50ms);
  // Noted after the first request but before the last: it keeps F1 out of the first run only.
  l().nachbarn.funktionVomBediener("ost", 3, 1);
  uhr.sleep(50ms);
  // This request, at 300 ms, sets the start of the pending run. The note from 250 ms is older than
  // that, so F1 is sent again; had the start stayed at 100 ms, the note would still hold F1 back.
  einstellungenGeschrieben();
  uhr.sleep(3s);
  EXPECT_THAT(treiber->befehle(), ElementsAre("3 dcc 28 F0 true @800", "3 dcc 28 F0 true @1680",
                                              "3 dcc 28 F1 true @1720"));
  // Three requests during the first run yield a single further line, and its wording is that of a
  // settings run although a connect was among them.
  EXPECT_THAT(
      zeilen("„Ost“:"),
      ElementsAre("„Ost“: Funktionen nachgezogen — 1 Lok(s), 1 Befehl(e), 0 RailCom-Sender.",
                  "„Ost“: Funktionen nachgezogen — 1 Lok(s), 2 Befehl(e), 0 "
                  "RailCom-Sender."));
}

TEST_F(Nachziehen, AStationGoingOfflineEndsTheRunBeforeItsNextCommand) {
  loks = {lok("L3", 3, "dcc", 28, {fn(0), fn(1)})};
  platziert = {"L3"};
  starten();
  an(3, {0, 1});
  // Runs inside the first SetLocoFunction call, after F0 is recorded, so the station is already
  // offline when F1 would be due at 840 ms.
  treiber->danach([this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    s->treiber().interfaceStatuses["ost"].Online = false;
  });
  verbinden();
  uhr.sleep(2s);
  EXPECT_THAT(treiber->befehle(), ElementsAre("3 dcc 28 F0 true @800"));
  EXPECT_THAT(zeilen("„Ost“:"),
              ElementsAre("„Ost“: Nachziehen beim Verbinden abgebrochen — die Zentrale ist offline "
                          "(bis dahin 1 Lok(s), 1 Befehl(e))."));
}

}  // namespace
}  // namespace talvor::server
