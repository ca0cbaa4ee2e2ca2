/*
 * Each function makes one call through the caller's portalClient, lets portalZiel decode a JSON
 * reply into a local record and returns that record or the client's error. An upload refused with
 * 409 is the exception: standSichern turns it into a PortalKonflikt. A project id from projekte or
 * projektHolen leads to its versions, and a version id from fassungen or standSichern leads to the
 * bytes that standLaden fetches. Nothing is kept between calls, so an id is only as fresh as the
 * reply it came from.
 */
#include "server/portal/versionen.h"

#include "base/format.h"
#include "base/json_record.h"

namespace talvor::server {

// The strings are the wire names and mix German with English, so a renamed member must keep its
// string. "newest" is plain text here but a whole version record in PortalKonflikt.
TALVOR_JSON_FIELDS(PortalProjekt, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Notiz, "notiz", json::kOmitEmpty), TALVOR_FIELD(Fassungen, "versions"),
                   TALVOR_FIELD(Bytes, "bytes"), TALVOR_FIELD(Juengste, "newest", json::kOmitEmpty),
                   TALVOR_FIELD(JuengsteID, "newest_id", json::kOmitEmpty),
                   TALVOR_FIELD(JuengsteSHA, "newest_hash", json::kOmitEmpty));
TALVOR_JSON_FIELDS(PortalFassung, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(ProjektID, "project_id"),
                   TALVOR_FIELD(SHA, "hash"), TALVOR_FIELD(Groesse, "groesse"),
                   TALVOR_FIELD(Dateiname, "dateiname", json::kOmitEmpty),
                   TALVOR_FIELD(Notiz, "notiz", json::kOmitEmpty),
                   TALVOR_FIELD(Geraet, "geraet", json::kOmitEmpty), TALVOR_FIELD(Behalten, "behalten"),
                   TALVOR_FIELD(Angelegt, "angelegt"));
TALVOR_JSON_FIELDS(PortalSicherung, TALVOR_FIELD(Fassung, "version"), TALVOR_FIELD(Erzeugt, "created"),
                   TALVOR_FIELD(Entfernt, "removed", json::kOmitEmpty));
TALVOR_JSON_FIELDS(PortalKonflikt, TALVOR_FIELD(Basis, "base"), TALVOR_FIELD(Juengste, "newest"));

namespace {

// The reply is an object holding the list under "projects", not a bare array, hence the wrapper.
struct projektListe {
  json::List<PortalProjekt> projects;
};
TALVOR_JSON_DECLARE(projektListe);
TALVOR_JSON_FIELDS(projektListe, TALVOR_FIELD(projects, "projects"));

struct fassungsListe {
  json::List<PortalFassung> versions;
};
TALVOR_JSON_DECLARE(fassungsListe);
TALVOR_JSON_FIELDS(fassungsListe, TALVOR_FIELD(versions, "versions"));

struct projektAnfrage {
  std::string name;
};
TALVOR_JSON_DECLARE(projektAnfrage);
TALVOR_JSON_FIELDS(projektAnfrage, TALVOR_FIELD(name, "name"));

// Listing and uploading share this path and standLaden appends the version: project 7 gives
// /projects/7/versions, its version 42 /projects/7/versions/42.
std::string fassungsPfad(int64_t projektId) {
  return "/projects/" + std::to_string(projektId) + "/versions";
}

}  // namespace

// Becomes the error text of a refused upload. An empty Geraet reads as "einem anderen Rechner";
// Angelegt is inserted as the portal sent it.
std::string PortalKonflikt::text() const {
  return base::sprintf("auf dem Server liegt ein neuerer Stand von %s (%s)",
                       Juengste.Geraet.empty() ? std::string("einem anderen Rechner") : Juengste.Geraet,
                       Juengste.Angelegt);
}

base::Result<std::vector<PortalProjekt>> projekte(const portalClient& c, const base::Context& ctx,
                                                  const std::string& token) {
  projektListe l;
  if (base::Result<void> ok = c.get(ctx, "/projects", {}, token, portalZiel(l)); !ok)
    return base::fail(ok.error());
  // The list is a member of l, so a plain return would not move it.
  return std::move(l.projects);
}

base::Result<PortalProjekt> projektHolen(const portalClient& c, const base::Context& ctx,
                                         const std::string& name, const std::string& token) {
  PortalProjekt p;
  if (base::Result<void> ok =
          c.jsonAufruf(ctx, "POST", "/projects", json::marshal(projektAnfrage{name}), token, portalZiel(p));
      !ok)
    return base::fail(ok.error());
  return p;
}

base::Result<std::vector<PortalFassung>> fassungen(const portalClient& c, const base::Context& ctx,
                                                   int64_t projektId, const std::string& token) {
  fassungsListe l;
  if (base::Result<void> ok = c.get(ctx, fassungsPfad(projektId), {}, token, portalZiel(l)); !ok)
    return base::fail(ok.error());
  return std::move(l.versions);
}

base::Result<PortalSicherung> standSichern(const portalClient& c, const base::Context& ctx,
                                           int64_t projektId, std::string_view datei,
                                           const std::string& dateiName, const std::string& notiz,
                                           int64_t basis, const std::string& token) {
  std::map<std::string, std::string> felder{{"notiz", notiz}};
  // Only a positive basis is sent: 12 adds base=12, while 0 leaves the field out altogether.
  if (basis > 0) felder["base"] = std::to_string(basis);
  PortalSicherung s;
  portalClient::DateiErgebnis e =
      c.postDatei(ctx, fassungsPfad(projektId), felder, "datei", dateiName, datei, token, portalZiel(s));
  if (e.fehler) {
    // The conflict needs both the 409 and a body that decodes. Any other failure, including a 409
    // with an unreadable body, reaches the caller as the client reported it.
    if (const portalFehler* f = alsPortalFehler(*e.fehler); f && f->Status == 409) {
      PortalKonflikt k;
      if (json::unmarshal(f->Rumpf, k)) {
        // Built before the call below, because argument order is unspecified and k could already
        // be moved from. The client's error is passed along with the conflict.
        std::string text = k.text();
        return base::fail(base::Error::withDetail(std::move(text), std::move(k), nullptr, {*e.fehler}));
      }
    }
    return base::fail(*e.fehler);
  }
  // ID keeps its default 0 when the reply carried no version, so a success from here always names
  // a stored version.
  if (s.Fassung.ID == 0)
    return base::fail(base::sprintf("Portal: Antwort auf das Sichern ohne Fassung (HTTP %d)", e.status));
  return s;
}

base::Result<std::string> standLaden(const portalClient& c, const base::Context& ctx,
                                     int64_t projektId, int64_t fassungId, const std::string& token) {
  // Fetches the body as raw bytes instead of decoding JSON, passing kPortalStandMax (9437184
  // bytes, 9 MiB) as the limit.
  base::Result<portalClient::Roh> r =
      c.getRoh(ctx, fassungsPfad(projektId) + "/" + std::to_string(fassungId), {}, token, kPortalStandMax);
  if (!r) return base::fail(r.error());
  return std::move(r->body);
}

}  // namespace talvor::server
