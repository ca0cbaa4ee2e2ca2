// What the light schedules cost: 2,000 light outputs with two fixed times each, none due. One
// schedule step with its cache check and the central-lock hold inside it, and one rebuild of
// the cached outputs from the track plan.
#include <benchmark/benchmark.h>

#include <string>

#include "../follower/stiller_server.h"
#include "base/json.h"
#include "server/follower/follower.h"
#include "server/licht/licht.h"
#include "server/server.h"

namespace talvor::server {
namespace {

void planMitLichtern(Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  std::string plan = R"({"buildings":[)";
  for (int i = 0; i < 1000; ++i) {
    plan += std::string(i ? "," : "") + R"({"id":"H)" + std::to_string(i) + R"(","addrs":[)";
    for (int k = 0; k < 2; ++k)
      plan += std::string(k ? "," : "") + R"({"itf":"z","addr":)" + std::to_string(1 + 2 * i + k) +
              R"(,"sched":[{"time":"03:00","on":true,"days":[0,1,2,3,4,5,6]},)"
              R"({"time":"03:30","on":false,"days":[0,1,2,3,4,5,6]}]})";
    plan += "]}";
  }
  plan += "]}";
  base::MutexLock lock(s.mu);
  (void)json::unmarshal(plan, s.project.TrackPlan.Model);
  s.project.TrackPlan.Revision = 1;
  s.hardwareOnline = true;
}

void BM_LichtZeitTick(benchmark::State& state) {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  planMitLichtern(s);
  s.follower().topoBlocks().store(1);
  lichtZeitStand st;
  // A minute of the day away from the switching times; every step sees one minute passed.
  const base::Time t = base::Time::fromUnix(1767225600 + 12 * 3600);
  const int64_t minute = s.licht().lichtZeitMinute(t).first;
  for (auto _ : state) {
    st.vorher = (minute + 1439) % 1440;
    s.licht().lichtZeitTick(st, t);
  }
  benchmark::DoNotOptimize(st.cache);
}
BENCHMARK(BM_LichtZeitTick)->Unit(benchmark::kMicrosecond);

void BM_LichtAusgaengeNeu(benchmark::State& state) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  planMitLichtern(s);
  size_t n = 0;
  for (auto _ : state) {
    base::MutexLock lock(s.mu);
    n += s.licht().lichtAusgaengeLocked().size();
  }
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_LichtAusgaengeNeu)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvor::server
