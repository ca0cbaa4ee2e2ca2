// Go's TrimSpace and Atoi, in which many rules for user-given texts (ports, names, hosts) are
// written.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvor::base {

// Removes leading and trailing white space (ASCII white space, U+0085, U+00A0 and the other
// Unicode spaces) from a UTF-8 text.
std::string_view trimSpace(std::string_view s);

// A decimal integer with an optional sign, nothing else; none when it does not fit 64 bits.
std::optional<int64_t> parseDecimal(std::string_view s);

}  // namespace talvor::base
