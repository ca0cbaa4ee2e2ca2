// Tables the event reader and the mfx code read: the function groups of a function event, the
// texts of the programming module's result and error codes, and the mfx sniff switch. Built
// before any task starts and read without locks.
#pragma once

#include <cstdint>
#include <functional>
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
// An environment lookup: the variable's value, or null when it is not set.
using Umgebung = std::function<const char*(const char* name)>;
// The package's start: reads DRAVO_MFX_SNIFF once through `umgebung`. The program's start runs
// it with the process environment; a test runs it again with its own.
void mfxSniffStarten(const Umgebung& umgebung);
// The switch as the start read it.
bool mfxSniff();

}  // namespace talvor::sirdal::drivers::ostrel
