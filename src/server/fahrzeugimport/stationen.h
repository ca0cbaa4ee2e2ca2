// The locomotive lists of the command stations as a vehicle source: the CS3's locomotives with
// their mfx set-up values and function symbols, the ECoS's locomotives and function-decoder
// wagons. The translation tables of the stations' function symbols live here. Pure functions;
// the routes are methods of Fahrzeugimport (stationen.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/file.h"
#include "project/vehicles.h"
#include "sirdal/drivers/cs3/lokliste.h"
#include "sirdal/drivers/ecos/lok.h"

namespace talvor::server {

inline constexpr int64_t kCS3Geraet = 99;
inline constexpr int64_t kECoSGeraet = 101;
inline constexpr int64_t kWartungVorgabe = 144000;  // 40 hours of running

struct cs3Symbol {
  std::string_view Icon;
  std::string Name;
};
// Code → symbol; built once at program start.
const std::map<int64_t, cs3Symbol>& cs3Symbole();
// ECoS icon number → icon key; "funktion" for any other number.
std::string_view ecosFnIcon(int64_t nr);
// The 81 numbers of the ECoS table, ascending, for the checks of the browser's icon set.
std::vector<int64_t> ecosFnIconNummern();

std::string cs3FnName(int64_t typ, int64_t typ2);
project::LocoFunction cs3Funktion(int64_t nr, int64_t typ, int64_t typ2, bool moment);
bool cs3GenerischerName(std::string_view name, int64_t nr);
bool cs3TasteUnberuehrt(const project::LocoFunction& alt, const project::LocoFunction& neu);
int cs3FunktionenNachtragen(project::Loco& lok, const std::vector<sirdal::drivers::cs3::LokFn>& fns);
// The six mfx set-up values as option keys.
json::Value::Object cs3MfxOptionen(const sirdal::drivers::cs3::Lok& l);
project::Loco cs3ImportLoco(const std::string& itf, const sirdal::drivers::cs3::Lok& l);

// The merge of a CS3 list into the project: new locomotives appended, matched ones given
// missing keys and a missing picture. Requires: the lock that guards the project.
struct cs3Zusammenfuehrung {
  int64_t imported = 0, skipped = 0, tasten = 0, bilder = 0;
  std::vector<std::string> namen, zurufe;
  std::vector<std::string> neu;  // ids of the new locomotives
};
cs3Zusammenfuehrung cs3ZusammenfuehrenLocked(project::File& p, const std::string& itf,
                                             const std::vector<sirdal::drivers::cs3::Lok>& liste,
                                             const std::map<std::string, std::string>& bilder);

std::optional<project::Loco> ecosKandidat(const std::string& itf, const sirdal::drivers::ecos::Lok& l);
std::string ecosVorschlag(const sirdal::drivers::ecos::Lok& l);
std::string ecosWagenBauart(std::string_view name);
std::optional<project::Wagon> ecosImportWagon(const std::string& itf, const std::string& bild,
                                              const sirdal::drivers::ecos::Lok& l);

}  // namespace talvor::server
