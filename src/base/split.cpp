/*
 * Cuts left to right at non-overlapping separators: "aaa" cut at "aa" gives "" and "a"; empty text
 * gives one empty part.
 */
#include "base/split.h"

namespace talvor::base {

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t ab = 0;
  for (size_t bei = s.find(sep); bei != std::string_view::npos; bei = s.find(sep, ab)) {
    out.emplace_back(s.substr(ab, bei - ab));
    ab = bei + sep.size();
  }
  out.emplace_back(s.substr(ab));
  return out;
}

}  // namespace talvor::base
