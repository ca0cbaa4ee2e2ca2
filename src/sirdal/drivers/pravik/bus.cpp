#include <map>

#include "base/format.h"
#include "sirdal/drivers/pravik/pravik.h"

namespace talvor::sirdal::drivers::pravik {

namespace {

const std::map<uint8_t, boardKind>& boardKinds() {
  static const std::map<uint8_t, boardKind> k{
      {0xC0, {"Nolva-4DC", 8}},  {0x90, {"Nolva-4AC", 8}}, {0xE0, {"Nolva-4ACP", 8}},
      {0xA0, {"Nolva-2FS", 8}},  {0x81, {"Lumra-4", 8}},   {0x82, {"Sekta-2FSM", 8}},
      {0x83, {"Lumra-WS28", 8}},
  };
  return k;
}

std::string namenSchluessel(const driver::Device& dev, int64_t bus) {
  return base::sprintf("%s|%d", dev.Host, bus);
}

// The text of a length-prefixed answer: min(L, rest) bytes after the length byte.
std::string laengenText(const std::vector<uint8_t>& a) {
  if (a.empty()) return "";
  const size_t n = std::min<size_t>(a[0], a.size() - 1);
  return std::string(a.begin() + 1, a.begin() + 1 + static_cast<std::ptrdiff_t>(n));
}

}  // namespace

std::vector<driver::BusModule> parseBusBlock(int64_t bus, std::span<const uint8_t> t) {
  std::vector<driver::BusModule> aus;
  for (size_t j = 0; j < t.size(); ++j) {
    const uint8_t h = t[j];
    if (h < 0x80) continue;
    std::string name, kennung;
    int64_t outputs = 0, bytes = 1;
    if (h == 0x80 && j >= 3 && t[j - 3] == 0x04 && t[j - 2] == 0x00 && t[j - 1] == 0x00) {
      name = "Sekta-32FL50", outputs = 32, bytes = 4, kennung = "0x80000004";
    } else if (h == 0x80) {
      name = "Sekta-16FL", outputs = 16, bytes = 2, kennung = "0x8000";
    } else if (auto it = boardKinds().find(h); it != boardKinds().end()) {
      name = it->second.name, outputs = it->second.outputs, kennung = base::sprintf("0x%02X", h);
    } else {
      name = base::sprintf("Unbekannt (0x%02X)", h), kennung = base::sprintf("0x%02X", h);
    }
    const auto nr = static_cast<int64_t>(aus.size()) + 1;
    driver::BusModule m;
    m.ID = base::sprintf("pravik-bus%d-%d", bus, nr);
    m.Address = nr;
    m.Bus = bus;
    m.Name = name;
    m.Kind = name;
    m.Channels = outputs;
    m.Options["kennung"] = kennung;
    m.Options["position"] = static_cast<int64_t>(j) - bytes + 1;
    m.Options["span"] = bytes * 8;
    aus.push_back(std::move(m));
  }
  return aus;
}

std::vector<driver::PravikBusInfo> Driver::BusLayout(const driver::Ctx&, driver::Device dev) {
  std::vector<driver::PravikBusInfo> aus;
  if (base::Result<std::vector<uint8_t>> a = anfrage(kCmdKonfig, {}, dev); a && !a->empty()) {
    const uint8_t f = (*a)[0];
    if (f & 1) aus.push_back({1, true, 12});
    if (f & 2) aus.push_back({2, true, 12});
    if (f & 4) aus.push_back({2, false, 48});
  }
  if (aus.empty()) aus = {{1, true, 12}, {2, false, 48}};
  return aus;
}

base::Result<std::pair<std::vector<driver::BusModule>, std::vector<driver::BusModule>>>
Driver::scanBusRaw(const driver::Device& dev, int64_t bus, bool rescan) {
  if (bus != 1 && bus != 2)
    return base::fail(base::sprintf("ungültiger Bus %d (nur 1 oder 2)", bus));
  std::vector<uint8_t> p{static_cast<uint8_t>(bus), static_cast<uint8_t>(rescan ? 1 : 0)};
  base::Result<std::vector<uint8_t>> a =
      rescan ? requestViaOpts(kCmdBusScan, p, kRescanFrist, 1, dev) : anfrage(kCmdBusScan, p, dev);
  if (!a) return base::fail(a.error());
  if (a->empty()) return base::fail(base::sprintf("BusScan Bus %d: leere Antwort", bus));
  const size_t n = (*a)[0];
  if (a->size() < n + 1)
    return base::fail(base::sprintf("BusScan Bus %d: Antwort zu kurz (Buslänge %d, Payload %d)",
                                    bus, n, a->size()));
  std::span<const uint8_t> alles(*a);
  std::vector<driver::BusModule> live = parseBusBlock(bus, alles.subspan(1, n));
  std::vector<driver::BusModule> gespeichert;
  if (a->size() >= 2 * n + 1) gespeichert = parseBusBlock(bus, alles.subspan(n + 1, n));
  return std::pair{std::move(live), std::move(gespeichert)};
}

base::Result<std::vector<driver::BusModule>> Driver::ScanBus(const driver::Ctx&, driver::Device dev,
                                                             int64_t bus) {
  auto r = scanBusRaw(dev, bus, false);
  if (!r) return base::fail(r.error());
  return std::move(r->first);
}

base::Result<std::vector<driver::BusModule>> Driver::RescanBus(const driver::Ctx&,
                                                               driver::Device dev) {
  std::vector<driver::BusModule> aus;
  for (int64_t bus : {1, 2}) {
    auto r = scanBusRaw(dev, bus, true);
    if (!r) return base::fail(r.error());
    aus.insert(aus.end(), r->first.begin(), r->first.end());
  }
  return aus;
}

base::Result<driver::BusBeide> Driver::BusScanBoth(const driver::Ctx&, driver::Device dev,
                                                   int64_t bus, bool rescan) {
  auto r = scanBusRaw(dev, bus, rescan);
  if (!r) return base::fail(r.error());
  driver::BusBeide b{std::move(r->first), std::move(r->second), false};
  b.gleich = b.live.size() == b.gespeichert.size();
  for (size_t i = 0; b.gleich && i < b.live.size(); ++i)
    b.gleich = b.live[i].Kind == b.gespeichert[i].Kind &&
               b.live[i].Options["position"] == b.gespeichert[i].Options["position"];
  return b;
}

std::vector<std::string> Driver::BoardNames(const driver::Ctx&, driver::Device dev, int64_t bus,
                                            int64_t anzahl) {
  if (anzahl < 1) return {};
  auto name = [&](int64_t k) -> std::string {
    base::Result<std::vector<uint8_t>> a =
        anfrage(kCmdBoardName, {static_cast<uint8_t>(bus), static_cast<uint8_t>(k)}, dev);
    if (!a || a->empty()) return "";
    std::string t = laengenText(*a);
    return t.substr(0, t.find('|'));
  };
  const int64_t grenze = bus == 1 ? 12 : 48;
  std::vector<std::string> gelesen;
  for (int64_t k = 0; k < anzahl; ++k) gelesen.push_back(name(k));
  gelesen.push_back(anzahl < grenze ? name(anzahl) : "");
  const int64_t ab = gelesen[0].empty() || (anzahl < grenze && !gelesen.back().empty()) ? 1 : 0;
  namenAbMerken(dev, bus, ab);
  return std::vector<std::string>(gelesen.begin() + ab, gelesen.begin() + ab + anzahl);
}

void Driver::namenAbMerken(const driver::Device& dev, int64_t bus, int64_t ab) {
  base::MutexLock lock(namenMu_);
  namenAb_[namenSchluessel(dev, bus)] = ab;
}

int64_t Driver::NamenAb(const driver::Device& dev, int64_t bus) const {
  base::MutexLock lock(namenMu_);
  auto it = namenAb_.find(namenSchluessel(dev, bus));
  return it == namenAb_.end() ? 1 : it->second;
}

}  // namespace talvor::sirdal::drivers::pravik
