// The train of the tick tests: "Zug 1" (Z1) with the locomotive "V 100" (L1, address 3), placed
// in block A facing end 1 at 50 cm, its locomotive's learned curve at 30 cm/s on step 10.
#pragma once

#include "project/file.h"
#include "project/kurven.h"

namespace talvor::server::testing {

inline void zugMitKurveAnlegen(project::File& p) {
  project::Loco l;
  l.ID = "L1";
  l.Name = "V 100";
  l.Address = 3;
  p.Locos.push_back(l);
  project::Train z;
  z.ID = "Z1";
  z.Name = "Zug 1";
  z.Locos.push_back(project::TrainVehicle{"L1", false});
  z.Placement = project::TrainPlacement{};
  z.Placement->BlockID = "A";
  z.Placement->ForwardEnd = 1;
  z.Placement->PosCm = 50;
  p.Trains.push_back(z);
  project::TrainLearnedCurve c;
  c.CmPerS["10"] = 30;
  c.Samples["10"] = 2;
  project::LokKurveSetzen(&p, "L1", c);
}

}  // namespace talvor::server::testing
