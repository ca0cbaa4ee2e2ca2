// The stream multiplexer between the producers of live events and the open "/api/stream"
// connections.
//
// It keeps the newest data of every named event (`dispatch`) and hands a copy to each new
// connection for replay; transient notices (`dispatchFluechtig`) are offered but not kept.
// Every connection has a mailbox (muxConn) holding only the newest unwritten data per name and
// at most 128 plain follower messages, so a slow browser never makes a producer wait and never
// sees stale intermediate values. Producers do constant work per connection: a table update and
// a signal that is dropped when one is pending.
//
// The per-interface feedback and locomotive pumps own their subscriptions (feedSubs, locoSubs);
// their owned dispatches drop whatever a replaced pump still sends.
//
// Locking: `mu` (rank kRangStreamMux) may be taken under the central lock; a connection's lock
// is taken inside it; the multiplexer takes no other lock while holding its own. Event data is
// shared and never changed once handed over.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/http/stream_loop.h"
#include "base/mutex.h"
#include "base/select.h"
#include "base/thread_annotations.h"
#include "server/sperren.h"

namespace talvor::server {

// The JSON of one event, shared by every mailbox it reaches.
using muxDaten = std::shared_ptr<const std::string>;

inline constexpr size_t kMuxFollowerMax = 128;

// Writes one event frame: "event: <name>\ndata: <data>\n\n". Errors are the caller's to ignore.
void sseFrame(http::ResponseWriter& w, std::string_view name, std::string_view data);

// Serves an event stream after its greeting, until the request's context ends, `ende` closes
// (its browser session must go) or `quelle` closes (its hub went away): each value goes to
// `schreiben`, which writes and flushes it, and a keep-alive comment goes out every `ping`.
template <class T, class Schreiben>
void sseBedienen(http::ResponseWriter& w, http::Request& r, base::Clock& clock, base::Duration ping,
                 const base::Chan<T>& quelle, const base::Chan<base::Unit>& ende,
                 Schreiben schreiben) {
  base::Ticker herz = clock.newTicker(ping);
  bool weiter = true;
  while (weiter) {
    base::select(base::recvCase(quelle,
                                [&](std::optional<T> v) {
                                  if (!v) {
                                    weiter = false;
                                    return;
                                  }
                                  schreiben(*v);
                                }),
                 base::recvCase(herz.c(),
                                [&] {
                                  (void)w.write(": ping\n\n");
                                  w.flush();
                                }),
                 base::recvCase(ende, [&] { weiter = false; }),
                 base::recvCase(r.context().done(), [&] { weiter = false; }));
  }
  herz.stop();
}

// The mailbox of one open stream.
class muxConn {
 public:
  // `sitzung`: the browser session the stream belongs to ("" without one).
  explicit muxConn(std::string sitzung = "");

  // A stream that the server's loop holds is woken through `w` instead of wake(); set before
  // the mailbox is attached, never changed after.
  void setWecker(std::shared_ptr<http::StreamWaker> w) { wecker_ = std::move(w); }

  void offer(const std::string& name, muxDaten data) TALVOR_EXCLUDES(mu_);
  void offerFollower(muxDaten data) TALVOR_EXCLUDES(mu_);

  struct Post {
    std::vector<muxDaten> follower;                          // in arrival order
    std::optional<std::map<std::string, muxDaten>> pending;  // absent when nothing was pending
  };
  Post drain() TALVOR_EXCLUDES(mu_);

  // Signalled (at most one pending signal) whenever something arrived.
  base::Chan<base::Unit> wake() const { return wake_; }
  // Closed when the stream must end although its client is still there (a blocked browser).
  base::Chan<base::Unit> ende() const { return ende_; }
  // Closes ende() and wakes the stream.
  void beenden();
  const std::string& sitzung() const { return sitzung_; }

 private:
  void wecken();

  base::Mutex mu_{"muxConn.mu", kRangMuxConn};
  std::map<std::string, muxDaten> pending_ TALVOR_GUARDED_BY(mu_);
  std::vector<muxDaten> follower_ TALVOR_GUARDED_BY(mu_);
  const base::Chan<base::Unit> wake_;
  const base::Chan<base::Unit> ende_;
  std::shared_ptr<http::StreamWaker> wecker_;
  const std::string sitzung_;
};

// A pump's subscription: the hub's queue and the queue that is closed to end the pump.
struct muxSub {
  base::Chan<std::string> ch;
  base::Chan<base::Unit> stop;
};

// The follower kinds that travel as kept events "follower:<kind>".
bool followerArtBehalten(std::string_view kind);
// "follower:<kind>" for a follower message of a kept kind; nothing otherwise.
std::optional<std::string> followerEventName(std::string_view data);

class streamMux {
 public:
  streamMux() = default;
  streamMux(const streamMux&) = delete;
  streamMux& operator=(const streamMux&) = delete;

  // Adds the connection and returns a copy of the kept values.
  std::map<std::string, muxDaten> attach(const std::shared_ptr<muxConn>& c) TALVOR_EXCLUDES(mu);
  void detach(const std::shared_ptr<muxConn>& c) TALVOR_EXCLUDES(mu);

  void vergiss(const std::string& name) TALVOR_EXCLUDES(mu);
  void dispatch(const std::string& name, std::string data) TALVOR_EXCLUDES(mu);
  void dispatchFluechtig(const std::string& name, std::string data) TALVOR_EXCLUDES(mu);
  void dispatchFollower(std::string data) TALVOR_EXCLUDES(mu);
  // Only while `feedSubs` (or `locoSubs`) holds `id` with this very queue.
  void dispatchOwnedFeed(const std::string& id, const base::Chan<std::string>& ch,
                         const std::string& name, std::string data) TALVOR_EXCLUDES(mu);
  void dispatchOwnedLoco(const std::string& id, const base::Chan<std::string>& ch, std::string data)
      TALVOR_EXCLUDES(mu);

  // Ends every open stream of the browser session.
  void sitzungBeenden(const std::string& sitzung) TALVOR_EXCLUDES(mu);

  // Swaps in empty subscription tables and returns the old ones (feed reconciliation).
  std::pair<std::map<std::string, muxSub>, std::map<std::string, muxSub>> subsTauschen()
      TALVOR_EXCLUDES(mu);
  void feedSubSetzen(const std::string& id, muxSub sub) TALVOR_EXCLUDES(mu);
  void locoSubSetzen(const std::string& id, muxSub sub) TALVOR_EXCLUDES(mu);

  size_t verbindungen() TALVOR_EXCLUDES(mu);

  base::Mutex mu{"streamMux.mu", kRangStreamMux};

 private:
  void dispatchLocked(const std::string& name, std::string data) TALVOR_REQUIRES(mu);

  std::set<std::shared_ptr<muxConn>> conns_ TALVOR_GUARDED_BY(mu);
  std::map<std::string, muxDaten> last_ TALVOR_GUARDED_BY(mu);
  std::map<std::string, muxSub> feedSubs_ TALVOR_GUARDED_BY(mu);
  std::map<std::string, muxSub> locoSubs_ TALVOR_GUARDED_BY(mu);
};

// What one connection last wrote per "loco:" event: locomotive address to its JSON.
class muxSchreibStand {
 public:
  // The data to write for `name` on this connection: unchanged, a partial form with only the
  // changed locomotives and "teil": true, or nothing when no locomotive changed.
  std::optional<std::string> locoFuerVerbindung(const std::string& name, const std::string& data);
  // Writes the frame; "loco:" events pass locoFuerVerbindung first.
  void schreiben(http::ResponseWriter& w, const std::string& name, const std::string& data);

 private:
  std::map<std::string, std::map<std::string, std::string>> stand_;
};

}  // namespace talvor::server
