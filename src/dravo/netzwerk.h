// A device's own network settings: reading and writing them with the commands 0xF9 and 0xF8 on
// the bootloader port, and the broadcast form of the write that reaches a device whose address
// is unknown or lies in another subnet (the frame names the device by its MAC address).
//
// Every call opens and closes its own socket; nothing is shared between calls. The payload
// functions are pure. The broadcast write hands its frames to the frame tap as "tx"; answers
// are not tapped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/net/network.h"
#include "base/time.h"
#include "dravo/packet.h"

namespace talvor::dravo {

inline constexpr uint8_t kCmdNetzLesen = 0xF9;
inline constexpr uint8_t kCmdNetzSchreiben = 0xF8;
inline constexpr size_t kNetzNameMax = 16;
inline constexpr base::Duration kNetzLesenFrist = 1200ms;
inline constexpr base::Duration kNetzSchreibenFrist = 1500ms;
// The limited broadcast target of the broadcast write.
inline constexpr std::string_view kBegrenzterRundruf = "255.255.255.255";

struct NetInfo {
  std::string IP;
  std::string Netmask;
  std::string Gateway;
  std::string MAC;  // as read: "AA:BB:CC:DD:EE:FF"
  int64_t Port = 0;
  uint8_t Flag = 0;
  std::string Name{};
};
TALVOR_JSON_DECLARE(NetInfo);

// The read answer's payload (at least 22 bytes). The name counts only when its length byte is
// above 0 and all its bytes are there; it is trimmed.
base::Result<NetInfo> parseNetworkInfo(std::span<const uint8_t> payload);
// The write payload: write guard, addresses, MAC, port (0 or less: 11092), 0 in the flag's
// place, name length and at most 16 name bytes as given. The flag argument is not sent.
base::Result<std::vector<uint8_t>> buildNetPayload(std::string_view ip, std::string_view netmask,
                                                   std::string_view gateway, std::string_view mac,
                                                   int64_t port, uint8_t flag,
                                                   std::string_view name);
// Six bytes from "aa:bb:cc:dd:ee:ff", "aa-bb-…" or "aabb.ccdd.eeff"; anything else (8 or 20
// bytes included) fails with "ungültige MAC-Adresse".
base::Result<std::vector<uint8_t>> macLesen(std::string_view text);

// A time-out of 0 or less means 1.2 s.
base::Result<NetInfo> ReadNetworkInfo(std::string_view host, base::Duration timeout,
                                      net::Network& net = net::realNetwork(),
                                      int port = kBootloaderPort);
// A time-out of 0 or less means 1.5 s. Success is the device's acknowledgement.
base::Result<void> WriteNetworkInfoPort(std::string_view host, int port, base::Duration timeout,
                                        const NetInfo& info,
                                        net::Network& net = net::realNetwork());

// Where the broadcast write goes: the limited broadcast target first ("" for none), then the
// caller's extra address, each on `port`.
struct RundrufWeg {
  std::string begrenzt = std::string(kBegrenzterRundruf);
  int port = kBootloaderPort;
  net::Network* net = nullptr;  // null: the machine's
};

// Sends the write as one broadcast frame from the local adapter address and waits until the
// deadline (a time-out of 0 or less: 1.5 s) for an acknowledgement from any sender. No
// acknowledgement is not an error.
base::Result<bool> WriteNetworkBroadcast(std::string_view localIP, std::string_view extraBroadcast,
                                         base::Duration timeout, const NetInfo& info,
                                         const RundrufWeg& weg = {});

// The directed broadcast address: each byte the address byte OR the complement of the mask
// byte, for as many bytes as the mask has (the others stay 0).
std::string bcastOf(std::span<const uint8_t> ip, std::span<const uint8_t> mask);

}  // namespace talvor::dravo
