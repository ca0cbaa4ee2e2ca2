// The dispatch world of one train on a generated map of 500 blocks with 20 placed trains (the
// tick builds one every 100 ms), and one gate call (the search makes one per pushed hop).
#include <benchmark/benchmark.h>

#include <string>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/weltbau.h"

namespace talvor::fahrstrasse {
namespace {

constexpr int kBloecke = 500;
constexpr int kZuege = 20;

std::string bid(int i) { return "B" + std::to_string(i % kBloecke); }

struct Lage {
  follower::FahrKarte karte;
  follower::ZugStaende trainSt;
  follower::BlockBelegung bloecke;
  follower::MelderBelegung melder;
  weltQuellen q;

  Lage() {
    // A ring of blocks; each block's end 1 leads to the next over one turnout with its own
    // sensor and a track piece, end 0 back to the previous one.
    auto tab = std::make_shared<WeichenTabellen>();
    for (int i = 0; i < kBloecke; ++i) {
      follower::FollowerBlock b;
      b.ID = bid(i);
      b.CmLen = 120;
      follower::FollowerMelder m;
      m.Itf = "z";
      m.Addr = std::to_string(i) + ".1";
      m.LenCm = 120;
      b.Melders.push_back(m);
      b.Ends = {json::List<follower::FollowerHop>{}, json::List<follower::FollowerHop>{}};
      follower::FollowerHop vor;
      vor.Block = bid(i + 1);
      vor.ToEnd = 0;
      vor.ConnCm = 15;
      follower::FollowerVia v;
      v.ID = "W" + std::to_string(i);
      v.Itf = "z";
      v.Addr = i + 1;
      v.Proto = "dcc";
      v.Pos = i % 2;
      v.FbItf = "z";
      v.FbAddr = std::to_string(i) + ".2";
      vor.Via.push_back(v);
      follower::FollowerPiece p;
      p.ID = "P" + std::to_string(i);
      p.FbItf = "z";
      p.FbAddr = std::to_string(i) + ".3";
      vor.Pieces.push_back(p);
      b.Ends[1].push_back(vor);
      follower::FollowerHop zurueck;
      zurueck.Block = bid(i + kBloecke - 1);
      zurueck.ToEnd = 1;
      b.Ends[0].push_back(zurueck);
      karte[b.ID] = b;
      (*tab)[v.ID] = {{{.Addr = i + 1, .Wert = 0, .Ext = false}},
                      {{.Addr = i + 1, .Wert = 1, .Ext = false}}};
      q.turnoutPos[v.ID] = i % 2;
    }
    q.weichenTab = tab;
    for (int z = 0; z < kZuege; ++z) {
      const int i = z * (kBloecke / kZuege);
      follower::followerCandidate c;
      c.trainID = "Z" + std::to_string(z);
      c.block = bid(i);
      c.fwd = 1;
      c.lenCm = 150;
      c.addr = z + 1;
      q.platziert.push_back(c);
      follower::followerTrainState& st = trainSt[c.trainID];
      st.BlockID = c.block;
      st.ForwardEnd = 1;
      st.PosCm = 100;
      bloecke[c.block] = true;
      melder["z"][std::to_string(i) + ".1"] = true;
      melder["z"][std::to_string(i + kBloecke - 1) + ".2"] = true;
    }
    for (int i = 0; i < kBloecke; ++i) melder["z"].try_emplace(std::to_string(i) + ".1", false);
  }
};

void BM_DispatchWelt500Bloecke20Zuege(benchmark::State& state) {
  Lage l;
  dispatcher d;
  for (auto _ : state) {
    weltErgebnis e =
        dispatchWeltBauen(&d, "Z3", l.karte, l.trainSt, l.bloecke, l.melder, nullptr, {}, l.q);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_DispatchWelt500Bloecke20Zuege)->Unit(benchmark::kMicrosecond);

void BM_EinTorAufruf(benchmark::State& state) {
  Lage l;
  dispatcher d;
  weltErgebnis e =
      dispatchWeltBauen(&d, "Z3", l.karte, l.trainSt, l.bloecke, l.melder, nullptr, {}, l.q);
  // A free hop: every check runs to its end.
  const follower::FollowerHop& hop = l.karte[bid(80)].Ends[1][0];
  for (auto _ : state) {
    torAntwort a = d.hopPassableGrund(hop.Block, l.karte, 300, e.req, hop, e.welt);
    benchmark::DoNotOptimize(a);
  }
  if (!d.hopPassableGrund(hop.Block, l.karte, 300, e.req, hop, e.welt).frei)
    state.SkipWithError("der Hop ist nicht frei");
}
BENCHMARK(BM_EinTorAufruf);

}  // namespace
}  // namespace talvor::fahrstrasse
