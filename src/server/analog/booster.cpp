// The booster firmware check: analog driving goes out through the boosters on the station's
// module bus, and each booster type needs a minimum firmware for it.
#include "base/format.h"
#include "base/text_trim.h"
#include "server/analog/analog.h"
#include "server/bus/bus.h"
#include "server/bus/prograv.h"
#include "server/logbuch/logbuch.h"

namespace talvor::server {

namespace drv = sirdal::driver;
namespace db = sirdal::dravobus;

namespace {

// The lowest firmware with which a module type may take part in analog driving.
struct analogMindest {
  int64_t typ;
  int64_t major;
  int64_t minor;
};
constexpr analogMindest kAnalogMindest[] = {{3, 4, 7}, {6, 1, 13}, {7, 1, 10}};

// nullptr means that the type has no minimum; callers take this as "not concerned" and skip the
// module.
const analogMindest* mindestFuer(int64_t typ) {
  for (const analogMindest& m : kAnalogMindest)
    if (m.typ == typ) return &m;
  return nullptr;
}

}  // namespace

// Falls back from the module's own name to its type name and then to the definition of its type.
// Names made only of spaces count as empty.
std::string analogBoosterName(const db::Module& m) {
  std::string name(base::trimSpace(m.Name));
  if (name.empty()) name = std::string(base::trimSpace(m.TypeName));
  if (name.empty()) name = db::DefinitionFor(static_cast<int>(m.Type)).Name;
  return name;
}

// Gelesen and Frei both stay unset while there is no usable reading, so "not read" can be told
// apart from "read and too old". A reading with an error still counts as long as it holds modules.
drv::AnalogBoosterPruefung analogBoosterPruefen(bool vorhanden, const db::State& st) {
  drv::AnalogBoosterPruefung p;
  p.Booster = json::List<drv::AnalogBooster>::makeEmpty();
  if (!vorhanden || st.Updated.isZero() || (!st.Error.empty() && st.Modules.empty())) return p;
  p.Gelesen = true;
  // Starts as true and is only ever lowered, so a bus without any listed module type is free.
  p.Frei = true;
  for (const db::Module& m : st.Modules) {
    const analogMindest* min = mindestFuer(m.Type);
    if (min == nullptr) continue;
    drv::AnalogBooster b{.Name = analogBoosterName(m),
                         .Adresse = m.Address,
                         .Firmware = std::string(base::trimSpace(m.Firmware)),
                         .Mindest = base::sprintf("v%02d.%02d", min->major, min->minor)};
    const std::optional<std::pair<int64_t, int64_t>> v = bus::parseModulVersion(m.Firmware);
    if (m.Bootloader) {
      b.Grund = "bootloader";
    } else if (!v || (v->first == 0 && v->second == 0)) {
      // A version of 0.0 is treated like an unreadable one, not as a very old firmware.
      b.Grund = "unbekannt";
    } else if (v->first < min->major || (v->first == min->major && v->second < min->minor)) {
      b.Grund = "alt";
    } else {
      b.OK = true;
    }
    p.Frei = p.Frei && b.OK;
    p.Booster.push_back(std::move(b));
  }
  return p;
}

// Turns the check into a refusal. A missing reading blocks too, under its own code. Otherwise each
// failing booster adds one sentence, joined by "; ".
std::optional<drv::AnalogAbsage> analogBoosterSperre(const drv::AnalogBoosterPruefung& p) {
  if (!p.Gelesen) return drv::AnalogAbsage{.Grund = "booster_ungelesen"};
  if (p.Frei) return std::nullopt;
  std::string detail;
  for (const drv::AnalogBooster& b : p.Booster) {
    if (b.OK) continue;
    std::string satz;
    if (b.Grund == "alt") {
      satz = base::sprintf("„%s“ (Adresse %d) hat Firmware %s, Analog braucht ab %s.", b.Name,
                           b.Adresse, b.Firmware, b.Mindest);
    } else if (b.Grund == "unbekannt") {
      satz = base::sprintf("„%s“ (Adresse %d): Firmware unbekannt — Analog braucht ab %s.", b.Name,
                           b.Adresse, b.Mindest);
    } else {
      satz = base::sprintf("„%s“ (Adresse %d) ist im Bootloader — Analog braucht Firmware ab %s.",
                           b.Name, b.Adresse, b.Mindest);
    }
    if (!detail.empty()) detail += "; ";
    detail += satz;
  }
  return drv::AnalogAbsage{.Grund = "booster", .Detail = detail};
}

// Fills gaps in a new reading from the previous one: a listed module without firmware text takes
// over the text of the module with the same address and type. Modules in the bootloader neither
// give nor receive, because their old version says nothing about their present state.
void analogFirmwareMitnehmen(db::State& neu, const db::State& alt) {
  for (db::Module& m : neu.Modules) {
    if (mindestFuer(m.Type) == nullptr || m.Bootloader || !base::trimSpace(m.Firmware).empty())
      continue;
    for (const db::Module& a : alt.Modules)
      if (a.Address == m.Address && a.Type == m.Type && !a.Bootloader &&
          !base::trimSpace(a.Firmware).empty()) {
        m.Firmware = a.Firmware;
        break;
      }
  }
}

// Returns the short code "booster_gesperrt", while the detailed sentence goes to the logbook once
// per change. The caller holds s_.mu; t.mu is taken inside it, so no code may take the two in the
// opposite order.
std::optional<drv::AnalogAbsage> Analog::analogBoosterSperreLocked(const std::string& itf) {
  // The dry run drives no boosters.
  // The locomotive part names the central lock through its own server reference.
  const bool sim = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    return s_.lok().traktionAmSimulatorLocked(itf);
  }();
  if (sim) return std::nullopt;
  const Bus::StatePtr st = s_.bus().busStateLocked(itf);
  const std::optional<drv::AnalogAbsage> sperre =
      analogBoosterSperre(analogBoosterPruefen(st != nullptr, st ? *st : db::State{}));
  const std::string text = sperre ? sperre->Nachricht() : "";
  bool neu = false;
  {
    traktionLaufzeit& t = s_.lok().traktion;
    base::MutexLock lock(t.mu);
    std::map<std::string, std::string>& gemeldet = t.analog.boosterGemeldet;
    if (text.empty()) {
      // Forgetting the text once the station is free makes the same trouble count as new if it
      // comes back.
      gemeldet.erase(itf);
    } else {
      auto it = gemeldet.find(itf);
      // New means no text so far or a different one: if a second booster fails, the text grows and
      // is logged again, while an unchanged text stays quiet.
      neu = it == gemeldet.end() || it->second != text;
      gemeldet[itf] = text;
    }
  }
  if (!sperre) return std::nullopt;
  if (neu)
    s_.logbuch().logbuchAnhaengenLocked("geraet", s_.bus().interfaceNameLocked(itf), text, 2, {});
  return drv::AnalogAbsage{.Grund = "booster_gesperrt"};
}

// Takes s_.mu itself, so it must not be called with the lock held. A station without a bus state
// gets the unread result.
void Analog::analogBoosterEintragen(std::map<std::string, drv::AnalogStand>& staende) {
  // Fills the caller's states: only reads.
  base::ReadOnlyLock lock(s_.mu);
  for (auto& [itf, stand] : staende) {
    const Bus::StatePtr st = s_.bus().busStateLocked(itf);
    stand.Booster = analogBoosterPruefen(st != nullptr, st ? *st : db::State{});
  }
}

}  // namespace talvor::server
