#include "base/config_dir.h"

#include <cstdlib>

namespace talvor::base {

std::string getEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

std::string userConfigDir(const EnvLookup& env) {
  std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty()) {
    // A relative folder would move with the current folder; it counts as unknown.
    return xdg.front() == '/' ? xdg : std::string();
  }
  std::string home = env("HOME");
  if (home.empty()) return {};
  return home + "/.config";
}

std::string configDir(const EnvLookup& env) {
  std::string dir = userConfigDir(env);
  if (dir.empty()) return {};
  if (dir.back() != '/') dir += '/';
  return dir + std::string(kConfigFolderName);
}

}  // namespace talvor::base
