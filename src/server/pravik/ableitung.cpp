/*
 * Turns the plan's cables and the scanned device layouts into turnout addresses. pvWeichenAdressen
 * follows a turnout's drive cable to a plan module, splits that module's uid into device, bus and
 * address, finds the module among the live ones, computes the connector's absolute output and asks
 * pvKnotenAn which node lies there; the result is written back into the plan. pvBelegung uses the
 * same output arithmetic to list what lies on a live module's outputs. Both take the first output
 * from pvModulBasis, as the bus apply does, so a change there shifts all of them together. Nothing
 * is remembered between calls.
 */
#include "server/pravik/ableitung.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/json_record.h"
#include "base/split.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "base/zahl.h"
#include "gleisgeometrie/signalsystem.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace drv = sirdal::driver;

TALVOR_JSON_FIELDS(pravikBus, TALVOR_FIELD(Bus, "bus"), TALVOR_FIELD(Fast, "fast"),
                   TALVOR_FIELD(MaxLen, "maxLen"), TALVOR_FIELD(Live, "live"),
                   TALVOR_FIELD(Stored, "stored"), TALVOR_FIELD(Synced, "synced"));

TALVOR_JSON_FIELDS(pravikBusAntwort, TALVOR_FIELD(ok, "ok"),
                   TALVOR_FIELD(interfaceId, "interfaceId"), TALVOR_FIELD(buses, "buses"));

TALVOR_JSON_FIELDS(pravikApplyRequest, TALVOR_FIELD(id, "id"), TALVOR_FIELD(bus, "bus"),
                   TALVOR_FIELD(mapped, "mapped"), TALVOR_FIELD(added, "added"),
                   TALVOR_FIELD(removed, "removed"));

// An empty command or name is left out of the JSON; the address is written even when it is 0,
// which is a valid address.
TALVOR_JSON_FIELDS(pvAusgang, TALVOR_FIELD(Adresse, "adresse"),
                   TALVOR_FIELD(Kommando, "kommando", json::kOmitEmpty),
                   TALVOR_FIELD(Name, "name", json::kOmitEmpty));

namespace {

std::string textFeld(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (v == nullptr || !v->isString()) return "";
  return std::string(base::trimSpace(v->asString()));
}

// A missing or non-numeric option counts as 0. For "span" the callers read that 0 as an unknown
// width, unlike the apply, which assumes 8.
int64_t zahlOption(const drv::BusModule& m, const std::string& key) {
  auto it = m.Options.find(key);
  if (it == m.Options.end() || !it->second.isNumber()) return 0;
  return base::ganzBegrenzt(it->second.asNumber());
}

const json::Value& leer() {
  static const json::Value v;
  return v;
}

// A missing key yields the shared static null value, so lookups can be chained without pointer
// checks and the returned reference never dangles on a temporary.
const json::Value& feld(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  return v != nullptr ? *v : leer();
}

const json::Value::Array& liste(const json::Value& model, std::string_view key) {
  static const json::Value::Array kLeer;
  const json::Value* v = model.find(key);
  return v != nullptr && v->isArray() ? v->asArray() : kLeer;
}

// One kind of output module, recognised by the live module's Kind or by the plan module's type.
struct anschluss {
  const char* liveArt;
  const char* planTyp;
  int64_t proAnschluss;
  const char* buchstabe;
};
constexpr anschluss kAnschluesse[] = {
    {"Nolva-4AC", "nolva_ac", 2, "W"},       {"Nolva-4DC", "nolva_dc", 2, "W"},
    {"Nolva-4ACP", "nolva_acp", 2, "W"},     {"Sekta-16FL", "sekta16fl", 1, "A"},
    {"Sekta-32FL50", "sekta32fl50", 1, "A"},
};

}  // namespace

const std::vector<std::string>* pvAspektNamen(int64_t kommando) {
  const auto& k = gleisgeometrie::signalTabellen().Kommandos;
  auto it = k.find(kommando);
  return it == k.end() ? nullptr : &it->second;
}

std::vector<std::pair<int64_t, std::string>> pvZustandWahl(int64_t kommando, int64_t aspekte) {
  // Counts outside the range are pulled in, not refused: 0 aspects still offer two states, 40
  // offer sixteen.
  int64_t n = std::clamp<int64_t>(aspekte, 2, 16);
  std::vector<std::pair<int64_t, std::string>> aus;
  for (int64_t i = 0; i < n; ++i) {
    std::string text = base::sprintf("Zustand %d", i);
    std::string name = gleisgeometrie::pravikAspektName(kommando, i);
    if (!base::trimSpace(name).empty()) text += " · " + name;
    aus.emplace_back(i, std::move(text));
  }
  return aus;
}

std::string planInstName(const json::Value& obj) {
  std::string name = textFeld(obj, "name");
  if (!name.empty()) return name;
  double id = 0;
  if (const json::Value* v = obj.find("id"); v != nullptr) {
    if (v->isNumber()) {
      id = v->asNumber();
    } else if (v->isString()) {
      // An id stored as text is accepted if it parses as a decimal; anything else is shown as 0.
      // Type "x" with id "7" gives "x #7".
      std::optional<int64_t> z = base::parseDecimal(base::trimSpace(v->asString()));
      id = z ? static_cast<double>(*z) : 0;
    }
  }
  return base::sprintf("%s #%.0f", textFeld(obj, "type"), id);
}

pvModulRef pvModulKennung(std::string_view uid) {
  pvModulRef r;
  std::vector<std::string> teile = base::split(uid, ":");
  if (teile.size() < 3) return r;
  // Bus and address are taken from the end because the interface id may hold colons: "a:b:1:12"
  // gives itf "a:b", bus 1, address 12. Bus 0 passes as valid, address 0 does not.
  std::optional<int64_t> bus = base::parseDecimal(teile[teile.size() - 2]);
  std::optional<int64_t> adresse = base::parseDecimal(teile.back());
  teile.resize(teile.size() - 2);
  r.itf = base::join(teile, ":");
  r.bus = bus.value_or(0);
  r.adresse = adresse.value_or(0);
  r.gueltig = bus && adresse && !r.itf.empty() && r.adresse > 0;
  return r;
}

std::pair<int64_t, std::string> pvAnschlussArt(const json::Value& planModul, bool gefunden,
                                               const drv::BusModule& live) {
  // The scanned kind wins over the plan's type; the plan decides when no live module was found or
  // its kind is not in the table.
  if (gefunden)
    for (const anschluss& a : kAnschluesse)
      if (live.Kind == a.liveArt) return {a.proAnschluss, a.buchstabe};
  std::string typ = textFeld(planModul, "type");
  for (const anschluss& a : kAnschluesse)
    if (typ == a.planTyp) return {a.proAnschluss, a.buchstabe};
  return {0, ""};
}

std::string pvModulName(const json::Value& planModul, const drv::BusModule& live) {
  std::string name = textFeld(planModul, "name");
  return name.empty() ? live.Kind : name;
}

std::string pvKennung(const json::Value& id) { return planKennung(id).value_or(""); }

// Two passes, so an exact start beats list order: with a four-output node at 4 and another node at
// 6, output 6 gives the second and output 5 the first. The pointer is into `nodes` and lives only
// as long as that list.
const drv::PravikNode* pvKnotenAn(const std::vector<drv::PravikNode>& nodes, int64_t o) {
  for (const drv::PravikNode& n : nodes)
    if (n.Output == o) return &n;
  for (const drv::PravikNode& n : nodes)
    if (n.Output < o && o < n.Output + n.CmdOutputs) return &n;
  return nullptr;
}

int64_t pvModulBasis(int64_t bus, const drv::BusModule& m) {
  // Position 3 starts at output 24, or at 124 on bus 2.
  return (bus == 2 ? 100 : 0) + 8 * zahlOption(m, "position");
}

pvAbleitung pvWeichenAdressen(json::Value& model, const pravikBoardsTabelle& boards,
                              const pravikKnotenTabelle& nodes) {
  pvAbleitung aus;
  if (!model.isObject()) return aus;
  std::map<std::string, const json::Value*> module;
  // The map points into `model`; this holds because only entries of "insts" are changed below, not
  // the modules.
  for (const json::Value& m : liste(model, "modules"))
    if (m.isObject()) module[pvKennung(feld(m, "id"))] = &m;
  std::map<std::string, json::Value> kabel;  // turnout id → the cable's module end
  for (const json::Value& k : liste(model, "cables")) {
    if (!k.isObject() || textFeld(k, "kind") != "sw3") continue;
    const json::Value& von = feld(k, "from");
    const json::Value& nach = feld(k, "to");
    if (!von.isObject() || !nach.isObject()) continue;
    if (textFeld(von, "t") != "term" || textFeld(nach, "t") != "obj" ||
        textFeld(nach, "slot") != "drive")
      continue;
    // If several cables end on the same drive, the last one in the list counts.
    kabel[pvKennung(feld(nach, "id"))] = von;
  }
  // The key is checked before indexing, so a plan without "insts" is not given one.
  json::Value* insts = model.asObject().count("insts") ? &model["insts"] : nullptr;
  if (insts == nullptr || !insts->isArray()) return aus;
  for (json::Value& o : insts->asArray()) {
    if (!o.isObject()) continue;
    auto k = kabel.find(pvKennung(feld(o, "id")));
    if (k == kabel.end() || textFeld(o, "swProto") != "pv") continue;
    const json::Value& von = k->second;
    auto pm = module.find(pvKennung(feld(von, "id")));
    const json::Value& p = pm == module.end() ? leer() : *pm->second;
    pvModulRef r = pvModulKennung(textFeld(p, "uid"));
    const json::Value& portWert = feld(von, "port");
    int64_t c = portWert.isNumber() ? base::ganzBegrenzt(portWert.asNumber()) : 0;

    const drv::BusModule* live = nullptr;
    if (auto b = boards.find(r.itf); b != boards.end())
      for (const pravikBus& bus : b->second) {
        if (bus.Bus != r.bus) continue;
        for (const drv::BusModule& m : bus.Live)
          if (m.Address == r.adresse) {
            live = &m;
            break;
          }
        break;
      }
    static const drv::BusModule kKeins;
    auto [n, buchstabe] = pvAnschlussArt(p, live != nullptr, live ? *live : kKeins);
    auto knotenListe = nodes.find(r.itf);
    // With no live module or no node list nothing can be concluded, so the turnout keeps the
    // address it has. A device that was not scanned therefore does not wipe the plan.
    if (!r.gueltig || n == 0 || c < 1 || live == nullptr || knotenListe == nodes.end()) continue;

    std::string t = planInstName(o);
    if (textFeld(o, "swInterfaceId").empty()) {
      o["swInterfaceId"] = r.itf;
      aus.aenderungen.push_back(t + " → Schalt-Zentrale " + r.itf);
    }
    int64_t basis = pvModulBasis(r.bus, *live);
    int64_t s = zahlOption(*live, "span");
    // Connector 3 of a two-output module with basis 8 drives output 8 + 2 * 2 = 12; the text shows
    // it as output 5, counted from 1 within the module.
    int64_t ausgang = basis + n * (c - 1);
    std::string kText = base::sprintf("%s, Anschluss %s%d (Ausgang %d)", pvModulName(p, *live),
                                      buchstabe, c, n * (c - 1) + 1);
    const drv::PravikNode* knoten = pvKnotenAn(knotenListe->second, ausgang);
    // A node at or past basis + span belongs to the next module and must not be taken for this
    // one. An unknown span (0) skips that test.
    if (knoten == nullptr || (s > 0 && ausgang >= basis + s)) {
      if (o.asObject().erase("pvNode") > 0)
        aus.aenderungen.push_back(
            base::sprintf("%s: Kommando-Adresse entfernt, auf %s liegt keines mehr", t, kText));
      aus.leer.push_back(
          {r.itf, pvKennung(feld(o, "id")),
           base::sprintf("%s hängt per Kabel an %s — dort liegt im Pravik-Vortell kein Kommando, "
                         "die Weiche schaltet nicht. Kommando in der Operatoransicht anlegen.",
                         t, kText)});
      continue;
    }
    const json::Value& alt = feld(o, "pvNode");
    // Written only on a difference, so a second run over unchanged data reports no changes. The
    // plan holds the address from 0, the message shows it from 1.
    if (!alt.isNumber() || alt.asNumber() != static_cast<double>(knoten->Address)) {
      o["pvNode"] = knoten->Address;
      aus.aenderungen.push_back(
          base::sprintf("%s → Kommando-Adresse %d auf %s", t, knoten->Address + 1, kText));
    }
  }
  return aus;
}

json::Map<std::string, json::List<std::optional<pvAusgang>>> pvBelegung(
    const std::vector<pravikBus>& buses, const std::vector<drv::PravikNode>& nodes) {
  json::Map<std::string, json::List<std::optional<pvAusgang>>> aus;
  for (const pravikBus& bus : buses)
    for (const drv::BusModule& m : bus.Live) {
      int64_t s = zahlOption(m, "span");
      if (s <= 0 || m.Address <= 0) continue;
      int64_t basis = pvModulBasis(bus.Bus, m);
      json::List<std::optional<pvAusgang>> eintraege;
      // The cap bounds the allocation when a module reports a very large span.
      eintraege.resize(static_cast<size_t>(std::min<int64_t>(s, 256)));
      // A node covering several outputs appears in the entry of each of them, not just the first.
      for (size_t k = 0; k < eintraege.size(); ++k)
        if (const drv::PravikNode* n = pvKnotenAn(nodes, basis + static_cast<int64_t>(k)))
          eintraege[k] = pvAusgang{n->Address, n->Name, n->FreeName};
      aus[base::sprintf("%d:%d", bus.Bus, m.Address)] = std::move(eintraege);
    }
  return aus;
}

}  // namespace talvor::server
