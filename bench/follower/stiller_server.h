// The surroundings of a server in the follower benchmarks: no environment, no process log, no
// project to load.
#pragma once

#include <string>
#include <string_view>

#include "server/server.h"

namespace talvor::server {

inline ServerUmgebung stilleBenchUmgebung() {
  ServerUmgebung u;
  u.env = [](std::string_view) { return std::string(); };
  u.prozessLog = [](std::string_view) {};
  u.bau = baustandFuer("1.0.2", "dev");
  u.laden = [](std::string_view, base::Time) {
    return base::Result<project::File>(base::fail("kein Projekt"));
  };
  return u;
}

}  // namespace talvor::server
