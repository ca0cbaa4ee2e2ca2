// The three-way rule of the vehicle synchronisation and the per-field plan of a pass: per
// linked vehicle and synced field, the project value L, the database value D and the common
// value S decide whether nothing happens, the agreement is recorded, D is taken into the
// project, L is sent to the database, or the user must decide. Also the pass's companions: the
// local change check, whether the full list is needed, and the conflicts of deleted entries.
//
// Pure functions of views, entries, state, feed view and times: no clock, no lock, no network.
// The planner adds only local change times to the state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/time.h"
#include "server/lokdb/ansicht.h"
#include "server/lokdb/sync_aenderungen.h"
#include "server/lokdb/sync_felder.h"
#include "server/lokdb/sync_stand.h"

namespace talvor::server {

struct lokSyncSchritt {
  const lokSyncFeld* Feld = nullptr;
  std::string Vorher{};
  std::string Wert{};
  std::string Grund{};
};

struct lokSyncPlanFz {
  std::string FzID{};
  std::string Name{};
  bool Wagen = false;
  int64_t LokID = 0;
  std::vector<lokSyncSchritt> Herunter{};
  std::vector<lokSyncSchritt> Hinauf{};
  std::vector<lokSyncKonflikt> Konflikte{};
  std::map<std::string, std::string> Stand{};
  std::vector<std::string> OhneRecht{};
  std::vector<std::string> Gesperrt{};
};

enum class lokSyncAusgang { keins, einig, herunter, hinauf, konflikt };

struct lokSyncEntscheid {
  lokSyncAusgang ausgang = lokSyncAusgang::keins;
  std::string wert{};
  std::string grund{};
};

// `S` counts only when `hatS`; `erst`: the vehicle carries the first-sync mark.
lokSyncEntscheid lokSyncEntscheiden(const std::string& L, const std::string& D,
                                    const std::string& S, bool hatS, bool erst,
                                    const lokSyncFeld& feld, base::Time lokalZeit,
                                    base::Time dbZeit);

using lokDbEintraege = std::map<int64_t, lokDbEintrag>;

std::vector<lokSyncPlanFz> lokSyncPlanen(const std::vector<lokdbFahrzeug>& fahrzeuge, bool wagen,
                                         const lokDbEintraege& eintraege, lokSyncAnlage& stand,
                                         int64_t userId, const lokSyncDrueben& drueben,
                                         base::Time passZeit);

// Whether a group of the vehicle (function keys, CVs, speed curve) differs from its agreed hash;
// empty: no group changed.
using lokSyncGruppeFrage = std::function<bool(const lokSyncAnlage&, const lokdbFahrzeug&)>;

bool lokSyncHierGeaendert(const std::vector<lokdbFahrzeug>& fahrzeuge, const lokSyncAnlage& stand,
                          const lokSyncGruppeFrage& gruppeGeaendert);
bool lokSyncBraucht(bool voll, const std::vector<lokdbFahrzeug>& fahrzeuge,
                    const lokSyncAnlage& stand, const lokSyncDrueben& drueben,
                    const lokSyncGruppeFrage& gruppeGeaendert);
std::vector<lokSyncKonflikt> lokSyncGeloeschtKonflikte(
    const std::vector<lokdbFahrzeug>& fahrzeuge, bool wagen,
    const std::map<int64_t, base::Time>& geloescht);

}  // namespace talvor::server
