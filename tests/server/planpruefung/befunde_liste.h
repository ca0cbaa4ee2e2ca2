// The codes and texts of a finding list, for comparing in the plan check tests.
#pragma once

#include <string>
#include <vector>

#include "server/planpruefung/befund.h"

namespace talvor::server::testing {

inline std::vector<std::string> arten(const befundListe& b) {
  std::vector<std::string> out;
  for (const Befund& f : b) out.push_back(f.Art);
  return out;
}

inline std::vector<std::string> texte(const befundListe& b) {
  std::vector<std::string> out;
  for (const Befund& f : b) out.push_back(f.Text);
  return out;
}

}  // namespace talvor::server::testing
