// The stock of a sync pass: every project vehicle without a database link gets an open
// "ohneId" question (with a suggested entry where the matching finds one), and every database
// entry that carries one of the project's own selected tags and has no local vehicle becomes a
// new locomotive or wagon. Planning and building the vehicles are pure functions; the server
// applies the plan under the central lock (sync.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "project/vehicles.h"
#include "server/lokdb/ansicht.h"
#include "server/lokdb/sync_stand.h"
#include "server/portal/lokbilder.h"

namespace talvor::server {

struct lokSyncNeu {
  lokDbEintrag E{};
  bool Wagen = false;
  // The project vehicle of the same kind already on the entry's address; "" when none.
  std::string AdresseBelegt{};
};

struct lokSyncBestand {
  std::vector<lokSyncKonflikt> fragen;
  std::vector<lokSyncNeu> neu;
};

// A logbook line of the stock step.
struct lokSyncBestandZeile {
  std::string name;
  std::string text;
  int schwere = 0;
};

// The state's `NurHier` and `Ignoriert` are read, nothing is changed.
lokSyncBestand lokSyncBestandPlanen(const std::vector<lokdbFahrzeug>& loks,
                                    const std::vector<lokdbFahrzeug>& wagen,
                                    const std::vector<lokDbEintrag>& eintraege,
                                    const std::vector<int64_t>& eigeneTags,
                                    const lokSyncAnlage& stand, int64_t userId);

// The entry's name trimmed, else "Lok #<id>".
std::string lokSyncNeuName(const lokDbEintrag& e);
// The entry's step count when above 0, else the default of its protocol ("dcc" when none).
int64_t lokSyncNeuStufen(const lokDbEintrag& e);
project::Loco lokSyncLokAus(const lokDbEintrag& e, const lokbildAbgelegt& bild);
project::Wagon lokSyncWagenAus(const lokDbEintrag& e, const lokbildAbgelegt& bild);

// The logbook text of a created vehicle and its severity.
lokSyncBestandZeile lokSyncNeuZeile(const lokSyncNeu& n, const std::string& name);

}  // namespace talvor::server
