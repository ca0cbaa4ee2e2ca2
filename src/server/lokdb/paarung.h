// Matching unlinked project vehicles to database entries: weighted points with German reasons
// per pair, and a one-to-one pairing, best pairs first. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "server/lokdb/ansicht.h"

namespace talvor::server {

struct lokVorschlag {
  std::string LocoID{};
  std::string LocoName{};
  int64_t LokID = 0;
  std::string Name{};
  std::string Owner{};
  bool Eigen = false;
  bool Schreib = false;
  int64_t Punkte = 0;
  bool Sicher = false;
  json::List<std::string> Gruende = json::List<std::string>::makeEmpty();
};
TALVOR_JSON_DECLARE(lokVorschlag);

std::string lokNorm(std::string_view text);
std::vector<std::string> lokWorte(std::string_view text);
uint32_t lokUID(std::string_view text);
int lokNamePunkte(std::string_view a, std::string_view b);

struct lokPunktStand {
  int punkte = 0;
  std::vector<std::string> gruende;
};
lokPunktStand lokPunkte(const lokdbFahrzeug& f, const lokDbEintrag& e);

std::vector<lokVorschlag> lokPaarung(const std::vector<lokdbFahrzeug>& fahrzeuge,
                                     const std::vector<lokDbEintrag>& eintraege, int64_t userId);

}  // namespace talvor::server
