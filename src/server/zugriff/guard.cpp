// The session guard, its refusal answers and the cross-site test.
#include "base/context.h"
#include "base/gcc_restrict.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/zugriff/zugriff.h"
#include "server/antwort.h"

namespace talvor::server {

namespace {

const base::ContextKey browserSessionContextKey{"browserSession"};

}  // namespace

struct AccessDeniedAntwort {
  AccessCapabilities capabilities;
  std::string code;
  std::string message;
  bool ok = false;
  std::string role;
};
TALVOR_JSON_DECLARE(AccessDeniedAntwort);
TALVOR_JSON_FIELDS(AccessDeniedAntwort, TALVOR_FIELD(capabilities, "capabilities"),
                   TALVOR_FIELD(code, "code"), TALVOR_FIELD(message, "message"),
                   TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(role, "role"));

struct AccessAbweisungAntwort {
  std::string code;
  std::string message;
  bool ok = false;
};
TALVOR_JSON_DECLARE(AccessAbweisungAntwort);
TALVOR_JSON_FIELDS(AccessAbweisungAntwort, TALVOR_FIELD(code, "code"),
                   TALVOR_FIELD(message, "message"), TALVOR_FIELD(ok, "ok"));

namespace {

template <class T>
void verweigern(http::ResponseWriter& w, const T& body) {
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, body, 403);
}

bool ohnePruefung(std::string_view path) {
  return path == "/api/sirdal/ping" || path == "/api/sirdal/heartbeat" ||
         path == "/api/sirdal/disconnect" || path.starts_with("/api/sirdal/sessions") ||
         !path.starts_with("/api/");
}

// Host and port of an absolute URL, lower-cased, without user info; none when it has none.
std::optional<std::pair<std::string, std::string>> schemaUndAutoritaet(std::string_view url) {
  size_t trenn = url.find("://");
  if (trenn == std::string_view::npos || trenn == 0) return std::nullopt;
  std::string schema = kleinASCII(url.substr(0, trenn));
  std::string_view rest = url.substr(trenn + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return std::nullopt;
  return std::make_pair(schema, kleinASCII(rest));
}

// -Wrestrict in the Release build: a GCC 12 false positive (GCC bugs 105329, 105651).
TALVOR_GCC_RESTRICT_FEHLALARM_BEGIN
std::string ohneStandardPort(std::string autoritaet, std::string_view schema) {
  std::string_view port = schema == "https" ? ":443" : schema == "http" ? ":80" : "";
  if (!port.empty() && autoritaet.ends_with(port))
    autoritaet.resize(autoritaet.size() - port.size());
  return autoritaet;
}
TALVOR_GCC_RESTRICT_FEHLALARM_END

bool fremdeHerkunft(std::string_view url, std::string_view host) {
  auto sa = schemaUndAutoritaet(url);
  if (!sa) return true;
  std::string h = kleinASCII(base::trimSpace(host));
  if (h.empty()) return true;
  return ohneStandardPort(sa->second, sa->first) != ohneStandardPort(h, sa->first);
}

}  // namespace

std::optional<BrowserSession> currentBrowserSession(const http::Request& r) {
  const BrowserSession* s = r.context().value<BrowserSession>(browserSessionContextKey);
  if (!s) return std::nullopt;
  return *s;
}

namespace {

// Routes whose GET changes state: a GET there is a write for the cross-site check.
bool aendertMitGet(std::string_view path) { return path == "/api/project/load"; }

bool schreibend(const http::Request& r) {
  if (r.method == "GET") return aendertMitGet(r.url.path);
  return r.method != "HEAD" && r.method != "OPTIONS";
}

// What a request may do at most when another site triggered it: observe.
BrowserSession nurBeobachten(BrowserSession view) {
  view.capabilities = AccessCapabilities{.observe = true};
  return view;
}

}  // namespace

bool fremdAusgeloest(const http::Request& r) {
  std::string fetch = r.header.get("Sec-Fetch-Site");
  std::string_view f = base::trimSpace(fetch);
  if (base::equalFoldASCII(f, "cross-site")) return true;
  // "same-site" also covers a page on another port of this computer: like a request without
  // fetch metadata it counts as this server's only when its page names this host and port.
  const bool gleicheSite = base::equalFoldASCII(f, "same-site");
  if (!f.empty() && !gleicheSite) return false;
  std::string origin = r.header.get("Origin");
  if (std::string_view o = base::trimSpace(origin); !o.empty())
    return o == "null" || fremdeHerkunft(o, r.host);
  std::string referer = r.header.get("Referer");
  if (std::string_view ref = base::trimSpace(referer); !ref.empty())
    return fremdeHerkunft(ref, r.host);
  // No page named: a client that is no browser, unless the browser said it came from another
  // origin of the site.
  return gleicheSite;
}

bool crossSiteSchreibzugriff(const http::Request& r) { return schreibend(r) && fremdAusgeloest(r); }

void writePermissionDenied(http::ResponseWriter& w, std::string_view path,
                           const BrowserSession& session) {
  AccessDeniedAntwort d;
  d.capabilities = session.capabilities;
  d.code = "permission_denied";
  if (path == "/api/shutdown")
    d.message = "Nur ein Browser auf dem Anlagenrechner darf Dravo-Talvor beenden.";
  else if (path == "/api/trackplan")
    d.message = "Für diesen Browser ist das Bearbeiten des Gleisbilds nicht freigegeben.";
  else
    d.message = "Dieser Browser darf diese Funktion nicht verwenden.";
  d.role = session.role;
  verweigern(w, d);
}

void writeSessionBlocked(http::ResponseWriter& w) {
  verweigern(
      w, AccessAbweisungAntwort{
             "session_kicked", "Diese Browser-Verbindung wurde von Dravo-Talvor getrennt.", false});
}

void writeCrossSiteDenied(http::ResponseWriter& w) {
  verweigern(w, AccessAbweisungAntwort{
                    "cross_site_denied",
                    "Anfragen fremder Webseiten an Dravo-Talvor sind nicht erlaubt.", false});
}

http::Handler Zugriff::sessionGuard(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    const std::string& path = r.url.path;
    if (ohnePruefung(path) || adminTokenGueltig(r, s_.sirdalAdminToken)) {
      next(w, r);
      return;
    }
    // Whatever its method, a request of another site may only observe; what needs more is
    // refused before the session is touched.
    const bool fremd = fremdAusgeloest(r);
    if (fremd && (schreibend(r) || !sessionAllowedForRequest(path, r.method, nurBeobachten({})))) {
      abweisungProtokollieren(r, "fremdseite", BrowserSession{});
      writeCrossSiteDenied(w);
      return;
    }
    BrowserSession view = sitzungen_->touch(w, r);
    if (view.blocked) {
      abweisungProtokollieren(r, "gesperrt", view);
      writeSessionBlocked(w);
      return;
    }
    if (fremd) view = nurBeobachten(std::move(view));
    if (!sessionAllowedForRequest(path, r.method, view)) {
      abweisungProtokollieren(r, "recht", view);
      writePermissionDenied(w, path, view);
      return;
    }
    // The request itself carries the session's context while the inner handlers run, so its
    // header is not copied; the caller gets its own context back, also when they throw.
    struct Zurueck {
      http::Request& r;
      base::Context ctx;
      ~Zurueck() { r.setContext(std::move(ctx)); }
    } zurueck{r, r.context()};
    r.setContext(base::withValue(zurueck.ctx, browserSessionContextKey, std::move(view)));
    next(w, r);
  };
}

bool Zugriff::requireLocalAdministrator(http::ResponseWriter& w, const http::Request& r) {
  std::optional<BrowserSession> s = currentBrowserSession(r);
  if (s && s->local && s->capabilities.admin) return true;
  writePermissionDenied(w, r.url.path, s ? *s : BrowserSession{});
  return false;
}

}  // namespace talvor::server
