// The upload from the project to the database: per linked vehicle the local values its entry
// lacks or holds differently (only what the project has; lengths and times compared exactly),
// whether the account may write the entry, and the change records the ticked fields become.
// Pure functions of the fetched copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_codec.h"
#include "server/lokdb/ansicht.h"
#include "server/lokdb/zeilen.h"

namespace talvor::server {

// Written: "feld", "label", "sirdal", "datenbank"; what is sent stays inside.
TALVOR_JSON_DECLARE(lokHinaufFeld);
// Written: "locoId", "locoName", "lokId", "name", "schreibrecht", "felder".
void encodeValue(json::Encoder& e, const lokHinaufZeile& z);

// The upload rows in the order of the vehicles; `userId` is the signed-in account's.
std::vector<lokHinaufZeile> lokHinaufZeilen(const std::vector<lokdbFahrzeug>& fahrzeuge,
                                            const std::vector<lokDbEintrag>& eintraege,
                                            const lokFkeyKarte& fkeys, int64_t userId);

// One change record of the sync up as JSON text; `daten` is a JSON object.
std::string lokAenderungText(int64_t entityId, std::string_view typ, std::string_view aktion,
                             const std::string& daten, std::string_view localId);
// The body {"changes": [...]} of change records made by lokAenderungText.
std::string lokAenderungenKoerper(const std::vector<std::string>& aenderungen);

}  // namespace talvor::server
