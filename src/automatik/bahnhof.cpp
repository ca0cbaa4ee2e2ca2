/*
 * Turns free-form station objects into typed station records and answers dwell and closure
 * questions from them. Parsing goes member by member, then derives the stop tracks from mode,
 * through tracks and dwells, so those have to be read first. The finished records are shared as
 * const, and the block map only points to them. Closure is decided in one place, as a sentence,
 * and the set of closed blocks is built by testing whether that sentence is empty.
 */
#include "automatik/bahnhof.h"

#include <cmath>

#include "base/text_trim.h"
#include "base/zahl.h"

namespace talvor::automatik {

namespace {

const json::Value* glied(const json::Value& o, std::string_view key) { return o.find(key); }

// A member of the wrong type gives the same result as an absent one, so callers need a single
// fallback.
std::optional<std::string> text(const json::Value& o, std::string_view key) {
  const json::Value* v = glied(o, key);
  if (v == nullptr || !v->isString()) return std::nullopt;
  return v->asString();
}

// Non-finite numbers count as missing too, which keeps them out of the later comparisons and sums.
std::optional<double> zahl(const json::Value& o, std::string_view key) {
  const json::Value* v = glied(o, key);
  if (v == nullptr || !v->isNumber() || !std::isfinite(v->asNumber())) return std::nullopt;
  return v->asNumber();
}

bool wahr(const json::Value& o, std::string_view key) {
  const json::Value* v = glied(o, key);
  return v != nullptr && v->isBool() && v->asBool();
}

std::set<std::string> textMenge(const json::Value& o, std::string_view key) {
  std::set<std::string> r;
  const json::Value* v = glied(o, key);
  if (v == nullptr || !v->isArray()) return r;
  // Entries that are no strings or are empty are skipped one by one; the rest of the list still
  // counts.
  for (const json::Value& e : v->asArray())
    if (e.isString() && !e.asString().empty()) r.insert(e.asString());
  return r;
}

double zahlOder(const json::Value& v, double fallback) {
  return v.isNumber() && std::isfinite(v.asNumber()) ? v.asNumber() : fallback;
}

// Reads the dwell per class, either as [low, high] or as one number. Both maps are filled
// together, because stationDwellFor takes the low end from one and the high end from the other.
void dwellLesen(const json::Value& o, followerStation& st) {
  const json::Value* d = glied(o, "dwell");
  if (d == nullptr || !d->isObject()) return;
  for (const auto& [gatt, e] : d->asObject()) {
    if (e.isArray()) {
      const json::Value::Array& a = e.asArray();
      // Only the upper value decides whether the entry counts. An unusable lower value becomes 0
      // instead of discarding the pair.
      if (a.size() < 2 || !a[1].isNumber() || !(a[1].asNumber() > 0) ||
          !std::isfinite(a[1].asNumber()))
        continue;
      st.GattDwellLo[gatt] = zahlOder(a[0], 0);
      // Only the upper end is raised to 5 s: [2, 3] is stored as 2 and 5.
      st.GattDwellS[gatt] = std::max(a[1].asNumber(), 5.0);
    } else if (e.isNumber() && e.asNumber() > 0 && std::isfinite(e.asNumber())) {
      st.GattDwellLo[gatt] = e.asNumber();
      st.GattDwellS[gatt] = std::max(e.asNumber(), 5.0);
    }
  }
}

std::optional<followerStation> stationLesen(const json::Value& o, bool auchOhneGleise) {
  if (!o.isObject()) return std::nullopt;
  followerStation st;
  st.ID = text(o, "id").value_or("");
  if (st.ID.empty()) return std::nullopt;
  st.Name = text(o, "name").value_or("");
  st.Blocks = textMenge(o, "blocks");
  st.Through = textMenge(o, "through");
  st.GattSperr = textMenge(o, "gattSperr");
  st.Wende = textMenge(o, "wende");
  st.GattWende = textMenge(o, "gattWende");
  st.LaengePruefen = textMenge(o, "laenge");
  // Kept local, since it only serves to leave these blocks out of the derived stop tracks below.
  const std::set<std::string> warte = textMenge(o, "warte");
  if (const json::Value* w = glied(o, "wendeP"); w != nullptr && w->isObject())
    for (const auto& [gatt, p] : w->asObject())
      if (p.isNumber() && p.asNumber() > 0) st.GattWendeP[gatt] = std::min(p.asNumber(), 100.0);
  if (const json::Value* h = glied(o, "haltP"); h != nullptr) st.GattHaltP = haltProzentLesen(*h);
  st.NoEntry = text(o, "access").value_or("") == "einfahrt";
  dwellLesen(o, st);
  st.VMax = zahl(o, "vmax").value_or(0);
  st.VEin = zahl(o, "vEin").value_or(0);
  st.Mode = text(o, "mode").value_or("");
  st.Schatten = wahr(o, "schatten");
  st.SbhOn = wahr(o, "sbhOn");
  st.SbhPlatzMachen = wahr(o, "sbhPlatz");
  // The first key with a value of at least 1 wins. With sbhFrei 0 and sbhN 3 the result is 3; with
  // neither usable the default 1 stays.
  for (std::string_view key : {"sbhFrei", "sbhN"}) {
    std::optional<double> n = zahl(o, key);
    if (n && *n >= 1) {
      st.SbhFrei = base::ganzBegrenzt(*n);
      break;
    }
  }
  if (text(o, "sbhAbfahrt").value_or("") == "steht") st.SbhAbfahrt = "steht";
  if (std::optional<double> g = zahl(o, "sbhGap"); g && *g >= 0) st.SbhGapS = *g;
  if (std::optional<std::string> r = text(o, "sbhOrder"); r && (*r == "zufall" || *r == "gattung"))
    st.SbhOrder = *r;
  if (const json::Value* d = glied(o, "dwellDefault"); d != nullptr && d->isArray()) {
    const json::Value::Array& a = d->asArray();
    if (a.size() >= 2) {
      // Each end is replaced on its own, so an unreadable one keeps its default of 10 s.
      st.DwellS = zahlOder(a[1], st.DwellS);
      st.DwellLoS = zahlOder(a[0], st.DwellLoS);
    }
  }
  // Must follow the reading of dwellDefault: a station dwell of 0 or less means classes without a
  // dwell of their own do not stop here.
  st.VorgabeOhneHalt = st.DwellS <= 0;

  // One class with a dwell and no lock is enough for the station to need stop tracks, even if its
  // default is not to stop. Which class may use them is checked again per train in halt.cpp.
  bool klasseHaelt = false;
  for (const auto& [gatt, s] : st.GattDwellS)
    if (s > 0 && !st.GattSperr.contains(gatt)) klasseHaelt = true;
  if (st.Mode != "durchfahrt" && st.Mode != "sperren" && !st.Schatten &&
      (!st.VorgabeOhneHalt || klasseHaelt)) {
    for (const std::string& b : st.Blocks) {
      if (warte.contains(b)) continue;
      (st.Through.contains(b) ? st.HaltNotfalls : st.Halt).insert(b);
    }
  }
  // Mode "stop" overrides the derivation: through tracks, "warte" blocks and shadow stations
  // become full stop tracks as well.
  if (st.Mode == "stop") st.Halt.insert(st.Blocks.begin(), st.Blocks.end());
  if (st.Blocks.empty() && !auchOhneGleise) return std::nullopt;
  return st;
}

}  // namespace

std::vector<std::shared_ptr<const followerStation>> parseFollowerStations(
    const std::vector<json::Value>& objekte, bool auchOhneGleise) {
  std::vector<std::shared_ptr<const followerStation>> r;
  for (const json::Value& o : objekte) {
    if (o.isNull()) continue;
    if (std::optional<followerStation> st = stationLesen(o, auchOhneGleise))
      r.push_back(std::make_shared<const followerStation>(std::move(*st)));
  }
  return r;
}

stationMap stationMapAus(const std::vector<std::shared_ptr<const followerStation>>& stationen) {
  stationMap m;
  // Later stations overwrite earlier ones on a shared block. The pointers are dereferenced
  // unchecked, so the list must not hold null.
  for (const auto& st : stationen)
    for (const std::string& b : st->Blocks) m[b] = st;
  return m;
}

std::optional<std::map<std::string, int64_t>> haltProzentLesen(const json::Value& v) {
  if (!v.isObject()) return std::nullopt;
  std::map<std::string, int64_t> r;
  for (const auto& [gatt, p] : v.asObject()) {
    if (!p.isNumber()) continue;
    const double x = p.asNumber();
    // Only whole tens from 10 to 90 are kept; 35, 0 and 100 are skipped. A skipped class is
    // treated by haltProzent like one without an entry, at 100.
    if (!(x >= 10 && x <= 90) || std::fmod(x, 10) != 0) continue;
    r[gatt] = base::ganzBegrenzt(x);
  }
  if (r.empty()) return std::nullopt;
  return r;
}

double stationDwellFor(const followerStation* st, const std::string& gattung, base::Rand& rand) {
  if (st == nullptr) return 0;
  double hoch = st->DwellS;
  double tief = st->DwellLoS;
  // A class dwell replaces both ends of the station's range, so the two are never mixed.
  if (auto it = st->GattDwellS.find(gattung); it != st->GattDwellS.end() && it->second > 0) {
    hoch = it->second;
    auto lo = st->GattDwellLo.find(gattung);
    tief = lo == st->GattDwellLo.end() ? 0 : lo->second;
  }
  // A low end that is negative or above the high end collapses the range: 30 to 20 gives a fixed
  // 20.
  if (tief < 0 || tief > hoch) tief = hoch;
  // A fixed dwell returns before the generator is touched, so it does not shift later draws.
  if (tief >= hoch) return hoch;
  // With a range of 10 to 30 s and a draw of 0.25 the dwell is 15 s.
  return tief + (hoch - tief) * rand.float64();
}

std::string stationClosedWhy(const followerStation& st, const std::string& block,
                             const std::string& gattung, const std::string& blockText) {
  const std::string name = base::trimSpace(st.Name).empty() ? std::string("der Bahnhof") : st.Name;
  // Comes before the class test, so a locked station is closed even to a train without a class.
  if (st.Mode == "sperren") return name + " ist gesperrt (Modus „Sperre“) — für jeden Zug";
  if (gattung.empty() || !st.GattSperr.contains(gattung)) return "";
  // A shadow station is decided entirely in this branch: a locked class may still pass on a
  // through track, and NoEntry is not consulted.
  if (st.Schatten) {
    if (st.Through.contains(block)) return "";
    return "Schattenbahnhof " + name + " ist für die Gattung " + gattung +
           " gesperrt 🚫 — hindurch ginge es nur über ein Durchfahrtsgleis, und " + blockText +
           " ist keins";
  }
  // At an ordinary station the class lock alone does not close the block; it only keeps the class
  // from stopping. Entry is refused when NoEntry is set too.
  if (st.NoEntry)
    return name + " lässt die Gattung " + gattung + " nicht ein (🚫 mit Zugang „Einfahrt“)";
  return "";
}

std::set<std::string> stationClosedAus(const stationMap& m, const std::string& gattung) {
  std::set<std::string> r;
  for (const auto& [block, st] : m)
    if (!stationClosedWhy(*st, block, gattung, block).empty()) r.insert(block);
  return r;
}

}  // namespace talvor::automatik
