// The run task of a calibration job: arming the gate, the two rounds of passes with their
// judgement, the merge into the locomotive's gate curve, and the restore and end steps that run
// on every way out.
#include "server/projekt/lauf.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "einheit/einheit.h"
#include "kennlinie/messfahrt.h"
#include "kennlinie/vertrauen.h"
#include "project/fahrzeug.h"
#include "project/zug.h"
#include "server/bus/tachrin.h"
#include "server/einmessen/einmessen.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"

namespace talvor::server {

using namespace std::chrono_literals;
namespace db = sirdal::dravobus;

namespace {

// Key for one step in one direction. The defaulted comparison supplies the equality that std::find
// needs on the queue and the order that std::map needs for erste_.
struct dirStep {
  int64_t step = 0;
  bool fwd = false;
  friend auto operator<=>(const dirStep&, const dirStep&) = default;
};

// A pass reports what its passage wait gathered, with the length of the settle wait.
using passOutcome = einmessWarteErgebnis;

// The pattern goes through einheit::Satz before sprintf fills it, so the placeholders must still
// be in it at that point.
std::string satzF(std::string_view muster) { return einheit::Satz(muster); }

// State of one calibration run. It borrows all its collaborators by reference, so they must
// outlive the object. A step that fails stores its reason in fehler_ and returns; auswerten and
// ende then decide what that means for the result.
class einmessLauf {
 public:
  einmessLauf(Server& s, Einmessen& e, const base::Context& ctx, einmessJob& job,
              const project::Loco& loco, const project::Interface& itf, const db::Client& client,
              const std::vector<int64_t>& steps)
      : s_(s),
        e_(e),
        ctx_(ctx),
        job_(job),
        loco_(loco),
        itf_(itf),
        client_(client),
        steps_(steps),
        ep_{itf.Host, static_cast<int>(itf.Port), itf.Transport} {}

  void laufen();

 private:
  // All-halt takes precedence over the job's own reason. The callers dereference the result
  // without a check, so they rely on a reason being present once the context has ended.
  std::optional<base::Error> abbruch() {
    if (e_.einmessAllHalt()) return base::Error("ALLE-HALT — Lauf beendet, Lok angehalten");
    return e_.abbruchGrund(job_);
  }
  base::Result<passOutcome> pass(int64_t step, int64_t nr, int64_t total, const std::string& phase);
  void schalten(bool laenge, bool toleranz);
  void konfig(const std::function<void(db::TachrinData&)>& fn) {
    updateTachrinConfig(s_, itf_.ID, job_.busAddr, fn);
  }
  std::vector<int64_t>& liste(bool fwd) { return fwd ? vor_ : rueck_; }
  const std::vector<int64_t>& basis(bool fwd) const { return fwd ? basisVor_ : basisRueck_; }
  // Stores an accepted value twice: in the working list that later plausibility checks compare
  // against, and in the job's progress, which auswerten reads back for the merge. The step must
  // lie between 1 and the largest planned step; step 28 lands at index 27. A later value for the
  // same step replaces the earlier one.
  void nehmen(int64_t step, bool fwd, int64_t wert) {
    liste(fwd)[static_cast<size_t>(step - 1)] = wert;
    job_.update([&](einmessProgress& m) {
      json::List<int64_t>& l = fwd ? m.fwd : m.rev;
      if (static_cast<size_t>(step) <= l.size()) l[static_cast<size_t>(step - 1)] = wert;
    });
  }
  // Queues a step and direction at most once; a second request changes nothing, so the first
  // pass's value stays as the one to compare with. An erst of 0 means there is nothing to compare.
  void einreihen(int64_t step, bool fwd, int64_t erst) {
    const dirStep k{step, fwd};
    if (std::find(nach_.begin(), nach_.end(), k) != nach_.end()) return;
    nach_.push_back(k);
    erste_[k] = erst;
  }
  // True if some other step in this direction has a value, from this run or from the existing
  // curve. It need not be adjacent, and the step's own old value does not count.
  bool nachbarDa(int64_t step, bool fwd) const {
    const std::vector<int64_t>& m = fwd ? vor_ : rueck_;
    const std::vector<int64_t>& b = basis(fwd);
    for (size_t i = 0; i < m.size(); ++i)
      if (static_cast<int64_t>(i) + 1 != step && m[i] > 0) return true;
    for (size_t i = 0; i < b.size(); ++i)
      if (static_cast<int64_t>(i) + 1 != step && b[i] > 0) return true;
    return false;
  }
  std::pair<bool, std::string> plausibel(int64_t step, bool fwd, int64_t wert) const {
    return kennlinie::einmessPlausibel(fwd ? vor_ : rueck_, basis(fwd), step, wert);
  }
  void logbuch(const std::string& text, int sev) {
    s_.logbuch().logbuchAppendServer("einmess", "Einmessen " + loco_.Name, text, sev);
  }
  void ersteRunde();
  void nachmessRunde();
  void auswerten();
  void ende();

  Server& s_;
  Einmessen& e_;
  const base::Context& ctx_;
  einmessJob& job_;
  const project::Loco& loco_;
  const project::Interface& itf_;
  const db::Client& client_;
  const std::vector<int64_t>& steps_;
  const db::Endpoint ep_;

  std::optional<base::Error> fehler_;
  // 1 is forwards and -1 backwards. gesendet_ starts at 0, which equals neither, so the first pass
  // always sends the direction before it drives.
  int64_t richtung_ = 1;
  int64_t gesendet_ = 0;
  std::vector<int64_t> plan_;
  int64_t median_ = 0;
  // Lists indexed by step - 1, where 0 means no value. vor_ and rueck_ hold this run's accepted
  // values, the other two the existing curve, which stays empty when the job replaces it.
  std::vector<int64_t> vor_, rueck_, basisVor_, basisRueck_;
  std::vector<dirStep> nach_;
  std::map<dirStep, int64_t> erste_;
  std::vector<int64_t> laengen_;
  int64_t fehlFolge_ = 0;
  // Set when the locomotive seems stuck in the gate. The next reading could then belong to the
  // stuck attempt, so it is not credited to a step.
  bool klemmt_ = false;
  bool andereProbiert_ = false;
  bool fenster_ = false;
  int64_t fensterPaesse_ = 0;
  // True while the module's settings are known and can be written. A failed write clears it as
  // well, which turns later calls of schalten into no-ops.
  bool lesbar_ = false;
  db::TachrinData gelesen_{};
  bool laengeVorher_ = false, tolVorher_ = false, tolJetzt_ = false;
  double scale_ = 87;
  bool wiederherstellen_ = false;
};

// The command carries scale and language along with the two switches, so the values read at the
// start are sent back unchanged. Without a successful read there is nothing valid to send, hence
// the early return.
void einmessLauf::schalten(bool laenge, bool toleranz) {
  if (!lesbar_) return;
  base::Result<void> r =
      client_.SetTachrinSettings(ep_, job_.busAddr, static_cast<uint16_t>(gelesen_.ScaleX10),
                                 static_cast<uint8_t>(gelesen_.Language), laenge, toleranz);
  if (!r) {
    s_.logf(
        "Einmessen: Tachrin-Einstellung ließ sich nicht umschalten (%v) — weiter ohne "
        "Umschalten.",
        r.error());
    lesbar_ = false;
    return;
  }
  // Updated after a successful write only, so laufen can tell from it whether tolerance measuring
  // really went off.
  tolJetzt_ = toleranz;
  konfig([&](db::TachrinData& t) {
    t.LenActive = laenge;
    t.TolActive = toleranz;
  });
}

// Drives one passage and brings the locomotive to a stop again. An error ends the whole run,
// whereas a passage without a reading is a normal result for the caller to judge. Turning
// richtung_ is also left to the caller.
base::Result<passOutcome> einmessLauf::pass(int64_t step, int64_t nr, int64_t total,
                                            const std::string& phase) {
  // These checks come before any drive command, so a cancelled or taken-over run does not set the
  // locomotive moving again.
  if (ctx_.err()) return base::fail(*abbruch());
  if (e_.einmessAllHalt()) return base::fail("ALLE-HALT während des Einmessens — Lauf beendet");
  if (e_.auftragFaehrt(loco_.Address))
    return base::fail("ein Follower-Auftrag hat die Lok übernommen — Einmessen beendet");
  const bool fwd = richtung_ > 0;
  job_.update([&](einmessProgress& m) {
    m.phase = phase;
    m.step = step;
    m.dirFwd = fwd;
    m.pass = nr;
    m.passTotal = total;
    // Counts the passes already finished: pass 1 of 20 gives 0, pass 11 gives (1100 - 100) / 20 =
    // 50.
    if (total > 0) m.percent = (nr * 100 - 100) / total;
    m.status = base::sprintf("%sFahrstufe %d %s — warte auf die Durchfahrt …",
                             phase == "nachmessen" ? "Nachmessen: " : "", step,
                             fwd ? "vorwärts" : "rückwärts");
  });
  // Drops events left over from the previous passage. This has to happen before the drive command,
  // or an old event could be taken for this passage.
  while (job_.events.tryRecv()) {
  }
  // A change of direction is sent at step 0 and given half a second before the speed follows.
  // gesendet_ is set after the pause, so an interrupted change does not count as done.
  if (richtung_ != gesendet_) {
    if (base::Result<void> r = e_.einmessDrive(loco_.ID, loco_.Name, 0, richtung_); !r)
      return base::fail(r.error());
    if (!s_.clock().sleepCtx(ctx_, 500ms)) return base::fail(*abbruch());
    gesendet_ = richtung_;
  }
  if (base::Result<void> r = e_.einmessDrive(loco_.ID, loco_.Name, step, richtung_); !r)
    return base::fail(r.error());
  passOutcome o = einmessAwait(s_.clock(), ctx_, job_, fenster_ ? 6s : 3s, fenster_ ? 6s : 1s);
  // This value serves only to work out the run-on time; the result itself is returned unjudged. A
  // provisional value counts only if the passage was complete.
  const int64_t v = o.kmh10 > 0 ? o.kmh10 : (o.provisional > 0 && o.complete ? o.provisional : 0);
  if (v > 0 && !o.flipped) {
    // Lets the locomotive run on by nachlaufCm before the halt. The result of the sleep is ignored
    // because the halt below has to go out even when the job is cancelled meanwhile.
    const base::Duration t = einmessNachlaufZeit(v, scale_, job_.nachlaufCm);
    if (t > base::Duration{0}) {
      job_.update([&](einmessProgress& m) {
        m.status = base::sprintf("Gemessen — fährt noch %d cm weiter …", job_.nachlaufCm);
      });
      (void)s_.clock().sleepCtx(ctx_, t);
    }
  }
  job_.update([](einmessProgress& m) {
    m.phase = "anhalten";
    m.status = "Anhalten und wenden …";
  });
  if (base::Result<void> r = e_.einmessHalt(loco_.ID, loco_.Name, richtung_); !r)
    return base::fail(base::sprintf("Halt-Befehl kam nicht durch: %v", r.error()));
  // The wait for standstill depends on the configured deceleration, converted here to milliseconds
  // per speed step.
  const int64_t msProStufe =
      project::sekundenNachMsProStufe(loco_.SpeedSteps, loco_.Protocol, loco_.DecelS);
  auto [laenge, fehler] = einmessSettleCollect(s_.clock(), ctx_, job_, step, msProStufe);
  // A length may arrive only during the settle wait. It fills the gap but does not replace one the
  // passage already delivered.
  if (o.lengthMm == 0 && laenge > 0) o.lengthMm = laenge;
  if (fehler) return base::fail(*abbruch());
  if (o.lengthMm > 0) laengen_.push_back(o.lengthMm);
  return o;
}

// Works through the plan, in which each step stands twice. Turning after a passage gives both
// directions: 5, 5, 10, 10 runs as 5 forwards, 5 backwards, 10 forwards, 10 backwards. The index
// stays put when a pass must be repeated.
void einmessLauf::ersteRunde() {
  const int64_t total = static_cast<int64_t>(plan_.size());
  for (size_t i = 0; i < plan_.size();) {
    const int64_t step = plan_[i];
    // Length measuring is switched on once, at the median step, and only if fewer than two lengths
    // have come in by then. It goes off after two lengths or four passes. With steps 5, 10, 15 it
    // opens at the first pass of step 10 and covers at most both passes of 10 and both of 15.
    if (step == median_ && !fenster_ && fensterPaesse_ == 0 && laengen_.size() < 2) {
      schalten(true, false);
      fenster_ = true;
    }
    if (fenster_ && (laengen_.size() >= 2 || fensterPaesse_ >= 4)) {
      schalten(false, false);
      fenster_ = false;
    }
    if (fenster_) ++fensterPaesse_;
    base::Result<passOutcome> r = pass(step, static_cast<int64_t>(i) + 1, total, "fahren");
    if (!r) {
      fehler_ = r.error();
      return;
    }
    const passOutcome& o = *r;
    const bool fwd = richtung_ > 0;
    einmessPassResult rec{.step = step, .dirFwd = fwd, .kmh10 = o.kmh10};
    bool wiederholen = false;
    const auto wende = [&] { richtung_ = -richtung_; };
    // The direction changed during the passage, so no reading is credited, and the same plan entry
    // is driven again the other way round.
    if (o.flipped) {
      rec.note = "Richtung auf Bedienerwunsch gedreht";
      wende();
      wiederholen = true;
      klemmt_ = false;
    } else if (o.kmh10 > 0 && klemmt_) {
      rec.note = base::sprintf(satzF("%.1f km/h verworfen — Zuordnung nach Liegenbleiben "
                                     "unsicher, wird nachgemessen"),
                               einmessTextWert(o.kmh10));
      rec.kmh10 = 0;
      // Queued with 0 rather than the discarded value, since a reading of uncertain origin must
      // not confirm a later one.
      einreihen(step, fwd, 0);
      wende();
      fehlFolge_ = 0;
      klemmt_ = false;
    } else if (o.kmh10 > 0) {
      auto [ok, grund] = plausibel(step, fwd, o.kmh10);
      if (ok) {
        rec.note = base::sprintf(satzF("%.1f km/h"), einmessTextWert(o.kmh10));
        nehmen(step, fwd, o.kmh10);
      } else {
        rec.note = base::sprintf(satzF("⚠ %.1f km/h — %s; wird nachgemessen"),
                                 einmessTextWert(o.kmh10), grund);
        rec.kmh10 = 0;
        // The rejected value is kept for comparison: if the repeat comes out close to it,
        // nachmessRunde accepts it after all.
        einreihen(step, fwd, o.kmh10);
      }
      wende();
      fehlFolge_ = 0;
    } else if (o.provisional > 0 && o.complete) {
      const int64_t p = o.provisional;
      rec.roh = p;
      if (klemmt_) {
        rec.note = base::sprintf(satzF("%.1f km/h (nur vorläufiger Wert) verworfen — Zuordnung "
                                       "nach Liegenbleiben unsicher, wird nachgemessen"),
                                 einmessTextWert(p));
        einreihen(step, fwd, 0);
        klemmt_ = false;
      } else if (auto [ok, grund] = plausibel(step, fwd, p); !ok) {
        rec.note = base::sprintf(satzF("⚠ %.1f km/h — nur vorläufiger Wert und %s: wird "
                                       "nachgemessen"),
                                 einmessTextWert(p), grund);
        einreihen(step, fwd, p);
      } else if (nachbarDa(step, fwd)) {
        // A provisional value is taken only when another step supports it; with nothing to compare
        // against it goes to the second round instead.
        rec.note = base::sprintf(satzF("⚠ %.1f km/h — nur vorläufiger Wert, passt zu den "
                                       "Nachbarstufen: übernommen"),
                                 einmessTextWert(p));
        rec.kmh10 = p;
        nehmen(step, fwd, p);
      } else {
        rec.note = base::sprintf(satzF("⚠ %.1f km/h — nur vorläufiger Wert, noch keine "
                                       "Nachbarstufe zum Vergleich: wird nachgemessen"),
                                 einmessTextWert(p));
        einreihen(step, fwd, p);
      }
      wende();
      fehlFolge_ = 0;
    } else if (o.complete) {
      // The locomotive did get through, so it turns as usual, but the passage counts towards the
      // failures in a row.
      rec.note = "Durchfahrt ohne gültigen Messwert — wird nachgemessen";
      einreihen(step, fwd, 0);
      wende();
      ++fehlFolge_;
    } else if (o.seen) {
      // No turn here: the locomotive may still stand in the gate, so the next pass goes on in the
      // same direction.
      rec.note = "im Tor liegengeblieben? (Sensor aktiv, keine saubere Ausfahrt)";
      einreihen(step, fwd, 0);
      ++fehlFolge_;
      klemmt_ = true;
    } else if (i == 0 && !andereProbiert_) {
      // On the very first pass a standstill may just mean the wrong way round, so the other
      // direction is tried once without using up the plan entry.
      rec.note = "keine Bewegung — probiere die andere Richtung";
      wende();
      andereProbiert_ = true;
      wiederholen = true;
    } else {
      rec.note = "keine Bewegung";
      // Standing still at steps 1 to 5 is not held against the run. It does not reset the counter
      // either; a passage with a value does.
      if (step > 5) ++fehlFolge_;
    }
    job_.update([&](einmessProgress& m) { m.passes.push_back(rec); });
    if (fehlFolge_ >= 3) {
      fehler_ =
          base::Error(base::sprintf("die Lok kam %d-mal in Folge nicht messbar durchs Tor "
                                    "— bitte Gleis und Sensoren prüfen",
                                    fehlFolge_));
      return;
    }
    if (!wiederholen) ++i;
  }
}

// Repeats the queued steps, up to kEinmessExtraDeckel passes. Each pass uses up one of them, even
// when it brings nothing, so the loop ends even if the queue never empties.
void einmessLauf::nachmessRunde() {
  const int64_t planLaenge = static_cast<int64_t>(plan_.size());
  const int64_t total =
      std::min(planLaenge + static_cast<int64_t>(nach_.size()), planLaenge + kEinmessExtraDeckel);
  int64_t extra = 0;
  while (!nach_.empty() && extra < kEinmessExtraDeckel) {
    const bool fwd = richtung_ > 0;
    // Prefers an entry for the current direction. If there is none, the front entry's step is
    // driven in the current direction anyway. With only step 10 backwards queued and the
    // locomotive facing forwards, step 10 is measured forwards, the entry stays, and after the
    // turn the next pass matches it.
    dirStep wahl = nach_.front();
    for (const dirStep& k : nach_)
      if (k.fwd == fwd) {
        wahl = k;
        break;
      }
    const int64_t step = wahl.step;
    base::Result<passOutcome> r = pass(step, planLaenge + extra + 1, total, "nachmessen");
    if (!r) {
      fehler_ = r.error();
      return;
    }
    const passOutcome& o = *r;
    if (o.flipped) {
      richtung_ = -richtung_;
      ++extra;
      continue;
    }
    // Built from the direction actually driven, not from the chosen entry, so a pass the other way
    // round does not strike off an entry it did not measure.
    const dirStep key{step, fwd};
    const int64_t erst = erste_.contains(key) ? erste_[key] : 0;
    const auto it = std::find(nach_.begin(), nach_.end(), key);
    const bool warDa = it != nach_.end();
    // An entry gets one completed attempt; it leaves the queue whether or not a value came out.
    if (warDa) nach_.erase(it);
    int64_t wert = 0;
    std::string zusatz;
    if (o.kmh10 > 0) {
      wert = o.kmh10;
    } else if (o.provisional > 0 && o.complete) {
      wert = o.provisional;
      zusatz = " (nur vorläufiger Wert)";
    }
    einmessPassResult rec{.step = step, .dirFwd = fwd, .kmh10 = wert, .roh = o.provisional};
    if (wert > 0) {
      // Two similar readings outweigh the plausibility check. The allowed gap is 20 or a tenth of
      // the first value, whichever is larger: 400 and 430 differ by 30, within 40, and give the
      // mean 415. From 100 the limit is 20, so 125 is no confirmation and must pass the check
      // below.
      if (erst > 0 && std::abs(wert - erst) <= std::max<int64_t>(20, erst / 10)) {
        const int64_t mittel = (erst + wert) / 2;
        rec.kmh10 = mittel;
        rec.note = base::sprintf(satzF("⚠ bestätigt: 2× ~%.1f km/h — die Lok ist da wirklich so%s"),
                                 einmessTextWert(mittel), zusatz);
        nehmen(step, fwd, mittel);
      } else if (auto [ok, grund] = plausibel(step, fwd, wert); ok) {
        rec.note = erst > 0 ? base::sprintf(satzF("↻ nachgemessen: %.1f statt %.1f km/h%s"),
                                            einmessTextWert(wert), einmessTextWert(erst), zusatz)
                            : base::sprintf(satzF("↻ nachgemessen: %.1f km/h%s"),
                                            einmessTextWert(wert), zusatz);
        nehmen(step, fwd, wert);
      } else {
        // The zero marks the pass as not accepted, while roh keeps any provisional value for the
        // record.
        rec.kmh10 = 0;
        rec.note =
            base::sprintf("2× unplausibel (%s) — wird aus den Nachbarstufen interpoliert", grund);
      }
    } else {
      rec.note = warDa ? "Nachmessen ohne Messwert — wird aus den Nachbarstufen interpoliert"
                       : "Nachmessen ohne Messwert";
    }
    job_.update([&](einmessProgress& m) { m.passes.push_back(rec); });
    // Turn only if the locomotive came through the gate; otherwise it tries again from where it
    // is, in the same direction.
    if (wert > 0 || o.complete) richtung_ = -richtung_;
    ++extra;
  }
  // Steps left over are logged but do not set fehler_, so the run still counts as finished.
  if (!nach_.empty())
    logbuch(base::sprintf("Nachmess-Runde beendet — %d Stufe(n) blieben offen (Deckel %d "
                          "Extra-Durchfahrten); Lücken werden interpoliert.",
                          nach_.size(), kEinmessExtraDeckel),
            1);
}

// Merges the accepted values into the locomotive's curve. It runs after an aborted round too, so
// what was measured up to then is not lost.
void einmessLauf::auswerten() {
  job_.update([](einmessProgress& m) {
    m.phase = "fertig";
    m.status = "Kennlinie wird übernommen …";
  });
  auto [snap, _] = job_.snapshot();
  const std::vector<int64_t> fwd(snap.fwd.begin(), snap.fwd.end());
  const std::vector<int64_t> rev(snap.rev.begin(), snap.rev.end());
  double laengeCm = 0;
  if (!laengen_.empty()) {
    std::vector<int64_t> l = laengen_;
    std::sort(l.begin(), l.end());
    // The median keeps a single outlier from deciding: 118, 120 and 240 give 120 mm, so 12.0 cm.
    // Of two values the larger is taken. Outside 30 to 3000 mm the length stays 0, which means
    // none is written.
    const int64_t mm = l[l.size() / 2];
    if (mm >= 30 && mm <= 3000) laengeCm = static_cast<double>(mm) / 10;
  }
  const int64_t nVor = std::count_if(fwd.begin(), fwd.end(), [](int64_t v) { return v > 0; });
  const int64_t nRueck = std::count_if(rev.begin(), rev.end(), [](int64_t v) { return v > 0; });
  const int64_t n = nVor + nRueck;
  if (n == 0) {
    // An earlier error is kept, since it explains better why nothing was measured.
    if (!fehler_) fehler_ = base::Error("keine einzige gültige Messung — nichts übernommen");
    return;
  }
  kennlinie::einmessMerge merged;
  bool gefunden = false;
  {
    // The run works on its own copy of the locomotive, and the project may have changed meanwhile.
    // So the entry is looked up again by ID, and merge and write happen under one lock.
    base::MutexLock lock(s_.mu);
    for (project::Loco& l : s_.project.Locos) {
      if (l.ID != loco_.ID) continue;
      gefunden = true;
      merged = kennlinie::einmessKurveMergen(
          job_.ersetzen ? project::LocoSpeedCurve{} : l.SpeedCurve, fwd, rev);
      l.SpeedCurve.PerDirection = merged.perDirection;
      l.SpeedCurve.Forward = merged.forward;
      l.SpeedCurve.Reverse = merged.reverse;
      if (merged.reverse.empty()) l.SpeedCurve.Reverse = json::List<int64_t>{};
      l.SpeedCurve.Quelle = merged.quelle;
      if (laengeCm > 0) {
        // The length must be set before the train lengths are derived from it.
        l.LengthCm = laengeCm;
        s_.einmessGuard[l.ID] = einmessLaenge{laengeCm};
        project::ZugLaengenAbleiten(&s_.project);
      }
      break;
    }
  }
  if (!gefunden) {
    fehler_ = base::Error("die Lok ist nicht mehr im Projekt — Messwerte nicht übernommen");
    return;
  }
  // Reached after the lock has been released, and only when the project really changed.
  s_.projektLauf().scheduleFollowerSave();
  const std::string laengeText =
      laengeCm > 0 ? base::sprintf(", Loklänge %.1f cm übernommen", laengeCm) : std::string();
  const std::string eine = !merged.perDirection && (nVor == 0 || nRueck == 0)
                               ? " Nur eine Richtung war messbar — die Kurve gilt für beide."
                               : "";
  logbuch(base::sprintf(job_.ersetzen
                            ? "%s %d neue Messwerte in die Kennlinie eingetragen (die bisherige "
                              "Kennlinie ist ersetzt, Lücken interpoliert)%s.%s"
                            : "%s %d neue Messwerte in die Kennlinie eingetragen (bestehende "
                              "Werte bleiben, Lücken interpoliert)%s.%s",
                        fehler_ ? "TROTZ ABBRUCH —" : "FERTIG —", n, laengeText, eine),
          1);
  const bool mitFehler = fehler_.has_value();
  job_.update([&](einmessProgress& m) {
    m.fwd = merged.forward;
    m.rev = merged.reverse;
    m.lengthCm = laengeCm;
    m.perDirection = merged.perDirection;
    m.saved = true;
    m.status = mitFehler ? "Abgebrochen — das bereits Gemessene wurde übernommen."
                         : "Fertig — Kennlinie geschrieben.";
  });
}

// Common exit of laufen. The order matters: settings are restored first, then the halt is sent,
// the gate disarmed, and the job finished last, when the logbook entry exists.
void einmessLauf::ende() {
  if (wiederherstellen_) schalten(laengeVorher_, tolVorher_);
  const base::Result<void> halt = e_.einmessHalt(loco_.ID, loco_.Name, richtung_);
  (void)client_.SetTachrinActive(ep_, job_.busAddr, false);
  konfig([](db::TachrinData& t) { t.Active = false; });
  // The marker is cleared only if the halt went through. Otherwise it stays, and einmessZeroMarked
  // tries to stop the locomotive when its station next connects.
  if (halt) {
    {
      base::MutexLock lock(s_.mu);
      (void)s_.project.PutSection(kEinmessAbschnitt, einmessRunMarker{});
    }
    s_.projektLauf().scheduleFollowerSave();
  }
  // The logbook's entry first: whoever sees the run's end finds it there.
  if (fehler_) logbuch("ABGEBROCHEN — " + fehler_->message(), 3);
  job_.finish(fehler_);
}

// Sequence of the run: arm, read and switch the settings, plan, measure, merge, end. The steps
// must not be empty, as both the median and the largest are taken from them.
void einmessLauf::laufen() {
  // Starts in the last known direction; anything other than "reverse" counts as forwards.
  richtung_ = s_.lok().lastLocoDir(loco_.Address) == "reverse" ? -1 : 1;
  if (base::Result<void> r = client_.SetTachrinActive(ep_, job_.busAddr, true); !r) {
    fehler_ = base::Error(
        base::sprintf("Tachrin-Messung ließ sich nicht scharf schalten: %v", r.error()));
    return ende();
  }
  konfig([](db::TachrinData& t) { t.Active = true; });
  base::Result<std::optional<db::TachrinData>> gl = client_.ReadTachrinConfig(ep_, job_.busAddr);
  // Two things can go wrong here: the read fails, or it succeeds without an answer from the
  // module. Both leave lesbar_ false.
  if (gl && *gl) {
    lesbar_ = true;
    gelesen_ = **gl;
  } else {
    s_.logf(
        "Einmessen: Tachrin-Einstellung nicht lesbar (%v) — Länge und Toleranz bleiben, wie "
        "sie am Gerät stehen.",
        gl ? base::Error("keine Antwort des Moduls") : gl.error());
  }
  // The module's scale is given in tenths, so 870 becomes 87.0. If it is missing or below 1, the
  // project's value is used.
  if (lesbar_ && gelesen_.ScaleX10 >= 1) {
    scale_ = static_cast<double>(gelesen_.ScaleX10) / 10;
  } else {
    base::MutexLock lock(s_.mu);
    scale_ = kennlinie::anlagenNenner(s_.project);
  }
  laengeVorher_ = lesbar_ && gelesen_.LenActive;
  tolVorher_ = lesbar_ && gelesen_.TolActive;
  tolJetzt_ = tolVorher_;
  // Sorted as a copy, because the plan keeps the order in which the steps were handed in.
  std::vector<int64_t> sortiert = steps_;
  std::sort(sortiert.begin(), sortiert.end());
  median_ = sortiert[sortiert.size() / 2];
  schalten(false, false);
  if (tolVorher_ && !tolJetzt_)
    logbuch(
        "Toleranzmessung am Tachrin war an — für das Einmessen ausgeschaltet, danach wieder "
        "an.",
        1);
  else if (tolJetzt_)
    logbuch(
        "Toleranzmessung am Tachrin ist an und ließ sich nicht abschalten — ungültig "
        "markierte Werte werden an den Nachbarstufen geprüft.",
        2);
  // Set only now, once the previous settings are known; the early exit above has nothing to
  // restore.
  wiederherstellen_ = true;
  for (int64_t s : steps_) {
    plan_.push_back(s);
    plan_.push_back(s);
  }
  const size_t maxStep = static_cast<size_t>(sortiert.back());
  vor_.assign(maxStep, 0);
  rueck_.assign(maxStep, 0);
  // The existing curve serves as comparison for the plausibility checks. A curve without separate
  // directions supplies its forward values for both.
  if (!job_.ersetzen) {
    base::MutexLock lock(s_.mu);
    for (const project::Loco& l : s_.project.Locos)
      if (l.ID == loco_.ID) {
        basisVor_.assign(l.SpeedCurve.Forward.begin(), l.SpeedCurve.Forward.end());
        if (l.SpeedCurve.PerDirection)
          basisRueck_.assign(l.SpeedCurve.Reverse.begin(), l.SpeedCurve.Reverse.end());
        else
          basisRueck_ = basisVor_;
        break;
      }
  }
  ersteRunde();
  // The second round is skipped after an error, but auswerten and ende run regardless.
  if (!fehler_ && !nach_.empty()) nachmessRunde();
  auswerten();
  ende();
}

}  // namespace

// Runs the whole job and returns when it has ended. The parameters are taken by value because the
// run object only refers to them; the shared pointers keep job and client alive until then.
void Einmessen::einmessRun(const base::Context& ctx, std::shared_ptr<einmessJob> job,
                           project::Loco loco, project::Interface itf,
                           std::shared_ptr<const db::Client> client, std::vector<int64_t> steps) {
  einmessLauf lauf(s_, *this, ctx, *job, loco, itf, *client, steps);
  lauf.laufen();
}

}  // namespace talvor::server
