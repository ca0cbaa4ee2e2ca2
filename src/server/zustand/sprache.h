// This computer's interface language as the server reads and changes it.
//
// The choice lives in "sprache.json" of the configuration folder (no file when that folder is
// unknown: the choice then lives in memory until the process ends). The file is read once;
// after that every call answers from memory under the store's own lock, which may be taken
// while the central lock is held. Writes are atomic and mark the one-time takeover from a
// layout file as decided.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config_dir.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "server/sperren.h"

namespace talvor::server {

struct SprachStand {
  std::string gewaehlt;  // "" when this computer has not chosen
  std::string system;    // the operating system's language, "" when unknown
  std::string gilt;      // the chosen one, else the system's, else "de"
};

// The language a list of language tags names ("de_DE.UTF-8", "en-GB", "fr"): "de" or "en" for
// the first entry naming one of them; "en" when only other languages were named (a third
// language gets English); "" when the list names none (empty, "C", "POSIX").
std::string AusSprachliste(const std::vector<std::string>& liste);

// This computer's UI languages as the system names them, most wanted first.
std::vector<std::string> systemSprachen(const base::EnvLookup& env);

class SprachAblage {
 public:
  // `pfad`: the file ("" = none); `systemSprache`: the operating system's language ("de",
  // "en" or "").
  SprachAblage(std::string pfad, std::function<std::string()> systemSprache);

  SprachStand Lesen() TALVOR_EXCLUDES(mu_);
  // Stores the cleaned language ("en" or "de"); false when it was the stored choice already.
  base::Result<bool> Waehlen(std::string_view sprache) TALVOR_EXCLUDES(mu_);
  // Takes "en" over from a layout once, when this computer has no choice; true only then.
  bool UebernimmEinmal(std::string_view projektSprache) TALVOR_EXCLUDES(mu_);

 private:
  void lesenLocked() TALVOR_REQUIRES(mu_);
  base::Result<void> schreibenLocked(const std::string& sprache) TALVOR_REQUIRES(mu_);

  base::Mutex mu_{"sprache", kRangSprache};
  const std::string pfad_;
  const std::function<std::string()> systemSprache_;
  bool gelesen_ TALVOR_GUARDED_BY(mu_) = false;
  std::string gewaehlt_ TALVOR_GUARDED_BY(mu_);
  bool uebernahmeGeprueft_ TALVOR_GUARDED_BY(mu_) = false;
  std::string system_ TALVOR_GUARDED_BY(mu_);
};

}  // namespace talvor::server
