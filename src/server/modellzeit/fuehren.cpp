// One refresh step: the own clock leads, or the server follows a master device; either way the
// other clock devices are set to the leading time and tempo. Devices are called one after the
// other, each within 4 s of the caller's deadline, with no lock held.
#include <cmath>

#include "server/modellzeit/modellzeit.h"
#include "server/server.h"
#include "sirdal/driver/errors.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// The anchor of the own clock: leading, or the base of the three cases that send nothing.
ModellzeitAnker eigenAnker(const modellzeitEigenWert& e, double gemerkt) {
  // A stopped clock is published as tempo 0, so readers of the anchor add no elapsed time. The
  // remembered tempo is passed in separately because the callers differ in what they show for a
  // stopped clock.
  ModellzeitAnker a;
  a.verbunden = true;
  a.sekundeDesTages = e.sekunde;
  a.faktor = e.laeuft ? e.faktor : 0;
  a.faktorGemerkt = gemerkt;
  a.stellbar = true;
  a.aufloesungSek = 1;
  return a;
}

}  // namespace

// Chooses between system time, following a master and leading with the own clock. The own clock is
// loaded before the master is looked up, since both remaining paths may read it.
ModellzeitAnker Modellzeit::modellzeitTaktSchritt(const base::Context& ctx) {
  if (modellzeitSystemzeitGilt()) return modellzeitSystemzeitTakt();
  modellzeitEigenLaden();
  std::optional<geraet> master = modellzeitQuelleGeraet();
  if (master) {
    // A master missing from the previous step's set is first given the own time and is read only
    // from the next step on. Without this, a device that has just come online would impose its own
    // time on the running one.
    if (modellzeitMasterNeu(master->id)) {
      const std::set<std::string> fehl = modellzeitFuehrenMit(ctx);
      // A new master that did not take the time is set again next step instead of being read.
      if (fehl.contains(master->id)) modellzeitMasterNichtGestellt(master->id);
      return ModellzeitAnkerJetzt();
    }
    return modellzeitFolgen(ctx);
  }
  // The result does not matter here, but the call keeps the set of seen devices current while no
  // master exists.
  modellzeitMasterNeu("");
  modellzeitFuehrenMit(ctx);
  return ModellzeitAnkerJetzt();
}

// Replaces the set of seen devices with the clock devices reachable now and tells whether the
// master was missing from the old set. With {A} seen and B joining as master, the first call
// returns true and stores {A, B}, the next returns false. A device that goes offline drops out and
// counts as new on its return. The device list is built before uhrMu_ is taken because it needs
// the project lock.
bool Modellzeit::modellzeitMasterNeu(const std::string& master) {
  std::set<std::string> neu;
  for (const geraet& g : modellzeitUhrenGeraete()) neu.insert(g.id);
  base::MutexLock lock(uhrMu_);
  const bool fehlte = !uhr_.gesehen.contains(master);
  uhr_.gesehen = std::move(neu);
  return fehlte;
}

void Modellzeit::modellzeitMasterNichtGestellt(const std::string& master) {
  base::MutexLock lock(uhrMu_);
  uhr_.gesehen.erase(master);
}

// Sends the own time to the reachable clock devices, leaving none out, then stores the anchor with
// the counts. The returned ids are those that failed.
std::set<std::string> Modellzeit::modellzeitFuehrenMit(const base::Context& ctx) {
  const modellzeitEigenWert e = modellzeitEigenStand();
  ModellzeitAnker a = eigenAnker(e, e.faktor);
  a.fuehrung = "talvor";
  // Passes the anchor's tempo, not the clock's: it is 0 while the clock is stopped, so the devices
  // stop too.
  auto [anzahl, fehl] = modellzeitAnGeraeteStellenMit(ctx, e.sekunde, "", a.faktor);
  a.geraete = anzahl;
  a.geraeteFehler = static_cast<int64_t>(fehl.size());
  modellzeitAnkerSetzen(a);
  return fehl;
}

ModellzeitAnker Modellzeit::modellzeitFuehrenOhneSenden() {
  const modellzeitEigenWert e = modellzeitEigenStand();
  const double t = e.laeuft ? e.faktor : 0;
  ModellzeitAnker a = eigenAnker(e, t);
  a.fuehrung = "geraet";
  return a;
}

// Reads the master and moves the own clock to that reading, so the time runs on from there if the
// device later fails. The master is looked up here again because the POST handler also calls this
// directly.
ModellzeitAnker Modellzeit::modellzeitFolgen(const base::Context& ctx) {
  std::optional<geraet> master = modellzeitQuelleGeraet();
  if (!master) {
    ModellzeitAnker a = modellzeitFuehrenOhneSenden();
    a.fehler = "Kein Gerät mit dem Haken „Modellzeit“ erreichbar. Die Uhr läuft hier weiter.";
    return modellzeitAnkerSetzen(a);
  }
  // Publishes the own clock under the master's name with the error text; the other devices are not
  // set in this case.
  const auto ohneSenden = [&](std::string fehler) {
    ModellzeitAnker a = modellzeitFuehrenOhneSenden();
    a.quelle = master->id;
    a.quelleName = modellzeitName(master->id);
    a.fehler = std::move(fehler);
    return modellzeitAnkerSetzen(a);
  };
  std::shared_ptr<drv::ModelClock> uhr = modellzeitUhrFuer(master->dev);
  if (!uhr) return ohneSenden("Dieses Gerät führt keine Modellzeit.");
  base::Result<drv::ModelClockState> st = [&] {
    base::WithCancel frist = base::withTimeout(ctx, kModellzeitGeraetFrist, s_.clock());
    base::Result<drv::ModelClockState> r = uhr->ModelClockRead(frist.ctx, master->dev);
    frist.cancel();
    return r;
  }();
  if (!st) return ohneSenden(st.error().message());
  const int64_t sekunde = modellzeitImTag(st->SekundeDesTages);
  const bool laeuft = st->Faktor > 0;
  // Must come before modellzeitEigenSetzen, which also records the remembered tempo in the
  // project. If the device reports tempo 0 with 12 remembered, the own clock stops but keeps 12
  // for resuming.
  modellzeitFaktorMerken(st->FaktorGemerkt);
  modellzeitEigenSetzen(sekunde, st->Faktor, laeuft);
  auto [anzahl, fehl] = modellzeitAnGeraeteStellenMit(ctx, sekunde, master->id, st->Faktor);
  ModellzeitAnker a;
  a.quelle = master->id;
  a.quelleName = modellzeitName(master->id);
  a.verbunden = true;
  a.sekundeDesTages = sekunde;
  a.faktor = st->Faktor;
  a.faktorGemerkt = st->FaktorGemerkt;
  a.aufloesungSek = st->AufloesungSek;
  a.faktorMin = st->FaktorMin;
  a.faktorMax = st->FaktorMax;
  a.stellbar = st->Stellbar;
  a.wochentag = st->Wochentag;
  a.fuehrung = "geraet";
  a.geraete = anzahl;
  a.geraeteFehler = static_cast<int64_t>(fehl.size());
  return modellzeitAnkerSetzen(a);
}

// Returns how many devices took both time and tempo, and the ids that failed. A device without a
// writer, or one answering kKeineModellzeit, counts as neither. An empty auslassen skips nobody.
std::pair<int64_t, std::set<std::string>> Modellzeit::modellzeitAnGeraeteStellenMit(
    const base::Context& ctx, int64_t sekunde, const std::string& auslassen, double faktor) {
  int64_t anzahl = 0;
  std::set<std::string> fehl;
  for (const geraet& g : modellzeitUhrenGeraete()) {
    if (!auslassen.empty() && g.id == auslassen) continue;
    std::shared_ptr<drv::ModelClockWriter> w = modellzeitSchreiberFuer(g.dev);
    if (!w) continue;
    base::WithCancel frist = base::withTimeout(ctx, kModellzeitGeraetFrist, s_.clock());
    base::Result<void> r = w->ModelClockSet(frist.ctx, g.dev, sekunde);
    // The tempo is sent only once the time was accepted, and both calls share one deadline.
    if (r) r = w->ModelClockSetFaktor(frist.ctx, g.dev, faktor);
    frist.cancel();
    if (r)
      ++anzahl;
    else if (!r.error().is(drv::kKeineModellzeit))
      fehl.insert(g.id);
  }
  return {anzahl, std::move(fehl)};
}

// Sets the own clock, pushes it to the devices including the master, then runs a normal step. The
// push has to come first: otherwise the step would read the old time back from the master and undo
// the change.
ModellzeitAnker Modellzeit::modellzeitJetztStellen(const base::Context& ctx,
                                                   std::optional<int64_t> sekunde,
                                                   std::optional<double> faktor,
                                                   std::optional<bool> laeuft) {
  modellzeitEigenLaden();
  // Following a stopped device leaves the own tempo at 0. Resuming without a given tempo would
  // then stand still, so the remembered tempo is used.
  if (laeuft && *laeuft && !faktor && modellzeitEigenStand().faktor == 0)
    faktor = modellzeitFaktorZumWeiter();
  modellzeitEigenSetzen(sekunde, faktor, laeuft);
  const modellzeitEigenWert e = modellzeitEigenStand();
  auto [anzahl, fehl] =
      modellzeitAnGeraeteStellenMit(ctx, e.sekunde, "", e.laeuft ? e.faktor : 0);
  if (!fehl.empty())
    s_.logf("Modellzeit gestellt: %d Gerät(e) übernommen, %d antworten nicht.", anzahl,
            static_cast<int64_t>(fehl.size()));
  return modellzeitTaktSchritt(ctx);
}

}  // namespace talvor::server
