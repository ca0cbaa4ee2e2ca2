// Throughput of the JSON codec on a track-plan-sized free value and a list of records.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <string>

#include "base/json.h"
#include "base/json_record.h"

namespace talvor::jsonbench {

// One record with strings, an integer, a double, a bool, a list and a free JSON value, so the
// record round trip passes through both typed fields and untyped content.
struct Vehicle {
  std::string ID;
  std::string Name;
  int64_t Address = 0;
  double MaxSpeed = 0;
  bool Active = false;
  json::List<std::string> Functions;
  json::Value Options;
};
TALVOR_JSON_DECLARE(Vehicle);
TALVOR_JSON_FIELDS(Vehicle, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Address, "address"), TALVOR_FIELD(MaxSpeed, "maxSpeed"),
                   TALVOR_FIELD(Active, "active", json::kOmitEmpty),
                   TALVOR_FIELD(Functions, "functions"), TALVOR_FIELD(Options, "options"));

namespace {

json::Value plan() {
  json::Value model;
  // The reference points into model, so the loop fills the array in place; "settings" is added
  // only after its last use.
  json::Value::Array& insts = (model["insts"] = json::Value::Array{}).asArray();
  for (int i = 0; i < 5000; ++i) {
    json::Value inst;
    inst["id"] = fmt::format("w{}", i);
    inst["x"] = i * 0.5;
    inst["y"] = i * 1.25;
    inst["rot"] = 30.0;
    inst["kind"] = "gerade";
    inst["layer"] = "zeichnen";
    inst["flip"] = i % 2 == 0;
    insts.push_back(std::move(inst));
  }
  model["settings"] = json::Value::Object{};
  return model;
}

json::List<Vehicle> vehicles() {
  json::List<Vehicle> list;
  for (int i = 0; i < 1000; ++i) {
    Vehicle v;
    v.ID = fmt::format("L{}", i);
    v.Name = fmt::format("Lok <{}>", i);
    v.Address = i;
    v.MaxSpeed = 120.5;
    v.Active = true;
    v.Functions = std::vector<std::string>{"Licht", "Horn"};
    v.Options["railcom"] = true;
    list.push_back(std::move(v));
  }
  return list;
}

// The plan is built once before the loop, so only encoding is timed; summing the output sizes also
// keeps each result in use.
void BM_MarshalPlan(benchmark::State& state) {
  json::Value v = plan();
  size_t bytes = 0;
  for (auto _ : state) bytes += json::marshal(v)->size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MarshalPlan);

void BM_MarshalIndentPlan(benchmark::State& state) {
  json::Value v = plan();
  size_t bytes = 0;
  for (auto _ : state) bytes += json::marshalIndent(v, "", "  ")->size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MarshalIndentPlan);

// The indented text is prepared untimed, so whitespace is part of the input and of the bytes
// counted.
void BM_UnmarshalPlan(benchmark::State& state) {
  std::string text = *json::marshalIndent(plan(), "", "  ");
  for (auto _ : state) {
    // A fresh value per pass keeps one decode from meeting the content of the last; its
    // destruction falls within the measured time.
    json::Value v;
    benchmark::DoNotOptimize(json::unmarshal(text, v));
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_UnmarshalPlan);

// Each pass encodes and decodes, yet its text counts once: 100 kB of text adds 100 kB, not 200, so
// the rate covers both directions together.
void BM_RoundTripRecords(benchmark::State& state) {
  json::List<Vehicle> list = vehicles();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = *json::marshal(list);
    json::List<Vehicle> back;
    benchmark::DoNotOptimize(json::unmarshal(text, back));
    bytes += text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RoundTripRecords);

}  // namespace
}  // namespace talvor::jsonbench
