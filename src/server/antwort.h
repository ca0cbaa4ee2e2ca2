// How every handler of the server answers: JSON, JSON with a content ETag, the JSON error
// envelope, the head of an event stream, and the plain-text refusals.
//
// JSON answers carry Content-Type "application/json; charset=utf-8". The value is encoded in
// full before anything is sent, so a value that cannot be encoded (a NaN, say) never leaves a
// half answer behind: writeJSON then answers 500 with a German message, and where the status
// had been chosen already (writeJSONError) the failure goes to the process log. A write error
// (the client went away) is ignored.
//
// Stateless; callable from any request task.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"

namespace talvor::server {

inline constexpr std::string_view kJSONInhaltstyp = "application/json; charset=utf-8";

// Answers with an already encoded JSON body (nothing sent yet): the JSON content type, the
// status, the body and a line feed; a failed encoding gives 500.
void writeJSONKodiert(http::ResponseWriter& w, int status, const base::Result<std::string>& body);

// The value as JSON with status 200 (or `status`), ending in one line feed.
template <class T>
void writeJSON(http::ResponseWriter& w, const T& value, int status = 200) {
  writeJSONKodiert(w, status, json::marshal(value));
}

void writeJSONMitETagKodiert(http::ResponseWriter& w, const http::Request& r,
                             const base::Result<std::string>& body);

// The value with a content ETag and Cache-Control "no-store"; a matching If-None-Match gets
// 304 without a body or content type. The body has no trailing line feed.
template <class T>
void writeJSONMitETag(http::ResponseWriter& w, const http::Request& r, const T& value) {
  writeJSONMitETagKodiert(w, r, json::marshal(value));
}

// The error envelope {"code", "message", "ok": false} with the status.
void writeJSONError(http::ResponseWriter& w, int status, std::string_view code,
                    std::string_view message);

// A plain-text answer (the message and a line feed), as for a wrong method or a body that
// does not decode.
void textAntwort(http::ResponseWriter& w, int status, std::string_view message);

// Reads a body of at most `limit` bytes as one JSON value (only white space may follow it)
// into `out`. A longer body is answered 413 and never decoded; one that cannot be read or does
// not decode gets 400 with the cause as plain text. Returns false when it answered.
inline constexpr size_t kHoechstKoerper = 32768;
// The same without answering, for a route that words the refusal itself; it answers a body
// over the limit first (koerperZuGross).
template <class T>
base::Result<void> koerperLesen(http::Request& r, T& out, size_t limit = kHoechstKoerper) {
  base::Result<std::string> body = r.body(limit);
  if (!body) return base::fail(body.error());
  return json::unmarshal(*body, out);
}
// A body over its route's limit: answers 413 with `text` (the reader's own when empty) and
// returns true.
bool koerperZuGross(http::ResponseWriter& w, const base::Error& fehler, std::string_view text = {});
template <class T>
bool koerperZuGross(http::ResponseWriter& w, const base::Result<T>& gelesen,
                    std::string_view text = {}) {
  return !gelesen && koerperZuGross(w, gelesen.error(), text);
}
template <class T>
bool koerperLesen(http::ResponseWriter& w, http::Request& r, T& out,
                  size_t limit = kHoechstKoerper) {
  if (base::Result<void> ok = koerperLesen(r, out, limit); !ok) {
    if (!koerperZuGross(w, ok)) textAntwort(w, 400, ok.error().message());
    return false;
  }
  return true;
}

// Whether a request that replaces a whole list (the logbook, the pins) was made from the
// state the server holds: `gelesen` is the change counter the window read. None when it is
// the current one, else the refusal's text; a replace that names no counter is refused the
// same way, so no old window or other client can wipe the list.
std::optional<std::string> ersetzenVeraltet(std::optional<uint64_t> gelesen, uint64_t aktuell,
                                            std::string_view was);  // "Das Logbuch wurde"

// The refusal of a name holding a control character (C0, DEL or C1; a NUL would cut it short
// in a file name, on a device's display or at the portal), the same for every name.
inline constexpr std::string_view kNameSteuerzeichen =
    "Der Name darf keine Steuerzeichen enthalten.";
// kNameSteuerzeichen when `name` holds a control character; none otherwise.
std::optional<std::string> steuerzeichenFehler(std::string_view name);

// The most a block id may have, and why one cannot be a block's id (empty ids aside): too long
// or with a control character; none when it can.
inline constexpr size_t kBlockIdHoechstens = 200;
std::optional<std::string> blockIDFehler(std::string_view block);

// One large upload at a time on the routes that share `belegt`: taken before the body is read, so
// that several at once do not each hold their limit in memory; the caller answers 409 when it
// is not `frei()`. Released with the object, which then gives the freed memory of the upload back
// to the system.
class EinzelUpload {
 public:
  explicit EinzelUpload(std::atomic<bool>& belegt)
      : belegt_(belegt), frei_(!belegt.exchange(true)) {}
  ~EinzelUpload();
  EinzelUpload(const EinzelUpload&) = delete;
  EinzelUpload& operator=(const EinzelUpload&) = delete;
  bool frei() const { return frei_; }

 private:
  std::atomic<bool>& belegt_;
  bool frei_;
};

// 405 "Methode nicht erlaubt".
void methodeNichtErlaubt(http::ResponseWriter& w);

// Opens an event stream: Content-Type "text/event-stream", Cache-Control "no-store",
// Connection "keep-alive", status 200, flushed to the client. Every ResponseWriter can flush
// piecewise, so this cannot fail; the caller writes frames and flushes after each batch.
void sseKopf(http::ResponseWriter& w);

// A JSON object whose members keep the order they are added in.
class geordnet {
 public:
  template <class T>
  geordnet& mit(std::string_view key, const T& wert) {
    text_ += text_.empty() ? "{" : ",";
    text_ += *json::marshal(std::string(key));
    text_ += ":";
    text_ += *json::marshal(wert);
    return *this;
  }
  geordnet& mitRoh(std::string_view key, const std::string& roh) {
    text_ += text_.empty() ? "{" : ",";
    text_ += *json::marshal(std::string(key));
    text_ += ":" + roh;
    return *this;
  }
  std::string fertig() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

// Encoded values joined into one JSON list.
std::string rohListe(const std::vector<std::string>& teile);

}  // namespace talvor::server
