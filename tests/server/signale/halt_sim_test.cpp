// A signal set to halt by hand on the simulated layout, over real HTTP on the simulated clock:
// a train booked beyond it loses its permission there in the next tick while it can still stop,
// and the window does not grow past the signal again until it is given back; a train standing
// right before it keeps its booking and waits, and departs a while after the signal cleared.
#include <gtest/gtest.h>

#include "server/signale/signal_sim.h"
#include "server/signale/signale.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A (200 cm) → B → C in line, s2 (a main signal without name) at B end 1.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":150,"melders":[{"itf":"s","addr":"1.3","lenCm":150}],
  "ends":[[{"block":"B","toEnd":1}],[]]}],
 "signals":[{"id":"s2","block":"B","endIdx":1,"art":"haupt"}]})";

class SignalHaltSim : public SignalSimBasis {
 protected:
  void SetUp() override {
    // A look-ahead of two hops books the window into C at once.
    starten(kKarte, [this](project::File& f) {
      f.Trains.front().Placement->BlockID = startBlock;
      f.Trains.front().Placement->PosCm = startCm;
      project::Gattung g;
      g.Key = "rb";
      g.Lookahead = 2;
      f.Gattungen.push_back(g);
      f.Trains.front().Gattung = "rb";
    });
    ASSERT_TRUE(warten([&] {
      const json::Value d = dump();
      const json::Value* b = d.find("blocksOccupied");
      return b && json::marshal(*b).value_or("") == "[\"" + startBlock + "\"]";
    }));
    ASSERT_TRUE(melderLiefern());
    base::MutexLock lock(s->mu);
    name = s->project.Trains.front().Name;
  }
  int64_t gebuchtBis() {
    const json::Value d = dump();
    const json::Value* h = d.find("held");
    const json::Value* t = h ? h->find("T") : nullptr;
    const json::Value* b = t ? t->find("bookedTo") : nullptr;
    return b && b->isNumber() ? static_cast<int64_t>(b->asNumber()) : -9;
  }
  std::vector<std::string> fahr() {
    base::MutexLock lock(s->mu);
    std::vector<std::string> aus;
    for (const json::Value& e : s->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->isString() && k->asString() == "fahr")
        aus.push_back(e.find("name")->asString() + "|" + json::marshal(*e.find("sev")).value() +
                      "|" + e.find("msg")->asString());
    return aus;
  }
  std::string name;
  // Where T stands; a derived fixture sets it before the engine starts.
  std::string startBlock = "A";
  double startCm = 100;
};

// T 10 cm before s2 in B (the margin is 20 cm), booked into C.
class SignalHaltDicht : public SignalHaltSim {
 protected:
  void SetUp() override {
    startBlock = "B";
    startCm = 140;
    SignalHaltSim::SetUp();
  }
  // Lets the simulated time run in steps of 50 ms until a "signale" frame shows s2 at that
  // aspect; the time it was read, none within 20 s.
  std::optional<base::Time> bisS2(const std::string& haupt) {
    for (base::Time ende = uhr.now().add(20s); uhr.now().before(ende); uhr.sleep(50ms))
      while (std::optional<json::Value> f = strom->naechstes("follower", 20ms)) {
        const json::Value* v = f->find("follower");
        const json::Value* k = v ? v->find("kind") : nullptr;
        const json::Value* sig = v && v->find("signale") ? v->find("signale")->find("s2") : nullptr;
        const json::Value* h = sig ? sig->find("haupt") : nullptr;
        if (k && k->isString() && k->asString() == "signale" && h && h->isString() &&
            h->asString() == haupt)
          return uhr.now();
      }
    return std::nullopt;
  }
  std::optional<base::Time> ersteFahrt() {
    for (const fakes::Fahrbefehl& b : fahrpult->befehle())
      if (b.step > 0) return b.at;
    return std::nullopt;
  }
};

TEST_F(SignalHaltSim, AHandHaltTakesBackThePermissionBeyondTheSignal) {
  const Antwort b = rufen("POST", "/api/follower/book?train=T&to=C");
  ASSERT_EQ(b.status, 200) << b.body;
  ASSERT_TRUE(warten([&] { return gebuchtBis() == 1; }));
  ASSERT_EQ(rufen("POST", "/api/signal/hand", R"({"id":"s2","haupt":"halt"})").status, 200);
  const Antwort g = rufen("POST", "/api/follower/go?train=T&maxCmS=6");
  ASSERT_EQ(g.status, 200) << g.body;
  ASSERT_TRUE(warten([&] { return !zeilen("Erlaubnis ab C zurückgenommen").empty(); }));
  EXPECT_EQ(zeilen("B2: " + name + " — Erlaubnis"),
            std::vector<std::string>{"B2: " + name +
                                     " — Erlaubnis ab C zurückgenommen, Signal s2 (signal-halt); "
                                     "Fenster endet davor."});
  EXPECT_EQ(gebuchtBis(), 0);
  EXPECT_EQ(fahr(),
            std::vector<std::string>{
                name + "|1|hält vor Signal s2 — das Signal wurde von Hand auf Halt gestellt"});
  // The window stops before the signal and stays there while it shows halt.
  uhr.sleep(2s);
  EXPECT_EQ(gebuchtBis(), 0);
  EXPECT_EQ(zeilen("Erlaubnis ab C zurückgenommen").size(), 1u);

  // Given back, the window grows into C again.
  ASSERT_EQ(rufen("POST", "/api/signal/hand", R"({"id":"s2","auto":true})").status, 200);
  ASSERT_TRUE(warten([&] { return gebuchtBis() == 1; }));
}

TEST_F(SignalHaltDicht, ATrainRightBeforeTheSignalKeepsItsBookingAndDepartsAfterTheWait) {
  const Antwort b = rufen("POST", "/api/follower/book?train=T&to=C");
  ASSERT_EQ(b.status, 200) << b.body;
  ASSERT_TRUE(warten([&] { return gebuchtBis() == 0; }));
  // Halt comes within the order's departure moment, while T still stands: no simulated time
  // passes between the two.
  ASSERT_EQ(rufenStill("POST", "/api/follower/go?train=T&maxCmS=6").status, 200);
  ASSERT_EQ(rufenStill("POST", "/api/signal/hand", R"({"id":"s2","haupt":"halt"})").status, 200);
  const std::vector<std::string> wartet = {
      name +
      "|1|wartet vor Signal s2 — das Signal wurde von Hand auf Halt gestellt; er steht "
      "schon dicht davor, die Strecke dahinter bleibt für ihn gebucht"};
  ASSERT_TRUE(warten([&] { return !fahr().empty(); }));
  EXPECT_EQ(fahr(), wartet);
  EXPECT_EQ(gebuchtBis(), 0);
  // Later ticks write nothing more, take nothing back, and the order holds T standing.
  uhr.sleep(3s);
  EXPECT_EQ(fahr(), wartet);
  EXPECT_EQ(gebuchtBis(), 0);
  EXPECT_TRUE(zeilen("Erlaubnis ab").empty());
  EXPECT_EQ(ersteFahrt(), std::nullopt);

  // Given back: s2 clears for T's route, and T gets its first step no earlier than 2 s later.
  // Simulated time goes on while the request and the frame are on their way, so the clearing
  // lies between the instant before the request and the instant the frame was read.
  const base::Time vorher = uhr.now();
  ASSERT_EQ(rufen("POST", "/api/signal/hand", R"({"id":"s2","auto":true})").status, 200);
  const std::optional<base::Time> frei = bisS2("fahrt");
  ASSERT_TRUE(frei);
  ASSERT_TRUE(warten([&] { return ersteFahrt().has_value(); }));
  EXPECT_GE(ersteFahrt()->sub(vorher), 2s);
  EXPECT_LE(ersteFahrt()->sub(*frei), 4s);
}

}  // namespace
}  // namespace talvor::server
