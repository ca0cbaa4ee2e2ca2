// Hop geometry: block run lines, turnout routes and lengths, plain track in gaps, and the
// joining of a chain of polylines.
#include <cmath>
#include <numbers>

#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

namespace {

// Appends p unless it repeats the last point.
void anhaengen(std::vector<Punkt>& linie, const Punkt& p) {
  // Only the last point is compared, so a line that later returns to an earlier place keeps that
  // point. With the 0.01 px limit, a point 0.005 px away is dropped and one exactly 0.01 px away
  // is kept.
  if (linie.empty() || abstand(linie.back(), p) >= konst::kGleichPunktPx)
    linie.push_back(Punkt{p.X, p.Y, 0, 0});
}

}  // namespace

// Joins the run's pieces in run order. A piece with Dir of 0 or less is read from its last sample
// to its first, so the points follow the direction of the run throughout, and a joint shared by
// two pieces appears once. An empty run gives an empty line.
std::vector<Punkt> graph::BlockLaufLinie(const Block& block) {
  std::vector<Punkt> out;
  for (const Laufstueck& l : BlockLauf(block)) {
    if (l.Dir > 0) {
      for (const Punkt& p : l.Proben) anhaengen(out, p);
    } else {
      for (auto it = l.Proben.rbegin(); it != l.Proben.rend(); ++it) anhaengen(out, *it);
    }
  }
  return out;
}

// The cache is keyed by block.ID alone: a second call with the same ID returns the first line,
// even if the Block passed in has changed since. HopDistCm holds two of the returned references at
// once, so laufLinien must be a container whose elements stay in place on insertion.
const std::vector<Punkt>& graph::BlockLaufLinieGemerkt(const Block& block) {
  auto it = laufLinien.find(block.ID);
  if (it != laufLinien.end()) return it->second;
  return laufLinien.emplace(block.ID, BlockLaufLinie(block)).first->second;
}

// A shape with a Routen table is decided by that table alone, and a state missing there gives an
// empty route. Only a shape without the table is searched by Rolle, where the first match wins and
// the first path stands in when nothing matches.
std::vector<Punkt> graph::WeichenRoutenPunkte(const std::string& stellung, const Instanz& piece) {
  std::shared_ptr<const Bauform> shape = bauform(piece);
  const std::vector<Punkt>* route = nullptr;
  if (!shape->Routen.empty()) {
    auto it = shape->Routen.find(stellung);
    if (it != shape->Routen.end()) route = &it->second;
  } else {
    for (const Pfad& p : shape->Pfade) {
      if (p.Rolle == stellung) {
        route = &p.Proben;
        break;
      }
    }
    if (!route && !shape->Pfade.empty()) route = &shape->Pfade.front().Proben;
  }
  std::vector<Punkt> out;
  if (!route) return out;
  for (const Punkt& s : *route) {
    Port p = PortNachWelt(Port{"", s.X, s.Y, 0}, piece.PX, piece.PY, piece.Rot);
    out.push_back(Punkt{p.X, p.Y, 0, 0});
  }
  return out;
}

// Compares the direction of the route's first segment with that of its last, so a bend in between
// that returns to the old direction does not count.
bool graph::WeicheBiegtAb(const std::string& stellung, const Instanz& piece) {
  std::vector<Punkt> p = WeichenRoutenPunkte(stellung, piece);
  // Two points make a single segment, which has no second direction to compare.
  if (p.size() < 3) return false;
  size_t n = p.size();
  double a0 = std::atan2(p[1].Y - p[0].Y, p[1].X - p[0].X);
  double a1 = std::atan2(p[n - 1].Y - p[n - 2].Y, p[n - 1].X - p[n - 2].X);
  // Folds the difference into 0 to 180 degrees, since atan2 wraps at 180: directions of 170 and
  // -170 differ by 340, which becomes 20 and counts as diverging. Exactly 12 degrees does not.
  double d = std::fmod(std::abs(a1 - a0) * 180 / std::numbers::pi, 360);
  if (d > 180) d = 360 - d;
  return d > konst::kAbzweigGrad;
}

// A diverging route takes lenDiverge if that is positive and otherwise keeps lenStraight;
// turnoutLen is asked only when neither gave a positive value. A result of 0 means no measured
// length, and HopDistCm then uses the drawn one.
double graph::WeichenLenCm(const std::string& stellung, const Instanz& piece) {
  double l = zahl(feld(piece.Rohes, "lenStraight"));
  if (WeicheBiegtAb(stellung, piece)) {
    double d = zahl(feld(piece.Rohes, "lenDiverge"));
    if (d > 0) l = d;
  }
  // The negated comparison also catches NaN, which a test for l <= 0 would let through.
  if (!(l > 0)) l = zahl(feld(plan.Einstellungen, "turnoutLen"));
  return l > 0 ? l : 0;
}

// nullopt means no usable measurement, while 0 is a valid measured length and replaces the drawn
// one. The two must stay distinct for HopDistCm.
std::optional<double> graph::BauteilLenCm(double pieceID) {
  const Instanz* p = linien.stueck(pieceID);
  if (p == nullptr) return std::nullopt;
  const json::Value* v = feld(p->Rohes, "lenCm");
  if (v == nullptr || v->isNull() || (v->isString() && v->asString().empty())) return std::nullopt;
  double cm = zahl(v);
  if (std::isfinite(cm) && cm >= 0) return cm;
  return std::nullopt;
}

// Only p is looked up as a handover point, so callers pass the end of the chain first and the
// candidate end second.
double graph::nahtAbstand(const Punkt& p, const Punkt& q) {
  double d = abstand(p, q);
  if (auto s = uebergabeSprung(p.X, p.Y)) d = std::min(d, abstand(s->ziel, q));
  return d;
}

// Walks greedily from start: each step takes the unused plain piece whose far end comes nearest to
// ziel and goes on from there, without ever stepping back to try another. The result may therefore
// stop short of ziel; Erreicht is left false here and set by fuellungBis.
Fuellung graph::GleisDazwischen(const Punkt& start, const Punkt& ziel) {
  Fuellung out;
  std::set<double> benutzt;
  Punkt c = start;
  bool mitteVersucht = false;
  for (int schritt = 0; abstand(c, ziel) > konst::kFangPx && schritt < konst::kMaxFuellSchritte;
       ++schritt) {
    std::optional<std::vector<Punkt>> sieger;
    double siegerId = 0, bestR = 0;
    bool teil = false;
    for (size_t pi : linien.stueckeMitEndeNahe(c.X, c.Y)) {
      const Instanz& p = plan.Instanzen[pi];
      // Without the set of used pieces the walk could turn round over the piece it has just laid.
      if (benutzt.contains(p.ID) || weichenArt(p.Art)) continue;
      for (const Linie& l : linien.linien(p.ID)) {
        if (l.Pts.size() < 2) continue;
        double d0 = abstand(l.Pts.front(), c), d1 = abstand(l.Pts.back(), c);
        if (d0 >= konst::kFangPx && d1 >= konst::kFangPx) continue;
        std::vector<Punkt> kopie = d0 > d1 ? umgedreht(l.Pts) : l.Pts;
        double r = abstand(kopie.back(), ziel);
        // A line that passes through ziel may end far beyond it, so it is rated at no more than 8
        // px: one that overshoots by 150 px still beats one that stops 20 px short.
        if (laufBisPunkt(kopie, ziel.X, ziel.Y)) r = std::min(r, konst::kFangPx);
        if (!sieger || r < bestR) {
          sieger = std::move(kopie);
          siegerId = p.ID;
          bestR = r;
        }
      }
    }
    // With no piece end near the start, the start may lie inside a piece. This is tried only while
    // nothing has been laid, since later steps begin at the end of a piece.
    if (!sieger && out.Linien.empty() && !mitteVersucht) {
      mitteVersucht = true;
      if (auto rest = stueckAbMitte(benutzt, c.X, c.Y)) {
        sieger = std::move(rest->Polylinie);
        siegerId = rest->PieceID;
        teil = true;
      }
    }
    if (!sieger) break;
    // Cuts a piece that runs past ziel. Marking it partial keeps HopDistCm from applying the
    // measured length of the whole piece to the part used.
    if (auto bis = laufBisPunkt(*sieger, ziel.X, ziel.Y);
        bis && abstand(sieger->back(), ziel) > konst::kFangPx) {
      sieger = std::move(*bis);
      teil = true;
    }
    benutzt.insert(siegerId);
    // Length and new end point are read from sieger before it is moved into the result.
    out.Stuecke.push_back({siegerId, PolyLen(*sieger), teil});
    c = sieger->back();
    out.Linien.push_back(std::move(*sieger));
  }
  return out;
}

// When nothing was laid, start itself is checked, so two points already within 8 px count as
// reached with an empty filling.
Fuellung graph::fuellungBis(const Punkt& start, const Punkt& ziel) {
  Fuellung f = GleisDazwischen(start, ziel);
  const Punkt& ende = f.Linien.empty() ? start : f.Linien.back().back();
  f.Erreicht = abstand(ende, ziel) <= konst::kFangPx;
  return f;
}

// Tries the near end of naechste first, then its other end. If only the other is reached, naechste
// is reversed in place, so the caller must append it after this call. The chain is changed only
// once a filling has succeeded.
void graph::kettenLueckeFuellen(Kette& kette, std::vector<Punkt>& naechste, const Punkt& ende) {
  Fuellung f = fuellungBis(ende, naechste.front());
  if (!f.Erreicht) {
    Fuellung f2 = fuellungBis(ende, naechste.back());
    // Track that reaches neither end leads somewhere else (often back along the block just
    // left); counting it would lengthen the hop by a detour, so the gap stays a straight line.
    if (!f2.Erreicht) return;
    std::reverse(naechste.begin(), naechste.end());
    f = std::move(f2);
  }
  for (const std::vector<Punkt>& l : f.Linien)
    for (const Punkt& p : l) anhaengen(kette.Linie, p);
  for (const Fuellstueck& s : f.Stuecke) {
    kette.Fuellung.push_back(s);
    kette.Abschnitte.push_back({"fill", 0, s.ID, s.Px, s.Teil});
  }
}

Kette graph::KettePolysFill(const std::vector<std::vector<Punkt>>& eingabe) {
  std::vector<const std::vector<Punkt>*> polys;
  for (const auto& p : eingabe)
    if (p.size() >= 2) polys.push_back(&p);
  Kette k;
  if (polys.empty()) return k;
  k.Linie = *polys[0];
  // The first polyline has no predecessor to set its direction, so it is turned until its end
  // faces the second one; a tie leaves it as given.
  if (polys.size() > 1) {
    const auto& zweite = *polys[1];
    auto naeher = [&](const Punkt& e) {
      return std::min(nahtAbstand(e, zweite.front()), nahtAbstand(e, zweite.back()));
    };
    if (naeher(k.Linie.back()) > naeher(k.Linie.front()))
      std::reverse(k.Linie.begin(), k.Linie.end());
  }
  k.Abschnitte.push_back({"seg", 0, 0, PolyLen(k.Linie), false});
  for (size_t i = 1; i < polys.size(); ++i) {
    Punkt c = k.Linie.back();
    std::vector<Punkt> p = *polys[i];
    if (nahtAbstand(c, p.back()) < nahtAbstand(c, p.front())) std::reverse(p.begin(), p.end());
    if (abstand(c, p.front()) > konst::kFangPx) {
      auto s = uebergabeSprung(c.X, c.Y);
      if (s && abstand(s->ziel, p.front()) < konst::kFangPx) {
        // The jump still becomes a straight stretch in k.Linie once p is appended. Its length is
        // noted so that HopDistCm can subtract it.
        k.NahtPx += abstand(c, p.front());
        k.Abschnitte.push_back({"naht", 0, 0, 0, false});
      } else {
        kettenLueckeFuellen(k, p, c);
      }
    }
    k.Abschnitte.push_back({"seg", static_cast<int>(i), 0, PolyLen(p), false});
    for (const Punkt& q : p) anhaengen(k.Linie, q);
  }
  return k;
}

}  // namespace talvor::gleisgeometrie
