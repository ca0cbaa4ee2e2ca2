// The frame tap per frame, as a driver's sending task pays it: with the live capture off (the
// flight recorder alone), with it on and two stream subscribers reading on their own threads,
// and the flight recorder's store on its own. Frames of 12 bytes over 8 hosts.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "dravo/frame_tap.h"
#include "server/diagnose/diagnose.h"

namespace talvor::server {
namespace {

const std::string kRahmen("\x20\xC1\x05\x00\x03\x40\x00\x00\x00\x00\x00\x01", 12);

std::vector<std::string> hosts() {
  std::vector<std::string> h;
  for (int i = 0; i < 8; ++i) h.push_back("192.168.0." + std::to_string(100 + i));
  return h;
}

// The tap installed as the server installs it, on an object of its own.
std::shared_ptr<protokollAufnahme> installieren(bool live) {
  auto a = std::make_shared<protokollAufnahme>(base::realClock());
  a->log.setLiveOn(live);
  dravo::SetFrameTap([a](dravo::FrameEvent ev) { a->rahmenMerken(std::move(ev)); });
  dravo::EnableFrameTap();
  return a;
}

void tippen(benchmark::State& state) {
  const std::vector<std::string> h = hosts();
  size_t i = 0;
  for (auto _ : state) dravo::TapFrame(h[i++ & 7], 11090, "udp", "tx", kRahmen);
  state.SetItemsProcessed(state.iterations());
}

void BM_TapAufnahmeAus(benchmark::State& state) {
  auto a = installieren(false);
  tippen(state);
  dravo::SetFrameTap({});
}
BENCHMARK(BM_TapAufnahmeAus);

void BM_TapAufnahmeAnZweiAbos(benchmark::State& state) {
  auto a = installieren(true);
  std::vector<rahmenAbo> abos;
  std::vector<std::thread> leser;
  for (int i = 0; i < 2; ++i) {
    rahmenAbo abo = a->log.subscribe().first;
    abos.push_back(abo);
    leser.emplace_back([abo] {
      while (abo.recv()) {
      }
    });
  }
  tippen(state);
  dravo::SetFrameTap({});
  for (rahmenAbo& abo : abos) {
    a->log.unsubscribe(abo);
    abo.close();
  }
  for (std::thread& t : leser) t.join();
}
BENCHMARK(BM_TapAufnahmeAnZweiAbos);

void BM_FlugschreiberMerken(benchmark::State& state) {
  flugschreiber fs(base::nowSystem());
  const std::vector<std::string> h = hosts();
  dravo::FrameEvent vorlage;
  vorlage.Port = 11090;
  vorlage.Transport = "udp";
  vorlage.Dir = "tx";
  vorlage.Raw = kRahmen;
  vorlage.Protokoll = "dravo";
  vorlage.At = base::nowSystem();
  size_t i = 0;
  for (auto _ : state) {
    dravo::FrameEvent ev = vorlage;
    ev.Host = h[i++ & 7];
    benchmark::DoNotOptimize(fs.merken(std::move(ev)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FlugschreiberMerken);

}  // namespace
}  // namespace talvor::server
