// The length write: a block's measured mean goes into the track plan's feedback sections when
// the plan has no length of its own for it, and once more as the mature mean of three close
// samples. A length entered by hand is never touched.
#include <cmath>

#include "base/format.h"
#include "server/eichfahrt/eichfahrt.h"
#include "server/gleisplan/plan.h"

namespace talvor::server {

namespace {

constexpr double kStandardBlockLaenge = 200;

// The result points into the model itself, so it holds only under the central lock and until the
// array changes. Null covers a model without a usable "blocks" array as well as an unknown id; of
// two blocks with the same id the first wins.
json::Value* blockObjekt(json::Value& model, const std::string& id) {
  if (!model.isObject()) return nullptr;
  auto it = model.asObject().find("blocks");
  if (it == model.asObject().end() || !it->second.isArray()) return nullptr;
  for (json::Value& b : it->second.asArray()) {
    if (!b.isObject()) continue;
    const json::Value* bid = b.find("id");
    if (bid != nullptr && bid->isString() && bid->asString() == id) return &b;
  }
  return nullptr;
}

// Needs a block that is a JSON object, which `blockObjekt` guarantees. Entries that are not
// objects are skipped, so an index here counts usable sections, not array positions.
std::vector<json::Value*> abschnitte(json::Value& block) {
  std::vector<json::Value*> out;
  auto it = block.asObject().find("sensors");
  if (it == block.asObject().end() || !it->second.isArray()) return out;
  for (json::Value& s : it->second.asArray())
    if (s.isObject()) out.push_back(&s);
  return out;
}

std::string textVon(const json::Value& o, const char* key) {
  const json::Value* v = o.find(key);
  return v != nullptr && v->isString() ? v->asString() : "";
}

double zahlVon(const json::Value& o, const char* key) {
  const json::Value* v = o.find(key);
  return v != nullptr && v->isNumber() ? v->asNumber() : 0;
}

double standardBlockLaenge(const json::Value& model) {
  const json::Value* settings = model.isObject() ? model.find("settings") : nullptr;
  const double l = settings != nullptr && settings->isObject() ? zahlVon(*settings, "blockLen") : 0;
  return l > 0 ? l : kStandardBlockLaenge;
}

}  // namespace

// Works in three separate holds: copy the measurement under `eichMu`, decide and write under the
// central lock, note the write under `eichMu` again. The two locks are not nested.
int64_t Eichfahrt::eichBlockLaengePruefen(const std::string& block) {
  if (block.empty()) return 0;
  double m = 0;
  size_t n = 0;
  bool spreizungOk = false, geschrieben = false, nachgezogen = false;
  {
    base::MutexLock lock(eichMu);
    if (!eich_ || !eich_->Active) return 0;
    auto it = eich_->Blocks.find(block);
    if (it == eich_->Blocks.end() || it->second.Samples.empty()) return 0;
    m = it->second.mean();
    n = it->second.Samples.size();
    spreizungOk = eich::eichLaengeSpreizungOk(it->second);
    geschrieben = eich_->laengeGeschrieben.contains(block);
    nachgezogen = eich_->laengeNachgezogen.contains(block);
  }
  if (m <= 0) return 0;
  double alt = 0;
  std::string note;
  base::Result<int64_t> rev = 0;
  {
    base::MutexLock lock(s_.mu);
    json::Value& model = s_.project.TrackPlan.Model;
    json::Value* b = blockObjekt(model, block);
    if (b == nullptr) return 0;
    std::vector<json::Value*> teile = abschnitte(*b);
    if (teile.empty()) return 0;
    bool eigeneQuelle = false;
    std::vector<double> laengen;
    for (json::Value* t : teile) {
      const std::string q = textVon(*t, "lenSource");
      // One hand-entered section protects the whole block. Nothing has been changed yet at this
      // point, so the return leaves no half-written plan.
      if (q == "hand") return 0;
      if (!q.empty()) eigeneQuelle = true;
      laengen.push_back(zahlVon(*t, "len"));
      alt += laengen.back();
    }
    // The block's own source counts only when no section names one.
    if (!eigeneQuelle && textVon(*b, "lenSource") == "hand") return 0;
    // With a default of 200, a sum of 0.3 or 200.4 counts as unset, while 201 counts as a length
    // of its own.
    const bool unset = alt <= 0.5 || std::abs(alt - standardBlockLaenge(model)) < 0.5;
    note = eich::eichLaengeEntscheid(geschrieben, nachgezogen, unset, n, spreizungOk, m, alt);
    if (note.empty()) return 0;
    // `laengen` follows the order of `teile`, so each share returns to the section at the same
    // index.
    const std::vector<double> neu = eich::eichVerteilen(laengen, m);
    for (size_t i = 0; i < teile.size(); ++i) {
      json::Value::Object& o = teile[i]->asObject();
      o["len"] = neu[i];
      o["lenSource"] = "eich";
    }
    b->asObject().erase("lenSource");
    rev = s_.gleisplan().trackPlanBumpLocked();
  }
  if (!rev) {
    s_.logf("Eichfahrt: Block %s — Länge %.0f cm konnte nicht gespeichert werden: %v", block, m,
            rev.error());
    return 0;
  }
  {
    base::MutexLock lock(eichMu);
    // The state may have gone while `eichMu` was free, hence the second check.
    if (eich_) {
      eich_->laengeGeschrieben.insert(block);
      // `geschrieben` is the value from before this call: the first write marks only
      // `laengeGeschrieben`, a later one also `laengeNachgezogen`.
      if (geschrieben && note != "Erst-Messung") eich_->laengeNachgezogen.insert(block);
    }
  }
  s_.logf(
      "Eichfahrt: Block %s auf %.0f cm gesetzt (war %.0f; %s) — der Sirdal hat es SELBST in den "
      "Gleisplan geschrieben, Revision %d.",
      block, m, alt, note, *rev);
  return *rev;
}

}  // namespace talvor::server
