// Release behind the tail: a held route gives back hop by hop what the train's tail has left,
// and single entry turnouts as soon as the tail with the safety distance is past them; the tail
// distances those turnouts carry; the train body walked back over the track; the head pointer
// of a standing train; what the tail still holds.
//
// Engine task only (the dispatcher has no lock); lengths in cm, positions counted from end 0.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/welt.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

class hopBloecke;

// What one tail-release pass reads. The snapshot may be absent (then sensors hold everything).
struct heckLage {
  dispatcher* d = nullptr;
  std::string train;
  double lenCm = 0;
  const follower::followerTrainState* st = nullptr;
  const follower::FahrKarte* bloecke = nullptr;
  const follower::BlockBelegung* belegt = nullptr;
  const dispatchWorld* snap = nullptr;
  follower::FollowerSafety safety;
  base::Time now;
  // A sprung turnout the train pushed open is back at rest; nothing when empty.
  std::function<void(const follower::FollowerVia&)> federZurueck;
  // The route's blocks already looked up in `bloecke` (filled for the route the pass is given),
  // or null: then the pass looks them up itself.
  const hopBloecke* hopB = nullptr;
};

// Length plus safety distance (20 cm when none), and the safety time (at least 2 s).
double freigabeAbstandCm(double lenCm, const follower::FollowerSafety& s);
base::Duration releaseHoldSeconds(const follower::FollowerSafety& s);

// Whether a turnout with that key is passed by a hop from max(0, von) to bis.
bool viaGebuchtAb(const follower::heldRoute& route, const std::string& key, int64_t von,
                  int64_t bis);
// Gives one turnout of the train back (only its own reservation, only with `frei`) and records
// the spring-back; a reservation of another owner leaves everything untouched.
void heckWeicheLoslassen(const heckLage& l, bool frei, const follower::FollowerVia& via);

// The release pass from the first unreleased hop up to the head hop; true when releasedTo
// moved (the caller announces the routes change).
bool maybeReleaseTail(const heckLage& l, follower::heldRoute* route);

// The tail's position on one entry: the keys still under it, whether anything is held, and how
// many cm are left.
struct einfahrtLage {
  std::set<std::string> unter;
  bool haelt = false;
  double restCm = 0;
};
double heckAbstand(const follower::FollowerVia& v);
einfahrtLage heckEinfahrtLage(const std::vector<follower::FollowerVia>& via, bool kreuzungen,
                              double hinterEinfahrtCm, double abstandCm);
bool einfahrtTeilFrei(const std::vector<follower::FollowerVia>& via,
                      const std::set<std::string>& behalten);
bool heckMelderHaelt(const dispatchWorld* snap, bool blockBelegt, const std::string& train,
                     const follower::FollowerVia& via);
std::vector<follower::FollowerVia> saegeVia(const follower::heldRoute* route,
                                            const std::vector<follower::FollowerVia>& via);
std::map<std::string, bool> saegeEtappeWeichen(const std::vector<follower::routeHop>& hops,
                                               int64_t start);
void heckEinfahrtRaeumen(const heckLage& l, follower::heldRoute& route, int64_t i,
                         bool blockBelegt, double hinterEinfahrtCm, double abstandCm,
                         base::Duration haltZeit);
void heckEinfahrtenHinterDemKopf(const heckLage& l, follower::heldRoute& route, int64_t kopf,
                                 double abstandCm, base::Duration haltZeit);
void maybeReleaseEinfahrtWeichen(const heckLage& l, follower::heldRoute& route, int64_t kopf,
                                 double abstandCm, base::Duration haltZeit);

// --- Tail distances ---
struct wegAbstand {
  std::map<std::string, double> cm;
  bool gefunden = false;
};
wegAbstand wegAbstaende(const follower::FahrKarte& bloecke, const std::string& start,
                        const follower::routeHop& hop);
void heckAbstaendeAuffrischen(dispatcher* d, const follower::FahrKarte& bloecke);

// --- The train body ---
bool koerperZurueck(const follower::FahrKarte& bloecke, const std::string& block, int64_t ende,
                    const std::set<std::string>& gesucht, int depth, double restCm,
                    const follower::WeichenLagen& lagen);
bool koerperAufStrasse(const follower::FahrKarte& bloecke, const follower::followerTrainState& st,
                       const follower::WeichenLagen& lagen, const std::set<std::string>& gesucht,
                       int depth, double koerperCm);
bool zugHatStrasseVerlassen(const follower::FahrKarte& bloecke, double lenCm,
                            const follower::followerTrainState* st,
                            const follower::heldRoute* route, const follower::WeichenLagen& lagen,
                            const follower::FollowerSafety& safety);

// --- Standstill and arrival ---
// Moves the head pointer of a standing train whose head rolled into the next hop's block
// shortly after the last step change; true when it moved.
bool kopfImStandNachziehen(follower::heldRoute* route, const follower::followerTrainState* st,
                           int64_t rampeMs, base::Time now);
struct heckTeil {
  std::string key;
  std::string name;
};
// What the route still holds behind and at the head; `blockName` gives a block's display name.
std::vector<heckTeil> heckGehalten(const dispatcher& d, const std::string& train,
                                   const follower::heldRoute& route,
                                   const std::function<std::string(const std::string&)>& blockName);
// The tail still stands over the connection behind the train's block.
bool heckStehtUeber(double lenCm, const follower::followerTrainState* st,
                    const follower::heldRoute* route, const follower::FahrKarte& bloecke,
                    const follower::FollowerSafety& safety);

// Marks the turnouts of the head hop that only the train's own tail occupies in the snapshot.
// `route` is the train's held route (d.heldOf(train)), which the window step holds already.
void eigenesHeckEintragen(const dispatcher& d, const std::string& train,
                          const follower::heldRoute* route, double lenCm,
                          const follower::followerTrainState* st, dispatchWorld& w);

// Debug builds: the held route's marks keep their order.
void markenPruefen(const follower::heldRoute& route);

}  // namespace talvor::fahrstrasse
