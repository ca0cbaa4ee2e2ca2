// This computer's usable IPv4 addresses by adapter, and the choice of the main address under
// which other computers reach the server: the adapter on the same network as the configured
// devices, else the one carrying the route towards the internet, else the first in a fixed
// order, unless the user chose an adapter by name.
//
// Ermitteln reads two package-level sources (the adapter list and the internet address, the
// latter behind a 60 s cache); tests swap them with setQuellen. Everything else is pure.
// All functions are safe to call from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "netzadresse/ip.h"
#include "netzadresse/system.h"

namespace talvor::netzadresse {

// An address masked with its mask, and that mask.
struct IPNetz {
  IPv4 ip;
  IPv4 maske;
  bool enthaelt(const IPv4& a) const;
};

// One usable address of one adapter (an adapter with several addresses gives several).
struct Adapter {
  std::string Name;     // the system's name
  std::string Anzeige{};  // display name
  IPv4 IP;
  std::optional<IPNetz> Netz{};
};

struct AdapterWahl {
  std::vector<netzadresse::Adapter> Adapter;  // the automatic choice first, then sorted
  int Haupt = -1;                             // index of the main address; -1 when empty
  std::string Grund;    // "gewaehlt", "geraete", "internet", "sortierung"; empty when empty
  bool Fehler = false;  // enumerating the adapters failed
};

using AdapterQuelle = std::function<base::Result<std::vector<Adapter>>()>;
using InternetQuelle = std::function<std::optional<IPv4>()>;

struct Quellen {
  AdapterQuelle adapter;
  InternetQuelle internet;
};

// Replaces the package sources and returns the previous ones (for tests).
Quellen setQuellen(Quellen neu);

// hosts: the "host" values of the configured interfaces; gewaehlt: the stored adapter name.
AdapterWahl Ermitteln(const std::vector<std::string>& hosts, std::string_view gewaehlt);

// The IPv4 literals among the hosts (host part of host:port, brackets removed), neither
// loopback, unspecified nor broadcast; names are not resolved. In the hosts' order.
std::vector<IPv4> GeraeteIPs(const std::vector<std::string>& hosts);

// The system's adapters that are up and not loopback, each usable IPv4 address once.
base::Result<std::vector<Adapter>> systemAdapter();
std::vector<Adapter> adapterAus(const std::vector<Schnittstelle>& schnittstellen);

// The network of an address from its mask (4 bytes, or 16 of which the last 4 count).
std::optional<IPNetz> netz4(const IPv4& ip, const std::optional<std::vector<uint8_t>>& maske);
std::string anzeige(const std::map<std::string, std::string>& freundlich, const std::string& name);

// Private addresses first; then by name, and by address within one name. Stable.
void sortieren(std::vector<Adapter>& adapter);

struct Automatik {
  int index = 0;
  std::string grund;
};
Automatik automatisch(const std::vector<Adapter>& adapter, const std::vector<IPv4>& geraete,
                      const InternetQuelle& internet);
AdapterWahl waehlen(std::vector<Adapter> adapter, const std::vector<IPv4>& geraete,
                    const InternetQuelle& internet, std::string_view gewaehlt);

// Caches an address source for 60 s: the source is asked at most once per period.
class RoutenSpeicher {
 public:
  using Uhr = std::function<std::chrono::steady_clock::time_point()>;
  explicit RoutenSpeicher(Uhr uhr = std::chrono::steady_clock::now);
  std::optional<IPv4> lesen(const InternetQuelle& quelle);

 private:
  std::mutex mu_;
  Uhr uhr_;
  std::optional<IPv4> wert_;
  std::chrono::steady_clock::time_point gelesenUm_{};
  bool gelesen_ = false;
};

inline constexpr base::ErrorKind errAdapternameUngueltig{"Adaptername ungültig"};

// The stored form of a chosen adapter name: trimmed; refused when longer than 256 bytes or
// holding a control character. Empty means automatic.
base::Result<std::string> hauptadapterSauber(std::string_view name);

}  // namespace talvor::netzadresse
