// The clock block: its settings as minutes of the day, the strike test, the conversion of the
// older cron-like form, its plain-language sentence, and the check for a pulse that is too short
// for the on-delay behind it.
//
// Minutes of the day run 0 … 1439, weekdays 0 (Monday) … 6 (Sunday). Pure functions; the random
// clock draws from the generator it is handed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ablauf/bild.h"
#include "ablauf/plan.h"
#include "ablauf/stand.h"
#include "ablauf/uebersetzen.h"
#include "base/rand.h"
#include "satz/satz.h"

namespace talvor::ablauf {

struct zeitEinstellungen {
  int64_t von = -1;
  int64_t bis = 1439;
  int64_t alle = 0;
  bool zufall = false;
  bool ok = false;
};

zeitEinstellungen zeitEinstellung(const Baustein& b);
// "7:05" or "07:05" → 425; anything else → −1.
int64_t zeitMinuteLesen(std::string_view text);
// "alle" as spacing 0 … 1440; −1 when it is set but unreadable or out of range.
int64_t zeitAlle(const Baustein& b);
std::string zeitUhrzeit(int64_t minute);
std::array<bool, 7> zeitTage(const Baustein& b);
// Whether the clock strikes in this minute, weekdays aside; the random mode draws from `rand`.
bool zeitTrifft(int64_t minute, const Baustein& b, base::Rand& rand);

struct zeitPunkt {
  int64_t minute = 0;
  // −1 when no weekday is known.
  int64_t tag = -1;
};
std::optional<zeitPunkt> zeitJetzt(const Baustein& b, const Bild& bild);
// 0 Monday … 6 Sunday of the instant's date in its own zone.
int64_t wochentag(base::Time t);

signal werteZeit(stand& st, const Baustein& b, const Bild& bild, base::Rand& rand);

// The cron-like form.
bool cronPasst(std::string_view feld, int64_t wert);
bool cronTeilPasst(std::string_view teil, int64_t wert);
std::optional<std::pair<int64_t, int64_t>> cronBereich(std::string_view text);
bool cronGueltig(std::string_view feld, int64_t tiefst, int64_t hoechst);
struct zeitTreffer {
  int64_t von = -1;
  int64_t bis = -1;
  int64_t alle = 0;
};
zeitTreffer zeitAusTreffern(const std::vector<int64_t>& minuten);

// Texts.
satz::Satz zeitKlartext(const Baustein& b);
satz::Satz zeitWannSatz(int64_t von, int64_t bis, int64_t alle, bool zufall);
satz::Satz zeitTageSatz(const std::array<bool, 7>& tage);
satz::Satz satzListe(const std::vector<satz::Satz>& saetze);
// 250 → "250 ms", 3000 → "3 s", 1500 → "1,5 s" (tenths cut off).
std::string ZeitText(int64_t ms);

// Warns of an on-delay fed only by a shorter pulse.
void zeitPruefen(Netz& netz);
// The longest on-time arriving at the node over its single chain of wires, if it can be told.
std::optional<base::Duration> hoechstensAn(const Netz& netz, size_t knoten);
std::optional<size_t> einzigeQuelle(const Netz& netz, size_t knoten);

// Fills the compiler's clock checks.
void zeitPruefungenEinsetzen(UebersetzenNachbarn& n);

}  // namespace talvor::ablauf
