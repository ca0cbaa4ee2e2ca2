// The fan-out of follower frames, and the nine change counters.
//
// A subscriber is a queue of encoded frames with room for 8; broadcast offers a frame to every
// subscriber without waiting, and a full queue misses it. A frame's bytes are encoded once and
// shared by every subscriber; nothing reports a loss (the next hello and the counters let a
// browser catch up). The hub's mutex is a leaf held only while the frames are offered.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "server/sperren.h"

namespace talvor::server {

using followerFrame = std::shared_ptr<const std::string>;

inline constexpr size_t kFollowerAboPlatz = 8;

class followerHub {
 public:
  base::Chan<followerFrame> subscribe() TALVOR_EXCLUDES(mu_);
  // The queue is never closed.
  void unsubscribe(const base::Chan<followerFrame>& q) TALVOR_EXCLUDES(mu_);
  void broadcast(followerFrame frame) TALVOR_EXCLUDES(mu_);
  size_t abonnenten() TALVOR_EXCLUDES(mu_);

 private:
  base::Mutex mu_{"followerHub.mu", kRangFollowerHub};
  std::vector<base::Chan<followerFrame>> subs_ TALVOR_GUARDED_BY(mu_);
};

// The change counters; each only ever counts up by one.
struct followerSeq {
  std::atomic<int64_t> signale{0};
  std::atomic<int64_t> fahrweg{0};
  std::atomic<int64_t> routes{0};
  std::atomic<int64_t> turnout{0};
  std::atomic<int64_t> blocklock{0};
  std::atomic<int64_t> booster{0};
  std::atomic<int64_t> ablauf{0};
  std::atomic<int64_t> kurven{0};
  std::atomic<int64_t> kommandolisten{0};

  // The nine names with their values.
  json::Value::Object stand() const;
};

// The members of one frame besides "kind", each encoded by glied.
using followerGlieder = json::Map<std::string, json::Raw>;

// One member encoded; nothing when the value cannot be written.
template <class T>
std::optional<json::Raw> glied(const T& v) {
  base::Result<std::string> b = json::marshal(v);
  if (!b) return std::nullopt;
  return json::Raw(std::move(*b));
}

// {"follower":{"kind":<kind>, ...members}} with the members in byte order of their keys.
followerFrame followerFrameAus(std::string_view kind, followerGlieder members);

}  // namespace talvor::server
