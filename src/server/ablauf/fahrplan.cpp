// The timetable view: the rows of the stored clock-to-route plans with their next departure
// and status, the journey states the engine publishes after every cycle, and GET /api/fahrplan.
#include "ablauf/fahrplan.h"

#include <set>

#include "ablauf/plan.h"
#include "ablauf/zeit.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/ablauf/ablauf.h"
#include "server/antwort.h"
#include "server/fahren/auftrag.h"

namespace talvor::server {

struct FahrplanEintrag {
  ablauf::FahrplanZeile Zeile;
  std::string Naechste{};
  int64_t NaechsteTage = 0;
  std::string Status{};
  std::optional<satz::Satz> Grund{};
  bool NurLetzte = false;
  // The target names nothing the project has.
  bool ZielFehlt = false;
};
TALVOR_JSON_DECLARE(FahrplanEintrag);
TALVOR_JSON_FIELDS(FahrplanEintrag, TALVOR_EMBED(Zeile),
                   TALVOR_FIELD(Naechste, "naechste", json::kOmitEmpty),
                   TALVOR_FIELD(NaechsteTage, "naechsteTage", json::kOmitEmpty),
                   TALVOR_FIELD(Status, "status"), TALVOR_FIELD(Grund, "grund", json::kOmitEmpty),
                   TALVOR_FIELD(NurLetzte, "nurLetzte", json::kOmitEmpty),
                   TALVOR_FIELD(ZielFehlt, "zielFehlt", json::kOmitEmpty));

struct fahrplanAntwort {
  json::List<FahrplanEintrag> zeilen = json::List<FahrplanEintrag>::makeEmpty();
  std::string systemzeit;
  std::string modellzeit;
};
TALVOR_JSON_DECLARE(fahrplanAntwort);
TALVOR_JSON_FIELDS(fahrplanAntwort, TALVOR_FIELD(zeilen, "zeilen"),
                   TALVOR_FIELD(systemzeit, "systemzeit"),
                   TALVOR_FIELD(modellzeit, "modellzeit", json::kOmitEmpty));

void Ablauf::fahrplanStaendeMerken(std::map<std::string, ablauf::FahrtStand> m) {
  // The requests the engine dropped because their train was busy, new since the last states:
  // said in the log once (the server's own refusals are logged where they are made).
  std::vector<std::pair<std::string, std::string>> verworfen;
  {
    // The same states again are only looked at: the lock's change count stays.
    base::ReadOnlyLock lock(s_.mu);
    if (fahrplanStaende_ == m) return;
    for (const auto& [key, f] : m) {
      if (!f.Verworfen) continue;
      auto alt = fahrplanStaende_.find(key);
      if (alt == fahrplanStaende_.end() || !alt->second.Verworfen || alt->second.Absage != f.Absage)
        verworfen.emplace_back(key, f.Absage);
    }
  }
  {
    base::MutexLock lock(s_.mu);
    fahrplanStaende_ = std::move(m);
  }
  if (verworfen.empty()) return;
  const std::vector<ablauf::Plan> plaene = ablaufPlaeneSnapshot();
  for (const auto& [key, text] : verworfen) {
    const std::string plan = key.substr(0, key.find('|'));
    std::string name = plan;
    for (const ablauf::Plan& p : plaene)
      if (p.ID == plan) name = p.Beschriftung();
    s_.logf("Fahrplan: Ablauf „%s“ konnte nicht abfahren — %s.", name, text);
  }
}

json::Raw Ablauf::fahrplanStandLocked() {
  s_.mu.assertHeld();
  if (fahrplanStaende_.empty()) return json::Raw("null");
  return json::Raw(
      json::marshal(json::Map<std::string, ablauf::FahrtStand>(fahrplanStaende_)).value_or("null"));
}

void Ablauf::fahrtStaendeUebergeben() {
  std::shared_ptr<ablauf::Werk> w;
  {
    base::ReadOnlyLock lock(s_.mu);
    w = werk_;
  }
  if (!w) return;
  std::map<std::string, ablauf::FahrtStand> m;
  {
    base::MutexLock wl(werkMu_);
    m = w->FahrtStaende();
  }
  fahrplanStaendeMerken(std::move(m));
}

std::vector<FahrplanEintrag> Ablauf::fahrplanEintraege(base::Time now,
                                                       std::optional<int64_t>& modellMinute) {
  const std::vector<ablauf::FahrplanZeile> zeilen = ablauf::FahrplanAus(ablaufPlaeneSnapshot());
  // The model clock: minute and weekday 1 … 7 (0 unknown); −1 while it does not run.
  int64_t modell = -1;
  int64_t modellTag = -1;
  if (bild.modellZeit) {
    const auto [minute, tag] = bild.modellZeit();
    if (minute >= 0) {
      modell = minute % 1440;
      if (tag >= 1 && tag <= 7) modellTag = tag - 1;
    }
  }
  const base::Time lokal = now.local();
  const base::Civil c = base::civil(lokal);
  const int64_t systemMinute = c.hour * 60 + c.minute;
  const int64_t systemTag = ablauf::wochentag(lokal);
  if (modellTag < 0) modellTag = systemTag;
  if (modell >= 0) modellMinute = modell;
  std::map<std::string, ablauf::FahrtStand> staende;
  std::set<std::string> aufgestellt;
  std::map<std::string, bool> gesperrt;
  // The stations and the plan's blocks a target may name; none of the blocks when the plan
  // lists none.
  std::set<std::string> bahnhoefe, bloecke;
  bool planBloecke = false;
  {
    base::ReadOnlyLock lock(s_.mu);
    staende = fahrplanStaende_;
    for (const json::Value& st : s_.project.Stations)
      if (const json::Value* id = st.find("id"); id != nullptr && id->isString())
        bahnhoefe.insert(id->asString());
    if (const json::Value* b = s_.project.TrackPlan.Model.find("blocks"); b && b->isArray()) {
      planBloecke = !b->asArray().empty();
      for (const json::Value& e : b->asArray())
        if (const json::Value* id = e.find("id"); id != nullptr && id->isString())
          bloecke.insert(id->asString());
    }
    for (const project::Train& t : s_.project.Trains)
      if (t.Placement && !t.Placement->BlockID.empty()) aufgestellt.insert(t.ID);
    // The same central lock, seen through the drive orders' own server reference.
    gesperrt = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      return s_.fahrauftraege().blockLockOverrides;
    }();
  }
  std::vector<FahrplanEintrag> aus;
  for (const ablauf::FahrplanZeile& z : zeilen) {
    FahrplanEintrag e{.Zeile = z};
    const bool system = z.Uhrart == "system";
    const int64_t minute = system ? systemMinute : modell;
    const int64_t tag = system ? systemTag : modellTag;
    if (minute >= 0)
      if (std::optional<ablauf::naechsteAbfahrt> n = ablauf::NaechsteAbfahrt(minute, tag, z)) {
        e.Naechste = ablauf::fahrplanUhrzeit(n->minute);
        e.NaechsteTage = n->tage;
      }
    auto st = staende.find(z.PlanID + "|" + z.FahrtID);
    const ablauf::fahrplanUrteil u =
        ablauf::fahrplanStatus(st == staende.end() ? ablauf::FahrtStand{} : st->second, minute >= 0,
                               aufgestellt, z, gesperrt);
    e.Status = u.status;
    e.Grund = u.grund;
    // A target the project does not have (removed, or made in a dry run that was left) is no
    // plan: the row says so instead of "geplant", and before any other reason it cannot fire
    // (a missing target is what the user has to mend first).
    if ((u.status == "geplant" || u.status == "fehler") && !base::trimSpace(z.Ziel).empty()) {
      const auto [art, id] = ablauf::TeileBezeichner(z.Ziel);
      if (art == "bahnhof" ? !bahnhoefe.contains(id) : planBloecke && !bloecke.contains(id)) {
        e.Status = "fehler";
        e.ZielFehlt = true;
        e.Grund = satz::S(
            "Das Ziel gibt es im Projekt nicht mehr (gelöscht oder nur in der Simulation "
            "angelegt) — im Ablauf ein neues Ziel wählen.");
      }
    }
    e.NurLetzte = u.nurLetzte;
    aus.push_back(std::move(e));
  }
  return aus;
}

void Ablauf::handleFahrplan(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return textAntwort(w, 405, "Methode nicht erlaubt");
  const base::Time now = s_.clock().now();
  std::optional<int64_t> modell;
  fahrplanAntwort a;
  for (FahrplanEintrag& e : fahrplanEintraege(now, modell)) a.zeilen.push_back(std::move(e));
  const base::Civil c = base::civil(now.local());
  a.systemzeit =
      base::sprintf("%02d:%02d", static_cast<int64_t>(c.hour), static_cast<int64_t>(c.minute));
  if (modell) a.modellzeit = ablauf::fahrplanUhrzeit(*modell);
  writeJSON(w, a);
}

void Ablauf::registerFahrplanRoute(http::ServeMux& mux) {
  mux.handle("/api/fahrplan",
             [this](http::ResponseWriter& w, http::Request& r) { handleFahrplan(w, r); });
}

}  // namespace talvor::server
