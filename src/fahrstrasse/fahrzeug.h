// Per-vehicle block rules as the track plan stores them: a block object's member "fzg" maps
// "zug:<id>" or "lok:<id>" to "both", "ab", "ba" or "no". Pure functions over the plan's model;
// the server reads and writes the plan under its central lock and calls these.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "fahrstrasse/regeln.h"
#include "follower/grund.h"
#include "follower/topo.h"

namespace talvor::fahrstrasse {

// One of the four rule texts, exactly.
bool fzgRegelGueltig(std::string_view regel);

// The intersection of the allowed directions; an empty running rule takes the new one.
std::string fzgRegelVereinen(const std::string& laufend, const std::string& neu);

// The vehicles whose rules apply to one train, with the names the who texts use.
struct fzgFahrzeuge {
  std::string zugID;
  std::string zugName;
  // The train's locomotives in list order: vehicle ID and name.
  std::vector<std::pair<std::string, std::string>> loks;
};

// The train's effective rules over the model's blocks: its own rule wins; its locomotives' rules
// are intersected.
fzgRegeln fzgRegelnAus(const json::Value& model, const fzgFahrzeuge& f);
// The block objects of the model that carry rules, in the model's order, written over `aus`:
// the rules of many trains then walk only these. Valid while the model is unchanged.
void fzgRegelBloeckeIn(std::vector<const json::Value*>& aus, const json::Value& model);
// fzgRegelnAus of the model over the blocks fzgRegelBloeckeIn found in it.
fzgRegeln fzgRegelnUeber(const std::vector<const json::Value*>& regelBloecke,
                         const fzgFahrzeuge& f);

// The valid stored entries of one block object for the train's key and its locomotives' keys.
std::map<std::string, std::string> fzgEigene(const json::Value& block, const fzgFahrzeuge& f);

// The block objects of the model with a non-empty text id (elements that are not objects and
// blocks without id are skipped).
std::vector<json::Value*> fzgBloecke(json::Value& model);
std::vector<const json::Value*> fzgBloecke(const json::Value& model);

// Drops every key of a vehicle that no longer exists and every key of another form; an emptied
// "fzg" member goes. True when something was removed.
bool fzgAufraeumen(json::Value& model, const std::set<std::string>& loks,
                   const std::set<std::string>& zuege);

// The logbook's words for a rule; `block` may be null, `label` names a neighbour block.
std::string fzgRichtungWorte(const follower::FollowerBlock* block, const std::string& regel,
                             const std::function<std::string(const std::string&)>& label);

// The train's vehicle rule for entering `block` at `toEnd`: "fahrzeug" or "fahrzeug-richtung"
// (a shunting trip ignores directions), none when the rule allows it or there is none. The one
// check the window growth and the detour's recovery both ask before a hop.
std::optional<follower::torGrund> fahrzeugRegelSperrt(const fzgRegeln& regeln,
                                                      const follower::FollowerBlock& block,
                                                      int64_t toEnd, bool rangier);

}  // namespace talvor::fahrstrasse
