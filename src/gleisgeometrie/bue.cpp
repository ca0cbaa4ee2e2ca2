// Level crossings in the driving map.
#include "gleisgeometrie/bue.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/text_trim.h"
#include "gleisgeometrie/fahrkarte.h"
#include "gleisgeometrie/projektion.h"

namespace talvor::gleisgeometrie {

namespace {

// Used when the span is missing or 0; any other span is raised to at least kSpanMinPx.
constexpr double kSpanStandardPx = 110;
constexpr double kSpanMinPx = 60;
constexpr double kStrassenBreitePx = 26;  // at scale 1
// A road meeting the track at a shallow angle covers at most five half widths each side.
constexpr double kSinusMin = 0.2;
// Two hits on one block closer than this are one crossing seen twice (a seam).
constexpr double kGleicheStelleCm = 0.5;
// How far outside a span a hit on a piece line still belongs to the block.
constexpr double kSpannenRandT = 0.02;
constexpr double kRechtsNachMaxS = 30;
constexpr double kNachlaufMaxS = 60;

}  // namespace

// Projects the ends of the block's spans onto the run and takes the smallest and largest position
// as a and b. Ends that do not project are skipped.
BlockMass blockMass(graph& g, const std::vector<Laufstueck>& lauf, const Block& block) {
  double T = LaufLaengePx(lauf);
  double lo = INFINITY, hi = -INFINITY;
  if (auto it = g.spannen.find(block.ID); it != g.spannen.end()) {
    for (const Blockende& e : blockEnden(g.linien, it->second)) {
      if (std::optional<double> s = ProjRunS(lauf, Punkt{e.X, e.Y, 0, 0})) {
        lo = std::min(lo, *s);
        hi = std::max(hi, *s);
      }
    }
  }
  // The whole run is the starting assumption, and it stays in force when no end projects or the
  // ends lie less than 1 px apart. A positive SchaetzCm takes precedence over the computed length.
  BlockMass m{0, T, block.SchaetzCm > 0 ? block.SchaetzCm : BlockCmLenRoh(block)};
  if (std::isfinite(lo) && std::isfinite(hi) && hi - lo >= 1) {
    m.a = std::max(0.0, lo);
    m.b = std::min(T, hi);
  }
  return m;
}

// Maps the run position linearly onto the block's length. With a = 20, b = 220 and L = 100, a
// point at s = 70 gives f = 0.25, so 25 cm at 0.5 cm per px. Points before a or after b land on
// the nearer block end.
std::optional<Stelle> blockCmAmPunkt(const std::vector<Laufstueck>& lauf, const BlockMass& m,
                                     const Punkt& p) {
  std::optional<double> s = ProjRunS(lauf, p);
  if (!s) return std::nullopt;
  // An empty stretch would divide by zero below; it yields position 0 with no extent instead.
  if (!(m.b > m.a)) return Stelle{0, 0};
  double f = std::min(1.0, std::max(0.0, (*s - m.a) / (m.b - m.a)));
  return Stelle{f * m.L, m.L / (m.b - m.a)};
}

namespace {

// The sine of the angle between track and road, from the cross product of the two directions. A
// segment without length has no direction and counts as perpendicular. The lower bound keeps the
// division in bueKreuzungen from blowing up on nearly parallel lines.
double bueSinus(const Punkt& u1, const Punkt& u2, const Punkt& v1, const Punkt& v2) {
  double ux = u2.X - u1.X, uy = u2.Y - u1.Y, vx = v2.X - v1.X, vy = v2.Y - v1.Y;
  double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
  if (lu == 0 || lv == 0) return 1;
  return std::max(kSinusMin, std::abs(ux * vy - uy * vx) / (lu * lv));
}

// Cuts the road's centre line against every sample segment of every block run and turns each hit
// into a centre and a covered stretch in cm.
json::List<KartenBueKreuz> bueKreuzungen(graph& g, const Bue& bue) {
  auto [p1, p2] = BueSpann(bue);
  // The half width; a mirrored (negative) scale draws the same road.
  double w = naechste(kStrassenBreitePx * std::abs(bue.Scale)) / 2;
  json::List<KartenBueKreuz> out;
  for (const Block& block : g.plan.Bloecke) {
    const std::vector<Laufstueck>& lauf = g.BlockLauf(block);
    std::optional<BlockMass> mass;
    for (const Laufstueck& l : lauf) {
      std::vector<Punkt> proben = l.Proben;
      // Samples of a piece travelled backwards are flipped on a copy, so hits appear in run order.
      // The duplicate check below depends on that, as it looks only at the last entry.
      if (l.Dir <= 0) std::reverse(proben.begin(), proben.end());
      for (size_t i = 1; i < proben.size(); ++i) {
        std::optional<Punkt> x = SegSchnitt(p1, p2, proben[i - 1], proben[i]);
        if (!x) continue;
        // Measured at the first hit, then reused for the rest of the block, so blocks the road
        // misses cost no projection.
        if (!mass) mass = blockMass(g, lauf, block);
        std::optional<Stelle> st = blockCmAmPunkt(lauf, *mass, *x);
        if (!st) continue;
        double c = aufZehntel(st->cm);
        if (!out.empty() && out.back().Block == block.ID &&
            std::abs(out.back().Cm - c) < kGleicheStelleCm)
          continue;
        // A slanted road covers more track: the half width is divided by the sine, then converted
        // to cm. With w = 13, a 30° angle (sine 0.5) and 0.5 cm per px, d is 13 / 0.5 · 0.5 = 13
        // cm each side. The stretch is then cut off at the block's ends.
        double d = st->cmProPx * (w / bueSinus(proben[i - 1], proben[i], p1, p2));
        double L = mass->L;
        out.push_back({block.ID, endlich(c),
                       endlich(aufZehntel(std::max(0.0, std::min(L, st->cm - d)))),
                       endlich(aufZehntel(std::max(0.0, std::min(L, st->cm + d))))});
      }
    }
  }
  return out;
}

// Lists pieces that the road hits at a spot no block span covers. A piece can be partly covered,
// so the test is made per hit; its id is still listed only once.
json::List<std::string> bueOhneBlock(graph& g, const Bue& bue) {
  auto [p1, p2] = BueSpann(bue);
  json::List<std::string> out;
  for (const Instanz& piece : g.plan.Instanzen) {
    if (piece.Art == "uebergabe") continue;
    const std::vector<Linie>& linien = g.linien.linien(piece.ID);
    for (size_t k = 0; k < linien.size(); ++k) {
      const std::vector<Punkt>& pts = linien[k].Pts;
      for (size_t i = 1; i < pts.size(); ++i) {
        std::optional<Punkt> x = SegSchnitt(p1, p2, pts[i - 1], pts[i]);
        if (!x) continue;
        double len = abstand(pts[i - 1], pts[i]);
        double q = len > 0 ? abstand(pts[i - 1], *x) / len : 0;
        // The position along the line as 0 … 1, counted in samples rather than length. On a line
        // of 5 points, a hit halfway along the third segment gives (3 - 1 + 0.5) / 4 = 0.625. The
        // inner loop needs two points to run, so the divisor is at least 1.
        double t = (static_cast<double>(i) - 1 + q) / static_cast<double>(pts.size() - 1);
        bool gedeckt = false;
        for (const BlockSpanne& bs : g.spannenAuf(piece.ID)) {
          const Spanne& s = bs.spanne;
          if (s.Line == static_cast<int64_t>(k) && s.TLo - kSpannenRandT <= t &&
              t <= s.THi + kSpannenRandT) {
            gedeckt = true;
            break;
          }
        }
        std::string id = zahlText(piece.ID);
        if (!gedeckt && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
      }
    }
  }
  return out;
}

// A JSON number without fractional part within lo … hi.
std::optional<int64_t> ganzIn(const json::Value* v, double lo, double hi) {
  if (v == nullptr || !v->isNumber()) return std::nullopt;
  double x = v->asNumber();
  // NaN fails the first comparison and infinities fail the range, so the cast below sees only
  // whole numbers within lo … hi.
  if (std::trunc(x) != x || x < lo || x > hi) return std::nullopt;
  return static_cast<int64_t>(x);
}

}  // namespace

std::vector<Bue> bueLesen(const json::Value::Object& model) {
  std::vector<Bue> out;
  for (const json::Value& e : liste(feld(model, "buildings"))) {
    if (!e.isObject()) continue;
    const json::Value::Object& o = e.asObject();
    if (text(feld(o, "kind")) != "bue") continue;
    Bue b;
    const json::Value* id = feld(o, "id");
    // Numeric ids become text, so both id styles end up as strings.
    b.ID = id != nullptr && id->isNumber() ? zahlText(id->asNumber()) : text(id);
    b.PX = zahl(feld(o, "px"));
    b.PY = zahl(feld(o, "py"));
    b.Rot = zahl(feld(o, "rot"));
    double span = zahl(feld(o, "span"));
    b.Span = std::max(kSpanMinPx, span == 0 ? kSpanStandardPx : span);
    double scale = zahl(feld(o, "scale"));
    // A negative scale is kept as it is; bueKreuzungen takes its absolute value for the road
    // width.
    b.Scale = scale == 0 ? 1 : scale;
    // BueListe later reads the name, barriers and timings from this raw object.
    b.Rohes = o;
    out.push_back(std::move(b));
  }
  return out;
}

// Steps half the span either way from the centre along the rotation. Rot 90 and Span 110 give ends
// 55 px before and after the centre in y. Scale has no influence on this line.
std::pair<Punkt, Punkt> BueSpann(const Bue& b) {
  double r = b.Rot * std::numbers::pi / 180, h = b.Span / 2;
  double c = std::cos(r), s = std::sin(r);
  return {Punkt{b.PX - c * h, b.PY - s * h, 0, 0}, Punkt{b.PX + c * h, b.PY + s * h, 0, 0}};
}

std::optional<KartenSchranke> schrankeAusPlan(const json::Value* v) {
  const json::Value::Object* o = objekt(v);
  if (o == nullptr) return std::nullopt;
  KartenSchranke s;
  s.Itf = std::string(base::trimSpace(text(feld(*o, "swInterfaceId"))));
  std::string proto = text(feld(*o, "swProto"));
  // Any protocol text other than "pv" or "motorola" counts as "dcc". This must be settled first,
  // because the address range below depends on it.
  s.Proto = proto == "pv" || proto == "motorola" ? proto : "dcc";
  bool pv = s.Proto == "pv";
  s.Addr = pv ? ganzIn(feld(*o, "swAddr"), 0, 255) : ganzIn(feld(*o, "swAddr"), 1, 2048);
  // Tests whether an address is present, not its value, since 0 is valid for "pv". An interface
  // without an address is enough to keep the barrier.
  if (s.Itf.empty() && !s.Addr) return std::nullopt;
  const json::Value* inv = feld(*o, "swInvert");
  s.Invert = inv != nullptr && inv->isBool() && inv->asBool();
  if (pv) {
    s.AspZu = ganzIn(feld(*o, "aspZu"), 0, 15);
    s.AspAuf = ganzIn(feld(*o, "aspAuf"), 0, 15);
  }
  return s;
}

json::List<KartenBue> BueListe(graph& g) {
  json::List<KartenBue> out;
  for (const Bue& b : g.plan.Bues) {
    KartenBue k;
    k.ID = b.ID;
    k.Name = std::string(base::trimSpace(text(feld(b.Rohes, "name"))));
    k.Kreuzt = bueKreuzungen(g, b);
    k.OhneBlock = bueOhneBlock(g, b);
    if (const json::Value::Object* s = objekt(feld(b.Rohes, "schranken"))) {
      k.Links = schrankeAusPlan(feld(*s, "links"));
      k.Rechts = schrankeAusPlan(feld(*s, "rechts"));
    }
    // Zero, negative and non-finite delays leave the field at its default; larger ones are capped
    // at kRechtsNachMaxS.
    if (const json::Value* r = feld(b.Rohes, "rechtsNachS");
        r != nullptr && r->isNumber() && std::isfinite(r->asNumber()) && r->asNumber() > 0)
      k.RechtsNachS = std::min(kRechtsNachMaxS, aufZehntel(r->asNumber()));
    // Unlike the delay above, 0 is accepted here and a negative number becomes 0.
    if (const json::Value* n = feld(b.Rohes, "nachlaufS");
        n != nullptr && n->isNumber() && std::isfinite(n->asNumber()))
      k.NachlaufS = std::max(0.0, std::min(kNachlaufMaxS, aufZehntel(n->asNumber())));
    out.push_back(std::move(k));
  }
  return out;
}

}  // namespace talvor::gleisgeometrie
