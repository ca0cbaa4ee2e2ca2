// Who a device is: the GetVersion answer, the found-device record of every make, and the
// model rules of dravo/kennung/kennung.h (shared with the project's normalisation).
//
// GetVersion (command 0x0F, empty payload) is answered by the firmware on the device-protocol
// port and by the bootloader on port 11090, which reports major 255. Its ACK carries type,
// major, minor and patch (in the bootloader: 255, bootloader major and minor).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/net/network.h"
#include "base/time.h"
#include "dravo/kennung/kennung.h"

namespace talvor::dravo {

using kennung::CapabilitiesFor;
using kennung::DeviceName;
using kennung::FirmwareHauptzahl;
using kennung::GeraeteSeite;
using kennung::PravikVortellNV;
using kennung::S88VortellNV;
using kennung::Weboberflaeche;

// One device found by discovery or probing, of any make.
struct Device {
  std::string IP;  // as found, no port
  int64_t Port = 0;
  int64_t DeviceID = 0;
  std::string DeviceName;
  std::string NetworkName;  // from the device's network settings; left out when empty
  int64_t Major = 0;        // 255 in the bootloader
  int64_t Minor = 0;
  int64_t Patch = 0;
  std::string Version;    // "v06.02.01", in the bootloader "Bootloader 01.04"
  std::string Transport;  // "udp" or "tcp"
  json::List<std::string> Capabilities;
  bool IsNV = false;  // S88 network edition (type 10 from major 6)
  bool Bootloader = false;
  std::string GeraeteSeite;
};
TALVOR_JSON_DECLARE(Device);

// A version query's answer as the firmware paths report it.
struct DeviceVersion {
  uint8_t Type = 0;
  std::string Version;  // "06.02.01", in the bootloader "Bootloader 01.04"
  bool Bootloader = false;
};
TALVOR_JSON_DECLARE(DeviceVersion);

// The found device from a raw GetVersion answer (at least 7 bytes, ACK, command 0x0F); none for
// anything else. IP, port and transport are the caller's.
std::optional<Device> parseVersionACK(std::string_view ip, int port, std::string_view raw,
                                      std::string_view transport);

// GetVersion over UDP to host:port; a time-out of 0 or less means 1.2 s. A payload shorter
// than 4 bytes fails with "Versions-Antwort zu kurz (%d Byte)".
base::Result<DeviceVersion> ReadDeviceVersionPort(std::string_view host, int port,
                                                  base::Duration timeout,
                                                  net::Network& net = net::realNetwork());

}  // namespace talvor::dravo
