// The pocket map: for one train and the current driving map, whether a train that entered a
// block at one end can still reach a circuit through at least two blocks, moving forward into
// neighbour blocks or reversing where the push-pull rule or its station allows it. Also the
// one-step exit gate used where no circuit exists, the station's reversal rule, and the
// natural order of block ids.
//
// Pure; the map keeps a pointer to the driving map, which must outlive it. Built in linear time
// (at most two travel states per block); no recursion as deep as the map.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "automatik/bahnhof.h"
#include "fahrstrasse/anfrage.h"
#include "follower/auskunft.h"

namespace talvor::automatik {

// Whether the station lets the class reverse in the block: (allowed, reason). The reason is
// empty when reversing is not configured, a text when it is but cannot be done.
std::pair<bool, std::string> wendeErlaubt(const followerStation* st, const std::string& block,
                                          const std::string& gattung);

// Whether a train that entered the block at `ende` can leave it again: forward over a passable
// hop at the far end, or by reversing where allowed and out over a passable hop at `ende`.
bool ausfahrtOffen(const std::string& block, int64_t ende, const follower::FahrKarte& karte,
                   const followerStation* st, const fahrstrasse::routeRequest& req);

// The natural order of block ids: B2 before B10 before B10a.
bool blockNummerVor(const std::string& a, const std::string& b);

struct taschenZustand {
  std::string block;
  int64_t ende = 0;
  friend bool operator==(const taschenZustand&, const taschenZustand&) = default;
};

// What the walk over the whole map found; never changed once made, shared by every pocket map
// made from equal inputs.
struct taschenKern {
  stationMap stByBlock;
  // Rescuable states, by index: 2 × (position of the block among the sorted ids) + entry end.
  std::vector<std::string> ids;
  std::vector<bool> rettbar;
  bool rundlauf = false;
};

struct taschenKarte {
  fahrstrasse::routeRequest req;
  const follower::FahrKarte* topo = nullptr;
  std::shared_ptr<const taschenKern> kern;
  bool rundlauf = false;

  std::vector<taschenZustand> kanten(const std::string& block, int64_t ende) const;
  bool kommtRaus(const std::string& block, int64_t ende) const;
  std::vector<std::string> taschenBloecke(const std::string& block, int64_t ende) const;
  // The state (block, entry end) is rescuable.
  bool istRettbar(const std::string& block, int64_t ende) const;
  // The state's position in `rettbar`; -1 for a block not on the map.
  int64_t index(const std::string& block, int64_t ende) const;
};

// The map for these inputs. The walk over the whole map is kept for a few inputs of this thread
// and taken again while the driving map, the station table and the parts of the request it
// reads are equal to those it was made from; anything else walks anew.
taschenKarte neueTaschenKarte(const follower::FahrKarte& karte, const stationMap& stationen,
                              const fahrstrasse::routeRequest& req);
// The same, always walking anew: what the kept form must equal.
taschenKarte neueTaschenKarteFrisch(const follower::FahrKarte& karte, const stationMap& stationen,
                                    const fahrstrasse::routeRequest& req);

}  // namespace talvor::automatik
