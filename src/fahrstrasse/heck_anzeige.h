// The tail's view in the train-body display: the turnouts and blocks a train still holds
// behind it that its route no longer needs ahead, and for a standing train one sentence why
// something stays held. Engine task only; writes nothing but the display being built.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "fahrstrasse/dispatcher.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "verfolgung/heck.h"

namespace talvor::fahrstrasse {

struct heckHinweis {
  std::string Satz;
  std::string Muster;
  std::vector<std::string> Weichen;
  int64_t Cm = 0;
};
json::Value heckHinweisJSON(const heckHinweis& h);

// The hint of a pattern: the labels without repeats and, for a pattern with "{cm}", the figure
// rounded up (never below 1).
heckHinweis heckSatz(const std::string& muster, const std::vector<std::string>& labels, double cm);

// The turnout keys of the hop a body reaching `restCm` into the connection has reached; none
// when the hop has no track-part lengths.
std::optional<std::set<std::string>> koerperErreicht(double restCm,
                                                     const follower::FollowerHop& hop);

// Whether the head's distance past the entry end of hop `i`'s block is known, and that distance.
std::pair<bool, double> heckSeitEinfahrt(const follower::FahrKarte& bloecke,
                                         const follower::heldRoute& route, int64_t i,
                                         const follower::followerTrainState& st);

// The keys of one of the display's mark maps grouped by the train they name, each group in the
// map's order: a train's marks are read without walking everyone's.
class heckMarkenNachZug {
 public:
  // The trains are then asked for in ascending order.
  void neu(const std::map<std::string, std::string>& marken);
  std::span<const std::string* const> von(std::string_view train);

 private:
  struct eintrag {
    std::string_view zug;
    const std::string* id;
  };
  // By train, of one train in the map's order; the keys beside them in the same order.
  std::vector<eintrag> eintraege_;
  std::vector<const std::string*> ids_;
  size_t zeiger_ = 0;
};

// The tail view of a train with a held route: fills the display's tail maps, returns the hint.
// `weichen` and `bloecke` are the keys of the display's turnout and block marks naming the
// train, in the maps' order.
std::optional<heckHinweis> heckStrasseAnzeigen(verfolgung::zugkoerperAnzeige& a,
                                               const dispatcher& d, const follower::heldRoute& route,
                                               const std::string& train,
                                               const follower::FahrKarte& bloecke,
                                               const follower::followerTrainState& st,
                                               double lenCm, double safetyCm,
                                               std::span<const std::string* const> weichen,
                                               std::span<const std::string* const> blockMarken);

// The hint of a train without route whose body sticks out of its block.
std::optional<heckHinweis> heckKoerperSatz(const std::map<std::string, std::string>& weichen,
                                           const std::string& train,
                                           const follower::FahrKarte& bloecke,
                                           const follower::followerTrainState& st,
                                           const follower::WeichenLagen& lagen, double lenCm);

// Every train with a tracking state, in ID order; hints only for standing trains.
void heckAnzeigeDazu(verfolgung::zugkoerperAnzeige* a, const dispatcher* d,
                     const follower::FahrKarte& bloecke, const follower::ZugStaende& trainSt,
                     const follower::ZugLaengen& laengen, const follower::WeichenLagen& lagen,
                     double safetyCm);

}  // namespace talvor::fahrstrasse
