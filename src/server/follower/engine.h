// The follower engine: the run state and what one inbox message and one tick do to it.
//
// The engine has no lock and no thread of its own: the engine task (Follower::runFollowerEngine)
// calls nachricht for every message it takes and schritt for every tick; unit tests call them
// from the test thread. Each step reads the time from the clock just before it runs. Calls
// into other areas go through the neighbour slots; the engine never waits on a channel: every
// reply is offered into a channel with room for one.
#pragma once

#include "base/clock.h"
#include "follower/eingang.h"
#include "follower/lauf.h"
#include "server/follower/nachbarn.h"

namespace talvor::server {

class FollowerEngine {
 public:
  // The neighbours must outlive the engine.
  FollowerEngine(base::Clock& clock, const FollowerNachbarn& nachbarn);

  // Handles the first filled member of one message.
  void nachricht(follower::followerInput m);
  // One tick; `takt` is the ticker's time.
  void schritt(base::Time takt);

  follower::followerLauf& lauf() { return lauf_; }

 private:
  void schrittLaufen(const followerSchritt& s);
  void locksAnwenden(const std::map<std::string, bool>& locks);
  void lernenZuruecksetzen(const std::string& train, base::Time bis,
                           const std::optional<base::Chan<base::Unit>>& ack);
  json::Value debugDump() const;

  base::Clock& clock_;
  const FollowerNachbarn& n_;
  follower::followerLauf lauf_;
};

}  // namespace talvor::server
