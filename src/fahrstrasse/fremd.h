// The hold before a turnout ahead that was moved from outside or reports no end position: the
// route stays booked, its confirmed part is pulled back to the hop before the first such
// turnout, and restored once every held turnout lies right again and has stopped moving. With
// it the held route's waiting reason, code and sentence.
//
// Everything here is free of locks; the window computation changes only the route it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/grund.h"
#include "follower/halten.h"
#include "follower/strasse.h"
#include "satz/satz.h"

namespace talvor::fahrstrasse {

inline constexpr const char* kWeicheEndlageFehlt = "weiche-endlage-fehlt";
inline constexpr const char* kWeicheFremdUmgestellt = "weiche-fremd-umgestellt";

// What the window needs to know of the world besides the route.
struct fremdFensterWelt {
  const std::map<std::string, resEntry>* reservierungen = nullptr;
  const follower::WeichenLagen* lagen = nullptr;
  // The position last adopted for each fixed turnout.
  const std::map<std::string, int64_t>* festLagen = nullptr;
  // Positions a and b of the turnout put the same on the wire; null: equal numbers only.
  std::function<bool(const std::string& id, int64_t a, int64_t b)> gleich;
  // The turnout still moves (switching time running or end position not yet confirmed).
  std::function<bool(const std::string& id)> bewegt;
  // The turnout's end position is lost.
  std::function<bool(const std::string& id)> stoert;
};

struct fremdFensterErgebnis {
  bool geaendert = false;
  std::vector<follower::fremdStoerung> neu;
  std::vector<follower::fremdStoerung> frei;
};

// Recomputes the hold of the train's route (null: nothing changes).
fremdFensterErgebnis fremdFensterRechnen(follower::heldRoute* route, const std::string& train,
                                         const fremdFensterWelt& welt, base::Time now);

// The reason of the hold: the earliest held turnout that is not back in place yet.
std::optional<follower::torGrund> fremdGrund(const follower::heldRoute* route);
// The waiting code of a held route: the hold's "code:block", else its own waiting text.
std::string warteCode(const follower::heldRoute* route);
// The structured waiting reason: the hold's, else the route's own.
follower::torGrund heldGrund(const follower::heldRoute* route);
// The sentence for the two codes of the hold.
satz::Satz fremdOderEndlageSatz(const std::string& code, const std::string& weiche);

}  // namespace talvor::fahrstrasse
