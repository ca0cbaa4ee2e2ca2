// The switching checks on a dispatch world: must a turnout be switched, is it occupied (its own
// sensor, a train body, no sensor picture), the sensor picture of one turnout sensor and the
// turnouts without a picture, and the refusal sentences. Pure: no lock, no server.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/time.h"
#include "fahrstrasse/welt.h"
#include "follower/grund.h"
#include "follower/halten.h"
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
std::map<std::string, bool> turnoutOhneBildKarte(
    const follower::FahrKarte& karte, const MelderZustaende& zustaende, const MelderGnade* gnade,
    const std::function<bool(const std::string& itf)>& lebt, base::Time now);

// True for a blank id, an unknown stored position, or positions different on the wire.
bool umstellenNoetig(const follower::FollowerVia& via, const fahrstrasse::dispatchWorld& w);

// The turnout that must be switched is occupied, under a body or without a picture; the own
// body is no obstacle from train length + safety distance (20 cm when none) ahead.
std::optional<follower::torGrund> umstellBelegt(const std::string& train, const std::string& block,
                                                const std::string& key, double distCm,
                                                double zugLenCm, const follower::FollowerVia& via,
                                                const fahrstrasse::dispatchWorld& w);

// "Weiche …" for a sentence: the label, with "Weiche " before it unless it begins so.
std::string weicheImSatz(const follower::FollowerVia& via);
// The refusal sentence for a turnout and its reason.
std::string umstellSatz(const follower::FollowerVia& via, const follower::torGrund& g);

}  // namespace talvor::server
