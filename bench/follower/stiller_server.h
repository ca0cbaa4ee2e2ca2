// The surroundings of a server in the follower benchmarks: no environment, no process log, no
// project to load.
#pragma once

#include <functional>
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

// `n` trains T0 … T(n−1) ("Zug k", 60 cm) of two DCC locomotives each (L2k and L2k+1, "Lok i",
// addresses i + 1), placed facing end 1 at 80 cm in block `block(k)`.
inline void zweiLokZuege(project::File& f, int n, const std::function<std::string(int)>& block) {
  for (int i = 0; i < 2 * n; ++i) {
    project::Loco l;
    l.ID = "L" + std::to_string(i);
    l.Name = "Lok " + std::to_string(i);
    l.Address = i + 1;
    l.Protocol = "dcc";
    f.Locos.push_back(l);
  }
  for (int k = 0; k < n; ++k) {
    project::Train t;
    t.ID = "T" + std::to_string(k);
    t.Name = "Zug " + std::to_string(k);
    t.LenCm = 60;
    t.Locos = {project::TrainVehicle{"L" + std::to_string(2 * k), false},
               project::TrainVehicle{"L" + std::to_string(2 * k + 1), false}};
    project::TrainPlacement p;
    p.BlockID = block(k);
    p.ForwardEnd = 1;
    p.PosCm = 80;
    t.Placement = p;
    f.Trains.push_back(t);
  }
}

}  // namespace talvor::server
