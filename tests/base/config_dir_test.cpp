/*
 * Gives the folder lookups a made-up environment through an EnvLookup callback, so the results
 * depend on neither the real variables nor the real home folder. The first test needs no files at
 * all. The second writes a user-dirs.dirs into a temporary folder that its fake XDG_CONFIG_HOME
 * names, and removes that folder at the end.
 */
#include "base/config_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

namespace talvor::base {
namespace {

TEST(ConfigDir, Regeln) {
  struct Fall {
    std::string xdg, home, user, config;
  };
  // An absolute XDG_CONFIG_HOME is returned as given, trailing slash included, but joining adds no
  // second slash. An empty one falls back to HOME; a relative one gives an empty result although
  // HOME is set.
  const Fall faelle[] = {
      {"/x/cfg", "/home/a", "/x/cfg", "/x/cfg/Dravo-TALVOR"},
      {"/x/cfg/", "/home/a", "/x/cfg/", "/x/cfg/Dravo-TALVOR"},
      {"", "/home/a", "/home/a/.config", "/home/a/.config/Dravo-TALVOR"},
      {"relativ", "/home/a", "", ""},
      {"", "", "", ""},
  };
  for (const Fall& f : faelle) {
    EnvLookup env = [&](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? f.xdg : n == "HOME" ? f.home : std::string();
    };
    EXPECT_EQ(userConfigDir(env), f.user) << f.xdg << "|" << f.home;
    EXPECT_EQ(configDir(env), f.config) << f.xdg << "|" << f.home;
  }
}

// The documents folder as the desktop's user-dirs.dirs names it, in the forms desktops write and
// those that must not be taken.
TEST(ConfigDir, DokumentenOrdnerNachDemDesktop) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path konfig =
      std::filesystem::temp_directory_path() / ("talvor-userdirs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(konfig);
  struct Fall {
    std::string inhalt, erwartet;
  };
  const Fall faelle[] = {
      {"# von xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       "/home/a/Dokumente"},
      {"XDG_DOCUMENTS_DIR=\"/daten/Papiere/\"\n", "/daten/Papiere"},
      {"  XDG_DOCUMENTS_DIR = \"$HOME/Mit Leerzeichen\"\n", "/home/a/Mit Leerzeichen"},
      // The home folder itself means the desktop keeps no documents folder.
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/home/a/Documents"},
      {"XDG_DOCUMENTS_DIR=\"relativ/weg\"\n", "/home/a/Documents"},
      {"XDG_DOCUMENTS_DIRX=\"$HOME/Falsch\"\n", "/home/a/Documents"},
      {"", "/home/a/Documents"},
  };
  for (const Fall& f : faelle) {
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // the lookup reads it. Each round truncates the one before.
    std::ofstream(konfig / "user-dirs.dirs") << f.inhalt;
    EnvLookup env = [&](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? konfig.string() : n == "HOME" ? "/home/a" : std::string();
    };
    EXPECT_EQ(userDocumentsDir(env), f.erwartet) << f.inhalt;
  }
  std::filesystem::remove(konfig / "user-dirs.dirs");
  // With no file the fallback is HOME plus Documents, and HOME's trailing slash is not doubled.
  EXPECT_EQ(userDocumentsDir([&](std::string_view n) {
              return n == "XDG_CONFIG_HOME" ? konfig.string() : n == "HOME" ? "/home/a/" : "";
            }),
            "/home/a/Documents");
  EXPECT_EQ(userDocumentsDir([](std::string_view) { return std::string(); }), "");
  std::filesystem::remove_all(konfig);
}

}  // namespace
}  // namespace talvor::base
