/*
 * Decides whether the time a train took through a block may count as a speed measurement, and
 * notes why it may not. Commands and decisions of the follower go through
 * messFensterNachEntscheidung and messFensterNachBefehl into messFensterStoeren, which marks the
 * windows dirty and keeps a reason. When the block is left, messGueltig runs armWindowReject first
 * and then its own speed and settling checks. An empty string means the measurement is accepted,
 * any other text is the reason for refusing it.
 */
#include "kennlinie/fenster.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/messung.h"

namespace talvor::kennlinie {

namespace {

// The recorded reason belongs to the window anchored at `seit`.
bool grundGilt(const followerTrainState& st, base::Time seit) {
  // A reason stamped exactly at the anchor still counts; an older one belongs to an earlier window
  // and may be overwritten.
  return !st.MessStoerGrund.empty() && !st.MessStoerTs.before(seit);
}

}  // namespace

double sinceStepS(base::Time anchor, base::Time stepTs) {
  if (anchor.isZero() || stepTs.isZero() || !anchor.after(stepTs)) return 0;
  return std::chrono::duration<double>(anchor.sub(stepTs)).count();
}

void messFensterStoeren(followerTrainState* st, std::string_view grund, base::Time now) {
  if (st == nullptr) return;
  st->ArmDirty = true;
  st->SegDirty = true;
  // Both windows become dirty on each call, but a later disturbance does not replace the first
  // reason, which is the one that spoiled the measurement.
  if (grundGilt(*st, st->AnchorTs)) return;
  st->MessStoerGrund = std::string(grund);
  st->MessStoerTs = now;
}

void messFensterNachBefehl(followerTrainState* st, int64_t step, base::Time now) {
  if (st == nullptr) return;
  // A step below 1 means no window is armed, and repeating the window's own step disturbs nothing.
  if ((st->ArmStep >= 1 && st->ArmStep != step) || (st->SegStep >= 1 && st->SegStep != step))
    messFensterStoeren(st, base::sprintf("eigener Fahrbefehl FS %d im Messfenster", step), now);
}

void messFensterNachEntscheidung(followerTrainState* st, base::Time now,
                                 std::optional<int64_t> befehlStufe, bool endetAuftrag,
                                 std::string_view grund) {
  if (st == nullptr || !befehlStufe) return;
  // Only a stop that ends the order brings its own reason, and it disturbs even when no window is
  // armed. Other commands go through the comparison of steps.
  if (endetAuftrag && *befehlStufe == 0 && !grund.empty())
    messFensterStoeren(st, grund, now);
  else
    messFensterNachBefehl(st, *befehlStufe, now);
}

bool messEingeschwungen(base::Time anchor, base::Time stepTs, bool rampe) {
  const double s = sinceStepS(anchor, stepTs);
  // An unknown step time gives 0 and counts as settled. After 2 s a train with a ramp is settled
  // (1.5 s), one without is not (3 s).
  return s <= 0 || s >= (rampe ? kEinschwingenMitRampeS : kEinschwingenOhneRampeS);
}

std::string armWindowReject(const followerTrainState& st, int64_t step, int64_t dir,
                            bool eichAktiv, double dtS) {
  if (st.ArmStep <= 0) return "kein Messfenster — der Zug stand beim Einfahren in den Block";
  if (st.ArmBlock != st.BlockID)
    return "Messfenster gehoert zu Block " + st.ArmBlock + ", der Zug ist inzwischen in " +
           st.BlockID;
  if (st.ArmDirty) {
    std::string r = "Fahrstufe oder Richtung wurde waehrend der Blockfahrt geaendert (Regelung, "
                    "Regler oder Wende)";
    if (grundGilt(st, st.AnchorTs)) r += " — " + st.MessStoerGrund;
    return r;
  }
  if (step != st.ArmStep) return base::sprintf("Fahrstufe wechselte %d → %d", st.ArmStep, step);
  if (dir != st.ArmDir) return "Fahrtrichtung wechselte waehrend der Blockfahrt";
  // Both bounds are exclusive: exactly 0.05 s or 3600 s is refused.
  if (dtS <= kBlockMesszeitMinS) return base::sprintf("zu kurz gemessen (%.2f s)", dtS);
  if (dtS >= kBlockMesszeitMaxS) return base::sprintf("zu lang gemessen (%.0f s)", dtS);
  if (eichAktiv) return "Eichfahrt laeuft — dabei wird bewusst nicht gelernt";
  return "";
}

std::string messGueltig(const followerTrainState& st, int64_t step, int64_t dir, bool eichAktiv,
                        bool rampe, double dtS, double distCm) {
  if (std::string r = armWindowReject(st, step, dir, eichAktiv, dtS); !r.empty()) return r;
  // Without a known distance the speed check is skipped. 100 cm in 0.1 s would be 1000 cm/s and is
  // refused.
  if (distCm > 0 && dtS > 0) {
    const double v = distCm / dtS;
    if (v < kGrobMinCmS || v > static_cast<double>(kGrobMaxCmS))
      return base::sprintf("ausserhalb der Grobschranke (%.1f cm/s, erlaubt %.1f–%d)", v,
                           kGrobMinCmS, kGrobMaxCmS);
  }
  if (messEingeschwungen(st.AnchorTs, st.StepTs, rampe)) return "";
  return base::sprintf("noch nicht eingeschwungen (Stufe lief beim Einfahren erst %.1f s, noetig "
                       "%.1f s)",
                       sinceStepS(st.AnchorTs, st.StepTs),
                       rampe ? kEinschwingenMitRampeS : kEinschwingenOhneRampeS);
}

double vKurveFuerStufe(const TrainLearnedCurve* c, int64_t step) {
  const double v = followerCmSForStep(c, step);
  if (c == nullptr) return v;
  double top = 0;
  for (const auto& [k, n] : c->Samples) {
    if (n <= 0) continue;
    if (auto h = c->Hand.find(k); h != c->Hand.end() && h->second) continue;
    if (auto it = c->CmPerS.find(k); it != c->CmPerS.end()) top = std::max(top, it->second);
  }
  // Beyond the measured steps the curve may run at most 30 % above the fastest sampled step not
  // set by hand: with 40 cm/s there, 70 becomes 52.
  return top > 0 ? std::min(v, 1.3 * top) : v;
}

bool stufeTragfaehig(const TrainLearnedCurve* c, int64_t step, bool forward, int64_t n) {
  if (c == nullptr || step <= 0) return false;
  if (stufeGemessen(c, step, forward) || stufeStartwert(c, step)) return true;
  n = n < 2 ? 28 : std::min<int64_t>(n, 126);
  // The search width grows with the step count: 1 for 28 steps, 4 for 126.
  const int64_t breite = std::max<int64_t>(1, n / 28);
  return stuetzGesetztAb(c, step, forward, breite, 1).gefunden;
}

}  // namespace talvor::kennlinie
