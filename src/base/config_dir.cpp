#include "base/config_dir.h"

#include <cstdlib>
#include <fstream>

#include "base/text_trim.h"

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

namespace {

// The folder an entry of user-dirs.dirs names, or "" when the line is no usable entry of `key`.
// The file is written by the desktop as KEY="$HOME/Folder" or KEY="/absolute/folder".
std::string userDirEintrag(std::string_view zeile, std::string_view key, const std::string& home) {
  std::string_view z = trimSpace(zeile);
  if (!z.starts_with(key)) return {};
  z = trimSpace(z.substr(key.size()));
  if (!z.starts_with('=')) return {};
  z = trimSpace(z.substr(1));
  if (z.size() >= 2 && z.front() == '"' && z.back() == '"') z = z.substr(1, z.size() - 2);
  std::string pfad;
  if (z == "$HOME" || z == "$HOME/") return {};
  if (z.starts_with("$HOME/"))
    pfad = home + std::string(z.substr(5));
  else if (z.starts_with('/'))
    pfad = std::string(z);
  while (pfad.size() > 1 && pfad.back() == '/') pfad.pop_back();
  return pfad == home ? std::string() : pfad;
}

}  // namespace

std::string userDocumentsDir(const EnvLookup& env) {
  std::string home(trimSpace(env("HOME")));
  if (home.empty()) return {};
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const std::string konfig = userConfigDir(env);
  if (!konfig.empty()) {
    std::ifstream f(konfig + (konfig.back() == '/' ? "" : "/") + "user-dirs.dirs");
    std::string zeile;
    std::string gefunden;
    // The desktop writes a few lines; a file far larger is no such list.
    for (int n = 0; f && n < 1000 && std::getline(f, zeile); ++n)
      if (std::string p = userDirEintrag(zeile, "XDG_DOCUMENTS_DIR", home); !p.empty())
        gefunden = std::move(p);
    if (!gefunden.empty()) return gefunden;
  }
  return home + "/Documents";
}

}  // namespace talvor::base
