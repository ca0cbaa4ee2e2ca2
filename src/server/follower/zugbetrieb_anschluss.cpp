// The links of plans, station starts and shadow stations into the engine and the dispatch.
#include <memory>

#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/fahren/modus.h"
#include "server/fahren/pfeil.h"
#include "server/follower/bahnhof_http.h"
#include "server/follower/follower.h"
#include "server/follower/plan.h"
#include "server/follower/sbh.h"

namespace talvor::server {

void zugBetriebAnschliessen(Server& s) {
  s.follower().nachbarn.followerAnswerPlan = [&s](follower::followerLauf& lauf,
                                                  const follower::followerPlanMsg& m) {
    return followerAnswerPlan(s, lauf, m);
  };
  s.follower().nachbarn.followerAnswerBahnhofStart =
      [&s](follower::followerLauf& lauf, follower::followerBahnhofStartMsg& m,
           const follower::BlockBelegung& bloecke, const follower::MelderBelegung& melder) {
        followerAnswerBahnhofStart(s, lauf, m, bloecke, melder);
      };
  // The occupancies are kept from tick to tick: a fresh copy of every sensor per tick would cost
  // thousands of heap blocks, mostly for a tick with no shadow station at work.
  struct sichten {
    follower::BlockBelegung bloecke;
    follower::MelderBelegung melder;
  };
  s.follower().nachbarn.sbhTick = [&s, sicht = std::make_shared<sichten>()](
                                      follower::followerLauf& lauf, base::Time now) {
    // Deciding every block's and sensor's occupancy costs more than the rest of an idle tick.
    if (!sbhAmWerk(s, lauf)) return;
    sbhTick(s, lauf, follower::bloeckeEntscheidungIn(sicht->bloecke, lauf, now),
            follower::melderEntscheidungIn(sicht->melder, lauf, follower::kMelderHalt, now), now);
  };
  s.fahrmodi().nachbarn.pfeilAusNachricht =
      [&s](const follower::followerAutoMsg& m, const follower::autoState* alt,
           follower::followerLauf& lauf, const follower::BlockBelegung& bloecke,
           const follower::MelderBelegung& melder,
           base::Time now) { return pfeilAusNachricht(s, m, alt, lauf, bloecke, melder, now); };
  autoBetriebNachbarn& b = s.automatik().betrieb().nachbarn;
  b.pfeilTor = [&s](const std::string& train, follower::autoState& a,
                    const follower::followerTrainState& st, const follower::FahrKarte& karte,
                    base::Time now) { return pfeilTor(s, train, a, st, karte, now); };
  b.pfeilAbbrechen = [&s](const std::string& train, follower::autoState& a, const std::string& text,
                          base::Time now) { pfeilAbbrechen(s, train, a, text, now); };
  b.pfeilKeinZiel = [&s](const std::string& train, follower::autoState& a,
                         const follower::followerTrainState& st,
                         const automatik::zielAbsage& absage, const follower::followerLauf& lauf,
                         const fahrstrasse::dispatchWorld& welt, base::Time now) {
    pfeilKeinZiel(s, train, a, st, lauf.topo, absage, lauf.orders, welt, now);
  };
  b.sbhDepotFor = [&s](const std::string& train, bool mitPfeil,
                       const follower::followerLauf& lauf) {
    return sbhDepotFor(s, train, lauf.topo, lauf.trainSt, lauf.blockOcc, lauf.melderOcc, mitPfeil)
        .value_or(std::pair<std::string, std::string>{});
  };
  s.automatik().betrieb().nachbarn.saegeKetteUebernehmen =
      [&s](const std::string& train, follower::autoState& a,
           const std::vector<std::string>& stopps) { saegeKetteUebernehmen(s, train, a, stopps); };
}

}  // namespace talvor::server
