// The live-stream part of the server: the stream multiplexer, the "/api/stream" handler, its
// pumps and the reconciliation of the per-interface feedback and locomotive feeds.
//
// The producers of other areas reach it through `mux()` (absent until startStreamMux). What a
// new stream greets with and where the pumps read from comes from the areas that own those
// states; they install their sources in `quellen` and `feeds` before start(). A source that is
// not installed leaves its frame (or pump) out.
//
// A stream ends when its request's context ends (client gone, server shutting down) or when
// its browser session is blocked or kicked, or LAN access goes off while it belongs to another
// computer (endeSitzung). The topics' own streams (accessories, follower, protocol, locomotive
// and feedback streams) end the same way: they are served through themaBedienen, which holds
// them in a registry by session.
//
// Locking: handlers and pumps take the central lock only to read the accessory snapshot, the
// project id and the online interfaces; the multiplexer's lock is never held with another but
// a connection's. The topic streams' registry has a leaf lock of its own.
#pragma once

#include <atomic>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "server/server.h"
#include "server/zustand/sitzung.h"
#include "server/zustand/stream_mux.h"

namespace talvor::server {

inline constexpr base::Duration kStreamHerzschlag = std::chrono::seconds(20);

// The states a new stream greets with and the hubs the multiplexer pumps from.
struct StreamQuellen {
  // The accessory live state (central lock held by the caller).
  base::Slot<json::Raw()> accessorySnapshotLocked{"accessorySnapshotLocked"};
  // The follower hello record (no lock held).
  base::Slot<json::Raw()> followerHello{"followerHello"};
  // The model-time anchor; absent when it has no source.
  base::Slot<std::optional<json::Raw>()> modellzeitAnker{"modellzeitAnker"};
  // The nine follower change counters; absent when there are none.
  base::Slot<std::optional<json::Raw>()> followerSeqStand{"followerSeqStand"};
  // Subscriptions of the accessory hub (encoded accessory live states) and of the follower hub
  // (follower messages); each kept for the life of the server.
  base::Slot<base::Chan<std::string>()> accessoryAbo{"accessoryAbo"};
  base::Slot<base::Chan<muxDaten>()> followerAbo{"followerAbo"};
};

// The per-interface streams behind the multiplexer's feeds.
struct MuxFeeds {
  // Ids of the enabled, online interfaces whose device has a feedback source and a locomotive
  // event source (hardware offline: none). Called without a lock; takes the central lock.
  base::Slot<std::pair<std::vector<std::string>, std::vector<std::string>>()> onlineQuellen{
      "onlineQuellen"};
  base::Slot<base::Chan<std::string>(const std::string& id)> subscribeFeedbackStream{
      "subscribeFeedbackStream"};
  base::Slot<void(const std::string& id, const base::Chan<std::string>&)> unsubscribeFeedbackStream{
      "unsubscribeFeedbackStream"};
  base::Slot<base::Chan<std::string>(const std::string& id)> subscribeLocoStream{
      "subscribeLocoStream"};
  base::Slot<void(const std::string& id, const base::Chan<std::string>&)> unsubscribeLocoStream{
      "unsubscribeLocoStream"};
  // The feedback pump: reduces the interface's feedback states to "feedback:<id>" and
  // "strom:<id>" events, sent through the owned dispatch, until `stop` is closed or `ctx` ends
  // (the server stops).
  base::Slot<void(streamMux& mux, const std::string& id, base::Chan<std::string> ch,
                  base::Chan<base::Unit> stop, base::Context ctx)>
      pumpMuxFeedback{"pumpMuxFeedback"};
};

// The head of a topic's own stream (sseKopf): where the server's loop can hold the stream, its
// waker is taken first, so that the loop keeps its place for it.
void themaKopf(http::ResponseWriter& w, http::Request& r);

class Stroeme {
 public:
  explicit Stroeme(Server& s);
  ~Stroeme();
  Stroeme(const Stroeme&) = delete;
  Stroeme& operator=(const Stroeme&) = delete;

  // The multiplexer once started, else null.
  streamMux* mux() { return gestartet_.load(std::memory_order_acquire) ? &mux_ : nullptr; }

  void startStreamMux();
  void stop();

  void handleStreamMux(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void reconcileStreamMux() TALVOR_EXCLUDES(s_.mu);
  // The transient notice "ui" with kind "beenden" to every open stream.
  void BeendenAnkuendigen();
  // Ends the open streams of a browser session: blocked, kicked, or on another computer when
  // LAN access went off.
  void endeSitzung(const std::string& sitzung) TALVOR_EXCLUDES(themenMu_);

  // A topic's own event stream held for the request's browser session: `ende` closes when
  // endeSitzung ends that session. Leaves the registry when destroyed.
  class Halt {
   public:
    Halt(Stroeme& s, const http::Request& r);
    ~Halt();
    Halt(const Halt&) = delete;
    Halt& operator=(const Halt&) = delete;
    const base::Chan<base::Unit>& ende() const { return ende_; }

   private:
    Stroeme& s_;
    const base::Chan<base::Unit> ende_;
    std::optional<std::multimap<std::string, base::Chan<base::Unit>>::iterator> platz_;
  };

  // A topic's own stream (themaStrom), which also ends with its browser session; held by the
  // server's loop without a thread where the request has one (its head written by themaKopf),
  // else served on the handler's thread until it ends. `schreiben` gets the stream's writer,
  // and `zuletzt` runs when the stream is dropped; the handler touches its writer no more once
  // this returns.
  template <class T>
  void themaBedienen(http::ResponseWriter& w, http::Request& r, base::Duration ping,
                     base::Chan<T> quelle, typename themaStrom<T>::Schreiben schreiben,
                     Abmeldung zuletzt = {}) TALVOR_EXCLUDES(themenMu_) {
    auto halt = std::make_shared<Halt>(*this, r);
    const base::Chan<base::Unit> ende = halt->ende();
    auto beides = [halt, z = std::make_shared<Abmeldung>(std::move(zuletzt))]() mutable {
      z.reset();
      halt.reset();
    };
    auto strom = std::make_shared<themaStrom<T>>(s_.clock(), ping, std::move(quelle), ende,
                                                 std::move(schreiben), Abmeldung(beides));
    if (http::StreamLoop* schleife = r.streamLoop()) {
      strom->imLoop(schleife->waker());
      schleife->hold(std::move(strom));
      return;
    }
    strom->bedienen(w, r.context());
  }
  // The same for a `schreiben` that writes to the handler's writer itself and a caller that
  // gives up its subscription when this returns: served on the handler's thread until it ends.
  template <class T, class Schreiben>
  requires std::invocable<Schreiben&, const T&>
  void themaBedienen(http::ResponseWriter& w, http::Request& r, base::Duration ping,
                     const base::Chan<T>& quelle, Schreiben schreiben) TALVOR_EXCLUDES(themenMu_) {
    const Halt halt(*this, r);
    themaStrom<T> strom(
        s_.clock(), ping, quelle, halt.ende(),
        [&schreiben](http::ResponseWriter&, const T& v) { schreiben(v); }, Abmeldung());
    strom.bedienen(w, r.context());
  }

  // The session of a stream request (currentBrowserSession; tests install another).
  SitzungsQuelle sitzungen;
  StreamQuellen quellen;
  MuxFeeds feeds;

 private:
  void pumpMuxLoco(const std::string& id, base::Chan<std::string> ch, base::Chan<base::Unit> stop);
  std::string seqFrame() TALVOR_EXCLUDES(s_.mu);
  // A stream registered after LAN access went off has missed endeSitzung: a browser on another
  // computer must end it itself.
  bool fernUndAus(const std::optional<BrowserSession>& sitzung);

  Server& s_;
  streamMux mux_;
  std::atomic<bool> gestartet_{false};
  uint64_t sperrHoerer_ = 0;
  base::Mutex themenMu_{"stroeme.themen", kRangThemenStroeme, base::LockKind::alone};
  std::multimap<std::string, base::Chan<base::Unit>> themen_ TALVOR_GUARDED_BY(themenMu_);
  base::TaskGroup tasks_;
};

}  // namespace talvor::server
