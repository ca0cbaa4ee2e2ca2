// The client of the module bus behind a station: the inventory, each module's name and
// firmware, the booster outputs and measurements and the speed gate's settings.
//
// Every operation is one or more requests to the station, which answers for its modules; the
// command names the operation and the first payload byte is, as a rule, the module's address.
// The client keeps no state: it is a request function and a time-out, used by any number of
// tasks at once. A failed request is never repeated here; resends and BUSY belong to the
// request function. Operations that take an address check it first and send nothing when it
// lies outside 1…63.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "dravo/packet.h"
#include "sirdal/dravobus/records.h"

namespace talvor::sirdal::dravobus {

inline constexpr uint8_t kCmdInventar = 0xA0;
inline constexpr uint8_t kCmdName = 0xA3;
inline constexpr uint8_t kCmdVersion = 0x8F;
inline constexpr uint8_t kCmdBoosterStatus = 0x91;
inline constexpr uint8_t kCmdBoosterMesswerte = 0x92;
inline constexpr uint8_t kCmdTachrinKonfig = 0x9E;
inline constexpr uint8_t kCmdKanaele = 0x90;
inline constexpr uint8_t kCmdBoosterKonfig = 0x93;
inline constexpr uint8_t kCmdBoosterKonfigSchreiben = 0x94;
inline constexpr uint8_t kCmdGleisProtokolle = 0x97;
inline constexpr uint8_t kCmdVersorgung = 0x98;
inline constexpr uint8_t kCmdTachrinEinstellen = 0x9B;
inline constexpr uint8_t kCmdTachrinMessen = 0x9C;
inline constexpr uint8_t kCmdNameSchreiben = 0xA2;
inline constexpr uint8_t kCmdTempKalibrieren = 0x8E;
inline constexpr uint8_t kCmdAdresseVergeben = 0x95;
inline constexpr size_t kModulnameMax = 16;

// A booster configuration as the browser writes it.
struct BoosterConfigCommand {
  int64_t Address = 0;
  int64_t Sensitivity = 0;
  int64_t ShutdownSeconds = 0;
  bool AutomaticStart = false;
  bool RailCom = false;
  std::optional<int64_t> MaxCurrentRaw{};
};

// The outputs of one booster; non-zero means on.
struct ChannelCommand {
  int64_t Address = 0;
  int64_t ChannelA = 0;
  int64_t ChannelB = 0;
};

struct ModuleNameCommand {
  int64_t Address = 0;
  std::string Name{};
};

// What a booster reported after its temperature calibration.
struct TempCalResult {
  bool Gemeldet = false;
  bool WarAnA = false;
  bool WarAnB = false;
};

// One request to the station (host, port, transport, command, payload, time-out): the answer
// packet; a packet without error is the command's acknowledgement.
using Requester = std::function<base::Result<dravo::Packet>(
    const std::string& host, int port, const std::string& transport, uint8_t cmd,
    std::span<const uint8_t> payload, base::Duration timeout)>;

// The station that hosts the bus.
struct Endpoint {
  std::string Host{};
  int Port = 0;
  std::string Transport{};
};

class Client {
 public:
  // Without a request function the device protocol's one-shot request is used.
  explicit Client(Requester request = {}, base::Duration timeout = dravo::kStandardTimeout,
                  base::Clock& uhr = base::realClock());

  base::Result<std::vector<Module>> ModuleFlags(const Endpoint& ep) const;
  base::Result<State> LoadInventory(const Endpoint& ep, const std::string& interfaceID) const;
  base::Result<void> RefreshBoosters(const Endpoint& ep, State* state) const;
  base::Result<std::optional<TachrinData>> ReadTachrinConfig(const Endpoint& ep,
                                                             int64_t address) const;
  void readModuleDetails(const Endpoint& ep, Module& m) const;

  // --- One module's settings and the maintenance commands (befehle.cpp) ---
  // Every one checks the address first and sends nothing for one outside 1…63.
  base::Result<BoosterConfig> ReadBoosterConfig(const Endpoint& ep, int64_t address) const;
  base::Result<void> SetBoosterConfig(const Endpoint& ep, const BoosterConfigCommand& c) const;
  base::Result<void> SetBoosterChannels(const Endpoint& ep, const ChannelCommand& c) const;
  // The outputs (A, B) of one booster, picked from the status of all.
  base::Result<std::pair<int64_t, int64_t>> BoosterKanaele(const Endpoint& ep,
                                                           int64_t address) const;
  base::Result<std::pair<uint8_t, uint8_t>> BoosterTrackProtConfig(const Endpoint& ep,
                                                                   int64_t address) const;
  base::Result<void> SetBoosterTrackProtConfig(const Endpoint& ep, int64_t address,
                                               uint8_t protokolle, uint8_t optionen) const;
  base::Result<std::pair<uint8_t, uint8_t>> BoosterPowerConfig(const Endpoint& ep,
                                                               int64_t address) const;
  base::Result<void> SetBoosterPowerConfig(const Endpoint& ep, int64_t address, uint8_t erstes,
                                           uint8_t zweites) const;
  // Whether the module at the address runs its application again (after a firmware transfer).
  base::Result<bool> AnwendungsBeweis(const Endpoint& ep, int64_t address) const;
  base::Result<void> SetTachrinSettings(const Endpoint& ep, int64_t address, uint16_t scaleX10,
                                        uint8_t language, bool laenge, bool toleranz) const;
  base::Result<void> SetTachrinActive(const Endpoint& ep, int64_t address, bool an) const;
  // The name as stored (trimmed); always over TCP.
  base::Result<std::string> SetModuleName(const Endpoint& ep, const ModuleNameCommand& c) const;
  base::Result<TempCalResult> CalibrateBoosterTemperature(const Endpoint& ep,
                                                          int64_t address) const;
  // Gives the module waiting in programming mode the address.
  base::Result<void> AssignModuleAddress(const Endpoint& ep, int64_t address) const;

  base::Result<dravo::Packet> anfrage(const Endpoint& ep, uint8_t cmd,
                                      std::span<const uint8_t> payload) const;
  base::Duration timeout() const { return timeout_; }

 private:
  Requester request_;
  base::Duration timeout_;
  base::Clock* uhr_;
};

// How the server finds the bus of a station: the first driver of the device that offers this
// and returns a client.
class BusHost {
 public:
  virtual ~BusHost() = default;
  virtual std::shared_ptr<const Client> BusClient() const = 0;
};

// --- Parsers and rules, pure ---

base::Result<std::vector<Module>> ParseModules(std::span<const uint8_t> payload);
base::Result<std::string> ParseModuleName(std::span<const uint8_t> payload);
base::Result<BoosterConfig> ParseBoosterConfig(std::span<const uint8_t> payload, int64_t address);
// The payload of 0x94 after the checks.
base::Result<std::vector<uint8_t>> boosterConfigNutzlast(const BoosterConfigCommand& c);
struct Version {
  std::string text;
  bool bootloader = false;
};
base::Result<Version> ParseModuleVersion(std::span<const uint8_t> payload, int64_t address);
base::Result<void> ApplyBoosterStatus(std::vector<Module>& modules,
                                      std::span<const uint8_t> payload);
base::Result<void> ApplyBoosterDiagnostics(std::vector<Module>& modules,
                                           std::span<const uint8_t> payload,
                                           const std::string& uhrzeit);
std::string BoosterChannelLabel(int64_t state);
bool TempCalSupported(const Module& m);
base::Result<void> validateAddress(int64_t address);
std::optional<std::pair<int, int>> firmwareMajorMinor(std::string_view text);
// Decimal rounding, halves away from zero.
double round(int decimals, double value);

}  // namespace talvor::sirdal::dravobus
