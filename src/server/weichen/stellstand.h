// The bookkeeping of switching runs that outlives one run: which run keys go and when each last
// ended without abort, the per-station run locks, the once-only mark of an unknown track power;
// and the fall-back states of used turnouts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/time.h"
#include "follower/topo.h"
#include "server/sperren.h"

namespace talvor::server {

class stellLaufStand {
 public:
  // False while a run of the key goes, or when its last clean end lies less than `abstand`
  // back (0: no interval).
  bool beginnen(const std::string& key, base::Duration abstand, base::Time now)
      TALVOR_EXCLUDES(mu_);
  bool laeuft(const std::string& key) const TALVOR_EXCLUDES(mu_);
  // A clean end records the time; an aborted run keeps the previous one.
  void ende(const std::string& key, bool ohneAbbruch, base::Time now) TALVOR_EXCLUDES(mu_);
  // The station's run lock, made on first use and never removed.
  base::Mutex& reihe(const std::string& itf) TALVOR_EXCLUDES(mu_);
  // Marks an unknown track power (true the first time) or clears the mark when known.
  bool stromMerken(const std::string& itf, bool unbekannt) TALVOR_EXCLUDES(mu_);
  void stromVergessen(const std::string& itf) TALVOR_EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_{"stellLaeufe.mu", kRangStellLaeufe};
  std::map<std::string, bool> laeuft_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, base::Time> fertig_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::unique_ptr<base::Mutex>> reihen_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, bool> stromUnbekannt_ TALVOR_GUARDED_BY(mu_);
};

// One turnout of a switching run.
struct stellPosten {
  std::string id;
  // One entry per position, the station completed.
  std::vector<follower::FollowerVia> lagen;
  int64_t grund = 0;
  // Wire key of position 0 as the plan gives it, and its interface before completion.
  std::string key;
  std::string rohItf;
  // An address but no station, also after completion.
  bool ohneZentrale = false;
};

struct rueckfallStand {
  bool benutzt = false;
  base::Time freiSeit{};
};

struct rueckfallZustand {
  base::Mutex mu{"rueckfall.mu", kRangRueckfall};
  // Absent while the fall-back is off.
  std::unique_ptr<std::map<std::string, rueckfallStand>> weichen TALVOR_GUARDED_BY(mu);
  // The engine task's alone.
  base::Time letzter{};
  uint64_t plan = 0;
  int64_t planRev = -1;
  bool sim = false;
  bool gebaut = false;
  std::vector<stellPosten> posten;
};

}  // namespace talvor::server
