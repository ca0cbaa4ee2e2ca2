// The project's vehicles, trains and train types as they stand in the project file.
//
// Plain records; each member carries its JSON key in vehicles.cpp's field tables. Members the
// file marks "omitted when empty" vanish when false, 0, "" or an empty table; optional members
// (std::optional) are written whenever present, even when they hold 0 or false. Lists and
// tables know null from empty: one read from a file without the key stays null and is written
// "null" until normalisation fills it.
//
// Invariants such as "every locomotive has its lists" are kept by normalisation, not here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "project/stufentabelle.h"

namespace talvor::project {

struct LocoBrake {
  bool PerDirection = false;
  int64_t ForwardPct = 0;
  int64_t ReversePct = 0;
  double OffsetFwdCm = 0;
  double OffsetRevCm = 0;
  double VorhaltS = 0;  // older brake lead; normalisation clears it
};
TALVOR_JSON_DECLARE(LocoBrake);

// Model speeds in tenths of prototype km/h, entry i for speed step i+1; 0 or less is no value.
struct LocoSpeedCurve {
  bool PerDirection = false;
  json::List<int64_t> Forward;
  json::List<int64_t> Reverse{};
  std::string Quelle;
};
TALVOR_JSON_DECLARE(LocoSpeedCurve);

struct LocoFunction {
  int64_t F = 0;
  std::string Name{};
  std::string Mode{};
  std::string Icon{};
};
TALVOR_JSON_DECLARE(LocoFunction);

struct LocoCV {
  int64_t CV = 0;
  int64_t Index = 0;
  int64_t Value = 0;
  int64_t ReadAt = 0;  // milliseconds since 1970 UTC
};
TALVOR_JSON_DECLARE(LocoCV);

struct MfxCell {
  int64_t CV = 0;
  int64_t Index = 0;
  int64_t Value = 0;
};
TALVOR_JSON_DECLARE(MfxCell);

struct MfxConfigSnapshot {
  std::string ReadAt;
  json::List<MfxCell> Cells;
  std::string DecoderUID;
};
TALVOR_JSON_DECLARE(MfxConfigSnapshot);

struct Loco {
  std::string ID;
  std::string Name;
  std::string Class;
  std::string Number;
  std::string Type;
  std::string Image;
  int64_t ImageID = 0;
  std::string ImageOwner;
  bool ImageLocked = false;
  double LengthCm = 0;
  double FrontOffset = 0;
  double RearOffset = 0;
  int64_t Address = 0;
  std::string Protocol;
  int64_t SpeedSteps = 0;
  std::string Interface;
  std::string DecoderUID;
  std::string Decoder;
  std::string Description;
  int64_t LokID = 0;
  std::string RailCom;
  int64_t RailComAddress = 0;
  json::List<std::string> DbAus;
  double AccelS = 0;
  double DecelS = 0;
  int64_t WartungTage = 0;
  int64_t WartungMeter = 0;
  int64_t WartungSekunden = 0;
  int64_t AccelMs = 0;  // older form, milliseconds per step; moved into AccelS on load
  int64_t DecelMs = 0;
  LocoBrake Brake;
  LocoSpeedCurve SpeedCurve;
  json::List<LocoFunction> Functions;
  json::List<LocoCV> CVs;
  json::Value Options;
  std::optional<MfxConfigSnapshot> MfxConfig;
};
TALVOR_JSON_DECLARE(Loco);

struct Wagon {
  std::string ID;
  std::string Name;
  std::string Class;
  std::string Number;
  std::string Description;
  std::string Type;
  std::string Image;
  int64_t ImageID = 0;
  std::string ImageOwner;
  bool ImageLocked = false;
  int64_t LokID = 0;
  int64_t Address = 0;
  std::string Protocol;
  int64_t SpeedSteps = 0;
  int64_t FixedStep = 0;
  std::string Interface;
  double LengthCm = 0;
  bool MeldetBelegt = false;
  double FrontOffset = 0;
  double RearOffset = 0;
  json::List<LocoFunction> Functions;
  json::List<LocoCV> CVs;
  json::List<std::string> DbAus;
  json::Value Options;
};
TALVOR_JSON_DECLARE(Wagon);

struct TrainVehicle {
  std::string ID;
  bool Rev = false;
};
TALVOR_JSON_DECLARE(TrainVehicle);

struct TrainPlacement {
  std::string BlockID;
  std::optional<double> HeadW{};
  int64_t Dir = 0;
  bool Push = false;
  std::optional<int64_t> Orient{};
  std::string FromBlock{};
  std::optional<double> PosCm{};
  std::optional<int64_t> ForwardEnd{};
  int64_t ParkedAt = 0;  // milliseconds since 1970 UTC; 0 when not parked
  std::string HomeBlockID{};
  std::optional<bool> Melded{};
  friend bool operator==(const TrainPlacement&, const TrainPlacement&) = default;
};
TALVOR_JSON_DECLARE(TrainPlacement);

// The latest speeds (cm/s) of one step measured over whole blocks, at most three each way.
struct BlockBeleg {
  json::List<double> Vor;
  json::List<double> Rueck;
};
TALVOR_JSON_DECLARE(BlockBeleg);

// The identity of one curve object, never handed to another: a new object, a copy and an object
// assigned or moved onto each draw a fresh number, so a cache keyed by it cannot answer for a
// later curve that happens to live where a freed one lived. Comparisons of content ignore it.
class KurvenIdentitaet {
 public:
  KurvenIdentitaet() : n_(naechste()) {}
  KurvenIdentitaet(const KurvenIdentitaet&) : n_(naechste()) {}
  KurvenIdentitaet& operator=(const KurvenIdentitaet&) {
    n_ = naechste();
    return *this;
  }
  uint64_t wert() const { return n_; }
  void erneuern() { n_ = naechste(); }
  friend bool operator==(const KurvenIdentitaet&, const KurvenIdentitaet&) { return true; }

 private:
  static uint64_t naechste();
  uint64_t n_;
};

struct TrainLearnedCurve {
  StufenTabelle<double> CmPerS{};
  StufenTabelle<int64_t> Samples{};
  json::Map<std::string, StufenTabelle<double>> Hops{};
  json::Map<std::string, StufenTabelle<int64_t>> HopSamples{};
  int64_t Steps = 0;
  double VmaxKmh = 0;
  double ScaleDen = 0;
  StufenTabelle<bool> Uebernommen{};
  std::string UebernommenVon{};
  StufenTabelle<int64_t> MessRichtung{};  // bits: 1 forward, 2 backward
  StufenTabelle<std::optional<BlockBeleg>> BlockBelege{};
  StufenTabelle<bool> Hand{};
  int64_t EinmessPlan = 0;
  std::optional<bool> Einlernen{};
  // Not stored: what the driving-curve cache keys this object by.
  KurvenIdentitaet Kennung{};
};
TALVOR_JSON_DECLARE(TrainLearnedCurve);

struct Train {
  std::string ID;
  std::string Name;
  std::string Gattung;
  std::string Kind;
  std::string Color;
  double BodyLenCm = 0;
  bool BodyMeldet = false;
  double LenCm = 0;
  std::string Zuglast;
  double WeightT = 0;
  double SpeedKmh = 0;
  bool Wendezug = false;
  bool IsCleaner = false;
  bool CleanerYield = false;
  std::optional<bool> AltEinlernen;  // older per-train learn switch
  json::List<TrainVehicle> Locos;
  json::List<TrainVehicle> Wagons;
  json::List<std::string> Reihung;
  std::optional<TrainPlacement> Placement;
  std::optional<TrainLearnedCurve> AltKurve;  // older per-train learned curve
  json::Value Options;
};
TALVOR_JSON_DECLARE(Train);

struct Gattung {
  std::string Key;
  std::string Name;
  std::string Color{};
  int64_t Lookahead = 0;
  std::string Bahnsteig{};
};
TALVOR_JSON_DECLARE(Gattung);

}  // namespace talvor::project
