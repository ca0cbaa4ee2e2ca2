/*
 * Works out the cap that slow aspects set by hand put on one train and lays it over the ordinary
 * choice. The ordinary choice is made first, the hand cap is then derived from the held route and
 * the train's place on it, and the finished form is made from that same merged choice, so both
 * entry points agree. No state is kept between calls.
 */
#include "server/signale/langsam.h"

#include "server/fahrstrasse/ruecknahme.h"

namespace talvor::server {

namespace {

signale::handDeckel signalHandDeckelFuer(const blockKarte& blocks, const heldRoute* route,
                                         const followerTrainState* st, const Train* train,
                                         const FollowerSpeed* speed,
                                         const signale::LangsamKarte* langsam) {
  if (!langsam || langsam->empty() || !route || !st || st->ForwardEnd < 0) return {};
  // Only -2 ends the search without a cap; any other index, -1 included, is passed on.
  const int64_t i = follower::hopIndex(route, st->BlockID);
  if (i == -2) return {};
  return signale::signalHandDeckel(blocks, *route, i, speed, zugBremsA(train), *langsam,
                                   [&](int64_t j) -> std::optional<double> {
                                     const fahrstrasse::strecke r =
                                         mitbuchenAusfahrtCm(blocks, *route, *st, j);
                                     // A distance that could not be worked out is handed on as
                                     // nullopt, so its cm is never read as a real length.
                                     return r.ok ? std::optional<double>(r.cm) : std::nullopt;
                                   });
}

}  // namespace

tempoDeckelWahl followerSpeedCapWahlSignal(const blockKarte& blocks, const heldRoute* route,
                                           const followerTrainState* st, const Train* train,
                                           const FollowerSpeed* speed, const stationMap* stations,
                                           const signale::LangsamKarte* langsam,
                                           const fahrstrasse::hopBloecke* hopB) {
  tempoDeckelWahl r = followerSpeedCapWahl(blocks, route, st, train, speed, stations, hopB);
  signale::handDeckel h = signalHandDeckelFuer(blocks, route, st, train, speed, langsam);
  // Zero means no cap on either side. With an ordinary 3000, a hand cap of 2000 takes over
  // together with its reason; one of 3000 or 0 changes nothing.
  if (h.cap > 0 && (r.capCmS == 0 || r.capCmS > h.cap)) {
    r.capCmS = h.cap;
    r.cap = {.a = tempoDeckelWahl::art::hand};
    r.handLabel = std::move(h.grund);
    r.handGrenze = std::move(h.grenze);
  }
  // The plan speed is judged apart from the cap, so the hand setting can give the plan while the
  // ordinary cap stands, or the other way round.
  if (h.lohnt > 0 && (r.planCmS == 0 || r.planCmS > h.lohnt)) {
    r.planCmS = h.lohnt;
    r.plan = {.a = tempoDeckelWahl::art::hand};
    r.handPlan = std::move(h.lohntGrund);
  }
  return r;
}

tempoDeckel followerSpeedCapGrenzeSignal(const blockKarte& blocks, const heldRoute* route,
                                         const followerTrainState* st, const Train* train,
                                         const FollowerSpeed* speed, const stationMap* stations,
                                         const signale::LangsamKarte* langsam,
                                         const fahrstrasse::hopBloecke* hopB) {
  return followerSpeedCapWahlSignal(blocks, route, st, train, speed, stations, langsam, hopB)
      .deckel();
}

}  // namespace talvor::server
