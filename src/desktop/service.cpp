/*
 * Keeps a snapshot of a local program's state by polling its HTTP interface and hands out copies
 * to callers. A background loop started by Start refreshes on ticks and on an optional signal,
 * while calls such as RefreshDevices and SetHauptadapter run the same refresh on the caller's
 * thread. Requests pass through senden, which adds the address, credentials and size limit and
 * picks up a new session cookie from the answer. State and sessions are fetched conditionally by
 * ETag, with the last parsed answer kept for a 304. mu_ guards the shared fields for short
 * stretches and is not held during a request; refreshMu_ is taken before it and covers a whole
 * refresh.
 */
#include "desktop/service.h"

#include <utility>

#include "base/format.h"
#include "base/http/status.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"

namespace talvor::desktop {

TALVOR_JSON_FIELDS(browserSessionsResponse, TALVOR_FIELD(sessions, "sessions"),
                   TALVOR_FIELD(connected, "connected"), TALVOR_FIELD(remote, "remote"),
                   TALVOR_FIELD(editors, "editors"), TALVOR_FIELD(policy, "policy"));

namespace service_intern {

// Shape of the log answer that fetchLogs parses: {"log":["a","b"]} yields two lines.
struct logAntwort {
  json::List<std::string> log;
};
TALVOR_JSON_DECLARE(logAntwort);
TALVOR_JSON_FIELDS(logAntwort, TALVOR_FIELD(log, "log"));

// A browser row of the diagnostics report: the session id is the browser's cookie, with which
// another computer would become that browser, so the report leaves it out (the Go rule that an
// outer member hides an embedded one of the same name, and an empty one is not written).
struct berichtBrowser {
  BrowserClient client;
  std::string id;
};
TALVOR_JSON_DECLARE(berichtBrowser);
TALVOR_JSON_FIELDS(berichtBrowser, TALVOR_EMBED(client), TALVOR_FIELD(id, "id", json::kOmitEmpty));

// The outer browserClients list replaces the one inside the embedded snapshot by the same hiding
// rule, so the rows with the blanked id are what gets written.
struct berichtSnapshot {
  Snapshot snapshot;
  json::List<berichtBrowser> browserClients;
};
TALVOR_JSON_DECLARE(berichtSnapshot);
TALVOR_JSON_FIELDS(berichtSnapshot, TALVOR_EMBED(snapshot),
                   TALVOR_FIELD(browserClients, "browserClients"));

struct supportReport {
  base::Time createdAt;
  std::string note;
  berichtSnapshot snapshot;
};
TALVOR_JSON_DECLARE(supportReport);
TALVOR_JSON_FIELDS(supportReport, TALVOR_FIELD(createdAt, "createdAt"), TALVOR_FIELD(note, "note"),
                   TALVOR_FIELD(snapshot, "snapshot"));

}  // namespace service_intern

namespace {

// The limits down to kAktionGrenze travel as a.grenze with their request; 16 << 20 is 16777216.
constexpr size_t kStateGrenze = 16 << 20;
constexpr size_t kLogGrenze = 4 << 20;
constexpr size_t kScanGrenze = 4 << 20;
constexpr size_t kSitzungenGrenze = 2 << 20;
constexpr size_t kAktionGrenze = 1 << 20;
// Bytes of an error body that responseError keeps, 16384, so a long error page does not end up
// whole in the snapshot's lastError.
constexpr size_t kFehlerKoerper = 16 << 10;
constexpr std::string_view kKeineAdresse = "keine Programm-Adresse eingerichtet";
constexpr std::string_view kBerichtNotiz =
    "Dravo-Talvor Diagnose. Enthält Verbindungs-, Netzwerk- und Browser-Sitzungsdaten.";

base::Error keineAdresse() { return base::Error(std::string(kKeineAdresse)); }

// Carries errSitzungenNichtVerfuegbar as its code, so refreshLocked can recognise it with is() and
// leave browserError unset.
base::Error nichtVerfuegbar() {
  return base::Error(errSitzungenNichtVerfuegbar.name, errSitzungenNichtVerfuegbar);
}

// The server's refusal: the start of its body, or its status line when the body is empty.
base::Error responseError(const sirdalhost::LokaleAntwort& a) {
  std::string_view koerper = a.koerper;
  if (koerper.size() > kFehlerKoerper) koerper = koerper.substr(0, kFehlerKoerper);
  std::string text(base::trimSpace(koerper));
  if (text.empty()) text = base::sprintf("%d %s", a.status, http::statusText(a.status));
  return base::errorf("Programm meldet: %s", text);
}

// pfad is just the path, since senden puts baseURL_ in front. A GET leaves koerper empty and gets
// no Content-Type.
sirdalhost::LokaleAnfrage anfrage(std::string methode, std::string pfad, std::string koerper = {}) {
  sirdalhost::LokaleAnfrage a;
  a.methode = std::move(methode);
  a.url = std::move(pfad);
  a.koerper = std::move(koerper);
  if (a.methode == "POST") a.kopf.emplace_back("Content-Type", "application/json");
  return a;
}

// The session cookie of a Set-Cookie value: "name=value", "" to forget it, none for another.
std::optional<std::string> sitzungsCookie(std::string_view setCookie) {
  std::string_view paar = setCookie.substr(0, setCookie.find(';'));
  paar = base::trimSpace(paar);
  // Splitting at the first '=' keeps later ones in the value: with N as the cookie name, "N=ab=;
  // Path=/" gives "N=ab=".
  size_t gleich = paar.find('=');
  if (gleich == std::string_view::npos ||
      base::trimSpace(paar.substr(0, gleich)) != kSitzungsCookie)
    return std::nullopt;
  std::string_view wert = base::trimSpace(paar.substr(gleich + 1));
  // The empty string differs from nullopt: senden stores it and so drops the cookie, whereas
  // nullopt leaves cookie_ as it was.
  if (wert.empty() || setCookie.find("Max-Age=0") != std::string_view::npos) return std::string();
  return base::sprintf("%s=%s", kSitzungsCookie, wert);
}

// Builds the object through json::Value so that quotes or backslashes in wert are escaped; ("id",
// "a7") becomes {"id":"a7"}. If marshalling fails, the body is an empty object.
std::string koerperMit(std::string_view name, std::string_view wert) {
  json::Value::Object o{{std::string(name), std::string(wert)}};
  return json::marshal(json::Value(std::move(o))).value_or("{}");
}

}  // namespace

// The %w keeps ursache wrapped in the new error, so its cause can still be tested for.
base::Error nichtBereit(const base::Error& ursache) {
  return base::errorf(
      "Die Oberfläche kann noch nicht geöffnet werden — der Sirdal ist nicht bereit: %w", ursache);
}

Service::Service(std::string_view baseURL, bool hostOwned, std::optional<base::Error> startupErr,
                 std::string_view adminToken, ServiceUmgebung u)
    : clock_(u.clock ? u.clock : &base::realClock()),
      abrufer_(u.abrufer
                   ? std::move(u.abrufer)
                   : Abrufer([](const base::Context& ctx, const sirdalhost::LokaleAnfrage& a) {
                       return sirdalhost::lokalAbrufen(a, ctx);
                     })),
      baseURL_([&] {
        // Paths are appended with their own leading slash, so trailing ones are cut here: " host//
        // " becomes "host". An address of blanks or slashes ends up empty, which fetchState,
        // fetchLogs and SetHauptadapter answer with keineAdresse().
        std::string_view b = base::trimSpace(baseURL);
        while (b.ends_with('/')) b.remove_suffix(1);
        return std::string(b);
      }()),
      adminToken_(base::trimSpace(adminToken)),
      hostOwned_(hostOwned),
      startupErr_(std::move(startupErr)) {
  // Fills a presentable snapshot before any request has run, so Snapshot() can be called ahead of
  // Start.
  base::MutexLock lock(mu_);
  snapshot_.version = programmVersion();
  snapshot_.versionLabel = versionLabel();
  snapshot_.theme = "dunkel";
  snapshot_.language = "de";
  snapshot_.generatedAt = jetzt();
  snapshot_.sirdal.url = baseURL_;
  snapshot_.sirdal.owned = hostOwned_;
  snapshot_.sirdal.statusText = "Der Sirdal startet …";
  snapshot_.network.localUrl = baseURL_;
  snapshot_.network.statusText = "Netzwerk wird geprüft …";
  // A startup error is shown from the first snapshot on; refreshLocked later reports the same
  // error without sending a request.
  if (startupErr_) {
    snapshot_.lastError = startupErr_->message();
    snapshot_.sirdal.statusText = "Nicht verfügbar";
  }
}

Service::~Service() { Stop(); }

// Has to be called before Start, which copies the channel once; a signal set later does not reach
// the running loop.
void Service::WatchStateGeaendert(base::Chan<base::Unit> signal) {
  base::MutexLock lock(mu_);
  stateSignal_ = std::move(signal);
}

// Starts the loop at most once. gestartet_ is not reset by Stop, so a later Start returns at once.
void Service::Start(const base::Context& ctx) {
  base::Chan<base::Unit> signal;
  std::shared_ptr<base::TaskGroup> g;
  {
    base::MutexLock lock(mu_);
    if (gestartet_) return;
    gestartet_ = true;
    signal = stateSignal_;
    loop_ = g = std::make_shared<base::TaskGroup>(ctx);
  }
  g->go([this, signal](base::Context c) { refreshLoop(c, signal); });
}

void Service::Stop() {
  std::shared_ptr<base::TaskGroup> g;
  {
    base::MutexLock lock(mu_);
    g = loop_;
  }
  // Runs with mu_ released because the loop's own refreshes take mu_. Without a previous Start
  // there is no group and nothing happens, which also lets the destructor call Stop again.
  if (g) g->stop();
}

// mu_ is held just for the first copy; cloneSnapshot then works on the local one, so the loop is
// not held up by it.
desktop::Snapshot Service::Snapshot() const {
  desktop::Snapshot kopie;
  {
    base::MutexLock lock(mu_);
    kopie = snapshot_;
  }
  return cloneSnapshot(kopie);
}

// Takes mu_ itself, so callers must not hold it. An empty token or cookie adds no header.
void Service::authorizeInternal(sirdalhost::LokaleAnfrage& a) const {
  if (!adminToken_.empty()) a.kopf.emplace_back(std::string(kAdminKopf), adminToken_);
  base::MutexLock lock(mu_);
  if (!cookie_.empty()) a.kopf.emplace_back("Cookie", cookie_);
}

// Expects a.url to be a bare path and mu_ to be free. The lock is released again before abrufer_
// runs, so Snapshot() does not wait for the network.
base::Result<sirdalhost::LokaleAntwort> Service::senden(const base::Context& ctx,
                                                        sirdalhost::LokaleAnfrage a,
                                                        size_t grenze) {
  a.url = baseURL_ + a.url;
  a.zeit = kAnfrageFrist;
  a.grenze = grenze;
  authorizeInternal(a);
  base::Result<sirdalhost::LokaleAntwort> r = abrufer_(ctx, a);
  if (r) {
    // Cookies are taken over whatever the status is, so a refusal can also renew or clear the
    // session. With several matching headers the last one wins.
    for (const std::string& wert : r->kopf.values("Set-Cookie")) {
      if (std::optional<std::string> c = sitzungsCookie(wert)) {
        base::MutexLock lock(mu_);
        cookie_ = std::move(*c);
      }
    }
  }
  return r;
}

// Returns the program's state, either freshly parsed or, on a 304, the copy in lastState_. The
// state, its ETag and stateGeladen_ are replaced together under mu_ and only after parsing
// succeeded, so a bad answer leaves the earlier set intact.
base::Result<server::StateResponse> Service::fetchState(const base::Context& ctx) {
  if (baseURL_.empty()) return base::fail(keineAdresse());
  sirdalhost::LokaleAnfrage a = anfrage("GET", "/api/state");
  bool bedingt = false;
  {
    base::MutexLock lock(mu_);
    // Ask conditionally only when a parsed state exists to fall back on, since a 304 brings no
    // body.
    if (!stateETag_.empty() && stateGeladen_) {
      a.kopf.emplace_back("If-None-Match", stateETag_);
      bedingt = true;
    }
  }
  base::Result<sirdalhost::LokaleAntwort> r = senden(ctx, std::move(a), kStateGrenze);
  if (!r) return base::fail(base::errorf("das Programm ist nicht erreichbar: %w", r.error()));
  // A 304 counts only as the reply to a condition sent here; otherwise it drops through to the
  // status check and becomes an error.
  if (r->status == 304 && bedingt) {
    base::MutexLock lock(mu_);
    if (stateGeladen_) return lastState_;
  }
  if (r->status != 200) return base::fail(responseError(*r));
  server::StateResponse st;
  if (base::Result<void> d = json::unmarshal(r->koerper, st); !d)
    return base::fail(base::errorf("ungültige Antwort des Programms: %w", d.error()));
  base::MutexLock lock(mu_);
  stateETag_ = r->kopf.get("ETag");
  lastState_ = st;
  stateGeladen_ = true;
  return st;
}

base::Result<void> Service::CheckSirdal(const base::Context& ctx) {
  base::Result<server::StateResponse> st = fetchState(ctx);
  if (!st) return base::fail(st.error());
  return {};
}

base::Result<std::vector<std::string>> Service::fetchLogs(const base::Context& ctx) {
  if (baseURL_.empty()) return base::fail(keineAdresse());
  base::Result<sirdalhost::LokaleAntwort> r =
      senden(ctx, anfrage("GET", "/api/diagnostics/log"), kLogGrenze);
  if (!r) return base::fail(r.error());
  if (r->status != 200) return base::fail(responseError(*r));
  service_intern::logAntwort log;
  if (base::Result<void> d = json::unmarshal(r->koerper, log); !d) return base::fail(d.error());
  return std::vector<std::string>(log.log.begin(), log.log.end());
}

void Service::refreshLogs(const base::Context& ctx) {
  base::Result<std::vector<std::string>> zeilen = fetchLogs(ctx);
  if (!zeilen) return;
  base::MutexLock lock(mu_);
  logs_ = json::List<std::string>(std::move(*zeilen));
  snapshot_.logs = logs_;
}

// Only the status matters here. The body is dropped, and refreshLocked reads the outcome with the
// fetchState that follows.
base::Result<void> Service::callScan(const base::Context& ctx) {
  base::Result<sirdalhost::LokaleAntwort> r = senden(ctx, anfrage("GET", "/api/scan"), kScanGrenze);
  if (!r) return base::fail(base::errorf("Dravo-Suche fehlgeschlagen: %w", r.error()));
  if (r->status != 200) return base::fail(responseError(*r));
  return {};
}

base::Result<void> Service::callHardwareOnline(const base::Context& ctx) {
  base::Result<sirdalhost::LokaleAntwort> r =
      senden(ctx, anfrage("POST", "/api/hardware/online"), kScanGrenze);
  if (!r) return base::fail(base::errorf("Hardware-Verbindung fehlgeschlagen: %w", r.error()));
  if (r->status != 200) return base::fail(responseError(*r));
  return {};
}

void Service::setScanning(bool an) {
  base::MutexLock lock(mu_);
  snapshot_.scanning = an;
  snapshot_.generatedAt = jetzt();
}

// Changes just the status fields, so devices and sessions from the last good refresh stay in the
// snapshot next to the error.
void Service::setFailure(const base::Error& e) {
  base::MutexLock lock(mu_);
  snapshot_.generatedAt = jetzt();
  snapshot_.sirdal.running = false;
  snapshot_.sirdal.statusText = "Nicht erreichbar";
  snapshot_.lastError = e.message();
  snapshot_.scanning = false;
}

base::Result<void> Service::refresh(const base::Context& ctx, bool scan) {
  // Held across the requests so that refreshes from the loop and from callers run one after
  // another. Code already holding mu_ must not call this.
  base::MutexLock lock(refreshMu_);
  base::Result<void> r = refreshLocked(ctx, scan);
  // Placed after refreshLocked so that scanning is cleared on its success and error paths alike.
  if (scan) setScanning(false);
  return r;
}

base::Result<void> Service::refreshLocked(const base::Context& ctx, bool scan) {
  if (scan) setScanning(true);
  if (startupErr_) {
    setFailure(*startupErr_);
    return base::fail(*startupErr_);
  }
  std::optional<base::Error> scanFehler;
  // A failed scan does not end the refresh: the state is still fetched and published, and the
  // error is set as lastError and returned at the end.
  if (scan)
    if (base::Result<void> s = callScan(ctx); !s) scanFehler = s.error();
  base::Result<server::StateResponse> st = fetchState(ctx);
  if (!st) {
    setFailure(st.error());
    return base::fail(st.error());
  }
  // After a scan, one enabled interface is enough to request the hardware connection. Its result
  // is ignored, and the state is read again since it may have changed; if that second read fails,
  // the first state is used.
  if (scan && st->project) {
    bool eingeschaltet = false;
    for (const project::Interface& itf : st->project->Interfaces) eingeschaltet |= itf.Enabled;
    if (eingeschaltet) {
      (void)callHardwareOnline(ctx);
      if (base::Result<server::StateResponse> neu = fetchState(ctx)) st = std::move(neu);
    }
  }
  base::Time now = jetzt();
  desktop::Snapshot neu = buildSnapshot(baseURL_, hostOwned_, now, *st);
  {
    base::MutexLock lock(mu_);
    // buildSnapshot starts from the fetched state alone, so log lines and, without a scan, the
    // time of the last scan must be carried over.
    neu.logs = logs_;
    neu.lastScan = scan ? now : snapshot_.lastScan;
  }
  base::Result<browserSessionsResponse> sitzungen = fetchBrowserSessions(ctx);
  // A session error does not fail the refresh. It appears in browserError, except when sessions
  // are simply not available.
  if (sitzungen)
    applyBrowserSessions(neu, *sitzungen);
  else if (!sitzungen.error().is(errSitzungenNichtVerfuegbar))
    neu.browserError = sitzungen.error().message();
  if (scanFehler) neu.lastError = scanFehler->message();
  base::MutexLock lock(mu_);
  // During a scan this keeps the flag true in the new snapshot until refresh clears it.
  neu.scanning = snapshot_.scanning;
  snapshot_ = std::move(neu);
  if (scanFehler) return base::fail(*scanFehler);
  return {};
}

// Refreshes and log reads of the loop run in turn on one task. The first of both happens before
// waiting, so data does not depend on the first tick.
void Service::refreshLoop(const base::Context& ctx, base::Chan<base::Unit> signal) {
  (void)refresh(ctx, false);
  // A default-constructed channel means that no signal was set, and the polling interval is chosen
  // accordingly.
  base::Ticker takt =
      clock().newTicker(signal == base::Chan<base::Unit>() ? kTaktOhneSignal : kTaktMitSignal);
  base::Ticker logTakt = clock().newTicker(kLogTakt);
  refreshLogs(ctx);
  bool ende = false;
  while (!ende) {
    base::select(base::recvCase(ctx.done(), [&] { ende = true; }),
                 base::recvCase(signal,
                                [&](std::optional<base::Unit> v) {
                                  // A closed signal is never ready again, not always.
                                  if (!v)
                                    signal = base::Chan<base::Unit>();
                                  else
                                    (void)refresh(ctx, false);
                                }),
                 base::recvCase(takt.c(), [&] { (void)refresh(ctx, false); }),
                 base::recvCase(logTakt.c(), [&] { refreshLogs(ctx); }));
  }
  takt.stop();
  logTakt.stop();
}

// The snapshot is returned even when an error is, so the caller can show the last known state
// beside it.
SnapshotErgebnis Service::RefreshDevices(const base::Context& ctx) {
  base::Result<void> r = refresh(ctx, true);
  return {Snapshot(), r ? std::nullopt : std::optional<base::Error>(r.error())};
}

base::Result<std::string> Service::SupportReport() const {
  desktop::Snapshot s = Snapshot();
  service_intern::supportReport bericht{.createdAt = jetzt(),
                                        .note = std::string(kBerichtNotiz),
                                        .snapshot = {.snapshot = s, .browserClients = {}}};
  // Begins as an empty list rather than a null one, so a report without browsers still carries a
  // list.
  bericht.snapshot.browserClients = json::List<service_intern::berichtBrowser>::makeEmpty();
  for (const BrowserClient& b : s.browserClients)
    bericht.snapshot.browserClients.push_back({.client = b, .id = ""});
  return json::marshalIndent(bericht, "", "  ");
}

// Works like fetchState, but needs no loaded flag: sessionsETag_ and lastSessions_ are written
// under one lock, so a non-empty tag implies a stored answer. Without an admin token no request is
// sent.
base::Result<browserSessionsResponse> Service::fetchBrowserSessions(const base::Context& ctx) {
  if (adminToken_.empty()) return base::fail(nichtVerfuegbar());
  sirdalhost::LokaleAnfrage a = anfrage("GET", "/api/sirdal/sessions");
  bool bedingt = false;
  {
    base::MutexLock lock(mu_);
    if (!sessionsETag_.empty()) {
      a.kopf.emplace_back("If-None-Match", sessionsETag_);
      bedingt = true;
    }
  }
  base::Result<sirdalhost::LokaleAntwort> r = senden(ctx, std::move(a), kSitzungenGrenze);
  if (!r) return base::fail(r.error());
  if (r->status == 304 && bedingt) {
    base::MutexLock lock(mu_);
    return lastSessions_;
  }
  // A program without this path is treated like a missing token, so no browserError appears for
  // it.
  if (r->status == 404) return base::fail(nichtVerfuegbar());
  if (r->status != 200) return base::fail(responseError(*r));
  browserSessionsResponse antwort;
  if (base::Result<void> d = json::unmarshal(r->koerper, antwort); !d)
    return base::fail(base::errorf("Browser-Sitzungen ungültig: %w", d.error()));
  // A null list becomes an empty one before it is cached, so a later 304 returns the same form.
  if (antwort.sessions.isNull()) antwort.sessions = json::List<server::BrowserSession>::makeEmpty();
  base::MutexLock lock(mu_);
  sessionsETag_ = r->kopf.get("ETag");
  lastSessions_ = antwort;
  return antwort;
}

// Does not lock: refreshLocked passes a snapshot still local to it, updateBrowserSessions passes
// snapshot_ with mu_ held.
void applyBrowserSessions(desktop::Snapshot& s, const browserSessionsResponse& response) {
  s.browserClients = json::List<BrowserClient>::makeEmpty();
  int64_t verbunden = 0;
  int64_t fremde = 0;
  for (const server::BrowserSession& b : response.sessions) {
    s.browserClients.push_back(BrowserClient{
        .id = b.id,
        .shortId = b.shortId,
        .ip = b.ip,
        .browser = b.browser,
        .device = b.device,
        .label = b.label,
        .userAgent = b.userAgent,
        .connectedAt = b.connectedAt,
        .lastSeen = b.lastSeen,
        .local = b.local,
        .connected = b.connected,
        .blocked = b.blocked,
        .role = b.role,
        .roleLabel = b.roleLabel,
        .activeView = b.activeView,
        .views = json::List<std::string>(std::vector<std::string>(b.views)),
        .activity = b.activity,
        .editing = b.editing,
        .tabCount = b.tabCount,
    });
    if (b.connected) {
      ++verbunden;
      if (!b.local) ++fremde;
    }
  }
  // The larger of own count and reported count is used. Two connected sessions, one of them not
  // local, with connected 3 and remote 0 reported, give 3 connected and 1 remote.
  s.connectedBrowsers = std::max(verbunden, response.connected);
  s.remoteBrowsers = std::max(fremde, response.remote);
  s.activeEditors = response.editors;
  s.editingMode = response.policy.editingMode;
  // Any mode other than "approved_live", an empty one included, gets the second label.
  s.editingModeLabel = response.policy.editingMode == "approved_live"
                           ? "Freigegebene Editoren · Live"
                           : "Nur TALVOR-Rechner";
  s.browserControlAvailable = true;
}

void Service::updateBrowserSessions(const std::string& browserError,
                                    const browserSessionsResponse& response) {
  base::MutexLock lock(mu_);
  applyBrowserSessions(snapshot_, response);
  snapshot_.browserError = browserError;
  snapshot_.generatedAt = jetzt();
}

// The id is trimmed before the check, so one made of blanks is refused without a request.
base::Result<void> Service::postBrowserAction(const base::Context& ctx, std::string_view path,
                                              std::string_view id) {
  if (adminToken_.empty()) return base::fail(nichtVerfuegbar());
  std::string_view sauber = base::trimSpace(id);
  if (sauber.empty()) return base::fail("Browser-Sitzungs-ID fehlt");
  base::Result<sirdalhost::LokaleAntwort> r =
      senden(ctx, anfrage("POST", std::string(path), koerperMit("id", sauber)), kAktionGrenze);
  if (!r)
    return base::fail(
        base::errorf("Browser-Verbindung konnte nicht geändert werden: %w", r.error()));
  if (r->status != 200) return base::fail(responseError(*r));
  return {};
}

// If the action fails, its error is returned and the list is not read again. Once it has
// succeeded, a failed reread still counts as success and the old list stays until a later refresh.
SnapshotErgebnis Service::browserAktion(const base::Context& ctx, std::string_view path,
                                        std::string_view id) {
  if (base::Result<void> r = postBrowserAction(ctx, path, id); !r) return {Snapshot(), r.error()};
  if (base::Result<browserSessionsResponse> s = fetchBrowserSessions(ctx))
    updateBrowserSessions("", *s);
  return {Snapshot(), std::nullopt};
}

SnapshotErgebnis Service::KickBrowserSession(const base::Context& ctx, std::string_view id) {
  return browserAktion(ctx, "/api/sirdal/sessions/kick", id);
}

SnapshotErgebnis Service::AllowBrowserSession(const base::Context& ctx, std::string_view id) {
  return browserAktion(ctx, "/api/sirdal/sessions/allow", id);
}

// The trimmed name is sent even when it is empty; accepting or refusing it is left to the program.
SnapshotErgebnis Service::SetHauptadapter(const base::Context& ctx, std::string_view name) {
  if (baseURL_.empty()) return {Snapshot(), keineAdresse()};
  base::Result<sirdalhost::LokaleAntwort> r = senden(
      ctx,
      anfrage("POST", "/api/access/network", koerperMit("hauptadapter", base::trimSpace(name))),
      kAktionGrenze);
  if (!r)
    return {Snapshot(),
            base::errorf("Die Netzwerkadresse konnte nicht gewählt werden: %w", r.error())};
  if (r->status != 200) return {Snapshot(), responseError(*r)};
  {
    base::MutexLock lock(mu_);
    // Without the tag the refresh below asks unconditionally and receives a full state, not a 304
    // that would bring back lastState_ from before the change.
    stateETag_.clear();
  }
  // An error here comes from rereading; the program had already accepted the choice.
  base::Result<void> neu = refresh(ctx, false);
  return {Snapshot(), neu ? std::nullopt : std::optional<base::Error>(neu.error())};
}

}  // namespace talvor::desktop
