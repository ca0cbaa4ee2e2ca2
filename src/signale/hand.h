// Signals set by hand: checking and normalising a setting, its short text and logbook sentence,
// the block ends a hand halt closes, whether such an end closes a hop of a route, the slow
// aspects as speed caps, and the departure wait of a train standing at a signal.
//
// Pure functions; the server keeps the settings under the central lock and hands them in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fahrstrasse/welt.h"
#include "follower/grund.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"
#include "signale/begriff.h"

namespace talvor::signale {

// The request of a setting by hand.
struct signalHandReq {
  std::string ID;
  std::string Haupt;
  std::string Vor;
  double Kmh = 0;
  double VorKmh = 0;
  bool Auto = false;
};
TALVOR_JSON_DECLARE(signalHandReq);

bool hauptWortGueltig(const std::string& haupt);
bool vorWortGueltig(const std::string& vor);

// The setting as stored: a combined signal's distant aspect follows a main halt or shunting
// aspect ("vrDunkel") and never stays dark under proceed or slow ("vrHalt"); speeds count only
// with their slow aspect and within 0 < v ≤ 500.
SignalStand signalHandNormal(const std::string& art, const signalHandReq& req);
// "Langsamfahrt 40 km/h + Halt erwarten" in the words of the logbook's aspect labels; in miles
// per hour with one decimal when `mph`.
std::string signalHandKlartext(const std::string& haupt, const std::string& vor, double kmh,
                               double vorKmh, bool mph);
// The sentence the logbook entry of a setting ends with; empty for an unknown signal or a
// distant one.
std::string signalHandSatz(const std::string& haupt, const std::string& art, bool gefunden);

// The signal's display name for locks and caps: its name, or "Signal " + its id.
std::string signalHandName(const FollowerSignal& s);

// Block end key → lock. A full halt at an end is never weakened by a shunting aspect there.
using HandSperren = std::map<std::string, signalHandSperre>;
HandSperren signalHandSperrenAus(const std::vector<FollowerSignal>& signale, const SignalMap& hand);
// The same keyed as the dispatch world keeps it.
std::map<fahrstrasse::BlockEnde, fahrstrasse::signalSperre> signalHaltWelt(
    const std::vector<FollowerSignal>& signale, const SignalMap& hand);

// The block hop `i` leaves and the end it leaves through; none outside the hops.
std::optional<std::pair<std::string, int64_t>> routeAusfahrt(
    const follower::FahrKarte& karte, const std::string& from,
    const std::vector<follower::routeHop>& hops, int64_t i);

using SignalHalt = std::map<fahrstrasse::BlockEnde, fahrstrasse::signalSperre>;
// Whether a hand signal closes hop `i` for a movement of that kind; the reason names the block
// behind the signal and the signal.
std::pair<bool, follower::torGrund> signalVorHop(const follower::FahrKarte& karte,
                                                 const std::string& from,
                                                 const std::vector<follower::routeHop>& hops,
                                                 int64_t i, bool rangier, const SignalHalt& halt);
// The lock at a block end that applies to that movement; null when none does.
const fahrstrasse::signalSperre* signalSperreAn(const SignalHalt& halt, const std::string& block,
                                                int64_t ende, bool rangier);
// The no-route sentence of a closed exit, and whether it is closed.
std::pair<std::string, bool> signalSperreAusfahrt(const std::string& block, int64_t ende,
                                                  bool rangier, const SignalHalt& halt);
// "{signal} steht von Hand auf Halt" / "… zeigt von Hand Rangierfahrt — Zugfahrten halten davor".
std::string signalSperreText(const std::string& signal, bool nurZug);

// --- Slow aspects by hand ---

struct signalLangsamHand {
  std::string Name;
  double Kmh = 0;
  friend bool operator==(const signalLangsamHand&, const signalLangsamHand&) = default;
};
using LangsamKarte = std::map<std::string, signalLangsamHand>;
// Per block end the lowest speed given; an entry without speed only where none gives one.
LangsamKarte signalHandTempoAus(const std::vector<FollowerSignal>& signale, const SignalMap& hand);

// What the per-train cap needs: the distance from the head to the exit of the block before hop
// j (none when unknown).
using ausfahrtCmFn = std::function<std::optional<double>(int64_t j)>;

struct handDeckel {
  std::string grund;
  std::string lohntGrund;
  double cap = 0;
  double lohnt = 0;
  follower::TempoGrenze grenze;
};
// The hand-slow cap of one train at index `i` of its route (-1 in the start block); it brakes
// gently, at a third of the train's service deceleration `bremsCmS2`.
handDeckel signalHandDeckel(const follower::FahrKarte& karte, const follower::heldRoute& route,
                            int64_t i, const follower::FollowerSpeed* speed, double bremsCmS2,
                            const LangsamKarte& langsam, const ausfahrtCmFn& ausfahrtCm);
// The merged caps: the hand-slow one wins where it is lower.
double capMitSignal(double c1, double c2);

// The driver's aspect at the block end `key`, derived as `h`, with the settings by hand: a lock
// that applies to the movement shows halt, a slow aspect turns a derived proceed into slow.
hauptBegriff signalBegriffFuerFahrer(hauptBegriff h, const std::string& key,
                                     const HandSperren& sperren, const LangsamKarte& langsam);

// --- Departure wait ---

// The wait at the signals standing at the train's front: the largest own time, else the
// layout's, else 2 s, cut to 60 s; none at 0 or below.
std::optional<double> abfahrtWarteS(const std::vector<const FollowerSignal*>& vorn,
                                    const follower::FollowerSafety* safety);
std::string signalAbfahrtGrund(const follower::signalAbfahrt& a);
follower::AbfahrtUhr signalAbfahrtUhr(const follower::signalAbfahrt& a, base::Time now);

}  // namespace talvor::signale
