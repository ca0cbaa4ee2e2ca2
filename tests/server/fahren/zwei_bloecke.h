// The drive-order tests' layout on the simulated world: block A (300 cm) leaves by end 1 into
// B (300 cm), train T placed at 50 cm in A facing B, its lead L3 with one learned step; a hook
// into the engine's tick that runs a function in the engine's task; a request while the
// simulated time runs.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/chan.h"
#include "base/json.h"
#include "base/sim_clock.h"
#include "fakes/sim_anlage/sim_anlage.h"
#include "project/kurven.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/server.h"

namespace talvor::server {

using namespace std::chrono_literals;

constexpr std::string_view kZweiBloecke = R"({"blocks":[
 {"id":"A","cmLen":300,"melders":[{"itf":"s","addr":"1.1","lenCm":300}],"ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":300,"melders":[{"itf":"s","addr":"1.2","lenCm":300}],"ends":[[{"block":"A","toEnd":1}],[]]}]})";

// The project of that layout; `dazu` changes it further.
inline project::File zweiBloeckeAnlage(const std::function<void(project::File&)>& dazu = {}) {
  return fakes::simProjekt(kZweiBloecke, [&dazu](project::File& f) {
    project::Train& t = f.Trains.front();
    t.Placement = project::TrainPlacement{.BlockID = "A", .PosCm = 50, .ForwardEnd = 1};
    project::TrainLearnedCurve c;
    c.CmPerS["10"] = 30;
    c.Samples["10"] = 2;
    project::LokKurveSetzen(&f, "L3", c);
    if (dazu) dazu(f);
  });
}

// Starts the follower engine and hands it the layout's driving map.
inline void zweiBloeckeEngineStarten(Server& s) {
  s.follower().startFollowerEngine();
  follower::followerInput m;
  ASSERT_TRUE(json::unmarshal(kZweiBloecke, m.topo.emplace()));
  s.follower().inbox().send(std::move(m));
}

// Installed into the engine's tick before the engine starts: `imEngine` runs a function in the
// engine's task (its next tick) and waits for it; while `halten` is set the tick waits for
// `loslassen`, so the engine reads no message.
struct EngineHaken {
  std::mutex mu;
  std::function<void(follower::followerLauf&)> imTakt;
  std::atomic<bool> halten{false};
  base::Chan<base::Unit> weiter = base::Chan<base::Unit>::make(0);

  void einbauen(Server& s) {
    FollowerNachbarn& n = s.follower().nachbarn;
    n.followerTick = [this, tick = n.followerTick](follower::followerLauf& lauf,
                                                   const follower::BlockBelegung& b,
                                                   const follower::MelderBelegung& m) {
      if (tick) tick(lauf, b, m);
      if (halten.load()) (void)weiter.recv();
      std::function<void(follower::followerLauf&)> tun;
      {
        std::lock_guard l(mu);
        tun = std::exchange(imTakt, nullptr);
      }
      if (tun) tun(lauf);
    };
  }
  void loslassen() {
    halten.store(false);
    weiter.closeOnce();
  }
  void imEngine(base::SimClock& uhr, std::function<void(follower::followerLauf&)> f) {
    std::atomic<bool> fertig{false};
    {
      std::lock_guard l(mu);
      imTakt = [f, &fertig](follower::followerLauf& lauf) {
        f(lauf);
        fertig.store(true);
      };
    }
    for (int i = 0; i < 100 && !fertig.load(); ++i) uhr.sleep(100ms);
    ASSERT_TRUE(fertig.load());
  }
};

// One request over real HTTP while the simulated time goes on in steps of 10 ms, so the engine
// answers; at most `schritte` steps.
inline Antwort beiLaufenderZeit(base::SimClock& uhr, const std::string& adresse,
                                const std::string& anfrageText, int schritte) {
  std::atomic<bool> fertig{false};
  Antwort a;
  std::thread t([&] {
    a = zerlegen(anfrage(adresse, anfrageText));
    fertig.store(true);
  });
  for (int i = 0; i < schritte && !fertig.load(); ++i) {
    std::this_thread::sleep_for(2ms);
    uhr.sleep(10ms);
  }
  t.join();
  return a;
}

}  // namespace talvor::server
