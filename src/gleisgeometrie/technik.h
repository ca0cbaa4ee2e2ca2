// The layout's wiring drawn beside the track: bus modules and cables, the table of known module
// kinds, and which booster channel feeds each feedback module, traced along the drawn power
// cables or taken from the module's own feed entry ("3b": booster 3, channel 2).
//
// Readers skip what is not an object and never fail. A kind missing from the table counts as
// a feedback module and never as a booster.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "gleisgeometrie/karte.h"
#include "gleisgeometrie/plan.h"

namespace talvor::gleisgeometrie {

// One known module kind: what it does ("melden", "schalten", "fahren"), whether it feeds
// track power and how many booster outputs it has (0 counts as 1).
struct ModulArt {
  std::string_view Art;
  std::string_view Domain;
  bool Speist = false;
  int Ausgaenge = 0;
};

// The row of a kind; the table's first row (a feedback module) for a kind it does not know.
const ModulArt& modulArtVon(std::string_view art);

// The modules ("modules") and cables ("cables") of a plan model, in its order.
std::pair<std::vector<Modul>, std::vector<Kabel>> technikLesen(const json::Value& model);
Klemme klemmeLesen(const json::Value* v);

struct SpeiseAngabe {
  int64_t Booster = 0;
  int Kanal = 1;  // 1 or 2
};
// A feed entry: digits, optional white space, then a or b in either case.
std::optional<SpeiseAngabe> speiseEintrag(std::string_view text);

// One booster channel feeding a feedback module; Weg is "kabel" or "eintrag".
struct Speisequelle {
  const ::talvor::gleisgeometrie::Modul* Modul = nullptr;
  int Port = 1;
  std::string Weg;
};
std::vector<Speisequelle> Speisequellen(const Plan& plan, const ::talvor::gleisgeometrie::Modul& s);

// The device part of a module uid: the text before its last ":" when that stands past the
// first character, else "".
std::string modulGeraet(std::string_view uid);

// Per interface id "|" module number of the map's sensors: the booster channel that feeds
// that feedback module; the first sensor of a key decides.
json::Map<std::string, KartenSpeisung> speisungZuDenMeldern(const Plan& plan,
                                                            const json::List<KartenBlock>& bloecke);

}  // namespace talvor::gleisgeometrie
