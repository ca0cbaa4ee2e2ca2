// Booster tiles of the plan against what the module buses report: tiles bound to nothing, to a
// deleted interface, to an address several interfaces have, or to a booster that is silent.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "gleisgeometrie/plan.h"
#include "server/bus/bus.h"
#include "server/planpruefung/pruefung.h"
#include "server/server.h"
#include "server/treiber/treiber.h"

namespace talvor::server {

namespace gg = gleisgeometrie;

// The caller must hold the central lock, which is asserted at run time because the static analysis
// is switched off here. Null means that no bus could be read, and the check then skips whatever
// depends on the bus.
std::shared_ptr<const boosterBus> boosterBusLocked(Server& s, const std::set<std::string>& busFaehig)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  if (!s.hardwareOnline) return nullptr;
  auto bus = std::make_shared<boosterBus>();
  const std::map<std::string, InterfaceRuntime>& status = s.treiber().statusesLocked();
  for (const auto& [itf, st] : s.bus().dravoBusStates) {
    // A bus with an error or without modules counts as unread, not as a bus without boosters, so
    // its silence proves nothing.
    if (!st || !st->Error.empty() || st->Modules.empty()) continue;
    auto it = status.find(itf);
    // Modules remembered from an interface that is no longer online are ignored.
    if (it == status.end() || !it->second.Online) continue;
    // Entered before the modules are filtered, so a bus that reports modules but no booster still
    // counts as read.
    bus->gelesen.insert(itf);
    for (const sirdal::dravobus::Module& m : st->Modules) {
      if (m.Kind != "booster" || m.Address <= 0) continue;
      std::vector<std::string>& liste = bus->adressen[m.Address];
      // An interface is listed once per address even if two of its modules report it: the size
      // counts interfaces, not devices.
      if (std::find(liste.begin(), liste.end(), itf) == liste.end()) liste.push_back(itf);
    }
  }
  if (bus->gelesen.empty()) return nullptr;
  // Keeps the order of the interfaces in the message for a doubled address fixed.
  for (auto& [_, liste] : bus->adressen) std::sort(liste.begin(), liste.end());
  // True only if each interface in busFaehig was read; an empty set gives true as well.
  bus->vollstaendig = std::all_of(busFaehig.begin(), busFaehig.end(),
                                  [&](const std::string& i) { return bus->gelesen.contains(i); });
  return bus;
}

namespace {

std::string kachelText(const json::Value::Object& o, std::string_view k) {
  const json::Value* v = gg::feld(o, k);
  return v != nullptr && v->isString() ? std::string(base::trimSpace(v->asString())) : "";
}

// A missing field or one that is not a number gives 0, which the callers treat as no number or no
// address.
int64_t kachelZahl(const json::Value::Object& o, std::string_view k) {
  const json::Value* v = gg::feld(o, k);
  return v != nullptr && v->isNumber() ? gg::ganz(v->asNumber()) : 0;
}

bool boosterArt(const std::string& t) {
  return t == "booster" || t == "boostermaxi" || t == "boostermaxip";
}

std::string boosterKachelName(const json::Value::Object& o) {
  std::string name = kachelText(o, "name");
  if (name.empty()) name = "Booster";
  const int64_t num = kachelZahl(o, "num");
  // The name "Nord" with number 3 gives „Nord #3“, with number 0 or less just „Nord“.
  return num <= 0 ? "„" + name + "“" : base::sprintf("„%s #%d“", name, num);
}

// The result points into the project's interface list and is valid only while that list stays
// unchanged.
const project::Interface* zentrale(const project::File& p, const std::string& id) {
  for (const project::Interface& i : p.Interfaces)
    if (i.ID == id) return &i;
  return nullptr;
}

std::string zentraleName(const project::File& p, const std::string& id) {
  const project::Interface* i = zentrale(p, id);
  std::string n = i != nullptr ? std::string(base::trimSpace(i->Name)) : "";
  // An interface that is unknown or has a blank name is shown by its id.
  return n.empty() ? id : n;
}

}  // namespace

// A tile with a uid is judged by the interface it names, one without by its address alone. Each
// tile yields at most one finding.
void pruefBoosterKacheln(const pruefLauf& l, befundListe& b) {
  const project::File* p = l.ein.projekt;
  if (p == nullptr || !p->TrackPlan.Model.isObject()) return;
  const boosterBus* bus = l.ein.booster.get();
  for (const json::Value& v : gg::liste(gg::feld(p->TrackPlan.Model.asObject(), "modules"))) {
    if (!v.isObject() || !boosterArt(kachelText(v.asObject(), "type"))) continue;
    const json::Value::Object& o = v.asObject();
    const std::string id = kachelText(o, "id");
    const std::string name = boosterKachelName(o);
    const int64_t addr = kachelZahl(o, "addr");
    const std::string uid = kachelText(o, "uid");
    // Stays null both when no bus was read and when no booster reports this address, so `bus` has
    // to be tested as well.
    const std::vector<std::string>* amBus = nullptr;
    if (bus != nullptr)
      if (auto it = bus->adressen.find(addr); it != bus->adressen.end()) amBus = &it->second;
    if (!uid.empty()) {
      // Split at the last colon, so the interface id may itself contain colons: "a:b:5" gives
      // "a:b". Without a colon the whole uid is the interface id.
      const size_t pos = uid.rfind(':');
      const std::string itf = pos == std::string::npos ? uid : uid.substr(0, pos);
      if (zentrale(*p, itf) == nullptr) {
        melden(b, "booster-zentrale-fehlt", 3,
               base::sprintf("Booster-Kachel %s ist mit einer Zentrale verbunden, die es in der "
                             "Anlage nicht mehr gibt — sie zeigt und schaltet nichts",
                             name),
               "Die Kachel im Bearbeiten anklicken und unter „Verbinden mit“ den Booster wählen.",
               "modul", id);
      } else if (bus != nullptr && bus->gelesen.contains(itf) &&
                 (amBus == nullptr ||
                  std::find(amBus->begin(), amBus->end(), itf) == amBus->end())) {
        // Reported only if the bound interface's own bus was read. The lookup goes by the tile's
        // "addr" field, not by the part of the uid after the colon.
        melden(b, "booster-nicht-am-bus", 2,
               base::sprintf("Booster-Kachel %s ist mit dem Booster Adresse %d an %s verbunden, "
                             "der sich dort nicht meldet",
                             name, addr, zentraleName(*p, itf)),
               "Wurde die Adresse am Booster geändert, die Kachel im Bearbeiten anklicken und "
               "unter „Verbinden mit“ neu zuordnen. Ist der Booster nur gerade ausgesteckt oder "
               "ohne Strom, erledigt sich das von selbst.",
               "modul", id);
      }
      // The binding already names the interface, so the same address on another one does not
      // matter for this tile.
      continue;
    }
    if (addr < 1) {
      melden(b, "booster-ohne-adresse", 3,
             base::sprintf("Booster-Kachel %s hat keine Adresse und ist mit keinem Gerät verbunden "
                           "— sie zeigt und schaltet nichts",
                           name),
             "Die Kachel im Bearbeiten anklicken und die Bus-Adresse des Boosters eintragen oder "
             "unter „Verbinden mit“ einen Booster wählen.",
             "modul", id);
      continue;
    }
    // The findings above need only the project; from here on the answer depends on what the buses
    // reported.
    if (bus == nullptr) continue;
    const size_t n = amBus != nullptr ? amBus->size() : 0;
    // Address 5 on two interfaces gives n = 2 and an error. This holds even if some bus is unread,
    // since reading it could only add interfaces.
    if (n > 1) {
      std::vector<std::string> namen;
      for (const std::string& i : *amBus) namen.push_back(zentraleName(*p, i));
      melden(b, "booster-adresse-doppelt", 3,
             base::sprintf("Booster-Kachel %s: Adresse %d gibt es an %s — die Kachel weiß nicht, "
                           "welcher Booster gemeint ist, und zeigt und schaltet nichts",
                           name, addr, base::join(namen, " und ")),
             "Die Kachel im Bearbeiten anklicken und unter „Verbinden mit“ den richtigen Booster "
             "wählen.",
             "modul", id);
    } else if (n == 0 && bus->vollstaendig) {
      // Absence is reported only when each bus was read, because the booster could sit on an
      // unread one. With exactly one match there is nothing to report.
      melden(b, "booster-nicht-am-bus", 2,
             base::sprintf("Booster-Kachel %s: am Bus meldet sich kein Booster mit Adresse %d — "
                           "die Kachel zeigt und schaltet nichts",
                           name, addr),
             "Stimmt die Adresse? Die Booster am Bus stehen in der Booster-Übersicht. Ist der "
             "Booster nur gerade ausgesteckt oder ohne Strom, erledigt sich das von selbst.",
             "modul", id);
    }
  }
}

}  // namespace talvor::server
