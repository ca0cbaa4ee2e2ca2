// The Z21's model clock: weekday, hour, minute and second, running at a whole factor of 1 to 63
// over real time, or stopped. The session keeps the last state it read, received or set and
// extrapolates it to the present; the station is asked only when that state is older than
// 90 s, and a station that did not answer is not asked again for 10 minutes.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/time.h"
#include "sirdal/drivers/z21/rahmen.h"

namespace talvor::sirdal::drivers::z21 {

inline constexpr uint16_t kHeaderUhrAnfrage = 0x00CC;
inline constexpr base::Duration kUhrFrisch = std::chrono::seconds(90);
inline constexpr base::Duration kUhrOhnePause = std::chrono::seconds(600);
inline constexpr base::Duration kUhrStellAbstand = std::chrono::seconds(20);

// One clock record as the station reports it.
struct Modellzeit {
  int64_t Wochentag = 0;  // 0 … 6 as the station counts
  int64_t Stunde = 0;
  int64_t Minute = 0;
  int64_t Sekunde = 0;
  int64_t Rate = 0;  // 0 … 63
  bool Steht = false;
  bool Haelt = false;
  uint8_t Einstellungen = 0;

  bool laeuft() const { return !Steht && !Haelt && Rate > 0; }
};

// The data of a clock-data record (0x00CD): exactly 8 bytes starting with 66 25 and values the
// clock can have; the check byte is not examined.
std::optional<Modellzeit> LiesModellzeit(ByteView daten);
// The set message; values outside what the station knows are refused.
base::Result<Bytes> ModellzeitSetzen(int64_t wochentag, int64_t stunde, int64_t minute,
                                     int64_t rate);
Bytes ModellzeitLesen();
Bytes ModellzeitStopp();
Bytes ModellzeitStart();

// A session's clock state.
struct uhrStand {
  Modellzeit zeit{};
  base::Time wann{};     // when `zeit` was valid; zero before the first reading
  base::Time ohneBis{};  // the station counts as having no clock until then
  base::Time gestellt{};  // the last setting by this driver

  // The second of the day at `now` (0 … 86399).
  int64_t sekundeJetzt(base::Time now) const;
  // The weekday at `now`, 1 … 7 (the station's 0 is 1).
  int64_t wochentagJetzt(base::Time now) const;
};

}  // namespace talvor::sirdal::drivers::z21
