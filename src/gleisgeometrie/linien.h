// Pieces placed into the drawing: their lines (the sampled centre lines trains run along), their
// ports, and the flex tracks whose geometry the drawing itself stores.
//
// A two-way turnout whose ports are docked to neighbouring pieces follows them: docked ports
// move to their partners (within 50 px) and the paths whose ends moved are bent as biarcs.
// Nothing fails: missing flex data gives no lines, ports or samples; missing or far partners
// leave rigid ports. Lines of one piece are numbered by their index in its list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gleisgeometrie/bauformen.h"
#include "gleisgeometrie/plan.h"

namespace talvor::gleisgeometrie {

// One line of a piece in the drawing.
struct Linie {
  std::vector<Punkt> Pts;
  std::string Rolle;
  bool Blass = false;  // belongs to a position other than the piece's current one
};

// Samples rotated by rot and moved by (px, py); headings gain rot, not normalised.
std::vector<Punkt> InWelt(const std::vector<Punkt>& samples, double px, double py, double rot);

bool verformbar(std::string_view kind);
bool Angedockt(const Instanz& piece);

Bauform BauformFuer(const Plan& plan, const Instanz& piece);

std::vector<Linie> Bauteillinien(const Plan& plan, const Instanz& piece);
Bauform WeltBauformAngedockt(const Plan& plan, const Instanz& piece);
std::vector<Port> FlexAusgangsPorts(const Plan& plan, const Instanz& piece);
std::optional<Port> PortVon(const Plan& plan, std::string_view portId, double pieceId);
std::vector<Port> WeltPortsFuer(const Plan& plan, const Instanz& piece);
std::vector<Punkt> Weltproben(const Instanz& piece, const Parameter& parameter);

struct FlexRahmen {
  double Laenge = 1;
  Punkt U{1, 0, 0, 0};
  Punkt V{0, 1, 0, 0};
};
FlexRahmen flexRahmen(const Ende& a, const Ende& b);
std::vector<Punkt> FlexMidsWelt(const std::vector<UV>& mids, const Ende& a, const Ende& b);
std::vector<Punkt> FlexKurve(const Flexgleis& flex, const Parameter& parameter);

}  // namespace talvor::gleisgeometrie
