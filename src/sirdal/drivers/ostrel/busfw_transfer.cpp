// The driver's two firmware operations for bus modules, and the plain block transfer of every
// module kind but the Prograv. One driver serves every Ostrel, so its busy flag keeps a second
// firmware operation, and every other request, away from all stations while one runs.
#include "base/format.h"
#include "dravo/packet.h"
#include "sirdal/drivers/ostrel/busfw.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

// The progress callback is optional; an empty one is skipped here, so callers needn't test it.
void melden(const BusFwFortschritt& f, int64_t p, std::string phase, std::string status) {
  if (f) f({p, std::move(phase), std::move(status)});
}

// Clears the flag on every way out.
struct FlagFrei {
  // Refers to the driver's flag and doesn't own it. Create it after the flag has been won, since
  // its destructor clears the flag whoever set it.
  std::atomic<bool>& b;
  ~FlagFrei() { b.store(false); }
};

}  // namespace

// Sends the blocks in order, each after the ACK of the one before, and the checksum last. The
// first failure ends the transfer. Nothing is remembered for resuming, so a new call starts again
// at block 0.
base::Result<void> transferAVR(const base::Context& ctx, busFwSession& s, int64_t adresse,
                               const BusFwFortschritt& f, const BusModuleImage& img) {
  // SendBlocks counts if it lies in 1..Blocks; otherwise all blocks are sent. With 100 blocks, 80
  // sends 80, while 0 or 120 sends 100.
  const int64_t n = img.SendBlocks > 0 && img.SendBlocks <= img.Blocks ? img.SendBlocks : img.Blocks;
  melden(f, 1, "prepare", base::sprintf("Übertrage %d Byte in %d Blöcken …", img.Bytes, n));
  for (int64_t i = 0; i < n; ++i) {
    // request takes no context, so a cancellation takes effect here and in the pauses, between two
    // blocks and not within one.
    if (ctx.err()) return base::fail(*ctx.err());
    // Used for the error text; the block's payload is built from the index i.
    const int64_t flash = img.Base + i * kBusFwBlock;
    if (auto r = s.request(kBusFwBlockCmd, busFwBlockNutzlast(adresse, img, i), 15s); !r)
      return base::fail(base::errorf(
          "Block %d/%d (Offset 0x%X) fehlgeschlagen: %w — das Modul bleibt im Bootloader, der "
          "Vorgang ist wiederholbar",
          i + 1, n, flash, r.error()));
    // Integer arithmetic maps the blocks to 1..96 percent, which leaves 97 to 100 for the finish.
    // With 4 blocks the first gives 1 + 95 / 4 = 24 and the last 96.
    melden(f, 1 + 95 * (i + 1) / n, "blocks", base::sprintf("Block %d/%d", i + 1, n));
    // No pause after the last block, because the longer one before the checksum follows.
    if (i + 1 < n)
      if (std::optional<base::Error> e = sleepCtx(s.uhr(), ctx, 50ms)) return base::fail(*e);
  }
  if (std::optional<base::Error> e = sleepCtx(s.uhr(), ctx, 100ms)) return base::fail(*e);
  melden(f, 97, "finish", "Prüfsumme wird geschrieben …");
  if (auto r = s.request(kBusFwAbschlussCmd, busFwAbschlussNutzlast(adresse, img.CRC), 1500ms); !r)
    return base::fail(base::errorf(
        "Abschluss-Prüfsumme abgelehnt: %w — das Modul bleibt im Bootloader, der Vorgang ist "
        "wiederholbar",
        r.error()));
  return {};
}

// Checks the address and image before it takes the busy flag or opens a socket, so bad input
// doesn't disturb the station. Then it holds the flag through the transfer and the wait for the
// restart.
base::Result<void> Driver::FlashBusModule(const base::Context& ctx, const driver::Device& dev,
                                          int64_t adresse, const BusModuleImage& img,
                                          const BusFwFortschritt& f) {
  if (adresse < 1 || adresse > 63)
    return base::fail(base::sprintf("Bus-Adresse %d liegt außerhalb 1..63", adresse));
  if (img.Data.empty() || img.Blocks == 0) return base::fail("Firmware-Abbild ist leer");
  // Both sizes must be whole blocks, so that reading any block by its index stays inside Data.
  if (static_cast<int64_t>(img.Data.size()) != img.Blocks * kBusFwBlock ||
      img.PadSize != img.Blocks * kBusFwBlock)
    return base::fail(base::sprintf("Firmware-Abbild passt nicht zu %d Blöcken", img.Blocks));
  if (img.ModuleType == 10)
    if (auto p = progravFensterPruefen(img); !p) return p;
  bool frei = false;
  // Test and set are one atomic step: of two callers at the same time one wins, and the other gets
  // an error instead of waiting.
  if (!fwBusy.compare_exchange_strong(frei, true))
    return base::fail("es läuft bereits ein Firmware-Update an diesem Ostrel");
  // Declared before the session and therefore destroyed after it: the socket is closed before the
  // flag lets the next operation in.
  FlagFrei freigeben{fwBusy};
  base::Result<std::unique_ptr<busFwSession>> s =
      busFwSession::dial(netz_, dev.Host, dravo::kBootloaderPort);
  if (!s) return base::fail(s.error());
  base::Result<void> r = img.ModuleType == 10 ? transferCVProg(ctx, **s, adresse, f, img)
                                              : transferAVR(ctx, **s, adresse, f, img);
  if (!r) return r;
  // The transfer is already acknowledged, so the result of the wait is dropped; a cancellation in
  // these three seconds doesn't turn success into an error.
  melden(f, 99, "finish", "Modul prüft die Firmware und startet neu …");
  (void)sleepCtx(uhr(), ctx, 3s);
  melden(f, 100, "uploaded", "Firmware übertragen; das Modul startet neu.");
  return {};
}

// Sends the command at most once and tells two failures apart: errors that wrap
// kErrAnstossNichtGesendet mean that it didn't go out, the others that it did but wasn't
// confirmed. Callers need this because in the second case the module may already have changed
// over. ctx may be null; exchange then waits without slices.
base::Result<void> Driver::RebootBusModuleToBootloader(const base::Context* ctx,
                                                       const driver::Device& dev,
                                                       int64_t adresse) {
  if (adresse < 1 || adresse > 63)
    return base::fail(base::sprintf("Bus-Adresse %d liegt außerhalb 1..63", adresse));
  const base::Error nichtGesendet(kErrAnstossNichtGesendet.name, &kErrAnstossNichtGesendet);
  bool frei = false;
  if (!fwBusy.compare_exchange_strong(frei, true))
    return base::fail(base::errorf("%w: es läuft bereits ein Firmware-Update an diesem Ostrel",
                                   nichtGesendet));
  FlagFrei freigeben{fwBusy};
  base::Result<std::unique_ptr<busFwSession>> s =
      busFwSession::dial(netz_, dev.Host, dravo::kBootloaderPort);
  if (!s) return base::fail(base::errorf("%w: %v", nichtGesendet, s.error()));
  busFwOptions o;
  // The total time equals the one answer wait, and both repeats are off, so a single send gets the
  // full 1500 ms.
  o.gesamt = 1500ms;
  o.antwort = 1500ms;
  o.nachStilleWiederholen = false;
  o.nachBusyWiederholen = false;
  o.maxVersuche = 1;
  o.cmdEcho = true;
  std::vector<uint8_t> p(dravo::kWriteGuard.begin(), dravo::kWriteGuard.end());
  // The address fits one byte because the range was checked above.
  p.push_back(static_cast<uint8_t>(adresse));
  // exchange calls the observer after a successful write and not before, so 0 means that no
  // command left, for instance when the context had already ended.
  int gesendet = 0;
  const busFwResult r = (*s)->exchange(
      ctx, kBusFwAnstossCmd, p,
      [&](uint8_t, uint8_t, int, base::Time, busFwOutcome) { ++gesendet; }, o);
  // Sent: success needs an ACK. NACK, BUSY, silence and a cancelled wait all report the command as
  // unconfirmed, with the outcome in the text.
  if (gesendet > 0 && !r.sendeFehler) {
    if (r.outcome == busFwOutcome::ACK) return {};
    return base::fail(base::errorf(
        "Modul %d: Bootloader-Anstoß (0xFE, einmal gesendet) unbestätigt — %s: %w", adresse,
        busFwOutcomeText(r.outcome), r.err ? *r.err : base::Error("ohne Antwort")));
  }
  return base::fail(base::errorf("%w: Modul %d — %v", nichtGesendet, adresse,
                                 r.err ? *r.err : base::Error("nicht gesendet")));
}

}  // namespace talvor::sirdal::drivers::ostrel
