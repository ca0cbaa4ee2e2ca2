// Sections without track power and the careful entry into a stub track.
//
// Which blocks have no power is what the booster area answers through the tick's power slots
// (`blockPowerKnownOffLocked`, `kurzschlussAmWerkLocked`); the operating option for short
// circuits decides what follows: "betroffene" (also empty) avoids the affected blocks, "alle"
// holds every automatic train while a short circuit is reported anywhere, "melden" only reports.
//
// The careful stub entry keeps its flags on the drive order each tick; the driving decision caps
// the speed while it creeps and stops the train once the entry is done.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "base/time.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/welt.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "server/follower/takt.h"
#include "server/server.h"

namespace talvor::server {

// The reason an unpowered block carries while the booster readings give no finer one.
inline constexpr const char* kStromlosBlockGrund = "Kurzschluss/Booster aus";
// The wait of an automatic train held for power.
inline constexpr const char* kWartetAufStrom = "Kurzschluss/Abschnitt stromlos — wartet auf Strom";

// Whether a train in a block must be held for power: the block's boosters are known off or,
// with "alle", a short circuit is reported anywhere; never with "melden".
bool kurzschlussHaelt(const std::string& verhalten, bool blockAus, bool kurzIrgendwo);

// The blocks of the map without track power, with their reason.
std::map<std::string, std::string> stromloseBloeckeLocked(Server& s,
                                                          const follower::FahrKarte& karte)
    TALVOR_REQUIRES(s.mu);
// The same for route checks and the driving decision; none when the option is "melden".
std::optional<std::map<std::string, std::string>> stromlosNachVerhaltenLocked(
    Server& s, const follower::FahrKarte& karte) TALVOR_REQUIRES(s.mu);
// The world builder's form; takes the central lock unless the caller holds it.
std::map<std::string, std::string> stromlosFuerWelt(Server& s, const follower::FahrKarte& karte,
                                                    bool zentraleGehalten);

// The global drive lock while track power is known off, else empty; and the "no power" sentence
// of one block.
std::string fahrSperreGlobalLocked(Server& s) TALVOR_REQUIRES(s.mu);
std::string stromlosSatzLocked(Server& s, const std::string& block, const std::string& grund)
    TALVOR_REQUIRES(s.mu);

// The drive lock on a list of blocks: track power known off everywhere, else the first
// unpowered block of the list; empty when none. Takes the central lock.
std::string fahrSperreWeg(Server& s, const follower::FahrKarte& karte,
                          const std::vector<std::string>& bloecke) TALVOR_EXCLUDES(s.mu);

// A booking that found no route: the route found when power is ignored and the drive lock on
// its blocks; nothing when the world has no unpowered block, there is no dispatcher, or no route
// exists even so.
struct sperrWeg {
  std::vector<follower::routeHop> hops;
  std::string text;
};
sperrWeg stromlosSperrWeg(Server& s, const fahrstrasse::dispatcher* d,
                          const follower::FahrKarte& karte, const fahrstrasse::dispatchWorld& w,
                          const fahrstrasse::routeRequest& req) TALVOR_EXCLUDES(s.mu);

// Whether an automatic train must wait for power before dispatch books or starts it; logs the
// wait once per outage and looks again after 4 s. `warten` sets the wait text (empty clears).
bool autoKurzschlussTor(Server& s, const std::string& train, follower::autoState* a,
                        const follower::FahrKarte& karte, const std::string& block, base::Time now,
                        const std::function<void(follower::autoState&, const std::string&)>& warten)
    TALVOR_EXCLUDES(s.mu);

// The careful stub entry's flags on the order. `eichLokLen` is the loco length a running
// calibration tour recorded (0: none); `blindVorn` the blind length ahead of the train's extent.
void carefulStubTick(const zugZug& z, const follower::heldRoute* route, follower::goOrder& o,
                     double eichLokLen, const std::function<double()>& blindVorn);

// Links the power answers, the careful stub entry and the forced-stop memory into the follower's
// slots.
void stromSlotsSetzen(Server& s);

}  // namespace talvor::server
