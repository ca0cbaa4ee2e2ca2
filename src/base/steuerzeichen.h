// What base::escapeControl changes in a text, for callers that skip the escaped copy when it
// would change nothing.
#pragma once

#include <string_view>

#include "base/strings.h"

namespace talvor::base {

// A control character (C0, DEL, C1) or a byte that is no valid UTF-8, as decoded.
inline bool wirdMaskiert(const DecodedRune& d) {
  return (d.size == 1 && d.rune == kRuneError) || d.rune < 0x20 || (d.rune >= 0x7F && d.rune <= 0x9F);
}

// Whether escapeControl returns the text as it is.
bool ohneSteuerzeichen(std::string_view s);

}  // namespace talvor::base
