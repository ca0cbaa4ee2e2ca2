// The stop draws of all trains: whether a train stops at a station whose class keeps a stop
// percentage is drawn at the first question and kept until the train has left that station.
//
// The table has its own mutex, a leaf: it may be taken under the central lock, and the central
// lock is never taken while it is held.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "automatik/bahnhof.h"
#include "automatik/halt.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/vorladen.h"
#include "follower/lauf.h"
#include "server/sperren.h"

namespace talvor::server {

struct haltWurf {
  bool haelt = false;
  double prozent = 0;
};

// A train that passed a station because of its draw.
struct haltWurfMeldung {
  std::string zug;
  std::string bhf;
  double prozent = 0;
};

class haltWuerfe {
 public:
  // `zufall` gives a number in [0, 1).
  explicit haltWuerfe(std::function<double()> zufall) : zufall_(std::move(zufall)) {}

  // True when the train passes the station this time.
  bool durch(const std::string& zug, const automatik::followerStation& st,
             const std::string& gattung) TALVOR_EXCLUDES(mu_);
  // The train's handle on the table.
  automatik::haltWurfZug handle(const std::string& zug);

  void angekommenIn(const std::string& zug, const std::string& bhf) TALVOR_EXCLUDES(mu_);
  void letzteFahrtSpiegeln(const std::map<std::string, follower::autoState>& autoSt)
      TALVOR_EXCLUDES(mu_);
  bool aufLetzterFahrt(const std::string& zug) TALVOR_EXCLUDES(mu_);

  // The per-tick table work: follows the station of every tracked train, forgets the draws of
  // stations left and reports the passes the draws caused.
  std::vector<haltWurfMeldung> takt(const std::map<std::string, follower::followerTrainState>& st,
                                    const automatik::stationMap& m) TALVOR_EXCLUDES(mu_);

 private:
  void vergessenLocked(const std::string& zug, const std::string& bhf) TALVOR_REQUIRES(mu_);

  std::function<double()> zufall_;
  // Only ever used by the tick, on the engine's thread.
  base::Knotenvorlauf trainStVorlauf_;
  base::Mutex mu_{"haltWurf.mu", kRangHaltWurf};
  std::map<std::string, std::map<std::string, haltWurf>> wurf_ TALVOR_GUARDED_BY(mu_);
  // The station each tracked train was last in ("" for none), sorted by train: walked in full
  // every tick, so kept side by side rather than in tree nodes.
  struct zugBahnhof {
    std::string zug;
    std::string bhf;
  };
  std::vector<zugBahnhof> inBhf_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::set<std::string>> eingefahren_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::set<std::string>> angekommen_ TALVOR_GUARDED_BY(mu_);
  std::set<std::string> letzte_ TALVOR_GUARDED_BY(mu_);
};

}  // namespace talvor::server
