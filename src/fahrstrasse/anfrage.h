// The request of a route search and the rules of the start block: by which ends a train may
// leave a block, given the block's one-way rule, its category rules and the train's own
// per-vehicle rules.
//
// Direction words: a train leaving a block through end 1 travels "ab" in it, through end 0 "ba".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "follower/topo.h"

// Automatic operation's records the request carries without reading them.
namespace talvor::automatik {
struct followerStation;
struct taschenKarte;
}  // namespace talvor::automatik

namespace talvor::fahrstrasse {

// A station as the search and the sentences see it; `satz` is the whole record, for the rules
// of automatic operation (the exit gate, the pocket map).
struct bahnhof {
  std::string ID;
  std::string Name;
  std::shared_ptr<const automatik::followerStation> satz{};
};
using bahnhofKarte = std::map<std::string, bahnhof>;  // block id → station

struct routeRequest {
  std::string from;
  // The end of the start block through which the train leaves driving forward; -1 unset.
  int64_t forwardEnd = -1;
  std::string to;
  std::string trainID;
  std::string gattung;
  bool elok = false;
  // May start in either direction (push-pull train, and every shunting request).
  bool cab = false;
  double lenCm = 0;
  bool asIs = false;
  bool rangier = false;
  // Spare length beside the train for reversing in a block; not above 0: 350/87 cm.
  double kopfPufferCm = 0;
  std::map<std::string, bool> stationClosed;
  bool zielMussRaus = false;
  bool stumpfZiel = false;
  bahnhofKarte stationOf;
  // Per-vehicle block rules ("no", "ab", "ba") and who set them, as display text.
  std::map<std::string, std::string> fzg;
  std::map<std::string, std::string> fzgWer;
  bool noReverseStart = false;
  std::map<std::string, bool> planFrei;
  bool folge = false;
  bool ohneKettenFolge = false;
  bool runde = false;
  // Where a train can leave blocks forward; prepared by automatic operation, made on demand.
  std::shared_ptr<const automatik::taschenKarte> tasche;
};

// The head buffer used when a request gives none: 350 cm of the real thing at 1:87.
inline constexpr double kKopfPufferStandardCm = 350.0 / 87.0;

// The direction rule the block sets for this request: empty for none, otherwise the rule's text
// (normally "ab" or "ba"). Shunting knows none; a per-vehicle rule comes before a category rule,
// which comes before the block's own one-way setting.
std::string richtungsRegel(const follower::FollowerBlock& block, const routeRequest& req);

// Whether the rules let the train leave the block through this end. No block: every end.
bool blockAusfahrtErlaubt(const follower::FollowerBlock* block, int64_t ende,
                          const routeRequest& req);
// Whether the train may start out of its start block through this end: the forward end always,
// the other only for a train that may start backwards and whose rules allow it.
bool abfahrtEndeErlaubt(const follower::FollowerBlock* block, int64_t ende,
                        const routeRequest& req);

}  // namespace talvor::fahrstrasse
