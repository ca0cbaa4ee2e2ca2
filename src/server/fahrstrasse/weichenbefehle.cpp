/*
 * Brings one turnout of a hop into position and keeps the server's record of it in step.
 * switchTurnoutVia looks up the switching table, lets the switching area complete the passage with
 * its station, and then goes one of three ways: the table's commands, a single pulse, or a node
 * aspect. For the pulse and the node aspect it is send first, then inject the wire value, then
 * record the position, so an error returned on the way leaves the old record standing.
 */
#include "server/fahrstrasse/weichenbefehle.h"

#include "base/format.h"
#include "base/mutex.h"
#include "base/text_trim.h"
#include "server/fahrstrasse/welt.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;
namespace gg = gleisgeometrie;

std::string weichenName(const follower::FollowerVia& via) {
  return weichenName(viaEintragAus(via));
}

// The flag tells an unknown turnout from a position without commands. With a table of two
// positions, pos 1 returns its commands, pos 2 returns an empty list with gefunden true, and pos
// -1 or an unknown ID returns gefunden false. switchTurnoutVia relies on this: found but empty is
// refused, not found falls back to the pulse.
befehlsListe weichenBefehle(Server& s, const std::string& turnoutId, int64_t pos) {
  const std::string id(base::trimSpace(turnoutId));
  if (id.empty() || pos < 0) return {};
  std::shared_ptr<const WeichenTopo> topo = s.weichen().weichenTopoSnapshot();
  if (!topo) return {};
  auto it = topo->find(id);
  if (it == topo->end()) return {};
  if (pos >= static_cast<int64_t>(it->second.size())) return {{}, true};
  return {it->second[static_cast<size_t>(pos)], true};
}

base::Result<void> switchTurnoutVia(Server& s, const base::Context& ctx,
                                    const follower::FollowerVia& fvia) {
  if (fvia.Fest) return {};
  Weichen& w = s.weichen();
  const std::string id(base::trimSpace(fvia.ID));
  // A table with two or more commands is not asked about here; the branches below that do not hand
  // it to weicheTabelleStellen ask for themselves.
  const befehlsListe tabelle = weichenBefehle(s, id, fvia.Pos);
  if (!tabelle.gefunden || tabelle.befehle.size() < 2)
    if (base::Result<void> ok = umstellFrageEinmal(ctx, false); !ok) return ok;

  const gg::ViaEintrag via = w.weicheMitZentrale(viaEintragAus(fvia));
  if (via.Itf.empty() || via.Addr < 0) {
    bool trocken = false;
    {
      // The lock covers only the copy of simOn and is gone before the question is asked, since
      // this function must run without s.mu.
      base::ReadOnlyLock lock(s.mu);
      trocken = s.simOn;
    }
    // Recording a position nobody set would let the window confirm over a turnout that lies
    // wrong; only the dry run, where nothing is wired, and turnouts nobody switches, record it.
    // Without an address no station could switch it: the address is what is missing.
    if (!trocken && !via.Hand && !via.Spring)
      return base::fail(
          via.Addr < 0
              ? base::sprintf("%s hat keine Adresse — nicht gestellt.", weichenName(via))
              : base::sprintf("kein Schaltinterface für %s — nicht gestellt", weichenName(via)));
    if (base::Result<void> ok = umstellFrageEinmal(ctx, false); !ok) return ok;
    w.recordTurnoutPos(id, via.Pos);
    return {};
  }

  std::optional<project::Interface> itf = s.treiber().interfaceByRoleOrID("switch", via.Itf);
  if (!itf) {
    const std::string fort = s.treiber().unerreichbarText("switch", via.Itf);
    return base::fail(fort.empty() ? base::sprintf("kein Schaltinterface %q", via.Itf) : fort);
  }
  const drv::Device dev = deviceFromInterface(*itf);
  // The inversion swaps positions 0 and 1: wanted position 1 on an inverted turnout goes out as 0.
  // Only the wire sees this value; the record keeps via.Pos.
  const int64_t draht = via.Invert ? 1 - via.Pos : via.Pos;
  lageVorher vorher;
  {
    // Must be read before recordTurnoutPos overwrites it, because the switching time hook below is
    // given the position before the move.
    const std::map<std::string, int64_t> lagen = w.turnoutPosSnapshot();
    if (auto it = lagen.find(id); it != lagen.end()) vorher = {it->second, true};
  }

  std::shared_ptr<drv::AccessoryController> ctl =
      drv::MatchAccessory(s.treiber().registry().get(), dev);
  if (ctl) {
    if (tabelle.gefunden) {
      if (tabelle.befehle.empty()) return base::fail(ohneBefehlFehler(via));
      return w.weicheTabelleStellen(ctx, via, dev);
    }
    const int64_t adresse = via.Addr;
    drv::AccessoryCommand c{.Address = adresse, .Protocol = via.Proto, .State = draht};
    // A failed OFF is only logged; the channel carries no error, so the position is still injected
    // and recorded.
    base::Result<base::Chan<base::Unit>> puls = w.zubehoerPulsEin(
        ctx, ctl, kRoutenPuls, [&ctx] { return umstellFrageEinmal(ctx, false); },
        [&s, adresse](const base::Error& e) {
          s.logf("Weiche %d Puls-Aus fehlgeschlagen: %v", adresse, e);
        },
        dev, c);
    if (!puls) return base::fail(puls.error());
    // The OFF runs on a deadline of its own; the turnout counts as set once it is out.
    puls->recv();
    w.injectAccessory(dev.ID, via.Proto, "", adresse, draht);
    if (w.nachbarn.stellzeitZentraleFolge)
      w.nachbarn.stellzeitZentraleFolge(id, via.Pos, vorher, base::Time{}, s.clock().now());
    w.recordTurnoutPos(id, via.Pos);
    return {};
  }
  if (dev.ProductID != drv::kProduktPravik)
    return base::fail(base::sprintf("Interface %q kann keine Weichen schalten", via.Itf));
  const int64_t aspekt = w.pvAspektFuer(id, via.NPos, via.Pos, draht);
  if (base::Result<void> ok = umstellFrageEinmal(ctx, false); !ok) return ok;
  base::Result<void> gesendet = w.pvKnotenSenden(
      via.Addr, aspekt, id,
      [&] {
        // Without the hook the send yields an error, so no position is recorded for an aspect that
        // never went out.
        return w.nachbarn.pvKnotenDraht
                   ? w.nachbarn.pvKnotenDraht(ctx, via.Addr, aspekt, dev)
                   : base::Result<void>(base::fail("Gerät kann keine Knoten schalten"));
      },
      dev);
  if (!gesendet) return gesendet;
  w.injectAccessory(dev.ID, "pv", "", via.Addr, draht);
  w.recordTurnoutPos(id, via.Pos);
  return {};
}

}  // namespace talvor::server
