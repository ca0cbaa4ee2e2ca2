// Small capabilities a station driver offers for the server's diagnostics and maintenance:
// whether a station's held connection is registered, and the counters of its event reader.
// Found like every capability, through faehigkeit<Cap>(driver).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace talvor::sirdal::driver {

class GehalteneVerbindungMelder {
 public:
  virtual ~GehalteneVerbindungMelder() = default;
  // Whether a held connection (the event stream that carries the station's requests) is
  // registered for the host.
  virtual bool GehalteneVerbindungAngemeldet(const std::string& host) const = 0;
};

class UnbekannteEreignisseMelder {
 public:
  virtual ~UnbekannteEreignisseMelder() = default;
  // Per command byte, the events no decoder took; a copy, empty before the first.
  virtual std::map<uint8_t, int64_t> UnknownEvents() const = 0;
};

class StummeWiederholungenMelder {
 public:
  virtual ~StummeWiederholungenMelder() = default;
  // Resends after silence, and requests given up after silence.
  virtual std::pair<int64_t, int64_t> StummeWiederholungen() const = 0;
};

}  // namespace talvor::sirdal::driver
