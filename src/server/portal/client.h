// The portal's REST client: requests over HTTPS with JSON bodies, built at each place of use
// from the base address, the trusted authorities and an optional usage report. It keeps no
// sign-in state; every call takes the bearer token.
//
// Each call sends with a time limit of 20 s for the whole exchange (the caller's context may
// end it sooner), reports the reply's status to `nutzung` before the body is read (only when
// the token is not blank), reads the body up to the call's limit and fails with "Portal:
// Antwort länger als %d Bytes" when it is longer (a cut body is never taken as the answer).
// A status outside 200..299 is a `portalFehler` (found again with `alsPortalFehler`).
//
// No call may be made with the central lock held: the usage report takes it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace talvor::http {
class ResponseWriter;
}

namespace talvor::server {

inline constexpr base::Duration kPortalZeit = std::chrono::seconds(20);
inline constexpr size_t kPortalGetMax = 524288;
inline constexpr size_t kPortalAufrufMax = 65536;
// The portal's base address unless the setting "TALVOR_PORTAL_BASIS" names another.
inline constexpr std::string_view kPortalBasisStandard = "https://portal.kaspen.de/api/v1";

struct portalFehler {
  int Status = 0;
  std::string Kennung{};
  std::string Rumpf{};
  std::string text() const;
};

// The refusal of a reply with `status` and `body`: the id is the body's string member "error".
portalFehler portalFehlerLesen(int status, std::string_view body, bool rumpfBehalten);
base::Error portalFehlerError(portalFehler f);
// The portal refusal in the error's chain, or null.
const portalFehler* alsPortalFehler(const base::Error& e);

using PortalAbfrage = std::map<std::string, std::vector<std::string>>;
// Decodes a reply body into the caller's value.
using PortalZiel = std::function<base::Result<void>(std::string_view body)>;

template <class T>
PortalZiel portalZiel(T& ziel) {
  return [&ziel](std::string_view body) { return json::unmarshal(body, ziel); };
}

// Where the portal is and whom to trust there; read once at start.
struct PortalOrt {
  std::string basis{kPortalBasisStandard};
  std::string zertifikatStelle;  // extra PEM file of trusted authorities; "": the system's
  std::string version;           // the program's version for the User-Agent
};

struct portalClient {
  PortalOrt ort;
  std::function<void(int status)> nutzung{};
  base::Duration frist = kPortalZeit;

  base::Result<void> get(const base::Context& ctx, const std::string& pfad,
                         const PortalAbfrage& abfrage, const std::string& token,
                         const PortalZiel& ziel = {}) const;
  struct Roh {
    std::string body;
    std::string contentType;
  };
  base::Result<Roh> getRoh(const base::Context& ctx, const std::string& pfad,
                           const PortalAbfrage& abfrage, const std::string& token,
                           size_t limit) const;
  // `wert`: the request value already encoded as JSON (none: no body); an encoding failure of
  // the caller's value is returned before anything is sent.
  base::Result<void> jsonAufruf(const base::Context& ctx, const std::string& methode,
                                const std::string& pfad,
                                const std::optional<base::Result<std::string>>& wert,
                                const std::string& token, const PortalZiel& ziel = {}) const;
  struct DateiErgebnis {
    int status = 0;  // 0: no reply came
    std::optional<base::Error> fehler;
  };
  DateiErgebnis postDatei(const base::Context& ctx, const std::string& pfad,
                          const std::map<std::string, std::string>& felder,
                          const std::string& dateiFeld, const std::string& dateiName,
                          std::string_view datei, const std::string& token,
                          const PortalZiel& ziel = {}) const;
  base::Result<void> loeschen(const base::Context& ctx, const std::string& pfad,
                              const std::string& token) const;

  std::vector<std::pair<std::string, std::string>> portalKopf(const std::string& token) const;
  void melde(int status, const std::string& token) const;
};

// "?" and the query in form encoding (keys ascending); "" for an empty query.
std::string portalAbfrageText(const PortalAbfrage& abfrage);

// The multipart body of `postDatei` for the given boundary.
std::string portalFormular(const std::string& grenze, const std::map<std::string, std::string>& felder,
                           const std::string& dateiFeld, const std::string& dateiName,
                           std::string_view datei);

// What the user reads about in a failed portal call: the service the page asked for, in its two
// cases ("Die Bilddatenbank" / "der Bilddatenbank"), and whether an unreachable portal is
// described with its cause (the pictures' texts) or with what the user can do about it.
struct portalDienst {
  const char* wer;
  const char* wessen;
  bool mitUrsache;
};
inline constexpr portalDienst kBilddatenbank{"Die Bilddatenbank", "der Bilddatenbank", true};
inline constexpr portalDienst kKaspenPortal{"Das Kaspen-Portal", "des Kaspen-Portals", false};

// The text of a failed portal call that is no refusal of the portal's own, in the user's words.
std::string portalFehlerText(const base::Error& e, const portalDienst& dienst);

// The browser's reply for a failed portal call.
void portalDurchreichen(http::ResponseWriter& w, const base::Error& e,
                        const portalDienst& dienst = kBilddatenbank);

}  // namespace talvor::server
