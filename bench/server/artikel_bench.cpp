// The turnout lookups of the accessory area on a plan of 2,000 turnouts, under the central lock
// as their callers hold it: one address (raw pulses, push buttons, the automation) and the whole
// article list (the accessory page), and the accessory list route with 100 decoders and 20 mfx
// devices beside the turnouts.
#include <benchmark/benchmark.h>

#include <string>

#include "../follower/stiller_server.h"
#include "base/format.h"
#include "base/http/recorder.h"
#include "base/http/request.h"
#include "server/server.h"
#include "server/zubehoer/zubehoer.h"

namespace talvor::server {
namespace {

void planMitWeichen(Server& s, int n) {
  json::Value::Array insts;
  for (int i = 0; i < n; ++i) {
    json::Value::Object w;
    w["id"] = base::sprintf("W%d", i);
    w["type"] = i % 3 == 0 ? "turnout_left" : "turnout_right";
    w["name"] = base::sprintf("Weiche %d", i);
    w["swInterfaceId"] = "z21";
    w["swAddr"] = static_cast<int64_t>(i + 1);
    insts.emplace_back(std::move(w));
  }
  json::Value::Object model;
  model["insts"] = json::Value(std::move(insts));
  base::MutexLock lock(s.mu);
  s.project.TrackPlan.Model = json::Value(std::move(model));
}

void BM_ZubehoerWeicheFuerAdresse(benchmark::State& state) {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  planMitWeichen(s, 2000);
  int64_t n = 0;
  for (auto _ : state) {
    base::MutexLock lock(s.mu);
    // Addresses spread over the plan, one in eight owned by no turnout.
    benchmark::DoNotOptimize(
        s.zubehoer().zubehoerWeicheFuerAdresseLocked("z21", "dcc", 1 + (n * 7) % 2250));
    ++n;
  }
}
BENCHMARK(BM_ZubehoerWeicheFuerAdresse)->Unit(benchmark::kMicrosecond);

void BM_ZubehoerArtikel(benchmark::State& state) {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  planMitWeichen(s, 2000);
  for (auto _ : state) {
    base::MutexLock lock(s.mu);
    benchmark::DoNotOptimize(s.zubehoer().zubehoerArtikelLocked());
  }
}
BENCHMARK(BM_ZubehoerArtikel)->Unit(benchmark::kMicrosecond);

void BM_ZubehoerListe(benchmark::State& state) {
  Server s("1.0.2", "127.0.0.1:7061", "token", stilleBenchUmgebung());
  planMitWeichen(s, 2000);
  std::string decoder = "[", geraete = "[";
  for (int i = 0; i < 100; ++i)
    decoder += base::sprintf(R"(%s{"itf":"z21","proto":"dcc","adresse":%d,"typ":"dravo-tessel"})",
                             i ? "," : "", 600 + i);
  for (int i = 0; i < 20; ++i)
    geraete += base::sprintf(
        R"(%s{"id":"zg-%08x","name":"Scheibe %d","profil":"m74861","itf":"z21",)"
        R"("protokoll":{"gewuenscht":"dcc","bestaetigt":"dcc"},"basis":{"gewuenscht":%d,"bestaetigt":%d},"anzahl":16})",
        i ? "," : "", i, i, 1000 + 16 * i, 1000 + 16 * i);
  {
    base::MutexLock lock(s.mu);
    s.projectPath = "/bench/anlage";
    (void)s.project.PutSection("zubehoerDecoder/v1", json::Raw(decoder + "]"));
    (void)s.project.PutSection("mfxZubehoer/v1", json::Raw(R"({"version":1,"geraete":)" + geraete + "]}"));
  }
  for (auto _ : state) {
    http::Request r = http::newRequest("GET", "/api/zubehoer");
    http::Recorder w;
    s.zubehoer().handleZubehoerListe(w, r);
    benchmark::DoNotOptimize(w.body().size());
  }
}
BENCHMARK(BM_ZubehoerListe)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace talvor::server
