// What the engine runs once a second for the fall-back of used turnouts: one pass over 500
// basic-position items with 20 trains placed on 200 blocks, each item checked against the
// reservations, its sensor and the trains' bodies. Half of the turnouts are reserved, the rest
// free and never used, so no run is started.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/strings.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/lauf.h"
#include "server/server.h"
#include "server/weichen/stelllauf.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

constexpr int kWeichen = 500;
constexpr int kBloecke = 200;
constexpr int kZuege = 20;

struct RueckfallBank {
  RueckfallBank() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    ServerUmgebung u;
    u.prozessLog = [](std::string_view) {};
    u.bau = baustandFuer("1.0.2", "dev");
    u.laden = [](std::string_view version, base::Time jetzt) {
      return base::Result<project::File>(project::Default(version, jetzt));
    };
    s = std::make_unique<Server>("1.0.2", "127.0.0.1:7062", "token", std::move(u));
    std::string insts;
    for (int i = 0; i < kWeichen; ++i)
      insts += base::sprintf(
          R"(%s{"id":%d,"type":"turnout_left","name":"W%d","swInterfaceId":"z","swAddr":%d,)"
          R"("fbAddr":"%d.%d","px":%d,"py":%d})",
          i ? "," : "", i + 1, i + 1, i + 1, i / 16 + 1, i % 16 + 1, 300 * (i % 25),
          300 * (i / 25));
    json::Value model;
    (void)json::unmarshal(R"({"settings":{"weichenRueckfall":true},"insts":[)" + insts + "]}",
                          model);
    project::Interface z;
    z.ID = "z";
    z.Name = "Z";
    z.DeviceID = 122;
    z.Capabilities = {"switch"};
    z.StandardFor = {"switch"};
    z.Enabled = true;
    {
      base::MutexLock lock(s->mu);
      s->project.Interfaces = {z};
      s->project.TrackPlan.Model = model;
      ++s->project.TrackPlan.Revision;
      s->hardwareOnline = true;
      for (int i = 0; i < kWeichen; ++i) s->project.TurnoutPos[std::to_string(i + 1)] = 1;
    }
    s->dispatcher = fahrstrasse::neuerDispatcher();
    // A ring of blocks, each hop over two or three of the turnouts.
    for (int b = 0; b < kBloecke; ++b) {
      follower::FollowerBlock blk;
      blk.ID = "B" + std::to_string(b);
      blk.CmLen = 100;
      blk.Ends.resize(2);
      follower::FollowerHop h;
      h.Block = "B" + std::to_string((b + 1) % kBloecke);
      h.ToEnd = 0;
      for (int w = b * kWeichen / kBloecke; w < (b + 1) * kWeichen / kBloecke; ++w) {
        follower::FollowerVia v;
        v.ID = std::to_string(w + 1);
        v.Name = "W" + v.ID;
        v.Itf = "z";
        v.Addr = w + 1;
        v.Proto = "dcc";
        v.Pos = 1;
        h.Via.push_back(v);
        if (w % 2 == 0) s->dispatcher->resTurnout[follower::turnoutKey(v)] = {"Z", 1};
      }
      blk.Ends[1].push_back(std::move(h));
      lauf.topo[blk.ID] = std::move(blk);
    }
    for (int t = 0; t < kZuege; ++t) {
      follower::followerTrainState& st = lauf.trainSt["T" + std::to_string(t)];
      st.BlockID = "B" + std::to_string(t * (kBloecke / kZuege));
      st.ForwardEnd = 1;
      st.PosCm = 50;
    }
  }
  std::unique_ptr<Server> s;
  follower::followerLauf lauf;
};

void BM_RueckfallTakt500Weichen(benchmark::State& state) {
  RueckfallBank b;
  base::Time t = base::Time::fromUnix(1000);
  // The first pass reads the plan's items; every later one runs on them.
  rueckfallTakt(*b.s, b.lauf, t);
  if (b.s->weichen().rueckfall.posten.size() != kWeichen)
    state.SkipWithError("the plan's turnouts are not all items");
  for (auto _ : state) {
    t = t.add(std::chrono::seconds(1));
    rueckfallTakt(*b.s, b.lauf, t);
  }
}
BENCHMARK(BM_RueckfallTakt500Weichen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace talvor::server
