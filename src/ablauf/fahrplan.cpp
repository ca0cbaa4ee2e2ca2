/*
 * Turns clocks wired to a route block into timetable rows, finds a row's next departure and judges
 * the row's current state. Rows are derived from the plans alone; the running journey, the layout
 * clock and the blocked targets enter only with the status. Departures are passed on inside the
 * row as text, which the search for the next one reads back into minutes.
 */
#include "ablauf/fahrplan.h"

#include <algorithm>
#include <deque>

#include "ablauf/fahrt.h"
#include "ablauf/zeit.h"
#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"

namespace talvor::ablauf {

TALVOR_JSON_FIELDS(FahrplanZeile, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(PlanID, "plan"),
                   TALVOR_FIELD(PlanName, "planName"), TALVOR_FIELD(Aktiv, "aktiv"),
                   TALVOR_FIELD(UhrID, "uhr"), TALVOR_FIELD(FahrtID, "fahrt"),
                   TALVOR_FIELD(Zug, "zug"), TALVOR_FIELD(Ziel, "ziel"),
                   TALVOR_FIELD(Uhrart, "uhrart"), TALVOR_FIELD(Regel, "regel"),
                   TALVOR_FIELD(Lesbar, "lesbar"), TALVOR_FIELD(Zufall, "zufall", json::kOmitEmpty),
                   TALVOR_FIELD(Abfahrten, "abfahrten", json::kOmitEmpty),
                   TALVOR_FIELD(Tage, "tage"), TALVOR_FIELD(Einfach, "einfach"),
                   TALVOR_FIELD(Ueber, "ueber", json::kOmitEmpty));

TALVOR_JSON_FIELDS(FahrtStand, TALVOR_FIELD(Laeuft, "laeuft", json::kOmitEmpty),
                   TALVOR_FIELD(Gebucht, "gebucht", json::kOmitEmpty),
                   TALVOR_FIELD(Absage, "absage", json::kOmitEmpty),
                   TALVOR_FIELD(Wartet, "wartet", json::kOmitEmpty),
                   TALVOR_FIELD(WartetVor, "wartetVor", json::kOmitEmpty),
                   TALVOR_FIELD(Verworfen, "verworfen", json::kOmitEmpty));

namespace {

// The route block a clock reaches first, breadth first, each block's targets in id order.
const Baustein* fahrtVon(const Plan& p, const std::map<std::string, const Baustein*>& nachID,
                         const std::map<std::string, std::vector<std::string>>& ziele,
                         const std::string& uhr) {
  // The clock counts as seen from the start and each id is queued at most once, so a loop of
  // cables ends the search.
  std::set<std::string> gesehen{uhr};
  std::deque<std::string> offen{uhr};
  while (!offen.empty()) {
    const std::string id = offen.front();
    offen.pop_front();
    auto z = ziele.find(id);
    if (z == ziele.end()) continue;
    // Sorted on a copy, as the cable map is shared by all clocks of the plan. The ids compare as
    // text, so "b10" comes before "b2".
    std::vector<std::string> nach = z->second;
    std::sort(nach.begin(), nach.end());
    for (const std::string& n : nach) {
      // Marked even when no block has this id, so a dangling cable is skipped once and for all.
      if (!gesehen.insert(n).second) continue;
      auto b = nachID.find(n);
      if (b == nachID.end()) continue;
      // Tested on discovery, not when taken from the queue: the search ends at the first route
      // block and never looks behind it.
      if (b->second->Art == "fahrstrasse") return b->second;
      offen.push_back(n);
    }
  }
  (void)p;
  return nullptr;
}

}  // namespace

std::vector<FahrplanZeile> FahrplanAus(const std::vector<Plan>& plaene) {
  std::vector<FahrplanZeile> aus;
  for (const Plan& p : plaene) {
    std::map<std::string, const Baustein*> nachID;
    // The map points into the plan's own block list, which must stay unchanged while the rows are
    // built. Of two blocks with the same id the first one counts.
    for (const Baustein& b : p.Bausteine) nachID.try_emplace(b.ID, &b);
    std::map<std::string, std::vector<std::string>> ziele;
    for (const Kabel& k : p.Kabel) ziele[k.Von].push_back(k.Nach);
    for (const Baustein& uhr : p.Bausteine) {
      if (uhr.Art != "zeit") continue;
      const Baustein* fahrt = fahrtVon(p, nachID, ziele, uhr.ID);
      // A clock that reaches no route block gets no row.
      if (!fahrt) continue;
      FahrplanZeile z;
      z.ID = p.ID + "|" + uhr.ID;
      z.PlanID = p.ID;
      z.PlanName = p.Name;
      z.Aktiv = p.Aktiv;
      z.UhrID = uhr.ID;
      z.FahrtID = fahrt->ID;
      // The train set on the route block wins over the clock's; the target below follows the same
      // order.
      z.Zug = fahrt->Objekt.empty() ? std::string(base::trimSpace(uhr.Text("herkunft", "")))
                                    : fahrt->Objekt;
      z.Ziel = fahrt->Text("ziel", "");
      if (z.Ziel.empty()) z.Ziel = uhr.Text("ziel", "");
      z.Uhrart = uhr.Text("uhr", "modell");
      z.Regel = zeitKlartext(uhr);
      const zeitEinstellungen e = zeitEinstellung(uhr);
      z.Lesbar = e.ok;
      z.Zufall = e.zufall;
      // A random clock has no fixed times and an unreadable one has no usable ones, so both leave
      // the departures empty.
      if (e.ok && !e.zufall) {
        if (e.alle > 0) {
          // Length of the window in minutes, wrapped over midnight: from 1320 to 120 is -1200,
          // which becomes 240. With a step of 60 that gives 1320, 1380, 0, 60 and 120, both ends
          // included. Equal start and end give a single departure.
          const int64_t spanne = ((e.bis - e.von) % 1440 + 1440) % 1440;
          for (int64_t off = 0; off <= spanne; off += e.alle)
            z.Abfahrten.push_back(zeitUhrzeit((e.von + off) % 1440));
        } else {
          z.Abfahrten.push_back(zeitUhrzeit(e.von));
        }
      }
      const std::array<bool, 7> tage = zeitTage(uhr);
      for (int64_t t = 0; t < 7; ++t)
        if (tage[static_cast<size_t>(t)]) z.Tage.push_back(t);
      // With two blocks and one cable, the clock must be joined directly to its route block.
      z.Einfach = p.Bausteine.size() == 2 && p.Kabel.size() == 1;
      // A shunting route leaves the via list empty, even if the block still holds a text for it.
      if (fahrt->Text("modus", "fahren") != "rangier")
        z.Ueber = ueberListe(fahrt->Text("ueber", ""));
      aus.push_back(std::move(z));
    }
  }
  return aus;
}

// `minute` is the current minute of the day, `tag` the weekday counted from 0 like the row's days;
// a negative `tag` ignores the weekdays. The result pairs the departure minute with the number of
// days until then.
std::optional<naechsteAbfahrt> NaechsteAbfahrt(int64_t minute, int64_t tag,
                                               const FahrplanZeile& z) {
  if (!z.Lesbar || z.Zufall || z.Abfahrten.empty()) return std::nullopt;
  std::array<bool, 7> tage{};
  for (int64_t t : z.Tage)
    if (t >= 0 && t < 7) tage[static_cast<size_t>(t)] = true;
  std::vector<int64_t> minuten;
  for (const std::string& a : z.Abfahrten)
    if (const int64_t m = zeitMinuteLesen(a); m >= 0) minuten.push_back(m);
  // Needed because a window over midnight lists its times from its start, so 1320 stands before 0.
  std::sort(minuten.begin(), minuten.end());
  if (minuten.empty()) return std::nullopt;
  // Runs to 7 so that a row with a single weekday finds the same day next week once today's times
  // have passed.
  for (int64_t k = 0; k <= 7; ++k) {
    if (tag >= 0 && !tage[static_cast<size_t>((tag + k) % 7)]) continue;
    if (k == 0) {
      // Strictly later than now: with departures at 480 and 1020, minute 480 gives 1020, and
      // minute 1020 moves on to the first departure of the next valid day.
      auto it = std::upper_bound(minuten.begin(), minuten.end(), minute);
      if (it != minuten.end()) return naechsteAbfahrt{*it, 0};
      continue;
    }
    return naechsteAbfahrt{minuten.front(), k};
  }
  return std::nullopt;
}

// Accepts any minute, negative ones too: -1 becomes 1439 and 1440 becomes 0.
std::string fahrplanUhrzeit(int64_t minute) { return zeitUhrzeit(((minute % 1440) + 1440) % 1440); }

// The first match wins, so the order is the priority: a running journey, then obstacles in the row
// or on the layout, then the last refusal, and otherwise planned. The final flag is true where the
// verdict comes from the journey state `f`, and false for the obstacles and for planned. A null
// `ziele` skips the check for a vanished station.
fahrplanUrteil fahrplanStatus(const FahrtStand& f, bool uhrLaeuft,
                              const std::set<std::string>& aufgestellt, const FahrplanZeile& z,
                              const std::map<std::string, bool>& gesperrt,
                              const std::set<std::string>* ziele) {
  const auto fehler = [](satz::Satz s) { return fahrplanUrteil{"fehler", std::move(s), false}; };
  // Waiting for a platform outranks waiting for a block when both are set.
  if (f.Laeuft && f.Gebucht && f.Wartet)
    return {"wartet", satz::S("Kein Gleis frei — der Zug wartet vor dem Bahnhof."), true};
  if (f.Laeuft && f.Gebucht && !f.WartetVor.empty())
    return {
        "wartet",
        satz::S("Der Weg über {block} ist noch nicht frei — der Zug wartet.", "block", f.WartetVor),
        true};
  if (f.Laeuft && f.Gebucht) return {"faehrt", std::nullopt, true};
  // Running but not yet booked: reported as waiting, without a sentence.
  if (f.Laeuft) return {"wartet", std::nullopt, true};
  if (!z.Aktiv)
    return fehler(satz::S("Der Ablauf „{plan}“ ist ausgeschaltet.", "plan", z.PlanName));
  if (base::trimSpace(z.Zug).empty()) return fehler(satz::S("Kein Zug gewählt."));
  if (base::trimSpace(z.Ziel).empty()) return fehler(satz::S("Kein Ziel gewählt."));
  // A station deleted since (or made only in a dry run that was left) is no target.
  if (ziele && TeileBezeichner(z.Ziel).first == "bahnhof" && !ziele->contains(z.Ziel))
    return fehler(satz::S("Das Ziel gibt es nicht mehr — bitte ein anderes wählen."));
  if (!z.Lesbar) return fehler(satz::S("Die Uhrzeit fehlt oder ist nicht lesbar."));
  if (z.Tage.empty()) return fehler(satz::S("Kein Wochentag gewählt."));
  if (!uhrLaeuft) return fehler(satz::S("Keine Modellzeit — die Uhr der Anlage läuft nicht."));
  // Only references of the kind "zug" are checked for standing on the layout; other kinds pass.
  if (auto [art, id] = TeileBezeichner(z.Zug); art == "zug" && !aufgestellt.contains(id))
    return fehler(satz::S("Der Zug steht nicht auf der Anlage."));
  // Keyed by the bare id, while `ziele` above holds the full reference. An entry set to false does
  // not block.
  if (auto g = gesperrt.find(TeileBezeichner(z.Ziel).second); g != gesperrt.end() && g->second)
    return fehler(satz::S("Das Ziel ist gesperrt."));
  // Reached only when the row itself has no obstacle, so an old refusal never hides a current one.
  // `Verworfen` only selects the wording.
  if (!f.Absage.empty() && f.Verworfen) {
    // The refusal is finished text, so it serves as both text and pattern, with no values to fill
    // in.
    satz::Satz grund{.Text = f.Absage, .Muster = f.Absage, .Werte = {}, .Teile = {}};
    return {"fehler", satz::SMit("Die letzte Abfahrt fiel aus: {grund}", {{"grund", grund}}), true};
  }
  if (!f.Absage.empty()) {
    satz::Satz grund{.Text = f.Absage, .Muster = f.Absage, .Werte = {}, .Teile = {}};
    return {"fehler", satz::SMit("Die letzte Fahrt wurde abgelehnt: {grund}", {{"grund", grund}}),
            true};
  }
  return {"geplant", std::nullopt, false};
}

}  // namespace talvor::ablauf
