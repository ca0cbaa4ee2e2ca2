#include "gleisgeometrie/planwerte.h"

#include <cmath>

#include "base/format.h"
#include "gleisgeometrie/plan.h"

namespace talvor::gleisgeometrie {

namespace {

// Drawing px: 22 px are the gauge of 16.5 mm, so 1,000,000 px are some 750 m and a length of
// 200,000 px (the most a path part is sampled over) some 150 m.
constexpr double kLageHoechstens = 1e6;
constexpr double kLaengeHoechstens = 200000;
// Degrees: an arc, crossing or step beyond a full turn is no track; a rotation the editor has not
// folded back into one turn yet is still allowed a few turns.
constexpr double kBogenHoechstens = 360;
constexpr double kDrehungHoechstens = 3600;
// Positions of a turntable or transfer table.
constexpr double kRasterHoechstens = 360;

struct grenze {
  const char* key;
  double von;
  double bis;
  bool ganz = false;
};

constexpr grenze kInstanz[] = {
    {"px", -kLageHoechstens, kLageHoechstens},
    {"py", -kLageHoechstens, kLageHoechstens},
    {"rot", -kDrehungHoechstens, kDrehungHoechstens},
    {"length", 0, kLaengeHoechstens},
};
constexpr grenze kOptionen[] = {
    {"R", 0, kLaengeHoechstens},
    {"deg", -kBogenHoechstens, kBogenHoechstens},
    {"crossDeg", -kBogenHoechstens, kBogenHoechstens},
    {"stubB", -kBogenHoechstens, kBogenHoechstens},
    {"stubC", -kBogenHoechstens, kBogenHoechstens},
    {"schritt", 0, kBogenHoechstens},
    {"raster", 0, kRasterHoechstens, true},
    {"positionen", 0, kRasterHoechstens, true},
    {"laenge", 0, kLaengeHoechstens},
    {"abstand", 0, kLaengeHoechstens},
};
constexpr grenze kEnde[] = {
    {"x", -kLageHoechstens, kLageHoechstens},
    {"y", -kLageHoechstens, kLageHoechstens},
    {"angle", -kDrehungHoechstens, kDrehungHoechstens},
};
constexpr grenze kMitte[] = {
    {"u", -kLageHoechstens, kLageHoechstens},
    {"v", -kLageHoechstens, kLageHoechstens},
};
constexpr grenze kGebaeude[] = {
    {"px", -kLageHoechstens, kLageHoechstens},
    {"py", -kLageHoechstens, kLageHoechstens},
    {"rot", -kDrehungHoechstens, kDrehungHoechstens},
    {"span", 0, kLaengeHoechstens},
};

// Only numbers count: the geometry reads any other value as 0.
template <size_t N>
std::optional<std::string> pruefen(const json::Value::Object& o, const grenze (&grenzen)[N],
                                   const std::string& wer, const char* vorsatz = "") {
  for (const grenze& g : grenzen) {
    const json::Value* v = feld(o, g.key);
    if (v == nullptr || !v->isNumber()) continue;
    const double x = v->asNumber();
    if (std::isfinite(x) && x >= g.von && x <= g.bis && (!g.ganz || x == std::floor(x))) continue;
    return base::sprintf("%s: „%s%s“ ist %v, erlaubt ist %s%.0f bis %.0f.", wer, vorsatz, g.key, x,
                         g.ganz ? "eine ganze Zahl von " : "", g.von, g.bis);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PlanWerteFehler(const json::Value& model) {
  if (!model.isObject()) return std::nullopt;
  const json::Value::Object& m = model.asObject();
  for (const json::Value& e : liste(feld(m, "insts"))) {
    if (!e.isObject()) continue;
    const json::Value::Object& o = e.asObject();
    const std::string wer = "Bauteil " + wertText(feld(o, "id"));
    if (auto f = pruefen(o, kInstanz, wer)) return f;
    if (const json::Value::Object* op = objekt(feld(o, "opts")))
      if (auto f = pruefen(*op, kOptionen, wer, "opts.")) return f;
    for (const char* ende : {"a", "b"})
      if (const json::Value::Object* x = objekt(feld(o, ende)))
        if (auto f = pruefen(*x, kEnde, wer, ende[0] == 'a' ? "a." : "b.")) return f;
    for (const json::Value& mid : liste(feld(o, "mids")))
      if (mid.isObject())
        if (auto f = pruefen(mid.asObject(), kMitte, wer, "mids.")) return f;
  }
  for (const char* liste_ : {"signals", "buildings"}) {
    for (const json::Value& e : liste(feld(m, liste_))) {
      if (!e.isObject()) continue;
      const json::Value::Object& o = e.asObject();
      const std::string wer =
          std::string(liste_[0] == 's' ? "Signal " : "Gebäude ") + wertText(feld(o, "id"));
      if (auto f = pruefen(o, kGebaeude, wer)) return f;
    }
  }
  return std::nullopt;
}

}  // namespace talvor::gleisgeometrie
