/*
 * Carries requests to the portal over HTTPS and turns what goes wrong into words and replies for
 * the user. The client's calls build their headers with portalKopf and go through senden, which
 * limits the body and reports the status. A status outside 200 to 299 becomes a portalFehler
 * packed into a base::Error, and alsPortalFehler gets it back out. portalDurchreichen uses that to
 * choose the reply, with texts from portalAbsageText or portalFehlerText. The latter also sorts
 * errors by how their message begins, so message texts here are part of the contract.
 */
#include "server/portal/client.h"

#include "base/crypto.h"
#include "base/format.h"
#include "base/mutex.h"
#include "base/nutzertext.h"
#include "base/http/client.h"
#include "base/http/url.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"

namespace talvor::server {

namespace {

// The one member read from a refusal's JSON body; it becomes portalFehler::Kennung.
struct fehlerKoerper {
  std::string error;
};
TALVOR_JSON_DECLARE(fehlerKoerper);
TALVOR_JSON_FIELDS(fehlerKoerper, TALVOR_FIELD(error, "error"));

// A token of blanks counts as none. portalKopf and melde share this test, so usage is reported
// only for requests that carry the Authorization header.
bool tokenDa(const std::string& token) { return !base::trimSpace(token).empty(); }

// One exchange: the request, the usage report at the status, the body within `limit`.
base::Result<http::ClientAntwort> senden(const portalClient& c, const base::Context& ctx,
                                         const std::string& methode, const std::string& url,
                                         const std::string& token,
                                         std::vector<std::pair<std::string, std::string>> kopf,
                                         std::optional<std::string> rumpf, size_t limit) {
  // The usage report takes the central lock, and a portal call may last 20 s: never under it.
  base::detail::checkMayBlock("Portal-Anfrage");
  // beiStatus holds c and token by reference, which works because both outlive the Abrufen call
  // below; it must not be kept beyond that. The token is passed only for the usage report, as the
  // header is already in kopf.
  http::ClientAnfrage an{.url = url,
                         .frist = c.frist,
                         .maxBody = limit,
                         .schema = http::Schema::nurHttps,
                         .kopf = std::move(kopf),
                         .ctx = ctx,
                         .zertifikatStelle = c.ort.zertifikatStelle,
                         .methode = methode,
                         .rumpf = std::move(rumpf),
                         .beiStatus = [&c, &token](int status) { c.melde(status, token); }};
  // A failed exchange is handed up with its message unchanged, because portalFehlerText recognises
  // connection failures by that message.
  base::Result<http::ClientAntwort> a = http::Abrufen(an);
  if (!a) return a;
  // A cut body is an error whatever the status, so half a document never reaches a caller. The
  // status is lost with it: an overlong reply with status 500 appears as a length error. The text
  // before the number must match kLang in portalFehlerText.
  if (a->gekappt)
    return base::fail(base::sprintf("Portal: Antwort länger als %d Bytes", static_cast<int64_t>(limit)));
  return a;
}

portalFehler fehlerAus(const http::ClientAntwort& a, bool rumpfBehalten) {
  return portalFehlerLesen(a.status, a.body, rumpfBehalten);
}

// Redirects count as failures too: a 302 that arrives here becomes a portalFehler.
bool erfolg(int status) { return status >= 200 && status <= 299; }

}  // namespace

portalFehler portalFehlerLesen(int status, std::string_view body, bool rumpfBehalten) {
  portalFehler f{.Status = status};
  fehlerKoerper k;
  // A body that isn't the expected JSON, such as an HTML error page, is no further error; Kennung
  // stays empty and the status alone speaks.
  if (json::unmarshal(body, k)) f.Kennung = k.error;
  // The raw body is kept only on request: jsonAufruf and postDatei ask for it, the other calls
  // don't.
  if (rumpfBehalten) f.Rumpf = std::string(body);
  return f;
}

// Status 409 with the id "locked" reads "Portal: locked (HTTP 409)", without an id "Portal: HTTP
// 409".
std::string portalFehler::text() const {
  if (!Kennung.empty()) return base::sprintf("Portal: %s (HTTP %d)", Kennung, Status);
  return base::sprintf("Portal: HTTP %d", Status);
}

base::Error portalFehlerError(portalFehler f) {
  // The text is made before f is moved. Inside the call below, the order of the two arguments is
  // unspecified, and the text could be built from an emptied f.
  std::string text = f.text();
  return base::Error::withDetail(std::move(text), std::move(f));
}

// Null if the error carries no portalFehler, as after a failed connection. Use the pointer only
// while e lives.
const portalFehler* alsPortalFehler(const base::Error& e) { return e.as<portalFehler>(); }

// A key with several values is repeated: "id" with 1 and 2 gives "?id=1&id=2". A key without
// values adds nothing, and an empty query gives "", so the result can be appended to a path as it
// is.
std::string portalAbfrageText(const PortalAbfrage& abfrage) {
  std::string s;
  for (const auto& [k, werte] : abfrage)
    for (const std::string& v : werte) {
      s += s.empty() ? "?" : "&";
      s += http::queryEscape(k) + "=" + http::queryEscape(v);
    }
  return s;
}

std::vector<std::pair<std::string, std::string>> portalClient::portalKopf(
    const std::string& token) const {
  std::vector<std::pair<std::string, std::string>> k{{"User-Agent", "Dravo-Sirdal/" + ort.version},
                                                     {"Accept", "application/json"}};
  if (tokenDa(token)) k.emplace_back("Authorization", "Bearer " + token);
  return k;
}

// Runs as soon as a status is known, for refusals as well as successes; a connection that fails
// earlier reports nothing. nutzung may be unset.
void portalClient::melde(int status, const std::string& token) const {
  if (nutzung && tokenDa(token)) nutzung(status);
}

base::Result<void> portalClient::get(const base::Context& ctx, const std::string& pfad,
                                     const PortalAbfrage& abfrage, const std::string& token,
                                     const PortalZiel& ziel) const {
  base::Result<http::ClientAntwort> a = senden(*this, ctx, "GET", ort.basis + pfad + portalAbfrageText(abfrage),
                                               token, portalKopf(token), std::nullopt, kPortalGetMax);
  if (!a) return base::fail(a.error());
  if (!erfolg(a->status)) return base::fail(portalFehlerError(fehlerAus(*a, false)));
  // ziel sees the body only after a success, and its error becomes the result of the call. Without
  // a ziel the body is dropped.
  if (ziel) return ziel(a->body);
  return {};
}

// For replies that aren't parsed here: the caller sets the limit and gets body and content type as
// they came.
base::Result<portalClient::Roh> portalClient::getRoh(const base::Context& ctx, const std::string& pfad,
                                                     const PortalAbfrage& abfrage,
                                                     const std::string& token, size_t limit) const {
  base::Result<http::ClientAntwort> a = senden(*this, ctx, "GET", ort.basis + pfad + portalAbfrageText(abfrage),
                                               token, portalKopf(token), std::nullopt, limit);
  if (!a) return base::fail(a.error());
  if (!erfolg(a->status)) return base::fail(portalFehlerError(fehlerAus(*a, false)));
  return Roh{std::move(a->body), std::move(a->contentType)};
}

base::Result<void> portalClient::jsonAufruf(const base::Context& ctx, const std::string& methode,
                                            const std::string& pfad,
                                            const std::optional<base::Result<std::string>>& wert,
                                            const std::string& token, const PortalZiel& ziel) const {
  std::vector<std::pair<std::string, std::string>> kopf = portalKopf(token);
  std::optional<std::string> rumpf;
  // wert has three states. Absent means no body and no Content-Type; a failed Result means the
  // value couldn't be encoded, and its error returns before anything is sent; otherwise its text
  // is the body.
  if (wert) {
    if (!*wert) return base::fail(wert->error());
    rumpf = **wert;
    kopf.emplace_back("Content-Type", "application/json");
  }
  base::Result<http::ClientAntwort> a =
      senden(*this, ctx, methode, ort.basis + pfad, token, std::move(kopf), std::move(rumpf), kPortalAufrufMax);
  if (!a) return base::fail(a.error());
  // Keeps the raw body, so that a caller can read more from a refusal than its id.
  if (!erfolg(a->status)) return base::fail(portalFehlerError(fehlerAus(*a, true)));
  if (ziel) return ziel(a->body);
  return {};
}

// Writes names and boundary as given. The caller must have escaped the names and chosen a boundary
// that doesn't occur in the data, as postDatei does.
std::string portalFormular(const std::string& grenze, const std::map<std::string, std::string>& felder,
                           const std::string& dateiFeld, const std::string& dateiName,
                           std::string_view datei) {
  std::string b;
  for (const auto& [name, wert] : felder) {
    // Empty fields are left out altogether, so the receiver can't tell an empty field from one not
    // given.
    if (wert.empty()) continue;
    b += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + wert +
         "\r\n";
  }
  b += "--" + grenze + "\r\nContent-Disposition: form-data; name=\"" + dateiFeld + "\"; filename=\"" +
       dateiName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  b.append(datei);
  // The line break before the last boundary belongs to the boundary, not to the file, so the file
  // arrives byte for byte.
  b += "\r\n--" + grenze + "--\r\n";
  return b;
}

portalClient::DateiErgebnis portalClient::postDatei(const base::Context& ctx, const std::string& pfad,
                                                    const std::map<std::string, std::string>& felder,
                                                    const std::string& dateiFeld,
                                                    const std::string& dateiName, std::string_view datei,
                                                    const std::string& token,
                                                    const PortalZiel& ziel) const {
  // 16 random bytes become 32 hex digits, which makes a match inside the file practically
  // impossible. If no random bytes can be had, nothing is sent and the status is 0.
  base::Result<std::string> zufall = base::randomBytes(16);
  if (!zufall) return {0, zufall.error()};
  const std::string grenze = base::hexLower(
      std::span(reinterpret_cast<const uint8_t*>(zufall->data()), zufall->size()));
  // Quotes and line breaks in a name would break the part's header; they are escaped as a
  // browser does.
  auto maskiert = [](std::string s) {
    // A file named a"b.zip is sent as a%22b.zip.
    std::string r;
    for (char c : s) {
      if (c == '"') r += "%22";
      else if (c == '\r') r += "%0D";
      else if (c == '\n') r += "%0A";
      else r += c;
    }
    return r;
  };
  // Only the names are escaped, because they stand inside a quoted header value; the values lie in
  // the body of their part, where quotes and line breaks do no harm.
  std::map<std::string, std::string> sauber;
  for (const auto& [k, v] : felder) sauber[maskiert(k)] = v;
  std::vector<std::pair<std::string, std::string>> kopf = portalKopf(token);
  kopf.emplace_back("Content-Type", "multipart/form-data; boundary=" + grenze);
  base::Result<http::ClientAntwort> a =
      senden(*this, ctx, "POST", ort.basis + pfad, token, std::move(kopf),
             portalFormular(grenze, sauber, maskiert(dateiFeld), maskiert(dateiName), datei),
             kPortalAufrufMax);
  // Status 0 stands for an exchange without a usable reply, which includes one that was too long.
  if (!a) return {0, a.error()};
  if (!erfolg(a->status)) return {a->status, portalFehlerError(fehlerAus(*a, true))};
  // An empty body skips ziel here, unlike in get and jsonAufruf, which hand it on. If ziel fails,
  // the result holds a 2xx status together with an error, so callers must look at the error and
  // not only at the status.
  if (ziel && !a->body.empty())
    if (base::Result<void> ok = ziel(a->body); !ok) return {a->status, ok.error()};
  return {a->status, std::nullopt};
}

base::Result<void> portalClient::loeschen(const base::Context& ctx, const std::string& pfad,
                                          const std::string& token) const {
  base::Result<http::ClientAntwort> a =
      senden(*this, ctx, "DELETE", ort.basis + pfad, token, portalKopf(token), std::nullopt, kPortalAufrufMax);
  if (!a) return base::fail(a.error());
  if (!erfolg(a->status)) return base::fail(portalFehlerError(fehlerAus(*a, false)));
  return {};
}

// Only a failure of the connection says the service cannot be reached; any other says what
// happened, in the user's words.
std::string portalFehlerText(const base::Error& e, const portalDienst& dienst) {
  const std::string& m = e.message();
  const portalFehler* f = alsPortalFehler(e);
  // Only 4xx is a refusal here. Other portal errors, such as 503, run on to the netz test, where f
  // alone marks the service as not reachable.
  if (f != nullptr && f->Status >= 400 && f->Status < 500)
    return base::sprintf("%s hat die Anfrage abgelehnt (HTTP %d).", dienst.wer, f->Status);
  // Must equal the start of the message in senden. The rest of that message is reused: a limit of
  // 1000 gives "mehr als 1000 Bytes".
  constexpr std::string_view kLang = "Portal: Antwort länger als ";
  if (m.starts_with(kLang))
    return base::sprintf("%s hat eine zu lange Antwort geschickt (mehr als %s).", dienst.wer,
                         m.substr(kLang.size()));
  // These beginnings mark a reply that arrived but couldn't be read. They are tested before netz,
  // so that bad content isn't blamed on the connection.
  if (m.starts_with("JSON ungültig") || m.starts_with("Feld „") || m.starts_with("Inhalt: "))
    return base::sprintf("Die Antwort %s ist nicht lesbar: %s", dienst.wessen, m);
  // At this point f can only be a status outside 400 to 499. The method names catch messages that
  // begin with the request itself, such as "GET ".
  const bool netz = f != nullptr || base::hatTechnischeUrsache(m) || e.is(base::kCanceled) ||
                    e.is(base::kDeadlineExceeded) || m.starts_with("GET ") ||
                    m.starts_with("POST ") || m.starts_with("PUT ") || m.starts_with("DELETE ");
  if (netz && dienst.mitUrsache)
    return base::sprintf("%s ist gerade nicht erreichbar: %s", dienst.wer, base::nutzerText(m));
  // The address and the library's words are for the process log; the user learns what to do.
  if (netz)
    return base::sprintf(
        "%s ist gerade nicht erreichbar — bitte die Internetverbindung prüfen und es später noch "
        "einmal versuchen.",
        dienst.wer);
  // What fits none of the groups is passed on word for word.
  return m;
}

// A refusal of the portal in words by what it means to the user; its raw id stays in the
// reply's code and in the error the callers log.
std::string portalAbsageText(const portalFehler& f, const portalDienst& dienst) {
  // Tested first, so the id "not_found" decides even if it comes with another status, such as 403.
  if (f.Status == 404 || f.Status == 410 || f.Kennung == "not_found")
    return base::sprintf("%s kennt den Eintrag nicht (mehr).", dienst.wer);
  if (f.Status == 409)
    return base::sprintf("%s lehnt ab: der Eintrag ist gerade gesperrt oder besteht schon.",
                         dienst.wer);
  if (f.Status == 403) return base::sprintf("%s erlaubt das diesem Konto nicht.", dienst.wer);
  if (f.Status == 413)
    return base::sprintf("%s nimmt die Datei nicht an: sie ist zu groß.", dienst.wer);
  if (f.Status == 429)
    return base::sprintf(
        "%s bekommt gerade zu viele Anfragen — bitte etwas später noch einmal versuchen.",
        dienst.wer);
  if (f.Status >= 500)
    return base::sprintf("%s hat gerade eine Störung — bitte später noch einmal versuchen.",
                         dienst.wer);
  // Left for the remaining statuses, such as 400 or 422.
  return base::sprintf("%s hat die Anfrage abgelehnt.", dienst.wer);
}

// Writes exactly one reply on every path, so the caller must not write another.
void portalDurchreichen(http::ResponseWriter& w, const base::Error& e, const portalDienst& dienst) {
  if (const portalFehler* f = alsPortalFehler(e)) {
    // Tested before the id, so that an ended login keeps its own status and code even if the
    // portal sent an id along.
    if (f->Status == 401) {
      writeJSONError(w, 401, "portal_abgemeldet",
                     "Die Anmeldung am Portal gilt nicht mehr — bitte neu anmelden (System → "
                     "Kaspen-Konto).");
      return;
    }
    // A refusal with an id becomes 502: "not_found" gives the code "portal_not_found". Without an
    // id it falls through to 503 and "portal_offline", and the text then comes from
    // portalFehlerText, which still words a 4xx as a refusal.
    if (!f->Kennung.empty()) {
      writeJSONError(w, 502, "portal_" + f->Kennung, portalAbsageText(*f, dienst));
      return;
    }
  }
  writeJSONError(w, 503, "portal_offline", portalFehlerText(e, dienst));
}

}  // namespace talvor::server
