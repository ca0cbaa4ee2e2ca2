// The switching checks on a dispatch world: must a turnout be switched, is it occupied (its own
// sensor, a train body, no sensor picture), the sensor picture of one turnout sensor and the
// turnouts without a picture, and the refusal sentences. Pure: no lock, no server.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <set>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/welt.h"
#include "follower/strasse.h"
#include "follower/grund.h"
#include "follower/halten.h"
#include "follower/kontakte.h"
#include "follower/topo.h"

namespace talvor::server {

// Interface id → sensor address → occupied.
using MelderZustaende = follower::MelderBelegung;
// Interface id → until when its picture is not valid yet.
using MelderGnade = std::map<std::string, base::Time>;

struct melderStand {
  bool belegt = false;
  bool bekannt = false;
};

// The picture of one sensor: occupied is taken even in the grace time or offline; free only
// from an interface that reports, is out of its grace time and alive.
melderStand stellMelderStand(const MelderZustaende& zustaende, const MelderGnade* gnade,
                             const std::function<bool(const std::string& itf)>& lebt,
                             const std::string& itf, const std::string& addr, base::Time now);

// The keys of the turnouts with their own sensor whose picture is missing. The device-alive
// function is asked at most once per interface.
// The map's contact list `kontakte` (may be null) spares the walk over every block.
std::map<std::string, bool> turnoutOhneBildKarte(
    const follower::FahrKarte& karte, const MelderZustaende& zustaende, const MelderGnade* gnade,
    const std::function<bool(const std::string& itf)>& lebt, base::Time now,
    const follower::KartenKontakte* kontakte = nullptr);

// The driving map's first record of the turnout with that id, or null.
const follower::FollowerVia* weicheInTopo(const follower::FahrKarte& karte, const std::string& id);

// True for a blank id, an unknown stored position, or positions different on the wire.
bool umstellenNoetig(const follower::FollowerVia& via, const fahrstrasse::dispatchWorld& w);

// The turnout that must be switched is occupied, under a body or without a picture; the own
// body is no obstacle from train length + safety distance (20 cm when none) ahead.
std::optional<follower::torGrund> umstellBelegt(const std::string& train, const std::string& block,
                                                const std::string& key, double distCm,
                                                double zugLenCm, const follower::FollowerVia& via,
                                                const fahrstrasse::dispatchWorld& w);

// Every refusal to switch a turnout is recognisable by this kind.
inline constexpr base::ErrorKind kNichtUmgestellt{"nicht umgestellt"};
// The refusal with its sentence as the whole text.
base::Error umstellAbsage(std::string satz);

// What the device-alive rule says when the dispatcher has a sensor-availability map: only
// interfaces marked active are alive. Without the map, the fallback decides.
bool melderLebtNachAuskunft(const std::map<std::string, bool>* aktiv, const std::string& itf,
                            const std::function<bool(const std::string& itf)>& ohneKarte);

// The snapshots of other areas the switching world reads, taken by the caller.
struct umstellQuellen {
  double safeDistCm = 0;
  std::shared_ptr<const fahrstrasse::WeichenTabellen> weichenTab;
  std::shared_ptr<const fahrstrasse::PvTabellen> weichenPvTab;
  std::shared_ptr<const fahrstrasse::DrahtPartnerKarte> drahtPartner;
  std::map<std::string, int64_t> turnoutPos;
  follower::ZugLaengen laengen;
};

// The switching world: occupancy of the turnouts' own sensors, the turnouts train bodies hold
// (only those with their own sensor), the stored positions and the turnouts without a picture.
fahrstrasse::dispatchWorld umstellWeltAus(const follower::FahrKarte& karte,
                                          const follower::ZugStaende& trainSt,
                                          const MelderZustaende& melder, const MelderGnade* gnade,
                                          const std::function<bool(const std::string& itf)>& lebt,
                                          base::Time now, umstellQuellen q);

// The switching lock of one turnout (train empty when none); `d` may be null, then only
// occupancy counts.
std::optional<follower::torGrund> umstellSperre(const fahrstrasse::dispatcher* d,
                                                const std::string& train,
                                                const follower::FollowerVia& via,
                                                const fahrstrasse::dispatchWorld& w);
// The first refusing turnout of the hop, with the hop's block.
std::optional<follower::torGrund> umstellSperreHop(const fahrstrasse::dispatcher* d,
                                                   const std::string& train,
                                                   const follower::routeHop& hop,
                                                   const fahrstrasse::dispatchWorld& w);
// How many hops of a booking window can be granted: the window ends before the first hop
// (after the one the train stands in) whose turnouts may not be switched.
int64_t fensterOhneUmstellen(const fahrstrasse::dispatcher* d, const std::string& train,
                             const std::vector<follower::routeHop>& hops, int64_t anzahl,
                             const fahrstrasse::dispatchWorld& w);

// Fills every hop's crossings from its parts, then its pieces, in order of first appearance.
void kreuzungenEintragen(follower::FollowerTopo* topo, const std::set<std::string>& kreuzungen);
// A crossing of the hop lies on a hop another train holds and has not yet passed or released.
std::optional<follower::torGrund> kreuzungGebucht(const fahrstrasse::dispatcher& d,
                                                  const std::string& train,
                                                  const follower::FollowerHop& hop);

// "Weiche …" for a sentence: the label, with "Weiche " before it unless it begins so.
std::string weicheImSatz(const follower::FollowerVia& via);
// The refusal sentence for a turnout and its reason.
std::string umstellSatz(const follower::FollowerVia& via, const follower::torGrund& g);

}  // namespace talvor::server
