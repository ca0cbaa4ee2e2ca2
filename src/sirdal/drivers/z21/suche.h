// Finding Z21 stations and checking that one answers: a broadcast search (Scan), a ping of one
// host and a probe with the station's details. Each call opens a short-lived socket of its own
// (not a session) and closes it before it returns; a station it talked to is sent a log-off
// first, so it forgets the short-lived client at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net/addr.h"
#include "base/net/network.h"
#include "base/time.h"
#include "dravo/identity.h"
#include "sirdal/drivers/z21/nachrichten.h"

namespace talvor::sirdal::drivers::z21 {

struct Found {
  std::string IP{};
  uint32_t Seriennummer = 0;
  HWInfo HW{};
  bool HWBekannt = false;
  std::string Firmware{};

  // "Z21-Zentrale", or the model name when the hardware answered.
  std::string Name() const;
  std::string FirmwareText() const;
  // The found-device record of the device search (port 21105, type 122, transport "udp").
  dravo::Device Device() const;
};

// Does the station at `host` answer, and with which serial number.
base::Result<uint32_t> Ping(std::string_view host, base::Duration warten,
                            net::Network& netz = net::realNetwork());
// Fills in hardware and firmware of a found station, with what arrives within `warten`.
void einzelheiten(Found& f, base::Duration warten, net::Network& netz = net::realNetwork());
// Ping plus details; the port is not used (a port belongs into the host).
base::Result<dravo::Device> Probe(std::string_view host, int64_t port,
                                  net::Network& netz = net::realNetwork());
// The broadcast search on every local IPv4 network (dravo::BroadcastAddrs), port 21105: two
// passes, every station listed once.
std::vector<Found> Scan(base::Duration gesamt, net::Network& netz = net::realNetwork());
// The same on the given broadcast addresses.
std::vector<Found> ScanAn(const std::vector<std::string>& broadcastAdressen, base::Duration gesamt,
                          net::Network& netz = net::realNetwork());

}  // namespace talvor::sirdal::drivers::z21
