// The flight recorder: the most recent raw frames of every device host, kept at all times, so
// that the last seconds on the wire can be looked at after a fault.
//
// merken stores a frame and gives it a number that only grows (it starts at the creation time
// in Unix microseconds, so numbers keep growing across restarts). At most 32 hosts are held; a
// new host beyond that evicts the one whose newest frame is the oldest. A host's list grows to
// 2256 frames and is then cut back to its newest 2000 in one step, so copying happens once per
// 256 frames; readers see at most the newest 2000 of a host. Frames are decoded only when read.
//
// Thread-safe: merken runs on the sending and receiving tasks of every driver at once. The
// recorder's mutex is a leaf held only for the map and list work; readers copy under it and
// decode after releasing it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "dravo/frame_tap.h"
#include "server/diagnose/rahmen.h"
#include "server/sperren.h"

namespace talvor::server {

inline constexpr size_t kFlugHosts = 32;
inline constexpr size_t kFlugPlatz = 2000;
inline constexpr size_t kFlugGrenze = 2256;

struct flugFrame {
  int64_t nr = 0;
  dravo::FrameEvent ev;
};

class flugschreiber {
 public:
  explicit flugschreiber(base::Time erstellt);

  // Stores the frame (its bytes cut to 512) and returns its number.
  int64_t merken(dravo::FrameEvent ev) TALVOR_EXCLUDES(mu_);
  // The frames of `host` not older than `ab` (zero: all), at most the newest `anzahl` of them
  // (0 or less: no limit), decoded, oldest first, numbered 1..k.
  std::vector<ProtocolFrame> auszug(const std::string& host, base::Time ab, int anzahl)
      TALVOR_EXCLUDES(mu_);
  // The newest frames numbered above `nr`, of `host` or of all hosts merged by number (host
  // empty); at most `anzahl` (1 to 2000, any other value 2000), oldest first.
  std::vector<ProtocolFrame> nach(const std::string& host, int64_t nr, int anzahl)
      TALVOR_EXCLUDES(mu_);
  // Every host with its auszug without time limit and with `anzahl`, hosts sorted.
  std::map<std::string, std::vector<ProtocolFrame>> alle(int anzahl) TALVOR_EXCLUDES(mu_);

 private:
  base::Mutex mu_{"flugschreiber.mu", kRangFlugschreiber};
  std::map<std::string, std::vector<flugFrame>> je_ TALVOR_GUARDED_BY(mu_);
  int64_t nr_ TALVOR_GUARDED_BY(mu_);
};

}  // namespace talvor::server
