/*
 * Turns the station's occupancy records from R-Bus, LocoNet and CAN into feedback events, and
 * describes the modules behind them. The device options are first read into a busWahl, which fixes
 * the buses and address ranges used everywhere else. melderBild keeps the last known state, folds
 * each record into it and reports only differences, while erstbild reports the whole configured
 * state at once. Module numbers share one space, with LocoNet and CAN shifted by their own
 * offsets, and events, inventory and bus lookup must agree on these. Addresses out of range and
 * unknown types are collected during folding and later become hint entries.
 */
#include "sirdal/drivers/z21/melder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/format.h"
#include "base/strings.h"
#include "sirdal/drivers/z21/nachrichten.h"

namespace talvor::sirdal::drivers::z21 {

namespace {

// None for a missing key, a value that is no number, or a non-finite one. Fractions are cut
// towards zero, so 2.9 gives 2. The clamp to ±1e15 comes before the cast, because converting a
// double beyond the int64 range is undefined.
std::optional<int64_t> ganzzahl(const json::Value& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (!v || !v->isNumber()) return std::nullopt;
  const double d = std::trunc(v->asNumber());
  if (!std::isfinite(d)) return std::nullopt;
  if (d > 1e15) return int64_t{1000000000000000};
  if (d < -1e15) return int64_t{-1000000000000000};
  return static_cast<int64_t>(d);
}

bool schalter(const json::Value& o, std::string_view key, bool standard) {
  const json::Value* v = o.find(key);
  return v && v->isBool() ? v->asBool() : standard;
}

// Only a missing value takes the default. Zero and negative values become 1 and large ones the
// maximum: with default 20 and maximum 20, an entry of 0 gives 1 and 50 gives 20.
int64_t begrenzt(std::optional<int64_t> v, int64_t standard, int64_t max) {
  const int64_t x = v.value_or(standard);
  return x <= 0 ? 1 : std::min(x, max);
}

constexpr uint16_t kHeaderLocoNetMelder = 0x00A4;
constexpr uint16_t kHeaderCANMelder = 0x00C4;

// The low 14 bits hold the locomotive address, and the top two are left for the direction that
// canEreignis reads. Address 0 marks an empty slot.
bool adresseBelegt(uint16_t wort) { return (wort & 0x3FFF) != 0; }

}  // namespace

uint32_t busWahl::flags() const {
  return (rbusAn ? kFlagRBus : 0) | (locoNetAn ? kFlagLocoNetMelder : 0) |
         (canAn ? kFlagCANMelder : 0);
}

busWahl busseLesen(const json::Value& o) {
  busWahl w;
  w.rbusAn = schalter(o, "z21RBusAn", true);
  w.rbusModule = begrenzt(ganzzahl(o, "z21RBusModule"), 20, 20);
  w.locoNetAn = schalter(o, "z21LocoNetAn", false);
  w.locoNetVon = begrenzt(ganzzahl(o, "z21LocoNetVon"), 1, 4096);
  w.locoNetBis = begrenzt(ganzzahl(o, "z21LocoNetBis"), 64, 4096);
  const int64_t report = ganzzahl(o, "z21LocoNetReport").value_or(0);
  // Unlike the other numbers, a value outside the range is not pulled to the nearest limit but
  // falls back to 0.
  w.locoNetReport = report < 0 || report > kReportMax ? 0 : report;
  w.canAn = schalter(o, "z21CanAn", false);
  w.canModule = begrenzt(ganzzahl(o, "z21CanModule"), 8, 255);
  // The swap must come first, so that the width below is never negative. The range is then cut to
  // 512 addresses from its lower end: 1 to 4096 becomes 1 to 512. This bounds the inventory and
  // the events of erstbild.
  if (w.locoNetBis < w.locoNetVon) std::swap(w.locoNetVon, w.locoNetBis);
  if (w.locoNetBis - w.locoNetVon + 1 > 512) w.locoNetBis = w.locoNetVon + 511;
  return w;
}

// Byte i is module i + 1 and bit k is channel k + 1. If byte 2 goes from 0x01 to 0x05, only bit 2
// differs, which gives one event: module 3, channel 3, occupied. With alle set, the old state is
// ignored and every channel is reported.
std::vector<driver::FeedbackEvent> rbusEreignisse(const std::string& quelle,
                                                  const std::array<uint8_t, 20>& alt,
                                                  const std::array<uint8_t, 20>& neu,
                                                  int64_t count, bool alle, base::Time t) {
  std::vector<driver::FeedbackEvent> out;
  const int64_t n = std::clamp<int64_t>(count, 0, 20);
  for (int64_t i = 0; i < n; ++i) {
    if (!alle && alt[i] == neu[i]) continue;
    for (int k = 0; k < 8; ++k) {
      const bool bitNeu = (neu[i] >> k) & 1;
      if (!alle && bitNeu == static_cast<bool>((alt[i] >> k) & 1)) continue;
      driver::FeedbackEvent e;
      e.SourceID = quelle;
      e.ModuleID = std::to_string(i + 1);
      e.Channel = k + 1;
      e.Occupied = bitNeu;
      e.At = t;
      out.push_back(std::move(e));
    }
  }
  return out;
}

// A record of a bus that is switched off changes nothing, not even the sets behind the hints.
std::vector<driver::FeedbackEvent> melderBild::falte(uint16_t header, ByteView d, base::Time t) {
  if (header == kHeaderRMBus && w.rbusAn) {
    // The first byte picks the group and ten module bytes follow: group 0 fills modules 1 to 10,
    // group 1 modules 11 to 20. The other group keeps its state, because neu starts as a copy.
    if (d.size() != 11 || d[0] > 1) return {};
    std::array<uint8_t, 20> neu = rbus;
    std::copy(d.begin() + 1, d.end(), neu.begin() + d[0] * 10);
    // The comparison needs the old state, so rbus is replaced only afterwards. All twenty bytes
    // are stored, though only the configured modules give events.
    std::vector<driver::FeedbackEvent> e = rbusEreignisse(quelle, rbus, neu, w.rbusModule, false, t);
    rbus = neu;
    return e;
  }
  if (header == kHeaderLocoNetMelder && w.locoNetAn) return falteLocoNet(d, t);
  if (header == kHeaderCANMelder && w.canAn) return falteCAN(d, t);
  return {};
}

std::vector<driver::FeedbackEvent> melderBild::falteLocoNet(ByteView d, base::Time t) {
  if (d.size() < 3) return {};
  const uint8_t typ = d[0];
  const int64_t adresse = le16(d, 1);
  if ((typ == 0x01 || typ == 0x11) && d.size() >= 4 && d[3] <= 1) {
    const bool belegt = d[3] == 1;
    // An address outside the configured range is only remembered for the hint and gives no event,
    // since the inventory has no module for it.
    if (adresse < w.locoNetVon || adresse > w.locoNetBis) {
      fremdLN.insert(adresse);
      return {};
    }
    // An address not heard of before counts as free. A first "free" report therefore gives no
    // event and no entry, which matches what erstbild shows for it.
    auto it = loconet.find(adresse);
    const bool alt = it != loconet.end() && it->second;
    if (alt == belegt) return {};
    loconet[adresse] = belegt;
    driver::FeedbackEvent e;
    e.SourceID = quelle;
    e.ModuleID = std::to_string(adresse >= 1 && adresse <= 4096 ? kModulLocoNet + adresse : 0);
    e.Channel = 1;
    e.Occupied = belegt;
    e.At = t;
    return {std::move(e)};
  }
  // Types 1 to 3 and 0x10 to 0x12 are passed over in silence, including an occupancy record whose
  // state byte is neither 0 nor 1. Other types are kept for the hint.
  if ((typ == 0 || typ > 3) && typ != 0x10 && typ != 0x11 && typ != 0x12) typenLN.insert(typ);
  return {};
}

std::vector<driver::FeedbackEvent> melderBild::falteCAN(ByteView d, base::Time t) {
  std::optional<CANMelder> m = LiesCANMelder(d);
  if (!m) return {};
  // Type 0x01 carries the occupancy state, and types 0x11 to 0x1F each carry two locomotive words.
  // Others are kept for the hint.
  if (m->Typ != 0x01 && (m->Typ < 0x11 || m->Typ > 0x1F)) {
    typenCAN.insert(m->Typ);
    return {};
  }
  if (m->Port >= 8) return {};
  const int64_t modul = m->Adresse;
  if (modul < 1 || modul > 255 || modul > w.canModule) {
    fremdCAN.insert(modul);
    return {};
  }
  nids[modul] = m->NId;
  // The reference creates the entry if needed and is changed in place, so the copy below is what
  // tells at the end whether anything changed.
  canEingang& e = can[{modul, m->Port}];
  const canEingang vorher = e;
  if (m->Typ == 0x01) {
    switch (m->Wert1) {
      case 0x0000:
      case 0x0100: e.belegt = false; e.ueberlast = false; break;
      case 0x1000:
      case 0x1100: e.belegt = true; e.ueberlast = false; break;
      case 0x1201:
      case 0x1202:
      case 0x1203: e.belegt = true; e.ueberlast = true; break;
      default: return {};
    }
    // A free section holds no locomotive, so the address list is emptied with it.
    if (!e.belegt) e.loks.fill(0);
  } else {
    // Each type has its own pair of slots: 0x11 fills 0 and 1, 0x12 fills 2 and 3. Type 0x11
    // starts the list anew, so locomotives from a longer earlier list do not linger.
    const size_t i = m->Typ - 0x11;
    if (m->Typ == 0x11) e.loks.fill(0);
    e.loks[2 * i] = m->Wert1;
    e.loks[2 * i + 1] = m->Wert2;
    bool leer = false;
    // The list ends at its first empty slot, and everything behind it is cleared. A 0x12 record
    // that arrives while slot 0 or 1 is empty therefore leaves nothing behind. canEreignis stops
    // at the same place.
    for (uint16_t& wort : e.loks) {
      if (!adresseBelegt(wort)) leer = true;
      if (leer) wort = 0;
    }
  }
  // Repeated records with the same content end here without an event.
  if (e == vorher) return {};
  return {canEreignis(modul, m->Port, t)};
}

driver::FeedbackEvent melderBild::canEreignis(int64_t modul, int64_t port, base::Time t) const {
  driver::FeedbackEvent e;
  e.SourceID = quelle;
  const bool gueltig = modul >= 1 && modul <= 255 && port >= 0 && port <= 7;
  e.ModuleID = std::to_string(gueltig ? kModulCAN + modul : 0);
  e.Channel = gueltig ? port + 1 : 0;
  e.RailCom = json::List<int64_t>::makeEmpty();
  e.RailComDirs = json::List<int64_t>::makeEmpty();
  e.At = t;
  // A port that has not reported yet gives an event with empty address lists, which lets erstbild
  // cover the whole configured range.
  auto it = can.find({modul, port});
  if (it == can.end()) return e;
  e.Occupied = it->second.belegt;
  e.Short = it->second.ueberlast;
  // RailComDirs is matched to RailCom by position. After the first address without a direction no
  // further ones are added, otherwise they would slide to the wrong address. The word 0x8003 gives
  // address 3 with direction 0, 0xC003 address 3 with direction 1, and 0x0003 address 3 without
  // one.
  bool richtungen = true;
  for (uint16_t wort : it->second.loks) {
    if (!adresseBelegt(wort)) break;
    e.RailCom.push_back(wort & 0x3FFF);
    const int oben = wort >> 14;
    if (richtungen && (oben == 2 || oben == 3)) {
      e.RailComDirs.push_back(oben == 2 ? 0 : 1);
    } else {
      richtungen = false;
    }
  }
  return e;
}

// Covers every configured channel, including those never heard of, which are reported as free. The
// empty array passed as the old R-Bus state has no effect, because alle is true.
std::vector<driver::FeedbackEvent> melderBild::erstbild(base::Time t) const {
  std::vector<driver::FeedbackEvent> out;
  if (w.rbusAn) out = rbusEreignisse(quelle, {}, rbus, w.rbusModule, true, t);
  if (w.locoNetAn) {
    for (int64_t a = w.locoNetVon; a <= w.locoNetBis; ++a) {
      driver::FeedbackEvent e;
      e.SourceID = quelle;
      e.ModuleID = std::to_string(kModulLocoNet + a);
      e.Channel = 1;
      auto it = loconet.find(a);
      e.Occupied = it != loconet.end() && it->second;
      e.At = t;
      out.push_back(std::move(e));
    }
  }
  if (w.canAn)
    for (int64_t m = 1; m <= w.canModule; ++m)
      for (int64_t p = 0; p < 8; ++p) out.push_back(canEreignis(m, p, t));
  return out;
}

// The number alone decides the bus, by the same offsets that the events use for ModuleID. A number
// in none of the ranges keeps the general fields but gets no bus, name or model text.
driver::BusModule meldermodul(int64_t nr, const std::map<int64_t, uint16_t>& nids) {
  driver::BusModule m;
  m.ID = std::to_string(nr);
  m.Address = nr;
  m.Kind = "feedback";
  m.Channels = 8;
  std::string model;
  if (nr >= 1 && nr <= 20) {
    m.Bus = 1;
    m.Name = base::sprintf("Z21 R-Bus %d", nr);
    model = "R-Bus-Rückmelder";
  } else if (nr > kModulLocoNet && nr <= kModulLocoNet + 4096) {
    m.Bus = 2;
    m.Name = base::sprintf("LocoNet %d", nr - kModulLocoNet);
    m.Channels = 1;
    model = "LocoNet";
  } else if (nr > kModulCAN && nr <= kModulCAN + 255) {
    m.Bus = 3;
    // The NId is known only after the module's first accepted record, so the name can change from
    // "CAN 3" to one with the NId added.
    auto it = nids.find(nr - kModulCAN);
    m.Name = it == nids.end() ? base::sprintf("CAN %d", nr - kModulCAN)
                              : base::sprintf("CAN %d (NId %04X)", nr - kModulCAN, it->second);
    model = "Roco 10808";
  }
  json::Map<std::string, json::Value> o = json::Map<std::string, json::Value>::makeEmpty();
  o["type"] = json::Value(0);
  o["generic"] = json::Value(true);
  o["hasCurrent"] = json::Value(false);
  o["hasRailCom"] = json::Value(m.Bus == 3);
  o["model"] = json::Value(model);
  m.Options = std::move(o);
  return m;
}

// Runs through the same buses and ranges as erstbild, so each module listed here also has its
// events in the first picture.
std::vector<driver::BusModule> inventar(const busWahl& w, const std::map<int64_t, uint16_t>& nids) {
  std::vector<driver::BusModule> out;
  if (w.rbusAn)
    for (int64_t i = 1; i <= w.rbusModule; ++i) out.push_back(meldermodul(i, nids));
  if (w.locoNetAn)
    for (int64_t a = w.locoNetVon; a <= w.locoNetBis; ++a)
      out.push_back(meldermodul(kModulLocoNet + a, nids));
  if (w.canAn)
    for (int64_t m = 1; m <= w.canModule; ++m) out.push_back(meldermodul(kModulCAN + m, nids));
  return out;
}

namespace {

// Hints travel as modules so that they appear in the same list. They all share the ID "0", which
// no real module has, as those start at 1.
driver::BusModule hinweisModul(int64_t bus, std::string titel, const std::string& text) {
  driver::BusModule m;
  m.ID = "0";
  m.Bus = bus;
  m.Name = std::move(titel);
  m.Kind = "feedback";
  json::Map<std::string, json::Value> o = json::Map<std::string, json::Value>::makeEmpty();
  o["type"] = json::Value(0);
  o["generic"] = json::Value(true);
  o["hasCurrent"] = json::Value(false);
  o["hasRailCom"] = json::Value(false);
  o["model"] = json::Value(text);
  o["hinweis"] = json::Value(text);
  m.Options = std::move(o);
  return m;
}

// "1.43" gives 143, and 0 stands for text that cannot be read. The minor part is taken as a whole
// number, so "1.5" gives 105, not 150. A second dot makes the text unreadable, and the limit of
// nine digits keeps the sum well inside int64.
int64_t firmwareNummer(std::string_view text) {
  const size_t punkt = text.find('.');
  if (punkt == std::string_view::npos || punkt == 0 || punkt + 1 >= text.size()) return 0;
  const auto zahl = [](std::string_view s) -> std::optional<int64_t> {
    if (s.empty() || s.size() > 9) return std::nullopt;
    int64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  std::optional<int64_t> a = zahl(text.substr(0, punkt));
  std::optional<int64_t> b = zahl(text.substr(punkt + 1));
  if (!a || !b) return 0;
  return *a * 100 + *b;
}

}  // namespace

std::vector<driver::BusModule> hinweise(const melderBild& b, std::string_view firmware) {
  std::vector<driver::BusModule> out;
  const int64_t fw = firmwareNummer(firmware);
  const std::string fwText(firmware);
  // An unreadable firmware counts as 0 and gives no hint, hence the lower limit of 1. The upper
  // limit of 121 is the last number below 1.22, and 129 further down is the last below 1.30.
  if (b.w.locoNetAn && fw >= 1 && fw <= 121)
    out.push_back(hinweisModul(
        2, "LocoNet: Firmware zu alt",
        base::sprintf("LocoNet-Rückmelder gibt die Z21 erst ab Firmware %s weiter — diese hat %s",
                      base::sprintf("%d.%02d", 1, 22), fwText)));
  if (b.w.canAn && fw >= 1 && fw <= 129)
    out.push_back(hinweisModul(
        3, "CAN: Firmware zu alt",
        base::sprintf("CAN-Belegtmelder gibt die Z21 erst ab Firmware %s weiter — diese hat %s",
                      base::sprintf("%d.%02d", 1, 30), fwText)));
  if (!b.fremdLN.empty())
    out.push_back(hinweisModul(
        2, "LocoNet: Rückmelder außerhalb des Bereichs",
        base::sprintf("LocoNet meldet Rückmelder außerhalb von %d–%d: %s — Bereich im Reiter "
                      "„Busse“ anpassen",
                      b.w.locoNetVon, b.w.locoNetBis, zahlenListe(b.fremdLN))));
  if (!b.fremdCAN.empty())
    out.push_back(hinweisModul(
        3, "CAN: Module außerhalb des Bereichs",
        base::sprintf("CAN meldet Module außerhalb von 1–%d: %s — Zahl der Module im Reiter "
                      "„Busse“ erhöhen",
                      b.w.canModule, zahlenListe(b.fremdCAN))));
  const auto typen = [&](int64_t bus, const std::set<int64_t>& t) {
    if (t.empty()) return;
    const std::string name(BusName(bus));
    out.push_back(hinweisModul(
        bus, name + ": unbekannte Meldungen",
        base::sprintf("%s meldet Typen, die der Sirdal nicht kennt: %s", name, typenListe(t))));
  };
  typen(2, b.typenLN);
  typen(3, b.typenCAN);
  // The unknown-type hints are added after those of both buses, so sorting brings each bus
  // together. It has to be stable to keep the order within a bus: firmware, range, types.
  std::stable_sort(out.begin(), out.end(), [](const driver::BusModule& x,
                                              const driver::BusModule& y) { return x.Bus < y.Bus; });
  return out;
}

// Runs of three or more numbers are shortened to a range, while pairs stay separate: 1, 2, 3, 5,
// 6, 9 becomes "1–3, 5, 6, 9". The set delivers the numbers sorted and without duplicates, which
// the search for runs relies on.
std::string zahlenListe(const std::set<int64_t>& zahlen) {
  std::vector<std::string> teile;
  const std::vector<int64_t> z(zahlen.begin(), zahlen.end());
  for (size_t i = 0; i < z.size();) {
    size_t j = i;
    while (j + 1 < z.size() && z[j + 1] == z[j] + 1) ++j;
    // The limit is checked only before a new run, so a pair that starts at seven parts still goes
    // in whole and makes nine before the ellipsis.
    if (teile.size() >= 8) {
      teile.push_back("…");
      break;
    }
    if (j - i >= 2) {
      teile.push_back(base::sprintf("%d–%d", z[i], z[j]));
    } else {
      for (size_t k = i; k <= j; ++k) teile.push_back(std::to_string(z[k]));
    }
    i = j + 1;
  }
  return base::join(teile, ", ");
}

std::string typenListe(const std::set<int64_t>& typen) {
  std::vector<std::string> teile;
  for (int64_t t : typen) teile.push_back(base::sprintf("0x%02X", t));
  return base::join(teile, ", ");
}

Bytes AnfrageLocoNetMelder() {
  const uint8_t d[3] = {0x80, 0x00, 0x00};
  return BaueDatensatz(kHeaderLocoNetMelder, d);
}

Bytes AnfrageCANMelder() {
  const uint8_t d[3] = {0x00, 0x00, 0xD0};
  return BaueDatensatz(kHeaderCANMelder, d);
}

// Finds the bus from the module number and tells whether the settings cover it. A LocoNet address
// 70 with a range of 1 to 64 still gives the LocoNet entry with its limits, but not as covered; a
// bus that is off covers nothing. None means that the number or channel fits no bus, for example
// channel 2 on LocoNet, where a module has only one.
std::optional<driver::MelderBusInfo> MelderBus(int64_t modul, int64_t kanal,
                                               const driver::Device& dev) {
  const busWahl w = busseLesen(*dev.Options);
  const auto info = [](std::string bus, bool an, int64_t nummer, int64_t von, int64_t bis) {
    return driver::MelderBusInfo{std::move(bus), an, an && nummer >= von && nummer <= bis, von,
                                 bis};
  };
  if (modul >= 1 && modul <= 20 && kanal >= 1 && kanal <= 8)
    return info("R-Bus", w.rbusAn, modul, 1, w.rbusModule);
  if (modul > kModulLocoNet && modul <= kModulLocoNet + 4096 && kanal == 1)
    return info("LocoNet", w.locoNetAn, modul - kModulLocoNet, w.locoNetVon, w.locoNetBis);
  if (modul > kModulCAN && modul <= kModulCAN + 255 && kanal >= 1 && kanal <= 8)
    return info("CAN", w.canAn, modul - kModulCAN, 1, w.canModule);
  return std::nullopt;
}

}  // namespace talvor::sirdal::drivers::z21
