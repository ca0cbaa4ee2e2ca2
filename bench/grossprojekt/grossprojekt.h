// The large benchmark project: 5,000 track pieces as the program saves a plan (50 rows of 100
// pieces, each row one line of straights with a right-hand turnout on every 10th piece and a
// block with two sensors on every 10th piece between them, cut off by separators: 500
// turnouts, 500 blocks "B0" … "B499", 1,000 sensors), 2 interfaces, 300 locomotives with 16
// functions and 20 CVs each and learned curves, 200 wagons, 200 trains placed in the blocks
// "B0" … "B199", a position for every turnout. Shared by the benchmarks and the generator of
// scripts/bench-http.sh.
#pragma once

#include <string>

#include "project/file.h"
#include "project/kurven.h"

namespace talvor::project {

// The plan's shape, for the benchmarks and the test that reads its driving map.
inline constexpr int kGrossReihen = 50;
inline constexpr int kGrossSpalten = 100;
inline constexpr int kGrossStuecke = kGrossReihen * kGrossSpalten;
inline constexpr int kGrossBloecke = kGrossStuecke / 10;
inline constexpr int kGrossWeichen = kGrossStuecke / 10;

// The piece at row r, column c (ids from 1); turnouts in columns 0, 10, …, blocks in 5, 15, ….
inline int grossStueck(int r, int c) { return r * kGrossSpalten + c + 1; }
// The block numbered k lies on the piece in row k / 10, column 10 · (k % 10) + 5; its sensors
// are "<module>.<contact>" of 16 contacts per module, the first 250 blocks on "if1", the rest on
// "if2".
inline std::string grossMelder(int k, int n) {
  return std::to_string(k % 250 / 8 + 1) + "." + std::to_string(k % 8 * 2 + n + 1);
}

inline File grossesProjekt() {
  File f = Default("bench", base::Time::fromUnix(1717236000));
  json::Value::Array insts, blocks, seps;
  for (int r = 0; r < kGrossReihen; ++r)
    for (int c = 0; c < kGrossSpalten; ++c) {
      const int id = grossStueck(r, c);
      json::Value::Object o{{"id", id}, {"px", c * 120.0}, {"py", r * 300.0}, {"rot", 0}};
      if (c % 10 == 0) {
        const int n = r * 10 + c / 10;
        o["type"] = "turnout_right";
        o["name"] = "W" + std::to_string(n);
        o["swAddr"] = n % 1000 + 1;
        o["swInterfaceId"] = n < kGrossWeichen / 2 ? "if1" : "if2";
      } else {
        o["type"] = "straight";
      }
      insts.push_back(std::move(o));
      if (c % 10 != 5) continue;
      const int k = r * 10 + c / 10;
      const std::string itf = k < kGrossBloecke / 2 ? "if1" : "if2";
      json::Value::Array sensoren;
      for (int n = 0; n < 2; ++n)
        sensoren.push_back(json::Value::Object{{"addr", grossMelder(k, n)}});
      blocks.push_back(json::Value::Object{
          {"id", "B" + std::to_string(k)},
          {"name", "Block " + std::to_string(k)},
          {"fbInterfaceId", itf},
          {"anchor", json::Value::Object{{"pieceId", id}, {"line", 0}, {"t", 0.5}}},
          {"sensors", std::move(sensoren)}});
      seps.push_back(json::Value::Object{
          {"id", "s" + std::to_string(2 * k)}, {"pieceId", id}, {"line", 0}, {"t", 0.02}});
      seps.push_back(json::Value::Object{
          {"id", "s" + std::to_string(2 * k + 1)}, {"pieceId", id}, {"line", 0}, {"t", 0.98}});
    }
  json::Value::Object& model = f.TrackPlan.Model.asObject();
  model["insts"] = std::move(insts);
  model["blocks"] = std::move(blocks);
  model["separators"] = std::move(seps);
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
  for (int r = 0; r < kGrossReihen; ++r)
    for (int c = 0; c < kGrossSpalten; c += 10)
      f.TurnoutPos[std::to_string(grossStueck(r, c))] = (r + c / 10) % 2;
  return f;
}

}  // namespace talvor::project
