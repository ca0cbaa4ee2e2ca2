// Driving telegrams of XpressNet and the decoder of the station's locomotive information.
//
// Only DCC locomotives: Motorola and mfx are refused with a text that tells the user what to do.
// Functions go out in five groups (F0–F4, F5–F8, F9–F12, F13–F20, F21–F28), so a function
// command always carries the whole group from the driver's memory of the locomotive.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "sirdal/drivers/lenz/telegramm.h"

namespace talvor::sirdal::drivers::lenz {

struct AdressBytes {
  uint8_t hoch = 0;
  uint8_t tief = 0;
};

base::Result<void> protokollPruefen(std::string_view protokoll);
// 1…9999: below 100 as 00 AL, from 100 on with the top bits C0 set.
base::Result<AdressBytes> lokAdresse(int64_t adresse);
// The mode byte of 14, 27, 28 or 126/128 steps (0 or below means 128).
base::Result<uint8_t> fahrModus(int64_t stufen);
int64_t stufenMax(int64_t stufen);
base::Result<uint8_t> fahrWert(int64_t stufe, int64_t stufen, bool nothalt);
bool istVorwaerts(std::string_view richtung);
base::Result<Telegramm> fahrBefehl(int64_t adresse, int64_t stufen, int64_t stufe, bool vorwaerts,
                                   bool nothalt);
base::Result<Telegramm> lokInfoBefehl(int64_t adresse);
base::Result<Telegramm> funktionsLeseBefehl(int64_t adresse);

struct Gruppe {
  uint8_t byte = 0;
  int erste = 0;
  int letzte = 0;
};
std::optional<Gruppe> gruppeFuer(int64_t funktion);
uint8_t gruppenWert(uint32_t maske, const Gruppe& g);
base::Result<Telegramm> funktionsBefehl(int64_t adresse, uint32_t maske, const Gruppe& g);

// Answer predicates of the loco information and the F13–F28 request.
bool istLokInfo(const Telegramm& t);
bool istF13F28OderAbsage(const Telegramm& t);

// F0 from bit 4 and F1–F4 from bits 0–3 of data byte 2, F5–F12 from data byte 3.
uint32_t funktionenAusLokInfo(const Telegramm& t);
// F13–F20 from data byte 1, F21–F28 from data byte 2 of the F13–F28 answer.
uint32_t funktionenAusF13F28(const Telegramm& t);

struct LokStand {
  int64_t Stufen = 0;  // 14, 27, 28 or 126
  int64_t Stufe = 0;
  bool Vorwaerts = false;
  bool Nothalt = false;
  uint32_t Funktionen = 0;  // F0…F12
  bool FremdGeregelt = false;
};
// The state in a loco information answer (istLokInfo).
base::Result<LokStand> lokStandAus(const Telegramm& t);

}  // namespace talvor::sirdal::drivers::lenz
