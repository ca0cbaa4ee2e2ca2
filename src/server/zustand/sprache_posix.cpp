// The UI languages of a POSIX desktop: the GNU list LANGUAGE ("fr:de"), then the locale
// variables in the order in which they take effect for messages.
#include "server/zustand/sprache.h"

namespace talvor::server {

std::vector<std::string> systemSprachen(const base::EnvLookup& env) {
  std::vector<std::string> liste;
  std::string language = env("LANGUAGE");
  size_t anfang = 0;
  while (!language.empty() && anfang <= language.size()) {
    size_t ende = language.find(':', anfang);
    if (ende == std::string::npos) ende = language.size();
    liste.push_back(language.substr(anfang, ende - anfang));
    anfang = ende + 1;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) liste.push_back(env(name));
  return liste;
}

}  // namespace talvor::server
