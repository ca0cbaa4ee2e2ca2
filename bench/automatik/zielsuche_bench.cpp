// The target search with its ranking on a generated layout of 200 blocks (four ovals joined by
// crossovers, ten stations of two platforms, a shadow station of four storage tracks, plain
// blocks allowed as targets), on densely meshed maps that reach the item cap, and the
// roaming extension trying four targets that have no route.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "automatik/zielsuche.h"
#include "bank.h"
#include "base/json.h"
#include "base/rand.h"
#include "fahrstrasse/dispatcher.h"

namespace talvor::automatik {
namespace {

using bank::verbinde;

std::string blk(const std::string& p, int r, int i) {
  return p + std::to_string(r) + "_" + std::to_string(i);
}

struct Anlage {
  follower::FahrKarte karte;
  std::shared_ptr<const stationMap> stationen;
};

// Four ovals of 48 blocks, each joined to the next by two crossovers; ten stations of two
// platforms side by side on the ovals; four storage tracks of a shadow station beside oval 0.
Anlage anlage(const std::string& p = "R") {
  Anlage a;
  const int ring = 48;
  std::vector<json::Value> objekte;
  int station = 0;
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < ring; ++i) verbinde(a.karte, blk(p, r, i), 1, blk(p, r, (i + 1) % ring), 0);
    // Crossovers to the next oval in front of both stations.
    if (r > 0)
      for (int x : {5, 28}) verbinde(a.karte, blk(p, r - 1, x), 1, blk(p, r, x + 1), 0);
    for (int i = 0; i < ring; ++i)
      if (i % 6 == 3) a.karte[blk(p, r, i)].ZielFrei = true;
    for (int s : {10, 34}) {
      if (station == 10) break;
      // A second platform beside block s.
      const std::string neben = p + "P" + std::to_string(station);
      verbinde(a.karte, blk(p, r, s - 1), 1, neben, 0);
      verbinde(a.karte, neben, 1, blk(p, r, s + 1), 0);
      json::Value v;
      json::unmarshal(R"({"id":"st)" + std::to_string(station) + R"(","name":"Bahnhof )" +
                          std::to_string(station) + R"(","blocks":[")" + blk(p, r, s) + R"(",")" +
                          neben + R"("]})",
                      v);
      objekte.push_back(v);
      ++station;
    }
  }
  std::string schatten = R"({"id":"sbh","name":"Schatten","schatten":true,"blocks":[)";
  for (int h = 0; h < 4; ++h) {
    const std::string id = p + "H" + std::to_string(h);
    verbinde(a.karte, blk(p, 0, 40), 1, id, 0);
    verbinde(a.karte, id, 1, blk(p, 0, 42), 0);
    schatten += (h ? "," : "") + std::string("\"") + id + "\"";
  }
  json::Value v;
  json::unmarshal(schatten + "]}", v);
  objekte.push_back(v);
  a.stationen = std::make_shared<const stationMap>(stationMapAus(parseFollowerStations(objekte)));
  return a;
}

// Levels of 20 blocks, every block of a level joined to every block of the next.
follower::FahrKarte masche(int ebenen) {
  follower::FahrKarte k;
  const int breite = 20;
  for (int i = 0; i < breite; ++i) verbinde(k, "N1", 1, blk("L", 1, i), 0);
  for (int e = 1; e < ebenen; ++e)
    for (int i = 0; i < breite; ++i)
      for (int j = 0; j < breite; ++j) verbinde(k, blk("L", e, i), 1, blk("L", e + 1, j), 0);
  return k;
}

struct Suche {
  fahrstrasse::dispatcher d;
  fahrstrasse::dispatchWorld welt;
  base::Rand rand{1};
  zielKontext k;
  Suche(const follower::FahrKarte& karte, std::shared_ptr<const stationMap> st) {
    welt.karte = &karte;
    k.d = &d;
    k.welt = &welt;
    k.req.trainID = "T";
    k.req.gattung = "G";
    k.req.lenCm = 120;
    k.stationen = std::move(st);
    k.fragen.zufall = [this](uint64_t n) { return rand.uniform(n); };
  }
};

void BM_ZielSucheAnlage(benchmark::State& state) {
  const Anlage a = anlage();
  Suche s(a.karte, a.stationen);
  size_t ziele = 0;
  for (auto _ : state) {
    const zielErgebnis e = zielSuche("T", "R0_0", 1, "", a.karte, s.k);
    ziele = e.kandidaten.size();
    benchmark::DoNotOptimize(e);
  }
  state.SetLabel(std::to_string(a.karte.size()) + " Blöcke, " + std::to_string(ziele) + " Ziele");
}
BENCHMARK(BM_ZielSucheAnlage)->Unit(benchmark::kMicrosecond);

// 30 levels (601 blocks) and 100 levels (2,001 blocks), to show how the search grows.
void BM_ZielSucheMasche(benchmark::State& state) {
  const follower::FahrKarte k = masche(static_cast<int>(state.range(0)));
  Suche s(k, std::make_shared<const stationMap>());
  for (auto _ : state) benchmark::DoNotOptimize(zielSuche("T", "N1", 1, "", k, s.k));
  state.SetLabel(std::to_string(k.size()) + " Blöcke, Kappe 4000");
}
BENCHMARK(BM_ZielSucheMasche)->Arg(30)->Arg(100)->Unit(benchmark::kMicrosecond);

// The request starts on a second layout of the same size that the first does not reach: each
// of the four tries searches a route in vain.
void BM_RoamZielWeg(benchmark::State& state) {
  Anlage a = anlage();
  const Anlage fern = anlage("F");
  for (const auto& e : fern.karte) a.karte.insert(e);
  Suche s(a.karte, a.stationen);
  s.k.req.from = "F0_0";
  s.k.req.forwardEnd = 1;
  project::Train t;
  t.ID = "T";
  follower::autoState st;
  follower::heldRoute held;
  held.from = "R0_46";
  for (auto _ : state) {
    s.d.zielWurf.clear();
    benchmark::DoNotOptimize(roamZielWeg(t, &st, held, "R0_0", 1, a.karte, {}, s.k));
  }
}
BENCHMARK(BM_RoamZielWeg)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::automatik
