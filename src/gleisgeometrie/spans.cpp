/*
 * Grows a block from its anchor into a list of covered t ranges, by a breadth-first walk over
 * nodes of piece, line and section. A separator well inside a line cuts it into sections; one
 * close to a line end leaves the sections alone but stops the walk from leaving or entering there.
 * At an open line end the walk continues on pieces whose line ends lie nearby, and on those at the
 * far side of a seam that starts there. Piece index, lines, seams and line ends are each gathered
 * on first use and kept, so the plan must outlive the store.
 */
#include "gleisgeometrie/spans.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "gleisgeometrie/buehne.h"
#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

bool Blockfaehig(std::string_view kind) {
  return kind == "straight" || kind == "curve" || kind == "flex" || kind == "buffer" ||
         kind == "uncoupler";
}

// Only a JSON true lets blocks through; a missing field, a number or a text counts as no.
bool UebergabeBlockDurch(const Instanz& piece) {
  const json::Value* v = feld(piece.Rohes, "blockDurch");
  return v != nullptr && v->isBool() && v->asBool();
}

// With n = 5, t = 0.5 gives 0.5 * 4 = 2, so sample 2; t below 0 or above 1 ends at the first or
// last sample. For n = 0 the result 0 is not a valid index, so callers test for an empty line
// first.
size_t probeBei(size_t n, double t) {
  if (n == 0) return 0;
  double i = naechste(t * static_cast<double>(n - 1));
  // Written as a negation so that NaN also lands on sample 0. Both clamps must stand before the
  // cast, because converting NaN or an out-of-range double to size_t is undefined.
  if (!(i > 0)) return 0;
  if (i >= static_cast<double>(n - 1)) return n - 1;
  return static_cast<size_t>(i);
}

const Instanz* linienSpeicher::stueck(double pieceID) {
  if (!stueckeDa_) {
    stueckeDa_ = true;
    // try_emplace keeps the first piece when an id occurs twice. The stored pointers lead into the
    // plan's own list, which must therefore not grow or move.
    for (const Instanz& i : plan_->Instanzen) stuecke_.try_emplace(i.ID, &i);
  }
  auto it = stuecke_.find(pieceID);
  return it == stuecke_.end() ? nullptr : it->second;
}

// An unknown id is cached as an empty list too. References handed out stay valid while further
// pieces are added, since map nodes do not move; spannen relies on this when it holds one piece's
// lines and loads its neighbours'.
const std::vector<Linie>& linienSpeicher::linien(double pieceID) {
  auto it = nach_.find(pieceID);
  if (it != nach_.end()) return it->second;
  const Instanz* p = stueck(pieceID);
  std::vector<Linie> l = p ? Bauteillinien(*plan_, *p) : std::vector<Linie>{};
  return nach_.emplace(pieceID, std::move(l)).first->second;
}

std::optional<Punkt> linienSpeicher::sepPunkt(int64_t line, double pieceID, double t) {
  const std::vector<Linie>& l = linien(pieceID);
  if (l.empty()) return std::nullopt;
  // A line index the piece does not have falls back to its first line instead of failing.
  const Linie& li = line >= 0 && static_cast<size_t>(line) < l.size() ? l[line] : l[0];
  if (li.Pts.empty()) return std::nullopt;
  return li.Pts[probeBei(li.Pts.size(), t)];
}

// Takes the first match in plan order, not the closest one; spannen only asks whether there is
// one.
std::optional<double> linienSpeicher::sepNah(int64_t line, double pieceID, double x, double y) {
  for (const Trennstelle& s : plan_->Trennstellen) {
    if (s.PieceID != pieceID || s.Line != line) continue;
    auto p = sepPunkt(s.Line, pieceID, s.T);
    if (!p) continue;
    double d = abstand(p->X, p->Y, x, y);
    if (d < konst::kTrennFangPx) return d;
  }
  return std::nullopt;
}

std::vector<double> linienSpeicher::mittelSchnitte(int64_t line, double pieceID) {
  const std::vector<Linie>& l = linien(pieceID);
  if (line < 0 || static_cast<size_t>(line) >= l.size() || l[line].Pts.empty()) return {};
  const Punkt& erst = l[line].Pts.front();
  const Punkt& letzt = l[line].Pts.back();
  std::vector<double> out;
  for (const Trennstelle& s : plan_->Trennstellen) {
    if (s.PieceID != pieceID || s.Line != line) continue;
    auto p = sepPunkt(s.Line, pieceID, s.T);
    if (!p) continue;
    // A separator this close to either end does not cut the line; sepNah handles it as a barrier
    // at that end.
    if (abstand(p->X, p->Y, erst.X, erst.Y) >= konst::kTrennFangPx &&
        abstand(p->X, p->Y, letzt.X, letzt.Y) >= konst::kTrennFangPx)
      out.push_back(s.T);
  }
  // Separators come in plan order, but abschnitte chains the cuts and needs them ascending.
  std::sort(out.begin(), out.end());
  return out;
}

// Cuts at 0.3 and 0.7 give 0 to 0.3, 0.3 to 0.7 and 0.7 to 1. Without cuts the whole line is one
// section, so the list is never empty.
std::vector<Abschnitt> linienSpeicher::abschnitte(int64_t line, double pieceID) {
  std::vector<Abschnitt> out;
  double lo = 0;
  for (double c : mittelSchnitte(line, pieceID)) {
    out.push_back({lo, c});
    lo = c;
  }
  out.push_back({lo, 1});
  return out;
}

// A t exactly on a cut belongs to the lower section, because the first match wins: with one cut at
// 0.3, t = 0.3 gives section 0. A t outside 0 to 1 gives section 0 as well.
int linienSpeicher::abschnittBei(int64_t line, double pieceID, double t) {
  std::vector<Abschnitt> a = abschnitte(line, pieceID);
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k].Lo - konst::kTEps <= t && t <= a[k].Hi + konst::kTEps) return static_cast<int>(k);
  return 0;
}

const std::vector<nahtPaar>& linienSpeicher::durchNaehte() {
  if (naehteGelesen_) return naehte_;
  naehteGelesen_ = true;
  std::map<std::string, std::vector<const Instanz*>> gruppen;
  for (const Instanz& i : plan_->Instanzen) {
    if (i.Art != "uebergabe") continue;
    std::string marke = text(feld(i.Rohes, "marke"));
    // Pieces without a mark are left out, otherwise two unmarked ones would count as a pair.
    if (!marke.empty()) gruppen[marke].push_back(&i);
  }
  for (const auto& [marke, g] : gruppen) {
    // A mark carried by one piece or by three makes no seam, and both pieces of a pair must agree
    // to let blocks through.
    if (g.size() != 2 || !UebergabeBlockDurch(*g[0]) || !UebergabeBlockDurch(*g[1])) continue;
    auto pa = WeltPortsFuer(*plan_, *g[0]);
    auto pb = WeltPortsFuer(*plan_, *g[1]);
    if (pa.empty() || pb.empty()) continue;
    naehte_.push_back({Punkt{pa[0].X, pa[0].Y, 0, 0}, Punkt{pb[0].X, pb[0].Y, 0, 0}});
  }
  return naehte_;
}

std::optional<Punkt> linienSpeicher::blockDurchNaht(double x, double y) {
  for (const nahtPaar& n : durchNaehte()) {
    if (abstand(n.a.X, n.a.Y, x, y) < konst::kFangPx) return n.b;
    if (abstand(n.b.X, n.b.Y, x, y) < konst::kFangPx) return n.a;
  }
  return std::nullopt;
}

// The index holds both ends of every line under the piece's plan index. Its answers are only
// candidates, so spannen measures the distance again for each line.
std::vector<size_t> linienSpeicher::stueckeMitEndeNahe(double x, double y) {
  if (!enden_) {
    enden_.emplace(konst::kFangPx);
    for (size_t i = 0; i < plan_->Instanzen.size(); ++i) {
      for (const Linie& l : linien(plan_->Instanzen[i].ID)) {
        if (l.Pts.empty()) continue;
        enden_->add(l.Pts.front().X, l.Pts.front().Y, i);
        enden_->add(l.Pts.back().X, l.Pts.back().Y, i);
      }
    }
  }
  return enden_->nahe(x, y, konst::kFangPx);
}

std::vector<Spanne> linienSpeicher::spannen(double pieceID, double lineF, double t) {
  const Instanz* anker = stueck(pieceID);
  if (anker == nullptr) return {};
  // A turntable is covered whole and never searched further.
  if (IstBuehne(anker->Art)) return {Spanne{pieceID, 0, 0, 1}};
  if (!Blockfaehig(anker->Art)) return {};
  // The cast drops a fraction and is undefined for NaN or infinity, hence the test.
  int64_t line = std::isfinite(lineF) ? static_cast<int64_t>(lineF) : 0;

  using knoten = std::tuple<double, int64_t, int>;  // piece, line, section
  std::set<knoten> besucht;
  std::deque<knoten> schlange;
  knoten start{pieceID, line, abschnittBei(line, pieceID, t)};
  besucht.insert(start);
  schlange.push_back(start);
  std::vector<Spanne> out;
  while (!schlange.empty()) {
    auto [p, l, k] = schlange.front();
    schlange.pop_front();
    const Instanz* piece = stueck(p);
    if (piece == nullptr || !Blockfaehig(piece->Art)) continue;
    const std::vector<Linie>& ls = linien(p);
    // The anchor's line number comes unchecked from the plan; if the piece lacks that line, the
    // block has no spans.
    if (l < 0 || static_cast<size_t>(l) >= ls.size() || ls[l].Pts.empty()) continue;
    std::vector<Abschnitt> ab = abschnitte(l, p);
    if (k < 0 || static_cast<size_t>(k) >= ab.size()) continue;
    out.push_back(Spanne{p, l, ab[k].Lo, ab[k].Hi});
    for (double w : {ab[k].Lo, ab[k].Hi}) {
      const Punkt* e;
      if (w <= konst::kTEps) {
        e = &ls[l].Pts.front();
      } else if (w >= 1 - konst::kTEps) {
        e = &ls[l].Pts.back();
      } else {
        continue;  // a separator inside the line: the block ends here
      }
      // A separator at this end closes the block, also towards a seam.
      if (sepNah(l, p, e->X, e->Y)) continue;
      std::vector<Punkt> weiter{*e};
      if (auto n = blockDurchNaht(e->X, e->Y)) weiter.push_back(*n);
      for (const Punkt& q : weiter) {
        for (size_t ni : stueckeMitEndeNahe(q.X, q.Y)) {
          const Instanz& n = plan_->Instanzen[ni];
          if (n.ID == p || !Blockfaehig(n.Art)) continue;
          const std::vector<Linie>& nl = linien(n.ID);
          for (size_t m = 0; m < nl.size(); ++m) {
            const std::vector<Punkt>& pts = nl[m].Pts;
            if (pts.empty()) continue;
            double g;
            const Punkt* ende;
            if (abstand(pts.front().X, pts.front().Y, q.X, q.Y) < konst::kFangPx) {
              g = 0;
              ende = &pts.front();
            } else if (abstand(pts.back().X, pts.back().Y, q.X, q.Y) < konst::kFangPx) {
              g = 1;
              ende = &pts.back();
            } else {
              continue;
            }
            int64_t mi = static_cast<int64_t>(m);
            // The neighbour may carry a separator at its own end, which closes the joint just the
            // same.
            if (sepNah(mi, n.ID, ende->X, ende->Y)) continue;
            // g picks the neighbour's outer section: with one cut at 0.4, entering at g = 0 gives
            // section 0 and at g = 1 section 1.
            knoten kn{n.ID, mi, abschnittBei(mi, n.ID, g)};
            // Nodes are marked when queued, not when taken out, so a closed loop of track ends the
            // walk and no section is listed twice.
            if (besucht.insert(kn).second) schlange.push_back(kn);
          }
        }
      }
    }
  }
  return out;
}

std::vector<Spanne> BlockSpannen(const Plan& plan, const Block& block) {
  linienSpeicher s(plan);
  return s.spannen(block.Anker.PieceID, block.Anker.Line, block.Anker.T);
}

}  // namespace talvor::gleisgeometrie
