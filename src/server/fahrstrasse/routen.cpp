#include "server/fahrstrasse/routen.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <vector>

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

// What the payload reads from other tasks' state, read once: the pushed text and, in Debug
// builds, the value it is compared with are made from the same reads.
struct routenQuellen {
  base::Time now;
  signale::SignalMap signale;
  signale::BueAnzeigen bue;
  eichStatusInfo eich;
  follower::RcEichOverlay rcEich;
};

routenQuellen quellenLesen(Server& s) {
  routenQuellen q;
  q.now = s.clock().now();
  // The signal records are copied under the lock and put in after it.
  q.signale = signaleKopie(s);
  q.bue = s.signale().bueAnzeigeKopie();
  q.eich = s.eichfahrt().eichStatus();
  q.rcEich = s.railcom().platz.rcEichLearnedSnapshot();
  return q;
}

// The waiting sign of an automatic train, none without the automatic's rule.
follower::warteUrsache schildVon(Server& s, const std::string& train,
                                 const follower::autoState& a) {
  const modusNachbarn& n = s.fahrmodi().nachbarn;
  if (!n.schildFuerSendung) return {};
  return n.schildFuerSendung(train, a.On, a.Departed, a.WaitWhy);
}

json::Value::Object autoEintrag(const follower::autoState& a, const follower::warteUrsache& u,
                                base::Time now) {
  json::Value::Object e{{"on", a.On},
                        {"departed", a.Departed},
                        {"wait", a.WaitWhy},
                        {"mode", fahrModusNormal(a.Mode)}};
  if (!u.Art.empty()) {
    e["waitStufe"] = u.Stufe;
    e["waitArt"] = u.Art;
    e["waitSatz"] = alsWert(u.Satz);
    if (!u.Wo.empty()) e["waitWo"] = alsWert(u.Wo);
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

// The entry as its value writes it: the keys sorted, every number a double.
void autoEintragSchreiben(json::Encoder& e, const follower::autoState& a,
                          const follower::warteUrsache& u, base::Time now) {
  const dwellStand d = dwellFields(&a, now);
  e.beginObject();
  if (d.totalS > 0) {
    e.keyLiteral("\"bahnhof\":");
    e.string(d.bahnhof);
  }
  e.keyLiteral("\"departed\":");
  e.boolean(a.Departed);
  if (d.totalS > 0) {
    e.keyLiteral("\"dwellRemainMs\":");
    e.number(static_cast<double>(d.restMs));
    e.keyLiteral("\"dwellTotalS\":");
    e.number(d.totalS);
  }
  e.keyLiteral("\"mode\":");
  e.string(fahrModusNormal(a.Mode));
  e.keyLiteral("\"on\":");
  e.boolean(a.On);
  if (!a.Plan.empty()) {
    e.keyLiteral("\"plan\":");
    e.beginArray();
    for (const std::string& b : a.Plan) e.string(b);
    e.endArray();
    e.keyLiteral("\"planIdx\":");
    e.number(static_cast<double>(a.PlanIdx));
    e.keyLiteral("\"planLoop\":");
    e.boolean(a.PlanLoop);
    e.keyLiteral("\"planRangier\":");
    e.boolean(a.Rangier);
  }
  e.keyLiteral("\"wait\":");
  e.string(a.WaitWhy);
  if (!u.Art.empty()) {
    // The sign's records go through their value as before: they are rare and their keys sort.
    e.keyLiteral("\"waitArt\":");
    e.string(u.Art);
    e.keyLiteral("\"waitSatz\":");
    encodeValue(e, alsWert(u.Satz));
    e.keyLiteral("\"waitStufe\":");
    e.string(u.Stufe);
    if (!u.Wo.empty()) {
      e.keyLiteral("\"waitWo\":");
      encodeValue(e, alsWert(u.Wo));
    }
  }
  e.endObject();
}

bool imAutoEintrag(const follower::autoState& a) {
  return a.On || fahrModusNormal(a.Mode) == "stellwerk";
}

// The body display as verfolgung::zugkoerperJSON makes it, written from the display itself.
void koerperSchreiben(json::Encoder& e, const verfolgung::zugkoerperAnzeige& a) {
  const auto marken = [&e](const std::map<std::string, std::string>& m) {
    e.beginObject();
    for (const auto& [k, v] : m) {
      e.key(k);
      e.string(v);
    }
    e.endObject();
  };
  const auto wennDa = [&e](std::string_view name, const json::Value& v) {
    if (v.isNull()) return;
    e.keyLiteral(name);
    encodeValue(e, v);
  };
  e.beginObject();
  e.keyLiteral("\"bloecke\":");
  marken(a.bloecke);
  wennDa("\"heckBloecke\":", a.heckBloecke);
  wennDa("\"heckWeichen\":", a.heckWeichen);
  wennDa("\"hinweise\":", a.hinweise);
  e.keyLiteral("\"weichen\":");
  marken(a.weichen);
  e.endObject();
}

// The members besides "routes", "auto" and "koerper": the displays of later areas, each only
// when it shows something.
void seltenFuellen(const routenQuellen& q, json::Value::Object& payload,
                   const std::map<std::string, follower::autoState>& autoSt,
                   const std::map<std::string, follower::goOrder>& orders) {
  if (!q.signale.empty())
    payload["signale"] = alsWert(json::Map<std::string, signale::SignalStand>(q.signale));
  // The trains with a drive order: the page's "Fährt." lasts as long as the train's order.
  if (!orders.empty()) {
    json::Value::Array fahrt;
    for (const auto& [train, _] : orders) fahrt.emplace_back(train);
    payload["fahrt"] = std::move(fahrt);
  }
  if (!q.bue.empty()) payload["bue"] = alsWert(json::Map<std::string, signale::BueAnzeige>(q.bue));
  if (const eichStatusInfo& e = q.eich; !e.trainId.empty())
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
  if (!q.rcEich.empty()) {
    json::Value::Object o;
    for (const auto& [b, an] : q.rcEich) o[b] = json::Value(an);
    payload["rcEich"] = json::Value(std::move(o));
  }
}

void fuellenAus(Server& s, const routenQuellen& q, json::Value::Object& payload,
                const std::map<std::string, follower::autoState>& autoSt,
                const std::map<std::string, follower::goOrder>& orders) {
  json::Value::Array routes;
  if (s.dispatcherOn && s.dispatcher) routes = s.dispatcher->heldList();
  // In the states' order, which is the object's: each entry goes in at the end.
  json::Value::Object autos;
  for (const auto& [train, a] : autoSt) {
    if (!imAutoEintrag(a)) continue;
    autos.emplace_hint(autos.end(), train, autoEintrag(a, schildVon(s, train, a), q.now));
  }
  payload["routes"] = std::move(routes);
  payload["auto"] = std::move(autos);
  payload["koerper"] = verfolgung::zugkoerperJSON(s.follower().zugkoerperStand());
  seltenFuellen(q, payload, autoSt, orders);
}

}  // namespace

void followerFillRoutes(Server& s, json::Value::Object& payload,
                        const std::map<std::string, follower::autoState>& autoSt,
                        const std::map<std::string, follower::goOrder>& orders) {
  fuellenAus(s, quellenLesen(s), payload, autoSt, orders);
}

json::Value::Object followerRoutesPayload(Server& s,
                                          const std::map<std::string, follower::autoState>& autoSt,
                                          const std::map<std::string, follower::goOrder>& orders) {
  json::Value::Object p;
  followerFillRoutes(s, p, autoSt, orders);
  return p;
}

base::Result<std::string> followerRoutesText(
    Server& s, const std::map<std::string, follower::autoState>& autoSt,
    const std::map<std::string, follower::goOrder>& orders) {
  const routenQuellen q = quellenLesen(s);
  // The rare members stay a value; the three written at every transition are written from where
  // they lie, each in its place among the sorted keys.
  json::Value::Object selten;
  seltenFuellen(q, selten, autoSt, orders);
  selten["kind"] = "routes";
#ifndef NDEBUG
  // The signs as the text got them, for the value it is compared with.
  std::vector<follower::warteUrsache> schilde;
#endif
  const auto autos = [&](json::Encoder& e) {
    e.beginObject();
    for (const auto& [train, a] : autoSt) {
      if (!imAutoEintrag(a)) continue;
      follower::warteUrsache u = schildVon(s, train, a);
      e.key(train);
      autoEintragSchreiben(e, a, u, q.now);
#ifndef NDEBUG
      schilde.push_back(std::move(u));
#endif
    }
    e.endObject();
  };
  // The three in their sorted order.
  constexpr std::string_view kGlieder[] = {"auto", "koerper", "routes"};
  json::Encoder e;
  e.reserve(256 * (autoSt.size() + 4));
  size_t naechstes = 0;
  const auto schreibenBis = [&](const std::string* key) {
    for (; naechstes < std::size(kGlieder) && (!key || kGlieder[naechstes] < *key); ++naechstes) {
      switch (naechstes) {
        case 0:
          e.keyLiteral("\"auto\":");
          autos(e);
          break;
        case 1:
          e.keyLiteral("\"koerper\":");
          koerperSchreiben(e, s.follower().zugkoerperStand());
          break;
        default:
          e.keyLiteral("\"routes\":");
          if (s.dispatcherOn && s.dispatcher) {
            s.dispatcher->heldListSchreiben(e);
          } else {
            e.beginArray();
            e.endArray();
          }
      }
    }
  };
  e.beginObject();
  for (const auto& [k, v] : selten) {
    schreibenBis(&k);
    e.key(k);
    encodeValue(e, v);
  }
  schreibenBis(nullptr);
  e.endObject();
  base::Result<std::string> text = std::move(e).finish();
#ifndef NDEBUG
  {
    // The value the payload was made as, from the same reads and signs.
    json::Value::Object p = std::move(selten);
    json::Value::Array r;
    if (s.dispatcherOn && s.dispatcher) r = s.dispatcher->heldList();
    p["routes"] = std::move(r);
    json::Value::Object autosWert;
    size_t i = 0;
    for (const auto& [train, a] : autoSt)
      if (imAutoEintrag(a))
        autosWert.emplace_hint(autosWert.end(), train, autoEintrag(a, schilde.at(i++), q.now));
    p["auto"] = std::move(autosWert);
    p["koerper"] = verfolgung::zugkoerperJSON(s.follower().zugkoerperStand());
    base::Result<std::string> wert = json::marshal(json::Value(std::move(p)));
    assert(static_cast<bool>(text) == static_cast<bool>(wert));
    assert(!text || *text == *wert);
  }
#endif
  return text;
}

void routesAnschliessen(Server& s) {
  Follower& f = s.follower();
  // The trains with a drive order as the last push named them: an order that begins or ends
  // pushes too. The engine task's own.
  auto auftraege = std::make_shared<std::vector<std::string>>();
  f.takt.routesPushWennFaellig = [&s, &f, auftraege](
                                     const std::map<std::string, follower::autoState>& autoSt,
                                     const std::map<std::string, follower::goOrder>& orders) {
    const bool andereAuftraege =
        auftraege->size() != orders.size() ||
        !std::equal(orders.begin(), orders.end(), auftraege->begin(),
                    [](const auto& o, const std::string& t) { return o.first == t; });
    if (andereAuftraege) {
      auftraege->clear();
      for (const auto& [train, _] : orders) auftraege->push_back(train);
      f.routesPush().store(1);
    }
    int32_t faellig = 1;
    if (!f.routesPush().compare_exchange_strong(faellig, 0)) return;
    if (base::Result<std::string> text = followerRoutesText(s, autoSt, orders))
      f.followerBroadcastRoutesText(std::move(*text));
  };
  f.nachbarn.followerAnswerRoutes = [&s](follower::followerLauf& lauf) {
    return followerRoutesPayload(s, lauf.autoSt, lauf.orders);
  };
}

}  // namespace talvor::server
