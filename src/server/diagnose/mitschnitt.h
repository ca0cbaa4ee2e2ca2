// The live capture of protocol frames: a ring of the last 800 decoded frames, switched on and
// off by the operator, and the subscribers of its event stream.
//
// While recording is off, record costs one atomic read. While it is on, each frame is decoded
// before the mutex is taken; under the mutex it only gets its number, joins the ring (trimmed
// from more than 1600 back to 800, so the copy happens once per 800 frames) and the subscriber
// set is read; the frame is then offered to each subscriber without blocking, and a subscriber
// whose queue is full misses it. A frame is never changed once it is numbered, so the ring and
// every subscriber share it.
//
// Thread-safe; record runs on the drivers' sending and receiving tasks in parallel. The mutex is
// a leaf, never held while encoding or sending.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/chan.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "dravo/frame_tap.h"
#include "server/diagnose/rahmen.h"
#include "server/sperren.h"

namespace talvor::server {

inline constexpr size_t kMitschnittSicht = 800;
inline constexpr size_t kMitschnittGrenze = 1600;
inline constexpr size_t kMitschnittAbo = 256;

using geteilterRahmen = std::shared_ptr<const ProtocolFrame>;
using rahmenAbo = base::Chan<geteilterRahmen>;

class protocolLog {
 public:
  bool liveOn() const { return liveOn_.load(std::memory_order_relaxed); }
  void setLiveOn(bool an) { liveOn_.store(an, std::memory_order_relaxed); }

  // `nr`: the flight recorder's number of the frame.
  void record(int64_t nr, const dravo::FrameEvent& ev) TALVOR_EXCLUDES(mu_);
  // The newest 800 frames, oldest first.
  std::vector<geteilterRahmen> snapshot() TALVOR_EXCLUDES(mu_);
  // A new subscriber's queue (room for 256 frames) and the snapshot taken with it.
  std::pair<rahmenAbo, std::vector<geteilterRahmen>> subscribe() TALVOR_EXCLUDES(mu_);
  void unsubscribe(const rahmenAbo& ch) TALVOR_EXCLUDES(mu_);
  // Empties the ring; the next frame is numbered 1. Subscribers stay.
  void clear() TALVOR_EXCLUDES(mu_);

 private:
  using aboListe = std::vector<rahmenAbo>;
  std::vector<geteilterRahmen> snapshotLocked() TALVOR_REQUIRES(mu_);

  std::atomic<bool> liveOn_{false};
  base::Mutex mu_{"protocolLog.mu", kRangMitschnitt};
  std::vector<geteilterRahmen> ring_ TALVOR_GUARDED_BY(mu_);
  int64_t seq_ TALVOR_GUARDED_BY(mu_) = 0;
  // Replaced as a whole when a subscriber comes or goes, so record copies one pointer.
  std::shared_ptr<const aboListe> subs_ TALVOR_GUARDED_BY(mu_) = std::make_shared<aboListe>();
};

}  // namespace talvor::server
