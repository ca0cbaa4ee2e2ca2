/*
 * Keeps the portal account of the server and runs the device sign-in that fills it. A sign-in asks
 * the portal for a code, makes it the current run and starts a task that polls for the token;
 * success stores a new account, failure leaves its text in the run for the status answer. The
 * account, its file path and the current run are shared under the central lock, while portal
 * calls, file writes and hello pushes happen outside it. Since a run can be ended or replaced in
 * between, a finishing task first checks that its run is still the current one. The HTTP routes
 * drive this and answer with the resulting state.
 */
#include "server/portal/portal.h"

#include <filesystem>

#include "base/config_dir.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "safefile/safefile.h"
#include "server/antwort.h"
#include "server/vertrauen.h"
#include "server/logbuch/logbuch.h"

namespace talvor::server {

// Only "angemeldet" is written in every answer; the other fields are left out when empty, zero or
// false, so a reader must take absence as that value.
TALVOR_JSON_FIELDS(PortalStand, TALVOR_FIELD(Angemeldet, "angemeldet"),
                   TALVOR_FIELD(Name, "name", json::kOmitEmpty), TALVOR_FIELD(Seit, "seit", json::kOmitEmpty),
                   TALVOR_FIELD(Geraet, "geraet", json::kOmitEmpty),
                   TALVOR_FIELD(UserCode, "userCode", json::kOmitEmpty),
                   TALVOR_FIELD(URL, "url", json::kOmitEmpty),
                   TALVOR_FIELD(Intervall, "intervall", json::kOmitEmpty),
                   TALVOR_FIELD(Wartet, "wartet", json::kOmitEmpty),
                   TALVOR_FIELD(Fehler, "fehler", json::kOmitEmpty),
                   TALVOR_FIELD(KontoWechsel, "kontoWechsel", json::kOmitEmpty),
                   TALVOR_FIELD(GueltigBis, "gueltigBis", json::kOmitEmpty),
                   TALVOR_FIELD(Abgelaufen, "abgelaufen", json::kOmitEmpty));

namespace {

}  // namespace

TALVOR_JSON_DECLARE(portalCodeAntwort);
TALVOR_JSON_FIELDS(portalCodeAntwort, TALVOR_FIELD(DeviceCode, "device_code"),
                   TALVOR_FIELD(UserCode, "user_code"), TALVOR_FIELD(URL, "verification_uri"),
                   TALVOR_FIELD(URLKomplett, "verification_uri_complete"),
                   TALVOR_FIELD(Intervall, "interval"), TALVOR_FIELD(GueltigSek, "expires_in"));

namespace {

struct codeAnfrage {
  std::string bezeichnung;
};
TALVOR_JSON_DECLARE(codeAnfrage);
TALVOR_JSON_FIELDS(codeAnfrage, TALVOR_FIELD(bezeichnung, "bezeichnung"));

struct tokenAnfrage {
  std::string device_code;
};
TALVOR_JSON_DECLARE(tokenAnfrage);
TALVOR_JSON_FIELDS(tokenAnfrage, TALVOR_FIELD(device_code, "device_code"));

}  // namespace

TALVOR_JSON_DECLARE(Portal::TokenAntwort);
TALVOR_JSON_FIELDS(Portal::TokenAntwort, TALVOR_FIELD(UserID, "user_id"), TALVOR_FIELD(State, "state"),
                   TALVOR_FIELD(Name, "name"), TALVOR_FIELD(Token, "token"),
                   TALVOR_FIELD(GueltigSek, "expires_in"));

namespace {

base::Result<portalCodeAntwort> codeHolen(const portalClient& c, const base::Context& ctx,
                                          const std::string& bezeichnung) {
  portalCodeAntwort a;
  if (base::Result<void> ok = c.jsonAufruf(ctx, "POST", "/auth/device-code",
                                           json::marshal(codeAnfrage{bezeichnung}), "", portalZiel(a));
      !ok)
    return base::fail(ok.error());
  return portalCodePruefen(std::move(a));
}

base::Result<Portal::TokenAntwort> tokenAbholen(const portalClient& c, const base::Context& ctx,
                                                const std::string& deviceCode) {
  Portal::TokenAntwort t;
  if (base::Result<void> ok = c.jsonAufruf(ctx, "POST", "/auth/device-token",
                                           json::marshal(tokenAnfrage{deviceCode}), "", portalZiel(t));
      !ok)
    return base::fail(ok.error());
  // A reply that parses but holds a blank token counts as a failure. It matches none of the
  // identifiers portalWarten ends on, so polling goes on until the code expires.
  if (base::trimSpace(t.Token).empty()) return base::fail("Portal lieferte kein Token");
  return t;
}

}  // namespace

base::Result<portalCodeAntwort> portalCodePruefen(portalCodeAntwort a) {
  // Both codes are needed: the device code to poll for the token, the user code for the person
  // signing in. Text of spaces alone counts as missing.
  if (base::trimSpace(a.DeviceCode).empty() || base::trimSpace(a.UserCode).empty())
    return base::fail("Portal lieferte keinen Code");
  if (base::trimSpace(a.URLKomplett).empty()) a.URLKomplett = a.URL;
  // The interval becomes the polling wait and the validity the run's end, so a zero here would
  // mean a wait of nothing or a run that expires at once.
  if (a.Intervall <= 0) a.Intervall = 5;
  if (a.GueltigSek <= 0) a.GueltigSek = 600;
  return a;
}

namespace {

// Two identifiers get a text for the user; other errors, including those that are no portalFehler,
// keep their own message.
std::string portalFehlerText(const base::Error& e) {
  if (const portalFehler* f = alsPortalFehler(e)) {
    if (f->Kennung == "missing_table") return "Die Geräte-Anmeldung ist auf dem Portal noch nicht eingerichtet.";
    if (f->Kennung == "too_many_requests") return "Das Portal drosselt gerade. Bitte später erneut versuchen.";
  }
  return e.message();
}

// The first `n` bytes; a character cut in two becomes U+FFFD when the body is encoded.
std::string ersteBytes(std::string_view s, size_t n) { return std::string(s.substr(0, std::min(n, s.size()))); }

// Encodes before touching the header, so that a failed encoding can still be answered with status
// 500.
void standAntwort(http::ResponseWriter& w, const PortalStand& st) {
  base::Result<std::string> text = json::marshal(st);
  if (!text) return writeJSONKodiert(w, 500, text);
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  (void)w.write(*text + "\n");
}

// Empties "seit" of the vehicle-database selection file; a failure is ignored.
void lokdbSeitLeeren(const std::string& konfigOrdner) {
  if (konfigOrdner.empty()) return;
  const std::filesystem::path p = std::filesystem::path(konfigOrdner) / "lokdb.json";
  base::Result<std::string> text = safefile::ReadFile(p);
  if (!text) return;
  json::Value v;
  // A file that is not valid JSON or not an object is left as it is.
  if (!json::unmarshal(*text, v) || !v.isObject()) return;
  json::Value::Object& o = v.asObject();
  auto it = o.find("seit");
  // Without the key, or with an empty string already there, nothing is rewritten. A value of
  // another type is replaced by the empty string.
  if (it == o.end() || (it->second.isString() && it->second.asString().empty())) return;
  it->second = std::string();
  if (base::Result<std::string> neu = json::marshalIndent(v, "", "  "))
    (void)safefile::Write(p, *neu + "\n", 0600, ".lokdb-*.json");
}

}  // namespace

// Fixes address, certificate authority and version for the life of the object; a blank base
// address falls back to the default, and trailing slashes go, so that paths beginning with a slash
// can be appended. The authority from the environment counts only when vertrauenAusUmgebung()
// allows it. The keyring may come back null, which LoadPortalKonto reports.
Portal::Portal(Server& s) : s_(s) {
  const base::EnvLookup& env = s_.umgebung();
  std::string basis = env ? std::string(base::trimSpace(env("TALVOR_PORTAL_BASIS"))) : "";
  if (basis.empty()) basis = kPortalBasisStandard;
  while (basis.ends_with('/')) basis.pop_back();
  ort_ = PortalOrt{.basis = basis,
                   .zertifikatStelle = env && vertrauenAusUmgebung()
                                           ? std::string(base::trimSpace(env("TALVOR_PORTAL_CA")))
                                           : "",
                   .version = s_.bau.version};
  bund_ = sitzungsSchluesselbund(env);
  support_ = std::make_unique<Support>(s_);
}

// The polling task uses this object through its captured pointer, so it must be joined before the
// members go.
Portal::~Portal() { stop(); }

// Closing the run's channel first wakes a polling task out of its wait; the task group then joins
// it.
void Portal::stop() {
  portalLaufBeenden();
  tasks_.stop();
}

// With the usage report, the client calls back into this object with each status it reports, so it
// must not outlive it. Sign-in and sign-out use a client without the report, which keeps their
// statuses from changing the account.
portalClient Portal::client(bool mitNutzung) {
  portalClient c{.ort = ort_};
  if (mitNutzung) c.nutzung = [this](int status) { portalNutzungMelden(status); };
  return c;
}

// Takes effect on loading only when called before LoadPortalKonto, which keeps a path that is
// already set.
void Portal::kontoPfadSetzen(std::string pfad) {
  base::MutexLock l(s_.mu);
  portalPfad = std::move(pfad);
}

void Portal::LoadPortalKonto() {
  std::string pfad;
  {
    base::MutexLock l(s_.mu);
    if (portalPfad.empty()) portalPfad = portalKontoPfadIn(s_.konfigOrdner());
    pfad = portalPfad;
  }
  // The notice about the absent keyring is logged once per object, however often the account is
  // loaded.
  if (!bund_) std::call_once(warnung_, [this] { s_.logf("%s", kPortalOhneSchluesselbund); });
  portalKonto k = ladePortalKonto(pfad, bund_.get());
  {
    base::MutexLock l(s_.mu);
    konto_ = k;
  }
  (void)sicherePortalKonto(pfad, k, bund_.get());
}

portalKonto Portal::portalKontoLesen() {
  base::MutexLock l(s_.mu);
  return konto_;
}

// The account in memory changes even when the write fails; the returned error concerns only the
// file.
base::Result<void> Portal::portalKontoSchreiben(const portalKonto& k) {
  std::string pfad;
  {
    base::MutexLock l(s_.mu);
    konto_ = k;
    pfad = portalPfad;
  }
  return sicherePortalKonto(pfad, k, bund_.get());
}

// Applies a status to the held account and decides within one hold of the lock, so that no other
// change falls between. When nothing changed it returns early, sparing the file write and the push
// on ordinary calls.
void Portal::portalNutzungMelden(int status) {
  portalKonto kopie;
  std::string pfad;
  Nutzung n;
  {
    base::MutexLock l(s_.mu);
    n = nutzungAnwenden(konto_, status, s_.clock().now());
    if (n == Nutzung::nichts) return;
    kopie = konto_;
    pfad = portalPfad;
  }
  if (n == Nutzung::abgewiesen)
    s_.logf(
        "Portal: die Anmeldung wurde abgewiesen (HTTP 401) — Dravo-Talvor gilt ab jetzt als "
        "abgemeldet. Neu anmelden unter System → Kaspen-Konto.");
  if (base::Result<void> ok = sicherePortalKonto(pfad, kopie, bund_.get()); !ok)
    s_.logf("Portal-Stand konnte nicht gesichert werden: %s", ok.error().message());
  if (helloPush) helloPush();
}

json::Value Portal::portalHelloBlock() {
  json::Value::Object o;
  base::MutexLock l(s_.mu);
  o["angemeldet"] = tokenVorhanden(konto_);
  if (!konto_.Name.empty()) o["name"] = konto_.Name;
  if (portalLauf) o["wartet"] = true;
  return o;
}

// Copies account and run in one hold, so both belong to the same moment; expiry is then worked out
// on the copy. A token past its end gives "abgelaufen" and not "angemeldet".
PortalStand Portal::portalStand() {
  portalKonto k;
  PortalStand st;
  {
    base::MutexLock l(s_.mu);
    k = konto_;
    if (portalLauf) {
      st.UserCode = portalLauf->UserCode;
      st.URL = portalLauf->URL;
      st.Intervall = portalLauf->Intervall;
      st.Fehler = portalLauf->Fehler;
      // Set for as long as a run is held, also for one that has failed and only carries its error
      // text.
      st.Wartet = true;
    }
  }
  const base::Time now = s_.clock().now();
  st.Abgelaufen = abgelaufen(k, now);
  st.Angemeldet = tokenVorhanden(k) && !st.Abgelaufen;
  st.Name = k.Name;
  st.Seit = k.Seit;
  st.Geraet = k.Geraet;
  st.KontoWechsel = k.KontoWechsel;
  if (std::optional<base::Time> ab = laeuftAbUm(k)) st.GueltigBis = base::formatRFC3339(ab->utc());
  return st;
}

// Takes the run out under the lock and closes its channel afterwards. A token that arrives later
// for this run is dropped, because portalAnmeldungGeglueckt no longer finds it current. Without a
// run this does nothing.
void Portal::portalLaufBeenden() {
  std::shared_ptr<portalAnmeldung> lauf;
  {
    base::MutexLock l(s_.mu);
    lauf = std::move(portalLauf);
    portalLauf = nullptr;
  }
  if (lauf) lauf->stoppen();
}

std::string Portal::geraeteBezeichnung() {
  std::string name;
  {
    base::MutexLock l(s_.mu);
    name = s_.project.Project.Name;
  }
  // Trimmed first, so that leading spaces do not use up the 60 bytes; the limit counts bytes, so a
  // name with umlauts keeps fewer characters.
  name = ersteBytes(base::trimSpace(name), 60);
  if (name.empty()) return "Dravo-Talvor";
  return "Dravo-Talvor · " + name;
}

// Refuses with 409 while a token is held. A run still polling is kept and answered with 200, so a
// repeated request shows the same code; a failed run is removed and a new code fetched.
Portal::AnmeldeAntwort Portal::anmelden(const base::Context& anfrage) {
  if (tokenVorhanden(portalKontoLesen())) return {409, "bereits angemeldet"};
  std::shared_ptr<portalAnmeldung> alt;
  {
    base::MutexLock l(s_.mu);
    if (portalLauf && portalLauf->Fehler.empty()) return {};
    alt = std::move(portalLauf);
    portalLauf = nullptr;
  }
  if (alt) alt->stoppen();
  // Ends with the request or after kPortalZeit, whichever comes first. The lock is free during
  // this call, which is why laufBeginnen has to check for a run again.
  base::WithCancel frist = base::withTimeout(anfrage, kPortalZeit, s_.clock());
  base::Result<portalCodeAntwort> code = codeHolen(client(false), frist.ctx, geraeteBezeichnung());
  frist.cancel();
  if (!code) return {502, portalFehlerText(code.error())};
  return laufBeginnen(*code);
}

// Fills the run completely before publishing it: afterwards only its error text changes, under the
// lock, so the polling task can read the other fields without it.
Portal::AnmeldeAntwort Portal::laufBeginnen(const portalCodeAntwort& code) {
  auto lauf = std::make_shared<portalAnmeldung>();
  lauf->UserCode = code.UserCode;
  lauf->URL = code.URLKomplett;
  lauf->Intervall = code.Intervall;
  // Counted from the arrival of the reply on the server's clock: a validity of 600 ends the run
  // ten minutes from now.
  lauf->Ablauf = s_.clock().now().add(std::chrono::seconds(code.GueltigSek));
  lauf->deviceCode = code.DeviceCode;
  {
    base::MutexLock l(s_.mu);
    // A start that raced this one won: its run stays, this code is dropped.
    if (portalLauf) return {};
    // Set before the task starts, since the task's result counts only while its run is current.
    portalLauf = lauf;
  }
  if (!tasks_.tryGo([this, lauf](base::Context ctx) { portalWarten(lauf, ctx); })) {
    // The server is stopping: no run is left behind without its task.
    portalLaufBeenden();
    return {503, "Die Anmeldung ist gerade nicht möglich: der Server fährt herunter."};
  }
  if (helloPush) helloPush();
  return {};
}

void Portal::portalWarten(std::shared_ptr<portalAnmeldung> lauf, const base::Context& ctx) {
  base::Duration warten = std::chrono::seconds(lauf->Intervall);
  // A second floor for runs started with a code that did not pass portalCodePruefen: an interval
  // of 0 becomes 5 seconds instead of a loop without a pause.
  if (warten < std::chrono::seconds(1)) warten = std::chrono::seconds(5);
  const portalClient c = client(false);
  for (;;) {
    bool ende = false;
    // Waits before the first request too, and leaves at once when the run is ended or the server
    // stops.
    base::select(base::timeoutCase(s_.clock(), warten), base::recvCase(lauf->abbruch, [&] { ende = true; }),
                 base::recvCase(ctx.done(), [&] { ende = true; }));
    if (ende) return;
    // Checked after the wait, so an expired code is not sent again.
    if (s_.clock().now() > lauf->Ablauf)
      return portalAnmeldungGescheitert(lauf, "Der Code ist abgelaufen. Bitte neu anmelden.");
    // Its own 20 s, ended early only by the server's stop.
    base::WithCancel frist = base::withTimeout(ctx, kPortalZeit, s_.clock());
    base::Result<TokenAntwort> t =
        tokenQuelle ? tokenQuelle(frist.ctx, lauf->deviceCode) : tokenAbholen(c, frist.ctx, lauf->deviceCode);
    frist.cancel();
    if (t) return portalAnmeldungGeglueckt(lauf, *t);
    // Errors without one of the identifiers below, such as a failed connection or an approval
    // still pending, lead to another round with the same wait.
    const portalFehler* f = alsPortalFehler(t.error());
    const std::string id = f ? f->Kennung : "";
    if (id == "slow_down") {
      // The longer wait stays for the rest of the run: from 5 seconds, two such replies lead to
      // 15.
      warten += std::chrono::seconds(5);
    } else if (id == "access_denied") {
      return portalAnmeldungGescheitert(lauf, "Die Freigabe wurde abgelehnt.");
    } else if (id == "expired_token") {
      return portalAnmeldungGescheitert(lauf, "Der Code ist abgelaufen. Bitte neu anmelden.");
    } else if (id == "too_many_requests") {
      return portalAnmeldungGescheitert(lauf, "Zu viele Abfragen. Bitte neu anmelden.");
    }
  }
}

void Portal::portalAnmeldungGeglueckt(const std::shared_ptr<portalAnmeldung>& lauf, const TokenAntwort& t) {
  portalKonto k;
  std::string warnung;
  {
    base::MutexLock l(s_.mu);
    // The run was cancelled or replaced while the token was being fetched; the token is dropped
    // and the account stays as it was.
    if (portalLauf != lauf) return;
    k = konto_;
    // Warns only when both ids are known and differ: last 7 and now 9 warns, last 0 or now 0 does
    // not.
    if (k.ZuletztUserID != 0 && t.UserID != 0 && k.ZuletztUserID != t.UserID)
      warnung = base::sprintf(
          "Angemeldet als %s — das ist ein ANDERES Konto als zuletzt (%s). Fahrzeuge, Bilder und "
          "gespeicherte Zuordnungen dieser Anlage gehören zum vorherigen Konto und sind hier nicht "
          "sichtbar.",
          kontoName(t.Name, t.UserID), kontoName(k.ZuletztName, k.ZuletztUserID));
    const std::string jetzt = base::formatRFC3339(s_.clock().now().utc());
    k.Token = t.Token;
    k.UserID = t.UserID;
    k.Name = t.Name;
    k.State = t.State;
    k.Seit = jetzt;
    k.Genutzt = jetzt;
    k.GueltigSek = t.GueltigSek;
    k.Abgewiesen = false;
    k.ZuletztUserID = t.UserID;
    k.ZuletztName = t.Name;
    // Also clears an earlier warning when the same account signs in again.
    k.KontoWechsel = warnung;
    konto_ = k;
    // Cleared in the same hold that stores the account, so no reader sees the new account together
    // with the old run.
    portalLauf = nullptr;
  }
  lauf->stoppen();
  std::string pfad;
  {
    base::MutexLock l(s_.mu);
    pfad = portalPfad;
  }
  if (base::Result<void> ok = sicherePortalKonto(pfad, k, bund_.get()); !ok)
    s_.logf("Portal-Token konnte nicht gesichert werden: %s", ok.error().message());
  if (!warnung.empty()) {
    // After a change of account the stored "seit" belongs to the previous one, so it is emptied; a
    // sign-in to the same account keeps it.
    lokdbSeitLeeren(s_.konfigOrdner());
    s_.logf("PORTAL-KONTO GEWECHSELT: %s", warnung);
    s_.logbuch().logbuchAppendServer("system", "Portal", warnung, 1);
  } else {
    s_.logf("Am Portal angemeldet als %s", t.Name);
  }
  if (helloPush) helloPush();
}

// Leaves the failed run in place, so that portalStand can show the text until the next sign-in or
// a cancel removes it. If the run is no longer current, its text is not stored, but the failure is
// still logged.
void Portal::portalAnmeldungGescheitert(const std::shared_ptr<portalAnmeldung>& lauf,
                                        const std::string& text) {
  {
    base::MutexLock l(s_.mu);
    if (portalLauf == lauf) lauf->Fehler = text;
  }
  lauf->stoppen();
  s_.logf("Portal-Anmeldung: %s", text);
  if (helloPush) helloPush();
}

void Portal::abmelden() {
  // Ended before the account is read, so that a pending sign-in cannot store its token after the
  // sign-out.
  portalLaufBeenden();
  portalKonto k = portalKontoLesen();
  if (tokenVorhanden(k)) {
    // Not tied to a request, only to the time limit. The result is ignored: the local sign-out
    // below happens even when the portal cannot be reached.
    base::WithCancel frist = base::withTimeout(base::Context::background(), kPortalZeit, s_.clock());
    (void)client(false).jsonAufruf(frist.ctx, "POST", "/auth/logout", std::nullopt, k.Token);
    frist.cancel();
  }
  // Drops the token and everything tied to it, but keeps the device and the last user, against
  // which the next sign-in detects a change of account.
  portalKonto neu{.Geraet = k.Geraet,
                  .ZuletztUserID = k.ZuletztUserID,
                  .ZuletztName = k.ZuletztName,
                  .KontoWechsel = k.KontoWechsel};
  (void)portalKontoSchreiben(neu);
  if (helloPush) helloPush();
}

void Portal::registerRoutes(http::ServeMux& mux) {
  // Compares with the method it is given, GET as well as POST; on a mismatch it has already
  // answered 405 and the caller must write nothing more.
  auto nurPost = [](http::Request& r, http::ResponseWriter& w, const char* methode) {
    if (r.method == methode) return true;
    textAntwort(w, 405, "method not allowed");
    return false;
  };
  mux.handle("/api/portal", [this, nurPost](http::ResponseWriter& w, http::Request& r) {
    if (nurPost(r, w, "GET")) standAntwort(w, portalStand());
  });
  mux.handle("/api/portal/abmelden", [this, nurPost](http::ResponseWriter& w, http::Request& r) {
    if (!nurPost(r, w, "POST")) return;
    abmelden();
    standAntwort(w, portalStand());
  });
  mux.handle("/api/portal/anmelden", [this, nurPost](http::ResponseWriter& w, http::Request& r) {
    if (!nurPost(r, w, "POST")) return;
    AnmeldeAntwort a = anmelden(r.context());
    if (a.status != 200) return textAntwort(w, a.status, a.text);
    standAntwort(w, portalStand());
  });
  mux.handle("/api/portal/abbrechen", [this, nurPost](http::ResponseWriter& w, http::Request& r) {
    if (!nurPost(r, w, "POST")) return;
    // Without a run this changes nothing, and the caller still gets the current state.
    portalLaufBeenden();
    if (helloPush) helloPush();
    standAntwort(w, portalStand());
  });
}

}  // namespace talvor::server
