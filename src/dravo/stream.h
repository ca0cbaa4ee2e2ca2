// Held connections to a device: a TCP stream and a UDP stream carrying the packets of
// packet.h. A driver sends without waiting, reads whatever the device sends (answers and events
// alike), or makes a request that waits for its answer.
//
// Request takes the next number of one process-wide counter (the first request of the process
// uses 1), sends, and reads with a read deadline of now plus the time-out until the answer
// comes; every packet it skips is consumed. An ACK counts only with the request's number; a
// BUSY or NACK with the request's command is returned whatever its number, as a packet and
// without an error: the caller decides what they mean. The deadline is cleared on return.
//
// A stream has no lock: sending and reading may run on two tasks at once, but only one task
// reads, and Request reads by itself. Close may come from any task.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/net/conn.h"
#include "base/net/network.h"
#include "dravo/packet.h"

namespace talvor::dravo {

class TCPStream {
 public:
  base::Result<void> Send(uint8_t cmd, std::span<const uint8_t> payload);
  // Write deadline now plus 2 s.
  base::Result<void> SendPno(uint8_t cmd, uint8_t pno, std::span<const uint8_t> payload);
  // Waits as long as the connection's read deadline allows (none unless a Request set one).
  base::Result<Packet> Read();
  base::Result<Packet> Request(uint8_t cmd, std::span<const uint8_t> payload,
                               base::Duration timeout);
  base::Result<void> Close();

  const std::string& host() const { return host_; }
  int port() const { return port_; }

 private:
  friend base::Result<TCPStream> DialTCPStream(std::string_view, int, base::Duration,
                                               net::Network&);
  friend struct StreamZugriff;
  TCPStream(net::ConnPtr c, std::string host, int port, base::Clock& clock)
      : conn_(std::move(c)), host_(std::move(host)), port_(port), clock_(&clock) {}
  net::ConnPtr conn_;
  std::string host_;
  int port_;
  base::Clock* clock_;
};

class UDPStream {
 public:
  base::Result<void> Send(uint8_t cmd, std::span<const uint8_t> payload);
  base::Result<void> SendPno(uint8_t cmd, uint8_t pno, std::span<const uint8_t> payload);
  // The next datagram of the stream's host (exactly that IP); Packet::Port is its source port.
  base::Result<Packet> Read();
  base::Result<Packet> Request(uint8_t cmd, std::span<const uint8_t> payload,
                               base::Duration timeout);
  base::Result<void> Close();

  const std::string& host() const { return host_; }
  int port() const { return port_; }

 private:
  friend base::Result<UDPStream> DialUDPStream(std::string_view, int, base::Duration,
                                               net::Network&);
  friend struct StreamZugriff;
  UDPStream(net::PacketConnPtr s, net::Addr ziel, std::string host, int port, base::Clock& clock)
      : sock_(std::move(s)),
        ziel_(std::move(ziel)),
        host_(std::move(host)),
        port_(port),
        clock_(&clock) {}
  net::PacketConnPtr sock_;
  net::Addr ziel_;
  std::string host_;
  int port_;
  base::Clock* clock_;
};

// A port of 0 or less means kProtokollPort. TCP connects within the time-out (the connection
// keeps itself alive every 15 s); UDP needs an IP literal, opens its socket, sends nothing and
// does not use the time-out.
base::Result<TCPStream> DialTCPStream(std::string_view host, int port, base::Duration timeout,
                                      net::Network& net = net::realNetwork());
base::Result<UDPStream> DialUDPStream(std::string_view host, int port, base::Duration timeout,
                                      net::Network& net = net::realNetwork());

}  // namespace talvor::dravo
