/*
 * Compares two states of the curves package and yields only what changed, as JSON merge patches
 * per part. kurvenZerlegen keeps the parts as text and its delta parses them at each comparison,
 * while kurvenZerlegenGlieder keeps the parsed members for the next one. Both routes end in
 * patchAusGliedern, which calls kurvenPatch for members present on both sides and so descends
 * through nested objects. The check value is independent of this and works on the bare bytes.
 */
#include "kennlinie/kurven_delta.h"

#include "base/format.h"
#include "base/json.h"

namespace talvor::kennlinie {

namespace {

// Offset basis and prime of 64-bit FNV-1a; changing either changes every check value and entity
// tag.
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrimzahl = 1099511628211ull;

using Glieder = json::Map<std::string, json::Raw>;

// The members of a JSON object as raw values; none when the text is no object.
std::optional<Glieder> jsonObjekt(std::string_view text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  // The first character decides before parsing, so null, arrays and plain values give none and are
  // not taken for an empty object.
  if (i == std::string_view::npos || text[i] != '{') return std::nullopt;
  Glieder g;
  if (!json::unmarshal(text, g)) return std::nullopt;
  return g;
}

}  // namespace

uint64_t kurvenPruefwert(std::string_view curves, std::string_view reifegrad,
                         std::string_view lokKurven) {
  uint64_t h = kFnvBasis;
  for (std::string_view teil : {curves, reifegrad, lokKurven})
    for (unsigned char c : teil) {
      h ^= c;
      h *= kFnvPrimzahl;
    }
  return h;
}

std::string kurvenETag(uint64_t pruefwert) { return base::sprintf("\"curves-%x\"", pruefwert); }

std::optional<kurvenTeile> kurvenZerlegen(std::string_view curves, std::string_view reifegrad,
                                          std::string_view lokKurven) {
  kurvenTeile t;
  for (auto [name, text] : {std::pair{"curves", curves}, std::pair{"reifegrad", reifegrad},
                            std::pair{"lokKurven", lokKurven}}) {
    std::string s = text.empty() ? std::string("{}") : std::string(text);
    json::Raw probe;
    // The probe only validates; one broken part discards the whole package.
    if (!json::unmarshal(s, probe)) return std::nullopt;
    t[name] = std::move(s);
  }
  return t;
}

namespace {

// The patch from `alt` to `neu` given both texts differ and their members (none for no object).
std::pair<std::string, bool> patchAusGliedern(const std::optional<Glieder>& a,
                                              const std::optional<Glieder>& n,
                                              std::string_view neu) {
  // A merge patch can describe members only between two objects, so otherwise the new text
  // replaces the old one whole.
  if (!a || !n) return {std::string(neu), true};
  Glieder patch = Glieder::makeEmpty();
  for (const auto& [name, wert] : *n) {
    auto it = a->find(name);
    if (it == a->end()) {
      patch[name] = wert;
      continue;
    }
    // Equal texts return at once, so only changed branches are parsed. From
    // {"a":1,"b":{"x":1,"y":2}} to {"b":{"x":1,"y":3},"c":4} the patch is
    // {"a":null,"b":{"y":3},"c":4}.
    auto [p, anders] = kurvenPatch(it->second.text(), wert.text());
    if (anders) patch[name] = json::Raw(std::move(p));
  }
  // In a merge patch null removes the member.
  for (const auto& [name, wert] : *a)
    if (!n->contains(name)) patch[name] = json::Raw("null");
  // Texts that differ only in spacing or member order between the members end here as unchanged.
  if (patch.empty()) return {"", false};
  base::Result<std::string> kodiert = json::marshal(patch);
  if (!kodiert) return {std::string(neu), true};
  return {std::move(*kodiert), true};
}

}  // namespace

std::pair<std::string, bool> kurvenPatch(std::string_view alt, std::string_view neu) {
  if (alt == neu) return {"", false};
  std::optional<Glieder> a = jsonObjekt(alt);
  std::optional<Glieder> n = a ? jsonObjekt(neu) : std::nullopt;
  return patchAusGliedern(a, n, neu);
}

std::map<std::string, std::string> kurvenDelta(const kurvenTeile& vorher,
                                               const kurvenTeile& nachher) {
  std::map<std::string, std::string> d;
  for (const auto& [name, neu] : nachher) {
    auto it = vorher.find(name);
    // A part unknown before is compared with an empty object, so all its members enter the patch.
    // A part missing from `nachher` yields no entry.
    auto [p, anders] = kurvenPatch(it == vorher.end() ? std::string_view("{}") : it->second, neu);
    if (anders) d[name] = std::move(p);
  }
  return d;
}

std::optional<kurvenTeileGlieder> kurvenZerlegenGlieder(std::string_view curves,
                                                        std::string_view reifegrad,
                                                        std::string_view lokKurven) {
  kurvenTeileGlieder t;
  for (auto [name, text] : {std::pair{"curves", curves}, std::pair{"reifegrad", reifegrad},
                            std::pair{"lokKurven", lokKurven}}) {
    kurvenTeilGlieder& teil = t[name];
    teil.text = text.empty() ? std::string("{}") : std::string(text);
    teil.glieder = jsonObjekt(teil.text);
    // An object whose members parse is valid JSON; anything else is checked as kurvenZerlegen
    // checks it.
    json::Raw probe;
    if (!teil.glieder && !json::unmarshal(teil.text, probe)) return std::nullopt;
  }
  return t;
}

std::map<std::string, std::string> kurvenDelta(const kurvenTeileGlieder& vorher,
                                               const kurvenTeileGlieder& nachher) {
  static const kurvenTeilGlieder leer{"{}", Glieder::makeEmpty()};
  std::map<std::string, std::string> d;
  for (const auto& [name, neu] : nachher) {
    auto it = vorher.find(name);
    const kurvenTeilGlieder& alt = it == vorher.end() ? leer : it->second;
    // patchAusGliedern expects differing texts; without this test two equal parts that are no
    // objects would be reported as changed.
    if (alt.text == neu.text) continue;
    auto [p, anders] = patchAusGliedern(alt.glieder, neu.glieder, neu.text);
    if (anders) d[name] = std::move(p);
  }
  return d;
}

}  // namespace talvor::kennlinie
