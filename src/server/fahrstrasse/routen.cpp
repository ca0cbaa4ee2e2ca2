#include "server/fahrstrasse/routen.h"

#include <atomic>

#include "follower/messfahrt.h"
#include "server/eichfahrt/eichfahrt.h"
#include "server/fahren/modus.h"
#include "server/follower/follower.h"
#include "server/signale/signale.h"
#include "server/follower/railcom_wacht.h"
#include "verfolgung/heck.h"

namespace talvor::server {

namespace {

// A record as a free JSON value, for members the payload copies from typed records.
template <typename T>
json::Value alsWert(const T& v) {
  json::Value out;
  base::Result<std::string> text = json::marshal(v);
  if (!text || !json::unmarshal(*text, out)) return json::Value();
  return out;
}

signale::SignalMap signaleKopie(Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::MutexLock lock(s.mu);
  return s.signale().signaleLocked();
}

json::Value::Object autoEintrag(Server& s, const std::string& train, const follower::autoState& a,
                                base::Time now) {
  json::Value::Object e{{"on", a.On},
                        {"departed", a.Departed},
                        {"wait", a.WaitWhy},
                        {"mode", fahrModusNormal(a.Mode)}};
  const modusNachbarn& n = s.fahrmodi().nachbarn;
  if (n.schildFuerSendung) {
    const follower::warteUrsache u = n.schildFuerSendung(train, a.On, a.Departed, a.WaitWhy);
    if (!u.Art.empty()) {
      e["waitStufe"] = u.Stufe;
      e["waitArt"] = u.Art;
      e["waitSatz"] = alsWert(u.Satz);
      if (!u.Wo.empty()) e["waitWo"] = alsWert(u.Wo);
    }
  }
  if (!a.Plan.empty()) {
    e["plan"] = json::Value::Array(a.Plan.begin(), a.Plan.end());
    e["planIdx"] = a.PlanIdx;
    e["planLoop"] = a.PlanLoop;
    e["planRangier"] = a.Rangier;
  }
  const dwellStand d = dwellFields(&a, now);
  if (d.totalS > 0) {
    e["dwellRemainMs"] = d.restMs;
    e["dwellTotalS"] = d.totalS;
    e["bahnhof"] = d.bahnhof;
  }
  return e;
}

}  // namespace

void followerFillRoutes(Server& s, json::Value::Object& payload,
                        const std::map<std::string, follower::autoState>& autoSt,
                        const std::map<std::string, follower::goOrder>& orders) {
  json::Value::Array routes;
  if (s.dispatcherOn && s.dispatcher) routes = s.dispatcher->heldList();
  const base::Time now = s.clock().now();
  // In the states' order, which is the object's: each entry goes in at the end.
  json::Value::Object autos;
  for (const auto& [train, a] : autoSt) {
    if (!a.On && fahrModusNormal(a.Mode) != "stellwerk") continue;
    autos.emplace_hint(autos.end(), train, autoEintrag(s, train, a, now));
  }
  payload["routes"] = std::move(routes);
  payload["auto"] = std::move(autos);
  payload["koerper"] = verfolgung::zugkoerperJSON(s.follower().zugkoerperStand());
  // The signal records are copied under the lock and put in after it, only when there are any.
  signale::SignalMap sg = signaleKopie(s);
  if (!sg.empty()) payload["signale"] = alsWert(json::Map<std::string, signale::SignalStand>(sg));
  if (signale::BueAnzeigen bue = s.signale().bueAnzeigeKopie(); !bue.empty())
    payload["bue"] = alsWert(json::Map<std::string, signale::BueAnzeige>(bue));
  if (const eichStatusInfo e = s.eichfahrt().eichStatus(); !e.trainId.empty())
    payload["eich"] =
        json::Value::Object{{"trainId", e.trainId}, {"train", e.train}, {"tour", e.tour}};
  // The progress of every measuring run: the drive's own display once it shows the run.
  json::Value::Object einmess;
  for (const auto& [train, a] : autoSt) {
    if (!a.Messfahrt) continue;
    const follower::messfahrtState& m = *a.Messfahrt;
    if (auto o = orders.find(train);
        o != orders.end() && o->second.MessAnzeige.Phase == "messfahrt") {
      const follower::einmessAnzeige& z = o->second.MessAnzeige;
      einmess[train] = json::Value::Object{
          {"stufe", z.Stufe},       {"wartet", z.Wartet},           {"phase", z.Phase},
          {"gemessen", z.Gemessen}, {"ausgenommen", z.Ausgenommen}, {"gesamt", z.Gesamt},
          {"prozent", z.Prozent}};
      continue;
    }
    einmess[train] = json::Value::Object{{"stufe", m.Stufe},
                                         {"gemessen", m.Erledigt},
                                         {"gesamt", static_cast<int64_t>(m.Leiter.size())},
                                         {"prozent", m.Prozent},
                                         {"phase", std::string("messfahrt")}};
  }
  if (!einmess.empty()) payload["einmess"] = std::move(einmess);
  if (const follower::RcEichOverlay rc = s.railcom().platz.rcEichLearnedSnapshot(); !rc.empty()) {
    json::Value::Object o;
    for (const auto& [b, an] : rc) o[b] = json::Value(an);
    payload["rcEich"] = json::Value(std::move(o));
  }
}

json::Value::Object followerRoutesPayload(Server& s,
                                          const std::map<std::string, follower::autoState>& autoSt,
                                          const std::map<std::string, follower::goOrder>& orders) {
  json::Value::Object p;
  followerFillRoutes(s, p, autoSt, orders);
  return p;
}

void routesAnschliessen(Server& s) {
  Follower& f = s.follower();
  f.takt.routesPushWennFaellig = [&s, &f](const std::map<std::string, follower::autoState>& autoSt,
                                          const std::map<std::string, follower::goOrder>& orders) {
    int32_t faellig = 1;
    if (!f.routesPush().compare_exchange_strong(faellig, 0)) return;
    f.followerBroadcastRoutes(followerRoutesPayload(s, autoSt, orders));
  };
  f.nachbarn.followerAnswerRoutes = [&s](follower::followerLauf& lauf) {
    return followerRoutesPayload(s, lauf.autoSt, lauf.orders);
  };
}

}  // namespace talvor::server
