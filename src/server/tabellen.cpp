/*
 * Checks panel keys against two fixed lists and turns the embedded decoder catalogue into a table
 * of names by manufacturer and model number. The catalogue is parsed on the first call of
 * decoderModelle, and decoderModellName looks names up in that same table. Entries that cannot be
 * read are dropped without a report, so a lookup may come back empty.
 */
#include "server/tabellen.h"

#include <array>
#include <charconv>

#include "base/json.h"
#include "base/json_record.h"
#include "base/text_trim.h"

extern "C" {
extern const unsigned char talvor_decoder_modelle_json[];
extern const unsigned long long talvor_decoder_modelle_json_groesse;
}

namespace talvor::server {

namespace {

constexpr std::array<std::string_view, 6> kPanelAllein{"zuege", "melder",  "booster",
                                                       "eich",  "logbuch", "zubehoer"};
constexpr std::array<std::string_view, 2> kPanelMitZusatz{"throttle", "cvprog"};

// The catalogue document kept in the source tree (decoder/decoder-modelle.json), embedded as it
// is by decoder/katalog.S; scripts/decoder-modelle.mjs regenerates it from a newer index.
std::string_view decoderKatalogText() {
  return {reinterpret_cast<const char*>(talvor_decoder_modelle_json),
          static_cast<size_t>(talvor_decoder_modelle_json_groesse)};
}

template <size_t N>
bool enthaelt(const std::array<std::string_view, N>& liste, std::string_view wort) {
  for (std::string_view w : liste)
    if (w == wort) return true;
  return false;
}

// strconv.ParseUint(s, 10, 32): digits only, no sign.
std::optional<uint32_t> modellNummer(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint32_t n = 0;
  // Parsing stops at the first character that is no digit, so the end is compared too: "12a" is
  // refused, as is "4294967296", which is one above the range.
  auto [ende, fehler] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (fehler != std::errc() || ende != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

// The part of the catalogue text that is read.
struct DecoderKatalog {
  json::Map<std::string, json::Map<std::string, std::string>> modelle;
};
TALVOR_JSON_DECLARE(DecoderKatalog);
TALVOR_JSON_FIELDS(DecoderKatalog, TALVOR_FIELD(modelle, "modelle"));

bool panelSchluesselAllein(std::string_view key) { return enthaelt(kPanelAllein, key); }
bool panelSchluesselMitZusatz(std::string_view kind) { return enthaelt(kPanelMitZusatz, kind); }

DecoderModelle decoderModelleAus(std::string_view text) {
  DecoderKatalog katalog;
  if (!json::unmarshal(text, katalog)) return {};
  DecoderModelle tabelle;
  for (const auto& [herstellerText, modelle] : katalog.modelle) {
    std::optional<int64_t> hersteller = base::parseDecimal(herstellerText);
    if (!hersteller) continue;
    // The row exists even when no model key is readable; a lookup in it then finds nothing. Model
    // keys such as "7" and "07" meet in one entry, where the later one wins.
    auto& zeile = tabelle[*hersteller];
    for (const auto& [modellText, name] : modelle)
      if (std::optional<uint32_t> modell = modellNummer(modellText)) zeile[*modell] = name;
  }
  return tabelle;
}

const DecoderModelle& decoderModelle() {
  // Initialised once even when several threads call at the same time; nothing changes it
  // afterwards, so the reference stays valid.
  static const DecoderModelle tabelle = decoderModelleAus(decoderKatalogText());
  return tabelle;
}

std::string decoderModellName(int64_t hersteller, uint32_t modell) {
  const DecoderModelle& t = decoderModelle();
  auto h = t.find(hersteller);
  if (h == t.end()) return "";
  auto m = h->second.find(modell);
  return m == h->second.end() ? "" : m->second;
}

}  // namespace talvor::server
