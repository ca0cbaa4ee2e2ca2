/*
 * Builds the graph of a plan and finds, for each end of a block, the blocks reached next and the
 * turnout positions needed on the way. The constructor works out the spans first, since everything
 * later relies on them. Nachbarn then starts a depth-first walk at each block end, stepping
 * between pieces whose ports lie within the catch distance. The walk shares one set of pieces in
 * use and one list of turnouts across all its levels, so each step must remove what it added
 * before the next alternative is tried. Ports, shapes and results are remembered, so the graph
 * reflects the plan as first read.
 */
#include <cmath>

#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

namespace {

bool nah(const Punkt& p, double x, double y) { return abstand(p.X, p.Y, x, y) < konst::kFangPx; }

}  // namespace

// Turnout 5 at "stamm" followed by 7 at "abzweig" gives "5:stamm|7:abzweig". The order counts, so
// the same turnouts met in another order form a different route.
std::string viaSignatur(const std::vector<ViaWeiche>& via) {
  std::string out;
  for (const ViaWeiche& v : via) {
    if (!out.empty()) out += '|';
    out += zahlText(v.ID) + ":" + v.Stellung;
  }
  return out;
}

bool enthaeltWeiche(const std::vector<ViaWeiche>& via, double id) {
  for (const ViaWeiche& v : via)
    if (v.ID == id) return true;
  return false;
}

graph NeuerGraph(Plan& plan) { return graph(plan); }

graph::graph(Plan& p) : plan(p), linien(p) {
  for (const Block& b : plan.Bloecke) {
    // A block without an anchor gets no spans, and so later an empty run and no neighbours.
    if (b.Anker.PieceID == 0) continue;
    spannen[b.ID] = linien.spannen(b.Anker.PieceID, b.Anker.Line, b.Anker.T);
  }
  // blockAt and the searches inside a piece look at one piece's spans at a time, walking the
  // blocks in plan order as a scan over all blocks would.
  for (const Block& b : plan.Bloecke) {
    auto it = spannen.find(b.ID);
    if (it == spannen.end()) continue;
    // The index points to the ids inside the plan's blocks, so these must stay in place as long as
    // the graph is used.
    for (const Spanne& s : it->second) spannenJeStueck_[s.PieceID].push_back({&b.ID, s});
  }
  // Must come last: the estimate needs the block runs, which are built from spannen and then
  // remembered.
  laengenSchaetzen();
}

const std::vector<BlockSpanne>& graph::spannenAuf(double pieceID) const {
  // One shared empty list lets the function return a reference for pieces without spans too.
  static const std::vector<BlockSpanne> kKeine;
  auto it = spannenJeStueck_.find(pieceID);
  return it == spannenJeStueck_.end() ? kKeine : it->second;
}

// Picks the nearest span on the given line. Inside a span the distance is 0; outside it is the
// gap, so t 0.53 is 0.03 from a span of 0.2 to 0.5. Gaps beyond the tolerance do not count, equal
// distances go to the block earlier in the plan, and an empty string means no block.
std::string graph::blockAt(int64_t line, double pieceID, double t) const {
  const std::string* best = nullptr;
  double bestD = 0;
  for (const BlockSpanne& bs : spannenAuf(pieceID)) {
    const Spanne& s = bs.spanne;
    if (s.Line != line) continue;
    double d = t < s.TLo ? s.TLo - t : t > s.THi ? t - s.THi : 0;
    if (d > konst::kBlockAtToleranzT) continue;
    if (!best || d < bestD) {
      best = bs.block;
      bestD = d;
    }
  }
  return best ? *best : std::string();
}

const std::vector<Port>& graph::weltPorts(const Instanz& piece) {
  auto it = ports.find(piece.ID);
  if (it != ports.end()) return it->second;
  return ports.emplace(piece.ID, WeltPortsFuer(plan, piece)).first->second;
}

std::shared_ptr<const Bauform> graph::bauform(const Instanz& piece) {
  // Id 0 does not identify a piece, so such shapes are built each time rather than shared through
  // the cache.
  if (piece.ID == 0) return std::make_shared<const Bauform>(BauformFuer(plan, piece));
  gemerkteBauform& m = bauformen_[piece.ID];
  // A remembered shape is rebuilt when the piece's kind has changed. Callers holding the old one
  // keep it alive through their shared pointer.
  if (!m.b || m.art != piece.Art) {
    m.art = piece.Art;
    m.b = std::make_shared<const Bauform>(BauformFuer(plan, piece));
  }
  return m.b;
}

std::vector<Nachbarschaft> graph::Nachbarn(const Block& block) {
  auto gemerkt = nachbarschaften_.find(block.ID);
  if (gemerkt == nachbarschaften_.end()) {
    // The walk always records, so a later request with recording on needs no second walk.
    ++berechnet.Nachbarschaften;
    gemerkt = nachbarschaften_.emplace(block.ID, nachbarnRechnen(block)).first;
  }
  // Works on a copy, so clearing the recorded points leaves the remembered result complete.
  std::vector<Nachbarschaft> out = gemerkt->second;
  if (!mitschreiben)
    for (Nachbarschaft& n : out) n.Besucht.clear();
  return out;
}

std::vector<Nachbarschaft> graph::nachbarnRechnen(const Block& block) {
  auto it = spannen.find(block.ID);
  if (it == spannen.end()) return {};
  std::vector<Blockende> enden = blockEndenMitSeite(linien, plan, it->second);
  std::vector<Nachbarschaft> out;
  for (const Blockende& e : enden) {
    Nachbarschaft n{e, {}, {}};
    // lauf records into whatever besucht points to; it is reset before n is moved away, so that no
    // pointer to the local object remains.
    besucht = &n.Besucht;
    auto laufVon = [&](double x, double y) {
      // The end's own piece counts as used from the start, which keeps the walk from turning back
      // into the block.
      std::set<double> pfad{e.PieceID};
      std::vector<ViaWeiche> via;
      lauf(0, block.ID, pfad, via, 0, x, y, 0, n.Nachbarn);
    };
    // An end in the middle of a piece is handled within that piece first: probe a little to both
    // sides for another block, then look further along the piece, and only then walk on from a
    // separation point. An end at the edge of the line starts the walk directly.
    if (e.T > konst::kLinienRandT && e.T < 1 - konst::kLinienRandT) {
      bool fertig = false;
      for (double dt : {konst::kProbeT, -konst::kProbeT}) {
        // The probe is kept off the outer edges of the line, so it stays on this piece even near
        // its end.
        double t = std::min(1 - konst::kLinienRandT, std::max(konst::kLinienRandT, e.T + dt));
        std::string b = blockAt(e.Line, e.PieceID, t);
        if (!b.empty() && b != block.ID) {
          n.Nachbarn.push_back({b, {}, Punkt{e.X, e.Y, 0, 0}});
          fertig = true;
          break;
        }
      }
      if (!fertig) {
        if (auto w = blockWeiterImStueck(block.ID, e)) {
          n.Nachbarn.push_back({w->BlockID, {}, w->Stelle});
        } else if (auto h = trennstelleHinaus(block.ID, e)) {
          laufVon(h->X, h->Y);
        }
      }
    } else {
      laufVon(e.X, e.Y);
    }
    besucht = nullptr;
    out.push_back(std::move(n));
  }
  return out;
}

// The index over all ports is built on the first call and then kept. It returns positions in the
// plan's piece list, not ids.
std::vector<size_t> graph::stueckeMitPortNahe(double x, double y) {
  if (!portIndex_) {
    portIndex_.emplace(konst::kFangPx);
    for (size_t i = 0; i < plan.Instanzen.size(); ++i)
      for (const Port& p : weltPorts(plan.Instanzen[i])) portIndex_->add(p.X, p.Y, i);
  }
  return portIndex_->nahe(x, y, konst::kFangPx);
}

// Explores everything that continues from (x, y) and appends the blocks found to out. pfad holds
// the pieces on the current path only, so another branch may use the same piece again.
void graph::lauf(int seg, const std::string& startBlock, std::set<double>& pfad,
                 std::vector<ViaWeiche>& via, int tiefe, double x, double y, double heading,
                 std::vector<Nachbar>& out) {
  // Limits the recursion on large or tangled layouts; branches that reach the limit end without a
  // result.
  if (tiefe > konst::kMaxLaufTiefe) return;
  if (besucht) besucht->push_back(Punkt{x, y, heading, seg});

  // Both pieces of the jump are marked as used, so the walk cannot jump straight back. Pieces
  // touching the starting point are still tried afterwards.
  if (auto s = uebergabeSprung(x, y); s && !pfad.contains(s->von) && !pfad.contains(s->nach)) {
    pfad.insert(s->von);
    pfad.insert(s->nach);
    lauf(0, startBlock, pfad, via, tiefe + 1, s->ziel.X, s->ziel.Y, 0, out);
    pfad.erase(s->von);
    pfad.erase(s->nach);
  }

  for (size_t pi : stueckeMitPortNahe(x, y)) {
    const Instanz& p = plan.Instanzen[pi];
    if (pfad.contains(p.ID)) continue;
    const std::vector<Port>& ps = weltPorts(p);
    bool getroffen = false;
    for (const Port& port : ps) {
      if (abstand(port.X, port.Y, x, y) < konst::kFangPx) {
        getroffen = true;
        break;
      }
    }
    if (!getroffen) continue;

    if (weichenArt(p.Art)) {
      if (enthaeltWeiche(via, p.ID)) continue;
      auto quelle = [this](const Instanz& i) { return bauform(i); };
      for (const Weichensegment& s : Weichensegmente(plan, p, quelle)) {
        // A segment can be entered at either end and is left at the other. Where several segments
        // meet at this point, each is followed with its own position in via.
        const Punkt* weiter = nah(s.A, x, y) ? &s.B : nah(s.B, x, y) ? &s.A : nullptr;
        if (!weiter) continue;
        pfad.insert(p.ID);
        via.push_back({p.ID, s.Stellung});
        lauf(0, startBlock, pfad, via, tiefe + 1, weiter->X, weiter->Y, 0, out);
        via.pop_back();
        pfad.erase(p.ID);
      }
    } else if (p.Art == "crossing") {
      kreuzungLaufen(p, seg, startBlock, pfad, via, tiefe, x, y, heading, out);
    } else if (Blockfaehig(p.Art)) {
      std::optional<BlockTreffer> treffer;
      if (auto lage = lageAufBauteil(linien, p.ID, x, y)) {
        std::string b = blockAt(lage->Line, p.ID, lage->T);
        if (!b.empty()) {
          treffer = BlockTreffer{b, Punkt{x, y, 0, 0}};
        } else {
          // With no block right at the entry, one may still begin further along the same piece,
          // beyond a separation point.
          treffer = blockHinterTrennstelle(lage->Line, seg, p.ID, lage->T, x, y, heading);
        }
      }
      if (treffer) {
        // Coming back to the starting block ends this branch, as a block is not its own neighbour.
        if (treffer->BlockID == startBlock) continue;
        std::string sig = viaSignatur(via);
        bool schon = false;
        // The same block is listed once per distinct turnout route, so reaching it through two
        // settings gives two entries.
        for (const Nachbar& n : out)
          if (n.BlockID == treffer->BlockID && viaSignatur(n.Via) == sig) schon = true;
        if (!schon) {
          out.push_back({treffer->BlockID, via, treffer->Stelle});
        }
        // A block found ends the walk in this direction; what lies behind it is not a direct
        // neighbour.
        continue;
      }
      // A piece without a block is passed through to the first port away from the entry, and only
      // that one is followed.
      for (const Port& port : ps) {
        if (abstand(port.X, port.Y, x, y) < konst::kFangPx) continue;
        pfad.insert(p.ID);
        lauf(0, startBlock, pfad, via, tiefe + 1, port.X, port.Y, 0, out);
        pfad.erase(p.ID);
        break;
      }
    }
  }
}

// Works like the turnout branch of lauf but adds nothing to via, so crossings do not appear in the
// route. The crossing stays in pfad during the step, which prevents passing it twice on one path.
void graph::kreuzungLaufen(const Instanz& crossing, int, const std::string& startBlock,
                           std::set<double>& pfad, std::vector<ViaWeiche>& via, int tiefe, double x,
                           double y, double, std::vector<Nachbar>& out) {
  auto quelle = [this](const Instanz& i) { return bauform(i); };
  for (const Weichensegment& s : Weichensegmente(plan, crossing, quelle)) {
    const Punkt* weiter = nah(s.A, x, y) ? &s.B : nah(s.B, x, y) ? &s.A : nullptr;
    if (!weiter) continue;
    pfad.insert(crossing.ID);
    lauf(0, startBlock, pfad, via, tiefe + 1, weiter->X, weiter->Y, 0, out);
    pfad.erase(crossing.ID);
  }
}

}  // namespace talvor::gleisgeometrie
