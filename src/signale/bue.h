// Level crossings: why a crossing must be closed, the stretches of track the tracked trains'
// bodies cover, the small state machine with its run-on and the delayed right barrier, and the
// barrier command word with its log sentences.
//
// A crossing closes for the first reason found over its crossed blocks, in map order: a booked
// route leading over it whose train has not yet passed, a train body on its stretch, a train
// without route in its block that has not yet passed, an occupied sensor under it that no body
// explains, or a held-occupied block. It opens again once no reason held for the whole run-on.
//
// Pure functions of their arguments: the server builds the world under the central lock each
// tick and keeps the states between ticks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "follower/strasse.h"
#include "follower/topo.h"
#include "signale/bild.h"

namespace talvor::signale {

using follower::FollowerBue;
using follower::FollowerSchranke;

// What the browsers see of one crossing.
struct BueAnzeige {
  bool Zu = false;
  bool Links = false;
  bool Rechts = false;
  friend bool operator==(const BueAnzeige&, const BueAnzeige&) = default;
};
TALVOR_JSON_DECLARE(BueAnzeige);
using BueAnzeigen = std::map<std::string, BueAnzeige>;

// What a crossing keeps between ticks; a zero `freiSeit` means "not set".
struct bueZustand {
  bool zu = false;
  base::Time zuSeit;
  base::Time freiSeit;
  std::string grund;
};

// Block id → [from cm, to cm] of the track a train body covers.
using KoerperStrecken = std::map<std::string, std::pair<double, double>>;

// The walk behind a block stops after this many blocks.
inline constexpr int kBueKoerperTiefe = 16;
// The run-on when the crossing sets none.
inline constexpr double kBueNachlaufS = 3;

// The display name: the trimmed name, else "Bahnübergang " + id.
std::string bueName(const FollowerBue& b);

// Seconds as whole nanoseconds, cut; the run-on and the right barrier's delay.
base::Duration bueDauer(double s);

// Whether a train's body may reach into a neighbouring block (by its id).
using bueAusdehnen = std::function<bool(const std::string& block)>;

// The body of a train; none when its head block is not in the map.
std::optional<KoerperStrecken> bueKoerperStrecken(const follower::FahrKarte& bloecke,
                                                  const follower::followerTrainState& st,
                                                  const follower::WeichenLagen& lagen,
                                                  const bueAusdehnen& ausdehnen, double laengeCm);
// Lays `rest` cm of body behind `ende` of `block`, at most `tiefe` blocks deep, on every
// passable hop.
void bueKoerperZurueck(const follower::FahrKarte& bloecke, const std::string& block, int64_t ende,
                       KoerperStrecken& koerper, int tiefe, double rest,
                       const follower::WeichenLagen& lagen);

struct bueZug {
  const follower::followerTrainState* st = nullptr;
  bool strasse = false;
  KoerperStrecken strecken;
};

// The view one tick's reason search runs on; the pointers must outlive it.
struct bueWelt {
  const follower::FahrKarte* bloecke = nullptr;
  std::vector<const follower::heldRoute*> routen;
  std::map<std::string, bueZug> zuege;
  const follower::BlockBelegung* blockBelegt = nullptr;
  const follower::MelderBelegung* melderBelegt = nullptr;

  // The reason that keeps the crossing closed over that block; empty when none.
  std::string grund(const follower::FollowerBueKreuz& k) const;
  bool strasseVoraus(const follower::heldRoute& r, const std::string& block, double lo,
                     double hi) const;
  std::string melderGrund(const std::string& block, double lo, double hi) const;
};

// Builds the world: every train with a head block, its body and whether it has a route.
// `routen` may be null (no dispatcher).
bueWelt bueWeltAus(const follower::FahrKarte& bloecke, const follower::BlockBelegung& blockBelegt,
                   const follower::MelderBelegung& melderBelegt, const follower::ZugStaende& zuege,
                   const std::map<std::string, std::shared_ptr<follower::heldRoute>>* routen,
                   const follower::ZugLaengen& laengen, const follower::WeichenLagen& lagen);

void bueSchritt(bueZustand& z, const std::string& grund, base::Time now, const FollowerBue& b);
BueAnzeige bueAnzeigeVon(const bueZustand& z, base::Time now, const FollowerBue& b);

// The crossings' state between ticks.
struct bueLage {
  std::vector<FollowerBue> topo;
  std::map<std::string, bueZustand> stand;
  std::optional<BueAnzeigen> anzeige;
  bool neuSenden = false;
};

// A new map: its crossings, everything sent anew, the states of vanished crossings dropped.
void bueKarteUebernehmen(bueLage& lage, const std::vector<FollowerBue>& neu);

// One tick over every crossing; whether the display changed. Without crossings a display left
// from before is dropped and that counts as a change too (`gemeldet`), but `neuSenden` stays.
struct bueTaktErgebnis {
  bool geaendert = false;
  bool befehle = false;
};
bueTaktErgebnis bueTakt(bueLage& lage, const bueWelt& w, base::Time now);

// --- Barrier commands ---

// The command of one side, none when the barrier is not switched.
std::optional<signalStellBefehl> bueSchrankeBefehl(const std::string& seite,
                                                   const std::optional<FollowerSchranke>& sch,
                                                   bool zu, const FollowerBue& b);

std::string bueSatzKeineZentrale(const std::string& zentrale, const signalStellBefehl& c);
std::string bueSatzKannNicht(const std::string& zentrale, const signalStellBefehl& c);
std::string bueSatzFehler(const std::string& zentrale, const signalStellBefehl& c,
                          const std::string& fehler);
std::string bueSatzPulsAus(const std::string& zentrale, const signalStellBefehl& c,
                           const std::string& fehler);
std::string bueSatzGestellt(const std::string& zentrale, const signalStellBefehl& c);

}  // namespace talvor::signale
