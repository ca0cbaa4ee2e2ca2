// Default locomotive names by interface language and new locomotive ids.
#include "server/decoder/lokvorgaben.h"

#include <array>

#include "base/base64.h"
#include "base/clock.h"
#include "base/crypto.h"
#include "base/format.h"

namespace talvor::server {

namespace decoder_lokvorgaben_intern {

struct sprachZeile {
  std::string_view sprache;
  lokVorgabe vorgabe;
};

// The German row stays first, because lokVorgabeFuer falls back on row 0. The formats keep "%d" at
// their end, since passtFormat strips it only there.
constexpr std::array<sprachZeile, 2> kLokVorgaben = {{
    {"de", {"Neue Lok", "Lok %d", "mfx-Lok %d"}},
    {"en", {"New locomotive", "Locomotive %d", "mfx locomotive %d"}},
}};

// The rest after the format's prefix is a whole decimal number with an optional sign.
bool passtFormat(std::string_view name, std::string_view format) {
  std::string_view prefix = format;
  if (prefix.ends_with("%d")) prefix.remove_suffix(2);
  if (!name.starts_with(prefix)) return false;
  std::string_view rest = name.substr(prefix.size());
  // One sign is dropped and at least one digit must follow: "Lok 12" and "Lok -3" match "Lok %d",
  // while "Lok ", "Lok +" and "Lok 12a" do not.
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  if (rest.empty()) return false;
  for (char c : rest)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace decoder_lokvorgaben_intern

using namespace decoder_lokvorgaben_intern;

const lokVorgabe& lokVorgabeFuer(std::string_view sprache) {
  for (const sprachZeile& z : kLokVorgaben)
    if (z.sprache == sprache) return z.vorgabe;
  return kLokVorgaben[0].vorgabe;
}

std::string lokNameAdresse(std::string_view sprache, int64_t adresse) {
  return base::sprintf(lokVorgabeFuer(sprache).adresse, adresse);
}

std::string lokNameMfx(std::string_view sprache, int64_t nummer) {
  return base::sprintf(lokVorgabeFuer(sprache).mfx, nummer);
}

bool isAutoLocoName(std::string_view name) {
  if (name.empty()) return true;
  // The rows of both languages are tried, not just the current one's, so "Lok 3" still counts as
  // automatic after a switch to English.
  for (const sprachZeile& z : kLokVorgaben) {
    if (name == z.vorgabe.neu) return true;
    if (passtFormat(name, z.vorgabe.adresse) || passtFormat(name, z.vorgabe.mfx)) return true;
  }
  return false;
}

std::string newScanLocoID() {
  // The clock serves only when no random bytes come. That id is the local time down to the
  // nanosecond, so its uniqueness rests on no two ids being made at the same instant.
  if (base::Result<std::string> b = base::randomBytes(12)) return "loco-" + base::base64URL(*b);
  base::Civil c = base::civil(base::realClock().now().local());
  return base::sprintf("loco-%04d%02d%02d%02d%02d%02d.%09d", c.year, c.month, c.day, c.hour,
                       c.minute, c.second, c.nanosecond);
}

}  // namespace talvor::server
