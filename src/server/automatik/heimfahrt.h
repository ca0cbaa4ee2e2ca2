// Operator actions on every placed train at once, answered in the follower engine task: ALL GO
// sends the trains that stand at home off, the home run sends every train with a home track
// home and parks it there (or stops them on the way), and a train without a home track makes a
// last trip to the next station track. With the small helpers the automatic dispatch uses: a
// train's home block, parking at home, the end of a last trip, the operator's departure.
//
// Candidates and parking stamps are read and written under the central lock; it is released
// before events are pushed and before logbook calls that take it themselves.
#pragma once

#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "base/time.h"
#include "follower/eingang.h"
#include "follower/halten.h"
#include "follower/lauf.h"
#include "server/server.h"

namespace talvor::project {
struct File;
struct Train;
}  // namespace talvor::project

namespace talvor::server {

class Heimfahrt {
 public:
  explicit Heimfahrt(Server& s) : s_(s) {}

  void followerAnswerAllGo(follower::followerLauf& lauf, follower::followerAllGoMsg& m)
      TALVOR_EXCLUDES(s_.mu);
  void followerAnswerHomeRun(follower::followerLauf& lauf, follower::followerHomeRunMsg& m)
      TALVOR_EXCLUDES(s_.mu);

  // The home block of the first train with that id that has a placement; empty for none.
  std::string trainHomeBlock(const std::string& train) TALVOR_EXCLUDES(s_.mu);
  // A train that reached home: its home run ends and it is parked in `block`.
  void parkAtHome(const std::string& train, follower::autoState& a, const std::string& block,
                  base::Time now) TALVOR_EXCLUDES(s_.mu);
  // A train without a home track on a home run: "faehrt" (last trip to a station track),
  // "steht" (stays) or empty (nothing changes).
  std::string heimOhneHeimat(const std::string& train, follower::autoState* a,
                             const std::string& block, base::Time now) TALVOR_EXCLUDES(s_.mu);
  // A standing train in a storage track of a shadow station is stored there again.
  void wiederEinlagern(const std::string& train, const std::string& block, base::Time now)
      TALVOR_EXCLUDES(s_.mu);
  // The automatic of a train that stops for good ends.
  void letzteFahrtSchluss(const std::string& train, follower::autoState& a, base::Time now)
      TALVOR_EXCLUDES(s_.mu);
  // Whether a last trip ended at this arrival. Central lock held (checked at run time).
  bool letzteFahrtAnkunftLocked(const project::Train& train, const follower::followerTrainState& st,
                                follower::autoState* a, base::Time now);
  // The block the train stands in: the tracked one, else its placement's; empty for none.
  std::string zugStandBlock(const std::string& train, const follower::ZugStaende& trainSt)
      TALVOR_EXCLUDES(s_.mu);
  // The operator sends the train off: its last trip is over, the shadow station it stands in
  // works again.
  void bedienerSchicktLos(const std::string& train, follower::autoState* a,
                          const follower::ZugStaende& trainSt,
                          const std::vector<std::string>& stopps) TALVOR_EXCLUDES(s_.mu);
  void heimRuheMelden(const follower::followerHomeRunResult& r) TALVOR_EXCLUDES(s_.mu);

 private:
  struct kandidat {
    std::string id;
    std::string name;
    std::string block;
    std::string home;
  };
  std::vector<kandidat> kandidatenLocked(const follower::ZugStaende& trainSt)
      TALVOR_REQUIRES(s_.mu);
  // Stamps the train parked now; true when the stamp changed.
  bool parkStempelLocked(const std::string& train, base::Time now) TALVOR_REQUIRES(s_.mu);
  // Whether the dispatcher holds a route for the train that it has not finished.
  bool faehrtNoch(const std::string& train) const;
  void abfahrtLeeren(follower::autoState& a);
  void losschicken(const std::string& train, follower::autoState& a, bool heim, base::Time now);
  // The end of the automatic without the wait reason.
  void schlussSetzen(follower::autoState& a);
  bool eichOderMessung(const std::string& train, const follower::autoState& a);

  Server& s_;
};

// The home block of the first train with that id that has a placement; empty for none.
std::string heimBlockVon(const project::File& p, const std::string& train);

// Links the inbox answers and the dispatch's home-run slots.
void heimfahrtAnschliessen(Server& s);

}  // namespace talvor::server
