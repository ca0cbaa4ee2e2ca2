// Everything the status window shows, in one JSON-ready record, and how it is built from one
// state answer of the server: the server's own state, the LAN access and its addresses, the
// project's interfaces merged with the devices the last search found, and (filled in by the
// status service) the connected browsers, the search flag, errors and the log.
//
// Pure functions: no locks, no network. Only the LAN fallback enumerates this computer's
// adapters (netzadresse::Ermitteln). Dashes in the texts are U+2013.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "dravo/identity.h"
#include "project/file.h"
#include "server/netz/status.h"
#include "server/treiber/treiber.h"
#include "server/zustand/zustand.h"

namespace talvor::desktop {

inline constexpr int64_t kGeraetePort = 11092;

struct SirdalStatus {
  bool running = false;
  std::string url;
  std::string appVersion;
  std::string projectName;
  std::string projectPath;
  std::string started;
  bool owned = false;
  std::string statusText;
};
TALVOR_JSON_DECLARE(SirdalStatus);

using NetworkEndpoint = server::NetworkAccessEndpoint;

struct NetworkStatus {
  bool enabled = false;
  bool autoStart = false;
  std::string localUrl;
  std::string primaryUrl;
  bool available = false;
  std::string statusText;
  int64_t remoteBrowsers = 0;
  json::List<NetworkEndpoint> endpoints = json::List<NetworkEndpoint>::makeEmpty();
  std::string hauptadapter;
  std::string hauptGrund;  // left out when empty
};
TALVOR_JSON_DECLARE(NetworkStatus);

struct DeviceConnection {
  std::string id;
  std::string name{};
  int64_t deviceId = 0;
  std::string host{};
  int64_t port = 0;
  std::string address{};
  std::string firmware{};
  std::string transport{};
  std::string status{};  // "online", "offline", "idle", "warning"
  std::string statusText{};
  bool online = false;
  bool configured = false;
  bool enabled = false;
  bool discovered = false;
  bool isNV = false;
  std::string webUrl{};  // left out when empty
  std::string lastSeen{};
  json::List<std::string> capabilities = json::List<std::string>::makeEmpty();
  json::List<std::string> roles = json::List<std::string>::makeEmpty();
  // In memory only: the user named the interface, a found device's name must not replace it.
  bool EigenerName = false;
};
TALVOR_JSON_DECLARE(DeviceConnection);

struct BrowserClient {
  std::string id;
  std::string shortId;
  std::string ip;
  std::string browser;
  std::string device;
  std::string label;
  std::string userAgent;
  base::Time connectedAt;
  base::Time lastSeen;
  bool local = false;
  bool connected = false;
  bool blocked = false;
  std::string role;
  std::string roleLabel;
  std::string activeView;
  json::List<std::string> views = json::List<std::string>::makeEmpty();
  std::string activity;
  bool editing = false;
  int64_t tabCount = 0;
};
TALVOR_JSON_DECLARE(BrowserClient);

struct Snapshot {
  std::string version;
  std::string versionLabel;
  std::string theme;
  std::string language;
  base::Time generatedAt;
  SirdalStatus sirdal;
  NetworkStatus network;
  json::List<DeviceConnection> configuredDevices = json::List<DeviceConnection>::makeEmpty();
  json::List<DeviceConnection> otherDevices = json::List<DeviceConnection>::makeEmpty();
  int64_t connectedDevices = 0;
  int64_t configuredOnline = 0;
  int64_t configuredDeviceCount = 0;
  int64_t otherDeviceCount = 0;
  json::List<BrowserClient> browserClients = json::List<BrowserClient>::makeEmpty();
  int64_t connectedBrowsers = 0;
  int64_t remoteBrowsers = 0;
  int64_t activeEditors = 0;
  bool browserControlAvailable = false;
  std::string editingMode;
  std::string editingModeLabel;
  bool scanning = false;
  base::Time lastScan;
  std::string lastError;
  std::string browserError;
  json::List<std::string> logs;  // null until the server's log was fetched once
  std::string updateVerfuegbar;  // left out when empty
};
TALVOR_JSON_DECLARE(Snapshot);

// The label of the build channel the program was built with.
std::string versionLabel();
// The program's version text, fixed at build time.
std::string programmVersion();

Snapshot buildSnapshot(std::string_view baseURL, bool owned, base::Time now,
                       const server::StateResponse& state);

DeviceConnection connectionFromInterface(const server::InterfaceRuntime& runtime, bool found,
                                         const project::Interface& itf, bool hardwareOnline);
DeviceConnection connectionFromDiscovery(const dravo::Device& device);
void mergeDiscovery(DeviceConnection& row, const dravo::Device& device);
// Fills in "isNV" and "webUrl" of a row from its device type, firmware and host.
void weboberflaecheEintragen(DeviceConnection& row);

// "%02x|host" with the host trimmed and lower-cased.
std::string deviceKey(int64_t deviceId, std::string_view host);
// "host:port" ("[host]:port" for a host with ":"); "–" for an empty host; port < 1 is 11092.
std::string formatAddress(std::string_view host, int64_t port);
// The first text that is not blank, trimmed; "" when all are blank.
std::string firstNonEmpty(std::initializer_list<std::string_view> texte);

// A deep copy through JSON (the in-memory name flag stays behind); the snapshot itself when it
// cannot be encoded or decoded.
Snapshot cloneSnapshot(const Snapshot& s);

// The window's LAN status from the server's, completed locally where it lacks parts.
NetworkStatus networkStatusFromState(std::string_view baseURL, std::string_view listenAddress,
                                     const std::vector<std::string>& hosts,
                                     const server::NetworkAccessStatus& status);
// The LAN status as this computer sees it, for a server that did not say.
NetworkStatus buildNetworkStatus(std::string_view baseURL, std::string_view listenAddress,
                                 const std::vector<std::string>& hosts,
                                 std::string_view hauptadapter);

std::string hostFromURL(std::string_view url);
std::string portFromURL(std::string_view url);

}  // namespace talvor::desktop
