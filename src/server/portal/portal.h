// The portal part of the server: the account held under the central lock (loaded once at
// start, written on every change after the lock is released), the usage report every portal
// call with a token feeds, sign-out, the hello block, and the device sign-in with its polling
// task (one per run, in this part's task group, joined by stop()).
//
// No portal call runs with the central lock held; reads are copies taken under it and changes
// are read-change-store in one hold, the file write, the log line and the hello push after.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/chan.h"
#include "base/context.h"
#include "base/json.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "server/portal/client.h"
#include "server/portal/konto.h"
#include "server/portal/support.h"
#include "server/server.h"

namespace talvor::server {

// One device sign-in run.
struct portalAnmeldung {
  std::string UserCode{};
  std::string URL{};
  int64_t Intervall = 0;
  base::Time Ablauf{};
  std::string Fehler;  // guarded by the central lock
  std::string deviceCode{};
  base::Chan<base::Unit> abbruch = base::Chan<base::Unit>::make();
  void stoppen() { abbruch.closeOnce(); }
};

// The reply of "/auth/device-code".
struct portalCodeAntwort {
  std::string DeviceCode{};
  std::string UserCode{};
  std::string URL{};
  std::string URLKomplett{};
  int64_t Intervall = 0;
  int64_t GueltigSek = 0;
};

// A code reply without a device or user code fails; a missing complete address becomes the plain
// one, an interval under 1 becomes 5 and a validity under 1 becomes 600.
base::Result<portalCodeAntwort> portalCodePruefen(portalCodeAntwort a);

struct PortalStand {
  bool Angemeldet = false;
  std::string Name{};
  std::string Seit{};
  std::string Geraet{};
  std::string UserCode{};
  std::string URL{};
  int64_t Intervall = 0;
  bool Wartet = false;
  std::string Fehler{};
  std::string KontoWechsel{};
  std::string GueltigBis{};
  bool Abgelaufen = false;
};
TALVOR_JSON_DECLARE(PortalStand);

class Portal {
 public:
  explicit Portal(Server& s);
  ~Portal();
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;

  void registerRoutes(http::ServeMux& mux);
  // Ends the current run and joins its polling task.
  void stop();

  // Start-up: the account from the file, stored in the server, written back.
  void LoadPortalKonto() TALVOR_EXCLUDES(s_.mu);
  portalKonto portalKontoLesen() TALVOR_EXCLUDES(s_.mu);
  base::Result<void> portalKontoSchreiben(const portalKonto& k) TALVOR_EXCLUDES(s_.mu);
  void portalNutzungMelden(int status) TALVOR_EXCLUDES(s_.mu);
  json::Value portalHelloBlock() TALVOR_EXCLUDES(s_.mu);
  PortalStand portalStand() TALVOR_EXCLUDES(s_.mu);
  void portalLaufBeenden() TALVOR_EXCLUDES(s_.mu);

  // A client for this program's portal; with the usage report or without it.
  portalClient client(bool mitNutzung);
  const PortalOrt& ort() const { return ort_; }
  // The support requests on the customer portal.
  Support& support() { return *support_; }

  // Test seams: the keyring, and the program's own start-up without one.
  void schluesselbundSetzen(std::unique_ptr<Schluesselbund> b) { bund_ = std::move(b); }
  void kontoPfadSetzen(std::string pfad) TALVOR_EXCLUDES(s_.mu);

  // Sign-in.
  struct AnmeldeAntwort {
    int status = 200;
    std::string text;  // the plain text of a refusal
  };
  AnmeldeAntwort anmelden(const base::Context& anfrage) TALVOR_EXCLUDES(s_.mu);
  // Makes the run of a code reply current and starts its polling task.
  AnmeldeAntwort laufBeginnen(const portalCodeAntwort& code) TALVOR_EXCLUDES(s_.mu);
  void portalWarten(std::shared_ptr<portalAnmeldung> lauf, const base::Context& ctx)
      TALVOR_EXCLUDES(s_.mu);
  struct TokenAntwort {
    int64_t UserID = 0;
    std::string State;
    std::string Name;
    std::string Token;
    int64_t GueltigSek = 0;
  };
  void portalAnmeldungGeglueckt(const std::shared_ptr<portalAnmeldung>& lauf, const TokenAntwort& t)
      TALVOR_EXCLUDES(s_.mu);
  void portalAnmeldungGescheitert(const std::shared_ptr<portalAnmeldung>& lauf, const std::string& text)
      TALVOR_EXCLUDES(s_.mu);
  void abmelden() TALVOR_EXCLUDES(s_.mu);
  std::string geraeteBezeichnung() TALVOR_EXCLUDES(s_.mu);

  // Test seam: where the polling task asks for the token; empty: the portal over HTTPS.
  std::function<base::Result<TokenAntwort>(const base::Context&, const std::string& deviceCode)>
      tokenQuelle;

  // Pushes the hello when it changed; filled by the server's wiring.
  base::Slot<void()> helloPush{"portalHelloPush"};

 private:
  Server& s_;
  PortalOrt ort_;
  std::unique_ptr<Schluesselbund> bund_;
  std::once_flag warnung_;
  std::string portalPfad TALVOR_GUARDED_BY(s_.mu);
  portalKonto konto_ TALVOR_GUARDED_BY(s_.mu);
  std::shared_ptr<portalAnmeldung> portalLauf TALVOR_GUARDED_BY(s_.mu);
  std::unique_ptr<Support> support_;
  base::TaskGroup tasks_;
};

}  // namespace talvor::server
