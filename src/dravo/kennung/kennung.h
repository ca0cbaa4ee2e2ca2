// What a device of the Dravo family is, from its type number and firmware version: model name,
// roles, network edition and its own web page.
//
// Pure rules without sockets, so the project's normalisation and the device protocol share
// one implementation (the device protocol re-exports them in dravo/identity.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvor::dravo::kennung {

inline constexpr int64_t kTypOstrel = 3;
inline constexpr int64_t kTypPravik = 9;
inline constexpr int64_t kTypS88 = 10;

// The model name; the "NV" names from firmware major 2 (type 9) and 6 (type 10); other types
// outside the table read "Dravo-Gerät 0x2A".
std::string DeviceName(int64_t type, int64_t major);
// Whether the table names the type (DeviceName then gives no stand-in).
bool TypBekannt(int64_t type);
// The roles of the type, in the system's order; {"unknown"} for a type without known roles.
std::vector<std::string> CapabilitiesFor(int64_t type);

// The firmware major of a version text: blanks and "v"/"V" at the front are skipped, then the
// leading decimal digits are read; none without a leading digit ("Bootloader 01.04").
std::optional<int64_t> FirmwareHauptzahl(std::string_view version);
bool PravikVortellNV(int64_t type, std::string_view version);
bool S88VortellNV(int64_t type, std::string_view version);
// Whether the device serves a web page of its own: type 9 from major 2, type 10 from major 7.
bool Weboberflaeche(int64_t type, std::string_view version);
// "http://<host>/" (an IPv6 host in brackets) when the device has a web page and the trimmed
// host is not empty; "" otherwise.
std::string GeraeteSeite(int64_t type, std::string_view version, std::string_view host);

}  // namespace talvor::dravo::kennung
