// The driving map export: from a freshly read plan and its graph to the FahrKarte with its
// findings.
//
// Blocks follow the plan's order; a block whose run is empty or of length 0 is not in the map,
// but hops that reach it still name it. Each block end's hops come from the graph's cached
// neighbourhoods; every block's run and neighbourhood is computed at most once per graph. Raw
// values are read with zahl, text, zahlWennGesetzt and istWahr: malformed values give 0,
// empty, false or no value, never a failure. Computed cm values are rounded with aufZehntel,
// and a value that overflowed is dropped (0 or unset), so the map can always be written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/karte.h"

namespace talvor::gleisgeometrie {

struct KartenErgebnis {
  FahrKarte Karte;
  std::vector<std::string> Befunde;
};

KartenErgebnis FahrKarteExport(graph& g);

// One block with the hops of both its ends; findings of its drawn values are appended.
KartenBlock kartenBlock(graph& g, const std::vector<Laufstueck>& lauf, double laufLaenge,
                        const Block& block, std::vector<std::string>* befunde = nullptr);

// Every field of a map block that comes from the drawn block alone (all but "ends").
KartenBlock BlockAusPlanMit(const std::string& itf, double standardCm, const Block& block,
                            std::vector<std::string>* befunde = nullptr);

// One hop from block a to its neighbour b, through the turnouts via, entering b at eintritt.
KartenHop kartenHop(graph& g, const std::string& nachbar, const std::vector<ViaWeiche>& via,
                    const Punkt& eintritt, const Block& a, const Block& b);

// A value that overflowed cannot be written as JSON and would take the whole map with it; it
// counts as unknown instead (0 or unset).
double endlich(double x);
std::optional<double> endlich(std::optional<double> x);

// The connection's length alone: the hop distance less block a's own length, 0.1 cm, never
// below 0.
double verbindungCm(const HopDistanz& d, const Block& a);
// The end of block b a train enters at eintritt: that of b's block end nearest to it; 0 when b
// has no ends.
int64_t eintrittsEnde(graph& g, const Block& b, const Punkt& eintritt);

// Turntables, segment turntables and transfer tables in plan order, with the blocks reached
// from each exit.
json::List<KartenDrehscheibe> drehscheibenListe(graph& g);

// 0 when p projects onto the first half of the run, else 1 (also at exactly half, and when
// the run is empty).
int kartenEndeIndex(const std::vector<Laufstueck>& lauf, const Punkt& p, double laufLaenge);

// The index of the end nearest to p; the first of equal distances. Requires: ends not empty.
size_t nahestesEnde(const std::vector<Nachbarschaft>& enden, const Punkt& p);

// The first plan block with this id, or null.
const Block* blockNach(const Plan& plan, const std::string& id);

// The platform span [from, to] in cm from end 0 on a block of map length cmLen.
std::optional<json::List<double>> bahnsteigAusPlan(double cmLen, const Block& block);
// Stop positions per train category; empty when none.
json::Map<std::string, HaltPaar> haltGattAusPlan(const Block& block);

// End-position contacts of a turnout and, per state, which contact of each drive reports.
std::optional<KartenEndlagen> EndlagenFuer(graph& g, const Instanz& piece);
json::Map<std::string, KartenEndlagen> endlagenKarte(graph& g);

}  // namespace talvor::gleisgeometrie
