// A fake Pravik switching controller (device type 9) on the fake Dravo device: the same wire
// (UDP and length-prefixed TCP, on loopback or an in-memory network), the same scripts for BUSY,
// NACK, silence and a dropped TCP connection, the same record of every packet, and on top the
// device's model, which the answers are made from and the writes change.
//
// The configuration writes (settings, node entry, bus equipment, dimming) need the write guard,
// else they are refused with a NACK. A script for a command overrides the model's answer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fakes/dravo_geraet.h"

namespace talvor::fakes {

struct PravikKnoten {
  int output = 0;
  uint8_t command = 0;  // 0: a free address
  uint8_t delay = 0;    // 0: the default delay
  uint8_t state = 0;
  std::string name;  // as bytes on the wire (Latin-1)
};

struct PravikKommandoTyp {
  uint8_t nr = 0;
  uint8_t aspects = 0;
  uint8_t outputs = 0;
  uint8_t category = 0;
  std::string text;  // "Name|Farbe|…"
};

struct PravikBus {
  std::vector<uint8_t> live;
  std::vector<uint8_t> gespeichert;
  std::map<int, std::string> namen;       // by the device's name index
  std::map<int, std::string> modulNamen;  // as the module-name write stored them
};

struct PravikPunkt {
  int time = 0;
  int r = 0, g = 0, b = 0, w = 0;
};

struct PravikLED {
  std::array<int, 4> kanaele{};
  std::array<uint8_t, 3> firmware{1, 2, 3};
  std::array<uint8_t, 12> effekte{};
  bool effekteVerfaelschen = false;  // the read-back never equals what was written
  PravikPunkt start;
  bool startStumm = false;  // the start value's read is answered empty
  std::map<int, std::pair<std::string, std::vector<PravikPunkt>>> kurven;  // curves 1 to 3
};

struct PravikModell {
  uint8_t standardDelay = 5;
  std::array<PravikKnoten, 256> knoten{};
  std::vector<PravikKommandoTyp> katalog;
  std::array<PravikBus, 2> busse;
  uint8_t flags = 0, schaltKonfig = 0, schaltInit = 0;
  uint8_t dimmGlobal = 0;
  std::vector<uint8_t> dimm;
  int ticks = 0;
  uint8_t tempo = 0, tempoGemerkt = 0;
  std::map<int, PravikLED> led;
  std::vector<uint8_t> pegel;  // by output
  bool pegelGanz = false;      // the levels answer carries the whole table
  // Per command: answered by this script instead of from the model (silence, a NACK, a delay).
  std::map<uint8_t, DravoSkript> gestoert;
};

class FakePravik {
 public:
  struct Optionen {
    net::Network* net = nullptr;  // null: the machine's loopback sockets
    std::string host = "127.0.0.1";
    uint8_t major = 1, minor = 9, patch = 3;
  };
  explicit FakePravik(Optionen o);

  // Reads or changes the model.
  void mitModell(const std::function<void(PravikModell&)>& f);
  PravikModell modell();

  FakeDravo& geraet() { return *dravo_; }
  const std::string& host() const { return dravo_->host(); }
  int port() const { return dravo_->port(); }
  void skript(uint8_t cmd, DravoSkript s) { dravo_->skript(cmd, std::move(s)); }
  void skriptWeg(uint8_t cmd) { dravo_->skriptWeg(cmd); }
  std::vector<DravoEmpfang> empfangen() const { return dravo_->empfangen(); }
  // The requests received with this command, as payloads.
  std::vector<std::string> anfragen(uint8_t cmd) const;
  int angenommen() const { return dravo_->angenommen(); }

  // A node set at the device's own panel: taken as a switching command would be.
  void panel(int knoten, uint8_t aspekt);
  // The device starts anew: every used node shows 0 and the TCP clients are dropped.
  void neustart();

 private:
  // A node's new state: an aspect beyond its command type's count shows the highest one, the
  // outputs follow, and the self-resetting types fall back to 0 after the node's delay.
  void stellen(int knoten, uint8_t aspekt);
  void zurueckfallen();
  std::optional<std::vector<uint8_t>> antwort(uint8_t cmd, std::string_view p);
  std::optional<std::vector<uint8_t>> ledAntwort(PravikLED& l, std::string_view p);

  mutable std::mutex mu_;
  PravikModell m_;
  base::Clock& uhr_;
  std::map<int, base::Time> zurueck_;  // nodes due to fall back to 0
  std::unique_ptr<FakeDravo> dravo_;   // last: its tasks end before the model goes
};

}  // namespace talvor::fakes
