/*
 * Judges a timed run over a block or over a part of one and feeds its speed into the train's
 * learned curve when it is plausible. For a block, transitMessung does everything in one pass. For
 * a section, segmentTore checks the run without touching the project, and segmentLernen takes its
 * result on to the curve. The train state carries the trust count and the last warned hop from one
 * run to the next. Services of the engine come in through messUmgebung, where each function may be
 * unset and is tested before its call.
 */
#include "verfolgung/messung.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/fenster.h"
#include "kennlinie/vertrauen.h"
#include "project/kurven.h"

namespace talvor::verfolgung {

using kennlinie::curveSample;

namespace {

// Below this a segment is too short to tell a speed.
constexpr double kSegmentMinCm = 10;
// Below this the position has hardly moved since the window opened, and the run is dropped without
// a record; from here up to 10 cm it is refused with one.
constexpr double kSegmentMindestCm = 1;

void rufen(const messUmgebung& u, const std::string& zeile) {
  if (u.log) u.log(zeile);
}

void eintragen(const messUmgebung& u, curveSample s) {
  if (u.curveLogAdd) u.curveLogAdd(std::move(s));
}

void buchen(const messUmgebung& u, const std::string& kind, const std::string& name,
            const std::string& text, int64_t sev) {
  if (u.logbuch) u.logbuch(kind, name, text, sev);
}

// A query that is not set answers no.
bool frag(const std::function<bool(const std::string&)>& f, const std::string& train) {
  return f && f(train);
}

double sekunden(base::Duration d) { return std::chrono::duration<double>(d).count(); }

int64_t leitAdresse(const project::File& file, const project::Train& train) {
  const project::Loco* l = kennlinie::leitLok(file, train);
  return l ? l->Address : 0;
}

}  // namespace

std::optional<transitZeit> transitErwartung(double distCm, double vCmS) {
  if (distCm <= 0 || vCmS <= 0) return std::nullopt;
  transitZeit z;
  z.W = distCm / vCmS;
  // The tolerance is 15 % of the expected time but at least half a second: 200 cm at 20 cm/s gives
  // 10 s ± 1.5 s, 40 cm gives 2 s ± 0.5 s.
  z.X = std::max(0.15 * z.W, 0.5);
  return z;
}

transitUrteil transitBeurteilen(double dtS, double distCm, double vCmS) {
  std::optional<transitZeit> z = transitErwartung(distCm, vCmS);
  if (!z || dtS <= 0) return transitUrteil::keins;
  // Rounded to the microsecond so that the tolerance's edges hold for times given in tenths.
  auto rund = [](double x) { return std::round(x * 1e6) / 1e6; };
  const double t = rund(dtS);
  // Both edges count as fitting. With 10 s ± 1.5 s, 8.4 s is too fast, 8.5 s to 11.5 s fits and
  // 11.6 s is slow.
  if (t < rund(z->W - z->X)) return transitUrteil::schnell;
  if (t <= rund(z->W + z->X)) return transitUrteil::passt;
  return transitUrteil::langsam;
}

bool laengenWaechterPasst(double gemessenCmS, double referenzCmS) {
  // Without a reference there is nothing to compare with, so the guard lets the run pass. A
  // reference of 20 cm/s accepts 14 to 26 cm/s, edges included.
  if (referenzCmS <= 0) return true;
  auto rund = [](double x) { return std::round(x * 1e9) / 1e9; };
  const double v = rund(gemessenCmS);
  return v >= rund(0.7 * referenzCmS) && v <= rund(1.3 * referenzCmS);
}

// The order matters: exclusion, emergency brake, validity, length guard, trust, permission to
// learn, neighbour gate. Each stage relies on the ones before it, and the curve is written only
// after the last.
void transitMessung(project::File& file, const transitEingabe& e, const messUmgebung& u) {
  if (!e.train || !e.st || !e.left) return;
  const project::Train& train = *e.train;
  follower::followerTrainState& st = *e.st;
  const follower::FollowerBlock& left = *e.left;
  // Without an anchor time there is no passage to time.
  const double dt = st.AnchorTs.isZero() ? 0 : sekunden(e.now.sub(st.AnchorTs));
  const double conn = e.hop ? e.hop->ConnCm : 0;
  // The run covers the left block and the connection to the next one. Without a block length the
  // distance is 0, so that the connection alone is not taken for the whole way.
  const double dist = left.CmLen > 0 ? left.CmLen + conn : 0;
  const double gemessen = dt > 0 ? dist / dt : 0;
  // The speed is booked under the step kept in the train state, not under the locomotive's present
  // step, which goes into the validity check.
  const int64_t step = st.ArmStep;
  const bool forward = e.lok.Dir >= 0;
  const std::string hopKey = left.ID + ">" + e.entered;
  auto keinMess = [&](const std::string& grund) {
    eintragen(u, kennlinie::keinMessSample(train.ID, st, &left, e.entered, grund, dt, e.hop));
  };
  // An exclusion is only noted at first, because the emergency brake below must still see runs
  // over excluded blocks.
  bool ausgeschlossen = false;
  if (left.NoMeasure) {
    keinMess("Block ist von der Einmessung ausgeschlossen");
    ausgeschlossen = true;
  } else if (e.nachpruefung) {
    keinMess("Vorrücken nachgeholt (Zeugen-Nachprüfung) — Zeitbasis der Blockfahrt unsicher");
    ausgeschlossen = true;
  }
  if (u.einmessNotbremse) {
    const std::string label = u.blockLabel ? u.blockLabel(e.entered) : e.entered;
    std::string text = u.einmessNotbremse(st, e.entered, label, dist, dt);
    // An empty answer means no brake and leaves a reason stored earlier in the state untouched.
    if (!text.empty()) {
      st.MessNotbremse = text;
      rufen(u, base::sprintf("MESSFAHRT-NOTBREMSE: %s — %s", train.Name, text));
    }
  }
  if (ausgeschlossen) return;
  const bool eich = frag(u.eichActiveFor, train.ID);
  const bool rampe = u.accelMs && u.accelMs(train) > 0;
  std::string grund = kennlinie::messGueltig(st, e.lok.Step, e.lok.Dir, eich, rampe, dt, dist);
  // Asked only when no reason has been found yet, so the first reason is the one that gets logged.
  if (grund.empty() && u.kuerzlichFremd && u.kuerzlichFremd(leitAdresse(file, train)))
    grund = "fremde Fahrstufen-Skala (extern gefahren) — Stufe nicht belastbar";
  // An invalid run may still be used in part: when the rest window reports success, this function
  // adds no refusal of its own. Otherwise its explanation, if any, is appended to the reason.
  if (!grund.empty()) {
    std::pair<bool, std::string> rest{false, ""};
    if (u.learnRestWindow)
      rest = u.learnRestWindow(train.ID, st, left, e.fromEnd, e.entered, e.hop, e.lok.Step,
                               e.lok.Dir, e.lok.Emergency, e.now);
    if (rest.first) return;
    if (!rest.second.empty()) grund += " · Rest-Fenster: " + rest.second;
    keinMess(grund);
    return;
  }
  if (left.CmLen <= 0 || dist <= 0) return;
  project::TrainLearnedCurve* curve = kennlinie::zugKurveAnlegen(file, train);
  if (!curve) return;
  const std::string key = kennlinie::stufenSchluessel(step);
  curveSample s;
  s.Source = "block";
  s.Train = train.ID;
  s.Step = step;
  s.CmS = gemessen;
  s.Dist = dist;
  s.Dt = dt;
  s.BlockCm = left.CmLen;
  s.ConnCm = conn;
  s.SinceStep = kennlinie::sinceStepS(st.AnchorTs, st.StepTs);
  s.Where = hopKey;
  std::tie(s.Vias, s.ViaIDs) = kennlinie::viaInfo(e.hop);
  // Looked up without writing: the table's readers then look at the learnt entry alone.
  const project::StufenTabelle<double>& werte = curve->CmPerS;
  if (auto p = werte.find(key); p != werte.end()) s.Prev = p->second;
  // During a measuring run the reference is set to 0, which switches the length guard off.
  const double ref = frag(u.messfahrtAktivFor, train.ID)
                         ? 0
                         : kennlinie::projectLocoRefCmS(file, train, step, forward);
  const bool guardOk = laengenWaechterPasst(gemessen, ref);
  const int64_t stufen = u.leadStufen ? u.leadStufen(train) : 0;
  // Trust is judged only when the length guard agrees. Otherwise a wrongly entered block length
  // would count against the curve.
  if (guardOk && kennlinie::stufeTragfaehig(curve, step, forward, stufen)) {
    const double v = kennlinie::vKurveFuerStufe(curve, step);
    const transitUrteil urteil = transitBeurteilen(dt, dist, v);
    const double w = v > 0 ? dist / v : 0;
    if (urteil == transitUrteil::schnell) {
      // One fast run may be chance; the second sets the distrust flag, and the message goes out
      // only at that change. A slow run alters neither count nor flag, a fitting one clears both.
      ++st.TrustBad;
      if (!st.Distrust && st.TrustBad >= 2) {
        st.Distrust = true;
        rufen(u, base::sprintf(
                     "VERTRAUENS-DECKEL AN: %s — %d× in Folge real SCHNELLER als die Kennlinie "
                     "(FS %d, zuletzt %.1f s früher am Melder als erwartet) → "
                     "Schrittgeschwindigkeit + Halte-Reserve, bis eine Messung wieder passt.",
                     train.Name, st.TrustBad, step, w - dt));
      }
    } else if (urteil == transitUrteil::passt) {
      if (st.Distrust)
        rufen(u, base::sprintf("VERTRAUENS-DECKEL GELÖST: %s — Messung passt wieder (%.1f s "
                               "Abweichung).",
                               train.Name, std::abs(dt - w)));
      st.TrustBad = 0;
      st.Distrust = false;
    }
  }
  if (!guardOk) {
    // The block length at which the reference speed would be right. With 20 cm/s, 10 s and a
    // connection of 10 cm that is 190 cm; an entered length of 90 cm measures only 10 cm/s and is
    // refused.
    const double scheinbar = ref * dt - conn;
    s.Reject = base::sprintf("Längen-Wächter (Lok-Referenz %.1f cm/s)", ref);
    eintragen(u, s);
    rufen(u, base::sprintf("LÄNGEN-WÄCHTER: Hop %s→%s NICHT gelernt — gemessen %.1f cm/s, "
                           "Lok-Einmessung sagt %.1f (FS %d). Die Strecke wirkt wie ~%.0f cm "
                           "statt eingetragener %.0f — Block-Länge prüfen (Eichfahrt)!",
                           left.ID, e.entered, gemessen, ref, step, scheinbar, left.CmLen));
    // The curve log gets each refusal, the logbook only one as long as the same hop stays the last
    // one warned about.
    if (st.LenWarnHop != hopKey) {
      st.LenWarnHop = hopKey;
      buchen(u, "block", train.Name,
             base::sprintf("Strecke %s→%s wirkt wie ~%.0f cm statt eingetragener %.0f cm — "
                           "Länge prüfen (Eichfahrt). Die Lok ist eingemessen; diese Messung "
                           "zählt nicht gegen sie, die Fahrt geht normal weiter.",
                           left.ID, e.entered, scheinbar, left.CmLen),
             2);
    }
    return;
  }
  // Checked after the trust judgement, so a train that may not learn still has its curve watched.
  if (u.darfLernen && !u.darfLernen(train)) {
    s.Reject = std::string(kennlinie::kEinlernenAus);
    eintragen(u, s);
    return;
  }
  const kennlinie::Nachbarn nb = kennlinie::learnNeighbourPlausible(curve, step, gemessen);
  if (nb.plausibel) {
    s.Taken = true;
    const double prev = s.Prev;
    eintragen(u, s);
    if (u.lerneStufe) u.lerneStufe(curve, step, forward, "block", gemessen);
    // The same speed is also entered under the hop, beside the value of the step.
    kennlinie::applyCappedMeanHop(curve, hopKey, step, gemessen);
    // Reports only when the old value would have missed the time by 0.3 s or more: 200 cm at 20
    // cm/s expects 10 s, so 10.5 s is reported as the model being too early.
    if (prev > 0 && std::abs(dt - dist / prev) >= 0.3)
      rufen(u, base::sprintf("Follower: %s virtuell %.1f s %s — Kennlinie FS %d angepasst.",
                             train.Name, std::abs(dt - dist / prev),
                             dt > dist / prev ? "zu früh" : "zu spät", step));
    return;
  }
  s.Reject = base::sprintf("Nachbar-Tor (gemessene Nachbarn %.1f–%.1f cm/s)", nb.unten, nb.oben);
  eintragen(u, s);
  rufen(u, base::sprintf("KENNLINIEN-TOR: %s FS %d — %.1f cm/s NICHT gelernt (gemessene Nachbarn "
                         "liegen bei %.1f–%.1f). Verdacht: Melder-Zeit, nicht Tempo.",
                         train.Name, step, gemessen, nb.unten, nb.oben));
  // The prefix keeps this warning apart from a length warning for the same hop, as both share one
  // field.
  if (st.LenWarnHop != "kt:" + hopKey) {
    st.LenWarnHop = "kt:" + hopKey;
    buchen(u, "block", train.Name,
           base::sprintf("Messung auf %s→%s verworfen: %.1f cm/s bei Fahrstufe %d, die "
                         "Nachbarstufen liegen bei %.1f–%.1f. So ein Sprung ist fast immer eine "
                         "verrutschte Melder-Zeit — die Kennlinie bleibt sauber, die Fahrt geht "
                         "normal weiter.",
                         left.ID, e.entered, gemessen, step, nb.unten, nb.oben),
           2);
  }
}

namespace {

// The section at the middle of two positions: its address, the block length and its length.
struct segPlan {
  std::string addr;
  double blockCm = 0;
  double spanCm = 0;
};

// The middle is used because the two positions often lie on section edges, which belong to two
// sections at once: 50 and 100 give 75. When no section holds it, the address stays empty and the
// span 0, while the block length is still filled in.
segPlan segPlanLen(const follower::FollowerBlock* block, double von, double bis) {
  segPlan p;
  if (!block) return p;
  p.blockCm = block->CmLen;
  std::optional<std::vector<follower::MelderSpan>> spans = follower::MelderSpans(block);
  if (!spans) return p;
  const double mitte = (von + bis) / 2;
  for (const follower::MelderSpan& s : *spans)
    if (s.FromCm <= mitte && mitte <= s.ToCm) {
      p.addr = s.Melder.Addr;
      p.spanCm = s.ToCm - s.FromCm;
      break;
    }
  return p;
}

}  // namespace

// The sample is filled as far as possible before the first check, so that a refusal shows the
// distance, time and place it was based on. The project is not needed here.
segmentTor segmentTore(const segmentEingabe& e, const messUmgebung& u) {
  segmentTor r;
  if (!e.st) return r;
  const follower::followerTrainState& st = *e.st;
  // Positions fall when the train runs toward end 0, so the distance is taken without its sign.
  const double d = std::abs(e.neuCm - st.SegCm);
  const bool hatTs = !st.SegTs.isZero();
  const double t = hatTs ? sekunden(e.now.sub(st.SegTs)) : 0;
  const segPlan plan = segPlanLen(e.block, st.SegCm, e.neuCm);
  curveSample s;
  s.Source = "segment";
  s.Train = e.trainID;
  s.Step = st.SegStep;
  s.Dist = d;
  s.Where = base::sprintf("%s %.0f→%.0f cm", st.BlockID, st.SegCm, e.neuCm);
  s.SinceStep = kennlinie::sinceStepS(st.SegTs, st.StepTs);
  if (hatTs) {
    s.Dt = t;
    if (t > 0) s.CmS = d / t;
  }
  s.BlockCm = plan.blockCm;
  s.SpanCm = plan.spanCm;
  s.Melder = plan.addr;
  auto ab = [&](std::string grund) {
    // A window opened at step 0 measured no driving, so its refusal leaves no record.
    if (st.SegStep > 0) {
      s.Reject = std::move(grund);
      eintragen(u, s);
    }
    return r;
  };
  if (e.block && e.block->NoMeasure) return ab("Block ist von der Einmessung ausgeschlossen");
  if (!hatTs) return ab("kein Abschnitts-Fenster offen");
  if (st.SegDirty) {
    std::string g = "Fahrstufe oder Richtung wurde im Abschnitt geändert (Regelung, Regler oder "
                    "Wende)";
    // The stored disturbance is named only if it is no older than the window; an earlier one
    // cannot have spoilt this section.
    if (!st.MessStoerGrund.empty() && !st.MessStoerTs.before(st.SegTs))
      g += " — " + st.MessStoerGrund;
    return ab(g);
  }
  if (st.SegStep <= 0) return r;
  // A change of step that did not mark the window as dirty is caught here, since the speed could
  // not be assigned to one step.
  if (e.step != st.SegStep)
    return ab(base::sprintf("Fahrstufe wechselte %d → %d", st.SegStep, e.step));
  if (frag(u.eichActiveFor, e.trainID))
    return ab("Eichfahrt laeuft — dabei wird bewusst nicht gelernt");
  if (d < kSegmentMindestCm) return r;
  if (t < kennlinie::kBlockMesszeitMinS || t > kennlinie::kBlockMesszeitMaxS)
    return ab(base::sprintf("Messzeit ausserhalb der Schranken (%.2f s)", t));
  if (d < kSegmentMinCm)
    return ab(base::sprintf("Abschnitt zu kurz (%.1f cm, nötig sind %.0f)", d, kSegmentMinCm));
  const double v = d / t;
  s.CmS = v;
  s.Dt = t;
  if (u.kuerzlichFremd && u.kuerzlichFremd(e.leadAddr))
    return ab("fremde Fahrstufen-Skala (extern gefahren) — Stufe nicht belastbar");
  if (v < kennlinie::kGrobMinCmS || v > static_cast<double>(kennlinie::kGrobMaxCmS))
    return ab(base::sprintf("ausserhalb der Grobschranke (%.1f–%d cm/s)", kennlinie::kGrobMinCmS,
                            kennlinie::kGrobMaxCmS));
  // The step must have been running long enough before the window opened; otherwise the speed
  // still contains the acceleration.
  if (!kennlinie::messEingeschwungen(st.SegTs, st.StepTs, e.leadRampe))
    return ab(base::sprintf("noch nicht eingeschwungen (Stufe lief am Abschnittsanfang erst %.1f s)",
                            kennlinie::sinceStepS(st.SegTs, st.StepTs)));
  // Set only here, so a return further up leaves the result closed to segmentLernen.
  r.weiter = true;
  r.sample = std::move(s);
  r.d = d;
  r.t = t;
  r.s = v;
  return r;
}

// The result is taken by value because its sample is completed here. The step is read from the
// state again, so this must run before the state's window is opened anew for the next section.
void segmentLernen(project::File& file, const segmentEingabe& e, segmentTor tor,
                   const messUmgebung& u) {
  if (!tor.weiter || !e.train || !e.st) return;
  const project::Train& train = *e.train;
  const int64_t step = e.st->SegStep;
  project::TrainLearnedCurve* curve = kennlinie::zugKurveAnlegen(file, train);
  if (!curve) return;
  curveSample& s = tor.sample;
  // The comparison value is what the curve yields for this step before the new speed is learned.
  s.Prev = kennlinie::followerCmSForStep(curve, step);
  s.Name = train.Name;
  if (u.darfLernen && !u.darfLernen(train)) {
    s.Reject = std::string(kennlinie::kEinlernenAus);
    eintragen(u, s);
    return;
  }
  const kennlinie::Nachbarn nb = kennlinie::learnNeighbourPlausible(curve, step, tor.s);
  if (nb.plausibel) {
    s.Taken = true;
    const double prev = s.Prev;
    eintragen(u, s);
    if (u.lerneStufe) u.lerneStufe(curve, step, e.dir >= 0, "segment", tor.s);
    // Only a change of at least 10 % is worth a message: against 20 cm/s, 22.5 is reported and 21
    // is learned silently.
    if (prev > 0 && std::abs(tor.s - prev) / prev >= 0.1)
      rufen(u, base::sprintf("ABSCHNITTS-MESSUNG: %s FS %d — %.1f cm in %.1f s = %.2f cm/s "
                             "(Kennlinie sagte %.2f). Gelernt.",
                             train.Name, step, tor.d, tor.t, tor.s, prev));
    // Saving is requested only after a learned value; the refusals leave the curve unchanged here.
    if (u.scheduleFollowerSave) u.scheduleFollowerSave();
    return;
  }
  // Unlike the block path, this refusal goes to the curve log and the message log but not into the
  // logbook.
  s.Reject = base::sprintf("Nachbar-Tor (gemessene Nachbarn %.1f–%.1f cm/s)", nb.unten, nb.oben);
  eintragen(u, s);
  rufen(u, base::sprintf("KENNLINIEN-TOR (Abschnitt): %s FS %d — %.1f cm/s NICHT gelernt "
                         "(gemessene Nachbarn %.1f–%.1f; %.0f cm in %.1f s). Verdacht: "
                         "Melder-Zeit, nicht Tempo.",
                         train.Name, step, tor.s, nb.unten, nb.oben, tor.d, tor.t));
}

}  // namespace talvor::verfolgung
