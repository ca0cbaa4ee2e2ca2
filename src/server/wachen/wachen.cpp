// Stamps, mirrors, the wiring of the watches and the tick watch with its emergency stop.
#include "server/wachen/wachen.h"

#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/betrieb/halt.h"
#include "server/diagnose/diagnose.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/melder/melder.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kSekunde = 1'000'000'000;
// The nominal tick period, by which a gap is converted into missed ticks. It has to match the 100
// ms that taktSammler::soll starts with, or the watch and the statistics count differently.
constexpr int64_t kTaktNs = 100'000'000;
constexpr int64_t kGnade = 10 * kSekunde;
constexpr int64_t kScharfNach = 10 * kSekunde;

double sekunden(int64_t ns) { return static_cast<double>(ns) / 1e9; }

int64_t ausgefallen(int64_t luecke) {
  // One period between two ticks is normal, hence the minus one. 600 ms gives 6 - 1 = 5, 599 ms
  // gives 4, and 1,100 ms gives 10. Gaps under two periods give 0.
  const int64_t m = luecke / kTaktNs - 1;
  return m < 1 ? 0 : m;
}

}  // namespace

Wachen::Wachen(Server& s) : s_(s), basis_(s.clock().monotonic()) {}

// The tasks capture this, so they must have ended before the members they use are destroyed.
Wachen::~Wachen() { stop(); }

void Wachen::stop() { tasks_.stop(); }

// The added one keeps a stamp taken at construction from being 0, the value for none. Differences
// between stamps are not affected.
int64_t Wachen::stempel() { return (s_.clock().monotonic() - basis_).count() + 1; }

void Wachen::anschliessen() {
  FollowerNachbarn& n = s_.follower().nachbarn;
  n.taktGestartet = [this] { taktGestartet(); };
  n.taktBeendet = [this] { taktBeendet(); };
  n.postfachZu = [this] { postfachZu(); };
  n.postAb = [this] { postAb(); };
  n.taktStempeln = [this](follower::followerLauf&, base::Time) { taktStempeln(); };
  n.automatikTakt = [this](base::Time takt, base::Time start, base::Duration kern) {
    automatikTakt(takt, start, kern);
  };
  // While the stop is being sent, the tick and the automatic dispatch read the latch as
  // "nothalt" already.
  Follower& f = s_.follower();
  // The callback already in place is moved into the new one and still answers when no stop is
  // being sent. A second call of this method would wrap the wrapper again.
  auto latch = std::move(f.takt.allHaltImTaktLocked);
  f.takt.allHaltImTaktLocked = [this, latch] {
    if (taktWacht.nothalt.load()) return std::string("nothalt");
    return latch ? latch() : std::string();
  };
  s_.automatik().betrieb().nachbarn.nothaltLocked = [this] { return taktWacht.nothalt.load(); };
  DiagnoseNachbarn& d = s_.diagnose().nachbarn;
  d.wachtFakten = [this] { return wachtFakten(); };
  d.paketHaengerAbzug = [this] { return paketHaengerAbzug(); };
  d.paketStderrDavor = [this] { return paketStderrDavor(); };
  d.paketStderr = [this](const std::string& datei) { return paketStderr(datei); };
}

// The loops run as separate tasks, so each keeps its arming state to itself, tw_ here and lw_
// there, without a lock.
void Wachen::startSperrWacht() {
  tasks_.go([this](base::Context ctx) { sperrWachtSchleife(ctx, kSperrProbe, kSperrGrenze); });
  tasks_.go([this](base::Context ctx) { taktWachtSchleife(ctx, kTaktWachtPeriode); });
}

// --- Stamps and mirrors ---

void Wachen::taktGestartet() {
  const int64_t st = stempel();
  // Start is stored before the last stamp. A check that falls between the two sees an old last
  // stamp, but the fresh start puts it inside the 10 s of grace, so it neither logs an outage nor
  // fires.
  taktStart.store(st);
  taktZuletzt.store(st);
}

// Clearing the start alone is enough, since both checks return on a zero start; a stopped engine
// is not an outage.
void Wachen::taktBeendet() { taktStart.store(0); }

void Wachen::taktStempeln() {
  const int64_t st = stempel();
  // Stored before the mirrors are refreshed, because the refresh may wait for the central lock. If
  // it hangs there, the gap is counted from this tick.
  taktZuletzt.store(st);
  totmannSpiegelNachfuehren(st);
  taktWachtSpiegelNachfuehren(st);
}

void Wachen::taktWachtSpiegelNachfuehren(int64_t st) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  const std::shared_ptr<const taktLokSpiegel> alt = taktWacht.loks.load();
  // The first call always builds a mirror; later ones do so at most once a second. The time is
  // stored even when nothing has changed, so an unchanged layout is not compared at every tick.
  if (alt && st - taktWacht.loksUm.load() < kSekunde) return;
  taktWacht.loksUm.store(st);
  // Made in storage the thread keeps and published only when it differs: an unchanged layout
  // costs no allocation.
  thread_local taktLokSpiegel neu;
  s_.lok().placedLocoCmdsIn(neu.loks);
  {
    // The interface pointer is used only under this lock, and its ID is copied before the lock is
    // released.
    base::ReadOnlyLock lock(s_.mu);
    const project::Interface* itf = s_.treiber().interfaceZeigerLocked("drive", "");
    // The storage keeps its values between calls, so a missing drive interface must clear the old
    // ID. Otherwise locomotives without an interface would still be matched to it.
    if (itf)
      neu.standard = itf->ID;
    else
      neu.standard.clear();
  }
  if (alt && alt->loks == neu.loks && alt->standard == neu.standard) return;
  // A copy is published, since neu is written again at the next refresh while the watch may still
  // be reading the mirror.
  taktWacht.loks.store(std::make_shared<const taktLokSpiegel>(neu));
}

void Wachen::totmannSpiegelNachfuehren(int64_t st) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  if (totmann.spiegel.load() && st - totmann.spiegelUm.load() < kSekunde) return;
  totmann.spiegelUm.store(st);
  const std::shared_ptr<const totmannListe> alt = totmann.spiegel.load();
  // Compared where it stands and made anew only when it differs: an unchanged layout costs no
  // allocation.
  thread_local std::vector<const project::Interface*> ziele;
  std::shared_ptr<totmannListe> liste;
  {
    base::ReadOnlyLock lock(s_.mu);
    // The pointers lead into the layout, so comparing and copying both happen under the lock.
    s_.melder().drivingInterfacesForCutIn(ziele);
    const auto anzeige = [](const project::Interface& itf) {
      const std::string_view n = base::trimSpace(itf.Name);
      return n.empty() ? std::string_view(itf.Host) : n;
    };
    // Order counts too: the same stations in another sequence make a new list. Without an earlier
    // list this is false, so the first call publishes even an empty one.
    bool gleich = alt && alt->size() == ziele.size();
    for (size_t i = 0; gleich && i < ziele.size(); ++i) {
      const totmannZiel& z = (*alt)[i];
      gleich = z.id == ziele[i]->ID && z.name == anzeige(*ziele[i]) &&
               deviceWieInterface(z.dev, *ziele[i]);
    }
    if (gleich) return;
    liste = std::make_shared<totmannListe>();
    for (const project::Interface* itf : ziele)
      liste->push_back(totmannZiel{
          .id = itf->ID, .name = std::string(anzeige(*itf)), .dev = deviceFromInterface(*itf)});
    ziele.clear();
  }
  // Published only when complete and after the lock is released. A firing that holds the previous
  // list keeps it alive through its own pointer.
  totmann.spiegel.store(std::move(liste));
}

// --- Tick watch ---

void Wachen::taktWachtSchleife(const base::Context& ctx, base::Duration periode) {
  base::Ticker t = s_.clock().newTicker(periode);
  // The stamp is read when the check runs, not when the ticker struck, so a delayed loop still
  // measures the gap as it is now.
  for (bool weiter = true; weiter;)
    base::select(base::recvCase(ctx.done(), [&] { weiter = false; }),
                 base::recvCase(t.c(), [&] { taktWachtPruefen(stempel()); }));
  t.stop();
}

void Wachen::taktWachtPruefen(int64_t jetzt) {
  const int64_t start = taktStart.load();
  const int64_t zuletzt = taktZuletzt.load();
  if (start == 0 || zuletzt == 0) return;
  // The stamp that was last when the outage began identifies it. Any other value means that ticks
  // have come again, and the difference between the two is its length.
  if (tw_.ausfall && zuletzt != tw_.ausfallVon) {
    tw_.ausfall = false;
    taktAusfallVorbei(zuletzt - tw_.ausfallVon, tw_.gefeuert);
  }
  const int64_t g = jetzt - zuletzt;
  // Unlike the dead-man check, this one does not return while disarmed: new outages are still
  // logged, only the stop is held back.
  if (tw_.entschaerft) {
    // A gap of 1 s or more starts the 10 s wait afresh, so single ticks between long gaps do not
    // arm the stop.
    if (g >= kSekunde) {
      tw_.scharfAb = 0;
    } else if (tw_.scharfAb == 0) {
      tw_.scharfAb = jetzt;
    } else if (jetzt - tw_.scharfAb >= kScharfNach) {
      tw_.entschaerft = false;
      tw_.scharfAb = 0;
      s_.logf("Takt-Nothalt wieder scharf: der Automatik-Takt läuft seit %.0f s ohne Aussetzer.",
              10.0);
    }
  }
  const int64_t m = ausgefallen(g);
  // Five missed ticks mean a gap of at least 600 ms. The grace time comes after the arming logic,
  // so arming goes on during it.
  if (m < 5 || jetzt - start <= kGnade) return;
  std::shared_ptr<const totmannListe> ziele = totmann.spiegel.load();
  if (!ziele || ziele->empty()) return;
  // Entered once per outage; the checks that follow every 25 ms find ausfall set and do not log
  // again.
  if (!tw_.ausfall) {
    tw_.ausfall = true;
    tw_.ausfallVon = zuletzt;
    tw_.gefeuert = false;
    s_.logf(
        "Automatik-Takt: %d Takte in Folge ausgefallen (%.1f s ohne Takt) — die Automatik "
        "steuert gerade nicht.",
        m, sekunden(g));
  }
  // Ten missed ticks mean a gap of at least 1.1 s. A check that comes late can log the outage and
  // fire in the same pass.
  if (m >= 10 && !tw_.entschaerft) {
    tw_.entschaerft = true;
    tw_.scharfAb = 0;
    tw_.gefeuert = true;
    // Set before the task starts, so a tick that returns while the commands are going out already
    // reads "nothalt", although the latch is not set yet.
    taktWacht.nothalt.store(true);
    aufgabe([this, ziele, spiegel = taktWacht.loks.load(), m, g](base::Context) {
      taktNothaltFeuern(ziele, spiegel, m, g);
    });
  }
}

// A task the watch cannot start is logged, never fatal: the loops must go on.
void Wachen::aufgabe(std::function<void(base::Context)> fn) {
  if (base::Result<void> r = tasks_.tryGo(std::move(fn)); !r)
    s_.prozessLog(base::sprintf("Wächter: %v", r.error()));
}

void Wachen::logbuchAufgabe(std::string kind, std::string text, int sev) {
  aufgabe([this, kind = std::move(kind), text = std::move(text), sev](base::Context) {
    s_.logbuch().logbuchAppendServer(kind, "Sirdal", text, sev);
  });
}

void Wachen::taktAusfallVorbei(int64_t laenge, bool gefeuert) {
  // Counted anew from the full length, so it can exceed the number at firing: a stop sent at 10
  // missed ticks ends as 24 when the next tick comes after 2.5 s.
  const int64_t m = ausgefallen(laenge);
  const double sek = sekunden(laenge);
  // With a stop the entry has severity 3 and names ALL HALT; without one it has severity 2 and
  // only tells how long nothing was steered.
  if (gefeuert) {
    s_.logf(
        "Automatik-Takt läuft wieder — %d Takte in Folge waren ausgefallen (%.1f s), "
        "deshalb der Nothalt.",
        m, sek);
    logbuchAufgabe("system",
                   base::sprintf("Automatik-Takt: %d Takte in Folge ausgefallen (%.1f s ohne "
                                 "Takt) — deshalb Nothalt an alle Loks. ALLE HALT gilt, bis du "
                                 "ihn löst.",
                                 m, sek),
                   3);
    return;
  }
  s_.logf("Automatik-Takt läuft wieder — %d Takte in Folge waren ausgefallen (%.1f s).", m, sek);
  logbuchAufgabe("system",
                 base::sprintf("Automatik-Takt: %d Takte in Folge ausgefallen (%.1f s ohne Takt) "
                               "— so lange hat die Automatik nicht gesteuert.",
                               m, sek),
                 2);
}

void Wachen::taktNothaltFeuern(std::shared_ptr<const totmannListe> ziele,
                               std::shared_ptr<const taktLokSpiegel> spiegel, int64_t m,
                               int64_t g) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.logf(
      "NOTHALT: der Automatik-Takt ist %d-mal in Folge ausgefallen (%.1f s ohne Takt) — "
      "Nothalt an alle aufgestellten Loks, der Fahrstrom bleibt an.",
      m, sekunden(g));
  Betriebshalt& halt = s_.betriebshalt();
  // Raised before the first command; the sending tasks ask through alleHaltGilt whether this
  // generation still holds.
  const uint64_t gen = halt.alleHaltGenHoch();
  s_.lok().traktionAlleGenHoch();
  int64_t loks = 0;
  std::vector<std::string> offen;
  // Without a mirror no locomotive is addressed, but ALL HALT is latched all the same.
  if (spiegel) std::tie(loks, offen) = taktNothaltSenden(*ziele, *spiegel, gen);
  {
    base::MutexLock lock(s_.mu);
    halt.allHaltSetzenLocked("nothalt");
    // Cleared under the same lock that sets the latch, and after it, so a reader holding the lock
    // finds either the flag or the latch and no gap between them.
    taktWacht.nothalt.store(false);
  }
  s_.follower().followerBroadcastAllHalt("nothalt");
  (void)s_.follower().queryFollowerStopTimeout("", true, false, true, 2s,
                                              "NOTHALT: der Automatik-Takt ist ausgefallen");
  if (halt.analogAlleHaltStarten)
    if (auto warten = halt.analogAlleHaltStarten(true)) (void)warten();
  if (!offen.empty()) {
    s_.logbuch().logbuchAppendServer(
        "system", "Sirdal",
        base::sprintf("NOTHALT: der Automatik-Takt ist %d-mal in Folge ausgefallen — Nothalt an "
                      "%d Lok(s), an %s noch nicht bestätigt! ALLE HALT gilt; Ursache prüfen, "
                      "dann ALLE HALT lösen.",
                      m, loks, base::join(offen, ", ")),
        3);
    return;
  }
  s_.logbuch().logbuchAppendServer(
      "system", "Sirdal",
      base::sprintf("NOTHALT: der Automatik-Takt ist %d-mal in Folge ausgefallen — Nothalt an %d "
                    "Lok(s), ALLE HALT gilt. Der Fahrstrom bleibt an; Ursache prüfen, dann ALLE "
                    "HALT lösen.",
                    m, loks),
      3);
}

std::pair<int64_t, std::vector<std::string>> Wachen::taktNothaltSenden(
    const totmannListe& ziele, const taktLokSpiegel& spiegel, uint64_t gen) {
  struct bericht {
    size_t i = 0;
    int64_t anzahl = 0;
  };
  auto ergebnisse = base::Chan<bericht>::make(ziele.size());
  const std::function<bool()> gilt = s_.betriebshalt().alleHaltGilt(gen);
  std::shared_ptr<drv::Registry> reg = s_.treiber().registry();
  for (size_t i = 0; i < ziele.size(); ++i) {
    // The station and the mirror are captured as copies, because a task may still be sending after
    // this method has stopped waiting and returned.
    aufgabe([this, i, z = ziele[i], spiegel, gilt, reg, ergebnisse](base::Context ctx) {
      bericht b{.i = i};
      if (std::shared_ptr<drv::LocoController> ctl = drv::MatchLoco(reg.get(), z.dev)) {
        for (const placedLocoCmd& p : spiegel.loks) {
          // A locomotive without an interface of its own belongs to the standard drive interface,
          // so it is sent by that station's task alone.
          const bool gehoert = p.itf == z.id || (p.itf.empty() && z.id == spiegel.standard);
          // Asked again before each locomotive: once the generation no longer holds, the rest are
          // skipped and not counted.
          if (!gehoert || !gilt()) continue;
          auto [c, abbruch] = base::withTimeout(ctx, 3s, s_.clock());
          base::Result<void> r = s_.lok().placedLokNullen(c, ctl, true, z.dev, p);
          abbruch();
          if (!r)
            s_.logf("NOTHALT (Takt): Lok %d an %s nicht angekommen — %v", p.addr, z.name,
                    r.error());
          // Counts locomotives a stop was attempted for, including those whose command failed;
          // each failure has its own log line.
          ++b.anzahl;
        }
      }
      (void)ergebnisse.offer(b, base::Offer::reportFull);
    });
  }
  std::vector<bool> gemeldet(ziele.size(), false);
  int64_t summe = 0;
  size_t eingegangen = 0;
  // Shorter than the 3 s one command may take, so a slow station is listed as open while its task
  // goes on sending.
  base::Timer frist = s_.clock().newTimer(2500ms);
  for (bool warten = !ziele.empty(); warten && eingegangen < ziele.size();)
    base::select(base::recvCase(ergebnisse,
                                [&](std::optional<bericht> b) {
                                  if (!b) return;
                                  gemeldet[b->i] = true;
                                  summe += b->anzahl;
                                  ++eingegangen;
                                }),
                 base::recvCase(frist.c(), [&] { warten = false; }));
  frist.stop();
  // Open means that no report came in time. The locomotives of such a station are missing from the
  // sum as well.
  std::vector<std::string> offen;
  for (size_t i = 0; i < ziele.size(); ++i)
    if (!gemeldet[i]) offen.push_back(ziele[i].name);
  return {summe, offen};
}

// --- Tick statistics ---

void Wachen::postfachZu() { automatikLauf_.postfachZu(s_.clock().now()); }

// Marks where the handling of a message begins; postfachZu adds the time since then and clears the
// mark, so it is counted once.
void Wachen::postAb() { automatikLauf_.postAb = s_.clock().now(); }

void Wachen::automatikTakt(base::Time beat, base::Time start, base::Duration fahr) {
  // The duration runs up to this call, so it has to come at the end of the tick's processing.
  automatikTaktGemessen(beat, start, s_.clock().now().sub(start), fahr);
}

void Wachen::automatikTaktGemessen(base::Time beat, base::Time start, base::Duration dauer,
                                   base::Duration fahr) {
  const taktUrteil u = automatikLauf_.takt(beat, start, dauer, fahr);
  // Most ticks end here; the shared results and their mutex are touched only when a window closes.
  if (!u.geschlossen) return;
  automatik.eintragen(u.fenster);
  if (const std::string z = taktZeile(u, automatikLauf_.soll, true); !z.empty()) s_.logf("%s", z);
}

void Wachen::simTaktGemessen(taktSammler& sammler, base::Time beat, base::Time start,
                             base::Duration dauer) {
  // The dry run has no driving part, hence the zero; the collector belongs to the caller and
  // brings its own target period.
  const taktUrteil u = sammler.takt(beat, start, dauer, base::Duration(0));
  if (!u.geschlossen) return;
  simulation.eintragen(u.fenster);
  if (const std::string z = taktZeile(u, sammler.soll, false); !z.empty()) s_.logf("%s", z);
}

}  // namespace talvor::server
