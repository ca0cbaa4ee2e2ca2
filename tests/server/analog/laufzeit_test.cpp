// The analog run time on a server built against the simulated clock, with a driver whose
// analog states the test sets: targets and states, the change key, the poll, the all-halt's
// report, interruptions, departure readiness, the never-sent refusals and the automatic gate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "base/chan.h"
#include "base/format.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "server/analog/analog.h"
#include "server/bus/bus.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/fahrsender.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"
#include "server/lok/lok.h"
#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

namespace drv = sirdal::driver;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Serves every Ostrel interface; its analog states and halt answers are the test's, keyed by
// interface ID.
class AnalogTreiber : public drv::Driver,
                      public drv::AnalogQuelle,
                      public drv::AnalogFreigabeSchalter {
 public:
  std::string ID() const override { return "analogtest"; }
  // The product number alone decides, so an interface with another DeviceID finds no analog source
  // in these tests.
  bool Supports(const drv::Device& dev) const override {
    return dev.ProductID == drv::kProduktOstrel;
  }
  // Records the call and always answers 2 s. A zero duration from the server therefore means that
  // the driver was not asked.
  base::Duration AnalogAbruf(const drv::Ctx&, drv::Device dev, int64_t nummer) override {
    std::lock_guard l(mu);
    abrufe.emplace_back(dev.ID, nummer);
    return std::chrono::seconds(2);
  }
  drv::AnalogHaltErgebnis AnalogHalt(const drv::Ctx&, drv::Device dev) override {
    std::lock_guard l(mu);
    // A station the test has not prepared gets an empty result, because operator[] creates the
    // entry.
    return {.Ergebnis = halt[dev.ID]};
  }
  std::optional<drv::AnalogStand> AnalogStand(const drv::Device& dev) const override {
    std::lock_guard l(mu);
    auto it = staende.find(dev.ID);
    // No entry means no state at all, which the server treats differently from a state that is
    // present but not valid.
    if (it == staende.end()) return std::nullopt;
    return it->second;
  }
  // Keeps the last acknowledged number per station, so a test sees the newest one and not how
  // often it was sent.
  void AnalogUnterbrechungQuittieren(const drv::Device& dev, uint64_t nummer) override {
    std::lock_guard l(mu);
    quittiert[dev.ID] = nummer;
  }
  drv::AnalogFreigabeErgebnis AnalogFreigabe(const drv::Ctx&, drv::Device, bool) override {
    return {};
  }

  // Guards the four containers below. It is mutable because the const AnalogStand has to lock it
  // too.
  mutable std::mutex mu;
  std::map<std::string, drv::AnalogStand> staende;
  std::map<std::string, std::string> halt;
  std::map<std::string, uint64_t> quittiert;
  std::vector<std::pair<std::string, int64_t>> abrufe;
};

// The product number makes the test driver responsible for the interface. An empty name is allowed
// and shows up as the ID in the targets.
project::Interface ostrel(const std::string& id, const std::string& name = "") {
  project::Interface i = project::testing::itf(id, name);
  i.DeviceID = drv::kProduktOstrel;
  i.Enabled = true;
  return i;
}

project::Loco analog(const std::string& id, int64_t nummer, const std::string& itf) {
  project::Loco l = project::testing::lok(id, "Analog " + id, "analog", nummer);
  l.Interface = itf;
  l.SpeedSteps = 28;
  return l;
}

// A released, fresh, connected state.
drv::AnalogStand bereit(uint64_t unterbrechung = 0, std::string grund = "") {
  // With the defaults nothing stands against driving. Tests change single fields of this state, so
  // a refusal can be traced to the field they changed.
  return drv::AnalogStand{.Faehigkeiten = 0x7F,
                          .Fahrweg = true,
                          .Gueltig = true,
                          .Frisch = true,
                          .Freigabe = "an",
                          .Verbunden = true,
                          .Unterbrechung = unterbrechung,
                          .UnterbrechungGrund = std::move(grund)};
}

class AnalogLaufzeit : public ServerFixture {
 protected:
  // Both interfaces start without an online status and without an analog state, so neither is a
  // target until a test says so.
  void SetUp() override {
    s = bauen();
    treiber = std::make_shared<AnalogTreiber>();
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    base::MutexLock lock(s->mu);
    s->drivers = reg;
    // Without this flag there would be no targets, whatever the interfaces report.
    s->hardwareOnline = true;
    // The blanks around "Ost A" are deliberate: targets, logs and sentences are expected to show
    // the trimmed name.
    s->project.Interfaces = {ostrel("a", " Ost A "), ostrel("b", "Ost B")};
  }
  // Runs f with the server lock held, so f may edit the project but must not call helpers such as
  // online() that take the same lock.
  void projekt(const std::function<void(project::File&)>& f) {
    base::MutexLock lock(s->mu);
    f(s->project);
  }
  void online(const std::string& itf, bool an) {
    base::MutexLock lock(s->mu);
    s->treiber().statusesLocked()[itf].Online = an;
  }
  // An empty optional removes the entry, so the driver then reports no state for the interface.
  void stand(const std::string& itf, std::optional<drv::AnalogStand> st) {
    std::lock_guard l(treiber->mu);
    if (st)
      treiber->staende[itf] = *st;
    else
      treiber->staende.erase(itf);
  }
  // Joins ID and display name, for example "b=Ost B", so that one comparison covers the selection,
  // the order and the name.
  std::vector<std::string> ziele() {
    std::vector<std::string> ids;
    for (const analogZiel& z : s->analog().analogZiele()) ids.push_back(z.id + "=" + z.name);
    return ids;
  }
  std::vector<std::string> logMit(std::string_view teil) {
    std::vector<std::string> out;
    // The process log's lines carry no time stamp of the server's.
    for (const std::string& z : prozessZeilen())
      if (z.find(teil) != std::string::npos) out.push_back(z);
    return out;
  }
  // A field that is missing or not a string becomes empty text, so an incomplete entry shows up as
  // a mismatch in the comparison.
  std::vector<std::pair<std::string, std::string>> geraetEintraege() {
    base::MutexLock lock(s->mu);
    std::vector<std::pair<std::string, std::string>> out;
    for (const json::Value& e : s->project.Logbuch) {
      auto text = [&](std::string_view k) {
        const json::Value* v = e.find(k);
        return v && v->isString() ? v->asString() : "";
      };
      if (text("kind") == "geraet") out.emplace_back(text("name"), text("msg"));
    }
    return out;
  }
  // Empties the inbox: each call returns the stops since the previous one, and messages of other
  // kinds are dropped.
  std::vector<follower::traktionStoppMsg> stoppMeldungen() {
    std::vector<follower::traktionStoppMsg> out;
    while (std::optional<follower::followerInput> m = s->follower().inbox().tryRecv())
      if (m->traktionStopp) out.push_back(*m->traktionStopp);
    return out;
  }
  // The counters last seen live in gesehen and are carried from call to call. Without an entry
  // there, a station counts as seen for the first time.
  void pruefen() { s->analog().analogUnterbrechungenPruefen(gesehen); }

  std::unique_ptr<Server> s;
  std::shared_ptr<AnalogTreiber> treiber;
  std::map<std::string, uint64_t> gesehen;
};

// --- Targets, states, key and poll ---

TEST_F(AnalogLaufzeit, TargetsByEnabledOnlineAndConnectedState) {
  struct fall {
    const char* name;
    bool enabled, online;
    std::optional<drv::AnalogStand> st;
    bool ziel;
  };
  drv::AnalogStand getrennt = bereit();
  getrennt.Verbunden = false;
  // An interface is a target if it is enabled and either online or connected according to its
  // state. Being disabled outweighs both.
  const std::vector<fall> faelle = {
      {"online, no state", true, true, std::nullopt, true},
      {"not online, connected state", true, false, bereit(), true},
      {"not online, no state", true, false, std::nullopt, false},
      {"not online, state not connected", true, false, getrennt, false},
      {"disabled, online and connected", false, true, bereit(), false},
  };
  for (const fall& f : faelle) {
    // Every row sets all three inputs, so none depends on what the row before left behind.
    projekt([&](project::File& p) { p.Interfaces[1].Enabled = f.enabled; });
    online("b", f.online);
    stand("b", f.st);
    const std::vector<std::string> z = ziele();
    // Interface "a" is neither online nor has a state in this loop, so the list holds "b" or
    // nothing.
    EXPECT_EQ(z.size() == 1 && z[0] == "b=Ost B", f.ziel) << f.name;
  }
  // The trimmed name, else the ID; an interface of another kind has no analog source.
  projekt([](project::File& p) {
    p.Interfaces[1].Enabled = true;
    p.Interfaces[1].Name = "  ";
    p.Interfaces.push_back(project::testing::itf("z21", "Z21"));
    p.Interfaces.back().DeviceID = 1;
    p.Interfaces.back().Enabled = true;
  });
  online("a", true);
  online("z21", true);
  stand("b", bereit());
  EXPECT_THAT(ziele(), ElementsAre("a=Ost A", "b=b"));
  // Offline hardware: no target, no state, no halt.
  {
    // The inner block matters: the calls below take the server lock themselves.
    base::MutexLock lock(s->mu);
    s->hardwareOnline = false;
  }
  EXPECT_THAT(ziele(), IsEmpty());
  EXPECT_THAT(s->analog().analogStaende(), IsEmpty());
  // Starting the halt returns a function, and calling that function gives the result. With no
  // targets this is a count of 0 and an empty list.
  EXPECT_EQ(s->analog().analogAlleHaltStarten()(),
            std::make_pair(int64_t{0}, std::vector<std::string>{}));
}

TEST_F(AnalogLaufzeit, TheWatchsKeptTargetsFollowEveryChange) {
  // A second driver for the same stations whose ID sorts first, so that it takes over the match.
  class Vorne : public AnalogTreiber {
   public:
    // "aaa" sorts before "analogtest", so registering this driver changes the source of a target
    // while its device data stay the same.
    std::string ID() const override { return "aaa"; }
  };
  struct fall {
    const char* name;
    std::function<void()> aendern;
  };
  // The cases build on each other: each changes one thing in the state the previous case left.
  // Their order is therefore part of the test.
  const std::vector<fall> faelle = {
      {"as set up", [] {}},
      {"b offline without a state", [&] { online("b", false); }},
      {"b offline, connected", [&] { stand("b", bereit()); }},
      {"b online", [&] { online("b", true); }},
      {"a's host", [&] { projekt([](project::File& p) { p.Interfaces[0].Host = "10.0.0.9"; }); }},
      {"a's port", [&] { projekt([](project::File& p) { p.Interfaces[0].Port = 15731; }); }},
      {"a's options",
       [&] {
         projekt([](project::File& p) {
           p.Interfaces[0].Options = json::Value(json::Value::Object{{"x", json::Value(1)}});
         });
       }},
      {"a's capabilities",
       [&] { projekt([](project::File& p) { p.Interfaces[0].Capabilities = {"drive"}; }); }},
      {"a's name blank", [&] { projekt([](project::File& p) { p.Interfaces[0].Name = " "; }); }},
      {"a simulated",
       [&] { projekt([](project::File& p) { p.Interfaces[0].Transport = "sim"; }); }},
      {"a's watchdog",
       [&] { projekt([](project::File& p) { p.Interfaces[0].RxWatchdogOff = true; }); }},
      {"c added",
       [&] {
         // The interface is added first and the status set afterwards, because both helpers take
         // the server lock.
         projekt([](project::File& p) { p.Interfaces.push_back(ostrel("c")); });
         online("c", true);
       }},
      {"order changed",
       [&] { projekt([](project::File& p) { std::swap(p.Interfaces[0], p.Interfaces[2]); }); }},
      {"b disabled", [&] { projekt([](project::File& p) { p.Interfaces[1].Enabled = false; }); }},
      {"a driver registered",
       [&] { ASSERT_TRUE(s->drivers->Register(std::make_shared<Vorne>())); }},
      {"a new registry",
       [&] {
         // The new registry holds the first driver alone, so the source has to change back from
         // the one that took over.
         auto reg = std::make_shared<drv::Registry>();
         ASSERT_TRUE(reg->Register(treiber));
         base::MutexLock lock(s->mu);
         s->drivers = reg;
       }},
      {"hardware offline",
       [&] {
         base::MutexLock lock(s->mu);
         s->hardwareOnline = false;
       }},
      {"hardware online", [&] {
         base::MutexLock lock(s->mu);
         s->hardwareOnline = true;
       }}};
  online("a", true);
  online("b", true);
  for (const fall& f : faelle) {
    f.aendern();
    // The kept list is refreshed before the fresh one is computed, so it has to notice the change
    // on its own.
    const std::vector<analogZiel>& behalten = s->analog().wachtZieleAuffrischen();
    const std::vector<analogZiel> frisch = s->analog().analogZiele();
    // Must be an ASSERT: the loop below indexes both lists with the same position.
    ASSERT_EQ(behalten.size(), frisch.size()) << f.name;
    for (size_t i = 0; i < frisch.size(); ++i) {
      const analogZiel &b = behalten[i], &z = frisch[i];
      EXPECT_EQ(b.id, z.id) << f.name;
      EXPECT_EQ(b.name, z.name) << f.name;
      // Compares the driver object itself, which is what reveals a changed registry when ID and
      // device are equal.
      EXPECT_EQ(b.q, z.q) << f.name;
      const auto felder = [](const drv::Device& d) {
        // Options is dereferenced so that its contents are compared; two lists built at different
        // times may hold separate objects with equal contents.
        return std::make_tuple(d.ID, d.ProductID, d.Host, d.Port, d.Firmware, d.Transport,
                               d.Capabilities, d.RxWatchdog, d.RxWatchdogSec, *d.Options,
                               d.FeedbackModules);
      };
      EXPECT_TRUE(felder(b.dev) == felder(z.dev)) << f.name << " " << z.id;
    }
  }
  // After all cases "c" stands before "a" because of the swap, and "b" is missing because it was
  // disabled. Both names are blank, so the IDs stand in.
  EXPECT_THAT(ziele(), ElementsAre("c=c", "a=a"));
}

// A driver ends its tasks and waits for them; when the watch holds the last reference to a
// replaced registry, that wait must come after the central lock (its checker stops the test).
TEST_F(AnalogLaufzeit, TheWatchLetsGoOfAReplacedRegistryAfterTheCentralLock) {
  class Wartet : public drv::Driver {
   public:
    explicit Wartet(bool& beendet) : beendet_(beendet) {}
    // Blocks for about 20 ms until the thread has sent, then sets the flag. The flag thus tells
    // whether the destructor has run to its end, and the wait makes it matter which locks are held
    // meanwhile.
    ~Wartet() override {
      base::Chan<int> fertig = base::Chan<int>::make();
      std::thread t([fertig] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        fertig.send(1);
      });
      (void)fertig.recv();
      t.join();
      beendet_ = true;
    }
    std::string ID() const override { return "wartet"; }
    bool Supports(const drv::Device&) const override { return false; }

   private:
    bool& beendet_;
  };
  // Declared before anything that holds the driver, because the driver's destructor writes to it
  // through a reference.
  bool beendet = false;
  online("a", true);
  {
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    ASSERT_TRUE(reg->Register(std::make_shared<Wartet>(beendet)));
    base::MutexLock lock(s->mu);
    s->drivers = reg;
  }
  // This first refresh makes the watch take its own reference to the registry.
  EXPECT_EQ(s->analog().wachtZieleAuffrischen().size(), 1u);
  {
    auto reg = std::make_shared<drv::Registry>();
    ASSERT_TRUE(reg->Register(treiber));
    // Declared outside the inner block, so the old registry's reference is dropped after the
    // server lock has been released.
    std::shared_ptr<drv::Registry> alt;
    {
      base::MutexLock lock(s->mu);
      alt = std::exchange(s->drivers, reg);
    }
  }
  // The local references are gone, yet the driver still lives: the watch now holds the last one.
  EXPECT_FALSE(beendet);
  // The refresh finds the new registry and lets the old one go. The driver's destructor, with its
  // wait, runs inside this call.
  EXPECT_EQ(s->analog().wachtZieleAuffrischen().size(), 1u);
  EXPECT_TRUE(beendet);
}

TEST_F(AnalogLaufzeit, TheChangeKeyIsOrderFreeAndSeesEveryField) {
  std::map<std::string, drv::AnalogStand> eins, zwei;
  eins["a"] = bereit();
  eins["b"] = bereit(3);
  zwei["b"] = bereit(3);
  zwei["a"] = bereit();
  // Both maps hold the same two states, inserted in opposite order.
  EXPECT_EQ(analogKennung(eins), analogKennung(zwei));
  const std::string vorher = analogKennung(eins);
  // Counter 3 becomes 4 and everything else stays equal, so this one field must change the key.
  eins["b"].Unterbrechung = 4;
  EXPECT_NE(analogKennung(eins), vorher);
  // Counter 3 with a reason differs from counter 3 without one, so the reason enters the key as
  // well.
  zwei["b"].UnterbrechungGrund = "halt";
  EXPECT_NE(analogKennung(zwei), vorher);
  // Text fields that would run together render apart.
  std::map<std::string, drv::AnalogStand> x{{"a", bereit()}}, y{{"a", bereit()}};
  // Joined without separation, "ab" plus nothing and "a" plus "b" would both read "ab". The keys
  // must still differ.
  x["a"].Fahrer = "ab";
  y["a"].Fahrer = "a";
  y["a"].Halt.Ergebnis = "b";
  EXPECT_NE(analogKennung(x), analogKennung(y));
  EXPECT_EQ(analogKennung({}), "");
}

TEST_F(AnalogLaufzeit, ThePollAsksOnlyATargetWhoseBusPollRuns) {
  // Without a module-bus client no interface is a poll target.
  EXPECT_EQ(s->analog().analogAbruf("a"), base::Duration::zero());
  // Pausing leads to the same zero, and the driver's list below must still be empty after both
  // calls.
  s->bus().setBusPollPaused("a", true);
  EXPECT_EQ(s->analog().analogAbruf("a"), base::Duration::zero());
  std::lock_guard l(treiber->mu);
  EXPECT_THAT(treiber->abrufe, IsEmpty());
}

// --- All-halt ---

TEST_F(AnalogLaufzeit, TheAllHaltCountsConfirmationsAndListsTheOpenStations) {
  projekt([](project::File& p) {
    p.Interfaces.push_back(ostrel("c", "Ost C"));
    p.Interfaces.push_back(ostrel("d", "Ost D"));
  });
  for (const char* i : {"a", "b", "c", "d"}) online(i, true);
  {
    std::lock_guard l(treiber->mu);
    // One station for each outcome: confirmed, silent, without analog, and refused.
    treiber->halt = {
        {"a", "bestaetigt"}, {"b", "keine_antwort"}, {"c", "kein_analog"}, {"d", "abgelehnt"}};
  }
  // "kein_analog" is neither counted nor open, so four stations give one confirmation and two open
  // ones. Open stations are listed by name.
  const auto [n, offen] = s->analog().analogAlleHaltStarten()();
  EXPECT_EQ(n, 1);
  EXPECT_THAT(offen, ElementsAre("Ost B", "Ost D"));
  // Silence and refusal are worded differently, and each open station gets its own entry.
  EXPECT_THAT(
      geraetEintraege(),
      ElementsAre(
          std::pair<std::string, std::string>(
              "Ost B", "ALLE HALT: Analog-Halt nicht bestätigt — Analoglok dort von Hand prüfen!"),
          std::pair<std::string, std::string>(
              "Ost D", "ALLE HALT: Analog-Halt abgelehnt — Analoglok dort von Hand prüfen!")));
  // The warnings for the single stations come first, the line with the number of confirmations
  // last.
  EXPECT_THAT(logMit("ALLE HALT"),
              ElementsAre(HasSubstr("Ost B hat den Analog-Halt nicht bestätigt"),
                          HasSubstr("Ost D hat den Analog-Halt abgelehnt"),
                          HasSubstr("ALLE HALT: Analog-Halt an 1 Ostrel(en) bestätigt.")));
  EXPECT_THAT(logMit("Ost C"), IsEmpty());
}

// --- Interruptions ---

class AnalogUnterbrechung : public AnalogLaufzeit {
 protected:
  // The base SetUp must come first, since it creates the server and the driver that the helpers
  // below use.
  void SetUp() override {
    AnalogLaufzeit::SetUp();
    projekt([](project::File& p) {
      // L1 and L2 belong to station "a" and L9 to "b", so an interruption on one station can be
      // checked against a locomotive on the other.
      p.Locos = {analog("L1", 20001, "a"), analog("L2", 20002, "a"), analog("L9", 20009, "b"),
                 project::testing::lok("D", "Digital", "dcc", 3)};
      // T mixes analog and digital, U is analog only and V digital only. L2 and L9 are in no train
      // and count as driven by hand.
      p.Trains = {project::testing::zug("T", {"L1", "D"}), project::testing::zug("U", {"L1"}),
                  project::testing::zug("V", {"D"})};
    });
    online("a", true);
    online("b", true);
    // Both counters already stand above zero, so the first check has something it must not mistake
    // for a new interruption.
    stand("a", bereit(7, "halt"));
    stand("b", bereit(2));
  }
  // Returns a copy made under the traction lock, so the tests can look at it without holding the
  // lock.
  std::map<std::string, analogSperre> sperren() {
    traktionLaufzeit& t = s->lok().traktion;
    base::MutexLock lock(t.mu);
    return t.analog.stopp;
  }
  // Takes the key from the server's own function instead of spelling it out. An unknown ID gives
  // empty text.
  std::string key(const std::string& id) {
    base::MutexLock lock(s->mu);
    for (const project::Loco& l : s->project.Locos)
      if (l.ID == id) return traktionZielVon(l, "").key;
    return "";
  }
};

TEST_F(AnalogUnterbrechung, TheFirstCheckAndAFallingCounterRaiseNothing) {
  pruefen();
  EXPECT_THAT(sperren(), IsEmpty());
  EXPECT_THAT(stoppMeldungen(), IsEmpty());
  // The first check takes over 7 and 2 as the starting point. It also acknowledges them to the
  // driver, as the block below shows.
  EXPECT_EQ(gesehen, (std::map<std::string, uint64_t>{{"a", 7}, {"b", 2}}));
  {
    std::lock_guard l(treiber->mu);
    EXPECT_EQ(treiber->quittiert, (std::map<std::string, uint64_t>{{"a", 7}, {"b", 2}}));
  }
  // The counter falls from 7 to 1. Even with a reason given, this is no interruption; 1 becomes
  // the new starting point.
  stand("a", bereit(1, "neustart"));
  pruefen();
  EXPECT_THAT(sperren(), IsEmpty());
  EXPECT_EQ(gesehen["a"], 1u);
  // A station without a state keeps its memory.
  stand("b", std::nullopt);
  // Station "b" has no state now, so its remembered 2 must neither be deleted nor reset to 0.
  pruefen();
  EXPECT_EQ(gesehen["b"], 2u);
  EXPECT_THAT(logMit("ANALOG:"), IsEmpty());
}

TEST_F(AnalogUnterbrechung, AGrownCounterLocksStopsAndForgets) {
  // Sets the starting point at 7; without it the 8 below would be a first sight and raise nothing.
  pruefen();
  // L1 is in two trains, L2 in none: T and U get one stop each, L2 the hand sentence.
  s->lok().traktionMerken("T", 14, 1, traktionZiel{.locoID = "L1", .key = key("L1")});
  stand("a", bereit(8, "neustart"));
  pruefen();
  const std::string zug =
      "Analogfahrt an Ost A unterbrochen (Ostrel neu gestartet) — der Zug fährt erst nach einer "
      "neuen Abfahrt wieder an. Die Fahrstraße bleibt gebucht.";
  const std::string hand =
      "Analogfahrt an Ost A unterbrochen (Ostrel neu gestartet) — die Lok fährt erst wieder, wenn "
      "du sie am Regler neu anfährst.";
  const std::map<std::string, analogSperre> sp = sperren();
  // L9 has no lock because the counter of its station stayed at 2.
  ASSERT_EQ(sp.size(), 2u);
  EXPECT_EQ(sp.at("L1").satz, zug);
  // The lock stores the wire key of L1, and the stop message below carries the same key, so that
  // the stop leaves out that wire.
  EXPECT_EQ(sp.at("L1").ohne, key("L1"));
  EXPECT_EQ(sp.at("L2").satz, hand);
  const std::vector<follower::traktionStoppMsg> m = stoppMeldungen();
  // One stop per train that contains a locked locomotive. V has none, and L2 is in no train.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].Train, "T");
  EXPECT_EQ(m[1].Train, "U");
  EXPECT_EQ(m[0].Grund, zug);
  EXPECT_EQ(m[0].Ohne, key("L1"));
  // The command remembered for T is dropped, so an old speed cannot be sent again after the
  // restart.
  EXPECT_THAT(s->lok().traktionGemerkte("T"), IsEmpty());
  // T's generation moves from 0 to 1, while V, without an analog locomotive, stays at 0.
  EXPECT_EQ(s->lok().traktionGen("T"), 1u);
  EXPECT_EQ(s->lok().traktionGen("V"), 0u);
  // The 2 stands for the trains T and U. L2 is locked as well but does not count, since it is in
  // no train.
  EXPECT_THAT(logMit("ANALOG:"),
              ElementsAre("ANALOG: Ost A — Analogfahrt unterbrochen (Ostrel neu gestartet): 2 "
                          "Zug/Züge warten auf eine neue Abfahrt."));
  // The locks stand before the view that frees the driver.
  traktionLaufzeit& t = s->lok().traktion;
  base::MutexLock lock(t.mu);
  EXPECT_EQ(t.analog.sicht["a"], 8u);
}

TEST_F(AnalogUnterbrechung, TheTrainsOrderEndsAndOnlyANewDepartureDrivesAgain) {
  pruefen();
  stand("a", bereit(8, "neustart"));
  pruefen();
  // The engine's answer to the stop message: the order halts without L1's wire, the automatic
  // train waits with the sentence.
  follower::followerLauf lauf;
  // operator[] creates an empty order for T. U also gets a stop message but has no order here.
  lauf.orders["T"];
  lauf.autoSt["T"].Departed = true;
  for (const follower::traktionStoppMsg& m : stoppMeldungen())
    s->lok().traktionStoppBeantworten(lauf, m);
  EXPECT_TRUE(lauf.orders["T"].StopWanted);
  EXPECT_EQ(lauf.orders["T"].StopOhne, key("L1"));
  EXPECT_THAT(lauf.autoSt["T"].WaitWhy, HasSubstr("Analogfahrt an Ost A unterbrochen"));
  EXPECT_FALSE(lauf.autoSt["T"].Departed);
  // A further drive command never reaches the wire; a new departure releases the lock.
  base::Result<base::Context> c =
      s->analog().analogDrahtSicht(base::Context::background(), "L1", "a");
  // The lock refuses before a context for the wire is handed out, so there is nothing a drive
  // command could be sent with.
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().as<drv::AnalogAbsage>()->Grund, "unterbrochen_neu");
  // Called with the train's ID; it releases the lock on L1 because L1 runs in T.
  s->analog().analogStoppLoesen("T");
  c = s->analog().analogDrahtSicht(base::Context::background(), "L1", "a");
  ASSERT_TRUE(c);
  // The context now carries counter 8, the state after the interruption, and no longer the 7 from
  // before it.
  EXPECT_EQ(drv::AnalogSicht(*c), 8u);
}

TEST_F(AnalogUnterbrechung, ReasonTextsAndANewConnection) {
  pruefen();
  struct fall {
    std::string grund, text;
  };
  // An empty reason and an unknown one fall back to the same general text; the others have a text
  // of their own.
  for (const fall& f : std::vector<fall>{{"", "vom Ostrel angehalten"},
                                         {"weiss_nicht", "vom Ostrel angehalten"},
                                         {"fremd", "an einem anderen Regler angehalten"},
                                         {"frist", "Lebenszeichen ausgeblieben"}}) {
    // Each round goes one above the counter last seen, so 2 becomes 3, 4, 5 and 6. An unchanged
    // value would raise nothing.
    stand("b", bereit(gesehen["b"] + 1, f.grund));
    pruefen();
    EXPECT_THAT(sperren().at("L9").satz, HasSubstr("(" + f.text + ")")) << f.grund;
  }
  // After a new connection the stop reaches every wire and the remembered commands stay.
  s->lok().traktionMerken("T", 14, 1, traktionZiel{.locoID = "L1", .key = key("L1")});
  (void)stoppMeldungen();
  // Station "a" was last seen at 7, so 9 counts as grown. The step need not be exactly one.
  stand("a", bereit(9, "verbindung"));
  pruefen();
  const std::vector<follower::traktionStoppMsg> m = stoppMeldungen();
  ASSERT_EQ(m.size(), 2u);
  // Empty means that no wire is left out, unlike after a restart, where L1's own key stands here.
  EXPECT_EQ(m[0].Ohne, "");
  EXPECT_EQ(sperren().at("L1").ohne, "");
  EXPECT_EQ(s->lok().traktionGemerkte("T").size(), 1u);
}

TEST_F(AnalogUnterbrechung, ARunningCalibrationOnTheStationEnds) {
  // Only the address of this variable matters: it serves as the identity of the calibration job.
  int job = 0;
  std::string lok = "L2";
  std::vector<std::string> abgebrochen;
  s->analog().nachbarn.einmessJobLocked = [&]() -> const void* { return &job; };
  // Returns lok by reference capture, so the test can move the running job to another locomotive
  // later.
  s->analog().nachbarn.einmessLokLocked = [&](const void*) { return lok; };
  s->analog().nachbarn.einmessAbbrechen = [&](const void* j, const std::string& satz) {
    EXPECT_EQ(j, &job);
    abgebrochen.push_back(satz);
  };
  pruefen();
  // L2 is in no train, but its station is the interrupted one, and that is what ends the
  // calibration.
  stand("a", bereit(8, "stop"));
  pruefen();
  const std::string satz =
      "Analogfahrt an Ost A unterbrochen (Fahrstrom aus) — das Einmessen ist beendet; bitte neu "
      "starten.";
  EXPECT_THAT(abgebrochen, ElementsAre(satz));
  // The reason can be asked for afterwards by the same job pointer, with the sentence that was
  // given to the abort.
  EXPECT_EQ(s->analog().einmessAbbruchGrund(&job).message(), satz);
  // A calibration has its own generation counter, under "Einmessen" and the locomotive's name,
  // since there is no train ID for it.
  EXPECT_EQ(s->lok().traktionGen("Einmessen Analog L2"), 1u);
  EXPECT_THAT(logMit("ANALOG: Einmessen"),
              ElementsAre("ANALOG: Einmessen Analog L2 beendet — " + satz));
  // A calibration locomotive on another station is left alone.
  lok = "L9";
  stand("a", bereit(9, "stop"));
  pruefen();
  // L9 belongs to "b" and the interruption was on "a", so the number of aborts stays at 1.
  EXPECT_EQ(abgebrochen.size(), 1u);
}

TEST_F(AnalogUnterbrechung, ASoftStopEndsOnlyTheAnalogOrders) {
  // One analog locomotive is enough, so the mixed train T counts. An unknown train ID is answered
  // with false.
  EXPECT_TRUE(s->analog().zugMitAnalog("T"));
  EXPECT_TRUE(s->analog().zugMitAnalog("U"));
  EXPECT_FALSE(s->analog().zugMitAnalog("V"));
  EXPECT_FALSE(s->analog().zugMitAnalog("fehlt"));
  driveSender& sender = s->fahrauftraege().sender;
  // The number of free places is the measure here: each queued command lowers it by one.
  const size_t frei = sender.frei();
  follower::followerLauf lauf;
  // Direction -1 is set so that the queued halt can be checked for keeping the order's direction.
  lauf.orders["T"].Dir = -1;
  lauf.orders["V"];
  follower::followerStopMsg nurV{.Train = "V", .Soft = true};
  (void)s->fahrauftraege().followerAnswerStop(lauf, nurV);
  // A soft stop for a digital train queues nothing and leaves both orders in place.
  EXPECT_EQ(sender.frei(), frei);
  EXPECT_EQ(lauf.orders.size(), 2u);
  follower::followerStopMsg alle{.All = true, .Soft = true, .Emergency = true};
  const follower::followerDriveResult r = s->fahrauftraege().followerAnswerStop(lauf, alle);
  // T's halt is queued and its order gone; the digital train rolls out softly as before.
  EXPECT_EQ(sender.frei(), frei - 1);
  EXPECT_FALSE(lauf.orders.contains("T"));
  EXPECT_TRUE(lauf.orders.contains("V"));
  ASSERT_TRUE(r.Info);
  // The answer lists only V as rolling out softly, because T was halted at once.
  EXPECT_EQ(json::Value(r.Info->at("soft")), json::Value(json::Value::Array{json::Value("V")}));
  // The queued halt goes to the analog lead with its reason.
  base::Chan<driveCmd> gesendet = base::Chan<driveCmd>::make(1);
  // Replaces the real sending and must be set before the sender thread starts. The channel has
  // room for one command, so the offer succeeds even if the test is not yet receiving.
  sender.n.traktionSenden = [&](const base::Context&, const driveCmd& c) -> base::Result<void> {
    (void)gesendet.offer(c, base::Offer::reportFull);
    return {};
  };
  base::WithCancel lauf2 = base::withCancel(base::Context::background());
  std::thread t([&] { sender.laufen(lauf2.ctx); });
  // Blocks until the sender has taken the halt from the queue. Cancelling and joining afterwards
  // makes sure that nothing empties the queue later.
  const std::optional<driveCmd> c = gesendet.recv();
  lauf2.cancel();
  t.join();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->trainID, "T");
  EXPECT_EQ(c->locoID, "L1");
  // Step 0 is the halt; the direction stays at the order's -1.
  EXPECT_EQ(c->step, 0);
  EXPECT_EQ(c->dir, -1);
  EXPECT_EQ(c->reason, "ALLE HALT: Analogzug angehalten");
  EXPECT_TRUE(c->emergency);
  // A full queue leaves the halt to the engine's tick.
  driveCmd fueller{.trainID = "X", .step = 1};
  // The sender thread has ended, so the queue fills up and stays full. The loop stops at the first
  // command that is refused.
  while (sender.enqueueDriveCmd(fueller)) {
  }
  // U is created now, with the queue already full, so its halt finds no place.
  lauf.orders["U"].Dir = 1;
  (void)s->fahrauftraege().followerAnswerStop(lauf, alle);
  // Unlike T's, this order is kept and marked. If it were removed as well, nothing would be left
  // to repeat the halt.
  ASSERT_TRUE(lauf.orders.contains("U"));
  EXPECT_TRUE(lauf.orders["U"].StopWanted);
  EXPECT_TRUE(lauf.orders["U"].StopEmergency);
}

// --- Departure readiness, never-sent refusals and the automatic gate ---

class AnalogBereit : public AnalogLaufzeit {
 protected:
  // T is a single analog locomotive, M a digital one with an analog one, and N digital only. No
  // analog state is set here; each test brings its own.
  void SetUp() override {
    AnalogLaufzeit::SetUp();
    projekt([](project::File& p) {
      p.Locos = {analog("A1", 20001, "a"), project::testing::lok("D", "Digital", "dcc", 3)};
      p.Trains = {project::testing::zug("T", {"A1"}), project::testing::zug("M", {"D", "A1"}),
                  project::testing::zug("N", {"D"})};
      // An empty name shows up in the sentences as "Zug ohne Namen".
      p.Trains[0].Name = "";
      p.Trains[1].Name = "Mischzug";
    });
    // A booster with a firmware the analog output accepts.
    sirdal::dravobus::State bus;
    bus.Updated = base::Time::fromUnix(1700000000);
    bus.Modules = {{.Address = 5, .Type = 3, .Name = "B5", .Firmware = "v04.07"}};
    base::MutexLock lock(s->mu);
    // Without this bus state the booster check refuses T before any station state is looked at, as
    // the end of the state test shows.
    s->bus().busStateSetzenLocked("a", std::make_shared<const sirdal::dravobus::State>(bus));
  }
  // Empty text means that the train may depart. An unknown ID gives "?", so a mistyped one cannot
  // pass for a departure.
  std::string abfahrt(const std::string& zug) {
    base::MutexLock lock(s->mu);
    for (const project::Train& t : s->project.Trains)
      if (t.ID == zug) return s->lok().traktionAbfahrtLocked(t, "");
    return "?";
  }
};

TEST_F(AnalogBereit, TheStationStateDecidesTheDeparture) {
  struct fall {
    const char* name;
    std::function<void(drv::AnalogStand&)> aendern;
    std::string text;  // "" departs
  };
  const std::string warten = " Der Zug „Zug ohne Namen“ wartet.";
  // Rows with two faults show the order of the checks: an invalid state is reported before a
  // missing path, and an unreadable release before the locks.
  const std::vector<fall> faelle = {
      {"ready", [](drv::AnalogStand&) {}, ""},
      {"not valid, no path",
       [](drv::AnalogStand& st) {
         st.Gueltig = false;
         st.Fahrweg = false;
       },
       "Analog-Stand des Ostrels unbekannt — wird neu gelesen, bitte gleich noch einmal."},
      {"no path", [](drv::AnalogStand& st) { st.Fahrweg = false; },
       "Der Ostrel hat den Analog-Fahrweg auf dieser Verbindung nicht freigegeben — nur Anzeige."},
      {"not fresh", [](drv::AnalogStand& st) { st.Frisch = false; },
       "Keine aktuelle Antwort vom Ostrel — Analog fährt erst mit frischem Stand wieder an."},
      {"storing, no locks", [](drv::AnalogStand& st) { st.Freigabe = "speichert"; },
       "Analog ist am Ostrel nicht erlaubt (Freigabe aus)."},
      {"store failed", [](drv::AnalogStand& st) { st.Freigabe = "fehlgeschlagen"; },
       "Analog ist am Ostrel nicht erlaubt (Freigabe aus)."},
      {"store missing with locks",
       [](drv::AnalogStand& st) {
         st.Freigabe = "speicher_fehlt";
         st.Sperren = {"stop"};
       },
       "Die Analog-Freigabe des Ostrels ist nicht lesbar."},
      {"locks stop, update",
       [](drv::AnalogStand& st) {
         // Several locks are joined with "; " in the order given, after a single introduction.
         st.Sperren = {"stop", "update"};
       },
       "Analog gesperrt — Gleisspannung ist aus (STOP).; Ein Firmware-Update läuft."},
  };
  for (const fall& f : faelle) {
    // Starts from a ready state every time, so no row inherits a fault from the one before.
    drv::AnalogStand st = bereit();
    f.aendern(st);
    stand("a", st);
    EXPECT_EQ(abfahrt("T"), f.text.empty() ? "" : f.text + warten) << f.name;
  }
  // No state at all reads as a station without an analog path, not as an unknown state to be read
  // again.
  stand("a", std::nullopt);
  EXPECT_EQ(abfahrt("T"), "Dieser Ostrel bietet keinen Analog-Fahrweg an." + warten);
  // A booster lock names no train: its detail is in the logbook.
  {
    // A null bus state means that no booster is known, and that counts as locked.
    base::MutexLock lock(s->mu);
    s->bus().busStateSetzenLocked("a", nullptr);
  }
  // The analog state is still missing from the step before, yet the booster sentence comes: the
  // booster is checked first.
  EXPECT_EQ(abfahrt("T"), "Analog gesperrt — siehe Logbuch.");
  projekt([](project::File& p) { p.Locos[0].Interface = "weg"; });
  EXPECT_THAT(abfahrt("T"), HasSubstr("Eine Analoglok gehört fest zu einem Ostrel"));
}

TEST_F(AnalogBereit, MultipleTractionAndDigitalTrains) {
  // The mixed train is refused for its make-up alone; no analog state has been set for the station
  // at this point.
  EXPECT_EQ(abfahrt("M"),
            "Mehrfachtraktion mit der Analoglok „Analog A1“ ist in dieser Version gesperrt — der "
            "Zug „Mischzug“ fährt nicht ab.");
  stand("a", std::nullopt);
  // A train without an analog locomotive departs whatever the station's analog state is.
  EXPECT_EQ(abfahrt("N"), "");
}

TEST_F(AnalogBereit, NeverSentRefusals) {
  for (const char* g : {"aus", "gesperrt", "unterbrochen_neu", "booster_gesperrt", "nummer",
                        "keine_verbindung", "traktion", "zaehler_ostrel"})
    EXPECT_TRUE(analogNieGesendet(drv::AnalogAbsage{.Grund = g}.Error())) << g;
  // These refusals do not prove that the command was never sent. "Aus" shows that the comparison
  // is case-sensitive.
  for (const char* g : {"unbekannt", "nicht_frisch", "booster", "keine_antwort", "Aus"})
    EXPECT_FALSE(analogNieGesendet(drv::AnalogAbsage{.Grund = g}.Error())) << g;
  EXPECT_TRUE(
      analogNieGesendet(base::errorf("Fahren: %w", drv::AnalogAbsage{.Grund = "aus"}.Error())));
  // The plain text of the same refusal is not enough. The typed error must be in the chain, where
  // the wrapped one above is still found.
  EXPECT_FALSE(analogNieGesendet(base::Error(drv::AnalogAbsage{.Grund = "aus"}.Nachricht())));
  EXPECT_EQ(s->analog().analogAusSatz(drv::AnalogAbsage{.Grund = "aus"}.Error(), "BR 80", "Ost"),
            "Analog ist am Ostrel nicht erlaubt (Freigabe aus). „BR 80“ an Ost — der Zug wartet, "
            "die Fahrstraße bleibt gebucht.");
}

TEST_F(AnalogBereit, TheAutomaticGateHoldsAndRetriesEvery4s) {
  drv::AnalogStand st = bereit();
  st.Freigabe = "aus";
  stand("a", st);
  follower::autoState a;
  int gesetzt = 0;
  // Counts the calls as well as storing the text, so the test sees that each hold reports itself
  // again.
  auto warten = [&](follower::autoState& z, const std::string& text) {
    ++gesetzt;
    z.WaitWhy = text;
  };
  // Time comes from the simulated clock and is passed in, so the 4 s steps are exact and need no
  // waiting.
  const base::Time t0 = uhr.now();
  // True means that the train is held. The next attempt is set to 4 s after the time passed in, so
  // t0 gives t0 + 4 s.
  EXPECT_TRUE(s->analog().analogAutoTor("T", &a, t0, warten));
  EXPECT_EQ(a.NextAt, t0.add(std::chrono::seconds(4)));
  // The second hold counts from its own time, which gives t0 + 8 s.
  EXPECT_TRUE(s->analog().analogAutoTor("T", &a, t0.add(std::chrono::seconds(4)), warten));
  EXPECT_EQ(a.NextAt, t0.add(std::chrono::seconds(8)));
  EXPECT_EQ(gesetzt, 2);
  // Two holds for the same reason leave a single log line, so a long wait does not fill the log.
  EXPECT_THAT(logMit("AUTO:"),
              ElementsAre("AUTO: T wartet — Analog ist am Ostrel nicht erlaubt (Freigabe aus). "
                          "Der Zug „Zug ohne Namen“ wartet."));
  // A stop lock holds with its sentence until a new departure releases it.
  stand("a", bereit());
  // The station is ready again, so the lock on A1 is the only thing left that can hold the train.
  s->analog().analogSperrenSetzen({"A1"}, "unterbrochen", nullptr, {});
  // Called with t0 although NextAt was set to a later time: the gate itself does not wait for
  // NextAt, that is up to the caller.
  EXPECT_TRUE(s->analog().analogAutoTor("T", &a, t0, warten));
  EXPECT_EQ(a.WaitWhy, "unterbrochen");
  s->analog().analogStoppLoesen("T");
  EXPECT_FALSE(s->analog().analogAutoTor("T", &a, t0, warten));
  // N is let through because it has no analog locomotive the gate would have to check.
  EXPECT_FALSE(s->analog().analogAutoTor("N", &a, t0, warten));
}

}  // namespace
}  // namespace talvor::server
