/*
 * Decides in which minutes a clock block strikes, rewrites cron-like fields into its settings,
 * puts the settings into words, and warns where a pulse is too short for the delay behind it.
 * werteZeit takes minute and weekday from zeitJetzt, compares the minute with the one kept in the
 * block's state, then asks zeitTage and zeitTrifft. zeitTrifft and zeitKlartext both read through
 * zeitEinstellung, so text and strikes rest on the same values. Times are minutes of the day,
 * windows may run past midnight, and weekdays count from Monday as 0, while the cron field counts
 * from Sunday.
 */
#include "ablauf/zeit.h"

#include <algorithm>

#include "ablauf/bausteine.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::ablauf {

using satz::S;
using satz::Satz;
using satz::SMit;

namespace {

// Minutes of a day. Added before a modulo, it keeps the difference of two times from going
// negative when the span crosses midnight.
constexpr int64_t kTag = 1440;

std::optional<int64_t> ganzzahl(std::string_view s) {
  return base::parseDecimal(base::trimSpace(s));
}

// The items of a comma list, each trimmed.
std::vector<std::string_view> teile(std::string_view s) {
  // The result has at least one item: an empty text gives one empty item, and "1,,2" gives three.
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> aus;
  while (true) {
    const size_t k = s.find(',');
    aus.push_back(base::trimSpace(s.substr(0, k)));
    if (k == std::string_view::npos) return aus;
    s.remove_prefix(k + 1);
  }
}

}  // namespace

// ---- Settings ----

int64_t zeitMinuteLesen(std::string_view text) {
  // −1 means unreadable or out of range; "7:05" gives 7 * 60 + 5 = 425, and "24:00" is refused.
  text = base::trimSpace(text);
  const size_t p = text.find(':');
  if (p == std::string_view::npos) return -1;
  const std::optional<int64_t> h = ganzzahl(text.substr(0, p)), m = ganzzahl(text.substr(p + 1));
  if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return -1;
  return *h * 60 + *m;
}

// The interval in minutes: 0 when none is set, −1 when it is unreadable, negative or longer than a
// day.
int64_t zeitAlle(const Baustein& b) {
  const std::string t = b.Text("alle", "");
  if (t.empty()) return 0;
  const std::optional<int64_t> n = ganzzahl(t);
  if (!n || *n < 0 || *n > kTag) return -1;
  return *n;
}

zeitEinstellungen zeitEinstellung(const Baustein& b) {
  zeitEinstellungen e;
  e.zufall = b.Text("zufall", "") == "ja";
  const std::string vonText = b.Text("von", ""), bisText = b.Text("bis", "");
  // −1 covers both a missing and an unreadable start, so the check below needs `vonText` to tell
  // them apart.
  e.von = vonText.empty() ? -1 : zeitMinuteLesen(vonText);
  e.bis = bisText.empty() ? kTag - 1 : zeitMinuteLesen(bisText);
  e.alle = zeitAlle(b);
  if ((!vonText.empty() && e.von < 0) || e.bis < 0 || e.alle < 0) return e;
  // A random clock needs neither start nor interval: it then runs from midnight and strikes every
  // 15 minutes on average.
  if (e.zufall) {
    if (vonText.empty()) e.von = 0;
    if (e.alle == 0) e.alle = 15;
    e.ok = true;
    return e;
  }
  // A clock that is not random has no default start; without one it stays not ok and zeitTrifft
  // refuses every minute.
  e.ok = !vonText.empty();
  return e;
}

std::string zeitUhrzeit(int64_t minute) {
  return base::sprintf("%02d:%02d", minute / 60, minute % 60);
}

std::array<bool, 7> zeitTage(const Baustein& b) {
  std::array<bool, 7> tage{};
  // A list left empty (every day unticked on the page) is no day, as the page shows it; only a
  // clock without the field runs every day.
  const auto feld = b.Werte.find("tage");
  const std::string liste = feld != b.Werte.end() ? feld->second : "0,1,2,3,4,5,6";
  // Items that are no number from 0 to 6 are skipped. That is how the word "keiner", stored by
  // zeitUmrechnen, comes out as no day.
  for (std::string_view t : teile(liste))
    if (std::optional<int64_t> n = ganzzahl(t); n && *n >= 0 && *n <= 6) tage[*n] = true;
  return tage;
}

bool zeitTrifft(int64_t minute, const Baustein& b, base::Rand& rand) {
  const zeitEinstellungen e = zeitEinstellung(b);
  if (!e.ok) return false;
  // Both ends belong to the window. A start after the end wraps past midnight: 22:00 to 02:00 is
  // 1320 to 120 and holds 1410 as well as 60.
  const bool imFenster =
      e.von <= e.bis ? e.von <= minute && minute <= e.bis : minute >= e.von || minute <= e.bis;
  // A chance of 1/alle per minute gives one strike in `alle` minutes on average. Outside the
  // window nothing is drawn, so the generator's sequence depends on which minutes are asked.
  if (e.zufall) return imFenster && rand.float64() < 1.0 / static_cast<double>(e.alle);
  // Without an interval the end of the window plays no part. This return also keeps the modulo
  // below from dividing by zero.
  if (e.alle == 0) return minute == e.von;
  // Strikes are counted from the start, across midnight too: from 22:00 every 50 minutes, 00:30
  // gives (30 − 1320 + 1440) % 1440 = 150, a multiple of 50, so it strikes.
  return imFenster && (minute - e.von + kTag) % kTag % e.alle == 0;
}

// ---- The strike ----

int64_t wochentag(base::Time t) {
  // The offset is added first so that the day changes at local midnight.
  const int64_t sekunden = t.unix() + t.offset();
  int64_t tage = sekunden / 86400;
  // Integer division rounds toward zero, so a moment before 1970 that is not exactly midnight
  // needs one day less.
  if (sekunden % 86400 < 0) --tage;
  // 1970-01-01 was a Thursday.
  return ((tage + 3) % 7 + 7) % 7;
}

std::optional<zeitPunkt> zeitJetzt(const Baustein& b, const Bild& bild) {
  if (b.Text("uhr", "modell") == "system") {
    if (bild.Jetzt.isZero()) return std::nullopt;
    const base::Civil c = base::civil(bild.Jetzt);
    return zeitPunkt{c.hour * 60 + c.minute, wochentag(bild.Jetzt)};
  }
  if (bild.Zeit < 0) return std::nullopt;
  // −1 marks an unknown weekday; werteZeit then leaves out the day check.
  zeitPunkt p{bild.Zeit % kTag, -1};
  // The model's own day, 1 to 7, goes before the weekday of the system time, which only fills in
  // when the model names none.
  if (bild.ZeitTag >= 1 && bild.ZeitTag <= 7)
    p.tag = bild.ZeitTag - 1;
  else if (!bild.Jetzt.isZero())
    p.tag = wochentag(bild.Jetzt);
  return p;
}

signal werteZeit(stand& st, const Baustein& b, const Bild& bild, base::Rand& rand) {
  const std::optional<zeitPunkt> jetzt = zeitJetzt(b, bild);
  if (!jetzt) return {};
  // A minute is judged once, in the first cycle that sees it, and the state is stored before the
  // other checks. Otherwise a fixed clock would strike in each cycle of its minute and a random
  // one would draw again each time. A fresh state counts as a new minute, so a clock can strike in
  // its very first cycle.
  const bool neu = !st.kennt || jetzt->minute != st.zeitMinute;
  st.zeitMinute = jetzt->minute;
  st.kennt = true;
  if (!neu) return {};
  if (jetzt->tag >= 0 && !zeitTage(b)[static_cast<size_t>(jetzt->tag)]) return {};
  if (!zeitTrifft(jetzt->minute, b, rand)) return {};
  return {true, b.Text("herkunft", ""), b.Text("ziel", "")};
}

// ---- The cron-like form ----

std::optional<std::pair<int64_t, int64_t>> cronBereich(std::string_view text) {
  text = base::trimSpace(text);
  const size_t strich = text.find('-');
  // A dash at the very start is not taken as a range but left to the number parser. The ends are
  // not put in order: "22-4" returns {22, 4}, which cronTeilPasst reads as wrapping.
  if (strich != std::string_view::npos && strich > 0) {
    const std::optional<int64_t> a = ganzzahl(text.substr(0, strich)),
                                 b = ganzzahl(text.substr(strich + 1));
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
  }
  const std::optional<int64_t> a = ganzzahl(text);
  if (!a) return std::nullopt;
  return std::pair{*a, *a};
}

namespace {

// The base before "/" and the step (1 without one, none when unreadable or below 1).
std::pair<std::string_view, std::optional<int64_t>> basisUndSchritt(std::string_view teil) {
  teil = base::trimSpace(teil);
  const size_t p = teil.find('/');
  if (p == std::string_view::npos) return {teil, 1};
  std::optional<int64_t> n = ganzzahl(teil.substr(p + 1));
  // A step below 1 becomes none, which keeps the modulo in cronTeilPasst from dividing by zero.
  if (n && *n < 1) n.reset();
  return {base::trimSpace(teil.substr(0, p)), n};
}

}  // namespace

bool cronTeilPasst(std::string_view teil, int64_t wert) {
  auto [basis, schritt] = basisUndSchritt(teil);
  if (!schritt) return false;
  const int64_t n = *schritt;
  if (basis == "*") return wert % n == 0;
  if (basis.empty()) return false;
  const auto bereich = cronBereich(basis);
  if (!bereich) return false;
  const auto [a, b] = *bereich;
  // Steps count from the start of the range, not from 0: "10-40/15" matches 10, 25 and 40.
  if (a <= b) return a <= wert && wert <= b && (wert - a) % n == 0;
  // From here on the start lies above the end and the range wraps: "22-4" holds 23 and 2 but not
  // 12.
  if (wert >= a) return (wert - a) % n == 0;
  if (wert <= b) return (wert - a + kTag) % n == 0;
  return false;
}

bool cronPasst(std::string_view feld, int64_t wert) {
  feld = base::trimSpace(feld);
  if (feld.empty() || feld == "*") return true;
  for (std::string_view t : teile(feld))
    if (cronTeilPasst(t, wert)) return true;
  return false;
}

bool cronGueltig(std::string_view feld, int64_t tiefst, int64_t hoechst) {
  feld = base::trimSpace(feld);
  if (feld.empty() || feld == "*") return true;
  for (std::string_view t : teile(feld)) {
    auto [basis, schritt] = basisUndSchritt(t);
    // A step may be no larger than the number of values in the field, so at most 60 for minutes.
    if (!schritt || *schritt > hoechst - tiefst + 1) return false;
    // An empty item passes the check but matches nothing in cronTeilPasst, so "5," behaves like
    // "5".
    if (basis.empty() || basis == "*") continue;
    const auto bereich = cronBereich(basis);
    if (!bereich) return false;
    const auto [a, b] = *bereich;
    if (a < tiefst || a > hoechst || b < tiefst || b > hoechst) return false;
  }
  return true;
}

// Turns the minutes hit, which must be ascending and distinct, into one window with an interval.
// The widest gap on the 24-hour circle becomes the pause: hits 0, 30, 1380 and 1410 have gaps 30,
// 1350, 30 and 30, so the window runs from 23:00 to 00:30 every 30 minutes.
zeitTreffer zeitAusTreffern(const std::vector<int64_t>& m) {
  if (m.empty()) return {};
  if (m.size() == 1) return {m[0], -1, 0};
  const size_t c = m.size();
  std::vector<int64_t> luecke(c);
  for (size_t i = 0; i < c; ++i) luecke[i] = (m[(i + 1) % c] - m[i] + kTag) % kTag;
  // Starting with the gap over midnight and replacing it only by a wider one lets a tie begin at
  // the day's first hit: every 15 minutes all day gives 00:00 to 23:45.
  size_t beste = c - 1;
  for (size_t i = 0; i + 1 < c; ++i)
    if (luecke[i] > luecke[beste]) beste = i;
  zeitTreffer t{m[(beste + 1) % c], m[beste], 0};
  std::optional<int64_t> gleich;
  bool alleGleich = true;
  for (size_t i = 0; i < c; ++i) {
    if (i == beste) continue;
    if (gleich && *gleich != luecke[i]) alleGleich = false;
    gleich = luecke[i];
  }
  if (alleGleich) {
    t.alle = *gleich;
  } else {
    // Uneven gaps cannot be kept exactly, so the mean gap, rounded, stands in: hits 0, 10 and 30
    // span 30 minutes over 2 gaps, which gives 15.
    const int64_t spanne = (t.bis - t.von + kTag) % kTag;
    const int64_t k = static_cast<int64_t>(c) - 1;
    t.alle = std::max<int64_t>(1, (spanne + k / 2) / k);
  }
  return t;
}

void zeitUmrechnen(Baustein& b) {
  if (b.Art != "zeit") return;
  const bool hatStunde = b.Werte.contains("stunde"), hatMinute = b.Werte.contains("minute"),
             hatTag = b.Werte.contains("wochentag");
  if (!hatStunde && !hatMinute && !hatTag) return;
  // The changes go into a copy because `b.Text` still has to read the old fields further down; the
  // block gets the copy at the very end.
  json::Map<std::string, std::string> kopie = b.Werte;
  kopie.erase("stunde");
  kopie.erase("minute");
  kopie.erase("wochentag");
  auto vonIt = kopie.find("von");
  // A start that is already filled wins: the old fields are then dropped without being converted.
  if (vonIt == kopie.end() || base::trimSpace(vonIt->second).empty()) {
    const std::string minFeld = b.Text("minute", "0"), stdFeld = b.Text("stunde", "*");
    std::vector<int64_t> treffer;
    // All 1440 minutes are tried against both fields: hour "6-8" with minute "0" hits 360, 420 and
    // 480, which becomes 06:00 to 08:00 every 60 minutes.
    if (cronGueltig(minFeld, 0, 59) && cronGueltig(stdFeld, 0, 23))
      for (int64_t k = 0; k < kTag; ++k)
        if (cronPasst(stdFeld, k / 60) && cronPasst(minFeld, k % 60)) treffer.push_back(k);
    const zeitTreffer t = zeitAusTreffern(treffer);
    // Without a hit no start is written, and a clock that is not random then never strikes.
    if (t.von >= 0) {
      kopie.insert_or_assign("von", zeitUhrzeit(t.von));
      if (t.alle > 0) {
        kopie.insert_or_assign("bis", zeitUhrzeit(t.bis));
        kopie.insert_or_assign("alle", std::to_string(t.alle));
      }
    }
    Baustein mitKopie;
    mitKopie.Werte = kopie;
    // Only a clock on system time keeps its weekdays; for the others the old field is dropped.
    if (hatTag && mitKopie.Text("uhr", "modell") == "system") {
      const std::string tagFeld = b.Text("wochentag", "*");
      std::vector<std::string> tage;
      if (cronGueltig(tagFeld, 0, 6))
        for (int64_t k = 0; k < 7; ++k)
          if (cronPasst(tagFeld, (k + 1) % 7)) tage.push_back(std::to_string(k));
      // All seven days need no entry, since a missing field already means every day. No day needs
      // a word of its own for the same reason.
      if (tage.size() < 7)
        kopie.insert_or_assign("tage",
                               tage.empty() ? std::string("keiner") : base::join(tage, ","));
    }
  }
  b.Werte = std::move(kopie);
}

// ---- Texts ----

namespace {

constexpr std::string_view kTagNamen[7] = {"montags",  "dienstags", "mittwochs", "donnerstags",
                                           "freitags", "samstags",  "sonntags"};

int64_t zeitLetzterSchlag(int64_t von, int64_t bis, int64_t alle) {
  // The last strike that really falls in the window: 08:00 to 09:00 every 25 minutes gives 480 +
  // 25 * 2 = 530, so 08:50. `alle` must be above 0.
  return (von + alle * ((bis - von + kTag) % kTag / alle)) % kTag;
}

}  // namespace

Satz satzListe(const std::vector<Satz>& s) {
  if (s.empty()) return {};
  if (s.size() == 1) return s[0];
  if (s.size() == 2) return SMit("{a} und {b}", {{"a", s[0]}, {"b", s[1]}});
  // Peels off the first sentence and recurses, so three parts read "a, b und c".
  return SMit("{kopf}, {rest}",
              {{"kopf", s[0]}, {"rest", satzListe(std::vector<Satz>(s.begin() + 1, s.end()))}});
}

Satz zeitTageSatz(const std::array<bool, 7>& tage) {
  std::vector<size_t> gesetzt;
  for (size_t i = 0; i < 7; ++i)
    if (tage[i]) gesetzt.push_back(i);
  if (gesetzt.empty()) return {};
  if (gesetzt.size() == 7) return S("jeden Tag");
  // The days are ascending, so last − first + 1 equals the count only when none is left out.
  // Saturday, Sunday and Monday give 7 against 3 and are listed one by one.
  if (gesetzt.size() > 2 && gesetzt.back() - gesetzt.front() + 1 == gesetzt.size())
    return SMit("{erster} bis {letzter}", {{"erster", S(kTagNamen[gesetzt.front()])},
                                           {"letzter", S(kTagNamen[gesetzt.back()])}});
  std::vector<Satz> namen;
  for (size_t i : gesetzt) namen.push_back(S(kTagNamen[i]));
  return satzListe(namen);
}

Satz zeitWannSatz(int64_t von, int64_t bis, int64_t alle, bool zufall) {
  const std::string n = std::to_string(alle);
  if (zufall && (von != 0 || bis != kTag - 1))
    return S("Zufällig, im Mittel alle {n} Minuten, von {von} bis {bis}", "n", n, "von",
             zeitUhrzeit(von), "bis", zeitUhrzeit(bis));
  if (zufall) return S("Zufällig, im Mittel alle {n} Minuten", "n", n);
  if (alle > 0)
    return S("Alle {n} Minuten von {von} bis {bis}", "n", n, "von", zeitUhrzeit(von), "bis",
             zeitUhrzeit(zeitLetzterSchlag(von, bis, alle)));
  return S("Um {zeit}", "zeit", zeitUhrzeit(von));
}

Satz zeitKlartext(const Baustein& b) {
  const zeitEinstellungen e = zeitEinstellung(b);
  if (!e.ok) return S("Die Uhrzeit fehlt oder ist nicht lesbar — so schlägt der Kasten nie.");
  Satz tage = zeitTageSatz(zeitTage(b));
  if (tage.Leer()) return S("Kein Wochentag gewählt — so schlägt der Kasten nie.");
  return SMit("{wann}, {tage}.",
              {{"wann", zeitWannSatz(e.von, e.bis, e.alle, e.zufall)}, {"tage", std::move(tage)}});
}

std::string ZeitText(int64_t ms) {
  if (ms < 1000) return base::sprintf("%d ms", ms);
  if (ms % 1000 == 0) return base::sprintf("%d s", ms / 1000);
  // The tenth is cut off, not rounded: 1250 ms reads "1,2 s".
  return base::sprintf("%d,%d s", ms / 1000, ms % 1000 / 100);
}

// ---- The pulse-before-delay check ----

std::optional<size_t> einzigeQuelle(const Netz& netz, size_t i) {
  const quelle* einzige = nullptr;
  for (const auto& [name, quellen] : netz.knoten[i].ein)
    for (const quelle& q : quellen) {
      // A feedback edge, an index outside the net or a second source makes the answer none,
      // because the signal's length no longer follows from one block.
      if (q.rueck || q.von >= netz.knoten.size() || einzige) return std::nullopt;
      einzige = &q;
    }
  if (!einzige) return std::nullopt;
  return einzige->von;
}

std::optional<base::Duration> hoechstensAn(const Netz& netz, size_t i) {
  std::optional<size_t> q = einzigeQuelle(netz, i);
  // The number of steps is capped at the number of nodes, so the walk ends even if the sources
  // form a ring.
  for (size_t schritt = 0; q && schritt < netz.knoten.size(); ++schritt) {
    const Baustein& b = netz.knoten[*q].b;
    if (b.Art == "puls") return pulsDauer(b);
    if (b.Art == "flanke") return std::chrono::milliseconds(100);
    // Only blocks that pass a signal on with its length may stand between: an inverted or
    // held signal is no longer the pulse.
    const bool laengeBleibt = b.Art == "und" || b.Art == "oder" || b.Art == "nacheinander" ||
                              (b.Art == "verzoegerung" && b.Text("art", "schieben") == "schieben");
    if (!laengeBleibt) return std::nullopt;
    q = einzigeQuelle(netz, *q);
  }
  return std::nullopt;
}

void zeitPruefen(Netz& netz) {
  for (size_t i = 0; i < netz.knoten.size(); ++i) {
    const Baustein& b = netz.knoten[i].b;
    if (b.Art != "verzoegerung") continue;
    const std::string art = b.Text("art", "aus");
    // Only these two kinds are checked, as they need the signal to stay on for the whole delay.
    if (art != "ein" && art != "beide") continue;
    const base::Duration noetig = verzDauer(b);
    const std::optional<base::Duration> impuls = hoechstensAn(netz, i);
    // A pulse exactly as long as the delay gets no warning.
    if (!impuls || *impuls >= noetig) continue;
    auto text = [](base::Duration d) {
      return ZeitText(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    netz.Warnungen.push_back(
        {b.ID, S("Davor liegt ein Impuls von {impuls}, diese Verzögerung verlangt aber {noetig} "
                 "ununterbrochen — so kommt hier nie etwas an. Gemeint ist vermutlich „alles "
                 "später“: dann kommt der Impuls unverändert wieder, nur {noetig} versetzt. Sonst "
                 "hilft „nur das Ausschalten“ (Nachlauf) oder eine Zeit unter {impuls}.",
                 "impuls", text(*impuls), "noetig", text(noetig))});
  }
}

void zeitPruefungenEinsetzen(UebersetzenNachbarn& n) {
  // The lambdas capture nothing, so the table may be copied or kept after this call.
  n.zeitKlartext = [](const Baustein& b) -> std::optional<Satz> { return zeitKlartext(b); };
  n.zeitPruefen = [](Netz& netz) { zeitPruefen(netz); };
}

}  // namespace talvor::ablauf
