// The departure information of 50 standing trains on a generated 500-block double-track line:
// per train its dispatch world and, for each neighbour behind its exits, the hop gate, the
// station and the pass rules. The tick recomputes it at most twice a second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "../fahrstrasse/karten.h"
#include "follower/lauf.h"
#include "server/fahrstrasse/abfahrt.h"
#include "server/server.h"

namespace talvor::server {
namespace {

void BM_Abfahrt50Zuege(benchmark::State& state) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  ServerUmgebung u;
  u.env = [](std::string_view n) { return std::string(n == "DRAVO_DISPATCHER" ? "1" : ""); };
  u.prozessLog = [](std::string_view) {};
  u.bau = baustandFuer("1.0.2", "dev");
  u.laden = [](std::string_view version, base::Time jetzt) {
    return base::Result<project::File>(project::Default(version, jetzt));
  };
  Server s("1.0.2", "127.0.0.1:7061", "token", std::move(u));
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  lauf.topo = fahrstrasse::bankkarten::zweigleisig();
  std::vector<std::string> ids;
  {
    base::MutexLock lock(s.mu);
    // Every tenth block holds a train, facing end 1.
    for (int i = 0; i < 50; ++i) {
      project::Train t;
      t.ID = "Z" + std::to_string(i);
      t.Name = t.ID;
      t.LenCm = 40;
      const std::string block = "B" + std::to_string(i * 10 + 3);
      t.Placement = project::TrainPlacement{.BlockID = block, .ForwardEnd = 1};
      s.project.Trains.push_back(t);
      follower::followerTrainState st;
      st.BlockID = block;
      st.ForwardEnd = 1;
      st.PosCm = 100;
      lauf.trainSt[t.ID] = st;
      lauf.blockOcc[block] = true;
      ids.push_back(t.ID);
    }
  }
  size_t optionen = 0;
  for (auto _ : state) {
    // A fresh memory each time, so every pass computes.
    abfahrtStand stand;
    std::optional<abfahrtKarte> k = abfahrtPushWennFaellig(
        s, stand, s.clock().now(), ids, lauf, lauf.blockOcc, lauf.melderOcc, fahrSperren{});
    optionen = 0;
    if (k)
      for (const auto& [id, r] : *k) optionen += r.Options.size();
    benchmark::DoNotOptimize(k);
  }
  state.counters["optionen"] = static_cast<double>(optionen);
  s.stop();
}
BENCHMARK(BM_Abfahrt50Zuege)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvor::server
