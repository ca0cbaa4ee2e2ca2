// Firmware for the devices: the Intel HEX reader, flashing an AVR application through the
// device's bootloader (the HEX path), and checking and sending an ESP32 application image to a
// network edition (the ESP32 path). Both paths talk to the bootloader port with the one-shot
// request of packet.h, through the network passed in, whose clock also times every wait.
//
// Nothing that writes reaches a device before every check a path makes has passed: a wrong
// file, a wrong device type or a network edition on the HEX path leaves the device untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/net/network.h"
#include "dravo/identity.h"

namespace talvor::dravo {

// Percent, phase and status of a running update; may be empty.
using FwFortschritt =
    std::function<void(int percent, const std::string& phase, const std::string& status)>;

// The application area the HEX path writes: 0x0000–0xDFFF, in blocks of 256 bytes.
inline constexpr int kHexAbbildGroesse = 0xE000;
inline constexpr int kHexBlock = 256;

inline constexpr uint8_t kCmdFwSchreiben = 0xFA;
inline constexpr uint8_t kCmdFwAbschluss = 0xFB;
inline constexpr uint8_t kCmdNVKennung = 0x0E;
inline constexpr uint8_t kNVKennung = 0x1A;

struct HexAbbild {
  std::string bild;        // the image, 0xFF where no record wrote
  int64_t datenBytes = 0;  // bytes the data records placed
};

// The non-empty lines of a HEX text, trimmed (so CR LF works), with their numbers counted
// from 1, empty lines included.
struct HexZeile {
  int nr = 0;
  std::string_view text;
};
std::vector<HexZeile> hexZeilen(std::string_view text);

// The sized form: the image starts at address 0; records beyond it are skipped.
base::Result<HexAbbild> ParseIntelHexImageSized(std::string_view text, int64_t groesse);
// The window form: the image's first byte stands for the flash address `basis`; data outside
// the window fail.
base::Result<HexAbbild> ParseIntelHexImageWindow(std::string_view text, int64_t basis,
                                                 int64_t groesse);

// CRC-16/XMODEM (polynomial 0x1021, start 0, no reflection, no final XOR).
uint16_t crc16Xmodem(std::string_view daten);

// One bootloader command: up to 3 attempts of 800 ms each; a NACK ends at once.
base::Result<void> fwRequest(const base::Context& ctx, std::string_view host, int port,
                             uint8_t cmd, std::span<const uint8_t> payload,
                             net::Network& net = net::realNetwork());

// The refusal of the HEX path for the network editions; none for anything else.
std::optional<base::Error> atmegaWegGesperrt(uint8_t type, std::string_view version,
                                             bool bootloader);

// The HEX path. An expected type of 0 accepts any. On success the device's report after the
// update; a failure after the update (still in the bootloader) carries that report as its
// detail (err.as<DeviceVersion>()).
base::Result<DeviceVersion> flashFirmware(const base::Context& ctx, std::string_view host,
                                          int port, uint8_t erwartetTyp, std::string_view hex,
                                          const FwFortschritt& fortschritt,
                                          net::Network& net = net::realNetwork());

// --- ESP32 path ---

inline constexpr int64_t kEspMin = 262144;
inline constexpr int64_t kEspMax = 8388608;
inline constexpr int kEspSeite = 1400;

struct EspAppInfo {
  std::string projekt;
  std::string version;
  std::string idf;
  std::string datum;
};

// Size and first byte.
base::Result<void> PruefeEspAbbild(std::string_view bild);
// The application descriptor's texts.
base::Result<EspAppInfo> LiesEspAppInfo(std::string_view bild);
// Both, then the product (letter case aside, when one is expected) and a version.
base::Result<EspAppInfo> PruefeEspAbbildFuer(std::string_view bild, std::string_view produkt);

enum class NVAuskunft { bestaetigt = 0, anderes = 1, keine = 2 };
struct NVAntwort {
  NVAuskunft auskunft = NVAuskunft::keine;
  uint8_t code = 0;
  std::optional<base::Error> fehler;
};
// Command 0x0E; a time-out of 0 or less means 1.2 s.
NVAntwort BestaetigeNVLive(std::string_view host, int port, base::Duration timeout,
                           net::Network& net = net::realNetwork());

// Same version: trimmed, one leading "v" off, the same number of dotted numbers, all equal.
bool versionenGleich(std::string_view a, std::string_view b);

// The ESP32 path; results as flashFirmware.
base::Result<DeviceVersion> flashESP32(const base::Context& ctx, std::string_view host, int port,
                                       uint8_t erwartetTyp, std::string_view produkt,
                                       const FwFortschritt& fortschritt, std::string_view bild,
                                       net::Network& net = net::realNetwork());

}  // namespace talvor::dravo
