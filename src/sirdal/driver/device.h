// The target of every driver call and the commands that pass through the contract.
//
// A Device is made anew for each call from a configured interface and passed by value; no
// operation changes it. Its options are an immutable copy shared between the devices made from
// one interface state, so nothing a driver holds points into the project.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace talvor::sirdal::driver {

// Device types.
inline constexpr int64_t kProduktOstrel = 3;
inline constexpr int64_t kProduktPravik = 9;
inline constexpr int64_t kProduktS88 = 10;
inline constexpr int64_t kProduktCS3 = 99;
inline constexpr int64_t kProduktECoS = 101;
inline constexpr int64_t kProduktLenz = 108;
inline constexpr int64_t kProduktZ21 = 122;
inline constexpr int64_t kProduktSim = 20736;

// The Dravo devices' port when a device gives none (0 or less).
inline constexpr int64_t kDravoStandardPort = 11092;

struct Device {
  std::string ID{};
  int64_t ProductID = 0;
  std::string Host{};  // as configured, not trimmed
  int64_t Port = 0;
  std::string Firmware{};
  std::string Transport{};  // "udp", "tcp", "sim" or the configured word
  std::vector<std::string> Capabilities{};
  bool RxWatchdog = false;
  int64_t RxWatchdogSec = 0;
  // The interface's free options (a JSON object or null); read-only, never null.
  std::shared_ptr<const json::Value> Options = std::make_shared<const json::Value>();
  std::vector<int64_t> FeedbackModules{};
};

struct LocoCommand {
  int64_t Address = 0;
  std::string Protocol{};
  int64_t SpeedSteps = 0;
  int64_t Speed = 0;
  std::string Direction{};  // "forward" or "reverse"
  bool Emergency = false;
};

struct FunctionCommand {
  int64_t Address = 0;
  std::string Protocol{};
  int64_t SpeedSteps = 0;
  int64_t Function = 0;
  bool Active = false;
};

struct AccessoryCommand {
  int64_t Address = 0;
  std::string Protocol{};  // "dcc" or "motorola"
  int64_t State = 0;
  bool Active = false;
  bool Extended = false;
};

struct CVReadCommand {
  int64_t Address = 0;
  std::string Protocol{};
  int64_t SpeedSteps = 0;
  int64_t CV = 0;  // 1-based
};

struct CVWriteCommand {
  int64_t Address = 0;
  std::string Protocol{};
  int64_t SpeedSteps = 0;
  int64_t CV = 0;
  int64_t Value = 0;  // 0–255
  int64_t Index = 0;  // 0 when the CV is not indexed
};

struct AccessoryCVCommand {
  int64_t Address = 0;
  std::string Protocol{};
  int64_t CV = 0;
  int64_t Value = 0;
};

// One request of the device protocol: host, port, transport, command byte, payload, time-out;
// the answer's payload or the error.
using Requester = std::function<base::Result<std::vector<uint8_t>>(
    const std::string& host, int64_t port, const std::string& transport, uint8_t command,
    const std::vector<uint8_t>& payload, base::Duration timeout)>;

// True when the protocol, trimmed and in any case, is "analog".
bool IstAnalog(std::string_view protocol);

}  // namespace talvor::sirdal::driver
