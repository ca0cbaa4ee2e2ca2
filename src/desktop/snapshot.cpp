/*
 * Turns one state answer of the server into the record the window shows, and fixes how that record
 * and its parts are written as JSON. buildSnapshot makes a row for each project interface, then
 * runs the last scan over these rows: a device with the same type and host is merged into its row,
 * the others get rows of their own. Web pages, sorting and counts come after that, because they
 * read what the merge left behind. The LAN part follows the server's own status and is completed
 * by a local computation where pieces are missing. Nothing is kept between calls.
 */
#include "desktop/snapshot.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "netzadresse/ip.h"
#include "project/zug.h"
#include "server/baustand.h"

namespace talvor::desktop {

TALVOR_JSON_FIELDS(SirdalStatus, TALVOR_FIELD(running, "running"), TALVOR_FIELD(url, "url"),
                   TALVOR_FIELD(appVersion, "appVersion"), TALVOR_FIELD(projectName, "projectName"),
                   TALVOR_FIELD(projectPath, "projectPath"), TALVOR_FIELD(started, "started"),
                   TALVOR_FIELD(owned, "owned"), TALVOR_FIELD(statusText, "statusText"));

TALVOR_JSON_FIELDS(NetworkStatus, TALVOR_FIELD(enabled, "enabled"),
                   TALVOR_FIELD(autoStart, "autoStart"), TALVOR_FIELD(localUrl, "localUrl"),
                   TALVOR_FIELD(primaryUrl, "primaryUrl"), TALVOR_FIELD(available, "available"),
                   TALVOR_FIELD(statusText, "statusText"),
                   TALVOR_FIELD(remoteBrowsers, "remoteBrowsers"),
                   TALVOR_FIELD(endpoints, "endpoints"), TALVOR_FIELD(hauptadapter, "hauptadapter"),
                   TALVOR_FIELD(hauptGrund, "hauptGrund", json::kOmitEmpty));

// The skipped flag matters only between connectionFromInterface, which sets it, and
// mergeDiscovery, which reads it. Both run inside buildSnapshot before the record is encoded, so a
// JSON copy can do without it.
TALVOR_JSON_FIELDS(DeviceConnection, TALVOR_FIELD(id, "id"), TALVOR_FIELD(name, "name"),
                   TALVOR_FIELD(deviceId, "deviceId"), TALVOR_FIELD(host, "host"),
                   TALVOR_FIELD(port, "port"), TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(firmware, "firmware"), TALVOR_FIELD(transport, "transport"),
                   TALVOR_FIELD(status, "status"), TALVOR_FIELD(statusText, "statusText"),
                   TALVOR_FIELD(online, "online"), TALVOR_FIELD(configured, "configured"),
                   TALVOR_FIELD(enabled, "enabled"), TALVOR_FIELD(discovered, "discovered"),
                   TALVOR_FIELD(isNV, "isNV"), TALVOR_FIELD(webUrl, "webUrl", json::kOmitEmpty),
                   TALVOR_FIELD(lastSeen, "lastSeen"), TALVOR_FIELD(capabilities, "capabilities"),
                   TALVOR_FIELD(roles, "roles"), TALVOR_SKIP(EigenerName));

TALVOR_JSON_FIELDS(BrowserClient, TALVOR_FIELD(id, "id"), TALVOR_FIELD(shortId, "shortId"),
                   TALVOR_FIELD(ip, "ip"), TALVOR_FIELD(browser, "browser"),
                   TALVOR_FIELD(device, "device"), TALVOR_FIELD(label, "label"),
                   TALVOR_FIELD(userAgent, "userAgent"), TALVOR_FIELD(connectedAt, "connectedAt"),
                   TALVOR_FIELD(lastSeen, "lastSeen"), TALVOR_FIELD(local, "local"),
                   TALVOR_FIELD(connected, "connected"), TALVOR_FIELD(blocked, "blocked"),
                   TALVOR_FIELD(role, "role"), TALVOR_FIELD(roleLabel, "roleLabel"),
                   TALVOR_FIELD(activeView, "activeView"), TALVOR_FIELD(views, "views"),
                   TALVOR_FIELD(activity, "activity"), TALVOR_FIELD(editing, "editing"),
                   TALVOR_FIELD(tabCount, "tabCount"));

// cloneSnapshot copies through this list as well: a member added to Snapshot but not entered here
// would come back from a copy with its default value.
TALVOR_JSON_FIELDS(
    Snapshot, TALVOR_FIELD(version, "version"), TALVOR_FIELD(versionLabel, "versionLabel"),
    TALVOR_FIELD(theme, "theme"), TALVOR_FIELD(language, "language"),
    TALVOR_FIELD(generatedAt, "generatedAt"), TALVOR_FIELD(sirdal, "sirdal"),
    TALVOR_FIELD(network, "network"), TALVOR_FIELD(configuredDevices, "configuredDevices"),
    TALVOR_FIELD(otherDevices, "otherDevices"), TALVOR_FIELD(connectedDevices, "connectedDevices"),
    TALVOR_FIELD(configuredOnline, "configuredOnline"),
    TALVOR_FIELD(configuredDeviceCount, "configuredDeviceCount"),
    TALVOR_FIELD(otherDeviceCount, "otherDeviceCount"),
    TALVOR_FIELD(browserClients, "browserClients"),
    TALVOR_FIELD(connectedBrowsers, "connectedBrowsers"),
    TALVOR_FIELD(remoteBrowsers, "remoteBrowsers"), TALVOR_FIELD(activeEditors, "activeEditors"),
    TALVOR_FIELD(browserControlAvailable, "browserControlAvailable"),
    TALVOR_FIELD(editingMode, "editingMode"), TALVOR_FIELD(editingModeLabel, "editingModeLabel"),
    TALVOR_FIELD(scanning, "scanning"), TALVOR_FIELD(lastScan, "lastScan"),
    TALVOR_FIELD(lastError, "lastError"), TALVOR_FIELD(browserError, "browserError"),
    TALVOR_FIELD(logs, "logs"),
    TALVOR_FIELD(updateVerfuegbar, "updateVerfuegbar", json::kOmitEmpty));

namespace snapshot_intern {

// The one member of the state's "update" the window reads.
struct updateTeil {
  // Stays empty when the state carries no "update"; buildSnapshot copies it into updateVerfuegbar,
  // whose key is then left out of the window's JSON.
  std::string verfuegbar;
};
TALVOR_JSON_DECLARE(updateTeil);
TALVOR_JSON_FIELDS(updateTeil, TALVOR_FIELD(verfuegbar, "verfuegbar"));

}  // namespace snapshot_intern

namespace {

// Last resort of buildNetworkStatus, when neither the listen address nor the base URL yields a
// port.
constexpr std::string_view kStandardPort = "7061";

std::string kleinUndGetrimmt(std::string_view s) {
  std::string r(base::trimSpace(s));
  // The parameter is unsigned char because std::tolower is undefined for negative values, and the
  // bytes of a UTF-8 umlaut are negative where char is signed.
  std::transform(r.begin(), r.end(), r.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

std::string grossUndGetrimmt(std::string_view s) {
  std::string r(base::trimSpace(s));
  std::transform(r.begin(), r.end(), r.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return r;
}

// A raw member of the state decoded into its record; the record's defaults when it is absent or
// does not decode (the snapshot shows what it can).
template <class T>
T ausRoh(const json::Raw& roh) {
  T wert{};
  if (!roh.isEmpty()) (void)json::unmarshal(roh.text(), wert);
  return wert;
}

// Removes one matching pair only: "[::1]" gives "::1", while "[::1" stays as it is. The size test
// must come first, since front() and back() are undefined on an empty view.
std::string_view ohneKlammern(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') return s.substr(1, s.size() - 2);
  return s;
}

// A colon in the host marks an IPv6 address, which needs brackets to keep its own colons apart
// from the port's: "::1" and "7061" give "[::1]:7061". The host must arrive without brackets, or
// they would be doubled.
std::string hostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return base::sprintf("[%s]:%s", host, port);
  return base::sprintf("%s:%s", host, port);
}

// "host:port" of a URL: the scheme and everything from the path on cut off.
std::string_view autoritaet(std::string_view url) {
  url = base::trimSpace(url);
  if (size_t p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  if (size_t p = url.find_first_of("/?#"); p != std::string_view::npos) url = url.substr(0, p);
  return url;
}

}  // namespace

std::string versionLabel() { return server::dieserBau().label; }
std::string programmVersion() { return server::dieserBau().version; }

// Joins project interfaces with scanned devices, so both sides must build their key here. Type 18
// at " Pult.local " gives "12|pult.local". The port is not part of the key: a device found on
// another port than the project has stored still matches.
std::string deviceKey(int64_t deviceId, std::string_view host) {
  return base::sprintf("%02x|%s", deviceId, kleinUndGetrimmt(host));
}

std::string formatAddress(std::string_view host, int64_t port) {
  std::string_view h = base::trimSpace(host);
  if (h.empty()) return "–";
  if (port <= 0) port = kGeraetePort;
  return hostPort(h, std::to_string(port));
}

std::string firstNonEmpty(std::initializer_list<std::string_view> texte) {
  for (std::string_view t : texte) {
    std::string_view g = base::trimSpace(t);
    if (!g.empty()) return std::string(g);
  }
  return {};
}

DeviceConnection connectionFromInterface(const server::InterfaceRuntime& runtime, bool found,
                                         const project::Interface& itf, bool hardwareOnline) {
  DeviceConnection row;
  row.name = std::string(base::trimSpace(itf.Name));
  // Must be noted before the next line fills in a name from the device type; afterwards each row
  // would look as if the user had named it, and mergeDiscovery would never take over the name a
  // device reports.
  row.EigenerName = !row.name.empty();
  if (row.name.empty()) row.name = dravo::DeviceName(itf.DeviceID, 0);
  if (!itf.Enabled) {
    row.status = "offline";
    row.statusText = "Im Gleisbild deaktiviert";
  } else if (found && runtime.Online) {
    row.status = "online";
    row.statusText = firstNonEmpty({runtime.Message, "Verbunden"});
    row.online = true;
  } else if (found) {
    row.status = "offline";
    row.statusText = firstNonEmpty({runtime.Message, "Nicht erreichbar"});
  } else if (hardwareOnline) {
    // The server reports hardware online but has no status for this interface, which counts as not
    // connected. With the hardware not online either, the question is still open and the row is
    // "idle".
    row.status = "offline";
    row.statusText = "Keine aktive Verbindung";
  } else {
    row.status = "idle";
    row.statusText = "Im Gleisbild gespeichert – Verbindung wird geprüft";
  }
  // A blank ID is replaced by the device key so that the row still has one. Any other ID is kept
  // untrimmed, in the form buildSnapshot uses to look up the runtime status.
  row.id = base::trimSpace(itf.ID).empty() ? deviceKey(itf.DeviceID, itf.Host) : itf.ID;
  row.deviceId = itf.DeviceID;
  row.host = itf.Host;
  row.port = itf.Port >= 1 ? itf.Port : kGeraetePort;
  row.address = formatAddress(itf.Host, row.port);
  row.firmware = firstNonEmpty({itf.Firmware, "–"});
  row.transport = grossUndGetrimmt(firstNonEmpty({itf.Transport, "UDP"}));
  row.configured = true;
  row.enabled = itf.Enabled;
  row.lastSeen = found ? runtime.LastSeen : "";
  row.capabilities = json::List<std::string>(std::vector<std::string>(itf.Capabilities));
  row.roles = json::List<std::string>(std::vector<std::string>(itf.StandardFor));
  return row;
}

// Makes a row for a device the project does not contain. It counts as online and enabled because
// it answered the scan, and `configured` stays false. Its id is the device key, so it stays the
// same from scan to scan while type and IP do.
DeviceConnection connectionFromDiscovery(const dravo::Device& d) {
  DeviceConnection row;
  row.id = deviceKey(d.DeviceID, d.IP);
  row.name = firstNonEmpty({d.DeviceName});
  if (row.name.empty()) row.name = dravo::DeviceName(d.DeviceID, d.Major);
  row.deviceId = d.DeviceID;
  row.host = d.IP;
  row.port = d.Port >= 1 ? d.Port : kGeraetePort;
  row.address = formatAddress(d.IP, row.port);
  // The reported version text wins; without one the text is put together from the numbers, so 3, 4
  // and 7 give "v03.04.07".
  row.firmware = firstNonEmpty({d.Version});
  if (row.firmware.empty())
    row.firmware = base::sprintf("v%02d.%02d.%02d", d.Major, d.Minor, d.Patch);
  row.transport = grossUndGetrimmt(firstNonEmpty({d.Transport, "UDP"}));
  row.status = "online";
  row.statusText = "Im Netzwerk gefunden";
  row.online = true;
  row.enabled = true;
  row.discovered = true;
  row.isNV = d.IsNV;
  row.capabilities = json::List<std::string>(std::vector<std::string>(d.Capabilities));
  return row;
}

// Adds what the scan knows to a project row. Blank texts and an empty capability list do not
// overwrite what the row has, while isNV is always taken from the scan. Id, host, port, address
// and roles remain the project's.
void mergeDiscovery(DeviceConnection& row, const dravo::Device& d) {
  row.discovered = true;
  row.isNV = d.IsNV;
  if (!row.EigenerName && !base::trimSpace(d.DeviceName).empty()) row.name = d.DeviceName;
  if (!base::trimSpace(d.Version).empty()) row.firmware = d.Version;
  if (!base::trimSpace(d.Transport).empty()) row.transport = grossUndGetrimmt(d.Transport);
  if (!d.Capabilities.empty())
    row.capabilities = json::List<std::string>(std::vector<std::string>(d.Capabilities));
  if (row.enabled) {
    // A working connection says more than a scan hit, so the row keeps its "online" status and the
    // message of its runtime.
    if (row.online) return;
    row.status = "warning";
    row.statusText = "Im Netzwerk gefunden – Verbindung nicht aktiv";
  } else {
    // connectionFromInterface already leaves a disabled row offline; setting it again holds this
    // for any row passed in, as buildSnapshot counts rows by `online`.
    row.online = false;
    row.status = "warning";
    row.statusText = "Im Netzwerk gefunden, im Gleisbild deaktiviert";
  }
}

// isNV is only ever raised here, never cleared, so a flag set by the scan survives. Without a page
// webUrl is left alone, and an empty one is dropped from the JSON.
void weboberflaecheEintragen(DeviceConnection& row) {
  if (dravo::PravikVortellNV(row.deviceId, row.firmware)) row.isNV = true;
  std::string seite = dravo::GeraeteSeite(row.deviceId, row.firmware, row.host);
  if (!seite.empty()) row.webUrl = std::move(seite);
}

Snapshot buildSnapshot(std::string_view baseURL, bool owned, base::Time now,
                       const server::StateResponse& state) {
  Snapshot s;
  // Device key to position in configuredDevices. Positions stay valid while the list grows, which
  // pointers to its rows might not.
  std::map<std::string, size_t> schluessel;
  if (state.project) {
    auto statuses =
        ausRoh<json::Map<std::string, server::InterfaceRuntime>>(state.interfaceStatuses);
    // These rows keep the project's device order to the end; only otherDevices is sorted further
    // down.
    for (const project::Interface& itf : project::GeraeteInReihenfolge(
             state.project->Interfaces, state.project->GeraeteReihenfolge)) {
      auto it = statuses.find(itf.ID);
      bool found = it != statuses.end();
      s.configuredDevices.push_back(connectionFromInterface(
          found ? it->second : server::InterfaceRuntime{}, found, itf, state.hardwareOnline));
      // emplace keeps the first entry: if two interfaces share type and host, the scan result goes
      // to the earlier row and the later one keeps its plain interface status.
      schluessel.emplace(deviceKey(itf.DeviceID, itf.Host), s.configuredDevices.size() - 1);
    }
  }
  // Without a project the map is empty and each scanned device lands in otherDevices.
  for (const dravo::Device& d : ausRoh<json::List<dravo::Device>>(state.lastScan)) {
    auto it = schluessel.find(deviceKey(d.DeviceID, d.IP));
    if (it != schluessel.end())
      mergeDiscovery(s.configuredDevices[it->second], d);
    else
      s.otherDevices.push_back(connectionFromDiscovery(d));
  }
  // Has to follow the merge, since mergeDiscovery may replace the firmware text from which the
  // page is derived.
  for (DeviceConnection& row : s.configuredDevices) weboberflaecheEintragen(row);
  for (DeviceConnection& row : s.otherDevices) weboberflaecheEintragen(row);
  std::stable_sort(s.otherDevices.begin(), s.otherDevices.end(),
                   [](const DeviceConnection& a, const DeviceConnection& b) {
                     if (a.name != b.name) return a.name < b.name;
                     return a.address < b.address;
                   });
  for (const DeviceConnection& row : s.configuredDevices)
    if (row.online) ++s.configuredOnline;
  // Starts from the configured rows and adds the others: 2 of 3 configured online plus 4 found
  // devices give connectedDevices 6 and configuredOnline 2.
  s.connectedDevices = s.configuredOnline;
  for (const DeviceConnection& row : s.otherDevices)
    if (row.online) ++s.connectedDevices;
  s.configuredDeviceCount = static_cast<int64_t>(s.configuredDevices.size());
  s.otherDeviceCount = static_cast<int64_t>(s.otherDevices.size());

  s.theme = state.project ? firstNonEmpty({state.project->UI.Theme, "dunkel"}) : "dunkel";
  s.language = state.sprache == "en" ? "en" : "de";

  // Needed only if networkStatusFromState has to work out the LAN status locally. Hosts of
  // disabled interfaces are included.
  std::vector<std::string> hosts;
  if (state.project)
    for (const project::Interface& itf : state.project->Interfaces) hosts.push_back(itf.Host);
  s.network = networkStatusFromState(baseURL, state.httpAddr, hosts,
                                     ausRoh<server::NetworkAccessStatus>(state.networkAccess));

  s.version = programmVersion();
  s.versionLabel = versionLabel();
  s.generatedAt = now;
  // `running` is fixed to true because a state answer in hand means that the server replied.
  s.sirdal =
      SirdalStatus{.running = true,
                   .url = std::string(baseURL),
                   .appVersion = state.appVersion,
                   .projectName = state.project ? state.project->Project.Name : "",
                   .projectPath = state.projectPath,
                   .started = state.started,
                   .owned = owned,
                   .statusText = owned ? "Gleisbild bereit" : "Mit laufendem Programm verbunden"};
  s.updateVerfuegbar = ausRoh<snapshot_intern::updateTeil>(state.update).verfuegbar;
  return s;
}

Snapshot cloneSnapshot(const Snapshot& s) {
  base::Result<std::string> text = json::marshal(s);
  if (!text) return s;
  // Starting from defaults, a key left out of the JSON for being empty comes back as the same
  // empty text.
  Snapshot kopie;
  // A fresh record's lists are empty, not absent; "logs" must come back as it was written.
  kopie.logs = {};
  if (!json::unmarshal(*text, kopie)) return s;
  return kopie;
}

// An authority that does not split into host and port is taken as the host alone. Brackets come
// off on both paths, so that hostPort can add its own.
std::string hostFromURL(std::string_view url) {
  std::string_view a = autoritaet(url);
  if (std::optional<netzadresse::HostPort> hp = netzadresse::splitHostPort(a))
    return std::string(ohneKlammern(hp->host));
  return std::string(ohneKlammern(a));
}

// Empty when the URL names no port; none is derived from the scheme, and buildNetworkStatus then
// goes on to kStandardPort.
std::string portFromURL(std::string_view url) {
  std::optional<netzadresse::HostPort> hp = netzadresse::splitHostPort(autoritaet(url));
  return hp ? hp->port : std::string();
}

// Begins with the answer "this computer only" and raises it to "reachable in the LAN" once at
// least one endpoint is found.
NetworkStatus buildNetworkStatus(std::string_view baseURL, std::string_view listenAddress,
                                 const std::vector<std::string>& hosts,
                                 std::string_view hauptadapter) {
  NetworkStatus n;
  n.enabled = true;
  n.autoStart = true;
  n.statusText = "Nur auf diesem Computer erreichbar";
  std::string_view lokal = base::trimSpace(baseURL);
  while (lokal.ends_with('/')) lokal.remove_suffix(1);
  n.localUrl = std::string(lokal);
  n.hauptadapter = std::string(base::trimSpace(hauptadapter));

  std::string port = server::portFromNetworkAddress(listenAddress);
  if (port.empty()) port = portFromURL(baseURL);
  if (port.empty()) port = kStandardPort;
  // The listen address decides which addresses can be reached; the base URL is merely the one this
  // window uses and stands in when the listen address is blank.
  std::string host = base::trimSpace(listenAddress).empty()
                         ? hostFromURL(baseURL)
                         : server::hostFromAddress(listenAddress);
  server::NetworkAccessEndpoints e =
      server::networkAccessEndpoints(hostPort(host, port), port, hosts, n.hauptadapter);
  n.endpoints = std::move(e.endpoints);
  // primaryUrl stays empty when no endpoint is marked primary; with several marked, the last one
  // wins.
  for (const NetworkEndpoint& ep : n.endpoints)
    if (ep.primary) n.primaryUrl = ep.url;
  if (!n.endpoints.empty()) {
    n.hauptGrund = e.grund;
    n.available = true;
    n.statusText = "Im lokalen Netzwerk erreichbar";
  } else if (server::isWildcardAddress(host)) {
    // Only a server listening on all adapters gets one of these texts, which tell a failed
    // enumeration from one that found nothing. A server bound to one host keeps "Nur auf diesem
    // Computer erreichbar".
    n.statusText = e.fehler ? "Netzwerkadressen konnten nicht gelesen werden"
                            : "Kein aktives LAN oder WLAN gefunden";
  }
  return n;
}

NetworkStatus networkStatusFromState(std::string_view baseURL, std::string_view listenAddress,
                                     const std::vector<std::string>& hosts,
                                     const server::NetworkAccessStatus& status) {
  NetworkStatus n;
  n.enabled = status.enabled;
  n.autoStart = status.autoStart;
  n.primaryUrl = status.primaryUrl;
  n.remoteBrowsers = status.remoteBrowsers;
  n.hauptadapter = status.hauptadapter;
  n.hauptGrund = status.hauptGrund;
  n.endpoints = json::List<NetworkEndpoint>(std::vector<NetworkEndpoint>(status.endpoints));
  // Going through firstNonEmpty turns a blank text into an empty one, so the checks below treat it
  // as missing.
  n.localUrl = firstNonEmpty({status.localUrl});
  n.statusText = firstNonEmpty({status.statusText});
  n.available = status.available && status.enabled;
  // An empty list is a gap only while LAN access is enabled; with access off it is accepted as it
  // is.
  bool ohneEndpunkte = status.enabled && status.endpoints.empty();
  if (n.localUrl.empty() || n.statusText.empty() || ohneEndpunkte) {
    // Computed only when something is missing, because it enumerates the adapters of this
    // computer.
    NetworkStatus lokal = buildNetworkStatus(baseURL, listenAddress, hosts, status.hauptadapter);
    if (n.localUrl.empty()) n.localUrl = lokal.localUrl;
    if (n.statusText.empty()) n.statusText = lokal.statusText;
    if (ohneEndpunkte) {
      // List and `available` are taken over together so that they agree: if the server said
      // available but sent no endpoints, and none are found here, the result is not available. The
      // URL and the reason only fill gaps.
      n.endpoints = lokal.endpoints;
      n.available = lokal.available;
      if (n.primaryUrl.empty()) n.primaryUrl = lokal.primaryUrl;
      if (n.hauptGrund.empty()) n.hauptGrund = lokal.hauptGrund;
    }
  }
  // Comes last so that disabled access wins over all of the above, including a primary URL the
  // server still sent.
  if (!status.enabled) {
    n.primaryUrl.clear();
    n.available = false;
  }
  return n;
}

}  // namespace talvor::desktop
