// Accessory switching through the station, its automatic switch-off, and the echoes of own
// turnout commands.
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "base/clock.h"
#include "base/format.h"
#include "base/text_trim.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {

namespace {

// Alone: never held together with the driver's or a session's lock, never while sending.
constexpr int kRangWecker = 630;
// Outputs whose last failure report is remembered; beyond that the stale ones are forgotten.
constexpr size_t kGemeldetHoechstens = 4096;

void stderrLog(std::string_view zeile) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(zeile.size()), zeile.data());
}

// The output is part of the key, so both outputs of a turnout can have a switch-off pending side
// by side: h|4|0 and h|4|1.
std::string weckerSchluessel(const std::string& host, int64_t draht, int64_t ausgang) {
  return base::sprintf("%s|%d|%d", host, draht, ausgang);
}

}  // namespace

// The pending switch-offs, the 120 ms repeats and the failure reports. Callbacks of the clock
// hold a share of it; once the driver ends them (beenden) no callback touches a session again.
struct ZubehoerWecker : std::enable_shared_from_this<ZubehoerWecker> {
  explicit ZubehoerWecker(base::Clock& c) : uhr(c) {}

  struct eintrag {
    base::Timer timer;
    uint64_t nr = 0;
  };

  base::Clock& uhr;
  base::Mutex mu{"z21.wecker.mu", kRangWecker};
  std::map<std::string, eintrag> wecker TALVOR_GUARDED_BY(mu);
  uint64_t naechster TALVOR_GUARDED_BY(mu) = 0;
  TreiberLog log TALVOR_GUARDED_BY(mu) = stderrLog;
  std::map<std::string, base::Time> gemeldet TALVOR_GUARDED_BY(mu);
  bool beendet TALVOR_GUARDED_BY(mu) = false;
  // Callbacks between their start and their end; the driver waits for them when it goes.
  std::mutex laufMu;
  std::condition_variable laufFertig;
  int laufend = 0;

  // Runs `aktion` as a callback unless the driver has ended; false when it did not run.
  bool imLauf(const std::function<void()>& aktion) TALVOR_EXCLUDES(mu) {
    {
      // Check and count happen under one hold of mu. With the lock dropped in between, beenden
      // could set the flag, see a count of zero and return while the action is about to run.
      base::MutexLock lock(mu);
      if (beendet) return false;
      std::lock_guard l(laufMu);
      ++laufend;
    }
    aktion();
    std::lock_guard l(laufMu);
    if (--laufend == 0) laufFertig.notify_all();
    return true;
  }

  // Arms the switch-off for key and replaces a pending one, so that a repeated switch-on starts
  // the full period afresh. mu stays held across afterFunc: a callback that is due at once has to
  // wait for it and finds the entry complete.
  void stellen(const std::string& key, std::function<void()> aktion) TALVOR_EXCLUDES(mu) {
    base::MutexLock lock(mu);
    if (beendet) return;
    eintrag& e = wecker[key];
    e.timer.stop();
    e.nr = ++naechster;
    std::weak_ptr<ZubehoerWecker> selbst = weak_from_this();
    e.timer = uhr.afterFunc(kAbschaltFrist, [selbst, key, nr = e.nr, aktion = std::move(aktion)] {
      std::shared_ptr<ZubehoerWecker> w = selbst.lock();
      if (!w) return;
      bool meins = false;
      {
        // Example: the timer with nr 5 fires and waits for mu while stellen replaces it with nr 6.
        // stop can no longer hold that callback back, but it finds 6 under its key and leaves the
        // entry and the output alone.
        base::MutexLock lock(w->mu);
        auto it = w->wecker.find(key);
        meins = it != w->wecker.end() && it->second.nr == nr;
        if (meins) w->wecker.erase(it);
      }
      // A timer replaced or stopped after it fired must not cut the newer pulse short.
      if (meins) w->imLauf(aktion);
    });
  }

  // Does nothing for an unknown key. A callback that has already taken its entry out of the map is
  // past recall here and still goes on to its action.
  void stoppen(const std::string& key) TALVOR_EXCLUDES(mu) {
    base::MutexLock lock(mu);
    auto it = wecker.find(key);
    if (it == wecker.end()) return;
    it->second.timer.stop();
    wecker.erase(it);
  }

  // These callbacks have no key and no entry in wecker: stoppen does not reach them and anzahl
  // does not count them. After beenden it is the check in imLauf that turns a late one away.
  void spaeter(base::Duration d, std::function<void()> aktion) TALVOR_EXCLUDES(mu) {
    base::MutexLock lock(mu);
    if (beendet) return;
    std::weak_ptr<ZubehoerWecker> selbst = weak_from_this();
    uhr.afterFunc(d, [selbst, aktion = std::move(aktion)] {
      if (std::shared_ptr<ZubehoerWecker> w = selbst.lock()) w->imLauf(aktion);
    });
  }

  // A failure nobody waits for: logged at most once per output and minute.
  void fehlerMelden(const std::string& key, const std::string& text) TALVOR_EXCLUDES(mu) {
    TreiberLog ziel;
    {
      base::MutexLock lock(mu);
      const base::Time jetzt = uhr.now();
      auto it = gemeldet.find(key);
      // A suppressed report leaves the remembered time untouched, so a lasting failure is logged
      // again once the interval is over.
      if (it != gemeldet.end() && jetzt.sub(it->second) < kAbschaltMeldeAbstand) return;
      if (gemeldet.size() >= kGemeldetHoechstens) {
        std::erase_if(gemeldet, [&](const auto& p) {
          return jetzt.sub(p.second) >= kAbschaltMeldeAbstand;
        });
        // With 4096 entries that are all still recent, forgetting everything keeps the bound; the
        // price is that some outputs may report again early.
        if (gemeldet.size() >= kGemeldetHoechstens) gemeldet.clear();
      }
      gemeldet[key] = jetzt;
      ziel = log;
    }
    // Called on a copy and outside mu, so a slow log function does not hold up the timers and one
    // that comes back into this object does not deadlock.
    if (ziel) ziel(text);
  }

  // No timer fires any more and no callback runs when this returns.
  void beenden() TALVOR_EXCLUDES(mu) {
    {
      base::MutexLock lock(mu);
      beendet = true;
      for (auto& [key, e] : wecker) e.timer.stop();
      wecker.clear();
    }
    // mu is released before the wait because a running callback may still need it for
    // fehlerMelden. A callback must not call beenden itself: it would wait for its own end.
    std::unique_lock l(laufMu);
    laufFertig.wait(l, [&] { return laufend == 0; });
  }

  size_t anzahl() TALVOR_EXCLUDES(mu) {
    base::MutexLock lock(mu);
    return wecker.size();
  }
};

base::Result<void> zubehoerProtokollPruefen(std::string_view protokoll) {
  const std::string p = protokollName(protokoll);
  if (p.empty() || p == "dcc") return {};
  if (p == "mm" || p == "mm2" || p == "motorola")
    return base::fail(
        "Motorola-Zubehör an der Z21 ist noch nicht gebaut — die Weiche bitte als DCC führen");
  return base::fail(base::errorf("unbekanntes Zubehörprotokoll %q", protokoll));
}

std::shared_ptr<ZubehoerWecker> neuerWecker(base::Clock& uhr) {
  return std::make_shared<ZubehoerWecker>(uhr);
}

void weckerBeenden(ZubehoerWecker& w) { w.beenden(); }

void Driver::logSetzen(TreiberLog log) {
  base::MutexLock lock(wecker_->mu);
  wecker_->log = std::move(log);
}

size_t Driver::weckerAnzahl() const { return wecker_->anzahl(); }

// Protocol, state and address are checked before the session is fetched or a timer touched. A
// switch-on arms its own switch-off; an explicit switch-off cancels that timer and sends at once.
base::Result<void> Driver::SetAccessory(const driver::Ctx&, driver::Device dev,
                                        driver::AccessoryCommand c) {
  if (c.Extended)
    return base::fail("erweiterte Zubehörbefehle (Signal-Aspekte) an der Z21 sind noch nicht gebaut");
  if (base::Result<void> p = zubehoerProtokollPruefen(c.Protocol); !p) return p;
  if (c.State != 0 && c.State != 1)
    return base::fail(base::errorf("Zubehör-Lage %d — es gibt nur 0 und 1", c.State));
  base::Result<int64_t> draht = Leitung(c.Address);
  if (!draht) return base::fail(draht.error());
  std::shared_ptr<verbindung> v = leitung(dev);
  const std::string key = weckerSchluessel(dev.Host, *draht, c.State);
  if (!c.Active) {
    wecker_->stoppen(key);
    return abschalten(v, *draht, c.State);
  }
  base::Result<Bytes> satz = Weiche(*draht, c.State, true, false);
  if (!satz) return base::fail(satz.error());
  // Armed before the record goes out, so the switch-off is already pending while sende is under
  // way; a failed send takes it back below.
  wecker_->stellen(key, [this, v, key, draht = *draht, ausgang = c.State, adresse = c.Address] {
    if (base::Result<void> r = abschalten(v, draht, ausgang); !r)
      wecker_->fehlerMelden(key, base::sprintf("Z21 %s: Weiche %d Ausgang %d nicht abgeschaltet: %v",
                                              v->host(), adresse, ausgang, r.error()));
  });
  // Noted before sending, since the station's report can arrive before sende returns and would
  // then pass for a foreign press.
  eigenMerken(dev.Host, *draht, c.State, netz_.clock().now());
  if (base::Result<void> s = v->sende(*satz); !s) {
    wecker_->stoppen(key);
    return s;
  }
  return {};
}

// Sends the switch-off now and once more after kAbschaltWiederholung, whether or not the first
// attempt succeeded. The caller gets the first result; a failed repeat has no caller left and goes
// to the log.
base::Result<void> Driver::abschalten(const std::shared_ptr<verbindung>& v, int64_t draht,
                                      int64_t ausgang) {
  base::Result<Bytes> satz = Weiche(draht, ausgang, false, false);
  if (!satz) return base::fail(satz.error());
  // The station reports every record it gets, the switch-offs too: each is an echo of our own.
  eigenAusMerken(v->host(), draht, ausgang, netz_.clock().now());
  base::Result<void> erst = v->sende(*satz);
  const std::string key = weckerSchluessel(v->host(), draht, ausgang);
  std::weak_ptr<ZubehoerWecker> w = wecker_;
  // The callback runs only while the driver lives: it ends the timers before it goes.
  wecker_->spaeter(kAbschaltWiederholung, [this, v, w, key, draht, ausgang, satz = *satz] {
    eigenAusMerken(v->host(), draht, ausgang, netz_.clock().now());
    base::Result<void> r = v->sende(satz);
    if (std::shared_ptr<ZubehoerWecker> wk = w.lock(); wk && !r)
      wk->fehlerMelden(key, base::sprintf("Z21 %s: Weiche %d Ausgang %d — Wiederholung des "
                                         "Abschaltens fehlgeschlagen: %v",
                                         v->host(), draht + 1, ausgang, r.error()));
  });
  return erst;
}

void Driver::eigenMerken(const std::string& host, int64_t draht, int64_t ausgang, base::Time um) {
  base::MutexLock lock(mu_);
  std::deque<eigeneSchaltung>& liste = eigen_[base::sprintf("%s|%d", host, draht)];
  liste.push_back({ausgang, um, 1});
  while (liste.size() > kEigeneProAdresse) liste.pop_front();
}

// Adds one expected echo to the newest entry for this output within kEchoFenster, or opens a new
// entry. If on, off and repeat go out before any report is back, one entry counts 1, 2, 3 and
// absorbs three reports. If the report of the on came first, its entry is gone and the off starts
// a new one at 1.
void Driver::eigenAusMerken(const std::string& host, int64_t draht, int64_t ausgang,
                            base::Time um) {
  base::MutexLock lock(mu_);
  std::deque<eigeneSchaltung>& liste = eigen_[base::sprintf("%s|%d", host, draht)];
  for (auto e = liste.rbegin(); e != liste.rend(); ++e) {
    if (e->ausgang != ausgang) continue;
    const base::Duration alter = um.sub(e->um);
    if (alter < base::Duration::zero() || alter > kEchoFenster) continue;
    ++e->offen;
    e->um = um;
    return;
  }
  liste.push_back({ausgang, um, 1});
  while (liste.size() > kEigeneProAdresse) liste.pop_front();
}

// Takes one expected echo off the oldest matching entry and says whether there was one. Once the
// counts are used up, the next report for this output counts as foreign.
bool Driver::eigenesEcho(const std::string& host, int64_t draht, int64_t ausgang, base::Time um) {
  base::MutexLock lock(mu_);
  auto it = eigen_.find(base::sprintf("%s|%d", host, draht));
  if (it == eigen_.end()) return false;
  std::deque<eigeneSchaltung>& liste = it->second;
  for (auto e = liste.begin(); e != liste.end(); ++e) {
    if (e->ausgang != ausgang) continue;
    const base::Duration alter = um.sub(e->um);
    if (alter < base::Duration::zero() || alter > kEchoFenster) continue;
    if (--e->offen <= 0) liste.erase(e);
    return true;
  }
  return false;
}

// Pairs foreign reports: the first for an output is remembered as the press, a second within
// kLoslassFenster is the release and clears the memory, so a third is a press again. A report for
// the other output, or one that comes too late, replaces the remembered one as a new press.
bool Driver::fremdLosgelassen(const std::string& host, int64_t draht, int64_t ausgang,
                              base::Time um) {
  base::MutexLock lock(mu_);
  const std::string key = base::sprintf("%s|%d", host, draht);
  auto it = fremd_.find(key);
  if (it != fremd_.end() && it->second.ausgang == ausgang) {
    const base::Duration alter = um.sub(it->second.um);
    if (alter >= base::Duration::zero() && alter <= kLoslassFenster) {
      fremd_.erase(it);
      return true;
    }
  }
  fremd_[key] = {ausgang, um};
  return false;
}

std::optional<driver::LocoEvent> Driver::weichenEreignis(const std::string& host, ByteView daten,
                                                         base::Time um) {
  if (daten.size() != 3) return std::nullopt;
  // High byte first: 0x01 0x05 gives 1 * 256 + 5 = 261, reported below as Adresse 262 because
  // draht counts from 0.
  const int64_t draht = int64_t{daten[0]} * 256 + daten[1];
  int64_t ausgang = 0;
  // Only the low two bits are looked at; 0 and 3 name no single output and yield no event.
  switch (daten[2] & 0x03) {
    case 0x01: ausgang = 0; break;
    case 0x02: ausgang = 1; break;
    default: return std::nullopt;
  }
  // Has to come before fremdLosgelassen, or an echo of our own would be remembered as a foreign
  // press.
  if (eigenesEcho(host, draht, ausgang, um)) return std::nullopt;
  // Only the switch-on record of a press is a press: a relative key (a turntable's turn) must
  // not be taken twice.
  const bool losgelassen = fremdLosgelassen(host, draht, ausgang, um);
  driver::LocoEvent e;
  e.Kind = "zubehoer";
  e.At = um;
  e.Zubehoer = driver::ZubehoerEreignis{.Protocol = "dcc",
                                        .Adresse = draht + 1,
                                        .Draht = draht,
                                        .Wert = ausgang,
                                        .Erweitert = false,
                                        .Aktiv = !losgelassen};
  return e;
}

}  // namespace talvor::sirdal::drivers::z21
