/*
 * Keeps one status record for the whole server and serves the routes that browsers and the status
 * window call. Work reports its start and gets a sequence number; its end resets the record only
 * if that number is still the latest, and the stopping state overrides both. The session handlers
 * check the method, then the admin token where it is required, and leave the session itself to the
 * registry of the access area. Heartbeat and state answer both read the status through the same
 * snapshot, which takes the central lock itself and therefore must not be called with that lock
 * held.
 */
#include "server/sirdal/betrieb.h"

#include <atomic>
#include <memory>

#include "base/json_codec.h"
#include "base/text_trim.h"
#include "server/zugriff/zugriff.h"
#include "server/zugriff/klient.h"
#include "server/antwort.h"
#include "server/zustand/zustand.h"

namespace talvor::server {
namespace {

// These three texts are both the internal state, compared in begin and finish, and the values that
// clients receive, so changing one changes the interface.
constexpr std::string_view kBereit = "ready";
constexpr std::string_view kBeschaeftigt = "busy";
constexpr std::string_view kBeendet = "stopping";
constexpr std::string_view kLeerlauf = "Wartet auf Aufgaben";
constexpr std::string_view kStandardAufgabe = "Eine Aufgabe wird verarbeitet";
constexpr std::string_view kBeendenText = "Der Sirdal wird kontrolliert beendet";
// In bytes; applies to the heartbeat body and to the kick and allow bodies.
constexpr size_t kKoerperGrenze = 32768;

}  // namespace

// The answer of GET /api/sirdal/ping.
struct SirdalPing {
  bool ok = true;
  std::string appVersion;
  std::string httpAddr;
};
TALVOR_JSON_DECLARE(SirdalPing);
TALVOR_JSON_FIELDS(SirdalPing, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(appVersion, "appVersion"),
                   TALVOR_FIELD(httpAddr, "httpAddr"));

// The answer of the heartbeat.
struct SirdalHeartbeat {
  bool ok = true;
  BrowserSession session;
  AccessPolicy policy;
  SirdalRuntime sirdal;
};
TALVOR_JSON_DECLARE(SirdalHeartbeat);

// The status window's list of browsers.
struct SirdalSitzungen {
  json::List<BrowserSession> sessions;
  // Counts only connected sessions, while the list holds all of them. remote and editors are parts
  // of this number and can overlap.
  int connected = 0;
  int remote = 0;
  int editors = 0;
  AccessPolicy policy;
};
TALVOR_JSON_DECLARE(SirdalSitzungen);

struct SirdalOk {
  bool ok = true;
};
TALVOR_JSON_DECLARE(SirdalOk);

// The request body of kick and allow.
struct SitzungsAktion {
  std::string id;
};
TALVOR_JSON_DECLARE(SitzungsAktion);

TALVOR_JSON_FIELDS(SirdalHeartbeat, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(session, "session"),
                   TALVOR_FIELD(policy, "policy"), TALVOR_FIELD(sirdal, "sirdal"));
TALVOR_JSON_FIELDS(SirdalSitzungen, TALVOR_FIELD(sessions, "sessions"),
                   TALVOR_FIELD(connected, "connected"), TALVOR_FIELD(remote, "remote"),
                   TALVOR_FIELD(editors, "editors"), TALVOR_FIELD(policy, "policy"));
TALVOR_JSON_FIELDS(SirdalOk, TALVOR_FIELD(ok, "ok"));
TALVOR_JSON_FIELDS(SitzungsAktion, TALVOR_FIELD(id, "id"));

// The record is declared in the header because other code uses it; its JSON names are fixed here
// and appear in the heartbeat as well as under the state answer's "sirdal".
TALVOR_JSON_FIELDS(SirdalRuntime, TALVOR_FIELD(status, "status"),
                   TALVOR_FIELD(activity, "activity"), TALVOR_FIELD(since, "since"),
                   TALVOR_FIELD(browserClients, "browserClients"));

// The first "since" is the server's start time, so s_.started must be set before this object is
// built.
SirdalBetrieb::SirdalBetrieb(Server& s) : s_(s) {
  base::MutexLock lock(s_.mu);
  runtime_.status = kBereit;
  runtime_.activity = kLeerlauf;
  runtime_.since = base::formatClock(s_.started.local());
}

void SirdalBetrieb::SetShutdownHandler(ShutdownHandler h) {
  base::MutexLock lock(s_.mu);
  shutdownHandler_ = std::move(h);
}

void SirdalBetrieb::SetNativeFilePicker(FilePicker p) {
  base::MutexLock lock(s_.mu);
  nativeFilePicker_ = std::move(p);
}

// Returns a copy, so the file dialog can stay open without the central lock being held.
SirdalBetrieb::FilePicker SirdalBetrieb::nativeFilePicker() {
  base::MutexLock lock(s_.mu);
  return nativeFilePicker_;
}

// The flag is shared because copies of a std::function copy its captures: whichever copy runs
// first ends the activity, the others do nothing. The function holds a plain pointer to this
// object and must not be called after its end.
SirdalBetrieb::EndFunction SirdalBetrieb::trackSirdalActivity(std::string_view text) {
  uint64_t n = beginSirdalActivity(text);
  auto beendet = std::make_shared<std::atomic<bool>>(false);
  return [this, n, beendet] {
    if (!beendet->exchange(true)) finishSirdalActivity(n);
  };
}

// Returns the number that finishSirdalActivity needs. Example: A starts and gets 1, B starts and
// gets 2. The end of A changes nothing, since 1 is no longer the latest; the end of B sets
// "ready", even if A were still running.
uint64_t SirdalBetrieb::beginSirdalActivity(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  // The clock is read and formatted before the lock is taken, to keep the locked part short.
  std::string seit = base::formatClock(s_.clock().now().local());
  base::MutexLock lock(s_.mu);
  // Counted even while stopping, so no two starts share a number.
  ++sirdalActivitySeq_;
  // Stopping is final: a task that starts while the program ends does not hide that.
  if (runtime_.status == kBeendet) return sirdalActivitySeq_;
  runtime_.status = kBeschaeftigt;
  // Text that is empty or only white space gets the standard wording, so a busy server always
  // shows something.
  runtime_.activity = t.empty() ? kStandardAufgabe : t;
  runtime_.since = std::move(seit);
  return sirdalActivitySeq_;
}

// Does nothing for an activity that a later one has replaced, or once the server is stopping.
// Otherwise "since" becomes the time of this end.
void SirdalBetrieb::finishSirdalActivity(uint64_t n) {
  std::string seit = base::formatClock(s_.clock().now().local());
  base::MutexLock lock(s_.mu);
  if (n != sirdalActivitySeq_ || runtime_.status == kBeendet) return;
  runtime_.status = kBereit;
  runtime_.activity = kLeerlauf;
  runtime_.since = std::move(seit);
}

bool SirdalBetrieb::hatShutdownHandler() {
  base::MutexLock lock(s_.mu);
  return static_cast<bool>(shutdownHandler_);
}

// Only marks the state and hands back a copy of the handler; calling it is up to the caller, who
// then no longer holds the lock and can let the handler use methods that take it.
SirdalBetrieb::ShutdownHandler SirdalBetrieb::markSirdalStopping() {
  std::string seit = base::formatClock(s_.clock().now().local());
  base::MutexLock lock(s_.mu);
  // Makes the number of each running activity outdated, in addition to the status check in finish.
  ++sirdalActivitySeq_;
  runtime_.status = kBeendet;
  runtime_.activity = kBeendenText;
  runtime_.since = std::move(seit);
  return shutdownHandler_;
}

// Puts the record together from two sources under two locks, one after the other and never nested.
// The browser count can therefore be a moment older than the status.
SirdalRuntime SirdalBetrieb::sirdalRuntimeSnapshot() {
  // Counted from the registry's own lock, before the central lock is taken.
  int browser = s_.zugriff().browserSessions().zaehlen().verbunden;
  SirdalRuntime r;
  {
    base::ReadOnlyLock lock(s_.mu);
    r = runtime_;
  }
  if (r.status.empty()) {
    r.status = kBereit;
    r.activity = kLeerlauf;
    r.since = base::formatClock(s_.started.local());
  }
  // The stored record never carries the count; it is filled into the copy only.
  r.browserClients = browser;
  return r;
}

bool SirdalBetrieb::hasValidSirdalToken(const http::Request& r) const {
  return adminTokenGueltig(r, s_.sirdalAdminToken);
}

// The address is checked first, so a caller from another computer gets 403 whatever token it
// sends; 401 is left for local callers. On false the answer is already written and the handler
// must return at once.
bool SirdalBetrieb::requireSirdalToken(http::ResponseWriter& w, const http::Request& r) const {
  if (!isLoopbackRequest(r)) {
    textAntwort(w, 403, "Diese Funktion ist nur auf diesem Rechner verfügbar.");
    return false;
  }
  if (!hasValidSirdalToken(r)) {
    textAntwort(w, 401,
                "Browser-Verwaltung ist nur im Programmfenster des Dravo-Talvor Sirdal möglich.");
    return false;
  }
  return true;
}

void SirdalBetrieb::handleSirdalPing(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  // A stored answer would make a server that has ended look alive.
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, SirdalPing{.ok = true, .appVersion = s_.appVersion, .httpAddr = s_.httpAddr});
}

// Used by kick and allow. On an empty result the answer has been dealt with and the caller only
// has to return.
std::optional<std::string> SirdalBetrieb::readSessionActionID(http::ResponseWriter& w,
                                                              http::Request& r) {
  base::Result<std::string> body = r.body(kKoerperGrenze);
  // Asked before decoding, so a body that is too large does not end up in the general 400 branch.
  if (koerperZuGross(w, body)) return std::nullopt;
  SitzungsAktion a;
  // A read error and a decode error end in the same result, so one branch answers both with their
  // own message.
  base::Result<void> gelesen = body ? json::unmarshal(*body, a) : base::fail(body.error());
  if (!gelesen) {
    textAntwort(w, 400, gelesen.error().message());
    return std::nullopt;
  }
  std::string_view id = base::trimSpace(a.id);
  if (id.empty()) {
    textAntwort(w, 400, "Sitzungs-ID fehlt.");
    return std::nullopt;
  }
  // The trimmed view points into the local record, so the ID has to be copied before returning.
  return std::string(id);
}

// GET and POST both keep the session alive; only POST carries a presence, GET reports an empty
// one.
void SirdalBetrieb::handleSirdalHeartbeat(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET" && r.method != "POST") return methodeNichtErlaubt(w);
  BrowserPresence presence;
  if (r.method == "POST") {
    base::Result<std::string> body = r.body(kKoerperGrenze);
    if (koerperZuGross(w, body)) return;
    // A body that does not decode counts as an empty presence.
    if (!body || !json::unmarshal(*body, presence)) presence = {};
  }
  browserSessionRegistry& sitzungen = s_.zugriff().browserSessions();
  // touch receives the writer as well as the request, so it has to run before any part of the
  // answer is written.
  BrowserSession session = sitzungen.touch(w, r, presence);
  w.header().set("Cache-Control", "no-store");
  // Checked after touch, which supplies the flag, and before policy and status are put into an
  // answer. The no-store header is already set for both outcomes.
  if (session.blocked) return writeSessionBlocked(w);
  writeJSON(w, SirdalHeartbeat{.ok = true,
                               .session = std::move(session),
                               .policy = sitzungen.accessPolicy(),
                               .sirdal = sirdalRuntimeSnapshot()});
}

// The tab comes from the query, and the body is not read. The answer is 204 whether or not a
// session was found.
void SirdalBetrieb::handleSirdalDisconnect(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  s_.zugriff().browserSessions().disconnect(r, r.query().get("tabId"));
  w.writeHeader(204);
}

void SirdalBetrieb::handleSirdalSessions(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  if (!requireSirdalToken(w, r)) return;
  browserSessionRegistry& sitzungen = s_.zugriff().browserSessions();
  SirdalSitzungen antwort;
  antwort.sessions = json::List<BrowserSession>::makeEmpty();
  for (BrowserSession& b : sitzungen.list()) {
    // Example: three sessions, two of them connected, one of these remote and editing, give
    // connected 2, remote 1 and editors 1, with three entries in the list.
    if (b.connected) {
      ++antwort.connected;
      if (!b.local) ++antwort.remote;
      if (b.editing) ++antwort.editors;
    }
    // Must come after the counting, because the move empties b.
    antwort.sessions.push_back(std::move(b));
  }
  antwort.policy = sitzungen.accessPolicy();
  writeJSONMitETag(w, r, antwort);
}

namespace {

// Kick and allow: the same checks in the same order, then one action of the registry.
void sitzungHandeln(SirdalBetrieb& b, Server& s, http::ResponseWriter& w, http::Request& r,
                    bool (browserSessionRegistry::*aktion)(std::string_view),
                    std::string_view nichtGefunden, std::string_view logFormat) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  // The token is checked before the body is read, so a refused caller gets no message about its
  // ID.
  if (!b.requireSirdalToken(w, r)) return;
  std::optional<std::string> id = b.readSessionActionID(w, r);
  if (!id) return;
  // The action is a pointer to a registry method that takes the ID and returns false when it did
  // nothing; that becomes the 404 with the text of the route.
  if (!(s.zugriff().browserSessions().*aktion)(*id)) return textAntwort(w, 404, nichtGefunden);
  // Only the first eight characters of the ID go into the log. A shorter ID is logged whole, since
  // substr stops at the end.
  s.logf(logFormat, id->substr(0, 8));
  writeJSON(w, SirdalOk{});
}

}  // namespace

void SirdalBetrieb::handleSirdalSessionKick(http::ResponseWriter& w, http::Request& r) {
  // The registry only returns true or false, so the 404 text has to name both possible reasons.
  sitzungHandeln(*this, s_, w, r, &browserSessionRegistry::kick,
                 "Browser-Sitzung nicht gefunden oder lokaler Host.",
                 "Browser-Sitzung %s getrennt.");
}

void SirdalBetrieb::handleSirdalSessionAllow(http::ResponseWriter& w, http::Request& r) {
  sitzungHandeln(*this, s_, w, r, &browserSessionRegistry::allow, "Browser-Sitzung nicht gefunden.",
                 "Browser-Sitzung %s wieder zugelassen.");
}

// Adds a step that fills the status into each state answer. The step keeps a pointer to this
// object, which must live as long as the state answers do.
void SirdalBetrieb::zustandErgaenzen(Zustand& zustand) {
  // Asked before the central lock is taken: the snapshot takes it itself.
  zustand.vorab.push_back([this](StateResponse& st) {
    // The state answer leaves the browser count to the live answer: a browser that connects
    // must not change the state's ETag.
    SirdalRuntime laufzeit = sirdalRuntimeSnapshot();
    laufzeit.browserClients = 0;
    base::Result<std::string> j = json::marshal(laufzeit);
    // If encoding fails, the field is left as it was and the rest of the state answer still goes
    // out.
    if (j) st.sirdal = json::Raw(std::move(*j));
  });
}

void SirdalBetrieb::registerRoutes(http::ServeMux& mux) {
  // Turns a member function into a handler for the multiplexer. The handlers hold this object by
  // pointer, so it must outlive the multiplexer's use of them. The method check is left to each
  // handler, as the paths are registered without one.
  auto bind = [this](void (SirdalBetrieb::*h)(http::ResponseWriter&, http::Request&)) {
    return [this, h](http::ResponseWriter& w, http::Request& r) { (this->*h)(w, r); };
  };
  mux.handle("/api/sirdal/ping", bind(&SirdalBetrieb::handleSirdalPing));
  mux.handle("/api/sirdal/heartbeat", bind(&SirdalBetrieb::handleSirdalHeartbeat));
  mux.handle("/api/sirdal/disconnect", bind(&SirdalBetrieb::handleSirdalDisconnect));
  mux.handle("/api/sirdal/sessions", bind(&SirdalBetrieb::handleSirdalSessions));
  mux.handle("/api/sirdal/sessions/kick", bind(&SirdalBetrieb::handleSirdalSessionKick));
  mux.handle("/api/sirdal/sessions/allow", bind(&SirdalBetrieb::handleSirdalSessionAllow));
}

}  // namespace talvor::server
