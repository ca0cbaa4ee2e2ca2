// Signal aspects from the booked routes: for every signal of the driving map the aspect it must
// show, derived each tick from the held routes and the state of the block each route leads
// into, and the cab-signal records of the placed trains.
//
// A signal stands at one end of a block. It shows proceed only when a booked route leaves the
// block through that end, the route's turnouts are confirmed up to the next block, and that
// block is free, unlocked, powered and fully reported. Pure functions: what they need of other
// areas (labels, power, sensor information, pass-through blocks, limits) comes in `signalUmfeld`
// as functions, each of which may be empty (then it says nothing against the signal).
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/sichtindex.h"
#include "base/time.h"
#include "follower/anzeige.h"
#include "follower/halten.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::signale {

using follower::FollowerSignal;
using follower::heldRoute;
using follower::routeHop;

// The aspect record of a signal (also the record of a setting by hand).
struct SignalStand {
  std::string ID{};
  std::string Haupt;
  std::string Vor{};
  std::string Grund{};
  double Kmh = 0;
  double VorKmh = 0;
  friend bool operator==(const SignalStand&, const SignalStand&) = default;
};
TALVOR_JSON_DECLARE(SignalStand);
using SignalMap = std::map<std::string, SignalStand>;

inline constexpr double kKmhZuCmS = 100000.0 / 3600.0;

// Block id + "|1" when `ende` is not 0, else + "|0".
std::string blockEndeKey(const std::string& block, int64_t ende);
// "fahrt" → "vrFahrt", "langsam" → "vrLangsam", "rangier" → "vrDunkel", else "vrHalt".
std::string vorVonHaupt(std::string_view haupt);

using HeldRoutes = std::map<std::string, std::shared_ptr<heldRoute>>;

// The block ends the held routes leave, built once for the derivation of one tick.
class hopTafel;

struct signalUmfeld {
  const follower::FahrKarte* topo = nullptr;
  const follower::BlockBelegung* belegt = nullptr;
  const follower::FollowerSpeed* speed = nullptr;
  // The dispatcher's held routes; null without a dispatcher.
  const HeldRoutes* held = nullptr;
  // The block's display name.
  std::function<std::string(const std::string& block)> blockLabel;
  // Whether a block has no track power (its reason is not shown: the signal needs only this).
  std::function<bool(const std::string& block)> stromlos;
  // The operating option "melden": a block without power does not stop a signal.
  bool kurzschlussMelden = false;
  // A missing sensor report of the hop's block or turnouts; empty when all report.
  std::function<std::string(const routeHop& hop)> auskunftHalt;
  // The signal must hold before a pass-through block whose safe window does not reach it.
  // `block`: hop idx's block as looked up in `topo` (null when the map has none).
  std::function<bool(const heldRoute& route, int64_t idx, const follower::FollowerBlock* block)>
      vorDurchfahrblockHalt;
  // The hop's turnout limit and the station limit of a block, cm/s; 0 when none.
  std::function<double(const routeHop& hop)> weichenLimitCmS;
  std::function<double(const std::string& block)> stationLimitCmS;
  // Built on first use from the routes above, which must not change while it is in use.
  mutable std::shared_ptr<const hopTafel> tafel;
};

// The reason of an aspect: one of the derivation's fixed texts, held without a copy (every
// placed train asks for its aspect in every tick), or a text made for the block.
class grundText {
 public:
  grundText() = default;
  // A text of static storage: a string literal or a constant array.
  template <std::size_t N>
  grundText(const char (&fest)[N]) : fest_(fest, N - 1) {}
  grundText(std::string eigen) : eigen_(std::move(eigen)), eigenes_(true) {}

  std::string_view text() const { return eigenes_ ? std::string_view(eigen_) : fest_; }
  operator std::string_view() const { return text(); }
  bool empty() const { return text().empty(); }
  friend bool operator==(const grundText& a, std::string_view b) { return a.text() == b; }

 private:
  std::string_view fest_;
  std::string eigen_;
  bool eigenes_ = false;
};

struct routeHopWahl {
  const heldRoute* route = nullptr;
  int64_t idx = -1;
};

// A hop of the row above with what a kept row looked up for it once.
struct hopStelle;

// What the derivation of a main aspect found on its way to the hop behind the signal, for the
// cab record that asks about the same hop next in the same derivation: the row's entry (null:
// none) and the section limit (when `limitHop` is that hop). Valid only for `umfeld`.
struct hauptBefund {
  const signalUmfeld* umfeld = nullptr;
  const hopTafel* tafel = nullptr;
  const hopStelle* stelle = nullptr;
  const routeHop* limitHop = nullptr;
  std::pair<bool, double> limit{false, 0};
};

// A main aspect with its reason and the route and hop index behind the signal (null, -1 when
// no route was found). The aspect is one of the fixed words, held without a copy.
struct hauptBegriff {
  std::string_view begriff;
  grundText grund;
  const heldRoute* route = nullptr;
  int64_t idx = -1;
  hauptBefund befund{};
};

// The row of block ends above, kept from one derivation to the next: made anew only when the
// held routes or the map differ from what the kept row was made of.
class hopTafelMerk {
 public:
  hopTafelMerk();
  ~hopTafelMerk();
  hopTafelMerk(const hopTafelMerk&) = delete;
  hopTafelMerk& operator=(const hopTafelMerk&) = delete;
  // Hands `u` the row for its routes and map. `karte` stands for one load of the map `u.topo`
  // points to: while it is the same object, the map's block ends are the same. Null: the row
  // is made anew.
  void einsetzen(const signalUmfeld& u, const std::shared_ptr<const void>& karte);
  // The number of the row the last `einsetzen` handed over, new with every row made; 0 when
  // none was kept (then each derivation makes its own).
  uint64_t nummer() const;

 private:
  struct stand;
  std::unique_ptr<stand> s_;
};

// The held route that leaves the block through that end and is booked past it; of several the
// one whose train sorts first.
routeHopWahl signalHop(const signalUmfeld& u, const std::string& block, int64_t ende);
std::string signalZielGrund(const signalUmfeld& u, const std::string& block, int64_t ende);
hauptBegriff signalHauptBegriff(const signalUmfeld& u, const std::string& block, int64_t ende);
// The entry of that block end in the row `u` holds (null: none), for `signalHauptBegriffAn`. A
// kept row's entries stay where they are while the row is handed over again.
const hopStelle* signalStelle(const signalUmfeld& u, std::string_view block, int64_t ende);
// As `signalHauptBegriff`, with the block end's entry found by `signalStelle` in the row `u`
// holds now.
hauptBegriff signalHauptBegriffAn(const signalUmfeld& u, const hopStelle* stelle,
                                  const std::string& block, int64_t ende);
// Start loading a kept entry (null: none) ahead of the aspect that reads it: `stelleVorladen`
// the entry itself; `stelleFolgeVorladen` reads it and starts on its route's head, its block and
// the entry beyond, so it is best called once the first load had time to arrive;
// `stelleHopVorladen`, called once that had time too, starts on the entry's hop and on the
// block and hop of the entry beyond. Hints only, for the entries of the row handed over last.
void stelleVorladen(const hopStelle* stelle);
void stelleFolgeVorladen(const hopStelle* stelle);
void stelleHopVorladen(const hopStelle* stelle);
// The hop a train at the block end of a kept row's entry (null: none) enters next, with its
// block as the row found it in the map (null: the map has none), or null when the entry has
// no route or has not looked the block up.
const routeHop* stelleHop(const hopStelle* stelle, const follower::FollowerBlock*& block);
// Whether the main aspect at that end comes from the row of `u` alone: no held route leaves
// by it and none ends there, so it is halt for want of a route whatever else stands.
bool signalOhneStrasse(const signalUmfeld& u, const std::string& block, int64_t ende);
// As above, from the block end's entry that `signalStelle` found in the row `u` holds now.
bool signalOhneStrasseAn(const signalUmfeld& u, const hopStelle* stelle, const std::string& block,
                         int64_t ende);
// Whether the section behind the hop is limited below the layout speed, and the limit in cm/s.
std::pair<bool, double> signalAbschnittLimitCmS(const signalUmfeld& u, const routeHop& hop);
double signalHauptKmh(const signalUmfeld& u, const std::string& block, int64_t ende);

// A manual lock at a block end: `NurZug` holds trains only and lets shunting pass.
struct signalHandSperre {
  std::string ID;
  std::string Name;
  bool NurZug = false;
  friend bool operator==(const signalHandSperre&, const signalHandSperre&) = default;
};

// What the per-tick derivation keeps between ticks.
struct signalStaende {
  SignalMap signale;
  SignalMap signaleSent;
  bool signaleDirty = false;
  std::map<std::string, base::Time> signalFahrtSeit;
};

// The per-tick derivation: fills `signale`, `signalFahrtSeit` and `signaleDirty`.
void signaleUpdate(const signalUmfeld& u, const std::vector<FollowerSignal>& signale,
                   const std::map<std::string, signalHandSperre>& handSperren,
                   const SignalMap& hand, base::Time now, signalStaende& st);

// --- Cab-signal records ---

// The main aspect for a driver at a block end, with settings by hand applied.
using fahrerBegriffFn = std::function<hauptBegriff(const std::string& block, int64_t ende)>;
// The distance from the nose to the block's halt point for that exit end.
using haltRestFn =
    std::function<double(const follower::FollowerBlock& block, int64_t ende, double posCm)>;

// Writes `wert` into `ziel` unless they are equal already; notes in `anders` that it did. Equal
// members keep their storage and cost no copy. Numbers count as equal by their bits only, so
// a kept -0 or NaN never stands in for another value.
template <class T, class V>
void setzenMerken(T& ziel, const V& wert, bool& anders) {
  bool gleich;
  if constexpr (std::is_floating_point_v<T>) {
    gleich = std::bit_cast<uint64_t>(static_cast<double>(ziel)) ==
             std::bit_cast<uint64_t>(static_cast<double>(wert));
  } else {
    gleich = ziel == wert;
  }
  if (!gleich) {
    ziel = wert;
    anders = true;
  }
}

// The first signal of the list at that block end that is no distant one; null when none.
const FollowerSignal* signalAnEnde(const std::vector<FollowerSignal>& signale,
                                   std::string_view block, int64_t ende);

// The signals of one list by their block, in the list's order: made once per list, so a train
// that asks for the signals at its block costs one probe, not a walk over every signal. It points
// into the list, which must stay unchanged while it is asked.
class signalOrte {
 public:
  void bauen(const std::vector<FollowerSignal>& signale);
  // The places in the list of the block's signals, in the list's order.
  std::span<const uint32_t> an(std::string_view block) const;
  // As `signalAnEnde`, for the list it was made of.
  const FollowerSignal* anEnde(std::string_view block, int64_t ende) const;

 private:
  const std::vector<FollowerSignal>* signale_ = nullptr;
  // The places grouped by block; per block its stretch [first, second) of that row.
  std::vector<uint32_t> folge_;
  base::SichtIndex<std::pair<uint32_t, uint32_t>> index_;
};

// One cab record written in place over last tick's record of the same train: every member but
// the dwell, departure and limit parts becomes what `fahrreglerBegriff` would make. True when a
// member that counts for the broadcast (as `fahrbegriffeTextGleich` compares) changed.
bool fahrreglerBegriffSetzen(const signalUmfeld& u, const std::vector<FollowerSignal>& signale,
                             const fahrerBegriffFn& fuerFahrer, const haltRestFn& haltRest,
                             const std::string& train, const std::string& block, int64_t ende,
                             double posCm, follower::FahrreglerBegriff& f);
// As above, with the block already looked up in `u.topo` (null when the map has none of
// that id): a caller that needs the block itself looks it up once.
bool fahrreglerBegriffSetzen(const signalUmfeld& u, const std::vector<FollowerSignal>& signale,
                             const fahrerBegriffFn& fuerFahrer, const haltRestFn& haltRest,
                             const std::string& train, const std::string& block,
                             const follower::FollowerBlock* blockDaten, int64_t ende, double posCm,
                             follower::FahrreglerBegriff& f);

// As above, with the block's first main signal at that end already found (null: none), as
// `signalAnEnde` finds it in `signale`.
bool fahrreglerBegriffSetzen(const signalUmfeld& u, const FollowerSignal* signal,
                             const fahrerBegriffFn& fuerFahrer, const haltRestFn& haltRest,
                             const std::string& train, const std::string& block,
                             const follower::FollowerBlock* blockDaten, int64_t ende, double posCm,
                             follower::FahrreglerBegriff& f);

// The members of a cab record that `fahrreglerBegriffSetzen` writes and that do not come from
// the main aspect, for a record whose main aspect and signal are known to stand: the layout
// speed and the distances. True when the layout speed changed.
bool fahrreglerBegriffAbstaendeSetzen(const signalUmfeld& u, const FollowerSignal* signal,
                                      const haltRestFn& haltRest,
                                      const follower::FollowerBlock* blockDaten, int64_t ende,
                                      double posCm, follower::FahrreglerBegriff& f);

// The dwell, departure and limit parts of a cab record written in place; true when one that
// counts for the broadcast changed (the departure countdown by its step only).
bool fahrbegriffZusatzSetzen(follower::FahrreglerBegriff& f, int64_t dwellMs,
                             std::string_view bahnhof, double dwellTotalS,
                             const follower::AbfahrtUhr& uhr, const follower::TempoGrenze& grenze);

// One cab record without the dwell, departure and limit parts.
// `grundPuffer`: last tick's reason of the same record, whose block the new reason reuses.
follower::FahrreglerBegriff fahrreglerBegriff(const signalUmfeld& u,
                                              const std::vector<FollowerSignal>& signale,
                                              const fahrerBegriffFn& fuerFahrer,
                                              const haltRestFn& haltRest, const std::string& train,
                                              const std::string& block, int64_t ende, double posCm,
                                              std::string grundPuffer = {});

// The 5-second step of a departure countdown: ⌈ms / 5000⌉ for a positive value.
int64_t abfahrtStufe(int64_t ms);
// Equal but for distances, a departure countdown inside the same step and a dwell countdown
// that moved by less than a second.
bool fahrbegriffGleich(const follower::FahrreglerBegriff& a, const follower::FahrreglerBegriff& b);
// As above, but the dwell countdown does not count at all.
bool fahrbegriffTextGleich(const follower::FahrreglerBegriff& a,
                           const follower::FahrreglerBegriff& b);
using Fahrbegriffe = std::map<int64_t, follower::FahrreglerBegriff>;
bool fahrbegriffeGleich(const Fahrbegriffe& a, const Fahrbegriffe& b);
// As above, but the dwell countdown does not count at all.
bool fahrbegriffeTextGleich(const Fahrbegriffe& a, const Fahrbegriffe& b);
// Two dwell countdowns that count as the same: they moved by less than a second.
inline bool dwellGleich(int64_t aMs, int64_t bMs) {
  return (aMs > bMs ? aMs - bMs : bMs - aMs) < 1000;
}
// The same addresses, each with a dwell countdown that moved by less than a second: with
// `fahrbegriffeTextGleich` it makes `fahrbegriffeGleich`.
bool fahrbegriffeDwellGleich(const Fahrbegriffe& a, const Fahrbegriffe& b);
// The addresses of records with their dwell countdown, in address order: the part of the sent
// records that the dwell comparison reads, kept flat beside them. Refilled in place.
using DwellStaende = std::vector<std::pair<int64_t, int64_t>>;
void dwellStaendeSetzen(const Fahrbegriffe& a, DwellStaende& aus);
// As above, with the one side as its flat row.
bool fahrbegriffeDwellGleich(const DwellStaende& a, const Fahrbegriffe& b);

}  // namespace talvor::signale
