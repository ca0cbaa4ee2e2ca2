// Sensor address notation: one grammar for the plain form "M.K", the LocoNet form "LocoNet N"
// (module 10000 + N, contact 1) and the CAN form "CAN M.K" (module 20000 + M), the canonical key
// "%d.%d" under which every part of the system files a sensor, and the display text.
//
// Blanks (space, tab, CR, LF, U+00A0) may stand before, after and between tokens; numbers are 1
// to 9 ASCII digits; letter case does not matter. Text that does not parse is its own key,
// trimmed of blanks. Pure functions, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvor::sirdal::melderadresse {

struct Adresse {
  int64_t Modul = 0;
  int64_t Kontakt = 0;
};

std::optional<Adresse> Lies(std::string_view text);
// The canonical key of a parsed address; none when the text does not parse.
std::optional<std::string> Norm(std::string_view text);
// The canonical key, or for text that does not parse the text trimmed of blanks.
std::string Schluessel(std::string_view text);
std::string Zeige(int64_t modul, int64_t kontakt);
std::string ZeigeText(std::string_view text);

}  // namespace talvor::sirdal::melderadresse
