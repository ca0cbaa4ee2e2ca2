// Process-wide lookup tables of the server, built once and read without locks.
//
// Looking up a missing key gives the empty value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace talvor::server {

// Panel keys of a browser tab: the keys used alone ("zuege", "melder", ...) and the kinds that
// take a suffix after a colon ("throttle", "cvprog").
bool panelSchluesselAllein(std::string_view key);
bool panelSchluesselMitZusatz(std::string_view kind);

// Decoder model names by manufacturer id (CV 8) and model id.
using DecoderModelle = std::map<int64_t, std::map<uint32_t, std::string>>;

// Reads a catalogue text: an object whose "modelle" maps manufacturer ids (decimal text) to
// objects of model id (decimal text, at most 32 bits) → name. A manufacturer key that is no
// decimal whole number is skipped with its models, a model key that is no unsigned 32-bit
// number alone. A text that does not parse gives an empty table; nothing is reported.
DecoderModelle decoderModelleAus(std::string_view text);

// The embedded catalogue, parsed on first use; the server's start-up makes that use.
const DecoderModelle& decoderModelle();

// The model name, or "" when the catalogue does not know it.
std::string decoderModellName(int64_t hersteller, uint32_t modell);

}  // namespace talvor::server
