// Entering and leaving the dry run in both variants, and the refusals before it.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/json_codec.h"
#include "base/text_trim.h"
#include "project/container.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "server/betrieb/optionen.h"
#include "server/bus/bus.h"
#include "server/fahren/auftrag.h"
#include "server/follower/follower.h"
#include "server/gleisplan/plan.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/projekt/lauf.h"
#include "server/projekt/workspace.h"
#include "server/signale/signale.h"
#include "server/sim/plan.h"
#include "server/sim/sim.h"
#include "server/simwelt/simwelt.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/wachen/takt_messung.h"
#include "server/wachen/wachen.h"
#include "server/weichen/weichen.h"
#include "server/zustand/zustand.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kZweig = "sim";
constexpr std::string_view kKopieEndung = " (Simulation)";

std::string zweigVon(const std::string& ordner) {
  return (fs::path(ordner) / std::string(kZweig)).string();
}

project::Ort zweigOrt(const std::string& ordner) {
  return project::Ort{ordner, zweigVon(ordner), true, std::nullopt};
}

// Drops the dry run's files of the branch; what else lies there stays and is named once.
base::Result<void> zweigRaeumen(Server& s, const std::string& ordner) {
  if (base::Result<void> weg = project::ZweigVerwerfen(zweigOrt(ordner)); !weg) return weg;
  // What is left there is someone else's.
  std::error_code ec;
  int64_t fremd = 0;
  for (fs::directory_iterator it(zweigVon(ordner), ec), ende; !ec && it != ende; it.increment(ec))
    ++fremd;
  if (fremd > 0)
    s.logf("Trocken-Zustand: %d fremde Datei(en) in %q bleiben liegen.", fremd, zweigVon(ordner));
  return {};
}

// The bus part names the central lock through its own server reference, which the lock
// analysis cannot equate with this one (checked at run time).
void busStaendeSetzenLocked(Server& s, std::map<std::string, Bus::StatePtr> st)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  s.bus().dravoBusStates = std::move(st);
}

// A train run into another one is what the real layout would make an accident of: the
// operator hears of it as of a fault at the train, and the log keeps it.
void auffahrtenMelden(Server& s, const std::vector<simAuffahrt>& auffahrten) {
  for (const simAuffahrt& a : auffahrten) {
    const std::string text = base::sprintf(
        "Trockenbetrieb: %s ist in %s auf %s aufgefahren — auf der echten Anlage wäre das ein "
        "Unfall.",
        a.name, a.block, a.auf);
    s.logf("%s", text);
    s.logbuch().logbuchAppendServer("stoerung", a.name, text, 3);
  }
}

// The virtual world made from the dry-run project, started, with its driver.
struct simWeltLauf {
  std::shared_ptr<simWorld> welt;
  std::shared_ptr<simdrv::Driver> treiber;
  std::function<void()> stop;
  bool einfach = false;
  int64_t fahrzeuge = 0;
};

base::Result<simWeltLauf> weltBauen(Server& s, project::File& p) {
  simWeltLauf lauf;
  lauf.einfach = !readBetriebOptions(s).SimExakt;
  p.Interfaces = simplan::simInterfacesFor(std::move(p.Interfaces), lauf.einfach);
  if (lauf.einfach)
    if (const int64_t n = simFesteKennlinienSetzen(p); n > 0)
      s.logf("Simulation: %d Zug/Zuege fahren auf der festen Kennlinie des vereinfachten Modus.",
             n);
  simTopoAusProjekt karte = followerTopoFromProject(&p);
  follower::FollowerTopo* topo = karte.topo ? &*karte.topo : nullptr;
  if (topo)
    simTopoVorbereiten(s, topo,
                       std::vector<project::Interface>(p.Interfaces.begin(), p.Interfaces.end()));
  if (lauf.einfach) simAdressenMelden(s, p.TrackPlan.Model);

  auto welt = std::make_shared<simWorld>(s.clock());
  {
    base::MutexLock lock(welt->mu);
    welt->topoUebernehmenLocked(topo);
  }
  const std::map<std::string, int64_t> lagen(p.TurnoutPos.begin(), p.TurnoutPos.end());
  if (const int64_t n = welt->topoNachziehen(topo, &lagen); n > 0)
    s.logf("Simulation: %d Weiche(n) mit ihrer bekannten Lage uebernommen.", n);
  welt->LagenSetzen(s.weichen().turnoutPosSnapshot());
  std::vector<simVehicle> fahrzeuge = simVehiclesFromProject(
      p, welt->bloecke(), [&s](int64_t addr) { return s.lok().lastLocoDir(addr); });
  lauf.fahrzeuge = static_cast<int64_t>(fahrzeuge.size());
  welt->setVehicles(std::move(fahrzeuge));

  // Refused while drive orders run; the world is dropped then, nothing is switched yet.
  if (base::Result<void> r = s.follower().followerWorldReset("Simulation betreten", false); !r)
    return base::fail(r.error());

  lauf.treiber = std::make_shared<simdrv::Driver>(s.clock());
  auto sammler = std::make_shared<taktSammler>();
  sammler->soll = std::chrono::milliseconds(100);
  // The call runs in the world's tick task, which the world ends before it goes.
  std::function<void()> weltStop = startSimWorld(
      welt, lauf.treiber,
      [&s, sammler, w = welt.get()](base::Time stamp, base::Time begonnen, base::Duration dauer) {
        s.wachen().simTaktGemessen(*sammler, stamp, begonnen, dauer);
        auffahrtenMelden(s, w->auffahrtenAbholen());
      });
  lauf.stop = simBoosterTaktStarten(s, std::move(weltStop));
  lauf.welt = std::move(welt);
  return lauf;
}

// The steps after a world change outside the central lock: block locks, manual signals, the
// driving map, the locks after the change, the feeds and streams; then the locomotives'
// remembered directions and functions are those of the project now in place, read once the
// other world's streams were told to end. A direction the dry run gave a locomotive must not
// steer it on the real layout (nor stay in the real project's section), and the other way.
void nachWeltwechsel(Server& s, const std::string& label) {
  s.fahrauftraege().loadBlockLockOverrides();
  s.signale().loadSignaleHand();
  s.follower().karteRechnen("Simulation", true);
  s.fahrauftraege().blockSperrenNachWeltwechselNachher(label);
  s.follower().reconcileFollowerFeeds();
  s.lok().reconcileLocoStreams();
  s.lok().locoGedaechtnisWechseln();
}

// What a world change replaces: let go after the central lock, since the old drivers stop their
// tasks and wait for them when their last holder lets go.
struct abgeloest {
  std::shared_ptr<sirdal::driver::Registry> treiber;
  std::shared_ptr<simWorld> welt;
  std::function<void()> stopp;
};

// The plan's text for the comparison of two worlds' plans; empty when it does not encode.
std::string planText(const project::TrackPlan& plan) {
  base::Result<std::string> t = json::marshal(plan);
  return t ? *t : std::string();
}

// Whether a world change keeps the plan: the plan put in place has the revision and the content
// of the open one (a shared plan always; a copy as long as nobody edited it). Then the revision
// history goes on, an editor's revision stays valid and the plan's number does not move; any
// other plan starts a new history. The texts are made before the central lock is taken.
struct planVergleich {
  std::string offen, neu;
  int64_t offenRev = 0, neuRev = 0;
};

planVergleich planVergleichen(Server& s, const project::File& neu) {
  planVergleich v;
  {
    base::MutexLock lock(s.mu);
    v.offen = planText(s.project.TrackPlan);
    v.offenRev = s.project.TrackPlan.Revision;
  }
  v.neu = planText(neu.TrackPlan);
  v.neuRev = neu.TrackPlan.Revision;
  return v;
}

// Called under the central lock after the swap, with the revision the open plan had just before
// it (an edit since the comparison starts a new history too).
void planHistorieLocked(Server& s, const planVergleich& v, int64_t revBisher)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  if (!v.offen.empty() && v.offen == v.neu && v.offenRev == v.neuRev && revBisher == v.offenRev)
    return;
  s.gleisplan().resetTrackPlanHistoryLocked();
}

abgeloest weltTauschenLocked(Server& s, std::shared_ptr<sirdal::driver::Registry> treiber,
                             std::shared_ptr<simWorld> welt,
                             std::function<void()> stopp) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  return {.treiber = std::exchange(s.drivers, std::move(treiber)),
          .welt = std::exchange(s.simWorld, std::move(welt)),
          .stopp = std::exchange(s.simStop, std::move(stopp))};
}

void umschalten(Server& s, project::File p, const std::string& pfad, bool geteilt,
                std::vector<project::Interface> echte, simWeltLauf& lauf) {
  auto reg = std::make_shared<sirdal::driver::Registry>();
  (void)reg->Register(lauf.treiber);
  const std::string jetzt = base::formatClock(s.clock().now().local());
  const planVergleich plan = planVergleichen(s, p);
  abgeloest alt;
  {
    base::MutexLock lock(s.mu);
    const int64_t revBisher = s.project.TrackPlan.Revision;
    s.simOn = true;
    s.simPlanGeteilt = geteilt;
    s.simEchteItfs = std::move(echte);
    s.simRealPath = s.projectPath;
    s.project = std::move(p);
    s.projectPath = pfad;
    s.projektLauf().zentralGehalten();
    s.projektLauf().projektErsetztLocked();
    s.projektLauf().speichernAbloesenLocked();
    alt = weltTauschenLocked(s, std::move(reg), lauf.welt, lauf.stop);
    s.hardwareOnline = true;
    std::map<std::string, InterfaceRuntime> online;
    for (const project::Interface& itf : s.project.Interfaces)
      online[itf.ID] = InterfaceRuntime{
          .Status = "online", .Online = true, .LastSeen = jetzt, .Message = "Simulation"};
    s.treiber().statusesLocked() = std::move(online);
    s.bus().geraeteLaufzeitLeerenLocked();
    busStaendeSetzenLocked(s, simBusInventar(s.project, lauf.einfach));
    planHistorieLocked(s, plan, revBisher);
  }
  alt = {};
  nachWeltwechsel(s, "Simulation betreten");
  simBoosterMessungAuffrischen(s);
  s.bus().followerBroadcastBooster();
  s.zustand().stateHashPushRunde();
}

// Makes the reloaded real project the open one, with the hardware off.
void zurueckschalten(Server& s, project::File p, const std::string& pfad) {
  std::shared_ptr<sirdal::driver::Registry> reg =
      s.treiber().newDriverRegistry(s.treiber().requester());
  const planVergleich plan = planVergleichen(s, p);
  abgeloest alt;
  {
    base::MutexLock lock(s.mu);
    const int64_t revBisher = s.project.TrackPlan.Revision;
    s.simOn = false;
    s.simPlanGeteilt = false;
    s.simEchteItfs.clear();
    s.simRealPath.clear();
    s.project = std::move(p);
    s.projectPath = pfad;
    s.projektLauf().zentralGehalten();
    s.projektLauf().projektErsetztLocked();
    s.projektLauf().speichernAbloesenLocked();
    alt = weltTauschenLocked(s, std::move(reg), nullptr, nullptr);
    s.hardwareOnline = false;
    s.bus().geraeteLaufzeitLeerenLocked();
    s.treiber().syncInterfaceRuntimeLocked();
    planHistorieLocked(s, plan, revBisher);
  }
  alt = {};
  nachWeltwechsel(s, "Simulation verlassen");
  // The virtual buses are gone: the pages hear that no booster is left.
  s.bus().followerBroadcastBooster();
  s.zustand().stateHashPushRunde();
}

// The virtual world stops (once), then the engine clears its state. The engine consented just
// before; a drive order begun since ends with the world it ran in, so this reset is forced.
// What fails here (the engine not answering) leaves the dry run active with its world stopped;
// leaving again repeats the steps.
base::Result<void> weltLeerenNachStopp(Server& s, const std::function<void()>& stop) {
  if (stop) stop();
  return s.follower().followerWorldReset("Simulation verlassen", true);
}

base::Result<std::string> simEnterGeteilt(Server& s, const std::string& ordner) {
  // What the real layout still owes reaches its folder before the dry run reads it: after the
  // switch a save asked for before writes nothing.
  s.projektLauf().anstehendesSpeichernSchreiben();
  if (base::Result<void> weg = zweigRaeumen(s, ordner); !weg)
    return base::fail(
        base::errorf("alter Trocken-Zustand ließ sich nicht abräumen: %w", weg.error()));
  base::Result<project::File> p = project::LoadAt(zweigOrt(ordner));
  if (!p)
    return base::fail(base::errorf("Anlage für den Trockenbetrieb nicht lesbar: %w", p.error()));
  project::Normalize(*p, s.appVersion, s.clock().now().local());
  std::vector<project::Interface> echte(p->Interfaces.begin(), p->Interfaces.end());
  base::Result<simWeltLauf> lauf = weltBauen(s, *p);
  if (!lauf) return base::fail(lauf.error());
  umschalten(s, std::move(*p), ordner, true, std::move(echte), *lauf);
  s.logf(
      "SIMULATION BETRETEN (Plan gemeinsam) — Anlage %q bleibt geöffnet, Betrieb und Logbuch "
      "laufen im Abzweig %q. Am Gleisbild gearbeitet wird ECHT: Planänderungen bleiben nach dem "
      "Verlassen.",
      ordner, zweigVon(ordner));
  return ordner;
}

base::Result<std::string> simEnterGesperrt(Server& s) {
  bool warAn = false;
  std::optional<std::string> amDraht;
  std::vector<project::Interface> aktive;
  {
    base::MutexLock lock(s.mu);
    if (s.simOn) return base::fail("Simulation läuft bereits");
    if (s.projectPath.empty()) return base::fail("kein Projekt geladen");
    warAn = s.hardwareOnline;
    if (warAn) {
      amDraht = interfaceAmDrahtLocked(s);
      if (amDraht) {
        if (std::string lok = fahrendeLokLocked(s); !lok.empty())
          return base::fail(
              base::sprintf("die Anlage ist verbunden (%s) und %s fährt noch — erst anhalten, dann "
                            "Trockenbetrieb",
                            *amDraht, lok));
        for (const project::Interface& itf : s.project.Interfaces)
          if (itf.Enabled) aktive.push_back(itf);
      }
    }
  }
  if (warAn) {
    // Without an interface on the wire nothing goes out: the list stays empty.
    hardwareTrennen(s, aktive);
    if (amDraht)
      s.logf(
          "Trockenbetrieb: die Anlage (%s) war verbunden, es fuhr nichts — sie wurde für den "
          "Weltwechsel getrennt. Beim Verlassen schaltest du sie wieder ein.",
          *amDraht);
    else
      s.logf(
          "Trockenbetrieb: der Anlagen-Schalter stand auf AN, aber kein Interface war erreichbar "
          "— die Anlage gilt damit als getrennt und wurde abgeschaltet. Draußen passiert dabei "
          "nichts.");
  }
  std::string name, pfad, arbeit;
  {
    base::MutexLock lock(s.mu);
    name = std::string(base::trimSpace(s.project.Project.Name));
    pfad = s.projectPath;
    arbeit = s.workspaceDir;
  }
  if (project::IsProjectFolder(pfad)) return simEnterGeteilt(s, pfad);

  // Only a save that is owed is written: the real file is current then, and one that is
  // current stays untouched.
  s.projektLauf().anstehendesSpeichernSchreiben();
  const std::string basis =
      (name.empty() ? std::string("Anlage") : name) + std::string(kKopieEndung);
  const std::string kopie = workspaceFolderPath(arbeit, basis);
  if (kopie == pfad) return base::fail("Sim-Kopie und Anlagendatei wären dieselbe Datei");
  base::Result<void> geschrieben;
  {
    // Under the lock: no other change interleaves with the copy.
    base::MutexLock lock(s.mu);
    geschrieben = project::Save(kopie, s.project);
  }
  if (!geschrieben)
    return base::fail(
        base::errorf("Sim-Kopie konnte nicht geschrieben werden: %w", geschrieben.error()));
  base::Result<project::File> p = project::Load(kopie);
  if (!p) return base::fail(base::errorf("Sim-Kopie nicht lesbar: %w", p.error()));
  project::Normalize(*p, s.appVersion, s.clock().now().local());
  p->Project.Name = basis;
  base::Result<simWeltLauf> lauf = weltBauen(s, *p);
  if (!lauf) return base::fail(lauf.error());
  const int64_t itfs = static_cast<int64_t>(p->Interfaces.size());
  umschalten(s, std::move(*p), kopie, false, {}, *lauf);
  s.logf(
      "SIMULATION BETRETEN — Kopie %q, %d Interfaces virtuell, %d Zug/Züge aufgestellt. Die "
      "Anlagendatei %q ist nicht geöffnet.",
      kopie, itfs, lauf->fahrzeuge, pfad);
  return kopie;
}

// The real project as leaving loads it: the container, or a shared plan's folder.
base::Result<project::File> echtesProjektLesen(Server& s, const std::string& echt, bool geteilt) {
  base::Result<project::File> p =
      geteilt ? project::LoadAt(project::Ort{echt, {}, false, std::nullopt}) : project::Load(echt);
  if (!p && geteilt) return base::fail(base::errorf("Anlage %q nicht lesbar: %w", echt, p.error()));
  if (!p) return base::fail(base::errorf("Anlagendatei %q nicht lesbar: %w", echt, p.error()));
  project::Normalize(*p, s.appVersion, s.clock().now().local());
  return p;
}

// One kind of record compared by ID: what the dry run added, changed or removed.
template <class T, class Id, class Name, class Ohne>
void verwerfenVergleichen(json::Value::Array& aus, const char* art, const std::vector<T>& sim,
                          const std::vector<T>& echt, Id id, Name name, Ohne ohne) {
  const auto text = [&](const T& x) {
    T y = x;
    ohne(y);
    base::Result<std::string> t = json::marshal(y);
    return t ? *t : std::string();
  };
  std::map<std::string, const T*> alt;
  for (const T& x : echt) alt.emplace(id(x), &x);
  const auto eintrag = [&](const T& x, const char* wie) {
    json::Value::Object o;
    o["art"] = json::Value(std::string(art));
    o["name"] = json::Value(name(x));
    o["wie"] = json::Value(std::string(wie));
    aus.push_back(json::Value(std::move(o)));
  };
  for (const T& x : sim) {
    auto it = alt.find(id(x));
    if (it == alt.end()) {
      eintrag(x, "neu");
    } else {
      if (text(x) != text(*it->second)) eintrag(x, "geaendert");
      alt.erase(it);
    }
  }
  for (const T& x : echt)
    if (alt.contains(id(x))) eintrag(x, "entfernt");
}

}  // namespace

base::Result<json::Value> simVerworfen(Server& s) {
  std::string echt;
  bool geteilt = false;
  project::File sim;
  {
    base::ReadOnlyLock lock(s.mu);
    if (!s.simOn) return base::fail("Simulation läuft nicht");
    echt = s.simRealPath;
    geteilt = s.simPlanGeteilt;
    sim = cloneProject(s.project);
  }
  base::Result<project::File> p = echtesProjektLesen(s, echt, geteilt);
  if (!p) return base::fail(p.error());
  json::Value::Array aus;
  const auto feld = [](const json::Value& v, const char* k) {
    const json::Value* f = v.isObject() ? v.find(k) : nullptr;
    return f && f->isString() ? f->asString() : std::string();
  };
  const auto stationsName = [&](const json::Value& v) {
    return base::trimSpace(feld(v, "name")).empty() ? feld(v, "id") : feld(v, "name");
  };
  verwerfenVergleichen(aus, "bahnhof", sim.Stations, p->Stations,
                       [&](const json::Value& v) { return feld(v, "id"); }, stationsName,
                       [](json::Value&) {});
  const auto nameVon = [](const auto& x) { return x.Name.empty() ? x.ID : x.Name; };
  const auto idVon = [](const auto& x) { return x.ID; };
  verwerfenVergleichen(aus, "lok", sim.Locos, p->Locos, idVon, nameVon, [](project::Loco&) {});
  verwerfenVergleichen(aus, "wagen", sim.Wagons, p->Wagons, idVon, nameVon,
                       [](project::Wagon&) {});
  // Where a train stands is the dry run's own business: it is not a setting.
  verwerfenVergleichen(aus, "zug", sim.Trains, p->Trains, idVon, nameVon,
                       [](project::Train& t) { t.Placement.reset(); });
  return json::Value(std::move(aus));
}

namespace {

// Everything that can refuse a leave is asked before anything stops: the engine's consent,
// then the real project read (the container, or a shared plan's folder with all four files). A
// refused leave leaves the dry run running as it was.
base::Result<void> simLeaveGesperrt(Server& s) {
  std::string echt;
  std::function<void()> stop;
  bool geteilt = false;
  {
    base::MutexLock lock(s.mu);
    if (!s.simOn) return base::fail("Simulation läuft nicht");
    echt = s.simRealPath;
    stop = s.simStop;
    geteilt = s.simPlanGeteilt;
  }
  if (base::Result<void> r = s.follower().followerWorldResetPruefen(); !r) return r;
  // The dry run's last state reaches its own files (the copy, or the shared plan's folder and
  // branch) while it is still the open project.
  s.projektLauf().anstehendesSpeichernSchreiben();
  base::Result<project::File> p = echtesProjektLesen(s, echt, geteilt);
  if (!p) return base::fail(p.error());
  if (base::Result<void> r = weltLeerenNachStopp(s, stop); !r) return r;
  zurueckschalten(s, std::move(*p), echt);
  if (!geteilt) {
    s.logf(
        "SIMULATION VERLASSEN — Anlage %q geladen, Hardware offline (Einschalten ist "
        "Bediener-Sache).",
        echt);
    return {};
  }
  // No save reaches the branch any more: saves go to the folder now, and those asked for
  // before the switch write nothing.
  if (base::Result<void> weg = zweigRaeumen(s, echt); !weg)
    s.logf(
        "Trocken-Zustand ließ sich nicht abräumen: %v — er wird beim nächsten Betreten "
        "überschrieben.",
        weg.error());
  s.logf(
      "SIMULATION VERLASSEN — Anlage %q gilt wieder, der Trocken-Zustand ist verworfen. Hardware "
      "offline.",
      echt);
  return {};
}

}  // namespace

void simBeenden(Server& s) {
  std::function<void()> stop;
  {
    base::MutexLock lock(s.mu);
    stop = s.simStop;
  }
  if (stop) stop();
}

void hardwareTrennen(Server& s, const std::vector<project::Interface>& itfs) {
  Hardware& hw = s.hardware();
  (void)hw.ausschalten();
  for (const project::Interface& itf : itfs) hw.trennen(itf);
}

base::Result<std::string> simEnter(Server& s) {
  simMarke wechsel(s.simWechsel);
  return simEnterGesperrt(s);
}

base::Result<void> simLeave(Server& s) {
  simMarke wechsel(s.simWechsel);
  return simLeaveGesperrt(s);
}

base::Result<void> simVorProjektwechsel(Server& s, std::string_view label) {
  if (!simActive(s)) return {};
  simMarke wechsel(s.simWechsel);
  // Another change may have left it while this one waited.
  if (!simActive(s)) return {};
  s.logf(
      "%s: die Simulation läuft noch — sie wird zuerst verlassen (ihr Stand gehört zur bisherigen "
      "Anlage).",
      label);
  if (base::Result<void> r = simLeaveGesperrt(s); !r)
    return base::fail(
        base::errorf("%s: die Simulation ließ sich nicht verlassen — %w", label, r.error()));
  return {};
}

std::optional<std::string> interfaceAmDrahtLocked(Server& s) {
  s.mu.assertHeld();
  const std::map<std::string, InterfaceRuntime>& st = s.treiber().statusesLocked();
  for (const project::Interface& itf : s.project.Interfaces) {
    if (!itf.Enabled) continue;
    auto it = st.find(itf.ID);
    if (it == st.end() || !it->second.Online) continue;
    std::string name(base::trimSpace(itf.Name));
    return name.empty() ? itf.ID : name;
  }
  return std::nullopt;
}

std::string fahrendeLokLocked(Server& s) {
  s.mu.assertHeld();
  for (const project::Loco& l : s.project.Locos) {
    if (s.lok().lastLocoSpeed(l.Address) <= 0) continue;
    if (!base::trimSpace(l.Name).empty()) return l.Name;
    return base::sprintf("Lok %d", l.Address);
  }
  return "";
}

}  // namespace talvor::server
