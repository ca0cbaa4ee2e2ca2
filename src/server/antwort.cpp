#include "server/antwort.h"

#include <malloc.h>

#include "base/format.h"
#include "base/nutzertext.h"
#include "base/strings.h"
#include "server/etag.h"
#include "server/prozess_log.h"

namespace talvor::server {

namespace {

// Answers 500 for a value that could not be encoded; nothing has been sent yet.
void kodierFehler(http::ResponseWriter& w, const base::Error& fehler) {
  textAntwort(w, 500,
              base::sprintf("Die Antwort konnte nicht als JSON geschrieben werden: %v", fehler));
}

// A refusal reaches a user: a cause in a library's words is said in German, and the technical
// text goes to the process log.
std::string fuerNutzer(int status, std::string_view message) {
  if (status < 400 || !base::hatTechnischeUrsache(message)) return std::string(message);
  stderrLog()(base::sprintf("Antwort %d: %s", status, message));
  return base::nutzerText(message);
}

}  // namespace

void writeJSONKodiert(http::ResponseWriter& w, int status, const base::Result<std::string>& body) {
  if (!body) return kodierFehler(w, body.error());
  w.header().set("Content-Type", std::string(kJSONInhaltstyp));
  w.writeHeader(status);
  // A failed write means the client is gone; there is no one left to tell.
  (void)w.write(*body);
  (void)w.write("\n");
}

void writeJSONMitETagKodiert(http::ResponseWriter& w, const http::Request& r,
                             const base::Result<std::string>& body) {
  if (!body) return kodierFehler(w, body.error());
  std::string etag = inhaltsETag(*body);
  w.header().set("Cache-Control", "no-store");
  w.header().set("ETag", etag);
  if (etagPasst(r.header.get("If-None-Match"), etag)) {
    w.writeHeader(304);
    return;
  }
  w.header().set("Content-Type", std::string(kJSONInhaltstyp));
  w.writeHeader(200);
  (void)w.write(*body);
}

void writeJSONError(http::ResponseWriter& w, int status, std::string_view code,
                    std::string_view message) {
  json::Value::Object umschlag{
      {"code", std::string(code)}, {"message", fuerNutzer(status, message)}, {"ok", false}};
  base::Result<std::string> body = json::marshal(json::Value(std::move(umschlag)));
  w.header().set("Content-Type", std::string(kJSONInhaltstyp));
  w.writeHeader(status);
  if (!body) {
    // The refusal's status is out; the envelope is lost, so at least the log keeps it.
    stderrLog()(
        base::sprintf("Fehlerantwort %d %s nicht schreibbar: %v", status, code, body.error()));
    return;
  }
  // A failed write means the client is gone; there is no one left to tell.
  (void)w.write(*body);
  (void)w.write("\n");
}

void textAntwort(http::ResponseWriter& w, int status, std::string_view message) {
  http::error(w, fuerNutzer(status, message), status);
}

bool koerperZuGross(http::ResponseWriter& w, const base::Error& fehler, std::string_view text) {
  if (!fehler.is(http::kBodyTooLarge)) return false;
  textAntwort(w, 413, text.empty() ? std::string_view(fehler.message()) : text);
  return true;
}

std::optional<std::string> ersetzenVeraltet(std::optional<uint64_t> gelesen, uint64_t aktuell,
                                            std::string_view was) {
  if (gelesen && *gelesen == aktuell) return std::nullopt;
  if (!gelesen)
    return base::sprintf(
        "%s inzwischen geändert (Stand %d, kein gelesener Stand angegeben) — bitte neu laden "
        "und erneut versuchen.",
        was, aktuell);
  return base::sprintf(
      "%s inzwischen geändert (Stand %d, gelesen %d) — bitte neu laden und erneut "
      "versuchen.",
      was, aktuell, *gelesen);
}

std::optional<std::string> steuerzeichenFehler(std::string_view name) {
  if (base::hatSteuerzeichen(name)) return std::string(kNameSteuerzeichen);
  return std::nullopt;
}

std::optional<std::string> blockIDFehler(std::string_view block) {
  if (block.size() > kBlockIdHoechstens)
    return base::sprintf("Block-ID zu lang (höchstens %d Zeichen)", kBlockIdHoechstens);
  if (base::hatSteuerzeichen(block)) return std::string("Block-ID enthält Steuerzeichen");
  return std::nullopt;
}

void methodeNichtErlaubt(http::ResponseWriter& w) { textAntwort(w, 405, "Methode nicht erlaubt"); }

void sseKopf(http::ResponseWriter& w) {
  w.header().set("Content-Type", "text/event-stream");
  w.header().set("Cache-Control", "no-store");
  w.header().set("Connection", "keep-alive");
  w.writeHeader(200);
  w.flush();
}

std::string rohListe(const std::vector<std::string>& teile) {
  std::string s = "[";
  for (size_t i = 0; i < teile.size(); ++i) s += (i ? "," : "") + teile[i];
  return s + "]";
}

EinzelUpload::~EinzelUpload() {
  if (!frei_) return;
  belegt_.store(false);
  // The allocator keeps what a large body and its tree freed for later use; an upload of many
  // MiB would otherwise stay resident long after its answer.
  (void)malloc_trim(0);
}

}  // namespace talvor::server
