#include "base/http/client.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "base/format.h"

namespace talvor::http {

namespace {

struct Sammler {
  std::string* body;
  size_t max;
  const std::function<bool(std::string_view)>* stueck;
  bool gekappt = false;
  bool beendet = false;
};

size_t schreiben(char* daten, size_t groesse, size_t anzahl, void* ziel) {
  auto* s = static_cast<Sammler*>(ziel);
  const size_t n = groesse * anzahl;
  if (*s->stueck) {
    if ((*s->stueck)(std::string_view(daten, n))) return n;
    s->beendet = true;
    return 0;
  }
  const size_t platz = s->max - s->body->size();
  if (n > platz) {
    s->body->append(daten, platz);
    s->gekappt = true;
    return 0;  // ends the transfer; the cut body is the answer
  }
  s->body->append(daten, n);
  return n;
}

void einmalInitialisieren() {
  static std::once_flag einmal;
  std::call_once(einmal, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct KopfLeser {
  CURL* h;
  const std::function<void(int)>* beiStatus;
  bool gemeldet = false;
};

// At the blank line that ends a header block the status is known; an interim 1xx block is
// followed by the real one.
size_t kopfZeile(char* daten, size_t groesse, size_t anzahl, void* ziel) {
  auto* k = static_cast<KopfLeser*>(ziel);
  const size_t n = groesse * anzahl;
  if (k->gemeldet || !*k->beiStatus) return n;
  if (n == 2 && daten[0] == '\r' && daten[1] == '\n') {
    long status = 0;
    curl_easy_getinfo(k->h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      k->gemeldet = true;
      (*k->beiStatus)(static_cast<int>(status));
    }
  }
  return n;
}

// Ends the transfer once the caller's context is done.
int fortschritt(void* ctx, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const base::Context*>(ctx)->err() ? 1 : 0;
}

}  // namespace

base::Result<ClientAntwort> Abrufen(const ClientAnfrage& an) {
  einmalInitialisieren();
  CURL* h = curl_easy_init();
  if (!h) return base::fail("HTTP-Anfrage nicht möglich: curl lässt sich nicht anlegen");
  struct curl_slist* kopf = nullptr;
  struct Weg {
    CURL* h;
    struct curl_slist** kopf;
    ~Weg() {
      curl_easy_cleanup(h);
      curl_slist_free_all(*kopf);
    }
  } weg{h, &kopf};
  ClientAntwort a;
  Sammler s{&a.body, an.maxBody, &an.stueck};
  char fehler[CURL_ERROR_SIZE] = {};
  const long ms = std::max<long>(
      1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(an.frist).count()));
  for (const auto& [name, wert] : an.kopf) kopf = curl_slist_append(kopf, (name + ": " + wert).c_str());
  if (an.rumpf) kopf = curl_slist_append(kopf, "Expect:");
  KopfLeser kl{h, &an.beiStatus};
  curl_easy_setopt(h, CURLOPT_URL, an.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, an.schema == Schema::nurHttps ? "https" : "http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(ms, 10000));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!an.zertifikatStelle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, an.zertifikatStelle.c_str());
  if (kopf) curl_easy_setopt(h, CURLOPT_HTTPHEADER, kopf);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, fortschritt);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &an.ctx);
  if (an.methode == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (an.methode != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, an.methode.c_str());
  }
  if (an.rumpf) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(an.rumpf->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, an.rumpf->data());
  } else if (an.methode == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, kopfZeile);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &kl);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, schreiben);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &s);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, fehler);
  const CURLcode r = curl_easy_perform(h);
  a.gekappt = s.gekappt;
  if (r == CURLE_ABORTED_BY_CALLBACK && an.ctx.err()) return base::fail(*an.ctx.err());
  if (r == CURLE_WRITE_ERROR && s.beendet) return base::fail(base::Error(std::string(kAbgebrochen)));
  if (r != CURLE_OK && !(r == CURLE_WRITE_ERROR && s.gekappt)) {
    const std::string grund = fehler[0] ? fehler : curl_easy_strerror(r);
    return base::fail(base::errorf("%s %s: %s", an.methode, an.url, grund));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  a.status = static_cast<int>(status);
  char* typ = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &typ) == CURLE_OK && typ) a.contentType = typ;
  return a;
}

base::Result<ClientAntwort> Get(const std::string& url, base::Duration frist, size_t maxBody) {
  return Abrufen({.url = url, .frist = frist, .maxBody = maxBody});
}

}  // namespace talvor::http
