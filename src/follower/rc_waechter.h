// The RailCom guard's judgement of one feedback state: every address newly read on a sensor is
// checked against the picture of the layout. Is it a driving train's own number where that train
// can be, or does a vehicle turn up on another train's booked route? Each finding is a conflict;
// two kinds of them ask the caller to stop the train at once.
//
// Pure apart from the run state it is handed: it updates the memory of earlier readings, and
// marks or (through the caller's stop) removes drive orders. The project's figures come in a
// snapshot the caller took under its lock; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_codec.h"
#include "base/time.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"

namespace talvor::follower {

// One finding (also the "conflict" member of the feed event).
struct rcConflict {
  std::string Train;
  int64_t Addr = 0;
  std::string Melder;
  std::string Block;
  std::string Kind;
  std::string Reason;
  bool Stopped = false;
};
TALVOR_JSON_DECLARE(rcConflict);

// One channel of a feedback state as the guard reads it.
struct rcKanal {
  int64_t Module = 0;
  int64_t Channel = 0;
  bool Occupied = false;
  std::vector<int64_t> RailCom;
};

// The map's part of the judgement's tables: the blocks of each sensor key in the map's order,
// and every key the plan knows (sensors, turnout and piece contacts).
struct rcGuardKarte {
  std::map<std::string, std::vector<std::string>> bloeckeVon;
  std::set<std::string> imPlan;
  friend bool operator==(const rcGuardKarte&, const rcGuardKarte&) = default;
};
rcGuardKarte rcGuardKarteAus(const FahrKarte& topo);

// The project's figures, taken under the central lock.
struct rcSchnappschuss {
  std::map<std::string, std::vector<int64_t>> nummernVon;  // train → its numbers
  std::map<int64_t, bool> doppelt;
  std::set<int64_t> bekannt;
  std::map<int64_t, std::string> lokName;
  std::map<int64_t, std::string> zugVon;  // number → train, placed trains, no double numbers
  std::map<std::string, std::string> platzBlock;
  std::map<std::string, std::string> platzVon;
  std::map<std::string, std::string> zugName;
  ZugLaengen laengen;
  WeichenLagen lagen;
  // The sensors under the trains' bodies and those within kRcRandCm of them, by train, when the
  // caller worked them out from the turnout positions under its lock; else made from `lagen`.
  std::optional<std::map<std::string, std::set<std::string>>> koerperMelder;
  std::optional<std::map<std::string, std::set<std::string>>> koerperRand;
  bool stoppAus = false;
  // The tables of the map the judgement is given, when the caller keeps them; else made from it.
  std::shared_ptr<const rcGuardKarte> karte;
  // "Melder … am …" of a sensor key.
  std::function<std::string(const std::string& key)> melderText;
};

// The engine's maps for one check.
struct rcLage {
  const FahrKarte& topo;
  const ZugStaende& trainSt;
  std::map<std::string, goOrder>& orders;
  const MelderBelegung& melderOcc;
  const MelderZeiten& melderRise;
  // The dispatcher's held routes and turnout reservations (null: no dispatcher).
  const std::map<std::string, std::shared_ptr<heldRoute>>* held = nullptr;
  const std::map<std::string, std::string>* weicheVon = nullptr;  // turnout key → owner
  base::Time now;
};

// The immediate stop of a train with its reason; true when it was stopped.
using rcStopp = std::function<bool(const std::string& train, const std::string& reason)>;

inline constexpr double kRcRandCm = 15;

std::vector<rcConflict> rcGuardPruefen(const rcSchnappschuss& snap, rcLage& lage,
                                       const std::string& itf, const std::vector<rcKanal>& kanaele,
                                       bool grace, std::map<std::string, std::set<int64_t>>& seen,
                                       const rcStopp& stopp);

// A channel as above, read where it stands.
struct rcKanalSicht {
  int64_t Module = 0;
  int64_t Channel = 0;
  bool Occupied = false;
  std::span<const int64_t> RailCom;
};
// The same judgement from views of the channels. A channel that reads no number and whose key
// the memory does not hold changes nothing: it may be left out.
std::vector<rcConflict> rcGuardPruefenAus(const rcSchnappschuss& snap, rcLage& lage,
                                          const std::string& itf,
                                          std::span<const rcKanalSicht> kanaele, bool grace,
                                          std::map<std::string, std::set<int64_t>>& seen,
                                          const rcStopp& stopp);

// The channel (module, channel > 0) a remembered key's address names: exactly the text a
// channel's key is made of, so an address of another shape names none.
std::optional<std::pair<int64_t, int64_t>> rcKanalAus(std::string_view addr);

}  // namespace talvor::follower
