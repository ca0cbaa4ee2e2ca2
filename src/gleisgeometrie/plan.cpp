/*
 * Turns the editor's JSON model into a Plan in one pass. PlanLesen reads the pieces first and
 * collects their ids, because separators and blocks are then checked against that set; signals,
 * level crossings, modules, cables and settings follow. The small readers below absorb absent or
 * mistyped values as 0, an empty text or an empty list, so the element readers need no error path.
 * What deserves mention is appended to the plan's findings, which are sorted once at the end.
 */
#include "gleisgeometrie/plan.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_set>

#include "gleisgeometrie/technik.h"
#include "sirdal/melderadresse/melderadresse.h"

namespace talvor::gleisgeometrie {

namespace {

// Returned by reference from liste for anything that is no list, so it needs static storage to
// outlive the call.
const json::Value::Array kLeereListe;

}  // namespace

std::string wertText(const json::Value* v) {
  if (v == nullptr || v->isNull()) return "<nil>";
  if (v->isBool()) return v->asBool() ? "true" : "false";
  if (v->isNumber()) return zahlText(v->asNumber());
  if (v->isString()) return v->asString();
  std::string out;
  if (v->isArray()) {
    out = "[";
    for (const json::Value& e : v->asArray()) {
      if (out.size() > 1) out += ' ';
      out += wertText(&e);
    }
    return out + "]";
  }
  out = "map[";
  bool erst = true;
  for (const auto& [k, e] : v->asObject()) {
    if (!erst) out += ' ';
    erst = false;
    out += k + ":" + wertText(&e);
  }
  return out + "]";
}

const json::Value::Object* objekt(const json::Value* v) {
  return v != nullptr && v->isObject() ? &v->asObject() : nullptr;
}

namespace {

// A text in double quotes with escapes ("%q").
std::string zitiert(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Bytes are taken unsigned: as signed chars, those from 0x80 up would be negative and fall under
  // the control test. So UTF-8 text passes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control bytes become two hex digits, high half first: 0x1b gives 1 and 11, written
        // \x1b.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// An empty result marks an unknown name, which a radius of 0 could not.
std::optional<double> parameterNach(const Parameter& p, std::string_view name) {
  if (name == "curveR") return p.CurveR;
  if (name == "curveR2") return p.CurveR2;
  if (name == "turnoutR") return p.TurnoutR;
  if (name == "bogenMainR") return p.BogenMainR;
  if (name == "bogenBranchR") return p.BogenBranchR;
  return std::nullopt;
}

Ende endeLesen(const json::Value::Object& o) {
  return Ende{zahl(feld(o, "x")), zahl(feld(o, "y")), zahl(feld(o, "angle"))};
}

// Both ends must be objects, but their fields may be missing and then read as 0. Control points
// that are no objects are dropped, the rest keep their order.
std::optional<Flexgleis> flexLesen(const json::Value::Object& o) {
  const json::Value::Object* a = objekt(feld(o, "a"));
  const json::Value::Object* b = objekt(feld(o, "b"));
  if (a == nullptr || b == nullptr) return std::nullopt;
  Flexgleis f{endeLesen(*a), endeLesen(*b), {}};
  for (const json::Value& m : liste(feld(o, "mids")))
    if (m.isObject()) f.Mids.push_back(UV{zahl(m.find("u")), zahl(m.find("v"))});
  return f;
}

Instanz instanzLesen(const json::Value::Object& o, const Parameter& parameter,
                     std::vector<std::string>& befunde) {
  Instanz i;
  i.ID = zahl(feld(o, "id"));
  i.Art = text(feld(o, "type"));
  i.PX = zahl(feld(o, "px"));
  i.PY = zahl(feld(o, "py"));
  i.Rot = zahl(feld(o, "rot"));
  i.Len = zahl(feld(o, "length"));
  i.Name = text(feld(o, "name"));
  i.Rohes = o;
  // Findings quote the raw id, not i.ID: a text id "a7" reads as 0 but is still shown as a7, and a
  // missing one as <nil>.
  std::string idText = wertText(feld(o, "id"));
  if (i.Art.empty()) befunde.push_back("Bauteil " + idText + " ohne Art");

  // Stands in for missing opts, so every option below takes its default; static because op refers
  // to it.
  static const json::Value::Object kLeer;
  const json::Value::Object* opts = objekt(feld(o, "opts"));
  const json::Value::Object& op = opts ? *opts : kLeer;
  Optionen& x = i.Opts;
  x.Len = i.Len;
  x.Deg = zahl(feld(op, "deg"));
  x.Dir = zahl(feld(op, "dir"));
  x.Label = text(feld(op, "label"));
  x.Antriebe = ganz(zahl(feld(op, "antriebe")));
  x.Geo = ganz(zahl(feld(op, "geo")));
  x.CrossDeg = zahl(feld(op, "crossDeg"));
  x.Raster = ganz(zahl(feld(op, "raster")));
  x.Abgaenge = ganzeZahlen(feld(op, "abgaenge"));
  x.Positionen = zahl(feld(op, "positionen"));
  x.Schritt = zahl(feld(op, "schritt"));
  x.Laenge = zahl(feld(op, "laenge"));
  x.Abstand = zahl(feld(op, "abstand"));

  i.RKey = text(feld(op, "Rkey"));
  // A radius name takes precedence over a numeric R. With an unknown name x.R stays 0 and R is not
  // consulted.
  if (!i.RKey.empty()) {
    if (auto r = parameterNach(parameter, i.RKey)) {
      x.R = *r;
    } else {
      befunde.push_back("Bauteil " + idText + ": unbekannter Radius-Name " + zitiert(i.RKey));
    }
  } else {
    x.R = zahl(feld(op, "R"));
  }
  // Presence of the key decides here: a null or a text sets the stub to 0, and only an absent key
  // leaves it empty.
  if (const json::Value* s = feld(op, "stubB")) x.StubB = zahl(s);
  if (const json::Value* s = feld(op, "stubC")) x.StubC = zahl(s);

  if (i.Art == "flex") {
    i.Flex = flexLesen(o);
    if (!i.Flex) befunde.push_back("Flexgleis " + idText + " ohne beide Enden");
  }
  if (const json::Value::Object* dock = objekt(feld(o, "dock"))) {
    std::map<std::string, Andockung> d;
    for (const auto& [port, v] : *dock)
      if (v.isObject()) d[port] = Andockung{zahl(v.find("id")), text(v.find("port"))};
    // A dock object without usable entries counts as no docking at all.
    if (!d.empty()) i.Dock = std::move(d);
  }
  return i;
}

// Returns the block without storing it, but writes its findings straight to the plan. gibtEs tells
// whether a piece id was read, so all pieces must have been read before.
template <class GibtEs>
Block blockLesen(const json::Value::Object& o, Plan& plan, const GibtEs& gibtEs) {
  Block b;
  b.ID = text(feld(o, "id"));
  b.Name = text(feld(o, "name"));
  b.BrakeCm = zahl(feld(o, "brakeCm"));
  b.LenSource = text(feld(o, "lenSource"));
  b.Rohes = o;
  if (const json::Value::Object* a = objekt(feld(o, "anchor"))) {
    // The anchor is kept even if its piece does not exist; that yields a finding, not a rejected
    // block.
    b.Anker = Anker{zahl(feld(*a, "pieceId")), zahl(feld(*a, "line")), zahl(feld(*a, "t"))};
    if (!gibtEs(b.Anker.PieceID)) {
      plan.melde("Block " + b.ID + " haengt an Bauteil " + wertText(feld(*a, "pieceId")) +
                 ", das es nicht gibt");
    }
  } else {
    plan.melde("Block " + b.ID + " ohne Anker \u2014 er liegt an keinem Gleis");
  }
  // Entries that are no objects are skipped without a finding of their own, so a list holding
  // nothing else ends up reported as having no sensor.
  for (const json::Value& s : liste(feld(o, "sensors"))) {
    if (!s.isObject()) continue;
    b.Melder.push_back(
        Melder{melderAdresse(s.find("addr")), text(s.find("cableId")), s.asObject()});
  }
  if (b.Melder.empty()) plan.melde("Block " + b.ID + " hat keinen Melder");
  return b;
}

}  // namespace

void objekteLesen(Plan& plan, const json::Value::Object& m, const char* key,
                  const std::function<void(const json::Value::Object&)>& lies) {
  // A missing key or a value that is no list reads as empty: no calls and no finding. The index
  // reported is the position in the model's list, so [{}, 5] under "insts" gives "insts[1] ist
  // kein Objekt".
  const json::Value::Array& l = liste(feld(m, key));
  for (size_t i = 0; i < l.size(); ++i) {
    if (l[i].isObject()) {
      lies(l[i].asObject());
    } else {
      plan.melde(std::string(key) + "[" + std::to_string(i) + "] ist kein Objekt");
    }
  }
}

int64_t ganz(double x) {
  // Must come first: NaN fails both range tests below and would reach the cast, which is undefined
  // for it.
  if (!std::isfinite(x)) return 0;
  // Beyond the 64-bit range a truncation has no meaningful value; keep the nearest bound.
  if (x >= 9.2233720368547758e18) return INT64_MAX;
  if (x <= -9.2233720368547758e18) return INT64_MIN;
  // The cast cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<int64_t>(x);
}

std::optional<double> zahlWennGesetzt(const json::Value* v) {
  if (v == nullptr || v->isNull()) return std::nullopt;
  return zahl(v);
}

bool istWahr(const json::Value* v) {
  if (v == nullptr || v->isNull()) return false;
  if (v->isBool()) return v->asBool();
  if (v->isNumber()) return v->asNumber() != 0;
  if (v->isString()) return !v->asString().empty();
  return true;
}

// The pointer refers into o and is valid only while that member exists.
const json::Value* feld(const json::Value::Object& o, std::string_view key) {
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &it->second;
}

const json::Value::Array& liste(const json::Value* v) {
  return v != nullptr && v->isArray() ? v->asArray() : kLeereListe;
}

std::string text(const json::Value* v) {
  return v != nullptr && v->isString() ? v->asString() : std::string();
}

double zahl(const json::Value* v) { return v != nullptr && v->isNumber() ? v->asNumber() : 0; }

// Entries that are no numbers are dropped, so later ones move up: [1, "x", 3] gives 1 and 3.
std::vector<int64_t> ganzeZahlen(const json::Value* v) {
  std::vector<int64_t> out;
  for (const json::Value& e : liste(v))
    if (e.isNumber()) out.push_back(ganz(e.asNumber()));
  return out;
}

// Only a text reaches the key normalisation as it is; any other value goes in as an empty text.
std::string melderAdresse(const json::Value* v) {
  return sirdal::melderadresse::Schluessel(text(v));
}

// The pointer refers into Instanzen, so adding pieces or moving them invalidates it.
const Instanz* Plan::nachInstanz(double id) const {
  for (const Instanz& i : Instanzen)
    if (i.ID == id) return &i;
  return nullptr;
}

const Instanz* Plan::nachInstanzText(std::string_view text) const {
  for (const Instanz& i : Instanzen)
    if (zahlText(i.ID) == text) return &i;
  return nullptr;
}

// Pieces that share an id collapse into one entry.
std::set<std::string> Plan::KreuzungIDs() const {
  std::set<std::string> out;
  for (const Instanz& i : Instanzen)
    if (i.Art == "crossing") out.insert(zahlText(i.ID));
  return out;
}

void Plan::melde(std::string befund) { Befunde.push_back(std::move(befund)); }

Plan PlanLesen(const json::Value& model, const Parameter& parameter) {
  Plan plan;
  // Separators and blocks name pieces by id; a set of the ids read spares a scan per element.
  std::unordered_set<double> ids;
  auto gibtEs = [&](double id) { return ids.contains(id); };
  plan.Parameter = parameter;
  // A model that is no object is read as an empty one, which leaves the lists read from m empty.
  static const json::Value::Object kLeer;
  const json::Value::Object& m = model.isObject() ? model.asObject() : kLeer;

  // Pieces come first because gibtEs answers from ids, which is filled here; read earlier, every
  // separator and block would be reported as pointing to a missing piece.
  objekteLesen(plan, m, "insts", [&](const json::Value::Object& o) {
    plan.Instanzen.push_back(instanzLesen(o, parameter, plan.Befunde));
    ids.insert(plan.Instanzen.back().ID);
  });
  objekteLesen(plan, m, "separators", [&](const json::Value::Object& o) {
    Trennstelle t{text(feld(o, "id")), zahl(feld(o, "pieceId")), ganz(zahl(feld(o, "line"))),
                  zahl(feld(o, "t"))};
    // A separator on an unknown piece is reported yet still stored, so users of Trennstellen must
    // expect a lookup of its piece to fail.
    if (!gibtEs(t.PieceID)) {
      plan.melde("Trennstelle " + t.ID + " sitzt auf Bauteil " + wertText(feld(o, "pieceId")) +
                 ", das es nicht gibt");
    }
    plan.Trennstellen.push_back(std::move(t));
  });
  objekteLesen(plan, m, "blocks", [&](const json::Value::Object& o) {
    Block b = blockLesen(o, plan, gibtEs);
    plan.Bloecke.push_back(std::move(b));
  });

  plan.Signale = signaleLesen(m, plan);
  plan.Bues = bueLesen(m);
  auto [module, kabel] = technikLesen(model);
  plan.Module = std::move(module);
  plan.Kabel = std::move(kabel);

  if (const json::Value::Object* s = objekt(feld(m, "settings"))) plan.Einstellungen = *s;

  // Has to follow the last reader that can report, signals included, or their findings would stand
  // unsorted at the end.
  std::sort(plan.Befunde.begin(), plan.Befunde.end());
  return plan;
}

}  // namespace talvor::gleisgeometrie
