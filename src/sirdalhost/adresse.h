// Where the host listens: the command line, then the environment, then the default.
//
// adresseWaehlen never fails: an unusable value becomes a German warning (at most one is
// returned, a later one replacing an earlier one) and the next source decides. The checks
// explain in words why a value was not taken; an empty reason means usable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/config_dir.h"

namespace talvor::sirdalhost {

inline constexpr std::string_view kStandardAdresse = "0.0.0.0:7061";
inline constexpr std::string_view kStandardPort = "7061";

struct Adressvorschlag {
  std::string adresse;  // empty when the source gave none
  std::string warnung;  // empty when nothing was refused
};

// Arguments without the program name; env reads DRAVO_SIRDAL_ADDR and DRAVO_SIRDAL_PORT.
Adressvorschlag adresseWaehlen(const std::vector<std::string>& argumente,
                               const base::EnvLookup& env);

// The first of "--addr", "-addr", "--port", "-port" with a non-empty value ("name=value" or
// "name value") decides; an unusable one gives no address and its warning.
Adressvorschlag ausArgumenten(const std::vector<std::string>& argumente);

// "host:port"; only the port after the last colon is checked.
std::string pruefeAdresse(std::string_view text);
// 0 (the system picks) or 1024 to 65535.
std::string pruefePort(std::string_view text);

// True for ports above 32767, which the kernel also hands to outgoing connections.
bool KurzlebigerBereich(std::string_view port);

}  // namespace talvor::sirdalhost
