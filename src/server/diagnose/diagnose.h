// The server's protocol diagnostics: the frame tap feeding the flight recorder and the live
// capture, and their routes "/api/diagnostics/protocol…" and "/api/diagnostics/flugschreiber".
//
// initProtocolLog (called once by the server's constructor) installs the process-wide frame
// tap and switches it on; from then on every tapped frame goes first to the flight recorder and
// then, while recording is on, to the live capture. The tap holds both by a shared reference,
// so a frame that is being tapped while the server goes away finishes on them; the server
// removes its tap when it is destroyed (unless another server installed its own meanwhile).
//
// Locking: the tap takes only the recorder's and the capture's leaf locks, one after the
// other, never the central lock. interfaceKopie takes the central lock and must not be called
// with it held.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "dravo/frame_tap.h"
#include "project/file.h"
#include "server/diagnose/flugschreiber.h"
#include "server/diagnose/mitschnitt.h"
#include "server/server.h"

namespace talvor::server {

inline constexpr base::Duration kMitschnittPing = std::chrono::seconds(20);

// What the tap feeds, shared between the server and the tap function.
struct protokollAufnahme {
  explicit protokollAufnahme(base::Time erstellt) : flug(erstellt) {}
  // The tap function: must not block.
  void rahmenMerken(dravo::FrameEvent ev);

  protocolLog log;
  flugschreiber flug;
};

class Diagnose {
 public:
  explicit Diagnose(Server& s);
  ~Diagnose();
  Diagnose(const Diagnose&) = delete;
  Diagnose& operator=(const Diagnose&) = delete;

  void initProtocolLog();
  protocolLog& mitschnitt() { return aufnahme_->log; }
  flugschreiber& flug() { return aufnahme_->flug; }

  // A copy of the open project's interface `id`; none when it is not configured.
  std::optional<project::Interface> interfaceKopie(std::string_view id) TALVOR_EXCLUDES(s_.mu);

  void registerRoutes(http::ServeMux& mux);
  void handleProtocol(http::ResponseWriter& w, http::Request& r);
  void handleProtocolRecord(http::ResponseWriter& w, http::Request& r);
  void handleProtocolClear(http::ResponseWriter& w, http::Request& r);
  void handleProtocolStream(http::ResponseWriter& w, http::Request& r);
  void handleFlugschreiber(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

 private:
  Server& s_;
  std::shared_ptr<protokollAufnahme> aufnahme_;
};

}  // namespace talvor::server
