// The static checks of origin and target, run by the compiler after ordering a plan: whether
// the actors that act on "the triggering locomotive/train" and the route blocks that take their
// target from the trigger can ever be supplied, and whether a clock block can ever strike.
// They never refuse a plan; they add warnings and fill the net's `Braucht` and `Fehlt`.
#pragma once

#include "ablauf/plan.h"
#include "ablauf/uebersetzen.h"

namespace talvor::ablauf {

// An actor whose blank object means "the triggering one".
bool brauchtHerkunft(const Baustein& b);
// The clock settings, then the origin findings per block.
void herkunftPruefen(Netz& netz);
void zielPruefen(Netz& netz);

// Fills the compiler's origin and target checks.
void herkunftPruefungenEinsetzen(UebersetzenNachbarn& n);

}  // namespace talvor::ablauf
