// Names and ids of locomotives the server creates by itself (scans, RailCom readings, imports):
// the provisional name follows the interface language and says how the locomotive was found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvor::server {

struct lokVorgabe {
  std::string_view neu;      // a new locomotive without address
  std::string_view adresse;  // one "%d" for the DCC address
  std::string_view mfx;      // one "%d" for the mfx number
};

// The row of a language ("de" or "en"); any other code gives the German one.
const lokVorgabe& lokVorgabeFuer(std::string_view sprache);

std::string lokNameAdresse(std::string_view sprache, int64_t adresse);
std::string lokNameMfx(std::string_view sprache, int64_t nummer);
// Whether a name is an automatic one of any language, so an mfx refresh may replace it.
bool isAutoLocoName(std::string_view name);
// "loco-" and 16 characters of URL-safe Base64 of 12 random bytes.
std::string newScanLocoID();

}  // namespace talvor::server
