/*
 * Turns a locomotive record into its command target and into the text key by which targets are
 * compared on the wire. The target keeps interface and protocol as the record has them; only the
 * key holds the normalised protocol and the substituted standard interface.
 */
#include "traktion/ziel.h"

#include <algorithm>

#include "base/format.h"
#include "base/text_trim.h"

namespace talvor::traktion {

std::string traktionProto(std::string_view protokoll) {
  std::string p(base::trimSpace(protokoll));
  std::transform(p.begin(), p.end(), p.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return p.empty() ? "dcc" : p;
}

std::string traktionSchluessel(std::string_view itf, std::string_view protokoll, int64_t adresse,
                               std::string_view standard) {
  // With an empty interface, standard "z1", protocol " DCC " and address 3 the key is "z1|dcc|3".
  const std::string_view id = itf.empty() ? standard : itf;
  return std::string(id) + "|" + traktionProto(protokoll) + "|" + std::to_string(adresse);
}

std::string traktionEintragung(std::string_view itf, std::string_view protokoll, int64_t adresse) {
  return std::string(itf) + "|" + traktionProto(protokoll) + "|" + std::to_string(adresse);
}

std::string traktionLokName(const project::Loco& lok) {
  if (!base::trimSpace(lok.Name).empty()) return lok.Name;
  if (lok.Address <= 0) return "Lok ohne Namen";
  return base::sprintf("Lok Adresse %d", lok.Address);
}

traktionZiel traktionZielVon(const project::Loco& lok, std::string_view standard) {
  return traktionZiel{
      .locoID = lok.ID,
      .name = traktionLokName(lok),
      .itf = lok.Interface,
      .proto = lok.Protocol,
      .addr = lok.Address,
      .format = lok.SpeedSteps,
      .key = traktionSchluessel(lok.Interface, lok.Protocol, lok.Address, standard)};
}

// A key without "|" comes back whole. The result views the caller's text, which must outlive it.
std::string_view traktionZentraleVon(std::string_view key) { return key.substr(0, key.find('|')); }

}  // namespace talvor::traktion
