// Snapshots ("Stände") of a project folder: byte copies of "anlage.json" and "gelernt.json"
// with a record "stand.json", kept under "<folder>/staende/<id>".
//
// A snapshot is built in a hidden temporary folder "staende/.neu-<id>-<random>" and becomes
// visible only by the rename of that finished folder, so a listing never sees half a snapshot.
// Ids are the local date and time ("2026-03-14_09-05-30", then "-2", "-3" ... within one
// second). Every id that comes from outside passes standIDGueltig first, so no id can leave
// "staende" or name a temporary folder.
//
// Named snapshots belong to the user: thinning keeps them and only they can be deleted.
// Unnamed ones are automatic and thinned by StaendeAusduennen.
//
// These functions hold no locks and start no tasks; callers serialise the operations that change
// a folder's snapshots. A restore writes through the ordered write jobs, so a save job numbered
// before it cannot overwrite the restored files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace talvor::project {

// A file the strict readers need does not exist.
inline constexpr base::ErrorKind kStandDateiFehlt{"Datei fehlt"};

struct Stand {
  std::string ID;
  base::Time Zeit;
  std::string Name;
  std::string Anlass;
  int64_t Bytes = 0;
  std::string AnlageHash;
  std::string GelerntHash;
};
TALVOR_JSON_DECLARE(Stand);

// The two project files of a folder or of a snapshot; an absent file is nullopt.
struct StandDateien {
  std::string anlage;
  std::optional<std::string> gelernt;
};

bool standIDGueltig(std::string_view id);
// "<folder>/staende".
std::string staendePfad(std::string_view folder);

// Newest first by time, equal times by id descending. No "staende" folder: empty list.
base::Result<std::vector<Stand>> StaendeLesen(const std::string& folder);
base::Result<Stand> StandFinden(const std::string& folder, std::string_view id);

// First 12 bytes of SHA-256 as 24 hex digits; absent data gives "".
std::string hashBytes(const std::optional<std::string>& data);
// The canonical core of an "anlage.json": what decides whether the layout really changed.
std::string standKern(std::string_view anlage);

// The folder's files: "anlage.json" must be readable, a missing "gelernt.json" is absent.
base::Result<StandDateien> anlageUndGelernt(const std::string& folder);
// A snapshot's copies; a file that cannot be read is absent.
struct StandKopien {
  std::optional<std::string> anlage;
  std::optional<std::string> gelernt;
};
StandKopien standDateien(const std::string& folder, std::string_view id);

base::Result<Stand> StandAnlegen(const std::string& folder, std::string_view name,
                                 std::string_view anlass, base::Time zeit);
// Whether the folder differs from the snapshot; no snapshot counts as changed.
base::Result<bool> StandVeraendert(const std::string& folder, const std::optional<Stand>& stand);
// A snapshot when the folder is a project folder that changed since its newest snapshot.
base::Result<std::optional<Stand>> StandBeiGelegenheit(const std::string& folder,
                                                       std::string_view anlass, base::Time zeit);
base::Result<Stand> StandZurueck(const std::string& folder, std::string_view id);
// Deletes a named snapshot; the record is returned also when the removal failed.
struct StandGeloescht {
  std::optional<Stand> stand;
  std::optional<base::Error> fehler;
};
StandGeloescht StandLoeschen(const std::string& folder, std::string_view id);
base::Result<Stand> StandUmbenennen(const std::string& folder, std::string_view id,
                                    std::string_view name);

// Keeps the named snapshots, the 12 newest unnamed ones and, for the last 30 days, the oldest
// not yet kept one per local calendar day; removes the rest and abandoned temporary folders.
// Returns the number removed and the error of the last failed removal.
struct Ausgeduennt {
  int entfernt = 0;
  std::optional<base::Error> fehler;
};
Ausgeduennt StaendeAusduennen(const std::string& folder, base::Time jetzt);
// Removes ".neu-" folders last modified more than 60 s before `jetzt`.
void halbeStaendeRaeumen(const std::string& folder, base::Time jetzt);

}  // namespace talvor::project
