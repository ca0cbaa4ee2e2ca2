#include "dravo/identity.h"

#include "base/format.h"
#include "base/json_record.h"
#include "dravo/packet.h"

namespace talvor::dravo {

using json::kOmitEmpty;

TALVOR_JSON_FIELDS(Device, TALVOR_FIELD(IP, "ip"), TALVOR_FIELD(Port, "port"),
                   TALVOR_FIELD(DeviceID, "deviceId"), TALVOR_FIELD(DeviceName, "deviceName"),
                   TALVOR_FIELD(NetworkName, "networkName", kOmitEmpty),
                   TALVOR_FIELD(Major, "major"), TALVOR_FIELD(Minor, "minor"),
                   TALVOR_FIELD(Patch, "patch"), TALVOR_FIELD(Version, "version"),
                   TALVOR_FIELD(Transport, "transport"), TALVOR_FIELD(Capabilities, "capabilities"),
                   TALVOR_FIELD(IsNV, "isNV"), TALVOR_FIELD(Bootloader, "bootloader", kOmitEmpty),
                   TALVOR_FIELD(GeraeteSeite, "geraeteSeite", kOmitEmpty));

TALVOR_JSON_FIELDS(DeviceVersion, TALVOR_FIELD(Type, "type"), TALVOR_FIELD(Version, "version"),
                   TALVOR_FIELD(Bootloader, "bootloader"));

namespace {

constexpr uint8_t kBootloaderMajor = 255;
constexpr base::Duration kVersionTimeout = 1200ms;

std::string bootloaderText(int major, int minor) {
  return base::sprintf("Bootloader %02d.%02d", major, minor);
}

}  // namespace

std::optional<Device> parseVersionACK(std::string_view ip, int port, std::string_view raw,
                                      std::string_view transport) {
  if (raw.size() < 7 || static_cast<uint8_t>(raw[0]) != kACK ||
      static_cast<uint8_t>(raw[1]) != kCmdGetVersion)
    return std::nullopt;
  const int type = static_cast<uint8_t>(raw[3]);
  const int major = static_cast<uint8_t>(raw[4]);
  const int minor = static_cast<uint8_t>(raw[5]);
  const int patch = static_cast<uint8_t>(raw[6]);
  Device d;
  d.IP = std::string(ip);
  d.Port = port;
  d.Transport = std::string(transport);
  d.DeviceID = type;
  d.Major = major;
  d.Minor = minor;
  d.Patch = patch;
  d.Capabilities = CapabilitiesFor(type);
  if (major == kBootloaderMajor) {
    d.DeviceName = DeviceName(type, 0);
    d.Version = bootloaderText(minor, patch);
    d.Bootloader = true;
    return d;
  }
  d.DeviceName = DeviceName(type, major);
  d.Version = base::sprintf("v%02d.%02d.%02d", major, minor, patch);
  d.IsNV = type == kennung::kTypS88 && major >= 6;
  d.GeraeteSeite = GeraeteSeite(type, d.Version, ip);
  return d;
}

base::Result<DeviceVersion> ReadDeviceVersionPort(std::string_view host, int port,
                                                  base::Duration timeout, net::Network& net) {
  if (timeout.count() <= 0) timeout = kVersionTimeout;
  auto p = RequestUDP(host, port, kCmdGetVersion, {}, timeout, net);
  if (!p) return base::fail(p.error());
  const json::Bytes& b = p->Payload;
  if (b.size() < 4)
    return base::fail(base::sprintf("Versions-Antwort zu kurz (%d Byte)", b.size()));
  DeviceVersion v;
  v.Type = b[0];
  if (b[1] == kBootloaderMajor) {
    v.Version = bootloaderText(b[2], b[3]);
    v.Bootloader = true;
  } else {
    v.Version = base::sprintf("%02d.%02d.%02d", int{b[1]}, int{b[2]}, int{b[3]});
  }
  return v;
}

}  // namespace talvor::dravo
