// The direct stop of the calibration locomotive: at all-halt while the job runs, and when a
// station connects after a run that did not end cleanly (the marker names the locomotive).
#include "base/format.h"
#include "project/fahrzeug.h"
#include "server/einmessen/einmessen.h"
#include "server/lok/lok.h"
#include "sirdal/drivers/ostrel/verbindung.h"

namespace talvor::server {

namespace drv = sirdal::driver;

std::shared_ptr<drv::LocoController> Einmessen::lokTreiberFuer(const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    reg = s_.drivers;
  }
  return lokTreiber(reg.get(), dev).first;
}

base::Result<void> Einmessen::direktNullen(const base::Context& ctx,
                                           const std::shared_ptr<drv::LocoController>& ctl,
                                           const project::Loco& lok, bool nothalt,
                                           const drv::Device& dev) {
  placedLocoCmd p{
      .addr = lok.Address,
      .steps = lok.SpeedSteps > 0 ? lok.SpeedSteps : project::FahrstufenVorgabe(lok.Protocol),
      .proto = lok.Protocol,
      .itf = dev.ID,
      .name = lok.Name};
  p.key = traktionSchluessel(dev.ID, p.proto, p.addr, s_.lok().traktionStandard());
  return s_.lok().placedLokNullen(ctx, ctl, nothalt, dev, p);
}

namespace {

constexpr int kVorrangVersuche = 3;
constexpr base::Duration kVorrangPause = std::chrono::milliseconds(150);

bool gehoertZurStation(const project::Loco& lok, const std::string& dev,
                       const std::string& standard) {
  return lok.Interface.empty() ? standard == dev : lok.Interface == dev;
}

}  // namespace

void Einmessen::einmessAllHaltStop(const base::Context& ctx, bool nothalt, const drv::Device& dev) {
  std::shared_ptr<einmessJob> job;
  std::optional<project::Loco> lok;
  {
    base::MutexLock lock(s_.mu);
    job = job_;
    if (!job) return;
    auto [snap, _] = job->snapshot();
    for (const project::Loco& l : s_.project.Locos)
      if (l.ID == snap.locoId) lok = l;
  }
  if (!job->active()) return;
  job->update([](einmessProgress& m) { m.status = "ALLE-HALT — Lok wird angehalten …"; });
  job->cancel();
  if (!lok || lok->Address <= 0) return;
  if (!gehoertZurStation(*lok, dev.ID, s_.lok().traktionStandard())) return;
  const std::shared_ptr<drv::LocoController> ctl = lokTreiberFuer(dev);
  if (!ctl) return;
  base::Result<void> r = direktNullen(ctx, ctl, *lok, nothalt, dev);
  // The all-halt's own urgent STOP at the same station (the analog halt, started beside this
  // task) may take the line from this speed command: no fault of the station. The driver waits
  // out a STOP that comes before a request, but hands back one that pre-empted it, since a drive
  // command must not follow a STOP; a step 0 is safe to send again once the STOP had its turn.
  for (int i = 0; i < kVorrangVersuche && !r &&
                  r.error().is(sirdal::drivers::ostrel::kDringendVorrang);
       ++i) {
    if (!s_.clock().sleepCtx(ctx, kVorrangPause)) break;
    r = direktNullen(ctx, ctl, *lok, nothalt, dev);
  }
  if (!r)
    s_.logf(
        "ALLE HALT: Einmess-Lok %s (Adr %d) ließ sich nicht direkt nullen (%v) — der Job hält "
        "sie zusätzlich über den Fahr-Sender an.",
        lok->Name, lok->Address, r.error());
  else
    s_.logf(
        "ALLE HALT: Einmess-Lok %s (Adr %d) auf Fahrstufe 0 (unplatziert — der große Halt "
        "nimmt sie ausdrücklich mit).",
        lok->Name, lok->Address);
}

void Einmessen::einmessZeroMarked(const base::Context& ctx, const drv::Device& dev) {
  std::optional<project::Loco> lok;
  {
    base::MutexLock lock(s_.mu);
    if (job_ && job_->active()) return;
    einmessRunMarker m;
    base::Result<bool> da = s_.project.ReadSection(kEinmessAbschnitt, m);
    if (!da || !*da || m.locoId.empty()) return;
    for (const project::Loco& l : s_.project.Locos)
      if (l.ID == m.locoId) lok = l;
  }
  if (!lok || lok->Address <= 0) return markerLeeren();
  if (!gehoertZurStation(*lok, dev.ID, s_.lok().traktionStandard())) return;
  // Without a driver that drives locomotives the marker waits for the next connect.
  const std::shared_ptr<drv::LocoController> ctl = lokTreiberFuer(dev);
  if (!ctl) return;
  if (base::Result<void> r = direktNullen(ctx, ctl, *lok, false, dev); !r) {
    s_.logf(
        "Einmess-Marker: Lok %s (Adr %d) ließ sich nicht auf 0 stellen: %v — VON HAND "
        "stoppen! (Marker bleibt, nächster Verbindungsaufbau versucht es erneut)",
        lok->Name, lok->Address, r.error());
    return;
  }
  markerLeeren();
  s_.logf(
      "Einmess-Marker: Lok %s (Adr %d) auf Fahrstufe 0 — sie fuhr beim letzten Beenden noch "
      "im Einmess-Pendel.",
      lok->Name, lok->Address);
}

}  // namespace talvor::server
