// The station's locomotives for the vehicle import: names, addresses, protocols, function icons
// and pictures, fetched over a short connection of their own (kurz.h) so that a long list never
// holds up driving; the pictures come from the station's built-in web server.
#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/net/network.h"
#include "sirdal/drivers/ecos/lok.h"

namespace talvor::sirdal::drivers::ecos {

inline constexpr size_t kLoklisteMax = 512;
inline constexpr size_t kLokFnMax = 64;
inline constexpr size_t kLokBildMax = 2 * 1024 * 1024;

// In the station's order, each object once, at most 512, each with at most 64 functions; an
// error instead of a partial list.
base::Result<std::vector<Lok>> FetchLokliste(const std::string& host, base::Duration frist,
                                             net::Network& netz = net::realNetwork());
std::vector<LokFn> ParseFuncIcons(const Block& b);
// The web server's base: always port 80, whatever port the text protocol uses.
std::string WebBasis(const std::string& host);
// Raw image bytes, cut at 2 MiB; `basis` must name a usable host (see WebBasis).
base::Result<std::string> FetchLokBild(const std::string& basis, const std::string& art,
                                       int64_t nr, base::Duration frist);

}  // namespace talvor::sirdal::drivers::ecos
