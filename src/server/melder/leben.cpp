// The liveness monitor: every 12 s each online interface is either seen alive through its
// feedback stream or probed; two failed probes in a row (or an unexpected end of its feedback
// stream) mark it failed, and with "cutBoostersOnFault" the track power of every other driving
// interface is switched off. It never reconnects by itself.
#include <algorithm>

#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "dravo/discovery.h"
#include "server/betrieb/halt.h"
#include "server/melder/melder.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/cs3/suche.h"
#include "sirdal/drivers/ecos/suche.h"
#include "sirdal/drivers/lenz/verbindung.h"
#include "sirdal/drivers/z21/suche.h"

namespace talvor::server {

namespace drv = sirdal::driver;
using namespace std::chrono_literals;

namespace {

bool istFremdeZentrale(int64_t typ) {
  return typ == drv::kProduktCS3 || typ == drv::kProduktECoS || typ == drv::kProduktLenz ||
         typ == drv::kProduktZ21;
}

std::string kleinGetrimmt(std::string_view s) {
  std::string t(base::trimSpace(s));
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can have for bytes above 127.
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

// Formats the hosts for the log: two entries give "[a b]", none gives "[]".
std::string listeText(const std::vector<std::string>& l) {
  std::string out = "[";
  for (size_t i = 0; i < l.size(); ++i) out += (i ? " " : "") + l[i];
  return out + "]";
}

}  // namespace

// Picks the probe by device type and reports only whether it succeeded; what a ping returns is
// dropped. Four types have their own ping, which gets the host but not the port. All others are
// probed on host and port.
base::Result<void> probeInterface(const std::string& transport, const std::string& host,
                                  int64_t port, int64_t typ, net::Network& netz) {
  if (typ == drv::kProduktZ21) {
    base::Result<uint32_t> r = sirdal::drivers::z21::Ping(host, 2s, netz);
    if (!r) return base::fail(r.error());
    return {};
  }
  if (typ == drv::kProduktLenz) return sirdal::drivers::lenz::Ping(netz, host, 2s);
  if (typ == drv::kProduktECoS) {
    base::Result<sirdal::drivers::ecos::Info> r = sirdal::drivers::ecos::Ping(host, 2s, netz);
    if (!r) return base::fail(r.error());
    return {};
  }
  if (typ == drv::kProduktCS3) {
    base::Result<std::vector<sirdal::drivers::cs3::Member>> r =
        sirdal::drivers::cs3::Ping(host, 2s, netz);
    if (!r) return base::fail(r.error());
    return {};
  }
  const int p = static_cast<int>(port);
  // Only "udp", whatever its case and surrounding blanks, selects UDP; any other text, an empty
  // one included, means TCP.
  base::Result<dravo::Device> r = kleinGetrimmt(transport) == "udp"
                                      ? dravo::ProbeUDP(host, p, 1s, netz)
                                      : dravo::ProbeTCP(host, p, 1s, netz);
  if (!r) return base::fail(r.error());
  return {};
}

void Melder::start() {
  monitor_.go([this](base::Context ctx) { liveness(ctx); });
}

void Melder::liveness(base::Context ctx) {
  // The failure counts live in this loop alone, so they need no lock. Ticks are handled one after
  // another on the same task, so two rounds never overlap.
  std::map<std::string, int> fehler;
  base::Ticker takt = s_.clock().newTicker(s_.lebenTakt());
  bool weiter = true;
  while (weiter) {
    base::select(base::recvCase(ctx.done(), [&] { weiter = false; }),
                 base::recvCase(takt.c(), [&] { checkInterfaceLiveness(fehler); }));
  }
  takt.stop();
}

// Runs one round in three stages: copy the targets under the central lock, probe them without it,
// then take it again to write the result. Since the state can change while a probe runs, it is
// looked up afresh before each write.
void Melder::checkInterfaceLiveness(std::map<std::string, int>& fehler) {
  streamsAbgleichen();
  std::vector<livenessTarget> ziele;
  {
    base::MutexLock lock(s_.mu);
    if (!s_.hardwareOnline) {
      // Forgets all counts, so a failure from before hardware went offline cannot be the first of
      // two afterwards.
      fehler.clear();
      return;
    }
    for (const project::Interface& itf : s_.project.Interfaces) {
      auto st = s_.treiber().statusesLocked().find(itf.ID);
      if (st == s_.treiber().statusesLocked().end() || !st->second.Online) {
        // An interface that is not online starts from zero when it comes back.
        fehler.erase(itf.ID);
        continue;
      }
      // The values are copied because the project may change once the lock is released.
      livenessTarget t{itf.ID, itf.Name, itf.Host, effectiveTransport(itf), itf.Port,
                       itf.DeviceID, itf.CutBoostersOnFault, false};
      const drv::Device dev = deviceFromInterface(itf);
      // melderInventarNutzerFor takes the central lock itself; the registry is read here.
      if (auto n = drv::erstesMit<drv::MelderInventarNutzer>(s_.drivers.get(), dev))
        t.nutztInventar = n->NutztMelderInventar(dev);
      ziele.push_back(std::move(t));
    }
  }
  for (const livenessTarget& t : ziele) {
    bool strom = false;
    int eigene = 0;
    {
      base::MutexLock lock(hubMu_);
      // Only a stream that is set up (it has published a state) has seen the station: one
      // still trying to connect to a dead station would otherwise hide it from every probe.
      if (auto it = streams_.find(t.id); it != streams_.end() && it->second.letzter) {
        strom = true;
        // Counts the modules that do not carry the Gehoert flag.
        for (const FeedbackModule& m : it->second.letzter->Modules) eigene += m.Gehoert ? 0 : 1;
      }
    }
    // For a driver without inventory a stream that has published is proof enough. A driver that
    // uses the inventory also needs at least one module without the Gehoert flag: with three
    // modules that all carry it, eigene is 0 and the station is probed after all.
    if (strom && (eigene >= 1 || !t.nutztInventar)) {
      fehler[t.id] = 0;
      continue;
    }
    // The outside stations other than the Z21, the ECoS and the CS2/CS3 bring their own ping
    // with their drivers; until then they are not probed and never marked failed by a probe.
    if (istFremdeZentrale(t.deviceID) && t.deviceID != drv::kProduktZ21 &&
        t.deviceID != drv::kProduktECoS && t.deviceID != drv::kProduktCS3)
      continue;
    // Runs without any lock, since a probe may wait for seconds and would hold up everything else
    // that needs the central one.
    base::Result<void> probe = probeInterface(t.transport, t.host, t.port, t.deviceID, *netz);
    if (probe) {
      fehler[t.id] = 0;
      base::MutexLock lock(s_.mu);
      s_.treiber().gehoertLocked(t.id);
      continue;
    }
    // The first failure is only counted. Failure, success, failure leaves the count at 1 and the
    // interface online, because the success resets it.
    if (++fehler[t.id] < 2) continue;
    // Reset at once, so that after being switched online again the interface has two tries once
    // more.
    fehler[t.id] = 0;
    std::string name(base::trimSpace(t.name));
    if (name.empty()) name = t.host;
    {
      base::MutexLock lock(s_.mu);
      auto st = s_.treiber().statusesLocked().find(t.id);
      // The interface may have been taken offline during the probe; then this is no outage and
      // nothing is recorded.
      if (st == s_.treiber().statusesLocked().end() || !st->second.Online) continue;
    }
    drv::StreamEnde se;
    se.Weg = "probe";
    se.Grund = probe.error().message();
    // Called without the central lock. The record it returns supplies the time, text and number
    // for the status and the log.
    const VerbindungsAkte akte = verbindungBeendet(t.id, "probe", true, false, se);
    bool gespeichert = false;
    {
      base::MutexLock lock(s_.mu);
      auto st = s_.treiber().statusesLocked().find(t.id);
      // A second look is needed because the lock was free while the record was made. If another
      // path took the interface offline in between, its status stays as it is, and gespeichert
      // remains false so that no cut follows from here.
      if (st != s_.treiber().statusesLocked().end() && st->second.Online) {
        st->second = InterfaceRuntime{"error", false, "", wegText(akte.Weg, ""),
                                      InterfaceAbriss{base::formatClock(akte.EndeZeit.local()),
                                                      akte.Weg, akte.Text, akte.Nummer}};
        s_.treiber().lebenszeichenLocked(t.id, st->second);
        gespeichert = true;
        s_.logf("⚠ Gerät ausgefallen: %s (%s) — %s Bitte Verbindung prüfen und manuell wieder "
                "online schalten.",
                name, t.host, akte.Text);
      }
    }
    // Outside the lock, because the cut takes it itself.
    if (gespeichert && t.cutBoosters) cutDrivingBoostersForSafety(name, t.host);
  }
}

// Marks an interface failed with a record that already exists, without a probe. Only a status that
// is still online is changed, so an outage the monitor has already reported is neither logged nor
// cut a second time.
void Melder::markInterfaceDownByID(const std::string& id, const VerbindungsAkte& akte) {
  bool warOnline = false;
  std::string name, host;
  bool cut = false;
  {
    base::MutexLock lock(s_.mu);
    auto st = s_.treiber().statusesLocked().find(id);
    warOnline = st != s_.treiber().statusesLocked().end() && st->second.Online;
    for (const project::Interface& itf : s_.project.Interfaces)
      if (itf.ID == id) {
        name = itf.Name;
        host = itf.Host;
        cut = itf.CutBoostersOnFault;
        break;
      }
    if (warOnline) {
      // The hook is optional and runs under the central lock, before the status is replaced.
      if (nachbarn.mfxBindungenVergessenLocked) nachbarn.mfxBindungenVergessenLocked(id);
      st->second = InterfaceRuntime{
          "error", false, "", wegText(akte.Weg, ""),
          InterfaceAbriss{base::formatClock(akte.EndeZeit.local()), akte.Weg, akte.Text, akte.Nummer}};
      s_.treiber().lebenszeichenLocked(id, st->second);
    }
  }
  if (!warOnline) return;
  std::string n(base::trimSpace(name));
  if (n.empty()) n = host;
  s_.logf("⚠ Gerät ausgefallen: %s (%s) — %s Bitte Verbindung prüfen und manuell wieder online "
          "schalten.",
          n, host, akte.Text);
  if (cut) cutDrivingBoostersForSafety(n, host);
}

// Fills out with pointers into the project, so the caller must hold s_.mu and may use them only
// while it does. Clearing the vector instead of returning a new one lets a caller reuse its
// storage.
void Melder::drivingInterfacesForCutIn(std::vector<const project::Interface*>& out) {
  out.clear();
  if (!s_.hardwareOnline) return;
  // Own stations first, then foreign ones, each in the project's order. Two passes instead of a
  // stable sort, whose scratch buffer was the only allocation of the once-a-second mirror.
  for (const bool fremd : {false, true})
    for (const project::Interface& itf : s_.project.Interfaces) {
      if (!itf.Enabled || istFremdeZentrale(itf.DeviceID) != fremd) continue;
      if (!interfaceKannFahrstrom(itf)) continue;
      auto st = s_.treiber().statusesLocked().find(itf.ID);
      if (st == s_.treiber().statusesLocked().end() || !st->second.Online) continue;
      out.push_back(&itf);
    }
}

std::vector<project::Interface> Melder::drivingInterfacesForCutLocked() {
  std::vector<const project::Interface*> zeiger;
  drivingInterfacesForCutIn(zeiger);
  std::vector<project::Interface> out;
  out.reserve(zeiger.size());
  // Copies the interfaces, so the result stays usable after the lock is released.
  for (const project::Interface* itf : zeiger) out.push_back(*itf);
  return out;
}

std::vector<project::Interface> Melder::drivingInterfacesForCut() {
  base::MutexLock lock(s_.mu);
  return drivingInterfacesForCutLocked();
}

void Melder::cutDrivingBoostersForSafety(const std::string& name, const std::string& host) {
  // The failed interface does not appear here: both callers have already written its error status,
  // and only online interfaces are selected.
  const std::vector<project::Interface> ziele = drivingInterfacesForCut();
  if (ziele.empty()) {
    s_.logf("⛔ Sicherheits-Abschaltung: %s ausgefallen, aber kein fahrbereiter Ostrel "
            "erreichbar — Fahrstrom NICHT gekappt.",
            name);
    return;
  }
  // Runs for all targets before the first switching command starts.
  if (nachbarn.ausGenHoch)
    for (const project::Interface& itf : ziele) nachbarn.ausGenHoch(itf.ID);
  std::shared_ptr<drv::Registry> reg = registry();
  // The tasks run side by side and all write to the two lists, which this mutex guards.
  base::Mutex listenMu{"sicherheitsCut.mu", kRangSicherheitsCut};
  std::vector<std::string> gekappt, nicht;
  {
    base::TaskGroup aufgaben;
    for (const project::Interface& itf : ziele) {
      // The interface is captured by value because the loop variable changes while tasks are still
      // running. Everything else is a reference to something declared outside the group's block.
      aufgaben.go([&, itf](base::Context) {
        const drv::Device dev = deviceFromInterface(itf);
        auto tp = drv::MatchTrackPower(reg.get(), dev);
        if (!tp) {
          s_.logf("⛔ Sicherheits-Abschaltung: %s ausgefallen, Ostrel %s kann den Fahrstrom "
                  "nicht schalten.",
                  name, itf.Host);
          base::MutexLock lock(listenMu);
          nicht.push_back(itf.Host);
          return;
        }
        // Each station has its own 10 s, so a slow one does not use up the time of the others. The
        // context comes from the background and not from the task, so stopping the group does not
        // abort a switching command.
        auto [ctx, abbruch] = base::withTimeout(base::Context::background(), 10s, s_.clock());
        // Through the halt part, so that a report still queued from before cannot undo the cut.
        base::Result<void> r = s_.betriebshalt().stromSchalten(*tp, ctx, dev, false);
        abbruch();
        if (!r) {
          s_.logf("⛔ Sicherheits-Abschaltung FEHLGESCHLAGEN (%s ausgefallen), Ostrel %s: %v", name,
                  itf.Host, r.error());
          base::MutexLock lock(listenMu);
          nicht.push_back(itf.Host);
          return;
        }
        // Reported only after the station accepted the command; after a failure the power state
        // shown must not change to off.
        if (nachbarn.injectTrackPower) nachbarn.injectTrackPower(itf.ID, false);
        base::MutexLock lock(listenMu);
        gekappt.push_back(itf.Host);
      });
    }
    // Comes before the evaluation, which needs the outcome of the tasks.
    aufgaben.stop();
  }
  if (nachbarn.accessoryNachfunken) nachbarn.accessoryNachfunken();
  base::MutexLock lock(listenMu);
  // The order of the cases matters: with nothing cut, nicht is filled as well, and testing it
  // first would report a partial cut. Of two stations with one failure, both lists hold one host
  // and the second case applies.
  if (gekappt.empty()) {
    s_.logf("⛔ Fahrbooster NICHT gekappt (%s ausgefallen): keiner von %d Ostrel(en) ließ sich "
            "abschalten — FAHRSTROM LIEGT AN.",
            name, static_cast<int64_t>(ziele.size()));
  } else if (!nicht.empty()) {
    s_.logf("⛔ Fahrbooster TEILWEISE aus (Sicherheit): %s (%s) ausgefallen → abgeschaltet %s, "
            "NICHT abgeschaltet %s — dort liegt noch Fahrstrom an!",
            name, host, listeText(gekappt), listeText(nicht));
  } else {
    s_.logf("⛔ Fahrbooster AUS (Sicherheit): %s (%s) ausgefallen → Ostrel(en) %s abgeschaltet. "
            "Einschalten bitte manuell.",
            name, host, listeText(gekappt));
  }
}

}  // namespace talvor::server
