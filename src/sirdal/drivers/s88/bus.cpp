/*
 * Turns the controller's module list into BusModule records and fills them in with further
 * requests. scanEnrichVia leads: it fetches the list, parseModules decodes it, busseSetzen spreads
 * the modules over the two buses, and enrichVia asks for the names and identity of one module
 * after another. The option "type", set when a record is created, links the steps: enrichVia reads
 * it back and asks modules of type 0 for their name only. Failed requests after the list leave the
 * records with the values they had.
 */
#include "sirdal/drivers/s88/bus.h"

#include <cmath>

#include "base/format.h"
#include "base/text_trim.h"
#include "sirdal/drivers/s88/dekoder.h"
#include "sirdal/drivers/s88/einstellung.h"
#include "sirdal/drivers/s88/s88.h"

namespace talvor::sirdal::drivers::s88 {

namespace {

// The top bit is dropped, so 0x85 gives 5, but 255 is kept as it is and does not become 127.
int64_t adresseVon(uint8_t b) { return b == 255 ? 255 : b & 0x7F; }

std::string kindVon(int64_t typ) {
  switch (typ) {
    case 0x31:
      return "kanto-8";
    case 0x32:
      return "rilva-16";
    case 0x34:
      return "kanto-8p";
    default:
      return "s88";
  }
}

bool achtKanal(int64_t typ) { return typ == 0x31 || typ == 0x34; }

std::string hexBytes(std::span<const uint8_t> p) {
  std::string s;
  for (uint8_t b : p) {
    if (!s.empty()) s += ' ';
    s += base::sprintf("%02X", b);
  }
  return s;
}

}  // namespace

// Name and model both start as the model name for the type. Later steps may replace each on its
// own: the stored name goes into Name, the hardware version into "model".
driver::BusModule smartModule(int64_t adresse, int64_t typ) {
  driver::BusModule m;
  m.ID = std::to_string(adresse);
  m.Address = adresse;
  m.Bus = 1;
  m.Name = moduleModel(typ);
  m.Kind = kindVon(typ);
  m.Channels = kanaeleVonTyp(typ);
  m.Options["type"] = json::Value(typ);
  m.Options["model"] = json::Value(m.Name);
  m.Options["hasCurrent"] = json::Value(achtKanal(typ));
  m.Options["hasRailCom"] = json::Value(achtKanal(typ));
  return m;
}

// Type 0 marks the module as generic for enrichVia, which then skips the identity and channel name
// requests.
driver::BusModule genericModule(int64_t adresse, int64_t kanaele) {
  driver::BusModule m;
  m.ID = std::to_string(adresse);
  m.Address = adresse;
  m.Bus = 1;
  m.Name = base::sprintf("Generic%d", kanaele);
  m.Kind = "s88-generic";
  m.Channels = kanaele;
  m.Options["type"] = json::Value(int64_t{0});
  m.Options["model"] = json::Value(m.Name);
  m.Options["generic"] = json::Value(true);
  m.Options["hasCurrent"] = json::Value(false);
  m.Options["hasRailCom"] = json::Value(false);
  return m;
}

// Byte 0 is the length n of the descriptor block; a second block, parallel to it, holds the
// addresses of generic modules. For 04 85 31 00 00 00 00 07 00, descriptor 0x85 with type 0x31
// gives a smart module at address 5. The two zeros at positions 2 and 3 give a 16-channel generic
// module, whose address 7 stands at index 1 + 4 + 2 = 7.
std::vector<driver::BusModule> parseModules(std::span<const uint8_t> p) {
  std::vector<driver::BusModule> out;
  if (p.empty()) return out;
  const size_t n = p[0];
  const auto byte = [&](size_t i) -> std::optional<uint8_t> {
    if (i >= p.size()) return std::nullopt;
    return p[i];
  };
  size_t i = 0;  // descriptor position
  while (i < n && 1 + i < p.size()) {
    const uint8_t d = p[1 + i];
    if (d != 0) {
      out.push_back(smartModule(adresseVon(d), byte(2 + i).value_or(0)));
      i += 2;
      continue;
    }
    // A zero descriptor followed by another zero inside the block is one module of 16 channels and
    // uses both places; a lone zero has 8. An address missing from a short answer reads as 0.
    const bool sechzehn = i + 1 < n && byte(2 + i) == uint8_t{0};
    out.push_back(genericModule(adresseVon(byte(1 + n + i).value_or(0)), sechzehn ? 16 : 8));
    i += sechzehn ? 2 : 1;
  }
  return out;
}

// Bits set in flags tell applyModuleIdentity what was found: 0x04 a boot version, 0x08 a busCpu
// version, 0x20 that busCpu[0] is the hardware version, 0x10 a matching marker.
moduleIdentity decodeModuleIdentity(int64_t typ, std::span<const uint8_t> p) {
  moduleIdentity id;
  if (p.empty()) return id;
  const size_t l = p[0];
  // The data after the length byte is padded to an even count: length 3 needs 4 + 1 = 5 bytes in
  // all, length 10 needs 11. For length 3, index 4 is therefore still inside the answer.
  if (l < 1 || l > 10 || p.size() != ((l + 1) & ~size_t{1}) + 1) return id;
  const auto b = [&](size_t i) -> uint8_t { return i < p.size() ? p[i] : 0; };
  if (typ == 0x32) {
    if (l != 3) return id;
    if ((b(1) == 0x32 || b(1) == 0x72) && (b(2) == 1 || b(2) == 2)) {
      id.busCpu = {b(2), b(3), b(4)};
      id.flags = 0x29;
    } else if (b(1) < 0x10) {
      id.boot = {b(2), b(3)};
      id.flags = 0x04;
    }
    return id;
  }
  if (typ != 0x31 && typ != 0x34) return id;
  if (l == 6) {
    id.boot = {b(2), b(3)};
    id.flags = 0x04;
    return id;
  }
  if (l < 4) return id;
  // The first data byte must repeat the type, either plain or with 0x40 added, such as 0x31 or
  // 0x71.
  if (b(1) != typ && b(1) != typ + 0x40) return id;
  id.busCpu = {b(2), b(3), b(4)};
  id.flags = 0x09;
  if (l >= 5) id.marker = b(5);
  const uint8_t soll = typ == 0x31 ? 0x36 : 0x38;
  // Needs the full length, the 0x40 form and the marker belonging to the type. Bytes 6 and 10
  // enclose the trackCpu version and must agree: both 0x37 when it is present, both 0 when not.
  if (l == 10 && b(1) == typ + 0x40 && id.marker == soll &&
      ((b(6) == 0 && b(10) == 0) || (b(6) == 0x37 && b(10) == 0x37))) {
    id.flags |= 0x10;
    if (b(6) == 0x37 && (b(7) || b(8) || b(9))) {
      id.trackCpu = {b(7), b(8), b(9)};
      id.flags |= 0x02;
    }
  }
  return id;
}

// Three zero bytes mean no version and give an empty text, which callers test; 1, 2, 3 gives
// "v01.02.03".
std::string fwVersion(std::span<const uint8_t, 3> v) {
  if (!v[0] && !v[1] && !v[2]) return "";
  return base::sprintf("v%02d.%02d.%02d", v[0], v[1], v[2]);
}

void applyModuleIdentity(driver::BusModule& m, int64_t typ, std::span<const uint8_t> p) {
  const moduleIdentity id = decodeModuleIdentity(typ, p);
  // A module in its bootloader gets the boot version only; the return keeps the later steps from
  // adding anything else.
  if (id.flags & 0x04) {
    m.Options["firmware"] = json::Value("Bootloader");
    m.Options["bootVersion"] = json::Value(base::sprintf("%02d.%02d", id.boot[0], id.boot[1]));
    return;
  }
  if (!(id.flags & 0x08)) return;
  const std::string bus = fwVersion(id.busCpu);
  // For type 0x32 these bytes are not shown as firmware; the first of them serves as the hardware
  // version below.
  if (!bus.empty() && typ != 0x32) {
    m.Options["firmware"] = json::Value(bus);
    m.Options["busCpu"] = json::Value(bus);
  }
  const std::string gleis = fwVersion(id.trackCpu);
  if (!gleis.empty()) m.Options["trackCpu"] = json::Value(gleis);
  int64_t hw = 0;
  if (typ == 0x32 && (id.flags & 0x20) && (id.busCpu[0] == 1 || id.busCpu[0] == 2))
    hw = id.busCpu[0];
  else if ((id.flags & 0x10) &&
           ((typ == 0x31 && id.marker == 0x36) || (typ == 0x34 && id.marker == 0x38)))
    hw = 2;
  if (hw != 0) {
    m.Options["hwVersion"] = json::Value(hw);
    m.Options["model"] = json::Value(base::sprintf("%s V%d", moduleModel(typ), hw));
  } else {
    // With no hardware version recognised, the whole answer is kept as hex text, length byte
    // included.
    m.Options["infoRaw"] = json::Value(hexBytes(p));
  }
}

// Each record is a length byte and that many characters, one record per channel in order. With 3
// channels, 02 41 42 00 gives "AB" and two empty names. A record reaching past the end stops the
// reading, and the channels from there on stay empty.
std::vector<std::string> parseChannelNames(std::span<const uint8_t> p, int64_t kanaele) {
  std::vector<std::string> namen(static_cast<size_t>(std::max<int64_t>(kanaele, 0)));
  bool einer = false;
  size_t at = 0;
  for (size_t k = 0; k < namen.size() && at < p.size(); ++k) {
    const size_t l = p[at];
    if (at + 1 + l > p.size()) break;
    if (l > 0) einer = true;
    namen[k] = std::string(
        base::trimSpace(std::string_view(reinterpret_cast<const char*>(p.data() + at + 1), l)));
    at += 1 + l;
  }
  if (!einer) return {};
  return namen;
}

std::string cleanModuleName(std::span<const uint8_t> p) {
  if (p.empty() || p[0] == 0) return "";
  // The stated length is cut to the bytes present, so a short answer yields a shorter name.
  const size_t l = std::min<size_t>(p[0], p.size() - 1);
  std::string_view s(reinterpret_cast<const char*>(p.data() + 1), l);
  const auto weg = [](char c) { return c == 0 || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && weg(s.front())) s.remove_prefix(1);
  while (!s.empty() && weg(s.back())) s.remove_suffix(1);
  return std::string(base::trimSpace(s));
}

// `da` tells a stored 0 from a missing or unusable value, which both return 0.
int64_t ganzzahlOption(const driver::BusModule& m, const std::string& key, bool* da) {
  if (da) *da = false;
  auto it = m.Options.find(key);
  if (it == m.Options.end() || !it->second.isNumber()) return 0;
  const double v = it->second.asNumber();
  // NaN fails the first test and infinity the second. Up to 1e15 a double holds whole numbers
  // exactly, so the cast loses nothing.
  if (v != std::floor(v) || std::abs(v) > 1e15) return 0;
  if (da) *da = true;
  return static_cast<int64_t>(v);
}

// Goes by position in the list, not by address: with bus1 = 2, three modules get buses 1, 1 and 2.
// The list must therefore still be in the order the controller sent.
void busseSetzen(std::vector<driver::BusModule>& module, int64_t bus1) {
  for (size_t i = 0; i < module.size(); ++i)
    module[i].Bus = bus1 > 0 && static_cast<int64_t>(i) >= bus1 ? 2 : 1;
}

void enrichVia(const anfrageFn& f, std::vector<driver::BusModule>& module) {
  for (driver::BusModule& m : module) {
    const uint8_t a = static_cast<uint8_t>(m.Address);
    // A failed request or an empty name leaves the model name in place.
    if (base::Result<std::vector<uint8_t>> n = f(kCmdNameGet, {a}))
      if (std::string name = cleanModuleName(*n); !name.empty()) m.Name = std::move(name);
    const int64_t typ = ganzzahlOption(m, "type");
    if (typ == 0) continue;
    const std::vector<uint8_t> info{a, static_cast<uint8_t>(typ == 0x32 ? 0 : 1)};
    if (base::Result<std::vector<uint8_t>> i = f(kCmdModuleInfo, info))
      applyModuleIdentity(m, typ, *i);
    if (base::Result<std::vector<uint8_t>> c = f(kCmdChannelNameGet, {a})) {
      std::vector<std::string> namen = parseChannelNames(*c, m.Channels);
      // Without any stored channel name the option stays absent.
      if (!namen.empty()) {
        json::Value::Array liste;
        for (std::string& n : namen) liste.emplace_back(std::move(n));
        m.Options["channelNames"] = json::Value(std::move(liste));
      }
    }
  }
}

std::vector<driver::BusModule> scanEnrichVia(const anfrageFn& f, bool rescan,
                                             const std::function<void(base::Duration)>& pause) {
  base::Result<std::vector<uint8_t>> liste = base::fail("");
  // The answer to the first request is ignored; the list is taken from the second one, sent after
  // the pause.
  if (rescan) {
    (void)f(kCmdBusModules, {1});
    pause(kRescanPause);
    liste = f(kCmdBusModules, {1});
  } else {
    liste = f(kCmdBusModules, {});
  }
  if (!liste) return {};
  std::vector<driver::BusModule> module = parseModules(*liste);
  if (module.empty()) return module;
  // If the configuration cannot be read or gives no length for bus 1, the modules stay on bus 1,
  // where they were created.
  if (base::Result<std::vector<uint8_t>> c = f(kCmdDevCfgGet, {}))
    if (base::Result<deviceConfig> cfg = parseDeviceConfig(*c); cfg && cfg->Bus1Length > 0)
      busseSetzen(module, cfg->Bus1Length);
  enrichVia(f, module);
  return module;
}

}  // namespace talvor::sirdal::drivers::s88
