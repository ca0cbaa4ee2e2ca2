// Small layouts for the single-track chain tests: blocks joined end to end, flags set by hand.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/regeln.h"
#include "fahrstrasse/welt.h"

namespace talvor::fahrstrasse::einspurprobe {

inline follower::FollowerVia weiche(const std::string& id, int64_t pos = 0) {
  follower::FollowerVia v;
  v.ID = id;
  v.Itf = "s";
  v.Addr = static_cast<int64_t>(std::hash<std::string>{}(id) % 1000);
  v.Proto = "dcc";
  v.Pos = pos;
  return v;
}

struct Netz {
  follower::FahrKarte karte;
  dispatcher d;
  dispatchWorld w;
  regelSlots regeln;

  Netz() {
    w.karte = &karte;
    d.regeln = &regeln;
  }
  // The block, made 100 cm long when it is new.
  follower::FollowerBlock& block(const std::string& id) {
    follower::FollowerBlock& b = karte[id];
    if (b.Ends.size() < 2) {
      b.ID = id;
      b.CmLen = 100;
      b.Ends.resize(2);
    }
    return b;
  }
  follower::FollowerBlock& block(const std::string& id, double cm) {
    follower::FollowerBlock& b = block(id);
    b.CmLen = cm;
    return b;
  }
  // Single-track blocks.
  void einspur(std::initializer_list<std::string> ids) {
    for (const std::string& id : ids) block(id).Einspur = true;
  }
  // Joins end ea of a to end eb of b both ways, through the given turnouts.
  void verbinde(const std::string& a, int64_t ea, const std::string& b, int64_t eb,
                std::vector<follower::FollowerVia> vias = {}) {
    block(a);
    block(b);
    follower::FollowerHop hin;
    hin.Block = b;
    hin.ToEnd = eb;
    for (const auto& v : vias) hin.Via.push_back(v);
    karte[a].Ends[static_cast<size_t>(ea)].push_back(hin);
    follower::FollowerHop her;
    her.Block = a;
    her.ToEnd = ea;
    for (const auto& v : vias) her.Via.push_back(v);
    karte[b].Ends[static_cast<size_t>(eb)].push_back(her);
  }
  // Blocks in a row, each end 1 to the next one's end 0.
  void reihe(std::initializer_list<std::string> ids) {
    const std::vector<std::string> v(ids);
    for (size_t i = 0; i + 1 < v.size(); ++i) verbinde(v[i], 1, v[i + 1], 0);
  }
  // The map's hop from `a` into `b` (the first one).
  follower::FollowerHop hop(const std::string& a, const std::string& b) const {
    for (const auto& ende : karte.at(a).Ends)
      for (const auto& h : ende)
        if (h.Block == b) return h;
    return {};
  }
  // A held route for `train` from `from` along the blocks, each hop as the map has it.
  follower::heldRoute& route(const std::string& train, const std::string& from,
                             std::initializer_list<std::string> blocks, int64_t bookedTo) {
    std::vector<follower::routeHop> hops;
    std::string vor = from;
    for (const std::string& b : blocks) {
      const follower::FollowerHop h = hop(vor, b);
      follower::routeHop r;
      r.Block = h.Block;
      r.ToEnd = h.ToEnd;
      r.ConnCm = h.ConnCm;
      for (const auto& v : h.Via) r.Via.push_back(v);
      hops.push_back(r);
      vor = b;
    }
    follower::heldRoute& r = follower::storeHeld(d.held, d.genSeq, train, from, std::move(hops),
                                                 false, false, base::Time{});
    r.bookedTo = r.confirmedTo = bookedTo;
    for (int64_t i = 0; i <= bookedTo; ++i)
      d.resBlock[r.hops[static_cast<size_t>(i)].Block] = resEntry{train, -1};
    return r;
  }
  // A placed train without route: its block and the end its head points to.
  void steht(const std::string& train, const std::string& block, int64_t kopfEnde) {
    w.trainBlock[train] = block;
    w.blockOccupied[block] = true;
    w.nasen[train] = nasenStand{block, kopfEnde};
  }
};

}  // namespace talvor::fahrstrasse::einspurprobe
