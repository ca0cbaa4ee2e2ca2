// The follower part of the server: the engine task with its inbox, stop signal and senders,
// the follower hub with its frames and the hello, the change counters, and the routes of the
// "follower" group.
//
// The hub and the counters exist from construction, so the stream multiplexer can subscribe
// before start; startFollowerEngine starts the senders and the engine task, stop() closes the
// stop signal and joins them. Other tasks reach the engine only through its inbox (capacity
// 64): a request offers its message competing with a 2 s timer and waits 2 s more for the
// answer in a reply channel with room for one, so a late answer is dropped with the channel.
//
// Locking: the central lock only for short reads (hardware flag, project id, hello
// fingerprint), never while waiting on a channel; the hub's mutex is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/task_group.h"
#include "follower/eingang.h"
#include "follower/ereignis.h"
#include "server/follower/hub.h"
#include "server/follower/nachbarn.h"
#include "server/server.h"

namespace talvor::server {

class Stroeme;
class Oberflaeche;

inline constexpr base::Duration kFollowerTakt = std::chrono::milliseconds(100);
inline constexpr base::Duration kFollowerPostenFrist = std::chrono::seconds(2);
inline constexpr base::Duration kFollowerAntwortFrist = std::chrono::seconds(2);
inline constexpr base::Duration kFollowerStreamPing = std::chrono::seconds(20);

// The engine's stop signal: one channel for every caller, closed at most once.
class engineStopp {
 public:
  base::Chan<base::Unit> kanal();
  void schliessen();

 private:
  std::once_flag anlegen_;
  std::once_flag schliessen_;
  base::Chan<base::Unit> k_;
};

class Follower {
 public:
  explicit Follower(Server& s);
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // The multiplexer's hello, counters and subscription; the hello on a language change.
  void stroemeErgaenzen(Stroeme& stroeme, Oberflaeche& oberflaeche);

  void startFollowerEngine();
  // Closes the stop signal and joins the engine and its senders; the inbox stays open.
  void stop();
  bool followerActive() TALVOR_EXCLUDES(s_.mu);
  // The display name of a train: "Weichen-Stelllauf" for the owner id of switching runs, else
  // the project train's name, empty for an unknown id. Takes the central lock.
  std::string trainNameOf(const std::string& id) TALVOR_EXCLUDES(s_.mu);

  followerHub& hub() { return hub_; }
  followerSeq& seq() { return seq_; }
  base::Chan<follower::followerInput> inbox() const { return followerIn_; }
  std::atomic<int32_t>& topoBlocks() { return followerTopoBlocks_; }
  std::atomic<int32_t>& routesPush() { return followerRoutesPush_; }

  void registerFollowerRoutes(http::ServeMux& mux);
  void handleFollowerDebug(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleFollowerStream(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  json::Value::Object followerHelloPayload() TALVOR_EXCLUDES(s_.mu);
  void followerBroadcastHello() TALVOR_EXCLUDES(s_.mu);
  void followerBroadcastHelloBeiAenderung() TALVOR_EXCLUDES(s_.mu);
  void followerBroadcastPos(const std::vector<follower::FollowerEvent>& events);
  void followerBroadcastAnchor(const follower::FollowerEvent& event);
  void followerBroadcastLock(const std::string& block, bool locked);
  void followerBroadcastTurnout(const std::string& id, int64_t pos);
  void followerBroadcastAllHalt(const std::string& mode);
  void followerBroadcastBetrieb(int64_t heim, int64_t fahren, const std::vector<std::string>& ruht);

  FollowerNachbarn nachbarn;

 private:
  void runFollowerEngine(const base::Context& ctx);
  void senden(std::string_view kind, followerGlieder glieder);

  Server& s_;
  followerSeq seq_;
  followerHub hub_;
  const base::Chan<follower::followerInput> followerIn_;
  engineStopp followerStop_;
  // Taking on a driving map also hands its turnout tables to weichen().weichenKarteUebernehmen;
  // a world reset empties the waiting set (weichenWartenLeerenLocked).
  std::atomic<int32_t> followerTopoBlocks_{0};
  std::atomic<int32_t> followerRoutesPush_{0};
  std::string helloKennung_ TALVOR_GUARDED_BY(s_.mu);
  base::TaskGroup tasks_;
};

}  // namespace talvor::server
