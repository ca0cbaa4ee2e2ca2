// The module bus behind the fake Ostrel station: modules with their type, name, firmware,
// flags, booster outputs and measurements, configuration and speed-gate settings, answering
// the station's module-bus commands as the station does for its modules.
//
// Answered (a command for an address without a module gets the empty ACK, as does a write):
//   A0 inventory (count, one flag byte per slot: type, 0x40 bootloader, 0x80 waits for an
//      address; the slot is the address), A3 name, 8F firmware, 91 outputs of all boosters,
//      92 measurements of all boosters, 9E speed-gate settings, 93 booster configuration,
//      97 and 98 read (address alone) or write (address and two bytes), 8E temperature
//      calibration (whether A and B were on), all as ACK payloads;
//   90 one booster's outputs (or FF: every booster's), 94 configuration, 9B speed-gate
//      settings, 9C measuring on/off, A2 name, 95 address for the module that waits for one.
// A module in its bootloader answers no 98 (the station's empty ACK), so it gives no proof of a
// running application. 94, 8E and 95 change nothing without the write guard (the station then NACKs them).
//
// The test's own changes of outputs (`booster`, `kurz`) go to the station's subscribers as
// one EVT 0x90 with a group (address, A, B) per changed booster; commands change outputs
// silently, as the station reports only what it did not order itself. Every bus request is
// recorded with its transport. Thread-safe; no event is sent under the lock.
//
// Scripts of a module (its fields below): a booster shows written configuration values from the
// n-th read after the write on (or never), or refuses every read with a NACK; its outputs
// switched by a command report the new state from the n-th status read on (or never); its
// calibration answer can be shorter than 3 bytes; after the 0x95 a module that waited appears
// at the new address in its bootloader or with another type. The station can leave the 0x95
// unanswered though the module takes the address (`adresseOhneAntwort`).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/time.h"
#include "fakes/dravo_geraet.h"

namespace talvor::fakes {

struct FakeBusModul {
  int64_t adresse = 1;  // the slot, 0…63
  uint8_t typ = 3;      // the module table's type (3 booster, 5 speed gate, 6 and 7 large boosters)
  std::string name{};
  uint8_t fwMajor = 4, fwMinor = 2;  // 8F; a major of 0x7F or more reports the bootloader
  bool bootloader = false;
  bool wartetAufAdresse = false;

  // Booster (answered in 91 and 92 when the type is a booster's): 0 off, 1 on, 2 short.
  uint8_t kanalA = 0, kanalB = 0;
  // The raw measurement bytes of 92: voltage, current A, current B, temperature.
  uint8_t spannung = 146, stromA = 0, stromB = 0, temperatur = 107;
  // 93/94: sensitivity, shutdown seconds, automatic start, RailCom, optional current limit.
  uint8_t empfindlichkeit = 30, abschaltSekunden = 4;
  bool autoStart = true, railCom = true;
  std::optional<uint8_t> maxStrom{};
  uint8_t gleisProtokolle = 0x01, gleisOptionen = 0x00;    // 97
  uint8_t versorgung = 0x09, versorgungZehntelVolt = 150;  // 98

  // Speed gate (9B, 9C, 9E).
  uint16_t skalaX10 = 870;
  uint8_t sprache = 0;
  bool laengeMessen = false, toleranzPruefen = false, messen = false;

  // Scripts: 0 means never.
  int konfigAbLesung = 1;            // 93 shows a 94's values from this read after it on
  bool konfigLesenScheitert = false;  // 93 is NACKed
  int kanaeleAbStatus = 1;            // 91 shows a 90's outputs from this read after it on
  bool kalibrierKurz = false;         // 8E answers two bytes only
  std::optional<uint8_t> typNachAdresse{};  // after the 95
  bool bootloaderNachAdresse = false;
};

// The speed gate's automatic mode: a drive command with a speed above 0 for the locomotive's
// address starts a passage at the armed gate after `verzoegerung`, at the mm/s of the highest
// table entry not above the command's speed byte (the lowest entry below all of them).
struct FakeTachrinAuto {
  int64_t tor = 1;  // the gate's bus address
  int64_t lok = 3;  // the locomotive's address
  std::map<int64_t, int64_t> mmsJeStufe{};
  int64_t laengeMm = 200;
  base::Duration verzoegerung = std::chrono::milliseconds(200);
};

// How the gate misbehaves on the passages it reports.
enum class TachrinStoerung {
  keine,
  stumm,          // reports nothing
  klemmt,         // sensor on, measurement in progress, never an end
  nurVorlaeufig,  // speed and length never marked valid
};

struct FakeBusAnfrage {
  uint8_t cmd = 0;
  std::vector<uint8_t> payload{};
  std::string transport{};  // "udp" or "tcp"
  base::Time at{};
};

class FakeOstrelBus {
 public:
  // Sends an EVT to the station's subscribers; how many got it.
  using Ereignis = std::function<size_t(uint8_t cmd, const std::vector<uint8_t>& payload)>;

  FakeOstrelBus(Ereignis ereignis, base::Clock& uhr);

  // Adds the module, or replaces the one at its address.
  void modul(FakeBusModul m);
  void entfernen(int64_t adresse);
  std::optional<FakeBusModul> modulAn(int64_t adresse) const;
  std::vector<FakeBusModul> module() const;  // by address

  // The test switches a booster's outputs, or shorts one output ('a' or 'b'): an EVT 0x90 with
  // the booster's group when anything changed. How many subscribers got it (0: no change, no
  // booster at that address, or no subscriber).
  size_t booster(int64_t adresse, uint8_t a, uint8_t b);
  size_t kurz(int64_t adresse, char kanal);
  // Several boosters at once, one EVT with the groups of those that changed.
  size_t boosters(const std::map<int64_t, std::pair<uint8_t, uint8_t>>& ausgaenge);
  void messwerte(int64_t adresse, uint8_t spannung, uint8_t stromA, uint8_t stromB,
                 uint8_t temperatur);

  // --- Speed gate ---
  // One passage at the gate (when its measuring is on): in progress, sensor left, the speed in
  // mm/s (marked valid or not), the length in mm (0 or the gate's length measurement off: none),
  // sensor right, the end. Each as one
  // EVT 0x9D; how many events went out.
  size_t tachrinDurchfahrt(int64_t tor, int64_t mms, bool gueltig, int64_t laengeMm);
  void tachrinAutomatik(std::optional<FakeTachrinAuto> a);
  void tachrinStoerung(TachrinStoerung s);
  // The station took a drive command: the passage the automatic mode starts for it, with its
  // delay (none when it starts none).
  std::optional<std::pair<base::Duration, std::function<void()>>> gefahren(int64_t adresse,
                                                                           int64_t speed);

  // The bus requests received, in order; `vergessen` empties the record.
  std::vector<FakeBusAnfrage> anfragen() const;
  std::vector<FakeBusAnfrage> anfragen(uint8_t cmd) const;
  void vergessen();

  static bool busBefehl(uint8_t cmd);
  // The station's hooks: record a request (before it is answered), and its ACK payload.
  void empfangen(uint8_t cmd, std::string_view payload, const std::string& transport);
  std::optional<std::vector<uint8_t>> antwort(uint8_t cmd, std::string_view payload);
  // A whole answer the module scripts call for (a NACK, or silence after the 95).
  std::optional<DravoSkript> anfrage(uint8_t cmd, std::string_view payload);
  void adresseOhneAntwort(bool an);

 private:
  struct Ausstehend {
    FakeBusModul werte;
    int lesungen = 0;
  };
  std::optional<std::vector<uint8_t>> antwortLocked(uint8_t cmd, std::string_view payload);
  void adresseVergebenLocked(std::string_view p);

  bool istBooster(const FakeBusModul& m) const;
  FakeBusModul* finden(int64_t adresse);

  Ereignis ereignis_;
  base::Clock* uhr_;
  mutable std::mutex mu_;
  std::map<int64_t, FakeBusModul> module_;
  std::vector<FakeBusAnfrage> anfragen_;
  std::optional<FakeTachrinAuto> automatik_;
  TachrinStoerung stoerung_ = TachrinStoerung::keine;
  std::map<int64_t, Ausstehend> konfigAusstehend_, kanaeleAusstehend_;
  bool adresseStumm_ = false;
};

}  // namespace talvor::fakes
