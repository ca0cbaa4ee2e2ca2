// The learned-curves package ("GET /api/follower/curves") and the curve watch that compares it
// once a second and pushes a merge patch of it on the follower feed ("kurven").
//
// Locking: only the curves the package is made of are copied under the central lock; encoding,
// check value, split, patch, push and the answer's writing happen after it is released (on a
// large project the encoding alone takes tens of milliseconds, which the tick must not wait for).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/time.h"
#include "follower/topo.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/kurven_delta.h"
#include "kennlinie/messfahrt.h"
#include "server/server.h"

namespace talvor::server {

struct kurvenPaket {
  std::string curves, lokKurven, reifegrad;
  std::optional<base::Error> fehler;
};

// The speed settings of the stored driving map; empty ones when it has none or cannot be read.
follower::FollowerSpeed gespeichertesTempo(const project::File& p);

// What a train's maturity is computed from: its lead locomotive's step count (0 without one),
// its limits at the layout's scale and the learning switch. `kurve` indexes `zuege`, -1 = none.
struct zugReife {
  std::string id;
  int64_t kurve = -1;
  int64_t stufen = 0;
  kennlinie::einmessGrenzenWerte grenzen;
  bool einlernen = true;
};

// What the package reads of the project: the lead locomotive's learned curve per train, every
// train's maturity inputs and, per locomotive with a curve of either kind, the locomotive itself
// and its learned curve.
struct kurvenStand {
  std::vector<std::pair<std::string, project::TrainLearnedCurve>> zuege;
  std::vector<zugReife> reife;
  std::vector<std::pair<project::Loco, std::optional<project::TrainLearnedCurve>>> loks;
  // The driving curves of the copies above (index for index; empty for a locomotive without
  // learned curve), taken from the project's own curves, whose fits the tick keeps anyway.
  std::vector<kennlinie::FahrKurve> zugFahrt, lokFahrt;
};
kurvenStand kurvenStandLocked(Server& s) TALVOR_REQUIRES(s.mu);
// The same with the stored map's speed settings already decoded (gespeichertesTempo).
kurvenStand kurvenStandLocked(Server& s, follower::FollowerSpeed gespeichert) TALVOR_REQUIRES(s.mu);

// The three documents, each encoded with sorted keys (equal content, equal bytes).
kurvenPaket kurvenPaketAus(const kurvenStand& stand);
kurvenPaket kurvenPaketLocked(Server& s) TALVOR_REQUIRES(s.mu);

void handleTrainCurves(Server& s, http::ResponseWriter& w, http::Request& r);

// Everything the package is made of, as cheap to take and compare as possible: the project's
// curve change mark, each train's lead locomotive and top speed, each locomotive's gate curve and
// steps, the stored map's speed settings and the scale. Equal values give an equal package;
// whatever a later part of the package reads joins here.
struct kurvenGrundlage {
  struct lok {
    std::string id;
    project::LocoSpeedCurve torKurve;
    int64_t speedSteps = 0;
    std::string protocol;
  };
  struct zug {
    std::string id, lead;
    double speedKmh = 0;
    bool operator==(const zug&) const = default;
  };
  uint64_t kurvenStand = 0;
  std::vector<zug> zuege;
  std::vector<lok> loks;
  std::string karte;  // the stored driving map, whose speed settings the limits read
  double nenner = 87;
};
kurvenGrundlage kurvenGrundlageLocked(Server& s) TALVOR_REQUIRES(s.mu);
bool operator==(const kurvenGrundlage& a, const kurvenGrundlage& b);
// Whether kurvenGrundlageLocked would give a base equal to g, without building one.
bool kurvenGrundlageGiltLocked(Server& s, const kurvenGrundlage& g) TALVOR_REQUIRES(s.mu);

// What the watch saw last; one per run of the engine, used by its task only.
struct kurvenWacht {
  uint64_t pruefwert = 0;
  bool gesehen = false;
  base::Time zuletzt;
  // The last package's parts with their members, which the next comparison takes as the old.
  std::optional<kennlinie::kurvenTeileGlieder> vorher;
  std::optional<kurvenGrundlage> grundlage;
  // The speed settings decoded from the map text in `grundlage`.
  std::optional<follower::FollowerSpeed> tempo;

  // At most once a second: ansehen.
  void pruefen(Server& s, base::Time now);
  // Builds the package unless nothing it is made of changed and, when it changed after the
  // first look, raises the "kurven" counter and pushes the patch when it is small against the
  // package.
  void ansehen(Server& s);
};

// Whether a look of the watch is due at `now` (the first at once, then at most once a second);
// a due one is marked as taken.
bool kurvenWachtFaellig(base::Time& zuletzt, base::Time now);

// The "kurven" message of a delta; nothing for an empty delta, without a package or when the
// message is not below a quarter of the package.
std::optional<std::string> kurvenNachricht(const std::map<std::string, std::string>& delta,
                                           int64_t seq, uint64_t pruefwert, size_t paketBytes);

// Links the curve watch into the engine: the tick decides when a look is due and hands it to
// the watch's own task in the engine's group, so the tick never waits for a package to be built.
// The task's place in the engine's sender list, after the signals' sender.
inline constexpr size_t kKurvenWachtAufgabe = 7;
void kurvenWachtAnschliessen(Server& s);

}  // namespace talvor::server
