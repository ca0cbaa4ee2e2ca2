/*
 * Serves the support routes under /api/portal/support by checking the browser's input, calling the
 * customer portal with the stored token and passing its answer on as JSON or, for attachments, as
 * an image. Portal replies are decoded into the record types and written out under the same keys,
 * with links and notes added in between. Failures travel as base::Error carrying a supportAbsage,
 * and supportPortalAbsage translates the portal's refusals into it. New requests and answers share
 * one send flag, so just one of them runs at a time. Each handler sets one deadline for all its
 * portal calls.
 */
#include "server/portal/support.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "base/format.h"
#include "base/http/multipart.h"
#include "base/http/server.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/portal/portal.h"
#include "server/sicherung/sicherung.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(supportKategorie, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(NameEn, "name_en", json::kOmitEmpty));
TALVOR_JSON_FIELDS(supportGrenzen, TALVOR_FIELD(Betreff, "betreff"),
                   TALVOR_FIELD(Beschreibung, "beschreibung"), TALVOR_FIELD(Kommentar, "kommentar"),
                   TALVOR_FIELD(Version, "version"), TALVOR_FIELD(AnhangBytes, "anhang_bytes"),
                   TALVOR_FIELD(Anhaenge, "anhaenge"), TALVOR_FIELD(AnhangTypen, "anhang_typen"));

namespace support_detail {

// The members every request record begins with.
#define TALVOR_TICKET_FELDER                                                                   \
  TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Betreff, "betreff"),                                    \
      TALVOR_FIELD(Kategorie, "kategorie", json::kOmitEmpty),                                  \
      TALVOR_FIELD(KategorieEn, "kategorie_en", json::kOmitEmpty), TALVOR_FIELD(Status, "status"), \
      TALVOR_FIELD(WartetAuf, "wartet_auf", json::kOmitEmpty),                                 \
      TALVOR_FIELD(Ungelesen, "ungelesen", json::kOmitEmpty),                                  \
      TALVOR_FIELD(Freigabe, "freigabe", json::kOmitEmpty),                                    \
      TALVOR_FIELD(Angelegt, "angelegt", json::kOmitEmpty),                                    \
      TALVOR_FIELD(Aktivitaet, "aktivitaet", json::kOmitEmpty)

// Repeated as plain members in two structs, so that TALVOR_TICKET_FELDER can name them in both. A
// member added here also needs its entry there, or it is neither read nor written.
#define TALVOR_TICKET_MEMBER                 \
  int64_t ID = 0;                            \
  std::string Betreff{};                     \
  std::string Kategorie{};                   \
  std::string KategorieEn{};                 \
  std::string Status{};                      \
  std::string WartetAuf{};                   \
  bool Ungelesen = false;                    \
  bool Freigabe = false;                     \
  std::string Angelegt{};                    \
  std::string Aktivitaet{};

// A request as it stands in the list. `Link` is filled in by handleStand, whatever the portal
// sent.
struct SupportAnfrage {
  TALVOR_TICKET_MEMBER
  std::string Link{};
};
TALVOR_JSON_DECLARE(SupportAnfrage);
TALVOR_JSON_FIELDS(SupportAnfrage, TALVOR_TICKET_FELDER, TALVOR_FIELD(Link, "link"));

// The portal wraps its list in an object with the one key "tickets".
struct ticketListe {
  json::List<SupportAnfrage> tickets;
};
TALVOR_JSON_DECLARE(ticketListe);
TALVOR_JSON_FIELDS(ticketListe, TALVOR_FIELD(tickets, "tickets"));

// An entry in the course of a request, handed from the portal to the browser without being looked
// at here.
struct supportEreignis {
  int64_t ID = 0;
  std::string Rolle, Autor, Art, Text, Wert, Angelegt;
  bool Eigen = false;
};
TALVOR_JSON_DECLARE(supportEreignis);
TALVOR_JSON_FIELDS(supportEreignis, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Rolle, "rolle"),
                   TALVOR_FIELD(Autor, "autor"), TALVOR_FIELD(Art, "art"),
                   TALVOR_FIELD(Text, "text", json::kOmitEmpty),
                   TALVOR_FIELD(Wert, "wert", json::kOmitEmpty), TALVOR_FIELD(Angelegt, "angelegt"),
                   TALVOR_FIELD(Eigen, "eigen"));

struct supportAnhangInfo {
  int64_t ID = 0;
  int64_t EventID = 0;
  std::string Dateiname, Typ;
  int64_t Bytes = 0;
  std::string Angelegt;
};
TALVOR_JSON_DECLARE(supportAnhangInfo);
TALVOR_JSON_FIELDS(supportAnhangInfo, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(EventID, "event_id"),
                   TALVOR_FIELD(Dateiname, "dateiname"), TALVOR_FIELD(Typ, "typ"),
                   TALVOR_FIELD(Bytes, "bytes"), TALVOR_FIELD(Angelegt, "angelegt"));

struct supportPlanAuskunft {
  int64_t ProjectID = 0;
  std::string Name;
  bool Vorhanden = false;
  int64_t VersionID = 0;
  bool VersionVorhanden = false;
  std::string VersionAngelegt;
};
TALVOR_JSON_DECLARE(supportPlanAuskunft);
TALVOR_JSON_FIELDS(supportPlanAuskunft, TALVOR_FIELD(ProjectID, "project_id"),
                   TALVOR_FIELD(Name, "name", json::kOmitEmpty), TALVOR_FIELD(Vorhanden, "vorhanden"),
                   TALVOR_FIELD(VersionID, "version_id", json::kOmitEmpty),
                   TALVOR_FIELD(VersionVorhanden, "version_vorhanden"),
                   TALVOR_FIELD(VersionAngelegt, "version_angelegt", json::kOmitEmpty));

// What the portal lets the user do with the request. The handlers here do not check these flags;
// they send the call and translate the refusal if one comes.
struct supportRechte {
  bool Kommentieren = false, Anhaengen = false, Schliessen = false, Freigabe = false;
};
TALVOR_JSON_DECLARE(supportRechte);
TALVOR_JSON_FIELDS(supportRechte, TALVOR_FIELD(Kommentieren, "kommentieren"),
                   TALVOR_FIELD(Anhaengen, "anhaengen"), TALVOR_FIELD(Schliessen, "schliessen"),
                   TALVOR_FIELD(Freigabe, "freigabe"));

// The full request, both as the portal's reply and as the answer to the browser. ticketFertig has
// to run in between to set `Link` and make the lists non-null.
struct SupportTicket {
  TALVOR_TICKET_MEMBER
  std::string Version{};
  std::string Beschreibung{};
  std::string KundeSchliesst{};
  std::string GeloestAm{};
  std::string Geschlossen{};
  json::List<std::string> Haendler{};
  json::List<supportEreignis> Events{};
  json::List<supportAnhangInfo> Attachments{};
  std::optional<supportPlanAuskunft> Plan{};
  supportRechte Rechte{};
  std::string Link{};
  // Set by handleAntwort when the text was posted but the image was refused; its key is camel
  // case, unlike those shared with the portal.
  std::string AnhangFehler{};
};
TALVOR_JSON_DECLARE(SupportTicket);
TALVOR_JSON_FIELDS(SupportTicket, TALVOR_TICKET_FELDER,
                   TALVOR_FIELD(Version, "version", json::kOmitEmpty),
                   TALVOR_FIELD(Beschreibung, "beschreibung"),
                   TALVOR_FIELD(KundeSchliesst, "kunde_schliesst", json::kOmitEmpty),
                   TALVOR_FIELD(GeloestAm, "geloest_am", json::kOmitEmpty),
                   TALVOR_FIELD(Geschlossen, "geschlossen", json::kOmitEmpty),
                   TALVOR_FIELD(Haendler, "haendler", json::kOmitEmpty),
                   TALVOR_FIELD(Events, "events"), TALVOR_FIELD(Attachments, "attachments"),
                   TALVOR_FIELD(Plan, "plan", json::kOmitEmpty), TALVOR_FIELD(Rechte, "rechte"),
                   TALVOR_FIELD(Link, "link"),
                   TALVOR_FIELD(AnhangFehler, "anhangFehler", json::kOmitEmpty));

// One product with its topics; handleStand takes over the topics of product 2.
struct produkt {
  int64_t ProductID = 0;
  std::string Name;
  json::List<supportKategorie> Categories;
};
TALVOR_JSON_DECLARE(produkt);
TALVOR_JSON_FIELDS(produkt, TALVOR_FIELD(ProductID, "product_id"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Categories, "categories"));

struct hinweis {
  std::string De, En;
};
TALVOR_JSON_DECLARE(hinweis);
TALVOR_JSON_FIELDS(hinweis, TALVOR_FIELD(De, "de"), TALVOR_FIELD(En, "en"));

// The reply of /tickets/options. handleStand spreads it over the flat SupportStand.
struct portalTicketOptionen {
  json::List<produkt> Products;
  int64_t Open = 0;
  int64_t MaxOpen = 0;
  supportGrenzen Limits;
  hinweis Hinweis;
};
TALVOR_JSON_DECLARE(portalTicketOptionen);
TALVOR_JSON_FIELDS(portalTicketOptionen, TALVOR_FIELD(Products, "products"), TALVOR_FIELD(Open, "open"),
                   TALVOR_FIELD(MaxOpen, "max_open"), TALVOR_FIELD(Limits, "limits"),
                   TALVOR_FIELD(Hinweis, "hinweis"));

// The JSON form of Support::Plan: `Grund` says why no plan can be sent along and is left out when
// there is no reason.
struct SupportPlan {
  bool Moeglich = false;
  std::string Name, Grund;
};
TALVOR_JSON_DECLARE(SupportPlan);
TALVOR_JSON_FIELDS(SupportPlan, TALVOR_FIELD(Moeglich, "moeglich"),
                   TALVOR_FIELD(Name, "name", json::kOmitEmpty),
                   TALVOR_FIELD(Grund, "grund", json::kOmitEmpty));

// The answer of handleStand. It is usable without the portal too: the version and plan are filled
// in locally, and the lists start out empty, so the page gets its lists even when nobody is signed
// in.
struct SupportStand {
  bool Angemeldet = false;
  std::string Version;
  json::List<supportKategorie> Kategorien = json::List<supportKategorie>::makeEmpty();
  int64_t Offen = 0;
  int64_t MaxOffen = 0;
  supportGrenzen Grenzen;
  std::string HinweisDe, HinweisEn;
  SupportPlan Plan;
  json::List<SupportAnfrage> Anfragen = json::List<SupportAnfrage>::makeEmpty();
  std::string Fehler;
};
TALVOR_JSON_DECLARE(SupportStand);
TALVOR_JSON_FIELDS(SupportStand, TALVOR_FIELD(Angemeldet, "angemeldet"), TALVOR_FIELD(Version, "version"),
                   TALVOR_FIELD(Kategorien, "kategorien"), TALVOR_FIELD(Offen, "offen"),
                   TALVOR_FIELD(MaxOffen, "maxOffen"), TALVOR_FIELD(Grenzen, "grenzen"),
                   TALVOR_FIELD(HinweisDe, "hinweisDe", json::kOmitEmpty),
                   TALVOR_FIELD(HinweisEn, "hinweisEn", json::kOmitEmpty), TALVOR_FIELD(Plan, "plan"),
                   TALVOR_FIELD(Anfragen, "anfragen"), TALVOR_FIELD(Fehler, "fehler", json::kOmitEmpty));

// The answer to a new request. `AnhangFehler` beside a valid `ID` means that the request exists
// but its image was not accepted.
struct SupportErgebnis {
  int64_t ID = 0;
  std::string Link;
  bool Plan = false;
  int64_t Fassung = 0;
  bool Anhang = false;
  std::string AnhangFehler;
};
TALVOR_JSON_DECLARE(SupportErgebnis);
TALVOR_JSON_FIELDS(SupportErgebnis, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Link, "link"),
                   TALVOR_FIELD(Plan, "plan"), TALVOR_FIELD(Fassung, "fassung", json::kOmitEmpty),
                   TALVOR_FIELD(Anhang, "anhang"),
                   TALVOR_FIELD(AnhangFehler, "anhangFehler", json::kOmitEmpty));

// The body sent to the portal. The three ids are left out when they are 0, so "no topic" and "no
// plan" are expressed by a missing key.
struct neueAnfrage {
  // The same product number that handleStand uses to pick the topics; the two have to agree, or
  // the topics offered would belong to another product.
  int64_t ProductID = 2;
  std::string Betreff, Beschreibung, Version;
  int64_t CategoryID = 0;
  int64_t ProjectID = 0;
  int64_t ProjectVersionID = 0;
};
TALVOR_JSON_DECLARE(neueAnfrage);
TALVOR_JSON_FIELDS(neueAnfrage, TALVOR_FIELD(ProductID, "product_id"), TALVOR_FIELD(Betreff, "betreff"),
                   TALVOR_FIELD(Beschreibung, "beschreibung"), TALVOR_FIELD(Version, "version"),
                   TALVOR_FIELD(CategoryID, "category_id", json::kOmitEmpty),
                   TALVOR_FIELD(ProjectID, "project_id", json::kOmitEmpty),
                   TALVOR_FIELD(ProjectVersionID, "project_version_id", json::kOmitEmpty));

struct kommentarAnfrage {
  std::string Text;
};
TALVOR_JSON_DECLARE(kommentarAnfrage);
TALVOR_JSON_FIELDS(kommentarAnfrage, TALVOR_FIELD(Text, "text"));

// The field is written even when false, because false is the message that withdraws the release.
struct freigabeAnfrage {
  bool Freigabe = false;
};
TALVOR_JSON_DECLARE(freigabeAnfrage);
TALVOR_JSON_FIELDS(freigabeAnfrage, TALVOR_FIELD(Freigabe, "freigabe"));

// The body for closing and for releasing the plan; closing ignores `Freigabe`.
struct idAnfrage {
  int64_t ID = 0;
  bool Freigabe = false;
};
TALVOR_JSON_DECLARE(idAnfrage);
TALVOR_JSON_FIELDS(idAnfrage, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Freigabe, "freigabe"));

// The details in the body of a portal refusal: which field, and what was wrong with it.
struct absageRumpf {
  std::string Field, Reason;
};
TALVOR_JSON_DECLARE(absageRumpf);
TALVOR_JSON_FIELDS(absageRumpf, TALVOR_FIELD(Field, "field"), TALVOR_FIELD(Reason, "reason"));

}  // namespace support_detail

using namespace support_detail;

namespace {

constexpr base::Duration kStandFrist = std::chrono::seconds(30);
// One deadline for the whole sending: the plan's backup, the request and the image share these 60
// seconds.
constexpr base::Duration kSendeFrist = std::chrono::seconds(60);
// 1 MiB for the entire form, text and image together.
constexpr size_t kFormularMax = 1048576;
// One byte more than allowed, so that an image cut to this size is still recognised as too large.
constexpr size_t kBildLesen = kSupportBildMax + 1;
constexpr size_t kJSONMax = 4096;
// 600 KiB, the reading limit handed to getRoh for an attachment.
constexpr size_t kAnhangLesen = 614400;

constexpr std::string_view kNichtVerbunden =
    "Diese Anlage ist mit keinem Kaspen-Konto verbunden — bitte unter System → Kaspen-Konto "
    "anmelden.";
constexpr std::string_view kAbgemeldet =
    "Die Anmeldung am Kaspen-Konto gilt nicht mehr — bitte unter System → Kaspen-Konto neu "
    "anmelden.";
constexpr std::string_view kBildZuGross = "Der Screenshot ist größer als 500 KB.";
constexpr std::string_view kLaeuft = "Eine Anfrage wird gerade abgeschickt.";
constexpr std::string_view kKeineNummer = "Keine gültige Anfragenummer.";

// Holds the send flag from a successful take until the way out.
class Sendung {
 public:
  // exchange returns the old value: the first caller sees false and owns the flag, a second one
  // sees true, and its ok() is false.
  explicit Sendung(std::atomic<bool>& f) : f_(f), ok_(!f.exchange(true)) {}
  ~Sendung() {
    // Without the check, a turned-away second request would release the flag of the one still
    // running.
    if (ok_) f_.store(false);
  }
  Sendung(const Sendung&) = delete;
  Sendung& operator=(const Sendung&) = delete;
  bool ok() const { return ok_; }

 private:
  std::atomic<bool>& f_;
  bool ok_;
};

void absageSchreiben(http::ResponseWriter& w, const supportAbsage& a) {
  writeJSONError(w, a.Status, a.Code, a.Text);
}

// A refusal as the JSON envelope, any other error as 502 "fehler".
void fehlerSchreiben(http::ResponseWriter& w, const base::Error& e) {
  // The detail is there only if the error was made by supportFehler; anything else has no status
  // of its own.
  if (const supportAbsage* a = alsSupportAbsage(e)) return absageSchreiben(w, *a);
  writeJSONError(w, 502, "fehler", e.message());
}

std::string betriebssystem() {
#if defined(_WIN32)
  return "Windows";
#elif defined(__APPLE__)
  return "macOS";
#elif defined(__linux__)
  return "Linux";
#else
  return "unbekannt";
#endif
}

std::string prozessor() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "ARM64";
#else
  return "unbekannt";
#endif
}

// Returns 0 for everything that is not a plain number, so callers test for > 0: "42" gives 42,
// while "", "-1", "+5" and " 7" give 0. Eighteen digits always fit into int64_t, whose maximum has
// 19, so stoll cannot throw.
int64_t dezimal(std::string_view s) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  return std::stoll(std::string(s));
}

// Has to run on every ticket before it goes to the browser.
void ticketFertig(SupportTicket& t, std::string_view basis) {
  t.Link = supportTicketLink(basis, t.ID);
  // The page gets an empty list even where the portal sent null or nothing.
  t.Events.setNotNull();
  t.Attachments.setNotNull();
}

// The form of a new request or an answer: read through the 1 MiB limit and taken apart; a
// "datei" part is cut one byte over the screenshot limit.
base::Result<std::map<std::string, http::FormTeil>> formLesen(http::Request& r) {
  // A body over the limit is reported as an oversized image, the one part of the form that can be
  // expected to reach that size.
  base::Result<std::string> body = r.body(kFormularMax);
  if (!body) {
    if (body.error().is(http::kBodyTooLarge)) return base::fail(supportFehler(413, "bild", std::string(kBildZuGross)));
    return base::fail(supportFehler(400, "formular", "Das Formular kam nicht vollständig an."));
  }
  base::Result<std::map<std::string, http::FormTeil>> form =
      http::MultipartLesen(r.header.get("Content-Type"), *body);
  if (!form) return base::fail(supportFehler(400, "formular", "Das Formular kam nicht vollständig an."));
  // The cut leaves the size above the limit, so supportBildPruefen still refuses the image; the
  // bytes beyond are not needed for that.
  if (auto it = form->find("datei"); it != form->end() && it->second.daten.size() > kBildLesen)
    it->second.daten.resize(kBildLesen);
  return form;
}

// A missing field and an empty one look the same to the caller.
std::string feld(const std::map<std::string, http::FormTeil>& form, const char* name) {
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second.daten;
}

}  // namespace

// The message is put together first, because `code` and `text` are moved into the detail
// afterwards. The detail is what alsSupportAbsage finds again; the message serves logs and general
// error handling.
base::Error supportFehler(int status, std::string code, std::string text) {
  std::string meldung = code + ": " + text;
  return base::Error::withDetail(std::move(meldung), supportAbsage{status, std::move(code), std::move(text)});
}

// Null when the error carries no such detail; the pointer refers into `e` and lives no longer than
// it.
const supportAbsage* alsSupportAbsage(const base::Error& e) { return e.as<supportAbsage>(); }

// Translates a portal error into status, code and text for the browser. The order of the tests
// matters: 401 outranks every identifier, and 404 outranks those tested after it, so a 404 with
// "no_project" is reported as "nicht_gefunden".
supportAbsage supportPortalAbsage(const base::Error& e) {
  const portalFehler* f = alsPortalFehler(e);
  // Without a portalFehler there was no refusal by the portal to translate, so the call counts as
  // a network failure.
  if (!f)
    return {502, "netz",
            "Das Kundenportal ist gerade nicht erreichbar — die Anfrage wurde nicht abgeschickt."};
  absageRumpf rumpf;
  // A body that does not decode leaves both fields empty, discarding anything half read; the
  // identifier and status still decide.
  if (!json::unmarshal(f->Rumpf, rumpf)) rumpf = {};
  const std::string& id = f->Kennung;
  // Answered as 409, since it is the installation's stored sign-in that the portal refused, not
  // the browser's access to this server.
  if (f->Status == 401) return {409, "nicht_angemeldet", std::string(kAbgemeldet)};
  if (id == "forbidden") return {409, "konto", "Das Kaspen-Konto ist nicht aktiv."};
  if (id == "too_many_open_tickets")
    return {409, "zu_viele",
            "Es sind schon so viele Anfragen offen, wie das Portal zulässt. Bitte zuerst eine "
            "erledigte im Kundenportal schließen."};
  if (id == "too_many_attachments")
    return {409, "bild", "An dieser Anfrage hängen schon so viele Bilder, wie das Portal zulässt."};
  if (id == "file_too_large") return {413, "bild", std::string(kBildZuGross)};
  if (id == "not_an_image" || id == "unsupported_image_format")
    return {415, "bild", "Der Screenshot muss ein PNG- oder JPEG-Bild sein."};
  if (id == "invalid_ticket") {
    // Tested before "too_long", so a problem with the topic is reported as "kategorie" whatever
    // the reason.
    if (rumpf.Field == "category_id") return {400, "kategorie", "Bitte ein Thema wählen."};
    // The portal's field name becomes the code, so the page can mark the right input: field
    // "betreff" with "too_long" gives 400 "betreff".
    if (rumpf.Reason == "too_long")
      return {400, rumpf.Field, "Der Text ist länger, als das Portal annimmt."};
    // Other fields and reasons of "invalid_ticket" match nothing here and run on to the tests
    // below, usually ending in the general 502 with the portal's text.
    if (rumpf.Field == "project_id" || rumpf.Field == "project_version_id")
      return {409, "plan",
              "Das Kundenportal kennt den gesicherten Gleisplan nicht — die Anfrage wurde nicht "
              "abgeschickt."};
  }
  if (id == "too_many_posts")
    return {429, "bremse", "Zu viele Beiträge in kurzer Zeit — bitte später noch einmal."};
  if (f->Status == 404)
    return {404, "nicht_gefunden",
            "Diese Anfrage gibt es nicht (mehr) — geschlossene löscht das Portal nach einem Monat."};
  if (id == "ticket_closed")
    return {409, "geschlossen", "Die Anfrage ist geschlossen und nimmt nichts mehr an."};
  if (id == "no_project") return {409, "kein_plan", "Mit dieser Anfrage ist kein Gleisplan verlinkt."};
  if (id == "invalid_comment")
    return {400, "kommentar", "Die Antwort ist leer oder länger, als das Portal annimmt."};
  // The last resort for refusals without a translation; the portal's own text is kept in brackets.
  return {502, "portal", "Das Kundenportal hat die Anfrage abgelehnt (" + f->text() + ")."};
}

// Joins version, channel label (if there is one), operating system and processor. `limit` counts
// characters, not bytes; 0 or less means no cut.
std::string supportVersion(int64_t limit, const baustand& bau) {
  std::string text = bau.version;
  const std::string label = kanalLabel(bau.kanal);
  if (!label.empty()) text += " " + label;
  text += " · " + betriebssystem() + " " + prozessor();
  if (limit > 0) {
    // Whole characters: the cut falls before the first byte of character number `limit`.
    size_t zeichen = 0;
    // With a limit of 5, "1.2 · Linux x86_64" becomes "1.2 ·": the dot takes two bytes, so the
    // sixth character, a space, begins at byte 6 and the cut falls there.
    for (size_t i = 0; i < text.size(); ++i) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, which keeps the
      // cut from splitting one.
      if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
      if (zeichen == static_cast<size_t>(limit)) {
        text.resize(i);
        break;
      }
      ++zeichen;
    }
  }
  return text;
}

// Derives the address of the web pages from that of the API. Trailing slashes go first, otherwise
// the ending would not match: "x/api/v1/" becomes "x/api/v1" and then "x".
std::string portalWebBasis(std::string_view basis) {
  std::string b(basis);
  while (!b.empty() && b.back() == '/') b.pop_back();
  // 7 is the length of "/api/v1". A base without this ending stays as it is.
  if (b.ends_with("/api/v1")) b.resize(b.size() - 7);
  return b;
}

// For base "x/api/v1" and id 12 the link is "x/?page=support&ticket=12".
std::string supportTicketLink(std::string_view basis, int64_t id) {
  return portalWebBasis(basis) + "/?page=support&ticket=" + std::to_string(id);
}

// Returns nothing when the image is accepted, and the refusal otherwise. It looks at the size and
// the first bytes, not at the file name or the declared type, and does not decode the image.
std::optional<supportAbsage> supportBildPruefen(std::string_view b) {
  if (b.size() > kSupportBildMax) return supportAbsage{413, "bild", std::string(kBildZuGross)};
  // The explicit length is needed to fit the bytes compared below; it must match the number of
  // bytes in the literal, as must the 3 for JPEG.
  static constexpr std::string_view kPng{"\x89PNG\r\n\x1a\n", 8};
  static constexpr std::string_view kJpeg{"\xFF\xD8\xFF", 3};
  // More than the bare signature is required. An accepted image is therefore never empty, and
  // handleAnhang relies on that when it reads the first byte.
  if ((b.size() > 8 && b.starts_with(kPng)) || (b.size() > 3 && b.starts_with(kJpeg))) return std::nullopt;
  return supportAbsage{415, "bild", "Der Screenshot muss ein PNG- oder JPEG-Bild sein."};
}

Support::Support(Server& s) : s_(s) {}

// Answers from the stored project settings alone, without a call to the portal. Switched off is
// tested before not set up, so the user gets the reason that applies first.
Support::Plan Support::supportPlanMoeglich() {
  const sicherungProjekt p = s_.sicherung().sicherungProjektLesen();
  if (p.Aus) return {false, "", "Die Online-Sicherung ist für dieses Projekt abgeschaltet (System → Projekt)."};
  if (p.ProjektID <= 0)
    return {false, "",
            "Das Projekt ist noch nicht online gesichert — einmal unter System → Projekt einrichten."};
  return {true, p.Name, ""};
}

namespace {

// Trimmed, so that a token of nothing but white space counts as not signed in.
std::string tokenVon(Server& s) { return std::string(base::trimSpace(s.portal().portalKontoLesen().Token)); }

// For handlers that cannot work without a sign-in; handleStand uses tokenVon directly, because
// there a missing token is a normal state.
base::Result<std::string> supportToken(Server& s) {
  std::string t = tokenVon(s);
  if (t.empty()) return base::fail(supportFehler(409, "nicht_angemeldet", std::string(kNichtVerbunden)));
  return t;
}

// Wraps the translation as an error again, so it can be returned in a Result and written by
// fehlerSchreiben.
base::Error portalAbsage(const base::Error& e) {
  supportAbsage a = supportPortalAbsage(e);
  return supportFehler(a.Status, a.Code, a.Text);
}

// The backup of the plan for a request: the portal project and the version.
base::Result<std::pair<int64_t, int64_t>> supportPlanSichern(Server& s, Support& sup,
                                                            const base::Context& ctx) {
  // Checked again here, although the page already knows the answer from handleStand: the settings
  // may have changed since.
  if (Support::Plan p = sup.supportPlanMoeglich(); !p.moeglich)
    return base::fail(supportFehler(409, "plan", p.grund));
  base::Result<SicherungErgebnis> e = s.sicherung().sichernUeber(ctx, "Support-Anfrage", 0);
  if (!e)
    return base::fail(supportFehler(
        502, "plan", "Der Gleisplan ließ sich nicht sichern — die Anfrage wurde nicht abgeschickt."));
  // A newer version in the account is not overwritten; the user has to decide first, and the
  // request is not sent.
  if (e->Konflikt)
    return base::fail(supportFehler(409, "plan",
                                    "Im Konto liegt ein neuerer Stand dieses Projekts. Bitte erst "
                                    "unter System → Projekt klären, welcher gilt."));
  if (e->Fehlt)
    return base::fail(supportFehler(
        409, "plan", "Das Projekt liegt nicht mehr im Konto — bitte unter System → Projekt neu einrichten."));
  // An unchanged plan is as good as a fresh backup. The project number is read after the backup,
  // and a result without a version gives 0, which neueAnfrage leaves out of its JSON.
  if (e->Getan || e->Grund == "unverändert")
    return std::pair<int64_t, int64_t>{s.sicherung().sicherungProjektLesen().ProjektID,
                                       e->Fassung ? e->Fassung->ID : 0};
  return base::fail(supportFehler(409, "plan",
                                  "Der Gleisplan ließ sich nicht sichern (" + e->Grund +
                                      ") — die Anfrage wurde nicht abgeschickt."));
}

}  // namespace

// The handlers capture `this`, so this object has to live as long as the mux can call them.
void Support::registerSupportRoutes(http::ServeMux& mux) {
  mux.handle("/api/portal/support", [this](http::ResponseWriter& w, http::Request& r) { handleStand(w, r); });
  mux.handle("/api/portal/support/anfrage",
             [this](http::ResponseWriter& w, http::Request& r) { handleAnfrage(w, r); });
  registerSupportVerlaufRoutes(mux);
}

void Support::registerSupportVerlaufRoutes(http::ServeMux& mux) {
  mux.handle("/api/portal/support/ticket",
             [this](http::ResponseWriter& w, http::Request& r) { handleTicket(w, r); });
  mux.handle("/api/portal/support/ticket/antwort",
             [this](http::ResponseWriter& w, http::Request& r) { handleAntwort(w, r); });
  mux.handle("/api/portal/support/ticket/schliessen",
             [this](http::ResponseWriter& w, http::Request& r) { handleSchliessen(w, r); });
  mux.handle("/api/portal/support/ticket/freigabe",
             [this](http::ResponseWriter& w, http::Request& r) { handleFreigabe(w, r); });
  mux.handle("/api/portal/support/ticket/anhang",
             [this](http::ResponseWriter& w, http::Request& r) { handleAnhang(w, r); });
}

// Collects what the support page needs. Portal failures do not fail the route: they end up in
// `Angemeldet` or `Fehler`, and the reply stays a normal one with the local parts filled in.
void Support::handleStand(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  base::WithCancel frist = base::withTimeout(r.context(), kStandFrist, s_.clock());
  SupportStand st;
  // A provisional limit of 40 characters, replaced below once the portal has named its own.
  st.Version = supportVersion(40);
  const Plan plan = supportPlanMoeglich();
  st.Plan = {plan.moeglich, plan.name, plan.grund};
  const std::string tok = tokenVon(s_);
  if (!tok.empty()) {
    st.Angemeldet = true;
    const portalClient c = s_.portal().client(true);
    portalTicketOptionen o;
    if (base::Result<void> ok = c.get(frist.ctx, "/tickets/options", {}, tok, portalZiel(o)); !ok) {
      // A 401 means that the stored token no longer counts, so the page shows the signed-out state
      // instead of an error.
      const portalFehler* f = alsPortalFehler(ok.error());
      if (f && f->Status == 401)
        st.Angemeldet = false;
      else
        st.Fehler = "Das Kundenportal ist gerade nicht erreichbar.";
    } else {
      st.Offen = o.Open;
      st.MaxOffen = o.MaxOpen;
      st.Grenzen = o.Limits;
      st.HinweisDe = o.Hinweis.De;
      st.HinweisEn = o.Hinweis.En;
      // supportVersion would take 0 as "no limit", so without a figure from the portal the text
      // cut to 40 stays.
      if (o.Limits.Version > 0) st.Version = supportVersion(o.Limits.Version);
      for (const produkt& p : o.Products)
        if (p.ProductID == 2)
          for (const supportKategorie& k : p.Categories) st.Kategorien.push_back(k);
      ticketListe l;
      // If the list cannot be fetched, the options already taken over remain and the list simply
      // stays empty.
      if (c.get(frist.ctx, "/tickets", {}, tok, portalZiel(l))) {
        const std::string basis = s_.portal().ort().basis;
        for (SupportAnfrage& a : l.tickets) {
          a.Link = supportTicketLink(basis, a.ID);
          st.Anfragen.push_back(std::move(a));
        }
        // Latest activity first, compared as text, with requests lacking one at the end: "5", "",
        // "7" becomes "7", "5", "". Equal ones keep the portal's order.
        std::stable_sort(st.Anfragen.begin(), st.Anfragen.end(),
                         [](const SupportAnfrage& a, const SupportAnfrage& b) {
                           if (a.Aktivitaet.empty() != b.Aktivitaet.empty()) return b.Aktivitaet.empty();
                           return a.Aktivitaet > b.Aktivitaet;
                         });
      }
    }
  }
  frist.cancel();
  writeJSON(w, st);
}

// Creates a request in a fixed order: form and image are checked before anything leaves the
// server, then comes the token, the plan's backup, the request itself and finally the image, which
// needs the new number.
void Support::handleAnfrage(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  // Lives until the function returns, so the flag is released only after the answer has been
  // written. handleAntwort takes the same flag.
  const Sendung sendung(sendet_);
  if (!sendung.ok()) return writeJSONError(w, 409, "laeuft", kLaeuft);
  base::Result<std::map<std::string, http::FormTeil>> form = formLesen(r);
  if (!form) return fehlerSchreiben(w, form.error());
  base::WithCancel frist = base::withTimeout(r.context(), kSendeFrist, s_.clock());
  const base::Context& ctx = frist.ctx;
  // Run on the spot. Each failure can simply return from the lambda, and the deadline is still
  // cancelled in one place after it.
  auto antwort = [&]() -> base::Result<SupportErgebnis> {
    const std::string betreff(base::trimSpace(feld(*form, "betreff")));
    const std::string beschreibung(base::trimSpace(feld(*form, "beschreibung")));
    if (betreff.empty()) return base::fail(supportFehler(400, "betreff", "Bitte einen Betreff eingeben."));
    if (beschreibung.empty())
      return base::fail(supportFehler(400, "beschreibung", "Bitte beschreiben, was passiert ist."));
    auto datei = form->find("datei");
    // Browsers send an empty file part when no file was chosen; that counts as no image.
    const bool mitBild = datei != form->end() && !datei->second.daten.empty();
    if (mitBild)
      if (std::optional<supportAbsage> a = supportBildPruefen(datei->second.daten))
        return base::fail(supportFehler(a->Status, a->Code, a->Text));
    base::Result<std::string> tok = supportToken(s_);
    if (!tok) return base::fail(tok.error());
    neueAnfrage anfrage;
    anfrage.Betreff = betreff;
    anfrage.Beschreibung = beschreibung;
    anfrage.Version = supportVersion(40);
    // A missing or unreadable topic gives 0 and is left out of the body; whether a topic is
    // required is for the portal to say, which answers with "category_id".
    anfrage.CategoryID = std::max<int64_t>(0, dezimal(feld(*form, "kategorie")));
    SupportErgebnis e;
    // The backup comes before the request so that the request can name the saved version. If it
    // fails, no request is created.
    if (feld(*form, "plan") == "1") {
      base::Result<std::pair<int64_t, int64_t>> plan = supportPlanSichern(s_, *this, ctx);
      if (!plan) return base::fail(plan.error());
      anfrage.ProjectID = plan->first;
      anfrage.ProjectVersionID = plan->second;
      e.Plan = true;
      e.Fassung = plan->second;
    }
    const portalClient c = s_.portal().client(true);
    support_detail::SupportAnfrage ticket;
    if (base::Result<void> ok = c.jsonAufruf(ctx, "POST", "/tickets", json::marshal(anfrage), *tok, portalZiel(ticket));
        !ok)
      return base::fail(portalAbsage(ok.error()));
    // Without a number there is nothing to link to and no address for the image, so this counts as
    // failed even though the call went through.
    if (ticket.ID <= 0)
      return base::fail(supportFehler(502, "antwort", "Das Kundenportal hat die Anfrage ohne Nummer beantwortet."));
    e.ID = ticket.ID;
    e.Link = supportTicketLink(s_.portal().ort().basis, ticket.ID);
    if (mitBild) {
      std::string name(base::trimSpace(datei->second.dateiname));
      // The part needs a file name even if the browser gave none.
      if (name.empty()) name = "screenshot.png";
      portalClient::DateiErgebnis d = c.postDatei(ctx, "/tickets/" + std::to_string(e.ID) + "/attachments", {},
                                                  "datei", name, datei->second.daten, *tok);
      // The request already exists at this point, so a refused image must not turn the answer into
      // an error, or the user would send the request a second time.
      if (d.fehler) {
        e.AnhangFehler = supportPortalAbsage(*d.fehler).Text;
        s_.logf("Support: Anfrage #%d angelegt, der Screenshot ging nicht mit (%v).", e.ID, *d.fehler);
      } else {
        e.Anhang = true;
      }
    }
    s_.logf("Support: Anfrage #%d angelegt (Version %s, Gleisplan %s, Screenshot %s).", e.ID,
            anfrage.Version, e.Plan ? "ja" : "nein", e.Anhang ? "ja" : "nein");
    return e;
  }();
  frist.cancel();
  if (!antwort) return fehlerSchreiben(w, antwort.error());
  writeJSON(w, *antwort);
}

namespace {

// The reply of the JSON routes: the completed ticket, or the refusal.
void ticketSchreiben(http::ResponseWriter& w, const base::Result<SupportTicket>& t) {
  if (!t) return fehlerSchreiben(w, t.error());
  writeJSON(w, *t);
}

// One portal call whose reply is a ticket, ready for the browser on success. With id 12 and
// `unterpfad` "/close" it goes to "/tickets/12/close". `wert` is the JSON body, nullopt for none;
// GET ignores it.
base::Result<SupportTicket> ticketAufruf(Server& s, const base::Context& ctx, const std::string& methode,
                                         int64_t id, const std::string& unterpfad,
                                         const std::optional<base::Result<std::string>>& wert) {
  base::Result<std::string> tok = supportToken(s);
  if (!tok) return base::fail(tok.error());
  SupportTicket t;
  const portalClient c = s.portal().client(true);
  const std::string pfad = "/tickets/" + std::to_string(id) + unterpfad;
  base::Result<void> ok = methode == "GET" ? c.get(ctx, pfad, {}, *tok, portalZiel(t))
                                           : c.jsonAufruf(ctx, methode, pfad, wert, *tok, portalZiel(t));
  // The raw portal error does not leave this function; callers get the translated refusal.
  if (!ok) return base::fail(portalAbsage(ok.error()));
  ticketFertig(t, s.portal().ort().basis);
  return t;
}

// The body {"id", "freigabe"} of at most 4096 bytes; answers 400 "id" and gives none when it
// does not decode or names no request.
std::optional<idAnfrage> idLesen(http::ResponseWriter& w, http::Request& r) {
  idAnfrage a;
  base::Result<std::string> body = r.body(kJSONMax);
  std::string text = body ? *body : std::string();
  // An oversized body is treated like an empty one. No id is read from it, so `ID` stays 0 and the
  // same 400 follows.
  if (!body && body.error().is(http::kBodyTooLarge)) text.clear();
  // Three ways to the one refusal: the body could not be read, it does not decode, or its id is
  // not positive. The caller must return without writing, since the answer is already out.
  if ((!body && !body.error().is(http::kBodyTooLarge)) || !json::unmarshal(text, a) || a.ID <= 0) {
    writeJSONError(w, 400, "id", kKeineNummer);
    return std::nullopt;
  }
  return a;
}

}  // namespace

void Support::handleTicket(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  const int64_t id = dezimal(r.query().get("id"));
  if (id <= 0) return writeJSONError(w, 400, "id", kKeineNummer);
  base::WithCancel frist = base::withTimeout(r.context(), kStandFrist, s_.clock());
  ticketSchreiben(w, ticketAufruf(s_, frist.ctx, "GET", id, "", std::nullopt));
  frist.cancel();
}

// Posts an answer of text, an image or both, as up to two portal calls with the text first. `t`
// holds the latest ticket received and also shows whether anything has been posted yet.
void Support::handleAntwort(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  const Sendung sendung(sendet_);
  if (!sendung.ok()) return writeJSONError(w, 409, "laeuft", kLaeuft);
  base::Result<std::map<std::string, http::FormTeil>> form = formLesen(r);
  if (!form) return fehlerSchreiben(w, form.error());
  // Unlike in handleTicket the value comes from a form, so white space around it is removed before
  // the digits are checked.
  const int64_t id = dezimal(base::trimSpace(feld(*form, "id")));
  if (id <= 0) return writeJSONError(w, 400, "id", kKeineNummer);
  base::WithCancel frist = base::withTimeout(r.context(), kSendeFrist, s_.clock());
  const base::Context& ctx = frist.ctx;
  auto ergebnis = [&]() -> base::Result<SupportTicket> {
    const std::string text(base::trimSpace(feld(*form, "text")));
    auto datei = form->find("datei");
    const bool mitBild = datei != form->end() && !datei->second.daten.empty();
    // Either part is enough. This check also guarantees that at least one of the two calls below
    // is made.
    if (text.empty() && !mitBild)
      return base::fail(supportFehler(400, "kommentar", "Bitte eine Antwort schreiben oder ein Bild wählen."));
    if (mitBild)
      if (std::optional<supportAbsage> a = supportBildPruefen(datei->second.daten))
        return base::fail(supportFehler(a->Status, a->Code, a->Text));
    base::Result<std::string> tok = supportToken(s_);
    if (!tok) return base::fail(tok.error());
    std::optional<SupportTicket> t;
    if (!text.empty()) {
      base::Result<SupportTicket> k =
          ticketAufruf(s_, ctx, "POST", id, "/comments", json::marshal(kommentarAnfrage{text}));
      // If the text is refused, the image is not sent either.
      if (!k) return base::fail(k.error());
      t = std::move(*k);
    }
    bool bildDa = false;
    if (mitBild) {
      std::string name(base::trimSpace(datei->second.dateiname));
      if (name.empty()) name = "screenshot.png";
      SupportTicket b;
      portalClient::DateiErgebnis d =
          s_.portal().client(true).postDatei(ctx, "/tickets/" + std::to_string(id) + "/attachments", {},
                                             "datei", name, datei->second.daten, *tok, portalZiel(b));
      // No ticket yet means that the image was the whole answer, so its refusal is the result.
      if (d.fehler && !t) return base::fail(portalAbsage(*d.fehler));
      if (d.fehler) {
        // The text has been posted and cannot be taken back, so the answer stays a success and
        // carries the image's refusal as a note.
        t->AnhangFehler = supportPortalAbsage(*d.fehler).Text;
        s_.logf("Support: Antwort auf Anfrage #%d geschrieben, das Bild ging nicht mit (%v).", id, *d.fehler);
      } else {
        bildDa = true;
        // The reply to the image is the later state of the ticket and replaces the one received
        // for the text.
        t = std::move(b);
      }
    }
    s_.logf("Support: Antwort auf Anfrage #%d geschrieben (Text %s, Bild %s).", id,
            text.empty() ? "nein" : "ja", bildDa ? "ja" : "nein");
    // `t` is set on every path to here: by the comment, by the image, or by both in turn.
    ticketFertig(*t, s_.portal().ort().basis);
    return std::move(*t);
  }();
  frist.cancel();
  ticketSchreiben(w, ergebnis);
}

// Sends "/close" without a body. The updated ticket comes back, so the page need not load it
// again.
void Support::handleSchliessen(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  std::optional<idAnfrage> a = idLesen(w, r);
  // idLesen has already written the 400.
  if (!a) return;
  base::WithCancel frist = base::withTimeout(r.context(), kStandFrist, s_.clock());
  base::Result<SupportTicket> t = ticketAufruf(s_, frist.ctx, "POST", a->ID, "/close", std::nullopt);
  frist.cancel();
  if (t) s_.logf("Support: Schließen der Anfrage #%d erklärt.", a->ID);
  ticketSchreiben(w, t);
}

// Sets or withdraws the release of the linked plan with a PATCH on the ticket itself. A body
// without "freigabe" counts as false and so withdraws it.
void Support::handleFreigabe(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  std::optional<idAnfrage> a = idLesen(w, r);
  if (!a) return;
  base::WithCancel frist = base::withTimeout(r.context(), kStandFrist, s_.clock());
  base::Result<SupportTicket> t =
      ticketAufruf(s_, frist.ctx, "PATCH", a->ID, "", json::marshal(freigabeAnfrage{a->Freigabe}));
  frist.cancel();
  if (t)
    s_.logf("Support: Gleisplan der Anfrage #%d %s.", a->ID,
            a->Freigabe ? "freigegeben" : "nicht mehr freigegeben");
  ticketSchreiben(w, t);
}

// Fetches an attachment with the server's token and passes on the bytes, so the browser needs no
// sign-in at the portal. Refusals are plain text here, not the JSON envelope of the other routes.
void Support::handleAnhang(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  const http::Values q = r.query();
  const int64_t id = dezimal(q.get("id"));
  const int64_t aid = dezimal(q.get("aid"));
  if (id <= 0 || aid <= 0) return textAntwort(w, 400, kKeineNummer);
  base::Result<std::string> tok = supportToken(s_);
  if (!tok) {
    // Not null here: supportToken makes its one error with supportFehler.
    const supportAbsage* a = alsSupportAbsage(tok.error());
    return textAntwort(w, a->Status, a->Text);
  }
  base::WithCancel frist = base::withTimeout(r.context(), kStandFrist, s_.clock());
  base::Result<portalClient::Roh> roh = s_.portal().client(true).getRoh(
      frist.ctx, "/tickets/" + std::to_string(id) + "/attachments/" + std::to_string(aid), {}, *tok,
      kAnhangLesen);
  frist.cancel();
  if (!roh) {
    const supportAbsage a = supportPortalAbsage(roh.error());
    return textAntwort(w, a.Status, a.Text);
  }
  // A returned value is a refusal. The check applies the size limit as well, and it ensures that
  // there is a first byte to read below.
  if (supportBildPruefen(roh->body)) return textAntwort(w, 502, "Der Anhang ist kein PNG- oder JPEG-Bild.");
  // After the check just two beginnings are possible: 0xFF for JPEG and 0x89 for PNG. The type
  // sent thus follows the content and not what the portal declared.
  const bool jpeg = static_cast<unsigned char>(roh->body[0]) == 0xFF;
  w.header().set("Content-Type", jpeg ? "image/jpeg" : "image/png");
  // Keeps the browser from guessing a different type from the content.
  w.header().set("X-Content-Type-Options", "nosniff");
  // For an hour the browser may reuse the image; "private" keeps shared caches from storing it.
  w.header().set("Cache-Control", "private, max-age=3600");
  w.header().set("Content-Length", std::to_string(roh->body.size()));
  w.writeHeader(200);
  (void)w.write(roh->body);
}

}  // namespace talvor::server
