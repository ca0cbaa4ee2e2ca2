// The device search: one search at a time, once automatically 850 ms after the program listens
// and again on request; the routes that search, probe one address and add a found device as an
// interface; and the routes of the devices' network settings, the adapter list, the IP
// programming by broadcast and the address check and suggestion.
//
// A search runs the Dravo broadcast search, probes of the configured interfaces and the other
// makes' searches at once, merges their records (one per IP and type) and fills in the devices'
// network names; a successful one replaces `lastScan`. `scanMu` guards only the search state
// and is never held while searching or with the central lock. Every source, probe, foreign
// search, Z21 test and name read is a task of a group under this part's group, so stop()
// cancels them and joins the start-up search, its 850 ms wait included.
//
// A caller that finds a search running waits for it and gets that search's own list and error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/net/abbruch.h"
#include "base/slot.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "dravo/identity.h"
#include "dravo/netzwerk.h"
#include "project/file.h"
#include "server/server.h"
#include "server/treiber/lebendig.h"

namespace talvor::server {

class Hardware;
class Zustand;

inline constexpr base::Duration kStartVerzoegerung = std::chrono::milliseconds(850);
inline constexpr base::Duration kSuchFenster = std::chrono::milliseconds(3400);
// The longest a probe of one address keeps its request waiting.
inline constexpr base::Duration kProbeFrist = std::chrono::milliseconds(4500);
inline constexpr base::Duration kZ21DravoTest = std::chrono::milliseconds(600);
inline constexpr base::Duration kNetzNameFrist = std::chrono::milliseconds(900);
inline constexpr base::Duration kNetzRouteFrist = std::chrono::milliseconds(1500);
inline constexpr base::Duration kNetzSchreibFrist = std::chrono::milliseconds(1800);

// --- Helpers of the search and the routes ---

// Merges the lists in order: one record per trimmed IP and type, a later one only filling gaps
// (a TCP transport wins); sorted by role, then name, then IP.
std::vector<dravo::Device> mergeScanDevices(const std::vector<std::vector<dravo::Device>>& listen);
// The host unchanged for a port of 0 or less or a host with a port; else host:port, an IPv6
// host in brackets.
std::string lenzZiel(std::string_view host, int64_t port);
std::string probeFehlerKurz(const base::Error* err);
std::string probeFehlerSatz(const base::Error* dravo, const base::Error* cs3,
                            const base::Error* ecos, const base::Error* z21,
                            const base::Error* lenz);
// "if_<kind>_<ip>" with ".", ":" and "-" of the IP as "_".
std::string interfaceID(const dravo::Device& d);
bool sameDiscoveredInterface(const project::Interface& itf, const dravo::Device& d);
std::vector<std::string> defaultStandards(const std::vector<project::Interface>& vorhanden,
                                          const std::vector<std::string>& capabilities);
// Fills the gaps of a record sent for adding (port, name, version, capabilities, transport).
dravo::Device geraetVervollstaendigen(dravo::Device d);
// The interface made from a completed record (its id, roles and status are the caller's).
project::Interface interfaceAusGeraet(const dravo::Device& d);

// Neighbours of later areas; empty ones find nothing or do nothing.
struct SucheNachbarn {
  base::Slot<std::vector<dravo::Device>(base::Duration fenster)> cs3Suchen{"cs3Suchen"};
  base::Slot<std::vector<dravo::Device>(base::Duration fenster)> ecosSuchen{"ecosSuchen"};
  base::Slot<std::vector<dravo::Device>(base::Duration fenster)> lenzSuchen{"lenzSuchen"};
  // Publishes the feedback station list again.
  base::Slot<void()> melderListeAblegen{"melderListeAblegen"};
  // Re-checks the command stations of the driving map; takes the central lock itself.
  base::Slot<void()> karteZentralenPruefen{"karteZentralenPruefen"};
};

class Geraetesuche {
 public:
  Geraetesuche(Server& s, Hardware& hw);
  ~Geraetesuche();
  Geraetesuche(const Geraetesuche&) = delete;
  Geraetesuche& operator=(const Geraetesuche&) = delete;

  // Ends the search at once (every socket it holds is closed) and joins its tasks.
  void stop();
  void registerRoutes(http::ServeMux& mux);
  // The networks the search's sockets are opened through (the hardware's, the surroundings'):
  // stop() ends every wait on them.
  net::Network& sucheNetz() { return netz_; }
  net::Network& umfeldNetz() { return umfeldNetz_; }
  // The state answer's "lastScan".
  void zustandErgaenzen(Zustand& zustand);

  // At most once per server: after 850 ms, one search with the activity and the log lines.
  void StartStartupDiscovery();
  base::Result<std::vector<dravo::Device>> performDeviceScan(base::Duration timeout)
      TALVOR_EXCLUDES(scanMu, s_.mu);
  base::Result<std::vector<dravo::Device>> collectDeviceScan(base::Duration timeout)
      TALVOR_EXCLUDES(scanMu, s_.mu);
  std::vector<dravo::Device> probeConfiguredInterfaces(const std::vector<project::Interface>& itfs)
      TALVOR_EXCLUDES(s_.mu);
  std::vector<dravo::Device> fremdzentralenScan(base::Duration timeout);
  // The Z21 stations that do not answer the Dravo version request within 600 ms.
  std::vector<dravo::Device> ohneDravoGeraete(std::vector<dravo::Device> stationen);
  void enrichNetworkNames(std::vector<dravo::Device>& liste);
  json::List<dravo::Device> lastScanLocked() TALVOR_REQUIRES(s_.mu);

  // --- Handlers ---
  void handleScan(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleProbe(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleInterfaceAdd(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleInterfaceNetwork(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleNetworkInterfaces(http::ResponseWriter& w, http::Request& r);
  void handleNetworkProgIP(http::ResponseWriter& w, http::Request& r);
  void handleNetworkIPCheck(http::ResponseWriter& w, http::Request& r);
  void handleNetworkIPSuggest(http::ResponseWriter& w, http::Request& r);

  SucheNachbarn nachbarn;
  // Replaceable for tests: the Z21 broadcast search (its stations' records), the network
  // settings read and the liveness checks of the address routes.
  std::function<std::vector<dravo::Device>(base::Duration fenster)> z21Suchen;
  std::function<base::Result<dravo::NetInfo>(const std::string& host, base::Duration frist)>
      netzLesen;
  Lebendpruefung leben;

  base::Mutex scanMu{"scanMu", kRangGeraetesuche, base::LockKind::alone};

 private:
  struct Lauf {
    base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(0);
    std::optional<base::Result<std::vector<dravo::Device>>> ergebnis;
  };
  // The record's network name from its settings (types with a network name only).
  void netzNameFuellen(dravo::Device& d);
  void handleInterfaceNetworkRead(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleInterfaceNetworkWrite(http::ResponseWriter& w, http::Request& r)
      TALVOR_EXCLUDES(s_.mu);
  // The trimmed host of an interface, and whether it exists.
  std::pair<std::string, bool> interfaceHost(const std::string& id) TALVOR_EXCLUDES(s_.mu);
  std::string netzSchreibenGesperrt(const std::string& id) TALVOR_EXCLUDES(s_.mu);

  Server& s_;
  Hardware& hw_;
  bool scanRunning TALVOR_GUARDED_BY(scanMu) = false;
  std::shared_ptr<Lauf> scanDone TALVOR_GUARDED_BY(scanMu);
  bool startupScanOnce TALVOR_GUARDED_BY(scanMu) = false;
  json::List<dravo::Device> lastScan_ TALVOR_GUARDED_BY(s_.mu) =
      json::List<dravo::Device>::makeEmpty();
  net::Abbruch abbruch_;
  net::AbbruchNetz netz_;
  net::AbbruchNetz umfeldNetz_;
  // Last member: its tasks end before anything they use is destroyed.
  base::TaskGroup aufgaben_;
};

}  // namespace talvor::server
