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

#include <atomic>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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

// The heartbeat of a stream the server's loop holds: a timer wakes the stream when a beat is
// due, and each run of its pump asks whether one is. Beats that were missed are dropped; the
// next stays on the grid, as with a ticker.
class loopHerz {
 public:
  loopHerz(base::Clock& clock, base::Duration takt) : clock_(clock), takt_(takt) {}
  ~loopHerz() { wecker_.stop(); }
  loopHerz(const loopHerz&) = delete;
  loopHerz& operator=(const loopHerz&) = delete;

  void starten(std::shared_ptr<http::StreamWaker> w);
  // Whether a beat is due now; moves the timer on to the next one.
  bool faellig();

 private:
  base::Clock& clock_;
  const base::Duration takt_;
  base::Timer wecker_;
  base::Duration naechster_{0};  // monotonic: the next heartbeat
  base::Duration geplant_{0};    // monotonic: when wecker_ fires
};

// Runs when a topic stream ends (its hub subscription, a demand count); movable, runs once.
class Abmeldung {
 public:
  Abmeldung() = default;
  explicit Abmeldung(std::function<void()> f) : f_(std::move(f)) {}
  Abmeldung(Abmeldung&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
  Abmeldung& operator=(Abmeldung&&) = delete;
  ~Abmeldung() {
    if (f_) f_();
  }

 private:
  std::function<void()> f_;
};

// A topic's event stream after its greeting, until the request's context ends, `ende` closes
// (its browser session must go) or `quelle` closes (its hub went away): each value goes to
// `schreiben`, which writes and flushes it, and a keep-alive comment goes out every `ping`.
// Served by a thread of its own (bedienen) or, where the server's loop holds the stream, run by
// the loop (imLoop, then pump), which the channels wake as values arrive or they close. Either
// way the values go out in the order they came, and `zuletzt` runs when the stream is dropped.
template <class T>
class themaStrom final : public http::StreamPump {
 public:
  using Schreiben = std::function<void(http::ResponseWriter&, const T&)>;
  themaStrom(base::Clock& clock, base::Duration ping, base::Chan<T> quelle,
             base::Chan<base::Unit> ende, Schreiben schreiben, Abmeldung zuletzt)
      : clock_(clock),
        ping_(ping),
        quelle_(std::move(quelle)),
        ende_(std::move(ende)),
        schreiben_(std::move(schreiben)),
        herz_(clock, ping),
        zuletzt_(std::move(zuletzt)) {}
  ~themaStrom() override {
    quelle_.onReady(nullptr);
    ende_.onReady(nullptr);
  }
  themaStrom(const themaStrom&) = delete;
  themaStrom& operator=(const themaStrom&) = delete;

  void bedienen(http::ResponseWriter& w, const base::Context& ctx) {
    base::Ticker herz = clock_.newTicker(ping_);
    bool weiter = true;
    while (weiter) {
      base::select(base::recvCase(quelle_,
                                  [&](std::optional<T> v) {
                                    if (!v) {
                                      weiter = false;
                                      return;
                                    }
                                    schreiben_(w, *v);
                                  }),
                   base::recvCase(herz.c(), [&] { schlagen(w); }),
                   base::recvCase(ende_, [&] { weiter = false; }),
                   base::recvCase(ctx.done(), [&] { weiter = false; }));
    }
    herz.stop();
  }

  void imLoop(const std::shared_ptr<http::StreamWaker>& wecker) {
    auto wecken = [wecker] { wecker->wake(); };
    quelle_.onReady(wecken);
    ende_.onReady(wecken);
    herz_.starten(wecker);
    // What came before the channels could tell.
    wecker->wake();
  }

  bool pump(http::ResponseWriter& w) override {
    if (base::select(base::recvCase(ende_), base::defaultCase()) == 0) return false;
    // At most a buffer's worth per run: what comes meanwhile wakes another run, so one busy
    // topic cannot keep its loop thread.
    const size_t hoechstens = std::max<size_t>(quelle_.cap(), 1);
    for (size_t i = 0; i < hoechstens; ++i) {
      bool leer = false;
      bool zu = false;
      base::select(base::recvCase(quelle_,
                                  [&](std::optional<T> v) {
                                    if (!v)
                                      zu = true;
                                    else
                                      schreiben_(w, *v);
                                  }),
                   base::defaultCase([&] { leer = true; }));
      if (zu) return false;
      if (leer) break;
    }
    if (herz_.faellig()) schlagen(w);
    return true;
  }

 private:
  static void schlagen(http::ResponseWriter& w) {
    (void)w.write(": ping\n\n");
    w.flush();
  }

  base::Clock& clock_;
  const base::Duration ping_;
  const base::Chan<T> quelle_;
  const base::Chan<base::Unit> ende_;
  const Schreiben schreiben_;
  loopHerz herz_;
  Abmeldung zuletzt_;
};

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
  // Counts every stream attached or detached.
  uint64_t wechsel() const { return wechsel_.load(std::memory_order_relaxed); }

  base::Mutex mu{"streamMux.mu", kRangStreamMux};

 private:
  void dispatchLocked(const std::string& name, std::string data) TALVOR_REQUIRES(mu);

  std::set<std::shared_ptr<muxConn>> conns_ TALVOR_GUARDED_BY(mu);
  std::atomic<uint64_t> wechsel_{0};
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
  // Each locomotive's record as its length and hash: every open stream keeps one per
  // locomotive, and a record's text is far longer.
  struct Abdruck {
    size_t laenge = 0;
    size_t hash = 0;
    bool operator==(const Abdruck&) const = default;
  };
  static Abdruck abdruck(std::string_view text);
  std::map<std::string, std::map<std::string, Abdruck>> stand_;
};

}  // namespace talvor::server
