// Finding devices of the Dravo family: a broadcast search of the local network (ScanUDP) and
// the probe of one address (Probe, with its halves ProbeTCP and ProbeUDP). Discovery traffic
// does not pass the frame tap.
//
// ScanUDP sends GetVersion bursts at 0, 450, 1050 and 1800 ms of its window to every broadcast
// address, on the device-protocol port and right after it on the bootloader port, and gathers
// the answers until the window has passed: one record per IP, type and bootloader flag, a
// bootloader record dropped when the same IP answered from its firmware, sorted by role
// (command station, feedback, switching, others) and then by IP text. Records carry the
// device-protocol port whatever port answered.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net/network.h"
#include "base/time.h"
#include "dravo/identity.h"
#include "dravo/packet.h"
#include "netzadresse/system.h"

namespace talvor::dravo {

inline constexpr base::Duration kScanFenster = 3400ms;
inline constexpr std::array<base::Duration, 4> kScanSchuebe{0ms, 450ms, 1050ms, 1800ms};
inline constexpr base::Duration kProbeTimeout = 900ms;
// The longest answer a TCP probe takes.
inline constexpr int kMaxProbePaket = 512;

// Where a search goes; tests point it at loopback.
struct ScanZiele {
  int protokollPort = kProtokollPort;
  int bootloaderPort = kBootloaderPort;
  // None: BroadcastAddrs().
  std::optional<std::vector<std::string>> broadcast;
  net::Network* net = nullptr;  // null: the machine's
};

// The role order of found devices: command station 0, feedback 1, switching 2, others 9.
int rolleRang(int64_t type);

// A window of 0 or less means 3.4 s. Fails only when its socket cannot be opened.
base::Result<std::vector<Device>> ScanUDP(base::Duration timeout, const ScanZiele& ziele = {});

// 255.255.255.255, then the directed broadcast address of every IPv4 address (mask other than
// /32) of every adapter that is up and no loopback, each once, in the system's order.
std::vector<std::string> BroadcastAddrs();
// The same with another limited broadcast target first ("" for none).
std::vector<std::string> broadcastAddrsAus(
    const std::vector<netzadresse::Schnittstelle>& schnittstellen,
    std::string_view begrenzt = "255.255.255.255");

// A port of 0 or less means kProtokollPort. TCP takes the first packet only (at most 512
// bytes, "keine gültige GetVersion-Antwort" for anything but a version answer); UDP waits for
// a version answer from exactly the host (an IP literal) until the time-out.
base::Result<Device> ProbeTCP(std::string_view host, int port, base::Duration timeout,
                              net::Network& net = net::realNetwork());
base::Result<Device> ProbeUDP(std::string_view host, int port, base::Duration timeout,
                              net::Network& net = net::realNetwork());
// TCP, then UDP on the port, then (unless the port is the bootloader's) UDP on the bootloader
// port, 900 ms each; a bootloader answer there is returned with the port asked for. Otherwise
// the UDP error.
base::Result<Device> Probe(std::string_view host, int port, net::Network& net = net::realNetwork(),
                           int bootloaderPort = kBootloaderPort);

}  // namespace talvor::dravo
