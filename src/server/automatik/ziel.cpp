// The server's side of the target search.
#include "server/automatik/ziel.h"

#include "server/automatik/automatik.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/richtung.h"
#include "server/follower/follower.h"
#include "server/kurven/kurven.h"

namespace talvor::server {

// Bundles what the search reads and the questions it may ask back. The context keeps plain
// pointers to welt and absage, so it must not outlive the caller's objects; the station table is
// held by its shared pointer.
automatik::zielKontext Zielwahl::kontext(const fahrstrasse::dispatchWorld& welt,
                                         const fahrstrasse::routeRequest& req,
                                         std::shared_ptr<const automatik::stationMap> stationen,
                                         automatik::zielAbsage* absage) {
  automatik::zielKontext k;
  k.d = s_.dispatcher.get();
  k.welt = &welt;
  k.req = req;
  k.stationen = std::move(stationen);
  k.absage = absage;
  automatik::zielFragen& f = k.fragen;
  f.eichTourWants = eichTourWants.funktion();
  f.eichNeedsStubRc = eichNeedsStubRc.funktion();
  f.eichNeedsBlock = eichNeedsBlock.funktion();
  f.eichActiveFor = s_.follower().messHaken.eichActiveFor;
  f.messfahrtAktivFor = s_.kurven().messfahrtAktivFor.funktion();
  f.zielTorOhneFremdeWeichen = zielTorOhneFremdeWeichen.funktion();
  Automatik& a = s_.automatik();
  // The capture refers to the Automatik itself and not to the local name, so the function still
  // works after kontext has returned.
  f.wurfFuer = [&a](const std::string& zug) { return a.wurfFuer(zug); };
  f.platzAbgelehnt = [&a](const std::string& zug, const std::string& block, double platz,
                          double lang) { a.platzAbgelehnt(zug, block, platz, lang); };
  Server& s = s_;
  f.zufall = [&s](uint64_t n) { return s.zufall().uniform(n); };
  // The key carries the train id, so one train's line is not weighed against another's. Without a
  // dispatcher there is no record to ask, and the line is logged each time.
  f.zielwahl = [&s](const std::string& zug, const std::string& zeile) {
    if (!s.dispatcher ||
        mitschriebFaellig(*s.dispatcher, "zielwahl|" + zug, zeile, s.clock().now()))
      s.logf("%s", zeile);
  };
  return k;
}

std::pair<std::string, std::string> Zielwahl::zielWahlStand(
    const std::string& train, const follower::followerTrainState* st, const follower::autoState* a,
    int64_t exitEnd, const follower::FahrKarte& karte, automatik::zielAbsage* absage,
    const fahrstrasse::dispatchWorld& welt, const fahrstrasse::routeRequest& req) {
  // The station table is fetched anew for each call, and the context ends with it, so its pointers
  // to welt and absage stay valid throughout.
  const automatik::zielKontext k = kontext(welt, req, s_.bahnhoefe().stationsByBlock(), absage);
  return automatik::zielWahlStand(train, st, a, exitEnd, karte, k);
}

std::pair<std::string, std::string> Zielwahl::autoPickTargetRoamAbs(
    const std::string& train, const std::string& start, int64_t exitEnd, const std::string& meiden,
    const follower::FahrKarte& karte, const fahrstrasse::dispatchWorld& welt,
    const fahrstrasse::routeRequest& req, automatik::zielAbsage* absage) {
  const automatik::zielKontext k = kontext(welt, req, s_.bahnhoefe().stationsByBlock(), absage);
  return automatik::autoPickTargetRoamAbs(train, start, exitEnd, meiden, karte, k);
}

}  // namespace talvor::server
