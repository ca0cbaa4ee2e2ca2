/*
 * Turns tick timings into counters per window, and closed windows into facts and log lines. Each
 * tick enters through takt, which first closes a window that has run its length, then counts the
 * tick into the running one and weighs its beat against the beat before. A standstill tick leaves
 * its end in stillEnden, so that the gap it causes is not counted as a second standstill. The
 * caller hands a closed window to taktStand::eintragen and its verdict to taktZeile. Beats must
 * arrive in time order, since gaps that are not positive are ignored.
 */
#include "server/wachen/takt_messung.h"

#include <algorithm>

#include "base/format.h"

namespace talvor::server {

using namespace std::chrono_literals;

bool taktZahlen::auffaellig() const {
  return ueberzogen > 2 || laengster > 1s || luecken > 2 || laengsterAbstand > 1s ||
         stillstaende > 0;
}

int64_t msAufgerundet(base::Duration d) {
  const int64_t ns = d.count();
  // Division truncates towards zero, which already rounds a negative value up: -1.5 ms gives -1.
  // Positive values need the added 999,999 below, so 100,000,001 ns gives 101.
  if (ns <= 0) return ns / 1'000'000;
  return (ns + 999'999) / 1'000'000;
}

taktUrteil taktSammler::takt(base::Time beat, base::Time start, base::Duration dauer,
                             base::Duration fahr) {
  taktUrteil u;
  const base::Duration laenge = minute > base::Duration(0) ? minute : base::Duration(60s);
  if (ab.isZero()) {
    ab = start;
  } else if (start.sub(ab) >= laenge) {
    u.geschlossen = true;
    u.fenster = lauf;
    if (lauf.auffaellig()) {
      // Stays set across windows, so the first ordinary window after a conspicuous one gives
      // verdict 2 once and later ones give 0.
      gemeldet = true;
      u.urteil = 1;
    } else if (gemeldet) {
      gemeldet = false;
      u.urteil = 2;
    }
    // The new window begins at this tick, not at the old one's nominal end, so a long pause yields
    // one late close and no empty windows.
    ab = start;
    lauf = taktZahlen{};
  }
  ++lauf.takte;
  schlagWerten(beat);
  if (dauer >= kStillstand) {
    ++lauf.stillstaende;
    lauf.laengsterStillstand = std::max(lauf.laengsterStillstand, dauer);
    stillEnden.push_back(start.add(dauer));
    // A standstill tick is left out of ueberzogen and laengster: a 4 s tick raises only
    // stillstaende and its own maximum.
    return u;
  }
  if (dauer > soll) ++lauf.ueberzogen;
  if (dauer > lauf.laengster) {
    lauf.laengster = dauer;
    lauf.laengsterFahr = fahr;
  }
  return u;
}

void taktSammler::postfachZu(base::Time now) {
  if (postAb.isZero()) return;
  lauf.postfach += now.sub(postAb);
  postAb = base::Time{};
}

void taktSammler::schlagWerten(base::Time beat) {
  const base::Time vorher = schlag;
  // Stored even when zero, so a tick without a beat breaks the chain and the next beat has no gap
  // to measure.
  schlag = beat;
  if (beat.isZero()) return;
  if (!vorher.isZero() && soll > base::Duration(0)) {
    const base::Duration abstand = beat.sub(vorher);
    if (abstand >= kStillstand) {
      stillstandAbstand(vorher, beat);
    } else if (abstand > base::Duration(0)) {
      // Halves away from zero: 150 ms at a 100 ms period are two beats.
      const int64_t r = (abstand.count() + soll.count() / 2) / soll.count();
      // A 250 ms gap at 100 ms gives r = 3, so two beats dropped in one gap; 149 ms gives r = 1
      // and counts nothing.
      if (r >= 2) {
        lauf.ausgefallen += r - 1;
        ++lauf.luecken;
        lauf.laengsterAbstand = std::max(lauf.laengsterAbstand, abstand);
      }
    }
  }
  std::erase_if(stillEnden, [&](base::Time e) { return !e.after(beat); });
}

// A long gap already explained by a long tick counts only for the part after that tick ended.
void taktSammler::stillstandAbstand(base::Time vorher, base::Time beat) {
  base::Time ab = vorher;
  for (base::Time e : stillEnden)
    if (!e.before(ab) && !e.after(beat)) ab = e;
  const base::Duration rest = beat.sub(ab);
  // Beat at 0 s, tick ending at 4 s, next beat at 5 s: 1 s is left and nothing is added. With the
  // next beat at 8 s, 4 s are left and count as another standstill.
  if (rest >= kStillstand) {
    ++lauf.stillstaende;
    lauf.laengsterStillstand = std::max(lauf.laengsterStillstand, rest);
  }
}

void taktStand::eintragen(const taktZahlen& z) {
  base::MutexLock lock(mu_);
  ++minuten_;
  if (z.auffaellig()) ++auffaellig_;
  letzte_ = z;
  laengster_ = std::max(laengster_, z.laengster);
  takte_ += z.takte;
  ueberzogen_ += z.ueberzogen;
  ausgefallen_ += z.ausgefallen;
  stillstaende_ += z.stillstaende;
}

void taktStand::fakten(json::Value::Object& f, const std::string& prefix, bool fahr) const {
  base::MutexLock lock(mu_);
  if (minuten_ <= 0) return;
  auto setze = [&](const char* name, int64_t v) { f[prefix + name] = json::Value(v); };
  setze("Minuten", minuten_);
  setze("MinutenAuffaellig", auffaellig_);
  setze("TakteLetzteMin", letzte_.takte);
  setze("UeberzogenLetzteMin", letzte_.ueberzogen);
  setze("AusgefallenLetzteMin", letzte_.ausgefallen);
  setze("StillstaendeLetzteMin", letzte_.stillstaende);
  setze("LaengsterStillstandMs", msAufgerundet(letzte_.laengsterStillstand));
  setze("LaengsterMs", msAufgerundet(letzte_.laengster));
  setze("LaengsterMsSeitStart", msAufgerundet(laengster_));
  setze("TakteSeitStart", takte_);
  setze("UeberzogenSeitStart", ueberzogen_);
  setze("AusgefallenSeitStart", ausgefallen_);
  setze("StillstaendeSeitStart", stillstaende_);
  if (fahr) {
    setze("LaengsterFahrTaktMs", msAufgerundet(letzte_.laengsterFahr));
    setze("PostfachMsLetzteMin", msAufgerundet(letzte_.postfach));
  }
}

std::string taktZeile(const taktUrteil& u, base::Duration soll, bool engine) {
  const taktZahlen& z = u.fenster;
  if (u.urteil == 2)
    return engine ? "Automatik-Takt wieder im Takt." : "Simulations-Takt wieder im Takt.";
  if (u.urteil != 1) return "";
  if (!engine)
    return base::sprintf(
        "Simulations-Takt überzogen: %d von %d Takten über %d ms, %d Schläge ausgefallen, "
        "Stillstände ab %d s: %d, längster Stillstand %d ms, längster %d ms.",
        z.ueberzogen, z.takte, msAufgerundet(soll), z.ausgefallen, int64_t{3}, z.stillstaende,
        msAufgerundet(z.laengsterStillstand), msAufgerundet(z.laengster));
  // The driving part belongs to the longest tick; it is not the longest driving part of the
  // window.
  return base::sprintf(
      "Automatik-Takt überzogen: %d von %d Takten über %d ms, %d Schläge ausgefallen, "
      "Stillstände ab %d s: %d, längster Stillstand %d ms, längster %d ms (davon Fahr-Takt %d "
      "ms), dazu Postfach %d ms in der Minute.",
      z.ueberzogen, z.takte, msAufgerundet(soll), z.ausgefallen, int64_t{3}, z.stillstaende,
      msAufgerundet(z.laengsterStillstand), msAufgerundet(z.laengster),
      msAufgerundet(z.laengsterFahr), msAufgerundet(z.postfach));
}

}  // namespace talvor::server
