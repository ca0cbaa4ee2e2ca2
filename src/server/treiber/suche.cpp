// The search itself: the start-up search, one search at a time, its sources, the merge and the
// network names.
#include "server/treiber/suche.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/speicher.h"
#include "base/text_trim.h"
#include "dravo/discovery.h"
#include "server/sirdal/betrieb.h"
#include "server/treiber/hardware.h"
#include "server/zustand/zustand.h"
#include "sirdal/driver/device.h"
#include "sirdal/drivers/z21/suche.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// Threads of the search at once, all sources together: the start-up task, its three sources
// (the broadcast with its sender), the four makes' searches (the Z21 one with its sender), one
// check beside each of the three subnet scans, and one more probe each beside the configured
// interfaces' and the found Z21 stations' own thread: 15, within 16. The network names are
// read after the sources have ended.
constexpr size_t kProbenGleichzeitig = 2;
constexpr size_t kNamenGleichzeitig = 4;

bool mitNetzName(int64_t typ) {
  return typ != drv::kProduktCS3 && typ != drv::kProduktECoS && typ != drv::kProduktLenz &&
         typ != drv::kProduktZ21;
}

}  // namespace

std::vector<dravo::Device> mergeScanDevices(const std::vector<std::vector<dravo::Device>>& listen) {
  std::vector<dravo::Device> out;
  std::map<std::string, size_t> index;
  for (const std::vector<dravo::Device>& liste : listen) {
    for (const dravo::Device& d : liste) {
      const std::string key = std::string(base::trimSpace(d.IP)) + "-" + std::to_string(d.DeviceID);
      auto [it, neu] = index.emplace(key, out.size());
      if (neu) {
        out.push_back(d);
        continue;
      }
      dravo::Device& e = out[it->second];
      if (e.DeviceName.empty()) e.DeviceName = d.DeviceName;
      if (e.Version.empty()) e.Version = d.Version;
      if (e.Capabilities.empty()) e.Capabilities = d.Capabilities;
      if (e.Transport.empty() || d.Transport == "tcp") e.Transport = d.Transport;
      if (d.IsNV) e.IsNV = true;
      if (e.GeraeteSeite.empty()) e.GeraeteSeite = d.GeraeteSeite;
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const dravo::Device& a, const dravo::Device& b) {
    const int ra = dravo::rolleRang(a.DeviceID), rb = dravo::rolleRang(b.DeviceID);
    if (ra != rb) return ra < rb;
    if (a.DeviceName != b.DeviceName) return a.DeviceName < b.DeviceName;
    return a.IP < b.IP;
  });
  return out;
}

Geraetesuche::Geraetesuche(Server& s, Hardware& hw)
    : s_(s),
      hw_(hw),
      netz_(abbruch_, [this]() -> net::Network& { return *hw_.netz; }),
      umfeldNetz_(abbruch_, [this]() -> net::Network& { return s_.netzumfeld().network(); }),
      aufgaben_(base::Context::background()) {
  z21Suchen = [this](base::Duration fenster) {
    std::vector<dravo::Device> out;
    for (const sirdal::drivers::z21::Found& f :
         sirdal::drivers::z21::ScanAn(s_.netzumfeld().rundrufZiele(), fenster, netz_))
      out.push_back(f.Device());
    return out;
  };
  netzLesen = [this](const std::string& host, base::Duration frist) {
    return dravo::ReadNetworkInfo(host, frist, netz_, hw_.bootloaderPort);
  };
  leben.geraetAntwortet = [this](const std::string& ip) {
    return netzLesen(ip, kGeraetFrist).has_value();
  };
}

Geraetesuche::~Geraetesuche() { stop(); }

void Geraetesuche::stop() {
  abbruch_.abbrechen();
  aufgaben_.stop();
}

json::List<dravo::Device> Geraetesuche::lastScanLocked() { return lastScan_; }

void Geraetesuche::zustandErgaenzen(Zustand& zustand) {
  zustand.ergaenzer.push_back([this](StateResponse& st) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    base::Result<std::string> j = json::marshal(lastScan_);
    st.lastScan = json::Raw(j ? std::move(*j) : std::string("[]"));
  });
}

void Geraetesuche::StartStartupDiscovery() {
  {
    base::MutexLock lock(scanMu);
    if (startupScanOnce) return;
    startupScanOnce = true;
  }
  aufgaben_.go([this](base::Context ctx) {
    if (!s_.clock().sleepCtx(ctx, kStartVerzoegerung)) return;
    auto ende = s_.sirdal().trackSirdalActivity("Dravo-Netzwerk wird beim Start geprüft");
    s_.logf("Automatische Gerätesuche beim Programmstart begonnen.");
    base::Result<std::vector<dravo::Device>> r = performDeviceScan(kSuchFenster);
    if (!r)
      s_.logf("Automatische Gerätesuche fehlgeschlagen: %v", r.error());
    else
      s_.logf("Automatische Gerätesuche abgeschlossen: %d Gerät(e) gefunden.", r->size());
    ende();
    // The start is over: its search threads and its first computations (the driving map of a
    // large plan, the first state answers) left tens of MB free in the allocator's arenas,
    // which go back to the system now.
    base::freienSpeicherZurueckgeben();
  });
}

base::Result<std::vector<dravo::Device>> Geraetesuche::performDeviceScan(base::Duration timeout) {
  std::shared_ptr<Lauf> lauf, laufend;
  {
    base::MutexLock lock(scanMu);
    if (scanRunning) {
      laufend = scanDone;
    } else {
      scanRunning = true;
      lauf = scanDone = std::make_shared<Lauf>();
    }
  }
  if (laufend) {
    (void)laufend->fertig.recv();
    // The running search's own outcome: a failure stays a failure for every waiter.
    return *laufend->ergebnis;
  }
  base::Result<std::vector<dravo::Device>> r = collectDeviceScan(timeout);
  if (r) {
    base::MutexLock lock(s_.mu);
    lastScan_ = json::List<dravo::Device>(*r);
  }
  {
    base::MutexLock lock(scanMu);
    lauf->ergebnis = r;
    scanRunning = false;
    lauf->fertig.close();
    scanDone.reset();
  }
  return r;
}

base::Result<std::vector<dravo::Device>> Geraetesuche::collectDeviceScan(base::Duration timeout) {
  std::vector<project::Interface> itfs;
  {
    base::MutexLock lock(s_.mu);
    itfs = s_.project.Interfaces;
  }
  base::Result<std::vector<dravo::Device>> rundruf = base::fail("");
  std::vector<dravo::Device> proben, fremde;
  {
    base::TaskGroup quellen(aufgaben_.context());
    quellen.go([&](base::Context) { rundruf = hw_.scan(timeout); });
    quellen.go([&](base::Context) { proben = probeConfiguredInterfaces(itfs); });
    quellen.go([&](base::Context) { fremde = fremdzentralenScan(timeout); });
    // The sources end with their sockets, which stop() closes; here they are only joined.
    quellen.stop();
  }
  std::vector<dravo::Device> liste =
      mergeScanDevices({rundruf ? *rundruf : std::vector<dravo::Device>{}, proben});
  liste = mergeScanDevices({liste, fremde});
  if (!rundruf && liste.empty()) return base::fail(rundruf.error());
  enrichNetworkNames(liste);
  return liste;
}

std::vector<dravo::Device> Geraetesuche::probeConfiguredInterfaces(
    const std::vector<project::Interface>& itfs) {
  struct ziel {
    std::string host;
    int64_t port;
    int64_t typ;
  };
  std::vector<ziel> ziele;
  for (const project::Interface& itf : itfs) {
    const std::string host(base::trimSpace(itf.Host));
    if (host.empty()) continue;
    if (hw_.nachbarn.feedbackStreamActive && hw_.nachbarn.feedbackStreamActive(itf.ID)) continue;
    ziele.push_back({host, itf.Port <= 0 ? dravo::kProtokollPort : itf.Port, itf.DeviceID});
  }
  // The finds in the order the probes ended.
  auto antworten = base::Chan<dravo::Device>::make(ziele.size());
  base::jedesMitHoechstens(ziele.size(), kProbenGleichzeitig, aufgaben_.context(), [&](size_t i) {
    base::Result<dravo::Device> d = hw_.probe(ziele[i].host, ziele[i].port, ziele[i].typ);
    if (d) antworten.send(std::move(*d));
  });
  antworten.close();
  std::vector<dravo::Device> out;
  while (std::optional<dravo::Device> d = antworten.recv()) out.push_back(std::move(*d));
  return out;
}

std::vector<dravo::Device> Geraetesuche::ohneDravoGeraete(std::vector<dravo::Device> stationen) {
  std::vector<char> dravo(stationen.size(), 0);
  base::jedesMitHoechstens(stationen.size(), kProbenGleichzeitig, aufgaben_.context(),
                           [&](size_t i) {
                             dravo[i] = dravo::ProbeUDP(base::trimSpace(stationen[i].IP),
                                                        dravo::kProtokollPort, kZ21DravoTest, netz_)
                                            .has_value();
                           });
  std::vector<dravo::Device> out;
  for (size_t i = 0; i < stationen.size(); ++i)
    if (!dravo[i]) out.push_back(std::move(stationen[i]));
  return out;
}

std::vector<dravo::Device> Geraetesuche::fremdzentralenScan(base::Duration timeout) {
  std::vector<std::vector<dravo::Device>> platz(4);
  {
    base::TaskGroup suchen(aufgaben_.context());
    auto eintrag = [&](size_t i,
                       const std::function<std::vector<dravo::Device>(base::Duration)>& f) {
      if (!f) return;
      suchen.go([&platz, i, f, timeout](base::Context) { platz[i] = f(timeout); });
    };
    eintrag(0, nachbarn.cs3Suchen);
    eintrag(1, nachbarn.ecosSuchen);
    eintrag(2, nachbarn.lenzSuchen);
    eintrag(3, [this](base::Duration f) { return ohneDravoGeraete(z21Suchen(f)); });
    suchen.stop();
  }
  return mergeScanDevices(platz);
}

void Geraetesuche::netzNameFuellen(dravo::Device& d) {
  const std::string ip(base::trimSpace(d.IP));
  if (ip.empty() || !mitNetzName(d.DeviceID)) return;
  base::Result<dravo::NetInfo> n = netzLesen(ip, kNetzNameFrist);
  if (!n) return;
  std::string_view name = base::trimSpace(n->Name);
  if (!name.empty()) d.NetworkName = std::string(name);
}

void Geraetesuche::enrichNetworkNames(std::vector<dravo::Device>& liste) {
  base::jedesMitHoechstens(liste.size(), kNamenGleichzeitig, aufgaben_.context(),
                           [&](size_t i) { netzNameFuellen(liste[i]); });
}

}  // namespace talvor::server
