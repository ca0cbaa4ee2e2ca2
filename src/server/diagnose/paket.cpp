// The program facts and GET /api/diagnostics/paket: one JSON file for support, built in memory
// from copies on each request and stored nowhere.
//
// The central lock is held once for the facts that belong together and once for the interfaces,
// their statuses and the logbook; device readings (in parallel, each bounded by its deadline),
// the flight recorder, the records and the log files are read after it is released.
#include <mutex>

#include "base/format.h"
#include "base/json_record.h"
#include "base/task_group.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/diagnose/diagnose.h"
#include "server/follower/follower.h"
#include "server/log_ring.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"

namespace talvor::server {

namespace {

// Written into each package as "format", so a reader can recognise the layout.
constexpr std::string_view kPaketFormat = "dravo-talvor-diagnosepaket/1";
constexpr size_t kPaketLogbuch = 300;
// Applies per host, so the recorder's limit of 32 hosts bounds the package at 6400 frames.
constexpr int kPaketFlug = 200;

#if defined(__linux__)
// Chosen by the preprocessor, so these values describe the target of the build and cost nothing at
// run time.
constexpr std::string_view kBauSystem = "linux";
#elif defined(_WIN32)
constexpr std::string_view kBauSystem = "windows";
#elif defined(__APPLE__)
constexpr std::string_view kBauSystem = "darwin";
#else
constexpr std::string_view kBauSystem = "unbekannt";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kBauProzessor = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kBauProzessor = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kBauProzessor = "i386";
#else
constexpr std::string_view kBauProzessor = "unbekannt";
#endif

#if defined(__clang__)
// Clang has to be tested first because it defines __GNUC__ as well.
constexpr std::string_view kBauCompiler = "clang " __clang_version__;
#elif defined(__GNUC__)
constexpr std::string_view kBauCompiler = "g++ " __VERSION__;
#else
constexpr std::string_view kBauCompiler = "";
#endif

// Members in the byte order of their keys, as the package is written.
struct paketSystem {
  std::string arch;
  std::string compiler;
  std::string os;
};
TALVOR_JSON_DECLARE(paketSystem);
TALVOR_JSON_FIELDS(paketSystem, TALVOR_FIELD(arch, "arch"), TALVOR_FIELD(compiler, "compiler"),
                   TALVOR_FIELD(os, "os"));

// One configured interface together with its runtime status. handlePaket fills it by position, so
// a member added or moved here must be matched there, and in the field list below.
struct paketSchnittstelle {
  json::List<std::string> capabilities;
  bool cutBoostersOnFault = false;
  int64_t deviceId = 0;
  bool enabled = false;
  std::string host;
  std::string id;
  bool isNV = false;
  InterfaceRuntime laufzeit;
  std::string name;
  int64_t port = 0;
  std::string transport;
};
TALVOR_JSON_DECLARE(paketSchnittstelle);
TALVOR_JSON_FIELDS(paketSchnittstelle, TALVOR_FIELD(capabilities, "capabilities"),
                   TALVOR_FIELD(cutBoostersOnFault, "cutBoostersOnFault"),
                   TALVOR_FIELD(deviceId, "deviceId"), TALVOR_FIELD(enabled, "enabled"),
                   TALVOR_FIELD(host, "host"), TALVOR_FIELD(id, "id"), TALVOR_FIELD(isNV, "isNV"),
                   TALVOR_FIELD(laufzeit, "laufzeit"), TALVOR_FIELD(name, "name"),
                   TALVOR_FIELD(port, "port"), TALVOR_FIELD(transport, "transport"));

// The whole answer. The lists preset with makeEmpty are written as [] when their source is not
// connected, whereas verbindungsakten has no such preset and stays null until a record is added.
struct diagnosePaket {
  std::string erstellt;
  json::Map<std::string, json::List<ProtocolFrame>> flugschreiber =
      json::Map<std::string, json::List<ProtocolFrame>>::makeEmpty();
  std::string format;
  json::Value geraetestand;
  json::Value haengerAbzug;
  json::List<json::Value> logbuch;
  json::Value programm;
  json::List<paketSchnittstelle> schnittstellen;
  json::List<std::string> sirdalProtokoll;
  json::List<std::string> sirdalStderrDavor = json::List<std::string>::makeEmpty();
  json::List<std::string> sirdalStderrDavorUrsache = json::List<std::string>::makeEmpty();
  json::List<std::string> sirdalStderrEnde = json::List<std::string>::makeEmpty();
  paketSystem system;
  json::List<VerbindungsAkte> verbindungsakten;
};
TALVOR_JSON_DECLARE(diagnosePaket);
TALVOR_JSON_FIELDS(diagnosePaket, TALVOR_FIELD(erstellt, "erstellt"),
                   TALVOR_FIELD(flugschreiber, "flugschreiber"), TALVOR_FIELD(format, "format"),
                   TALVOR_FIELD(geraetestand, "geraetestand"),
                   TALVOR_FIELD(haengerAbzug, "haengerAbzug"), TALVOR_FIELD(logbuch, "logbuch"),
                   TALVOR_FIELD(programm, "programm"),
                   TALVOR_FIELD(schnittstellen, "schnittstellen"),
                   TALVOR_FIELD(sirdalProtokoll, "sirdalProtokoll"),
                   TALVOR_FIELD(sirdalStderrDavor, "sirdalStderrDavor"),
                   TALVOR_FIELD(sirdalStderrDavorUrsache, "sirdalStderrDavorUrsache"),
                   TALVOR_FIELD(sirdalStderrEnde, "sirdalStderrEnde"),
                   TALVOR_FIELD(system, "system"),
                   TALVOR_FIELD(verbindungsakten, "verbindungsakten"));

json::Value alsObjekt(const geraeteWerte& w) {
  json::Value::Object o;
  for (const auto& [k, v] : w) o.emplace(k, v);
  return json::Value(std::move(o));
}

// Stands in for a neighbour whose slot is not set, so the key still holds an object.
json::Value leeresObjekt() { return json::Value(json::Value::Object{}); }

// Marks the list as not null, so that an empty one is written as [].
json::List<std::string> liste(std::vector<std::string> zeilen) {
  json::List<std::string> l(std::move(zeilen));
  l.setNotNull();
  return l;
}

// "Dravo-Talvor-Diagnosepaket-20261221-090530.json"
std::string paketDateiname(base::Time t) {
  // Uses local time. The zero-padded fields, largest unit first, make the names sort by time.
  const base::Civil c = base::civil(t.local());
  return base::sprintf("Dravo-Talvor-Diagnosepaket-%04d%02d%02d-%02d%02d%02d.json", c.year,
                       static_cast<int64_t>(c.month), static_cast<int64_t>(c.day),
                       static_cast<int64_t>(c.hour), static_cast<int64_t>(c.minute),
                       static_cast<int64_t>(c.second));
}

}  // namespace

// Takes the central lock itself, so it must not be called with it held. The neighbour slots and
// followerActive are asked after the block ends, which keeps whatever they do from running under
// that lock.
json::Value Diagnose::diagnoseFakten() {
  json::Value::Object f;
  {
    base::MutexLock lock(s_.mu);
    f["appVersion"] = s_.appVersion;
    f["talvorVersion"] = s_.bau.version;
    f["channel"] = s_.bau.kanal;
    f["versionLabel"] = kanalLabel(s_.bau.kanal);
    f["httpAddr"] = s_.httpAddr;
    f["projectPath"] = s_.projectPath;
    f["started"] = zeitLokal(s_.started);
    f["dispatcherOn"] = s_.dispatcherOn;
    f["hardwareOnline"] = s_.hardwareOnline;
    // Asked inside the block so that it belongs to the same moment as the two flags above; an
    // unset slot gives an empty string.
    f["allHalt"] =
        s_.lok().nachbarn.allHaltModeLocked ? s_.lok().nachbarn.allHaltModeLocked() : std::string();
  }
  f["leader"] = s_.follower().followerActive();
  f["unbekannteGeraeteEvents"] =
      nachbarn.unbekannteGeraeteEvents ? nachbarn.unbekannteGeraeteEvents() : leeresObjekt();
  f["ostrelWiederholungen"] =
      nachbarn.ostrelWiederholungen ? nachbarn.ostrelWiederholungen() : leeresObjekt();
  f["sirdalWacht"] = nachbarn.wachtFakten ? nachbarn.wachtFakten() : leeresObjekt();
  f["now"] = zeitLokal(s_.clock().now());
  return json::Value(std::move(f));
}

// Starts one task per target and waits for them all, so the call lasts about as long as the
// slowest reading, not the sum. A failed reading does not spoil the others: its entry carries
// "fehler" in place of "um" and "werte". No targets give an empty object.
json::Value Diagnose::geraeteStaendeHolen(const std::vector<geraetZiel>& ziele) {
  json::Value::Object stand;
  std::mutex mu;
  {
    // The tasks write to stand and mu by reference, so both are declared outside the group's
    // block, and stand is moved out only after the group has ended.
    base::TaskGroup lesen;
    for (const geraetZiel& z : ziele)
      lesen.go([&, z](base::Context) {
        base::Result<geraeteDiagnoseStand> st = geraeteDiagnoseHolen(z.host, s_.clock());
        json::Value::Object e;
        e["host"] = z.host;
        if (st) {
          e["um"] = zeitLokal(st->Um);
          e["werte"] = alsObjekt(st->Werte);
        } else {
          e["fehler"] = st.error().message();
        }
        // Only the insert is guarded; the reading above runs unlocked, otherwise the devices would
        // be read one after the other. If two targets shared an id, the one finishing last would
        // remain.
        std::lock_guard lock(mu);
        stand[z.id] = json::Value(std::move(e));
      });
    // Each reading ends within its own deadline; the group's stop waits for all of them.
    lesen.stop();
  }
  return json::Value(std::move(stand));
}

// Collects everything into p and writes the answer only at the end. The parts are read one after
// another under separate locks, so a change made during the request may show in one part and not
// in another.
void Diagnose::handlePaket(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  // One instant serves both "erstellt" and the file name, so the two agree; "now" among the
  // program facts is read separately and can be slightly later.
  const base::Time jetzt = s_.clock().now();
  diagnosePaket p;
  p.format = std::string(kPaketFormat);
  p.erstellt = zeitLokal(jetzt);
  // Has to stay outside the locked block below, since diagnoseFakten takes the central lock too.
  p.programm = diagnoseFakten();
  p.system =
      paketSystem{std::string(kBauProzessor), std::string(kBauCompiler), std::string(kBauSystem)};
  p.sirdalProtokoll = liste(s_.logRing().zeilen());

  // Filled with copies under the lock, so the devices can be read after its release without
  // touching the project.
  std::vector<geraetZiel> ziele;
  {
    base::MutexLock lock(s_.mu);
    // Makes a project without interfaces show as [] and not as null.
    p.schnittstellen = json::List<paketSchnittstelle>::makeEmpty();
    for (const project::Interface& itf : s_.project.Interfaces) {
      // The empty braces hold the place of laufzeit, which is filled from the status map below; an
      // interface without a status keeps the default.
      paketSchnittstelle e{itf.Capabilities,
                           itf.CutBoostersOnFault,
                           itf.DeviceID,
                           itf.Enabled,
                           itf.Host,
                           itf.ID,
                           itf.IsNV,
                           {},
                           itf.Name,
                           itf.Port,
                           effectiveTransport(itf)};
      auto st = s_.treiber().statusesLocked().find(itf.ID);
      if (st != s_.treiber().statusesLocked().end()) e.laufzeit = st->second;
      // Only an interface that is enabled, online and able to answer is read, so a device known to
      // be offline does not hold up the package. The host is trimmed for the reading alone; the
      // package shows it as configured.
      if (itf.Enabled && e.laufzeit.Online && geraeteDiagnoseMoeglich(itf))
        ziele.push_back({itf.ID, std::string(base::trimSpace(itf.Host))});
      p.schnittstellen.push_back(std::move(e));
    }
    const json::List<json::Value>& buch = s_.project.Logbuch;
    // The logbook is copied whole and then cut from the front: of 450 entries the first 150 go and
    // the newest 300 stay.
    p.logbuch = buch;
    if (buch.size() > kPaketLogbuch)
      p.logbuch.erase(p.logbuch.begin(),
                      p.logbuch.begin() + static_cast<std::ptrdiff_t>(buch.size() - kPaketLogbuch));
  }
  // Tail and crash report come from a single call, so they belong to the same reading of the log.
  // Without the slot both lists stay [].
  if (nachbarn.paketStderrDavor) {
    auto [ende, ursache] = nachbarn.paketStderrDavor();
    p.sirdalStderrDavor = liste(std::move(ende));
    p.sirdalStderrDavorUrsache = liste(std::move(ursache));
  }
  // The slow step, as it waits for devices; the central lock is already free, so the rest of the
  // server goes on meanwhile.
  p.geraetestand = geraeteStaendeHolen(ziele);
  // null when no record exists, as in the records' route
  if (akten_)
    for (VerbindungsAkte& a : akten_->akteListeAlle(true))
      p.verbindungsakten.push_back(std::move(a));
  // alle returns its own map, so the frames can be moved out of it instead of being copied.
  for (auto& [host, frames] : flug().alle(kPaketFlug))
    p.flugschreiber.emplace(host, json::List<ProtocolFrame>(std::move(frames)));
  if (nachbarn.paketStderr) p.sirdalStderrEnde = liste(nachbarn.paketStderr("sirdal-stderr.log"));
  p.haengerAbzug = nachbarn.paketHaengerAbzug ? nachbarn.paketHaengerAbzug() : leeresObjekt();

  // Headers must be set before writeJSON begins the answer. no-store keeps a browser from showing
  // an earlier package, as each one describes its own moment.
  w.header().set("Content-Disposition", "attachment; filename=\"" + paketDateiname(jetzt) + "\"");
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, p);
}

}  // namespace talvor::server
