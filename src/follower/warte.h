// Why an automatic train waits: the level, the kind and the sentence shown on its warning sign,
// the places that were also refused, the train that blocks, and what the operator can do.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "satz/satz.h"

namespace talvor::follower {

// A refused place with its own sentence.
struct warteOrt {
  std::string Ziel;
  satz::Satz Satz;
};
TALVOR_JSON_DECLARE(warteOrt);

// An empty `Art` means no cause; an empty `Kern` stands for the same sentence as `Satz`.
struct warteUrsache {
  std::string Stufe;  // "rot": someone must act; "gelb": traffic that passes by itself
  std::string Art;
  satz::Satz Satz;
  json::List<warteOrt> Wo;
  std::string Wer{};  // "*" for several trains
  std::string WerName{};
  satz::Satz Kern{};
  std::string Abhilfe{};
};

// A logbook line of a warning sign waiting to be written: level 2 or 3, with detail lines.
struct logbuchZeile {
  std::string text;
  int stufe = 2;
  std::vector<satz::Satz> mehr;
};

}  // namespace talvor::follower
