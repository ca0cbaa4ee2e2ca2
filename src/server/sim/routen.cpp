// The dry-run routes: its state, and trains put on and taken off the virtual layout by hand.
#include "base/format.h"
#include "base/json_codec.h"
#include "base/json_record.h"
#include "server/antwort.h"
#include "server/lok/lok.h"
#include "server/sim/sim.h"
#include "server/simwelt/simwelt.h"
#include "server/sirdal/betrieb.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

// The body of putting a train on or taking it off.
struct aufgleisenWunsch {
  // Compared with the ids of the project's trains, not with their names. Putting on needs both
  // texts non-empty; taking off reads this one alone and ignores the rest of the body.
  std::string train;
  std::string block;
  std::optional<int64_t> nose;
  // Handed on as it came, without a range check here; an absent value reaches the virtual world as
  // an empty optional.
  std::optional<double> cm;
};
TALVOR_JSON_DECLARE(aufgleisenWunsch);
TALVOR_JSON_FIELDS(aufgleisenWunsch, TALVOR_FIELD(train, "train"), TALVOR_FIELD(block, "block"),
                   TALVOR_FIELD(nose, "nose"), TALVOR_FIELD(cm, "cm"));

// The answer of entering and leaving: the state, the open path and the project now open.
struct simWechselAntwort {
  // This answer is written only after a successful change. A refusal goes out as plain text with
  // status 409, so nothing here sets the field to false.
  bool ok = true;
  SimZustand sim;
  std::string path;
  project::File project;
};
TALVOR_JSON_DECLARE(simWechselAntwort);
TALVOR_JSON_FIELDS(simWechselAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(sim, "sim"),
                   TALVOR_FIELD(path, "path"), TALVOR_FIELD(project, "project"));

namespace {

// Both paths stay empty outside a dry run, although a project may well be open then. The caller's
// single hold of the lock makes flag and paths belong to the same moment.
SimZustand zustandLocked(Server& s) TALVOR_REQUIRES(s.mu) {
  SimZustand z;
  z.active = s.simOn;
  z.planGeteilt = s.simPlanGeteilt;
  if (s.simOn) {
    z.path = s.projectPath;
    z.realPath = s.simRealPath;
  }
  return z;
}

void handleSimState(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  SimZustand z;
  std::shared_ptr<simWorld> welt;
  {
    // The lock covers only the copying. The shared pointer keeps the world alive while it is
    // questioned below, even if another request leaves the dry run meanwhile.
    base::MutexLock lock(s.mu);
    z = zustandLocked(s);
    welt = s.simWorld;
  }
  json::Value v;
  // Turned into text and parsed again to get a generic object, because the keys added below are
  // not fields of the state record.
  if (base::Result<std::string> t = json::marshal(z); !t || !json::unmarshal(*t, v))
    return textAntwort(w, 500, "Simulationsstand nicht lesbar");
  // "trains" appears whenever there is a world, as an empty object if no train stands on it;
  // "vehicles" is left out when the list is empty.
  if (welt) {
    json::Value::Object zuege;
    for (auto& [zug, block] : welt->TrainBlocks()) zuege[zug] = json::Value(block);
    v["trains"] = json::Value(std::move(zuege));
    json::Value stand = welt->Stand();
    if (stand.isArray() && !stand.asArray().empty()) v["vehicles"] = std::move(stand);
  }
  // Asked before leaving: reading the real project is not for every poll.
  if (z.active && r.query().get("verworfen") == "1") {
    // Takes the central lock itself, so it must stay outside the block above. If it fails, the 409
    // replaces the whole state answer, including the parts already gathered.
    base::Result<json::Value> weg = simVerworfen(s);
    if (!weg) return textAntwort(w, 409, weg.error().message());
    v["verworfen"] = std::move(*weg);
  }
  writeJSON(w, v);
}

// State, project and, for an empty `pfad`, the open path are read in one hold, so they match each
// other. That hold comes after the change has finished, so the answer shows what is open by then.
void wechselAntworten(Server& s, http::ResponseWriter& w, std::string pfad) {
  simWechselAntwort a;
  {
    base::MutexLock lock(s.mu);
    a.sim = zustandLocked(s);
    a.project = cloneProject(s.project);
    if (pfad.empty()) pfad = s.projectPath;
  }
  a.path = std::move(pfad);
  writeJSON(w, a);
}

void handleSimEnter(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  // Both ways out below call `ende()`; a further return added after this line has to call it as
  // well.
  auto ende = s.sirdal().trackSirdalActivity("Betritt die Simulation");
  base::Result<std::string> pfad = simEnter(s);
  if (!pfad) {
    ende();
    return textAntwort(w, 409, pfad.error().message());
  }
  wechselAntworten(s, w, std::move(*pfad));
  ende();
}

void handleSimLeave(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  auto ende = s.sirdal().trackSirdalActivity("Verlässt die Simulation");
  if (base::Result<void> ok = simLeave(s); !ok) {
    ende();
    return textAntwort(w, 409, ok.error().message());
  }
  // Leaving yields no path of its own; the empty text makes the answer use the path of the project
  // now open.
  wechselAntworten(s, w, "");
  ende();
}

constexpr size_t kKoerperHoechstens = 65536;

// The body's JSON value read into `wunsch`.
template <class T>
base::Result<void> koerper(http::Request& r, T& wunsch) {
  return koerperLesen(r, wunsch, kKoerperHoechstens);
}

void handleSimAufgleisen(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  aufgleisenWunsch a;
  const base::Result<void> gelesen = koerper(r, a);
  // Asked before the general 400 below, which would otherwise answer an oversized body like any
  // other unreadable one.
  if (koerperZuGross(w, gelesen)) return;
  if (!gelesen) return textAntwort(w, 400, gelesen.error().message());
  if (a.train.empty() || a.block.empty()) return textAntwort(w, 400, "train und block angeben");
  // A wrong nose end is replaced, not refused: 0 stays 0 and 1 stays 1, while an absent value, 2
  // or -1 becomes 1.
  const int64_t nase = a.nose && (*a.nose == 0 || *a.nose == 1) ? *a.nose : 1;
  base::Result<void> ok = simAufgleisen(s, a.train, a.block, nase, a.cm);
  if (!ok) return textAntwort(w, 409, ok.error().message());
  writeJSON(w, json::Value(json::Value::Object{{"ok", json::Value(true)}}));
}

void handleSimAbgleisen(Server& s, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  aufgleisenWunsch a;
  const base::Result<void> gelesen = koerper(r, a);
  if (koerperZuGross(w, gelesen)) return;
  // An unreadable body and a missing train get the same answer here, unlike in putting on, where
  // the read error's own text is sent.
  if (!gelesen || a.train.empty()) return textAntwort(w, 400, "train angeben");
  base::Result<void> ok = simAbgleisen(s, a.train);
  if (!ok) return textAntwort(w, 409, ok.error().message());
  writeJSON(w, json::Value(json::Value::Object{{"ok", json::Value(true)}}));
}

}  // namespace

// Works in two stages: everything needed from the project is copied under the lock, then the
// vehicle is built and handed to the world without it. Later project changes therefore do not
// reach a vehicle already built from these copies.
base::Result<void> simAufgleisen(Server& s, const std::string& zug, const std::string& block,
                                 int64_t nase, std::optional<double> cm) {
  std::shared_ptr<simWorld> welt;
  std::optional<project::Train> train;
  std::shared_ptr<const project::TrainLearnedCurve> kurve;
  std::vector<project::Loco> loks;
  std::vector<project::Wagon> wagen;
  {
    base::MutexLock lock(s.mu);
    if (!s.simOn)
      return base::fail("kein Trockenbetrieb — aufgleisen gibt es nur in der virtuellen Anlage");
    welt = s.simWorld;
    for (const project::Train& t : s.project.Trains)
      if (t.ID == zug) train = t;
    // The learned curve is looked up by the train's first locomotive only. It is copied, so the
    // vehicle does not share the project's object; without an entry, or with a null one, `kurve`
    // stays null and the train is still put on.
    if (train && !train->Locos.empty() && !train->Locos.front().ID.empty())
      if (auto it = s.project.Eingelernt.find(train->Locos.front().ID);
          it != s.project.Eingelernt.end() && it->second)
        kurve = std::make_shared<const project::TrainLearnedCurve>(*it->second);
    loks.assign(s.project.Locos.begin(), s.project.Locos.end());
    wagen.assign(s.project.Wagons.begin(), s.project.Wagons.end());
  }
  if (!welt) return base::fail("die virtuelle Anlage läuft nicht");
  if (!train) return base::fail(base::sprintf("Zug %q gibt es nicht", zug));
  const std::string name = train->Name.empty() ? zug : train->Name;
  // The direction lookup runs while the vehicle is being built, after the central lock has been
  // released. No vehicle comes back when the train has no locomotive with an address.
  std::optional<simVehicle> v = simVehicleForTrain(
      *train, kurve, loks, wagen, [&s](int64_t addr) { return s.lok().lastLocoDir(addr); });
  if (!v)
    return base::fail(base::sprintf(
        "%s hat keine Lok mit Adresse — auf dem Gleis erreichte ihn kein Befehl", name));
  // Kept for the log line, since the vehicle is moved into the world by the next call.
  const int64_t adresse = v->addr;
  // The returned text is the reason for a refusal; an empty optional means the train now stands on
  // the block.
  if (std::optional<std::string> nein = welt->aufgleisen(std::move(*v), block, nase, cm))
    return base::fail(*nein);
  s.logf(
      "SIM-AUFGLEISEN: %s (Adr %d) steht auf %s, Nase zu Ende %d — der Sirdal muss ihn jetzt "
      "selbst finden (RailCom).",
      name, adresse, block, nase);
  return {};
}

// Needs no look into the project: the world is asked by train id, so a train since deleted from
// the project can still be taken off.
base::Result<void> simAbgleisen(Server& s, const std::string& zug) {
  std::shared_ptr<simWorld> welt;
  {
    base::MutexLock lock(s.mu);
    if (!s.simOn)
      return base::fail("kein Trockenbetrieb — abgleisen gibt es nur in der virtuellen Anlage");
    welt = s.simWorld;
  }
  if (!welt) return base::fail("die virtuelle Anlage läuft nicht");
  // The world hands back the vehicle it removed, which supplies name and address for the log.
  // Nothing comes back for a train that was not there, and that counts as an error.
  std::optional<simVehicle> weg = welt->abgleisen(zug);
  if (!weg) return base::fail(base::sprintf("%s steht gar nicht auf der virtuellen Anlage", zug));
  s.logf(
      "SIM-ABGLEISEN: %s (Adr %d) von der virtuellen Anlage genommen — die Melder fallen im "
      "nächsten Takt.",
      weg->name.empty() ? zug : weg->name, weg->addr);
  return {};
}

// The handlers keep a reference to the server, so it has to outlive the mux they are registered
// with.
void registerSimRoutes(Server& s, http::ServeMux& mux) {
  mux.handle("/api/sim/state",
             [&s](http::ResponseWriter& w, http::Request& r) { handleSimState(s, w, r); });
  mux.handle("/api/sim/enter",
             [&s](http::ResponseWriter& w, http::Request& r) { handleSimEnter(s, w, r); });
  mux.handle("/api/sim/leave",
             [&s](http::ResponseWriter& w, http::Request& r) { handleSimLeave(s, w, r); });
  mux.handle("/api/sim/aufgleisen",
             [&s](http::ResponseWriter& w, http::Request& r) { handleSimAufgleisen(s, w, r); });
  mux.handle("/api/sim/abgleisen",
             [&s](http::ResponseWriter& w, http::Request& r) { handleSimAbgleisen(s, w, r); });
}

}  // namespace talvor::server
