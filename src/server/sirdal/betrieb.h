// The server's activity for the status window, the host's shutdown handler and the window's
// file dialog, the admin-token check, and the routes under "/api/sirdal/".
//
// Activity: trackSirdalActivity marks the server busy with a text for people and returns an
// end function that ends it once (later calls are harmless; it may be called from any task).
// Overlapping activities show the latest until the latest ends. markSirdalStopping switches to
// "stopping" for good: no activity end leaves it.
//
// Admin token: only a request from a loopback address whose header X-Dravo-Sirdal-Admin
// equals this run's token (white space trimmed, compared in constant time) has it.
//
// Locking: the status fields, the handlers and the counter are guarded by the central lock
// `mu`, held only for the assignments; every method here takes it itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http/handler.h"
#include "base/json_record.h"
#include "server/server.h"

namespace talvor::server {

class Zustand;

// The server status record (the "sirdal" key of the state answer).
struct SirdalRuntime {
  std::string status;    // "ready", "busy" or "stopping"
  std::string activity;  // for people
  std::string since;     // local time of the last change, "hh:mm:ss"
  int browserClients = 0;
};
TALVOR_JSON_DECLARE(SirdalRuntime);

inline constexpr std::string_view kSirdalAdminHeader = "X-Dravo-Sirdal-Admin";

class SirdalBetrieb {
 public:
  using ShutdownHandler = std::function<void()>;
  using FilePicker = std::function<base::Result<std::string>(
      std::string_view title, std::string_view filterName, std::string_view filterPattern)>;
  using EndFunction = std::function<void()>;

  explicit SirdalBetrieb(Server& s);

  void SetShutdownHandler(ShutdownHandler h) TALVOR_EXCLUDES(s_.mu);
  bool hatShutdownHandler() TALVOR_EXCLUDES(s_.mu);
  void SetNativeFilePicker(FilePicker p) TALVOR_EXCLUDES(s_.mu);
  FilePicker nativeFilePicker() TALVOR_EXCLUDES(s_.mu);

  EndFunction trackSirdalActivity(std::string_view text) TALVOR_EXCLUDES(s_.mu);
  uint64_t beginSirdalActivity(std::string_view text) TALVOR_EXCLUDES(s_.mu);
  void finishSirdalActivity(uint64_t n) TALVOR_EXCLUDES(s_.mu);
  // The shutdown handler, or an empty function when none is registered.
  ShutdownHandler markSirdalStopping() TALVOR_EXCLUDES(s_.mu);
  SirdalRuntime sirdalRuntimeSnapshot() TALVOR_EXCLUDES(s_.mu);

  bool hasValidSirdalToken(const http::Request& r) const;
  // Answers 403 (not this computer) or 401 (no valid token) itself and returns false then.
  bool requireSirdalToken(http::ResponseWriter& w, const http::Request& r) const;

  // Reads {"id"} (at most 32768 bytes); answers 400 itself and returns nothing on failure.
  std::optional<std::string> readSessionActionID(http::ResponseWriter& w, http::Request& r);

  void handleSirdalPing(http::ResponseWriter& w, http::Request& r);
  void handleSirdalHeartbeat(http::ResponseWriter& w, http::Request& r);
  void handleSirdalDisconnect(http::ResponseWriter& w, http::Request& r);
  void handleSirdalSessions(http::ResponseWriter& w, http::Request& r);
  void handleSirdalSessionKick(http::ResponseWriter& w, http::Request& r);
  void handleSirdalSessionAllow(http::ResponseWriter& w, http::Request& r);

  // The state answer carries the status under "sirdal".
  void zustandErgaenzen(Zustand& zustand);

  // Puts this area's routes on the multiplexer (route group "access").
  void registerRoutes(http::ServeMux& mux);

 private:
  Server& s_;
  SirdalRuntime runtime_ TALVOR_GUARDED_BY(s_.mu);
  uint64_t sirdalActivitySeq_ TALVOR_GUARDED_BY(s_.mu) = 0;
  ShutdownHandler shutdownHandler_ TALVOR_GUARDED_BY(s_.mu);
  FilePicker nativeFilePicker_ TALVOR_GUARDED_BY(s_.mu);
};

}  // namespace talvor::server
