// GET /api/melder/zentralen: which feedback station the sensors of every drawn block and piece
// belong to, for the track editor's inspector.
#include "gleisgeometrie/grundlagen.h"
#include "server/antwort.h"
#include "server/follower/auskunft.h"
#include "server/follower/follower.h"
#include "server/gleisplan/merge.h"
#include "server/melder/melder.h"
#include "sirdal/melderadresse/melderadresse.h"

namespace talvor::server {

namespace gg = gleisgeometrie;

namespace {

// The station is chosen in a fixed order: a non-empty stored fbInterfaceId wins, then the sole
// feedback station, then none. With one station "z1" and nothing stored, the entry reads itf "z1"
// and quelle "einzige"; with two stations it reads itf "" and quelle "keine".
json::Value::Object eintrag(const gg::Plan& plan, const json::Value::Object& roh,
                            const gg::MelderZentralen* zentralen) {
  std::string itf, quelle;
  if (auto it = roh.find("fbInterfaceId");
      it != roh.end() && it->second.isString() && !it->second.asString().empty()) {
    itf = it->second.asString();
    // A stored id can only be called "geloescht" when the station list is there to check against;
    // without the list it counts as "gespeichert".
    quelle = zentralen && !zentralen->Vorhanden.contains(itf) ? "geloescht" : "gespeichert";
  } else if (zentralen && zentralen->Rueckmeldung.size() == 1) {
    itf = zentralen->Rueckmeldung.front();
    quelle = "einzige";
  } else {
    quelle = "keine";
  }
  json::Value::Array adressen;
  for (std::string& a : gg::MelderAdressen(roh)) adressen.emplace_back(std::move(a));
  json::Value::Object e{{"itf", itf}, {"quelle", quelle}, {"adressen", std::move(adressen)}};
  // An entry that fell back to the sole station carries neither gezeichnetAn nor module.
  if (quelle != "einzige")
    if (std::optional<gg::GezeichneteZentrale> g = gg::GezeichnetAn(plan, roh, zentralen)) {
      if (!g->Zentrale.empty()) e["gezeichnetAn"] = g->Zentrale;
      if (!g->Module.empty()) {
        json::Value::Array module;
        for (int64_t m : g->Module) module.emplace_back(m);
        e["module"] = std::move(module);
      }
    }
  return e;
}

}  // namespace

// The prefixes keep the two id spaces apart: block "5" becomes "b:5" and piece 5 becomes "i:5". A
// null model gives an empty object, and blocks without an ID are left out.
json::Value::Object melderZentralenAuskunft(const json::Value& model,
                                            const gg::MelderZentralen* zentralen) {
  json::Value::Object aus;
  if (model.isNull()) return aus;
  const gg::Plan plan = gg::PlanLesen(model, gg::StandardParameter());
  for (const gg::Block& b : plan.Bloecke)
    if (!b.ID.empty()) aus["b:" + b.ID] = eintrag(plan, b.Rohes, zentralen);
  for (const gg::Instanz& i : plan.Instanzen) {
    auto fb = i.Rohes.find("fbAddr");
    if (fb == i.Rohes.end() || !fb->second.isString()) continue;
    // A piece gets an entry only when its fbAddr yields a non-empty key, so text that names no
    // sensor adds nothing.
    if (sirdal::melderadresse::Schluessel(fb->second.asString()).empty()) continue;
    aus["i:" + gg::zahlText(i.ID)] = eintrag(plan, i.Rohes, zentralen);
  }
  return aus;
}

void handleMelderZentralen(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  project::TrackPlan plan;
  gg::MelderZentralen zentralen;
  bool trocken = false;
  std::set<std::string> aktiv;
  std::string einzige;
  {
    // Everything the answer needs is copied under the read lock; building and writing it then run
    // on the copies without holding up others.
    base::ReadOnlyLock lock(s.mu);
    plan = cloneTrackPlan(s.project.TrackPlan);
    zentralen = melderZentralenAus(&s.project);
    trocken = s.simOn;
    // The field stays empty in the dry run, even with exactly one feedback station.
    if (zentralen.Rueckmeldung.size() == 1 && !trocken) einzige = zentralen.Rueckmeldung.front();
    if (trocken)
      for (const project::Interface& i : s.project.Interfaces)
        if (i.Enabled) aktiv.insert(i.ID);
  }
  // The hook changes this request's copy of the model, not the stored plan.
  if (trocken && s.follower().simPlanFuerTrockenbetrieb)
    s.follower().simPlanFuerTrockenbetrieb(plan.Model);
  json::Value::Object antwort = melderZentralenAuskunft(plan.Model, &zentralen);
  if (trocken) {
    // In the dry run only enabled interfaces count. If the sole station "z1" is disabled, an entry
    // of "z1" with "einzige" becomes "" with "keine".
    for (auto& [key, v] : antwort) {
      json::Value::Object& e = v.asObject();
      if (const std::string itf = e["itf"].asString(); !itf.empty() && !aktiv.contains(itf)) {
        e["itf"] = "";
        e["quelle"] = "keine";
      }
      // The module numbers belong to the drawn station, so they go with it; an entry that has
      // modules but no drawn station keeps them.
      if (auto g = e.find("gezeichnetAn"); g != e.end() && !aktiv.contains(g->second.asString())) {
        e.erase(g);
        e.erase("module");
      }
    }
  }
  writeJSONMitETag(w, r,
                   json::Value::Object{{"zentralen", std::move(antwort)}, {"einzige", einzige}});
}

}  // namespace talvor::server
