// Go's strings.Split.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvor::base {

// With a non-empty separator: n separators give n + 1 parts, empty ones included.
std::vector<std::string> split(std::string_view s, std::string_view sep);

}  // namespace talvor::base
