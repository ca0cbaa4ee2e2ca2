/*
 * Answers lookups from a sorted map of full file paths; a folder has no entry of its own and
 * exists only as the prefix of some file's path.
 */
#include "webui/baum.h"

namespace talvor::webui {

std::string ordnerPraefix(std::string_view pfad) {
  std::string praefix(pfad);
  if (!praefix.empty() && praefix.back() != '/') praefix += '/';
  return praefix;
}

std::optional<std::string_view> KartenBaum::lesen(std::string_view pfad) const {
  auto it = dateien_.find(pfad);
  if (it == dateien_.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::vector<std::string> KartenBaum::pfade() const {
  std::vector<std::string> p;
  for (const auto& [pfad, inhalt] : dateien_) p.push_back(pfad);
  return p;
}

bool KartenBaum::istOrdner(std::string_view pfad) const {
  std::string praefix = ordnerPraefix(pfad);
  // Keys sharing a prefix are neighbours in the sorted map, so the first key not below it decides:
  // "assets/" lands on "assets/a.css", if present.
  auto it = dateien_.lower_bound(praefix);
  return it != dateien_.end() && it->first.starts_with(praefix) &&
         it->first.size() > praefix.size();
}

}  // namespace talvor::webui
