/*
 * Decides for each request whether another computer is served, and keeps the switch, the start
 * setting and the adapter choice in step with their file. A request passes networkAccessGuard,
 * which reads the atomic switch first and only when it is off works out through klientIP and
 * istDieserRechner whether the client is this computer; others end in abweisen. The setters take
 * the settings lock, write the file through speichernMit when a value to be saved is given, then
 * change the fields under the central lock and answer with networkAccessSnapshot.
 */
#include "server/netz_zugang.h"

#include <algorithm>
#include <array>

#include "base/text_trim.h"
#include "netzadresse/adapter.h"
#include "netzadresse/ip.h"
#include "netzadresse/system.h"
#include "server/antwort.h"

namespace talvor::server {

namespace {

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
  // A cached refusal would otherwise still be shown after the switch is turned on again.
  w.header().set("Cache-Control", "no-store");
  // Callers of the API get an error they can parse, everything else the HTML page; "/api" without
  // the trailing slash counts as a page.
  if (r.url.path.starts_with("/api/"))
    return writeJSONError(w, 503, "network_server_disabled",
                          "Der TALVOR-Netzwerkserver ist auf dem Rechner mit dem Sirdal "
                          "deaktiviert.");
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(503);
  (void)w.write(kAbgeschaltetHTML);
}

std::string_view ohneKlammern(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') return s.substr(1, s.size() - 2);
  return s;
}

// The client address without port and brackets.
std::string klientIP(const http::Request& r) {
  // "[::1]:51000" becomes "::1"; text from which no port can be split is used whole.
  std::string_view a = base::trimSpace(r.remoteAddr);
  if (std::optional<netzadresse::HostPort> hp = netzadresse::splitHostPort(a))
    return std::string(ohneKlammern(hp->host));
  return std::string(ohneKlammern(a));
}

// The 16-byte form, so that 4-byte and IPv4-mapped addresses compare equal.
std::array<uint8_t, 16> vergleichsForm(std::span<const uint8_t> b) {
  std::array<uint8_t, 16> r{};
  if (b.size() == 4) {
    r[10] = r[11] = 0xff;
    std::copy(b.begin(), b.end(), r.begin() + 12);
  } else if (b.size() == 16) {
    std::copy(b.begin(), b.end(), r.begin());
  }
  return r;
}

bool istLoopback(const netzadresse::IP& ip) {
  if (std::optional<netzadresse::IPv4> v4 = netzadresse::alsIPv4(ip.bytes()))
    return netzadresse::istLoopback(*v4);
  // Apart from IPv4, only ::1 counts: fifteen zero bytes and a one.
  std::array<uint8_t, 16> eins{};
  eins[15] = 1;
  return vergleichsForm(ip.bytes()) == eins;
}

// An address of one of this computer's adapters, whatever their state.
bool adapterAdresse(const netzadresse::IP& ip) {
  std::array<uint8_t, 16> gesucht = vergleichsForm(ip.bytes());
  // Enumerated anew on each call, so an address this computer has just gained counts at once.
  base::Result<std::vector<netzadresse::Schnittstelle>> alle =
      netzadresse::schnittstellenAufzaehlen();
  // Without a list the client is treated as another computer; istDieserRechner has accepted
  // loopback before it gets here.
  if (!alle) return false;
  for (const netzadresse::Schnittstelle& s : *alle)
    for (const netzadresse::RohAdresse& a : s.adressen)
      if (vergleichsForm(a.ip) == gesucht) return true;
  return false;
}

}  // namespace

NetzZugang::NetzZugang(Server& server)
    : server_(server), networkAccessPath_(networkAccessPathIn(server.konfigOrdner())) {}

std::vector<std::string> NetzZugang::hostsLocked() const {
  std::vector<std::string> hosts;
  for (const project::Interface& itf : server_.project.Interfaces) hosts.push_back(itf.Host);
  return hosts;
}

void NetzZugang::LoadNetworkAccessSettings() {
  // The file is read before the central lock is taken, so disk access does not hold up the server.
  persistedNetworkAccess p = loadNetworkAccess(networkAccessPath_);
  base::MutexLock l(server_.mu);
  networkAccessAutoStart_ = p.autoStart;
  netzSchalter_.store(p.autoStart);
  netzHauptadapter_ = std::string(base::trimSpace(p.hauptadapter));
}

base::Result<void> NetzZugang::speichernMit(const Aenderung& a) {
  persistedNetworkAccess p;
  {
    // Values absent from the change come from the current fields, so the file is written with both
    // settings. The lock ends with this block, before the write.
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
    // Reached only when the save succeeded or none was needed, so a failed save leaves `enabled`
    // unapplied too. Old and new value are read under one hold of the lock, so another caller's
    // change is not logged as this one's.
    base::MutexLock l(server_.mu);
    vorher = netzSchalter_.load();
    if (enabled) netzSchalter_.store(*enabled);
    if (autoStart) networkAccessAutoStart_ = *autoStart;
    nachher = netzSchalter_.load();
  }
  // Switching off what is already off logs nothing. Both locks are released by now.
  if (vorher != nachher)
    server_.logf(nachher ? "TALVOR-Netzwerkserver gestartet."
                         : "TALVOR-Netzwerkserver beendet; lokaler Zugriff bleibt aktiv.");
  return networkAccessSnapshot();
}

base::Result<NetworkAccessStatus> NetzZugang::setHauptadapter(std::string_view name) {
  base::Result<std::string> sauber = netzadresse::hauptadapterSauber(name);
  if (!sauber) return base::fail(sauber.error());
  {
    // Held from the comparison to the assignment, so no second choice can be written between this
    // one's save and its change of the field.
    base::MutexLock e(einstellungenMu_);
    bool gleich = false;
    {
      base::MutexLock l(server_.mu);
      gleich = netzHauptadapter_ == *sauber;
    }
    // Choosing the adapter already stored neither writes the file nor logs.
    if (gleich) return networkAccessSnapshot();
    if (base::Result<void> r = speichernMit({.autoStart = std::nullopt, .hauptadapter = *sauber});
        !r) {
      server_.logf("Netzwerk: Wahl der Hauptadresse nicht gespeichert: %v", r.error());
      return base::fail(r.error());
    }
    base::MutexLock l(server_.mu);
    netzHauptadapter_ = *sauber;
  }
  if (sauber->empty())
    server_.logf("Netzwerk: Hauptadresse dieses Rechners wieder automatisch.");
  else
    server_.logf("Netzwerk: Hauptadresse dieses Rechners über den Adapter %s (gemerkt).", *sauber);
  return networkAccessSnapshot();
}

bool NetzZugang::istDieserRechner(const http::Request& r) const {
  std::string text = klientIP(r);
  std::optional<netzadresse::IP> ip = netzadresse::parseIP(text);
  // An address that cannot be parsed counts as another computer, so it is refused while the switch
  // is off.
  if (!ip) return false;
  if (istLoopback(*ip)) return true;
  // An injected test replaces the adapter lookup and receives the address as text; loopback passes
  // without it.
  return adapterTest_ ? adapterTest_(text) : adapterAdresse(*ip);
}

NetworkAccessStatus NetzZugang::networkAccessSnapshot() {
  bool enabled = false;
  bool autoStart = false;
  std::string adapter;
  std::vector<std::string> hosts;
  {
    // Everything is copied under one hold of the lock, so the status does not mix values from
    // before and after a change.
    base::MutexLock l(server_.mu);
    enabled = netzSchalter_.load();
    autoStart = networkAccessAutoStart_;
    adapter = netzHauptadapter_;
    hosts = hostsLocked();
  }
  // The adapter enumeration runs without the central lock.
  return buildNetworkAccessStatus(server_.httpAddr, enabled, autoStart, hosts, adapter);
}

http::Handler NetzZugang::networkAccessGuard(http::Handler next) {
  // The handler keeps `this`, so it must not outlive this object. The switch is read per request,
  // so a change takes effect without rebuilding the handler.
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    // A valid admin token comes only from the loopback address, which is this computer: the
    // address test lets the status window through as well.
    if (netzSchalter_.load() || istDieserRechner(r)) return next(w, r);
    abweisen(w, r);
  };
}

}  // namespace talvor::server
