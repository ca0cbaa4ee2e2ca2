// The vehicles of the world: making them from the project, the fixed fall-back curves, speed
// and direction commands, moving along the map, and the sensors they cover.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "project/kurven.h"
#include "kennlinie/vertrauen.h"
#include "follower/ausdehnung.h"
#include "follower/drehscheibe.h"
#include "project/zug.h"
#include "server/simwelt/simwelt.h"

namespace talvor::server {

namespace drv = sirdal::driver;
namespace fw = follower;

namespace {

// Bounds the node changes of one advanceLocked call, so a ring of very short nodes cannot hold up
// a tick. Distance left after the last round is dropped.
constexpr int kHoechstKnotenProTakt = 50;

const project::Loco* lokMitId(const std::vector<project::Loco>& locos, const std::string& id) {
  for (const project::Loco& l : locos)
    if (l.ID == id) return &l;
  return nullptr;
}

}  // namespace

std::string simVehicle::String() const {
  if (path.empty()) return name + " (nirgends)";
  const simNode& v = path.front();
  const std::string wo = v.block.empty() ? "Weichenweg→" + v.toBlock : v.block;
  return base::sprintf("%s @ %s %.1f/%.1f cm", name, wo, v.head, v.length);
}

// Keeps the head far enough in for the whole train to stand in the block, and never past its end.
// With a train of 20 cm on a block of 100 cm, x = 5 becomes 20 and x = 130 becomes 100; a train of
// 150 cm gets 100.
double simKopfAufBlock(double x, double lenCm, double blockLen) {
  return std::max(std::min(lenCm, blockLen), std::min(x, blockLen));
}

// The drive address and the RailCom number are looked for separately, each from the first
// locomotive that has one, so they may come from different locomotives. Locomotive IDs missing
// from the project are passed over. Without a drive address there is no vehicle, since Drive could
// not reach it.
std::optional<simVehicle> simVehicleForTrain(
    const project::Train& train, std::shared_ptr<const project::TrainLearnedCurve> curve,
    const std::vector<project::Loco>& locos, const std::vector<project::Wagon>& wagons,
    const simRichtung& richtung) {
  simVehicle v;
  v.trainID = train.ID;
  v.name = train.Name;
  bool rcGefunden = false;
  for (const project::TrainVehicle& tv : train.Locos) {
    const project::Loco* l = lokMitId(locos, tv.ID);
    if (l == nullptr) continue;
    if (v.addr <= 0 && l->Address > 0) v.addr = l->Address;
    if (!rcGefunden && l->RailCom != "off") {
      const int64_t rc = project::rcNummerFuer(l->Protocol, l->Address, l->RailComAddress);
      if (rc > 0) {
        rcGefunden = true;
        v.rcAddr = rc;
        v.rcOhneRichtung = l->RailCom == "no_direction";
      }
    }
  }
  // With rcAus set, occupiedLocked reports address 0 for this vehicle: its sections are occupied,
  // but nobody is named.
  if (!rcGefunden) {
    v.rcAddr = -1;
    v.rcAus = true;
  }
  if (v.addr <= 0) return std::nullopt;
  v.lenCm = train.LenCm > 0 ? train.LenCm : 20;
  v.curve = std::move(curve);
  v.rev = richtung && richtung(v.addr) == "reverse";
  // Running in reverse with a first locomotive that is itself placed reversed cancels out: both
  // flags are true and the extent is asked for with false. Only when they differ is it asked for
  // with true.
  const bool ersteRev = !train.Locos.empty() && train.Locos.front().Rev;
  const follower::zugAusdehnung a =
      follower::zugAusdehnungFuer(&train, locos, wagons, v.rev != ersteRev);
  if (a.bekannt) {
    v.blindVornCm = a.blindVornCm;
    v.achsLenCm = a.achsLenCm;
    v.blindHintenCm = a.blindHintenCm;
  }
  return v;
}

// Builds one vehicle for each train that has a placement, stands in a block the map knows and has
// a drive address; others are left out silently. Each starts with a single node, even if the train
// is longer than its block.
std::vector<simVehicle> simVehiclesFromProject(const project::File& p, const fw::BlockKarte& blocks,
                                               const simRichtung& richtung) {
  std::vector<simVehicle> aus;
  for (const project::Train& t : p.Trains) {
    if (!t.Placement || t.Placement->BlockID.empty()) continue;
    auto b = blocks.find(t.Placement->BlockID);
    if (b == blocks.end()) continue;
    std::shared_ptr<const project::TrainLearnedCurve> curve;
    // The curve belongs to the train's first locomotive. It is copied, so the vehicle does not
    // depend on the project object it was made from.
    if (!t.Locos.empty() && !t.Locos.front().ID.empty())
      if (auto it = p.Eingelernt.find(t.Locos.front().ID); it != p.Eingelernt.end() && it->second)
        curve = std::make_shared<const project::TrainLearnedCurve>(*it->second);
    std::optional<simVehicle> v = simVehicleForTrain(t, curve, p.Locos, p.Wagons, richtung);
    if (!v) continue;
    const project::TrainPlacement& pl = *t.Placement;
    // The entry is the end opposite the one the train heads for. A valid ForwardEnd wins: 1 gives
    // entry 0. Otherwise Orient decides, flipped for a reversed first locomotive: Orient 1 with
    // Rev becomes 0 and gives entry 1. With neither, the train counts as having entered at end 0.
    int64_t entry = 0;
    if (pl.ForwardEnd && (*pl.ForwardEnd == 0 || *pl.ForwardEnd == 1)) {
      entry = 1 - *pl.ForwardEnd;
    } else if (pl.Orient) {
      int64_t d = *pl.Orient;
      if (!t.Locos.empty() && t.Locos.front().Rev) d = 1 - d;
      entry = 1 - d;
    }
    const double L = b->second.CmLen > 0 ? b->second.CmLen : 100;
    const double pos = pl.PosCm.value_or(0);
    simNode n;
    n.block = b->first;
    n.entry = entry;
    n.length = L;
    // PosCm counts from end 0, the head from the entry end. On a block of 100 cm, position 30 with
    // entry 1 gives a head of 70, which the clamp raises to 80 for a train of 80 cm.
    n.head = simKopfAufBlock(entry == 1 ? L - pos : pos, v->lenCm, L);
    v->path = {std::move(n)};
    aus.push_back(std::move(*v));
  }
  return aus;
}

// Gives the first locomotive of each train a straight line from step 1 to the top speed and
// returns how many trains were served. For 72 km/h at a scale of 87 the top is about 23 cm/s, so
// step 14 of 28 runs at about 11.5 cm/s.
int64_t simFesteKennlinienSetzen(project::File& p) {
  const double massstab = kennlinie::anlagenNenner(p);
  int64_t gezaehlt = 0;
  for (const project::Train& t : p.Trains) {
    const std::string lokId = t.Locos.empty() ? std::string() : t.Locos.front().ID;
    const project::Loco* l = lokId.empty() ? nullptr : lokMitId(p.Locos, lokId);
    const int64_t stufen = kennlinie::fahrstufenMaxOder(l, 28);
    if (stufen <= 0) continue;
    double v = t.SpeedKmh > 0 ? 27.77777777777778 * t.SpeedKmh / massstab : 0;
    // Written as negations so that a value that is not a number also ends at 40. An unset speed
    // gets 40 too, and so does one that is too high: 150 km/h at 87 would be about 48 cm/s.
    if (!(v > 0) || !(v < 40)) v = 40;
    project::TrainLearnedCurve c;
    c.CmPerS = project::StufenTabelle<double>::makeEmpty();
    c.Samples = project::StufenTabelle<int64_t>::makeEmpty();
    kennlinie::kennlinienUmstandStempeln(&c, &t, l, massstab);
    for (int64_t j = 1; j <= stufen; ++j) {
      c.CmPerS[std::to_string(j)] = static_cast<double>(j) * v / static_cast<double>(stufen);
      c.Samples[std::to_string(j)] = 1;
    }
    // Curves are stored by locomotive ID, so a train whose first locomotive has none cannot keep
    // one and is not counted.
    if (lokId.empty()) continue;
    project::LokKurveSetzen(&p, lokId, std::move(c));
    ++gezaehlt;
  }
  return gezaehlt;
}

// The command reaches every vehicle with this address, whatever the interface. The path is turned
// only when the direction really changes, so v.rev must be updated after that comparison. A
// repeated command with the same direction changes just the step, and an emergency stop sets it to
// 0.
void simWorld::Drive(const std::string&, drv::LocoCommand c) {
  base::MutexLock lock(mu);
  const bool rueck = c.Direction == "reverse";
  for (simVehicle& v : vehicles_) {
    if (v.addr != c.Address) continue;
    if (rueck != v.rev && !v.path.empty() && !v.path.front().block.empty()) {
      // Turning within the front block: the old end becomes the front, cut back into it.
      simNode n = v.path.front();
      n.entry = 1 - n.entry;
      // On a block of 100 cm with the head at 70 and a train of 20 cm, the old end lies at 50, so
      // the new head is 100 - 50 = 50. If the train reaches back beyond this block, its end is
      // taken at the block's entry and the nodes behind are dropped.
      n.head = n.length - std::max(0.0, v.path.front().head - v.lenCm);
      n.melders.clear();
      v.path = {std::move(n)};
      std::swap(v.blindVornCm, v.blindHintenCm);
    } else if (rueck != v.rev && !v.path.empty()) {
      // A real train turns wherever its front is: on a connection its old end becomes the
      // front and it runs back the way it came.
      v.path = umgedrehtLocked(v.path, v.lenCm);
      std::swap(v.blindVornCm, v.blindHintenCm);
    }
    v.rev = rueck;
    v.step = c.Emergency ? 0 : c.Speed;
  }
}

// Returns the path front first again, built from the rear node forward. The path must not be
// empty. Example: 10 cm into a connection of 30, behind it a block of 100 fully passed, train 40
// cm. The end lies 70 cm into the block, so the block becomes the front with head 30, and the
// connection follows with its full 30.
std::vector<simNode> simWorld::umgedrehtLocked(const std::vector<simNode>& path, double lenCm) {
  // Only the nodes under the train: the path is trimmed on node changes only.
  std::vector<simNode> unter;
  double rest = lenCm;
  for (const simNode& n : path) {
    unter.push_back(n);
    rest -= n.head;
    if (rest <= 0) break;
  }
  // Where the train's end lies in the rear node, from that node's entry end.
  const simNode& hinten = unter.back();
  // The rest has gone below zero by exactly the part of the rear node that the train does not
  // cover. If the path is shorter than the train it stays positive, and the end counts as lying at
  // the node's entry.
  const double heck = std::max(0.0, -rest);
  std::vector<simNode> neu;
  neu.reserve(unter.size());
  for (size_t j = unter.size(); j-- > 0;) {
    simNode n = unter[j];
    n.head = j + 1 == unter.size() ? n.length - heck : n.length;
    if (!n.block.empty()) {
      n.entry = 1 - n.entry;
    } else if (j + 1 < unter.size()) {
      // Back into the block it came from, by the end it left it.
      n.toBlock = unter[j + 1].block;
      n.toEnd = 1 - unter[j + 1].entry;
    } else {
      // Its rear on the connection: the block it came from is the one whose hop over the
      // turnouts as they lie leads along this connection.
      n.toBlock.clear();
      n.toEnd = 0;
      // The node behind has been trimmed by now, so the origin must be found from the map by
      // target, end and length. n is a copy, which is why hinten still holds the old target after
      // the clearing above. If nothing matches, toBlock stays empty and nextNodeLocked stops the
      // train there.
      for (const auto& [id, bd] : blocks_) {
        for (size_t e = 0; e < bd.b.Ends.size() && n.toBlock.empty(); ++e)
          for (const fw::FollowerHop& h : bd.b.Ends[e])
            if (h.Block == hinten.toBlock && h.ToEnd == hinten.toEnd && h.ConnCm > 0 &&
                std::abs(h.ConnCm - hinten.length) < 0.01 && viasLiegenLocked(h)) {
              n.toBlock = id;
              n.toEnd = static_cast<int64_t>(e);
              break;
            }
        if (!n.toBlock.empty()) break;
      }
    }
    neu.push_back(std::move(n));
  }
  return neu;
}

// A hop is passable when every wire command its turnouts need agrees with the last recorded value;
// one turnout may need several. Hand-set and spring turnouts are passed over and never block the
// way.
bool simWorld::viasLiegenLocked(const fw::FollowerHop& hop) {
  for (const fw::FollowerVia& via : hop.Via) {
    if (via.Hand || via.Spring) continue;
    for (const befehl& b : weichenDrahtLocked(via, via.Pos)) {
      const std::string key = simDrahtKey(via.Itf, b.addr, via.Proto);
      // A turnout still moving lies in no position; one never commanded counts as lying right.
      if (imUmlaufLocked(key)) return false;
      auto it = turnouts_.find(key);
      if (it != turnouts_.end() && it->second != b.wert) return false;
    }
  }
  return true;
}

std::optional<fw::FollowerHop> simWorld::drehscheibeHopLocked(const std::string& block,
                                                               int64_t ende) {
  // The turntables in order, each in its simulated position; the first hop found is taken.
  for (const fw::FollowerDrehscheibe& d : drehscheiben_) {
    // A position set in the simulation goes before the one the map carries.
    auto it = lagen_.find(d.ID);
    const int64_t lage = it != lagen_.end() ? it->second : d.Lage;
    if (std::optional<fw::drehscheibenHop> h = fw::drehscheibeHopFuer(&d, lage, block, ende, ""))
      return std::move(h->hop);
  }
  return std::nullopt;
}

std::optional<simNode> simWorld::blockKnotenLocked(const std::string& id, int64_t entry) {
  auto it = blocks_.find(id);
  if (it == blocks_.end()) return std::nullopt;
  simNode n;
  n.block = id;
  n.entry = entry;
  n.length = it->second.len;
  return n;
}

// Each empty result comes with its reason in grund, which advanceLocked keeps as the vehicle's
// stuck text. A block is left by the end opposite its entry; a connection leads to the target
// stored in the node.
std::optional<simNode> simWorld::nextNodeLocked(const simNode& vorn, std::string& grund) {
  if (!vorn.block.empty()) {
    auto it = blocks_.find(vorn.block);
    if (it == blocks_.end()) {
      grund = "Block " + vorn.block + " unbekannt";
      return std::nullopt;
    }
    const int64_t aus = 1 - vorn.entry;
    if (aus < 0 || aus >= static_cast<int64_t>(it->second.b.Ends.size())) {
      grund = base::sprintf("Block %s hat kein Ende %d", vorn.block, aus);
      return std::nullopt;
    }
    const fw::FollowerHop* hop = nullptr;
    // Declared out here because hop may point into it until the end of this branch.
    std::optional<fw::FollowerHop> dreh;
    const auto& hops = it->second.b.Ends[aus];
    // Turntables are asked only when the map lists no hop for this end. Otherwise the first hop in
    // map order whose turnouts all lie right is taken.
    if (hops.empty()) {
      dreh = drehscheibeHopLocked(vorn.block, aus);
      if (!dreh) {
        grund = "Prellbock am Ende von " + vorn.block;
        return std::nullopt;
      }
      if (viasLiegenLocked(*dreh)) hop = &*dreh;
    } else {
      for (const fw::FollowerHop& h : hops)
        if (viasLiegenLocked(h)) {
          hop = &h;
          break;
        }
    }
    if (hop == nullptr) {
      grund = "keine Weiche liegt passend hinter " + vorn.block;
      return std::nullopt;
    }
    // A connection with a length becomes a node of its own, carrying its target and its detectors.
    // Without one the train passes straight into the neighbouring block.
    if (hop->ConnCm > 0) {
      simNode n;
      n.length = hop->ConnCm;
      n.toBlock = hop->Block;
      n.toEnd = hop->ToEnd;
      n.melders = fw::hopMelders(*hop);
      return n;
    }
    std::optional<simNode> n = blockKnotenLocked(hop->Block, hop->ToEnd);
    if (!n) grund = "Nachbar " + hop->Block + " unbekannt";
    return n;
  }
  if (vorn.toBlock.empty()) {
    grund = "Verbindungsweg ohne Ziel";
    return std::nullopt;
  }
  std::optional<simNode> n = blockKnotenLocked(vorn.toBlock, vorn.toEnd);
  if (!n) grund = "Zielblock " + vorn.toBlock + " unbekannt";
  return n;
}

// Moves the front by x cm, across as many nodes as that takes. With the head at 90 of 100 and x =
// 15, the first round uses 10 and the next node gets the remaining 5. Where no way leads on, the
// front stays at the node's end, the rest of x is lost and the reason is kept.
void simWorld::advanceLocked(simVehicle& v, double x) {
  for (int runde = 0; runde < kHoechstKnotenProTakt && x > 0 && !v.path.empty(); ++runde) {
    simNode& vorn = v.path.front();
    const double rest = vorn.length - vorn.head;
    if (x <= rest) {
      vorn.head += x;
      v.stuck.clear();
      return;
    }
    vorn.head = vorn.length;
    x -= rest;
    std::string grund;
    std::optional<simNode> n = nextNodeLocked(vorn, grund);
    if (!n) {
      v.stuck = std::move(grund);
      return;
    }
    v.stuck.clear();
    // The insertion invalidates vorn, so the reference is taken anew in each round.
    v.path.insert(v.path.begin(), std::move(*n));
    // Drops the nodes the train has left. For 120 cm and heads of 0, 100, 80 and 60 the sum covers
    // the length at the third node, so the fourth goes.
    double r = v.lenCm;
    for (size_t i = 0; i < v.path.size(); ++i) {
      r -= v.path[i].head;
      if (r <= 0) {
        v.path.resize(i + 1);
        break;
      }
    }
  }
}

// The part that carries the address overwrites an entry; other parts only add a missing one, so
// they never wipe out an address already reported. Positions count from the block's end 0.
void simWorld::markMeldersLocked(const std::string& block, bool erster, int64_t addr, int64_t dir,
                                 double lo, double hi, belegung& m) {
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return;
  const blockDaten& d = it->second;
  if (d.spans) {
    bool railComGesetzt = false;
    for (const blockDaten::abschnitt& a : *d.spans) {
      // Both bounds are included: a vehicle reaching exactly to 50 occupies the sections 0 to 50
      // and 50 to 100, and the address goes to whichever comes first in the list.
      if (!(a.von <= hi && a.bis >= lo)) continue;
      // One section per vehicle reports the address: the first that holds the upper bound.
      if (erster && !railComGesetzt && a.von <= hi && hi <= a.bis) {
        m[a.key] = simOcc{addr, dir};
        railComGesetzt = true;
      } else {
        m.try_emplace(a.key, simOcc{});
      }
    }
    return;
  }
  // Without known sections the position cannot be resolved, so all detectors of the block report.
  for (const std::string& key : d.melderKeys) {
    if (erster)
      m[key] = simOcc{addr, dir};
    else
      m.try_emplace(key, simOcc{});
  }
}

namespace {

// The stretches of a block a vehicle stands on, over its whole length, in block coordinates.
struct simStrecke {
  double lo = 0, hi = 0;
};
// A list, since a long train on a loop can stand in the same block twice. On a block of 100 cm
// with head 30 and a train of 20 cm, entry 0 gives 10 to 30 and entry 1 gives 70 to 90.
std::vector<simStrecke> streckenIn(const simVehicle& v, const std::string& block) {
  std::vector<simStrecke> aus;
  double s = 0;
  for (const simNode& n : v.path) {
    if (s >= v.lenCm) break;
    const double len = std::min(n.head, v.lenCm - s);
    if (n.block == block && len > 0)
      aus.push_back(n.entry == 0 ? simStrecke{n.head - len, n.head}
                                 : simStrecke{n.length - n.head, n.length - n.head + len});
    s += n.head;
  }
  return aus;
}

}  // namespace

// Returns the vehicle v has run into, or null, and sets v back to the point of contact. Only a
// front inside a block is tested, not one on a connection. The pointer leads into vehicles_, so it
// holds only while the lock is kept and the list is unchanged.
const simVehicle* simWorld::auffahrenLocked(simVehicle& v) {
  if (v.path.empty() || v.path.front().block.empty()) return nullptr;
  simNode& vorn = v.path.front();
  // The front in block coordinates; it moves up from end 0, down from end 1.
  const double p = vorn.entry == 0 ? vorn.head : vorn.length - vorn.head;
  for (const simVehicle& w : vehicles_) {
    if (&w == &v || w.trainID == v.trainID) continue;
    for (const simStrecke& st : streckenIn(w, vorn.block)) {
      if (p < st.lo || p > st.hi) continue;
      // A real train stops where it meets the other one: it does not run through it.
      vorn.head = std::max(0.0, vorn.entry == 0 ? st.lo : vorn.length - st.hi);
      v.stuck = "aufgefahren auf " + w.name;
      return &w;
    }
  }
  return nullptr;
}

// Detectors notice only the stretch with axles, measured back from the front: 5 cm blind and 30 cm
// of axles give the window 5 to 35. Without a known axle length the whole vehicle counts.
void simWorld::occupiedLocked(const simVehicle& v, belegung& m) {
  double von = 0, bis = v.lenCm;
  if (v.achsLenCm > 0) {
    von = v.blindVornCm;
    bis = v.blindVornCm + v.achsLenCm;
  }
  const int64_t rc = v.rcAus ? 0 : v.rcAddr;
  double s = 0;
  bool erster = true;
  for (const simNode& n : v.path) {
    if (s >= bis) break;
    const double lo = std::max(s, von), hi = std::min(s + n.head, bis);
    if (!(hi > lo)) {
      s += n.head;
      continue;
    }
    // The address goes to the first node that holds axles, not simply to the front one: while only
    // the blind overhang has entered a new block, the block behind keeps reporting it.
    const bool rcKnoten = erster;
    erster = false;
    if (!n.block.empty()) {
      const int64_t dir = v.rcOhneRichtung ? -1 : 1 - n.entry;
      // f is the gap between the head and the start of the window within this node. With head 60
      // in a block of 100 cm and the window 5 to 35, entry 0 marks 25 to 55 and entry 1 marks 45
      // to 75.
      const double f = std::max(0.0, lo - s);
      double len = hi - lo;
      if (f + len > n.head) len = n.head - f;
      const double g = n.head;
      if (n.entry == 0)
        markMeldersLocked(n.block, rcKnoten, rc, dir, g - f - len, g - f, m);
      else
        markMeldersLocked(n.block, rcKnoten, rc, dir, n.length - g + f, n.length - g + f + len, m);
    } else {
      // On a connection all its detectors report, whichever part is covered, and the address goes
      // out without a direction.
      for (const fw::melderRef& r : n.melders) {
        const std::string key = simMelderKey(r.itf, r.addr);
        if (rcKnoten)
          m[key] = simOcc{rc, -1};
        else
          m.try_emplace(key, simOcc{});
      }
    }
    s += n.head;
  }
}

}  // namespace talvor::server
