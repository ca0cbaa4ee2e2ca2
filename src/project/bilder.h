// Project pictures and vehicle picture addresses.
//
// Project pictures are PNG images shown on the plan's logo buildings; they travel with the
// project under their id (the first 8 bytes of the SHA-256 of their bytes as 16 lower-case hex
// digits): in a folder as "bilder/<id>.png", in the container as entries of that name. Only
// pictures the plan uses are saved. Pictures above 4 MiB are left out when reading.
//
// Vehicle pictures are not stored in the project: a vehicle holds an address (the local
// picture library "/api/lokbild?id=<n>", an inline JPEG, or a picture from another control
// system, which is locked and never leaves this computer).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "project/file.h"

namespace talvor::project {

class ZipLeser;
class ZipSchreiber;

inline constexpr uint64_t kBildGrenze = 4u << 20;  // bytes per picture on reading

std::string BildKennung(std::string_view bytes);
// Whether `name` is "<16 lower-case hex digits>.png".
bool istBildDateiname(std::string_view name);
// Ids of the pictures the plan's logo buildings use, without repeats, ascending.
std::vector<std::string> BilderImPlan(const File* file);

// The container's picture entries (stored, fixed time stamp).
base::Result<void> bilderInsArchiv(ZipSchreiber& zip, const File& file);
// Entry i as a picture: nullopt when it is none (wrong name, above the limit).
base::Result<std::optional<std::pair<std::string, BildBytes>>> bildAusArchiv(const ZipLeser& zip,
                                                                             size_t i);
// The pictures in folder/"bilder"; empty when there are none.
base::Result<std::map<std::string, BildBytes>> bilderAusOrdner(const std::string& folder);
// Writes the wanted pictures into folder/"bilder" and removes the unwanted ones.
base::Result<void> bilderInOrdner(const std::string& folder, const std::vector<std::string>& ids,
                                  const std::map<std::string, BildBytes>& pictures);

int64_t bildKennungAusAdresse(std::string_view address);
bool bildFrei(std::string_view address);
// A locked picture's free address, when it has one: (address, true); else (address, false).
std::pair<std::string, bool> bildSperreEntsperrt(std::string_view address, int64_t number);
void migriereBildKennung(File& file);
void migriereBildSperre(File& file);
// Carries locked vehicle pictures over from an earlier copy of the project; returns how many
// vehicles got one.
int GesperrteBilderUebernehmen(const File* earlier, File* file);
// A new picture table sharing the bytes.
std::map<std::string, BildBytes> bilderKopie(const std::map<std::string, BildBytes>& table);

// The presence check of the local picture library (installed once at start; while empty the
// answer is no).
void BildVorhandenSetzen(std::function<bool(int64_t number)> check);

}  // namespace talvor::project
