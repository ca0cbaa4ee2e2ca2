// The vehicle groups synchronised as a whole: function keys ("#tasten"), CVs ("#cvs") and the
// speed curve ("#kennlinie"). Each is compared through a short hash of its content against the
// agreed hash in the sync state; the planner decides per vehicle and group whether the portal's
// data is taken, the project's data is sent, or both; the computation merges the fetched data
// into one group change.
//
// Pure functions of copies: no lock, no clock (the pass time is an argument), no network. The
// fetch and the apply are the server's (sync.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "project/vehicles.h"
#include "server/lokdb/ansicht.h"
#include "server/lokdb/sync_aenderungen.h"
#include "server/lokdb/sync_felder.h"
#include "server/lokdb/sync_hinauf.h"
#include "server/lokdb/sync_plan.h"
#include "server/lokdb/sync_stand.h"

namespace talvor::server {

// Every loop over groups follows this order.
inline constexpr std::array<std::string_view, 3> lokSyncGruppen = {"#tasten", "#cvs",
                                                                    "#kennlinie"};

struct lokSyncGruppenTat {
  std::string FzID{};
  std::string Name{};
  bool Wagen = false;
  int64_t LokID = 0;
  std::string Gruppe{};
  bool Herunter = false;
  bool Hinauf = false;
  std::string Hash{};
};

struct lokDbCv {
  int64_t CV = 0;
  int64_t Value = 0;
  std::string Protocol{};
};
TALVOR_JSON_DECLARE(lokDbCv);

struct lokDbSpeed {
  int64_t Step = 0;
  double Speed = 0;
  std::string Direction{};
};
TALVOR_JSON_DECLARE(lokDbSpeed);

// The portal's side of the planned groups; a vehicle missing from a map was not fetched or its
// fetch failed.
struct lokSyncGruppenDrueben {
  std::map<int64_t, std::vector<lokFkey>> tasten;
  std::map<int64_t, std::vector<lokDbCv>> cvs;
  std::map<int64_t, std::vector<lokDbSpeed>> speeds;
};

struct lokSyncGruppenAenderung {
  lokSyncGruppenTat Tat{};
  std::optional<std::vector<project::LocoFunction>> Funktionen{};
  std::optional<std::vector<project::LocoCV>> CVs{};
  std::optional<project::LocoSpeedCurve> Kurve{};
  std::vector<lokSyncExtra> Hinauf{};
  std::string NachHash{};
  bool Aufschub = false;
  std::string Herunter{};
};

// What the group apply tells its caller: (vehicle name, logbook text) pairs, the browser
// notices (each a "ui" message), and whether anything changed.
struct lokSyncGruppenErgebnis {
  std::vector<std::pair<std::string, std::string>> zeilen;
  std::vector<std::string> zurufe;
  bool geaendert = false;
};

std::string kurzHash(const std::vector<std::string>& zeilen);
std::string lokSyncTastenHash(const lokdbFahrzeug& f);
std::string lokSyncCvHash(const project::Loco* l);
std::string lokSyncKennlinieHash(const project::Loco* l);
// (hash, exists)
std::pair<std::string, bool> lokSyncGruppenHash(std::string_view gruppe, const lokdbFahrzeug& f);
bool lokSyncGruppeHierGeaendert(const lokSyncAnlage& stand, const lokdbFahrzeug& f);
// (changed on the portal, latest change in whole Unix seconds)
std::pair<bool, int64_t> lokSyncGruppeDrueben(std::string_view gruppe, int64_t lokId,
                                              const lokSyncDrueben& drueben);
// `passZeit` in whole Unix seconds; records local change times in `stand`.
std::vector<lokSyncGruppenTat> lokSyncGruppenPlanen(const std::vector<lokdbFahrzeug>& fahrzeuge,
                                                    bool wagen, const lokDbEintraege& eintraege,
                                                    lokSyncAnlage& stand, int64_t passZeit,
                                                    const lokSyncDrueben& drueben);
// (group change, usable)
std::pair<lokSyncGruppenAenderung, bool> lokSyncGruppenRechnen(const lokSyncGruppenDrueben& d,
                                                               const lokSyncGruppenTat& tat,
                                                               const lokdbFahrzeug& f,
                                                               const lokDbEintrag& e);

// The merge rules the computation uses.
// (the vehicle's function list with the portal's differing keys taken over, number taken)
std::pair<std::vector<project::LocoFunction>, int> lokSyncTastenHerunter(
    const std::vector<lokFkey>& keys, const lokdbFahrzeug& f);
// (the loco's CV list with the portal's CVs of its protocol, number taken); `ueberschreiben`:
// a differing value of the loco is replaced too.
std::pair<std::vector<project::LocoCV>, int> lokSyncCvsHerunter(const std::vector<lokDbCv>& cvs,
                                                                bool ueberschreiben,
                                                                const project::Loco& l);
// Whether the portal holds every CV of the loco with the same value.
bool lokSyncCvsDrueben(const std::vector<lokDbCv>& cvs, const project::Loco& l);
// Whether the portal holds every measured point of the loco's curve (within 0.05).
bool lokSyncKurveDrueben(const std::vector<lokDbSpeed>& speeds, const project::Loco& l);
// The portal's points as a curve of `stufen` steps; none without a forward point.
std::optional<project::LocoSpeedCurve> lokSyncKurveAus(const std::vector<lokDbSpeed>& speeds,
                                                       int64_t stufen);
// Equal after trimming white space and ignoring letter case.
bool gleichGross(std::string_view a, std::string_view b);

// The two fields that exist only for protections: their local value is the group hash.
extern const lokSyncFeld lokSyncFeldTasten;
extern const lokSyncFeld lokSyncFeldCvs;

}  // namespace talvor::server
