// The routes "/api/access/...": the caller's own session, the session list, roles, the
// editing mode, the access password and the unlock.
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/zugriff/zugriff.h"
#include "server/antwort.h"

namespace talvor::server {

struct AccessMeAntwort {
  BrowserSession session;
  AccessPolicy policy;
};
TALVOR_JSON_DECLARE(AccessMeAntwort);
TALVOR_JSON_FIELDS(AccessMeAntwort, TALVOR_FIELD(session, "session"),
                   TALVOR_FIELD(policy, "policy"));

struct AccessSessionsAntwort {
  json::List<BrowserSession> sessions;
  AccessPolicy policy;
};
TALVOR_JSON_DECLARE(AccessSessionsAntwort);
TALVOR_JSON_FIELDS(AccessSessionsAntwort, TALVOR_FIELD(sessions, "sessions"),
                   TALVOR_FIELD(policy, "policy"));

// id names the session to change, which need not be the caller's. Both texts go unchecked to
// setRole, which accepts or refuses them.
struct AccessRolleAnfrage {
  std::string id;
  std::string role;
};
TALVOR_JSON_DECLARE(AccessRolleAnfrage);
TALVOR_JSON_FIELDS(AccessRolleAnfrage, TALVOR_FIELD(id, "id"), TALVOR_FIELD(role, "role"));

// Serves two routes. Setting the password uses both fields; unlocking reads only password, so a
// browser cannot choose its role there.
struct AccessPasswortAnfrage {
  std::string password;
  std::string role;
};
TALVOR_JSON_DECLARE(AccessPasswortAnfrage);
TALVOR_JSON_FIELDS(AccessPasswortAnfrage, TALVOR_FIELD(password, "password"),
                   TALVOR_FIELD(role, "role"));

// ok is always true in this reply and the two below it; failures leave the handlers as a text
// answer with an error status instead.
struct AccessSessionOk {
  bool ok = true;
  BrowserSession session;
};
TALVOR_JSON_DECLARE(AccessSessionOk);
TALVOR_JSON_FIELDS(AccessSessionOk, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(session, "session"));

struct AccessPolicyOk {
  bool ok = true;
  AccessPolicy policy;
};
TALVOR_JSON_DECLARE(AccessPolicyOk);
TALVOR_JSON_FIELDS(AccessPolicyOk, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(policy, "policy"));

struct AccessUnlockOk {
  bool ok = true;
  BrowserSession session;
  AccessPolicy policy;
};
TALVOR_JSON_DECLARE(AccessUnlockOk);
TALVOR_JSON_FIELDS(AccessUnlockOk, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(session, "session"),
                   TALVOR_FIELD(policy, "policy"));

// The lambdas hold a bare this, so the Zugriff object has to outlive the mux. The paths are
// registered without a method; each handler checks its own first.
void Zugriff::registerAccessRoutes(http::ServeMux& mux) {
  auto bind = [this](void (Zugriff::*h)(http::ResponseWriter&, http::Request&)) {
    return [this, h](http::ResponseWriter& w, http::Request& r) { (this->*h)(w, r); };
  };
  mux.handle("/api/access/me", bind(&Zugriff::handleAccessMe));
  mux.handle("/api/access/sessions", bind(&Zugriff::handleAccessSessions));
  mux.handle("/api/access/role", bind(&Zugriff::handleAccessRole));
  mux.handle("/api/access/password", bind(&Zugriff::handleAccessPassword));
  mux.handle("/api/access/unlock", bind(&Zugriff::handleAccessUnlock));
  mux.handle("/api/access/policy", bind(&Zugriff::handleAccessPolicy));
}

// Open to every browser with a session, with no administrator check, because it shows only the
// caller's own.
void Zugriff::handleAccessMe(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  std::optional<BrowserSession> s = currentBrowserSession(r);
  if (!s) return textAntwort(w, 401, "Browser-Sitzung fehlt.");
  // The reply differs per browser and changes with its role, so a cached copy could show rights
  // that no longer hold.
  w.header().set("Cache-Control", "no-store");
  writeJSON(w, AccessMeAntwort{*s, sitzungen_->accessPolicy()});
}

// Lists the sessions of all browsers, hence the administrator check. On false the handler returns
// without adding to the reply, as in the other administrator routes.
void Zugriff::handleAccessSessions(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  if (!requireLocalAdministrator(w, r)) return;
  AccessSessionsAntwort a;
  a.sessions = json::List<BrowserSession>(sitzungen_->list());
  a.policy = sitzungen_->accessPolicy();
  writeJSON(w, a);
}

// The administrator check comes before the body is read, so a refused caller's input is not parsed
// at all.
void Zugriff::handleAccessRole(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!requireLocalAdministrator(w, r)) return;
  AccessRolleAnfrage an;
  if (!koerperLesen(w, r, an)) return;
  // A failure here counts as bad input and gives 400, unlike setEditingMode below, whose failure
  // is answered with 500.
  base::Result<BrowserSession> neu = sitzungen_->setRole(an.id, an.role);
  if (!neu) return textAntwort(w, 400, neu.error().message());
  // Logs the short id and the label from the changed session rather than the texts of the request.
  s_.logf("Browser-Sitzung %s: Recht auf %s gesetzt.", neu->shortId, neu->roleLabel);
  writeJSON(w, AccessSessionOk{true, *neu});
}

// The body has the type of the whole policy, but only editingMode is taken from it; other fields
// sent along have no effect.
void Zugriff::handleAccessPolicy(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!requireLocalAdministrator(w, r)) return;
  AccessPolicy an;
  if (!koerperLesen(w, r, an)) return;
  auto [policy, fehler] = sitzungen_->setEditingMode(an.editingMode);
  if (fehler) return textAntwort(w, 500, fehler->message());
  // Log and reply use the policy that setEditingMode returned, not the requested one. Any mode
  // other than kApprovedLive is logged as local editing only.
  s_.logf("Netzwerk-Bearbeitung: %s.", policy.editingMode == kApprovedLive
                                           ? "für freigegebene Editoren mit Live-Synchronisierung"
                                           : "nur auf dem TALVOR-Rechner");
  writeJSON(w, AccessPolicyOk{true, policy});
}

// Sets and removes the password through the same route.
void Zugriff::handleAccessPassword(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!requireLocalAdministrator(w, r)) return;
  AccessPasswortAnfrage an;
  if (!koerperLesen(w, r, an)) return;
  if (base::Result<void> ok = sitzungen_->setAccessPassword(an.password, an.role); !ok)
    return textAntwort(w, 400, ok.error().message());
  // Reading the policy back shows which of the two happened: passwordSet picks the log line. That
  // line names the role, never the password.
  AccessPolicy policy = sitzungen_->accessPolicy();
  if (policy.passwordSet)
    s_.logf(
        "Zugriffs-Passwort gesetzt: Netzwerk-Browser können sich selbst auf „%s“ "
        "freischalten.",
        rollenLabel(policy.passwordRole));
  else
    s_.logf("Zugriffs-Passwort entfernt: Freigaben wieder nur von Hand am Anlagen-PC.");
  writeJSON(w, AccessPolicyOk{true, policy});
}

// The way for a browser to raise its own rights, so it asks for a session but not for an
// administrator.
void Zugriff::handleAccessUnlock(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  std::optional<BrowserSession> s = currentBrowserSession(r);
  if (!s) return textAntwort(w, 401, "Browser-Sitzung fehlt.");
  AccessPasswortAnfrage an;
  if (!koerperLesen(w, r, an)) return;
  // The id comes from the caller's session and not from the body, so nobody can unlock another
  // browser's session. The address goes along with the attempt.
  base::Result<BrowserSession> neu =
      sitzungen_->unlockWithPassword(s->id, requestIP(r), an.password);
  // A failed attempt is logged through its own method instead of s_.logf, and the session found
  // above is passed on for that line.
  if (!neu) {
    passwortFehlversuchProtokollieren(r, neu.error(), *s);
    return textAntwort(w, 403, neu.error().message());
  }
  s_.logf("Browser-Sitzung %s (%s) hat sich per Zugriffs-Passwort freigeschaltet: %s.",
          neu->shortId, neu->label, neu->roleLabel);
  // Sends the session as returned by the unlock; *s was fetched before and still carries the old
  // role.
  writeJSON(w, AccessUnlockOk{true, *neu, sitzungen_->accessPolicy()});
}

}  // namespace talvor::server
