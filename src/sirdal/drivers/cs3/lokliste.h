// The station's locomotive list and icons over its built-in web server (plain HTTP, independent
// of the CAN connection): the list file parsed into locomotive records, their functions
// completed from the station's JSON interface where it answers, and a locomotive's icon.
//
// The host text is a host name, an IPv4 literal or a bracketed IPv6 literal, optionally with
// ":" and a port; anything else is refused before a request, so no text can carry the request
// elsewhere. The time limit bounds each whole request, its body included.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace talvor::sirdal::drivers::cs3 {

inline constexpr size_t kListeMax = 4 * 1024 * 1024;
inline constexpr size_t kBildMax = 2 * 1024 * 1024;

struct LokFn {
  int64_t Nr = 0;
  int64_t Typ = 0;
  int64_t Typ2 = 0;
  int64_t Wert = 0;
  bool Moment = false;
  friend bool operator==(const LokFn&, const LokFn&) = default;
};

struct Lok {
  std::string Name{};
  int64_t UID = 0;
  int64_t Addr = 0;
  int64_t SID = 0;
  uint32_t MfxUID = 0;
  std::string Typ{};
  std::string Icon{};
  int64_t TachoMax = 0;
  int64_t Vmin = 0;
  int64_t Vmax = 0;
  int64_t AV = 0;
  int64_t BV = 0;
  int64_t Volume = 0;
  std::vector<LokFn> Fns{};
};

using APIFunktionen = std::map<int64_t, std::vector<LokFn>>;

// Key and value at the first "="; false without one.
bool splitKV(std::string_view zeile, std::string& key, std::string& value);
// Trimmed; hexadecimal after "0x"/"0X", else decimal; 0 when it does not parse.
int64_t parseCS2Int(std::string_view text);
std::vector<Lok> ParseLokliste(std::string_view text);
base::Result<APIFunktionen> ParseLokFunktionenAPI(std::string_view json);
void MergeAPIFunktionen(std::vector<Lok>& loks, const APIFunktionen& api);

// Whether the host text may go into a URL: a name, an IPv4 literal or a bracketed IPv6
// literal, optionally with a port 1…65535.
bool hostGueltig(std::string_view host);

base::Result<std::vector<Lok>> FetchLokliste(const std::string& host, base::Duration frist);
base::Result<APIFunktionen> FetchLokFunktionenAPI(const std::string& host, base::Duration frist);
base::Result<std::string> FetchLokImage(const std::string& host, const std::string& icon,
                                        base::Duration frist);

}  // namespace talvor::sirdal::drivers::cs3
