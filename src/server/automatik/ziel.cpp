#include "server/automatik/ziel.h"

namespace talvor::server {

automatik::zielKontext Zielwahl::kontext(const std::string&, const fahrstrasse::dispatchWorld& welt,
                                         const fahrstrasse::routeRequest& req,
                                         std::shared_ptr<const automatik::stationMap> stationen,
                                         automatik::zielAbsage* absage) {
  automatik::zielKontext k;
  k.d = s_.dispatcher.get();
  k.welt = &welt;
  k.req = req;
  k.stationen = std::move(stationen);
  k.absage = absage;
  return k;
}

std::pair<std::string, std::string> Zielwahl::zielWahlStand(
    const std::string&, const follower::followerTrainState*, const follower::autoState*, int64_t,
    const follower::FahrKarte&, automatik::zielAbsage*, const fahrstrasse::dispatchWorld&,
    const fahrstrasse::routeRequest&) {
  return {};
}

std::pair<std::string, std::string> Zielwahl::autoPickTargetRoamAbs(
    const std::string&, const std::string&, int64_t, const std::string&, const follower::FahrKarte&,
    const fahrstrasse::dispatchWorld&, const fahrstrasse::routeRequest&, automatik::zielAbsage*) {
  return {};
}

}  // namespace talvor::server
