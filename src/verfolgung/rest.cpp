/*
 * Learns a step's speed from the tail of a block run, between the last sensor edge and the entry
 * into the next block, and announces the phase in which a train measures its low steps. In
 * learnRestWindow the early gates return false with a reason and log no record; the later ones
 * return true and put their refusal into the curve log. Only a value that clears both is learned
 * and a save requested. sprossenLogbuch works apart from that, on a flag in the tracking state.
 */
#include "verfolgung/rest.h"

#include <chrono>

#include "base/format.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/fenster.h"
#include "kennlinie/kurvenlog.h"
#include "kennlinie/vertrauen.h"
#include "project/kurven.h"

namespace talvor::verfolgung {

namespace {

void zeile(const messUmgebung& u, const std::string& z) {
  if (u.log) u.log(z);
}

void eintragen(const messUmgebung& u, kennlinie::curveSample s) {
  if (u.curveLogAdd) u.curveLogAdd(std::move(s));
}

}  // namespace

std::pair<bool, std::string> learnRestWindow(const messUmgebung& u, project::File& file,
                                             const project::Train& train,
                                             follower::followerTrainState& st,
                                             const follower::FollowerBlock& left, int64_t fromEnd,
                                             const std::string& entered,
                                             const follower::FollowerHop* hop, int64_t step,
                                             int64_t dir, base::Time now) {
  if (train.ID.empty() || left.ID.empty() || left.CmLen <= 0) return {false, "kein Block bekannt"};
  if (left.NoMeasure) return {false, "Block ist von der Einmessung ausgeschlossen"};
  if (st.SegStep < 1) return {false, "im Block war nie ein Abschnitts-Fenster scharf"};
  if (st.SegTs.isZero()) return {false, "kein Anker im Block"};
  if (st.SegDirty) {
    std::string grund = "seit dem Stufenwechsel kam keine Melderflanke mehr";
    // A disturbance is quoted only when it is not older than the anchor; an earlier one did not
    // touch this stretch.
    if (!st.MessStoerGrund.empty() && !st.MessStoerTs.before(st.SegTs))
      grund += " — " + st.MessStoerGrund;
    return {false, grund};
  }
  // The speed is an average over the whole stretch, so it belongs to one step only if that step
  // ran from anchor to exit.
  if (st.SegStep != step)
    return {false, base::sprintf("Stufe wechselte auch nach der letzten Flanke noch (%d → %d)",
                                 st.SegStep, step)};
  if (u.eichActiveFor && u.eichActiveFor(train.ID)) return {false, "Eichfahrt"};
  // SegCm counts from end 0. With the anchor at 30 cm in a 100 cm block, an exit by end 0 leaves
  // 30 cm to run, one by end 1 leaves 70.
  const double r = fromEnd == 0 ? st.SegCm : left.CmLen - st.SegCm;
  if (r <= 0) return {false, "die letzte Flanke lag schon am Ausfahrt-Ende"};
  const double conn = hop != nullptr ? hop->ConnCm : 0;
  const double d = conn + r;
  if (d < kRestMinCm)
    return {false, base::sprintf("Reststück zu kurz (%.1f cm, nötig sind %.0f)", d, kRestMinCm)};
  const double t = std::chrono::duration<double>(now.sub(st.SegTs)).count();
  if (t < kennlinie::kBlockMesszeitMinS || t > kennlinie::kBlockMesszeitMaxS)
    return {false, base::sprintf("Messzeit außerhalb der Schranken (%.2f s)", t)};

  // With 70 cm of rest, a connection of 30 cm and 5 s this gives 100 / 5 = 20 cm/s. The time
  // bounds have to be checked before this division.
  const double v = d / t;
  const project::Loco* leit = kennlinie::leitLok(file, train);
  kennlinie::curveSample s;
  s.Source = "rest";
  s.Train = train.ID;
  s.Name = train.Name;
  s.Step = st.SegStep;
  s.CmS = v;
  s.Dist = d;
  s.Dt = t;
  s.BlockCm = left.CmLen;
  s.ConnCm = conn;
  s.SpanCm = r;
  s.SinceStep = kennlinie::sinceStepS(st.SegTs, st.StepTs);
  s.Where = base::sprintf("%s ab %.0f cm > %s", left.ID, st.SegCm, entered);
  std::tie(s.Vias, s.ViaIDs) = kennlinie::viaInfo(hop);
  // Read before anything is learned, so that the record shows the old value beside the new one.
  const project::TrainLearnedCurve* vorher =
      leit != nullptr ? project::LokKurve(&file, leit->ID) : nullptr;
  s.Prev = kennlinie::followerCmSForStep(vorher, st.SegStep);
  // True here means the case is dealt with and recorded, not that something was learned; the
  // reason goes into the log record and the returned text stays empty.
  auto abgelehnt = [&](std::string grund) {
    s.Reject = std::move(grund);
    eintragen(u, s);
    return std::pair<bool, std::string>{true, ""};
  };
  if (u.kuerzlichFremd && u.kuerzlichFremd(leit != nullptr ? leit->Address : 0))
    return abgelehnt("fremde Fahrstufen-Skala (extern gefahren) — Stufe nicht belastbar");
  if (v < kennlinie::kGrobMinCmS || v > static_cast<double>(kennlinie::kGrobMaxCmS))
    return abgelehnt(base::sprintf("ausserhalb der Grobschranke (%.1f–%d cm/s)",
                                   kennlinie::kGrobMinCmS, kennlinie::kGrobMaxCmS));
  const bool rampe = u.accelMs && u.accelMs(train) > 0;
  // What counts is how long the step had run at the anchor, where the stretch begins, not at the
  // exit: a train still accelerating there would pull the average down.
  if (!kennlinie::messEingeschwungen(st.SegTs, st.StepTs, rampe))
    return abgelehnt(base::sprintf(
        "noch nicht eingeschwungen (Stufe lief an der letzten Flanke erst %.1f s)", s.SinceStep));
  // Stands before the call that hands out a writable curve, so with learning off the measurement
  // ends as a log record.
  if (u.darfLernen && !u.darfLernen(train)) return abgelehnt(std::string(kennlinie::kEinlernenAus));
  project::TrainLearnedCurve* curve = kennlinie::zugKurveAnlegen(file, train);
  if (curve == nullptr) return {true, ""};
  const kennlinie::Nachbarn nb = kennlinie::learnNeighbourPlausible(curve, st.SegStep, v);
  if (!nb.plausibel)
    return abgelehnt(
        base::sprintf("Nachbar-Tor (gemessene Nachbarn %.1f–%.1f cm/s)", nb.unten, nb.oben));
  s.Taken = true;
  eintragen(u, s);
  // Direction 0 counts as forward.
  if (u.lerneStufe) u.lerneStufe(curve, st.SegStep, dir >= 0, "rest", v);
  zeile(u, base::sprintf("REST-FENSTER: %s FS %d — %.1f cm ab der letzten Melderflanke in %.1f s "
                         "= %.2f cm/s. Gelernt (die volle Blockfahrt war durch einen "
                         "Stufenwechsel unbrauchbar).",
                         train.Name, st.SegStep, d, t, v));
  if (u.scheduleFollowerSave) u.scheduleFollowerSave();
  return {true, ""};
}

// SprossenGemeldet remembers that the start was announced: repeated calls during the phase stay
// silent, and an end message comes only after an announced start.
void sprossenLogbuch(const messUmgebung& u, const project::File& file, const project::Train& train,
                     follower::followerTrainState& st, const follower::goOrder* order) {
  const project::Loco* leit = kennlinie::leitLok(file, train);
  const project::TrainLearnedCurve* curve =
      leit != nullptr ? project::LokKurve(&file, leit->ID) : nullptr;
  if (st.SprossenUnten && !st.SprossenGemeldet) {
    st.SprossenGemeldet = true;
    zeile(u, base::sprintf("EINLERNEN: %s misst die unteren Fahrstufen (jetzt FS %d) und fährt "
                           "dafür absichtlich langsam.",
                           train.Name, st.LearnProbeStep));
    if (u.logbuch)
      u.logbuch("einmess", train.Name,
                base::sprintf("misst seine unteren Fahrstufen und fährt dafür absichtlich "
                              "langsam — je Block eine Stufe tiefer, jetzt Fahrstufe %d",
                              st.LearnProbeStep),
                1);
  } else if (st.SprossenGemeldet && st.CurveUntenOk) {
    st.SprossenGemeldet = false;
    const int64_t bis = kennlinie::curveAnchors(curve, order != nullptr ? order->MaxStep : 0).unten;
    zeile(u, base::sprintf("EINLERNEN: %s — untere Fahrstufen gemessen bis FS %d, wieder normales "
                           "Tempo.",
                           train.Name, bis));
    if (u.logbuch)
      u.logbuch("einmess", train.Name,
                base::sprintf("untere Fahrstufen gemessen bis Fahrstufe %d — fährt wieder im "
                              "normalen Tempo",
                              bis),
                1);
  } else if (st.SprossenGemeldet && curve != nullptr && curve->Einlernen && !*curve->Einlernen) {
    // Learning was switched off in mid-phase: the flag drops without an end message, so a later
    // phase can announce itself again. An unset Einlernen does not count as switched off.
    st.SprossenGemeldet = false;
  }
}

}  // namespace talvor::verfolgung
