// A fake S88 feedback controller on the fake Dravo device (dravo_geraet.h): type 10 with a
// settable version on the device-protocol and bootloader ports, UDP and length-prefixed TCP, on
// real loopback sockets or on an in-memory network.
//
// The controller models two buses of modules: smart modules (types 0x31, 0x32, 0x34) with a
// stored name, channel names, an identity answer and channel thresholds, and plain 8- and
// 16-channel modules. It answers the module list (0xA0), the occupancy snapshot (0x30), the
// configuration (0x35, and 0x37 stores the 17-byte write), names (0xA2–0xA5), identity (0xAB)
// and thresholds (0xA8, 0xA9; a write is stored only while the test says a DCC signal is on the
// track). An address write (0xA1) goes to the module in programming mode; without one the
// controller stays silent.
//
// After EventsActivate [01] a sender is a subscriber: `ereignis` sends it EVT packets with
// rising packet numbers; `luecke` skips one number, `stumm` silences the controller (no events,
// no answers to keep-alives), `trennen` drops the TCP connections. Scripts of the shared device
// (BUSY, NACK, delays, silence) replace the model's answer per command. Everything received is
// recorded.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/dravo_geraet.h"

namespace talvor::fakes {

struct S88Modul {
  uint8_t adresse = 0;
  uint8_t typ = 0;   // 0: a plain module
  int kanaele = 16;  // of a plain module: 8 or 16
  std::string name{};
  std::vector<std::string> kanalNamen{};
  std::vector<uint8_t> identitaet{};  // the ModuleInfo answer
  std::array<uint8_t, 24> schwellen{};
  uint16_t belegt = 0;
  bool progModus = false;
  // Firmware: in the bootloader ModuleInfo answers [6, 1, 0, 0]; 0xAC enters it (and leaves it
  // after an accepted upload). The images the firmware session wrote, and whether the final
  // check's CRC matched the track CPU's.
  bool imBootloader = false;
  std::string fwBus{}, fwTrack{};
  bool fwGeprueft = false;
  int neustarts = 0;
};

// Faults of the firmware session: the n-th block (1-based over both CPUs) goes unanswered
// `still` times; with `spaet` every answer is preceded by a late one of the previous number.
struct S88FwStoerung {
  int block = 0;
  int still = 0;
  bool spaet = false;
};

class FakeS88 {
 public:
  struct Optionen {
    net::Network* net = nullptr;  // null: the machine's loopback sockets
    std::string host = "127.0.0.1";
    int port = 0;
    int bootPort = 0;
    bool udp = true;
    bool tcp = true;
    uint8_t major = 6, minor = 2, patch = 1;
    std::vector<S88Modul> bus1{}, bus2{};
  };

  explicit FakeS88(Optionen o);
  ~FakeS88();
  FakeS88(const FakeS88&) = delete;
  FakeS88& operator=(const FakeS88&) = delete;

  void skript(uint8_t cmd, DravoSkript s);
  // Sends EVT cmd to every subscriber; how many got it.
  // A channel starts or stops reading a locomotive address by RailCom (EVT 0x3C).
  size_t railcom(uint8_t modul, int kanal, int64_t adresse, bool liest);
  size_t ereignis(uint8_t cmd, const std::vector<uint8_t>& payload);
  // A contact of a module changes: its state and one MelderEvent.
  size_t kontakt(uint8_t adresse, int kanal, bool an);
  void luecke();
  void stumm(bool an);
  void trennen();
  void dccSignal(bool an);
  void progModus(uint8_t adresse, bool an);
  // The configuration in its read form (17 bytes, or shorter to test short answers).
  void konfiguration(std::vector<uint8_t> k);
  void fwStoerung(S88FwStoerung s);
  std::vector<uint8_t> konfiguration() const;
  std::optional<S88Modul> modul(uint8_t adresse) const;
  size_t abonnenten() const;

  std::vector<DravoEmpfang> empfangen() const { return dravo_->empfangen(); }
  std::vector<DravoEmpfang> anfragen(uint8_t cmd) const;

  const std::string& host() const { return dravo_->host(); }
  int port() const { return dravo_->port(); }
  int bootPort() const { return dravo_->bootPort(); }

 private:
  struct Abonnent {
    std::string transport, von;
    int vonPort = 0;
    std::function<void(std::string)> senden{};
  };
  void empfang(const DravoEmpfang& e, std::function<void(std::string)> zurueck);
  std::optional<std::vector<uint8_t>> antwort(uint8_t cmd, std::string_view payload);
  S88Modul* finden(uint8_t adresse);
  std::vector<S88Modul*> alle();
  std::vector<uint8_t> modulListe();
  std::optional<DravoSkript> fwAntwort(uint8_t cmd, std::string_view payload);
  S88FwStoerung stoerung_;
  int fwBloecke_ = 0;

  Optionen o_;
  mutable std::mutex mu_;
  std::vector<S88Modul> bus1_, bus2_;
  std::vector<uint8_t> konfig_;
  std::vector<Abonnent> abos_;
  uint8_t evtPno_ = 0;
  bool stumm_ = false;
  bool dcc_ = false;
  std::unique_ptr<FakeDravo> dravo_;
};

}  // namespace talvor::fakes
