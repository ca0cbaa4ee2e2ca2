// Automatic dispatch on a generated ring of 200 blocks with a station at every fourth block:
// one pass with 50 due trains, each standing in a station so that every target the search
// finds is occupied and refused; and the per-tick sign step of 20 driven trains.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "fahrstrasse/dispatcher.h"
#include "follower/lauf.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/server.h"

namespace talvor::server {
namespace {

// A multiple of 4, so the stations at B0, B4 up to B196 are evenly spaced around the ring. That
// makes 50 of them, which is also the most trains zuegeAufstellen can place: train 50 would get
// B200, a block the ring does not have.
constexpr int kBloecke = 200;

// End 1 of a block leads into end 0 of the next, and end 0 leads back into end 1 of the one
// before, so a train facing end 1 runs towards rising numbers.
follower::FahrKarte ring() {
  follower::FahrKarte k;
  // Adding kBloecke before the modulo keeps the neighbour below block 0 in range: id(-1) is 199 %
  // 200, so B199, and id(200) is B0, which closes the ring.
  const auto id = [](int i) { return "B" + std::to_string((i + kBloecke) % kBloecke); };
  for (int i = 0; i < kBloecke; ++i) {
    follower::FollowerBlock& b = k[id(i)];
    b.ID = id(i);
    b.CmLen = 120;
    b.Melders.push_back({"z21", std::to_string(i), 120, ""});
    b.Ends.resize(2);
    follower::FollowerHop vor;
    vor.Block = id(i + 1);
    vor.ToEnd = 0;
    b.Ends[1].push_back(vor);
    follower::FollowerHop zurueck;
    zurueck.Block = id(i - 1);
    zurueck.ToEnd = 1;
    b.Ends[0].push_back(zurueck);
  }
  return k;
}

std::unique_ptr<Server> bauen() {
  ServerUmgebung u;
  // Answers "1" for this one name and an empty string for others, so the real environment of the
  // machine does not influence the measurement.
  u.env = [](std::string_view n) { return std::string(n == "DRAVO_DISPATCHER" ? "1" : ""); };
  u.prozessLog = [](std::string_view) {};
  u.bau = baustandFuer("1.0.2", "dev");
  u.laden = [](std::string_view version, base::Time jetzt) {
    project::File f = project::Default(version, jetzt);
    // The step must match the i * 4 in zuegeAufstellen, otherwise the trains would not stand in
    // station blocks.
    for (int i = 0; i < kBloecke; i += 4) {
      json::Value st;
      (void)json::unmarshal("{\"id\":\"s" + std::to_string(i) + "\",\"name\":\"S" +
                                std::to_string(i) + "\",\"blocks\":[\"B" + std::to_string(i) +
                                "\"]}",
                            st);
      f.Stations.push_back(st);
    }
    return base::Result<project::File>(std::move(f));
  };
  return std::make_unique<Server>("1.0.2", "127.0.0.1:7061", "token", std::move(u));
}

// 50 trains, one in each station, facing end 1.
void zuegeAufstellen(Server& s, follower::followerLauf& lauf, int zuege)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::MutexLock lock(s.mu);
  for (int i = 0; i < zuege; ++i) {
    project::Train t;
    t.ID = "Z" + std::to_string(i);
    t.Name = t.ID;
    t.LenCm = 40;
    // Train 1 stands in B4 and train 49 in B196. The same block goes into the placement, the train
    // state and the occupancy, and the three have to agree.
    const std::string block = "B" + std::to_string(i * 4);
    project::TrainPlacement p;
    p.BlockID = block;
    p.ForwardEnd = 1;
    t.Placement = p;
    s.project.Trains.push_back(t);
    follower::followerTrainState st;
    st.BlockID = block;
    st.ForwardEnd = 1;
    // 100 of the block's 120 cm.
    st.PosCm = 100;
    lauf.trainSt[t.ID] = st;
    lauf.blockOcc[block] = true;
    follower::autoState a;
    a.Mode = "auto";
    a.On = true;
    a.Departed = true;
    lauf.autoSt[t.ID] = a;
  }
}

void BM_Dispatch50Zuege(benchmark::State& state) {
  std::unique_ptr<Server> s = bauen();
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  lauf.topo = ring();
  zuegeAufstellen(*s, lauf, 50);
  AutoBetrieb& b = s->automatik().betrieb();
  for (auto _ : state) {
    // Clears the due time before each pass, so that a time set by the previous pass cannot keep a
    // train out of this one. The small loop is part of the measured time.
    for (auto& [id, a] : lauf.autoSt) a.NextAt = {};
    b.maybeAutoDispatch(lauf, s->clock().now());
  }
  // Read after the loop, so it reflects the last pass: the trains left with a reason for waiting.
  // A count well below 50 would mean that the bench no longer measures refused searches.
  size_t wartend = 0;
  for (const auto& [id, a] : lauf.autoSt) wartend += a.WaitWhy.empty() ? 0 : 1;
  state.counters["wartend"] = static_cast<double>(wartend);
  s->stop();
}
BENCHMARK(BM_Dispatch50Zuege)->Unit(benchmark::kMillisecond);

void BM_Schild20Zuege(benchmark::State& state) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  std::unique_ptr<Server> s = bauen();
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  lauf.topo = ring();
  zuegeAufstellen(*s, lauf, 20);
  AutoBetrieb& b = s->automatik().betrieb();
  std::vector<std::shared_ptr<follower::heldRoute>> routen;
  for (int i = 0; i < 20; ++i) {
    auto r = std::make_shared<follower::heldRoute>();
    r->trainID = "Z" + std::to_string(i);
    r->from = "B" + std::to_string(i * 4);
    r->stelltBis = s->clock().now().add(std::chrono::seconds(2));
    // The dispatcher and routen share the same route object, so the step below works on the very
    // route that is held under the train's ID.
    s->dispatcher->held[r->trainID] = r;
    routen.push_back(r);
  }
  follower::goOrder order;
  for (auto _ : state) {
    // Taken once for the 20 steps, as the function called expects the central lock to be held. One
    // iteration is therefore one lock hold with 20 trains.
    base::MutexLock lock(s->mu);
    for (int i = 0; i < 20; ++i) {
      const std::string id = "Z" + std::to_string(i);
      zugZug z;
      // Finds train "Z" + i by its index, which relies on zuegeAufstellen having appended the
      // trains in this order to an empty list. The pointer stays valid only while nothing is
      // appended to Trains.
      z.train = &s->project.Trains[static_cast<size_t>(i)];
      z.st = &lauf.trainSt[id];
      z.now = s->clock().now();
      follower::autoState& a = lauf.autoSt[id];
      // Every pass a changed sign: the push and the table write are measured too.
      a.SchildSent.clear();
      b.rerouteUndSchildLocked(z, &a, *routen[static_cast<size_t>(i)], order, lauf, nullptr);
    }
  }
  s->stop();
}
BENCHMARK(BM_Schild20Zuege)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
