/*
 * Derives block ends, turnout segments and the nearest place on a piece from sampled track lines.
 * For block ends, each span yields two candidates, those that meet another candidate directly or
 * across a seam are dropped, and blockEndenMitSeite then gives the rest a side and a label.
 * Turnout segments are the first and last samples of the routes or paths that the shape's states
 * admit, placed in the drawing unless the shape is already in drawing coordinates. The line store
 * is passed in by the caller, and nothing else is shared between calls.
 */
#include "gleisgeometrie/enden.h"

#include <cmath>
#include <numbers>
#include <set>

#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

namespace {

// Indexed by the result of Seite, so the order must follow growing angles; as y points down, 90
// degrees is "unten".
constexpr const char* kSeiten[] = {"rechts", "unten", "links", "oben"};

double grad(double y, double x) { return std::atan2(y, x) * 180.0 / std::numbers::pi; }

// A local sample placed like a port: position and heading turned with the piece.
Punkt platziert(const Punkt& s, const Instanz& piece) {
  Port p = PortNachWelt(Port{"", s.X, s.Y, s.A}, piece.PX, piece.PY, piece.Rot);
  return Punkt{p.X, p.Y, p.Winkel, 0};
}

// A path without a role counts always, and so does every path of a shape without states. Otherwise
// the role must be the value of one of the states.
bool genommen(const Bauform& shape, const std::set<std::string>& zustaende,
              const std::string& rolle) {
  return rolle.empty() || shape.Zustaende.empty() || zustaende.contains(rolle);
}

std::set<std::string> werte(const Bauform& shape) {
  std::set<std::string> s;
  for (const Zustand& z : shape.Zustaende) s.insert(z.Wert);
  return s;
}

}  // namespace

bool weichenArt(std::string_view k) {
  return k == "turnout_left" || k == "turnout_right" || k == "bogen_left" || k == "bogen_right" ||
         k == "dreiweg" || k == "y" || k == "dkw" || k == "ekw";
}

// Rounds to the nearest quarter turn and wraps: 350 gives 4 and then 0, -90 gives -1 and then 3.
// fmod keeps the sign of its first operand, hence the added 4.
int Seite(double winkel) {
  double s = std::fmod(naechste(winkel / 90), 4);
  if (s < 0) s += 4;
  return static_cast<int>(s);
}

std::vector<Blockende> blockEnden(linienSpeicher& store, const std::vector<Spanne>& spans) {
  std::vector<Blockende> alle;
  for (const Spanne& s : spans) {
    const std::vector<Linie>& ls = store.linien(s.PieceID);
    if (ls.empty()) continue;
    // A line number out of range falls back to the first line; the block end still carries the
    // number from the span.
    const Linie& l = s.Line >= 0 && static_cast<size_t>(s.Line) < ls.size() ? ls[s.Line] : ls[0];
    size_t n = l.Pts.size();
    if (n < 2) continue;
    size_t i = probeBei(n, s.TLo), j = probeBei(n, s.THi);
    // A span that covers no step between two samples gives no ends. This also guarantees that p[i
    // + 1] and p[j - 1] below exist.
    if (i >= j) continue;
    const auto& p = l.Pts;
    // The angle runs from the neighbouring inner sample to the end sample, which makes it point
    // outward. An end at x = 0 with its neighbour at x = 5 gives 180 degrees.
    alle.push_back({p[i].X, p[i].Y, grad(p[i].Y - p[i + 1].Y, p[i].X - p[i + 1].X), s.PieceID,
                    s.Line, s.TLo, 0, ""});
    alle.push_back({p[j].X, p[j].Y, grad(p[j].Y - p[j - 1].Y, p[j].X - p[j - 1].X), s.PieceID,
                    s.Line, s.THi, 0, ""});
  }
  std::vector<Blockende> out;
  for (size_t k = 0; k < alle.size(); ++k) {
    // Compares by index, not by place, so two candidates at the same spot each find the other and
    // both drop out.
    auto nahAnAnderem = [&](double x, double y) {
      for (size_t o = 0; o < alle.size(); ++o)
        if (o != k && abstand(alle[o].X, alle[o].Y, x, y) < konst::kFangPx) return true;
      return false;
    };
    if (nahAnAnderem(alle[k].X, alle[k].Y)) continue;
    // At a seam the adjoining track lies elsewhere in the drawing, so the point is carried across
    // the seam before it is compared again.
    if (auto n = store.blockDurchNaht(alle[k].X, alle[k].Y); n && nahAnAnderem(n->X, n->Y))
      continue;
    Blockende e = alle[k];
    e.Winkel = Norm360(e.Winkel);
    out.push_back(e);
  }
  return out;
}

std::vector<Blockende> blockEndenMitSeite(linienSpeicher& store, const Plan& plan,
                                          const std::vector<Spanne>& spans) {
  std::vector<Blockende> enden = blockEnden(store, spans);
  for (Blockende& e : enden) e.Seite = Seite(e.Winkel);
  // Two ends facing the same way, as on a U-shaped block, would get the same label. They are told
  // apart by where they lie from their midpoint: ends at (0, 0) and (0, 100) that both face right
  // become "oben" and "unten". Ends too close to the midpoint for the track gauge keep their side,
  // so equal labels remain possible.
  if (enden.size() == 2 && enden[0].Seite == enden[1].Seite) {
    double mx = (enden[0].X + enden[1].X) / 2, my = (enden[0].Y + enden[1].Y) / 2;
    for (Blockende& e : enden)
      if (abstand(e.X, e.Y, mx, my) > konst::kSeitenAbstandGauge * plan.Parameter.Gauge)
        e.Seite = Seite(Norm360(grad(e.Y - my, e.X - mx)));
  }
  // Labels are set last because the step above may have changed the sides.
  for (Blockende& e : enden) e.Label = kSeiten[e.Seite];
  return enden;
}

std::vector<Weichensegment> Weichensegmente(const Plan& plan, const Instanz& piece,
                                            const BauformQuelle& quelle) {
  if (verformbar(piece.Art) && Angedockt(piece)) return angedockteSegmente(plan, piece);
  // The shared pointer keeps the shape alive while its samples are read. A source that is set must
  // return a shape, since the result is dereferenced without a check.
  std::shared_ptr<const Bauform> shape =
      quelle ? quelle(piece) : std::make_shared<const Bauform>(BauformFuer(plan, piece));
  std::set<std::string> zustaende = werte(*shape);
  std::vector<Weichensegment> out;
  if (!shape->Routen.empty()) {
    // The fixed key order sets the order of the result, whatever the order of the routes. A shape
    // with routes never falls through to its paths, even when no route qualifies.
    for (const char* key : {"AD", "BC", "AC", "BD"}) {
      auto it = shape->Routen.find(key);
      if (it == shape->Routen.end() || it->second.empty()) continue;
      if (!shape->Zustaende.empty() && !zustaende.contains(key)) continue;
      out.push_back(
          {key, platziert(it->second.front(), piece), platziert(it->second.back(), piece)});
    }
    return out;
  }
  for (const Pfad& p : shape->Pfade) {
    if (p.Proben.empty() || !genommen(*shape, zustaende, p.Rolle)) continue;
    out.push_back({p.Rolle, platziert(p.Proben.front(), piece), platziert(p.Proben.back(), piece)});
  }
  return out;
}

std::vector<Weichensegment> angedockteSegmente(const Plan& plan, const Instanz& piece) {
  Bauform welt = WeltBauformAngedockt(plan, piece);
  std::set<std::string> zustaende = werte(welt);
  std::vector<Weichensegment> out;
  for (const Pfad& p : welt.Pfade) {
    if (p.Proben.empty() || !genommen(welt, zustaende, p.Rolle)) continue;
    // These samples are used as they are; passing them through platziert would turn and shift them
    // a second time.
    out.push_back({p.Rolle, p.Proben.front(), p.Proben.back()});
  }
  return out;
}

// Finds the nearest sample, not the nearest point between samples, so the accuracy is that of the
// sampling. T is the sample's index as a share of the line: index 3 of 5 samples gives 0.75. The
// first of equal distances wins, and a piece without samples gives no value.
std::optional<LageAufBauteil> lageAufBauteil(linienSpeicher& store, double pieceID, double x,
                                             double y) {
  std::optional<LageAufBauteil> best;
  double bestD = 0;
  const std::vector<Linie>& ls = store.linien(pieceID);
  for (size_t l = 0; l < ls.size(); ++l) {
    const auto& pts = ls[l].Pts;
    for (size_t i = 0; i < pts.size(); ++i) {
      double d = abstand(pts[i].X, pts[i].Y, x, y);
      if (!best || d < bestD) {
        bestD = d;
        double t =
            pts.size() > 1 ? static_cast<double>(i) / static_cast<double>(pts.size() - 1) : 0;
        best = LageAufBauteil{static_cast<int64_t>(l), t};
      }
    }
  }
  return best;
}

}  // namespace talvor::gleisgeometrie
