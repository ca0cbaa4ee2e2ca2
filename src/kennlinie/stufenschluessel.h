// The comparison of two step keys of a curve's tables, shared by the places that check a kept
// copy of a curve against the curve itself.
#pragma once

#include <string>

namespace talvor::kennlinie {

// Step keys are one to three characters: compared here without a call.
inline bool gleicherSchluessel(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace talvor::kennlinie
