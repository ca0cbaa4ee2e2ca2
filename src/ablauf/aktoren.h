// The actors' write wishes: what a turnout, uncoupler, release, speed, function, route,
// distance or switching block asks of the layout in one cycle, from its input summary.
//
// Every actor keeps its own edge state (`aktorKennt`, `aktorVorher`): the first cycle after its
// state was made never gives an edge, so a plan loaded while its trigger is on switches nothing.
// Wishes repeat by design (a speed every cycle, a following function every cycle); the server's
// senders filter repeats.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ablauf/bild.h"
#include "ablauf/plan.h"
#include "ablauf/stand.h"

namespace talvor::ablauf {

struct aktorFlanke {
  bool steigend = false;
  // Any change of the input, on or off.
  bool wechsel = false;
};
// The edge of this cycle; updates the actor's edge state.
aktorFlanke aktorKante(stand& st, bool an);

// The wishes of an actor block (none for a kind that is no actor).
std::vector<Schreibwunsch> aktorWunsch(stand& st, bool an, const std::string& zug,
                                       const std::string& ziel, const Baustein& b,
                                       const Bild& bild);

// The uncoupler id of an "entkuppler:<id>" object (trimmed); none otherwise.
std::optional<std::string> EntkupplerVon(const Baustein& b);
// The block's locomotive as stored, else the trigger's ("lok:…", or the first locomotive of a
// "zug:…"); empty when there is none.
std::string lokFuer(const std::string& zug, const Baustein& b, const Bild& bild);
// "F<n>" for a function number or a name/icon key of the locomotive; empty when unknown.
std::string tasteFuer(const std::string& lok, std::string_view detail, const Bild& bild);
bool istFNummer(std::string_view text);
// The unit ("kmh" or "stufe") and value of the block's speed.
std::pair<std::string, double> tempoWunsch(const Baustein& b, const Bild& bild);

// Fills the engine's actor slots.
void aktorenEinsetzen(WerkNachbarn& n);

}  // namespace talvor::ablauf
