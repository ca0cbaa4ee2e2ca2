// Turnout node addresses derived from the plan's module cables, the output occupation of the
// live modules, and the aspect names a node's states are labelled with. All pure: the plan
// model, the cached bus layouts and node lists come in as copies or under the caller's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "sirdal/driver/records.h"

namespace talvor::server {

// One output bus of a node device: its layout and the modules of the last scan.
struct pravikBus {
  int64_t Bus = 0;
  bool Fast = false;
  int64_t MaxLen = 0;
  json::List<sirdal::driver::BusModule> Live;
  json::List<sirdal::driver::BusModule> Stored;
  bool Synced = false;
};
TALVOR_JSON_DECLARE(pravikBus);

// The answer of the bus overview, the scan and the apply.
struct pravikBusAntwort {
  bool ok = true;
  std::string interfaceId;
  json::List<pravikBus> buses;
};
TALVOR_JSON_DECLARE(pravikBusAntwort);

// The body of a bus configuration apply; indices into the cached lists of that bus.
struct pravikApplyRequest {
  std::string id;
  int64_t bus = 0;
  json::List<json::List<int64_t>> mapped;  // [stored index, live index]
  json::List<int64_t> added;               // live indices
  json::List<int64_t> removed;             // stored indices
};
TALVOR_JSON_DECLARE(pravikApplyRequest);

using pravikBoardsTabelle = std::map<std::string, std::vector<pravikBus>>;
using pravikKnotenTabelle = std::map<std::string, std::vector<sirdal::driver::PravikNode>>;

// The aspect names of a command type, aspect 0 first; none for a type the table lacks.
const std::vector<std::string>* pvAspektNamen(int64_t kommando);
// The states a node with `aspekte` aspects can be set to (the count taken into 2..16), each
// labelled "Zustand n" and, where the table has a name, " · " and the name.
std::vector<std::pair<int64_t, std::string>> pvZustandWahl(int64_t kommando, int64_t aspekte);

// A plan object as the operator reads it: its trimmed name, else its type and numeric id.
std::string planInstName(const json::Value& obj);

struct pvModulRef {
  std::string itf;
  int64_t bus = 0;
  int64_t adresse = 0;
  bool gueltig = false;
};
// "<interface>:<bus>:<address>"; the interface id may itself contain colons.
pvModulRef pvModulKennung(std::string_view uid);
// Outputs per connector and the connector letter; (0, "") for no switching output module.
std::pair<int64_t, std::string> pvAnschlussArt(const json::Value& planModul, bool gefunden,
                                               const sirdal::driver::BusModule& live);
std::string pvModulName(const json::Value& planModul, const sirdal::driver::BusModule& live);
// A plan id as text; "" for anything but a number or a text.
std::string pvKennung(const json::Value& id);
// The node at device output `o`: the one starting there, else the first covering it.
const sirdal::driver::PravikNode* pvKnotenAn(const std::vector<sirdal::driver::PravikNode>& nodes,
                                             int64_t o);

// A wired turnout whose connector carries no command.
struct pvWeicheLeer {
  std::string itf;
  std::string id;
  std::string text;
};
struct pvAbleitung {
  std::vector<std::string> aenderungen;
  std::vector<pvWeicheLeer> leer;
};
// Writes "pvNode" (and an empty "swInterfaceId") of every cabled node turnout into `model`.
pvAbleitung pvWeichenAdressen(json::Value& model, const pravikBoardsTabelle& boards,
                              const pravikKnotenTabelle& nodes);

// One output of the occupation table.
struct pvAusgang {
  int64_t Adresse = 0;
  std::string Kommando;
  std::string Name;
};
TALVOR_JSON_DECLARE(pvAusgang);
// "bus:address" → one entry per module output, none where no command lies.
json::Map<std::string, json::List<std::optional<pvAusgang>>> pvBelegung(
    const std::vector<pravikBus>& buses, const std::vector<sirdal::driver::PravikNode>& nodes);

// First output and width of a live module as the bus overview and the apply count them.
int64_t pvModulBasis(int64_t bus, const sirdal::driver::BusModule& m);

}  // namespace talvor::server
