// The fake portal's maintenance records of database entries.
#include <ctime>

#include "base/json.h"
#include "fakes/fake_portal.h"

namespace talvor::fakes {

namespace {

// Answers usage reports and maintenance requests for vehicle entries from per-id records, which
// tests fill and read through the public methods. A usage report creates the record it needs,
// while the maintenance paths answer 404 until `wartungSetzen` has marked it as set. The public
// methods lock `mu_` themselves, so `wartungRechnen`, which runs under that lock, must not call
// them.
PortalAntwort alsJSON(int status, const json::Value& v) {
  return {.status = status, .body = json::marshal(v).value_or("null"), .contentType = "application/json"};
}

// Entries store no meter reading: `n` holds the totals at the time of the answer, so an older
// entry shows higher values after further usage.
json::Value eintragWert(const FakePortal::WartungsEintrag& e, const FakePortal::Nutzung& n) {
  json::Value v(json::Value::Object{});
  v["id"] = e.id;
  v["zeitpunkt"] = e.zeitpunkt.empty() ? std::string("2027-01-01T12:00:00Z") : e.zeitpunkt;
  v["meterstand"] = n.meter;
  v["laufzeit_s"] = n.sekunden;
  v["notiz"] = e.notiz;
  return v;
}

// A missing or non-numeric field counts as 0, and fractions are cut off: 12.9 gives 12.
int64_t ganzzahl(const json::Value* v) {
  return v != nullptr && v->isNumber() ? static_cast<int64_t>(v->asNumber()) : 0;
}

}  // namespace

void FakePortal::wartungSetzen(int64_t id, std::string kopf) {
  std::lock_guard l(mu_);
  // Replaces only the head; totals from earlier usage reports and existing entries stay.
  Wartung& w = wartung_[id];
  w.gesetzt = true;
  w.kopf = std::move(kopf);
}

FakePortal::Nutzung FakePortal::nutzung(int64_t id) const {
  std::lock_guard l(mu_);
  auto it = wartung_.find(id);
  return it == wartung_.end() ? Nutzung{} : it->second.summe;
}

std::vector<FakePortal::WartungsEintrag> FakePortal::wartungsEintraege(int64_t id) const {
  std::lock_guard l(mu_);
  auto it = wartung_.find(id);
  return it == wartung_.end() ? std::vector<WartungsEintrag>{} : it->second.eintraege;
}

// Called with mu_ held.
std::optional<PortalAntwort> FakePortal::wartungRechnen(const PortalAnfrage& a, const std::string& pfad) {
  // `pfad` must start with "/loks/". "/loks/7/usage" gives id 7 and `unter` "/usage"; nullopt
  // means the path is not handled here.
  const std::string rest = pfad.substr(std::string_view("/loks/").size());
  const size_t strich = rest.find('/');
  if (strich == std::string::npos) return std::nullopt;
  int64_t id = 0;
  try {
    id = std::stoll(rest.substr(0, strich));
  } catch (...) {
    return std::nullopt;
  }
  const std::string unter = rest.substr(strich);
  if (unter == "/usage" && a.methode == "POST") {
    json::Value body;
    if (!json::unmarshal(a.body, body) || !body.isObject()) return fehler(400, "bad_json");
    // Creates the record if needed but leaves `gesetzt` false, so the status still answers 404.
    // Reports of 120 and 30 metres answer 150 the second time.
    Wartung& w = wartung_[id];
    w.summe.meter += ganzzahl(body.find("meter"));
    w.summe.sekunden += ganzzahl(body.find("sekunden"));
    json::Value v(json::Value::Object{});
    v["meter_gesamt"] = w.summe.meter;
    v["laufzeit_s"] = w.summe.sekunden;
    return alsJSON(200, v);
  }
  if (!unter.starts_with("/maintenance")) return std::nullopt;
  auto it = wartung_.find(id);
  if (it == wartung_.end() || !it->second.gesetzt) return fehler(404, "not_found");
  Wartung& w = it->second;
  if (unter == "/maintenance" && a.methode == "GET") {
    json::Value v;
    // A head that is no JSON object becomes an empty one, so the totals and entries can still be
    // filled in.
    if (!json::unmarshal(w.kopf, v) || !v.isObject()) v = json::Value(json::Value::Object{});
    json::Value z(json::Value::Object{});
    z["meter_gesamt"] = w.summe.meter;
    z["laufzeit_s"] = w.summe.sekunden;
    v["zaehler"] = z;
    json::Value liste(json::Value::Array{});
    for (const WartungsEintrag& e : w.eintraege) liste.asArray().push_back(eintragWert(e, w.summe));
    v["entries"] = liste;
    return alsJSON(200, v);
  }
  if (unter == "/maintenance" && a.methode == "POST") {
    json::Value body;
    if (!json::unmarshal(a.body, body) || !body.isObject()) return fehler(400, "bad_json");
    // The counter is shared by all vehicles, and removed ids are not reused. An absent time stays
    // "" in the record; only the answer shows a fixed one.
    WartungsEintrag e{naechsterEintrag_++, "", ""};
    if (const json::Value* t = body.find("zeitpunkt"); t != nullptr && t->isString()) e.zeitpunkt = t->asString();
    if (const json::Value* n = body.find("notiz"); n != nullptr && n->isString()) e.notiz = n->asString();
    w.eintraege.push_back(e);
    return alsJSON(201, eintragWert(e, w.summe));
  }
  if (unter.starts_with("/maintenance/") && a.methode == "DELETE") {
    int64_t eintrag = 0;
    try {
      eintrag = std::stoll(unter.substr(std::string_view("/maintenance/").size()));
    } catch (...) {
      return fehler(404, "not_found");
    }
    // An unchanged size means no entry had this id, so deleting it twice answers 204, then 404.
    const size_t vorher = w.eintraege.size();
    std::erase_if(w.eintraege, [&](const WartungsEintrag& e) { return e.id == eintrag; });
    if (w.eintraege.size() == vorher) return fehler(404, "not_found");
    return PortalAntwort{.status = 204};
  }
  return std::nullopt;
}

}  // namespace talvor::fakes
