// The analog model: the active channel and the checks of every command path.
#include "base/text_trim.h"
#include "server/analog/analog.h"
#include "sirdal/driver/device.h"
#include "traktion/ziel.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

drv::AnalogAbsage absage(std::string grund) { return drv::AnalogAbsage{.Grund = std::move(grund)}; }

// The pointer leads into the project's own list and is valid only while that list stays unchanged,
// which for the server's project means under s_.mu.
const project::Loco* lokMitID(const project::File& p, std::string_view id) {
  for (const project::Loco& l : p.Locos)
    if (l.ID == id) return &l;
  return nullptr;
}

}  // namespace

// Accepts a true value or exactly the texts "true", "1" and "yes". Other spellings such as "True",
// and the number 1, count as not set.
bool analogAktivGesetzt(const project::Loco& lok) {
  if (!lok.Options.isObject()) return false;
  const json::Value* v = lok.Options.find("analogAktiv");
  if (v == nullptr) return false;
  if (v->isBool()) return v->asBool();
  if (v->isString()) {
    const std::string& t = v->asString();
    return t == "true" || t == "1" || t == "yes";
  }
  return false;
}

// Picks the one analog locomotive a station may drive. The first with the flag set wins, otherwise
// the first analog one in project order: with A unflagged and B flagged it is B, with neither
// flagged A.
const project::Loco* analogAktivIn(const project::File* p, std::string_view itf) {
  if (p == nullptr || itf.empty()) return nullptr;
  const project::Loco* erste = nullptr;
  for (const project::Loco& l : p->Locos) {
    if (l.Interface != itf || !drv::IstAnalog(l.Protocol)) continue;
    if (analogAktivGesetzt(l)) return &l;
    if (erste == nullptr) erste = &l;
  }
  return erste;
}

// Blocks functions for an analog locomotive, and also for a digital one whose number lies in the
// reserved range, each with its own reason.
std::optional<drv::AnalogAbsage> analogFunktionSperre(std::string_view proto, int64_t nummer) {
  if (drv::IstAnalog(proto)) return absage("funktionen");
  if (analogNummerReserviert(nummer)) return absage("digital_nummer");
  return std::nullopt;
}

// Here both cases share one reason, unlike the function check above.
std::optional<drv::AnalogAbsage> analogCVSperre(std::string_view proto, int64_t nummer) {
  if (drv::IstAnalog(proto) || analogNummerReserviert(nummer)) return absage("cv");
  return std::nullopt;
}

// Names the first analog member of a multiple traction, and callers take an empty text as "none".
// A train with a single vehicle is no traction, even if that vehicle is analog. Entries without a
// matching locomotive are passed over.
std::string analogTraktionIn(const project::File& p, const project::Train& zug) {
  if (zug.Locos.size() <= 1) return "";
  for (const project::TrainVehicle& v : zug.Locos) {
    const project::Loco* l = lokMitID(p, v.ID);
    if (l != nullptr && drv::IstAnalog(l->Protocol)) return traktion::traktionLokName(*l);
  }
  return "";
}

// 0 stands for no active analog locomotive and also for one whose number lies outside the reserved
// range.
int64_t Analog::analogAktiveNummer(const std::string& itf) {
  base::MutexLock lock(s_.mu);
  const project::Loco* l = analogAktivIn(&s_.project, itf);
  return l != nullptr && analogNummerReserviert(l->Address) ? l->Address : 0;
}

// Checks a command from the general to the particular: number range, a unique record, the right
// station, then the active record and the boosters. A digital command passes unless it uses a
// reserved number. The caller holds s_.mu.
std::optional<drv::AnalogAbsage> Analog::analogLokPruefenLocked(const std::string& itf,
                                                                std::string_view proto,
                                                                int64_t nummer, bool stopp) {
  if (!drv::IstAnalog(proto)) {
    if (analogNummerReserviert(nummer)) return absage("digital_nummer");
    return std::nullopt;
  }
  if (!analogNummerReserviert(nummer)) return absage("nummer");
  // By the number the command carries: throttles know no IDs.
  const project::Loco* lok = nullptr;
  for (const project::Loco& l : s_.project.Locos) {
    if (l.Address != nummer || !drv::IstAnalog(l.Protocol)) continue;
    // The search covers the whole project, so the same number at two stations is refused as well:
    // by number alone the two cannot be told apart.
    if (lok != nullptr) return absage("nummer_doppelt");
    lok = &l;
  }
  if (lok == nullptr) return absage("nummer");
  const project::Interface* station = nullptr;
  if (!lok->Interface.empty())
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == lok->Interface) {
        station = &i;
        break;
      }
  if (station == nullptr || station->DeviceID != drv::kProduktOstrel) return absage("kein_ostrel");
  if (lok->Interface != itf) return absage("falsche_zentrale");
  // A stop reaches the right station whichever record is active.
  if (stopp) return std::nullopt;
  // Compares the records themselves, not their numbers. analogAktivIn returns a pointer into the
  // same list, so equal pointers mean the same locomotive.
  if (analogAktivIn(&s_.project, lok->Interface) != lok) return absage("nicht_aktiv");
  return analogBoosterSperreLocked(lok->Interface);
}

std::optional<drv::AnalogAbsage> Analog::analogLokPruefen(const std::string& itf,
                                                          std::string_view proto, int64_t nummer,
                                                          bool stopp) {
  base::MutexLock lock(s_.mu);
  return analogLokPruefenLocked(itf, proto, nummer, stopp);
}

// Adds to the general check that a throttle may not drive an analog locomotive that is part of a
// multiple traction. A stop skips this extra check, so it is not held back by the traction.
std::string Analog::analogReglerSperre(const std::string& itf, std::string_view proto,
                                       int64_t nummer, bool stopp) {
  base::MutexLock lock(s_.mu);
  if (std::optional<drv::AnalogAbsage> a = analogLokPruefenLocked(itf, proto, nummer, stopp))
    return a->Nachricht();
  if (!drv::IstAnalog(proto) || stopp) return "";
  const std::string zug = analogTraktionDerLokLocked(nummer);
  if (zug.empty()) return "";
  return absage("traktion").Nachricht() + " (Zug „" + zug + "“)";
}

// Only trains placed in a block and with more than one vehicle count, so a traction that merely
// exists in the project does not lock the throttle.
std::string Analog::analogTraktionDerLokLocked(int64_t nummer) {
  for (const project::Train& t : s_.project.Trains) {
    if (!t.Placement || t.Placement->BlockID.empty() || t.Locos.size() <= 1) continue;
    for (const project::TrainVehicle& v : t.Locos) {
      const project::Loco* l = lokMitID(s_.project, v.ID);
      if (l != nullptr && l->Address == nummer && drv::IstAnalog(l->Protocol)) {
        if (!t.Name.empty()) return t.Name;
        break;
      }
    }
  }
  return "";
}

// An unknown ID gives false, the same answer as for a digital locomotive. Takes s_.mu itself, so
// it must not be called with the lock held.
bool Analog::istAnalogLok(const std::string& id) {
  base::MutexLock lock(s_.mu);
  const project::Loco* l = lokMitID(s_.project, id);
  return l != nullptr && drv::IstAnalog(l->Protocol);
}

}  // namespace talvor::server
