// Derived values of a vehicle record: milliseconds per speed step of its start and brake times,
// the number under which it reports itself in RailCom readings, the address of an mfx
// locomotive's RailCom sender, the RailCom direction rule, which trains carry each RailCom
// number, and the decoder UID of an mfx locomotive with its stored catalogue. All pure functions of
// the records; they change nothing and take no lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "project/vehicles.h"

namespace talvor::project {

// Default speed-step count of a decoder protocol (trimmed, any case): 28 for "", "dcc" and
// "analog"; 14 for "motorola" and every protocol beginning "mm"; 128 for everything else.
int FahrstufenVorgabe(std::string_view protocol);

// Milliseconds per speed step for a ramp of `seconds` over `steps` (the protocol's default
// when below 1), rounded to the nearest millisecond; 0 when seconds are not above 0.
int64_t sekundenNachMsProStufe(int64_t steps, std::string_view protocol, double seconds);
int64_t AccelMsProStufe(const Loco& loco);
int64_t DecelMsProStufe(const Loco& loco);
// The inverse: seconds of a ramp of `ms` per step, unrounded; 0 when ms is below 1.
double msProStufeNachSekunden(int64_t ms, int64_t steps, std::string_view protocol);

// RailCom number of a vehicle (0: it reports none): 0 for "mm", "motorola", "analog"; the
// RailCom address for "mfx" (0 when below 1); the decoder address for every other protocol.
int64_t rcNummerFuer(std::string_view protocol, int64_t address, int64_t railcomAddress);
int64_t RcAdresse(const Loco& loco);
int64_t RcAdresse(const Wagon& wagon);
// 0 when the locomotive's RailCom mode is "off".
int64_t RcAdresseAktiv(const Loco& loco);
// Whether the locomotive's RailCom readings count at all (mode not exactly "off").
bool RcAdresseGlaubhaft(const Loco& loco);
// Address of an mfx locomotive's RailCom sender; 0 for none.
int64_t SenderAdresse(const Loco& loco);
// The name (else the id) of the first locomotive at interface `itf` or at none whose sender
// address is the DCC address of `lok`; empty for none and for a locomotive that is not DCC.
std::string senderPlatzhalter(const std::vector<Loco>& locos, std::string_view itf,
                              const Loco& lok);
// "off" (reported direction unused), "invert" (reversed) or "" (as reported).
std::string RcRichtung(const Loco& loco);

// RailCom number to the ids of the trains that carry it; "" stands for a locomotive in no
// train. Wagons take no part.
std::map<int64_t, std::set<std::string>> RcTraeger(const std::vector<Loco>& locos,
                                                   const std::vector<Train>& trains);

// A decoder UID text: blanks around it ignored, a leading "0x" dropped, the rest hexadecimal
// within 32 bits; zero is no UID.
std::optional<uint32_t> parseDecoderUID(std::string_view text);
// The stored catalogue to keep when a locomotive's decoder UID text changes from `alt` to
// `neu`: one without a UID of its own is stamped with the old UID ("0x%08X") when both parse
// and differ, so that it no longer counts for the new decoder; otherwise it stays as it is.
std::optional<MfxConfigSnapshot> mfxKatalogBeiUIDWechsel(std::optional<MfxConfigSnapshot> katalog,
                                                         std::string_view alt,
                                                         std::string_view neu);

}  // namespace talvor::project
