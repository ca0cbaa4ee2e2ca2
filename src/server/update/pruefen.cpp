// The update check: the signed version list, the choice of the newest file for this platform
// and whether the program may install it itself.
#include <filesystem>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/format.h"
#include "base/http/client.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "follower/anzeige.h"
#include "server/vertrauen.h"
#include "server/firmware/katalog.h"
#include "server/follower/follower.h"
#include "server/update/update.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(appUpdateResource, TALVOR_FIELD(Platform, "platform"),
                   TALVOR_FIELD(RelativeURL, "relativeUrl"),
                   TALVOR_FIELD(Sha256, "sha256", json::kOmitEmpty),
                   TALVOR_FIELD(Sha1, "sha1", json::kOmitEmpty),
                   TALVOR_FIELD(Size, "size", json::kOmitEmpty),
                   TALVOR_FIELD(Hinweis, "hinweis", json::kOmitEmpty));
TALVOR_JSON_FIELDS(appUpdateAppFileRepo, TALVOR_FIELD(Repositories, "repositories"),
                   TALVOR_FIELD(Resources, "resources"));
TALVOR_JSON_FIELDS(appUpdateVersion, TALVOR_FIELD(AppFileRepo, "appFileRepo"),
                   TALVOR_FIELD(Erschienen, "erschienen", json::kOmitEmpty),
                   TALVOR_FIELD(Neues, "neues", json::kOmitEmpty),
                   TALVOR_FIELD(NeuesEn, "neuesEn", json::kOmitEmpty));
TALVOR_JSON_FIELDS(appUpdateManifest, TALVOR_FIELD(Versions, "versions"));
TALVOR_JSON_FIELDS(AppUpdateStand, TALVOR_FIELD(Geprueft, "geprueft"),
                   TALVOR_FIELD(Installiert, "installiert"), TALVOR_FIELD(Kanal, "kanal"),
                   TALVOR_FIELD(Plattform, "plattform"),
                   TALVOR_FIELD(Neuste, "neuste", json::kOmitEmpty),
                   TALVOR_FIELD(Verfuegbar, "verfuegbar"),
                   TALVOR_FIELD(URL, "url", json::kOmitEmpty),
                   TALVOR_FIELD(Groesse, "groesse", json::kOmitEmpty),
                   TALVOR_FIELD(Sha256, "sha256", json::kOmitEmpty),
                   TALVOR_FIELD(Erschienen, "erschienen", json::kOmitEmpty),
                   TALVOR_FIELD(Neues, "neues", json::kOmitEmpty),
                   TALVOR_FIELD(NeuesEn, "neuesEn", json::kOmitEmpty),
                   TALVOR_FIELD(Hinweis, "hinweis", json::kOmitEmpty),
                   TALVOR_FIELD(Signiert, "signiert"),
                   TALVOR_FIELD(Installierbar, "installierbar"),
                   TALVOR_FIELD(InstallGrund, "installGrund", json::kOmitEmpty),
                   TALVOR_FIELD(SelbstUpdate, "selbstUpdate"),
                   TALVOR_FIELD(InstalliertErschienen, "installiertErschienen", json::kOmitEmpty),
                   TALVOR_FIELD(InstalliertNeues, "installiertNeues", json::kOmitEmpty),
                   TALVOR_FIELD(InstalliertNeuesEn, "installiertNeuesEn", json::kOmitEmpty),
                   TALVOR_FIELD(FaehrtGerade, "faehrtGerade"),
                   TALVOR_FIELD(Fehler, "fehler", json::kOmitEmpty));

namespace {

constexpr std::string_view kNichtErreichbar =
    "Update-Server nicht erreichbar — Internetverbindung prüfen.";
constexpr std::string_view kUnlesbar = "Die Versionsliste des Servers ist unlesbar.";

std::string mitSchraegstrich(std::string_view s) {
  std::string t(base::trimSpace(s));
  if (t.ends_with('/')) t.pop_back();
  return t + "/";
}

}  // namespace

std::string appUpdateBasis(std::string_view umgebungsWert) {
  if (base::trimSpace(umgebungsWert).empty()) return std::string(kUpdateBasisStandard);
  return mitSchraegstrich(umgebungsWert);
}

std::string bauUpdateKanal(std::string_view bauKanal, bool updateBeta) {
  if (bauKanal == "beta" || stabilerKanal(bauKanal)) return updateBeta ? "beta" : "stable";
  return "beta";
}

std::optional<appUpdateResource> appUpdatePassendeDatei(const std::vector<appUpdateResource>& r,
                                                        std::string_view plattform) {
  for (std::string_view name : {plattform, plattform.substr(0, plattform.find('/'))})
    for (const appUpdateResource& d : r)
      if (base::equalFold(base::trimSpace(d.Platform), name) &&
          !base::trimSpace(d.RelativeURL).empty())
        return d;
  for (const appUpdateResource& d : r)
    if (base::trimSpace(d.Platform).empty() && !base::trimSpace(d.RelativeURL).empty()) return d;
  return std::nullopt;
}

bool appUpdateSignaturGueltig(std::string_view nachricht, std::string_view signaturText,
                              std::string_view schluesselText) {
  base::Result<std::string> k = base::base64StdDecode(base::trimSpace(schluesselText));
  base::Result<std::string> sig = base::base64StdDecode(base::trimSpace(signaturText));
  if (!k || k->size() != 32 || !sig || sig->size() != 64) return false;
  return base::ed25519Gueltig(nachricht, *sig, *k);
}

std::pair<bool, std::string> appUpdateInstallierbar(const AppUpdateStand& st,
                                                    std::string_view bauKanal) {
  if (!st.Verfuegbar) return {false, ""};
  if (!st.Signiert)
    return {false,
            "Die Versionsliste ist nicht signiert — ein Selbst-Update gibt es nur mit gültiger "
            "Signatur. Bitte herunterladen und von Hand installieren."};
  if (base::trimSpace(st.Sha256).empty())
    return {false,
            "Für diese Datei steht keine Prüfsumme in der Versionsliste — bitte herunterladen "
            "und von Hand installieren."};
  if (bauKanal != "beta" && !stabilerKanal(bauKanal))
    return {false,
            "Diese Fassung ist ein Entwicklungsbau und tauscht sich nicht selbst — sie würde "
            "sonst den Projektordner überschreiben."};
  return {true, ""};
}

void appUpdateAuswerten(AppUpdateStand& st, const appUpdateManifest& m, std::string_view basis,
                        std::string_view bauKanal) {
  appUpdateAuswerten(st, m, basis, bauKanal, kUpdatePlattform);
}

void appUpdateAuswerten(AppUpdateStand& st, const appUpdateManifest& m, std::string_view basis,
                        std::string_view bauKanal, std::string_view lauf) {
  for (const auto& [version, eintrag] : m.Versions) {
    std::optional<appUpdateResource> datei = appUpdatePassendeDatei(eintrag.AppFileRepo.Resources);
    if (!datei) continue;
    if (!st.Neuste.empty() && !fwVersionLess(st.Neuste, version)) continue;
    st.Neuste = version;
    const std::vector<std::string>& repos = eintrag.AppFileRepo.Repositories;
    const std::string praefix = !repos.empty() && !base::trimSpace(repos.front()).empty()
                                    ? mitSchraegstrich(repos.front())
                                    : std::string(basis);
    // A file for another system is no download here: a Windows setup on Linux offers nothing.
    const std::optional<appUpdateResource> eigene =
        lauf == kUpdatePlattform ? datei : appUpdatePassendeDatei(eintrag.AppFileRepo.Resources, lauf);
    st.URL.clear();
    st.Groesse = 0;
    st.Sha256.clear();
    if (eigene) {
      std::string_view relativ = eigene->RelativeURL;
      if (relativ.starts_with('/')) relativ.remove_prefix(1);
      st.URL = praefix + std::string(relativ);
      st.Groesse = eigene->Size;
      st.Sha256 = eigene->Sha256;
    }
    st.Hinweis = datei->Hinweis;
    st.Erschienen = eintrag.Erschienen;
    st.Neues = eintrag.Neues;
    st.NeuesEn = eintrag.NeuesEn;
  }
  st.Verfuegbar = !st.Neuste.empty() && fwVersionLess(st.Installiert, st.Neuste);
  if (auto it = m.Versions.find(st.Installiert); it != m.Versions.end()) {
    st.InstalliertErschienen = it->second.Erschienen;
    st.InstalliertNeues = it->second.Neues;
    st.InstalliertNeuesEn = it->second.NeuesEn;
  }
  std::tie(st.Installierbar, st.InstallGrund) = appUpdateInstallierbar(st, bauKanal);
}

std::string Update::installiert() const {
  return s_.bau.version.empty() ? s_.appVersion : s_.bau.version;
}

std::string Update::bauUpdateKanal() const {
  return server::bauUpdateKanal(s_.bau.kanal, updateBeta.load());
}

std::string updateSchluessel(const base::EnvLookup& env, bool ausUmgebung) {
  const std::string wert =
      ausUmgebung && env ? std::string(base::trimSpace(env("DRAVO_UPDATE_SCHLUESSEL"))) : "";
  return wert.empty() ? std::string(kUpdateSchluesselStandard) : wert;
}

std::string updateZertifikatStelle(const base::EnvLookup& env, bool ausUmgebung) {
  return ausUmgebung && env ? std::string(base::trimSpace(env("TALVOR_TEST_CA"))) : "";
}

std::string Update::schluessel() const {
  return updateSchluessel(s_.umgebung(), vertrauenAusUmgebung());
}

std::string Update::zertifikatStelle() const {
  return updateZertifikatStelle(s_.umgebung(), vertrauenAusUmgebung());
}

int64_t Update::faehrtGerade() { return s_.follower().betriebsstandLesen().Fahren; }

AppUpdateStand Update::appUpdatePruefen(const base::Context& ctx) {
  AppUpdateStand st;
  const base::Time jetzt = s_.clock().now().local();
  st.Geprueft = base::formatDate(jetzt) + " " + base::formatClock(jetzt).substr(0, 5);
  st.Installiert = installiert();
  st.Kanal = bauUpdateKanal();
  st.Plattform = std::string(windows() ? kUpdatePlattform : kLaufPlattform);
  st.FaehrtGerade = faehrtGerade();
  st.SelbstUpdate = windows();
  const std::string basis = appUpdateBasis(s_.umgebung()("DRAVO_UPDATE_BASIS"));
  const std::string adresse = basis + "versions.json." + st.Kanal;
  const FwQuelle quelle{.userAgent = fwUserAgent(st.Installiert),
                        .zertifikatStelle = zertifikatStelle(),
                        .frist = kUpdateAbrufFrist};
  base::Result<http::ClientAnfrage> an = updateAnfrage(ctx, adresse, quelle, kUpdateListeMax);
  if (!an) {
    st.Fehler = "Update-Adresse unbrauchbar: " + an.error().message();
    return st;
  }
  // A failure after the header came is a body that could not be read, not a missing server.
  int status = 0;
  an->beiStatus = [&status](int s) { status = s; };
  base::Result<http::ClientAntwort> a = http::Abrufen(*an);
  if (!a && (status == 0 || status != 200)) {
    st.Fehler = status == 0 ? std::string(kNichtErreichbar)
                            : base::sprintf("Update-Server antwortet mit HTTP %d.", status);
    if (status == 404) st.Fehler.clear();
    return st;
  }
  if (a && a->status == 404) return st;
  if (a && a->status != 200) {
    st.Fehler = base::sprintf("Update-Server antwortet mit HTTP %d.", a->status);
    return st;
  }
  appUpdateManifest m;
  if (!a || a->gekappt || !json::unmarshal(a->body, m)) {
    st.Fehler = std::string(kUnlesbar);
    return st;
  }
  // The signature: a plain request of its own, without the program's User-Agent.
  http::ClientAnfrage sig{.url = adresse + ".sig",
                          .frist = kUpdateAbrufFrist,
                          .maxBody = kUpdateSignaturMax,
                          .schema = http::Schema::nurHttps,
                          .ctx = ctx,
                          .zertifikatStelle = quelle.zertifikatStelle};
  base::Result<http::ClientAntwort> s = http::Abrufen(sig);
  st.Signiert = s && s->status == 200 && !s->gekappt &&
                appUpdateSignaturGueltig(a->body, s->body, schluessel());
  appUpdateAuswerten(st, m, basis, s_.bau.kanal, st.Plattform);
  return st;
}

}  // namespace talvor::server
