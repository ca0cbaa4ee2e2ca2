// The manual turnout command "/api/turnout/switch": checks, the pulse and node ways, and the
// completion of a turnout passage with its standard switching interface.
#include <algorithm>

#include "base/json_record.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// Records of this file only (their codecs need names outside an unnamed namespace).
namespace weichen_schalten_intern {

// The optional fields keep "not sent" apart from a sent 0, which is a valid value for each of
// them. All others fall back to the defaults given here.
struct turnoutSwitchRequest {
  std::string name;
  std::string interfaceId;
  int64_t address = 0;
  std::string state;
  // When sent, this is the value to switch, and state, invert and the two state values no longer
  // affect it.
  std::optional<int64_t> value;
  std::optional<int64_t> stateStraight;
  std::optional<int64_t> stateDiverging;
  bool invert = false;
  int64_t pulseMs = 0;
  std::string protocol;
  int64_t dccAddressOffset = 0;
  std::string turnoutId;
  // The position index of the turnout. It is needed for recording the position; without it the
  // switching value serves as index.
  std::optional<int64_t> rawValue;
  int64_t positions = 0;
};
TALVOR_JSON_DECLARE(turnoutSwitchRequest);
TALVOR_JSON_FIELDS(turnoutSwitchRequest, TALVOR_FIELD(name, "name"),
                   TALVOR_FIELD(interfaceId, "interfaceId"), TALVOR_FIELD(address, "address"),
                   TALVOR_FIELD(state, "state"), TALVOR_FIELD(value, "value"),
                   TALVOR_FIELD(stateStraight, "stateStraight"),
                   TALVOR_FIELD(stateDiverging, "stateDiverging"), TALVOR_FIELD(invert, "invert"),
                   TALVOR_FIELD(pulseMs, "pulseMs"), TALVOR_FIELD(protocol, "protocol"),
                   TALVOR_FIELD(dccAddressOffset, "dccAddressOffset"),
                   TALVOR_FIELD(turnoutId, "turnoutId"), TALVOR_FIELD(rawValue, "rawValue"),
                   TALVOR_FIELD(positions, "positions"));

struct turnoutSwitchAntwort {
  bool ok = true;
  std::string state;
  int64_t value = 0;
  std::string detail;
};
TALVOR_JSON_DECLARE(turnoutSwitchAntwort);
TALVOR_JSON_FIELDS(turnoutSwitchAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(state, "state"),
                   TALVOR_FIELD(value, "value"), TALVOR_FIELD(detail, "detail"));

// The pulse length of a manual command: 0 is the standard, more than the highest is cut, a
// negative length switches ON only.
base::Duration pulsDauer(int64_t ms) {
  // The order matters: 0 is replaced first, then the upper limit is applied. A value of -5 passes
  // both steps and ends as a zero duration.
  if (ms == 0) ms = kPulsStandardMs;
  if (ms > kPulsHoechstMs) ms = kPulsHoechstMs;
  return ms < 0 ? base::Duration::zero() : std::chrono::milliseconds(ms);
}

std::string nameOder(const std::string& name, std::string_view sonst) {
  return name.empty() ? std::string(sonst) : name;
}

bool istStandardFuer(const project::Interface& itf, std::string_view rolle) {
  return std::find(itf.StandardFor.begin(), itf.StandardFor.end(), rolle) != itf.StandardFor.end();
}
bool kann(const project::Interface& itf, std::string_view rolle) {
  return std::find(itf.Capabilities.begin(), itf.Capabilities.end(), rolle) !=
         itf.Capabilities.end();
}

}  // namespace weichen_schalten_intern

using namespace weichen_schalten_intern;

// Needs s_.mu held by the caller. Gives the trimmed name, the id if that name is blank, or the
// text passed in if no interface has this id.
std::string Weichen::anzeigeNameLocked(const std::string& itf) {
  s_.mu.assertHeld();
  for (const project::Interface& i : s_.project.Interfaces)
    if (i.ID == itf) {
      const std::string_view name = base::trimSpace(i.Name);
      return name.empty() ? i.ID : std::string(name);
    }
  return itf;
}

// Runs from cheap checks to the switching itself. Helpers that get w write the refusal themselves,
// so the handler just returns after them; a second answer must not follow. Exactly one of three
// ways then sends the command: switching table, accessory controller or node.
void Weichen::handleTurnoutSwitch(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  turnoutSwitchRequest req;
  if (!koerperLesen(w, r, req, kWeichenKoerperHoechstens)) return;
  if (req.address < 0) return textAntwort(w, 400, "Adresse darf nicht negativ sein");
  if (ohneRawValueAblehnen(w, req.turnoutId, req.name, req.rawValue)) return;
  if (weicheFestAblehnen(w, req.turnoutId, req.interfaceId, req.address)) return;

  // Every state other than "straight", an empty one included, counts as diverging.
  const std::string zustand = req.state == "straight" ? "straight" : "diverging";
  int64_t wert = 0;
  if (req.value) {
    wert = *req.value;
  } else {
    const int64_t gerade = req.stateStraight.value_or(0);
    const int64_t abzweig = req.stateDiverging.value_or(1);
    // Invert swaps the two values: "straight" with invert and the defaults 0 and 1 gives straight
    // = false and so sends 1. The answer still names the requested state.
    const bool straight = (zustand == "straight") != req.invert;
    wert = straight ? gerade : abzweig;
  }
  const std::string protokoll(base::trimSpace(req.protocol));

  // A command that names only an address may belong to a known turnout. If the hook finds one, its
  // id and position are filled in here, before the lock checks, so that they apply to raw pulses
  // too. A name sent by the client is kept.
  if (req.turnoutId.empty() && nachbarn.rohImpulsZuordnen) {
    std::optional<WeichenNachbarn::artikel> artikel;
    if (nachbarn.rohImpulsZuordnen(w, req.interfaceId, protokoll, req.address, wert, artikel))
      return;
    if (artikel) {
      req.turnoutId = artikel->turnoutId;
      req.rawValue = artikel->rawValue;
      if (req.name.empty()) req.name = artikel->name;
    }
  }
  // Built from the address as requested, without the DCC offset that is added later for the wire.
  const std::string wireKey =
      req.interfaceId + "|" + std::to_string(req.address) + "|" + protokoll;
  // -1 tells the lock check that no position index is known.
  const int64_t rohLage = req.rawValue.value_or(-1);
  if (!req.turnoutId.empty() && nachbarn.weicheSperreAntwort &&
      nachbarn.weicheSperreAntwort(w, req.turnoutId, req.name, wireKey, rohLage, true))
    return;
  // Comes after the first lock check, so a command refused there leaves the turnout's use mark
  // alone.
  if (nachbarn.rueckfallVergessen && !req.turnoutId.empty())
    nachbarn.rueckfallVergessen(req.turnoutId);

  std::optional<drv::Device> dev =
      s_.treiber().resolveDevice(w, "switch", req.interfaceId, "kein Schaltinterface gefunden");
  if (!dev) return;
  // The old position has to be read before anything is sent or recorded, since recordTurnoutPos at
  // the end replaces it. It stays at its default when no position is known.
  lageVorher vorher;
  if (!req.turnoutId.empty()) {
    const std::map<std::string, int64_t> lagen = turnoutPosSnapshot();
    if (auto it = lagen.find(std::string(base::trimSpace(req.turnoutId))); it != lagen.end())
      vorher = {it->second, true};
  }
  const int64_t index = req.rawValue.value_or(wert);

  // Repeats the fixed and the lock check once the output is ours, right before the first ON.
  auto vorEin = [&]() -> base::Result<void> {
    // State may have changed between the first checks and the moment the output is ours. The
    // refusal has already written its answer to w; the special error lets the senders stop, and
    // lets the code below tell this case from a failed transmission.
    if (weicheFestAblehnen(w, req.turnoutId, req.interfaceId, req.address) ||
        (!req.turnoutId.empty() && nachbarn.weicheSperreAntwort &&
         nachbarn.weicheSperreAntwort(w, req.turnoutId, req.name, wireKey, rohLage, false)))
      return base::fail(std::string(kVorEinAbgelehnt.name), &kVorEinAbgelehnt);
    return {};
  };

  std::string anzeige;
  {
    // The lock covers only the name lookup and is released before any sending.
    base::MutexLock lock(s_.mu);
    anzeige = anzeigeNameLocked(dev->ID);
  }
  std::shared_ptr<drv::AccessoryController> ctl =
      drv::MatchAccessory(s_.treiber().registry().get(), *dev);

  // A turnout with a switching table switches by its table; a position without commands has
  // nothing to send.
  std::vector<gleisgeometrie::Schaltbefehl> tabellenBefehle;
  bool mitTabelle = false;
  const std::string tabellenId(base::trimSpace(req.turnoutId));
  // The table applies only to a device with an accessory controller, a known turnout id and an
  // index that is not negative. The shared pointer keeps the snapshot alive while it is read.
  if (ctl && !tabellenId.empty() && index >= 0) {
    if (std::shared_ptr<const WeichenTopo> topo = weichenTopoSnapshot()) {
      if (auto it = topo->find(tabellenId); it != topo->end()) {
        mitTabelle = true;
        // An index past the end leaves the list empty, as does a position without commands: with
        // two positions in the table, index 2 ends in the 409 below.
        if (index < static_cast<int64_t>(it->second.size())) tabellenBefehle = it->second[index];
        if (tabellenBefehle.empty()) {
          const std::string name = nameOder(std::string(base::trimSpace(req.name)), "Die Weiche");
          // Gets the chance to refuse with its own answer before the general one about the missing
          // address.
          if (aspektDoppeltAblehnen(w, tabellenId, name, index)) return;
          s_.logf("%s: Lage %d ist keine Adresse zugeordnet — nicht geschaltet.", name, index);
          return writeJSONError(w, 409, "turnout_no_command",
                                name + ": dieser Lage ist keine Adresse zugeordnet. Bearbeiten → "
                                       "Weiche → Schalten.");
        }
      }
    }
  }
  std::string detail;
  if (mitTabelle) {
    std::optional<std::string> text =
        weicheTabelleVonHand(w, r.context(), req.turnoutId, req.name, index, protokoll,
                             req.pulseMs, vorEin, ctl, *dev, tabellenBefehle);
    // No text means that the request has been answered already.
    if (!text) return;
    detail = *text;
  } else if (ctl) {
    // The offset is added only for the wire, and the sum never drops below 0: address 3 with
    // offset -4 gives 0.
    const int64_t drahtAdresse = std::max<int64_t>(0, req.address + req.dccAddressOffset);
    drv::AccessoryCommand c{.Address = drahtAdresse, .Protocol = protokoll, .State = wert};
    // Success here means that the switch-on went through. The callback for a failed switch-off
    // only logs, and it owns a copy of the display name so that it does not depend on this
    // handler's locals.
    base::Result<base::Chan<base::Unit>> puls = zubehoerPulsEin(
        r.context(), ctl, pulsDauer(req.pulseMs), vorEin,
        [this, anzeige](const base::Error& e) {
          s_.logf("Schaltbefehl an %s: Abschalten fehlgeschlagen: %v", anzeige, e);
        },
        *dev, c);
    if (!puls) {
      // vorEin has answered in this case; a 504 on top would be a second answer.
      if (puls.error().is(kVorEinAbgelehnt)) return;
      s_.logf("Schaltbefehl an %s fehlgeschlagen: %v", anzeige, puls.error());
      return textAntwort(w, 504, puls.error().message());
    }
    // Reports the change under the requested address, not under the one with the offset.
    injectAccessory(dev->ID, req.protocol, req.name, req.address, wert);
    // The follow-up needs both the turnout and its position index; a raw pulse without them skips
    // it.
    if (!req.turnoutId.empty() && req.rawValue && nachbarn.stellzeitZentraleFolge)
      nachbarn.stellzeitZentraleFolge(req.turnoutId, *req.rawValue, vorher, base::Time{},
                                      s_.clock().now());
    detail = base::sprintf("%s Adresse %d Zustand %d", anzeige, drahtAdresse, wert != 0 ? 1 : 0);
  } else {
    // Without an accessory controller only one product can still switch, by node messages. Any
    // other device is refused before anything is sent.
    if (dev->ProductID != drv::kProduktPravik)
      return textAntwort(w, 400, "Gerät kann Weichen aktuell nicht schalten");
    // The aspect sent to the node can differ from the requested value, because the turnout may
    // have its own assignment.
    const int64_t aspekt = pvAspektFuer(req.turnoutId, req.positions, index, wert);
    // The refusal before the ON travels through the funnel too, which leaves no unsure node
    // for it.
    base::Result<void> gesendet = pvKnotenSenden(
        req.address, aspekt, req.turnoutId,
        [&]() -> base::Result<void> {
          // The check sits inside the send callback so that it runs directly before the wire call.
          // If it fails, the wire call is not made.
          if (base::Result<void> ok = vorEin(); !ok) return ok;
          return nachbarn.pvKnotenDraht
                     ? nachbarn.pvKnotenDraht(r.context(), req.address, aspekt, *dev)
                     : base::Result<void>(base::fail("Gerät kann keine Knoten schalten"));
        },
        *dev);
    if (!gesendet) {
      if (gesendet.error().is(kVorEinAbgelehnt)) return;
      s_.logf("Pravik-Vortell Weichenbefehl fehlgeschlagen: %v", gesendet.error());
      return textAntwort(w, 504, gesendet.error().message());
    }
    injectAccessory(dev->ID, "pv", req.name, req.address, wert);
    detail = base::sprintf("Pravik NodeStatusSend Adresse %d Aspekt %d", req.address, aspekt);
    // Mentions the position only when the aspect differs, so that the log shows both numbers.
    if (aspekt != wert)
      detail += base::sprintf(" (Lage %d der %d-Lagen-Weiche)", wert, req.positions);
  }
  // The table way ends here, before the recording below; this handler itself records no position
  // for it.
  if (mitTabelle) {
    s_.logf("%s geschaltet: Lage %d (%s).", nameOder(req.name, "Weiche"), index, detail);
    return writeJSON(w, turnoutSwitchAntwort{true, zustand, wert, detail});
  }
  // Reached only after a successful send, so a failed command does not change the recorded
  // position. Without a position index there is nothing to record.
  if (!req.turnoutId.empty() && req.rawValue) recordTurnoutPos(req.turnoutId, *req.rawValue);
  s_.logf("%s geschaltet: %s (%s).", nameOder(req.name, "Weiche"), zustand, detail);
  writeJSON(w, turnoutSwitchAntwort{true, zustand, wert, detail});
}

// Passes the turnout's own assignment on if it has one, else null. The pointer refers to the local
// z and is valid only during this call.
int64_t Weichen::pvAspektFuer(const std::string& turnoutId, int64_t positionen, int64_t index,
                              int64_t wert) {
  const std::optional<std::vector<int64_t>> z = pvZuordnung(turnoutId);
  return pvAspektAus(z ? &*z : nullptr, positionen, index, wert);
}

// Fills in the interface only where the choice is unambiguous. A record that already has one, has
// no address, or is fixed, hand-operated or sprung comes back unchanged.
gleisgeometrie::ViaEintrag Weichen::weicheMitZentrale(gleisgeometrie::ViaEintrag via) {
  if (!via.Itf.empty() || via.Addr < 0 || via.Fest || via.Hand || via.Spring) return via;
  std::vector<project::Interface> itfs;
  {
    // A copy of the list lets the search run without the lock; kandidat points into this copy.
    base::MutexLock lock(s_.mu);
    itfs = s_.project.Interfaces;
  }
  const bool pv = via.Proto == "pv";
  const project::Interface* kandidat = nullptr;
  int anzahl = 0;
  for (const project::Interface& itf : itfs) {
    if (!itf.Enabled || !kann(itf, "switch") || !istStandardFuer(itf, "switch")) continue;
    // Node turnouts and all others must not end up on each other's devices, so protocol and
    // product have to agree.
    if ((itf.DeviceID == drv::kProduktPravik) != pv) continue;
    kandidat = &itf;
    ++anzahl;
  }
  // With no candidate or with two or more the interface stays empty rather than being picked by
  // list order.
  if (anzahl == 1) via.Itf = kandidat->ID;
  return via;
}

}  // namespace talvor::server
