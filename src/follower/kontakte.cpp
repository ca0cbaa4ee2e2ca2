/*
 * Records one full map walk as a list stamped for kontakteFuer.
 */
#include "follower/kontakte.h"

namespace talvor::follower {

std::shared_ptr<const KartenKontakte> kartenKontakteAus(const BlockKarte& karte) {
  auto k = std::make_shared<KartenKontakte>();
  k->karte = &karte;
  k->bloecke = karte.size();
  // Null forces the map walk: k already matches karte but is still empty.
  jederKontakt(
      karte, nullptr,
      [&](const FollowerVia& v) {
        k->kontakte.push_back({false, v, {}});
      },
      [&](const FollowerPiece& p) {
        k->kontakte.push_back({true, {}, p});
      });
  return k;
}

}  // namespace talvor::follower
