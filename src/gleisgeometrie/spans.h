// The line store and the block spans: which stretch of track belongs to a block.
//
// The store hands out each piece's lines (built once and cached) and the seams between paired
// handover pieces that let blocks through. The span search grows a block from its anchor along
// joined block-capable pieces until a separator, a turnout, a crossing, a turntable or the end
// of the track. The line parameter t counts samples: sample j of n has t = j / (n - 1).
// A store belongs to one task and is never refreshed; a changed plan needs a new store.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "gleisgeometrie/linien.h"
#include "gleisgeometrie/nahindex.h"
#include "gleisgeometrie/plan.h"

namespace talvor::gleisgeometrie {

// One covered stretch: a range of t on one line of one piece.
struct Spanne {
  double PieceID = 0;
  int64_t Line = 0;
  double TLo = 0;
  double THi = 0;
};

// A seam: the first ports of two paired handover pieces.
struct nahtPaar {
  Punkt a;
  Punkt b;
};

// A section of a line between two cuts, as t bounds.
struct Abschnitt {
  double Lo = 0;
  double Hi = 0;
};

bool Blockfaehig(std::string_view kind);
bool UebergabeBlockDurch(const Instanz& piece);

// The sample index t denotes on a line of n samples.
size_t probeBei(size_t n, double t);

class linienSpeicher {
 public:
  explicit linienSpeicher(const Plan& plan) : plan_(&plan) {}

  const Plan& plan() const { return *plan_; }
  // The first piece with this id (as Plan::nachInstanz), from an index built on first use.
  const Instanz* stueck(double pieceID);
  // The piece's lines; an unknown piece has none.
  const std::vector<Linie>& linien(double pieceID);
  std::optional<Punkt> sepPunkt(int64_t line, double pieceID, double t);
  // Distance of the first separator on this line within 12 px of (x, y).
  std::optional<double> sepNah(int64_t line, double pieceID, double x, double y);
  std::vector<double> mittelSchnitte(int64_t line, double pieceID);
  std::vector<Abschnitt> abschnitte(int64_t line, double pieceID);
  int abschnittBei(int64_t line, double pieceID, double t);
  std::vector<Spanne> spannen(double pieceID, double line, double t);
  const std::vector<nahtPaar>& durchNaehte();
  // The point on the other side of a seam that starts within 8 px of (x, y).
  std::optional<Punkt> blockDurchNaht(double x, double y);
  // Plan indices, ascending, of the pieces that may have a line end within 8 px of (x, y).
  std::vector<size_t> stueckeMitEndeNahe(double x, double y);

 private:
  const Plan* plan_;
  std::map<double, std::vector<Linie>> nach_;
  std::vector<nahtPaar> naehte_;
  bool naehteGelesen_ = false;
  std::optional<NahIndex> enden_;
  std::unordered_map<double, const Instanz*> stuecke_;
  bool stueckeDa_ = false;
};

std::vector<Spanne> BlockSpannen(const Plan& plan, const Block& block);

}  // namespace talvor::gleisgeometrie
