// The mfx event hub: where mfx probes and watches meet what the stations report. One hub per
// driver, shared by every station it serves: read progress from BUSY replies to a pending 0xC9
// request, LocoInfo answers (events 0xC9) by sub-operation, and locomotive identities (events
// 0xCC).
//
// A waiter registers and gets a queue (LocoInfo and progress: one value, identities: four) and
// a cancel function; a waiter with a host hears only that station. The lock is held only to
// change or copy a list; values go out after it is released and never wait, so a waiter that
// stopped reading loses values instead of holding up the stream. Queues are never closed; a
// value may still land in one just after its cancel ran, and is never read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "dravo/packet.h"
#include "sirdal/driver/driver.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr int kRangMfxHub = 632;
inline constexpr uint8_t kCmdLocoID = 0xCC;

struct locoInfoAnswer {
  int64_t subType = 0;
  int64_t addr = 0;
  std::shared_ptr<const std::vector<uint8_t>> data;  // shared by every waiter, read-only
  std::string host;
};

struct mfxLocoID {
  uint8_t Protocol = 0;
  int64_t Addr = 0;  // the SID
  uint32_t UID = 0;
  std::string Host;
  base::Time Zeit{};
};

class mfxHub {
 public:
  explicit mfxHub(base::Clock& uhr);

  driver::Abo<int64_t> watchProgress();
  void deliverProgress(int64_t wert);
  driver::Abo<locoInfoAnswer> watchInfo(int64_t sub, const std::string& host);
  void deliverInfo(int64_t sub, int64_t addr, std::vector<uint8_t> data, const std::string& host);
  driver::Abo<mfxLocoID> watchID(const std::string& host);
  // A zero time becomes the time of delivery.
  void deliverID(uint8_t proto, int64_t addr, uint32_t uid, const std::string& host,
                 base::Time zeit);

  // Which sub-operations have waiters (for tests and diagnostics).
  std::vector<int64_t> infoSchluessel() const;

 private:
  template <class T>
  struct warter {
    base::Chan<T> ch;
    std::string host;
  };
  struct stand {
    mutable base::Mutex mu{"ostrel.mfxHub", kRangMfxHub};
    std::optional<std::map<int64_t, std::vector<warter<locoInfoAnswer>>>> info
        TALVOR_GUARDED_BY(mu);
    std::vector<warter<mfxLocoID>> id TALVOR_GUARDED_BY(mu);
    std::vector<base::Chan<int64_t>> prog TALVOR_GUARDED_BY(mu);
  };

  base::Clock& uhr_;
  std::shared_ptr<stand> s_ = std::make_shared<stand>();
};

struct locoInfoEvent {
  int64_t sub = 0;
  int64_t addr = 0;
  std::vector<uint8_t> data;
};
// EVT 0xC9 of at least 5 bytes: address big-endian in bytes 2-3, sub-operation byte 4, data
// from byte 5.
std::optional<locoInfoEvent> decodeLocoInfoEvent(const dravo::Packet& p);
// EVT 0xCC of at least 7 bytes with SID and UID not 0 (both little-endian); the time stays
// zero.
std::optional<mfxLocoID> decodeLocoIDEvent(const dravo::Packet& p);

}  // namespace talvor::sirdal::drivers::ostrel
