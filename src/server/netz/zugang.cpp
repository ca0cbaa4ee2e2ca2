/*
 * Decides whether other computers reach the server, keeps that choice and the main adapter, and
 * serves the route that changes them. networkAccessGuard wraps the handlers and reads the atomic
 * switch on each request; the remembered start setting and the adapter lie under the central lock
 * server_.mu. A change runs under einstellungenMu_, goes to the file first and to memory second,
 * and server_.mu is taken inside that lock, not around it. Replies are built from
 * networkAccessSnapshot, which takes the central lock itself and must be called without it.
 */
#include "server/netz/zugang.h"

#include "base/json_record.h"
#include "base/text_trim.h"
#include "netzadresse/adapter.h"
#include "server/antwort.h"
#include "server/zugriff/klient.h"
#include "server/zugriff/zugriff.h"
#include "server/zustand/stroeme.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

namespace {

// Styles are inline because the guard would refuse this browser a separate stylesheet as well.
constexpr std::string_view kAbgeschaltetHTML =
    "<!doctype html>\n"
    "<html lang=\"de\">\n"
    "<head><meta charset=\"utf-8\"><title>Dravo-Talvor</title></head>\n"
    "<body style=\"font-family:system-ui,sans-serif;font-size:16px;background:#07111d;"
    "color:#edf3ff;padding:3rem\">\n"
    "<h1>TALVOR-Netzwerkserver ist deaktiviert</h1>\n"
    "<p>Der Zugriff kann am Rechner mit Dravo-Talvor unter System → Benutzer &amp; Rechte "
    "wieder aktiviert werden.</p>\n"
    "</body>\n"
    "</html>\n";

// 503 for another computer while the switch is off.
void abweisen(http::ResponseWriter& w, const http::Request& r) {
  // Without this a browser could go on showing the stored refusal after the switch is on again.
  w.header().set("Cache-Control", "no-store");
  // Scripts get JSON with a code they can test for; other paths get a page a person can read.
  if (r.url.path.starts_with("/api/"))
    return writeJSONError(w, 503, "network_server_disabled",
                          "Der TALVOR-Netzwerkserver ist auf dem Rechner mit dem Sirdal "
                          "deaktiviert.");
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(503);
  (void)w.write(kAbgeschaltetHTML);
}

}  // namespace

// The path is fixed here once. With a blank configuration folder it is empty, and the settings
// then last only as long as the process.
NetzZugang::NetzZugang(Server& server)
    : server_(server), networkAccessPath_(networkAccessPathIn(server.konfigOrdner())) {}

// Needs server_.mu held. The hosts are copied so that the snapshot can use them after releasing
// it.
std::vector<std::string> NetzZugang::hostsLocked() const {
  std::vector<std::string> hosts;
  for (const project::Interface& itf : server_.project.Interfaces) hosts.push_back(itf.Host);
  return hosts;
}

// The file is read before the central lock is taken, so no disk access happens under it. autoStart
// sets both the remembered value and the current switch, which is on when there is no file.
void NetzZugang::LoadNetworkAccessSettings() {
  persistedNetworkAccess p = loadNetworkAccess(networkAccessPath_);
  base::MutexLock l(server_.mu);
  networkAccessAutoStart_ = p.autoStart;
  netzSchalter_.store(p.autoStart);
  netzHauptadapter_ = std::string(base::trimSpace(p.hauptadapter));
}

// The caller holds einstellungenMu_, which keeps another save from coming between merging and
// writing. Fields absent from the change come from memory: with adapter "eth0" stored, a change of
// autoStart to false writes both false and "eth0".
base::Result<void> NetzZugang::speichernMit(const Aenderung& a) {
  persistedNetworkAccess p;
  {
    base::MutexLock l(server_.mu);
    p.autoStart = a.autoStart.value_or(networkAccessAutoStart_);
    p.hauptadapter = a.hauptadapter.value_or(netzHauptadapter_);
  }
  return saveNetworkAccess(networkAccessPath_, std::move(p));
}

base::Result<void> NetzZugang::saveNetworkAccessState() {
  base::MutexLock e(einstellungenMu_);
  return speichernMit({});
}

// enabled alters the running switch only and is not written; the next start takes the switch from
// autoStart again.
base::Result<NetworkAccessStatus> NetzZugang::setNetworkAccess(std::optional<bool> enabled,
                                                               std::optional<bool> autoStart) {
  bool vorher = false;
  bool nachher = false;
  {
    base::MutexLock e(einstellungenMu_);
    // Saved before anything changes: a failed write leaves switch and file as they were.
    if (autoStart)
      if (base::Result<void> r =
              speichernMit({.autoStart = autoStart, .hauptadapter = std::nullopt});
          !r)
        return base::fail(r.error());
    base::MutexLock l(server_.mu);
    // Old and new state are read under the same locks, so of two simultaneous calls switching off,
    // only one sees the change and disconnects the browsers.
    vorher = netzSchalter_.load();
    if (enabled) netzSchalter_.store(*enabled);
    if (autoStart) networkAccessAutoStart_ = *autoStart;
    nachher = netzSchalter_.load();
  }
  // The registry takes its own lock; neither the central lock nor the settings lock is held.
  if (vorher && !nachher) fernBrowserTrennen();
  if (vorher != nachher)
    server_.logf(nachher ? "TALVOR-Netzwerkserver gestartet."
                         : "TALVOR-Netzwerkserver beendet; lokaler Zugriff bleibt aktiv.");
  return networkAccessSnapshot();
}

base::Result<NetworkAccessStatus> NetzZugang::setHauptadapter(std::string_view name) {
  base::Result<std::string> sauber = netzadresse::hauptadapterSauber(name);
  // The error is passed on unchanged, since handleNetworkAccess recognises an invalid name by it.
  if (!sauber) return base::fail(sauber.error());
  bool gleich = false;
  {
    base::MutexLock e(einstellungenMu_);
    {
      // Released before speichernMit, which takes server_.mu itself; einstellungenMu_ stays held,
      // so the comparison remains true until the new name is stored.
      base::MutexLock l(server_.mu);
      gleich = netzHauptadapter_ == *sauber;
    }
    if (!gleich) {
      if (base::Result<void> r = speichernMit({.autoStart = std::nullopt, .hauptadapter = *sauber});
          !r) {
        server_.logf("Netzwerk: Wahl der Hauptadresse nicht gespeichert: %v", r.error());
        return base::fail(r.error());
      }
      // Reached only after the file was written; a failed save has already returned with the old
      // choice still in memory.
      base::MutexLock l(server_.mu);
      netzHauptadapter_ = *sauber;
    }
  }
  // An unchanged name is neither saved nor logged.
  if (gleich) return networkAccessSnapshot();
  if (sauber->empty())
    server_.logf("Netzwerk: Hauptadresse dieses Rechners wieder automatisch.");
  else
    server_.logf("Netzwerk: Hauptadresse dieses Rechners über den Adapter %s (gemerkt).", *sauber);
  return networkAccessSnapshot();
}

// The switch has to be off before this runs, as in setNetworkAccess, otherwise a browser whose
// stream ended could connect again at once.
void NetzZugang::fernBrowserTrennen() {
  browserSessionRegistry& sitzungen = server_.zugriff().browserSessions();
  sitzungen.disconnectRemote();
  // Their open event streams end as a blocked browser's do; the guard refuses new ones. Just
  // marked disconnected, every remote session is listed.
  for (const BrowserSession& b : sitzungen.list())
    if (!b.local) server_.stroeme().endeSitzung(b.id);
}

// adapterTest_ is asked only when isLocalClientIP says no; while it is unset, isLocalClientIP
// alone decides.
bool NetzZugang::istDieserRechner(const http::Request& r) const {
  std::string ip = requestIP(r);
  return isLocalClientIP(ip) || (adapterTest_ && adapterTest_(ip));
}

NetworkAccessStatus NetzZugang::networkAccessSnapshot() {
  bool enabled = false;
  bool autoStart = false;
  std::string adapter;
  std::vector<std::string> hosts;
  {
    // One lock for all four values, so the status does not mix settings from before and after a
    // change.
    base::ReadOnlyLock l(server_.mu);
    enabled = netzSchalter_.load();
    autoStart = networkAccessAutoStart_;
    adapter = netzHauptadapter_;
    hosts = hostsLocked();
  }
  // The adapter enumeration and the session registry run without the central lock.
  NetworkAccessStatus s =
      buildNetworkAccessStatus(server_.httpAddr, enabled, autoStart, hosts, adapter);
  s.remoteBrowsers = server_.zugriff().browserSessions().zaehlen().fremde;
  return s;
}

// Must run without server_.mu, which the snapshot takes.
void NetzZugang::stateTeil(StateResponse& st) {
  // A status of texts, flags and numbers always encodes.
  if (base::Result<std::string> text = json::marshal(networkAccessSnapshot()))
    st.networkAccess = json::Raw(std::move(*text));
}

// The handler keeps a pointer to this object, which must outlive it. The switch is read per
// request, so a change applies without rebuilding the handler.
http::Handler NetzZugang::networkAccessGuard(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    // A valid admin token comes only from the loopback address, which is this computer: the
    // address test lets the status window through as well.
    if (netzSchalter_.load() || istDieserRechner(r)) return next(w, r);
    abweisen(w, r);
  };
}

// Optionals tell an absent field from a false or empty one: "hauptadapter" as "" returns to the
// automatic choice, while leaving it out keeps the current one.
struct NetzAnfrage {
  std::optional<bool> enabled;
  std::optional<bool> autoStart;
  std::optional<std::string> hauptadapter;
};
TALVOR_JSON_DECLARE(NetzAnfrage);
TALVOR_JSON_FIELDS(NetzAnfrage, TALVOR_FIELD(enabled, "enabled"),
                   TALVOR_FIELD(autoStart, "autoStart"),
                   TALVOR_FIELD(hauptadapter, "hauptadapter"));

struct NetzAntwort {
  NetworkAccessStatus network;
};
TALVOR_JSON_DECLARE(NetzAntwort);
TALVOR_JSON_FIELDS(NetzAntwort, TALVOR_FIELD(network, "network"));

struct NetzOk {
  bool ok = true;
  NetworkAccessStatus network;
};
TALVOR_JSON_DECLARE(NetzOk);
TALVOR_JSON_FIELDS(NetzOk, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(network, "network"));

void NetzZugang::handleNetworkAccess(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET" && r.method != "POST") return methodeNichtErlaubt(w);
  // The status window's token may choose the main adapter and nothing else.
  bool fenster = adminTokenGueltig(r, server_.sirdalAdminToken);
  // A request with the window's token may carry no browser session; an empty one then stands in
  // for the refusal.
  auto verweigert = [&] {
    writePermissionDenied(w, r.url.path, currentBrowserSession(r).value_or(BrowserSession{}));
  };
  if (!fenster && !server_.zugriff().requireLocalAdministrator(w, r)) return;
  if (r.method == "GET") {
    if (fenster) return verweigert();
    return writeJSON(w, NetzAntwort{networkAccessSnapshot()});
  }
  NetzAnfrage an;
  if (!koerperLesen(w, r, an)) return;
  // Tested before anything is applied, so a window request that mixes an adapter with a switch is
  // refused whole.
  if (fenster && (an.enabled || an.autoStart)) return verweigert();
  if (!an.enabled && !an.autoStart && !an.hauptadapter)
    return textAntwort(w, 400, "enabled, autoStart oder hauptadapter fehlt");
  NetworkAccessStatus status;
  if (an.hauptadapter) {
    base::Result<NetworkAccessStatus> st = setHauptadapter(*an.hauptadapter);
    // An invalid name is the sender's mistake and gives 400; what remains, such as a failed write,
    // gives 500.
    if (!st && st.error().is(netzadresse::errAdapternameUngueltig))
      return textAntwort(w, 400, "Dieser Adaptername ist ungültig.");
    if (!st) return textAntwort(w, 500, st.error().message());
    status = std::move(*st);
  }
  // With both parts in one request this status replaces the earlier one; being a fresh snapshot,
  // it includes the new adapter too.
  if (an.enabled || an.autoStart) {
    base::Result<NetworkAccessStatus> st = setNetworkAccess(an.enabled, an.autoStart);
    if (!st) return textAntwort(w, 500, st.error().message());
    status = std::move(*st);
  }
  writeJSON(w, NetzOk{true, std::move(status)});
}

// ownAddress relies on isLocalClientIP alone, without the adapterTest_ that istDieserRechner adds.
http::ServerConfig programmTransport(http::Handler handler) {
  return http::ServerConfig{
      .handler = std::move(handler),
      .readHeaderTimeout = std::chrono::seconds(5),
      .ownAddress = [](std::string_view ip) { return isLocalClientIP(ip); },
  };
}

}  // namespace talvor::server
