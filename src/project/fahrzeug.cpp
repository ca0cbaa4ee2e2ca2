/*
 * Turns fields of locomotive and wagon records into ramp times per speed step and RailCom numbers.
 * The ramp conversions fall back on FahrstufenVorgabe when a record gives no step count. RailCom
 * numbers come from rcNummerFuer; RcAdresse ignores the RailCom mode, while RcAdresseAktiv,
 * SenderAdresse and RcTraeger apply it. Decoder UIDs are handled apart from this, as parsed
 * numbers.
 */
#include "project/fahrzeug.h"

#include "base/format.h"
#include "base/text_trim.h"
#include "project/text.h"

namespace talvor::project {

int FahrstufenVorgabe(std::string_view protocol) {
  const std::string p = lowerAscii(trimSpace(protocol));
  if (p.empty() || p == "dcc" || p == "analog") return 28;
  if (p == "motorola" || p.starts_with("mm")) return 14;
  return 128;
}

int64_t sekundenNachMsProStufe(int64_t steps, std::string_view protocol, double seconds) {
  // The negated test also sends NaN to 0.
  if (!(seconds > 0)) return 0;
  if (steps < 1) steps = FahrstufenVorgabe(protocol);
  // Adding 0.5 before the cut rounds: 5 s over 28 steps is 178.57 ms and becomes 179.
  // msProStufeNachSekunden turns that into 5.012 s, so a round trip need not return the entered
  // value.
  return static_cast<int64_t>(seconds * 1000 / static_cast<double>(steps) + 0.5);
}

int64_t AccelMsProStufe(const Loco& loco) {
  return sekundenNachMsProStufe(loco.SpeedSteps, loco.Protocol, loco.AccelS);
}

int64_t DecelMsProStufe(const Loco& loco) {
  return sekundenNachMsProStufe(loco.SpeedSteps, loco.Protocol, loco.DecelS);
}

double msProStufeNachSekunden(int64_t ms, int64_t steps, std::string_view protocol) {
  if (ms < 1) return 0;
  if (steps < 1) steps = FahrstufenVorgabe(protocol);
  return static_cast<double>(ms) * static_cast<double>(steps) / 1000;
}

int64_t rcNummerFuer(std::string_view protocol, int64_t address, int64_t railcomAddress) {
  // Only the exact word "mm" is Motorola here; "mm2" reports its decoder address.
  const std::string p = lowerAscii(trimSpace(protocol));
  if (p == "mm" || p == "motorola" || p == "analog") return 0;
  if (p == "mfx") return railcomAddress >= 1 ? railcomAddress : 0;
  return address;
}

int64_t RcAdresse(const Loco& loco) {
  return rcNummerFuer(loco.Protocol, loco.Address, loco.RailComAddress);
}

// With 0 as RailCom address, an mfx wagon reports no number.
int64_t RcAdresse(const Wagon& wagon) { return rcNummerFuer(wagon.Protocol, wagon.Address, 0); }

int64_t RcAdresseAktiv(const Loco& loco) { return loco.RailCom == "off" ? 0 : RcAdresse(loco); }

bool RcAdresseGlaubhaft(const Loco& loco) { return loco.RailCom != "off"; }

int64_t SenderAdresse(const Loco& loco) {
  if (loco.RailCom == "off") return 0;
  if (lowerAscii(trimSpace(loco.Protocol)) != "mfx") return 0;
  return loco.RailComAddress > 0 ? loco.RailComAddress : 0;
}

std::string senderPlatzhalter(const std::vector<Loco>& locos, std::string_view itf,
                              const Loco& lok) {
  // Address 0 must stop here: SenderAdresse is 0 for every locomotive without a sender, and those
  // would all match. lok itself cannot match, since only mfx locomotives have a sender address.
  if (lowerAscii(trimSpace(lok.Protocol)) != "dcc" || lok.Address <= 0) return "";
  for (const Loco& l : locos) {
    if (SenderAdresse(l) != lok.Address || !(l.Interface == itf || l.Interface.empty())) continue;
    const std::string name(trimSpace(l.Name));
    return name.empty() ? l.ID : name;
  }
  return "";
}

std::string RcRichtung(const Loco& loco) {
  if (loco.RailCom == "off" || loco.RailCom == "no_direction") return "off";
  if (loco.RailCom == "inverse") return "invert";
  return "";
}

std::map<int64_t, std::set<std::string>> RcTraeger(const std::vector<Loco>& locos,
                                                   const std::vector<Train>& trains) {
  // If a locomotive stands in several trains, the last one in the list wins.
  std::map<std::string, std::string> zugDerLok;
  for (const Train& t : trains)
    for (const TrainVehicle& v : t.Locos) zugDerLok[v.ID] = t.ID;
  std::map<int64_t, std::set<std::string>> out;
  for (const Loco& l : locos) {
    const int64_t n = l.RailCom == "off" ? 0 : RcAdresse(l);
    if (n <= 0) continue;
    auto it = zugDerLok.find(l.ID);
    // Locomotives sharing a number share one set: with address 7 once in train "Z1" and once in no
    // train, out[7] holds "" and "Z1".
    out[n].insert(it == zugDerLok.end() ? std::string() : it->second);
  }
  return out;
}

std::optional<uint32_t> parseDecoderUID(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  // Only a lower-case "0x" is dropped; the X of "0X" fails the digit test below.
  if (t.starts_with("0x")) t.remove_prefix(2);
  if (t.empty()) return std::nullopt;
  // Leading zeros do not count against the 32 bits.
  while (t.size() > 8 && t.front() == '0') t.remove_prefix(1);
  // "0x000000001A" has been cut to "0000001A" by now and gives 26; nine significant digits would
  // not fit.
  if (t.size() > 8) return std::nullopt;
  uint32_t uid = 0;
  for (char c : t) {
    int ziffer;
    if (c >= '0' && c <= '9')
      ziffer = c - '0';
    else if (c >= 'a' && c <= 'f')
      ziffer = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      ziffer = c - 'A' + 10;
    else
      return std::nullopt;
    uid = uid << 4 | static_cast<uint32_t>(ziffer);
  }
  if (uid == 0) return std::nullopt;
  return uid;
}

std::optional<MfxConfigSnapshot> mfxKatalogBeiUIDWechsel(std::optional<MfxConfigSnapshot> katalog,
                                                         std::string_view alt,
                                                         std::string_view neu) {
  if (!katalog || !base::trimSpace(katalog->DecoderUID).empty()) return katalog;
  const std::optional<uint32_t> a = parseDecoderUID(alt);
  const std::optional<uint32_t> n = parseDecoderUID(neu);
  // Compared as numbers, "1a2b" and "0x1A2B" are the same decoder and nothing is stamped; from
  // "1a2b" to "3c" the catalogue gets "0x00001A2B".
  if (a && n && *a != *n) katalog->DecoderUID = base::sprintf("0x%08X", *a);
  return katalog;
}

}  // namespace talvor::project
