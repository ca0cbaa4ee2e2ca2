// The sync state of a project: what the vehicle synchronisation agreed with the database, what
// it waits for and what it must ask the user. Stored as the project section
// "lokdb-abgleich/v1", every member left out when empty. Pure functions on the record; the
// server reads and writes the section under its central lock (sync.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"
#include "server/lokdb/ansicht.h"

namespace talvor::server {

inline constexpr std::string_view kLokSyncAbschnitt = "lokdb-abgleich/v1";

struct lokSyncKonflikt {
  std::string Art{};
  std::string FzID{};
  bool Wagen = false;
  std::string Name{};
  int64_t LokID = 0;
  std::string Feld{};
  std::string Label{};
  std::string Lokal{};
  std::string Drueben{};
  std::string Text{};
  std::string LokalText{};
  std::string DruebenText{};
  std::string Grund{};
  std::string Seit{};
};
TALVOR_JSON_DECLARE(lokSyncKonflikt);

// "art|fzId|feld|lokal|drueben": conflicts with the same identity are the same conflict.
std::string lokSyncKennung(const lokSyncKonflikt& k);

using lokSyncWerte = json::Map<std::string, json::Map<std::string, std::string>>;

struct lokSyncAnlage {
  std::string Seit;
  lokSyncWerte Stand;
  lokSyncWerte LokalSeit;
  json::List<lokSyncKonflikt> Konflikte;
  std::string Zuletzt;
  json::Map<std::string, bool> Erst;
  lokSyncWerte Ruhe;
  json::Map<std::string, int64_t> Verbunden;
  bool Gesehen = false;
  json::Map<std::string, bool> NurHier;
  json::Map<int64_t, bool> Ignoriert;

  // Since when the key differs locally: the stored time when it reads as RFC 3339, else `jetzt`
  // stored in its place.
  base::Time lokalSeit(const std::string& fzId, const std::string& key, base::Time jetzt);
  // Removes the first-sync mark of each vehicle whose applying fields all have a common value.
  void erstErledigen(const std::vector<lokdbFahrzeug>& fahrzeuge);

  // The common value of a vehicle's field, or null.
  const std::string* gemeinsam(const std::string& fzId, std::string_view key) const;
  // The rest mark of a vehicle's field, or null.
  const std::string* ruhe(const std::string& fzId, std::string_view key) const;
  // Forgets everything kept for the vehicle: values, times, rests, marks, link and questions.
  void fahrzeugVergessen(const std::string& fzId);
  // Whether a conflict of that kind stands for the vehicle, field and project value.
  bool hatKonflikt(std::string_view art, const std::string& fzId, std::string_view feld,
                   std::string_view lokal) const;
};
TALVOR_JSON_DECLARE(lokSyncAnlage);

// Brings the state in line with the present links of all vehicles (locomotives and wagons);
// whether it changed the state.
bool lokSyncBereinigen(lokSyncAnlage& st, const std::vector<lokdbFahrzeug>& fahrzeuge);

}  // namespace talvor::server
