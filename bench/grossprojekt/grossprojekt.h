// The large benchmark project: 5,000 track pieces, 2 interfaces, 300 locomotives with 16
// functions and 20 CVs each and learned curves, 200 wagons, 200 trains with their placements,
// 2,000 turnout positions. Shared by the benchmarks and the generator of scripts/bench-http.sh.
#pragma once

#include <string>

#include "project/file.h"
#include "project/kurven.h"

namespace talvor::project {

inline File grossesProjekt() {
  File f = Default("bench", base::Time::fromUnix(1717236000));
  json::Value::Array insts;
  for (int i = 0; i < 5000; ++i)
    insts.push_back(
        json::Value::Object{{"uid", i},
                            {"typ", i % 7 == 0 ? "weiche" : "gerade"},
                            {"x", i * 12.5},
                            {"y", (i % 50) * 3.25},
                            {"rot", (i % 12) * 30},
                            {"layer", "zeichnen"},
                            {"addr", json::Value::Object{{"itf", "if1"}, {"nr", i % 2048}}}});
  f.TrackPlan.Model.asObject()["insts"] = std::move(insts);
  for (int i = 0; i < 2; ++i) {
    Interface itf;
    itf.ID = "if" + std::to_string(i + 1);
    itf.Name = "Zentrale " + std::to_string(i + 1);
    itf.DeviceID = 3;
    // Loopback: a program started with this project must not reach out to a real network.
    itf.Host = "127.0.0." + std::to_string(i + 2);
    f.Interfaces.push_back(itf);
  }
  for (int i = 0; i < 300; ++i) {
    Loco l;
    l.ID = "L" + std::to_string(i);
    l.Name = "Lok " + std::to_string(i);
    l.Address = i + 1;
    l.Protocol = i % 3 == 0 ? "mfx" : "dcc";
    l.LengthCm = 18.5 + i % 5;
    l.Interface = "if1";
    for (int fn = 0; fn < 16; ++fn)
      l.Functions.push_back(LocoFunction{fn, "F" + std::to_string(fn), "toggle", ""});
    for (int cv = 1; cv <= 20; ++cv) l.CVs.push_back(LocoCV{cv, 0, cv * 3, 0});
    f.Locos.push_back(std::move(l));
    TrainLearnedCurve k;
    for (int s = 1; s <= 28; ++s) {
      k.CmPerS[std::to_string(s)] = s * 1.37;
      k.Samples[std::to_string(s)] = 3;
    }
    f.Eingelernt["L" + std::to_string(i)] = std::move(k);
  }
  for (int i = 0; i < 200; ++i) {
    Wagon w;
    w.ID = "W" + std::to_string(i);
    w.Name = "Wagen " + std::to_string(i);
    w.LengthCm = 26.4;
    f.Wagons.push_back(std::move(w));
  }
  for (int i = 0; i < 200; ++i) {
    Train t;
    t.ID = "T" + std::to_string(i);
    t.Name = "Zug " + std::to_string(i);
    t.Locos.push_back(TrainVehicle{"L" + std::to_string(i), false});
    t.Wagons.push_back(TrainVehicle{"W" + std::to_string(i), false});
    TrainPlacement p;
    p.BlockID = "B" + std::to_string(i);
    p.PosCm = 12.5;
    t.Placement = p;
    f.Trains.push_back(std::move(t));
  }
  for (int i = 0; i < 2000; ++i) f.TurnoutPos["W" + std::to_string(i)] = i % 2;
  return f;
}

}  // namespace talvor::project
