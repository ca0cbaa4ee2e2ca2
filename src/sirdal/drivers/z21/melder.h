// The feedback side of the Z21 driver: the three buses behind the station (R-Bus modules
// 1–20, LocoNet report address N as module 10000+N, CAN module M as module 20000+M), the bus
// choice read from the interface's options, the picture of all contacts that one subscription
// folds the station's detector records into, the module inventory with its hints, and the rule
// that tells on which bus a sensor address lies.
//
// All pure: the picture belongs to one subscription task and is never shared.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/z21/rahmen.h"

namespace talvor::sirdal::drivers::z21 {

inline constexpr uint32_t kFlagRBus = 0x00000002;
inline constexpr uint32_t kFlagLocoNetMelder = 0x08000000;
inline constexpr uint32_t kFlagCANMelder = 0x00080000;
inline constexpr int64_t kModulLocoNet = 10000;
inline constexpr int64_t kModulCAN = 20000;
inline constexpr size_t kCANWorte = 30;

// Which buses the user switched on, read from the options on every call.
struct busWahl {
  bool rbusAn = true;
  int64_t rbusModule = 20;
  bool locoNetAn = false;
  int64_t locoNetVon = 1;
  int64_t locoNetBis = 64;
  int64_t locoNetReport = 0;
  bool canAn = false;
  int64_t canModule = 8;

  uint32_t flags() const;
};
busWahl busseLesen(const json::Value& optionen);

struct canEingang {
  bool belegt = false;
  bool ueberlast = false;
  std::array<uint16_t, kCANWorte> loks{};
  friend bool operator==(const canEingang&, const canEingang&) = default;
};

// The picture of one subscription.
struct melderBild {
  std::string quelle{};
  busWahl w{};
  std::array<uint8_t, 20> rbus{};
  std::map<int64_t, bool> loconet{};
  std::map<std::pair<int64_t, int64_t>, canEingang> can{};
  std::map<int64_t, uint16_t> nids{};
  std::set<int64_t> fremdLN{};
  std::set<int64_t> fremdCAN{};
  std::set<int64_t> typenLN{};
  std::set<int64_t> typenCAN{};

  // Folds one record of the session in and returns the events of what changed.
  std::vector<driver::FeedbackEvent> falte(uint16_t header, ByteView daten, base::Time t);
  // Every contact of every switched-on bus, all stamped `t`.
  std::vector<driver::FeedbackEvent> erstbild(base::Time t) const;
  driver::FeedbackEvent canEreignis(int64_t modul, int64_t port, base::Time t) const;

 private:
  std::vector<driver::FeedbackEvent> falteLocoNet(ByteView d, base::Time t);
  std::vector<driver::FeedbackEvent> falteCAN(ByteView d, base::Time t);
};

// Events of the R-Bus modules 1…count whose bits differ (every contact when `alle`).
std::vector<driver::FeedbackEvent> rbusEreignisse(const std::string& quelle,
                                                  const std::array<uint8_t, 20>& alt,
                                                  const std::array<uint8_t, 20>& neu,
                                                  int64_t count, bool alle, base::Time t);

driver::BusModule meldermodul(int64_t nummer, const std::map<int64_t, uint16_t>& nids);
std::vector<driver::BusModule> inventar(const busWahl& w, const std::map<int64_t, uint16_t>& nids);
std::vector<driver::BusModule> hinweise(const melderBild& b, std::string_view firmware);
// "3, 4, 7–9, 12"; after eight entries "…".
std::string zahlenListe(const std::set<int64_t>& zahlen);
// "0x04, 0x20".
std::string typenListe(const std::set<int64_t>& typen);

// The requests of the collection: LocoNet and CAN queries, the LocoNet report address.
Bytes AnfrageLocoNetMelder();
Bytes AnfrageCANMelder();

// On which bus of a Z21 a sensor address lies; none when it lies on no bus.
std::optional<driver::MelderBusInfo> MelderBus(int64_t modul, int64_t kanal,
                                               const driver::Device& dev);

}  // namespace talvor::sirdal::drivers::z21
