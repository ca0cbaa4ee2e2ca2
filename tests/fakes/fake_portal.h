// A stand-in for the maker's portal: HTTPS on 127.0.0.1 with a certificate authority made at
// its start, under the API root "/api/v1". It answers the sign-in paths ("/auth/device-code",
// "/auth/device-token", "/auth/logout") and the project paths ("/projects",
// "/projects/<id>/versions" and one version) from scripts the test sets: a status and a body,
// an error id, a delay, an oversized body or a closed connection; answers queued with
// `einreihen` come once each before the standing ones. Every request is recorded.
//
// Standing answers at start: a device code ("GERAET-1", user code "ABCD-EFGH", interval 1,
// 600 s), "authorization_pending" for the token, 204 for the logout.
//
// Below the scripts lies a small account: projects with their stored versions ("/projects",
// create, "/projects/<id>/versions" with upload and conflict, one version's bytes; a deleted
// project answers 410) and support requests ("/tickets/options", "/tickets", create, fetch,
// "/comments", "/attachments" with the "datei" part, "/close", PATCH "freigabe", one
// attachment's bytes). A script set for a path (`setzen`, `einreihen`) comes first, so every
// call can be made to refuse with an error id or to stall.
//
// It also holds a vehicle database and a picture library, answered from their contents when
// no script names the path: "/loks" (paged by `limit` and `offset`, limited to entries carrying
// one of the `tags`), "/loks/<id>/fkeys" (404 for an id without keys), "/loks/<id>/cvs" and
// "/loks/<id>/speeds" (the object {"cvs": ...} or {"speeds": ...}; 404 for an id without such a
// list; a script set for one entry's path makes that entry fail or stall), "/tags", "/lokimages"
// (with `name` as a part of the name, paged) and "/lokimages/count", "/lokimages/<id>" and
// "/lokimages/<id>/gfx" (the picture's bytes and content type), and small lists for
// "/companies", "/epoches" and "/categories". "POST /loks" creates an entry (the next id,
// answered {"id", "name"}) and "POST /loks/<id>/tags" hangs it on {"tag_id"}.
//
// The sync exchange: "GET /sync/down" answers the scripted changes (JSON objects as the test
// writes them, so "data" may be an object or a JSON string) with the scripted "server_time";
// "POST /sync/up" is recorded with its body and answers the scripted "uploaded_local_ids" and
// "rejected" lists (JSON texts, so ids may be strings or numbers and "fields" may be missing
// or null). A script set with `setzen` for either path wins. The feed leaves out changes that
// are not later than `since` (both read as RFC 3339, zone-less times as UTC) and refuses with
// 410 "since_expired" a `since` before the limit set with `syncSeitGrenze`.
//
// `beiAnfrage` runs a check of the test's on the handling thread before every request is
// answered (for instance that the caller holds none of its locks while it waits).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/firmware_server.h"

namespace talvor::fakes {

using PortalAntwort = FirmwareAntwort;
using PortalAnfrage = FirmwareAnfrage;

class FakePortal {
 public:
  FakePortal();

  // "https://127.0.0.1:<port>/api/v1"
  std::string basis() const;
  const std::string& caDatei() const { return ca_.datei(); }
  const TestZertifikatStelle& ca() const { return ca_; }

  // `weg` is "METHOD /path" or "/path" below the API root.
  void setzen(const std::string& weg, PortalAntwort a);
  void einreihen(const std::string& weg, PortalAntwort a);
  // A refusal with the portal's error body {"error": id}.
  static PortalAntwort fehler(int status, const std::string& id);
  // The token reply for a user.
  static PortalAntwort token(int64_t userId, const std::string& name, const std::string& token,
                             int64_t gueltigSek = 0);
  // Requests with their paths below the API root.
  std::vector<PortalAnfrage> anfragen() const;
  std::vector<PortalAnfrage> anfragen(const std::string& pfad) const;
  void vergessen();

  // The vehicle database: entries as JSON objects (their "tags" name the tag ids).
  void loksSetzen(std::vector<std::string> eintraege);
  void fkeysSetzen(int64_t id, std::string liste);
  // Each function-key answer waits this long first.
  void fkeyVerzoegerung(int ms);
  // An entry's CV list and speed points as JSON arrays.
  void cvsSetzen(int64_t id, std::string liste);
  void speedsSetzen(int64_t id, std::string liste);
  // Each CV and speed answer waits this long first.
  void messVerzoegerung(int ms);
  void tagsSetzen(std::string liste);
  struct Bild {
    std::string name;
    std::string owner;
    std::string bytes;
    std::string contentType;
  };
  void bildSetzen(int64_t id, Bild b);
  // The change feed's reply: change entries as JSON objects, and the server time.
  void syncDownSetzen(std::vector<std::string> aenderungen, std::string serverZeit);
  // A `since` before this time is refused; "" accepts every one.
  void syncSeitGrenze(std::string grenze);
  void beiAnfrage(std::function<void(const PortalAnfrage&)> pruefen);
  // The sync up's reply: JSON arrays for "uploaded_local_ids" and "rejected".
  void syncUpSetzen(std::string hochgeladen, std::string abgelehnt);
  // The most requests open at once since the start or `hoechstVergessen`.
  int hoechstOffen() const { return srv_.hoechstOffen(); }
  void hoechstVergessen() { srv_.hoechstVergessen(); }
  // A picture of one pixel as PNG bytes.
  static std::string kleinesPng();

  struct Fassung {
    int64_t id = 0;
    std::string bytes;
    std::string dateiname;
    std::string notiz;
    std::string geraet;
    std::string angelegt;  // "2027-03-07 18:42:00"
    int64_t basis = 0;     // the base the upload named
  };
  struct Projekt {
    int64_t id = 0;
    std::string name;
    std::vector<Fassung> fassungen;
    bool geloescht = false;
  };
  // New projects and versions take the next number of one counter each.
  int64_t projektAnlegen(const std::string& name, int64_t id = 0);
  int64_t fassungAnlegen(int64_t projektId, const std::string& bytes, const std::string& geraet,
                         const std::string& angelegt, int64_t id = 0);
  void fassungEntfernen(int64_t projektId, int64_t fassungId);
  void projektLoeschen(int64_t projektId);
  std::optional<Projekt> projekt(int64_t projektId) const;
  std::vector<Projekt> projekte() const;
  // The device uploads are stored under.
  void geraetSetzen(std::string g);

  // Maintenance of database entries: usage reports ("POST /loks/<id>/usage" adds to the
  // entry's totals and answers them), the status ("GET /loks/<id>/maintenance": the head the
  // test set, as a JSON object with "faellig", "masse", "letzte" or "seit", and the totals under
  // "zaehler" and the entries under "entries" filled in), new entries ("POST
  // /loks/<id>/maintenance") and their removal ("DELETE /loks/<id>/maintenance/<entry>", 404
  // for an unknown one). An entry id the test never set answers 404 for the status; usage is
  // taken for any id. Scripts set for these paths win, as everywhere.
  void wartungSetzen(int64_t id, std::string kopf = R"({"faellig":false})");
  struct Nutzung {
    int64_t meter = 0;
    int64_t sekunden = 0;
  };
  Nutzung nutzung(int64_t id) const;
  struct WartungsEintrag {
    int64_t id = 0;
    std::string zeitpunkt;  // as sent; "" when the request left it to the portal
    std::string notiz;
  };
  std::vector<WartungsEintrag> wartungsEintraege(int64_t id) const;

  struct Ticket {
    int64_t id = 0;
    std::string body;  // the request that opened it
    std::vector<std::string> kommentare;
    std::vector<std::pair<std::string, std::string>> anhaenge;  // file name, bytes
    bool geschlossen = false;
    bool freigabe = false;
  };
  std::vector<Ticket> tickets() const;
  void optionenSetzen(const std::string& body);

 private:
  std::optional<PortalAntwort> rechnen(const PortalAnfrage& a);
  std::optional<PortalAntwort> projektRechnen(const PortalAnfrage& a, const std::string& pfad);
  std::optional<PortalAntwort> ticketRechnen(const PortalAnfrage& a, const std::string& pfad);
  std::string ticketJSON(const Ticket& t) const;
  std::optional<PortalAntwort> bedienen(const PortalAnfrage& a);
  std::optional<PortalAntwort> lokAnlegen(const PortalAnfrage& a);
  std::optional<PortalAntwort> lokTaggen(const PortalAnfrage& a, const std::string& pfad);
  std::optional<PortalAntwort> wartungRechnen(const PortalAnfrage& a, const std::string& pfad);
  static std::string weg(const std::string& w);
  // The contents come first, so the server's connections end before they go.
  mutable std::mutex mu_;
  std::map<int64_t, Projekt> projekte_;
  std::map<int64_t, Ticket> tickets_;
  int64_t naechstesProjekt_ = 17;
  int64_t naechsteFassung_ = 1;
  int64_t naechstesTicket_ = 100;
  std::string geraet_ = "Testrechner";
  std::string optionen_;
  std::vector<std::string> loks_;
  std::vector<std::vector<int64_t>> lokTags_;
  int64_t naechsteLok_ = 500;
  std::map<int64_t, std::string> fkeys_;
  int fkeyMs_ = 0;
  std::map<int64_t, std::string> cvs_;
  std::map<int64_t, std::string> speeds_;
  int messMs_ = 0;
  std::string tags_ = "[]";
  std::map<int64_t, Bild> bilder_;
  std::vector<std::string> syncAenderungen_;
  std::string syncZeit_ = "2024-05-17T12:00:00Z";
  std::string syncGrenze_;
  std::function<void(const PortalAnfrage&)> pruefen_;
  std::string syncHoch_ = "[]";
  std::string syncAbgelehnt_ = "[]";
  struct Wartung {
    bool gesetzt = false;
    std::string kopf;
    Nutzung summe;
    std::vector<WartungsEintrag> eintraege;
  };
  std::map<int64_t, Wartung> wartung_;
  int64_t naechsterEintrag_ = 500;
  TestZertifikatStelle ca_;
  FakeFirmwareServer srv_;
};

}  // namespace talvor::fakes
