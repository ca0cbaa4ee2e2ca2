#include "base/config_dir.h"

#include <gtest/gtest.h>

namespace talvor::base {
namespace {

TEST(ConfigDir, Regeln) {
  struct Fall {
    std::string xdg, home, user, config;
  };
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

}  // namespace
}  // namespace talvor::base
