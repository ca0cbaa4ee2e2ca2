// The plan compiler: one stored plan turned into a net of its blocks in evaluation order, each
// input with its sources, plus the feedback wires that close loops, warnings and the static
// findings the editor shows.
//
// A structural fault refuses the plan with one sentence (a SatzFehler, pattern and values kept);
// a fault that only makes a block useless is a warning. The compiler is a pure function of the
// plan, the catalogue and the static checks it is given; the plan passed in is not changed.
//
// Order: among the blocks that are ready, the earliest in the block list comes first; a loop is
// cut at the wire whose source lies furthest beyond its target on the canvas (ties: the first
// wire), and its target reads the source's value of the previous cycle.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ablauf/plan.h"
#include "base/error.h"
#include "base/json.h"
#include "base/slot.h"
#include "satz/satz.h"

namespace talvor::ablauf {

// One source of an input: the source's position in the evaluation order, its output, and
// whether the value is the previous cycle's (a feedback wire).
struct quelle {
  size_t von = 0;
  std::string vonAus;
  bool rueck = false;
  friend bool operator==(const quelle&, const quelle&) = default;
};

struct knoten {
  Baustein b;
  // Input name → its sources; only inputs with at least one wire.
  std::map<std::string, std::vector<quelle>> ein;
};

struct Warnung {
  std::string Baustein;
  satz::Satz satz;
};
TALVOR_JSON_DECLARE(Warnung);

struct Netz {
  std::string PlanID;
  std::string PlanName;
  bool Aktiv = false;
  std::vector<ablauf::knoten> knoten;
  std::vector<Kabel> Rueckfuehrungen;
  json::Map<std::string, std::string> Braucht;
  json::Map<std::string, satz::Satz> Fehlt;
  // Absent (null) when the plan has no clock block with a plain text.
  json::Map<std::string, satz::Satz> Klartext;
  std::vector<Warnung> Warnungen;
};

// The static checks of later areas, which the compiler calls in its fixed order. An empty
// slot is the neutral answer: no plain text, no warning, nothing needed, nothing missing.
struct UebersetzenNachbarn {
  // The clock block's plain-language schedule; none leaves `Klartext` without the block.
  base::Slot<std::optional<satz::Satz>(const Baustein& b)> zeitKlartext{"zeitKlartext"};
  // May add warnings and fill `Braucht` and `Fehlt`; never refuses the plan.
  base::Slot<void(Netz& netz)> herkunftPruefen{"herkunftPruefen"};
  base::Slot<void(Netz& netz)> zielPruefen{"zielPruefen"};
  base::Slot<void(Netz& netz)> zeitPruefen{"zeitPruefen"};
};

// One accepted wire as an edge between block indices of the plan's list.
struct kante {
  size_t von = 0;
  size_t nach = 0;
};

// The net of a plan, or a SatzFehler naming the first fault.
base::Result<Netz> Uebersetzen(const Plan& plan, const UebersetzenNachbarn* nachbarn = nullptr);

// The evaluation order (block indices) and the edges cut as feedback, in the order cut.
std::pair<std::vector<size_t>, std::vector<kante>> sortieren(const std::vector<Baustein>& bausteine,
                                                             const std::vector<kante>& kanten);

// The static checks, each with the neutral answer while its slot is empty.
std::optional<satz::Satz> zeitKlartext(const UebersetzenNachbarn* n, const Baustein& b);
void herkunftPruefen(const UebersetzenNachbarn* n, Netz& netz);
void zielPruefen(const UebersetzenNachbarn* n, Netz& netz);
void zeitPruefen(const UebersetzenNachbarn* n, Netz& netz);

}  // namespace talvor::ablauf
