// Where the server reaches out on the network: the sockets, the list of this computer's
// adapters and the limited broadcast target. The device search, the connection follow-up, the
// IP programming and the adapter list of the browser take all three from here, so a test that
// sets them sends nothing beyond its own loopback addresses.
//
// The program takes the machine's, unless the variable TALVOR_TEST_ADAPTER (meant only for the
// tests that start the program) names a loopback adapter as "127.a.b.c/prefix": then that is the
// only adapter and there is no limited broadcast target. A value that is no loopback address
// gives no adapter and no target at all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config_dir.h"
#include "base/error.h"
#include "base/net/network.h"
#include "netzadresse/system.h"

namespace talvor::server {

inline constexpr std::string_view kTestAdapterVariable = "TALVOR_TEST_ADAPTER";
inline constexpr std::string_view kTestAdapterName = "talvor-test";

struct Netzumfeld {
  net::Network* netz = nullptr;  // null: the machine's sockets
  // Empty: the machine's adapters.
  std::function<base::Result<std::vector<netzadresse::Schnittstelle>>()> adapter;
  // Sent to before the adapters' directed broadcast addresses; "" for none.
  std::string begrenzt = "255.255.255.255";

  net::Network& network() const;
  base::Result<std::vector<netzadresse::Schnittstelle>> adapterListe() const;
  // The limited target, then each adapter's directed broadcast address once.
  std::vector<std::string> rundrufZiele() const;
};

// One adapter that is up, with the address and prefix of `text` ("127.41.0.1/24"); none for
// anything that is not a loopback address with a prefix of 8 to 30.
std::optional<netzadresse::Schnittstelle> testAdapter(std::string_view text);

// The machine's, or the test adapter's when the variable is set.
Netzumfeld netzumfeldAus(const base::EnvLookup& env);

// Only the given adapters (each up, never loopback), no limited target, the given sockets.
Netzumfeld nurAdapter(std::vector<netzadresse::Schnittstelle> adapter,
                      net::Network* netz = nullptr);

}  // namespace talvor::server
