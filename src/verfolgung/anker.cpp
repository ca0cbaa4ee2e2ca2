/*
 * Decides whether a rising section sensor may correct the modelled position of a train, and where
 * the head then stands. ankerPruefen finds the sensor's section and the one train placed in its
 * block, then refuses step by step with a reason; only an edge that passes every step hands out
 * the train's state. ankerKopfCm turns the accepted section into a head position, and
 * modellAbgleichText describes the jump against the old state. For standing trains,
 * placeCmFromMelders derives a position from the occupied sections alone.
 */
#include "verfolgung/anker.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"

namespace talvor::verfolgung {

using follower::FollowerBlock;
using follower::MelderSpan;

namespace {

// An empty interface on either side matches any other, so equal addresses on two interfaces are
// told apart only when both sides name theirs.
bool itfPasst(const std::string& a, const std::string& b) { return a.empty() || b.empty() || a == b; }

// A sensor that fell this recently and rises again is a drop-out under the train.
constexpr double kAussetzerS = 5;
// Smaller deviations move the model silently.
constexpr double kAbgleichMeldenCm = 3;

}  // namespace

melderSpanTreffer findMelderSpan(const follower::FahrKarte& topo, const std::string& itf,
                                 const std::string& addr) {
  for (const auto& [id, b] : topo) {
    std::optional<std::vector<MelderSpan>> spans = follower::MelderSpans(&b);
    if (!spans) continue;
    for (size_t i = 0; i < spans->size(); ++i) {
      const follower::FollowerMelder& m = (*spans)[i].Melder;
      // The index stays valid because the sections move into the result with it. The block pointer
      // refers into `topo`, so the map must outlive the hit.
      if (m.Addr == addr && itfPasst(m.Itf, itf))
        return melderSpanTreffer{&b, static_cast<int64_t>(i), std::move(*spans)};
    }
  }
  return {};
}

const FollowerBlock* blockOfMelder(const follower::FahrKarte& topo, const std::string& itf,
                                   const std::string& addr) {
  for (const auto& [id, b] : topo)
    for (const follower::FollowerMelder& m : b.Melders)
      if (m.Addr == addr && itfPasst(m.Itf, itf)) return &b;
  return nullptr;
}

std::pair<double, bool> aussetzerSeit(const follower::MelderZeiten& fall, const std::string& itf,
                                      const std::string& addr, base::Time now) {
  auto i = fall.find(itf);
  if (i == fall.end()) return {0, false};
  auto a = i->second.find(addr);
  if (a == i->second.end()) return {0, false};
  const double s = std::chrono::duration<double>(now.sub(a->second)).count();
  // A fall stamped later than `now` gives a negative time and is no drop-out; exactly 5 s still is
  // one.
  return {s, s >= 0 && s <= kAussetzerS};
}

ankerEntscheid ankerPruefen(const ankerEingabe& e) {
  ankerEntscheid r;
  // Missing input is refused without a reason and without a record, since `protokoll` is still
  // false here.
  if (!e.topo || !e.placed || !e.trainSt) return r;
  const melderSpanTreffer t = findMelderSpan(*e.topo, e.itf, e.addr);
  // A block whose sections do not add up has no span hit. It is looked up by its sensor list so
  // that the refusal can still name the block and its train.
  const FollowerBlock* block = t.block ? t.block : blockOfMelder(*e.topo, e.itf, e.addr);
  int64_t zaehl = 0;
  if (block)
    for (const ankerZug& z : *e.placed)
      if (z.block == block->ID) {
        // `train` keeps the last match and identifies the train only when the count ends at one,
        // which is checked further down.
        ++zaehl;
        r.train = z.trainID;
      }
  r.block = block;
  r.sample.Source = "anker";
  r.sample.Train = r.train;
  r.sample.Melder = e.addr;
  r.sample.BlockCm = block ? block->CmLen : 0;
  r.sample.Where = (block ? block->ID : std::string()) + " Melder " + e.addr;
  // Refusals from here on go through this. A record is asked for only when a train is placed in
  // the block, so an edge in an empty block stays out of the curve log.
  auto ab = [&](std::string grund) {
    r.protokoll = zaehl > 0 && block != nullptr;
    r.sample.Reject = std::move(grund);
    return r;
  };
  // Past this check `block` is the span hit and not null, which the uses of block->ID below rely
  // on.
  if (!t.block)
    return ab("die Melder-Längen dieses Blocks ergeben nicht die Blocklänge — ohne belastbare "
              "Kette gibt es keinen Anker");
  if (zaehl != 1)
    return ab(base::sprintf("%d Züge in diesem Block — wessen Achse das war, ist nicht zu "
                            "entscheiden",
                            zaehl));
  auto it = e.trainSt->find(r.train);
  if (it == e.trainSt->end()) return ab("kein Laufzeit-Zustand zu diesem Zug");
  follower::followerTrainState& st = it->second;
  // The placement list and the running state are separate inputs; both must name the same block
  // before the state's position is compared with this block's sections.
  if (st.BlockID != block->ID)
    return ab("Dravo-Talvor führt den Zug in " + st.BlockID + ", der Melder gehört zu " +
              block->ID);
  if (st.ForwardEnd < 0)
    return ab("Fahrtrichtung im Block unbekannt — ohne Nase ist nicht klar, welcher Abschnitt "
              "voraus liegt");
  r.lok = e.lokVon ? e.lokVon(r.train) : follower::followerLoco{};
  if (r.lok.Step <= 0)
    return ab("Zug steht (Fahrstufe 0) — die Flanke stammt dann nicht von seiner Nase");
  r.sample.Step = r.lok.Step;
  if (e.fall) {
    auto [seit, aus] = aussetzerSeit(*e.fall, e.itf, e.addr, e.now);
    // A sensor that was gone for 2 s and returns would look like an arrival and pull the head back
    // to the section's edge.
    if (aus)
      return ab(base::sprintf("Melder war %.2f s weg und kommt zurück — Aussetzer unter dem Zug, "
                              "keine Ankunft",
                              seit));
  }
  int64_t i = -1;
  // Both edges count, and the first hit wins: with sections 0–50 and 50–100 a position of 50
  // belongs to the first one.
  for (size_t k = 0; k < t.spans.size(); ++k)
    if (t.spans[k].FromCm <= st.PosCm && st.PosCm <= t.spans[k].ToCm) {
      i = static_cast<int64_t>(k);
      break;
    }
  if (i < 0)
    return ab(base::sprintf("Modellposition %.1f cm liegt in keinem Melder-Abschnitt (Block %.1f "
                            "cm)",
                            st.PosCm, block->CmLen));
  // Running toward end 1 the next section has the higher index, otherwise the lower. The model's
  // own section is accepted too, because the model may have crossed the edge before the real train
  // did. In the last section ahead the expected index lies outside the list, so only the own
  // section can match.
  const int64_t erwartet = st.ForwardEnd == 1 ? i + 1 : i - 1;
  if (t.index != erwartet && t.index != i)
    return ab(base::sprintf("Flanke auf Abschnitt %d, erwartet war %d (Modell bei %.1f cm = "
                            "Abschnitt %d, Richtung Ende %d)",
                            t.index + 1, erwartet + 1, st.PosCm, i + 1, st.ForwardEnd));
  r.anker = true;
  // The pointer leads into the caller's train states and lasts only as long as that entry.
  r.st = &st;
  r.span = t.spans[static_cast<size_t>(t.index)];
  return r;
}

double ankerKopfCm(const MelderSpan& span, int64_t forwardEnd, double offsetCm, double blockCm) {
  // The train enters at the edge away from its forward end. For section 40–90, offset 5 and a
  // block of 120 cm the head is at 45 toward end 1 and at 85 toward end 0.
  const double kante = forwardEnd == 1 ? span.FromCm : span.ToCm;
  const double kopf = forwardEnd == 1 ? kante + offsetCm : kante - offsetCm;
  // The inner max keeps the upper bound from falling below zero, which std::clamp does not allow.
  return std::clamp(kopf, 0.0, std::max(blockCm, 0.0));
}

std::string modellAbgleichText(const follower::followerTrainState& alt, double kopfCm,
                               double blockCm, const std::string& melderText, int64_t step,
                               const std::function<std::string(const std::string&)>& blockName) {
  const double u = kopfCm - alt.PosCm;
  if (std::abs(u) < kAbgleichMeldenCm) return "";
  // The sign depends on the running direction: model at 60, head at 52 and forward end 1 give u =
  // -8, so the model was 8 cm ahead.
  const bool voraus = (alt.ForwardEnd == 1 && u < 0) || (alt.ForwardEnd == 0 && u > 0);
  return base::sprintf(
      "MODELL-ABGLEICH in %s: das Modell lag %.1f cm %s (Melder %s, jetzt %.1f von %.1f cm). "
      "Gerechnet wurde mit %.2f cm/s — FS %.1f effektiv, %d kommandiert, %s.",
      blockName ? blockName(alt.BlockID) : alt.BlockID, std::abs(u), voraus ? "voraus" : "zurück",
      melderText, kopfCm, blockCm, alt.ModellCmS, alt.EffStep, step,
      alt.ModellHopKurve ? "Hop-Kurve" : "Stufen-Kurve");
}

}  // namespace talvor::verfolgung

namespace talvor::verfolgung {

bool melderOccupied(const std::map<std::string, std::map<std::string, bool>>& occ,
                    const follower::FollowerMelder& m) {
  auto belegtIn = [&](const std::map<std::string, bool>& itf) {
    auto a = itf.find(m.Addr);
    // An address the map does not hold counts as free.
    return a != itf.end() && a->second;
  };
  if (!m.Itf.empty()) {
    auto i = occ.find(m.Itf);
    return i != occ.end() && belegtIn(i->second);
  }
  for (const auto& [itf, adressen] : occ)
    if (belegtIn(adressen)) return true;
  return false;
}

melderPlatz placeCmFromMelders(
    const follower::FollowerBlock* block,
    const std::map<std::string, std::map<std::string, bool>>& occ,
    const std::function<std::string(const std::string& itf, const std::string& addr)>& zeige) {
  std::optional<std::vector<MelderSpan>> spans = follower::MelderSpans(block);
  if (!spans) return {};
  std::vector<size_t> belegt;
  for (size_t i = 0; i < spans->size(); ++i)
    if (melderOccupied(occ, (*spans)[i].Melder)) belegt.push_back(i);
  auto text = [&](size_t i) {
    const follower::FollowerMelder& m = (*spans)[i].Melder;
    return zeige ? zeige(m.Itf, m.Addr) : m.Addr;
  };
  if (belegt.size() == 1) {
    const MelderSpan& s = (*spans)[belegt[0]];
    return {"Mitte von Melder " + text(belegt[0]), true, (s.FromCm + s.ToCm) / 2};
  }
  // The indices were collected in ascending order, so neighbours differ by exactly one. Sections
  // 0–50 and 50–100 give 50; two sections with a gap or three occupied ones give no place.
  if (belegt.size() == 2 && belegt[1] == belegt[0] + 1)
    return {"Grenze " + text(belegt[0]) + "/" + text(belegt[1]), true,
            (*spans)[belegt[0]].ToCm};
  return {};
}

}  // namespace talvor::verfolgung
