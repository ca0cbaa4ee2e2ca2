// The LAN-access status the server publishes ("networkAccess" of the state and of
// /api/access/network), the per-machine settings file "network.json", and the addresses under
// which other computers reach the server.
//
// buildNetworkAccessStatus and its helpers are pure apart from the adapter enumeration of
// netzadresse::Ermitteln (used only when the server listens on all addresses). The file
// functions hold no lock: the caller serialises writes (NetzZugang's settings lock).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/config_dir.h"
#include "base/error.h"
#include "base/json.h"

namespace talvor::server {

// One address under which other computers reach the server.
struct NetworkAccessEndpoint {
  std::string interface;  // the adapter's system name; empty for a fixed listen address
  std::string anzeige;
  std::string ip;
  std::string url;
  bool primary = false;
  bool empfohlen = false;
};
TALVOR_JSON_DECLARE(NetworkAccessEndpoint);

struct NetworkAccessStatus {
  bool enabled = false;
  bool autoStart = false;
  bool available = false;
  std::string localUrl;
  std::string primaryUrl;
  std::string statusText;
  json::List<NetworkAccessEndpoint> endpoints = json::List<NetworkAccessEndpoint>::makeEmpty();
  int64_t remoteBrowsers = 0;
  std::string hauptadapter;
  std::string hauptGrund;
};
TALVOR_JSON_DECLARE(NetworkAccessStatus);

// The content of "network.json".
struct persistedNetworkAccess {
  int64_t version = 1;
  bool autoStart = true;
  std::string hauptadapter;
};
TALVOR_JSON_DECLARE(persistedNetworkAccess);

// "network.json" in the configuration folder; "" when the folder is unknown.
std::string defaultNetworkAccessPath(const base::EnvLookup& env = base::getEnv);
// "network.json" in the given configuration folder; "" for a blank folder.
std::string networkAccessPathIn(std::string_view konfigOrdner);
// The file's settings; the defaults (LAN access on at start, no adapter) for a blank path and
// for a file that is missing, unreadable, invalid or of another version.
persistedNetworkAccess loadNetworkAccess(const std::string& path);
// Writes the settings atomically (mode 0600), creating the folder; a blank path writes
// nothing. A failure carries a German message with the cause.
base::Result<void> saveNetworkAccess(const std::string& path, persistedNetworkAccess settings);

// The port of "host:port"; "" when the address does not split.
std::string portFromNetworkAddress(std::string_view address);
// The host of "host:port" without brackets; "" when the address does not split.
std::string hostFromAddress(std::string_view address);
// Empty, "0.0.0.0" or "::" (after trimming and removing brackets).
bool isWildcardAddress(std::string_view host);

struct NetworkAccessEndpoints {
  json::List<NetworkAccessEndpoint> endpoints = json::List<NetworkAccessEndpoint>::makeEmpty();
  std::string grund;
  bool fehler = false;  // enumerating the adapters failed
};
NetworkAccessEndpoints networkAccessEndpoints(std::string_view listenAddress, std::string_view port,
                                              const std::vector<std::string>& hosts,
                                              std::string_view hauptadapter);

// The status for a listen address, the switch, the configured devices' hosts and the adapter
// choice; "remoteBrowsers" stays 0 (the session registry knows it).
NetworkAccessStatus buildNetworkAccessStatus(std::string_view listenAddress, bool enabled,
                                             bool autoStart, const std::vector<std::string>& hosts,
                                             std::string_view hauptadapter);

}  // namespace talvor::server
