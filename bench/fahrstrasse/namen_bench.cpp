// A block's label as a sentence asks for it, on a plan of 500 named blocks: the walk to the
// block and the look for a namesake.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json_codec.h"
#include "fahrstrasse/namen.h"

namespace {

using namespace talvor;

void BM_BlockLabelIn500(benchmark::State& state) {
  json::Value::Array bloecke;
  for (int i = 0; i < 500; ++i)
    bloecke.push_back(json::Value(json::Value::Object{
        {"id", json::Value("B" + std::to_string(i))},
        {"name", json::Value("Gleis " + std::to_string(i))}}));
  const json::Value model(json::Value::Object{{"blocks", json::Value(std::move(bloecke))}});
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fahrstrasse::blockLabelIn(model, "B" + std::to_string(i)));
    i = (i + 137) % 500;
  }
}
BENCHMARK(BM_BlockLabelIn500);

}  // namespace
