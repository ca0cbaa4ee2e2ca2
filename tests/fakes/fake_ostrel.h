// A fake Ostrel station on the fake Dravo device (dravo_geraet.h): type 3 with a settable
// version on the device-protocol and bootloader ports, UDP and length-prefixed TCP, on real
// loopback sockets or on an in-memory network.
//
// Subscribers: a 0x9A [01] from a sender is ACKed (as every unscripted command) and registers
// the sender; a subscriber lapses when no subscription came from it for `aboDauer` on the
// fake's clock (3 s by default, three missed keep-alives). `ereignis` sends one EVT packet to
// every subscriber that has not lapsed (RailCom 0x3B, speed gate 0x9D, boosters 0x90, LocoInfo
// 0xC9, LocoID 0xCC or anything else). Answers follow the shared per-command scripts of the
// Dravo fake; `nack` scripts a refusal with its payload ([06]: the track protocol is off).
// Everything received is recorded with the sender's address, port and transport.
//
// What the station itself does, unless a script of the command says otherwise:
// - every accessory command 0xC4 it accepts goes back to the subscribers as EVT 0xC4 (the
//   station reports each accessory command it puts on the track);
// - 0x99 without payload reads its settings (six bytes: short-circuit off, booster start/stop,
//   CDE, turnout offset, standard protocol, protocol bits), 0x99 with six bytes writes them
//   (standard protocol before the offset) and empties its locomotive stack; a new standard
//   protocol runs only from the second write that names it, and 0xCE answers the one running
//   (or nothing, while `laufendStumm` is set);
// - a drive or function command (0xC1, 0xC2) of a protocol its settings switch off is refused
//   with NACK [06]; one it takes puts the address on its locomotive stack;
// - it keeps CV memories per locomotive address (main track, 0xC5), for the programming track
//   (0xC8) and per accessory wire (0xC6): a write stores, a read is acknowledged and answered
//   by its event (the request's bytes with the value) after `cvVerzoegerung`, or never while
//   `cvStumm` is set. A CV never written reads 0. A decoder model (fake_decoder.h) takes the
//   place of the programming-track memory, or on the main track answers at its active address
//   (bit writes too); a read it leaves silent or refuses gets no event;
// - its tunnel 0xC9 hands the payload to the module of the bus whose address is byte 0 when
//   that module is a running Prograv (type 10), whose answer it returns (fake_prograv.h);
//   otherwise it refuses with a NACK of two bytes (address, 0x01), shorter than a module's;
// - 0xCC [03, SID, UID] (little-endian) binds SID and UID, records it and tells the Prograv.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/task_group.h"
#include "base/time.h"
#include "fakes/dravo_geraet.h"
#include "fakes/fake_decoder.h"
#include "fakes/fake_ostrel_analog.h"
#include "fakes/fake_ostrel_bus.h"
#include "fakes/fake_ostrel_lader.h"
#include "fakes/fake_prograv.h"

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
  ~FakeOstrel();
  FakeOstrel(const FakeOstrel&) = delete;
  FakeOstrel& operator=(const FakeOstrel&) = delete;

  // A script replaces the station's own behaviour for that command.
  void skript(uint8_t cmd, DravoSkript s);
  void nack(uint8_t cmd, std::vector<uint8_t> payload);
  // Sends EVT cmd with the payload to every live subscriber; how many got it.
  size_t ereignis(uint8_t cmd, const std::vector<uint8_t>& payload);
  size_t abonnenten() const;

  // The settings 0x99 reports: short-circuit off, booster start/stop, CDE, turnout offset,
  // standard protocol, protocols.
  void einstellung(bool accOffset, uint8_t standardProtokoll);
  // All six bytes as the read answers them; the running standard protocol follows byte 4.
  void einstellungenSetzen(std::vector<uint8_t> sechs);
  std::vector<uint8_t> einstellungen() const;
  uint8_t laufendesProtokoll() const;
  void laufendStumm(bool an);
  // The addresses driven or switched since the last settings write.
  std::set<int64_t> lokStapel() const;

  void cvVerzoegerung(base::Duration d);
  // Called with locomotive address and CV for every main-track read (0xC5) the station takes,
  // after its own answer is scheduled and outside its lock.
  void beiHauptgleisLesen(std::function<void(int64_t adresse, int64_t cv)> fn);
  void cvStumm(bool an);
  void decoder(std::shared_ptr<FakeDecoder> d, bool progGleis);
  void lokCV(int64_t adresse, int64_t cv, uint8_t wert);
  void progCV(int64_t cv, uint8_t wert);
  void zubehoerCV(int64_t draht, int64_t cv, uint8_t wert);
  std::optional<uint8_t> lokCVWert(int64_t adresse, int64_t cv) const;
  std::optional<uint8_t> progCVWert(int64_t cv) const;
  std::optional<uint8_t> zubehoerCVWert(int64_t draht, int64_t cv) const;

  std::vector<DravoEmpfang> empfangen() const { return dravo_->empfangen(); }
  // The requests of one command, in arrival order.
  std::vector<DravoEmpfang> anfragen(uint8_t cmd) const;

  // The module bus behind the station (fake_ostrel_bus.h); a script of a command replaces its
  // answer there too.
  FakeOstrelBus& bus() { return *bus_; }
  const FakeOstrelBus& bus() const { return *bus_; }
  // The programming-port bootloader of the bus modules (fake_ostrel_lader.h).
  FakeBusLader& lader() { return *lader_; }
  const FakeBusLader& lader() const { return *lader_; }
  // The Prograv behind the tunnel, and the bindings 0xCC made, in order.
  FakePrograv& prograv() { return *prograv_; }
  std::vector<std::pair<int64_t, uint32_t>> bindungen() const;
  // The analog output (fake_ostrel_analog.h).
  FakeOstrelAnalog& analog() { return *analog_; }
  // The second source port analog records can come from.
  int zweiterPort();

  const std::string& host() const { return dravo_->host(); }
  int port() const { return dravo_->port(); }
  int bootPort() const { return dravo_->bootPort(); }

 private:
  struct Abonnent {
    std::string transport, von;
    int vonPort = 0;
    base::Time zuletzt;
    std::function<void(std::string)> senden{};
  };
  using Speicher = std::map<int64_t, std::map<int64_t, uint8_t>>;
  void empfang(const DravoEmpfang& e, std::function<void(std::string)> zurueck);
  std::optional<std::vector<uint8_t>> antwort(uint8_t cmd, std::string_view payload);
  // A CV command: stores a write; the answer event of a read, if one is due.
  std::optional<std::vector<uint8_t>> cvBefehl(uint8_t cmd, const std::vector<uint8_t>& p);
  void spaeter(uint8_t cmd, std::vector<uint8_t> payload);

  Optionen o_;
  base::Clock* uhr_ = nullptr;
  mutable std::mutex mu_;
  std::vector<Abonnent> abos_;
  uint8_t evtPno_ = 0;
  std::set<uint8_t> geskriptet_;
  std::vector<uint8_t> einstellung_{0, 0, 0, 0, 1, 0x07};
  uint8_t laufend_ = 1;
  bool laufendStumm_ = false;
  std::set<int64_t> stapel_;
  // The refusal of a locomotive command whose protocol is off; nothing when it is taken.
  std::optional<DravoSkript> lokBefehl(uint8_t cmd, std::string_view payload);
  Speicher lokCV_, zubCV_;
  std::map<int64_t, uint8_t> progCV_;
  std::shared_ptr<FakeDecoder> decoder_;
  bool decoderProg_ = true;
  base::Duration cvVerzoegerung_ = std::chrono::milliseconds(20);
  bool cvStumm_ = false;
  std::function<void(int64_t, int64_t)> hauptgleisGelesen_;
  std::unique_ptr<FakeOstrelBus> bus_;
  std::unique_ptr<FakePrograv> prograv_;
  std::unique_ptr<FakeBusLader> lader_;
  std::vector<std::pair<int64_t, uint32_t>> bindungen_;
  std::optional<DravoSkript> tunnel(uint8_t cmd, std::string_view payload);
  // Sends raw packet bytes to every live UDP subscriber from the second port.
  void vonZweitemPort(const std::string& paket);
  net::PacketConnPtr zweiterLocked();
  net::PacketConnPtr zweiter_;
  std::unique_ptr<FakeOstrelAnalog> analog_;
  std::unique_ptr<FakeDravo> dravo_;  // its tasks end before the subscribers go
  base::TaskGroup spaeter_;           // last: the delayed answers end first
};

// The packet's payload (its bytes after type, command and number).
std::vector<uint8_t> nutzlast(const DravoEmpfang& e);
uint8_t kommando(const DravoEmpfang& e);
uint8_t paketNummer(const DravoEmpfang& e);

}  // namespace talvor::fakes
