// Tables the event reader and the mfx code read: the function groups of a function event, the
// texts of the programming module's result and error codes, and the mfx sniff switch. Built
// before any task starts and read without locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace talvor::sirdal::drivers::ostrel {

// The function numbers the bits of a group event's value stand for, bit 0 first; empty for a
// code that is no group.
const std::vector<int>& functionGroup(uint8_t code);
// One (function, on) per bit of the group.
std::vector<std::pair<int, bool>> gruppenFunktionen(uint8_t code, uint8_t wert);

std::optional<std::string_view> progResultText(int code);
std::optional<std::string_view> mfxLeseFehlerText(int code);
std::optional<std::string_view> mfxSchreibFehlerText(int code);

// Whether the environment value switches the mfx sniff log on: exactly "1" after trimming.
bool mfxSniffAn(std::string_view wert);
// The switch as read from DRAVO_MFX_SNIFF once, at the first call.
bool mfxSniff();

}  // namespace talvor::sirdal::drivers::ostrel
