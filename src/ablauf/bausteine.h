// The evaluation of the blocks in one engine cycle: gates, sensors, delays, steps, memory and
// the actors' input summary. Each evaluation changes nothing but the block's state record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ablauf/bild.h"
#include "ablauf/plan.h"
#include "ablauf/stand.h"
#include "base/rand.h"
#include "base/time.h"

namespace talvor::ablauf {

// What an evaluation may use besides the block: the draws of the random waiting time and the
// random clock, and the actors' area.
struct umfeld {
  base::Rand& rand;
  const WerkNachbarn* nachbarn = nullptr;
};

// The signal of a kind without named outputs.
signal werteBaustein(stand& st, const leser& ein, const Baustein& b, const Bild& bild, umfeld& u);
// The table of a kind with named outputs; an output missing from it is off.
signale werteMehrfach(stand& st, const leser& ein, const Baustein& b, const Bild& bild, umfeld& u);
signal werteSensor(stand& st, const Baustein& b, const Bild& bild, umfeld& u);

// Filters: an empty list matches everything; an item "kind:id" or a bare id, in any case.
bool trifftListe(std::string_view wert, std::string_view liste);
bool passt(const ZugBild& z, std::string_view zugFilter, std::string_view gattungFilter);
// The snapshot key of a sensor reference, its address in the canonical key notation.
std::string melderObjekt(std::string_view objekt);
// The smallest id of a train whose journey's head or tail stands in the block; empty for none.
std::string stehenderZugIm(std::string_view objekt, std::string_view zugFilter,
                           std::string_view gattungFilter, const Bild& bild);

// Adds the movement of the train's head since the last cycle to the distance fields of `st`.
void streckeMessen(stand& st, const std::string& id, const Bild& bild);

base::Duration pulsDauer(const Baustein& b);
base::Duration verzDauer(const Baustein& b);
base::Duration pauseDauer(const Baustein& b);
// The step's waiting time; drawn anew from `rand` when "bisMs" lies above "ms".
base::Duration schrittDauer(const Baustein& b, base::Rand& rand);

}  // namespace talvor::ablauf
