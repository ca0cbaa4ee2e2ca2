/*
 * Resolves each network source to either the value set in the struct or the machine's own, and
 * builds the variants that replace the machine's adapters. netzumfeldAus reads the variable,
 * testAdapter parses it, and nurAdapter wraps the result as a fixed list that adapterListe and
 * rundrufZiele then use.
 */
#include "server/netzumfeld.h"

#include <charconv>

#include "base/text_trim.h"
#include "dravo/discovery.h"
#include "netzadresse/ip.h"

namespace talvor::server {

net::Network& Netzumfeld::network() const { return netz ? *netz : net::realNetwork(); }

base::Result<std::vector<netzadresse::Schnittstelle>> Netzumfeld::adapterListe() const {
  return adapter ? adapter() : netzadresse::schnittstellenAufzaehlen();
}

std::vector<std::string> Netzumfeld::rundrufZiele() const {
  // A failed enumeration counts as an empty adapter list; the limited target is still passed on.
  base::Result<std::vector<netzadresse::Schnittstelle>> a = adapterListe();
  return dravo::broadcastAddrsAus(a ? *a : std::vector<netzadresse::Schnittstelle>{}, begrenzt);
}

std::optional<netzadresse::Schnittstelle> testAdapter(std::string_view textArg) {
  const std::string_view text = base::trimSpace(textArg);
  const size_t strich = text.find('/');
  if (strich == std::string_view::npos) return std::nullopt;
  std::optional<netzadresse::IPv4> ip = netzadresse::parseIPv4(text.substr(0, strich));
  const std::string_view p = text.substr(strich + 1);
  int laenge = 0;
  auto [ende, ec] = std::from_chars(p.data(), p.data() + p.size(), laenge);
  // The end pointer must reach the end of the text, so "24x" is refused although from_chars reads
  // 24 from it.
  if (!ip || !netzadresse::istLoopback(*ip) || ec != std::errc() || ende != p.data() + p.size() ||
      laenge < 8 || laenge > 30)
    return std::nullopt;
  std::vector<uint8_t> maske(4, 0);
  // Sets the leading bits, highest first: a prefix of 20 gives ff ff f0 00.
  for (int i = 0; i < laenge; ++i) maske[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return netzadresse::Schnittstelle{
      .name = std::string(kTestAdapterName),
      .oben = true,
      .loopback = false,
      .adressen = {netzadresse::RohAdresse{.ip = {ip->b.begin(), ip->b.end()}, .maske = maske}}};
}

Netzumfeld nurAdapter(std::vector<netzadresse::Schnittstelle> adapter, net::Network* netz) {
  return Netzumfeld{
      .netz = netz,
      .adapter = [adapter = std::move(adapter)]()
          -> base::Result<std::vector<netzadresse::Schnittstelle>> { return adapter; },
      .begrenzt = ""};
}

Netzumfeld netzumfeldAus(const base::EnvLookup& env) {
  const std::string wert = env ? env(kTestAdapterVariable) : std::string();
  if (wert.empty()) return {};
  std::optional<netzadresse::Schnittstelle> a = testAdapter(wert);
  // A value that does not parse gives an empty list, not the machine's adapters.
  return nurAdapter(a ? std::vector{*a} : std::vector<netzadresse::Schnittstelle>{});
}

}  // namespace talvor::server
