/*
 * Takes the simulator's interfaces out of a project and unbinds what pointed at them. The ids of
 * the erased interfaces are collected first, and the same set then drives the clearing of the
 * locomotives' field, the track plan and station trees, and the sections, which are held as text
 * and have to be parsed and written back.
 */
#include "project/nachbarn.h"

#include <set>

#include "base/format.h"

namespace talvor::project {
namespace {

constexpr std::string_view kSimPraefix = "if_sim_";

// Empties every text value equal to one of the ids; returns how many.
int textWerteLeeren(json::Value& v, const std::set<std::string>& ids) {
  if (v.isString()) {
    if (!ids.contains(v.asString())) return 0;
    v = json::Value("");
    return 1;
  }
  int zahl = 0;
  if (v.isArray())
    for (json::Value& e : v.asArray()) zahl += textWerteLeeren(e, ids);
  // Only values are compared: a removed id that serves as an object key stays.
  if (v.isObject())
    for (auto& [k, e] : v.asObject()) zahl += textWerteLeeren(e, ids);
  return zahl;
}

}  // namespace

void migriereSimGeraete(File& file) {
  std::set<std::string> entfernt;
  int geraete = 0;
  std::erase_if(file.Interfaces, [&](const Interface& i) {
    if (!i.ID.starts_with(kSimPraefix)) return false;
    entfernt.insert(i.ID);
    ++geraete;
    return true;
  });
  if (geraete == 0) return;

  int geleert = 0;
  for (Loco& l : file.Locos) {
    if (!entfernt.contains(l.Interface)) continue;
    l.Interface.clear();
    ++geleert;
  }
  geleert += textWerteLeeren(file.TrackPlan.Model, entfernt);
  geleert += textWerteLeeren(file.TrackPlan.View, entfernt);
  for (json::Value& s : file.Stations) geleert += textWerteLeeren(s, entfernt);
  for (auto& [key, raw] : file.Sections) {
    json::Value wert;
    if (!json::unmarshal(raw.text(), wert)) continue;  // no JSON: left as it is
    const int n = textWerteLeeren(wert, entfernt);
    // A section without a hit keeps its stored text unchanged; only one in which something was
    // cleared is marshalled again.
    if (n == 0) continue;
    auto neu = json::marshal(wert);
    if (!neu) continue;
    raw = json::Raw(std::move(*neu));
    geleert += n;
  }
  file.WanderNotizen.push_back(
      {"Simulation",
       base::sprintf("%d virtuelle Sim-Geräte aus der Anlage entfernt (sie gehören nicht in die "
                     "Anlagendatei — die Simulation legt sie sich selbst an); %d Bindungen daran "
                     "auf „kein Gerät“ gestellt.",
                     geraete, geleert)});
}

}  // namespace talvor::project
