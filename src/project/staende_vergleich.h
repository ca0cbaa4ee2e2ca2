// What a snapshot holds compared with another state of the same project: per class of objects
// (locomotives, wagons, trains, blocks, signals, interfaces) how many came, went or changed, with
// their names, and whether the rest of the track plan, the learned data or the other settings
// differ. Comparisons run on the canonical core of "anlage.json" (staende_ablage.h), so what the
// core leaves out never counts and white space never does, but member order inside an object
// does.
//
// Objects are matched by their "id" (a number and a text of the same digits match), objects
// without one by their position in the list. The three name lists of a class hold at most 200
// names together; `Weitere` counts the names left out, the counts stay exact.
//
// Pure functions, apart from the strict readers, which read the files of a project folder or of
// one of its snapshots and return the first read error unchanged (kStandDateiFehlt for a file
// that does not exist).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "project/staende_ablage.h"

namespace talvor::project {

struct StandKlasse {
  int64_t Neu = 0;
  int64_t Weg = 0;
  int64_t Geaendert = 0;
  json::List<std::string> NamenNeu = json::List<std::string>::makeEmpty();
  json::List<std::string> NamenWeg = json::List<std::string>::makeEmpty();
  json::List<std::string> NamenGeaendert = json::List<std::string>::makeEmpty();
  int64_t Weitere = 0;
};
TALVOR_JSON_DECLARE(StandKlasse);

struct StandVergleich {
  StandKlasse Loks, Wagen, Zuege, Bloecke, Signale, Zentralen;
  bool Gleisbild = false;
  bool Gelernt = false;
  bool Einstellungen = false;
};
TALVOR_JSON_DECLARE(StandVergleich);

struct StandUmfang {
  int64_t Loks = 0, Wagen = 0, Zuege = 0, Bloecke = 0, Weichen = 0;
};
TALVOR_JSON_DECLARE(StandUmfang);

// Reference first, compared side second; an absent gelernt equals an empty one. Never fails:
// an anlage that does not decode on either side gives the empty comparison.
StandVergleich VergleichStaende(std::string_view refAnlage, std::string_view neuAnlage,
                                const std::optional<std::string>& refGelernt,
                                const std::optional<std::string>& neuGelernt);
StandKlasse vergleichListe(std::string_view ref, std::string_view neu);
// Lower-cased first (Unicode simple mapping), then by bytes.
bool namenKleiner(std::string_view a, std::string_view b);

// Sizes of one "anlage.json"; `istWeiche` tells the turnout pieces among the plan's "insts"
// (none: no turnouts counted).
StandUmfang StandUmfangZaehlen(std::string_view anlage,
                               const std::function<bool(std::string_view)>& istWeiche);

// Both files must be there; a missing "gelernt.json" is an error here.
base::Result<StandDateien> StandDateienLesen(const std::string& folder, std::string_view id);
base::Result<StandDateien> AnlageDateienLesen(const std::string& folder);

// A text that changes whenever either project file changes (modification time and size of
// "anlage.json" and "gelernt.json"), and the modification time of "anlage.json" (zero when
// unknown).
struct DateienMarke {
  std::string marke;
  base::Time anlageZeit;
};
DateienMarke AnlageDateienMarke(const std::string& folder);

}  // namespace talvor::project
