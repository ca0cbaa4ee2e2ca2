// Small text helpers of the host: Go's TrimSpace and Atoi, which the address and port rules
// are written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvor::sirdalhost {

// Removes leading and trailing white space (ASCII white space, U+0085, U+00A0 and the other
// Unicode spaces) from a UTF-8 text.
std::string_view trimSpace(std::string_view s);

// A decimal integer with an optional sign, nothing else; none when it does not fit 64 bits.
std::optional<int64_t> ganzeZahl(std::string_view s);

}  // namespace talvor::sirdalhost
