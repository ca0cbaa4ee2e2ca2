/*
 * Packs the open project as a zip, stores it as a version in the user's portal account and reports
 * how the local state compares with the one there. The link to the portal project lives in a
 * section of the project, read and written under s_.mu. A note in the configuration folder,
 * guarded by notizMu_, keeps the version this machine last matched, per portal project.
 * sichernUeber sends that version along as the base of an upload, and sicherungStand uses it to
 * announce a newer one. Until sicherungEinrichten has stored a project number, a backup only
 * returns a reason.
 */
#include "server/sicherung/sicherung.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/config_dir.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "safefile/safefile.h"
#include "server/portal/portal.h"
#include "server/projekt/api.h"
#include "server/projekt/lauf.h"
#include "server/staende/arbeiter.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(SicherungErgebnis, TALVOR_FIELD(Getan, "getan"),
                   TALVOR_FIELD(Grund, "grund", json::kOmitEmpty),
                   TALVOR_FIELD(Fehlt, "fehlt", json::kOmitEmpty),
                   TALVOR_FIELD(Fassung, "fassung", json::kOmitEmpty),
                   TALVOR_FIELD(Konflikt, "konflikt", json::kOmitEmpty));
// This is the form stored inside the project. Default values are left out, so a missing projektId
// reads back as 0, which means not set up.
TALVOR_JSON_FIELDS(sicherungProjekt, TALVOR_FIELD(Aus, "aus", json::kOmitEmpty),
                   TALVOR_FIELD(ProjektID, "projektId", json::kOmitEmpty),
                   TALVOR_FIELD(Name, "name", json::kOmitEmpty));
TALVOR_JSON_FIELDS(SicherungNeuer, TALVOR_FIELD(ID, "id"),
                   TALVOR_FIELD(Angelegt, "angelegt", json::kOmitEmpty),
                   TALVOR_FIELD(Geraet, "geraet", json::kOmitEmpty));
// aus, angemeldet and aktuell are written even when false; the other fields appear only when they
// hold something.
TALVOR_JSON_FIELDS(SicherungStand, TALVOR_FIELD(Aus, "aus"), TALVOR_FIELD(Angemeldet, "angemeldet"),
                   TALVOR_FIELD(ProjektID, "projektId", json::kOmitEmpty),
                   TALVOR_FIELD(Name, "name", json::kOmitEmpty),
                   TALVOR_FIELD(Zuletzt, "zuletzt", json::kOmitEmpty),
                   TALVOR_FIELD(Fassungen, "fassungen", json::kOmitEmpty),
                   TALVOR_FIELD(Aktuell, "aktuell"), TALVOR_FIELD(Fehler, "fehler", json::kOmitEmpty),
                   TALVOR_FIELD(Neuer, "neuer", json::kOmitEmpty),
                   TALVOR_FIELD(Fehlt, "fehlt", json::kOmitEmpty),
                   TALVOR_FIELD(Projekte, "projekte", json::kOmitEmpty));

namespace {

// Short because these backups run in the middle of something else, such as shutting down or
// changing the project.
constexpr base::Duration kGelegenheitFrist = std::chrono::seconds(5);
// The folder the note's name once pointed to; only read, once, to carry a note over.
constexpr std::string_view kAlterNotizOrdner = "Dravo-Talvor";

// Tells "gone" from "could not ask": a network failure is no portalFehler and yields false, so a
// lost connection is not reported as a deleted project.
bool weg(const base::Error& e) {
  const portalFehler* f = alsPortalFehler(e);
  return f && (f->Status == 404 || f->Status == 410);
}

// The result points into liste and is valid only while that vector lives unchanged; nullptr means
// the ID is not in it.
const PortalProjekt* finden(const std::vector<PortalProjekt>& liste, int64_t id) {
  for (const PortalProjekt& p : liste)
    if (p.ID == id) return &p;
  return nullptr;
}

// The configuration folder, made with mode 0755 when it is missing; an existing one keeps its own.
void ordnerAnlegen(const std::string& ordner) {
  std::error_code ec;
  if (std::filesystem::exists(ordner, ec)) return;
  std::filesystem::create_directories(ordner, ec);
  // The mode given at creation is subject to the umask, so it is set explicitly afterwards, and
  // only for the innermost folder.
  if (!ec)
    std::filesystem::permissions(ordner, std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace, ec);
}

// For runs that stored nothing without having failed: Getan stays false and the caller still gets
// a successful Result.
SicherungErgebnis nurGrund(std::string grund) {
  SicherungErgebnis e;
  e.Grund = std::move(grund);
  return e;
}

}  // namespace

Sicherung::Sicherung(Server& s) : s_(s) {}

// Read anew on each call, so a login or logout takes effect at the next request. An empty string
// is what the callers treat as not signed in.
std::string Sicherung::token() {
  return std::string(base::trimSpace(s_.portal().portalKontoLesen().Token));
}

portalClient Sicherung::client() { return s_.portal().client(true); }

// Without a loaded project or with an unreadable section the defaults come back: switched on, but
// with ProjektID 0, so sichernUeber stops at "nicht eingerichtet".
sicherungProjekt Sicherung::sicherungProjektLesen() {
  base::MutexLock lock(s_.mu);
  if (s_.projectPath.empty()) return {};
  sicherungProjekt p;
  base::Result<bool> da = s_.project.ReadSection(kSicherungAbschnitt, p);
  if (!da) return {};
  return p;
}

base::Result<void> Sicherung::sicherungProjektSchreiben(const sicherungProjekt& p) {
  {
    base::MutexLock lock(s_.mu);
    if (s_.projectPath.empty()) return base::fail("kein Projekt geladen");
    if (base::Result<void> ok = s_.project.PutSection(kSicherungAbschnitt, p); !ok) return ok;
  }
  // Called after the block above has released s_.mu, so the flush does not run under that lock.
  s_.projektLauf().FlushFollowerSaveNow();
  return {};
}

std::string Sicherung::sicherungNotizPfad() const {
  const std::string& ordner = s_.konfigOrdner();
  if (ordner.empty()) return "";
  return (std::filesystem::path(ordner) / kSicherungNotizDatei).string();
}

// The caller must hold notizMu_, which also covers altUebernommen_. A missing, unreadable or
// invalid note gives an empty map, so each project then has base 0.
json::Map<std::string, int64_t> Sicherung::notizLesenLocked() {
  const std::string pfad = sicherungNotizPfad();
  json::Map<std::string, int64_t> m;
  if (pfad.empty()) return m;
  std::error_code ec;
  if (!altUebernommen_) {
    // Set before the attempt, so a failed takeover is not repeated by this object.
    altUebernommen_ = true;
    // A note kept under the other letter case of the folder is taken over once.
    const std::filesystem::path alt =
        std::filesystem::path(s_.konfigOrdner()).parent_path() / kAlterNotizOrdner / kSicherungNotizDatei;
    // An existing note under the current path wins. If both spellings lead to the same folder,
    // pfad exists whenever alt does and nothing is copied.
    if (!std::filesystem::exists(pfad, ec) && std::filesystem::exists(alt, ec)) {
      if (base::Result<std::string> b = safefile::ReadFile(alt); b && json::unmarshal(*b, m)) {
        if (base::Result<std::string> text = json::marshal(m)) {
          ordnerAnlegen(s_.konfigOrdner());
          (void)safefile::Write(pfad, *text + "\n", 0600, ".sicherung-*.json");
        }
        // Returned even if the write failed; the entries then serve this call only, as later ones
        // read pfad.
        return m;
      }
      // Parsing may have stopped halfway, so entries already filled in must not mix with those
      // read from pfad.
      m.clear();
    }
  }
  base::Result<std::string> b = safefile::ReadFile(pfad);
  if (!b || !json::unmarshal(*b, m)) return {};
  return m;
}

json::Map<std::string, int64_t> Sicherung::sicherungNotizLesen() {
  base::MutexLock lock(notizMu_);
  return notizLesenLocked();
}

// The ID of the version this machine last saved or found identical to its own content; 0 when the
// note has no entry for the project.
int64_t Sicherung::sicherungBasis(int64_t projektId) {
  const json::Map<std::string, int64_t> m = sicherungNotizLesen();
  auto it = m.find(std::to_string(projektId));
  return it == m.end() ? 0 : it->second;
}

// Reading, changing and writing happen under one lock, so two calls for different projects cannot
// lose each other's entry. With {"7": 41, "9": 12} in the note, remembering 42 for project 7
// writes {"7": 42, "9": 12}. Without a configuration folder nothing is kept.
void Sicherung::sicherungBasisMerken(int64_t projektId, int64_t fassungId) {
  const std::string pfad = sicherungNotizPfad();
  if (pfad.empty() || projektId <= 0) return;
  base::MutexLock lock(notizMu_);
  json::Map<std::string, int64_t> m = notizLesenLocked();
  m[std::to_string(projektId)] = fassungId;
  base::Result<std::string> text = json::marshal(m);
  if (!text) return;
  ordnerAnlegen(s_.konfigOrdner());
  (void)safefile::Write(pfad, *text + "\n", 0600, ".sicherung-*.json");
}

// Asks for one project's versions directly. A 404 or 410 becomes weg, other errors stay errors,
// and the highest ID is searched for because the list's order is not relied on: 12, 15, 9 gives
// 15.
base::Result<Sicherung::Nachfrage> Sicherung::sicherungNachfragen(const base::Context& ctx,
                                                                  const portalClient& c,
                                                                  int64_t projektId,
                                                                  const std::string& tok) {
  base::Result<std::vector<PortalFassung>> l = fassungen(c, ctx, projektId, tok);
  if (!l) {
    if (weg(l.error())) return Nachfrage{0, true};
    return base::fail(l.error());
  }
  Nachfrage n;
  for (const PortalFassung& f : *l) n.hoechste = std::max(n.hoechste, f.ID);
  return n;
}

base::Result<sicherungProjekt> Sicherung::sicherungEinrichten(const base::Context& ctx,
                                                              const std::string& name) {
  // Starting from the stored section keeps the Aus switch as it was; only the number and name are
  // replaced.
  sicherungProjekt p = sicherungProjektLesen();
  const std::string tok = token();
  if (tok.empty()) return base::fail("nicht am Portal angemeldet");
  const std::string gesucht(base::trimSpace(name));
  if (gesucht.empty()) return base::fail("ein Name fehlt");
  base::Result<PortalProjekt> pp = projektHolen(client(), ctx, gesucht, tok);
  if (!pp) return base::fail(pp.error());
  p.ProjektID = pp->ID;
  // The portal's spelling of the name is stored, not the one typed in.
  p.Name = pp->Name;
  if (base::Result<void> ok = sicherungProjektSchreiben(p); !ok) return base::fail(ok.error());
  s_.logf("Online-Sicherung eingerichtet: Projekt %q (Nr. %d).", p.Name, p.ProjektID);
  return p;
}

// Settles the cheap refusals first, then builds the zip, picks the base and uploads. The base is
// the version the upload claims to follow. Expected refusals come back as a result with Grund; an
// error means that the zip or a portal call failed.
base::Result<SicherungErgebnis> Sicherung::sichernUeber(const base::Context& ctx,
                                                        const std::string& notiz, int64_t ueber) {
  const sicherungProjekt p = sicherungProjektLesen();
  if (p.Aus) return nurGrund("abgeschaltet");
  const std::string tok = token();
  if (tok.empty()) return nurGrund("nicht angemeldet");
  if (p.ProjektID <= 0) return nurGrund("nicht eingerichtet");

  projektZip z = s_.projektApi().projektAlsZip();
  if (!z.bytes) return base::fail(z.bytes.error());
  if (z.ausgelassen > 0)
    s_.logf("Online-Sicherung: %d gesperrte(s) Lok-Bild(er) (fremder Bestand) ausgelassen.",
            z.ausgelassen);
  const std::string sha = base::sha256Hex(*z.bytes);
  const portalClient c = client();

  base::Result<std::vector<PortalProjekt>> liste = projekte(c, ctx, tok);
  if (!liste) return base::fail(liste.error());
  int64_t basis = sicherungBasis(p.ProjektID);
  if (const PortalProjekt* pp = finden(*liste, p.ProjektID)) {
    // Same content, so no upload is needed. The base still moves up to the portal's newest
    // version, which may have come from another machine; otherwise that version would count as
    // newer than this one.
    if (!pp->JuengsteSHA.empty() && pp->JuengsteSHA == sha) {
      sicherungBasisMerken(p.ProjektID, pp->JuengsteID);
      return nurGrund("unverändert");
    }
    // The noted version was deleted. With base 42 and 40 as the newest there, 40 is used. With 45
    // as the newest, 42 stays and goes up as it is, so the portal can answer with a conflict.
    if (basis > pp->JuengsteID) {
      s_.logf(
          "Online-Sicherung: die zuletzt gesicherte Fassung %d gibt es drüben nicht mehr "
          "(gelöscht) — gesichert wird auf den Stand, der dort liegt.",
          basis);
      basis = pp->JuengsteID;
    }
  } else {
    // Absence from the list alone does not count as deleted; the project's own version list
    // decides.
    base::Result<Nachfrage> n = sicherungNachfragen(ctx, c, p.ProjektID, tok);
    if (!n) return base::fail(n.error());
    if (n->weg) {
      SicherungErgebnis e = nurGrund("nicht mehr im Konto");
      e.Fehlt = true;
      return e;
    }
    if (n->hoechste < basis) basis = n->hoechste;
  }
  // The user's choice beats the base worked out above: with base 42 and ueber 45 the upload
  // follows 45. It comes last so that no correction changes it.
  if (ueber > 0) basis = ueber;

  base::Result<PortalSicherung> hoch =
      standSichern(c, ctx, p.ProjektID, *z.bytes, z.dateiname, notiz, basis, tok);
  // A conflict that names no newest version leaves nothing to compare with, so the upload is tried
  // once more with base 0. If the base was already 0, a second try would be the same request.
  if (!hoch && basis > 0) {
    if (const PortalKonflikt* k = hoch.error().as<PortalKonflikt>(); k && k->Juengste.ID == 0) {
      s_.logf(
          "Online-Sicherung: der Server kennt die Fassung %d nicht mehr und nennt keine jüngere "
          "— gesichert wird ohne Vergleich.",
          basis);
      hoch = standSichern(c, ctx, p.ProjektID, *z.bytes, z.dateiname, notiz, 0, tok);
    }
  }
  if (!hoch) {
    if (const PortalKonflikt* k = hoch.error().as<PortalKonflikt>()) {
      s_.logf("Online-Sicherung (%s) NICHT ausgeführt: %s", notiz, k->text());
      SicherungErgebnis e = nurGrund("Konflikt");
      e.Konflikt = *k;
      return e;
    }
    if (weg(hoch.error())) {
      SicherungErgebnis e = nurGrund("nicht mehr im Konto");
      e.Fehlt = true;
      return e;
    }
    return base::fail(hoch.error());
  }
  // Done before Erzeugt is looked at: even when the portal created nothing new, the version it
  // names matches the local content and is the right base for the next run.
  sicherungBasisMerken(p.ProjektID, hoch->Fassung.ID);
  SicherungErgebnis e;
  e.Fassung = hoch->Fassung;
  if (!hoch->Erzeugt) {
    e.Grund = "unverändert";
    return e;
  }
  s_.logf("Online-Sicherung (%s): Fassung %d gesichert (%d Byte).", notiz, hoch->Fassung.ID,
          static_cast<int64_t>(z.bytes->size()));
  e.Getan = true;
  return e;
}

// Callers get no error, so their own work goes on. Passing 0 for ueber means that no newer version
// is deliberately overwritten here. The limit reaches the portal calls, while building the zip
// takes no context.
void Sicherung::sicherungBeiGelegenheit(const std::string& notiz) {
  base::WithCancel frist =
      base::withTimeout(base::Context::background(), kGelegenheitFrist, s_.clock());
  base::Result<SicherungErgebnis> e = sichernUeber(frist.ctx, notiz, 0);
  frist.cancel();
  if (!e) {
    s_.logf("Online-Sicherung (%s) nicht möglich: %v", notiz, e.error());
    return;
  }
  // A conflict has already been logged by sichernUeber, and an unchanged project is not worth a
  // line.
  if (!e->Getan && !e->Konflikt && e->Grund != "unverändert")
    s_.logf("Online-Sicherung (%s) übersprungen: %s.", notiz, e->Grund);
}

// The local state is saved first, so it does not have to wait for the portal.
void Sicherung::SicherungBeimBeenden() {
  s_.staende().staendeBeiGelegenheit("beim Beenden");
  sicherungBeiGelegenheit("beim Beenden");
}

// Reports a version only if this machine has a base and the portal is ahead of it: base 42 with
// newest 45 reports 45, while base 45 or base 0 reports nothing.
std::optional<SicherungNeuer> Sicherung::sicherungNeuerFuer(const base::Context& ctx,
                                                            const portalClient& c,
                                                            const std::string& tok,
                                                            const PortalProjekt& p) {
  const int64_t basis = sicherungBasis(p.ID);
  if (basis <= 0 || basis >= p.JuengsteID) return std::nullopt;
  SicherungNeuer n{p.JuengsteID, p.Juengste, ""};
  base::Result<std::vector<PortalFassung>> l = fassungen(c, ctx, p.ID, tok);
  // The list only adds the device and time, so the notice goes out without a device name if the
  // call fails.
  if (!l) return n;
  for (const PortalFassung& f : *l)
    if (f.ID == n.ID) {
      n.Geraet = f.Geraet;
      n.Angelegt = f.Angelegt;
    }
  return n;
}

// Fills the state step by step and returns as soon as the next step lacks its basis: no login
// means no portal call, no set-up means just the project list to choose from. Portal failures end
// up in Fehler instead of failing the call.
SicherungStand Sicherung::sicherungStand(const base::Context& ctx) {
  const sicherungProjekt p = sicherungProjektLesen();
  const std::string tok = token();
  SicherungStand st;
  st.Aus = p.Aus;
  st.Angemeldet = !tok.empty();
  st.ProjektID = p.ProjektID;
  st.Name = p.Name;
  if (!st.Angemeldet) return st;
  const portalClient c = client();
  base::Result<std::vector<PortalProjekt>> liste = projekte(c, ctx, tok);
  if (p.ProjektID <= 0) {
    if (liste) st.Projekte = *liste;
    return st;
  }
  if (!liste) {
    st.Fehler = portalFehlerText(liste.error(), kKaspenPortal);
    return st;
  }
  st.Projekte = *liste;
  if (const PortalProjekt* pp = finden(*liste, p.ProjektID)) {
    st.Name = pp->Name;
    st.Zuletzt = pp->Juengste;
    st.Fassungen = pp->Fassungen;
    projektZip z = s_.projektApi().projektAlsZip();
    // A zip that could not be built, or a newest version without a checksum, counts as not
    // current.
    st.Aktuell = z.bytes && !pp->JuengsteSHA.empty() && pp->JuengsteSHA == base::sha256Hex(*z.bytes);
    // Asking for the state also updates the note: identical content moves the base up, and the
    // search for a newer version is needed only otherwise.
    if (st.Aktuell)
      sicherungBasisMerken(p.ProjektID, pp->JuengsteID);
    else
      st.Neuer = sicherungNeuerFuer(ctx, c, tok, *pp);
    return st;
  }
  base::Result<Nachfrage> n = sicherungNachfragen(ctx, c, p.ProjektID, tok);
  if (!n)
    st.Fehler = portalFehlerText(n.error(), kKaspenPortal);
  else
    st.Fehlt = n->weg;
  return st;
}

std::string sicherungZeitKurz(std::string_view angelegt) {
  int j = 0, mo = 0, t = 0, h = 0, mi = 0, se = 0;
  char rest = 0;
  const std::string text(angelegt);
  // Exactly six numbers must match. The trailing %c would be a seventh if text followed, so such
  // input is returned unchanged. "2031-03-07 14:05:09" becomes "07.03. 14:05"; with a T between
  // date and time the scan stops after three and the text stays as it is.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &j, &mo, &t, &h, &mi, &se, &rest) != 6 ||
      mo < 1 || mo > 12 || t < 1 || t > 31 || h > 23 || mi > 59 || se > 60)
    return text;
  return base::sprintf("%02d.%02d. %02d:%02d", t, mo, h, mi);
}

// The note is only a label for the new version, so a failed lookup or an unknown ID falls back to
// the general wording and does not stop the backup.
std::string Sicherung::sicherungUeberNotiz(const base::Context& ctx, int64_t projektId,
                                           int64_t ueber, const std::string& tok) {
  base::Result<std::vector<PortalFassung>> l = fassungen(client(), ctx, projektId, tok);
  if (l)
    for (const PortalFassung& f : *l) {
      if (f.ID != ueber) continue;
      return base::sprintf("von Hand, bewusst über den Stand von %s (%s)",
                           f.Geraet.empty() ? std::string("einem anderen Rechner") : f.Geraet,
                           sicherungZeitKurz(f.Angelegt));
    }
  return "von Hand, bewusst über einen neueren Stand";
}

}  // namespace talvor::server
