// Accessory telegrams of XpressNet: the turnout address as the wire the station counts from 0
// (an optional offset of −4 for interfaces set to the other counting), the two-byte command 52
// for wires 0…1023 and the three-byte command 53 (stations from 3.8) for wires up to 2039.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "sirdal/driver/device.h"
#include "sirdal/drivers/lenz/telegramm.h"

namespace talvor::sirdal::drivers::lenz {

inline constexpr base::Duration kAbschaltSpaetestens = std::chrono::seconds(2);
inline constexpr base::Duration kAbschaltWiederholen = std::chrono::milliseconds(120);
inline constexpr int64_t kWeichenMax = 2048;
inline constexpr int64_t kDrahtMaxKurz = 1023;
inline constexpr int64_t kDrahtMaxWeit = 2047;

base::Result<void> zubehoerProtokollPruefen(std::string_view protokoll);
// −4 when the interface's option "lenzWeichenversatz" is "roco", else 0.
int64_t weichenVersatz(const driver::Device& dev);
base::Result<int64_t> weicheDrahtBis(int64_t adresse, int64_t versatz, int64_t hoechsteAdresse,
                                     int64_t hoechsterDraht);
// Refuses the decoder of the DCC broadcast (511) and what needs more than 9 bits.
base::Result<void> drahtPruefen(int64_t draht);
base::Result<Telegramm> zubehoerBefehl(int64_t draht, int64_t ausgang, bool an);
base::Result<Telegramm> zubehoerBefehlWeit(int64_t draht, int64_t ausgang, bool an);
base::Result<Telegramm> zubehoerBefehlFuer(int64_t draht, int64_t ausgang, bool an);
std::string weckerSchluessel(const std::string& host, int64_t draht, int64_t ausgang);

}  // namespace talvor::sirdal::drivers::lenz
