// The function-symbol table: symbol number → icon key of the browser's function buttons and the
// German function name. Constant, read without locks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talvor::server {

struct dravoSymbol {
  std::string_view Icon;
  std::string_view Name;
};

struct dravoSymbolZeile {
  int64_t nummer;
  std::string_view icon;
  std::string_view name;
};

// The symbol everything falls back to.
inline constexpr int64_t kSymbolAllgemein = 44;

std::optional<dravoSymbol> funktionsSymbol(int64_t nummer);
// All rows, ascending by number.
std::span<const dravoSymbolZeile> funktionsSymbole();
// The smallest number with that icon key; 0 when none has it.
int64_t symbolNummerFuerIcon(std::string_view icon);
// Icons of numbers that have no row of their own (25 → "kran-drehen"); "" for others.
std::string_view symbolIconZusatz(int64_t nummer);
// The icon key of an mfx function symbol: its row's icon, else the extra table's, else that of
// the general symbol; "" for a symbol ≤ 0.
std::string_view mfxSymbolIcon(int64_t symbol);
// The German name of an mfx function symbol; "" for the general and the "other" icon and for
// no icon. A symbol without a name of its own is named by its icon key.
std::string mfxFnName(int64_t symbol);

}  // namespace talvor::server
