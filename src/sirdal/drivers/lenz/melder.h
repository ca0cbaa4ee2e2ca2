// Feedback of XpressNet: LR101 modules 1…128 (address byte n − 1 on the wire), eight inputs each
// in two nibbles, read by polling through the station and from its feedback broadcasts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "sirdal/driver/records.h"
#include "sirdal/drivers/lenz/telegramm.h"

namespace talvor::sirdal::drivers::lenz {

inline constexpr base::Duration kGehoertFenster = std::chrono::seconds(60);
inline constexpr int kMelderAdresseMax = 127;

// One pair [address, ITTNZZZZ] of a poll answer or a broadcast.
struct melderStelle {
  int Adresse = 0;
  bool Oben = false;  // N: the upper nibble
  uint8_t Bits = 0;   // ZZZZ
  uint8_t Art = 0;    // TT; 2 is a feedback module
};

// The poll request of one nibble of the module at `adresse` (0…127).
base::Result<Telegramm> melderAnfrage(int64_t adresse, bool oben);
bool melderNibbleOben(uint8_t b);
// The answer to the poll of `adresse` and nibble `oben`.
bool istMelderAntwort(const Telegramm& t, int adresse, bool oben);
bool istMelderRundruf(const Telegramm& t);
// The pairs of a poll answer or a broadcast; none for any other telegram.
std::vector<melderStelle> melderStellen(const Telegramm& t);
uint8_t anwenden(uint8_t bild, const melderStelle& s);
// The module numbers of the layout that lie in 1…128, in order, as address bytes.
std::vector<int> melderAdressen(const std::vector<int64_t>& module);
driver::BusModule melderModul(int adresse, bool gehoert);
// Per module (skipped unless `alle` or changed), per bit 0…7 (each when `alle`, else the changed
// ones), an event with the new state.
std::vector<driver::FeedbackEvent> melderEreignisse(const std::string& quelle,
                                                    const std::map<int, uint8_t>& alt,
                                                    const std::map<int, uint8_t>& neu,
                                                    const std::vector<int>& module, bool alle,
                                                    base::Time um);

}  // namespace talvor::sirdal::drivers::lenz
