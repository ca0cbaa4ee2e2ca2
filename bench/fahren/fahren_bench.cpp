// The speed arithmetic per driven train and tick: the step for a speed down to the raw table,
// a warm station lookup, and the caps over a 40-hop route.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/json.h"
#include "base/mutex.h"
#include "kennlinie/fahrkurve.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/tempo.h"
#include "server/server.h"

namespace talvor::server {
namespace {

// 126 steps; every fourth measured, so the fit covers 4 … 124 and the rest are raw values.
TrainLearnedCurve kurve126() {
  TrainLearnedCurve c;
  c.CmPerS.setNotNull();
  c.Samples.setNotNull();
  for (int64_t s = 1; s <= 126; ++s) {
    c.CmPerS[kennlinie::stufenSchluessel(s)] = 0.4 * static_cast<double>(s);
    if (s % 4 == 0 && s < 126) c.Samples[kennlinie::stufenSchluessel(s)] = 2;
  }
  return c;
}

// Speeds from 5 to 45 cm/s in turn.
void stufenLauf(benchmark::State& state, const TrainLearnedCurve& c) {
  double v = 5;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stepForCmS(&c, 126, v));
    v = v > 45 ? 5 : v + 0.7;
  }
}

void BM_StepForCmSFit(benchmark::State& state) { stufenLauf(state, kurve126()); }
BENCHMARK(BM_StepForCmSFit);

// A curve whose fit gives nothing: every call walks the raw table.
void BM_StepForCmSRawTable(benchmark::State& state) {
  TrainLearnedCurve c;
  c.CmPerS.setNotNull();
  for (int64_t s = 1; s <= 126; ++s)
    c.CmPerS[kennlinie::stufenSchluessel(s)] = 0.4 * static_cast<double>(s);
  stufenLauf(state, c);
}
BENCHMARK(BM_StepForCmSRawTable);

// 100 stations of 5 blocks each; the lookup is warm after the first call.
void BM_StationLookupWarm(benchmark::State& state) {
  ServerUmgebung u;
  u.env = [](std::string_view) { return std::string(); };
  u.prozessLog = [](std::string_view) {};
  u.laden = [](std::string_view, base::Time) {
    return base::Result<project::File>(base::fail("kein Projekt"));
  };
  Server s("1.0.2", "127.0.0.1:0", "", std::move(u));
  {
    base::MutexLock lock(s.mu);
    for (int i = 0; i < 100; ++i) {
      json::Value st;
      std::string text = "{\"id\":\"s" + std::to_string(i) + "\",\"blocks\":[";
      for (int b = 0; b < 5; ++b)
        text += (b ? ",\"" : "\"") + std::string("B") + std::to_string(i * 5 + b) + "\"";
      (void)json::unmarshal(text + "],\"vEin\":40}", st);
      s.project.Stations.push_back(st);
    }
  }
  s.bahnhoefe().stationsByBlock();
  int i = 0;
  for (auto _ : state) {
    std::shared_ptr<const stationMap> m = s.bahnhoefe().stationsByBlock();
    benchmark::DoNotOptimize(m->find("B" + std::to_string(i)));
    i = (i + 37) % 500;
  }
}
BENCHMARK(BM_StationLookupWarm);

// A train at the start of a 40-hop route, every hop with a turnout and every fifth block in a
// station: the caps walk all hops ahead.
void BM_SpeedCap40Hops(benchmark::State& state) {
  blockKarte blocks;
  heldRoute route;
  route.from = "B0";
  std::vector<json::Value> stationen;
  for (int i = 0; i <= 40; ++i) {
    FollowerBlock b;
    b.ID = "B" + std::to_string(i);
    b.Name = "Block " + std::to_string(i);
    b.CmLen = 180;
    if (i % 7 == 3) b.MaxKmh = 60;
    blocks[b.ID] = b;
    if (i == 0) continue;
    follower::FollowerVia w;
    w.ID = "W" + std::to_string(i);
    w.Diverging = i % 2 == 0;
    w.SlowKmh = 40;
    route.hops.push_back(routeHop{.Block = b.ID, .ToEnd = 0, .ConnCm = 25, .Via = {w}});
    if (i % 5 == 0) {
      json::Value st;
      (void)json::unmarshal("{\"id\":\"s" + std::to_string(i) + "\",\"blocks\":[\"" + b.ID +
                                "\"],\"vEin\":50}",
                            st);
      stationen.push_back(st);
    }
  }
  const stationMap bahnhoefe =
      automatik::stationMapAus(automatik::parseFollowerStations(stationen));
  followerTrainState st;
  st.BlockID = "B0";
  st.ForwardEnd = 1;
  st.PosCm = 60;
  FollowerSpeed sp;
  sp.Layout = 120;
  sp.Turnout = 40;
  Train zug;
  zug.LenCm = 150;
  for (auto _ : state)
    benchmark::DoNotOptimize(followerSpeedCapGrenze(blocks, &route, &st, &zug, &sp, &bahnhoefe));
}
BENCHMARK(BM_SpeedCap40Hops);

}  // namespace
}  // namespace talvor::server
