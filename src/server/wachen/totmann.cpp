// The dead-man switch: track power off at every online driving station when the tick has stood
// for more than 3 s.
#include "base/select.h"
#include "base/strings.h"
#include "server/betrieb/halt.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/treiber/treiber.h"
#include "server/wachen/wachen.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kSekunde = 1'000'000'000;
constexpr int64_t kGnade = 10 * kSekunde;
constexpr int64_t kSteht = 3 * kSekunde;

}  // namespace

std::string totmannZeile(double sek, const std::vector<std::string>& aus,
                         const std::vector<std::string>& fehl) {
  // Tested first, because the other two texts claim that at least one station was switched off.
  // The caller puts every target into exactly one of the two lists.
  if (aus.empty())
    return base::sprintf(
        "TOTMANN: die Automatik stand %.1f s — Fahrstrom an KEINER Zentrale "
        "abgeschaltet (%s) — FAHRSTROM LIEGT AN! Sofort von Hand abschalten.",
        sek, base::join(fehl, ", "));
  if (fehl.empty())
    return base::sprintf(
        "TOTMANN: die Automatik stand %.1f s — Fahrstrom an %s abgeschaltet; "
        "nichts fährt von selbst wieder an. Ursache prüfen, dann Hauptschalter.",
        sek, base::join(aus, ", "));
  return base::sprintf(
      "TOTMANN: die Automatik stand %.1f s — Fahrstrom an %s abgeschaltet, an %s "
      "NICHT — dort liegt noch Fahrstrom an! Nichts fährt von selbst wieder an. "
      "Ursache prüfen, dann Hauptschalter.",
      sek, base::join(aus, ", "), base::join(fehl, ", "));
}

void Wachen::totmannPruefen(int64_t jetzt) {
  const int64_t start = taktStart.load();
  const int64_t zuletzt = taktZuletzt.load();
  // A zero start means that the tick loop is not running, so an ageing last stamp is no standstill
  // then.
  if (start == 0 || zuletzt == 0) return;
  // After a firing the check only works on arming again: a stamp 1 s old or older restarts the
  // wait, and 10 s without one end it. The return below keeps the check that arms from firing as
  // well.
  if (lw_.entschaerft) {
    if (jetzt - zuletzt >= kSekunde) {
      lw_.scharfAb = 0;
    } else if (lw_.scharfAb == 0) {
      lw_.scharfAb = jetzt;
    } else if (jetzt - lw_.scharfAb >= 10 * kSekunde) {
      lw_.entschaerft = false;
      lw_.scharfAb = 0;
      s_.logf("Totmann wieder scharf: der Automatik-Takt läuft seit %.0f s ohne Aussetzer.", 10.0);
    }
    return;
  }
  // Both limits are strict: a gap of exactly 3 s does not fire, 3.2 s does once the engine has run
  // for more than 10 s.
  if (jetzt - start <= kGnade || jetzt - zuletzt <= kSteht) return;
  // The published list is read instead of the layout, so no central lock is needed here. An empty
  // list returns before disarming, which leaves the switch armed.
  std::shared_ptr<const totmannListe> ziele = totmann.spiegel.load();
  if (!ziele || ziele->empty()) return;
  // Disarmed before the task starts; otherwise the next check would see the same gap and fire
  // again.
  lw_.entschaerft = true;
  lw_.scharfAb = 0;
  totmann.ausgeloest.fetch_add(1);
  // The task shares ownership of the list, so a mirror refresh meanwhile cannot take it away.
  aufgabe([this, ziele, luecke = jetzt - zuletzt](base::Context) { totmannFeuern(ziele, luecke); });
}

void Wachen::totmannFeuern(std::shared_ptr<const totmannListe> ziele,
                           int64_t luecke) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  const double sek = static_cast<double>(luecke) / 1e9;
  s_.prozessLog(
      base::sprintf("TOTMANN: Automatik-Takt steht seit %.1f s — Fahrstrom AUS an %d "
                    "Zentrale(n)",
                    sek, static_cast<int64_t>(ziele->size())));
  std::vector<std::string> ids;
  for (const totmannZiel& z : *ziele) ids.push_back(z.id);
  Betriebshalt& halt = s_.betriebshalt();
  halt.ausGenHoch(ids);
  struct bericht {
    size_t i = 0;
    std::optional<base::Error> fehler;
  };
  // One slot per station and one report per task, so a task that finishes after the deadline can
  // still leave its report with nobody reading.
  auto berichte = base::Chan<bericht>::make(ziele->size());
  std::shared_ptr<drv::Registry> reg = s_.treiber().registry();
  for (size_t i = 0; i < ziele->size(); ++i) {
    // Each station gets a task of its own, so one that hangs does not delay the power-off at the
    // others.
    aufgabe([this, i, z = (*ziele)[i], reg, berichte](base::Context ctx) {
      bericht b{.i = i, .fehler = std::nullopt};
      if (std::shared_ptr<drv::TrackPowerController> tp = drv::MatchTrackPower(reg.get(), z.dev)) {
        auto [c, abbruch] = base::withTimeout(ctx, 3s, s_.clock());
        if (base::Result<void> r = s_.betriebshalt().stromSchalten(*tp, c, z.dev, false); !r)
          b.fehler = r.error();
        abbruch();
      } else {
        b.fehler = base::Error("kann den Fahrstrom nicht schalten");
      }
      (void)berichte.offer(std::move(b), base::Offer::reportFull);
    });
  }
  // Filled with an error beforehand: a station that never reports counts as not switched off. Only
  // a report without an error clears its entry.
  std::vector<std::optional<base::Error>> ergebnis(ziele->size(),
                                                   base::Error("keine Antwort in 3 s"));
  size_t eingegangen = 0;
  // Half a second longer than the 3 s given to each command, so a command that times out can still
  // report its own error.
  base::Timer frist = s_.clock().newTimer(3500ms);
  for (bool warten = !ziele->empty(); warten && eingegangen < ziele->size();)
    base::select(base::recvCase(berichte,
                                [&](std::optional<bericht> b) {
                                  if (!b) return;
                                  ergebnis[b->i] = std::move(b->fehler);
                                  ++eingegangen;
                                }),
                 base::recvCase(frist.c(), [&] { warten = false; }));
  frist.stop();
  std::vector<std::string> aus, ausIds, fehl;
  std::vector<drv::Device> fehlGeraete;
  for (size_t i = 0; i < ziele->size(); ++i) {
    const totmannZiel& z = (*ziele)[i];
    if (ergebnis[i]) {
      s_.logf("TOTMANN: %s NICHT abgeschaltet — %v", z.name, *ergebnis[i]);
      fehl.push_back(z.name);
      fehlGeraete.push_back(z.dev);
    } else {
      aus.push_back(z.name);
      ausIds.push_back(z.id);
    }
  }
  s_.logf("TOTMANN: die Automatik stand %.1f s — Fahrstrom AUS an %d von %d Zentrale(n).", sek,
          static_cast<int64_t>(aus.size()), static_cast<int64_t>(ziele->size()));
  // Follow-up: the latch, the follower's stop, the browsers' power state, the halt where
  // power stays on.
  const uint64_t gen = halt.alleHaltGenHoch();
  s_.lok().traktionAlleGenHoch();
  {
    // This function asks for the central lock only now, after the power commands, because a stuck
    // lock may be the very reason for the standstill.
    base::MutexLock lock(s_.mu);
    halt.allHaltSetzenLocked("nothalt");
  }
  s_.follower().followerBroadcastAllHalt("nothalt");
  (void)s_.follower().queryFollowerStopTimeout("", true, false, true, 2s,
                                              "NOTHALT: die Automatik stand still (Totmann)");
  // Only stations that confirmed are shown as without power; the failed ones must not appear
  // switched off.
  for (const std::string& id : ausIds) s_.weichen().injectTrackPower(id, false);
  s_.weichen().accessoryNachfunken();
  // Where power may still be on, the locomotives are halted by command instead, bound to the halt
  // generation taken above.
  if (!fehlGeraete.empty())
    (void)s_.lok().haltJeZentraleMit(fehlGeraete, true, {}, false, halt.alleHaltGilt(gen));
  s_.logbuch().logbuchAppendServer("strom", "Sirdal", totmannZeile(sek, aus, fehl), 3);
}

}  // namespace talvor::server
