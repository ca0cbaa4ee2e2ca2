/*
 * Builds the two kinds of quoted entity tag and tests a request header against one, walking the
 * header's comma-separated list as a view without copying it.
 */
#include "server/etag.h"

#include "base/crypto.h"
#include "base/format.h"
#include "base/gcc_restrict.h"
#include "base/text_trim.h"

namespace talvor::server {

// -Wrestrict in the Release build: a GCC 12 false positive (GCC bugs 105329, 105651).
TALVOR_GCC_RESTRICT_FEHLALARM_BEGIN
std::string inhaltsETag(std::string_view body) {
  // 8 digest bytes are 16 hex digits.
  return "\"" + base::sha256Hex(body).substr(0, 16) + "\"";
}
TALVOR_GCC_RESTRICT_FEHLALARM_END

std::string revisionsETag(std::string_view prefix, base::Time started, int64_t revision) {
  return base::sprintf("\"%s-%d-%d\"", prefix, started.unixNano(), revision);
}

bool etagPasst(std::string_view header, std::string_view etag) {
  header = base::trimSpace(header);
  if (header.empty()) return false;
  if (header == "*") return true;
  while (true) {
    size_t komma = header.find(',');
    // After the last comma komma is npos and substr takes the whole rest, so the last entry is
    // compared too before the loop gives up.
    std::string_view eintrag = base::trimSpace(header.substr(0, komma));
    if (eintrag.starts_with("W/")) eintrag.remove_prefix(2);
    if (eintrag == etag) return true;
    if (komma == std::string_view::npos) return false;
    header.remove_prefix(komma + 1);
  }
}

}  // namespace talvor::server
