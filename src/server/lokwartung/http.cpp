// The maintenance routes: the list of all locomotives with their counters and fetched status,
// adding a maintenance entry and removing one.
#include "base/format.h"
#include "base/json_record.h"
#include "base/mutex.h"
#include "base/nutzertext.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/logbuch/logbuch.h"
#include "server/lokdb/lokdb.h"
#include "server/lokwartung/lokwartung.h"
#include "server/portal/client.h"
#include "server/portal/konto.h"
#include "server/portal/portal.h"

namespace talvor::server {

// A vehicle without a link has no "lokId" in the answer, and "stand" is absent until a status has
// been fetched; the counters and "faellig" are always written.
TALVOR_JSON_FIELDS(lokWartungZeile, TALVOR_FIELD(lokId, "lokId", json::kOmitEmpty),
                   TALVOR_FIELD(intervalle, "intervalle"), TALVOR_FIELD(offenMeter, "offenMeter"),
                   TALVOR_FIELD(offenSekunden, "offenSekunden"), TALVOR_FIELD(meter, "meter"),
                   TALVOR_FIELD(sekunden, "sekunden"), TALVOR_FIELD(faellig, "faellig"),
                   TALVOR_FIELD(stand, "stand", json::kOmitEmpty));
TALVOR_JSON_FIELDS(lokWartungAntwortDaten, TALVOR_FIELD(loks, "loks"),
                   TALVOR_FIELD(angemeldet, "angemeldet"),
                   TALVOR_FIELD(hinweis, "hinweis", json::kOmitEmpty));

namespace {

// The time may be empty for now, a plain calendar day, or a full RFC 3339 time;
// lokWartungZeitpunkt decides which one it is.
struct eintragenAnfrage {
  std::string id;
  std::string notiz;
  std::string zeitpunkt;
};
TALVOR_JSON_DECLARE(eintragenAnfrage);
TALVOR_JSON_FIELDS(eintragenAnfrage, TALVOR_FIELD(id, "id"), TALVOR_FIELD(notiz, "notiz"),
                   TALVOR_FIELD(zeitpunkt, "zeitpunkt"));

// A body without an entry number leaves 0 here, which the handler rejects before any call to the
// portal.
struct entfernenAnfrage {
  std::string id;
  int64_t eintrag = 0;
};
TALVOR_JSON_DECLARE(entfernenAnfrage);
TALVOR_JSON_FIELDS(entfernenAnfrage, TALVOR_FIELD(id, "id"), TALVOR_FIELD(eintrag, "eintrag"));

// Counted in characters, not bytes, so umlauts do not shorten the note a user may write.
constexpr size_t kNotizZeichen = 200;
// Tolerates a sender's clock running slightly ahead of the server's.
constexpr base::Duration kZukunftSpielraum = std::chrono::seconds(60);

constexpr std::string_view kUngueltig = "Die Anfrage ist nicht lesbar.";
constexpr std::string_view kNichtAngemeldet =
    "Für die Wartung muss die Anlage am Portal angemeldet sein (System → Kaspen-Konto).";

// The first `n` characters of `s`.
std::string ersteZeichen(std::string_view s, size_t n) {
  size_t bytes = 0;
  // Advances by whole characters, so the cut never splits one: for "Öl" and n = 1 it takes the two
  // bytes of the first letter. A shorter text is returned whole.
  for (size_t i = 0; i < n && bytes < s.size(); ++i) bytes += base::decodeRune(s.substr(bytes)).size;
  return std::string(s.substr(0, bytes));
}

// "YYYY-MM-DD" with digits in place; the fields as numbers.
std::optional<base::Civil> kalendertag(std::string_view t) {
  // The fixed length and the two dashes are checked first, which keeps the indexes below within
  // the text.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  const auto zahl = [&](size_t von, size_t n) {
    int v = 0;
    for (size_t i = von; i < von + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  base::Civil c{zahl(0, 4), zahl(5, 2), zahl(8, 2), 0, 0, 0, 0};
  if (c.month < 1 || c.month > 12 || c.day < 1) return std::nullopt;
  // The day must exist in its month: it survives the round trip.
  const base::Civil zurueck = base::civil(base::fromCivil(c, 0));
  // A day such as 30 February passes the range check above but comes back as a day in March, so
  // the month no longer matches.
  if (zurueck.month != c.month || zurueck.day != c.day) return std::nullopt;
  return c;
}

std::string anzeigeDatum(const base::Civil& c) {
  return base::sprintf("%02d.%02d.%04d", int64_t{c.day}, int64_t{c.month}, c.year);
}

}  // namespace

// Turns the user's input into the time to send and the date to show. Both empty with ok set means
// "now", and the portal call then carries no time. A result without ok means unreadable or in the
// future.
lokWartungZeitpunktErgebnis lokWartungZeitpunkt(std::string_view text, base::Time now) {
  text = base::trimSpace(text);
  if (text.empty()) return {"", "", true};
  now = now.local();
  if (std::optional<base::Civil> tag = kalendertag(text)) {
    const base::Civil heute = base::civil(now);
    // Packs the date into one number that sorts by calendar, so 5 March 2024 becomes 20240305.
    const auto ordnung = [](const base::Civil& c) { return (c.year * 100 + c.month) * 100 + c.day; };
    if (ordnung(*tag) > ordnung(heute)) return {};
    // Today counts as "now", since noon of the current day could still lie ahead.
    if (ordnung(*tag) == ordnung(heute)) return {"", "", true};
    // Noon stands for a day without a time. Midnight would slip to a neighbouring date as soon as
    // it is read in a zone a few hours away.
    base::Civil mittag = *tag;
    mittag.hour = 12;
    return {base::formatRFC3339(base::fromCivilLocal(mittag)), anzeigeDatum(*tag), true};
  }
  base::Result<base::Time> t = base::parseRFC3339(text);
  if (!t || t->after(now.add(kZukunftSpielraum))) return {};
  return {base::formatRFC3339(*t), anzeigeDatum(base::civil(t->local())), true};
}

// Maps a failed portal call to an answer. An error that is not a portalFehler means that no
// verdict came from the portal, hence 503; 401, 403 and 404 keep their status with a text of their
// own, and the rest become 502.
void lokWartungFehler(http::ResponseWriter& w, const base::Error& e) {
  const portalFehler* f = alsPortalFehler(e);
  if (f == nullptr) {
    writeJSONError(w, 503, "portal_offline", "Das Kaspen-Portal ist gerade nicht erreichbar: " + base::nutzerText(e));
    return;
  }
  switch (f->Status) {
    case 401:
      writeJSONError(w, 401, "portal_abgemeldet",
                     "Die Anmeldung am Portal gilt nicht mehr — bitte neu anmelden (System → Kaspen-Konto).");
      return;
    case 403:
      writeJSONError(w, 403, "kein_schreibrecht", "Für diese Lok fehlt in der Lokdatenbank das Schreibrecht.");
      return;
    case 404:
      writeJSONError(w, 404, "nicht_gefunden",
                     "Die Lok oder der Eintrag ist in der Lokdatenbank nicht (mehr) zu finden.");
      return;
    default:
      break;
  }
  const std::string text =
      f->Kennung.empty()
          ? base::sprintf("Das Portal hat abgelehnt (Status %d).", int64_t{f->Status})
          : base::sprintf("Das Portal hat abgelehnt (Status %d, %s).", int64_t{f->Status}, f->Kennung);
  writeJSONError(w, 502, "portal_" + f->Kennung, text);
}

void LokWartung::registerLokWartungRoutes(http::ServeMux& mux) {
  mux.handle("/api/lokwartung", [this](http::ResponseWriter& w, http::Request& r) { handleLokWartung(w, r); });
  mux.handle("/api/lokwartung/eintragen",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokWartungEintragen(w, r); });
  mux.handle("/api/lokwartung/entfernen",
             [this](http::ResponseWriter& w, http::Request& r) { handleLokWartungEntfernen(w, r); });
}

lokWartungAntwortDaten LokWartung::lokWartungAntwort() {
  lokWartungAntwortDaten a;
  // Read before s_.mu is taken, so the account lookup does not run under the server's lock.
  a.angemeldet = !base::trimSpace(s_.portal().portalKontoLesen().Token).empty();
  base::MutexLock lock(s_.mu);
  // Without an open project the list stays empty, but the login state is still reported.
  if (s_.projectPath.empty()) return a;
  anlageFuerLocked();
  for (const project::Loco& l : s_.project.Locos) {
    lokWartungZeile z;
    z.lokId = l.LokID;
    z.intervalle = l.WartungTage > 0 || l.WartungMeter > 0 || l.WartungSekunden > 0;
    const zaehlerWerte c = lokZaehlerFuerLocked(l.ID);
    const lokZaehlerStand rund = lokZaehlerRund({c.offenMeter, c.offenSekunden, c.meter, c.sekunden, c.faellig});
    z.offenMeter = rund.offenMeter;
    z.offenSekunden = rund.offenSekunden;
    z.meter = rund.meter;
    z.sekunden = rund.sekunden;
    // A status is shown only while the locomotive is linked, so one left over from an earlier link
    // stays hidden. "faellig" comes from this status and not from the local counters.
    if (auto it = stand_.find(l.ID); it != stand_.end() && l.LokID > 0) {
      z.stand = it->second;
      z.faellig = it->second.faellig;
    }
    a.loks[l.ID] = std::move(z);
  }
  return a;
}

// Builds the whole list anew for each answer, so the caller sees the counters and status as they
// stand after its change.
void LokWartung::antwortSchreiben(http::ResponseWriter& w, const std::string& hinweis) {
  lokWartungAntwortDaten a = lokWartungAntwort();
  a.hinweis = hinweis;
  writeJSON(w, a);
}

void LokWartung::handleLokWartung(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "GET")) return;
  const http::Values q = r.query();
  const std::string id(base::trimSpace(q.get("id")));
  // What the pass finds wrong is not the caller's business: the list shows what is known.
  if (!id.empty() && q.get("frisch") == "1") (void)lokWartungDurchgang(id, true);
  antwortSchreiben(w, "");
}

// Shared entry to both writing routes. With ok set, the caller holds the run and must call
// laufFreigeben on every path; without it, the error answer is already written and nothing is
// held.
LokWartung::lokWahl LokWartung::schreibenVorbereiten(http::ResponseWriter& w, http::Request& r,
                                                    const std::string& id) {
  lokWahl lok = lokWartungLok(w, id);
  if (!lok.ok) return lok;
  // Withdraws the ok from the lookup, so that the early returns below report failure until the run
  // is taken.
  lok.ok = false;
  lok.token = s_.portal().portalKontoLesen().Token;
  if (base::trimSpace(lok.token).empty()) {
    writeJSONError(w, 428, "nicht_angemeldet", kNichtAngemeldet);
    return lok;
  }
  if (!laufNehmen(r.context(), true)) {
    writeJSONError(w, 503, "abgebrochen", "Die Anfrage wurde abgebrochen.");
    return lok;
  }
  lok.ok = true;
  return lok;
}

LokWartung::lokWahl LokWartung::lokWartungLok(http::ResponseWriter& w, const std::string& id) {
  {
    base::MutexLock lock(s_.mu);
    for (const project::Loco& l : s_.project.Locos) {
      if (l.ID != id) continue;
      if (l.LokID > 0) return {l.LokID, l.Name, "", true};
      break;
    }
    // Separates the two reasons for getting here: an unknown id answers 404, a locomotive that
    // exists without a link answers 409 below.
    bool da = false;
    for (const project::Loco& l : s_.project.Locos) da = da || l.ID == id;
    if (!da) {
      writeJSONError(w, 404, "unbekannt", "Diese Lok gibt es in der Anlage nicht.");
      return {};
    }
  }
  writeJSONError(w, 409, "nicht_verbunden",
                 "Diese Lok ist nicht mit der Lokdatenbank verbunden — die Wartung wird dort geführt.");
  return {};
}

void LokWartung::handleLokWartungEintragen(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "POST")) return;
  eintragenAnfrage a;
  if (base::Result<void> ok = koerperLesen(r, a, kLokWartungEintragenKoerper); !ok) {
    writeJSONError(w, 400, "ungueltig",
                   ok.error().is(http::kBodyTooLarge) ? kUngueltig : ok.error().message());
    return;
  }
  // The time is checked before the run is taken, so bad input costs neither a wait nor a portal
  // call.
  const lokWartungZeitpunktErgebnis zeit = lokWartungZeitpunkt(a.zeitpunkt, s_.clock().now());
  if (!zeit.ok) {
    writeJSONError(w, 400, "datum_ungueltig", "Das Datum ist nicht lesbar oder liegt in der Zukunft.");
    return;
  }
  const std::string id(base::trimSpace(a.id));
  const lokWahl lok = schreibenVorbereiten(w, r, id);
  if (!lok.ok) return;
  const base::Context& ctx = r.context();
  const std::string& token = lok.token;
  std::optional<base::Error> fehler;
  std::string hinweis;
  // The portal learns the distance and running time up to the entry first.
  if (base::Result<void> m = lokZaehlerMelden(ctx, id, token); !m) fehler = m.error();
  // If reporting the counters failed, no entry is created.
  if (!fehler) {
    geordnet body;
    // Trimmed before cutting, so leading blanks do not use up the length; an empty note is left
    // out of the body.
    const std::string notiz = ersteZeichen(base::trimSpace(a.notiz), kNotizZeichen);
    if (!notiz.empty()) body.mit("notiz", notiz);
    if (!zeit.senden.empty()) body.mit("zeitpunkt", zeit.senden);
    auto [teil, abbruch] = base::withTimeout(ctx, kLokWartungPortalFrist, s_.clock());
    base::Result<void> p = s_.portal().client(true).jsonAufruf(
        teil, "POST", "/loks/" + std::to_string(lok.lokId) + "/maintenance", body.fertig(), token);
    abbruch();
    if (!p) fehler = p.error();
  }
  if (!fehler) {
    s_.logbuch().logbuchAppendServer(
        "wartung", lok.name,
        zeit.anzeige.empty() ? "Wartung eingetragen." : "Wartung vom " + zeit.anzeige + " nachgetragen.", 1);
    // The entry stands: a failed fetch must not read as a failed entry, or a retry doubles it.
    if (base::Result<void> h = lokWartungHolen(ctx, id, token); !h)
      hinweis = "Wartung eingetragen — der neue Stand ließ sich nicht holen: " + h.error().message();
  }
  // Released once, after the last portal call and before either answer, so success and failure
  // share the same path.
  laufFreigeben();
  if (fehler) return lokWartungFehler(w, *fehler);
  antwortSchreiben(w, hinweis);
}

void LokWartung::handleLokWartungEntfernen(http::ResponseWriter& w, http::Request& r) {
  if (!nurMethode(w, r, "POST")) return;
  entfernenAnfrage a;
  if (base::Result<void> ok = koerperLesen(r, a, kLokWartungEntfernenKoerper); !ok) {
    writeJSONError(w, 400, "ungueltig",
                   ok.error().is(http::kBodyTooLarge) ? kUngueltig : ok.error().message());
    return;
  }
  if (a.eintrag <= 0) {
    writeJSONError(w, 400, "ungueltig", kUngueltig);
    return;
  }
  const std::string id(base::trimSpace(a.id));
  const lokWahl lok = schreibenVorbereiten(w, r, id);
  if (!lok.ok) return;
  const base::Context& ctx = r.context();
  const std::string& token = lok.token;
  // The lambda confines the deadline to the deletion and ends it on either outcome; the fetch that
  // follows gets the request's own context.
  base::Result<void> d = [&] {
    auto [teil, abbruch] = base::withTimeout(ctx, kLokWartungPortalFrist, s_.clock());
    base::Result<void> e = s_.portal().client(true).loeschen(
        teil, "/loks/" + std::to_string(lok.lokId) + "/maintenance/" + std::to_string(a.eintrag), token);
    abbruch();
    return e;
  }();
  std::string hinweis;
  // Once the entry is deleted, a failed fetch only adds a hint, since reporting an error would
  // suggest that the entry still exists.
  if (d) {
    if (base::Result<void> h = lokWartungHolen(ctx, id, token); !h)
      hinweis = "Wartung entfernt — der neue Stand ließ sich nicht holen: " + h.error().message();
  }
  laufFreigeben();
  if (!d) return lokWartungFehler(w, d.error());
  antwortSchreiben(w, hinweis);
}

}  // namespace talvor::server
