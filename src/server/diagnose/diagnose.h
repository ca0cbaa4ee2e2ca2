// The server's protocol diagnostics: the frame tap feeding the flight recorder and the live
// capture, and their routes "/api/diagnostics/protocol…" and "/api/diagnostics/flugschreiber".
//
// initProtocolLog (called once by the server's constructor) installs the process-wide frame
// tap and switches it on; from then on every tapped frame goes first to the flight recorder and
// then, while recording is on, to the live capture. The tap holds both by a shared reference,
// so a frame that is being tapped while the server goes away finishes on them; the server
// removes its tap when it is destroyed (unless another server installed its own meanwhile).
//
// initVerbindungsakten (called by the constructor right after it) makes the store of connection
// records with its file and loads it; its routes are "/api/diagnostics/verbindungen" and the
// diagnostics package "/api/diagnostics/paket". stop() ends the store's tasks.
//
// Locking: the tap takes only the recorder's and the capture's leaf locks, one after the
// other, never the central lock. interfaceKopie takes the central lock and must not be called
// with it held.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/slot.h"
#include "dravo/frame_tap.h"
#include "project/file.h"
#include "server/diagnose/akten.h"
#include "server/diagnose/flugschreiber.h"
#include "server/diagnose/mitschnitt.h"
#include "server/server.h"

namespace talvor::server {

inline constexpr base::Duration kMitschnittPing = std::chrono::seconds(20);

// What the tap feeds, shared between the server and the tap function.
struct protokollAufnahme {
  explicit protokollAufnahme(base::Clock& u) : uhr(u), flug(u.now()) {}
  // The tap function: must not block. The frame is stamped with the server's clock, the one
  // the connection records cut their window of raw frames with.
  void rahmenMerken(dravo::FrameEvent ev);

  base::Clock& uhr;
  protocolLog log;
  flugschreiber flug;
};

// What the package and the program facts take from the areas around: the safety watches'
// facts and log readers, the module bus's event counts. Empty ones give empty values.
struct DiagnoseNachbarn {
  base::Slot<json::Value()> wachtFakten{"wachtFakten"};
  base::Slot<json::Value()> paketHaengerAbzug{"paketHaengerAbzug"};
  // The previous run's crash log: its tail and the lines of its last crash report.
  base::Slot<std::pair<std::vector<std::string>, std::vector<std::string>>()> paketStderrDavor{
      "paketStderrDavor"};
  // The tail of a log file in the watch folder.
  base::Slot<std::vector<std::string>(const std::string& datei)> paketStderr{"paketStderr"};
  base::Slot<json::Value()> unbekannteGeraeteEvents{"unbekannteGeraeteEvents"};
  base::Slot<json::Value()> ostrelWiederholungen{"ostrelWiederholungen"};
};

// One device whose current health the package reads.
struct geraetZiel {
  std::string id, host;
};

class Diagnose {
 public:
  explicit Diagnose(Server& s);
  ~Diagnose();
  Diagnose(const Diagnose&) = delete;
  Diagnose& operator=(const Diagnose&) = delete;

  void initProtocolLog();
  void initVerbindungsakten();
  // The store of connection records; null before initVerbindungsakten.
  verbindungsAkten* akten() { return akten_.get(); }
  void stop();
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
  void handleVerbindungen(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handlePaket(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  // The program facts (also in "/api/diagnostics/log").
  json::Value diagnoseFakten() TALVOR_EXCLUDES(s_.mu);
  // The current health of each device, read in parallel, keyed by interface id.
  json::Value geraeteStaendeHolen(const std::vector<geraetZiel>& ziele);

  DiagnoseNachbarn nachbarn;

 private:
  Server& s_;
  std::shared_ptr<protokollAufnahme> aufnahme_;
  std::unique_ptr<verbindungsAkten> akten_;
};

}  // namespace talvor::server
