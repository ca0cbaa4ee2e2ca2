// Uncoupler tracks: lookup, triggering (an accessory pulse or a node set and set back) and
// the route that triggers one.
#include <algorithm>

#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/licht/licht.h"
#include "server/pravik/pravik.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// Bounds two things separately: the triggering by a request and, counted afresh, the command that
// sets a node back to 0.
constexpr base::Duration kEntkupplerFrist = std::chrono::seconds(5);
constexpr size_t kEntkupplerKoerper = 4096;

struct entkupplerAntwort {
  bool ok = true;
  int64_t pulsMs = 0;
};
TALVOR_JSON_FIELDS(entkupplerAntwort, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(pulsMs, "pulsMs"));

struct entkupplerKoerper {
  // Kept raw so that the id may arrive as a JSON number or as a string; the handler takes the
  // quotes off.
  json::Raw id;
};
TALVOR_JSON_FIELDS(entkupplerKoerper, TALVOR_FIELD(id, "id"));

}  // namespace

std::vector<entkuppler> Licht::entkupplerAlleLocked() {
  // Built anew from the plan on each call, so callers get their own copies and may use them after
  // the lock is released.
  std::vector<entkuppler> aus = entkupplerAlleAus(s_.project.TrackPlan.Model);
  // "Standard" in the plan is the standard switching station.
  const std::string standard = standardSchaltZentraleLocked();
  for (entkuppler& e : aus)
    if (e.InterfaceID.empty()) e.InterfaceID = standard;
  return aus;
}

std::optional<entkuppler> Licht::entkupplerLocked(const std::string& roh) {
  const std::string_view id = base::trimSpace(roh);
  // The list is a temporary of this call, so the match can be moved out of it. With duplicate ids
  // the first one wins.
  for (entkuppler& e : entkupplerAlleLocked())
    if (e.ID == id) return std::move(e);
  return std::nullopt;
}

// Looks in the last known node list for a node whose Command is one of two values. A node missing
// from the list gives false, and the caller then sets it back itself.
bool Licht::entkupplerSelbstZurueck(const std::string& itf, int64_t knoten) {
  for (const drv::PravikNode& n : s_.pravik().pravikKnotenZuletzt(itf))
    if (n.Address == knoten) return n.Command == 7 || n.Command == 170;
  return false;
}

// Checks the entry and its station first, then branches: "pv" goes to entkupplerKnoten, any other
// protocol gets an accessory pulse of PulsMs. The text returned describes what was sent. With
// warten the call lasts until the pulse is over, otherwise it returns while the pulse still runs.
base::Result<std::string> Licht::entkupplerAusloesen(const base::Context& ctx, bool warten,
                                                     const entkuppler& e) {
  if (std::string u = e.unfertig(); !u.empty()) return base::fail(u);
  std::optional<project::Interface> itf = s_.treiber().interfaceByRoleOrID("switch", e.InterfaceID);
  if (!itf) return base::fail("Zentrale nicht erreichbar — Anlage aus oder Gerät offline");
  const drv::Device dev = deviceFromInterface(*itf);
  const base::Duration dauer = std::chrono::milliseconds(e.PulsMs);
  if (e.Proto == "pv") return entkupplerKnoten(ctx, itf->ID, dauer, warten, dev, e);
  std::shared_ptr<drv::AccessoryController> ctl =
      drv::MatchAccessory(s_.treiber().registry().get(), dev);
  if (!ctl) return base::fail("die Zentrale kann kein Zubehör schalten");
  // State 1 is red and 0 is green: an uncoupler pulses red unless Invert turns it to green.
  const int64_t ausgang = e.Invert ? 0 : 1;
  const std::string name = e.anzeigeName();
  // The error callback holds the name by value, since the pulse's OFF can fail after this function
  // has returned and e is gone.
  base::Result<base::Chan<base::Unit>> puls = s_.weichen().zubehoerPulsEin(
      ctx, ctl, dauer, nullptr,
      [this, name](const base::Error& f) {
        s_.logf("Entkuppler „%s“: Puls-Aus fehlgeschlagen: %v", name, f);
      },
      dev, drv::AccessoryCommand{.Address = e.Adresse, .Protocol = e.Proto, .State = ausgang});
  if (!puls) return base::fail(puls.error());
  // Reached only once the pulse has started, so a failed start injects no state.
  s_.weichen().injectAccessory(dev.ID, e.Proto, "", e.Adresse, ausgang);
  if (warten) base::select(base::recvCase(*puls));
  return base::sprintf("%s Adresse %d %s, %d ms", protoGross(e.Proto), e.Adresse,
                       ausgang == 1 ? "rot" : "grün", e.PulsMs);
}

// A node has no pulse of its own here: it is set to the aspect and, after dauer, set to 0 by a
// second command. The node state is recorded after each successful send, so a failed return leaves
// the aspect on record.
base::Result<std::string> Licht::entkupplerKnoten(const base::Context& ctx, const std::string& itf,
                                                  base::Duration dauer, bool warten,
                                                  const drv::Device& dev, const entkuppler& e) {
  std::shared_ptr<drv::pravikSwitcher> sw = s_.pravik().pravikSwitcherFor(dev);
  if (!sw) return base::fail("die Zentrale kann keine Knoten schalten");
  base::Result<void> r = s_.weichen().pvKnotenSenden(
      e.Adresse, e.Aspekt, "", [&] { return sw->SetNode(ctx, dev, e.Adresse, e.Aspekt); }, dev);
  if (!r) return base::fail(r.error());
  s_.pravik().pravikKnotenZustandSetzen(itf, e.Adresse, e.Aspekt);
  // Node addresses count from 0 inside and from 1 in texts: Adresse 4 is shown as node 5.
  const std::string text =
      base::sprintf("Pravik-Vortell Knoten %d → Aspekt %d", e.Adresse + 1, e.Aspekt);
  // Aspect 0 is already the rest position, and a node that returns by itself needs no second
  // command.
  if (e.Aspekt == 0 || entkupplerSelbstZurueck(itf, e.Adresse)) return text;
  // Captures by value, because without warten it runs as a task after this function has returned.
  auto zurueck = [this, sw, dev, itf, dauer, e](const base::Context& gruppe) {
    if (!s_.clock().sleepCtx(gruppe, dauer)) {
      // A stopping server still sets the node back: an uncoupler must not stay raised.
    }
    // Starts from the background context because gruppe may already be cancelled, and after the
    // sleep, so that a long pulse does not use up the time for the return.
    base::WithCancel frist = base::withTimeout(base::Context::background(), kEntkupplerFrist,
                                               s_.clock());
    base::Result<void> z = s_.weichen().pvKnotenSenden(
        e.Adresse, 0, "", [&] { return sw->SetNode(frist.ctx, dev, e.Adresse, 0); }, dev);
    frist.cancel();
    if (z)
      s_.pravik().pravikKnotenZustandSetzen(itf, e.Adresse, 0);
    else
      s_.logf("Entkuppler „%s“: Knoten %d nicht zurück auf 0: %v", e.anzeigeName(), e.Adresse + 1,
              z.error());
  };
  // Either way a failed return is only logged; the result still reports success.
  if (warten)
    zurueck(ctx);
  else
    aufgabe([zurueck](base::Context gruppe) { zurueck(gruppe); });
  return base::sprintf("%s, nach %d ms zurück auf 0", text, e.PulsMs);
}

base::Result<std::string> Licht::entkupplerNachKennung(const base::Context& ctx,
                                                       const std::string& id, bool warten) {
  std::optional<entkuppler> e;
  {
    // The lock covers the lookup only: triggering must run without it, as it sends and may wait.
    base::MutexLock lock(s_.mu);
    e = entkupplerLocked(id);
  }
  if (!e) return base::fail("dieses Entkupplungsgleis gibt es im Gleisplan nicht mehr");
  base::Result<std::string> r = entkupplerAusloesen(ctx, warten, *e);
  if (!r) return base::fail(r.error());
  return base::sprintf("Entkuppler „%s“: %s", e->anzeigeName(), *r);
}

void Licht::handleEntkupplerAusloesen(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  if (!s_.hardware().requireHardwareOnline(w)) return;
  entkupplerKoerper k;
  if (base::Result<void> ok = koerperLesen(r, k, kEntkupplerKoerper); !ok)
    return writeJSONError(w, 400, "ungueltig", "Die Anfrage ist nicht lesbar.");
  std::string id(base::trimSpace(k.id.text()));
  // A string id still carries its quotes in the raw text. For " 7 " with quotes, the quotes go
  // first and the second trim leaves 7, the same as for a bare number 7.
  if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
  id = std::string(base::trimSpace(id));
  std::optional<entkuppler> e;
  {
    base::MutexLock lock(s_.mu);
    e = entkupplerLocked(id);
  }
  if (!e)
    return writeJSONError(w, 404, "entkuppler_fehlt",
                          "Dieses Entkupplungsgleis gibt es im Gleisplan nicht.");
  if (std::string u = e->unfertig(); !u.empty())
    return writeJSONError(w, 409, "entkuppler_unfertig", u);
  base::WithCancel frist = base::withTimeout(r.context(), kEntkupplerFrist, s_.clock());
  // Does not wait for the pulse, so the answer comes while it may still run. Cancelling frist
  // afterwards does not touch a node's return, which has its own context.
  base::Result<std::string> aus = entkupplerAusloesen(frist.ctx, false, *e);
  frist.cancel();
  if (!aus) {
    s_.logf("Entkuppler „%s“ hat nicht ausgelöst: %s", e->anzeigeName(), aus.error().message());
    return writeJSONError(w, 502, "entkuppler_fehler", "Nicht ausgelöst: " + aus.error().message());
  }
  s_.logf("Entkuppler „%s“ ausgelöst (%s).", e->anzeigeName(), *aus);
  writeJSON(w, entkupplerAntwort{true, e->PulsMs});
}

}  // namespace talvor::server
