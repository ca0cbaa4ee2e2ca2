// A small layout for the dispatcher tests: blocks A, B and C in a row, the hop from A's end 1
// into B through turnout W1 (key "s|5|dcc", own sensor 7 on "s") and a track piece P1.
#pragma once

#include <chrono>
#include <string>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/regeln.h"
#include "fahrstrasse/welt.h"

namespace talvor::fahrstrasse::probe {

inline follower::FollowerVia weiche1() {
  follower::FollowerVia v;
  v.ID = "W1";
  v.Itf = "s";
  v.Addr = 5;
  v.Proto = "dcc";
  v.Pos = 1;
  v.FbItf = "s";
  v.FbAddr = "7";
  return v;
}
inline const std::string kW1 = "s|5|dcc";

inline follower::FollowerBlock block(const std::string& id, double cm = 100) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  b.Ends = {json::List<follower::FollowerHop>{}, json::List<follower::FollowerHop>{}};
  return b;
}

struct Anlage {
  follower::FahrKarte karte;
  dispatcher d;
  dispatchWorld w;
  routeRequest req;
  regelSlots regeln;
  base::Time t0 = base::Time::fromUnix(1'000'000);

  Anlage() {
    karte["A"] = block("A");
    karte["B"] = block("B");
    karte["C"] = block("C");
    follower::FollowerHop ab;
    ab.Block = "B";
    ab.ToEnd = 0;
    ab.ConnCm = 10;
    ab.Via.push_back(weiche1());
    follower::FollowerPiece p;
    p.ID = "P1";
    p.FbItf = "s";
    p.FbAddr = "9";
    ab.Pieces.push_back(p);
    karte["A"].Ends[1].push_back(ab);
    follower::FollowerHop ba;
    ba.Block = "A";
    ba.ToEnd = 1;
    karte["B"].Ends[0].push_back(ba);
    follower::FollowerHop bc;
    bc.Block = "C";
    bc.ToEnd = 0;
    karte["B"].Ends[1].push_back(bc);
    w.karte = &karte;
    w.jetzt = t0;
    d.regeln = &regeln;
    req.trainID = "T";
    req.from = "A";
    req.to = "C";
  }
  follower::FollowerHop& hopAB() { return karte["A"].Ends[1][0]; }
  follower::FollowerVia& w1() { return hopAB().Via[0]; }
  // A held route for T from A over B with the head in hop `kopf`.
  void haltRoute(const std::string& train, int64_t kopf, int64_t released = -1) {
    auto r = std::make_shared<follower::heldRoute>();
    r->from = "A";
    follower::routeHop h;
    h.Block = "B";
    h.Via = {w1()};
    h.Pieces = {hopAB().Pieces[0]};
    r->hops.push_back(h);
    r->headHop = kopf;
    r->releasedTo = released;
    d.held[train] = r;
  }
};

}  // namespace talvor::fahrstrasse::probe
