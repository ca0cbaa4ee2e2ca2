/*
 * Turns speed measurements into log records and builds the reply that shows them. keinMessSample
 * makes the record of a passage that gave no measurement. curveLogAntwort passes the collected
 * samples to curveLogBilanz for the summary and to streckenBefunde for the comparison of
 * stretches, then adds the learned curve with its fits when one is given. curveLogETag is meant
 * for the finished body, since it hashes the bytes as they are. Nothing here keeps state between
 * calls.
 */
#include "kennlinie/kurvenlog.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/fenster.h"

namespace talvor::kennlinie {

using json::kOmitEmpty;

// Some JSON names differ from the members, such as SinceStep as "seitStufeS" and Dist as "distCm";
// readers of the reply depend on the JSON names.
TALVOR_JSON_FIELDS(curveSample, TALVOR_FIELD(Ts, "ts"), TALVOR_FIELD(Train, "train"),
                   TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Step, "step"),
                   TALVOR_FIELD(CmS, "cmS"), TALVOR_FIELD(Dist, "distCm"),
                   TALVOR_FIELD(Dt, "dtS"), TALVOR_FIELD(BlockCm, "blockCm", kOmitEmpty),
                   TALVOR_FIELD(ConnCm, "connCm", kOmitEmpty),
                   TALVOR_FIELD(SpanCm, "spanCm", kOmitEmpty),
                   TALVOR_FIELD(Melder, "melder", kOmitEmpty),
                   TALVOR_FIELD(SinceStep, "seitStufeS", kOmitEmpty),
                   TALVOR_FIELD(Source, "source"), TALVOR_FIELD(Where, "where"),
                   TALVOR_FIELD(Vias, "vias"), TALVOR_FIELD(ViaIDs, "viaIds", kOmitEmpty),
                   TALVOR_FIELD(Taken, "taken"), TALVOR_FIELD(Reject, "reject", kOmitEmpty),
                   TALVOR_FIELD(Prev, "prevCmS", kOmitEmpty));

TALVOR_JSON_FIELDS(streckenBefund, TALVOR_FIELD(step, "step"), TALVOR_FIELD(where, "where"),
                   TALVOR_FIELD(n, "n"), TALVOR_FIELD(cmS, "cmS"),
                   TALVOR_FIELD(distCm, "distCm"), TALVOR_FIELD(sollCm, "sollCm"),
                   TALVOR_FIELD(vias, "vias"), TALVOR_FIELD(quelle, "quelle"),
                   TALVOR_FIELD(prozent, "prozent"));

std::pair<int64_t, std::string> viaInfo(const follower::FollowerHop* hop) {
  if (hop == nullptr) return {0, ""};
  std::string namen;
  for (const follower::FollowerVia& v : hop->Via) {
    std::string label(base::trimSpace(v.Name));
    if (label.empty()) label = v.ID;
    if (label.empty()) continue;
    if (!namen.empty()) namen += ", ";
    namen += label;
  }
  // The count covers turnouts without a label too, so it can be higher than the number of names in
  // the text.
  return {static_cast<int64_t>(hop->Via.size()), namen};
}

// Taken keeps its default false, which together with the reason marks the passage as refused. Ts
// and Name are not filled here.
curveSample keinMessSample(const std::string& train, const follower::followerTrainState& st,
                           const follower::FollowerBlock* blockLeft, const std::string& nextBlock,
                           const std::string& reason, double seconds,
                           const follower::FollowerHop* hop) {
  curveSample s;
  s.Source = "block";
  s.Train = train;
  s.Step = st.ArmStep;
  // A time outside the range becomes 0, which also keeps the division below from running.
  s.Dt = seconds <= 0 || seconds > 3600 ? 0 : seconds;
  s.Where = st.BlockID + ">" + nextBlock;
  s.Reject = reason;
  s.SinceStep = sinceStepS(st.AnchorTs, st.StepTs);
  // Without a block length neither distance nor speed is given. With 100 cm of block, 20 cm of
  // connection and 4 s the sample shows 120 cm and 30 cm/s.
  if (blockLeft != nullptr && blockLeft->CmLen > 0) {
    s.BlockCm = blockLeft->CmLen;
    s.ConnCm = hop != nullptr ? hop->ConnCm : 0;
    s.Dist = s.BlockCm + s.ConnCm;
    if (s.Dt > 0) s.CmS = s.Dist / s.Dt;
  }
  std::tie(s.Vias, s.ViaIDs) = viaInfo(hop);
  return s;
}

namespace {

double mittel(const std::vector<double>& v) {
  // The callers read 0 as "no value" and leave such a mean out of their percentages.
  if (v.empty()) return 0;
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

bool anker(const curveSample& s) { return s.Source == "anker"; }

}  // namespace

json::Value::Object curveLogBilanz(const std::vector<curveSample>& samples) {
  int64_t gesamt = 0, verworfen = 0, ankerFehl = 0, mit = 0, ohne = 0;
  double summeMit = 0, summeOhne = 0;
  std::map<int64_t, std::vector<double>> stufeMit, stufeOhne;
  std::map<int64_t, std::vector<std::pair<double, double>>> rampe;  // (SinceStep, CmS)
  for (const curveSample& s : samples) {
    // Anchor samples are counted apart and enter neither the total nor any average.
    if (anker(s)) {
      ++ankerFehl;
      continue;
    }
    ++gesamt;
    if (!s.Taken) ++verworfen;
    if (s.Vias >= 1) {
      ++mit;
      // Both sums include refused samples, also those with speed 0; the comparisons per step
      // further down use accepted samples with a speed only.
      summeMit += s.CmS;
    } else {
      ++ohne;
      summeOhne += s.CmS;
    }
    if (!s.Taken || s.CmS <= 0) continue;
    (s.Vias >= 1 ? stufeMit : stufeOhne)[s.Step].push_back(s.CmS);
    if (s.SinceStep > 0) rampe[s.Step].emplace_back(s.SinceStep, s.CmS);
  }
  std::vector<double> weichenAbw;
  for (const auto& [step, werte] : stufeMit) {
    auto o = stufeOhne.find(step);
    if (o == stufeOhne.end()) continue;
    const double a = mittel(werte), b = mittel(o->second);
    // Comparing within one step keeps different driving speeds from passing as an effect of the
    // turnouts. A mean of 38 cm/s with turnouts against 40 without gives -5 %.
    if (a > 0 && b > 0) weichenAbw.push_back((a - b) / b * 100);
  }
  std::vector<double> rampeAbw;
  for (auto& [step, werte] : rampe) {
    const size_t n = werte.size();
    if (n <= 1) continue;
    // Sorted by the time since the step change, the first half holds the measurements most likely
    // taken while the train was still changing speed. With five values the halves are 2 and 3.
    std::stable_sort(werte.begin(), werte.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const size_t h = n / 2;
    // If the early half already ends at the longest time, the late half holds that same time
    // throughout and there is no split worth comparing.
    if (h == 0 || werte[h - 1].first == werte.back().first) continue;
    std::vector<double> frueh, spaet;
    for (size_t i = 0; i < n; ++i) (i < h ? frueh : spaet).push_back(werte[i].second);
    const double a = mittel(frueh), b = mittel(spaet);
    if (a > 0 && b > 0) rampeAbw.push_back((a - b) / b * 100);
  }
  return json::Value::Object{
      {"gesamt", gesamt},
      {"verworfen", verworfen},
      {"ankerFehl", ankerFehl},
      {"mitWeiche", mit},
      {"ohneWeiche", ohne},
      {"schnittMitWeicheCmS", mit > 0 ? summeMit / static_cast<double>(mit) : 0.0},
      {"schnittOhneWeicheCmS", ohne > 0 ? summeOhne / static_cast<double>(ohne) : 0.0},
      {"weichenStufen", static_cast<int64_t>(weichenAbw.size())},
      {"weichenAbweichungProzent", mittel(weichenAbw)},
      {"rampeStufen", static_cast<int64_t>(rampeAbw.size())},
      {"rampeAbweichungProzent", mittel(rampeAbw)}};
}

// Looks for stretches whose speed stands out at the same step, which can point to a wrong length.
// Each stretch is measured against the fastest one of its step, so prozent is 0 for that one and
// negative for slower ones.
std::vector<streckenBefund> streckenBefunde(const std::vector<curveSample>& samples) {
  struct strecke {
    std::vector<double> werte;
    double dist = 0, minDist = 0, maxDist = 0;
    int64_t vias = 0;
    std::string quelle;
  };
  // Stretches per step in the order first seen.
  std::map<int64_t, std::vector<std::pair<std::string, strecke>>> stufen;
  for (const curveSample& s : samples) {
    if (anker(s) || !s.Taken || s.CmS <= 0 || s.Dist <= 0) continue;
    auto& liste = stufen[s.Step];
    auto it = std::find_if(liste.begin(), liste.end(),
                           [&](const auto& e) { return e.first == s.Where; });
    if (it == liste.end()) {
      // Distance, turnout count and source come from the first sample of the stretch; later
      // samples only widen the distance range.
      liste.push_back({s.Where, strecke{{}, s.Dist, s.Dist, s.Dist, s.Vias, s.Source}});
      it = liste.end() - 1;
    }
    it->second.werte.push_back(s.CmS);
    it->second.minDist = std::min(it->second.minDist, s.Dist);
    it->second.maxDist = std::max(it->second.maxDist, s.Dist);
  }
  std::vector<streckenBefund> out;
  for (auto& [step, liste] : stufen) {
    // A stretch whose distances vary by more than 2 % of the longest is dropped: 97 and 100 cm are
    // too far apart, 99 and 100 are not. This must come before the reference is chosen.
    std::erase_if(liste, [](const auto& e) {
      return e.second.maxDist - e.second.minDist > 0.02 * e.second.maxDist;
    });
    if (liste.size() <= 1) continue;
    double ref = 0;
    for (const auto& [wo, st] : liste) ref = std::max(ref, mittel(st.werte));
    if (ref <= 0) continue;
    for (const auto& [wo, st] : liste) {
      const double m = mittel(st.werte);
      // sollCm is the length at which the measured time would give the reference speed: 100 cm at
      // 38 cm/s against 40 gives about 105.3 cm and -5 %.
      out.push_back({step, wo, static_cast<int64_t>(st.werte.size()), m, st.dist,
                     m > 0 ? st.dist * ref / m : 0, st.vias, st.quelle, (m - ref) / ref * 100});
    }
  }
  // Within a step the slowest stretch comes first.
  std::stable_sort(out.begin(), out.end(), [](const streckenBefund& a, const streckenBefund& b) {
    return a.step != b.step ? a.step < b.step : a.prozent < b.prozent;
  });
  return out;
}

base::Result<std::string> curveLogAntwort(const std::vector<curveSample>& samples,
                                          const std::optional<project::TrainLearnedCurve>& curve) {
  // Members in sorted key order; json::Map writes them so.
  json::Map<std::string, json::Raw> antwort;
  // Each later step runs only while `r` holds no error, so the first failure is the one returned.
  antwort.setNotNull();
  auto setzen = [&](const std::string& key, const auto& wert) -> base::Result<void> {
    base::Result<std::string> t = json::marshal(wert);
    if (!t) return base::fail(t.error());
    antwort[key] = json::Raw(std::move(*t));
    return {};
  };
  base::Result<void> r = setzen("bilanz", json::Value(curveLogBilanz(samples)));
  if (r) r = setzen("samples", json::List<curveSample>(samples));
  if (r) r = setzen("strecken", json::List<streckenBefund>(streckenBefunde(samples)));
  if (r && curve) {
    // Only these five fields of the curve go into the reply. The fits below are computed from the
    // full curve, not from this reduced copy.
    project::TrainLearnedCurve nur;
    nur.CmPerS = curve->CmPerS;
    nur.Samples = curve->Samples;
    nur.Steps = curve->Steps;
    nur.VmaxKmh = curve->VmaxKmh;
    nur.ScaleDen = curve->ScaleDen;
    r = setzen("curve", nur);
    KurvenPunkte fit = curveMonotoneFit(&*curve, curveMinSlopeOf(&*curve));
    // An empty fit or a missing parabola leaves its key out altogether.
    if (r && !fit.empty()) r = setzen("curveFit", json::List<curvePoint>(fit));
    if (std::optional<curveParabel> p = curveParabelFit(&*curve); r && p)
      r = setzen("curveParabel", *p);
    if (r) r = setzen("fahrkurve", fahrKurveName(&*curve));
  }
  if (!r) return base::fail(r.error());
  return json::marshal(antwort);
}

std::string curveLogETag(std::string_view body) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : body) {
    // Same FNV-1a as kurvenPruefwert. The sorted keys of the body help here: equal content gives
    // equal bytes and thus an equal tag.
    h ^= c;
    h *= 1099511628211ull;
  }
  return base::sprintf("\"curvelog-%x\"", h);
}

}  // namespace talvor::kennlinie
