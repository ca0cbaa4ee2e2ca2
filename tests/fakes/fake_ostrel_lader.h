// The programming-port bootloader of the modules on the fake Ostrel's module bus (0xFC blocks,
// 0xFD finish, 0xFE into the bootloader), answering on the station's bootloader port.
//
// A module in its bootloader (its flag in the bus fake) takes 128-byte blocks with a 2- or
// 3-byte flash address; one that is not gets BUSY. A booster keeps a 0x3800-byte image from
// address 0; a Prograv (type 10) the window 0x3000–0x3F7FF, into which it writes a pair only
// when its B half follows the A it holds. 0xFD checks the CRC-16/XMODEM over the image and
// restarts the module (back in the list as an application, or as `nachAbschluss` says). 0xFE
// puts a running module into its bootloader. A script decides a send's answer before all this
// (its number counts every 0xFC/0xFD/0xFE from 1); `lauf` counts the restarts at block 0.
// Called under the device fake's lock: nothing here calls back into it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/dravo_geraet.h"
#include "fakes/fake_ostrel_bus.h"

namespace talvor::fakes {

enum class NachAbschluss { anwendung, bleibtImBootloader, verschwindet };

struct LaderPaket {
  uint8_t cmd = 0;
  int64_t flash = -1;  // 0xFC: the block's flash address
  int lauf = 1;        // 1 + the number of times block 0 came again after a later block
  size_t laenge = 0;   // payload length
};

class FakeBusLader {
 public:
  using Skript = std::function<std::optional<DravoSkript>(int nr, const LaderPaket& p)>;
  explicit FakeBusLader(FakeOstrelBus& bus) : bus_(bus) {}

  std::optional<DravoSkript> anfrage(uint8_t cmd, std::string_view payload);

  void skript(Skript s);
  void nachAbschluss(NachAbschluss n);
  std::vector<LaderPaket> pakete() const;
  // The image a module keeps (empty: none written), and whether a finish was accepted.
  std::string abbild(int64_t adresse) const;
  bool fertig(int64_t adresse) const;
  // Prograv: how often each pair (by flash address of its A) was written.
  std::map<int64_t, int> paarSchreibungen(int64_t adresse) const;

 private:
  struct Zustand {
    std::string bild;
    std::optional<int64_t> offenesA;
    std::string aDaten;
    std::map<int64_t, int> paare;
    bool fertig = false;
  };
  // mu_ held.
  std::optional<DravoSkript> geskriptet(uint8_t cmd, std::string_view p);
  std::optional<DravoSkript> verarbeiten(uint8_t cmd, std::string_view p);

  FakeOstrelBus& bus_;
  mutable std::mutex mu_;
  Skript skript_;
  NachAbschluss nach_ = NachAbschluss::anwendung;
  std::vector<LaderPaket> pakete_;
  std::map<int64_t, Zustand> zustand_;
  int lauf_ = 1;
  int64_t hoechster_ = -1;
};

}  // namespace talvor::fakes
