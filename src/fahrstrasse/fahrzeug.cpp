/*
 * Works out which stored vehicle rules apply to a train, block by block, and keeps those entries
 * tidy in the plan. regelnUeber does the merging for two callers: fzgRegelnAus walks the whole
 * model, while fzgRegelnUeber walks a list that fzgRegelBloeckeIn gathered beforehand. The result,
 * a rule and its holder by block id, is what fahrzeugRegelSperrt hands to the entry check. The
 * gathered list holds pointers into the model, so it has to be filled again after the model
 * changes.
 */
#include "fahrstrasse/fahrzeug.h"

#include "fahrstrasse/tor.h"

namespace talvor::fahrstrasse {

namespace {

// Null also stands for an empty object, so callers treat a block with an empty "fzg" like one that
// has none.
const json::Value* fzgVon(const json::Value& block) {
  const json::Value* f = block.find("fzg");
  return f && f->isObject() && !f->asObject().empty() ? f : nullptr;
}

// A missing key, a value that is not text and an unknown rule text all come back as the empty
// string, which callers read as no rule.
std::string regelIn(const json::Value& fzg, const std::string& key) {
  const json::Value* r = fzg.find(key);
  if (!r || !r->isString() || !fzgRegelGueltig(r->asString())) return "";
  return r->asString();
}

bool mitId(const json::Value& b) {
  const json::Value* id = b.find("id");
  return b.isObject() && id && id->isString() && !id->asString().empty();
}

// Hands `f` every block object of the model with a text id.
template <class V, class F>
void jederBlock(V& model, F f) {
  if (!model.isObject()) return;
  auto* liste = const_cast<json::Value*>(model.find("blocks"));
  if (!liste || !liste->isArray()) return;
  for (json::Value& b : liste->asArray())
    if (mitId(b)) f(b);
}

template <class V, class P>
std::vector<P> bloeckeVon(V& model) {
  std::vector<P> out;
  jederBlock(model, [&out](json::Value& b) { out.push_back(&b); });
  return out;
}

}  // namespace

bool fzgRegelGueltig(std::string_view regel) {
  return regel == "both" || regel == "ab" || regel == "ba" || regel == "no";
}

std::string fzgRegelVereinen(const std::string& laufend, const std::string& neu) {
  // "both" with "ab" gives "ab", and "ab" with "ab" stays "ab"; "ab" with "ba" has no common
  // direction and gives "no".
  if (laufend.empty() || laufend == "both") return neu;
  if (neu == "both") return laufend;
  if (laufend == "no" || neu == "no") return "no";
  return laufend == neu ? laufend : "no";
}

std::vector<json::Value*> fzgBloecke(json::Value& model) {
  return bloeckeVon<json::Value, json::Value*>(model);
}

std::vector<const json::Value*> fzgBloecke(const json::Value& model) {
  return bloeckeVon<const json::Value, const json::Value*>(model);
}

namespace {

// The rules of the blocks `jeder` hands on (each a block object with a text id), in its order.
template <class Jeder>
fzgRegeln regelnUeber(Jeder jeder, const fzgFahrzeuge& f) {
  fzgRegeln out;
  // Asked for every waiting train of a departure pass over every block: the walk allocates only
  // for blocks that carry rules.
  std::string zugKey;
  std::vector<std::string> lokKeys;
  jeder([&](const json::Value& b) {
    const json::Value* fzg = fzgVon(b);
    if (!fzg) return;
    // The keys are built at the first block with rules and reused for the rest. The prefix keeps
    // zugKey from being empty afterwards, so it doubles as the marker.
    if (zugKey.empty()) {
      zugKey = "zug:" + f.zugID;
      for (const auto& [lok, name] : f.loks) lokKeys.push_back("lok:" + lok);
    }
    const std::string& id = b.find("id")->asString();
    // A valid rule of the train settles the block here, even "both", so it can lift a locomotive's
    // "no".
    if (std::string eigen = regelIn(*fzg, zugKey); !eigen.empty()) {
      out.fzg[id] = std::move(eigen);
      out.fzgWer[id] = "Zug „" + f.zugName + "“";
      return;
    }
    std::string laufend;
    std::string namen;
    for (size_t i = 0; i < f.loks.size(); ++i) {
      const std::string r = regelIn(*fzg, lokKeys[i]);
      if (r.empty()) continue;
      laufend = fzgRegelVereinen(laufend, r);
      // Each further name closes the quotes and opens them again: locomotives A and B read Lok
      // „A“/„B“.
      namen += (namen.empty() ? "" : "“/„") + f.loks[i].second;
    }
    if (laufend.empty()) return;
    out.fzg[id] = std::move(laufend);
    out.fzgWer[id] = "Lok „" + namen + "“";
  });
  return out;
}

}  // namespace

fzgRegeln fzgRegelnAus(const json::Value& model, const fzgFahrzeuge& f) {
  return regelnUeber([&model](const auto& g) { jederBlock(model, g); }, f);
}

void fzgRegelBloeckeIn(std::vector<const json::Value*>& aus, const json::Value& model) {
  aus.clear();
  jederBlock(model, [&aus](const json::Value& b) {
    if (fzgVon(b)) aus.push_back(&b);
  });
}

fzgRegeln fzgRegelnUeber(const std::vector<const json::Value*>& regelBloecke,
                         const fzgFahrzeuge& f) {
  return regelnUeber(
      [&regelBloecke](const auto& g) {
        for (const json::Value* b : regelBloecke) g(*b);
      },
      f);
}

// Keeps the entries apart by their full key, without the precedence and merging of regelnUeber, so
// the train's rule and its locomotives' rules can appear side by side.
std::map<std::string, std::string> fzgEigene(const json::Value& block, const fzgFahrzeuge& f) {
  std::map<std::string, std::string> out;
  const json::Value* fzg = fzgVon(block);
  if (!fzg) return out;
  auto nehmen = [&](const std::string& key) {
    if (std::string r = regelIn(*fzg, key); !r.empty()) out[key] = std::move(r);
  };
  nehmen("zug:" + f.zugID);
  for (const auto& [lok, name] : f.loks) nehmen("lok:" + lok);
  return out;
}

bool fzgAufraeumen(json::Value& model, const std::set<std::string>& loks,
                   const std::set<std::string>& zuege) {
  bool weg = false;
  for (json::Value* b : fzgBloecke(model)) {
    json::Value* fzg = const_cast<json::Value*>(fzgVon(*b));
    if (!fzg) continue;
    json::Value::Object& o = fzg->asObject();
    std::erase_if(o, [&](const auto& e) {
      const std::string& k = e.first;
      // Both prefixes are four characters long, so substr(4) yields the bare id for either. The
      // rule text is not looked at: an existing vehicle's entry stays whatever its value.
      const bool bleibt = (k.starts_with("lok:") && loks.contains(k.substr(4))) ||
                          (k.starts_with("zug:") && zuege.contains(k.substr(4)));
      if (!bleibt) weg = true;
      return !bleibt;
    });
    if (o.empty()) b->asObject().erase("fzg");
  }
  return weg;
}

std::string fzgRichtungWorte(const follower::FollowerBlock* block, const std::string& regel,
                             const std::function<std::string(const std::string&)>& label) {
  if (regel.empty()) return "keine eigene Regel mehr";
  if (regel == "no") return "gesperrt";
  if (regel == "both") return "beide Richtungen";
  // "ab" points to end 1 and "ba" to end 0; the first connection at that end supplies the
  // neighbour's name.
  const size_t ende = regel == "ab" ? 1 : 0;
  if (!block || block->Ends.size() <= ende || block->Ends[ende].empty()) return "nur eine Richtung";
  return "nur Richtung „" + label(block->Ends[ende].front().Block) + "“";
}

std::optional<follower::torGrund> fahrzeugRegelSperrt(const fzgRegeln& regeln,
                                                      const follower::FollowerBlock& block,
                                                      int64_t toEnd, bool rangier) {
  return fzgAbsage(regeln.fzg, regeln.fzgWer, block.ID, toEnd, rangier);
}

}  // namespace talvor::fahrstrasse
