// The gate's exit rules, the pocket map of a booking whose target must be left again, and the
// sentence of a tail in the way.
#include "automatik/heck.h"
#include "automatik/tasche.h"
#include "server/automatik/automatik.h"
#include "server/fahren/bahnhoefe.h"

namespace talvor::server {

namespace {

// Blocks whose entry carries no station record are left out. The records themselves are shared,
// not copied.
automatik::stationMap stationenAus(const fahrstrasse::bahnhofKarte& k) {
  automatik::stationMap m;
  for (const auto& [block, b] : k)
    if (b.satz) m[block] = b.satz;
  return m;
}

// nullptr stands for an unknown block as well as for an entry without a record.
const automatik::followerStation* stationVon(const fahrstrasse::bahnhofKarte& k,
                                             const std::string& block) {
  auto it = k.find(block);
  return it == k.end() ? nullptr : it->second.satz.get();
}

}  // namespace

// Fills the slots through which the gate asks its exit rules. kommtRaus uses the pocket map
// prepared in the request; without one it builds a new map for each question, which gives an
// answer but repeats the work.
void automatikRegelnSetzen(fahrstrasse::regelSlots& r) {
  r.kommtRaus = [](const std::string& block, int64_t ende, const follower::FahrKarte& karte,
                   const fahrstrasse::routeRequest& req) {
    if (req.tasche) return req.tasche->kommtRaus(block, ende);
    return automatik::neueTaschenKarte(karte, stationenAus(req.stationOf), req)
        .kommtRaus(block, ende);
  };
  r.ausfahrtOffen = [](const std::string& block, int64_t ende, const follower::FahrKarte& karte,
                       const fahrstrasse::routeRequest& req) {
    return automatik::ausfahrtOffen(block, ende, karte, stationVon(req.stationOf, block), req);
  };
  r.heckImWegSatz = automatik::heckImWegSatz;
}

// Call this before routing to a target that must be left again. The request's stations are
// replaced first, because the pocket map is built from the request and ausfahrtOffen looks up its
// station there too.
void zielMussRausVorbereiten(Server& s, const follower::FahrKarte& karte,
                             fahrstrasse::routeRequest& req) {
  const std::shared_ptr<const automatik::stationMap> m = s.bahnhoefe().stationsByBlock();
  req.stationOf.clear();
  for (const auto& [block, st] : *m) req.stationOf[block] = {st->ID, st->Name, st};
  req.tasche =
      std::make_shared<const automatik::taschenKarte>(automatik::neueTaschenKarte(karte, *m, req));
}

}  // namespace talvor::server
