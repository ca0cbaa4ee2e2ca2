#include "fahrstrasse/suche.h"

namespace talvor::fahrstrasse {

planBloecke fremdPlanBloecke(const std::map<std::string, heldRoute>& held,
                             const std::string& train) {
  std::set<std::string> bloecke;
  for (const auto& [wer, r] : held) {
    if (wer == train) continue;
    const size_t ab = static_cast<size_t>(std::max<int64_t>(r.bookedTo + 1, 0));
    for (size_t i = ab; i < r.hops.size() && i < ab + kFremdPlanHops; ++i)
      bloecke.insert(r.hops[i].Block);
  }
  if (bloecke.empty()) return std::nullopt;
  return bloecke;
}

FollowerHop kartenHopAus(const routeHop& h) {
  FollowerHop k;
  k.Block = h.Block;
  k.ToEnd = h.ToEnd;
  k.Via.assign(h.Via.begin(), h.Via.end());
  return k;
}

namespace detail {

std::vector<routeHop> hopsAus(const std::vector<suchKnoten>& knoten, int32_t i) {
  size_t n = 0;
  for (int32_t j = i; j >= 0; j = knoten[static_cast<size_t>(j)].vorher) ++n;
  std::vector<routeHop> hops(n);
  for (int32_t j = i; j >= 0; j = knoten[static_cast<size_t>(j)].vorher) {
    const suchKnoten& k = knoten[static_cast<size_t>(j)];
    routeHop& h = hops[--n];
    h.Block = k.hop->Block;
    h.ToEnd = k.hop->ToEnd;
    h.ConnCm = k.hop->ConnCm;
    h.Via.assign(k.hop->Via.begin(), k.hop->Via.end());
    h.Pieces.assign(k.hop->Pieces.begin(), k.hop->Pieces.end());
    h.Kreuzungen = k.hop->Kreuzungen;
    h.Kopf = k.kopf;
    h.AuswegPasst = k.auswegPasst;
  }
  return hops;
}

}  // namespace detail
}  // namespace talvor::fahrstrasse
