// CV access through the station: direct mode on the programming track, and on the main track
// writes and reads answered by RailCom. The two tracks number CVs differently on the wire.
//
// A programming command puts the station into service mode, which switches the main track off;
// the driver keeps a programming session per interface host so that power comes back 3 s after
// the last command when it was on before and nobody switched it off since (lenz.h).
#pragma once

#include <cstdint>

#include "base/error.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/lenz/telegramm.h"

namespace talvor::sirdal::drivers::lenz {

inline constexpr base::Duration kProgFrist = std::chrono::seconds(90);
inline constexpr base::Duration kProgAbfrageAbstand = std::chrono::milliseconds(300);
inline constexpr base::Duration kSitzungNachlauf = std::chrono::seconds(3);
inline constexpr int kWiederherstellVersuche = 3;
inline constexpr base::Duration kPomErgebnisWarten = std::chrono::seconds(1);
inline constexpr base::Duration kPomSchreibRuheCV8 = std::chrono::seconds(1);
inline constexpr base::Duration kPomSchreibRuhe = std::chrono::milliseconds(250);

inline constexpr base::ErrorKind kCV7Gesperrt{"lenz: CV 7 am Hauptgleis gesperrt"};
inline constexpr base::ErrorKind kAnNachAus{"lenz: Einschalten verworfen"};
const base::Error& ErrCV7Gesperrt();
const base::Error& ErrAnNachAus();

struct CVTeile {
  uint8_t hoch = 0;
  uint8_t tief = 0;
};

// Programming track: CV 1…1023 as n >> 8 and n & 0xFF, CV 1024 as 0, 0.
base::Result<CVTeile> cvBlock(int64_t cv);
base::Result<Telegramm> progLeseBefehl(int64_t cv);
// The value is checked before the CV.
base::Result<Telegramm> progSchreibBefehl(int64_t cv, int64_t wert);
// The first answer to a programming command: 01 04 or a programming message, broadcast or not.
bool istProgStart(const Telegramm& t);
// An answer to 21 10: a 63 result (direct or register mode) or a programming message.
bool istProgAntwort(const Telegramm& t);
// False only for a direct-mode result of another CV.
bool antwortPasstZurCV(const Telegramm& t, int64_t cv);
base::Error progInfoFehler(uint8_t info);
// Interface and time-out errors as the CV error the callers show; others unchanged.
base::Error cvFehlerAus(const base::Error& e);

// Main track: CV n as (n − 1) >> 8 and (n − 1) & 0xFF.
base::Result<CVTeile> pomCVTeile(int64_t cv);
base::Result<Telegramm> pomLeseBefehl(int64_t adresse, int64_t cv);
// CV 7, then the value, then the address, then the CV.
base::Result<Telegramm> pomSchreibBefehl(int64_t adresse, int64_t cv, int64_t wert);
bool istPomQuittung(const Telegramm& t);
bool istPomErgebnis(const Telegramm& t);

}  // namespace talvor::sirdal::drivers::lenz
