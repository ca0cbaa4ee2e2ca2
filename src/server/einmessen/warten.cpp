// The waits of one pass on the gate's events, and the drive and halt commands of the run.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/select.h"
#include "server/betrieb/halt.h"
#include "server/einmessen/einmessen.h"
#include "server/fahren/auftrag.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"

namespace talvor::server {

using namespace std::chrono_literals;

namespace {

// Runs out when nothing at all has moved the soft deadline; the timer is armed with it once, at
// the start of the wait.
constexpr base::Duration kErsteFrist = 120s;
constexpr base::Duration kHarteFrist = 180s;
// Each sign of activity moves the soft deadline to this long after it. With the last one at 110 s
// the timer fires at 120 s, finds the deadline at 140 s and runs 20 s more; with one at 130 s and
// the last at 170 s it would run only up to the 180 s of the hard limit.
constexpr base::Duration kAktivFrist = 30s;
// A direct halt that hangs at the station counts as a failed attempt after this long.
constexpr base::Duration kDirektHaltFrist = 2s;

}  // namespace

// Waits in a single loop for the cancel, the flip, the timer or a gate event, and gathers what the
// events say in the result. A cancelled context just ends the loop: no field is set for it, so the
// caller has to look at the context itself.
einmessWarteErgebnis einmessAwait(base::Clock& clock, const base::Context& ctx, einmessJob& job,
                                  base::Duration waitWithout, base::Duration waitWith) {
  einmessWarteErgebnis e;
  const base::Time start = clock.now();
  const base::Time hart = start.add(kHarteFrist);
  base::Time weich{};  // unset: no time is before it
  bool links = false, rechts = false, unterwegs = false;
  base::Timer timer = clock.newTimer(kErsteFrist);
  for (bool fertig = false; !fertig;) {
    base::select(
        base::recvCase(ctx.done(), [&] { fertig = true; }),
        base::recvCase(job.flip,
                       [&] {
                         e.flipped = true;
                         fertig = true;
                       }),
        base::recvCase(timer.c(),
                       [&] {
                         // Events mostly move only the soft deadline, not the timer. Whether the
                         // wait goes on is therefore decided here, when the timer fires, and the
                         // hard limit cuts the extension short.
                         const base::Time jetzt = clock.now();
                         if (!weich.isZero() && jetzt.before(weich) && jetzt.before(hart)) {
                           const base::Time bis = weich.before(hart) ? weich : hart;
                           timer.reset(bis.sub(jetzt));
                           return;
                         }
                         fertig = true;
                       }),
        base::recvCase(job.events, [&](std::optional<einmessTsEvt> ev) {
          if (!ev) return;
          const base::Time jetzt = clock.now();
          if (ev->InProgress || ev->SensorL || ev->SensorR) {
            e.seen = true;
            weich = jetzt.add(kAktivFrist);
          }
          // The two sensors may report in different events, so each one is remembered until the
          // wait ends.
          links = links || ev->SensorL;
          rechts = rechts || ev->SensorR;
          if (ev->InProgress) {
            unterwegs = true;
          } else if (unterwegs && ((links && rechts) || e.kmh10 > 0) && !e.complete) {
            e.complete = true;
            if (e.kmh10 > 0) {
              fertig = true;
              return;
            }
            const base::Duration d = e.provisional > 0 ? waitWith : waitWithout;
            // Both have to be set: a soft deadline still 30 s away from the last sensor event
            // would make the timer handler extend the wait beyond d.
            weich = jetzt.add(d);
            timer.reset(d);
          }
          // A length that arrives before any activity in this wait is dropped. It does not end the
          // wait; a later one replaces it.
          if (ev->Kind == 2 && ev->Valid && ev->Value > 0 && e.seen) {
            e.lengthMm = ev->Value;
            job.update([&](einmessProgress& m) { m.lengthMm = ev->Value; });
          }
          bool genommen = false;
          if (ev->Kind == 1 && ev->Value > 0 && e.seen) {
            if (ev->Valid) {
              e.kmh10 = ev->Value;
              genommen = true;
              // A valid speed ends the wait only once the gate is no longer in progress; otherwise
              // it is kept and the next idle event ends the wait.
              if (!ev->InProgress) {
                e.complete = true;
                fertig = true;
                return;
              }
            } else {
              e.provisional = ev->Value;
            }
          }
          // Any later valid event, a length for instance, confirms a provisional speed. A speed of
          // 412 marked invalid and then a valid length give kmh10 = 412.
          if (ev->Valid && !genommen && e.provisional > 0 && e.seen && e.kmh10 == 0) {
            e.kmh10 = e.provisional;
            if (!ev->InProgress) {
              e.complete = true;
              fertig = true;
            }
          }
        }));
  }
  timer.stop();
  return e;
}

// Takes the longer of two estimates, capped at 15 s. Step 100 without a measured time gives 2 s +
// 2.5 s = 4.5 s; with 60 ms per step it is 6 s + 1 s = 7 s.
base::Duration einmessSettleZeit(int64_t step, int64_t msPerStep) {
  base::Duration d = std::chrono::milliseconds(step * 20) + 2500ms;
  if (msPerStep > 0) {
    const base::Duration b = std::chrono::milliseconds(step * msPerStep) + 1s;
    if (b > d) d = b;
  }
  return std::min<base::Duration>(d, 15s);
}

// Listens for the whole settle time even after a hit, so the last valid length wins. Without one
// the length is 0, which is no error; on a cancel the length found so far is returned beside the
// error.
std::pair<int64_t, std::optional<base::Error>> einmessSettleCollect(base::Clock& clock,
                                                                    const base::Context& ctx,
                                                                    einmessJob& job, int64_t step,
                                                                    int64_t msPerStep) {
  int64_t laenge = 0;
  base::Timer timer = clock.newTimer(einmessSettleZeit(step, msPerStep));
  std::optional<base::Error> fehler;
  for (bool fertig = false; !fertig;) {
    base::select(base::recvCase(timer.c(), [&] { fertig = true; }),
                 base::recvCase(ctx.done(),
                                [&] {
                                  fehler = ctx.err();
                                  fertig = true;
                                }),
                 base::recvCase(job.events, [&](std::optional<einmessTsEvt> ev) {
                   if (!ev || ev->Kind != 2 || !ev->Valid || ev->Value <= 0) return;
                   laenge = ev->Value;
                   job.update([&](einmessProgress& m) { m.lengthMm = laenge; });
                 }));
  }
  timer.stop();
  return {laenge, fehler};
}

// Turns the prototype speed into model cm/s and divides the distance by it. 500 (50 km/h) at scale
// 87 is about 15.96 cm/s, so 40 cm take about 2.5 s.
base::Duration einmessNachlaufZeit(int64_t kmh10, double scale, int64_t nachlaufCm) {
  if (kmh10 <= 0 || nachlaufCm <= 0) return base::Duration{0};
  if (scale <= 0) scale = 87;
  const double cmS = (100000.0 / 3600.0) * (static_cast<double>(kmh10) / 10) / scale;
  if (cmS <= 0) return base::Duration{0};
  const double s = static_cast<double>(nachlaufCm) / cmS;
  // Capping before the conversion also keeps a very slow speed from giving a number of nanoseconds
  // that int64_t cannot hold.
  if (s >= 10) return 10s;
  return std::chrono::nanoseconds(static_cast<int64_t>(s * 1e9));
}

base::Result<void> Einmessen::einmessDrive(const std::string& locoID, const std::string& name,
                                           int64_t step, int64_t dir) {
  driveCmd c{.trainID = "Einmessen " + name, .locoID = locoID, .step = step, .dir = dir};
  if (!s_.fahrauftraege().sender.enqueueDriveCmd(c))
    return base::fail("Fahr-Sender ausgelastet — Befehl kam nicht durch");
  return {};
}

// Tries the queue first and then sends directly up to three times, 300 ms apart. This blocks the
// caller: three timeouts and two pauses come to 6.6 s before the alarm.
base::Result<void> Einmessen::einmessHalt(const std::string& locoID, const std::string& name,
                                          int64_t dir) {
  driveCmd c{.trainID = "Einmessen " + name, .locoID = locoID, .step = 0, .dir = dir};
  if (!projektWechsel_ && s_.fahrauftraege().sender.enqueueDriveCmd(c)) return {};
  base::Error letzter("kein Versuch");
  for (int i = 0; i < 3; ++i) {
    if (i > 0) s_.clock().sleep(300ms);
    // Built on the background context, so a run that has been cancelled can still send its halt.
    base::WithCancel frist =
        base::withTimeout(base::Context::background(), kDirektHaltFrist, s_.clock());
    base::Result<void> r = s_.lok().traktionSenden(frist.ctx, c);
    frist.cancel();
    if (r) return {};
    letzter = r.error();
  }
  s_.logf(
      "🛑 Einmessen ALARM: HALT für %s kam nicht durch (%v) — Lok fährt möglicherweise "
      "WEITER, "
      "VON HAND stoppen (ALLE-HALT/Strom)!",
      name, letzter);
  s_.logbuch().logbuchAppendServer("einmess", "Einmessen " + name,
                                   "ALARM — der Halt-Befehl kam nicht durch, die Lok fährt "
                                   "möglicherweise weiter. VON HAND stoppen (ALLE-HALT/Strom)!",
                                   3);
  return base::fail(letzter);
}

bool Einmessen::einmessAllHalt() {
  base::MutexLock lock(s_.mu);
  return s_.betriebshalt().allHaltGesetztLocked();
}

}  // namespace talvor::server
