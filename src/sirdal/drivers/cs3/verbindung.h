// The one TCP connection per station host (canClient): driving, switching, mfx configuration
// and later listeners share it. A send dials when there is no connection; after a failed dial
// the next dials are held back for a while, each kind of send with its own age. One read task
// per connection cuts the stream into frames and hands each to the exclusive sink (an mfx
// operation) and to every subscriber.
//
// Locking: `mu` is held across a whole send, dial (2 s) and write (2 s) included, so frames
// never interleave on the wire. The read task does not hold it while reading or delivering; it
// takes `sinkMu` once per read to copy the handler list and calls the handlers with no lock
// held. A handler never blocks: it stores under a short lock of its own, signals a one-slot
// queue or offers into a bounded queue that drops. `opMu` (one mfx operation per station) and
// `schaltSenden` (accessory switching) are taken before `mu` and `sinkMu`, never after them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "sirdal/drivers/cs3/rahmen.h"

namespace talvor::sirdal::drivers::cs3 {

inline constexpr int kRangTreiber = 680;
inline constexpr int kRangSchaltSenden = 684;
inline constexpr int kRangSchalt = 686;
inline constexpr int kRangClient = 688;
inline constexpr int kRangSink = 690;
inline constexpr int kRangHandler = 692;
inline constexpr int kRangStreamEnde = 694;

inline constexpr base::Duration kWahlFrist = std::chrono::seconds(2);
inline constexpr base::Duration kSchreibFrist = std::chrono::seconds(2);
inline constexpr size_t kLesePuffer = 512;

// Which redial rule a send follows while there is no connection.
enum class SendeArt {
  normal = 0,      // refused while the last failed dial is less than 3 s old
  halt = 1,        // refused while the last failed halt dial is less than 1 s old
  vorgezogen = 2,  // refused while the last failed dial is less than 1 s old
  immer = 3,       // never refused
};

using FrameHandler = std::function<void(const Frame&)>;

// The address to dial: a host with a port unchanged, else with 15731 (an IPv6 literal in
// brackets).
std::string zielAdresse(std::string_view host);

class canClient : public std::enable_shared_from_this<canClient> {
 public:
  canClient(std::string host, net::Network& netz, base::TaskGroup& aufgaben);

  const std::string& host() const { return host_; }

  base::Result<void> senden(const Rahmen& r, SendeArt art) TALVOR_EXCLUDES(mu_);
  base::Result<void> send(const Rahmen& r) { return senden(r, SendeArt::normal); }
  base::Result<void> sendeHalt(const Rahmen& r) { return senden(r, SendeArt::halt); }
  base::Result<void> sendeVorgezogen(const Rahmen& r) { return senden(r, SendeArt::vorgezogen); }
  base::Result<void> sendeImmer(const Rahmen& r) { return senden(r, SendeArt::immer); }

  // The returned function removes the subscriber; calling it again does nothing.
  std::function<void()> abonniere(FrameHandler h) TALVOR_EXCLUDES(sinkMu_);
  // Installs (or with an empty handler removes) the exclusive sink.
  void setSink(FrameHandler h) TALVOR_EXCLUDES(sinkMu_);

  int aufbau() TALVOR_EXCLUDES(mu_);
  bool verbunden() TALVOR_EXCLUDES(mu_);
  // Closes the open connection; the next send dials anew. The failed-dial records stay.
  void close() TALVOR_EXCLUDES(mu_);

  // One read's bytes: appended to the kept rest, tapped, cut, handed to the sink and the
  // subscribers; the new rest is kept in `rest`.
  void empfange(Bytes& rest, ByteView neu) TALVOR_EXCLUDES(sinkMu_);

  // One mfx operation per station at a time (opMu). It is held for seconds while the operation
  // waits for answers, so it is a one-slot channel: a second operation waits in a channel
  // receive, which a simulated clock counts as waiting, where a mutex wait would stop it.
  class OpSperre {
   public:
    explicit OpSperre(canClient& c) : c_(c) { c_.opMu_.send(base::Unit{}); }
    ~OpSperre() { (void)c_.opMu_.tryRecv(); }
    OpSperre(const OpSperre&) = delete;
    OpSperre& operator=(const OpSperre&) = delete;

   private:
    canClient& c_;
  };
  // Accessory switching on this station, one call after the other.
  base::Mutex schaltSenden{"cs3.client.schalten", kRangSchaltSenden};

 private:
  using Liste = std::vector<std::shared_ptr<const FrameHandler>>;
  base::Result<void> wahlGesperrt(SendeArt art) TALVOR_REQUIRES(mu_);
  void readLoop(net::ConnPtr conn);
  void listeNeuLocked() TALVOR_REQUIRES(sinkMu_);

  const std::string host_;
  base::Chan<base::Unit> opMu_ = base::Chan<base::Unit>::make(1);
  net::Network& netz_;
  base::TaskGroup& aufgaben_;

  base::Mutex mu_{"cs3.client.mu", kRangClient};
  net::ConnPtr conn_ TALVOR_GUARDED_BY(mu_);
  int aufbauten_ TALVOR_GUARDED_BY(mu_) = 0;
  std::optional<base::Time> wahlGescheitert_ TALVOR_GUARDED_BY(mu_);
  std::optional<base::Time> haltGescheitert_ TALVOR_GUARDED_BY(mu_);
  std::optional<base::Error> wahlFehler_ TALVOR_GUARDED_BY(mu_);

  base::Mutex sinkMu_{"cs3.client.sink", kRangSink};
  std::shared_ptr<const FrameHandler> sink_ TALVOR_GUARDED_BY(sinkMu_);
  std::map<uint64_t, std::shared_ptr<const FrameHandler>> abos_ TALVOR_GUARDED_BY(sinkMu_);
  uint64_t naechstes_ TALVOR_GUARDED_BY(sinkMu_) = 0;
  // The subscribers as one shared list, rebuilt when they change, so a read copies one pointer.
  std::shared_ptr<const Liste> liste_ TALVOR_GUARDED_BY(sinkMu_) = std::make_shared<Liste>();
};

}  // namespace talvor::sirdal::drivers::cs3
