// Analog mode of the Ostrel driver: the analog table with one connection per dialled held
// stream, the drive orders in flight and the per-host interruption counters.
//
// One mutex `mu` guards the table, every connection and every reader. It is never held across a
// wire call, a log write or a queue wait. Lock order: `mu` first, then the held-stream registry
// or the stop marks; the request path and the owner never take `mu` while holding either.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/chan.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "dravo/packet.h"
#include "sirdal/driver/analog.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/ostrel/analog_status.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr int kRangAnalog = 618;
inline constexpr int kAnalogStandardPort = 11092;
inline constexpr size_t kAnalogSynthKap = 16;
inline constexpr int64_t kAnalogNummerVon = 20001, kAnalogNummerBis = 32767;

// The last reported state of the output as a loco on the 28-step scale.
struct analogMeldung {
  int64_t nummer = 0;
  int64_t stufe = 0;
  bool vorwaerts = false;
};

struct analogFahrAuftrag {
  uint64_t id = 0;
  uint64_t epoche = 0;
  uint32_t revision = 0;
  uint8_t stufe = 0;
  bool vorwaerts = true;
  bool nothalt = false;
};

struct analogAuftrag : analogFahrAuftrag {
  base::Time am{};
  uint64_t stromMarke = 0, lokMarke = 0;
};

// One dialled held stream; guarded by the table's mutex.
struct analogVerbindung {
  driver::Device dev;
  analogLeser leser;
  bool registriert = false;
  bool getLaeuft = false;
  base::Time letzterAbruf{};
  base::Time wachhundAm{};
  driver::AnalogHaltStand halt{};
  uint64_t fahrt = 0;
  std::map<uint64_t, analogAuftrag> auftraege;
  base::Chan<dravo::Packet> synth = base::Chan<dravo::Packet>::make(kAnalogSynthKap);
  analogMeldung gemeldet{};
  std::function<void()> schliessen;
};

struct analogUnterbrechung {
  uint64_t n = 0;
  std::string grund;
};

struct analogTafel {
  mutable base::Mutex mu{"ostrel.analog", kRangAnalog};
  std::map<std::string, std::shared_ptr<analogVerbindung>> verb TALVOR_GUARDED_BY(mu);
  std::map<std::string, bool> a04 TALVOR_GUARDED_BY(mu);
  std::map<std::string, int64_t> nummer TALVOR_GUARDED_BY(mu);
  std::map<std::string, analogUnterbrechung> unterbrochen TALVOR_GUARDED_BY(mu);
  std::map<std::string, uint64_t> quittiert TALVOR_GUARDED_BY(mu);
  analogZufall zufall TALVOR_GUARDED_BY(mu);
};

// A moving drive request refused at the wire; the reason travels to the waiting caller.
struct analogSendeFehler {
  std::string grund;
  base::Error Error() const;
};

// The output value of a speed on the 28-step scale (1 → 5, 14 → 63, 28 → 126).
uint8_t analogAusgangswert(int64_t speed);
std::vector<uint8_t> analogFahrNutzlast(const analogFahrAuftrag& a);
// The local readiness of a reader for driving; empty when ready.
std::string analogStandSperre(const analogLeser& l, base::Time jetzt);
// The refusal reason of a drive answer's non-zero result code.
std::string analogErgebnisGrund(const analogStatus& s);

// The 28-step value of an output value: 0 for 0, else rounded, at least 1.
int64_t analogFahrstufe(uint8_t stufe);

}  // namespace talvor::sirdal::drivers::ostrel
