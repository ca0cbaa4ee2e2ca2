// The live accessory state: the outputs and track power the server knows, the snapshot built
// from them, the hub that fans it out and the event stream "/api/accessory/stream".
#include <algorithm>

#include "base/clock.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/bus/bus.h"
#include "server/sim/sim.h"
#include "server/weichen/weichen.h"
#include "server/zustand/stroeme.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

TALVOR_JSON_FIELDS(AccessoryLive, TALVOR_FIELD(InterfaceID, "interfaceId"),
                   TALVOR_FIELD(Protocol, "protocol"), TALVOR_FIELD(Address, "address"),
                   TALVOR_FIELD(State, "state"), TALVOR_FIELD(Name, "name", json::kOmitEmpty),
                   TALVOR_FIELD(At, "at"));

// `Nr` stays out of the JSON; it serves only to order the snapshots in
// accessoryStreamHub::broadcast.
TALVOR_JSON_FIELDS(AccessoryLiveState, TALVOR_FIELD(Updated, "updated"),
                   TALVOR_FIELD(TrackPower, "trackPower"),
                   TALVOR_FIELD(Zentralen, "zentralen", json::kOmitEmpty),
                   TALVOR_FIELD(Turnouts, "turnouts"), TALVOR_FIELD(Taster, "taster"),
                   TALVOR_FIELD(Umlauf, "umlauf"), TALVOR_FIELD(Buehnen, "buehnen"),
                   TALVOR_SKIP(Nr));

// --- Hub ---

base::Chan<accessoryStreamHub::Schnappschuss> accessoryStreamHub::subscribe() {
  // The list entry and the returned channel are handles to the same channel; unsubscribe finds the
  // entry again by comparing them.
  auto c = base::Chan<Schnappschuss>::make(kZubehoerAboPlaetze);
  base::MutexLock lock(mu_);
  subscribers_.push_back(c);
  return c;
}

void accessoryStreamHub::unsubscribe(const base::Chan<Schnappschuss>& c) {
  base::MutexLock lock(mu_);
  std::erase(subscribers_, c);
}

// Text subscribers receive the encoded snapshot as a string of their own instead of the shared
// pointer.
base::Chan<std::string> accessoryStreamHub::subscribeText() {
  auto c = base::Chan<std::string>::make(kZubehoerAboPlaetze);
  base::MutexLock lock(mu_);
  textAbos_.push_back(c);
  return c;
}

void accessoryStreamHub::broadcast(const Schnappschuss& s, uint64_t nr) {
  base::MutexLock lock(mu_);
  // Snapshots are numbered under the central lock but sent after it is released, so two tasks may
  // arrive here in the wrong order. If 8 has gone out, a late 7 is dropped, so that readers do not
  // end on an old state.
  if (nr < gesendetNr_) return;
  gesendetNr_ = nr;
  // Every snapshot is complete: a lagging reader loses its oldest one, never the newest.
  for (const base::Chan<Schnappschuss>& c : subscribers_) c.offer(s, base::Offer::dropOldest);
  // The text is read through the pointer, so `s` must not be null.
  for (const base::Chan<std::string>& c : textAbos_) c.offer(*s, base::Offer::dropOldest);
}

size_t accessoryStreamHub::anzahl() const {
  base::MutexLock lock(mu_);
  // Counts the subscribers from subscribe() only, not those from subscribeText().
  return subscribers_.size();
}

// --- Snapshot ---

AccessoryLiveState Weichen::accessorySnapshotLocked() {
  s_.mu.assertHeld();
  const base::Time jetzt = s_.clock().now();
  AccessoryLiveState st;
  // Raised while the central lock is held, so a higher number always means a later state.
  st.Nr = ++schnappNr;
  st.Updated = base::formatClock(jetzt.local());
  for (const auto& [itf, an] : trackPower) st.TrackPower[itf] = an;
  // The booster values come second and replace the station's own value for the same interface.
  // Each neighbour is optional; without it that part of the snapshot keeps its default.
  if (nachbarn.boosterPowerLocked)
    for (const auto& [itf, an] : nachbarn.boosterPowerLocked(jetzt)) st.TrackPower[itf] = an;
  if (nachbarn.zentralenStandLocked) st.Zentralen = nachbarn.zentralenStandLocked();
  st.Turnouts.reserve(accessoryStates.size());
  for (const auto& [key, a] : accessoryStates) st.Turnouts.push_back(a);
  // Sorted by number within a protocol, so address 2 comes before 10. Sorting by the text keys
  // would put them the other way round.
  std::stable_sort(st.Turnouts.begin(), st.Turnouts.end(),
                   [](const AccessoryLive& a, const AccessoryLive& b) {
                     if (a.InterfaceID != b.InterfaceID) return a.InterfaceID < b.InterfaceID;
                     if (a.Protocol != b.Protocol) return a.Protocol < b.Protocol;
                     return a.Address < b.Address;
                   });
  if (nachbarn.tasterDirektStandLocked) st.Taster = nachbarn.tasterDirektStandLocked();
  if (nachbarn.umlaufStandLocked) st.Umlauf = nachbarn.umlaufStandLocked(jetzt);
  if (nachbarn.buehnenAngefordertLocked) st.Buehnen = nachbarn.buehnenAngefordertLocked();
  return st;
}

// Must be called without the central lock, as the encoding is meant to stay outside it.
void Weichen::veroeffentlichen(AccessoryLiveState st) {
  // Encoded once, after the central lock is released; every subscriber shares the text.
  base::Result<std::string> kodiert = json::marshal(st);
  // If the encoding fails, nothing is sent and subscribers keep what they last received.
  if (!kodiert) return;
  hub_.broadcast(std::make_shared<const std::string>(std::move(*kodiert)), st.Nr);
}

void Weichen::accessoryMerken(const std::string& itf, std::string_view proto,
                              std::string_view name, int64_t adresse, int64_t state) {
  // The protocol is normalised before it is stored, so the record and its key use the same
  // spelling.
  AccessoryLive a{.InterfaceID = itf,
                  .Protocol = zubehoerProtokoll(proto),
                  .Address = adresse,
                  .State = state,
                  .Name = std::string(base::trimSpace(name)),
                  .At = {}};
  AccessoryLiveState st;
  {
    // The change and the snapshot share one hold of the lock, so the snapshot is sure to contain
    // this change.
    base::MutexLock lock(s_.mu);
    a.At = base::formatClock(s_.clock().now().local());
    accessoryStates[zubehoerPulsSchluessel(itf, a.Protocol, adresse)] = std::move(a);
    st = accessorySnapshotLocked();
  }
  veroeffentlichen(std::move(st));
}

// Stores and publishes first, then tells the turntable neighbour, whose last argument says that
// this cannot be an echo of an own command.
void Weichen::injectAccessory(const std::string& itf, std::string_view proto,
                              std::string_view name, int64_t adresse, int64_t state) {
  accessoryMerken(itf, proto, name, adresse, state);
  if (nachbarn.buehneFremdGeschaltet)
    nachbarn.buehneFremdGeschaltet(itf, zubehoerProtokoll(proto), adresse, state, false);
}

void Weichen::injectAccessoryGemeldet(const std::string& itf, std::string_view proto,
                                      int64_t adresse, int64_t state, const drv::Device& dev) {
  // A report from the device brings no name along, so the name is passed as empty.
  accessoryMerken(itf, proto, "", adresse, state);
  bool echo = false;
  std::shared_ptr<drv::Registry> reg;
  {
    base::MutexLock lock(s_.mu);
    // Only the pointer is fetched under the lock; the copy keeps the registry alive while the
    // drivers are asked without it.
    reg = s_.drivers;
  }
  for (const std::shared_ptr<drv::Driver>& d : reg ? reg->DriversFor(dev)
                                                   : std::vector<std::shared_ptr<drv::Driver>>{}) {
    // The first driver that can switch accessories decides, and later ones are not asked. If it
    // does not offer EigenesEchoMoeglich, or no such driver exists, `echo` stays false.
    if (!drv::faehigkeit<drv::AccessoryController>(d)) continue;
    if (auto e = drv::faehigkeit<drv::EigenesEchoMoeglich>(d)) echo = e->EigeneSchaltungenKommenZurueck();
    break;
  }
  if (nachbarn.buehneFremdGeschaltet)
    nachbarn.buehneFremdGeschaltet(itf, zubehoerProtokoll(proto), adresse, state, echo);
}

void Weichen::injectTrackPower(const std::string& itf, bool an) {
  AccessoryLiveState st;
  // Set only when setBoosterPowerLocked reports true for switching off. The name is fetched while
  // the lock is held, and the note itself goes out after the release.
  bool gemessenAus = false;
  std::string name;
  {
    base::MutexLock lock(s_.mu);
    // Entered before the snapshot below is taken, so the published state already shows the new
    // power.
    trackPower[itf] = an;
    // Switched here: the boosters count as measured so until the next reading. Switched on, a
    // mark of an own switch-off a moment before would otherwise still show the power off.
    if (an) {
      (void)s_.bus().setBoosterPowerLocked(itf, true);
    } else if (s_.bus().setBoosterPowerLocked(itf, false)) {
      gemessenAus = true;
      name = s_.bus().interfaceNameLocked(itf);
    }
    st = accessorySnapshotLocked();
  }
  if (gemessenAus) s_.bus().noteBoosterPowerChange(name, itf);
  veroeffentlichen(std::move(st));
  simWeltStromNachfuehren(s_);
}

// Publishes the present state again with a new number although no output changed here, for values
// that the snapshot fetches from its neighbours.
void Weichen::accessoryNachfunken() {
  AccessoryLiveState st;
  {
    base::MutexLock lock(s_.mu);
    st = accessorySnapshotLocked();
  }
  veroeffentlichen(std::move(st));
}

// --- Stream ---

namespace {

void writeAccessoryEvent(http::ResponseWriter& w, const std::string& kodiert) {
  std::string daten;
  // The wrapper adds 14 characters, so 16 spare ones avoid a second allocation.
  daten.reserve(kodiert.size() + 16);
  daten.append("{\"accessory\":").append(kodiert).append("}");
  sseFrame(w, "accessory", daten);
  w.flush();
}

}  // namespace

void Weichen::handleAccessoryStream(http::ResponseWriter& w, http::Request& r) {
  themaKopf(w, r);
  // Subscribed before the first snapshot is taken: a change in between then waits in the channel.
  // In the other order it would be lost to this reader until the next change.
  base::Chan<accessoryStreamHub::Schnappschuss> abo = hub_.subscribe();
  // Bound to this object, so the subscription ends with the stream however the handler is left.
  Abmeldung abmelden([this, abo] { hub_.unsubscribe(abo); });
  AccessoryLiveState erstes;
  {
    base::MutexLock lock(s_.mu);
    erstes = accessorySnapshotLocked();
  }
  // The new reader gets the full state at once instead of waiting for the next change.
  if (base::Result<std::string> k = json::marshal(erstes)) writeAccessoryEvent(w, *k);
  s_.stroeme().themaBedienen<accessoryStreamHub::Schnappschuss>(
      w, r, kZubehoerPing, abo,
      [](http::ResponseWriter& w, const accessoryStreamHub::Schnappschuss& s) {
        if (s) writeAccessoryEvent(w, *s);
      },
      std::move(abmelden));
}

}  // namespace talvor::server
