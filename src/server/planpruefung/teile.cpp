// Piece names and the plan piece checks.
#include "server/planpruefung/teile.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "gleisgeometrie/parameter.h"
#include "gleisgeometrie/spans.h"
#include "gleisgeometrie/zentralen.h"
#include "server/planpruefung/pruefung.h"

namespace talvor::server {

namespace gg = gleisgeometrie;

namespace {

// Yields "" for an absent field, a field that isn't text and a text of blanks alike, so callers
// can't tell these apart. A number stored under k also reads as "".
std::string textVon(const json::Value::Object& o, std::string_view k) {
  const json::Value* v = gg::feld(o, k);
  return v != nullptr && v->isString() ? std::string(base::trimSpace(v->asString())) : "";
}

// Accepts JSON numbers only: an address stored as the text "12" gives nullopt and counts as
// absent.
std::optional<double> zahlVon(const json::Value::Object& o, std::string_view k) {
  const json::Value* v = gg::feld(o, k);
  if (v != nullptr && v->isNumber()) return v->asNumber();
  return std::nullopt;
}

// Only the JSON value true counts; a 1, the text "true" or an absent field reads as false.
bool wahr(const json::Value::Object& o, std::string_view k) {
  const json::Value* v = gg::feld(o, k);
  return v != nullptr && v->isBool() && v->asBool();
}

// The prefix test takes in variants such as "turnout_left", while the other three kinds must match
// exactly. All passes over turnouts in this namespace use this test, so a new kind has to be added
// here.
bool weichenArt(const json::Value::Object& o) {
  const std::string t = textVon(o, "type");
  return t.starts_with("turnout") || t == "dkw" || t == "dreiweg" || t == "kreuzung";
}

// The pointers lead into the project's own model, so they hold only while p lives and its model is
// unchanged. A null p or a model that isn't an object gives an empty list; a caller that has an
// element in hand may therefore dereference p.
std::vector<const json::Value::Object*> planObjekte(const project::File* p) {
  std::vector<const json::Value::Object*> out;
  if (p == nullptr || !p->TrackPlan.Model.isObject()) return out;
  for (const json::Value& v : gg::liste(gg::feld(p->TrackPlan.Model.asObject(), "insts")))
    if (v.isObject()) out.push_back(&v.asObject());
  return out;
}

}  // namespace

// Ids are doubles, and "%.0f" prints them without a fraction. A kind missing from the map appears
// as its raw Art, so a "dkw" with id 4 and no name reads "dkw #4".
std::string teilName(const gg::Instanz& i) {
  std::string n(base::trimSpace(i.Name));
  if (!n.empty()) return n;
  static const std::map<std::string, std::string, std::less<>> kWorte = {
      {"straight", "Gerade"},  {"curve", "Kurve"},          {"flex", "Flexgleis"},
      {"buffer", "Prellbock"}, {"uncoupler", "Entkuppler"}, {"uebergabe", "Übergabe"}};
  auto it = kWorte.find(i.Art);
  return base::sprintf("%s #%.0f", it != kWorte.end() ? it->second : i.Art, i.ID);
}

std::string planInstName(const json::Value::Object& o) {
  std::string n = textVon(o, "name");
  if (!n.empty()) return n;
  double id = 0;
  if (const json::Value* v = gg::feld(o, "id"); v != nullptr && v->isNumber()) id = v->asNumber();
  // A text id reads as the number it spells, else 0; the target keeps the text (planInstID).
  else if (v != nullptr && v->isString())
    id = gg::zahl(v);
  // A piece with neither name nor id comes out as its type and "#0".
  return base::sprintf("%s #%.0f", textVon(o, "type"), id);
}

// The result is both the target of a finding and the key into TurnoutPos, so its format must stay
// the same as the keys there: 7 gives "7", " w3 " gives "w3".
std::string planInstID(const json::Value::Object& o) {
  const json::Value* v = gg::feld(o, "id");
  if (v != nullptr && v->isNumber()) return base::sprintf("%.0f", v->asNumber());
  if (v != nullptr && v->isString()) return std::string(base::trimSpace(v->asString()));
  return "";
}

bool weicheHatAdresse(const json::Value::Object& o) {
  // A numeric "swAddr" wins even when it is 0; "pvNode" is read only if there is none. With swAddr
  // 0 and pvNode 5 the value tested is 0, which passes under "pv" and fails under "dcc".
  std::optional<double> a = zahlVon(o, "swAddr");
  if (!a) a = zahlVon(o, "pvNode");
  if (!a) return false;
  return textVon(o, "swProto") == "pv" ? *a >= 0 : *a > 0;
}

// Runs three passes over the same objects: turnouts without address, turnouts without one clear
// station, and names given twice.
void pruefPlanInstanzen(befundListe& b, const project::File* p) {
  const std::vector<const json::Value::Object*> objekte = planObjekte(p);
  // This return also covers a null p, which yields no objects; p->Interfaces below relies on it.
  if (objekte.empty()) return;
  for (const json::Value::Object* o : objekte)
    if (weichenArt(*o) && !weicheHatAdresse(*o) && !wahr(*o, "handWeiche") &&
        !wahr(*o, "federzunge"))
      b.push_back(
          {"weiche-ohne-adresse", 3,
           planInstName(*o) + " hat keine Adresse und ist weder Hand- noch Auffahrweiche",
           "Ohne Adresse kann der Sirdal sie nicht stellen, plant aber über sie hinweg. "
           "Adresse eintragen — oder, wenn sie wirklich von Hand gestellt wird, im Inspektor "
           "als Hand- bzw. Auffahrweiche kennzeichnen.",
           "weiche", planInstID(*o)});
  // An interface is a candidate only if it is enabled, able to "switch" and also marked as
  // standard for "switch". The pointers lead into p->Interfaces.
  std::vector<const project::Interface*> schalten;
  for (const project::Interface& i : p->Interfaces)
    if (i.Enabled &&
        std::find(i.Capabilities.begin(), i.Capabilities.end(), "switch") != i.Capabilities.end() &&
        std::find(i.StandardFor.begin(), i.StandardFor.end(), "switch") != i.StandardFor.end())
      schalten.push_back(&i);
  // Without a single candidate the whole pass is skipped, so such a project gets no finding per
  // turnout.
  if (!schalten.empty()) {
    for (const json::Value::Object* o : objekte) {
      // Turnouts without address were dealt with by the first pass, so none gets both findings. A
      // filled "swInterfaceId" names the station outright, which leaves nothing to choose.
      if (!weichenArt(*o) || !weicheHatAdresse(*o) || !textVon(*o, "swInterfaceId").empty() ||
          wahr(*o, "handWeiche") || wahr(*o, "federzunge"))
        continue;
      // Whatever non-null value "festState" holds, 0 and false included, takes the turnout out of
      // this check.
      if (const json::Value* f = gg::feld(*o, "festState"); f != nullptr && !f->isNull()) continue;
      std::string proto = textVon(*o, "swProto");
      if (proto.empty()) proto = "dcc";
      const bool pv = proto == "pv";
      // An interface with DeviceID 9 serves "pv" turnouts only, and the others serve everything
      // else. With one such interface and two others, a "pv" turnout counts 1 and is fine, while a
      // "dcc" turnout counts 2 and is reported; a count of 0 is reported too.
      auto passt =
          std::count_if(schalten.begin(), schalten.end(),
                        [&](const project::Interface* i) { return (i->DeviceID == 9) == pv; });
      if (passt != 1)
        b.push_back(
            {"weiche-ohne-zentrale", 3,
             planInstName(*o) + " hat eine Adresse, aber keine Schalt-Zentrale",
             "Der Sirdal findet keine eindeutige Zentrale für sie (mehrere sind zum Schalten "
             "freigegeben, oder keine spricht ihr Protokoll) und stellt sie deshalb nie — "
             "der Zug fährt, wie die Weiche gerade liegt. Im Weichen-Inspektor die Zentrale "
             "wählen.",
             "weiche", planInstID(*o)});
    }
  }
  // The map puts the findings in name order, while the ids under a name keep plan order. Names are
  // compared trimmed but with their case.
  std::map<std::string, std::vector<std::string>> namen;
  for (const json::Value::Object* o : objekte)
    if (std::string n = textVon(*o, "name"); weichenArt(*o) && !n.empty())
      namen[n].push_back(planInstID(*o));
  for (const auto& [name, ids] : namen) {
    if (ids.size() < 2) continue;
    // One finding per name, not per turnout: ids 4 and 9 give "2-mal (Teile 4, 9)", and the
    // finding points at 4.
    b.push_back({"name-doppelt", 2,
                 base::sprintf("Den Weichennamen „%s“ gibt es %d-mal (Teile %s)", name,
                               static_cast<int64_t>(ids.size()), base::join(ids, ", ")),
                 "Jede Meldung über diesen Namen ist damit mehrdeutig — im Logbuch, beim "
                 "RC-Wächter, im Block-Menü. Namen eindeutig vergeben.",
                 "weiche", ids.front()});
  }
}

void pruefVerwaisteTeile(befundListe& b, const gg::Plan* planZeiger) {
  if (planZeiger == nullptr) return;
  const gg::Plan& plan = *planZeiger;
  if (plan.Instanzen.empty()) return;
  gg::linienSpeicher ls(plan);
  std::set<double> bedeckt;
  // Follows the line from each block's anchor and collects the pieces its spans touch. One span is
  // enough to cover a piece, even if other parts of it lie outside the block.
  for (const gg::Block& blk : plan.Bloecke)
    for (const gg::Spanne& s : ls.spannen(blk.Anker.PieceID, blk.Anker.Line, blk.Anker.T))
      bedeckt.insert(s.PieceID);
  std::vector<const gg::Instanz*> lose;
  for (const gg::Instanz& i : plan.Instanzen) {
    // Only plain track is judged; turnouts and an "uebergabe" are not reported here.
    const bool gleis = i.Art == "straight" || i.Art == "curve" || i.Art == "flex" ||
                       i.Art == "buffer" || i.Art == "uncoupler";
    // A sensor address of its own excuses a piece without block, and a blank address counts as
    // none.
    if (gleis && !bedeckt.contains(i.ID) &&
        base::trimSpace(gg::adrText(gg::feld(i.Rohes, "fbAddr"))).empty())
      lose.push_back(&i);
  }
  // Sorting by id makes the order of findings independent of the drawing order; pieces with equal
  // ids keep their plan order.
  std::stable_sort(lose.begin(), lose.end(),
                   [](const gg::Instanz* a, const gg::Instanz* c) { return a->ID < c->ID; });
  for (const gg::Instanz* i : lose)
    b.push_back(
        {"teil-ohne-block", 2,
         teilName(*i) + " gehört zu keinem Block und hat keinen eigenen Melder",
         "Der Sirdal sieht dieses Stück nicht: ein Zug darauf taucht in keiner Belegung auf. "
         "Entweder einem Block zuschlagen (Anker/Trennstellen prüfen) oder eine "
         "Melder-Adresse eintragen — als Verbindungsgleis reicht das.",
         "weiche", base::sprintf("%.0f", i->ID)});
}

void pruefHandweichenLage(const pruefLauf& l, befundListe& b) {
  const project::File* p = l.ein.projekt;
  for (const json::Value::Object* o : planObjekte(p)) {
    if (!weichenArt(*o)) continue;
    // A non-null "festState" ends the check for this turnout before its flags are read.
    if (const json::Value* f = gg::feld(*o, "festState"); f != nullptr && !f->isNull()) continue;
    // If both flags are set, the spring tongue decides the wording.
    const bool feder = wahr(*o, "federzunge");
    if (!feder && !wahr(*o, "handWeiche")) continue;
    const std::string id = planInstID(*o);
    // Without an id there is no key to look up, so the turnout is passed over. Any entry under the
    // id counts as a known position, whatever it says.
    if (id.empty() || p->TurnoutPos.contains(id)) continue;
    if (feder)
      melden(b, "handweiche-ohne-lage", 2,
             base::sprintf("%s ist eine Weiche mit Federzunge, deren Lage Dravo-Talvor nicht kennt",
                           planInstName(*o)),
             "Bis die Lage gemeldet ist, plant die Automatik Fahrten gegen die Spitze über beide "
             "Lagen. Die Weiche im Gleisbild per Klick so stellen, wie sie an der Anlage liegt; "
             "danach ist die Lage gespeichert.",
             "weiche", id);
    else
      melden(b, "handweiche-ohne-lage", 2,
             base::sprintf("%s ist eine Handweiche, deren Lage Dravo-Talvor nicht kennt",
                           planInstName(*o)),
             "Bis die Lage gemeldet ist, plant die Automatik Fahrten über beide Lagen — ein Zug "
             "kann über sie fahren, obwohl sie an der Anlage anders liegt. Die Weiche im Gleisbild "
             "per Klick so stellen, wie sie an der Anlage liegt; danach ist die Lage gespeichert.",
             "weiche", id);
  }
}

}  // namespace talvor::server
