// A fake Ostrel station on the fake Dravo device (dravo_geraet.h): type 3 with a settable
// version on the device-protocol and bootloader ports, UDP and length-prefixed TCP, on real
// loopback sockets or on an in-memory network.
//
// Subscribers: a 0x9A [01] from a sender is ACKed (as every unscripted command) and registers
// the sender; a subscriber lapses when no subscription came from it for `aboDauer` on the
// fake's clock (3 s by default, three missed keep-alives). `ereignis` sends one EVT packet to
// every subscriber that has not lapsed. Answers follow the shared per-command scripts of the
// Dravo fake; `nack` scripts a refusal with its payload ([06]: the track protocol is off).
// Everything received is recorded with the sender's address, port and transport.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/time.h"
#include "fakes/dravo_geraet.h"

namespace talvor::fakes {

class FakeOstrel {
 public:
  struct Optionen {
    net::Network* net = nullptr;  // null: the machine's loopback sockets
    std::string host = "127.0.0.1";
    int port = 0;      // 0: a free one
    int bootPort = 0;  // 0: a free one
    bool udp = true;
    bool tcp = true;
    uint8_t major = 4, minor = 3, patch = 0;
    uint8_t bootMajor = 1, bootMinor = 4;
    base::Duration aboDauer = std::chrono::seconds(3);
  };

  explicit FakeOstrel(Optionen o);
  FakeOstrel(const FakeOstrel&) = delete;
  FakeOstrel& operator=(const FakeOstrel&) = delete;

  void skript(uint8_t cmd, DravoSkript s) { dravo_->skript(cmd, std::move(s)); }
  void nack(uint8_t cmd, std::vector<uint8_t> payload);
  // Sends EVT cmd with the payload to every live subscriber; how many got it.
  size_t ereignis(uint8_t cmd, const std::vector<uint8_t>& payload);
  size_t abonnenten() const;

  std::vector<DravoEmpfang> empfangen() const { return dravo_->empfangen(); }
  // The requests of one command, in arrival order.
  std::vector<DravoEmpfang> anfragen(uint8_t cmd) const;

  const std::string& host() const { return dravo_->host(); }
  int port() const { return dravo_->port(); }
  int bootPort() const { return dravo_->bootPort(); }

 private:
  struct Abonnent {
    std::string transport, von;
    base::Time zuletzt;
    std::function<void(std::string)> senden;
  };
  void empfang(const DravoEmpfang& e, std::function<void(std::string)> zurueck);

  Optionen o_;
  base::Clock* uhr_ = nullptr;
  mutable std::mutex mu_;
  std::vector<Abonnent> abos_;
  uint8_t evtPno_ = 0;
  std::unique_ptr<FakeDravo> dravo_;  // last: its tasks end before the subscribers go
};

// The packet's payload (its bytes after type, command and number).
std::vector<uint8_t> nutzlast(const DravoEmpfang& e);
uint8_t kommando(const DravoEmpfang& e);
uint8_t paketNummer(const DravoEmpfang& e);

}  // namespace talvor::fakes
