// The step-ladder measuring run of one train and the rest periods after failed measuring
// drives: plain records the engine task keeps in a train's automatic and tracking state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/time.h"

namespace talvor::follower {

// One measuring run: the ladder of steps measured one after another (the first `Auf` of them
// rising, the rest the low tail), what became of each rung and the progress.
struct messfahrtState {
  base::Time Seit;
  std::vector<int64_t> Leiter;
  int64_t Auf = 0;
  std::map<int64_t, bool> Gestrichen;
  // "versuche" (too many attempts) or "grenze" (over the limit).
  std::map<int64_t, std::string> Grund;
  std::map<int64_t, int64_t> Versuche;
  std::map<int64_t, bool> Gemeldet;
  bool Fertig = false;
  int64_t Stufe = 0;
  bool Fwd = true;
  int64_t Erledigt = 0;
  int64_t Prozent = 0;
};

// The rest after failed attempts at one block and step: the category of the last failure,
// the failures in a row with it and the end of the rest.
struct einmessRuheStand {
  std::string Kategorie;
  int64_t Versuche = 0;
  base::Time Bis;
};

}  // namespace talvor::follower
