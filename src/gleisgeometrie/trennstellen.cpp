// Blocks inside pieces, block ends at separators, and handover pairs.
#include <cmath>
#include <limits>

#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

namespace {

// The probes beside t, kept inside the line.
double vorwaerts(double t) { return std::min(1 - konst::kLinienRandT, t + konst::kProbeT); }
double rueckwaerts(double t) { return std::max(konst::kLinienRandT, t - konst::kProbeT); }

// The sign is tested before the cast, which would turn a negative line into a huge index.
const Linie* linieOderNichts(const std::vector<Linie>& ls, int64_t line) {
  if (line < 0 || static_cast<size_t>(line) >= ls.size()) return nullptr;
  return &ls[line];
}

}  // namespace

// Drops a perpendicular from the point onto each segment and keeps the nearest foot; the result is
// the samples before that foot, then the foot itself. For samples (0,0), (10,0), (20,0) and the
// point (13,2), the second segment wins with t = 0.3 and distance 2, giving (0,0), (10,0), (13,0).
// Fewer than two samples, or a nearest foot at kFangPx or beyond, give nothing.
std::optional<std::vector<Punkt>> laufBisPunkt(const std::vector<Punkt>& s, double x, double y) {
  std::optional<size_t> best;
  double bestD = 0;
  Punkt fuss;
  for (size_t i = 1; i < s.size(); ++i) {
    double dx = s[i].X - s[i - 1].X, dy = s[i].Y - s[i - 1].Y;
    double ll = dx * dx + dy * dy;
    // Two equal samples form a segment of length zero; its start serves as the foot, which avoids
    // dividing by zero.
    double t = ll > 0 ? ((x - s[i - 1].X) * dx + (y - s[i - 1].Y) * dy) / ll : 0;
    t = std::min(1.0, std::max(0.0, t));
    Punkt f{s[i - 1].X + t * dx, s[i - 1].Y + t * dy, 0, 0};
    double d = abstand(f.X, f.Y, x, y);
    if (!best || d < bestD) {
      best = i;
      bestD = d;
      fuss = f;
    }
  }
  if (!best || bestD >= konst::kFangPx) return std::nullopt;
  std::vector<Punkt> out(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(*best));
  out.push_back(fuss);
  return out;
}

// Works on a copy, so the cached line keeps its direction; only the order changes, not the values
// inside each sample.
std::vector<Punkt> umgedreht(std::vector<Punkt> samples) {
  std::reverse(samples.begin(), samples.end());
  return samples;
}

// Looks from t towards 0 (richtung below 0) or towards 1 for the nearest span of a block other
// than ohne, and returns that block with the span's facing bound. From t = 0.5 downwards, spans
// ending at 0.2 and 0.4 have gaps 0.3 and 0.1, so the second wins with 0.4.
std::optional<std::pair<std::string, double>> graph::blockImStueck(int64_t line, int richtung,
                                                                   const std::string& ohne,
                                                                   double pieceID, double t) const {
  std::optional<std::pair<std::string, double>> best;
  double bestGap = 0;
  for (const BlockSpanne& bs : spannenAuf(pieceID)) {
    const Spanne& s = bs.spanne;
    if (*bs.block == ohne || s.Line != line) continue;
    double gap = richtung < 0 ? t - s.THi : s.TLo - t;
    double grenze = richtung < 0 ? s.THi : s.TLo;
    // A negative gap means the span reaches past t or lies on the other side. The tolerance still
    // admits a span that starts right at t.
    if (gap < -konst::kTEps) continue;
    if (!best || gap < bestGap) {
      best = std::pair{*bs.block, grenze};
      bestGap = gap;
    }
  }
  return best;
}

// The given position and heading serve only as a fallback for a missing or empty line; otherwise
// the line's own sample is returned.
Punkt graph::punktBei(int64_t line, int seg, double pieceID, double t, double x, double y,
                      double heading) {
  const Linie* l = linieOderNichts(linien.linien(pieceID), line);
  if (l == nullptr || l->Pts.empty()) return Punkt{x, y, heading, seg};
  const Punkt& p = l->Pts[probeBei(l->Pts.size(), t)];
  return p;
}

std::optional<BlockTreffer> graph::blockHinterTrennstelle(int64_t line, int seg, double pieceID,
                                                          double t, double x, double y,
                                                          double heading) {
  // The search runs into the piece, away from the nearer line end: t = 0.98 looks towards 0, t =
  // 0.02 towards 1.
  auto b = blockImStueck(line, t >= 0.5 ? -1 : 1, "", pieceID, t);
  if (!b) return std::nullopt;
  return BlockTreffer{b->first, punktBei(line, seg, pieceID, b->second, x, y, heading)};
}

// Probes just beside t on both sides. The way out is the side without a block, provided the other
// side belongs to this block; 0 means there is no clear way out, for example because another block
// follows directly.
int graph::hinausRichtung(const std::string& block, int64_t line, double pieceID, double t) const {
  std::string f = blockAt(line, pieceID, vorwaerts(t));
  std::string r = blockAt(line, pieceID, rueckwaerts(t));
  if (f == block && r.empty()) return -1;
  if (r == block && f.empty()) return 1;
  return 0;
}

// Crosses a stretch without a block on the same line: if the block ends at 0.4 and the next one
// begins at 0.7, the hit is that next block at the sample for 0.7.
std::optional<BlockTreffer> graph::blockWeiterImStueck(const std::string& block,
                                                       const Blockende& e) {
  int r = hinausRichtung(block, e.Line, e.PieceID, e.T);
  if (r == 0) return std::nullopt;
  auto b = blockImStueck(e.Line, r, block, e.PieceID, e.T);
  if (!b) return std::nullopt;
  return BlockTreffer{b->first, punktBei(e.Line, 0, e.PieceID, b->second, e.X, e.Y, 0)};
}

std::optional<Punkt> graph::trennstelleHinaus(const std::string& block, const Blockende& e) {
  const Linie* l = linieOderNichts(linien.linien(e.PieceID), e.Line);
  if (l == nullptr || l->Pts.size() < 2) return std::nullopt;
  int r = hinausRichtung(block, e.Line, e.PieceID, e.T);
  if (r == 0) return std::nullopt;
  // The line end on the free side marks the direction out of the block; it is not the position of
  // the separator.
  const Punkt& p = r < 0 ? l->Pts.front() : l->Pts.back();
  return Punkt{p.X, p.Y, 0, 0};
}

// Finds a line that passes under (x, y) away from its ends and has a block on just one side of
// that point. The path returned covers the side without a block, from the line's outer end up to
// the point. Turnouts and the pieces in ohne are passed over, and the first match in plan order
// wins.
std::optional<StueckRest> graph::stueckAbMitte(const std::set<double>& ohne, double x, double y) {
  for (const Instanz& p : plan.Instanzen) {
    if (ohne.contains(p.ID) || weichenArt(p.Art)) continue;
    const std::vector<Linie>& ls = linien.linien(p.ID);
    for (size_t j = 0; j < ls.size(); ++j) {
      const std::vector<Punkt>& pts = ls[j].Pts;
      if (pts.size() < 2) continue;
      auto bis = laufBisPunkt(pts, x, y);
      if (!bis) continue;
      auto lage = lageAufBauteil(linien, p.ID, x, y);
      // The position lookup must settle on this same line, so that lage->T fits the samples being
      // cut. Points too near an end do not count as the middle.
      if (!lage || lage->Line != static_cast<int64_t>(j) || lage->T <= konst::kLinienRandT ||
          lage->T >= 1 - konst::kLinienRandT)
        continue;
      int64_t jl = static_cast<int64_t>(j);
      bool vorn = !blockAt(jl, p.ID, vorwaerts(lage->T)).empty();
      bool hinten = !blockAt(jl, p.ID, rueckwaerts(lage->T)).empty();
      // With the block ahead, the free part is the start of the line, which bis already holds; in
      // the opposite case the line is walked from its other end.
      if (vorn && !hinten) return StueckRest{std::move(*bis), p.ID};
      if (!vorn && hinten) {
        if (auto r = laufBisPunkt(umgedreht(pts), x, y)) return StueckRest{std::move(*r), p.ID};
      }
    }
  }
  return std::nullopt;
}

const Instanz* graph::uebergabePartner(const Instanz& piece) const {
  std::string marke = text(feld(piece.Rohes, "marke"));
  if (marke.empty()) return nullptr;
  std::vector<const Instanz*> mit;
  for (const Instanz& i : plan.Instanzen)
    if (i.Art == "uebergabe" && text(feld(i.Rohes, "marke")) == marke) mit.push_back(&i);
  // A mark links exactly two pieces; a third one with the same mark leaves all of them without a
  // partner.
  if (mit.size() != 2) return nullptr;
  for (const Instanz* i : mit)
    if (i->ID != piece.ID) return i;
  return nullptr;
}

// Each piece of a pair adds its own entry, A to B and B to A, so uebergabeSprung only has to
// compare the near side. Unlike the seams in durchNaehte, these pairs do not depend on blockDurch.
// The flag is set first so that an empty result is not gathered again.
const std::vector<fertigeUebergabe>& graph::fertigeUebergaben() {
  if (uebergabenDa_) return uebergaben_;
  uebergabenDa_ = true;
  for (const Instanz& i : plan.Instanzen) {
    if (i.Art != "uebergabe") continue;
    const Instanz* partner = uebergabePartner(i);
    if (partner == nullptr) continue;
    fertigeUebergabe u;
    u.von = i.ID;
    u.nach = partner->ID;
    if (const auto& ps = weltPorts(i); !ps.empty()) {
      u.hier = Punkt{ps[0].X, ps[0].Y, 0, 0};
      u.hierDa = true;
    }
    if (const auto& ps = weltPorts(*partner); !ps.empty()) {
      u.ziel = Punkt{ps[0].X, ps[0].Y, 0, 0};
      u.zielDa = true;
    }
    uebergaben_.push_back(u);
  }
  return uebergaben_;
}

std::optional<Sprung> graph::uebergabeSprung(double x, double y) {
  for (const fertigeUebergabe& u : fertigeUebergaben()) {
    if (!u.hierDa || abstand(u.hier.X, u.hier.Y, x, y) >= konst::kFangPx) continue;
    // The first handover piece within reach decides: if its partner has no port, there is no jump,
    // and later entries are not tried.
    if (!u.zielDa) return std::nullopt;
    return Sprung{u.von, u.nach, u.ziel};
  }
  return std::nullopt;
}

}  // namespace talvor::gleisgeometrie
