/*
 * Settles whether the interface speaks German or English, from a stored choice, the system's
 * language and a one-time takeover from a layout. The calls that answer or change it take mu_ and
 * run lesenLocked first, which fills the members on first use. A change goes to disk before it
 * goes to memory, so a failed write leaves the earlier state in force.
 */
#include "server/zustand/sprache.h"

#include <filesystem>
#include <system_error>

#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "safefile/safefile.h"

namespace talvor::server {

namespace {

struct ablage {
  int64_t version = 0;
  std::string sprache;
  bool uebernahmeGeprueft = false;
};
TALVOR_JSON_DECLARE(ablage);
TALVOR_JSON_FIELDS(ablage, TALVOR_FIELD(version, "version"), TALVOR_FIELD(sprache, "sprache"),
                   TALVOR_FIELD(uebernahmeGeprueft, "uebernahmeGeprueft", json::kOmitEmpty));

std::string klein(std::string_view s) {
  std::string k(base::trimSpace(s));
  for (char& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

// Only an exact "en" after trimming and lowering gives English: " EN " does, while "en-GB" and ""
// give "de".
std::string sauber(std::string_view s) { return klein(s) == "en" ? "en" : "de"; }

}  // namespace

std::string AusSprachliste(const std::vector<std::string>& liste) {
  bool andere = false;
  for (const std::string& eintrag : liste) {
    std::string_view e = base::trimSpace(eintrag);
    // Peels list punctuation, so that an entry "de-DE", with its quotes and comma leaves de-DE.
    while (!e.empty() && (e.front() == '"' || e.front() == '\'' || e.front() == ','))
      e.remove_prefix(1);
    while (!e.empty() && (e.back() == '"' || e.back() == '\'' || e.back() == ','))
      e.remove_suffix(1);
    std::string k = klein(e);
    if (k.empty() || k == "c" || k == "posix" || k.starts_with("c.")) continue;
    if (k.starts_with("de")) return "de";
    if (k.starts_with("en")) return "en";
    // Only noted, since a later entry may still decide: fr, de gives "de", while fr alone gives
    // "en".
    andere = true;
  }
  return andere ? "en" : "";
}

SprachAblage::SprachAblage(std::string pfad, std::function<std::string()> systemSprache)
    : pfad_(std::move(pfad)), systemSprache_(std::move(systemSprache)) {}

void SprachAblage::lesenLocked() {
  if (gelesen_) return;
  // Set before the read, so a missing or broken file is not tried again.
  gelesen_ = true;
  system_ = systemSprache_ ? systemSprache_() : "";
  if (base::trimSpace(pfad_).empty()) return;
  base::Result<std::string> inhalt = safefile::ReadFile(pfad_);
  ablage a;
  if (!inhalt || !json::unmarshal(*inhalt, a) || a.version != 1) return;
  std::string s = klein(a.sprache);
  // An unknown stored language counts as no choice, yet the takeover flag is still read.
  gewaehlt_ = s == "de" || s == "en" ? s : "";
  uebernahmeGeprueft_ = a.uebernahmeGeprueft;
}

base::Result<void> SprachAblage::schreibenLocked(const std::string& sprache) {
  // Success without a file lets the callers go on to change memory.
  if (base::trimSpace(pfad_).empty()) return {};
  std::filesystem::path p(pfad_);
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  base::Result<std::string> text = json::marshalIndent(ablage{1, sprache, true}, "", "  ");
  if (!text) return base::fail(text.error());
  return safefile::Write(p, *text, 0600, ".sprache-*.json");
}

SprachStand SprachAblage::Lesen() {
  base::MutexLock lock(mu_);
  lesenLocked();
  SprachStand s{gewaehlt_, system_, gewaehlt_};
  if (s.gilt.empty()) s.gilt = system_.empty() ? "de" : system_;
  return s;
}

base::Result<bool> SprachAblage::Waehlen(std::string_view sprache) {
  std::string neu = sauber(sprache);
  base::MutexLock lock(mu_);
  lesenLocked();
  if (gewaehlt_ == neu) return false;
  if (base::Result<void> ok = schreibenLocked(neu); !ok) return base::fail(ok.error());
  gewaehlt_ = neu;
  uebernahmeGeprueft_ = true;
  return true;
}

bool SprachAblage::UebernimmEinmal(std::string_view projektSprache) {
  base::MutexLock lock(mu_);
  lesenLocked();
  if (uebernahmeGeprueft_) return false;
  bool englisch = gewaehlt_.empty() && klein(projektSprache) == "en";
  // Without a takeover the present choice, even "", is written back, just to record the decision.
  std::string neu = englisch ? "en" : gewaehlt_;
  // A failed write leaves the question open, so a later call tries again.
  if (!schreibenLocked(neu)) return false;
  gewaehlt_ = neu;
  uebernahmeGeprueft_ = true;
  return englisch;
}

}  // namespace talvor::server
