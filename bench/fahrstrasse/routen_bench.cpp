// The routes payload as every routes push builds it: 50 held routes of 30 hops and the body
// display of 50 trains whose tails hang into the block behind, built by followerRoutesPayload
// and encoded once as the push and the hello store it.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "server/fahrstrasse/routen.h"
#include "server/follower/follower.h"
#include "server/server.h"

namespace talvor::server {
namespace {

void BM_RoutesPayload50Strassen(benchmark::State& state) {
  // A quiet server with the route dispatcher on and no project to load.
  ServerUmgebung u;
  u.env = [](std::string_view name) { return std::string(name == "DRAVO_DISPATCHER" ? "1" : ""); };
  u.prozessLog = [](std::string_view) {};
  u.bau = baustandFuer("1.0.2", "dev");
  u.laden = [](std::string_view, base::Time) {
    return base::Result<project::File>(base::fail("kein Projekt"));
  };
  Server s("1.0.2", "127.0.0.1:7061", "token", std::move(u));
  follower::FahrKarte topo;
  for (int i = 0; i < 1600; ++i) {
    follower::FollowerBlock& b = topo["B" + std::to_string(i)];
    b.ID = "B" + std::to_string(i);
    b.CmLen = 100;
    b.Ends.resize(2);
    if (i > 0)
      b.Ends[0].push_back(
          follower::FollowerHop{.Block = "B" + std::to_string(i - 1), .ToEnd = 1, .ConnCm = 10});
  }
  follower::ZugStaende trainSt;
  {
    base::MutexLock lock(s.mu);
    for (int z = 0; z < 50; ++z) {
      const std::string id = "Z" + std::to_string(z);
      const int start = z * 32 + 1;
      auto r = std::make_shared<follower::heldRoute>();
      r->trainID = id;
      r->from = "B" + std::to_string(start);
      for (int h = 1; h <= 30; ++h)
        r->hops.push_back(follower::routeHop{.Block = "B" + std::to_string(start + h), .ToEnd = 0});
      r->bookedTo = 9;
      r->releasedTo = 2;
      r->waitWhy = "Block belegt";
      s.dispatcher->held[id] = r;
      project::Train t;
      t.ID = id;
      t.Name = "Zug " + std::to_string(z);
      t.LenCm = 150;
      s.project.Trains.push_back(t);
      follower::followerTrainState st;
      st.BlockID = r->from;
      st.ForwardEnd = 1;
      st.PosCm = 40;
      trainSt[id] = st;
    }
  }
  // The body display is kept by the tick; one call with these trains brings it up to date.
  s.follower().routesPushMitKoerper(topo, trainSt, {}, {});
  const std::map<std::string, follower::autoState> autoSt;
  const std::map<std::string, follower::goOrder> orders;
  const json::Value::Object probe = followerRoutesPayload(s, autoSt, orders);
  state.counters["koerper"] =
      static_cast<double>(probe.at("koerper").find("bloecke")->asObject().size());
  size_t bytes = 0;
  for (auto _ : state) {
    json::Value::Object p = followerRoutesPayload(s, autoSt, orders);
    bytes = json::marshal(json::Value(std::move(p))).value().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RoutesPayload50Strassen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
