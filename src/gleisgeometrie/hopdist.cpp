// Hop distance: the length in cm of the way between two blocks and its parts.
#include <algorithm>

#include "gleisgeometrie/graph.h"

namespace talvor::gleisgeometrie {

// Lays block A, the turnout routes and block B into one chain, takes the drawn length between the
// blocks and swaps in measured lengths where they exist. Turnouts that are unknown or have no
// route are skipped, and KettePolysFill then treats their place as a gap.
HopDistanz graph::HopDistCm(const std::vector<ViaWeiche>& via, const Block& a, const Block& b) {
  double lenA = BlockCmLen(a);
  const std::vector<Punkt>& la = BlockLaufLinieGemerkt(a);
  const std::vector<Punkt>& lb = BlockLaufLinieGemerkt(b);
  if (la.size() < 2 || lb.size() < 2) return HopDistanz{lenA, 0, {}, {}};

  std::vector<std::vector<Punkt>> kette{la};
  std::vector<const ViaWeiche*> weichen{nullptr};
  double gemessenPx = 0, gemessenCm = 0;
  for (const ViaWeiche& v : via) {
    const Instanz* w = linien.stueck(v.ID);
    if (w == nullptr) continue;
    std::vector<Punkt> route = WeichenRoutenPunkte(v.Stellung, *w);
    if (route.size() < 2) continue;
    if (double cm = WeichenLenCm(v.Stellung, *w); cm > 0) {
      gemessenPx += PolyLen(route);
      gemessenCm += cm;
    }
    kette.push_back(std::move(route));
    weichen.push_back(&v);
  }
  kette.push_back(lb);
  weichen.push_back(nullptr);

  Kette k = KettePolysFill(kette);
  // For a chain of 1000 px with blocks of 400 and 300 px and a jump of 50 px, 250 px remain for
  // the hop.
  double hopPx = std::max(0.0, PolyLen(k.Linie) - PolyLen(la) - PolyLen(lb) - k.NahtPx);
  for (const Fuellstueck& f : k.Fuellung) {
    if (f.Teil) continue;
    if (auto cm = BauteilLenCm(f.ID)) {
      gemessenPx += f.Px;
      gemessenCm += *cm;
    }
  }
  double s = PxProCm();
  if (!(s > 0)) return HopDistanz{lenA, 0, {}, k.Fuellung};
  // Measured parts leave the drawn length and return in cm: 250 px with 100 px measured as 18 cm,
  // at 5 px per cm, gives 150 / 5 + 18 = 48 cm.
  double hop = std::max(0.0, hopPx - gemessenPx) / s + gemessenCm;

  // Gaps bridged by a straight line have no section, so the parts can add up to less than hop.
  std::vector<HopTeil> teile;
  for (const Kettenabschnitt& ab : k.Abschnitte) {
    if (ab.Art == "fill") {
      std::optional<double> cm = ab.Teil ? std::nullopt : BauteilLenCm(ab.ID);
      teile.push_back({"gleis", zahlText(ab.ID), cm ? *cm : ab.Px / s, cm.has_value()});
    } else if (ab.Art == "seg" && ab.I >= 0 && static_cast<size_t>(ab.I) < weichen.size() &&
               weichen[ab.I] != nullptr) {
      const ViaWeiche& v = *weichen[ab.I];
      const Instanz* w = linien.stueck(v.ID);
      if (w == nullptr) continue;
      double l = WeichenLenCm(v.Stellung, *w);
      bool gemessen = l > 0;
      if (!gemessen) l = ab.Px / s;
      teile.push_back({"weiche", zahlText(w->ID), l, gemessen});
    }
  }
  return HopDistanz{lenA + hop, hop, std::move(teile), std::move(k.Fuellung)};
}

}  // namespace talvor::gleisgeometrie
