// The vehicle export of the Z21 app: a zip archive with the app's vehicle database
// "Loco.sqlite" and the pictures beside it, read into locomotives and wagons of the project.
// The upload route offers every file here first; a file that is no such export goes back to
// the route untouched.
//
// Sizes are checked before work: the upload's size and name before unpacking, the entry count
// from the archive's end record before libzip opens it, each entry's declared size before it is
// unpacked and its real size while it is read, the row counts while rows become vehicles (no
// more than the limit is kept of a table, and a table over it is refused).
// Reading happens without a lock; the preview and the apply match under the central lock.
// Users see only fixed sentences; the reader's detail goes to the log.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/http/response_writer.h"
#include "project/vehicles.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/gleisplan/bild_aufbereiten.h"

namespace talvor::project {
class ZipLeser;
}

namespace talvor::server {

inline constexpr base::ErrorKind errKeineZ21AppDatei{"keine Z21-App-Datei"};
inline constexpr base::ErrorKind errDateiZuGross{"Datei zu groß oder ungültig"};
inline constexpr base::ErrorKind errZ21NichtLesbar{
    "Z21-Datei nicht lesbar: die Fahrzeug-Datenbank ist beschädigt."};
inline constexpr base::ErrorKind errZ21ZuGross{
    "Z21-Datei zu groß oder nicht plausibel: mehr als 5000 Fahrzeuge oder 100 000 Tasten."};

inline constexpr int64_t kZ21UploadOhneEndung = 31'457'280;
inline constexpr int64_t kZipEintraegeHoechstens = 10'000;
inline constexpr uint64_t kLocoSqliteHoechstens = 67'108'864;
inline constexpr size_t kZ21FahrzeugeHoechstens = 5000;
inline constexpr size_t kZ21TastenHoechstens = 100'000;
inline constexpr uint64_t kZ21BildHoechstens = 16'777'216;
inline constexpr int64_t kZ21BildPunkte = 16'000'000;
inline constexpr int kZ21BildSeite = 360;

// What the project already has for an imported vehicle: "lok"/"wagen", "gleich"/"adresse"/
// "sender", and the project vehicle's name.
struct ecosVorhanden {
  std::string Art, Stand, Name;
};
json::Value vorhandenJSON(const std::optional<ecosVorhanden>& v);

struct z21AppFahrzeug {
  std::string Name;
  int64_t Typ = 0;
  int64_t Adresse = 0;
  double LaengeCm = 0;
  std::string Decoder;
  std::vector<project::LocoFunction> Tasten;
  std::string bild;

  project::Loco lok(const std::string& bild) const;
  project::Wagon wagen(const std::string& bild) const;
};

struct z21AppDatei {
  std::vector<z21AppFahrzeug> Fahrzeuge;
  int64_t Doppelt = 0;
  std::map<std::string, size_t> dateien;  // base name → archive entry
  std::map<std::string, bool> bildOk;
  std::shared_ptr<project::ZipLeser> zip;

  base::Result<void> fahrzeugeLesen(std::string sqlite);
  std::string bildPfad(std::string_view imageName);
};

// Entry count from the end record; -1 without one; the largest integer for ZIP64.
int64_t zipEintraege(std::string_view daten);
bool zuVieleEintraege(std::string_view daten);
base::Result<std::string> zipLesen(const project::ZipLeser& zip, size_t eintrag, uint64_t grenze);
base::Result<z21AppDatei> z21AppLesen(std::string_view daten);
double z21AppLaengeCm(std::string_view text);
project::LocoFunction z21AppTaste(int64_t nummer, std::string_view kurz, std::string_view bild,
                                  int64_t knopf);
// The text the browser is shown for an error of the reading.
std::string z21AppMeldung(const base::Error& e);
// The error's text for the log: line breaks as " — ", other control characters as U+FFFD.
std::string z21AppLogText(std::string_view text);

// Pictures: the check reads the header only; the conversion gives a JPEG data URL of at most
// 360 pixels on its longer side, flattened onto white.
bool z21AppBildPruefen(const project::ZipLeser& zip, size_t eintrag);
base::Result<std::string> z21AppBild(const project::ZipLeser& zip, size_t eintrag);
RGBABild flaechenMittel(const RGBABild& bild, int seite);

// True when the upload was a Z21-app export (or refused as too large) and was answered.
bool z21AppVersuchen(Server& s, Fahrzeugimport& fi, http::ResponseWriter& w,
                     const std::string& auswahl, const std::string& daten,
                     const std::string& dateiname) TALVOR_EXCLUDES(s.mu);

}  // namespace talvor::server
