// A hand-built line of blocks and the window's neighbours recorded, for the window tests and
// the steps that change a held route under way.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/halten.h"
#include "server/fahrstrasse/fenster.h"

namespace talvor::server::fensterbank {

using follower::FollowerVia;
using follower::heldRoute;
using follower::routeHop;

// Builds the fixture for window tests in two halves: a line of blocks with its matching hop list,
// and a recorder wired into the neighbour callbacks. A test passes the recorder's dispatcher and
// neighbours to the window functions, then reads what they logged, queued or reserved. Time stands
// still at this fixed instant until a test changes `now`.
inline base::Time t0() { return base::Time::fromUnix(1800000000); }

inline FollowerVia motor(const std::string& id, int64_t addr, int64_t pos) {
  FollowerVia v;
  v.ID = id;
  v.Name = id;
  v.Itf = "z21";
  v.Addr = addr;
  v.Proto = "dcc";
  v.Pos = pos;
  return v;
}

// Starts from a motor turnout, then gives it address -1 and an empty interface, so it names no
// decoder output.
inline FollowerVia feder(const std::string& id, int64_t pos, bool facing = false) {
  FollowerVia v = motor(id, -1, pos);
  v.Itf.clear();
  v.Spring = true;
  v.Facing = facing;
  return v;
}

// A line B0 → B1 → … → B<n>, each block `cm` long, left by end 1 and entered by end 0; hop i
// enters B<i+1> over the given turnouts.
struct linie {
  follower::FahrKarte topo;
  std::vector<routeHop> hops;
  // Makes n + 1 blocks but n hops. `weichen` may be shorter than n; the remaining hops then have
  // no turnouts.
  linie(int n, double cm, const std::vector<std::vector<FollowerVia>>& weichen = {}) {
    for (int i = 0; i <= n; ++i) {
      follower::FollowerBlock b;
      b.ID = "B" + std::to_string(i);
      b.Name = b.ID;
      b.CmLen = cm;
      b.Ends.resize(2);
      topo[b.ID] = b;
    }
    for (int i = 0; i < n; ++i) {
      routeHop h;
      h.Block = "B" + std::to_string(i + 1);
      h.ToEnd = 0;
      if (static_cast<size_t>(i) < weichen.size()) h.Via = weichen[static_cast<size_t>(i)];
      follower::FollowerHop kh;
      kh.Block = h.Block;
      kh.ToEnd = 0;
      for (const FollowerVia& v : h.Via) kh.Via.push_back(v);
      // The map gets its own copy of the turnouts, so editing `hops` later leaves `topo`
      // unchanged. Only end 1 is linked, so no hop leads back.
      topo["B" + std::to_string(i)].Ends[1].push_back(kh);
      hops.push_back(h);
    }
  }
};

struct bank {
  std::unique_ptr<fahrstrasse::dispatcher> d = fahrstrasse::neuerDispatcher();
  std::vector<std::string> log;
  std::vector<std::string> logbuch;
  struct job {
    int64_t hop;
    int64_t gen;
    size_t vias;
  };
  std::vector<job> jobs;
  bool queueVoll = false;
  int geaendert = 0;
  base::Time stelltBis;
  project::LagenKarte lagen;
  std::vector<std::pair<std::string, int64_t>> gezeigt;
  int gespeichert = 0;
  fensterNachbarn n;
  // The callbacks capture `this` and `turnoutPos` points at a member, so a bank must stay where it
  // was built.
  bank() {
    n.now = t0();
    n.log = [this](const std::string& z) { log.push_back(z); };
    n.enqueueSwitchJob = [this](const std::string&, int64_t hop, int64_t gen,
                                const std::vector<FollowerVia>& v) {
      // A full queue refuses the job without recording it.
      if (queueVoll) return false;
      jobs.push_back({hop, gen, v.size()});
      return true;
    };
    n.weichenLiegenAb = [this](const std::vector<std::string>&, base::Time now) {
      // With `stelltBis` 3 s after the start, a call at 2 s returns that time, and one at 3 s
      // returns the zero time.
      return stelltBis.after(now) ? stelltBis : base::Time{};
    };
    n.routesGeaendert = [this] { ++geaendert; };
    n.logbuch = [this](const std::string& kind, const std::string&, const std::string& msg,
                       int sev) {
      logbuch.push_back(kind + "/" + std::to_string(sev) + ": " + msg);
    };
    n.turnoutPos = &lagen;
    n.broadcastTurnout = [this](const std::string& id, int64_t pos) {
      gezeigt.push_back({id, pos});
    };
    n.save = [this] { ++gespeichert; };
  }
  heldRoute& halten(const linie& l, int64_t booked, int64_t confirmed) {
    heldRoute& r = follower::storeHeld(d->held, d->genSeq, "T", "B0", l.hops, false, false, t0());
    r.zugName = "Zug T";
    r.bookedTo = booked;
    r.confirmedTo = confirmed;
    // `booked` is an inclusive index below the hop count: 1 reserves B1 and B2, -1 reserves
    // nothing. Reservations from an earlier call are not cleared here.
    for (int64_t i = 0; i <= booked; ++i) {
      d->resBlock[l.hops[static_cast<size_t>(i)].Block] = {"T", -1};
      for (const FollowerVia& v : l.hops[static_cast<size_t>(i)].Via)
        d->resTurnout[follower::turnoutKey(v)] = {"T", v.Pos};
    }
    return r;
  }
  int zeilen(const std::string& teil) const {
    int k = 0;
    // Counts matching lines, not occurrences within a line.
    for (const std::string& z : log) k += z.find(teil) != std::string::npos;
    return k;
  }
};

}  // namespace talvor::server::fensterbank
