// Block ends, turnout segments and the place on a piece nearest to a point.
//
// A block end is where the covered track stops, with its outward direction and a compass-like
// side ("rechts", "unten", "links", "oben" on the y-down drawing). A turnout segment is one
// straight-through route from end to end, named by the position that selects it. Inner joints
// of a block (two spans meeting, also across a seam) give no end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gleisgeometrie/spans.h"

namespace talvor::gleisgeometrie {

bool weichenArt(std::string_view kind);

struct Blockende {
  double X = 0;
  double Y = 0;
  double Winkel = 0;  // outward, [0, 360)
  double PieceID = 0;
  int64_t Line = 0;
  double T = 0;
  int Seite = 0;
  std::string Label;
};

struct Weichensegment {
  std::string Stellung;
  Punkt A;
  Punkt B;
};

// The side index 0 … 3 of a direction in degrees.
int Seite(double winkel);

std::vector<Blockende> blockEnden(linienSpeicher& store, const std::vector<Spanne>& spans);
std::vector<Blockende> blockEndenMitSeite(linienSpeicher& store, const Plan& plan,
                                          const std::vector<Spanne>& spans);

// Where a caller keeps shapes it has built already; Weichensegmente builds afresh without one.
using BauformQuelle = std::function<std::shared_ptr<const Bauform>(const Instanz&)>;

std::vector<Weichensegment> Weichensegmente(const Plan& plan, const Instanz& piece,
                                            const BauformQuelle& quelle = nullptr);
std::vector<Weichensegment> angedockteSegmente(const Plan& plan, const Instanz& piece);

struct LageAufBauteil {
  int64_t Line = 0;
  double T = 0;
};
std::optional<LageAufBauteil> lageAufBauteil(linienSpeicher& store, double pieceID, double x,
                                             double y);

}  // namespace talvor::gleisgeometrie
