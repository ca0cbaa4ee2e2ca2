/*
 * Turns numeric codes into meanings: the bits of a group event into function numbers, and result
 * or error codes into German texts. It also holds one process-wide switch taken from the
 * environment. The group map is a function-local static built on first use and the text tables are
 * compile-time constants, so look-ups need no lock. An unknown code gives an empty group or no
 * text, not an error. The switch is an atomic that a static initialiser fills through
 * mfxSniffStarten and mfxSniff later reads.
 */
#include "sirdal/drivers/ostrel/tabellen.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <map>

#include "base/text_trim.h"

namespace talvor::sirdal::drivers::ostrel {

namespace {

std::vector<int> von(int a, int b) {
  std::vector<int> v;
  for (int i = a; i <= b; ++i) v.push_back(i);
  return v;
}

const std::map<uint8_t, std::vector<int>>& gruppen() {
  // The position in each list is the bit number, so the order matters: 0x81 keeps function 0 in
  // bit 4, and value 0x10 therefore means function 0 on and 1 to 4 off.
  static const std::map<uint8_t, std::vector<int>> g{
      {0x81, {1, 2, 3, 4, 0}}, {0x82, von(5, 8)},   {0x83, von(9, 12)},
      {0x84, von(13, 20)},     {0x85, von(21, 28)}, {0x86, von(29, 36)},
      {0x87, von(37, 44)},     {0x88, von(45, 52)}, {0x89, von(53, 60)},
  };
  return g;
}

using Zeile = std::pair<int, std::string_view>;

constexpr Zeile kProgResult[] = {
    {0, "OK"},
    {1, "kein Auftrag aktiv"},
    {2, "der Prograv hält noch einen anderen Auftrag"},
    {3, "Auftrag läuft noch"},
    {4, "Antwort gehört zu einem anderen Auftrag"},
    {5, "ungültige Anfrage"},
    {6, "Vertragsversion wird nicht unterstützt"},
    {7, "Decoder-UID dem Programmer (noch) nicht bekannt"},
    {8, "Decoder-UID passt nicht zur angemeldeten Lok"},
    {9, "interne Auftrags-Queue belegt"},
    {10, "Gruppenindex außerhalb des Datensatzes"},
    {11, "Auftrag ist abgelaufen (Daten verworfen)"},
    {12, "interner Programmer-Fehler"},
};

constexpr Zeile kLeseFehler[] = {
    {0, "kein Fehler"},
    {1, "Ungültige mfx-Adresse"},
    {2, "Interne Sende-Queue belegt"},
    {3, "Interne CV-Queue belegt"},
    {4, "Decoder antwortet nicht oder fehlerhaft"},
    {5, "Ungültige oder unvollständige Decoderstruktur"},
    {6, "Decoderblock wird noch nicht unterstützt"},
    {7, "CA-Typ wird noch nicht unterstützt"},
    {8, "Rohdatenspeicher im Programmer reicht nicht aus"},
    {9, "CV oder Index außerhalb des gültigen Bereichs"},
    {255, "interner Fehler"},
};

constexpr Zeile kSchreibFehler[] = {
    {0, "kein Fehler"},
    {1, "Kein Katalog vom Lesen verfügbar (erst neu einlesen)"},
    {2, "Der gelesene Katalog ist veraltet (erst neu einlesen)"},
    {3, "Zielzelle nicht im Katalog gefunden"},
    {4, "Booster/Fahrstrom ist aus"},
    {5, "Programmiergleis ist nicht aktiv"},
    {6, "Interne Sende-Queue belegt"},
    {7, "Decoder antwortet nicht"},
    {8, "Read-back stimmt nicht mit dem geschriebenen Wert überein"},
    {9, "Decoder-Identität während des Schreibens verloren"},
    {10, "Nur ein Teil der Werte wurde geschrieben"},
    {255, "interner Fehler"},
};

// The codes have gaps before 255, so this searches instead of indexing. The returned view points
// at a string literal and stays valid.
template <size_t N>
std::optional<std::string_view> suche(const Zeile (&t)[N], int code) {
  for (const Zeile& z : t)
    if (z.first == code) return z.second;
  return std::nullopt;
}

}  // namespace

const std::vector<int>& functionGroup(uint8_t code) {
  // Static, because the function returns a reference that must outlive the call for an unknown
  // code too.
  static const std::vector<int> keine;
  auto it = gruppen().find(code);
  return it == gruppen().end() ? keine : it->second;
}

std::vector<std::pair<int, bool>> gruppenFunktionen(uint8_t code, uint8_t wert) {
  std::vector<std::pair<int, bool>> out;
  const std::vector<int>& g = functionGroup(code);
  // Code 0x82 with value 0x05 gives (5, on), (6, off), (7, on), (8, off). Bits beyond the group's
  // length are ignored.
  for (size_t bit = 0; bit < g.size(); ++bit) out.emplace_back(g[bit], (wert >> bit) & 1);
  return out;
}

std::optional<std::string_view> progResultText(int code) { return suche(kProgResult, code); }
std::optional<std::string_view> mfxLeseFehlerText(int code) { return suche(kLeseFehler, code); }
std::optional<std::string_view> mfxSchreibFehlerText(int code) {
  return suche(kSchreibFehler, code);
}

bool mfxSniffAn(std::string_view wert) { return base::trimSpace(wert) == "1"; }

namespace {

// Constant initialisation gives the flag its value before dynamic initialisers run, so it cannot
// overwrite what the one below stores.
constinit std::atomic<bool> sniffAn{false};

// The package's start, before any driver task runs.
[[maybe_unused]] const bool sniffGelesen = [] {
  mfxSniffStarten([](const char* name) { return std::getenv(name); });
  return true;
}();

}  // namespace

void mfxSniffStarten(const Umgebung& umgebung) {
  // An empty look-up function counts as an unset variable, which means off.
  const char* w = umgebung ? umgebung("DRAVO_MFX_SNIFF") : nullptr;
  sniffAn.store(w != nullptr && mfxSniffAn(w));
}

// Relaxed order is enough, since no other data is published through the flag.
bool mfxSniff() { return sniffAn.load(std::memory_order_relaxed); }

}  // namespace talvor::sirdal::drivers::ostrel
