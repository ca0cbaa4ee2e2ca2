// The shadow-station rotation of one tick: 5 working shadow stations of 6 storage tracks on a
// ring of 40 blocks with a platform at every eighth, 50 placed trains. Steady: every station
// has its free track, nothing is due. Search: the first station is full and its exit is
// closed, so each pass runs the whole departure search over its 6 stored trains.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "follower/halten.h"
#include "follower/lauf.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/fahren/bahnhoefe.h"
#include "server/follower/sbh.h"
#include "server/server.h"

namespace talvor::server {
namespace {

constexpr int kRing = 40;
constexpr int kStationen = 5;
constexpr int kGleise = 6;

// Wraps the index so that neighbours can be asked for without a check: ring(-1) is R39 and
// ring(40) is R0. An index below -40 would give a negative number.
std::string ring(int i) { return "R" + std::to_string((i + kRing) % kRing); }
// The map, the stations' block lists and the train placements all get their block names from here
// and from ring(), so that they agree.
std::string gleis(int st, int g) { return "S" + std::to_string(st) + "_" + std::to_string(g); }

// Driving map in which end 1 leads onward to end 0 of the next block. The tracks of station st
// leave onto ring block st * 8, so the exits are R0, R8, R16, R24 and R32.
follower::FahrKarte karte() {
  follower::FahrKarte k;
  auto block = [&k](const std::string& id) -> follower::FollowerBlock& {
    follower::FollowerBlock& b = k[id];
    b.ID = id;
    b.CmLen = 200;
    // One sensor as long as the block, with the block's own name as its address.
    b.Melders.push_back({"z21", id, 200, ""});
    b.Ends.resize(2);
    return b;
  };
  for (int i = 0; i < kRing; ++i) {
    follower::FollowerBlock& b = block(ring(i));
    b.Ends[1].push_back({.Block = ring(i + 1), .ToEnd = 0});
    b.Ends[0].push_back({.Block = ring(i - 1), .ToEnd = 1});
  }
  for (int st = 0; st < kStationen; ++st)
    for (int g = 0; g < kGleise; ++g) {
      follower::FollowerBlock& b = block(gleis(st, g));
      b.Ends[1].push_back({.Block = ring(st * 8), .ToEnd = 0});
      // The way back: end 0 of an exit block gets one hop per storage track beside the one to the
      // previous ring block, 7 in all.
      k[ring(st * 8)].Ends[0].push_back({.Block = gleis(st, g), .ToEnd = 1});
    }
  return k;
}

std::unique_ptr<Server> bauen() {
  ServerUmgebung u;
  // Only this one variable reads as set; any other name gives an empty string.
  u.env = [](std::string_view n) { return std::string(n == "DRAVO_DISPATCHER" ? "1" : ""); };
  u.prozessLog = [](std::string_view) {};
  u.bau = baustandFuer("1.0.2", "dev");
  u.laden = [](std::string_view version, base::Time jetzt) {
    project::File f = project::Default(version, jetzt);
    for (int st = 0; st < kStationen; ++st) {
      std::string gleise;
      // Builds the quoted list for the JSON below, for station 0 "S0_0","S0_1" and so on up to
      // "S0_5".
      for (int g = 0; g < kGleise; ++g) gleise += (g ? ",\"" : "\"") + gleis(st, g) + "\"";
      json::Value v;
      (void)json::unmarshal("{\"id\":\"sbh" + std::to_string(st) + "\",\"name\":\"Schatten " +
                                std::to_string(st) + "\",\"schatten\":true,\"sbhOn\":true," +
                                "\"sbhFrei\":1,\"blocks\":[" + gleise + "]}",
                            v);
      f.Stations.push_back(v);
      json::Value halt;
      (void)json::unmarshal("{\"id\":\"p" + std::to_string(st) + "\",\"name\":\"P" +
                                std::to_string(st) + "\",\"blocks\":[\"" + ring(st * 8 + 4) +
                                "\"]}",
                            halt);
      // The platforms lie halfway between two exits, at R4, R12, R20, R28 and R36, and carry no
      // "schatten" entry.
      f.Stations.push_back(halt);
    }
    return base::Result<project::File>(std::move(f));
  };
  return std::make_unique<Server>("1.0.2", "127.0.0.1:7061", "token", std::move(u));
}

// Enters a train both in the project and in the follower's run state, with the same block and
// forward end in each. The caller holds s.mu.
void zugDazu(Server& s, follower::followerLauf& lauf, const std::string& id,
             const std::string& block, bool eingelagert) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  project::Train t;
  t.ID = t.Name = id;
  t.LenCm = 40;
  t.Locos.push_back({"L" + id, false});
  project::TrainPlacement p;
  p.BlockID = block;
  p.ForwardEnd = 1;
  p.ParkedAt = eingelagert ? 1000 : 0;
  t.Placement = p;
  s.project.Trains.push_back(t);
  lauf.trainSt[id].BlockID = block;
  // On a storage track end 1 is the one that leads to the ring, so a stored train faces its exit.
  lauf.trainSt[id].ForwardEnd = 1;
  lauf.blockOcc[block] = true;
  lauf.autoSt[id].Mode = "auto";
}

// Stations 1 to 4 hold 4 stored trains each; station 0 holds 4, or 6 with its exit closed.
void aufbauen(Server& s, follower::followerLauf& lauf,
              bool suche) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  lauf.topo = karte();
  base::MutexLock lock(s.mu);
  int n = 0;
  for (int st = 0; st < kStationen; ++st) {
    // 4 trains leave 2 of the 6 tracks free; 6 trains leave none.
    const int belegt = st == 0 && suche ? kGleise : 4;
    for (int g = 0; g < belegt; ++g)
      zugDazu(s, lauf, "Z" + std::to_string(n++), gleis(st, g), true);
  }
  // Fills up to 50 trains, so the ring gets 30 in the steady case and 28 in the search case. Odd
  // indices keep them off the exits and platforms, which all have even ones.
  for (int i = 0; n < 50; i += 2) zugDazu(s, lauf, "Z" + std::to_string(n++), ring(i + 1), false);
  // R0 is the only block that station 0's tracks lead to, so locking it closes the exit for all
  // six. It must follow the assignment of lauf.topo, which would overwrite it.
  if (suche) lauf.topo[ring(0)].Locked = true;
  // Takes the shadow stations into operation once all trains are placed; the platforms are passed
  // over. The lock taken above is still held, as the Locked calls need.
  for (const auto& [block, st] : *s.bahnhoefe().stationsByBlockLocked())
    if (st->Schatten) s.automatik().betrieb().sbhBetriebAufnehmenLocked(st.get());
}

void laufen(benchmark::State& state, bool suche) {
  std::unique_ptr<Server> s = bauen();
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  aufbauen(*s, lauf, suche);
  // The time is read once and stands still for all passes, so no wait can run out between two of
  // them.
  const base::Time now = s->clock().now();
  // A copy taken after aufbauen, so each pass gets the occupancy of the placed trains; the sensor
  // occupancy stays empty.
  const follower::BlockBelegung bloecke = lauf.blockOcc;
  const follower::MelderBelegung melder;
  for (auto _ : state) {
    // The failed attempt's 5 s wait is taken back, so every pass searches again.
    lauf.sbh.letzteAbfahrt.clear();
    sbhTick(*s, lauf, bloecke, melder, now);
  }
  s->stop();
}

void BM_SbhTickRuhig(benchmark::State& state) { laufen(state, false); }
BENCHMARK(BM_SbhTickRuhig)->Unit(benchmark::kMicrosecond);

void BM_SbhTickSuche(benchmark::State& state) { laufen(state, true); }
BENCHMARK(BM_SbhTickSuche)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
