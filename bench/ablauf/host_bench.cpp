// The automation host on the large benchmark project with 30 placed trains and 50 plans, each
// with a sensor, a gate and two function actors that write every cycle (100 wishes): one whole
// `ablaufTick` (snapshot, cycle, dispatch, push), the central-lock stretches inside it, and
// how long a reload of the 50 plans holds the engine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "../grossprojekt/grossprojekt.h"
#include "base/mutex.h"
#include "follower/lauf.h"
#include "server/ablauf/ablauf.h"
#include "server/lok/lok.h"
#include "server/server.h"

namespace talvor::server {
namespace {

ablauf::Baustein bs(std::string id, std::string art, std::string objekt = "",
                    std::string detail = "") {
  ablauf::Baustein b;
  b.ID = std::move(id);
  b.Art = std::move(art);
  b.Objekt = std::move(objekt);
  b.Detail = std::move(detail);
  return b;
}

ablauf::Plan plan(int n) {
  ablauf::Plan p;
  p.ID = "p" + std::to_string(100 + n);
  p.Name = "Plan " + std::to_string(n);
  p.Aktiv = true;
  p.Bausteine = {bs("m", "melder", "melder:if1:" + std::to_string(n % 20 + 1) + ".1"),
                 bs("b", "block", "block:B" + std::to_string(n % 30)), bs("u", "und"),
                 bs("f0", "lokfunktion", "lok:L" + std::to_string(2 * n), "F1"),
                 bs("f1", "lokfunktion", "lok:L" + std::to_string(2 * n + 1), "F1")};
  p.Kabel = {{"m", "", "u", ""}, {"b", "", "u", ""}, {"u", "", "f0", ""}, {"u", "", "f1", ""}};
  return p;
}

struct Aufbau {
  Aufbau() {
    ServerUmgebung u;
    u.env = [](std::string_view) { return std::string(); };
    u.prozessLog = [](std::string_view) {};
    u.bau = baustandFuer("1.0.2", "dev");
    u.laden = [](std::string_view, base::Time) {
      project::File f = project::grossesProjekt();
      json::List<ablauf::Plan> plaene;
      for (int n = 0; n < 50; ++n) plaene.push_back(plan(n));
      (void)f.PutSection("ablauf/v1", plaene);
      return base::Result<project::File>(std::move(f));
    };
    server = std::make_unique<Server>("1.0.2", "127.0.0.1:0", "token", std::move(u));
    Ablauf& a = server->ablauf();
    a.loadAblaufPlaene();
    a.ablaufWerkNeuLaden();
    lauf = follower::neuerFollowerLauf();
    for (int i = 0; i < 500; ++i) {
      bloecke["B" + std::to_string(i)] = i % 3 == 0;
      follower::FollowerBlock b;
      b.ID = "B" + std::to_string(i);
      b.CmLen = 100;
      b.Ends.resize(2);
      lauf.topo[b.ID] = b;
    }
    for (int i = 0; i < 30; ++i) {
      follower::FollowerEvent e;
      e.Train = "T" + std::to_string(i);
      e.Block = "B" + std::to_string(i);
      e.Cm = 40;
      e.Dir = 1;
      events.push_back(e);
      lauf.trainSt[e.Train].BlockID = e.Block;
    }
    for (int k = 0; k < 320; ++k)
      melder[k < 160 ? "if1" : "if2"]
            [std::to_string(k % 160 / 8 + 1) + "." + std::to_string(k % 8 + 1)] = k % 5 == 0;
    // Every locomotive's F1 is known off: the wishes pass the filter without a command.
    for (int adresse = 1; adresse <= 300; ++adresse) server->lok().rememberLocoFns(adresse, {0});
    for (int n = 0; n < 50; ++n)
      for (int j = 0; j < 2; ++j)
        wuensche.push_back({.Objekt = "lok:L" + std::to_string(2 * n + j),
                            .Detail = "F1",
                            .An = false,
                            .Zahl = 0,
                            .PlanID = "p" + std::to_string(100 + n),
                            .PlanName = "Plan " + std::to_string(n),
                            .Baustein = "f" + std::to_string(j)});
  }

  std::unique_ptr<Server> server;
  follower::followerLauf lauf;
  std::vector<follower::FollowerEvent> events;
  follower::BlockBelegung bloecke;
  follower::MelderBelegung melder;
  std::vector<ablauf::Schreibwunsch> wuensche;
};

void BM_AblaufTick(benchmark::State& state) {
  Aufbau a;
  base::Time jetzt = base::Time::fromUnix(1717236000);
  for (auto _ : state) {
    jetzt = jetzt.add(std::chrono::milliseconds(100));
    a.server->ablauf().ablaufTick(a.events, a.bloecke, a.melder, jetzt, &a.lauf);
  }
  state.counters["wuensche"] = static_cast<double>(a.wuensche.size());
}
BENCHMARK(BM_AblaufTick)->Unit(benchmark::kMicrosecond);

// The tick's stretches under the central lock, one after another as the tick takes them: the
// engine and speed read, the buttons, the snapshot's project read, the dispatch's locomotive
// look-up, the filter of each of the 100 wishes (with its look at the function memory), the push
// bookkeeping (a map compare).
void BM_AblaufTickZentraleSperre(benchmark::State& state) {
  Aufbau a;
  Ablauf& ab = a.server->ablauf();
  const base::Time jetzt = base::Time::fromUnix(1717236000);
  for (auto _ : state) {
    std::chrono::steady_clock::duration summe{};
    auto stretch = [&](auto&& f) {
      const auto anfang = std::chrono::steady_clock::now();
      f();
      summe += std::chrono::steady_clock::now() - anfang;
    };
    stretch([&] { benchmark::DoNotOptimize(ab.ablaufSpeedLesen()); });
    stretch([&] { benchmark::DoNotOptimize(ab.ablaufTastenStand(jetzt)); });
    stretch([&] {
      base::ReadOnlyLock lock(a.server->mu);
      benchmark::DoNotOptimize(&ab.ablaufProjektAktuellLocked());
    });
    stretch([&] {
      base::ReadOnlyLock lock(a.server->mu);
      benchmark::DoNotOptimize(ab.ablaufLokenLocked(a.wuensche));
    });
    for (const ablauf::Schreibwunsch& w : a.wuensche) {
      const std::string key = w.Schluessel();
      const int64_t adresse = std::stoll(w.Objekt.substr(5)) + 1;
      stretch([&] { benchmark::DoNotOptimize(ab.ablaufMussRaus(key, adresse, 1, w.An)); });
    }
    stretch([&] { benchmark::DoNotOptimize(ab.ablaufLiveStand()); });
    state.SetIterationTime(std::chrono::duration<double>(summe).count());
  }
}
BENCHMARK(BM_AblaufTickZentraleSperre)->UseManualTime()->Unit(benchmark::kMicrosecond);

// How long a reload of the 50 plans holds the engine's lock (the tick waits meanwhile).
void BM_AblaufNeuLadenWerkSperre(benchmark::State& state) {
  Aufbau a;
  for (auto _ : state) {
    a.server->ablauf().ablaufWerkNeuLaden();
    state.SetIterationTime(
        std::chrono::duration<double>(a.server->ablauf().letzteLadeDauer()).count());
  }
}
BENCHMARK(BM_AblaufNeuLadenWerkSperre)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
