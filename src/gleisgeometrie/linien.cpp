/*
 * Turns pieces of the plan into sampled lines and ports in drawing coordinates. A flex track is
 * computed from its stored ends and mid points, while other pieces build their shape from kind,
 * parameters and options and have it rotated and moved into place. For a docked turnout the ports
 * are first moved to their partners, and the paths are then bent to meet them. Looking up a
 * partner stops at rigid ports, which keeps two turnouts docked to each other from asking one
 * another without end. Nothing is cached here, so each call works from the current plan.
 */
#include "gleisgeometrie/linien.h"

#include <cmath>

#include "gleisgeometrie/buehne.h"
#include "gleisgeometrie/drehscheibe.h"
#include "gleisgeometrie/flex.h"
#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

namespace {

// The exit port a path of a deformable turnout ends at, by its role.
const char* portFuerRolle(std::string_view rolle) {
  if (rolle == "stamm") return "B";
  if (rolle == "abzweig" || rolle == "up") return "C";
  if (rolle == "down") return "D";
  return nullptr;
}

// The pointer refers into the given list and is valid only while that list lives unchanged; null
// means no such id.
const Port* portMitId(const std::vector<Port>& ports, std::string_view id) {
  for (const Port& p : ports)
    if (p.ID == id) return &p;
  return nullptr;
}

std::vector<Port> starrePorts(const Plan& plan, const Instanz& piece) {
  return WeltPorts(piece.PX, piece.PY, piece.Rot, BauformFuer(plan, piece));
}

// Applies only to shapes that have states but no routes, and to paths with a role. There the path
// whose role equals the piece's "state" is the current one; with a missing or non-text state all
// paths with a role count as pale.
bool blass(const Bauform& shape, const Pfad& pfad, const Instanz& piece) {
  if (shape.Zustaende.empty() || !shape.Routen.empty() || pfad.Rolle.empty()) return false;
  const json::Value* lage = feld(piece.Rohes, "state");
  return lage == nullptr || !lage->isString() || lage->asString() != pfad.Rolle;
}

}  // namespace

std::vector<Punkt> InWelt(const std::vector<Punkt>& samples, double px, double py, double rot) {
  std::vector<Punkt> out;
  out.reserve(samples.size());
  for (const Punkt& s : samples) {
    auto [rx, ry] = Drehen(s.X, s.Y, rot);
    out.push_back(Punkt{px + rx, py + ry, s.A + rot, 0});
  }
  return out;
}

bool verformbar(std::string_view kind) { return kind == "turnout_left" || kind == "turnout_right"; }

bool Angedockt(const Instanz& piece) {
  if (!verformbar(piece.Art) || !piece.Dock) return false;
  // An entry with an empty port and id 0 means undocked, so a dock table full of such entries
  // leaves the turnout rigid.
  for (const auto& [id, d] : *piece.Dock)
    if (!d.Port.empty() || d.ID != 0) return true;
  return false;
}

Bauform BauformFuer(const Plan& plan, const Instanz& piece) {
  return Bauen(piece.Art, plan.Parameter, piece.Opts);
}

// Gives the chord from a to b as length, unit direction and perpendicular: (0,0) to (30,40) yields
// 50, (0.6,0.8) and (-0.8,0.6). Coinciding ends have no direction and get the default frame, which
// avoids dividing by zero.
FlexRahmen flexRahmen(const Ende& a, const Ende& b) {
  double l = abstand(a.X, a.Y, b.X, b.Y);
  if (l == 0) return FlexRahmen{};
  double ux = (b.X - a.X) / l, uy = (b.Y - a.Y) / l;
  return FlexRahmen{l, Punkt{ux, uy, 0, 0}, Punkt{-uy, ux, 0, 0}};
}

// U is a fraction of the chord and V a distance in px across it. On the chord from (0,0) to
// (30,40), U 0.5 and V 10 land at (7,26). Moving an end therefore stretches the mids along the
// chord but keeps their sideways offset.
std::vector<Punkt> FlexMidsWelt(const std::vector<UV>& mids, const Ende& a, const Ende& b) {
  FlexRahmen r = flexRahmen(a, b);
  std::vector<Punkt> out;
  out.reserve(mids.size());
  for (const UV& m : mids) {
    double u = m.U * r.Laenge;
    out.push_back(Punkt{a.X + r.U.X * u + r.V.X * m.V, a.Y + r.U.Y * u + r.V.Y * m.V, 0, 0});
  }
  return out;
}

std::vector<Punkt> FlexKurve(const Flexgleis& flex, const Parameter& parameter) {
  return FlexProben(FlexMidsWelt(flex.Mids, flex.A, flex.B), flex.A, flex.B, 0, parameter.CurveR);
}

// Empty if the piece or the port does not exist; otherwise a copy, since the port list is local.
std::optional<Port> PortVon(const Plan& plan, std::string_view portId, double pieceId) {
  const Instanz* p = plan.nachInstanz(pieceId);
  if (p == nullptr) return std::nullopt;
  // Docked ports are never followed further: a deformable partner answers with its rigid ports.
  std::vector<Port> ports = verformbar(p->Art) ? starrePorts(plan, *p) : WeltPortsFuer(plan, *p);
  if (const Port* q = portMitId(ports, portId)) return *q;
  return std::nullopt;
}

std::vector<Port> FlexAusgangsPorts(const Plan& plan, const Instanz& piece) {
  std::vector<Port> ports = starrePorts(plan, piece);
  if (!piece.Dock) return ports;
  for (Port& port : ports) {
    auto it = piece.Dock->find(port.ID);
    if (it == piece.Dock->end()) continue;
    auto partner = PortVon(plan, it->second.Port, it->second.ID);
    // A partner too far away leaves the port where the rigid shape has it, so a stale dock entry
    // cannot pull the turnout across the drawing.
    if (partner && abstand(*partner, port) <= konst::kAndockFangPx) {
      port.X = partner->X;
      port.Y = partner->Y;
      port.Winkel = partner->Winkel;
    }
  }
  return ports;
}

std::vector<Port> WeltPortsFuer(const Plan& plan, const Instanz& piece) {
  if (piece.Art == "flex") {
    if (!piece.Flex) return {};
    const Flexgleis& f = *piece.Flex;
    return {Port{"A", f.A.X, f.A.Y, Norm360(f.A.Winkel + 180)},
            Port{"B", f.B.X, f.B.Y, Norm360(f.B.Winkel + 180)}};
  }
  if (Angedockt(piece)) return FlexAusgangsPorts(plan, piece);
  return starrePorts(plan, piece);
}

// Builds the shape with paths and ports already in drawing coordinates, so callers must not place
// it again. The docked ports are compared with the rigid ones, and only paths with a moved end are
// recomputed.
Bauform WeltBauformAngedockt(const Plan& plan, const Instanz& piece) {
  Bauform shape = BauformFuer(plan, piece);
  std::vector<Port> starr = WeltPorts(piece.PX, piece.PY, piece.Rot, shape);
  std::vector<Port> aus = FlexAusgangsPorts(plan, piece);
  const Port* a = portMitId(aus, "A");
  const Port* a0 = portMitId(starr, "A");
  Port A = a ? *a : Port{}, A0 = a0 ? *a0 : Port{};
  bool aVerschoben = abstand(A, A0) > konst::kVerschiebungPx;
  Ende start{A.X, A.Y, Norm360(A.Winkel + 180)};

  Bauform out;
  out.Name = shape.Name;
  out.Art = shape.Art;
  out.SchwellenModus = "perRoute";
  out.Zustaende = shape.Zustaende;
  out.Routen = shape.Routen;
  out.Ports = aus;
  for (const Pfad& pfad : shape.Pfade) {
    const char* id = portFuerRolle(pfad.Rolle);
    const Port* e = id ? portMitId(aus, id) : nullptr;
    const Port* e0 = id ? portMitId(starr, id) : nullptr;
    bool eVerschoben = e && e0 && abstand(*e, *e0) > konst::kVerschiebungPx;
    Pfad neu{{}, pfad.Rolle};
    // A moved A end affects every path because all of them start there; a moved exit affects only
    // its own path. Untouched paths keep their exact rigid samples.
    if (aVerschoben || eVerschoben) {
      Ende ziel = e ? Ende{e->X, e->Y, e->Winkel} : Ende{};
      neu.Proben = FlexProben({}, start, ziel, 0, 0);
    } else {
      neu.Proben = InWelt(pfad.Proben, piece.PX, piece.PY, piece.Rot);
    }
    out.Pfade.push_back(std::move(neu));
  }
  // These pointers are taken only after the last path was added, since growing the list could move
  // its elements.
  const Pfad* stock = nullptr;
  const Pfad* branch = nullptr;
  for (const Pfad& p : out.Pfade) {
    if (!stock && p.Rolle == "stamm") stock = &p;
    if (!branch && p.Rolle == "abzweig") branch = &p;
  }
  // If the roles are missing, the first and second path stand in for them.
  if (!stock && !out.Pfade.empty()) stock = &out.Pfade[0];
  if (!branch && out.Pfade.size() > 1) branch = &out.Pfade[1];
  if (!shape.Frog.empty() && stock && branch && !branch->Proben.empty() && !stock->Proben.empty()) {
    // The frog is worked out again from the final paths, as bending them moves the point where
    // they part.
    out.Frog = {Herzstueck(stock->Proben, branch->Proben, plan.Parameter.Gauge)};
  }
  return out;
}

// The position in the returned list is the line number that spans and anchors refer to, so the
// order must stay stable.
std::vector<Linie> Bauteillinien(const Plan& plan, const Instanz& piece) {
  if (piece.Art == "flex") {
    if (!piece.Flex) return {};
    return {Linie{FlexKurve(*piece.Flex, plan.Parameter), "", false}};
  }
  std::vector<Linie> out;
  if (Angedockt(piece)) {
    Bauform shape = BauformFuer(plan, piece);
    Bauform welt = WeltBauformAngedockt(plan, piece);
    // Both shapes list their paths in the same order, so index i pairs each bent path with its
    // original for the pale test.
    for (size_t i = 0; i < welt.Pfade.size(); ++i)
      out.push_back(
          {welt.Pfade[i].Proben, welt.Pfade[i].Rolle, blass(shape, shape.Pfade[i], piece)});
    return out;
  }
  Bauform shape = BauformFuer(plan, piece);
  // This line comes first and takes number 0, which shifts the paths of the shape up by one.
  if (IstBuehne(piece.Art)) out.push_back({BuehneLinie(piece, plan.Parameter), "", false});
  for (const Pfad& p : shape.Pfade)
    out.push_back(
        {InWelt(p.Proben, piece.PX, piece.PY, piece.Rot), p.Rolle, blass(shape, p, piece)});
  return out;
}

// Gives one line per piece: for shapes, only the first path. Without the plan it cannot look up
// partners, so a docked turnout answers with its rigid line.
std::vector<Punkt> Weltproben(const Instanz& piece, const Parameter& parameter) {
  if (piece.Art == "flex")
    return piece.Flex ? FlexKurve(*piece.Flex, parameter) : std::vector<Punkt>{};
  if (IstBuehne(piece.Art)) return BuehneLinie(piece, parameter);
  Bauform shape = Bauen(piece.Art, parameter, piece.Opts);
  if (shape.Pfade.empty()) return {};
  std::vector<Punkt> out;
  for (const Punkt& s : shape.Pfade[0].Proben) {
    Port p = PortNachWelt(Port{"", s.X, s.Y, s.A}, piece.PX, piece.PY, piece.Rot);
    out.push_back(Punkt{p.X, p.Y, p.Winkel, 0});
  }
  return out;
}

}  // namespace talvor::gleisgeometrie
