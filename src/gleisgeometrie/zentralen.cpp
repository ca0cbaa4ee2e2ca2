// Sensor addresses and their command stations.
#include "gleisgeometrie/zentralen.h"

#include <algorithm>

#include "gleisgeometrie/technik.h"
#include "sirdal/melderadresse/melderadresse.h"

namespace talvor::gleisgeometrie {

namespace ma = sirdal::melderadresse;

std::string WirksameZentrale(const json::Value::Object& roh, const MelderZentralen* zentralen) {
  std::string eigene = text(feld(roh, "fbInterfaceId"));
  if (!eigene.empty()) return eigene;
  // With several standard interfaces the choice would be ambiguous, so the result stays empty.
  if (zentralen != nullptr && zentralen->Rueckmeldung.size() == 1)
    return zentralen->Rueckmeldung.front();
  return "";
}

std::string adrText(const json::Value* v) {
  if (v != nullptr && v->isNumber()) return zahlText(v->asNumber());
  return text(v);
}

// A "type" marks the object as a piece, and its block lists are then ignored. Texts for which
// Schluessel returns an empty key are left out.
std::vector<std::string> MelderAdressen(const json::Value::Object& roh) {
  std::vector<std::string> out;
  auto dazu = [&](const json::Value* v) {
    std::string k = ma::Schluessel(adrText(v));
    if (!k.empty()) out.push_back(std::move(k));
  };
  if (const json::Value* art = feld(roh, "type"); art != nullptr && !art->isNull()) {
    if (const json::Value* a = feld(roh, "fbAddr"); a != nullptr && !a->isNull()) dazu(a);
    return out;
  }
  for (const json::Value& s : liste(feld(roh, "sensors")))
    if (s.isObject()) dazu(s.find("addr"));
  for (const json::Value& m : liste(feld(roh, "melder")))
    if (!m.isNull()) dazu(&m);
  return out;
}

std::string nummerZentrale(const Plan& plan, int64_t n) {
  std::string gemeinsam;
  bool erst = true;
  for (const Modul& m : plan.Module) {
    if (modulArtVon(m.Art).Domain != "melden" || m.Addr != static_cast<double>(n)) continue;
    std::string g = modulGeraet(m.Uid);
    // A module without a device part spoils the result just as a differing one does, so a number
    // shared by two stations gives "" instead of the first match.
    if (g.empty() || (!erst && g != gemeinsam)) return "";
    gemeinsam = std::move(g);
    erst = false;
  }
  return gemeinsam;
}

// All or nothing: one unreadable key, a module number below 1 or a second station ends without a
// result. Sensors on modules 3, 4 and 3 of one station give that station with {3, 4}.
std::optional<GezeichneteZentrale> GezeichnetAn(const Plan& plan, const json::Value::Object& roh,
                                                const MelderZentralen* zentralen) {
  if (zentralen == nullptr) return std::nullopt;
  std::vector<std::string> keys = MelderAdressen(roh);
  if (keys.empty()) return std::nullopt;
  GezeichneteZentrale out;
  for (const std::string& k : keys) {
    std::optional<ma::Adresse> a = ma::Lies(k);
    if (!a || a->Modul <= 0) return std::nullopt;
    std::string g = nummerZentrale(plan, a->Modul);
    if (g.empty() || (!out.Zentrale.empty() && g != out.Zentrale)) return std::nullopt;
    out.Zentrale = std::move(g);
    if (std::find(out.Module.begin(), out.Module.end(), a->Modul) == out.Module.end())
      out.Module.push_back(a->Modul);
  }
  // Zentrale is filled by now, since there was at least one key and each had to name a station.
  if (!zentralen->Vorhanden.contains(out.Zentrale)) return std::nullopt;
  return out;
}

}  // namespace talvor::gleisgeometrie
