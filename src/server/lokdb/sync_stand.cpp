/*
 * Holds the memory of the sync between passes: its JSON form, the lookups the planner uses, and
 * the upkeep when links change. Common values, local change times and resting differences are
 * keyed by vehicle and then field. lokSyncBereinigen compares the links of the last run with the
 * present ones, forgets vehicles whose link ended and sets first-sync marks, which erstErledigen
 * later removes.
 */
#include "server/lokdb/sync_stand.h"

#include <map>

#include "base/json_record.h"
#include "server/lokdb/sync_felder.h"

namespace talvor::server {

// Only art and fzId are written in every case; the other keys are left out when empty.
TALVOR_JSON_FIELDS(
    lokSyncKonflikt, TALVOR_FIELD(Art, "art"), TALVOR_FIELD(FzID, "fzId"),
    TALVOR_FIELD(Wagen, "wagen", json::kOmitEmpty), TALVOR_FIELD(Name, "name", json::kOmitEmpty),
    TALVOR_FIELD(LokID, "lokId", json::kOmitEmpty), TALVOR_FIELD(Feld, "feld", json::kOmitEmpty),
    TALVOR_FIELD(Label, "label", json::kOmitEmpty), TALVOR_FIELD(Lokal, "lokal", json::kOmitEmpty),
    TALVOR_FIELD(Drueben, "drueben", json::kOmitEmpty),
    TALVOR_FIELD(Text, "text", json::kOmitEmpty),
    TALVOR_FIELD(LokalText, "lokalText", json::kOmitEmpty),
    TALVOR_FIELD(DruebenText, "druebenText", json::kOmitEmpty),
    TALVOR_FIELD(Grund, "grund", json::kOmitEmpty), TALVOR_FIELD(Seit, "seit", json::kOmitEmpty));

TALVOR_JSON_FIELDS(lokSyncAnlage, TALVOR_FIELD(Seit, "seit", json::kOmitEmpty),
                   TALVOR_FIELD(Stand, "stand", json::kOmitEmpty),
                   TALVOR_FIELD(LokalSeit, "lokalSeit", json::kOmitEmpty),
                   TALVOR_FIELD(Konflikte, "konflikte", json::kOmitEmpty),
                   TALVOR_FIELD(Zuletzt, "zuletzt", json::kOmitEmpty),
                   TALVOR_FIELD(Erst, "erst", json::kOmitEmpty),
                   TALVOR_FIELD(Ruhe, "ruhe", json::kOmitEmpty),
                   TALVOR_FIELD(Verbunden, "verbunden", json::kOmitEmpty),
                   TALVOR_FIELD(Gesehen, "gesehen", json::kOmitEmpty),
                   TALVOR_FIELD(NurHier, "nurHier", json::kOmitEmpty),
                   TALVOR_FIELD(Ignoriert, "ignoriert", json::kOmitEmpty));

// Built from both raw values, so a conflict gets a new identity once either side changes. Texts,
// reason and time do not take part.
std::string lokSyncKennung(const lokSyncKonflikt& k) {
  return k.Art + "|" + k.FzID + "|" + k.Feld + "|" + k.Lokal + "|" + k.Drueben;
}

namespace {

// A null result means nothing is stored, while a pointer to an empty string means an empty value
// is; the planner's hatS rests on that difference. The pointer leads into the map and ends with
// the vehicle's entry.
const std::string* wertIn(const lokSyncWerte& m, const std::string& fzId, std::string_view key) {
  auto fz = m.find(fzId);
  if (fz == m.end()) return nullptr;
  auto it = fz->second.find(std::string(key));
  return it == fz->second.end() ? nullptr : &it->second;
}

}  // namespace

const std::string* lokSyncAnlage::gemeinsam(const std::string& fzId, std::string_view key) const {
  return wertIn(Stand, fzId, key);
}

const std::string* lokSyncAnlage::ruhe(const std::string& fzId, std::string_view key) const {
  return wertIn(Ruhe, fzId, key);
}

// The database value is not compared, so a conflict still matches after the database moves on, but
// not after the project value changes.
bool lokSyncAnlage::hatKonflikt(std::string_view art, const std::string& fzId,
                                std::string_view feld, std::string_view lokal) const {
  for (const lokSyncKonflikt& k : Konflikte)
    if (k.Art == art && k.FzID == fzId && k.Feld == feld && k.Lokal == lokal) return true;
  return false;
}

// Returns when the change was first noticed, not when it was last seen: noted at 10:00, it is
// still 10:00 in the pass at 10:05. A missing or unreadable time is replaced by jetzt.
base::Time lokSyncAnlage::lokalSeit(const std::string& fzId, const std::string& key,
                                    base::Time jetzt) {
  if (const std::string* t = wertIn(LokalSeit, fzId, key))
    if (base::Result<base::Time> gelesen = base::parseRFC3339(*t)) return *gelesen;
  LokalSeit[fzId][key] = base::formatRFC3339(jetzt);
  return jetzt;
}

// Ignoriert stays as it is, being keyed by the database entry and not by the vehicle.
void lokSyncAnlage::fahrzeugVergessen(const std::string& fzId) {
  Stand.erase(fzId);
  LokalSeit.erase(fzId);
  Ruhe.erase(fzId);
  Erst.erase(fzId);
  Verbunden.erase(fzId);
  std::erase_if(Konflikte, [&](const lokSyncKonflikt& k) { return k.FzID == fzId; });
}

// The first-sync mark goes once every field that applies has a common value, an empty one
// included. A single open field keeps it, so its difference is still put to the user.
void lokSyncAnlage::erstErledigen(const std::vector<lokdbFahrzeug>& fahrzeuge) {
  for (const lokdbFahrzeug& f : fahrzeuge) {
    auto erst = Erst.find(f.ID);
    if (erst == Erst.end()) continue;
    bool offen = false;
    for (const lokSyncFeld& feld : lokSyncFelder) {
      if (!gilt(feld, f) || feldAus(feld, f)) continue;
      if (gemeinsam(f.ID, feld.Schluessel) == nullptr) {
        offen = true;
        break;
      }
    }
    if (!offen) Erst.erase(erst);
  }
}

// Returns whether the state changed. Ended links must be handled before the present ones are
// entered, since forgetting a vehicle also erases its Verbunden entry.
bool lokSyncBereinigen(lokSyncAnlage& st, const std::vector<lokdbFahrzeug>& fahrzeuge) {
  const bool gesehen = st.Gesehen;
  bool geaendert = !gesehen;
  std::map<std::string, int64_t> links;
  for (const lokdbFahrzeug& f : fahrzeuge)
    if (f.LokID != 0) links[f.ID] = f.LokID;

  // Collected first, because fahrzeugVergessen erases from the map this loop walks.
  std::vector<std::pair<std::string, int64_t>> weg;
  for (const auto& [fz, alt] : st.Verbunden) {
    auto it = links.find(fz);
    // A missing link counts as 0. If "f1" was linked to 12 and is now linked to 15, it is
    // forgotten, 12 is ignored, and the loop below enters 15 as a fresh link.
    if ((it == links.end() ? 0 : it->second) != alt) weg.emplace_back(fz, alt);
  }
  for (const auto& [fz, alt] : weg) {
    st.fahrzeugVergessen(fz);
    // The entry is not brought back as a new vehicle once the project let go of it.
    if (alt != 0) st.Ignoriert[alt] = true;
    geaendert = true;
  }
  for (const auto& [fz, id] : links) {
    auto it = st.Verbunden.find(fz);
    if (it != st.Verbunden.end() && it->second == id) continue;
    st.Verbunden[fz] = id;
    // Only links found on the very first run get the mark. A vehicle linked later has none, so
    // fields that do not ask take the database value when both sides differ.
    if (!gesehen) st.Erst[fz] = true;
    geaendert = true;
  }
  st.Gesehen = true;
  return geaendert;
}

}  // namespace talvor::server
