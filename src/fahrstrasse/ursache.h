// Waiting causes: a refusal of the hop gate turned into the level, kind and German sentence a
// waiting train shows on its warning sign; the choice of one cause among the rejected targets
// of a target search; and the sentences for blocks and turnouts without sensor information.
//
// Pure computation on the values handed in: no lock is taken except inside the naming
// functions the caller supplies, and nothing is stored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fahrstrasse/namen.h"
#include "follower/grund.h"
#include "follower/warte.h"
#include "satz/satz.h"

namespace talvor::fahrstrasse {

using follower::torGrund;
using follower::warteOrt;
using follower::warteUrsache;

// A target the target search rejected, with the refusal that stopped it.
struct zielVerworfen {
  std::string Block;
  int64_t Tiefe = 0;  // search depth; 0 and 1 are the nearest
  torGrund Grund;
  bool Bahnhof = false;  // a track of a station
  bool Haengt = false;   // the train in the way is itself stuck
  double PlatzCm = 0;    // room from the entry to the stop point
  double LangCm = 0;     // length of the train
  std::string Mitschrieb{};       // the short text of the choice log line
  bool NurFremdeWeichen = false;  // refused only for turnouts others hold
};

// At most this many further places beside the chosen cause.
inline constexpr size_t kMaxWarteOrte = 8;

// "gelb" for traffic that passes by itself, "rot" for every other code.
std::string torStufe(const std::string& code);
// The level of a refusal: a pass-through block takes the level of what stands behind it.
std::string torStufeGrund(const torGrund& g);
std::string torArt(const torGrund& g);

// The display name of a train: its name, else its id.
std::string zugName(const namenSicht& namen, const std::string& zug);

satz::Satz weicheGebuchtSatz(bool heck, const std::string& weiche, const std::string& wer);
satz::Satz kreuzungGebuchtSatz(const std::string& weiche, const std::string& wer);
// Positions without a command (`doppelt`: an aspect another position also uses).
satz::Satz ohneBefehlTorSatz(bool doppelt, const std::string& weiche);
// The sentence of a refusal.
satz::Satz torSatz(const namenSicht& namen, const torGrund& g);

// A block or turnout whose feedback central gives no sensor information.
satz::Satz auskunftSatz(const std::string& zentrale, const std::string& block, const torGrund& g);
satz::Satz auskunftWeicheSatz(const std::string& zentrale, const torGrund& g);
// The codes the sentence table has no row of its own for.
satz::Satz torSatzWeitere(const namenSicht& namen, const std::string& block, const torGrund& g,
                          const std::string& wer, const std::string& weiche);

// Whole centimetres: nearest, exact halves to the even neighbour; NaN and huge values give a
// defined text.
std::string cmText(double cm);

warteUrsache ursacheAusVerworfen(const namenSicht& namen, const zielVerworfen& z);
warteUrsache ursacheAusTor(const namenSicht& namen, const torGrund& g);
// The train's own head stands on the turnout it is refused at.
warteUrsache spitzeUrsache(warteUrsache u, const torGrund& g);

// 0: traffic at a station track, 1: traffic elsewhere, 2: someone must act.
int64_t absageRang(const zielVerworfen& z);
bool heckGrund(const torGrund& g);
bool blockNichtFrei(const std::string& code);
bool absageVor(const zielVerworfen& a, const zielVerworfen& b);
// The free but too short targets to report instead of the chosen one; empty when none.
std::vector<zielVerworfen> freiAberKurz(const std::vector<zielVerworfen>& sortiert,
                                        size_t gewaehlt);
warteUrsache kurzUrsache(const std::string& stufe, const std::vector<zielVerworfen>& alle,
                         const std::vector<zielVerworfen>& kurz, const namenSicht& namen);
// One cause for a train that found no target; `spitze` (may be empty) tells whether the train's
// own head stands on the refused turnout.
warteUrsache warteUrsacheAusAbsage(const std::vector<zielVerworfen>* absagen,
                                   const std::string& block,
                                   const std::function<bool(const torGrund&)>& spitze,
                                   const namenSicht& namen);

// The text by which a changed sign is recognised: level, kind and core, joined by zero bytes;
// empty without a cause.
std::string logKey(const warteUrsache& u);

}  // namespace talvor::fahrstrasse
