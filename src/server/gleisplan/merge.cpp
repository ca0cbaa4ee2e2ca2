/*
 * Merges three versions of a track plan into one and reports what cannot be reconciled.
 * mergeTrackPlans normalises copies of the three plans and passes each model part to a helper for
 * its shape: object lists, a flat key table, nested settings or counters. All but the counters
 * share one decision, entscheiden, applied key by key to a working copy of current, so a conflict
 * leaves current's value in the result and adds an entry to the conflict list. Nothing is shared
 * between calls, and the input plans are not modified.
 */
#include "server/gleisplan/merge.h"

#include <array>
#include <charconv>
#include <map>
#include <set>
#include <string_view>

#include "base/gcc_restrict.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "project/normalize.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(TrackPlanConflict, TALVOR_FIELD(Collection, "collection"),
                   TALVOR_FIELD(ObjectID, "objectId"), TALVOR_FIELD(Reason, "reason"));

namespace {

using Value = json::Value;
using Object = json::Value::Object;
using Array = json::Value::Array;

// Model keys of the object lists that are merged element by element. A list not named here keeps
// current's content, and what local changed in it is dropped without a conflict.
constexpr std::array<std::string_view, 9> kSammlungen = {
    "insts", "blocks", "separators", "signals", "modules", "cables", "tunnels", "stations",
    "buildings"};
// The order decides which field names an element: objectKey takes the first one that is present
// and not null. Reordering the fields changes the keys of elements that carry several of them.
constexpr std::array<std::string_view, 8> kSchluesselFelder = {"id",   "uid", "bid", "sid",
                                                               "sgid", "mid", "cid", "tid"};

constexpr std::string_view kObjektGeaendert =
    "Das Objekt wurde gleichzeitig in einem anderen Browser geändert.";
constexpr std::string_view kWertGeaendert =
    "Der Wert wurde gleichzeitig in einem anderen Browser geändert.";

// The returned pointer refers into the table, so it must not be used after that entry is erased or
// overwritten. Null stands for an absent key and takes part in the comparison as such, which is
// how deletions are recognised.
const Value* eintrag(const Object& o, const std::string& key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// Equal when both are absent or both present with structurally equal values.
bool gleich(const Value* a, const Value* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// Every key of both tables once, in ascending byte order.
template <class M>
std::set<std::string> unionKeys(const M& a, const M& b) {
  std::set<std::string> keys;
  for (const auto& [k, v] : a) keys.insert(k);
  for (const auto& [k, v] : b) keys.insert(k);
  return keys;
}

// A missing value or one of another type reads as an empty list. The static empty list gives the
// returned reference something to refer to after the call.
const Array& alsListe(const Value* v) {
  static const Array leer;
  return v != nullptr && v->isArray() ? v->asArray() : leer;
}

const Object& alsObjekt(const Value* v) {
  static const Object leer;
  return v != nullptr && v->isObject() ? v->asObject() : leer;
}

// One list in two views: the elements by merge key for the comparison, and the keys in list order
// so that the merged list can be put back in sequence.
struct Index {
  Object objekte;
  std::vector<std::string> reihenfolge;
};

// -Wrestrict in the Release build: a GCC 12 false positive (GCC bugs 105329, 105651).
TALVOR_GCC_RESTRICT_FEHLALARM_BEGIN
Index indexCollection(const Array& list) {
  Index idx;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string key = objectKey(list[i], i);
    // A repeated key gets its position appended so that the later element is not lost: two
    // elements with id "a" at positions 0 and 3 become "id:a" and "id:a#3".
    if (idx.objekte.contains(key)) key += "#" + std::to_string(i);
    idx.objekte.emplace(key, list[i]);
    idx.reihenfolge.push_back(key);
  }
  return idx;
}
TALVOR_GCC_RESTRICT_FEHLALARM_END

// The four-step rule shared by the object lists and the flat key table: local's change wins
// when current left the entry alone; a different change on both sides is a conflict.
enum class Ausgang { unveraendert, lokalUebernehmen, konflikt };

// The order of the tests matters. With base 1, local 1 and current 2, the first test keeps 2;
// local 2 and current 1 takes 2; 2 on both sides is agreement; local 2 and current 3 is a
// conflict. Null works as a value here: both sides deleting an entry agree, while deleting it on
// one side and editing it on the other is a conflict.
Ausgang entscheiden(const Value* base, const Value* local, const Value* current) {
  if (gleich(local, base)) return Ausgang::unveraendert;
  if (gleich(current, base)) return Ausgang::lokalUebernehmen;
  if (gleich(local, current)) return Ausgang::unveraendert;
  return Ausgang::konflikt;
}

// A null local means that local deleted the entry, so taking over its change means erasing the
// key.
void lokalSetzen(Object& ziel, const std::string& key, const Value* local) {
  if (local != nullptr)
    ziel[key] = *local;
  else
    ziel.erase(key);
}

// Takes the plan by value, so normalising never reaches the caller's plan. All three versions go
// through it before they are compared.
project::TrackPlan normalisiert(project::TrackPlan plan) {
  project::NormalizeTrackPlan(&plan);
  return plan;
}

}  // namespace

std::string scalarKey(const Value& value) {
  if (value.isString()) return value.asString();
  if (value.isNumber()) {
    // Fixed notation writes out every digit. The largest double has 309 digits before the point
    // and the smallest ones need fewer than 400 characters, so the buffer is large enough. The
    // number 5 gives "5", the same key text as the string "5".
    std::array<char, 400> buf;
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value.asNumber(), std::chars_format::fixed);
    if (ec == std::errc()) return std::string(buf.data(), end);
  }
  if (value.isBool()) return value.asBool() ? "true" : "false";
  base::Result<std::string> text = json::marshal(value);
  return text ? *text : std::string();
}

std::string objectKey(const Value& element, size_t position) {
  if (element.isObject()) {
    for (std::string_view feld : kSchluesselFelder) {
      const Value* v = element.find(feld);
      if (v != nullptr && !v->isNull()) return std::string(feld) + ":" + scalarKey(*v);
    }
  }
  // Without a usable field only the position identifies the element, so inserting one ahead of it
  // shifts the keys of those behind.
  return "index:" + std::to_string(position);
}

std::string displayObjectKey(const std::string& key) {
  size_t p = key.find(':');
  // "id:42" is shown as "42", and only the first colon counts, so "id:a:b" gives "a:b". A key with
  // nothing after the colon is returned whole, so the operator does not get an empty name.
  if (p == std::string::npos || p + 1 == key.size()) return key;
  return key.substr(p + 1);
}

namespace {

// The three-way decision for every key of base or local: `arbeit` (a copy of current) takes
// local's change where only local changed; a key both changed differently goes to `konflikt`.
template <class Konflikt>
void schluesselMischen(const Object& base, const Object& local, const Object& current,
                       Object& arbeit, Konflikt konflikt) {
  // Keys found only in current are not visited. They are already in `arbeit` and stay there.
  for (const std::string& key : unionKeys(base, local)) {
    const Value* lv = eintrag(local, key);
    switch (entscheiden(eintrag(base, key), lv, eintrag(current, key))) {
      case Ausgang::unveraendert:
        break;
      case Ausgang::lokalUebernehmen:
        lokalSetzen(arbeit, key, lv);
        break;
      case Ausgang::konflikt:
        konflikt(key);
        break;
    }
  }
}

}  // namespace

std::pair<Array, Konflikte> mergeObjectCollection(const std::string& name, const Array& base,
                                                  const Array& local, const Array& current) {
  Index b = indexCollection(base);
  Index l = indexCollection(local);
  Index c = indexCollection(current);
  // The decisions read c.objekte while the changes go into this copy, so an earlier key cannot
  // influence a later comparison.
  Object arbeit = c.objekte;
  Konflikte konflikte;
  schluesselMischen(b.objekte, l.objekte, c.objekte, arbeit, [&](const std::string& key) {
    konflikte.push_back({name, displayObjectKey(key), std::string(kObjektGeaendert)});
  });
  // Current's order first, then what only local brought in local's order, then the rest.
  Array merged;
  std::set<std::string> genommen;
  // Skips keys the merge has deleted and keys already placed, so the key sequences can simply be
  // run one after the other. With current A, C, B and local A, B, D, where D is new, the result is
  // A, C, B, D.
  auto nehmen = [&](const std::string& key) {
    auto it = arbeit.find(key);
    if (it == arbeit.end() || !genommen.insert(key).second) return;
    merged.push_back(it->second);
  };
  for (const std::string& key : c.reihenfolge) nehmen(key);
  for (const std::string& key : l.reihenfolge) nehmen(key);
  for (const auto& [key, v] : arbeit) nehmen(key);
  return {std::move(merged), std::move(konflikte)};
}

std::pair<Object, Konflikte> mergeKeyedMap(const std::string& name, const Object& base,
                                           const Object& local, const Object& current) {
  Object arbeit = current;
  Konflikte konflikte;
  schluesselMischen(base, local, current, arbeit, [&](const std::string& key) {
    konflikte.push_back({name, key, std::string(kWertGeaendert)});
  });
  return {std::move(arbeit), std::move(konflikte)};
}

std::pair<Object, Konflikte> mergeNestedMap(const std::string& name, const std::string& path,
                                            const Object& base, const Object& local,
                                            const Object& current) {
  Object arbeit = current;
  Konflikte konflikte;
  for (const std::string& key : unionKeys(base, local)) {
    // The dotted path becomes the conflict's ObjectID, for instance "grid.size" for the key "size"
    // inside "grid".
    std::string pfad = path.empty() ? key : path + "." + key;
    const Value* bv = eintrag(base, key);
    const Value* lv = eintrag(local, key);
    const Value* cv = eintrag(current, key);
    switch (entscheiden(bv, lv, cv)) {
      case Ausgang::unveraendert:
        break;
      case Ausgang::lokalUebernehmen:
        lokalSetzen(arbeit, key, lv);
        break;
      case Ausgang::konflikt:
        // Where both sides still hold objects, only the inner keys that really clash are reported.
        // Arrays and scalars are compared whole, and a deletion against an edit is a conflict at
        // this level.
        if (lv != nullptr && cv != nullptr && lv->isObject() && cv->isObject()) {
          // If base had no object here, it counts as empty, so inner keys that both sides added
          // with equal values agree and differing ones conflict.
          auto [tief, tiefKonflikte] =
              mergeNestedMap(name, pfad, alsObjekt(bv), lv->asObject(), cv->asObject());
          arbeit[key] = std::move(tief);
          konflikte.insert(konflikte.end(), tiefKonflikte.begin(), tiefKonflikte.end());
        } else {
          konflikte.push_back({name, pfad, std::string(kWertGeaendert)});
        }
        break;
    }
  }
  return {std::move(arbeit), std::move(konflikte)};
}

// Starts from current and only raises numbers: base 5, local 7 and current 6 give 7. Counters
// therefore never cause a conflict, and deleting one on local's side has no effect.
Object mergeCounters(const Object& base, const Object& local, const Object& current) {
  Object result = current;
  for (const Object* seite : {&base, &local}) {
    for (const auto& [key, v] : *seite) {
      std::optional<double> n = json::numericValue(v);
      auto it = result.find(key);
      if (n) {
        // An entry that is absent or not numeric counts as 0, so only a number above 0 can replace
        // it. A value that is not a number is used only where the key is still missing.
        double bisher = 0;
        if (it != result.end())
          if (std::optional<double> r = json::numericValue(it->second)) bisher = *r;
        if (*n > bisher) result[key] = *n;
      } else if (it == result.end()) {
        result.emplace(key, v);
      }
    }
  }
  return result;
}

std::pair<project::TrackPlan, Konflikte> mergeTrackPlans(const project::TrackPlan& baseIn,
                                                         const project::TrackPlan& localIn,
                                                         const project::TrackPlan& current) {
  project::TrackPlan base = normalisiert(cloneTrackPlan(baseIn));
  project::TrackPlan local = normalisiert(cloneTrackPlan(localIn));
  project::TrackPlan result = normalisiert(cloneTrackPlan(current));
  Konflikte konflikte;
  auto anhaengen = [&](const Konflikte& k) { konflikte.insert(konflikte.end(), k.begin(), k.end()); };

  // Normalisation made every model an object.
  const Object& bm = base.Model.asObject();
  const Object& lm = local.Model.asObject();
  Object& rm = result.Model.asObject();
  // Each merge returns new lists, so `rm` can be overwritten while it also serves as the current
  // side of the merge.
  for (std::string_view s : kSammlungen) {
    std::string name(s);
    auto [liste, k] = mergeObjectCollection(name, alsListe(eintrag(bm, name)),
                                            alsListe(eintrag(lm, name)), alsListe(eintrag(rm, name)));
    rm[name] = std::move(liste);
    anhaengen(k);
  }
  {
    auto [flip, k] = mergeKeyedMap("bridgeFlip", alsObjekt(eintrag(bm, "bridgeFlip")),
                                   alsObjekt(eintrag(lm, "bridgeFlip")),
                                   alsObjekt(eintrag(rm, "bridgeFlip")));
    rm["bridgeFlip"] = std::move(flip);
    anhaengen(k);
  }
  {
    auto [settings, k] = mergeNestedMap("settings", "", alsObjekt(eintrag(bm, "settings")),
                                        alsObjekt(eintrag(lm, "settings")),
                                        alsObjekt(eintrag(rm, "settings")));
    if (!settings.empty()) rm["settings"] = std::move(settings);
    anhaengen(k);
  }
  // The counters of current are read from the plan as passed in, while `bm`, `lm` and `rm` refer
  // to the normalised copies.
  const Object& cm = alsObjekt(&current.Model);
  rm["counters"] = mergeCounters(alsObjekt(eintrag(bm, "counters")),
                                 alsObjekt(eintrag(lm, "counters")),
                                 alsObjekt(eintrag(cm, "counters")));

  // The view is never merged: current's view wins, and one that is not an object becomes an empty
  // object.
  result.View = current.View.isObject() ? current.View : Value(Object{});
  result.SchemaVersion = std::max(local.SchemaVersion, current.SchemaVersion);
  // A blank version or profile from local does not overwrite the one current holds.
  if (!base::trimSpace(local.EditorVersion).empty()) result.EditorVersion = local.EditorVersion;
  if (!base::trimSpace(local.GeometryProfile).empty())
    result.GeometryProfile = local.GeometryProfile;
  result.Revision = current.Revision;
  return {std::move(result), std::move(konflikte)};
}

project::TrackPlan cloneTrackPlan(const project::TrackPlan& plan) {
  // Values own their members, so a copy already shares nothing; decoded numbers are doubles.
  return plan;
}

}  // namespace talvor::server
