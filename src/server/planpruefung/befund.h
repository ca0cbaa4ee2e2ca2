// The track plan check's finding record and what every check shares: the block display name,
// the sort of the whole list and the dry run's filter.
//
// Each check receives the run's list and only appends to it; none reads, changes or removes
// what another produced. Plain functions over the data they are given, no lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "follower/topo.h"

namespace talvor::server {

// One finding: level 3 is an error, 2 a warning. Target kind and id are left out when empty.
struct Befund {
  std::string Art;
  int64_t Stufe = 0;
  std::string Text;
  std::string Hinweis;
  std::string ZielArt;
  std::string ZielID;
};
TALVOR_JSON_DECLARE(Befund);

using befundListe = std::vector<Befund>;

// Appends one finding.
void melden(befundListe& b, std::string art, int64_t stufe, std::string text, std::string hinweis,
            std::string zielArt, std::string zielId);

// "?" for no block, else the trimmed name, else "Block " and the id.
std::string blockName(const follower::FollowerBlock* b);

// Stable: higher level first, then the code in byte order; equal ones keep the checks' order.
void befundeSortieren(befundListe& l);

// The dry run has no feedback stations of its own: the findings about missing ones go.
void befundeImProbebetrieb(befundListe& l);

// The number of findings above level 2.
int64_t befundFehler(const befundListe& l);

}  // namespace talvor::server
