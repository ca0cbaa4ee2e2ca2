// The connection follow-up: every interface whose first probe failed gets at least one more
// probe; a Dravo device that answered the broadcast search and an outside station held up by
// the ARP lock get one about every second until 24 s after the start.
#include <algorithm>
#include <cmath>
#include <set>

#include "base/format.h"
#include "base/text_trim.h"
#include "server/sirdal/betrieb.h"
#include "server/treiber/hardware.h"

namespace talvor::server {

bool Hardware::verbindenGewollt(const project::Interface& itf) {
  // A stopping server wants nothing any more.
  if (aufgaben_.context().err()) return false;
  base::MutexLock lock(s_.mu);
  if (s_.simOn || !s_.hardwareOnline) return false;
  const auto& itfs = s_.project.Interfaces;
  auto p = std::find_if(itfs.begin(), itfs.end(),
                        [&](const project::Interface& i) { return i.ID == itf.ID; });
  if (p == itfs.end() || !p->Enabled) return false;
  const auto& statuses = s_.treiber().statusesLocked();
  auto it = statuses.find(itf.ID);
  return it != statuses.end() && it->second.Status == "connecting";
}

void Hardware::nachfassStatus(std::string_view text, const project::Interface& itf) {
  if (!verbindenGewollt(itf)) return;
  base::MutexLock lock(s_.mu);
  // Checked again under this hold: a switch may have come in between.
  auto& statuses = s_.treiber().statusesLocked();
  auto it = statuses.find(itf.ID);
  if (!s_.hardwareOnline || it == statuses.end() || it->second.Status != "connecting") return;
  it->second = InterfaceRuntime{.Status = "connecting", .Message = std::string(text)};
}

nachfassErgebnis Hardware::nachfassenEins(bool gesehen, base::Time start,
                                          const nachfassFall& fall) {
  const project::Interface& itf = fall.itf;
  const bool nochmal = fremdeZentrale(itf.DeviceID) ? istArpSperre(fall.err) : gesehen;
  nachfassErgebnis e{
      .itf = itf, .err = fall.err, .nachgefasst = true, .gesehen = gesehen, .versuche = 1};
  base::Clock& uhr = s_.clock();
  for (;;) {
    if (!verbindenGewollt(itf)) {
      e.abgebrochen = true;
      break;
    }
    base::Result<dravo::Device> d = probe(itf.Host, itf.Port, itf.DeviceID);
    ++e.versuche;
    if (d) {
      e.device = *d;
      e.err.reset();
      break;
    }
    e.device = dravo::Device{};
    e.err = d.error();
    if (!nochmal || uhr.now().sub(start) + kNachfassPause >= kNachfassDauer) break;
    pause(kNachfassPause);
  }
  e.dauer = uhr.now().sub(start);
  return e;
}

std::vector<nachfassErgebnis> Hardware::nachfassen(const std::vector<nachfassFall>& faelle) {
  if (faelle.empty()) return {};
  const base::Time start = s_.clock().now();
  for (const nachfassFall& f : faelle) nachfassStatus("Gerät wird im Netz gesucht …", f.itf);
  std::set<std::string> gesehen;
  if (std::any_of(faelle.begin(), faelle.end(),
                  [](const nachfassFall& f) { return !fremdeZentrale(f.itf.DeviceID); })) {
    // A failed search counts as nobody answering.
    if (base::Result<std::vector<dravo::Device>> gefunden = scan(kRundrufFenster); gefunden)
      for (const dravo::Device& d : *gefunden) gesehen.emplace(base::trimSpace(d.IP));
  }
  std::vector<nachfassErgebnis> aus(faelle.size());
  base::TaskGroup versuche;
  for (size_t i = 0; i < faelle.size(); ++i) {
    const nachfassFall& f = faelle[i];
    const bool sah = !fremdeZentrale(f.itf.DeviceID) &&
                     gesehen.contains(std::string(base::trimSpace(f.itf.Host)));
    if (sah) nachfassStatus("Gerät gefunden — Verbindung wird aufgebaut …", f.itf);
    // Each task writes only its own slot.
    versuche.go([this, &aus, &f, i, sah, start](base::Context) {
      aus[i] = nachfassenEins(sah, start, f);
    });
  }
  versuche.stop();
  return aus;
}

void Hardware::sammelNachfassen(std::vector<nachfassFall> faelle, std::string text) {
  if (faelle.empty()) return;
  starte([this, faelle = std::move(faelle), text = std::move(text)] {
    auto ende = s_.sirdal().trackSirdalActivity(text);
    std::vector<std::string> online;
    for (const nachfassErgebnis& e : nachfassen(faelle))
      if (sammelEintragen(e)) online.push_back(e.itf.ID);
    if (!online.empty()) {
      base::Result<project::Schreibauftrag> auftrag = base::fail("");
      {
        base::MutexLock lock(s_.mu);
        auftrag = auftragLocked();
      }
      speichern(auftrag, "dem Nachfassen");
      reconcile();
      for (const std::string& id : online) {
        if (nachbarn.lichtStartFuer) starte([this, id] { nachbarn.lichtStartFuer(id); });
        if (nachbarn.raumlichtStartFuer) starte([this, id] { nachbarn.raumlichtStartFuer(id); });
      }
      s_.logf("Nachgefasst: %d weitere Interface(s) online.", online.size());
    }
    ende();
  });
}

void Hardware::nachfassVermerk(const nachfassErgebnis& e) {
  if (!e.nachgefasst || e.abgebrochen) return;
  const auto sekunden = static_cast<int64_t>(
      std::round(std::chrono::duration<double>(e.dauer).count()));
  if (!e.err && e.device.DeviceID == e.itf.DeviceID) {
    s_.logf("Interface online: %s %s (erst nach Rundruf/Nachfassen: Versuch %d, %d s)", e.itf.Name,
            e.itf.Host, e.versuche, sekunden);
  } else if (e.gesehen) {
    s_.logf(
        "Interface %s %s antwortet auf den Rundruf, die Verbindung kam trotzdem nicht zustande "
        "(%d s nachgefasst).",
        e.itf.Name, e.itf.Host, sekunden);
  }
}

}  // namespace talvor::server
