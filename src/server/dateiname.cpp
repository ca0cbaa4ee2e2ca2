/*
 * Makes one path-free file name out of free text, replacing characters one for one.
 */
#include "server/dateiname.h"

#include "base/text_trim.h"

namespace talvor::server {

namespace {

constexpr std::string_view kVorgabeName = "Dravo-TALVOR-Projekt";
constexpr std::string_view kVerboteneZeichen = "/\\:*?\"<>|";

}  // namespace

std::string safeFileName(std::string_view name) {
  name = base::trimSpace(name);
  // An empty view gives npos as well, so this single test catches both "" and "..".
  if (name.find_first_not_of('.') == std::string_view::npos) return std::string(kVorgabeName);
  std::string out(name);
  for (char& c : out)
    if (kVerboteneZeichen.find(c) != std::string_view::npos) c = '_';
  return out;
}

}  // namespace talvor::server
