// Small helpers of the switching-time, queue and display tests.
#pragma once

#include <string>
#include <string_view>

#include "follower/topo.h"
#include "server/log_ring.h"
#include "server/server.h"

namespace talvor::server::test {

inline follower::FollowerVia stellVia(std::string id, int64_t pos = 1, int64_t addr = 0) {
  follower::FollowerVia v;
  v.ID = std::move(id);
  v.Name = v.ID;
  v.Pos = pos;
  v.Addr = addr;
  return v;
}

// Sets the plan-wide switching time "weichenUmlaufS".
inline void umlaufSSetzen(Server& s, double sek) {
  base::MutexLock lock(s.mu);
  json::Value::Object settings;
  settings["weichenUmlaufS"] = json::Value(sek);
  json::Value::Object model;
  model["settings"] = json::Value(std::move(settings));
  s.project.TrackPlan.Model = json::Value(std::move(model));
}

inline bool imLog(Server& s, std::string_view text) {
  for (const std::string& z : s.logRing().zeilen())
    if (z.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace talvor::server::test
