#include "webui/baum.h"

namespace talvor::webui {

bool Baum::istOrdner(std::string_view pfad) const {
  std::string praefix(pfad);
  if (!praefix.empty() && praefix.back() != '/') praefix += '/';
  for (const std::string& p : pfade())
    if (p.starts_with(praefix) && p.size() > praefix.size()) return true;
  return false;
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

}  // namespace talvor::webui
