// A locomotive's measured values as the database keeps them: the speed curve (per direction when
// recorded so) and the CVs read from the decoder, each sent as a group change of its own. The
// upload view and the group sync use the same CV list, protocol word and change data, so what
// is offered by hand and what the sync sends agree.
//
// Pure functions of one locomotive: no lock, no change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "project/vehicles.h"
#include "server/lokdb/zeilen.h"

namespace talvor::server {

struct lokCvPosten {
  int64_t cv = 0;
  int64_t value = 0;
  std::string protocol{};
};

struct lokCvListe {
  std::vector<lokCvPosten> posten;
  int mfxZellen = 0;  // indexed cells left out
};

// The change data of one group and the database's entity type; `typ` empty: nothing.
struct lokMessDaten {
  json::Value::Object daten{};
  std::string typ{};
};

// "mfx" for the trimmed protocol "mfx" in any letter case, else "DCC".
std::string lokProtokollApi(const project::Loco& l);
// Plain CVs with a number above 0, the first value of each number, in list order.
lokCvListe lokCvs(const project::Loco& l);
// Group keys "speedForward", "speedReverse", "cvs"; any other key or a group without values:
// nothing.
lokMessDaten lokMessAenderung(std::string_view gruppe, const project::Loco& l);
// Upload fields: forward curve, reverse curve, CVs, each only with values.
std::vector<lokHinaufFeld> lokMesswertZeilen(const project::Loco& l);

}  // namespace talvor::server
