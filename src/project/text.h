// Small text helpers of the project model (ASCII rules, as the project's keys and protocol
// words are ASCII).
#pragma once

#include <string>
#include <string_view>

#include "base/text_trim.h"

namespace talvor::project {

// Go's TrimSpace, as every rule of the project trims.
using base::trimSpace;
// ASCII letters lowered.
std::string lowerAscii(std::string_view s);

}  // namespace talvor::project
