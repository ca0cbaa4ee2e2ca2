// The station's CAN frames as they travel over TCP: fixed 13-byte blocks (29-bit identifier
// with priority, command, response bit and hash; DLC; eight data bytes), their builders, the
// cutting of a byte stream into frames, the member answer of a Ping, and the one-line
// description the protocol monitor shows.
//
// Everything here is pure over bytes. Every frame the driver sends has priority 0, response 0
// and the hash 0xBF48; received frames keep their hash.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvor::sirdal::drivers::cs3 {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline constexpr int kPort = 15731;
inline constexpr size_t kRahmenLaenge = 13;
inline constexpr uint16_t kHash = 0xBF48;

inline constexpr uint8_t kCmdSystem = 0x00;
inline constexpr uint8_t kCmdLocoSpeed = 0x04;
inline constexpr uint8_t kCmdLocoDirection = 0x05;
inline constexpr uint8_t kCmdLocoFunction = 0x06;
inline constexpr uint8_t kCmdReadConfig = 0x07;
inline constexpr uint8_t kCmdWriteConfig = 0x08;
inline constexpr uint8_t kCmdAccessory = 0x0B;
inline constexpr uint8_t kCmdS88Event = 0x11;
inline constexpr uint8_t kCmdPing = 0x18;
inline constexpr uint8_t kCmdStatusConfig = 0x1D;

inline constexpr uint8_t kSubStop = 0x00;
inline constexpr uint8_t kSubGo = 0x01;
inline constexpr uint8_t kSubHalt = 0x02;
inline constexpr uint8_t kSubOverload = 0x0A;
inline constexpr uint8_t kSubStatus = 0x0B;

using Rahmen = std::array<uint8_t, kRahmenLaenge>;

struct Frame {
  uint8_t Cmd = 0;
  bool Response = false;
  uint16_t Hash = 0;
  Bytes Data{};
};

struct Member {
  uint32_t UID = 0;
  int SWMajor = 0;
  int SWMinor = 0;
  int DeviceType = 0;
};

struct Zerlegt {
  std::vector<Frame> frames;
  Bytes rest;
};

// Whole 13-byte blocks from the front, in order; the 0..12 bytes left over as a copy.
Zerlegt ParseFrames(ByteView puffer);
// One block; `b` holds at least 13 bytes.
Frame ParseFrame(ByteView b);

Rahmen BuildFrame(uint8_t cmd, ByteView data);
uint8_t locoIDPrefix(std::string_view protokoll);
// The four loc-ID bytes; only the low 14 bits of the address are used.
uint32_t buildLocID(std::string_view protokoll, int64_t adresse);
uint32_t mfxLocID(int64_t sid);
// The speed value 0..1000 of a step on a scale of `stufen` (0 or less: the value itself).
int scaleSpeed(int64_t speed, int64_t stufen, bool nothalt);
Rahmen BuildLocoSpeed(std::string_view protokoll, int64_t adresse, int64_t speed, int64_t stufen,
                      bool nothalt);
Rahmen BuildLocoDirection(std::string_view protokoll, int64_t adresse, bool vorwaerts);
Rahmen BuildLocoFunction(std::string_view protokoll, int64_t adresse, int64_t funktion, bool an);
Rahmen BuildSystemPower(bool an);
Rahmen BuildStatusAnfrage(uint32_t uid, uint8_t kanal);
Rahmen BuildPing();
Rahmen BuildZubehoerEin(uint32_t locID, uint8_t stellung);
Rahmen BuildZubehoerAus(uint32_t locID, uint8_t stellung);
Rahmen buildReadConfig(uint32_t locID, uint8_t index, uint8_t cv, uint8_t anzahl);
Rahmen buildWriteConfig(uint32_t locID, uint8_t index, uint8_t cv, uint8_t wert);

struct StatusAntwort {
  uint32_t uid = 0;
  uint8_t kanal = 0;
  uint16_t wert = 0;
};
std::optional<StatusAntwort> ParseStatusAntwort(const Frame& f);
std::optional<Member> ParseMember(const Frame& f);

struct RahmenDeutung {
  int code = 0;
  std::string name;
  std::string detail;
};
RahmenDeutung RahmenDeuten(std::string_view roh);

// The name of a command and of a System sub-command; none when unknown.
std::optional<std::string_view> kommandoName(uint8_t cmd);
std::optional<std::string_view> systemName(uint8_t sub);

// Hands one sent frame, and the whole frames of a receive buffer, to the protocol monitor.
void abgreifenGesendet(std::string_view host, ByteView rahmen);
void abgreifenEmpfangen(std::string_view host, ByteView puffer);

uint32_t be32(ByteView b, size_t at);
uint16_t be16(ByteView b, size_t at);
inline ByteView alsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view alsText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace talvor::sirdal::drivers::cs3
