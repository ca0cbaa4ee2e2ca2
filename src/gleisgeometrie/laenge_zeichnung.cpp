// Drawing scale and block lengths in cm.
#include <algorithm>
#include <cmath>

#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/konstanten.h"

namespace talvor::gleisgeometrie {

// Works through tenths: 12.34 becomes 123.4, then 123, and comes back as 12.3.
double aufZehntel(double x) { return naechste(x * 10) / 10; }

double geradeCmJeSpur(const std::string& spur) {
  for (const auto& e : konst::kGeradeCmJeSpur)
    if (spur == e.Spur) return e.Cm;
  return 0;
}

// A missing, zero or negative "blockLen" falls back to the built-in standard length.
double standardBlockLaenge(const Plan& plan) {
  double l = zahl(feld(plan.Einstellungen, "blockLen"));
  return l > 0 ? l : konst::kStandardBlockCm;
}

double blockSummeCm(const Block& block) {
  double s = 0;
  for (const Melder& m : block.Melder) s += zahl(feld(m.Rohes, "len"));
  return s;
}

// The floor of 1 cm keeps the divisions by this value in BlockLenFaktor and pxProCmRechnen defined
// for a block whose sensors carry no length.
double BlockCmLenRoh(const Block& block) { return std::max(1.0, blockSummeCm(block)); }

double BlockCmLen(const Block& block) {
  return block.SchaetzCm > 0 ? block.SchaetzCm : BlockCmLenRoh(block);
}

// With sensor lengths summing to 50 and an estimate of 120 the factor is 2.4, so a 20 cm sensor is
// listed as 48. Without an estimate the factor is 1.
double BlockLenFaktor(const Block& block) {
  return block.SchaetzCm > 0 ? block.SchaetzCm / BlockCmLenRoh(block) : 1;
}

double haltSkaliert(double cm, const Block& block) {
  double f = BlockLenFaktor(block);
  // An unscaled stop position is returned unrounded; rounding to 0.1 applies only once a factor
  // changes it.
  if (f == 1) return cm;
  return aufZehntel(cm * f);
}

std::vector<MelderEintrag> melderListeMit(const std::string& itf, const Block& block) {
  double f = BlockLenFaktor(block);
  std::vector<MelderEintrag> out;
  for (const Melder& m : block.Melder) {
    // An empty address alone does not drop a sensor; the raw "addr" field must be absent too.
    if (m.Addr.empty() && feld(m.Rohes, "addr") == nullptr) continue;
    double l = zahl(feld(m.Rohes, "len"));
    out.push_back({itf, m.Addr, l > 0 ? aufZehntel(l * f) : 0, text(feld(m.Rohes, "role"))});
  }
  // Entries of the raw list that are plain strings carry no length or role, so they follow the
  // others with length 0.
  for (const json::Value& v : liste(feld(block.Rohes, "melder"))) {
    if (v.isString() && !v.asString().empty()) out.push_back({itf, melderAdresse(&v), 0, ""});
  }
  return out;
}

std::string MelderQuelle(const Melder& melder) { return text(feld(melder.Rohes, "lenSource")); }

// "hand" needs every sensor to say so, while one "eich" is enough otherwise: hand and eich give
// "eich", hand and a sensor without source give "". The block's own source counts only if no
// sensor names one.
std::string BlockLenQuelle(const Block& block) {
  bool quelle = false, eich = false;
  size_t hand = 0;
  for (const Melder& m : block.Melder) {
    std::string q = MelderQuelle(m);
    if (q.empty()) continue;
    quelle = true;
    if (q == "hand") ++hand;
    if (q == "eich") eich = true;
  }
  if (!quelle) return block.LenSource;
  if (!block.Melder.empty() && hand == block.Melder.size()) return "hand";
  if (eich) return "eich";
  return "";
}

// A named source decides first; without one, a block with no measured length, or with a length
// close to the standard, counts as standard. The estimate is not consulted, so setting SchaetzCm
// does not change the answer.
bool blockIstStandard(const Plan& plan, const Block& block) {
  std::string q = BlockLenQuelle(block);
  if (q == "std") return true;
  if (!q.empty()) return false;
  if (!(blockSummeCm(block) > 0)) return true;
  return std::abs(BlockCmLenRoh(block) - standardBlockLaenge(plan)) < konst::kStandardToleranzCm;
}

double graph::spurPxProCm() const {
  double c = geradeCmJeSpur(text(feld(plan.Einstellungen, "gauge")));
  if (!(c > 0)) c = konst::kGeradeCmStandard;
  return plan.Parameter.StraightLen / c;
}

// An explicit "pxPerCm" wins. Otherwise the scale is the median of px per cm over blocks with a
// length of their own, so a single odd block hardly moves it; too few such blocks fall back to the
// gauge.
double graph::pxProCmRechnen() {
  double p = zahl(feld(plan.Einstellungen, "pxPerCm"));
  if (p > 0) return p;
  std::vector<double> verhaeltnisse;
  for (const Block& b : plan.Bloecke) {
    if (blockIstStandard(plan, b)) continue;
    const std::vector<Laufstueck>& lauf = BlockLauf(b);
    if (lauf.empty()) continue;
    double px = LaufLaengePx(lauf), cm = BlockCmLenRoh(b);
    if (cm > 2 && px > 2) verhaeltnisse.push_back(px / cm);
  }
  if (verhaeltnisse.size() < konst::kMinMessBloecke) return spurPxProCm();
  std::sort(verhaeltnisse.begin(), verhaeltnisse.end());
  // An even count takes the upper of the two middle values: 1.9, 2.0, 2.1, 7.0 gives 2.1.
  return verhaeltnisse[verhaeltnisse.size() / 2];
}

// Computed once per graph, so a later change to the settings or blocks does not alter the scale.
double graph::PxProCm() {
  if (!ppcDa) {
    ppc = pxProCmRechnen();
    ppcDa = true;
  }
  return ppc;
}

void graph::laengenSchaetzen() {
  double s = PxProCm();
  for (Block& b : plan.Bloecke) {
    if (!blockIstStandard(plan, b)) continue;
    const std::vector<Laufstueck>& lauf = BlockLauf(b);
    if (lauf.empty()) continue;
    double px = LaufLaengePx(lauf);
    if (!(px > 2) || !(s > 0)) continue;
    // Whole centimetres, at least 1: a 250 px run at 3 px per cm gives 83.
    b.SchaetzCm = std::max(1.0, naechste(px / s));
  }
}

}  // namespace talvor::gleisgeometrie
