#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "dravo/packet.h"
#include "sirdal/drivers/pravik/pravik.h"

namespace talvor::sirdal::drivers::pravik {

namespace {

uint8_t hi(int64_t v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }
uint8_t lo(int64_t v) { return static_cast<uint8_t>(v & 0xFF); }

constexpr size_t kNamenJeAnfrage = 32;
constexpr size_t kKnotenNameMax = 16;
constexpr size_t kModulNameMax = 8;

std::vector<std::string> teilen(const std::string& s, char sep) {
  std::vector<std::string> aus{""};
  for (char c : s) {
    if (c == sep) {
      aus.emplace_back();
    } else {
      aus.back() += c;
    }
  }
  return aus;
}

}  // namespace

std::vector<uint8_t> latin1(std::string_view text, size_t max) {
  std::vector<uint8_t> aus;
  while (!text.empty() && aus.size() < max) {
    const base::DecodedRune r = base::decodeRune(text);
    text.remove_prefix(r.size);
    aus.push_back(r.rune <= 255 ? static_cast<uint8_t>(r.rune) : '?');
  }
  return aus;
}

std::string latin1Lesen(std::span<const uint8_t> bytes) {
  std::string aus;
  for (uint8_t b : bytes) {
    if (b < 32) continue;
    base::appendRune(aus, b);
  }
  return std::string(base::trimSpace(aus));
}

std::vector<uint8_t> busBytes(const std::vector<std::string>& arten) {
  static const std::map<std::string, std::vector<uint8_t>, std::less<>> kodes{
      {"Nolva-4DC", {0xC0}},
      {"Nolva-4AC", {0x90}},
      {"Nolva-4ACP", {0xE0}},
      {"Nolva-2FS", {0xA0}},
      {"Lumra-4", {0x81}},
      {"Sekta-2FSM", {0x82}},
      {"Lumra-WS28", {0x83}},
      {"Sekta-16FL", {0x00, 0x80}},
      {"Sekta-32FL50", {0x04, 0x00, 0x00, 0x80}},
      {"Sekta-32FL150", {0x00, 0x00, 0x00, 0x80}},
  };
  std::vector<uint8_t> aus;
  for (const std::string& a : arten) {
    auto it = kodes.find(a);
    if (it == kodes.end()) {
      aus.push_back(0x80);
    } else {
      aus.insert(aus.end(), it->second.begin(), it->second.end());
    }
  }
  return aus;
}

base::Result<std::vector<driver::PravikCommand>> Driver::CommandCatalog(const driver::Ctx&,
                                                                        driver::Device dev) {
  base::Result<std::vector<uint8_t>> a =
      requestViaOpts(kCmdKatalog, {}, kKatalogFrist, kVersuche, dev);
  if (!a) return base::fail(a.error());
  if (a->empty()) return base::fail("CommandList: leere Antwort");
  std::vector<driver::PravikCommand> aus;
  const size_t n = (*a)[0];
  for (size_t i = 0; i < n && a->size() >= 4 * i + 5; ++i) {
    driver::PravikCommand c;
    c.Nr = (*a)[1 + 4 * i];
    c.Aspects = (*a)[2 + 4 * i];
    c.Outputs = (*a)[3 + 4 * i];
    c.Category = (*a)[4 + 4 * i];
    base::Result<std::vector<uint8_t>> t =
        anfrage(kCmdKatalogName, {static_cast<uint8_t>(c.Nr)}, dev);
    if (!t || t->empty()) {
      c.Name = base::sprintf("Kommando %d", c.Nr);
    } else {
      const size_t l = std::min<size_t>((*t)[0], t->size() - 1);
      std::vector<std::string> teile =
          teilen(std::string(t->begin() + 1, t->begin() + 1 + static_cast<std::ptrdiff_t>(l)), '|');
      c.Name = teile.empty() ? "" : teile[0];
      if (teile.size() >= 2) c.Colors.assign(teile.begin() + 1, teile.end());
    }
    aus.push_back(std::move(c));
  }
  return aus;
}

base::Result<std::vector<driver::PravikNode>> Driver::NodeConfig(const driver::Ctx&,
                                                                 driver::Device dev) {
  base::Result<std::vector<uint8_t>> a = anfrage(kCmdKnoten, {}, dev);
  if (!a) return base::fail(a.error());
  if (a->size() < 2) return base::fail("NodeConfig: Antwort zu kurz");
  const int64_t standard = (*a)[0];
  size_t c = (*a)[1];
  if (c == 0 && a->size() == 2 + 4 * 256) c = 256;
  if (a->size() < 2 + 4 * c)
    return base::fail(
        base::sprintf("NodeConfig: Antwort abgeschnitten (%d Bytes für %d Knoten)", a->size(), c));
  std::vector<driver::PravikNode> aus;
  for (size_t i = 0; i < c; ++i) {
    const uint8_t* e = a->data() + 2 + 4 * i;
    if (e[2] == 0) continue;
    driver::PravikNode k;
    k.Address = static_cast<int64_t>(i);
    k.Output = e[0] * 256 + e[1];
    k.Bus = k.Output < 100 ? 1 : 2;
    k.Command = e[2];
    k.DelayRaw = e[3];
    k.DelayMs = 20 * (e[3] ? e[3] : standard);
    aus.push_back(std::move(k));
  }
  return aus;
}

base::Result<std::map<int64_t, std::string>> Driver::NodeNames(const driver::Ctx&,
                                                               driver::Device dev,
                                                               std::vector<int64_t> adressen) {
  std::map<int64_t, std::string> aus;
  for (size_t start = 0; start < adressen.size(); start += kNamenJeAnfrage) {
    const size_t n = std::min(kNamenJeAnfrage, adressen.size() - start);
    std::vector<uint8_t> p{static_cast<uint8_t>(n)};
    for (size_t k = 0; k < n; ++k) p.push_back(static_cast<uint8_t>(adressen[start + k]));
    base::Result<std::vector<uint8_t>> a = anfrage(kCmdKnotenNamen, std::move(p), dev);
    if (!a || a->empty()) continue;
    const size_t anzahl = (*a)[0];
    size_t pos = 1;
    for (size_t k = 0; k < anzahl && k < n && pos < a->size(); ++k) {
      const size_t l = (*a)[pos++];
      if (pos + l > a->size()) break;
      std::string name = latin1Lesen(std::span<const uint8_t>(a->data() + pos, l));
      pos += l;
      if (!name.empty()) aus[adressen[start + k]] = std::move(name);
    }
  }
  return aus;
}

base::Result<std::vector<int64_t>> Driver::NodeStatus(const driver::Ctx&, driver::Device dev) {
  base::Result<std::vector<uint8_t>> a = anfrage(kCmdZustaende, {}, dev);
  if (!a) return base::fail(a.error());
  if (a->empty()) return base::fail("NodeStatus: leere Antwort");
  size_t c = (*a)[0];
  if (c == 0 && a->size() == 257) c = 256;
  if (a->size() < c + 1)
    return base::fail(
        base::sprintf("NodeStatus: Antwort abgeschnitten (%d von %d Zuständen)", a->size() - 1, c));
  return std::vector<int64_t>(a->begin() + 1, a->begin() + 1 + static_cast<std::ptrdiff_t>(c));
}

base::Result<void> Driver::SetNode(const driver::Ctx&, driver::Device dev, int64_t adresse,
                                   int64_t zustand) {
  if (adresse < 0 || adresse > 255)
    return base::fail(base::sprintf("ungültige Knoten-Adresse %d (0..255)", adresse));
  if (zustand < 0 || zustand > 15)
    return base::fail(base::sprintf("ungültiger Zustand %d (0..15)", zustand));
  base::Result<std::vector<uint8_t>> a =
      anfrage(kCmdSchalten, {1, static_cast<uint8_t>(adresse), static_cast<uint8_t>(zustand)}, dev);
  if (!a) return base::fail(a.error());
  return {};
}

base::Result<std::vector<int64_t>> Driver::OutputLevels(const driver::Ctx&, driver::Device dev,
                                                        int64_t erster, int64_t anzahl) {
  base::Result<std::vector<uint8_t>> a =
      anfrage(kCmdPegel, {hi(erster), lo(erster), static_cast<uint8_t>(anzahl)}, dev);
  if (!a) return base::fail(a.error());
  if (a->size() < 2) return base::fail("OutputLevels: Antwort zu kurz");
  std::vector<int64_t> aus(static_cast<size_t>(std::max<int64_t>(anzahl, 0)), 160);
  const int64_t zahl = (*a)[0] * 256 + (*a)[1];
  const int64_t ab = zahl == anzahl ? 2 : erster + 2;
  for (size_t i = 0; i < aus.size(); ++i) {
    const int64_t pos = ab + static_cast<int64_t>(i);
    if (pos < 0 || pos >= static_cast<int64_t>(a->size())) break;
    aus[i] = (*a)[static_cast<size_t>(pos)];
  }
  return aus;
}

base::Result<void> Driver::SetNodeConfig(const driver::Ctx&, driver::Device dev, int64_t ausgang,
                                         int64_t kommando, int64_t delayRaw, int64_t adresse) {
  if (adresse < 0 || adresse > 255 || ausgang < 0 || ausgang > 65535)
    return base::fail(
        base::sprintf("ungültiger Knoten (Adresse %d, Ausgang %d)", adresse, ausgang));
  const auto& g = dravo::kWriteGuard;
  base::Result<std::vector<uint8_t>> a = anfrage(
      kCmdKnotenSchreiben,
      {g[0], g[1], 1, hi(ausgang), lo(ausgang), lo(kommando), lo(delayRaw), lo(adresse)}, dev);
  if (!a) return base::fail(a.error());
  return {};
}

base::Result<void> Driver::SetNodeName(const driver::Ctx&, driver::Device dev, int64_t adresse,
                                       std::string name) {
  std::vector<uint8_t> b = latin1(name, kKnotenNameMax);
  std::vector<uint8_t> p{lo(adresse), static_cast<uint8_t>(b.size())};
  p.insert(p.end(), b.begin(), b.end());
  base::Result<std::vector<uint8_t>> a = anfrage(kCmdKnotenName, std::move(p), dev);
  if (!a) return base::fail(a.error());
  return {};
}

base::Result<void> Driver::SetOperatorName(const driver::Ctx&, driver::Device dev, int64_t bus,
                                           int64_t modul, std::string name) {
  const int64_t index = modul + NamenAb(dev, bus) - 1;
  if (modul < 1 || index > 255)
    return base::fail(base::sprintf("ungültige Modul-Nummer %d", modul));
  std::vector<uint8_t> b = latin1(name, kModulNameMax);
  std::vector<uint8_t> p{lo(bus), lo(index), static_cast<uint8_t>(b.size())};
  p.insert(p.end(), b.begin(), b.end());
  base::Result<std::vector<uint8_t>> a = anfrage(kCmdModulName, std::move(p), dev);
  if (!a) return base::fail(a.error());
  return {};
}

base::Result<void> Driver::BusSet(const driver::Ctx&, driver::Device dev, int64_t bus,
                                  int64_t laenge, std::vector<std::string> arten) {
  std::vector<uint8_t> b = busBytes(arten);
  if (static_cast<int64_t>(b.size()) > laenge)
    return base::fail(
        base::sprintf("BusSet: Bestückung (%d Byte) überschreitet Buslänge %d", b.size(), laenge));
  const auto& g = dravo::kWriteGuard;
  std::vector<uint8_t> p{g[0], g[1], lo(bus), lo(laenge)};
  p.insert(p.end(), b.begin(), b.end());
  p.resize(4 + static_cast<size_t>(laenge), 0);
  base::Result<std::vector<uint8_t>> a =
      requestViaOpts(kCmdBusSet, std::move(p), kBusSetFrist, 1, dev);
  if (!a) return base::fail(a.error());
  return {};
}

}  // namespace talvor::sirdal::drivers::pravik
