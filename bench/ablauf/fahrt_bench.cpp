// The plans' per-tick work for the engine on the large benchmark project (200 trains, 30 of them
// in the engine's world, 20 holding routes, 5 waiting for a plan's release): the journey states,
// the wagon lengths, the run-out and the release watch together, as one tick calls them. Reports
// the median, the 99th percentile and the longest tick; each call takes the central lock only in
// its own short sections, so the longest single call bounds the longest hold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../follower/stiller_server.h"
#include "../grossprojekt/grossprojekt.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/lauf.h"
#include "server/ablauf/ablauf.h"
#include "server/server.h"

namespace talvor::server {
namespace {

struct Welt {
  Welt() {
    ServerUmgebung u = stilleBenchUmgebung();
    // Plans with a departure sensor and a release behind it for each waiting train.
    u.laden = [](std::string_view, base::Time) {
      project::File f = project::grossesProjekt();
      json::List<ablauf::Plan> plaene;
      for (int i = 20; i < 25; ++i) {
        ablauf::Plan p;
        p.ID = "p" + std::to_string(i);
        p.Name = "Plan " + std::to_string(i);
        p.Aktiv = true;
        ablauf::Baustein a;
        a.ID = "a";
        a.Art = "abfahrt";
        a.Objekt = "block:B" + std::to_string(i);
        ablauf::Baustein r;
        r.ID = "f";
        r.Art = "freigabe";
        r.Objekt = "zug:T" + std::to_string(i);
        p.Bausteine = {a, r};
        p.Kabel = {{"a", "", "f", ""}};
        plaene.push_back(p);
      }
      (void)f.PutSection("ablauf/v1", plaene);
      return base::Result<project::File>(std::move(f));
    };
    server = std::make_unique<Server>("1.0.2", "127.0.0.1:0", "token", std::move(u));
    server->ablauf().loadAblaufPlaene();
    server->ablauf().ablaufWerkNeuLaden();
    server->dispatcher = std::make_unique<fahrstrasse::dispatcher>();
    for (int i = 0; i < 30; ++i) {
      const std::string t = "T" + std::to_string(i);
      follower::followerTrainState& st = trainSt[t];
      st.BlockID = "B" + std::to_string(i);
      st.PosCm = 40;
      st.ForwardEnd = 1;
      st.EffStep = i % 2 == 0 ? 0.8 : 0;
      if (i < 20) {
        auto r = std::make_shared<follower::heldRoute>();
        r->trainID = t;
        r->from = st.BlockID;
        for (int h = 1; h <= 6; ++h) {
          follower::routeHop hop;
          hop.Block = "B" + std::to_string(i + 30 * h);
          r->hops.push_back(hop);
        }
        r->bookedTo = r->confirmedTo = 2;
        server->dispatcher->held[t] = r;
        orders[t].MaxCmS = 60;
      } else if (i < 25) {
        follower::goOrder o;
        o.FreigabeWartet = true;
        o.FreigabeSeit = base::Time::fromUnix(1717236000);
        orders[t] = o;
      }
    }
  }
  std::unique_ptr<Server> server;
  follower::ZugStaende trainSt;
  std::map<std::string, follower::goOrder> orders;
};

void BM_AblaufFahrtenProTakt(benchmark::State& state) {
  Welt w;
  Ablauf& ab = w.server->ablauf();
  const base::Time jetzt = base::Time::fromUnix(1717236010);
  std::vector<double> takte;
  double laengsterRuf = 0;
  for (auto _ : state) {
    std::map<std::string, follower::goOrder> orders = w.orders;  // the watch may clear waits
    const auto t0 = std::chrono::steady_clock::now();
    auto ruf = [&](auto&& f) {
      const auto a = std::chrono::steady_clock::now();
      f();
      laengsterRuf = std::max(
          laengsterRuf,
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
    };
    ruf([&] { benchmark::DoNotOptimize(ab.ablaufZugFahrten(&orders, &w.trainSt)); });
    ruf([&] { benchmark::DoNotOptimize(ab.ablaufWagenlaengen()); });
    ruf([&] { benchmark::DoNotOptimize(ab.ablaufAuslauf(&w.trainSt)); });
    ruf([&] { ab.ablaufFreigabeWacht(orders, w.trainSt, jetzt); });
    takte.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(takte.begin(), takte.end());
  if (!takte.empty()) {
    state.counters["median_us"] = takte[takte.size() / 2];
    state.counters["p99_us"] = takte[std::min(takte.size() - 1, takte.size() * 99 / 100)];
    state.counters["max_us"] = takte.back();
  }
  state.counters["laengsterRuf_us"] = laengsterRuf;
}
BENCHMARK(BM_AblaufFahrtenProTakt)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
