/*
 * Builds the contract's shared error values once, on first use, and turns the two error records
 * into errors that carry the record as their detail.
 */
#include "sirdal/driver/errors.h"

namespace talvor::sirdal::driver {

const base::Error& ErrBefehlUngueltig() {
  static const base::Error fehler("Befehl ungültig", kBefehlUngueltig);
  return fehler;
}

const base::Error& ErrGleisprotokollAus() {
  static const base::Error fehler("Gleisprotokoll an der Zentrale nicht aktiv",
                                  kGleisprotokollAus);
  return fehler;
}

const base::Error& ErrKeineModellzeit() {
  static const base::Error fehler("dieses Gerät führt keine Modellzeit", kKeineModellzeit);
  return fehler;
}

base::Error CVFehler::Error() const { return base::Error::withDetail(Text, *this, &kCVFehler); }

base::Error MfxWriteStartRejected::Error() const {
  // A refusal of a later field gets no kind, so callers find it only through its record.
  return base::Error::withDetail(Text, *this, ErstesFeld ? &ErrSchreibStartAbgelehnt : nullptr);
}

}  // namespace talvor::sirdal::driver
