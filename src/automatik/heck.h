// The tail in the way at short stop places: a stop place shorter than the train leaves its
// tail over the connection it came through; when another train's booked plan still needs a
// turnout or block there, the place is refused with "heck-im-weg". Pure: reads the dispatcher's
// held routes without changing them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/ketten.h"
#include "fahrstrasse/namen.h"
#include "fahrstrasse/welt.h"
#include "follower/grund.h"
#include "follower/topo.h"
#include "satz/satz.h"

namespace talvor::fahrstrasse {
class dispatcher;
}

namespace talvor::automatik {

// What another train's held route still needs beyond its head hop.
struct planRest {
  std::string zug;
  std::set<std::string> bloecke;
  std::set<std::string> weichen;  // plan keys
  std::set<std::string> koerper;  // dispatcher keys
};

// One hop of the search path, from the target back towards the start.
struct heckGlied {
  std::string block;
  std::vector<follower::FollowerVia> via;
  double conn = 0;
};

// "id:" + id, else "k:" + interface|address|protocol, else empty (never matched).
std::string planWeiche(const follower::FollowerVia& v);
std::vector<planRest> planReste(const fahrstrasse::dispatcher& d, const std::string& zug);

struct heckBedeckt {
  std::vector<follower::FollowerVia> weichen;
  std::vector<std::string> bloecke;
};
heckBedeckt heckBleibt(const std::vector<heckGlied>& glieder, const follower::FahrKarte& karte,
                       double platzCm, double langCm, double sicherCm);

std::pair<bool, follower::torGrund> heckImWeg(const std::string& ziel,
                                              const std::vector<heckGlied>& glieder,
                                              const std::vector<planRest>& plaene,
                                              const follower::FahrKarte& karte, double platzCm,
                                              double langCm, double sicherCm,
                                              const std::string& zug, const std::string& start,
                                              const fahrstrasse::dispatchWorld& welt);

// The view of one target search.
class heckSicht {
 public:
  heckSicht(const fahrstrasse::dispatcher* d, std::string zug, std::string start,
            const fahrstrasse::dispatchWorld* welt, const follower::FahrKarte* karte,
            fahrstrasse::routeRequest req, fahrstrasse::gleicheStation same);
  // Whether a candidate target with that stop room would leave the tail in another's way.
  std::pair<bool, follower::torGrund> imWeg(const std::vector<heckGlied>& glieder,
                                            const std::string& ziel, int64_t ende, double platzCm);
  // The same with the part of the room behind the entry known (platzDahinterCm) and the path
  // made only when it is read: `glieder()` gives it. Most places are long enough.
  template <class Glieder>
  std::pair<bool, follower::torGrund> imWegMit(const Glieder& glieder, const std::string& ziel,
                                               double platzCm, double dahinterCm) {
    if (!fragbar(ziel, platzCm)) return {false, {}};
    const double imBlock = platzCm - dahinterCm;
    if (imBlock >= req_.lenCm + sicher_) return {false, {}};
    return knapp(glieder(), ziel, imBlock);
  }

 private:
  // Whether there is anything to ask for that target and room.
  bool fragbar(const std::string& ziel, double platzCm) const;
  // The check of a place whose part in the block (`imBlock`) is too short for the train.
  std::pair<bool, follower::torGrund> knapp(const std::vector<heckGlied>& glieder,
                                            const std::string& ziel, double imBlock);

  const fahrstrasse::dispatcher* d_;
  std::string zug_;
  std::string start_;
  const fahrstrasse::dispatchWorld* welt_;
  const follower::FahrKarte* karte_;
  fahrstrasse::routeRequest req_;
  fahrstrasse::gleicheStation same_;
  double sicher_ = 20;
  std::optional<std::vector<planRest>> plaene_;
};

satz::Satz heckImWegSatz(const fahrstrasse::namenSicht& namen, const follower::torGrund& g);

}  // namespace talvor::automatik
