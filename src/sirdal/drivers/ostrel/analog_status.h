// The analog status record of the contract A0/4 and the per-connection reader that correlates
// the station's answers with the driver's requests and orders records by epoch and revision.
//
// The station answers every analog request, and reports every change of its analog output, with
// one fixed 42-byte record (little-endian). Decoding and the consistency checks are pure; the
// reader has no lock of its own and is touched only under the analog table's mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr uint8_t kA0[3] = {0x41, 0x30, 0x04};
inline constexpr uint8_t kCmdAnalog = 0xD2;
inline constexpr size_t kAnalogRecordLaenge = 42;

inline constexpr uint8_t kAnalogGet = 0, kAnalogFreigabe = 1, kAnalogFahrt = 2, kAnalogHalt = 3,
                         kAnalogEreignis = 0x80;

inline constexpr uint16_t kCapsBasis = 0x01, kCapsEpoch = 0x10, kCapsC1 = 0x40, kCapsAlle = 0x7F;
inline constexpr uint16_t kSperreStop = 0x001, kSperreExtern = 0x008, kSperreEpoche = 0x080,
                          kSperreLink = 0x100, kSperreZaehler = 0x400;
// Every test whether a record is locked leaves LINK aside.
inline constexpr uint16_t kSperrMaske = 0xFEFF;
inline constexpr uint32_t kEndRevision = 0xFFFFFFFF;

inline constexpr base::ErrorKind kAnalogVertrag{"Analog-Status passt nicht zum Vertrag A0/4"};
const base::Error& errAnalogVertrag();

struct analogStatus {
  uint8_t op = 0;
  uint64_t id = 0;
  uint8_t ergebnis = 0;
  uint16_t caps = 0;
  uint64_t epoche = 0;
  uint32_t revision = 0;
  uint8_t speicher = 0;
  uint8_t freigabe = 0;
  uint16_t sperren = 0;
  uint8_t stufe = 0;
  uint8_t richtung = 0;
  uint8_t wirksam = 0;
  uint8_t speichern = 0;
  uint8_t ziel = 0;
  uint8_t ursache = 0;
  uint8_t quelle = 0;
  uint32_t quellKennung = 0;

  bool ereignis() const { return op == kAnalogEreignis; }
  // The consistency checks; the first failing one gives the contract error with its detail.
  base::Result<void> pruefen() const;
  bool gesperrt() const { return (sperren & kSperrMaske) != 0; }
};

// The little-endian fields of the contract's payloads.
uint64_t analogLe(std::span<const uint8_t> p, size_t von, size_t n);
void analogLeAnhaengen(std::vector<uint8_t>& p, uint64_t v, size_t n);

// Decodes and checks one record; on an error nothing of the payload is returned.
base::Result<analogStatus> analogStatusLesen(std::span<const uint8_t> payload);

// The names of the locks whose bits are all set, in the fixed naming order (not bit order).
std::vector<std::string> analogSperrNamen(uint16_t sperren);

// The request layouts of the contract (little-endian).
std::vector<uint8_t> analogGetNutzlast(uint64_t id);
std::vector<uint8_t> analogHaltNutzlast(uint64_t id);
std::vector<uint8_t> analogFreigabeNutzlast(uint64_t id, uint64_t epoche, uint32_t revision,
                                            bool an);

// A request in flight.
struct analogAnfrage {
  uint8_t op = 0;
  uint64_t epoche = 0;
  uint32_t revision = 0;
  bool ersatz = false;  // a HALT standing in for a drive stop
};

// A source of random 64-bit values for the first request id of a program run.
using analogZufall = std::function<uint64_t()>;

struct analogLeser {
  std::map<uint64_t, analogAnfrage> ausstehend;
  uint64_t erste = 0;
  uint64_t kennung = 0;
  std::vector<uint8_t> roh;
  analogStatus stand;
  bool gueltig = false;
  base::Time frischAm{};
  bool brauchtGet = false;
  bool ohneAnalog = false;
  bool c1Frei = false;

  // The next request id; 0 once the ids are exhausted (and every time after).
  uint64_t neueKennung();
  // Offers one record (from an EVT when `ereignis` is set, else an ACK or NACK); the verdict.
  std::string empfangen(bool ereignis, std::span<const uint8_t> payload, base::Time am);
  // Confirmed at most 6 s before `jetzt`.
  bool frisch(base::Time jetzt) const;
  bool hatRecord() const { return !roh.empty(); }

 private:
  void neuSynchronisieren();
};

// A start of 0 is replaced by a random value below 2^62 so that a new program run does not reuse
// the ids of an earlier one.
analogLeser neuerAnalogLeser(uint64_t start, const analogZufall& zufall);

}  // namespace talvor::sirdal::drivers::ostrel
