// The controller's bus configuration, the channel thresholds of smart modules, module texts and
// the RailCom CV watch: the pure parts (payload forms and checks) and the hub.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "sirdal/driver/driver.h"

namespace talvor::sirdal::drivers::s88 {

struct deviceConfig {
  int64_t Bus1Length = 0, Bus2Length = 0;
  int64_t Bus1Speed = 0, Bus2Speed = 0;
  int64_t Bus1OnDelay = 0, Bus2OnDelay = 0;
  int64_t Bus1OffDelay = 0, Bus2OffDelay = 0;
  int64_t RainMode = 0;
  bool RailComSpeed = false;
  bool RailComQoS = false;
  int64_t Baudrate = 0;
  int64_t SplitBusses = 0;
  int64_t UseAddresses = 0;
  int64_t RailComEnable = 0;
};
TALVOR_JSON_DECLARE(deviceConfig);

// At least 8 bytes: "Config-Antwort zu kurz (%d Bytes)".
base::Result<deviceConfig> parseDeviceConfig(std::span<const uint8_t> p);
// The range checks in their order, then the 17 bytes of the write.
base::Result<std::vector<uint8_t>> encodeDeviceConfig(deviceConfig c);
// The decimal bus address 1..127: "ungültige Moduladresse %q".
base::Result<int64_t> parseAddr(std::string_view text);
base::Result<std::array<driver::ChannelThresholds, 8>> parseThresholds(std::span<const uint8_t> p);
// Empty: all eight channels; an index outside 0..7 fails.
base::Result<std::vector<int64_t>> normalizeThresholdChannels(std::vector<int64_t> kanaele);
// The name's payload tail: length byte and UTF-8 bytes, after the limit in characters.
base::Result<std::vector<uint8_t>> namensBytes(std::string_view name, size_t max);

// The RailCom CV watch: one for all controllers of the driver. A value goes to every watcher of
// its CV whose queue is empty; the delivery never waits.
class cvHub {
 public:
  driver::Abo<int64_t> watch(int64_t cv) TALVOR_EXCLUDES(mu_);
  void deliver(int64_t cv, int64_t wert) TALVOR_EXCLUDES(mu_);
  // A RailComResp payload with a CV answer (6 bytes or more, byte 0 0x11) delivered.
  void railComAntwort(std::span<const uint8_t> p);

 private:
  base::Mutex mu_{"s88.cv", 642};
  std::map<int64_t, std::vector<base::Chan<int64_t>>> waiters_ TALVOR_GUARDED_BY(mu_);
};

}  // namespace talvor::sirdal::drivers::s88
