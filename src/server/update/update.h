// Self-update: the check against the update server's signed version list, the per-computer
// update hints with the daily automatic check, and the install run (download, verification,
// the helper script and the program's own end).
//
// The check asks "versions.json.<channel>" and its detached Ed25519 signature ".sig", verifies
// the signature over exactly the bytes read and picks the newest version with a file for this
// platform. It never throws: every failure is a "fehler" text, a missing or bad signature only
// clears "signiert". Only a signed list with a checksum can be installed by the program itself.
//
// The hint store "update.json" is read once and written under its own lock, never under the
// central lock and never while a network check runs.
//
// The install run exists once per process: the "laeuft" test and the start of a run happen
// under one hold of the run-state lock. The run downloads to a folder of its own, compares
// size and SHA-256, writes the helper script (which checks the file's SHA-256 once more before
// it runs it elevated) and ends the program through the host's shutdown handler. The helper and
// its elevated start exist only on Windows; elsewhere the run is refused at its start.
//
// Locking: the store lock and the run-state lock are leaves held alone; neither is ever held
// across a network exchange.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "server/server.h"

namespace talvor::server {

class Zustand;

inline constexpr std::string_view kUpdatePlattform = "windows/amd64";
// The platform this build runs on where it is no Windows (which is kUpdatePlattform), as the
// version list names platforms: the download offered is the file for it.
#if defined(__aarch64__)
inline constexpr std::string_view kLaufPlattform = "linux/arm64";
#else
inline constexpr std::string_view kLaufPlattform = "linux/amd64";
#endif
// The update server's download folder when DRAVO_UPDATE_BASIS names none.
inline constexpr std::string_view kUpdateBasisStandard = "https://www.dravo.de/downloads/talvor/";
// The public key the version lists are signed for, standard Base64 of 32 bytes. Only a
// development build takes another from DRAVO_UPDATE_SCHLUESSEL (vertrauenAusUmgebung).
inline constexpr std::string_view kUpdateSchluesselStandard =
    "8F0JPzbsCsIKrprn9tvEObYF15sMs9SgHtElTGl2wcY=";
inline constexpr size_t kUpdateListeMax = 1048576;
inline constexpr size_t kUpdateSignaturMax = 4096;
inline constexpr size_t kUpdateKoerperMax = 1024;
inline constexpr size_t kUpdateStueckMax = 262144;
inline constexpr base::Duration kUpdateAbrufFrist = std::chrono::seconds(12);
inline constexpr base::Duration kUpdatePruefFrist = std::chrono::seconds(15);
inline constexpr base::Duration kUpdateLaufFrist = std::chrono::seconds(900);
inline constexpr base::Duration kUpdateErsteWartezeit = std::chrono::seconds(120);
inline constexpr base::Duration kUpdateTaeglich = std::chrono::hours(24);
inline constexpr base::Duration kUpdateNeustartVerzug = std::chrono::milliseconds(1500);
inline constexpr int kUpdateHelferWarteSek = 120;

// --- The version list ---

struct appUpdateResource {
  std::string Platform;
  std::string RelativeURL;
  std::string Sha256;
  std::string Sha1;
  int64_t Size = 0;
  std::string Hinweis;
};
TALVOR_JSON_DECLARE(appUpdateResource);

struct appUpdateAppFileRepo {
  json::List<std::string> Repositories;
  json::List<appUpdateResource> Resources;
};
TALVOR_JSON_DECLARE(appUpdateAppFileRepo);

struct appUpdateVersion {
  appUpdateAppFileRepo AppFileRepo;
  std::string Erschienen;
  std::string Neues;
  std::string NeuesEn;
};
TALVOR_JSON_DECLARE(appUpdateVersion);

struct appUpdateManifest {
  json::Map<std::string, appUpdateVersion> Versions;
};
TALVOR_JSON_DECLARE(appUpdateManifest);

// The result of one check, the answer of GET /api/update.
struct AppUpdateStand {
  std::string Geprueft;
  std::string Installiert;
  std::string Kanal;
  std::string Plattform;
  std::string Neuste;
  bool Verfuegbar = false;
  std::string URL;
  int64_t Groesse = 0;
  std::string Sha256;
  std::string Erschienen;
  std::string Neues;
  std::string NeuesEn;
  std::string Hinweis;
  bool Signiert = false;
  bool Installierbar = false;
  std::string InstallGrund;
  // Whether this program can install a new version itself here (only on Windows); else the
  // page offers the file to download.
  bool SelbstUpdate = false;
  std::string InstalliertErschienen;
  std::string InstalliertNeues;
  std::string InstalliertNeuesEn;
  int64_t FaehrtGerade = 0;
  std::string Fehler;
};
TALVOR_JSON_DECLARE(AppUpdateStand);

// --- The hint store ---

struct updateHinweisAblage {
  int64_t Version = 1;
  bool Automatisch = true;
  std::string LetztePruefung;
  std::string Verfuegbar;
  std::string Kanal;
  std::string Angekuendigt;
  std::string Gesehen;
  bool operator==(const updateHinweisAblage&) const = default;
};
TALVOR_JSON_DECLARE(updateHinweisAblage);

// The summary every state answer carries under "update".
struct UpdateHinweisStand {
  std::string Verfuegbar;
  bool Angekuendigt = false;
  bool Gesehen = false;
  bool Automatisch = true;
};
TALVOR_JSON_DECLARE(UpdateHinweisStand);

// --- The install run ---

struct appUpdateLaufStand {
  bool Laeuft = false;
  std::string Phase;
  int64_t Prozent = 0;
  std::string Meldung;
  std::string Version{};
  std::string Fehler{};
};
TALVOR_JSON_DECLARE(appUpdateLaufStand);

// --- Pure pieces ---

// DRAVO_UPDATE_BASIS trimmed, with one trailing "/" made sure; blank: the built-in base.
std::string appUpdateBasis(std::string_view umgebungsWert);
// The channel a build follows: "beta" for development builds or when the beta flag is on.
std::string bauUpdateKanal(std::string_view bauKanal, bool updateBeta);
// The file for `plattform` ("os/arch"): one named so, else one named by the system alone, else
// one for any platform.
std::optional<appUpdateResource> appUpdatePassendeDatei(const std::vector<appUpdateResource>& r,
                                                        std::string_view plattform = kUpdatePlattform);
// A version's list and the file for the system the program runs on: Neuste and the texts come
// from the list as it is; URL, size and checksum only from a file for `lauf` (none: empty).
void appUpdateAuswerten(AppUpdateStand& st, const appUpdateManifest& m, std::string_view basis,
                        std::string_view bauKanal, std::string_view lauf);
bool appUpdateSignaturGueltig(std::string_view nachricht, std::string_view signaturText,
                              std::string_view schluesselText);
// The key the list's signature is checked with: DRAVO_UPDATE_SCHLUESSEL when `ausUmgebung` (a
// development build) and it names one, else the built-in key.
std::string updateSchluessel(const base::EnvLookup& env, bool ausUmgebung);
// The extra authority the update server's certificate may come from: TALVOR_TEST_CA when
// `ausUmgebung`, else none (the system's authorities only).
std::string updateZertifikatStelle(const base::EnvLookup& env, bool ausUmgebung);
// Installable, and the reason when not.
std::pair<bool, std::string> appUpdateInstallierbar(const AppUpdateStand& st,
                                                    std::string_view bauKanal);
// Fills the result from a decoded list (steps after the signature).
void appUpdateAuswerten(AppUpdateStand& st, const appUpdateManifest& m, std::string_view basis,
                        std::string_view bauKanal);
bool markeDeckt(std::string_view marke, std::string_view version);
// The file name a download is saved under: the last path element before any "?".
std::string appUpdateDateiname(std::string_view url);
std::string appUpdatePsQuote(std::string_view text);
std::string appUpdateWindowsSkript(int64_t pid, std::string_view setup, std::string_view programm,
                                   std::string_view log, std::string_view sha256);
// Path of "update.json" in the program's configuration folder ("" when there is none).
std::string defaultUpdateHinweisPfad(const std::string& konfigOrdner);

class Update {
 public:
  Update(Server& s, std::string hinweisPfad, UpdateHaken haken = {});
  ~Update();
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;

  std::string bauUpdateKanal() const;
  AppUpdateStand appUpdatePruefen(const base::Context& ctx);

  // The hint store.
  UpdateHinweisStand updateHinweisStand() TALVOR_EXCLUDES(hmu_);
  void updateErgebnisMerken(const AppUpdateStand& st) TALVOR_EXCLUDES(hmu_);
  base::Result<bool> updateMarkeSetzen(std::string_view marke, std::string_view version)
      TALVOR_EXCLUDES(hmu_);
  base::Result<bool> updateAutomatischSetzen(bool an) TALVOR_EXCLUDES(hmu_);
  bool automatisch() TALVOR_EXCLUDES(hmu_);
  void StartUpdateAutomatik();
  void StopUpdateAutomatik();
  bool updateAutomatikDurchgang(const base::Context& ctx);

  // The install run.
  appUpdateLaufStand appUpdateLaufLesen() TALVOR_EXCLUDES(lmu_);
  base::Result<void> appUpdateLaden(const base::Context& ctx, const std::string& url,
                                    const std::string& ziel, int64_t groesse,
                                    std::string_view sha256,
                                    const std::function<void(int64_t)>& fortschritt);
  base::Result<std::string> appUpdateWindowsVorbereiten(const std::string& ordner,
                                                        const std::string& setup,
                                                        std::string_view sha256);

  // The flag that moves customer builds to the beta channel; off at start, no route sets it.
  std::atomic<bool> updateBeta{false};

  void zustandErgaenzen(Zustand& zustand);
  void registerRoutes(http::ServeMux& mux);
  // Ends the automatic loop and waits for a running install task.
  void stop();

 private:
  void handleAppUpdate(http::ResponseWriter& w, http::Request& r);
  void handleUpdateMarke(http::ResponseWriter& w, http::Request& r);
  void handleUpdateEinstellung(http::ResponseWriter& w, http::Request& r);
  void handleAppUpdateInstall(http::ResponseWriter& w, http::Request& r);

  void ladenLocked() TALVOR_REQUIRES(hmu_);
  base::Result<void> schreibenLocked() TALVOR_REQUIRES(hmu_);
  std::string sichtbarLocked() TALVOR_REQUIRES(hmu_);
  UpdateHinweisStand standLocked() TALVOR_REQUIRES(hmu_);
  std::string installiert() const;
  std::string schluessel() const;
  std::string zertifikatStelle() const;
  int64_t faehrtGerade();

  void appUpdateInstallieren(const base::Context& eltern);
  void laufSetzen(const std::function<void(appUpdateLaufStand&)>& aenderung) TALVOR_EXCLUDES(lmu_);
  void laufFehler(const std::string& text);
  bool windows() const;
  base::Result<void> erhoehtStarten(const std::string& skript);
  void updateAutomatikSchleife(const base::Context& ctx);

  Server& s_;
  UpdateHaken haken_;
  base::Mutex hmu_{"update.hinweis", kRangUpdateHinweis, base::LockKind::alone};
  const std::string pfad_;
  bool geladen_ TALVOR_GUARDED_BY(hmu_) = false;
  updateHinweisAblage a_ TALVOR_GUARDED_BY(hmu_);
  base::Mutex lmu_{"update.lauf", kRangUpdateLauf, base::LockKind::alone};
  appUpdateLaufStand lauf_ TALVOR_GUARDED_BY(lmu_);
  std::atomic<bool> automatikGestartet_{false};
  base::TaskGroup automatik_;
  base::TaskGroup laeufe_;
};

}  // namespace talvor::server
