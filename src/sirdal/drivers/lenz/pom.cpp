// CVs on the main track: written to a running locomotive, read back through RailCom.
#include "base/format.h"
#include "sirdal/drivers/lenz/cv.h"
#include "sirdal/drivers/lenz/lenz.h"

namespace talvor::sirdal::drivers::lenz {

// The version byte holds the major number in its upper and the minor in its lower nibble, so a
// plain comparison orders versions: 0x36 (3.6) is refused, 0x38 (3.8) passes.
base::Result<void> Driver::zentraleKannPom(const driver::Ctx& ctx, const driver::Device& dev) {
  base::Result<uint8_t> v = zentralenVersion(ctx, dev);
  if (!v) return base::fail(cvFehlerAus(v.error()));
  if (*v >= 0x38) return {};
  return base::fail(driver::CVFehler{"firmware_alt",
                                     "diese Zentrale kann am Hauptgleis noch nicht lesen — dafür "
                                     "braucht sie Version 3.8 oder neuer"}
                        .Error());
}

// Uses the last known state and asks the station only when there is none. Service mode is tested
// before power, so a station that is in service mode with the power off reports the service mode.
base::Result<void> Driver::hauptgleisBereit(const driver::Ctx& ctx, const driver::Device& dev) {
  std::optional<Zustand> z = LetzterZustand(dev);
  if (!z) {
    base::Result<Zustand> gefragt = statusAuf(ctx, dev);
    // An unknown state does not block.
    if (!gefragt) return {};
    z = *gefragt;
  }
  if (z->Programmiermodus)
    return base::fail(driver::CVFehler{"programmiermodus",
                                       "die Zentrale steht im Programmiermodus — erst den "
                                       "Fahrstrom wieder einschalten"}
                          .Error());
  if (!z->FahrstromAn)
    return base::fail(driver::CVFehler{"fahrstrom_aus",
                                       "am Hauptgleis ist der Fahrstrom aus — ohne Strom antwortet "
                                       "keine Lok"}
                          .Error());
  return {};
}

// Sends a main-track command under the CV lock of the host and returns the handle to that lock.
// The caller keeps other CV work on the same host out for as long as it holds the handle.
base::Result<Driver::cvGriff> Driver::pomSenden(const driver::Ctx& ctx, const driver::Device& dev,
                                                const base::Result<Telegramm>& t) {
  // The command arrives as a Result, so an error from building it ends the call before the lock is
  // taken or anything is sent.
  if (!t) return base::fail(t.error());
  std::shared_ptr<verbindung> v = leitung(dev);
  v->mitschreiben();
  CvStandPtr s = cvStandFuer(dev.Host);
  base::Result<cvGriff> griff = cvGriff::nehmen(ctx, s);
  if (!griff) return base::fail(griff.error());
  // An open programming session has to end first, since closing it is what gives track power back;
  // the readiness check after it could otherwise find service mode or no power.
  sitzungSchliessenFallsOffen(dev, s);
  if (base::Result<void> r = hauptgleisBereit(ctx, dev); !r) return base::fail(r.error());
  base::Result<Telegramm> q = v->frage(ctx, *t, istPomQuittung, kFrist);
  if (!q) return base::fail(cvFehlerAus(q.error()));
  // Header 61 is a message of the station instead of an acknowledgement, and its first data byte
  // selects the error.
  if (q->Kopf == 0x61) return base::fail(progInfoFehler(q->Daten[0]));
  return griff;
}

base::Result<int64_t> Driver::ReadCVPom(const driver::Ctx& ctx, driver::Device dev,
                                        driver::CVReadCommand c) {
  // Protocol and version are checked before the lock, so a read that cannot work does not hold up
  // other CV commands.
  if (base::Result<void> r = protokollPruefen(c.Protocol); !r) return base::fail(r.error());
  if (base::Result<void> r = zentraleKannPom(ctx, dev); !r) return base::fail(r.error());
  // The lock stays held through the wait and the read-back.
  base::Result<cvGriff> griff = pomSenden(ctx, dev, pomLeseBefehl(c.Address, c.CV));
  if (!griff) return base::fail(griff.error());
  // The result is fetched by a separate request after this wait; a cancelled wait returns the
  // error of the context.
  if (!netz_.clock().sleepCtx(ctx, kPomErgebnisWarten))
    return base::fail(ctx.err().value_or(base::canceled()));
  base::Result<Telegramm> e =
      leitung(dev)->frage(ctx, Telegramm{0x21, {0x27}, false}, istPomErgebnis, kFrist);
  if (!e) return base::fail(cvFehlerAus(e.error()));
  if (e->Kopf == 0x61) return base::fail(progInfoFehler(e->Daten[0]));
  // Bytes 1 and 2 of the result carry the locomotive address, byte 3 the value.
  const uint8_t hoch = e->Daten[1];
  const uint8_t tief = e->Daten[2];
  // Address 0 in the result is taken as no RailCom answer, which is a different case from an
  // answer for another locomotive below.
  if (hoch == 0 && tief == 0)
    return base::fail(driver::CVFehler{
        "railcom_still",
        "keine RailCom-Antwort. Am Hauptgleis antworten nur Loks, die im Bereich der LZV200 selbst "
        "oder eines LV103-Boosters stehen — hinter einem fremden Booster hört die Zentrale nichts. "
        "Es kann auch sein, dass es diese CV im Decoder gar nicht gibt."}
                          .Error());
  // The two top bits of the high byte are not part of the address: C3 E8 gives 0x03E8, which is
  // 1000. Without this comparison another locomotive's value would be returned as this one's.
  if ((((hoch & 0x3F) << 8) | tief) != c.Address)
    return base::fail(driver::CVFehler{"railcom_still",
                                       "die Zentrale meldet ein Ergebnis für eine andere Lok — für "
                                       "diese kam keine RailCom-Antwort"}
                          .Error());
  return e->Daten[3];
}

base::Result<void> Driver::WriteCVPom(const driver::Ctx& ctx, driver::Device dev,
                                      driver::CVWriteCommand c) {
  if (base::Result<void> r = protokollPruefen(c.Protocol); !r) return base::fail(r.error());
  // The handle lives until the function returns, so the lock also covers the rest period below.
  base::Result<cvGriff> griff = pomSenden(ctx, dev, pomSchreibBefehl(c.Address, c.CV, c.Value));
  if (!griff) return base::fail(griff.error());
  // The decoder needs the time before the next command; there is no read-back, and a caller
  // who gives up early only ends the wait.
  (void)netz_.clock().sleepCtx(ctx, c.CV == 8 ? kPomSchreibRuheCV8 : kPomSchreibRuhe);
  // Success means that the station accepted the command, not that the decoder confirmed the value.
  return {};
}

}  // namespace talvor::sirdal::drivers::lenz
