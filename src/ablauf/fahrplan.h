// The timetable of clock-to-route plans: one row per clock block that reaches a route block,
// the departures of a day, the next departure, and the status of a row from its journey state.
// Pure functions over the stored plans; the journey states come from the engine.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ablauf/plan.h"
#include "base/json.h"
#include "satz/satz.h"

namespace talvor::ablauf {

struct FahrplanZeile {
  std::string ID;
  std::string PlanID;
  std::string PlanName;
  bool Aktiv = false;
  std::string UhrID;
  std::string FahrtID;
  std::string Zug;
  std::string Ziel;
  std::string Uhrart;
  satz::Satz Regel;
  bool Lesbar = false;
  bool Zufall = false;
  json::List<std::string> Abfahrten;
  json::List<int64_t> Tage = json::List<int64_t>::makeEmpty();
  bool Einfach = false;
  json::List<std::string> Ueber;
};
TALVOR_JSON_DECLARE(FahrplanZeile);

// The journey state of one route block; every field empty when nothing is known.
struct FahrtStand {
  bool Laeuft = false;
  bool Gebucht = false;
  std::string Absage{};
  bool Wartet = false;
  std::string WartetVor{};
  // The refusal comes from the engine itself: the request could not fire because the train
  // was busy (a held route, a drive order).
  bool Verworfen = false;
  bool leer() const {
    return !Laeuft && !Gebucht && Absage.empty() && !Wartet && WartetVor.empty() && !Verworfen;
  }
  friend bool operator==(const FahrtStand&, const FahrtStand&) = default;
};
TALVOR_JSON_DECLARE(FahrtStand);

std::vector<FahrplanZeile> FahrplanAus(const std::vector<Plan>& plaene);

struct naechsteAbfahrt {
  int64_t minute = 0;
  int64_t tage = 0;
};
// The next departure after `minute` on `tag` (0 Monday … 6; negative: any day).
std::optional<naechsteAbfahrt> NaechsteAbfahrt(int64_t minute, int64_t tag, const FahrplanZeile& z);

// "HH:MM" of that many minutes after midnight, wrapping at a day.
std::string fahrplanUhrzeit(int64_t minute);

struct fahrplanUrteil {
  std::string status;
  std::optional<satz::Satz> grund;
  bool nurLetzte = false;
};
fahrplanUrteil fahrplanStatus(const FahrtStand& f, bool uhrLaeuft,
                              const std::set<std::string>& aufgestellt, const FahrplanZeile& z,
                              const std::map<std::string, bool>& gesperrt,
                              const std::set<std::string>* ziele = nullptr);  // stations

}  // namespace talvor::ablauf
