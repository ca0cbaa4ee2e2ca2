/*
 * Judges the locomotives of a save by comparing the project before with the one after. Both checks
 * walk the new list and first ask neuAdressiert, so an unchanged locomotive is never reported
 * itself. The range check stops at its first hit, while the duplicate check goes through the whole
 * list and gathers sentences. Neither keeps state between calls or changes its arguments.
 */
#include "server/projekt/lok_adressen.h"

#include <cctype>
#include <string_view>

#include "base/format.h"
#include "server/analog/analog.h"
#include "server/lok/lok.h"
#include "traktion/ziel.h"

namespace talvor::server {

namespace {

struct bereich {
  std::string_view name;
  int64_t hoechstens;
};

// Matches the normalised protocol, so any form starting with "mm" falls under Motorola. An empty
// result means there is no range to check, not that the address is wrong.
std::optional<bereich> bereichVon(std::string_view protokoll) {
  const std::string p = traktion::traktionProto(protokoll);
  if (p == "dcc") return bereich{"DCC", 10239};
  if (p == "mfx" || p == "m3") return bereich{"mfx", 16383};
  if (p == "motorola" || p.starts_with("mm")) return bereich{"Motorola", 255};
  return std::nullopt;
}

const project::Loco* lokIn(const project::File& p, const std::string& id) {
  for (const project::Loco& l : p.Locos)
    if (l.ID == id) return &l;
  return nullptr;
}

// Whether the save adds the locomotive or changes what it listens to.
bool neuAdressiert(const project::File& vorher, const project::Loco& l) {
  // Protocols are compared normalised, so another spelling of the same one is no change.
  // Interfaces are compared as written: going from blank to the standard station's name counts as
  // readdressed.
  const project::Loco* alt = lokIn(vorher, l.ID);
  return alt == nullptr || alt->Address != l.Address ||
         traktion::traktionProto(alt->Protocol) != traktion::traktionProto(l.Protocol) ||
         alt->Interface != l.Interface;
}

}  // namespace

std::optional<lokAdressFehler> lokAdressePruefen(const project::File& vorher,
                                                 const project::File& neu) {
  for (const project::Loco& l : neu.Locos) {
    if (!neuAdressiert(vorher, l)) continue;
    // DCC 10239 passes by its range; 10240 passes only if analogNummerReserviert claims it.
    const std::optional<bereich> b = bereichVon(l.Protocol);
    // Numbers from 20001 on are analog ones: the analog part hands a digital locomotive its
    // address back with its own report.
    // A number beyond the analog ones is no address at all.
    if (!b || (l.Address >= 1 && l.Address <= b->hoechstens) || analogNummerReserviert(l.Address))
      continue;
    return lokAdressFehler{
        l.ID, satz::S("Die Adresse {adresse} von „{lok}“ liegt außerhalb des {proto}-Bereichs "
                      "1…{hoechstens} — bitte eine Adresse aus diesem Bereich eintragen.",
                      "adresse", std::to_string(l.Address), "lok", traktion::traktionLokName(l),
                      "proto", b->name, "hoechstens", std::to_string(b->hoechstens))};
  }
  return std::nullopt;
}

std::vector<satz::Satz> lokAdressenDoppelt(const project::File& vorher, const project::File& neu,
                                           const std::string& standard) {
  std::vector<satz::Satz> aus;
  for (size_t i = 0; i < neu.Locos.size(); ++i) {
    const project::Loco& l = neu.Locos[i];
    // Without this test, locomotives still at address 0 would be reported as sharing one.
    if (l.Address <= 0 || !neuAdressiert(vorher, l)) continue;
    const std::string key =
        traktion::traktionSchluessel(l.Interface, l.Protocol, l.Address, standard);
    // Searches the whole list, because an unchanged locomotive further down may already hold the
    // address. With two new ones at 0 and 1, index 0 skips index 1 and stays silent, and index 1
    // then names index 0.
    for (size_t j = 0; j < neu.Locos.size(); ++j) {
      const project::Loco& a = neu.Locos[j];
      if (j == i || traktion::traktionSchluessel(a.Interface, a.Protocol, a.Address, standard) != key)
        continue;
      // Of two new ones the first in the list is the one named.
      if (j > i && neuAdressiert(vorher, a)) continue;
      std::string proto = traktion::traktionProto(l.Protocol);
      for (char& c : proto) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      aus.push_back(satz::S(
          "„{lok}“ hat dieselbe Adresse {adresse} ({proto}) an „{zentrale}“ wie „{erste}“ — beide "
          "Decoder hören auf dieselben Befehle. Bitte jeder Lok eine eigene Adresse geben.",
          "lok", traktion::traktionLokName(l), "adresse", std::to_string(l.Address), "proto",
          proto, "zentrale", traktionZentraleNameIn(neu, traktion::traktionZentraleVon(key), standard),
          "erste", traktion::traktionLokName(a)));
      break;
    }
  }
  return aus;
}

}  // namespace talvor::server
