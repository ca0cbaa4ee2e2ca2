// Small text helpers of the project model (ASCII rules, as the project's keys and protocol
// words are ASCII).
#pragma once

#include <string>
#include <string_view>

namespace talvor::project {

// White space removed at both ends (space, tab, line feed, carriage return, vertical tab,
// form feed).
std::string_view trimSpace(std::string_view s);
// ASCII letters lowered.
std::string lowerAscii(std::string_view s);

}  // namespace talvor::project
