// Support requests on the portal's customer portal: the overview with the portal's options and
// the account's requests, a new request (optionally with the track plan, backed up first, and
// a screenshot), and the conversation of one request (answers with a picture, close, share the
// plan, fetch a picture). Every portal refusal is worded by `supportPortalAbsage`.
//
// Handlers run in their request's task and never hold the central lock while the portal is
// asked. One new request or answer is sent at a time for the whole server.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "server/baustand.h"

namespace talvor::http {
class ServeMux;
class ResponseWriter;
class Request;
}  // namespace talvor::http

namespace talvor::server {

class Server;

// A refusal with the reply for the browser.
struct supportAbsage {
  int Status = 0;
  std::string Code;
  std::string Text;
};

struct supportKategorie {
  int64_t ID = 0;
  std::string Name{};
  std::string NameEn{};
};
TALVOR_JSON_DECLARE(supportKategorie);

struct supportGrenzen {
  int64_t Betreff = 0;
  int64_t Beschreibung = 0;
  int64_t Kommentar = 0;
  int64_t Version = 0;
  int64_t AnhangBytes = 0;
  int64_t Anhaenge = 0;
  json::List<std::string> AnhangTypen{};
};
TALVOR_JSON_DECLARE(supportGrenzen);

inline constexpr size_t kSupportBildMax = 512000;

// The text of a refusal (its code, ": ", its text) as an error carrying it.
base::Error supportFehler(int status, std::string code, std::string text);
// The refusal in the error's chain, or null.
const supportAbsage* alsSupportAbsage(const base::Error& e);
// The wording of a failed support call to the portal.
supportAbsage supportPortalAbsage(const base::Error& e);
// The version text sent with requests, cut to `limit` characters when that is above 0.
std::string supportVersion(int64_t limit, const baustand& bau = dieserBau());
// The customer portal's web address for a base address of the API.
std::string portalWebBasis(std::string_view basis);
std::string supportTicketLink(std::string_view basis, int64_t id);
// None when the bytes pass as a screenshot (PNG or JPEG up to 500 KB), else the refusal.
std::optional<supportAbsage> supportBildPruefen(std::string_view bytes);

class Support {
 public:
  explicit Support(Server& s);
  Support(const Support&) = delete;
  Support& operator=(const Support&) = delete;

  void registerSupportRoutes(http::ServeMux& mux);
  void registerSupportVerlaufRoutes(http::ServeMux& mux);

  struct Plan {
    bool moeglich = false;
    std::string name;
    std::string grund;
  };
  Plan supportPlanMoeglich();

 private:
  void handleStand(http::ResponseWriter& w, http::Request& r);
  void handleAnfrage(http::ResponseWriter& w, http::Request& r);
  void handleTicket(http::ResponseWriter& w, http::Request& r);
  void handleAntwort(http::ResponseWriter& w, http::Request& r);
  void handleSchliessen(http::ResponseWriter& w, http::Request& r);
  void handleFreigabe(http::ResponseWriter& w, http::Request& r);
  void handleAnhang(http::ResponseWriter& w, http::Request& r);

  Server& s_;
  // Taken by a new request or an answer while it is sent.
  std::atomic<bool> sendet_{false};
};

}  // namespace talvor::server
