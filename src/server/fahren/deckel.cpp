// The caps of the layout and of the route ahead.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "server/fahren/tempo.h"

namespace talvor::server {

namespace {

// A candidate replaces the cap when there is none yet or it is strictly lower: the first of
// equal limits keeps its label. Labels and records are made only for a candidate that wins
// (the walk ahead tries up to three limits per hop every tick).
struct deckelWahl {
  tempoDeckel& d;
  template <class Label, class Grenze>
  void nimm(double v, Label label, Grenze grenze) {
    if (!(v > 0) || (d.capCmS > 0 && v >= d.capCmS)) return;
    d.capCmS = v;
    d.label = label();
    d.grenze = grenze();
  }
  template <class Text>
  void plan(double p, Text text) {
    if (d.planCmS > 0 && p >= d.planCmS) return;
    d.planCmS = p;
    d.planText = text();
  }
};

const FollowerBlock* blockIn(const blockKarte& blocks, const std::string& id) {
  auto it = blocks.find(id);
  return it == blocks.end() ? nullptr : &it->second;
}

double blockKmhCmS(const FollowerBlock* b, double d) {
  return b != nullptr && b->MaxKmh ? kmhZuCmS(*b->MaxKmh, d) : 0;
}

}  // namespace

tempoDeckel followerSpeedCapGrenze(const blockKarte& blocks, const heldRoute* route,
                                   const followerTrainState* st, const Train* train,
                                   const FollowerSpeed* speed, const stationMap* stations,
                                   const fahrstrasse::hopBloecke* hopB) {
  const double d = nennerVon(speed);
  tempoDeckel r;
  deckelWahl w{r};
  if (speed != nullptr) {
    const double v = kmhZuCmS(speed->Layout, d);
    w.nimm(v, [] { return std::string("Anlagen-Tempo"); },
           [&] { return grenzeBei("anlage", "", v, d); });
  }
  if (route == nullptr || st == nullptr) return r;
  if (route->rangier) {
    const double kmh = speed != nullptr && speed->Rangier > 0 ? speed->Rangier : 40;
    const double v = kmhZuCmS(kmh, d);
    w.nimm(v, [] { return std::string("Rangier-Tempo"); },
           [&] { return grenzeBei("rangier", "", v, d); });
  }
  const int64_t i = follower::hopIndex(route, st->BlockID);
  if (i == -2 || st->ForwardEnd < 0) return r;
  const double a = zugBremsA(train);
  const double c = a / 3;

  // The block of hop k of the route (-1: its start block).
  const auto hopBlock = [&](int64_t k) {
    return hopB ? hopB->hop(k)
                : blockIn(blocks, k < 0 ? route->from : route->hops[static_cast<size_t>(k)].Block);
  };
  // Hop i's block is the head's: hopIndex found it by that name.
  const FollowerBlock* hier = hopBlock(i);
  const auto hierName = [&] { return blockAnzeige(blocks, st->BlockID); };
  {
    const double v = blockKmhCmS(hier, d);
    w.nimm(v, [&] { return "Block-Tempo " + st->BlockID; },
           [&] { return grenzeBei("block", hierName(), v, d); });
    const double s = stationLimitCmS(stations, st->BlockID, speed);
    w.nimm(s, [&] { return "Bahnhofs-Tempo " + st->BlockID; },
           [&] { return grenzeBei("bahnhof", hierName(), s, d); });
  }

  // Limits ahead, each approached on a gentle braking curve. They are measured from the head's
  // block, the one looked up above: the hop index found for it names that very block (or the
  // start block, for -1).
  const FollowerBlock* start = hier;
  if (start != nullptr) {
    double dist = std::max(st->ForwardEnd == 1 ? start->CmLen - st->PosCm : st->PosCm, 0.0);
    for (size_t k = static_cast<size_t>(i + 1); k < route->hops.size(); ++k) {
      const routeHop& hop = route->hops[k];
      const FollowerBlock* b = hopBlock(static_cast<int64_t>(k));
      struct grenze {
        double v;
        const char* label;
        const char* art;
      };
      const grenze grenzen[] = {
          {hopWeichenLimitCmS(speed, hop), "Weichen-Tempo vor ", "weiche"},
          {blockKmhCmS(b, d), "Block-Tempo ", "block"},
          {stationLimitCmS(stations, hop.Block, speed), "Bahnhofs-Tempo ", "bahnhof"},
      };
      const double dd = std::max(dist, 0.0);
      for (const grenze& g : grenzen) {
        if (!(g.v > 0)) continue;
        const double brems = std::sqrt(g.v * g.v + 2 * c * dd);
        w.nimm(brems,
               [&] {
                 return base::sprintf("Tempo-Plan: sanft auf %s%s (in %.0f cm)", g.label,
                                      hop.Block, dist);
               },
               [&] { return grenzeBei(g.art, blockAnzeige(blocks, hop.Block), g.v, d); });
        const double p = std::max(g.v, -5 * c + std::sqrt(25 * c * c + g.v * g.v + 2 * c * dd));
        w.plan(p, [&] {
          return base::sprintf("lohnt nicht: %s%s in %.0f cm", g.label, hop.Block, dist);
        });
      }
      // Beyond this hop the distance runs through its connection and block.
      if (b == nullptr) break;
      dist += hop.ConnCm + b->CmLen;
    }
  }

  // The tail still on the entry turnouts or in the previous block.
  if (i >= 0 && hier != nullptr) {
    const routeHop& h = route->hops[static_cast<size_t>(i)];
    const std::string& prev = i == 0 ? route->from : route->hops[static_cast<size_t>(i - 1)].Block;
    const double t = hopWeichenLimitCmS(speed, h);
    double m = blockKmhCmS(hopBlock(i - 1), d);
    std::string klasse = "block";
    const double s = stationLimitCmS(stations, prev, speed);
    if (s > 0 && (m == 0 || m > s)) {
      m = s;
      klasse = "bahnhof";
    }
    if (t > 0 || m > 0) {
      const double gefahren = st->ForwardEnd == 0 ? hier->CmLen - st->PosCm : st->PosCm;
      const double zugCm = train != nullptr ? train->LenCm : 0;
      if (gefahren < zugCm + h.ConnCm) {
        w.nimm(t, [&] { return "Weichen-Tempo, Zugende noch auf der Weiche vor " + st->BlockID; },
               [&] { return grenzeBei("weiche", hierName(), t, d); });
        w.nimm(m, [&] { return "Tempo von " + prev + ", Zugende noch drin"; },
               [&] { return grenzeBei("zugende", blockAnzeige(blocks, prev), m, d); });
        if (r.grenze.TempoArt == "zugende") r.grenze.stufe = klasse;
      }
    }
  }
  return r;
}

double followerSpeedCapGrund(const blockKarte& blocks, const heldRoute* route,
                             const followerTrainState* st, const Train* train,
                             const FollowerSpeed* speed, const stationMap* stations) {
  return followerSpeedCapGrenze(blocks, route, st, train, speed, stations).capCmS;
}

}  // namespace talvor::server
