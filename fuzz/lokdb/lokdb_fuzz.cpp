// Feeds arbitrary bytes to the decoders of the vehicle database's replies: a list of entries
// and a list of function keys. What decodes must go through the views without harm and encode
// again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "project/vehicles.h"
#include "server/lokdb/ansicht.h"
#include "server/lokdb/paarung.h"
#include "server/lokdb/zeilen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvor;
  using namespace talvor::server;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  json::List<lokDbEintrag> eintraege;
  if (json::unmarshal(bytes, eintraege)) {
    if (!json::marshal(eintraege)) std::abort();
    std::vector<project::Loco> loks(1);
    loks[0].ID = "l";
    loks[0].LokID = eintraege.empty() ? 1 : eintraege[0].ID;
    std::vector<lokdbFahrzeug> v = lokdbAusLoks(loks);
    (void)lokAbgleichZeilen(v, eintraege, {});
    loks[0].LokID = 0;
    v = lokdbAusLoks(loks);
    (void)lokPaarung(v, eintraege, 1);
    (void)lokNeuZeilen(v, eintraege, {});
  }
  json::List<lokFkey> keys;
  if (json::unmarshal(bytes, keys)) {
    std::vector<project::Loco> loks(1);
    loks[0].Functions = json::List<project::LocoFunction>({{.F = 1, .Name = "x", .Mode = "moment", .Icon = ""}});
    const std::vector<lokdbFahrzeug> v = lokdbAusLoks(loks);
    for (const lokFeldDiff& d : lokFkeyDiffs(keys, true, v[0]))
      if (d.Feld.empty()) std::abort();
    (void)lokFkeyHinaufFelder(keys, true, v[0]);
    for (const lokFkey& k : keys) (void)fkeyDbText(k);
  }
  return 0;
}
