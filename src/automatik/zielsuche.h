// The target search of automatic trains: a breadth-first walk over the driving map from the
// start block's exit end that tests every hop with the route gate, collects the blocks where
// the train may stop, ranks them, and explains every block it passed over. Beside it the kept
// random choice among equally good targets, the detour and stand choosers, the track-block
// targets and the targets of the roaming extension.
//
// Pure: no lock, no HTTP. The driving map, station table, world and request are snapshots the
// caller hands in; what the search needs of the server (calibration and measuring questions,
// stop draws, the one-time refusal lines, the random draw, the choice log line) comes as hooks.
// Engine task only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "automatik/absage.h"
#include "automatik/bahnhof.h"
#include "automatik/halt.h"
#include "automatik/tasche.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/welt.h"
#include "follower/grund.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"
#include "project/vehicles.h"

namespace talvor::fahrstrasse {
class dispatcher;
}

namespace talvor::automatik {

// One target of a search.
struct zielKandidat {
  std::string Block;
  std::string Grund{};
  // 1 platform, 2 storage track, 3 through track, 4 track block that fits with margin, 5 tight
  // track block, 6 fall-back; 0 an immediate calibration-tour target.
  int64_t Rang = 0;
  std::string Bahnhof{};
  std::string BahnhofName{};
  int64_t Tiefe = 0;  // the first block beyond the start has depth 1
  int64_t Seq = 0;    // order of discovery, from 1
  friend bool operator==(const zielKandidat&, const zielKandidat&) = default;
};

struct zielErgebnis {
  std::vector<zielKandidat> kandidaten;  // best first; empty when none
  // Block -> the short refusal text of every refused block of the search.
  std::map<std::string, std::string> karte;
  // An immediate calibration-tour target: callers write no choice log line.
  bool sofort = false;
};

// What the search asks of the server. An empty hook gives the neutral answer: false, no draw
// handle, no line, draw 0.
struct zielFragen {
  std::function<bool(const std::string& train)> eichTourWants;
  std::function<bool(const std::string& train)> messfahrtAktivFor;
  std::function<bool(const std::string& train)> eichActiveFor;
  std::function<bool(const std::string& block)> eichNeedsStubRc;
  std::function<bool(const std::string& block)> eichNeedsBlock;
  // The train's handle on its stop draws.
  std::function<haltWurfZug(const std::string& train)> wurfFuer;
  // The one-time line of a refused short stop place.
  std::function<void(const std::string& train, const std::string& block, double platzCm,
                     double langCm)>
      platzAbgelehnt;
  // Whether the refused hop would pass without the turnouts other trains hold.
  std::function<bool(const std::string& train, const std::string& from, int64_t exitEnd,
                     const std::string& target, const follower::FahrKarte& karte, double cm,
                     const fahrstrasse::routeRequest& req, const follower::FollowerHop& hop,
                     const fahrstrasse::dispatchWorld& welt)>
      zielTorOhneFremdeWeichen;
  // A uniform draw from 0 to n - 1 (n >= 1).
  std::function<uint64_t(uint64_t n)> zufall;
  // The choice log line of a train; the hook throttles and writes it.
  std::function<void(const std::string& train, const std::string& zeile)> zielwahl;
};

// The search context: the caller's snapshots and hooks. Without a dispatcher the search does
// not start; the choosers keep their draws in its `zielWurf`.
struct zielKontext {
  fahrstrasse::dispatcher* d = nullptr;
  const fahrstrasse::dispatchWorld* welt = nullptr;
  fahrstrasse::routeRequest req;
  std::shared_ptr<const stationMap> stationen;
  // The caller's refusal collection, or none.
  zielAbsage* absage = nullptr;
  zielFragen fragen;
};

// The deepest allowed track block where the train fits with margin, and the deepest tight one.
class streckenZiele {
 public:
  // False when the block may not be a track target; true otherwise, also when it was refused
  // as switched off by hand.
  bool streckenblock(zielAbsage* absage, const follower::FollowerBlock& block, int64_t tiefe,
                     double platzCm, const fahrstrasse::routeRequest& req,
                     const std::function<uint64_t(uint64_t)>& zufall);
  // (block, reason), or both empty.
  std::pair<std::string, std::string> ziel() const;
  bool passend() const { return !passt_.empty(); }

 private:
  std::string passt_;
  int64_t passtTiefe_ = -1;
  std::string knapp_;
  int64_t knappTiefe_ = -1;
  int64_t gleichstand_ = 0;
};

// "Streckenblock erlaubt — %d Blöcke voraus", or the tight form.
std::string streckeGrund(int64_t tiefe, bool passt);
// Room <= 0, length <= 0, or room >= length + 20 cm.
bool passtMitRand(double platzCm, double langCm);

// The collected targets of one search as a small graph, and their ranking.
class zielSammler {
 public:
  using knoten = std::string;  // block, "#", entry end; the root is ""

  static knoten schluessel(const std::string& block, int64_t entryEnd);

  // A station target (ranks 1 to 3) under the node key; `Seq` is given here.
  void ziel(const knoten& k, zielKandidat z);
  // A plain track target.
  void strecke(const knoten& k, const std::string& block, int64_t tiefe, double platzCm,
               const fahrstrasse::routeRequest& req);
  void kante(const knoten& von, const knoten& nach);
  // The edges by node number, for a search that meets every node many times: the number of a
  // key stays the same, the root's is kWurzel.
  static constexpr size_t kWurzel = 0;
  size_t nummer(const knoten& k);
  void kante(size_t von, size_t nach);

  std::map<knoten, int64_t> davor(const std::set<int64_t>& raenge) const;
  std::set<knoten> dahinter(const std::set<int64_t>& raenge);
  const std::vector<std::vector<knoten>>& kreise(const std::set<int64_t>& raenge);
  // The accepted targets in order of `Seq`.
  std::vector<zielKandidat> k1();
  zielErgebnis ergebnis(
      const streckenZiele& z,
      const std::function<std::optional<std::pair<std::string, std::string>>()>& rueckfall,
      std::map<std::string, std::string> karte);

  const std::map<knoten, zielKandidat>& typ() const { return typ_; }
  // The edges by key, every node with an edge out; made from the numbered edges when read.
  const std::map<knoten, std::vector<knoten>>& aus() const;

 private:
  void streckeImKreis(std::set<knoten>& angenommen,
                      const std::map<int64_t, std::map<knoten, int64_t>>& davorJe);
  bool kandidatIn(const knoten& k, const std::set<int64_t>& raenge) const;

  int64_t seq_ = 0;
  std::map<knoten, zielKandidat> typ_;
  std::vector<knoten> namen_{""};
  std::unordered_map<knoten, size_t> nummern_{{"", kWurzel}};
  std::vector<std::vector<size_t>> ausNr_{{}};
  mutable std::optional<std::map<knoten, std::vector<knoten>>> aus_;
  std::map<uint64_t, std::vector<std::vector<knoten>>> kreisJ_;
};

// The target gate of one hop: a hand-set stop at the exit, else the dispatcher's hop gate.
std::pair<bool, follower::torGrund> zielTor(const fahrstrasse::dispatcher& d,
                                            const std::string& from, int64_t exitEnd,
                                            const follower::FahrKarte& karte, double cm,
                                            const fahrstrasse::routeRequest& req,
                                            const follower::FollowerHop& hop,
                                            const fahrstrasse::dispatchWorld& welt);
// Whether an edge into an already visited travel state is free, for the graph.
bool zielKanteFrei(const fahrstrasse::dispatcher& d, const std::string& from, int64_t exitEnd,
                   const follower::FahrKarte& karte, double cm,
                   const fahrstrasse::routeRequest& req, const follower::FollowerHop& hop,
                   const fahrstrasse::dispatchWorld& welt);

// The search from `start` through `exitEnd`, never taking `meiden`. Never nothing: a search
// that cannot start answers an empty result.
zielErgebnis zielSuche(const std::string& train, const std::string& start, int64_t exitEnd,
                       const std::string& meiden, const follower::FahrKarte& karte,
                       const zielKontext& k);

// The roaming search without a draw: the first target (block, reason), both empty for none;
// writes the choice log line.
std::pair<std::string, std::string> autoPickTargetRoamAbs(const std::string& train,
                                                          const std::string& start, int64_t exitEnd,
                                                          const std::string& meiden,
                                                          const follower::FahrKarte& karte,
                                                          const zielKontext& k);

// --- The kept random choice ---

// The class the draw prefers, by rank: platform 1, fitting track 2, storage 3, through 4,
// tight 5, everything else 6.
int64_t zielKlasse(int64_t rang);
// Whether the train may draw at all.
bool zielWurfErlaubt(const std::string& train, const follower::autoState* a,
                     const zielFragen& fragen);
// The candidates in the order drawn once for the key and situation.
std::vector<zielKandidat> zielReihenfolge(fahrstrasse::dispatcher& d, const std::string& key,
                                          const std::string& stand,
                                          const std::vector<zielKandidat>& kandidaten,
                                          const std::function<uint64_t(uint64_t)>& zufall);
// (the targets to choose from, best first; the sorted names drawn among, or none).
std::pair<std::vector<zielKandidat>, std::vector<std::string>> zielWurfListe(
    const std::string& train, const std::string& platz, const std::string& stand,
    const follower::autoState* a, const zielErgebnis& e, bool erlaubt, const zielKontext& k);
std::vector<zielKandidat> gleicheKlasse(const std::vector<zielKandidat>& liste);
// "gen/trimmed+hops"; empty without a route.
std::string zielStandStrasse(const follower::heldRoute* r);
// The place key: word, ":", block, "#", exit end.
std::string zielPlatz(const std::string& wort, const std::string& block, int64_t exitEnd);
// The first target (block, reason) with the choice log line.
std::pair<std::string, std::string> zielGenommen(const std::string& train, const zielErgebnis& e,
                                                 const std::vector<zielKandidat>& liste,
                                                 const std::vector<std::string>& namen,
                                                 const zielKontext& k);

// The target of a train standing at a stop; `k.stationen` is the station table.
std::pair<std::string, std::string> zielWahlStand(const std::string& train,
                                                  const follower::followerTrainState* st,
                                                  const follower::autoState* a, int64_t exitEnd,
                                                  const follower::FahrKarte& karte,
                                                  const zielKontext& k);
// A new target for a detour from `block`; no target when the best one is still `aktuell`.
std::pair<std::string, std::string> zielWahlUmweg(const std::string& train,
                                                  const std::string& block, int64_t exitEnd,
                                                  const follower::autoState* a,
                                                  const follower::heldRoute* route,
                                                  const follower::FahrKarte& karte,
                                                  const std::string& aktuell, const zielKontext& k);

// --- Roaming extension ---

bool heimatIstZiel(const follower::FahrKarte& karte, const stationMap& stationen,
                   const project::Train* train, const follower::autoState* a,
                   const std::string& block);
bool roamHaeltAmEnde(const follower::FahrKarte& karte, const stationMap& stationen,
                     const zugHalt& halt, const project::Train* train, const follower::autoState* a,
                     const std::string& block, const std::string& ziel);
// The hops of the found route that may be appended to the held route; none with the reason.
std::pair<std::vector<follower::routeHop>, std::string> roamAnhang(
    const follower::heldRoute& held, const std::vector<follower::routeHop>& gefunden,
    const follower::FahrKarte& karte, const stationMap& stationen, const taschenKarte& tasche,
    const fahrstrasse::routeRequest& req);
// The next target beyond the held route's end and the hops to append; empty when none.
std::vector<follower::routeHop> roamZielWeg(
    const project::Train& train, const follower::autoState* a, const follower::heldRoute& held,
    const std::string& endBlock, int64_t exitEnd, const follower::FahrKarte& karte,
    const std::map<std::string, bool>& ketten, const zielKontext& k);

}  // namespace talvor::automatik
