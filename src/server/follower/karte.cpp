// The driving map pipeline: a request merged over 300 ms, the computation from the track plan
// (with the single-track runs and passing loops), and the adoption of a changed map as the
// map in force: the project section, the server's JSON copy, rebuilt feedback streams and the
// post to the engine.
#include <cmath>
#include <exception>
#include <set>

#include "base/select.h"
#include "base/speicher.h"
#include "base/text_trim.h"
#include "follower/befunde.h"
#include "gleisgeometrie/fahrkarte.h"
#include "gleisgeometrie/parameter.h"
#include "gleisgeometrie/plan.h"
#include "project/kennung.h"
#include "server/ablauf/ablauf.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/fahrstrasse/heck.h"
#include "base/json_codec.h"
#include "server/buehne/buehne.h"
#include "server/follower/follower.h"
#include "server/fahren/tempo.h"
#include "server/gleisplan/merge.h"
#include "server/melder/melder.h"
#include "server/melder/zustaende.h"
#include "server/projekt/lauf.h"
#include "server/treiber/hardware.h"
#include "server/weichen/umstellen.h"
#include "server/weichen/weichen.h"
#include "server/follower/railcom_wacht.h"
#include "server/sim/sim.h"

namespace talvor::server {

namespace gg = gleisgeometrie;
namespace fo = follower;

namespace {

const json::Value* glied(const json::Value& v, std::string_view a, std::string_view b) {
  const json::Value* x = v.find(std::string(a));
  return x ? x->find(std::string(b)) : nullptr;
}

}  // namespace

// The one gauge table, read through the speed arithmetic.
double nennerFuerSpur(const json::Value& model) { return nennerDerSpur(model); }

karteErgebnis karteAusPlanVoll(const json::Value& model,
                               std::map<std::string, std::vector<gg::Schaltknoten>> knoten,
                               std::optional<std::set<std::string>> erweitert,
                               gg::MelderZentralen zentralen) {
  karteErgebnis e;
  gg::KartenErgebnis k;
  std::set<std::string> kreuzungen;
  try {
    gg::Plan plan = gg::PlanLesen(model, gg::StandardParameter());
    kreuzungen = plan.KreuzungIDs();
    gg::graph g(plan);
    g.SchaltknotenSetzen(std::move(knoten));
    std::map<std::string, bool> erw;
    if (erweitert)
      for (const std::string& id : *erweitert) erw[id] = true;
    g.ErweitertSetzen(std::move(erw));
    g.MelderZentralenSetzen(std::move(zentralen));
    k = gg::FahrKarteExport(g);
  } catch (const std::exception& ex) {
    e.fehler = base::Error(base::sprintf("Rechenfehler: %s", ex.what()));
    return e;
  } catch (...) {
    e.fehler = base::Error("Rechenfehler: unbekannter Fehler");
    return e;
  }
  e.befunde = std::move(k.Befunde);
  base::Result<std::string> text = json::marshal(k.Karte);
  if (!text) {
    e.fehler = base::Error::wrap(base::sprintf("Karte nicht schreibbar: %v", text.error()), {text.error()});
    return e;
  }
  if (base::Result<void> ok = json::unmarshal(*text, e.karte); !ok) {
    e.karte = {};
    e.fehler = base::Error::wrap(base::sprintf("Karte nicht lesbar: %v", ok.error()), {ok.error()});
    return e;
  }
  // The crossings live in memory only; then the turnouts' tail distances.
  kreuzungenEintragen(&e.karte, kreuzungen);
  karteNachDemLesen(e.karte, k.Karte);
  e.json = std::make_shared<const std::string>(std::move(*text));
  return e;
}

void Follower::karteAnstossen(const std::string& grund) {
  {
    base::MutexLock lock(karte.mu);
    karte.warum = grund;
    if (karte.laeuft) {
      karte.nochmal = true;
      return;
    }
    karte.laeuft = true;
  }
  tasks_.go([this](base::Context ctx) {
    while (true) {
      bool ende = false;
      base::select(base::timeoutCase(s_.clock(), kKarteVerzoegerung),
                   base::recvCase(ctx.done(), [&] { ende = true; }));
      if (ende) {
        base::MutexLock lock(karte.mu);
        karte.laeuft = false;
        return;
      }
      std::string warum;
      {
        base::MutexLock lock(karte.mu);
        warum = karte.warum;
        karte.nochmal = false;
      }
      karteRechnen(warum, false);
      base::MutexLock lock(karte.mu);
      if (!karte.nochmal) {
        karte.laeuft = false;
        return;
      }
    }
  });
}

void Follower::karteBefundeMelden(const std::vector<std::string>& befunde) {
  karte.rechnen.assertHeld();
  std::string text;
  for (size_t i = 0; i < befunde.size(); ++i) text += (i ? "\n" : "") + befunde[i];
  if (text == karte.befundStand) return;
  karte.befundStand = text;
  for (const std::string& b : befunde) s_.logf("Fahr-Landkarte-Befund: %s", b);
}

void Follower::topoBefundeMelden(const fo::FollowerTopo& karte) {
  std::map<std::string, bool> z21;
  double standardCm = 200;
  {
    base::ReadOnlyLock lock(s_.mu);
    z21 = melderZ21Projekt(&s_.project);
    if (const json::Value* l = glied(s_.project.TrackPlan.Model, "settings", "blockLen"))
      if (std::optional<double> n = json::numericValue(*l); n && *n > 0) standardCm = *n;
  }
  const std::vector<std::string> befunde = fo::topoBefunde(
      &karte, [&z21](const std::string& itf, const std::string& addr) {
        return melderZeigeAm(z21, itf, addr);
      },
      standardCm);
  std::string text;
  for (size_t i = 0; i < befunde.size(); ++i) text += (i ? "\n" : "") + befunde[i];
  {
    base::MutexLock lock(s_.mu);
    if (text == topoBefundStand_) return;
    topoBefundStand_ = text;
  }
  if (befunde.empty()) return s_.logf("Fahr-Landkarte: keine Auffälligkeiten mehr.");
  for (const std::string& z : fo::topoBefundZeilen(befunde)) s_.logf("%s", z);
}

void Follower::karteRechnen(const std::string& grund, bool sofort) {
  base::MutexLock rechnen(karte.rechnen);
  std::string projekt;
  int64_t rev = 0;
  project::TrackPlan plan;
  gg::MelderZentralen zentralen;
  {
    // Only reads: the caches keyed on the lock's change count stay good.
    base::ReadOnlyLock lock(s_.mu);
    projekt = project::projektKennungFuer(&s_.project, s_.projectPath);
    plan = cloneTrackPlan(s_.project.TrackPlan);
    rev = plan.Revision;
    zentralen = melderZentralenAus(&s_.project);
  }
  // The imperial unit switch joins here with its area.
  if (simPlanFuerTrockenbetrieb) simPlanFuerTrockenbetrieb(plan.Model);
  const base::Time start = s_.clock().now();
  std::map<std::string, std::vector<gg::Schaltknoten>> knoten;
  if (karteKnoten) knoten = karteKnoten();
  karteErgebnis e =
      karteAusPlan(plan.Model, std::move(knoten), s_.weichen().karteErweitert(), zentralen);
  const std::string stand = melderZentralenStand(zentralen);
  const double ms = std::chrono::duration<double, std::milli>(s_.clock().now().sub(start)).count();
  const bool fehler = e.fehler.has_value();
  if (fehler) {
    if (!sofort) {
      s_.logf("Follower: Fahr-Landkarte (%s) aus dem Plan nicht zu rechnen — %v. Gefahren wird "
              "weiter nach der Karte von vorher.",
              grund, *e.fehler);
      return;
    }
    s_.logf("Follower: Fahr-Landkarte (%s) aus dem Plan nicht zu rechnen — %v. Die Karte ist "
            "geleert.",
            grund, *e.fehler);
    e.karte = {};
    e.json.reset();
  }
  karteBefundeMelden(e.befunde);
  // The computation's graph, samples and texts are gone once it returns: on a large plan they
  // leave some tens of MB free in the allocator, which go back to the system when the map is
  // in (or was not taken).
  struct zurueckgeben {
    ~zurueckgeben() { base::freienSpeicherZurueckgeben(); }
  } speicher;
  fo::einspurErgebnis ea =
      fo::einspurUndAusweich(&e.karte, stationsByBlock ? stationsByBlock() : fo::stationenNachBlock{});
  const std::string einspur = ea.einspur ? fo::einspurStand(*ea.einspur) : "";
  const std::string ausweich = fo::einspurStand(ea.ausweich);
  const std::string text = e.json ? *e.json : "";
  if (!sofort && text == karte.uebernommen && einspur == karte.einspur && ausweich == karte.ausweich) {
    s_.melder().karteZentralenMerken(stand);
    return;
  }
  const bool streckeZiel = e.karte.Safety && e.karte.Safety->StreckeZiel;
  for (fo::FollowerBlock& b : e.karte.Blocks) {
    const fo::ausweichGleis* g = nullptr;
    if (ea.ausweich)
      if (auto it = ea.ausweich->find(b.ID); it != ea.ausweich->end()) g = &it->second;
    b.Einspur = ea.einspur && ea.einspur->contains(b.ID);
    b.Ausweich = g != nullptr;
    b.StrangCm = g ? g->cm : 0;
    b.StrangAussen = g ? g->aussen : std::array<bool, 2>{};
    b.ZielFrei = b.MustChain ? false
                 : b.ZielModus == "ja"   ? true
                 : b.ZielModus == "nein" ? false
                                         : streckeZiel;
  }
  if (!sofort && e.karte.Blocks.empty()) return;
  const size_t bloecke = e.karte.Blocks.size();
  if (!karteUebernehmen(projekt, rev, e.json, std::move(e.karte), plan.Model, !sofort)) {
    // The section and the JSON already hold the map while the engine drives by the old one;
    // nothing is remembered, so asking again adopts the same map.
    if (!sofort) karteAnstossen(grund);
    return;
  }
  karte.uebernommen = text;
  karte.einspur = einspur;
  karte.ausweich = ausweich;
  karte.faehrt.store(true);
  if (!fehler) s_.melder().karteZentralenMerken(stand);
  if (bloecke > 0) {
    s_.logf("Follower: Fahr-Landkarte aus dem Plan gerechnet (%s, %d Blöcke, %.0f ms) — der Sirdal "
            "führt auch ohne offenes Fenster.",
            grund, static_cast<int64_t>(bloecke), std::trunc(ms));
  } else {
    s_.logf("Follower: %s — der Plan hat keine Blöcke; die Karte ist geleert.", grund);
  }
}

namespace {

// The stored map in compact form: a section read from a file keeps the file's indentation.
std::optional<std::string> karteImProjekt(const project::File& p) {
  auto it = p.Sections.find("followerTopo/v1");
  if (it == p.Sections.end()) return std::nullopt;
  base::Result<std::string> k = json::compact(it->second.text());
  return k ? *k : it->second.text();
}

}  // namespace

bool Follower::karteUebernehmen(const std::string& projekt, int64_t rev,
                                std::shared_ptr<const std::string> json, fo::FollowerTopo neu,
                                const json::Value& model, bool warten) {
  std::vector<std::string> neuAufbau;
  base::Result<void> abgelegt;
  std::set<std::string> ids;
  for (const fo::FollowerBlock& b : neu.Blocks) ids.insert(b.ID);
  std::vector<std::string> geraeumt;
  // Only a changed section is saved: a map computed again from the same plan (at start-up,
  // after a world change) leaves the project file as it is.
  bool geaendert = false;
  {
    base::MutexLock lock(s_.mu);
    if (project::projektKennungFuer(&s_.project, s_.projectPath) != projekt ||
        s_.project.TrackPlan.Revision != rev)
      return false;
    // A map without blocks (a failed computation) leaves the operator's locks alone.
    if (!ids.empty() && nachbarn.blockSperrenRaeumenLocked)
      geraeumt = nachbarn.blockSperrenRaeumenLocked(ids, true);
    geaendert = !geraeumt.empty();
    std::optional<fo::FollowerTopo> alt = s_.melder().melderTopoLocked();
    const std::vector<ablauf::Plan>& plaene = s_.ablauf().ablaufPlaeneLocked();
    neuAufbau = s_.melder().melderStromNeuAufbauLocked(alt ? &*alt : nullptr, &neu, plaene, plaene);
    s_.followerTopoJSON = json && !neu.Blocks.empty() ? *json : "";
    s_.bus().boosterFeedsSetzenLocked(neu.BoosterFeeds);
    // The turntable list of the new map (the part guards it with this same lock).
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s_.mu.assertHeld();
      s_.buehne().drehscheibenSetzenLocked(neu.Drehscheiben);
    }();
    // A shared plan's section is saved
    // into the real "anlage.json": the map of the dry run's adapted plan stays out of it, and
    // leaving computes the real one again.
    if (!(s_.simOn && s_.simPlanGeteilt)) {
      const std::optional<std::string> alt = karteImProjekt(s_.project);
      abgelegt = json ? s_.project.PutSection("followerTopo/v1", json::Raw(*json))
                      : s_.project.PutSection("followerTopo/v1", json::Raw("{\"blocks\":[]}"));
      geaendert = geaendert || !alt || karteImProjekt(s_.project) != alt;
    }
  }
  if (!neu.Speed) neu.Speed = fo::FollowerSpeed{};
  neu.Speed->Nenner = nennerFuerSpur(model);
  if (!geraeumt.empty()) {
    std::string liste;
    for (const std::string& id : geraeumt) liste += (liste.empty() ? "" : ", ") + id;
    s_.logf(
        "Block-Sperren: Overrides verschwundener Blöcke geräumt (%s) — die neue Karte hat "
        "diese IDs nicht mehr (Block gelöscht).",
        liste);
  }
  // 10 the RailCom direction clean-up; a map without blocks (a failed computation) keeps it.
  if (!ids.empty()) s_.railcom().platz.rcEichGC(ids);
  for (const std::string& id : neuAufbau) {
    s_.logf("Melder-Strom %s wird neu aufgebaut: der Gleisplan bindet jetzt andere Melder-Module.",
            s_.melder().geraeteBezeichnungFuer(id));
    s_.melder().stopFeedbackStream(id);
  }
  if (!neuAufbau.empty() && s_.hardware().nachbarn.reconcileLocoStreams)
    s_.hardware().nachbarn.reconcileLocoStreams();
  // The engine of a dry run drives on the map as the simulator prepared it.
  simTopoFuerEngine(s_, neu);
  if (!abgelegt) {
    s_.logf("Follower: Topologie-Section schreiben fehlgeschlagen: %v", abgelegt.error());
  } else if (geaendert && s_.projektLauf().scheduleFollowerSave) {
    s_.projektLauf().scheduleFollowerSave();
  }
  fo::followerInput m;
  m.topo = std::move(neu);
  m.topoJSON = std::move(json);
  if (warten) {
    bool genommen = false;
    base::select(base::sendCase(followerIn_, std::move(m), [&] { genommen = true; }),
                 base::timeoutCase(s_.clock(), kFollowerPostenFrist));
    if (!genommen)
      s_.logf("Follower: die neue Fahr-Landkarte kam nicht in die Engine (2 s belegt) — der "
              "nächste Anstoß versucht es wieder.");
    return genommen;
  }
  if (!followerIn_.offer(std::move(m), base::Offer::reportFull)) {
    s_.logf("Follower: die neue Fahr-Landkarte konnte nicht eingereiht werden (Kanal voll).");
    return false;
  }
  return true;
}

void Follower::handleFollowerTopology(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET") {
    std::string text;
    {
      base::MutexLock lock(s_.mu);
      text = s_.followerTopoJSON;
    }
    w.header().set("Content-Type", "application/json");
    w.writeHeader(200);
    w.write(text.empty() ? std::string("{\"blocks\":[]}") : text);
    return;
  }
  if (r.method == "PUT" || r.method == "POST") {
    if (koerperZuGross(w, r.body(kTopoUploadMax))) return;
    if (!topoUploadGemeldet_.exchange(true))
      s_.logf("Follower: ein Fenster schickt noch eine eigene Fahr-Landkarte (Editor von vor dem "
              "28.09.) — sie wird verworfen, der Sirdal rechnet die Karte selbst aus dem Plan. Das "
              "Fenster bitte neu laden.");
    return writeJSON(w, json::Value(json::Value::Object{{"ok", true}, {"verworfen", true}}));
  }
  methodeNichtErlaubt(w);
}

}  // namespace talvor::server
