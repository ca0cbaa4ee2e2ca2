#include "server/buehne/buehne.h"
#include "server/projekt/lauf.h"
#include "server/licht/licht.h"

#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/json.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "project/datei.h"
#include "project/normalize.h"
#include "server/ablauf/ablauf.h"
#include "server/analog/analog.h"
#include "server/betrieb/halt.h"
#include "server/betrieb/optionen.h"
#include "server/bus/bus.h"
#include "server/eichfahrt/eichfahrt.h"
#include "server/einmessen/einmessen.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/modus.h"
#include "server/follower/follower.h"
#include "server/follower/railcom_wacht.h"
#include "server/gleisplan/plan.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/sync.h"
#include "server/lokwartung/lokwartung.h"
#include "server/messfahrt/messfahrt.h"
#include "server/projekt/workspace.h"
#include "server/modellzeit/modellzeit.h"
#include "server/mfxkonfig/mfxkonfig.h"
#include "server/server.h"
#include "server/signale/signale.h"
#include "server/staende/arbeiter.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "server/zustand/oberflaeche.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

namespace {

constexpr base::Duration kLangsamePlatte = std::chrono::milliseconds(500);
constexpr base::Duration kDauerMeldungAbstand = std::chrono::seconds(60);

// The old per-interface options, in the order they are looked for, with the name used for an
// unnamed interface.
struct TauschHaken {
  std::string_view option;
  std::string_view ersatzName;
};
constexpr TauschHaken kTauschHaken[] = {
    {"lenzAusgaengeTauschen", "XpressNet-Zentrale"},
    {"z21AusgaengeTauschen", "Z21"},
};

bool logbuchHat(const project::File& f, const std::string& name, std::string_view msg) {
  for (const json::Value& e : f.Logbuch) {
    const json::Value* n = e.find("name");
    const json::Value* m = e.find("msg");
    if (n && m && n->isString() && m->isString() && n->asString() == name && m->asString() == msg)
      return true;
  }
  return false;
}

}  // namespace

ProjektLauf::ProjektLauf(Server& s) : s_(s) {
  // The delayed save belongs to the server from its construction: pins, the logbook and the
  // full save's retry ask for it long before the follower engine exists.
  scheduleFollowerSave = [this] { followerSaveAnfordern(); };
  auftragLaufen = [](const project::Schreibauftrag& a) { return a.Schreiben(); };
  s_.oberflaeche().startAnlageFehltLocked = [this] {
    s_.mu.assertHeld();
    return s_.startAnlageFehlt;
  };
}

// --- Gate ---

void ProjektLauf::ProjektNachladenAngekuendigt() {
  // Made once: a gate that was opened never closes again.
  base::MutexLock lock(torMu_);
  if (projektTor_) return;
  projektTor_ = base::Chan<base::Unit>::make();
  torZu_.store(true, std::memory_order_release);
}

void ProjektLauf::ProjektSteht() {
  s_.oberflaeche().spracheEinmalUebernehmen();
  base::MutexLock lock(torMu_);
  if (!projektTor_ || projektTorAuf_) return;
  projektTorAuf_ = true;
  torZu_.store(false, std::memory_order_release);
  projektTor_->close();
}

http::Handler ProjektLauf::projektTorWaechter(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    // Open for the whole run after start-up: that costs each request one atomic read.
    if (!torZu_.load(std::memory_order_acquire)) return next(w, r);
    std::optional<base::Chan<base::Unit>> tor;
    {
      base::MutexLock lock(torMu_);
      if (projektTor_ && !projektTorAuf_) tor = projektTor_;
    }
    if (!tor) return next(w, r);
    enum { offen, aufgegeben, abgelaufen } ausgang = offen;
    base::select(base::recvCase(*tor),
                 base::recvCase(r.context().done(), [&] { ausgang = aufgegeben; }),
                 base::timeoutCase(s_.clock(), kProjektTorFrist, [&] { ausgang = abgelaufen; }));
    if (ausgang == aufgegeben) return;
    if (ausgang == abgelaufen) {
      s_.logf(
          "STARTFENSTER: %s wird beantwortet, obwohl das Projekt nach %s noch nicht steht — "
          "die Antwort kann veraltet sein.",
          r.url.path, base::formatDuration(kProjektTorFrist));
    }
    next(w, r);
  };
}

// --- Workspace and switch ---

void ProjektLauf::LoadProjectWorkspaceSettings() {
  std::string configPath, vorgabeDir;
  {
    base::MutexLock lock(s_.mu);
    configPath = s_.workspaceConfigPath;
    vorgabeDir = s_.workspaceDir;
  }
  WorkspaceEinstellung w = loadWorkspaceConfig(configPath, vorgabeDir);
  {
    base::MutexLock lock(s_.mu);
    s_.workspaceDir = w.dir;
  }
  // The project the constructor loaded from the default location stays open: it gets its run
  // time as a resumed one does, the driving map among it, or no route could be booked on it.
  if (w.lastPath.empty()) return projektLaufzeitNachladen("Start");
  base::Result<project::File> geladen = project::Load(w.lastPath);
  if (!geladen) {
    s_.logf("Zuletzt geöffnetes Projekt nicht ladbar (%s): %v — nutze Standard.", w.lastPath,
            geladen.error());
    {
      base::MutexLock lock(s_.mu);
      s_.startAnlageFehlt = true;
    }
    return projektLaufzeitNachladen("Start");
  }
  project::Normalize(*geladen, s_.appVersion, s_.clock().now().local());
  {
    base::MutexLock lock(s_.mu);
    s_.startAnlageFehlt = false;
    s_.projectPath = w.lastPath;
    s_.project = std::move(*geladen);
    projektErsetztLocked();
    s_.gleisplan().resetTrackPlanHistoryLocked();
    s_.treiber().syncInterfaceRuntimeLocked();
  }
  s_.lok().reconcileLocoStreams();
  s_.logf("Projekt fortgesetzt: %s", w.lastPath);
  s_.logbuch().wanderNotizenInsLogbuch();
  s_.lok().rcDoppelMeldenAusProjekt();
  projektLaufzeitNachladen("Resume");
  if (readBetriebOptions(s_).HardwareOnStart) s_.hardware().beimStartVerbinden();
}

void ProjektLauf::rememberCurrentProjectPath(const std::string& location) {
  std::string dir, configPath;
  {
    base::MutexLock lock(s_.mu);
    dir = s_.workspaceDir;
    configPath = s_.workspaceConfigPath;
  }
  if (auto r = saveWorkspaceConfig(configPath, dir, location); !r)
    s_.logf("Workspace-Einstellung nicht gespeichert: %v", r.error());
}

void ProjektLauf::projektAktivieren(project::File projekt, const std::string& path,
                                    const std::string& grund) {
  // Leaving a running dry run comes first; the switch happens anyway.
  if (StaendeNachbarn& n = s_.staende().nachbarn; n.simVorProjektwechsel)
    if (base::Result<void> sim = n.simVorProjektwechsel(grund); !sim)
      s_.logf(
          "⚠ %v — das Projekt wird trotzdem gewechselt; gespeichert wird erst wieder, wenn die "
          "Simulation aus ist.",
          sim.error());
  einmessResetOnProjectSwitch();
  {
    base::MutexLock lock(s_.mu);
    projektEinsetzenLocked(std::move(projekt), path);
  }
  s_.lok().reconcileLocoStreams();
  projektLaufzeitNachladen(grund);
  rememberCurrentProjectPath(path);
  s_.logbuch().wanderNotizenInsLogbuch();
  s_.lok().rcDoppelMeldenAusProjekt();
}

void ProjektLauf::einmessResetOnProjectSwitch() {
  // The consists stop before the layout goes away under them.
  s_.lok().traktionVorProjektwechsel();
  {
    base::MutexLock lock(s_.mu);
    s_.einmessGuard.clear();
  }
  s_.messfahrten().einmessen().einmessProjektWechsel();
}

void ProjektLauf::projektEinsetzenLocked(project::File projekt, const std::string& path) {
  s_.projectPath = path;
  s_.project = std::move(projekt);
  ++projektNummer_;
  projektErsetztLocked();
  s_.hardwareOnline = false;
  s_.treiber().syncInterfaceRuntimeLocked();
  // The confirmed mfx bindings are reset here by their area; the module-bus states by the
  // switch roads that empty them. The RailCom duplicates of the new layout are reported
  // afresh; the address duplicates of placed trains keep their memory, which prunes itself.
  s_.lok().rcDoppelVergessenLocked();
  s_.gleisplan().resetTrackPlanHistoryLocked();
  s_.mfxKonfig().mfxBestaetigtVergessenLocked();
}

void ProjektLauf::projektLaufzeitNachladen(const std::string& grund) {
  // The steps in their binding order.
  projektWechselAufraeumen(grund);              // 1
  s_.analog().analogStufenBeimLaden();          // 2
  s_.fahrauftraege().loadBlockLockOverrides();  // 3: block locks, manual signals,
  s_.signale().loadSignaleHand();               //
  s_.ablauf().loadAblaufPlaene();               // automation plans,
  s_.lok().locoGedaechtnisWechseln();           // locomotive functions, then directions
  s_.lok().lokAdressenDoppeltMelden();             // 4 double locomotive addresses,
  s_.lokWartung().lokWartungVorgabeEinmal(grund);  //   the maintenance default
  s_.lokWartung().wecken();                        // 5 the maintenance loop at once,
  s_.lokdb().sync().anstossen(true);               //   a full vehicle-database sync soon
  s_.ablauf().ablaufWerkNeuLaden();             // 6
  weltwechselPruefen(grund);                    // 7
  s_.fahrmodi().fahrModusSaatPosten(grund);     // 8
  if (karteRechnen) karteRechnen(grund);        // 9
  s_.fahrauftraege().blockSperrenNachWeltwechselNachher(grund);  // 10
  s_.follower().umgedrehteLokenAbgleichen(
      "beim Laden an die umgedrehte führende Lok angeglichen");  // 11
  altlastTauschHakenMelden();                                    // 12
  // The browsers learn at once that the state answer changed ("projekt" on the stream).
  s_.zustand().stateHashPushRunde();
}

void ProjektLauf::projektWechselAufraeumen(const std::string& grund) {
  // The clean-up of the previous layout's run-time state: all-halt, the hardware run-time
  // tables, manual signals, lights, transfer-table jobs, turntable sequences, RailCom direction
  // learning, the calibration run and the model clock. Each area clears its own state here.
  // The browsers get the accessory state again, then the consist generations rise.
  size_t handSignale = 0;
  std::vector<std::shared_ptr<const drehscheibeAblauf>> ablaeufe;
  {
    base::MutexLock lock(s_.mu);
    handSignale = [this, &ablaeufe]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s_.mu.assertHeld();
      s_.betriebshalt().allHaltSetzenLocked("");
      s_.bus().geraeteLaufzeitLeerenLocked();
      // No request survives, so dropping the jobs makes no "turn" replacement.
      s_.buehne().buehneAngefordertLeerenLocked();
      s_.buehne().buehneAuftraegeVerwerfenLocked();
      ablaeufe = s_.buehne().ablaeufeAbnehmenLocked();
      s_.licht().lichtStandLeerenLocked();
      return s_.signale().signaleHandLeerenLocked();
    }();
  }
  // The sequences stop waiting once the lock is released.
  for (const auto& a : ablaeufe) a->abbrechen();
  if (handSignale > 0)
    s_.logf(
        "Signale: %d Hand-Stellung(en) der vorigen Anlage abgelegt — sie bleiben dort "
        "gespeichert (%s).",
        static_cast<int64_t>(handSignale), grund);
  s_.weichen().accessoryNachfunken();
  s_.licht().followerBroadcastLicht({});
  s_.railcom().platz.rcEichProjektWechsel();
  s_.eichfahrt().eichProjektWechsel(grund);
  s_.lok().traktionProjektwechsel();
  s_.modellzeit().modellzeitProjektWechsel();
}

void ProjektLauf::weltwechselPruefen(const std::string& grund) {
  std::string alt, neu;
  {
    base::MutexLock lock(s_.mu);
    neu = s_.projectPath + "|" + s_.project.Project.Created;
    alt = std::exchange(weltKennung_, neu);
  }
  if (alt.empty() || alt == neu || !followerWorldReset) return;
  base::Result<void> r = followerWorldReset("Projektwechsel (" + grund + ")", false);
  if (r) return;
  if (r.error().is(kFahrAuftraegeLaufen)) {
    s_.logf(
        "⚠ Weltwechsel bei laufenden Fahr-Aufträgen: die Anlage wurde gewechselt (%s), die "
        "Aufträge der vorigen gelten nicht mehr und werden verworfen.",
        grund);
    base::Result<void> erzwungen =
        followerWorldReset("Projektwechsel (" + grund + "), erzwungen", true);
    if (!erzwungen) {
      s_.logf(
          "Weltwechsel: auch das erzwungene Leeren ging nicht (%v) — bitte den Sirdal neu "
          "starten.",
          erzwungen.error());
    }
    return;
  }
  s_.logf(
      "Weltwechsel: Engine-Zustand konnte nicht geleert werden (%v) — sie hält womöglich "
      "noch Züge der vorigen Anlage.",
      r.error());
}

void ProjektLauf::altlastTauschHakenMelden() {
  std::vector<std::string> namen;
  {
    base::MutexLock lock(s_.mu);
    project::File& f = s_.project;
    for (const project::Interface& itf : f.Interfaces) {
      for (const TauschHaken& h : kTauschHaken) {
        const json::Value* v = itf.Options.find(std::string(h.option));
        if (!v || !v->isBool() || !v->asBool()) continue;
        std::string name(base::trimSpace(itf.Name));
        namen.push_back(name.empty() ? std::string(h.ersatzName) : name);
        break;
      }
    }
    // The append asks for the save: the logbook is part of the project file.
    for (const std::string& name : namen)
      if (!logbuchHat(f, name, kTauschHakenNotiz))
        s_.logbuch().logbuchAnhaengenLocked("geraet", name, kTauschHakenNotiz, 1, {});
  }
  for (const std::string& name : namen) s_.logf("%s: %s", name, kTauschHakenNotiz);
}

bool ProjektLauf::projektImArbeitsordner() {
  base::MutexLock lock(s_.mu);
  return server::projektImArbeitsordner(s_.workspaceDir, s_.projectPath);
}

bool ProjektLauf::saveAsZielBelegt(std::string_view name) {
  std::string dir, offen;
  {
    base::MutexLock lock(s_.mu);
    dir = s_.workspaceDir;
    offen = s_.projectPath;
  }
  if (!workspaceNameBelegt(dir, name)) return false;
  return !gleicherOrt(workspaceFilePath(dir, name), offen);
}

std::string ProjektLauf::weltKennung() {
  base::MutexLock lock(s_.mu);
  return weltKennung_;
}

uint64_t ProjektLauf::projektNummer() {
  base::MutexLock lock(s_.mu);
  return projektNummer_;
}

uint64_t ProjektLauf::projektIdentitaetLocked() {
  s_.mu.assertHeld();
  return projektIdentitaet_;
}

void ProjektLauf::projektErsetztLocked() {
  s_.mu.assertHeld();
  ++projektIdentitaet_;
}

// --- Writing ---

project::Ort Server::ortLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // The workspace part names the central lock through its own reference to this server, which
  // the lock analysis cannot equate with `mu`.
  mu.assertHeld();
  return projektLauf_->ortLocked();
}

project::Ort ProjektLauf::ortLocked() {
  s_.mu.assertHeld();
  if (s_.simOn && s_.simPlanGeteilt) {
    if (!s_.simRealPath.empty() &&
        project::pfadSauber(s_.simRealPath) != project::pfadSauber(s_.projectPath)) {
      s_.logf(
          "Speichern verweigert: die Simulation gehört zu %q, geöffnet ist aber %q — erst "
          "die Simulation verlassen.",
          s_.simRealPath, s_.projectPath);
      return {};
    }
    project::Ort ort;
    ort.Dir = s_.projectPath;
    ort.Zustand = (std::filesystem::path(s_.projectPath) / "sim").string();
    ort.GelerntNurLesen = true;
    ort.EchteInterfaces = s_.simEchteItfs;
    return ort;
  }
  return project::Ort{s_.projectPath, {}, false, std::nullopt};
}

base::Result<void> ProjektLauf::auftragSchreiben(
    const base::Result<project::Schreibauftrag>& auftrag) {
  if (!auftrag) return base::fail(auftrag.error());
  base::Time beginn = s_.clock().now();
  base::Result<void> r = auftragLaufen(*auftrag);
  base::Time ende = s_.clock().now();
  speicherDauerMelden(ende.sub(beginn), ende);
  return r;
}

base::Result<void> ProjektLauf::vollSaveSchreiben(const project::Schreibauftrag& auftrag,
                                                  const std::string& path) {
  base::Result<void> r = auftragSchreiben(auftrag);
  if (!r) {
    s_.logf("Projekt-Speichern fehlgeschlagen (%s): %v", path, r.error());
    if (scheduleFollowerSave) scheduleFollowerSave();
    return r;
  }
  s_.logf("Projekt gespeichert: %s", path);
  return {};
}

void ProjektLauf::speicherDauerMelden(base::Duration dauer, base::Time ende) {
  if (dauer < kLangsamePlatte) return;
  {
    base::MutexLock lock(dauerMu_);
    if (letzteDauerMeldung_ && ende.sub(*letzteDauerMeldung_) < kDauerMeldungAbstand) return;
    letzteDauerMeldung_ = ende;
  }
  s_.logf("Speichern dauerte %d ms — die Platte ist langsam; der Sirdal lief derweil weiter.",
          std::chrono::duration_cast<std::chrono::milliseconds>(dauer).count());
}

bool ProjektLauf::positionsPlatzNehmen(bool warten) {
  for (;;) {
    base::Chan<base::Unit> laeuft;
    {
      base::MutexLock lock(followerSaveMu);
      if (!positionsLauf.laeuft) {
        positionsLauf.laeuft = base::Chan<base::Unit>::make();
        return true;
      }
      if (!warten) {
        positionsLauf.nachholen = true;
        return false;
      }
      laeuft = *positionsLauf.laeuft;
    }
    laeuft.recv();
  }
}

void ProjektLauf::positionsPlatzFreigeben() {
  bool nachholen = false;
  {
    base::MutexLock lock(followerSaveMu);
    if (positionsLauf.laeuft) positionsLauf.laeuft->close();
    positionsLauf.laeuft.reset();
    nachholen = std::exchange(positionsLauf.nachholen, false);
  }
  if (nachholen && scheduleFollowerSave) scheduleFollowerSave();
}

void ProjektLauf::followerSaveTimerStoppenLocked() {
  followerSaveMu.assertHeld();
  if (!followerSaveTimer) return;
  base::Timer t = *std::exchange(followerSaveTimer, std::nullopt);
  // A timer that already fired belongs to its running write, which counts itself down.
  if (!t.stop()) return;
  followerSavePending = false;
  followerSaveOffenSenkenLocked();
}

}  // namespace talvor::server
