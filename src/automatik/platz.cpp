/*
 * Measures how much room a train has at a stop and where its head comes to stand along a platform.
 * The room is the stretch from the entry to the stop mark plus the blocks reached backwards
 * through the entry end; the fit checks compare the train's length with that sum, and a sum of 0
 * counts as unknown and refuses nobody. Separately, the vehicle order is split into the passenger
 * part and the rest, and that split shifts the platform stop position.
 */
#include "automatik/platz.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "follower/ausdehnung.h"

namespace talvor::automatik {

namespace {

constexpr int kDahinterHoechstens = 4;

}  // namespace

// Walks out through the entry end and on through the far end of the block reached. Blocks of 60
// and 40 behind the entry give 100.
double platzDahinterCm(const follower::FahrKarte& karte, const follower::FollowerBlock* block,
                       int64_t ende, const fahrstrasse::gleicheStation& same) {
  if (block == nullptr || (ende != 0 && ende != 1)) return 0;
  double summe = 0;
  // The ids of the blocks counted so far: the start and one per step.
  std::array<std::string_view, kDahinterHoechstens + 1> besucht{};
  size_t gezaehlt = 0;
  besucht[gezaehlt++] = block->ID;
  const auto gesehen = [&](std::string_view id) {
    return std::find(besucht.begin(), besucht.begin() + gezaehlt, id) != besucht.begin() + gezaehlt;
  };
  const follower::FollowerBlock* jetzt = block;
  int64_t ueber = ende;
  for (int schritt = 0; schritt < kDahinterHoechstens; ++schritt) {
    if (ueber < 0 || ueber >= static_cast<int64_t>(jetzt->Ends.size())) break;
    // Only a block of the chain counts, and a chain of the block alone has none besides the
    // block, which is counted already: the chain is asked first, once per step.
    const std::vector<std::string> kette = fahrstrasse::followerChainOf(karte, jetzt->ID, same);
    if (kette.size() < 2) break;
    const follower::FollowerBlock* weiter = nullptr;
    int64_t weiterEnde = 0;
    // Takes the first link that stays in the chain, is not counted yet and leads to a block with a
    // length. Other branches are not tried, so at a fork the order of the links decides.
    for (const follower::FollowerHop& h : jetzt->Ends[static_cast<size_t>(ueber)]) {
      if (std::find(kette.begin(), kette.end(), h.Block) == kette.end() || gesehen(h.Block))
        continue;
      auto it = karte.find(h.Block);
      if (it == karte.end() || it->second.CmLen <= 0) continue;
      weiter = &it->second;
      // A block reached at end 0 is left at end 1, and the other way round.
      weiterEnde = 1 - h.ToEnd;
      break;
    }
    if (weiter == nullptr) break;
    summe += weiter->CmLen;
    besucht[gezaehlt++] = weiter->ID;
    jetzt = weiter;
    ueber = weiterEnde;
  }
  return summe;
}

namespace {

// The room with the stop marks given apart from the block; its part behind the entry goes to
// `dahinterCm` when given.
double haltPlatzMit(const follower::FahrKarte& karte, const follower::FollowerBlock* block,
                    const std::optional<double>& brakeCm, const std::optional<double>& brakeCmRev,
                    int64_t ende, const fahrstrasse::gleicheStation& same,
                    double* dahinterCm = nullptr) {
  if (dahinterCm != nullptr) *dahinterCm = 0;
  if (block == nullptr || block->CmLen <= 0 || (ende != 0 && ende != 1)) return 0;
  const std::optional<double>& marke = ende == 0 ? brakeCm : brakeCmRev;
  // A mark outside the block is pulled to its edge: in a block of 100, a mark at 130 gives 100.
  // Without a mark the whole block counts.
  const double drin = std::clamp(marke.value_or(block->CmLen), 0.0, block->CmLen);
  const double dahinter = platzDahinterCm(karte, block, ende, same);
  if (dahinterCm != nullptr) *dahinterCm = dahinter;
  return drin + dahinter;
}

// A train exactly as long as the room fits: 120 in 120 passes, 121 does not.
std::pair<bool, double> passtBeiPlatz(double platz, double lenCm) {
  if (platz <= 0) return {true, 0};
  return {lenCm <= platz, platz};
}

}  // namespace

double haltPlatzCm(const follower::FahrKarte& karte, const follower::FollowerBlock* block,
                   int64_t ende, const fahrstrasse::gleicheStation& same) {
  if (block == nullptr) return 0;
  return haltPlatzMit(karte, block, block->BrakeCm, block->BrakeCmRev, ende, same);
}

std::pair<bool, double> zugPasstZumHalt(const follower::FahrKarte& karte,
                                        const follower::FollowerBlock* block, int64_t ende,
                                        const fahrstrasse::gleicheStation& same, double lenCm) {
  if (lenCm <= 0) return {true, 0};
  return passtBeiPlatz(haltPlatzCm(karte, block, ende, same), lenCm);
}

std::pair<bool, double> zugPasstZumHaltFuer(const follower::FahrKarte& karte,
                                            const follower::FollowerBlock& block,
                                            std::string_view gattung, int64_t ende,
                                            const fahrstrasse::gleicheStation& same, double lenCm,
                                            double* dahinterCm) {
  // Set before the early return, so the caller reads a defined value for a train without length
  // too.
  if (dahinterCm != nullptr) *dahinterCm = 0;
  if (lenCm <= 0) return {true, 0};
  const follower::BlockHalt h = follower::haltFuer(block, gattung);
  return passtBeiPlatz(haltPlatzMit(karte, &block, h.BrakeCm, h.BrakeCmRev, ende, same, dahinterCm),
                       lenCm);
}

bool zielbahnhofPlatz(const follower::FahrKarte& karte, const followerStation* st,
                      const stationMap& stationen, const std::string& gleis,
                      const std::vector<follower::routeHop>& hops,
                      const fahrstrasse::routeRequest& req) {
  // No station, no length check for this track or no hops all count as fitting; only a measured
  // lack of room refuses.
  if (st == nullptr || !st->LaengePruefen.contains(gleis) || hops.empty()) return true;
  auto it = karte.find(gleis);
  if (it == karte.end()) return true;
  const follower::FollowerBlock b = follower::blkFuer(it->second, req.gattung);
  const auto m = std::make_shared<const stationMap>(stationen);
  return zugPasstZumHalt(karte, &b, hops.back().ToEnd, fahrstrasse::sameStationWith(m), req.lenCm)
      .first;
}

fahrgastTeil fahrgastTeilVon(const project::Train& train, const std::vector<project::Loco>& locos,
                             const std::vector<project::Wagon>& wagons, bool umgekehrt) {
  const fahrgastTeil ganz{0, std::max(train.LenCm, 0.0), 0};
  std::vector<std::string> folge = follower::zugReihung(train);
  if (umgekehrt) std::reverse(folge.begin(), folge.end());
  const auto istFahrgast = [&](const std::string& id) {
    if (id == follower::kZugteil) return train.BodyLenCm > 0;
    return std::any_of(train.Wagons.begin(), train.Wagons.end(),
                       [&](const project::TrainVehicle& w) { return w.ID == id; });
  };
  int64_t erster = -1;
  int64_t letzter = -1;
  for (size_t i = 0; i < folge.size(); ++i)
    if (istFahrgast(folge[i])) {
      if (erster < 0) erster = static_cast<int64_t>(i);
      letzter = static_cast<int64_t>(i);
    }
  if (erster < 0) return ganz;
  fahrgastTeil t;
  for (size_t i = 0; i < folge.size(); ++i) {
    const auto si = static_cast<int64_t>(i);
    // Only vehicles outside the first and last passenger vehicle are subtracted, so a loco between
    // two wagons belongs to the passenger part. A loco of 20 leading a train of 95 gives 20 before
    // and 75 passenger; reversed, the 20 stand behind.
    if (si >= erster && si <= letzter) continue;
    std::optional<follower::verbandTeil> v =
        follower::verbandTeilVon(train, locos, wagons, folge[i]);
    if (!v || !(v->LenCm > 0)) return ganz;
    (si < erster ? t.vorCm : t.nachCm) += v->LenCm;
  }
  t.fahrgastCm = train.LenCm - t.vorCm - t.nachCm;
  if (!(t.fahrgastCm > 0)) return ganz;
  return t;
}

std::pair<bool, double> bahnsteigHaltCm(const std::string& regel, bool einfahrtEnde0,
                                        double blockCm, double haltCm, double zugCm,
                                        const fahrgastTeil& teil, double von, double bis) {
  if ((regel != "anfang" && regel != "mitte" && regel != "vorn") || !(blockCm > 0) || !(haltCm > 0))
    return {false, 0};
  double f = von;
  double g = bis;
  if (!einfahrtEnde0) {
    // Entering from end 1 turns the platform round: in a block of 200, 20 to 120 becomes 80 to
    // 180.
    f = blockCm - bis;
    g = blockCm - von;
  }
  // Each rule places the passenger part and adds what runs ahead of it. A platform from 20 to 120,
  // a passenger part of 60 and 20 ahead give 140 for "vorn", 120 for "mitte" and 100 for "anfang".
  double h = 0;
  if (regel == "vorn")
    h = teil.vorCm + g;
  else if (regel == "mitte")
    h = teil.fahrgastCm / 2 + (f + g) / 2 + teil.vorCm;
  else
    h = teil.fahrgastCm + f + teil.vorCm;
  // The head stops no later than the mark and no earlier than the train's length, which keeps the
  // tail inside the block; a train too long for that stops at the mark. The inner minimum keeps
  // the lower bound from passing the upper, as std::clamp requires.
  return {true, std::clamp(h, std::min(zugCm, haltCm), haltCm)};
}

}  // namespace talvor::automatik
