// Which interface reads the sensors of a drawn block or piece, which normalised sensor keys a
// drawn object carries, and which command station its drawn feedback modules hang on.
//
// An object's own "fbInterfaceId" wins, also when no configured interface has that id;
// otherwise the project's one standard feedback interface, when there is exactly one. Keys
// are those of the sensor address notation. Pure functions, nothing fails.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "gleisgeometrie/plan.h"

namespace talvor::gleisgeometrie {

// The project's interfaces as the sensor binding sees them: every configured id, and the ids
// of the standard feedback interfaces in the project's order.
struct MelderZentralen {
  std::set<std::string> Vorhanden;
  std::vector<std::string> Rueckmeldung;
};

std::string WirksameZentrale(const json::Value::Object& roh, const MelderZentralen* zentralen);

// A number as its zahlText, a text as itself, anything else "".
std::string adrText(const json::Value* v);

// The sensor keys of a piece ("fbAddr") or a block ("sensors", then "melder"), in drawn order;
// a key drawn twice is listed twice.
std::vector<std::string> MelderAdressen(const json::Value::Object& roh);

// The device part shared by every drawn feedback module with number n, "" when none or when
// they disagree.
std::string nummerZentrale(const Plan& plan, int64_t n);

struct GezeichneteZentrale {
  std::string Zentrale;
  std::vector<int64_t> Module;
};
// The command station that all of an object's sensors hang on, with their module numbers
// (each once); none when they do not agree or the station is not configured.
std::optional<GezeichneteZentrale> GezeichnetAn(const Plan& plan, const json::Value::Object& roh,
                                                const MelderZentralen* zentralen);

}  // namespace talvor::gleisgeometrie
