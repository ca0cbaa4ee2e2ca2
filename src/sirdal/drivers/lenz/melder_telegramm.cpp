/*
 * Builds the poll for one nibble of a feedback module, recognises answers and broadcasts, and
 * turns input states into module records and events. melderStellen splits a telegram into pairs,
 * anwenden folds one pair into a module's eight-bit image, and melderEreignisse compares an old
 * and a new map of such images. No state is kept here, so the caller owns the maps. Addresses
 * count from 0 throughout; only the finished records and events add 1 to give the module number.
 */
#include "base/format.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/lenz/melder.h"

namespace talvor::sirdal::drivers::lenz {

base::Result<Telegramm> melderAnfrage(int64_t adresse, bool oben) {
  if (adresse < 0 || adresse > kMelderAdresseMax)
    return base::fail(base::errorf("%w: lenz: Melderadresse %d außerhalb 0…%d",
                                   driver::ErrBefehlUngueltig(), adresse, kMelderAdresseMax));
  // Address 5 with the upper nibble gives 42 05 81, with the lower one 42 05 80.
  return Telegramm{0x42, {static_cast<uint8_t>(adresse), static_cast<uint8_t>(oben ? 0x81 : 0x80)}};
}

bool melderNibbleOben(uint8_t b) { return (b & 0x10) != 0; }

bool istMelderAntwort(const Telegramm& t, int adresse, bool oben) {
  // The nibble must match as well as the address, or the answer for one half of a module would
  // pass for the other.
  return !t.Ungefragt && t.Kopf == 0x42 && t.Daten.size() == 2 && t.Daten[0] == adresse &&
         melderNibbleOben(t.Daten[1]) == oben;
}

bool istMelderRundruf(const Telegramm& t) {
  return t.Ungefragt && (t.Kopf & 0xF0) == 0x40 && t.Kopf != 0x43 && t.Daten.size() >= 2 &&
         t.Daten.size() % 2 == 0;
}

std::vector<melderStelle> melderStellen(const Telegramm& t) {
  std::vector<melderStelle> out;
  if ((t.Kopf & 0xF0) != 0x40 || t.Kopf == 0x43 || t.Daten.size() < 2 || t.Daten.size() % 2 != 0)
    return out;
  // The length is even and at least 2 here, so the second byte of a pair is always present.
  for (size_t i = 0; i + 1 < t.Daten.size(); i += 2) {
    // For b = 0x5A the type is 2, the N bit is set and the four input bits are 1010.
    const uint8_t b = t.Daten[i + 1];
    out.push_back({.Adresse = t.Daten[i],
                   .Oben = melderNibbleOben(b),
                   .Bits = static_cast<uint8_t>(b & 0x0F),
                   .Art = static_cast<uint8_t>((b >> 5) & 0x03)});
  }
  return out;
}

uint8_t anwenden(uint8_t bild, const melderStelle& s) {
  // Only the named half changes: image 0x3C with Bits 0xA becomes 0xAC for the upper nibble and
  // 0x3A for the lower one.
  if (s.Oben) return static_cast<uint8_t>((s.Bits << 4) | (bild & 0x0F));
  return static_cast<uint8_t>(s.Bits | (bild & 0xF0));
}

std::vector<int> melderAdressen(const std::vector<int64_t>& module) {
  std::vector<int> out;
  // Numbers out of range are dropped without an error, and duplicates stay in the list.
  for (int64_t m : module)
    if (m >= 1 && m <= kMelderAdresseMax + 1) out.push_back(static_cast<int>(m - 1));
  return out;
}

driver::BusModule melderModul(int adresse, bool gehoert) {
  driver::BusModule m;
  m.ID = std::to_string(adresse + 1);
  m.Address = adresse + 1;
  m.Bus = 1;
  m.Name = base::sprintf("Lenz LR101 %d", adresse + 1);
  m.Kind = "feedback";
  m.Channels = 8;
  json::Map<std::string, json::Value> o = json::Map<std::string, json::Value>::makeEmpty();
  o["type"] = json::Value(0);
  o["generic"] = json::Value(true);
  o["model"] = json::Value("LR101-Rückmelder");
  o["hasCurrent"] = json::Value(false);
  o["hasRailCom"] = json::Value(false);
  if (gehoert) o["gehoert"] = json::Value(true);
  m.Options = std::move(o);
  return m;
}

std::vector<driver::FeedbackEvent> melderEreignisse(const std::string& quelle,
                                                    const std::map<int, uint8_t>& alt,
                                                    const std::map<int, uint8_t>& neu,
                                                    const std::vector<int>& module, bool alle,
                                                    base::Time um) {
  const auto byte = [](const std::map<int, uint8_t>& m, int a) -> uint8_t {
    // A module missing from a map counts as all inputs free, so one missing from both yields
    // events only with `alle`.
    auto it = m.find(a);
    return it == m.end() ? 0 : it->second;
  };
  std::vector<driver::FeedbackEvent> out;
  for (int a : module) {
    const uint8_t vorher = byte(alt, a), jetzt = byte(neu, a);
    if (!alle && vorher == jetzt) continue;
    for (int bit = 0; bit < 8; ++bit) {
      const bool b = (jetzt >> bit) & 1;
      // From 0x05 to 0x06 bits 0 and 1 differ, which gives channel 1 free and channel 2 occupied.
      if (!alle && b == (((vorher >> bit) & 1) != 0)) continue;
      driver::FeedbackEvent e;
      e.SourceID = quelle;
      e.ModuleID = std::to_string(a + 1);
      e.Channel = bit + 1;
      e.Occupied = b;
      e.At = um;
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace talvor::sirdal::drivers::lenz
