// The two whole-map walks a refused booking pays for when explaining itself, on a generated
// 500-block double-track line: the sources of the target (reached from more than three blocks),
// and the search on the empty layout walked against the real one up to the occupied block in
// the way. Names are not looked up here; the server's naming adds one lookup per sentence.
#include <benchmark/benchmark.h>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/zufahrt.h"

namespace talvor::fahrstrasse {
namespace {

void hin(follower::FahrKarte& k, const std::string& a, int64_t ea, const std::string& b,
         int64_t eb) {
  follower::FollowerHop h;
  h.Block = b;
  h.ToEnd = eb;
  h.ConnCm = 10;
  k[a].Ends[static_cast<size_t>(ea)].push_back(h);
}

// Two tracks of 250 blocks, each way along them, with crossovers every fifth block.
follower::FahrKarte zweigleisig() {
  follower::FahrKarte k;
  for (int i = 0; i < 500; ++i) {
    follower::FollowerBlock& b = k["B" + std::to_string(i)];
    b.ID = "B" + std::to_string(i);
    b.CmLen = 120;
    b.Ends.resize(2);
  }
  const auto id = [](int gleis, int i) { return "B" + std::to_string(gleis * 250 + i); };
  for (int g = 0; g < 2; ++g)
    for (int i = 0; i + 1 < 250; ++i) {
      hin(k, id(g, i), 1, id(g, i + 1), 0);
      hin(k, id(g, i + 1), 0, id(g, i), 1);
      if (i % 5 == 0) {
        hin(k, id(g, i), 1, id(1 - g, i + 1), 0);
        hin(k, id(1 - g, i + 1), 0, id(g, i), 1);
      }
    }
  return k;
}

struct Lage {
  follower::FahrKarte karte = zweigleisig();
  dispatcher d;
  dispatchWorld w;
  routeRequest req;
  Lage() {
    w.karte = &karte;
    req.trainID = "T";
    req.from = "B10";
    req.forwardEnd = 1;
    req.to = "B360";
    w.trainBlock["T"] = "B10";
    // Other trains on both tracks between start and target.
    for (int i = 0; i < 250; i += 25) {
      for (int g = 0; g < 2; ++g) {
        const std::string b = "B" + std::to_string(g * 250 + 60 + i % 100);
        w.blockOccupied[b] = true;
        w.trainBlock["Z" + b] = b;
      }
    }
  }
};

void BM_ZielQuellen(benchmark::State& state) {
  static const Lage l;
  size_t n = 0;
  for (auto _ : state) {
    auto q = zielQuellen(l.karte, l.req);
    n = q.size();
    benchmark::DoNotOptimize(q);
  }
  state.counters["quellen"] = static_cast<double>(n);
}
BENCHMARK(BM_ZielQuellen)->Unit(benchmark::kMicrosecond);

void BM_EntspannteSucheBisEngpass(benchmark::State& state) {
  static const Lage l;
  bool gefunden = false;
  for (auto _ : state) {
    auto e = routeEngpass(&l.d, l.karte, l.w, l.req);
    gefunden = e.first;
    benchmark::DoNotOptimize(e);
  }
  state.counters["gefunden"] = gefunden ? 1 : 0;
}
BENCHMARK(BM_EntspannteSucheBisEngpass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::fahrstrasse
