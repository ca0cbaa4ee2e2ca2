// Turnouts moved outside the program: the queue of accessory events reported by command
// stations with its one worker, the adoption of one turnout at a time from the end-position
// pictures, and the feed record of the unconfirmed turnouts.
//
// Locking: each mutex here is a leaf, held only to put in or take out; never across an
// adoption, a log line or a wait.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "server/sperren.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/records.h"

namespace talvor::server {

inline constexpr int kRangFremdZubehoer = 974;
inline constexpr int kRangFremdUebernahme = 975;

// The most accessory events waiting at once; beyond it the newest are dropped.
inline constexpr size_t kFremdZubehoerHoechstens = 1024;

// One unconfirmed turnout in the feed.
struct EndlageStand {
  bool stoerung = false;
  std::string text;
};
TALVOR_JSON_DECLARE(EndlageStand);

struct fremdZubehoerJob {
  std::string itf;
  sirdal::driver::Device dev;
  sirdal::driver::ZubehoerEreignis z;
};

// "%s|%s|%d|%d|%t" of interface, protocol, address, wire and extended flag: the value is not
// part of it, so a newer event for the same output replaces the waiting one.
std::string fremdZubehoerKey(const std::string& itf, const sirdal::driver::ZubehoerEreignis& z);

class fremdZubehoerStand {
 public:
  base::Mutex mu{"fremdZub.mu", kRangFremdZubehoer};
  // The text last reported per turnout as fitting no position.
  std::map<std::string, std::string> gemeldet TALVOR_GUARDED_BY(mu);
  std::map<std::string, fremdZubehoerJob> offen TALVOR_GUARDED_BY(mu);
  std::vector<std::string> folge TALVOR_GUARDED_BY(mu);
  // Set once the worker was started; `aus` after the stop, when events are dropped.
  bool gestartet TALVOR_GUARDED_BY(mu) = false;
  bool aus TALVOR_GUARDED_BY(mu) = false;
  const base::Chan<base::Unit> wecker = base::Chan<base::Unit>::make(1);

  // False when the job was dropped (stopped, or the queue is full).
  bool ablegen(fremdZubehoerJob job) TALVOR_EXCLUDES(mu);
  std::vector<fremdZubehoerJob> abholen() TALVOR_EXCLUDES(mu);
};

}  // namespace talvor::server
