// The access part of the server: the browser-session registry, the session guard in front of
// the request multiplexer, the "/api/access/..." routes and the rejection log.
//
// The session guard, for every API request of a browser: refuses writes another web site
// triggered (403 "cross_site_denied"; the session is not touched), touches the browser's
// session (which may set its cookie), refuses blocked browsers (403 "session_kicked") and
// sessions whose capabilities do not reach the path's rule (403 "permission_denied"), and puts
// the session view into the request's context for currentBrowserSession. Exempt, without a
// session: "/api/sirdal/ping", "/api/sirdal/heartbeat", "/api/sirdal/disconnect", paths below
// "/api/sirdal/sessions", the status window's admin token, and every path outside "/api/".
//
// A request counts as triggered by another site when its "Sec-Fetch-Site" says "cross-site";
// with "same-site" (a page on another port of this computer, say) or without that header it is
// judged by its "Origin" (else "Referer") against its "Host", and "same-site" naming neither
// counts as foreign too. Such a request gets no capability above "observe", whatever its
// method: its writes, GETs that change state ("/api/project/load") and whatever needs more
// than "observe" are refused as cross-site before the session is touched.
//
// Refusals are logged through the rejection log, whose brake folds repeats; its collector runs
// on a one-shot timer of the server's clock.
//
// Locking: nothing here takes the central lock; the registry takes its own. Log lines are
// written after the registry's lock is released.
#pragma once

#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/http/handler.h"
#include "base/mutex.h"
#include "server/zugriff/sitzung.h"
#include "server/server.h"

namespace talvor::server {

// The view the session guard put into the request; none for requests it let pass unchecked.
std::optional<BrowserSession> currentBrowserSession(const http::Request& r);

// The capability table: whether the session may make this request.
bool sessionAllowedForRequest(std::string_view path, std::string_view method,
                              const BrowserSession& session);
// A request that another site triggered, whatever its method.
bool fremdAusgeloest(const http::Request& r);
// A write (or a GET that changes state) that another site triggered.
bool crossSiteSchreibzugriff(const http::Request& r);

// The three refusals: 403 JSON with Cache-Control "no-store".
void writePermissionDenied(http::ResponseWriter& w, std::string_view path,
                           const BrowserSession& session);
void writeSessionBlocked(http::ResponseWriter& w);
void writeCrossSiteDenied(http::ResponseWriter& w);

// The action names of the rejection log and the printable forms of untrusted texts.
std::string abweisungAktion(std::string_view path);
std::string abweisungDruckbar(std::string_view text, size_t limit);
std::string abweisungHerkunft(const http::Request& r);

class Zugriff {
 public:
  explicit Zugriff(Server& s);
  ~Zugriff();
  Zugriff(const Zugriff&) = delete;
  Zugriff& operator=(const Zugriff&) = delete;

  browserSessionRegistry& browserSessions() { return *sitzungen_; }

  http::Handler sessionGuard(http::Handler next);
  // True for a session on this computer with "admin"; otherwise answers the refusal.
  bool requireLocalAdministrator(http::ResponseWriter& w, const http::Request& r);

  // The paths "/api/access/..." of the access group ("/api/access/network" belongs to the
  // LAN-access part).
  void registerAccessRoutes(http::ServeMux& mux);

  void abweisungProtokollieren(const http::Request& r, std::string_view reason,
                               const BrowserSession& session);
  void passwortFehlversuchProtokollieren(const http::Request& r, const base::Error& error,
                                         const BrowserSession& session);

  void handleAccessMe(http::ResponseWriter& w, http::Request& r);
  void handleAccessSessions(http::ResponseWriter& w, http::Request& r);
  void handleAccessRole(http::ResponseWriter& w, http::Request& r);
  void handleAccessPolicy(http::ResponseWriter& w, http::Request& r);
  void handleAccessPassword(http::ResponseWriter& w, http::Request& r);
  void handleAccessUnlock(http::ResponseWriter& w, http::Request& r);

 private:
  // (write now, suppressed count)
  std::pair<bool, int> abweisungBremsen(std::string_view klasse, std::string_view reason,
                                        std::string_view sender);
  void abweisungSammelUhr();
  void abweisungSammelLoggen(const std::vector<abweisungSammelZeile>& zeilen);

  Server& s_;
  std::unique_ptr<browserSessionRegistry> sitzungen_;

  // The collector's timer; a run after destruction began does nothing.
  struct Uhr;
  std::shared_ptr<Uhr> uhr_;
};

}  // namespace talvor::server
