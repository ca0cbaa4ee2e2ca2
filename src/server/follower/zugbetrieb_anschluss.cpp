// The links of plans, station starts and shadow stations into the engine and the dispatch.
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/follower/follower.h"
#include "server/follower/plan.h"

namespace talvor::server {

void zugBetriebAnschliessen(Server& s) {
  s.follower().nachbarn.followerAnswerPlan = [&s](follower::followerLauf& lauf,
                                                  const follower::followerPlanMsg& m) {
    return followerAnswerPlan(s, lauf, m);
  };
  s.automatik().betrieb().nachbarn.saegeKetteUebernehmen =
      [&s](const std::string& train, follower::autoState& a,
           const std::vector<std::string>& stopps) { saegeKetteUebernehmen(s, train, a, stopps); };
}

}  // namespace talvor::server
