// Command targets, the standard drive interface, display names, and the wire every drive
// command passes; the consist command memory with its generations and the project-switch halts.
#include <algorithm>
#include <cstdio>

#include "base/format.h"
#include "base/text_trim.h"
#include "server/lok/lok.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// Resolves which station and driver a locomotive command goes to, sends it over a wire kept per
// key, and remembers what the locos of each train were last told. traktionDrahtSenden locks the
// wire, takes the central lock for a short look-up, then calls the driver with the wire still
// locked, so commands for one key go out one after another. A wire lock therefore comes before the
// central lock, never the other way round. At a project switch traktionVorProjektwechsel halts
// from the memory that traktionProjektwechsel clears, so it has to run first.
bool hat(const std::vector<std::string>& liste, std::string_view wert) {
  return std::find(liste.begin(), liste.end(), wert) != liste.end();
}

}  // namespace

// Takes the first driver, in the registry's order for this device, that offers the LocoController
// capability, together with its ID. Without a registry or such a driver the pointer is null and
// the ID empty, so callers must test the pointer.
std::pair<std::shared_ptr<drv::LocoController>, std::string> lokTreiber(const drv::Registry* reg,
                                                                      const drv::Device& dev) {
  if (reg) {
    for (const std::shared_ptr<drv::Driver>& d : reg->DriversFor(dev))
      if (std::shared_ptr<drv::LocoController> c = drv::faehigkeit<drv::LocoController>(d))
        return {c, d->ID()};
  }
  return {nullptr, ""};
}

// Other JSON types, null included, give `standard`.
int64_t anyInt(const json::Value& v, int64_t standard) {
  if (v.isNumber()) {
    const double d = v.asNumber();
    // Written as a negated range test so that NaN, which fails both comparisons, also gives
    // `standard`. The bound keeps the cast defined; the cast cuts towards zero, so 3.9 becomes 3.
    if (!(d > -9.2e18 && d < 9.2e18)) return standard;
    return static_cast<int64_t>(d);
  }
  if (v.isString()) {
    int wert = 0;
    // Leading digits suffice: "12abc" gives 12, while "abc" and "" give `standard`.
    if (std::sscanf(v.asString().c_str(), "%d", &wert) == 1) return wert;
    return standard;
  }
  return standard;
}

// Analog is decided first and is possible on DeviceID 3 alone. Of the other protocols, DeviceID
// 122 and 108 take just those that normalise to "dcc"; the remaining devices take any.
bool lokProtokollMoeglich(std::string_view protokoll, const project::Interface& itf) {
  if (drv::IstAnalog(protokoll)) return itf.DeviceID == 3;
  if (itf.DeviceID == 122 || itf.DeviceID == 108) return traktionProto(protokoll) == "dcc";
  return true;
}

std::string traktionZentraleNameIn(const project::File& p, std::string_view itf,
                                   std::string_view standard) {
  // An empty `itf` means the standard station. "keine Fahr-Zentrale" thus appears when both are
  // empty, while an unknown ID or a blank name gives the other text. Disabled interfaces are still
  // named.
  const std::string_view id = itf.empty() ? standard : itf;
  for (const project::Interface& i : p.Interfaces)
    if (i.ID == id && !base::trimSpace(i.Name).empty()) return i.Name;
  return id.empty() ? "keine Fahr-Zentrale" : "Zentrale ohne Namen";
}

// The locomotive part guards it with the same central lock, which the analysis cannot equate
// through the part's own server reference; checked at run time instead.
std::string standardFahrInterface(Server& s) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s.mu.assertHeld();
  return s.lok().defaultDriveInterfaceIDLocked();
}

// The driver part guards its look-up with the same central lock, which the analysis cannot
// equate through its own server reference; checked at run time instead.
std::optional<project::Interface> Lok::fahrInterfaceLocked(std::string_view id)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  return s_.treiber().interfaceByRoleOrIDLocked("drive", id);
}

// Between the two rounds of lokStandardZentrale this also asks the driver part for the "drive"
// role, so the two can name different stations. The central lock must be held.
std::string Lok::defaultDriveInterfaceIDLocked() {
  for (const project::Interface& i : s_.project.Interfaces)
    if (i.Enabled && hat(i.Capabilities, "drive") && hat(i.StandardFor, "drive")) return i.ID;
  if (std::optional<project::Interface> i = fahrInterfaceLocked(""))
    return i->ID;
  for (const project::Interface& i : s_.project.Interfaces)
    if (i.Enabled && hat(i.Capabilities, "drive")) return i.ID;
  return "";
}

std::string Lok::traktionStandard() {
  base::MutexLock lock(s_.mu);
  return defaultDriveInterfaceIDLocked();
}

// Returns the reason why the loco cannot be driven, as a German clause for a larger sentence, or
// an empty string when it can. The tests run from address to station, driver and protocol, and the
// first failing one gives the reason.
std::string Lok::traktionErreichbarLocked(const project::Loco& lok) {
  if (lok.Address <= 0) return "sie hat keine Adresse";
  std::optional<project::Interface> itf =
      fahrInterfaceLocked(lok.Interface);
  if (!itf) return "ihre Zentrale ist nicht online";
  if (!drv::MatchLoco(s_.drivers.get(), deviceFromInterface(*itf)))
    return "ihre Zentrale kann keine Loks fahren";
  if (!lokProtokollMoeglich(lok.Protocol, *itf)) return "ihre Zentrale kann ihr Protokoll nicht fahren";
  return "";
}

std::string Lok::traktionZentraleNameLocked(std::string_view itf) {
  return traktionZentraleNameIn(s_.project, itf, defaultDriveInterfaceIDLocked());
}

std::string Lok::traktionZentraleName(std::string_view itf) {
  base::MutexLock lock(s_.mu);
  return traktionZentraleNameLocked(itf);
}

// Creates the key's wire state on first use. The shared pointer lets the caller lock the wire
// after `traktion.mu` is released, so a slow send does not hold up the whole memory.
std::shared_ptr<traktionDrahtStand> Lok::traktionDraht(const std::string& key) {
  base::MutexLock lock(traktion.mu);
  std::shared_ptr<traktionDrahtStand>& d = traktion.draht[key];
  if (!d) d = std::make_shared<traktionDrahtStand>();
  return d;
}

// Runs any other send under the key's wire lock, so it cannot interleave with traktionDrahtSenden.
// The number rises even if `senden` fails, which shows a guard that something was tried; the
// station is noted just on success.
base::Result<void> Lok::traktionAmDraht(const std::string& key, const std::string& itf,
                                        const std::function<base::Result<void>()>& senden) {
  std::shared_ptr<traktionDrahtStand> d = traktionDraht(key);
  base::MutexLock lock(d->mu);
  ++d->nr;
  base::Result<void> r = senden();
  if (r) {
    d->zentrale = itf;
    if (nachbarn.protokollAusVorbei) nachbarn.protokollAusVorbei(key);
  }
  return r;
}

// Sends one speed command. The result tells three cases apart: refused by the guard (not tried, no
// error), stopped by a check (not tried, with error) and handed to the driver (tried, with its
// outcome). Enter without the central lock, which is taken inside the wire lock.
traktionDrahtErgebnis Lok::traktionDrahtSenden(const base::Context& ctx, int64_t step,
                                               int64_t richtung, bool nothalt,
                                               const std::function<bool(uint64_t)>& waechter,
                                               const traktionZiel& ziel) {
  std::shared_ptr<traktionDrahtStand> d = traktionDraht(ziel.key);
  base::MutexLock lock(d->mu);
  auto ergebnis = [](uint64_t nr, bool versucht, base::Result<void> fehler) {
    return traktionDrahtErgebnis{nr, versucht, std::move(fehler)};
  };
  // The guard sees the number of the last command while the wire is locked, so no other command
  // can slip in between its answer and the send. With 7 as last number it gets 7, and the command
  // then sent returns 8.
  if (waechter && !waechter(d->nr)) return ergebnis(d->nr, false, {});
  std::optional<project::Interface> itf;
  std::shared_ptr<drv::Registry> reg;
  std::string zentraleName;
  {
    // Copies all that the send needs, so the central lock is free during the driver call; the
    // copied pointer keeps the registry alive even if the server replaces its own.
    base::MutexLock zentral(s_.mu);
    itf = fahrInterfaceLocked(ziel.itf);
    zentraleName = itf ? traktionZentraleNameIn(s_.project, itf->ID, "")
                       : traktionZentraleNameLocked(ziel.itf);
    reg = s_.drivers;
  }
  if (!itf) {
    return ergebnis(d->nr, false, base::fail(base::sprintf("die Zentrale von „%s“ (%s) ist nicht fahrbereit",
                                                    ziel.name, zentraleName)));
  }
  const drv::Device dev = deviceFromInterface(*itf);
  auto [ctl, treiberID] = lokTreiber(reg.get(), dev);
  if (!ctl) {
    return ergebnis(d->nr, false, base::fail(base::sprintf("die Zentrale von „%s“ (%s) kann keine Loks fahren",
                                                    ziel.name, zentraleName)));
  }
  // The "sim" driver is exempt, so locos without an address can still run in simulation.
  if (ziel.addr <= 0 && treiberID != "sim") {
    return ergebnis(d->nr, false, base::fail(base::sprintf(
                               "„%s“ hat keine Adresse — kein Fahrbefehl (Adresse 0 erreicht an "
                               "der Zentrale alle Loks)",
                               ziel.name)));
  }
  // The last argument tells the check whether this is a stop: true for an emergency halt or any
  // step below 1.
  if (nachbarn.analogLokPruefen) {
    if (base::Result<void> a =
            nachbarn.analogLokPruefen(itf->ID, ziel.proto, ziel.addr, nothalt || step < 1);
        !a)
      return ergebnis(d->nr, false, std::move(a));
  }
  // An analog start carries the station's interruption view the server has processed.
  base::Context sicht = ctx;
  // Limited to starts, so a halt is never held back by a failing view.
  if (nachbarn.analogDrahtSicht && drv::IstAnalog(ziel.proto) && step > 0 && !nothalt) {
    base::Result<base::Context> c = nachbarn.analogDrahtSicht(ctx, ziel.locoID, itf->ID);
    if (!c) return ergebnis(d->nr, false, base::fail(c.error()));
    sicht = *c;
  }
  // Counted before the driver is called, so a failed or timed-out attempt also uses up a number;
  // its effect on the track is unknown.
  ++d->nr;
  base::WithCancel frist = base::withTimeout(sicht, kDrahtFrist, s_.clock());
  const std::string richtungText = richtung < 0 ? "reverse" : "forward";
  base::Result<void> r = ctl->SetLocoSpeed(frist.ctx, dev,
                                           drv::LocoCommand{.Address = ziel.addr,
                                                            .Protocol = ziel.proto,
                                                            .SpeedSteps = ziel.format,
                                                            .Speed = step,
                                                            .Direction = richtungText,
                                                            .Emergency = nothalt});
  frist.cancel();
  if (!r) return ergebnis(d->nr, true, std::move(r));
  // Reached on success alone: the wire keeps naming the station that last accepted a command,
  // which is where a later halt has to go.
  d->zentrale = itf->ID;
  if (nachbarn.protokollAusVorbei) nachbarn.protokollAusVorbei(ziel.key);
  // Feeds the accepted command back as a loco event. An emergency halt is reported with speed 0,
  // whatever step was passed.
  injectLoco(itf->ID, drv::LocoEvent{.Address = ziel.addr,
                                     .Kind = "speed",
                                     .Speed = nothalt ? 0 : step,
                                     .Direction = richtungText,
                                     .Emergency = nothalt,
                                     .At = s_.clock().now()});
  return ergebnis(d->nr, true, {});
}

// --- Consist memory ---

uint64_t Lok::traktionGen(const std::string& zug) {
  base::MutexLock lock(traktion.mu);
  auto it = traktion.gen.find(zug);
  return it == traktion.gen.end() ? 0 : it->second;
}

void Lok::traktionGenHoch(const std::string& zug) {
  if (zug.empty()) return;
  base::MutexLock lock(traktion.mu);
  ++traktion.gen[zug];
}

// Raises each known train once: first those with a memory, creating missing counters, then those
// that have just a counter. With A in `fahren` and counters A 2, B 5 the result is A 3, B 6.
void Lok::traktionAlleGenHoch() {
  base::MutexLock lock(traktion.mu);
  for (const auto& [zug, _] : traktion.fahren) ++traktion.gen[zug];
  for (auto& [zug, g] : traktion.gen)
    if (!traktion.fahren.contains(zug)) ++g;
}

// Step 0 or less removes the key from the memory of all trains, so the memory holds running locos
// alone.
void Lok::traktionMerken(const std::string& zug, int64_t step, int64_t richtung,
                         const traktionZiel& ziel) {
  if (step <= 0) return traktionVergessen(ziel.key);
  std::string zentrale;
  {
    // The station is read in its own block, so the wire lock is released before `traktion.mu` is
    // taken and the two are never nested here.
    std::shared_ptr<traktionDrahtStand> d = traktionDraht(ziel.key);
    base::MutexLock lock(d->mu);
    zentrale = d->zentrale;
  }
  base::MutexLock lock(traktion.mu);
  traktion.fahren[zug][ziel.key] = traktionGemerkt{ziel, step, richtung, zentrale};
}

// A train whose last key goes keeps its empty map, so it still counts as known in
// traktionAlleGenHoch.
void Lok::traktionVergessen(const std::string& key) {
  base::MutexLock lock(traktion.mu);
  for (auto& [zug, m] : traktion.fahren) m.erase(key);
}

std::vector<traktionGemerkt> Lok::traktionGemerkte(const std::string& zug) {
  base::MutexLock lock(traktion.mu);
  std::vector<traktionGemerkt> aus;
  if (auto it = traktion.fahren.find(zug); it != traktion.fahren.end())
    for (const auto& [_, g] : it->second) aus.push_back(g);
  return aus;
}

int64_t Lok::traktionVorher(const std::string& zug, const std::string& key) {
  base::MutexLock lock(traktion.mu);
  auto it = traktion.fahren.find(zug);
  if (it == traktion.fahren.end()) return 0;
  auto g = it->second.find(key);
  return g == it->second.end() ? 0 : g->second.step;
}

void Lok::traktionVorProjektwechsel() {
  std::vector<traktionSendung> halte;
  {
    base::MutexLock lock(traktion.mu);
    std::set<std::string> gesehen;
    for (const auto& [zug, m] : traktion.fahren) {
      for (const auto& [key, g] : m) {
        // A key remembered under two trains gets one halt.
        if (!gesehen.insert(key).second) continue;
        traktionSendung h{.ziel = g.ziel, .step = 0, .dir = g.dir};
        // The halt goes to the station that took the loco's last command, even if the loco has
        // since been assigned to another.
        if (!g.zentrale.empty()) h.ziel.itf = g.zentrale;
        halte.push_back(std::move(h));
      }
    }
  }
  // Raised before the halts are sent and even when nothing runs, so that work holding an older
  // generation can notice the switch.
  traktionAlleGenHoch();
  if (halte.empty()) return;
  traktionSammler fehler;
  traktionHaltSenden(base::Context::background(), "", halte, false, fehler);
  if (base::Result<void> r = fehler.ergebnis(); !r)
    s_.logf("🛑 Projektwechsel — nicht jede fahrende Lok ließ sich anhalten: %v", r.error());
}

void Lok::traktionProjektwechsel() {
  // Must come before `fahren` is cleared, since trains without a counter are found through it, and
  // before the lock, which it takes itself. The counters are kept and not reset: starting again at
  // 0 could make an old generation match.
  traktionAlleGenHoch();
  base::MutexLock lock(traktion.mu);
  ++traktion.alleHaltGen;
  traktion.fahren.clear();
  traktion.protokollAus.clear();
  // The stations' interruption views outlive the project.
  traktion.analog.stopp.clear();
  traktion.analog.gemeldet.clear();
  traktion.analog.einmess.clear();
  traktion.analog.boosterGemeldet.clear();
}

}  // namespace talvor::server
