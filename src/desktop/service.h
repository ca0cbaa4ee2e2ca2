// The status service of the window: it polls the local server over HTTP exactly as any other
// client would (the admin token in "X-Dravo-Sirdal-Admin" when there is one), keeps one current
// snapshot, refreshes it in a background loop and offers the few actions the window performs
// through the server: a device search, the browser-session actions, opening a device, choosing
// the main network adapter and the diagnostics report.
//
// The loop refreshes at once on each item of the server's state-change signal and otherwise
// every 30 s; without a signal (a viewer of another process's server) it polls every 3 s. The
// log is fetched every 15 s. Every request is bounded by 7 s and by the caller's context.
//
// The client keeps the server's session cookie "dravo_sirdal_session" and sends it back (it
// talks only to the base address): without a token, each poll would otherwise make a new
// browser session on the server.
//
// Locking: `mu_` guards the snapshot and the caches and is never held over a request;
// `refreshMu_` serialises whole refreshes (it is held over their requests). All public
// methods may be called from any thread. Snapshot() hands out deep copies.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "desktop/snapshot.h"
#include "server/zugriff/rollen.h"
#include "server/zugriff/sitzung.h"
#include "sirdalhost/lokal_http.h"

namespace talvor::desktop {

inline constexpr base::Duration kAnfrageFrist = std::chrono::seconds(7);
inline constexpr base::Duration kTaktMitSignal = std::chrono::seconds(30);
inline constexpr base::Duration kTaktOhneSignal = std::chrono::seconds(3);
inline constexpr base::Duration kLogTakt = std::chrono::seconds(15);
inline constexpr std::string_view kAdminKopf = "X-Dravo-Sirdal-Admin";
inline constexpr std::string_view kSitzungsCookie = "dravo_sirdal_session";

// One HTTP exchange with the local server; its real form is sirdalhost::lokalAbrufen.
using Abrufer = std::function<base::Result<sirdalhost::LokaleAntwort>(
    const base::Context&, const sirdalhost::LokaleAnfrage&)>;

// No session administration for this window (no admin token, or the route is missing).
inline constexpr base::ErrorKind errSitzungenNichtVerfuegbar{
    "Browser-Sitzungsverwaltung nicht verfügbar"};

// The answer of GET /api/sirdal/sessions.
struct browserSessionsResponse {
  json::List<server::BrowserSession> sessions;
  int64_t connected = 0;
  int64_t remote = 0;
  int64_t editors = 0;
  server::AccessPolicy policy;
};
TALVOR_JSON_DECLARE(browserSessionsResponse);

// "Die Oberfläche kann noch nicht geöffnet werden — der Sirdal ist nicht bereit: %w".
base::Error nichtBereit(const base::Error& ursache);

// Writes the browser part of a snapshot from a session list.
void applyBrowserSessions(Snapshot& snapshot, const browserSessionsResponse& response);

// A snapshot together with the error of the action that produced it.
struct SnapshotErgebnis {
  desktop::Snapshot snapshot;
  std::optional<base::Error> fehler;
};

struct ServiceUmgebung {
  base::Clock* clock = nullptr;  // the real clock when null
  Abrufer abrufer;               // sirdalhost::lokalAbrufen when empty
};

class Service {
 public:
  // `adminToken` may be empty (a viewer).
  Service(std::string_view baseURL, bool hostOwned, std::optional<base::Error> startupErr,
          std::string_view adminToken = "", ServiceUmgebung u = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Before Start: the server's state-change signal (the nil channel for none).
  void WatchStateGeaendert(base::Chan<base::Unit> signal) TALVOR_EXCLUDES(mu_);
  // Starts the refresh loop on the first call only.
  void Start(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  // Ends the loop (when it was started) and waits for it.
  void Stop() TALVOR_EXCLUDES(mu_);

  desktop::Snapshot Snapshot() const TALVOR_EXCLUDES(mu_);
  SnapshotErgebnis RefreshDevices(const base::Context& ctx) TALVOR_EXCLUDES(mu_, refreshMu_);
  base::Result<void> CheckSirdal(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  std::string SirdalURL() const { return baseURL_; }
  base::Result<std::string> SupportReport() const TALVOR_EXCLUDES(mu_);

  SnapshotErgebnis KickBrowserSession(const base::Context& ctx, std::string_view id)
      TALVOR_EXCLUDES(mu_);
  SnapshotErgebnis AllowBrowserSession(const base::Context& ctx, std::string_view id)
      TALVOR_EXCLUDES(mu_);
  SnapshotErgebnis SetHauptadapter(const base::Context& ctx, std::string_view name)
      TALVOR_EXCLUDES(mu_, refreshMu_);

  using Oeffner = std::function<base::Result<void>(const std::string& adresse)>;
  // Opens a device row: its own web page in the default browser, else the browser application
  // (an open local one is asked to show it through /api/ui/zeige).
  base::Result<void> GeraetOeffnen(const base::Context& ctx, std::string_view rowId,
                                   const Oeffner& oeffneGeraeteseite, const Oeffner& oeffneTalvor,
                                   const std::function<bool()>& nachVorne) TALVOR_EXCLUDES(mu_);

  base::Result<void> refresh(const base::Context& ctx, bool scan) TALVOR_EXCLUDES(mu_, refreshMu_);
  base::Result<server::StateResponse> fetchState(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  base::Result<browserSessionsResponse> fetchBrowserSessions(const base::Context& ctx)
      TALVOR_EXCLUDES(mu_);

 private:
  base::Clock& clock() const { return *clock_; }
  base::Time jetzt() const { return clock_->now().utc(); }

  // One request to the base address with the admin header and the session cookie.
  base::Result<sirdalhost::LokaleAntwort> senden(const base::Context& ctx,
                                                 sirdalhost::LokaleAnfrage anfrage, size_t grenze)
      TALVOR_EXCLUDES(mu_);
  void authorizeInternal(sirdalhost::LokaleAnfrage& anfrage) const TALVOR_EXCLUDES(mu_);

  void refreshLoop(const base::Context& ctx, base::Chan<base::Unit> signal);
  base::Result<void> refreshLocked(const base::Context& ctx, bool scan) TALVOR_REQUIRES(refreshMu_)
      TALVOR_EXCLUDES(mu_);
  void refreshLogs(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  base::Result<std::vector<std::string>> fetchLogs(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  base::Result<void> callScan(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  base::Result<void> callHardwareOnline(const base::Context& ctx) TALVOR_EXCLUDES(mu_);
  void setScanning(bool an) TALVOR_EXCLUDES(mu_);
  void setFailure(const base::Error& e) TALVOR_EXCLUDES(mu_);

  base::Result<void> postBrowserAction(const base::Context& ctx, std::string_view path,
                                       std::string_view id) TALVOR_EXCLUDES(mu_);
  SnapshotErgebnis browserAktion(const base::Context& ctx, std::string_view path,
                                 std::string_view id) TALVOR_EXCLUDES(mu_);
  void updateBrowserSessions(const std::string& browserError,
                             const browserSessionsResponse& response) TALVOR_EXCLUDES(mu_);
  base::Result<void> zeigeInTalvor(const base::Context& ctx, std::string_view art,
                                   std::string_view id) TALVOR_EXCLUDES(mu_);

  base::Clock* clock_;
  Abrufer abrufer_;
  const std::string baseURL_;
  const std::string adminToken_;
  const bool hostOwned_;
  const std::optional<base::Error> startupErr_;

  base::Mutex refreshMu_{"desktop.refreshMu", 60};
  mutable base::Mutex mu_{"desktop.mu", 1000};
  desktop::Snapshot snapshot_ TALVOR_GUARDED_BY(mu_);
  std::string stateETag_ TALVOR_GUARDED_BY(mu_);
  server::StateResponse lastState_ TALVOR_GUARDED_BY(mu_);
  bool stateGeladen_ TALVOR_GUARDED_BY(mu_) = false;
  std::string sessionsETag_ TALVOR_GUARDED_BY(mu_);
  browserSessionsResponse lastSessions_ TALVOR_GUARDED_BY(mu_);
  json::List<std::string> logs_ TALVOR_GUARDED_BY(mu_);
  std::string cookie_ TALVOR_GUARDED_BY(mu_);  // "name=value" as the server set it
  base::Chan<base::Unit> stateSignal_ TALVOR_GUARDED_BY(mu_);
  bool gestartet_ TALVOR_GUARDED_BY(mu_) = false;

  std::shared_ptr<base::TaskGroup> loop_ TALVOR_GUARDED_BY(mu_);
};

}  // namespace talvor::desktop
