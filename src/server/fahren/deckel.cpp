// The caps of the layout and of the route ahead.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/format.h"
#include "server/fahren/tempo.h"

namespace talvor::server {

namespace {

using wahlArt = tempoDeckelWahl::art;

// The limits ahead a hop may have, in the order they are tried: their label and record class.
struct vorausArt {
  const char* label;
  const char* art;
};
constexpr vorausArt kVoraus[] = {
    {"Weichen-Tempo vor ", "weiche"},
    {"Block-Tempo ", "block"},
    {"Bahnhofs-Tempo ", "bahnhof"},
};

// A candidate replaces the cap when there is none yet or it is strictly lower: the first of
// equal limits keeps its label. What it is made of is kept; its label and record are made only
// when read (the walk ahead tries up to three limits per hop every tick).
struct deckelWahl {
  tempoDeckelWahl& d;
  void nimm(double v, tempoDeckelWahl::quelle q) {
    if (!(v > 0) || (d.capCmS > 0 && v >= d.capCmS)) return;
    d.capCmS = v;
    d.cap = q;
  }
  void plan(double p, tempoDeckelWahl::quelle q) {
    if (d.planCmS > 0 && p >= d.planCmS) return;
    d.planCmS = p;
    d.plan = q;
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

std::string tempoDeckelWahl::label() const {
  switch (cap.a) {
    case art::keine:
      return std::string();
    case art::anlage:
      return "Anlagen-Tempo";
    case art::rangier:
      return "Rangier-Tempo";
    case art::block:
      return "Block-Tempo " + st->BlockID;
    case art::bahnhof:
      return "Bahnhofs-Tempo " + st->BlockID;
    case art::voraus:
      return base::sprintf("Tempo-Plan: sanft auf %s%s (in %.0f cm)", kVoraus[cap.g].label,
                           route->hops[cap.k].Block, cap.dist);
    case art::weiche:
      return "Weichen-Tempo, Zugende noch auf der Weiche vor " + st->BlockID;
    case art::zugende:
      return "Tempo von " + *vorher + ", Zugende noch drin";
    case art::hand:
      return handLabel;
  }
  return std::string();
}

std::string tempoDeckelWahl::planText() const {
  switch (plan.a) {
    case art::voraus:
      return base::sprintf("lohnt nicht: %s%s in %.0f cm", kVoraus[plan.g].label,
                           route->hops[plan.k].Block, plan.dist);
    case art::hand:
      return handPlan;
    default:
      return std::string();
  }
}

void tempoDeckelWahl::grenzeIn(TempoGrenze& g) const {
  switch (cap.a) {
    case art::keine:
      grenzeLeeren(g);
      return;
    case art::anlage:
      server::grenzeIn(g, "anlage", "", cap.v, nenner);
      return;
    case art::rangier:
      server::grenzeIn(g, "rangier", "", cap.v, nenner);
      return;
    case art::block:
      server::grenzeIn(g, "block", blockAnzeige(*blocks, st->BlockID), cap.v, nenner);
      return;
    case art::bahnhof:
      server::grenzeIn(g, "bahnhof", blockAnzeige(*blocks, st->BlockID), cap.v, nenner);
      return;
    case art::voraus:
      server::grenzeIn(g, kVoraus[cap.g].art, blockAnzeige(*blocks, route->hops[cap.k].Block),
                       cap.v, nenner);
      return;
    case art::weiche:
      server::grenzeIn(g, "weiche", blockAnzeige(*blocks, st->BlockID), cap.v, nenner);
      return;
    case art::zugende:
      server::grenzeIn(g, "zugende", blockAnzeige(*blocks, *vorher), cap.v, nenner);
      g.stufe.assign(klasse);
      return;
    case art::hand:
      g = handGrenze;
      return;
  }
}

tempoDeckel tempoDeckelWahl::deckel() const {
  tempoDeckel r;
  r.capCmS = capCmS;
  r.label = label();
  r.planCmS = planCmS;
  r.planText = planText();
  grenzeIn(r.grenze);
  return r;
}

tempoDeckelWahl followerSpeedCapWahl(const blockKarte& blocks, const heldRoute* route,
                                     const followerTrainState* st, const Train* train,
                                     const FollowerSpeed* speed, const stationMap* stations,
                                     const fahrstrasse::hopBloecke* hopB) {
  const double d = nennerVon(speed);
  // An empty station list has no limit for any block: the walk ahead asks it nothing.
  if (stations != nullptr && stations->empty()) stations = nullptr;
  tempoDeckelWahl r;
  r.blocks = &blocks;
  r.route = route;
  r.st = st;
  r.nenner = d;
  deckelWahl w{r};
  if (speed != nullptr) {
    const double v = kmhZuCmS(speed->Layout, d);
    w.nimm(v, {.a = wahlArt::anlage, .v = v});
  }
  if (route == nullptr || st == nullptr) return r;
  if (route->rangier) {
    const double kmh = speed != nullptr && speed->Rangier > 0 ? speed->Rangier : 40;
    const double v = kmhZuCmS(kmh, d);
    w.nimm(v, {.a = wahlArt::rangier, .v = v});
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
  {
    const double v = blockKmhCmS(hier, d);
    w.nimm(v, {.a = wahlArt::block, .v = v});
    const double s = stationLimitCmS(stations, st->BlockID, speed);
    w.nimm(s, {.a = wahlArt::bahnhof, .v = s});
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
      const double grenzen[] = {
          hopWeichenLimitCmS(speed, hop),
          blockKmhCmS(b, d),
          stationLimitCmS(stations, hop.Block, speed),
      };
      const double dd = std::max(dist, 0.0);
      for (uint8_t g = 0; g < std::size(grenzen); ++g) {
        const double gv = grenzen[g];
        if (!(gv > 0)) continue;
        const tempoDeckelWahl::quelle q{.a = wahlArt::voraus, .g = g, .k = k, .v = gv, .dist = dist};
        const double brems = std::sqrt(gv * gv + 2 * c * dd);
        w.nimm(brems, q);
        const double p = std::max(gv, -5 * c + std::sqrt(25 * c * c + gv * gv + 2 * c * dd));
        w.plan(p, q);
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
    const char* klasse = "block";
    const double s = stationLimitCmS(stations, prev, speed);
    if (s > 0 && (m == 0 || m > s)) {
      m = s;
      klasse = "bahnhof";
    }
    if (t > 0 || m > 0) {
      const double gefahren = st->ForwardEnd == 0 ? hier->CmLen - st->PosCm : st->PosCm;
      const double zugCm = train != nullptr ? train->LenCm : 0;
      if (gefahren < zugCm + h.ConnCm) {
        w.nimm(t, {.a = wahlArt::weiche, .v = t});
        w.nimm(m, {.a = wahlArt::zugende, .v = m});
        // Only this candidate's record is of class "zugende": its place and class.
        if (r.cap.a == wahlArt::zugende) {
          r.vorher = &prev;
          r.klasse = klasse;
        }
      }
    }
  }
  return r;
}

tempoDeckel followerSpeedCapGrenze(const blockKarte& blocks, const heldRoute* route,
                                   const followerTrainState* st, const Train* train,
                                   const FollowerSpeed* speed, const stationMap* stations,
                                   const fahrstrasse::hopBloecke* hopB) {
  return followerSpeedCapWahl(blocks, route, st, train, speed, stations, hopB).deckel();
}

double followerSpeedCapGrund(const blockKarte& blocks, const heldRoute* route,
                             const followerTrainState* st, const Train* train,
                             const FollowerSpeed* speed, const stationMap* stations) {
  return followerSpeedCapGrenze(blocks, route, st, train, speed, stations).capCmS;
}

}  // namespace talvor::server
