// The mfx branch of the locomotive scan: the discovery on the programming track (the Prograv's
// search switched on for the scan, the track prepared, discover requests within their limits,
// only a fresh announcement taken), then the identity check, the main read with the module's
// progress, the detail and setup reads, and the outcome.
//
// Everything runs in the scan job's task; the main read runs in a second task of the decoder's
// group, and the two meet only through a done signal. No lock is held around a driver or bus
// call or a pause; the project changes take the central lock themselves.
#include <optional>

#include "base/format.h"
#include "base/select.h"
#include "dravo/packet.h"
#include "server/bus/bus.h"
#include "server/bus/endpunkte.h"
#include "server/bus/prograv.h"
#include "server/decoder/decoder.h"
#include "server/decoder/jobs.h"
#include "server/lok/lok.h"
#include "server/mfxkonfig/mfxkonfig.h"
#include "sirdal/dravobus/client.h"

namespace talvor::server {

namespace drv = sirdal::driver;
using namespace std::chrono_literals;

namespace {

// The progress formula in mfxScanDiscover has this limit written out as the number 45, so a change
// here must be made there too, or the bar leaves its range of 18 to 22 percent.
inline constexpr base::Duration kMfxDiscoverFrist = 45s;
inline constexpr base::Duration kMfxNachschlagPause = 20s;
inline constexpr base::Duration kMfxFremdeSucheFrist = 10s;
inline constexpr base::Duration kMfxWarteschlangePause = 2s;
// Added to the time of an accepted request's answer; an announcement stamped earlier than that sum
// is treated as stale.
inline constexpr base::Duration kMfxAnmeldeVersatz = 1s;
// The least time that must remain before the deadline for a repeated request to be sent; with less
// left, the announcement would come too late to be seen.
inline constexpr base::Duration kMfxAnmeldeDauer = 8s;
inline constexpr base::Duration kMfxDiscoverWarten = 3s;
inline constexpr base::Duration kMfxAnmeldeRuhe = 2s;
inline constexpr base::Duration kMfxHauptLesen = 60s;
inline constexpr base::Duration kMfxForcePause = 2s;

std::string uidText(uint32_t uid) { return base::sprintf("0x%08X", uid); }

// Go's Duration.Round: to the nearest multiple, halves away from zero.
base::Duration runden(base::Duration d, base::Duration m) {
  // Works on the bare counts and needs a positive multiple. Example: 15 to a multiple of 10 gives
  // remainder 5 and lower value 10; since 5 + 5 is not below 10, the result is 20. For -8 and 5
  // the remainder is 3 and the value nearer zero -5, so the result is -10.
  const int64_t n = d.count(), e = m.count();
  // In C++ the remainder takes the sign of the dividend, so it is made positive here and the
  // direction is chosen again from n.
  int64_t r = n % e;
  if (r < 0) r = -r;
  const int64_t unten = n < 0 ? n + r : n - r;
  if (r + r < e) return base::Duration(unten);
  return base::Duration(n < 0 ? unten - e : unten + e);
}

// Time of day with milliseconds.
std::string uhrzeit(base::Time t) {
  return base::sprintf("%s.%03d", base::formatClock(t), t.nanosecond() / 1'000'000);
}

// The state of one discovery, shared by the wait loop in mfxScanDiscover and discoverAnfordern.
// The request function writes the counters, the status and the time of the next attempt; the loop
// turns these into the timer, the progress text and the final message.
struct discoverLage {
  // The earliest time from which an announcement counts. Zero means that there is no proof of a
  // track cycle yet, and then announcements are discarded whatever their time stamp.
  base::Time gueltigAb{};
  std::string gueltigNach;
  int64_t angenommen = 0;
  // Requests that got an answer or ran into silence, with queue-full replies counted separately in
  // warteschlange. A call that fails with an error raises neither counter.
  int64_t anfragen = 0;
  int64_t warteschlange = 0;
  int64_t verworfen = 0;
  // When the next request is due; zero means that none is planned.
  base::Time nachschlagAm{};
  std::string nachschlagGrund;
  std::string status;
  base::Time frist{};

  std::string fristText() const {
    // The order of the tests matters: the second case relies on the first having taken the scans
    // without discarded announcements. With one accepted request and two discarded announcements
    // the second text appears. With none accepted the last one does, even if announcements were
    // discarded, and 4 requests plus 3 queue-full replies are reported there as 7.
    if (angenommen > 0 && verworfen == 0)
      return "keine mfx-Lok gefunden — Lok aufgegleist? Prog-Gleis-Strom an? (mfx meldet sich "
             "träge; ggf. einfach nochmal versuchen)";
    if (angenommen > 0)
      return base::sprintf(
          "keine mfx-Lok gefunden — %d Anmeldung(en) kamen, aber keine war diesem Scan "
          "zuzuordnen (Gleis lag schon an oder Anmeldung von vorher). Programmiergleis vor dem "
          "Aufgleisen ausschalten, dann erneut scannen.",
          verworfen);
    return base::sprintf(
        "keine mfx-Lok gefunden — der Programmer hat keinen Discover angenommen (%d Anfragen: "
        "BUSY, Stille oder Warteschlange). Läuft dort noch ein Lesen? Sonst kurz warten und "
        "erneut scannen.",
        anfragen + warteschlange);
  }
};

// One discover request; true only when the job was finished with the module's refusal.
bool discoverAnfordern(Server& s, const base::Context& ctx, discoverLage& lage,
                       const std::shared_ptr<locoScanJob>& job, drv::LocoInfoProber& prober,
                       int64_t progAddr, const drv::Device& dev) {
  // Cleared before anything else, so that a return without a new time leaves no further request
  // planned. The caller runs scharf afterwards, which then does not arm the timer again.
  lage.nachschlagAm = {};
  if (ctx.err()) return false;
  // At most two accepted requests and six counted ones. Queue-full replies are left out of this
  // limit and are bounded by the remaining time below.
  if (lage.angenommen >= 2 || lage.anfragen >= 6) {
    s.logf("MFX-Scan: kein weiterer Discover (%d angenommen, %d Anfragen) — nur noch warten bis "
           "zur Frist.",
           lage.angenommen, lage.anfragen);
    return false;
  }
  base::Clock& uhr = s.clock();
  // The first request skips this check. For a repeat, 7 s left is below the 8 s needed, so no
  // request goes out and the loop just waits for the deadline.
  if (lage.anfragen + lage.warteschlange > 0) {
    const base::Duration rest = lage.frist.sub(uhr.now());
    if (rest < kMfxAnmeldeDauer) {
      s.logf("MFX-Scan: Nachschlag entfällt — nur noch %s bis zur Frist, eine Anmeldung käme "
             "nicht mehr an (braucht ~%s).",
             runden(rest, 1s), kMfxAnmeldeDauer);
      return false;
    }
    s.logf("MFX-Scan: Discover erneut anfordern (Anfrage %d: %s).",
           lage.anfragen + lage.warteschlange + 1, lage.nachschlagGrund);
  }
  // Called directly from the wait loop, so the loop handles ticks, announcements and the deadline
  // again only after this returns.
  base::Result<drv::LocoInfoAntwort> r = prober.ProbeLocoInfoAntwort(
      ctx, dev,
      drv::LocoInfoAnfrage{.programmer = progAddr, .protokoll = 3, .adresse = 0,
                           .unteranfrage = 0x21, .warten = kMfxDiscoverWarten});
  if (!r) {
    s.logf("MFX-Scan: Discover-Anfrage nicht möglich (%v) — warte auf 0xCC, Nachschlag in %s.",
           r.error(), kMfxNachschlagPause);
    lage.nachschlagAm = uhr.now().add(kMfxNachschlagPause);
    lage.nachschlagGrund = "Nachschlag nach Fehler";
    return false;
  }
  const base::Duration echo = runden(r->Beantwortet.sub(r->Gesendet), 1ms);
  using Art = drv::LocoInfoAntwortArt;
  // BUSY stands for two situations, told apart by the progress: 0 is a full queue, which is asked
  // again soon and not counted, while a value such as 30 is a search already under way, which
  // counts as a request.
  const bool warteschlange = r->Art == Art::BUSY && r->Fortschritt == 0;
  if (!warteschlange) ++lage.anfragen;
  const std::string host = dev.Host;
  switch (r->Art) {
    case Art::ACK: {
      ++lage.angenommen;
      // Replaces a limit set earlier by the scan's own track cycle, because the accepted discover
      // cuts the track power once more. An echo at 12:00:00.300 makes announcements count from
      // 12:00:01.300.
      lage.gueltigAb = r->Beantwortet.add(kMfxAnmeldeVersatz);
      lage.gueltigNach = "dem angenommenen Discover";
      const std::string zusatz =
          r->Sendungen > 1 ? base::sprintf(", Echo auf Sendung %d um %s", r->Sendungen,
                                           uhrzeit(r->GesendetZuletzt))
                           : std::string();
      s.logf("MFX-Scan: Discover angenommen (Ostrel %s, gesendet %s%s, Echo nach %s) — der "
             "Programmer leert den Cache und nimmt das Gleis eine Sekunde stromlos; es zählt nur "
             "eine Anmeldung nach %s.",
             host, uhrzeit(r->Gesendet), zusatz, echo, uhrzeit(lage.gueltigAb));
      lage.status = "Discover angenommen — warte auf die Anmeldung des Decoders …";
      // After a first acceptance this leads to one more request. After the second, the limit at
      // the top of the function ends the attempt, and the loop waits for the deadline.
      lage.nachschlagAm = uhr.now().add(kMfxNachschlagPause);
      lage.nachschlagGrund =
          base::sprintf("einziger Nachschlag, nach %s keine Anmeldung", kMfxNachschlagPause);
      return false;
    }
    case Art::BUSY:
      // gueltigAb is left as it stands: if the scan switched the track itself, an announcement
      // from the running search is accepted; if it is zero, the same announcement is discarded.
      if (!warteschlange) {
        if (!lage.gueltigAb.isZero())
          s.logf("MFX-Scan: der Programmer sucht schon (Fortschritt %d, Echo nach %s) — kein "
                 "zweiter Zyklus; die Suche begann nach unserem Einschalten um %s, ihre Anmeldung "
                 "gilt. Längstens %s warten, dann eigener Discover.",
                 r->Fortschritt, echo, uhrzeit(lage.gueltigAb), kMfxFremdeSucheFrist);
        else
          s.logf("MFX-Scan: der Programmer sucht schon (Fortschritt %d, Echo nach %s) — kein "
                 "zweiter Zyklus; eine Anmeldung daraus gilt NICHT, weil das Gleis schon anlag "
                 "(kein Nachweis des Gleiszyklus). Suche darf längstens %s auslaufen, dann "
                 "eigener Discover.",
                 r->Fortschritt, echo, kMfxFremdeSucheFrist);
        lage.status = "Der Programmer sucht bereits — warte auf die Anmeldung …";
        lage.nachschlagAm = uhr.now().add(kMfxFremdeSucheFrist);
        lage.nachschlagGrund = "fremde Suche ausgelaufen";
        return false;
      }
      // Repeated every 2 s without a count limit; the check of the remaining time ends the series
      // once less than 8 s are left.
      ++lage.warteschlange;
      s.logf("MFX-Scan: Warteschlange des Programmers voll (BUSY ohne Fortschritt, Echo nach %s) "
             "— in %s erneut.",
             echo, kMfxWarteschlangePause);
      lage.status = "Der Programmer ist beschäftigt — frage gleich erneut …";
      lage.nachschlagAm = uhr.now().add(kMfxWarteschlangePause);
      lage.nachschlagGrund = "Warteschlange war voll";
      return false;
    // A refusal ends the whole scan. The job is finished here, so the caller has to return on true
    // without finishing it again.
    case Art::NACK:
      s.logf("MFX-Scan: Discover abgelehnt (Ostrel %s, gesendet %s): %s", host,
             uhrzeit(r->Gesendet), r->Grund);
      job->finish(std::nullopt,
                  base::Error(base::sprintf("Discover vom Programmer abgelehnt (NACK): %s — "
                                            "Programmiergleis und Programmer prüfen, dann erneut "
                                            "scannen",
                                            r->Grund)));
      return true;
    // Silence has already been counted as a request above, so repeated silence also uses up the
    // six.
    default:
      s.logf("MFX-Scan: Discover ohne Echo (%s) — warte auf 0xCC, Nachschlag in %s.", r->Grund,
             kMfxNachschlagPause);
      lage.status = "Der Programmer antwortet nicht — warte …";
      lage.nachschlagAm = uhr.now().add(kMfxNachschlagPause);
      lage.nachschlagGrund = "Nachschlag nach Stille";
      return false;
  }
}

}  // namespace

// --- The mfx search at the Prograv ---

std::tuple<std::function<void()>, bool, bool> Decoder::enableMfxSearch(const std::string& itf) {
  // The result holds the function that restores the setting, whether the setting was changed, and
  // whether the search is on. A problem on the way gives an empty function and false twice; the
  // scan then goes on without the search.
  std::optional<int64_t> modul = cvProgrammerLocationFor(s_, itf);
  if (!modul) {
    s_.logf("MFX-Scan: an %s ist kein Prograv betriebsbereit — Suche bleibt wie sie ist.",
            interfaceName(itf));
    return {nullptr, false, false};
  }
  std::optional<Bus::BusZiel> ziel = s_.bus().busTargetForPoll(itf);
  if (!ziel) return {nullptr, false, false};
  const busZiel z{ziel->client, ziel->itf};
  base::Result<std::pair<uint8_t, uint8_t>> alt =
      z.client->BoosterTrackProtConfig(z.endpoint(), *modul);
  if (!alt) {
    s_.logf("MFX-Scan: Gleisprotokolle nicht lesbar (%v) — Suche bleibt wie sie ist.",
            alt.error());
    return {nullptr, false, false};
  }
  const auto [p, o] = *alt;
  // Both bits must be set for the search to count as on. In that case nothing is written, and
  // nothing has to be restored later.
  if ((p & 0x04) && (o & 0x10)) return {nullptr, false, true};
  // Only adds the two bits and keeps the rest: protocols 0x01 and options 0x00 become 0x05 and
  // 0x10.
  const uint8_t np = p | 0x04, no = o | 0x10;
  if (base::Result<void> w = z.client->SetBoosterTrackProtConfig(z.endpoint(), *modul, np, no);
      !w) {
    s_.logf("MFX-Scan: MFX-Suche nicht aktivierbar (%v).", w.error());
    return {nullptr, false, false};
  }
  s_.logf("MFX-Scan: MFX-Suche am Prograv aktiviert (Protokolle 0x%02X→0x%02X, Optionen "
          "0x%02X→0x%02X).",
          p, np, o, no);
  // Back through the same client, target and module, not looked up again.
  std::function<void()> zurueck = [&s = s_, z, m = *modul, p = p, o = o] {
    // Writes both old bytes back whole, not just the two added bits. It takes no context, so it
    // also runs after a cancelled scan, and a failure is only logged because the job is finished
    // by then.
    if (base::Result<void> w = z.client->SetBoosterTrackProtConfig(z.endpoint(), m, p, o); !w)
      s.logf("MFX-Scan: Rückstellung der Gleisprotokolle fehlgeschlagen (%v) — bitte in den "
             "Booster-Einstellungen prüfen.",
             w.error());
    else
      s.logf("MFX-Scan: Gleisprotokolle zurückgestellt.");
  };
  return {std::move(zurueck), true, true};
}

// --- Discovery ---

Decoder::mfxFund Decoder::mfxScanDiscover(const base::Context& ctx,
                                          const std::shared_ptr<locoScanJob>& job,
                                          drv::LocoInfoProber& prober, int64_t progAddr,
                                          const drv::Device& dev) {
  // ok stays false on the ways out that found nothing, and on those the job has already been
  // finished here. zurueck may be set in both cases, so the caller has to run it either way.
  mfxFund fund;
  // Subscribed before the search and the track are switched on, so that an announcement following
  // the switching at once is not missed.
  drv::Abo<drv::MfxLocoID> abo = prober.WatchLocoID(dev);
  // Ends the subscription on each return below, including the early ones.
  struct Abmelden {
    std::function<void()> f;
    ~Abmelden() {
      if (f) f();
    }
  } abmelden{abo.cancel};

  job->set(5, "prepare", "Aktiviere MFX-Suche am Prograv …");
  auto [zurueck, geaendert, ok] = enableMfxSearch(dev.ID);
  // Stored in the result straight away, so that the returns further down hand the restoring
  // function to the caller.
  fund.zurueck = std::move(zurueck);
  if (!ok) s_.logf("MFX-Scan: ohne aktivierte MFX-Suche — Anmeldung kann ausbleiben.");

  discoverLage lage;
  job->set(8, "prepare", "Schalte auf das Programmiergleis …");
  // This decides which announcements count at first. Only a track switched on by this scan gives a
  // starting time; if it was already on, or could not be switched, gueltigAb stays zero until a
  // discover is accepted.
  if (cvProgrammerAufProgGleis(s_, dev.ID)) {
    s_.logf("MFX-Scan: Programmiergleis liegt schon an (A=0, B=1, Ostrel %s) — kein zusätzlicher "
            "Stromzyklus.",
            dev.Host);
  } else if (auto [an, geschaltet] = progGleisBereitmachen(ctx, dev.ID); geschaltet) {
    lage.gueltigAb = an;
    lage.gueltigNach = "dem eigenen Gleiszyklus";
  } else {
    s_.logf("MFX-Scan: Programmiergleis nicht geschaltet (s. Prog-Gleis-Zeilen) — ohne eigenen "
            "Stromzyklus gilt nur eine Anmeldung auf einen angenommenen Discover.");
  }
  if (geaendert) job->set(10, "cycle", "Warte auf Neustart des Programmiergleises …");
  // Finishes the job with the context's error and returns the result with ok false; the caller
  // still gets the restoring function.
  const auto abbruch = [&] {
    job->finish(std::nullopt, ctx.err().value_or(base::canceled()));
    return fund;
  };
  if (ctx.err()) return abbruch();

  base::Clock& uhr = s_.clock();
  // The deadline exists twice: as a time for working out what is left, and as a timer that wakes
  // the loop.
  lage.frist = uhr.now().add(kMfxDiscoverFrist);
  base::Timer frist = uhr.newTimer(kMfxDiscoverFrist);
  base::Ticker takt = uhr.newTicker(1s);
  // Created only so that it can be armed later; it is stopped at once and started by scharf.
  base::Timer nachschlag = uhr.newTimer(kMfxDiscoverFrist);
  nachschlag.stop();
  // Declared after the timers it refers to, so it is destroyed before them and stops them on each
  // way out of the loop.
  struct Stop {
    base::Timer &a, &b;
    base::Ticker& t;
    ~Stop() {
      a.stop();
      b.stop();
      t.stop();
    }
  } stop{frist, nachschlag, takt};
  // Carries the planned time over to the timer and must follow each call of discoverAnfordern that
  // returns false. The channel is emptied first, since a leftover signal from the old setting
  // would trigger the next request at once.
  const auto scharf = [&] {
    (void)nachschlag.c().tryRecv();
    if (!lage.nachschlagAm.isZero()) {
      nachschlag.stop();
      (void)nachschlag.c().tryRecv();
      // The planned time may already have passed; zero then lets the timer fire without delay
      // instead of passing a negative duration.
      nachschlag.reset(std::max(lage.nachschlagAm.sub(uhr.now()), base::Duration::zero()));
    }
  };
  lage.status = "Suche mfx-Lok auf dem Programmiergleis …";
  job->set(18, "discover", lage.status);
  if (discoverAnfordern(s_, ctx, lage, job, prober, progAddr, dev)) return fund;
  scharf();
  for (;;) {
    enum { ende, tick, nach, um, meldung, zu } was = ende;
    std::optional<drv::MfxLocoID> id;
    base::select(base::recvCase(ctx.done(), [&] { was = ende; }),
                 base::recvCase(takt.c(), [&] { was = tick; }),
                 base::recvCase(nachschlag.c(), [&] { was = nach; }),
                 base::recvCase(frist.c(), [&] { was = um; }),
                 base::recvCase(abo.c, [&](std::optional<drv::MfxLocoID> x) {
                   // An empty value is taken as the closed announcement channel and ends the scan,
                   // since nothing more could arrive.
                   id = x;
                   was = x ? meldung : zu;
                 }));
    switch (was) {
      case ende:
        return abbruch();
      case tick: {
        const int64_t rest = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::max(lage.frist.sub(uhr.now()), base::Duration::zero()))
                                 .count();
        // Integer steps of 10 s: 45 s left gives 18, 25 s gives 20 and 0 s gives 22 percent, which
        // stays below the 28 of the next phase.
        job->set((45 - rest) / 10 + 18, "discover",
                 base::sprintf("%s (noch bis zu %d s)", lage.status, rest));
        break;
      }
      case nach:
        if (discoverAnfordern(s_, ctx, lage, job, prober, progAddr, dev)) return fund;
        scharf();
        break;
      case um:
        s_.logf("MFX-Scan: Frist um — %d angenommen, %d Anfragen, %d "
                "Warteschlangen-Wiederholungen, %d Anmeldungen nicht zuordenbar/verworfen.",
                lage.angenommen, lage.anfragen, lage.warteschlange, lage.verworfen);
        job->finish(std::nullopt, base::Error(lage.fristText()));
        return fund;
      case zu:
        job->finish(std::nullopt, base::Error("Anmelde-Kanal geschlossen"));
        return fund;
      case meldung: {
        const base::Time jetzt = uhr.now();
        if (!lage.gueltigAb.isZero()) {
          // An announcement without a time stamp cannot be compared and is accepted once a limit
          // exists. With a limit of 12:00:01.300, one stamped 12:00:01.100 is discarded.
          if (!id->Zeit.isZero() && id->Zeit.before(lage.gueltigAb)) {
            s_.logf("MFX-Scan: Anmeldung SID=%d UID=%s von vor %s (vor %s) verworfen — warte auf "
                    "eine frische.",
                    id->Addr, uidText(id->UID), lage.gueltigNach,
                    runden(jetzt.sub(id->Zeit), 1s));
            // Discarding leaves the planned follow-up untouched; no new request is sent for a
            // stale announcement.
            ++lage.verworfen;
            break;
          }
          s_.logf("MFX-Scan: Anmeldung SID=%d UID=%s (%s nach %s, Ostrel %s)", id->Addr,
                  uidText(id->UID), runden(jetzt.sub(lage.gueltigAb), 1s), lage.gueltigNach,
                  dev.Host);
          // The one successful way out. The job stays open, because mfxScanLauf goes on with it.
          fund.sid = id->Addr;
          fund.uid = id->UID;
          fund.ok = true;
          return fund;
        }
        s_.logf("MFX-Scan: Anmeldung SID=%d UID=%s nicht zuordenbar (kein angenommener Discover, "
                "Gleis lag schon an) — nicht übernommen; jetzt eigener Discover.",
                id->Addr, uidText(id->UID));
        // With no limit set, the announcement could stem from another search or an earlier placing
        // on the track. It is counted as discarded and a discover of our own is requested at once,
        // whose acceptance sets the limit for the next announcement.
        ++lage.verworfen;
        lage.nachschlagGrund = "fremde Anmeldung beendete die laufende Suche";
        if (discoverAnfordern(s_, ctx, lage, job, prober, progAddr, dev)) return fund;
        scharf();
        break;
      }
    }
  }
}

// --- The run ---

void Decoder::mfxScanLauf(const base::Context& ctx, const std::shared_ptr<locoScanJob>& job,
                          const std::shared_ptr<drv::LocoInfoProber>& proberPtr, int64_t progAddr,
                          bool force, const std::optional<scanKnownLoco>& known,
                          const drv::Device& dev) {
  drv::LocoInfoProber& prober = *proberPtr;
  base::Clock& uhr = s_.clock();
  scanMFXResult m;
  m.Interface = dev.ID;
  std::function<void()> zurueck;
  // A known locomotive brings its SID and UID along, so neither the track nor the search setting
  // is touched and zurueck stays empty. The identity check below is stricter in return.
  if (known) {
    s_.logf("MFX-Scan: bekannte Lok (SID %d, UID %s) — Discover übersprungen.", known->SID,
            uidText(known->UID));
    m.SID = known->SID;
    m.UID = known->UID;
  } else {
    mfxFund f = mfxScanDiscover(ctx, job, prober, progAddr, dev);
    // The job is already finished here, so only the search setting is left to restore.
    if (!f.ok) {
      if (f.zurueck) f.zurueck();
      return;
    }
    m.SID = f.sid;
    m.UID = f.uid;
    zurueck = std::move(f.zurueck);
  }
  // Every way out from here: the finish first, then the search setting back.
  const auto ende = [&](std::optional<locoScanResult> r, std::optional<base::Error> e) {
    job->finish(std::move(r), e);
    if (zurueck) zurueck();
  };
  const auto fehler = [&](std::string text) { ende(std::nullopt, base::Error(std::move(text))); };

  if (!known) {
    // The module sends the SID assignment only after the announcement; a read at this moment
    // was refused.
    job->set(28, "verify",
             base::sprintf("Lok angemeldet (SID %d) — lasse dem Programmer %.0f s für die "
                           "Anmeldung …",
                           m.SID, std::chrono::duration<double>(kMfxAnmeldeRuhe).count()));
    s_.logf("MFX-Scan: Anmeldung SID %d (Ostrel %s) — %s Ruhe, bevor gelesen wird (der "
            "Programmer sendet die SID-Zuweisung erst nach der Meldung; ein Lesen in diesem "
            "Moment bekam NACK, Live-Log 03.10.2026).",
            m.SID, dev.Host, kMfxAnmeldeRuhe);
    if (!uhr.sleepCtx(ctx, kMfxAnmeldeRuhe)) return fehler("Scan abgebrochen");
  }

  // Reads one sub-request of the locomotive by its SID. The steps below use it, and so does the
  // main read's task, which runs while this function waits.
  const auto probe = [&](int64_t sub, base::Duration warten) {
    return prober.ProbeLocoInfo(ctx, dev,
                                drv::LocoInfoAnfrage{.programmer = progAddr,
                                                     .protokoll = 3,
                                                     .adresse = m.SID,
                                                     .unteranfrage = sub,
                                                     .warten = warten});
  };

  // Identity.
  job->set(30, "verify", base::sprintf("Prüfe Lok-Identität (SID %d) …", m.SID));
  {
    base::Result<drv::LocoInfoErgebnis> r = probe(0x02, {});
    // The UID sits in bytes 2 to 5, highest byte first, so at least six bytes are needed: 12 34 56
    // 78 gives 0x12345678.
    if (r && r->antwort.size() >= 6) {
      const std::vector<uint8_t>& b = r->antwort;
      // Each byte is widened before the shift; left as a promoted int, a first byte of 0x80 or
      // more would be shifted into the sign bit.
      const uint32_t gelesen = uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 |
                               uint32_t(b[5]);
      if (gelesen != m.UID)
        return fehler(base::sprintf("Identitäts-Konflikt: Anmeldung meldet UID %s, Auslesen %s — "
                                    "Lok gewechselt? Scan neu starten",
                                    uidText(m.UID), uidText(gelesen)));
    } else if (known) {
      return fehler(base::sprintf(
          "Lok-Identität (SID %d) nicht bestätigt — der Programmer erreicht die Lok gerade nicht. "
          "Lok aufgegleist? Sonst einmal normal scannen (mit Suche).",
          m.SID));
    } else {
      const std::string grund = r ? std::string("nichts") : r.error().message();
      s_.logf("MFX-Scan: Identitäts-Abgleich (Sub 0x02, SID %d, Ostrel %s) ohne verwertbare "
              "Antwort (%s) — weiter, die Anmeldung ist der Beleg.",
              m.SID, dev.Host, grund);
    }
  }

  // One reading step; an error becomes a warning.
  const auto schritt = [&](int64_t prozent, const std::string& status, int64_t sub,
                           base::Duration warten,
                           const std::function<void(const std::vector<uint8_t>&)>& nehmen) {
    // A cancelled scan skips the step without a warning; the checks of ctx after the main read and
    // after the setup read turn this into the outcome.
    if (ctx.err()) return;
    job->set(prozent, "read", status);
    base::Result<drv::LocoInfoErgebnis> r = probe(sub, warten);
    if (!r) {
      m.Warnings.push_back(base::sprintf("Sub 0x%02X: %v", sub, r.error()));
      return;
    }
    // The callback may be empty, and it has to check the length of the answer itself.
    if (nehmen) nehmen(r->antwort);
  };

  // The main read, in a task of its own so that the module's progress shows every second.
  const std::string lesText =
      force ? "Lese Lok frisch aus dem Decoder (Force) …" : "Lese Lok …";
  {
    drv::Abo<int64_t> fortschritt = prober.WatchReadProgress();
    // Nothing is ever sent on this channel; closing it is the signal that the task is done.
    auto fertig = base::Chan<base::Unit>::make(0);
    // Written by the task before it closes the channel and read here only after the wait loop has
    // seen the close, so no lock is needed.
    auto lesFehler = std::make_shared<std::optional<base::Error>>();
    // The task refers to this function's local variables. That holds because the wait loop below
    // is left only after the task's signal, so no early return may be added there.
    jobs_.go([&, fertig, lesFehler](base::Context) {
      if (force) {
        // At most two attempts: a refusal of the first is repeated once after a pause.
        for (int versuch = 1; versuch <= 2; ++versuch) {
          if (ctx.err()) {
            *lesFehler = *ctx.err();
            break;
          }
          job->set(38, "read", lesText);
          const base::Time t0 = uhr.now();
          base::Result<drv::LocoInfoErgebnis> r = probe(0x01, kMfxHauptLesen);
          if (r) break;
          // Only a refusal leads to the repeat. Other errors, and a refusal on the second attempt,
          // are kept as the final error.
          if (versuch == 1 && r.error().is(dravo::kNACKAbgelehnt) && !ctx.err()) {
            s_.logf("MFX-Scan: Force-Lesen SID %d (Ostrel %s, Programmer %d) abgelehnt nach %s "
                    "(%v) — %s warten, dann GENAU EINE Wiederholung.",
                    m.SID, dev.Host, progAddr, runden(uhr.now().sub(t0), 1ms), r.error(),
                    kMfxForcePause);
            job->set(38, "read",
                     base::sprintf("Der Programmer hat das Lesen abgelehnt — warte %.0f s und "
                                   "versuche es noch einmal …",
                                   std::chrono::duration<double>(kMfxForcePause).count()));
            if (!uhr.sleepCtx(ctx, kMfxForcePause)) {
              *lesFehler = ctx.err().value_or(base::canceled());
              break;
            }
            continue;
          }
          *lesFehler = r.error();
          break;
        }
      } else {
        // A normal read that fails leaves only a warning and the detail reads still follow,
        // whereas a failed forced read ends the scan.
        schritt(38, lesText, 0x00, kMfxHauptLesen, nullptr);
      }
      // Both branches have to reach this line, otherwise the loop outside would wait forever.
      fertig.close();
    });
    const base::Time start = uhr.now();
    base::Ticker takt = uhr.newTicker(1s);
    int64_t mProzent = 0;
    // Cancelling is not watched here: the task gets ctx in its reads and pauses, and the loop
    // still waits for its signal.
    for (bool weiter = true; weiter;) {
      base::select(base::recvCase(fertig, [&] { weiter = false; }),
                   base::recvCase(fortschritt.c,
                                  [&](std::optional<int64_t> v) {
                                    // Capped at 100 so that the bar ends at 88, where the detail
                                    // reads begin; an empty value from a closed channel leaves the
                                    // last progress standing.
                                    if (v) mProzent = std::min<int64_t>(*v, 100);
                                  }),
                   base::recvCase(takt.c(), [&] {
                     const int64_t sek =
                         std::chrono::duration_cast<std::chrono::seconds>(uhr.now().sub(start))
                             .count();
                     // Maps the module's 0 to 100 onto 38 to 88: a progress of 40 shows as 58.
                     job->set(mProzent / 2 + 38, "read",
                              base::sprintf("Der Prograv liest die Lok … %d s (Fortschritt %d %% "
                                            "— er meldet sich, sobald er fertig ist)",
                                            sek, mProzent));
                   }));
    }
    takt.stop();
    if (fortschritt.cancel) fortschritt.cancel();
    // Tested before the read error, because a cancelled forced read also leaves an error there and
    // would otherwise be reported as a failed decoder read.
    if (ctx.err()) return fehler("Scan abgebrochen");
    if (*lesFehler) {
      s_.logf("MFX-Scan: Force-Lesen SID %d (Ostrel %s, Programmer %d) gescheitert nach %s: %v",
              m.SID, dev.Host, progAddr, runden(uhr.now().sub(start), 1ms), **lesFehler);
      return fehler(base::sprintf(
          "Decoder-Lesen fehlgeschlagen: %v — es wurden keine Felder gelesen und nichts "
          "angelegt/überschrieben. Kurz warten und erneut einlesen; hilft das nicht: "
          "Programmiergleis-Strom prüfen und Lok neu aufgleisen.",
          **lesFehler));
    }
  }

  // Details.
  schritt(88, "Lese Name …", 0x03, {}, [&](const std::vector<uint8_t>& b) {
    // The name ends at the first zero byte, or with the answer if there is none.
    size_t n = 0;
    while (n < b.size() && b[n] != 0) ++n;
    m.Name.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
  });
  schritt(89, "Lese Fahrdynamik …", 0x07, {}, [&](const std::vector<uint8_t>& b) {
    // A short answer leaves dynOK false, which marks the three values as not read. The top speed
    // has its high byte first: 0x01 0x2C gives 300.
    if (b.size() < 4) return;
    m.Acc = b[0];
    m.Dec = b[1];
    m.Vmax = int64_t(b[2]) << 8 | b[3];
    m.dynOK = true;
  });
  schritt(89, "Lese Lautstärke …", 0x08, {}, [&](const std::vector<uint8_t>& b) {
    if (b.empty()) return;
    m.Volume = b[0];
    m.volOK = true;
  });
  struct gruppe {
    int64_t prozent, sub, erste, anzahl;
  };
  // The first numbers and counts must join without a gap: 5 functions and then four times 8 cover
  // F0 to F36.
  for (const gruppe& g : {gruppe{90, 0x10, 0, 5}, gruppe{92, 0x11, 5, 8}, gruppe{94, 0x12, 13, 8},
                          gruppe{95, 0x13, 21, 8}, gruppe{96, 0x14, 29, 8}})
    schritt(g.prozent,
            base::sprintf("Lese Funktionen F%d-F%d …", g.erste, g.erste + g.anzahl - 1), g.sub,
            {}, [&](const std::vector<uint8_t>& b) {
              // Two bytes per function; a shorter answer yields the complete pairs it contains,
              // and an odd last byte is ignored.
              for (int64_t i = 0; i < g.anzahl && size_t(2 * i + 1) < b.size(); ++i) {
                const uint8_t hoch = b[size_t(2 * i)], tief = b[size_t(2 * i + 1)];
                // The top bit of the first byte is the momentary flag and the other 15 bits are
                // the symbol: 0x81 0x05 gives symbol 261 with Moment set. Symbol 0 counts as no
                // function, even with the flag set.
                const int64_t symbol = int64_t(hoch & 0x7F) << 8 | tief;
                if (symbol == 0) continue;
                m.Fns.push_back({.F = g.erste + i, .Symbol = symbol, .Moment = (hoch & 0x80) != 0});
              }
            });

  // Setup values; without an accepted record the coarse values are all the locomotive gets.
  if (!ctx.err()) {
    job->set(96, "read", "Lese Einricht-Werte (Acc/Dec/Vmin/Vmax/Lautstärke) …");
    // Four outcomes, tested in this order: a failed read, result 3 for values not ready yet, an
    // accepted record, and a refusal. Only the accepted one fills m.Setup; the others add a
    // warning and keep the values read above.
    base::Result<std::pair<mfxSetup, bool>> rec =
        s_.mfxKonfig().readMfxSetup(ctx, prober, progAddr, m.SID, m.UID, dev);
    if (!rec)
      m.Warnings.push_back(base::sprintf(
          "Einricht-Werte (0x34) nicht gelesen: %v — es gelten die groben Legacy-Werte (alte "
          "Prograv-Firmware oder Transportproblem).",
          rec.error()));
    else if (rec->first.Result == 3)
      m.Warnings.push_back(
          "Einricht-Werte (0x34) noch nicht bereit (Minimum-Read nicht rechtzeitig fertig) — "
          "Legacy-Werte gelten, kein Überschreiben mit 0.");
    else if (rec->second)
      m.Setup = rec->first;
    else
      m.Warnings.push_back(base::sprintf(
          "Einricht-Werte (0x34) abgelehnt (Resultat 0x%02X) — Legacy-Werte bleiben, kein "
          "Überschreiben mit 0.",
          rec->first.Result));
  }

  // The reading steps skip silently once cancelled, so without this check a half-read locomotive
  // would go on into the project.
  if (ctx.err()) return fehler("Scan abgebrochen");
  // A name alone or a single function is enough to go on. This stands before the project is
  // touched, so an empty read cannot overwrite a stored locomotive.
  if (m.Name.empty() && m.Fns.empty())
    return fehler(
        "Der Decoder-Read blieb leer (kein Name, keine Funktion) — die Anmeldung am Programmer "
        "ist gestört. Es wurde NICHTS angelegt/überschrieben. Kurz warten und erneut einlesen; "
        "hilft das nicht: Programmiergleis stromlos machen und neu aufgleisen.");

  const std::string uid = uidText(m.UID);
  std::optional<std::pair<std::string, std::string>> besitzer = findMfxLocoByUID(m.UID);
  // Updating in place requires that the UID still belongs to the very locomotive the scan was
  // started for.
  if (known && besitzer && besitzer->first == known->LocoID) {
    base::Result<locoScanResult> r = refreshScannedMfxLoco(known->LocoID, m);
    if (!r) return ende(std::nullopt, r.error());
    // The binding is sent before the job is finished, and its result is not looked at, so a failed
    // sending does not change the outcome of the scan.
    s_.logf("MFX-Scan: Lok %q (SID %d, UID %s) frisch eingelesen (%d Funktionen, ohne Discover).",
            r->Name, m.SID, uid, static_cast<int64_t>(m.Fns.size()));
    (void)s_.lok().mfxBindungSenden(ctx, m.SID, uid, "nach dem Scan", dev);
    return ende(*r, std::nullopt);
  }
  // Another owner, or an owner found after a normal discovery, is a conflict: the project stays
  // unchanged and the user decides. The values read are stored in the job before it finishes, so
  // that they are there for the decision.
  if (besitzer) {
    job->pendingMfxSetzen(m);
    s_.logf("MFX-Scan: UID %s gehört schon Lok %q (%s). Warte auf Entscheidung.", uid,
            besitzer->second, besitzer->first);
    return ende(locoScanResult{.Created = false,
                               .Address = m.SID,
                               .Protocol = "mfx",
                               .Conflict = true,
                               .ExistingID = besitzer->first,
                               .ExistingNm = besitzer->second,
                               .MFX = m},
                std::nullopt);
  }
  job->set(94, "create", "Lok wird angelegt …");
  // Reached when no locomotive in the project has this UID, which includes a known one whose entry
  // is no longer found.
  base::Result<locoScanResult> neu = createScannedMfxLoco(m);
  if (!neu) return ende(std::nullopt, neu.error());
  s_.logf("MFX-Scan: Lok %q (SID %d, UID %s) angelegt, %d Funktionen.", neu->Name, m.SID, uid,
          static_cast<int64_t>(m.Fns.size()));
  (void)s_.lok().mfxBindungSenden(ctx, m.SID, uid, "nach dem Scan", dev);
  ende(*neu, std::nullopt);
}

}  // namespace talvor::server
