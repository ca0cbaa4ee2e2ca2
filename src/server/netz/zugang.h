// The LAN-access switch ("Netzwerkserver"): whether browsers on other computers are served,
// its settings in "network.json" (on at start or not, the chosen main adapter), the status
// the server publishes, the guard that refuses other computers while the switch is off, and
// the route /api/access/network.
//
// This computer is always served: loopback and every address of one of its own adapters pass
// the guard. The switch is on from construction until the host calls
// LoadNetworkAccessSettings during start-up; from then it follows the file's "autoStart" and
// later setNetworkAccess. Only "autoStart" and the adapter choice survive a restart.
//
// A change that must be saved is saved first and applied only when the file was written, so a
// failed write leaves the switch, the choice and the file as they were.
//
// Locking: the switch is an atomic flag that the guard reads without any lock; it is written,
// like every other field, under the server's central lock. The settings lock (taken before the
// central lock, never with it held) keeps two writes of the file apart; the file is written
// with the central lock released. The session registry (remote browsers, their disconnect)
// is called with neither lock held.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http/handler.h"
#include "base/http/server.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "server/netz/status.h"
#include "server/server.h"

namespace talvor::server {

struct StateResponse;

class NetzZugang {
 public:
  explicit NetzZugang(Server& server);

  // Reads "network.json" into the switch, "autoStart" and the adapter choice; called once by
  // the host during start-up.
  void LoadNetworkAccessSettings() TALVOR_EXCLUDES(server_.mu, einstellungenMu_);

  // Sets the switch and/or "autoStart" (absent values stay); a change of "autoStart" is saved.
  // Switching off disconnects the browsers of other computers and ends their event streams;
  // each change of the switch is logged.
  base::Result<NetworkAccessStatus> setNetworkAccess(std::optional<bool> enabled,
                                                     std::optional<bool> autoStart)
      TALVOR_EXCLUDES(server_.mu, einstellungenMu_);

  // Stores the chosen main adapter ("" for automatic); an invalid name fails with
  // netzadresse::errAdapternameUngueltig, a failed save with its cause.
  base::Result<NetworkAccessStatus> setHauptadapter(std::string_view name)
      TALVOR_EXCLUDES(server_.mu, einstellungenMu_);

  NetworkAccessStatus networkAccessSnapshot() TALVOR_EXCLUDES(server_.mu);
  // Fills the state's "networkAccess" (the central lock not held).
  void stateTeil(StateResponse& st) TALVOR_EXCLUDES(server_.mu);

  // Writes the current "autoStart" and adapter choice to "network.json".
  base::Result<void> saveNetworkAccessState() TALVOR_EXCLUDES(server_.mu, einstellungenMu_);

  // The request guard: other computers get 503 while the switch is off.
  http::Handler networkAccessGuard(http::Handler next);

  // GET and POST /api/access/network.
  void handleNetworkAccess(http::ResponseWriter& w, http::Request& r)
      TALVOR_EXCLUDES(server_.mu, einstellungenMu_);

  bool networkAccessEnabled() const { return netzSchalter_.load(); }

  // Further addresses that count as this computer's (tests: an injected LAN address).
  using AdapterTest = std::function<bool(std::string_view ip)>;
  void setAdapterTest(AdapterTest test) { adapterTest_ = std::move(test); }

 private:
  struct Aenderung {
    std::optional<bool> autoStart;
    std::optional<std::string> hauptadapter;
  };
  // Saves the settings with the change laid over them; the caller applies the change after
  // a successful write, still under the settings lock.
  base::Result<void> speichernMit(const Aenderung& a) TALVOR_EXCLUDES(server_.mu)
      TALVOR_REQUIRES(einstellungenMu_);
  std::vector<std::string> hostsLocked() const TALVOR_REQUIRES(server_.mu);
  bool istDieserRechner(const http::Request& r) const;
  // Marks every browser on another computer disconnected and ends its event streams.
  void fernBrowserTrennen() TALVOR_EXCLUDES(server_.mu, einstellungenMu_);

  Server& server_;
  base::Mutex einstellungenMu_{"netzEinstellungen", kRangNetzEinstellungen};
  std::atomic<bool> netzSchalter_{true};
  bool networkAccessAutoStart_ TALVOR_GUARDED_BY(server_.mu) = true;
  const std::string networkAccessPath_;
  std::string netzHauptadapter_ TALVOR_GUARDED_BY(server_.mu);
  AdapterTest adapterTest_;
};

// The program's transport for `handler`: the header time-out, and the room of the connection
// cap kept for this computer's own connections (its loopback and its own adapters), so no other
// computer can lock out the operator.
http::ServerConfig programmTransport(http::Handler handler);

}  // namespace talvor::server
