// The routes of the online backup: status, switch, set-up, backup now, versions, restore and
// fetch. Each works on a 30 s deadline from the request's start; bodies up to 64 KiB.
#include <chrono>

#include "base/nutzertext.h"
#include "base/http/server.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/sicherung/sicherung.h"
#include "server/sim/sim.h"
#include "server/sirdal/betrieb.h"
#include "server/staende/arbeiter.h"
#include "server/zustand/zustand.h"

namespace talvor::server {

namespace sicherung_detail {

// The default false means the backup is on; handleSchalter copies the value into Aus of the
// project's section.
struct SchalterAnfrage {
  bool aus = false;
};
TALVOR_JSON_DECLARE(SchalterAnfrage);
TALVOR_JSON_FIELDS(SchalterAnfrage, TALVOR_FIELD(aus, "aus"));

struct NameAnfrage {
  std::string name;
};
TALVOR_JSON_DECLARE(NameAnfrage);
TALVOR_JSON_FIELDS(NameAnfrage, TALVOR_FIELD(name, "name"));

// A positive value names the version the user deliberately saves over. 0 means no such choice, and
// sichernUeber then works out the base itself.
struct UeberAnfrage {
  int64_t ueber = 0;
};
TALVOR_JSON_DECLARE(UeberAnfrage);
TALVOR_JSON_FIELDS(UeberAnfrage, TALVOR_FIELD(ueber, "ueber"));

struct FassungAnfrage {
  int64_t fassung = 0;
};
TALVOR_JSON_DECLARE(FassungAnfrage);
TALVOR_JSON_FIELDS(FassungAnfrage, TALVOR_FIELD(fassung, "fassung"));

struct ProjektAnfrage {
  int64_t projektId = 0;
};
TALVOR_JSON_DECLARE(ProjektAnfrage);
TALVOR_JSON_FIELDS(ProjektAnfrage, TALVOR_FIELD(projektId, "projektId"));

// ergebnis tells what the run did and stand the state read after it, so the page needs no second
// request.
struct JetztAntwort {
  SicherungErgebnis ergebnis;
  SicherungStand stand;
};
TALVOR_JSON_DECLARE(JetztAntwort);
TALVOR_JSON_FIELDS(JetztAntwort, TALVOR_FIELD(ergebnis, "ergebnis"), TALVOR_FIELD(stand, "stand"));

// An empty staende with fehlt set means the portal no longer has the project. Without fehlt it
// means that there are no versions yet or that the backup is not set up.
struct StaendeAntwort {
  json::List<PortalFassung> staende;
  bool fehlt = false;
};
TALVOR_JSON_DECLARE(StaendeAntwort);
TALVOR_JSON_FIELDS(StaendeAntwort, TALVOR_FIELD(staende, "staende"),
                   TALVOR_FIELD(fehlt, "fehlt", json::kOmitEmpty));

// Shared by handleHolen and handleLaden. A false ok goes with fehler, a true one with path,
// project and stand; sicherheitsExport is filled by handleHolen alone and does not depend on the
// outcome.
struct HolenAntwort {
  bool ok = false;
  std::string fehler;
  std::optional<std::string> sicherheitsExport;
  std::string path;
  std::optional<project::File> project;
  std::optional<SicherungStand> stand;
};
TALVOR_JSON_DECLARE(HolenAntwort);
TALVOR_JSON_FIELDS(HolenAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(fehler, "fehler", json::kOmitEmpty),
                   TALVOR_FIELD(sicherheitsExport, "sicherheitsExport", json::kOmitEmpty),
                   TALVOR_FIELD(path, "path", json::kOmitEmpty),
                   TALVOR_FIELD(project, "project", json::kOmitEmpty),
                   TALVOR_FIELD(stand, "stand", json::kOmitEmpty));

}  // namespace sicherung_detail

using namespace sicherung_detail;

namespace {

// One limit covers the portal calls of a request together: in handleJetzt the note lookup, the
// upload and the closing state share the same 30 seconds.
constexpr base::Duration kRouteFrist = std::chrono::seconds(30);
constexpr size_t kSicherungKoerper = 65536;

}  // namespace

// The paths carry no method, so each handler rejects a wrong one itself before it reads the body.
// The stored lambdas keep this, so the Sicherung object must live as long as the mux can call
// them.
void Sicherung::registerRoutes(http::ServeMux& mux) {
  auto route = [this, &mux](const char* pfad, void (Sicherung::*h)(http::ResponseWriter&, http::Request&)) {
    mux.handle(pfad, [this, h](http::ResponseWriter& w, http::Request& r) { (this->*h)(w, r); });
  };
  route("/api/projekt/sicherung", &Sicherung::handleStand);
  route("/api/projekt/sicherung/schalter", &Sicherung::handleSchalter);
  route("/api/projekt/sicherung/einrichten", &Sicherung::handleEinrichten);
  route("/api/projekt/sicherung/jetzt", &Sicherung::handleJetzt);
  route("/api/projekt/sicherung/staende", &Sicherung::handleStaende);
  route("/api/projekt/sicherung/holen", &Sicherung::handleHolen);
  route("/api/projekt/sicherung/laden", &Sicherung::handleLaden);
}

void Sicherung::handleStand(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  base::WithCancel frist = base::withTimeout(r.context(), kRouteFrist, s_.clock());
  writeJSON(w, sicherungStand(frist.ctx));
  frist.cancel();
}

// Reads the whole section first and changes only Aus, so the portal number and name survive
// switching off and on again. A failed write, for instance with no project loaded, is answered
// with 409.
void Sicherung::handleSchalter(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  SchalterAnfrage a;
  if (!koerperLesen(w, r, a, kSicherungKoerper)) return;
  base::WithCancel frist = base::withTimeout(r.context(), kRouteFrist, s_.clock());
  sicherungProjekt p = sicherungProjektLesen();
  p.Aus = a.aus;
  if (base::Result<void> ok = sicherungProjektSchreiben(p); !ok)
    return textAntwort(w, 409, ok.error().message());
  s_.logf(a.aus ? "Online-Sicherung für dieses Projekt ABGESCHALTET."
                : "Online-Sicherung für dieses Projekt eingeschaltet.");
  writeJSON(w, sicherungStand(frist.ctx));
  frist.cancel();
}

void Sicherung::handleEinrichten(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  NameAnfrage a;
  if (!koerperLesen(w, r, a, kSicherungKoerper)) return;
  // The name goes to the portal and names the layout there: the project names' rule.
  if (std::optional<std::string> fehler = steuerzeichenFehler(a.name))
    return writeJSONError(w, 400, "bad_name", *fehler);
  base::WithCancel frist = base::withTimeout(r.context(), kRouteFrist, s_.clock());
  if (base::Result<sicherungProjekt> p = sicherungEinrichten(frist.ctx, a.name); !p)
    portalDurchreichen(w, p.error(), kKaspenPortal);
  else
    writeJSON(w, sicherungStand(frist.ctx));
  frist.cancel();
}

// The body is optional: a blank one skips the parsing, leaves ueber at 0 and means a plain backup.
// A refusal such as "Konflikt" or "abgeschaltet" is a result, not an error, and reaches the page
// inside ergebnis; portalDurchreichen gets only real failures.
void Sicherung::handleJetzt(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  base::Result<std::string> body = r.body(kSicherungKoerper);
  if (koerperZuGross(w, body)) return;
  if (!body) return textAntwort(w, 400, body.error().message());
  UeberAnfrage a;
  if (!base::trimSpace(*body).empty())
    if (base::Result<void> ok = json::unmarshal(*body, a); !ok)
      return textAntwort(w, 400, ok.error().message());
  base::WithCancel frist = base::withTimeout(r.context(), kRouteFrist, s_.clock());
  std::string notiz = "von Hand";
  // Only a deliberate overwrite costs the extra portal call that looks up whose version is being
  // replaced.
  if (a.ueber > 0) notiz = sicherungUeberNotiz(frist.ctx, sicherungProjektLesen().ProjektID, a.ueber, token());
  base::Result<SicherungErgebnis> e = sichernUeber(frist.ctx, notiz, a.ueber);
  if (!e)
    portalDurchreichen(w, e.error(), kKaspenPortal);
  else
    writeJSON(w, JetztAntwort{std::move(*e), sicherungStand(frist.ctx)});
  frist.cancel();
}

void Sicherung::handleStaende(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodeNichtErlaubt(w);
  const sicherungProjekt p = sicherungProjektLesen();
  StaendeAntwort a;
  // Set before the first return, so a project without set-up gets an empty list and the portal is
  // not asked.
  a.staende = json::List<PortalFassung>(std::vector<PortalFassung>{});
  if (p.ProjektID <= 0) return writeJSON(w, a);
  base::WithCancel frist = base::withTimeout(r.context(), kRouteFrist, s_.clock());
  base::Result<std::vector<PortalFassung>> l = fassungen(client(), frist.ctx, p.ProjektID, token());
  frist.cancel();
  if (!l) {
    const portalFehler* f = alsPortalFehler(l.error());
    // 404 and 410 say that the project is gone over there, which the page should learn as a state.
    // Any other status, or an error that is no portalFehler, is passed on as a failure.
    if (!f || (f->Status != 404 && f->Status != 410)) return portalDurchreichen(w, l.error(), kKaspenPortal);
    a.fehlt = true;
  } else {
    a.staende = json::List<PortalFassung>(std::move(*l));
  }
  writeJSON(w, a);
}

namespace {

// Copies under s.mu, so the answer can be encoded later without holding the lock while other code
// changes the project.
project::File offenKopie(Server& s) {
  base::MutexLock lock(s.mu);
  return cloneProject(s.project);
}

std::string offenPfad(Server& s) {
  base::MutexLock lock(s.mu);
  return s.projectPath;
}

}  // namespace

void Sicherung::handleHolen(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  FassungAnfrage a;
  if (!koerperLesen(w, r, a, kSicherungKoerper)) return;
  const std::function<void()> ende = s_.sirdal().trackSirdalActivity("Holt einen gesicherten Stand zurück");
  base::WithCancel frist = base::withTimeout(r.context(), kRouteFrist, s_.clock());
  Zurueckgeholt z = standZurueckholen(frist.ctx, a.fassung);
  HolenAntwort h;
  // Taken over before the outcome is checked, so the page learns of a safety export even when the
  // restore failed afterwards.
  h.sicherheitsExport = z.exportPfad;
  if (z.fehler) {
    // The page shows the cause in the user's words; the technical text stays in the log.
    h.fehler = base::nutzerText(*z.fehler);
    if (h.fehler != z.fehler->message())
      s_.prozessLog("Online-Sicherung: Zurückholen gescheitert: " + z.fehler->message());
  } else {
    h.ok = true;
    h.path = offenPfad(s_);
    h.project = offenKopie(s_);
    h.stand = sicherungStand(frist.ctx);
  }
  frist.cancel();
  writeJSON(w, h);
  ende();
}

// The order matters: first the simulation check, then the local and the online backup of the
// project that is still open, and only then the load. A failed load is answered as JSON with ok
// false, not with an error status.
void Sicherung::handleLaden(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  ProjektAnfrage a;
  if (!koerperLesen(w, r, a, kSicherungKoerper)) return;
  const std::function<void()> ende = s_.sirdal().trackSirdalActivity("Holt eine Anlage aus der Datenbank");
  HolenAntwort h;
  // A refusal ends the request before anything is saved or loaded. ende() has to run on this path
  // too, or the activity would stay open.
  if (base::Result<void> sim = simVorProjektwechsel(s_, "Anlage aus der Datenbank"); !sim) {
    h.fehler = sim.error().message();
    writeJSON(w, h);
    return ende();
  }
  s_.staende().staendeBeiGelegenheit("vor dem Holen einer anderen Anlage");
  // Runs on its own 5 s limit and only logs a failure, so an unreachable portal delays the load
  // but does not prevent it.
  sicherungBeiGelegenheit("vor dem Holen einer anderen Anlage");
  // Started only here, so the time the two backups took is not deducted from the load.
  base::WithCancel frist = base::withTimeout(r.context(), kRouteFrist, s_.clock());
  base::Result<std::string> ziel = projektAusDatenbankLaden(frist.ctx, a.projektId);
  if (!ziel) {
    h.fehler = base::nutzerText(ziel.error());
    if (h.fehler != ziel.error().message())
      s_.prozessLog("Online-Sicherung: Laden gescheitert: " + ziel.error().message());
  } else {
    h.ok = true;
    h.path = *ziel;
    h.project = offenKopie(s_);
    h.stand = sicherungStand(frist.ctx);
  }
  frist.cancel();
  writeJSON(w, h);
  ende();
}

}  // namespace talvor::server
