// The per-machine configuration folder and the environment lookup it reads.
//
// userConfigDir() follows the platform's rule for the user's configuration folder: on Linux
// $XDG_CONFIG_HOME when set (it must be absolute), else $HOME/.config; empty when neither is
// usable. configDir() is the program's own folder "Dravo-TALVOR" inside it, empty when the
// user's folder is unknown; every per-machine settings file lives there. Nothing is created.
//
// userDocumentsDir() is the desktop's documents folder: on Linux the entry XDG_DOCUMENTS_DIR of
// user-dirs.dirs in the user's configuration folder (a path below $HOME written "$HOME/…", or an
// absolute one), else "$HOME/Documents"; empty when the home folder is unknown. An entry that
// names the home folder itself means "no documents folder" and counts as none.
//
// Callers that must be testable take an EnvLookup; getEnv reads the real process environment.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace talvor::base {

// Returns the variable's value, or "" when it is not set (as Go's os.Getenv does).
using EnvLookup = std::function<std::string(std::string_view name)>;

std::string getEnv(std::string_view name);

inline constexpr std::string_view kConfigFolderName = "Dravo-TALVOR";

std::string userConfigDir(const EnvLookup& env = getEnv);
std::string configDir(const EnvLookup& env = getEnv);
std::string userDocumentsDir(const EnvLookup& env = getEnv);

}  // namespace talvor::base
