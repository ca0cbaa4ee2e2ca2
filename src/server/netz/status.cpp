/*
 * Turns a listen address, two flags, the devices' hosts and an adapter choice into the status
 * other computers are shown, and keeps the settings file behind it. buildNetworkAccessStatus
 * settles the port, then networkAccessEndpoints either takes the one fixed address or asks
 * netzadresse::Ermitteln for the adapters, and the status text follows from the switch and the
 * resulting list. Loading answers every problem with defaults, while saving reports its failures.
 * No state is shared between calls, so the caller supplies every value and the locking.
 */
#include "server/netz/status.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "netzadresse/adapter.h"
#include "netzadresse/ip.h"
#include "project/datei.h"
#include "safefile/safefile.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(NetworkAccessEndpoint, TALVOR_FIELD(interface, "interface"),
                   TALVOR_FIELD(anzeige, "anzeige", json::kOmitEmpty), TALVOR_FIELD(ip, "ip"),
                   TALVOR_FIELD(url, "url"), TALVOR_FIELD(primary, "primary"),
                   TALVOR_FIELD(empfohlen, "empfohlen", json::kOmitEmpty));

TALVOR_JSON_FIELDS(NetworkAccessStatus, TALVOR_FIELD(enabled, "enabled"),
                   TALVOR_FIELD(autoStart, "autoStart"), TALVOR_FIELD(available, "available"),
                   TALVOR_FIELD(localUrl, "localUrl"), TALVOR_FIELD(primaryUrl, "primaryUrl"),
                   TALVOR_FIELD(statusText, "statusText"), TALVOR_FIELD(endpoints, "endpoints"),
                   TALVOR_FIELD(remoteBrowsers, "remoteBrowsers"),
                   TALVOR_FIELD(hauptadapter, "hauptadapter"),
                   TALVOR_FIELD(hauptGrund, "hauptGrund", json::kOmitEmpty));

// An empty hauptadapter, the automatic choice, is left out of the file; loading then keeps the
// empty initial value, so both forms mean the same.
TALVOR_JSON_FIELDS(persistedNetworkAccess, TALVOR_FIELD(version, "version"),
                   TALVOR_FIELD(autoStart, "autoStart"),
                   TALVOR_FIELD(hauptadapter, "hauptadapter", json::kOmitEmpty));

namespace {

constexpr std::string_view kDateiname = "network.json";
// Stands in when the listen address does not split or names port 0.
constexpr std::string_view kStandardPort = "7061";

// "[::1]" becomes "::1". The size test keeps a lone "[" from matching as both ends; "[]" becomes
// empty and then counts as a wildcard.
std::string_view ohneKlammern(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') return s.substr(1, s.size() - 2);
  return s;
}

// The address in its 16-byte form, so that 4-byte and IPv4-mapped addresses compare equal.
std::array<uint8_t, 16> sechzehn(const netzadresse::IP& ip) {
  if (ip.laenge == 16) return ip.roh;
  std::array<uint8_t, 16> r{};
  r[10] = r[11] = 0xff;
  std::copy_n(ip.roh.begin(), 4, r.begin() + 12);
  return r;
}

bool loopbackOderUnbestimmt(const netzadresse::IP& ip) {
  if (std::optional<netzadresse::IPv4> v4 = netzadresse::alsIPv4(ip.bytes()))
    return netzadresse::istLoopback(*v4) || netzadresse::istUnbestimmt(*v4);
  std::array<uint8_t, 16> b = sechzehn(ip);
  // With the first 15 bytes zero, a last byte of 0 is "::" and of 1 is "::1"; "::2" fails the test
  // and counts as reachable.
  bool nullen = std::all_of(b.begin(), b.begin() + 15, [](uint8_t x) { return x == 0; });
  return nullen && (b[15] == 0 || b[15] == 1);
}

// "http://ip:port", an IPv6 address in brackets.
std::string urlFuer(std::string_view ip, std::string_view port) {
  if (ip.find(':') != std::string_view::npos) return base::sprintf("http://[%s]:%s", ip, port);
  return base::sprintf("http://%s:%s", ip, port);
}

// The text form of an address literal: IPv4 (also IPv4-mapped) dotted, IPv6 as written.
std::string ipText(std::string_view literal) {
  if (std::optional<netzadresse::IPv4> v4 = netzadresse::parseIPv4(literal)) return v4->text();
  return std::string(literal);
}

}  // namespace

std::string defaultNetworkAccessPath(const base::EnvLookup& env) {
  return networkAccessPathIn(base::configDir(env));
}

// The empty path is a valid value for both file functions: loading then yields the defaults and
// saving succeeds without writing.
std::string networkAccessPathIn(std::string_view konfigOrdner) {
  if (base::trimSpace(konfigOrdner).empty()) return {};
  return project::pfadVerbinden(konfigOrdner, kDateiname);
}

persistedNetworkAccess loadNetworkAccess(const std::string& path) {
  persistedNetworkAccess standard;
  if (base::trimSpace(path).empty()) return standard;
  base::Result<std::string> inhalt = safefile::ReadFile(path);
  if (!inhalt) return standard;
  // A file without "version" is not of version 1.
  persistedNetworkAccess gelesen{.version = 0, .autoStart = true, .hauptadapter = ""};
  // The defaults are a separate object, so nothing read from a rejected file, not even a valid
  // field, reaches the caller.
  if (!json::unmarshal(*inhalt, gelesen) || gelesen.version != 1) return standard;
  return gelesen;
}

base::Result<void> saveNetworkAccess(const std::string& path, persistedNetworkAccess settings) {
  if (base::trimSpace(path).empty()) return {};
  auto fehler = [](const base::Error& e) {
    return base::fail(
        base::errorf("Die Netzwerkeinstellungen konnten nicht gespeichert werden: %w", e));
  };
  // The folder may not exist yet on a first save, so it is created before the file is written into
  // it.
  if (base::Result<void> r = project::ordnerAnlegen(project::pfadOrdner(path), 0755); !r)
    return fehler(r.error());
  // Set whatever the caller passed, because loadNetworkAccess discards a file with another
  // version. The parameter is a copy, so the caller's value stays as it is.
  settings.version = 1;
  base::Result<std::string> text = json::marshalIndent(settings, "", "  ");
  if (!text) return fehler(text.error());
  if (base::Result<void> r = safefile::Write(path, *text, 0600, ".network-*.json"); !r)
    return fehler(r.error());
  return {};
}

std::string portFromNetworkAddress(std::string_view address) {
  std::optional<netzadresse::HostPort> hp = netzadresse::splitHostPort(base::trimSpace(address));
  return hp ? hp->port : std::string();
}

// An empty result, also for an address that does not split, is read by networkAccessEndpoints as
// listening on all addresses.
std::string hostFromAddress(std::string_view address) {
  std::optional<netzadresse::HostPort> hp = netzadresse::splitHostPort(base::trimSpace(address));
  return hp ? std::string(ohneKlammern(hp->host)) : std::string();
}

bool isWildcardAddress(std::string_view host) {
  std::string_view h = ohneKlammern(base::trimSpace(host));
  return h.empty() || h == "0.0.0.0" || h == "::";
}

NetworkAccessEndpoints networkAccessEndpoints(std::string_view listenAddress, std::string_view port,
                                              const std::vector<std::string>& hosts,
                                              std::string_view hauptadapter) {
  NetworkAccessEndpoints ergebnis;
  std::string host = hostFromAddress(listenAddress);
  if (!isWildcardAddress(host)) {
    // A fixed listen address: other computers reach only that one, whatever the adapters.
    std::optional<netzadresse::IP> ip = netzadresse::parseIP(host);
    // A host name that is no address literal, or a loopback address, leaves the list empty: no
    // other computer can be given a URL for it. The adapter choice plays no part in this branch.
    if (ip && !loopbackOderUnbestimmt(*ip)) {
      std::string text = ipText(host);
      ergebnis.endpoints.push_back({.interface = "",
                                    .anzeige = "",
                                    .ip = text,
                                    .url = urlFuer(text, port),
                                    .primary = true,
                                    .empfohlen = true});
    }
    return ergebnis;
  }
  // hosts and hauptadapter only influence the choice here; the order of the returned adapters is
  // kept in the endpoints.
  netzadresse::AdapterWahl wahl = netzadresse::Ermitteln(hosts, hauptadapter);
  // The main address and the recommended one are separate marks: with Haupt 2, the third entry is
  // primary while the first is empfohlen. The index is cast to int because Haupt is compared as a
  // signed number, so a negative one marks no entry.
  for (size_t i = 0; i < wahl.Adapter.size(); ++i) {
    const netzadresse::Adapter& a = wahl.Adapter[i];
    std::string text = a.IP.text();
    ergebnis.endpoints.push_back({.interface = a.Name,
                                  .anzeige = a.Anzeige,
                                  .ip = text,
                                  .url = urlFuer(text, port),
                                  .primary = static_cast<int>(i) == wahl.Haupt,
                                  .empfohlen = i == 0});
  }
  ergebnis.grund = wahl.Grund;
  ergebnis.fehler = wahl.Fehler;
  return ergebnis;
}

NetworkAccessStatus buildNetworkAccessStatus(std::string_view listenAddress, bool enabled,
                                             bool autoStart, const std::vector<std::string>& hosts,
                                             std::string_view hauptadapter) {
  std::string port = portFromNetworkAddress(listenAddress);
  if (port.empty() || port == "0") port = kStandardPort;
  NetworkAccessStatus s;
  s.enabled = enabled;
  s.autoStart = autoStart;
  s.localUrl = "http://127.0.0.1:" + port;
  s.hauptadapter = std::string(hauptadapter);
  // Computed even when the switch is off, so endpoints and primaryUrl can be filled while
  // available stays false.
  NetworkAccessEndpoints e = networkAccessEndpoints(listenAddress, port, hosts, hauptadapter);
  s.endpoints = std::move(e.endpoints);
  s.hauptGrund = std::move(e.grund);
  // primaryUrl stays empty when no endpoint is marked primary.
  for (const NetworkAccessEndpoint& ep : s.endpoints)
    if (ep.primary) s.primaryUrl = ep.url;
  // The switch is tested first: switched off, the text says so even if adapters were found.
  // available needs both the switch and at least one endpoint.
  if (!enabled) {
    s.statusText = "Netzwerkserver deaktiviert · nur lokal";
  } else if (!s.endpoints.empty()) {
    s.statusText = "Netzwerkserver aktiv";
    s.available = true;
  } else {
    s.statusText = "Netzwerkserver aktiv · kein LAN oder WLAN gefunden";
  }
  return s;
}

}  // namespace talvor::server
