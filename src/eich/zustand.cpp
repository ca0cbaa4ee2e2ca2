/*
 * Works out the lengths of track blocks and of the links between them by timing a locomotive at a
 * known speed. eichfahrtObserveGemessen takes one observation after another, keeps the running
 * timers in eichState and returns log lines and the blocks with new samples. Distance is K() times
 * reference speed times elapsed time, and K() itself is learned on blocks with a hand-entered
 * length. The remaining functions use the samples: they tell which blocks a tour still needs, when
 * a length is worth writing and which speed step to drive.
 */
#include "eich/zustand.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "base/format.h"
#include "base/strings.h"
#include "kennlinie/fahrkurve.h"

namespace talvor::eich {

namespace {

constexpr double kTMin = 0.3;
constexpr double kTMax = 600;
// Limits for the factor between real and assumed speed: at 20 cm/s assumed, 17 to 23 cm/s real are
// accepted.
constexpr double kKMin = 0.85;
constexpr double kKMax = 1.15;
constexpr base::Duration kPxSperre = std::chrono::seconds(600);

void behalten(std::vector<double>& v) {
  if (v.size() > kEichBehalten)
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() - kEichBehalten));
}

double sekunden(base::Time von, base::Time bis) {
  return std::chrono::duration<double>(bis.sub(von)).count();
}

int64_t anzahl(size_t n) { return static_cast<int64_t>(n); }

// The hop from an end of `von` to `nach`, if the map knows it.
const follower::FollowerHop* hopNach(const follower::FollowerBlock& von, const std::string& nach) {
  for (const auto& ende : von.Ends)
    for (const follower::FollowerHop& h : ende)
      if (h.Block == nach) return &h;
  return nullptr;
}

// Only a length entered by hand may serve as a yardstick; a learned one would calibrate the speed
// against itself.
bool istHand(const follower::FollowerBlock* b) {
  return b != nullptr && b->CmLen > 0 && b->LenSource == "hand";
}

const follower::FollowerBlock* blockIn(const Bloecke* bloecke, const std::string& id) {
  if (bloecke == nullptr) return nullptr;
  auto it = bloecke->find(id);
  return it == bloecke->end() ? nullptr : &it->second;
}

void eichPxGemeldet(eichState& st, const std::string& a, const std::string& b, double connCm,
                    base::Time now, messErgebnis& r) {
  // The key keeps the direction, so A>B and B>A are locked apart. A suppressed report leaves the
  // stored time alone, so after 600 s the next one gets through.
  const std::string key = a + ">" + b;
  if (auto it = st.pxGemeldet.find(key);
      it != st.pxGemeldet.end() && now.sub(it->second) < kPxSperre)
    return;
  st.pxGemeldet[key] = now;
  r.log.push_back(base::sprintf(
      "Eichfahrt: %s → %s NICHT gelernt — der Verbindungsweg (%.0f cm) ist aus der Zeichnung "
      "geschätzt, nicht gemessen. Trag an den Gleisstücken dazwischen ein Maß ein, dann zählt "
      "die Fahrt. Gefahren wird weiter damit.",
      a, b, connCm));
}

// A reference factor within range joins the calibration; true when it was taken.
bool faktorNehmen(eichState& st, double k) {
  // Outliers are dropped, not clamped, so they do not pull K() toward a limit.
  if (k < kKMin || k > kKMax) return false;
  st.calibK.push_back(k);
  behalten(st.calibK);
  st.dirty = true;
  return true;
}

// A sample of the timed block; its id goes to the length write.
const eichSegment& blockProbe(eichState& st, double cm, messErgebnis& r) {
  eichSegment& seg = st.Blocks[st.lastRise];
  seg.add(cm);
  st.dirty = true;
  r.bloecke.push_back(st.lastRise);
  return seg;
}

// Step 4: a turnout or piece sensor next to the timed block ends its direct measurement.
void direktBlock(eichState& st, const messEingang& e, double h, messErgebnis& r) {
  // Runs with a block being timed and no route pending; groupAt, set below, keeps a second turnout
  // sensor from measuring the same pass again.
  if (st.lastRise.empty() || !st.groupAt.isZero()) return;
  for (const std::string& key : e.rises) {
    if (!eichMelderTouches(e.bloecke, st.lastRise, e.itf, key)) continue;
    const double t = sekunden(st.lastRiseAt, e.now);
    if (t < kTMin || t > kTMax) return;
    const std::string zeige = e.zeige ? e.zeige(e.itf, key) : key;
    const follower::FollowerBlock* b = blockIn(e.bloecke, st.lastRise);
    if (istHand(b)) {
      // A hand length of 110 cm passed in 5 s at h = 20 gives 110 / 100 = 1.10.
      const double k = b->CmLen / (h * t);
      if (faktorNehmen(st, k)) {
        r.log.push_back(base::sprintf(
            "Eichfahrt: Referenz %s (Weichen-Melder %s) — Fahrt real %.2f cm/s (Maßstab %.2f, "
            "Faktor %.3f; Ø %.3f aus %d).",
            st.lastRise, zeige, k * h, h, k, st.K(), anzahl(st.calibK.size())));
      }
    }
    // K() is read after the reference joined, so this run is already scaled with it: with 1.10 as
    // the only factor, 1.10 · 20 · 5 = 110 cm.
    const double d = st.K() * h * t;
    if (d >= 2 && d <= 5000) {
      const eichSegment& seg = blockProbe(st, d, r);
      r.log.push_back(base::sprintf(
          "Eichfahrt: Block %s DIREKT gemessen — %.0f cm (Blockanfang → Weichen-Melder %s; "
          "Messung %d, Ø %.0f cm).",
          st.lastRise, d, zeige, anzahl(seg.Samples.size()), seg.mean()));
    }
    // Set even when the sample was out of range: the sensor now starts the timing of the turnout
    // route that ends at the next block.
    st.groupAt = e.now;
    st.groupOf = st.lastRise;
    return;
  }
}

void timingAn(eichState& st, const std::string& block, base::Time now) {
  st.lastRise = block;
  st.lastRiseAt = now;
}

// Step 5.4: from the start of the timed block to the start of the next.
void blockZuBlock(eichState& st, const messEingang& e, const std::string& neu, double h,
                  messErgebnis& r) {
  const double t = sekunden(st.lastRiseAt, e.now);
  const follower::FollowerBlock* alt = blockIn(e.bloecke, st.lastRise);
  double conn = 0;
  std::string quelle;
  // A block unknown to the map is measured as if it had no link, with conn = 0. A known block
  // without a hop to neu gives no sample, because the way between them is unknown.
  bool gefunden = alt == nullptr;
  if (alt != nullptr)
    if (const follower::FollowerHop* hop = hopNach(*alt, neu)) {
      conn = hop->ConnCm;
      quelle = hop->ConnSource;
      gefunden = true;
    }
  if (gefunden && t >= kTMin && t <= kTMax) {
    // A link marked px is an estimate and would spoil the factor.
    if (istHand(alt) && quelle != "px") {
      // Start to start covers block and link: 100 cm + 20 cm in 6 s at h = 20 gives 120 / 120 =
      // 1.00.
      const double k = (alt->CmLen + conn) / (h * t);
      if (faktorNehmen(st, k)) {
        r.log.push_back(base::sprintf(
            "Eichfahrt: Referenz %s — Fahrt real %.2f cm/s (Maßstab %.2f, Faktor %.3f; "
            "Ø-Kalibrierung %.3f aus %d Referenz-Durchfahrten).",
            st.lastRise, k * h, h, k, st.K(), anzahl(st.calibK.size())));
      }
    }
    const double v = st.K() * h * t;
    if (v > 0 && v <= 10000) {
      const double s = v - conn;
      if (s >= 2 && s <= 5000) {
        if (quelle == "px") {
          eichPxGemeldet(st, st.lastRise, neu, conn, e.now, r);
        } else {
          const eichSegment& seg = blockProbe(st, s, r);
          r.log.push_back(base::sprintf(
              "Eichfahrt: Block %s gemessen — %.0f cm (AN→AN %.0f − Verbindung %.0f; Messung "
              "%d, Ø %.0f cm).",
              st.lastRise, s, v, conn, anzahl(seg.Samples.size()), seg.mean()));
        }
      }
      // The reverse sum: with v = 120 and a known block length of 100 the link gets a sample of 20
      // cm. Neither conn nor its source enters here, so px links are sampled too.
      if (alt != nullptr && alt->CmLen > 0 && v - alt->CmLen >= 0 && v - alt->CmLen <= 5000) {
        st.Conns[connKey(st.lastRise, neu)].add(v - alt->CmLen);
        st.dirty = true;
      }
    }
  }
  timingAn(st, neu, e.now);
}

}  // namespace

double runde1(double v) { return std::round(v * 10) / 10; }

void eichSegment::add(double cm) {
  Samples.push_back(cm);
  behalten(Samples);
}

double eichSegment::mean() const {
  if (Samples.empty()) return 0;
  return runde1(std::accumulate(Samples.begin(), Samples.end(), 0.0) /
                static_cast<double>(Samples.size()));
}

std::string connKey(const std::string& a, const std::string& b) {
  // One key for both directions: B2 to A1 and A1 to B2 both give A1|B2.
  return a < b ? a + "|" + b : b + "|" + a;
}

double eichState::K() const {
  if (calibK.empty()) return 1;
  return std::accumulate(calibK.begin(), calibK.end(), 0.0) / static_cast<double>(calibK.size());
}

double eichState::refCmS(int64_t step, int64_t dir) const {
  // Reverse falls back to refFwd only while refRev is empty as a whole; a step missing from a
  // filled refRev goes to Curve.
  const std::map<int64_t, double>& ref = dir < 0 && !refRev.empty() ? refRev : refFwd;
  if (auto it = ref.find(step); it != ref.end() && it->second > 0) return it->second;
  return kennlinie::followerCmSForStep(&Curve, step);
}

void eichState::timingLeeren() {
  lastRise.clear();
  lastRiseAt = {};
  groupAt = {};
  groupOf.clear();
}

bool eichMelderTouches(const Bloecke* bloecke, const std::string& block, const std::string& itf,
                       const std::string& key) {
  if (block.empty() || key.empty()) return false;
  const follower::FollowerBlock* b = blockIn(bloecke, block);
  if (b == nullptr) return false;
  auto passt = [&](const std::string& fbItf, const std::string& fbAddr) {
    // A missing interface on either side matches, and then the address alone decides.
    return fbAddr == key && (fbItf == itf || fbItf.empty() || itf.empty());
  };
  for (const auto& ende : b->Ends)
    for (const follower::FollowerHop& h : ende) {
      for (const follower::FollowerVia& v : h.Via)
        if (passt(v.FbItf, v.FbAddr)) return true;
      for (const follower::FollowerPiece& p : h.Pieces)
        if (passt(p.FbItf, p.FbAddr)) return true;
    }
  return false;
}

messErgebnis eichfahrtObserveGemessen(eichState& st, const messEingang& e) {
  messErgebnis r;
  if (!st.Active) return r;
  const follower::followerLoco* lok = nullptr;
  if (e.locos != nullptr)
    if (auto it = e.locos->find(st.LeadAddr); it != e.locos->end()) lok = &it->second;
  // A standing locomotive would add time without distance.
  if (lok == nullptr || lok->Step <= 0) {
    st.timingLeeren();
    return r;
  }
  // h holds for one step and direction, so a change voids the running times; the same call may
  // already start a new timing.
  if (lok->Step != st.markStep || lok->Dir != st.markDir) {
    st.timingLeeren();
    st.markStep = lok->Step;
    st.markDir = lok->Dir;
  }
  const double h = st.refCmS(lok->Step, lok->Dir);
  if (h <= 0) return r;
  // Has to come before the new blocks: if turnout sensor and next block arrive together, the old
  // block ends at the sensor, and the route with t = 0 is dropped below.
  direktBlock(st, e, h, r);
  for (const std::string& b : e.neuBelegt) {
    st.visited.insert(b);
    st.dirty = true;
    if (b == st.lastRise) {
      r.log.push_back(base::sprintf(
          "Eichfahrt: %s — Melder fiel während der Durchfahrt kurz aus (Kontakt-/Stromproblem?), "
          "Messung verworfen. Wiederholt sich das, ist die Stelle im Gleis verdächtig.",
          b));
      r.logbuch.push_back({"eich", "Eichfahrt " + st.Name,
                           base::sprintf("Block %s: Melder-Aussetzer während der Durchfahrt — "
                                         "Messung verworfen (Kontakt-/Stromproblem?).",
                                         b),
                           2});
      // The next new block starts from scratch; b itself is not timed again for this pass.
      st.timingLeeren();
      continue;
    }
    if (!st.groupAt.isZero()) {
      const double t = sekunden(st.groupAt, e.now);
      const follower::FollowerBlock* von = blockIn(e.bloecke, st.groupOf);
      // An unknown von passes unchecked; a known one needs a hop to b, otherwise the time would
      // span an unknown way.
      const bool nachbar = von == nullptr || hopNach(*von, b) != nullptr;
      if (nachbar && t >= kTMin && t <= kTMax) {
        const double d = st.K() * h * t;
        if (d <= 5000) {
          eichSegment& seg = st.Conns[connKey(st.groupOf, b)];
          seg.add(d);
          st.dirty = true;
          r.log.push_back(base::sprintf(
              "Eichfahrt: Weichenstraße %s↔%s DIREKT gemessen — %.0f cm (Weichen-Melder → "
              "Blockanfang; Messung %d, Ø %.0f cm).",
              st.groupOf, b, d, anzahl(seg.Samples.size()), seg.mean()));
        }
      }
      // The pending route ends here with or without a sample, and b becomes the timed block.
      st.groupAt = {};
      st.groupOf.clear();
      timingAn(st, b, e.now);
      continue;
    }
    if (!st.lastRise.empty()) {
      blockZuBlock(st, e, b, h, r);
      continue;
    }
    timingAn(st, b, e.now);
  }
  return r;
}

// With enough length samples a block stays wanted until it is in RcDone or was visited; a visit
// alone does not replace the samples.
bool eichNeedsBlock(const eichState* st, const std::string& block) {
  if (st == nullptr || !st->Active || st->tourSkip.contains(block)) return false;
  auto it = st->Blocks.find(block);
  if (it == st->Blocks.end() || it->second.Samples.size() < kTourMessungen) return true;
  return !st->RcDone.contains(block) && !st->visited.contains(block);
}

bool eichNeedsStubRc(const eichState* st, const std::string& block) {
  if (st == nullptr || !st->Active || !st->TourStubs || st->tourSkip.contains(block)) return false;
  return !st->RcDone.contains(block) && !st->visited.contains(block);
}

tourBilanz tourBilanzVon(const eichState& st, const Bloecke& bloecke) {
  tourBilanz b;
  for (const auto& [id, block] : bloecke) {
    if (block.Melders.empty()) continue;
    auto it = st.Blocks.find(id);
    const bool gemessen = it != st.Blocks.end() && it->second.Samples.size() >= kTourMessungen;
    const bool rc = st.RcDone.contains(id);
    if (gemessen) ++b.gemessen;
    if (rc) ++b.rc;
    // The counts and the open list overlap: a block in RcDone with too few samples counts in rc
    // and is still open.
    if (!gemessen || (!rc && !st.visited.contains(id))) b.offen.push_back(id);
  }
  std::sort(b.offen.begin(), b.offen.end());
  return b;
}

std::string tourBilanzText(const tourBilanz& b) {
  std::string t = base::sprintf(
      "Abdeck-Tour fertig — %d Blöcke mit ≥%d Längen-Messungen, %d RC "
      "geeicht.",
      b.gemessen, anzahl(kTourMessungen), b.rc);
  if (!b.offen.empty())
    t += " Offen (unerreichbar/Stumpfgleis → Handmaß bzw. später): " + base::join(b.offen, ", ") +
         ".";
  return t;
}

bool eichLaengeSpreizungOk(const eichSegment& seg) {
  const double m = seg.mean();
  if (seg.Samples.size() < kTourMessungen || m <= 0) return false;
  auto [lo, hi] = std::minmax_element(seg.Samples.begin(), seg.Samples.end());
  // 98 to 102 cm around a mean of 100 is 0.04 and passes; 96 to 104 is 0.08 and fails.
  return (*hi - *lo) / m <= 0.05;
}

// Returns the reason for writing a length, or an empty text for leaving it. An unset plan wins at
// once; otherwise a mean of 100.4 against 100 stays, while 100.6 gives a reason if the other
// conditions hold.
std::string eichLaengeEntscheid(bool geschrieben, bool nachgezogen, bool planUnset, size_t n,
                                bool spreizungOk, double mean, double planSum) {
  if (planUnset) return "Erst-Messung";
  if (geschrieben && !nachgezogen && n >= kTourMessungen && spreizungOk &&
      std::abs(mean - planSum) > 0.5)
    return base::sprintf("reifer Schnitt aus %d Messungen", anzahl(n));
  return "";
}

std::vector<double> eichVerteilen(const std::vector<double>& alt, double laenge) {
  std::vector<double> neu;
  if (alt.empty()) return neu;
  const double s = std::accumulate(alt.begin(), alt.end(), 0.0);
  for (double l : alt)
    neu.push_back(s > 0 ? runde1(laenge / s * l)
                        : runde1(laenge / static_cast<double>(alt.size())));
  // The rounding loss goes to the last part: 100 over three equal parts gives 33.3 three times,
  // rest 0.1, so the last gets 33.4.
  const double rest = runde1(laenge - std::accumulate(neu.begin(), neu.end(), 0.0));
  if (std::abs(rest) >= 0.1) neu.back() = runde1(neu.back() + rest);
  return neu;
}

eichStufe eichStufeAuto(const std::map<int64_t, double>& cand, double ziel) {
  std::optional<eichStufe> best;
  // The strict comparison keeps the lower step on a tie, as the map runs upward.
  for (const auto& [step, cmS] : cand)
    if (cmS <= kEichLimitCmS && (!best || std::abs(cmS - ziel) < std::abs(best->cmS - ziel)))
      best = eichStufe{step, cmS};
  if (best) return *best;
  eichStufe langsam;
  // With nothing under the limit the slowest is taken, so the result can lie above it. An empty
  // cand yields the untouched default.
  for (const auto& [step, cmS] : cand)
    if (langsam.step == 0 || cmS < langsam.cmS) langsam = {step, cmS};
  return langsam;
}

std::optional<eichStufe> eichWunschStufe(const std::map<int64_t, double>& cand, int64_t wunsch,
                                         std::string* hinweis) {
  // 0 or less means no wish and leaves hinweis untouched; a refused wish writes to it, so it must
  // not be null then.
  if (wunsch <= 0) return std::nullopt;
  auto it = cand.find(wunsch);
  if (it == cand.end()) {
    *hinweis =
        base::sprintf("Wunsch-Stufe %d ist weder eingemessen noch gelernt → Auto-Wahl. ", wunsch);
    return std::nullopt;
  }
  if (it->second > kEichLimitCmS) {
    *hinweis = base::sprintf(
        "Wunsch-Stufe %d (%.0f cm/s) liegt über dem Sicherheits-Limit (%.0f cm/s) → Auto-Wahl. ",
        wunsch, it->second, kEichLimitCmS);
    return std::nullopt;
  }
  return eichStufe{wunsch, it->second};
}

}  // namespace talvor::eich
