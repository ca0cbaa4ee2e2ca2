// The records of the module bus behind a station: the module table, one module with its
// booster and speed-gate data, and the bus state of one interface.
//
// The table is built once and only read; DefinitionFor hands out a copy whose capability list
// the caller may change. A State and its modules belong to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace talvor::sirdal::dravobus {

inline constexpr int kTypTachrin = 5;
inline constexpr int kTypBooster = 3;
inline constexpr int kTypBoosterMaxi = 6;
inline constexpr int kTypBoosterMaxiPlus = 7;

struct Definition {
  int Type = 0;
  std::string Name{};
  std::string Kind{};
  bool Booster = false;
  bool BoosterConfigurable = false;
  double MaxCurrentA = 0;
  std::vector<std::string> Capabilities{};
};

// The row of the type, or the fallback row of an unknown module ("unknown").
Definition DefinitionFor(int type);

// The last read booster configuration; filled by the configuration commands.
struct BoosterConfig {
  int64_t Sensitivity = 0;
  int64_t ShutdownSeconds = 0;
  bool AutomaticStart = false;
  bool RailCom = false;
  std::optional<int64_t> MaxCurrentRaw{};
  std::optional<double> MaxCurrentA{};
  std::string Updated{};
};
TALVOR_JSON_DECLARE(BoosterConfig);

struct BoosterData {
  int64_t ChannelA = 0;  // 0 off, 1 on, 2 short circuit
  int64_t ChannelB = 0;
  double VoltageV = 0;
  double CurrentA = 0;
  double CurrentB = 0;
  double Temperature = 0;
  double MaxCurrentA = 0;
  std::string Updated{};  // HH:MM:SS local
  std::optional<BoosterConfig> Config{};
};
TALVOR_JSON_DECLARE(BoosterData);

struct TachrinData {
  int64_t ScaleX10 = 0;
  int64_t Language = 0;
  bool LenActive = false;
  bool TolActive = false;
  bool Active = false;
  int64_t Speed = 0;
  int64_t SpeedRawMMS = 0;
  int64_t LengthMM = 0;
  int64_t Tolerance = 0;
  bool InProgress = false;
  bool SensorLeft = false;
  bool SensorRight = false;
  int64_t UpdatedMs = 0;
};
TALVOR_JSON_DECLARE(TachrinData);

struct Module {
  int64_t Address = 0;
  int64_t Type = 0;
  std::string TypeName{};
  std::string Kind{};
  std::string Name{};
  std::string Firmware{};
  bool Bootloader = false;
  bool WaitingForAddress = false;
  json::List<std::string> Capabilities{};
  bool BoosterConfigurable = false;
  std::optional<BoosterData> Booster{};
  std::optional<TachrinData> Tachrin{};
  std::string Error{};
};
TALVOR_JSON_DECLARE(Module);

struct State {
  std::string InterfaceID{};
  base::Time Updated{};
  json::List<Module> Modules{};
  std::string Error{};
  // The inventory found boosters whose outputs were not read yet; never serialised.
  bool KanaeleUngelesen = false;
};
TALVOR_JSON_DECLARE(State);

}  // namespace talvor::sirdal::dravobus
