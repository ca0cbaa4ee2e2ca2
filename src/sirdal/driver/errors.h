// The contract's errors. Callers test them through the chain: err.is(kBefehlUngueltig),
// err.as<CVFehler>(), err.is(ErrSchreibStartAbgelehnt); the records are the errors' details.
#pragma once

#include <string>

#include "base/error.h"
#include "base/format.h"
#include "base/time.h"

namespace talvor::sirdal::driver {

// "Befehl ungültig": an address, CV or value that cannot be put on the wire.
inline constexpr base::ErrorKind kBefehlUngueltig{"Befehl ungültig"};
// The shared error value itself.
const base::Error& ErrBefehlUngueltig();
// "Befehl ungültig: <detail>", wrapping ErrBefehlUngueltig.
template <class Detail>
base::Error BefehlUngueltig(const Detail& detail) {
  return base::errorf("%w: %v", ErrBefehlUngueltig(), detail);
}

// The station refused a locomotive command because it has that track protocol switched off.
// Callers recognise it by err.is(kGleisprotokollAus), never by its text.
inline constexpr base::ErrorKind kGleisprotokollAus{"Gleisprotokoll an der Zentrale nicht aktiv"};
// The shared error value "Gleisprotokoll an der Zentrale nicht aktiv".
const base::Error& ErrGleisprotokollAus();

// A device that keeps no model clock; the model-time logic leaves such a device out when it
// sets the time. Callers recognise it by err.is(kKeineModellzeit).
inline constexpr base::ErrorKind kKeineModellzeit{"dieses Gerät führt keine Modellzeit"};
const base::Error& ErrKeineModellzeit();

// A CV access that failed with a machine-readable code ("cv_nack", "cv_zeitablauf", …); its
// message is Text alone.
struct CVFehler {
  std::string Code{};
  std::string Text{};

  base::Error Error() const;
};
inline constexpr base::ErrorKind kCVFehler{"CVFehler"};

// The first field of an mfx write was refused; an error whose detail is the record. It carries
// ErrSchreibStartAbgelehnt only when ErstesFeld is set.
inline constexpr base::ErrorKind ErrSchreibStartAbgelehnt{
    "Schreib-Start des ersten Felds abgelehnt"};
struct MfxWriteStartRejected {
  int64_t Field = 0;
  int64_t Result = 0;
  int64_t FwError = 0;
  int64_t Flags = 0;
  base::Duration Gewartet{};
  std::string Text{};
  bool ErstesFeld = false;

  base::Error Error() const;
};

}  // namespace talvor::sirdal::driver
