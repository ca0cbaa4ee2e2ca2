// The server's side of the stations: the block -> station lookup cached per project identity,
// the dwell draw from the server's random source, closed stations per class, a train's class,
// and waking a stored train.
//
// The lookup is rebuilt only when the open project was replaced (a switch or a full save
// raises the project identity of ProjektLauf) or the station endpoints forget it; between
// changes nothing is parsed again. The map and its records never change once built, so callers
// keep using them after releasing the central lock.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "automatik/bahnhof.h"
#include "base/thread_annotations.h"
#include "server/server.h"

namespace talvor::server {

using automatik::followerStation;
using automatik::stationMap;

class Bahnhoefe {
 public:
  explicit Bahnhoefe(Server& s);

  // The caller holds the central lock. Checked at run time: the parts call it through their own
  // server reference, which the lock analysis cannot match with this part's.
  std::shared_ptr<const stationMap> stationsByBlockLocked();
  std::shared_ptr<const stationMap> stationsByBlock() TALVOR_EXCLUDES(s_.mu);
  // The station endpoints changed the list: the next lookup parses again.
  void stationsVergessenLocked() TALVOR_REQUIRES(s_.mu);
  // The change counter of the station list: in memory, 0 at start, one up per stored change.
  int64_t stationsSeqLocked() TALVOR_REQUIRES(s_.mu) { return stationsSeq_; }
  int64_t stationsSeqHochLocked() TALVOR_REQUIRES(s_.mu) { return ++stationsSeq_; }
  // How often the lookup was built (for tests of the cache).
  uint64_t aufbauten() TALVOR_EXCLUDES(s_.mu);

  std::set<std::string> stationClosedForLocked(const std::string& gattung)
      TALVOR_REQUIRES(s_.mu);
  std::set<std::string> stationClosedFor(const std::string& gattung) TALVOR_EXCLUDES(s_.mu);
  std::string trainGattung(const std::string& train) TALVOR_EXCLUDES(s_.mu);
  // A dwell draw of the server's random source.
  double stationDwell(const followerStation* st, const std::string& gattung);
  // Ends the stored state of a train: save, push and log after the central lock.
  void wakeTrain(const std::string& train) TALVOR_EXCLUDES(s_.mu);

 private:
  Server& s_;
  std::shared_ptr<const stationMap> cache_ TALVOR_GUARDED_BY(s_.mu);
  uint64_t cacheFuer_ TALVOR_GUARDED_BY(s_.mu) = 0;
  uint64_t aufbauten_ TALVOR_GUARDED_BY(s_.mu) = 0;
  int64_t stationsSeq_ TALVOR_GUARDED_BY(s_.mu) = 0;
};

}  // namespace talvor::server
