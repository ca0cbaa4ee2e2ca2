/*
 * Keeps a table from path to newer file format and turns a hit into the error that blocks a save.
 * Loading feeds it through formatMerken; formatPruefen asks it before a save, after checking the
 * project's own DateiFormat. Both sides build the key with formatSchluessel, so they agree on the
 * path. The version functions at the end stand apart and share no state.
 */
#include "project/format.h"

#include <map>
#include <mutex>

#include "base/format.h"
#include "project/datei.h"
#include "project/file.h"
#include "project/text.h"

namespace talvor::project {
namespace {

std::mutex gFormatMu;
// Callers must hold gFormatMu while they use the reference. The map is never destroyed, so it
// stays usable during program exit.
std::map<std::string, int64_t>& formatGedaechtnis() {
  static auto* m = new std::map<std::string, int64_t>();
  return *m;
}

}  // namespace

base::Error NeueresFormatFehler::fehler() const {
  return base::Error::withDetail(
      base::sprintf("Diese Anlage wurde mit einer neueren Dravo-Talvor gespeichert (Dateiformat "
                    "%d, diese Fassung kennt %d). Damit nichts verloren geht, speichert diese "
                    "Fassung sie nicht — bitte Dravo-Talvor aktualisieren.",
                    Datei, Kennt),
      *this, &kNeueresFormat);
}

std::string formatSchluessel(std::string_view path) {
  if (auto a = pfadAbsolut(path)) return *a;
  return pfadSauber(path);
}

void formatMerken(std::string_view path, int64_t format) {
  if (path.empty()) return;
  const std::string k = formatSchluessel(path);
  std::lock_guard lock(gFormatMu);
  // Only newer formats are kept, so FormatSperre can treat the mere presence of an entry as a
  // block.
  if (format < kSchemaVersion + 1)
    formatGedaechtnis().erase(k);
  else
    formatGedaechtnis()[k] = format;
}

base::Result<void> FormatSperre(std::string_view path) {
  if (path.empty()) return {};
  const std::string k = formatSchluessel(path);
  std::lock_guard lock(gFormatMu);
  auto it = formatGedaechtnis().find(k);
  if (it == formatGedaechtnis().end()) return {};
  return base::fail(NeueresFormatFehler{it->second, kSchemaVersion}.fehler());
}

base::Result<void> formatPruefen(const File& file, std::string_view path) {
  if (file.DateiFormat > kSchemaVersion)
    return base::fail(NeueresFormatFehler{file.DateiFormat, kSchemaVersion}.fehler());
  return FormatSperre(path);
}

void formatNotiz(File& file) {
  if (file.DateiFormat < kSchemaVersion + 1 || file.formatNotiert) return;
  file.formatNotiert = true;
  file.WanderNotizen.push_back(
      {file.Project.Name,
       NeueresFormatFehler{file.DateiFormat, kSchemaVersion}.fehler().message()});
}

// Each piece between dots gives one number, its first run of digits; a piece without digits gives
// 0. "1..rc3" becomes 1, 0, 3, and an empty text a single 0.
std::vector<int64_t> versionParts(std::string_view text) {
  text = trimSpace(text);
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::vector<int64_t> out;
  size_t i = 0;
  while (true) {
    size_t j = text.find('.', i);
    std::string_view teil = text.substr(i, j == std::string_view::npos ? j : j - i);
    int64_t n = 0;
    size_t k = 0;
    while (k < teil.size() && !(teil[k] >= '0' && teil[k] <= '9')) ++k;
    for (; k < teil.size() && teil[k] >= '0' && teil[k] <= '9'; ++k) {
      if (n > (INT64_MAX - 9) / 10) break;  // a run beyond 64 bits keeps its leading digits
      n = n * 10 + (teil[k] - '0');
    }
    out.push_back(n);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

// Compares numerically, so "1.9" is older than "1.10", while "1.2" and "1.2.0" count as equal.
bool versionOlder(std::string_view a, std::string_view b) {
  const std::vector<int64_t> x = versionParts(a), y = versionParts(b);
  for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const int64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p < q;
  }
  return false;
}

}  // namespace talvor::project
