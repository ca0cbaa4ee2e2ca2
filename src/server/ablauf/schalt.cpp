// Switching outputs of plans: the stations that may switch, the obstacle check, the findings,
// the writer, the queue and its sender, the execution shared with the push buttons, the lights
// that follow a switched output and the switching-state keys; uncouplers in plans, the list of
// switching-controller nodes and the latched plan buttons.
#include <algorithm>

#include "base/text_trim.h"
#include "base/zahl.h"
#include "server/ablauf/ablauf.h"
#include "server/buehne/buehne.h"
#include "server/follower/follower.h"
#include "server/licht/licht.h"
#include "server/pravik/ableitung.h"
#include "server/pravik/pravik.h"
#include "server/signale/signale.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"
#include "server/zubehoer/zubehoer.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// A command's own bound beyond its pulse: a silent station must not stop the only sender.
constexpr base::Duration kSchaltFrist = std::chrono::seconds(5);
// Added to the 5 seconds of kSchaltFrist, this gives an uncoupler command 7 seconds in the sender.
constexpr base::Duration kEntkupplerPulsHoechstens = std::chrono::milliseconds(2000);
// Every other command gets 5 seconds plus this pulse, 5.25 in all.
constexpr base::Duration kSchaltPuls = std::chrono::milliseconds(250);

bool hat(const std::vector<std::string>& l, std::string_view w) {
  return std::find(l.begin(), l.end(), w) != l.end();
}

// An enabled station with the capability "switch" qualifies; one of type kProduktOstrel must also
// be the chosen standard for switching.
bool kannSchalten(const project::Interface& i) {
  if (!i.Enabled || !hat(i.Capabilities, "switch")) return false;
  return i.DeviceID != drv::kProduktOstrel || hat(i.StandardFor, "switch");
}

// The protocols a station may be given in a plan. ablaufZentralen offers exactly these and
// ablaufSchaltHindernis refuses the others, so both follow a change here.
std::vector<std::string> protokolle(int64_t typ) {
  if (typ == drv::kProduktPravik) return {"pv"};
  if (typ == drv::kProduktZ21 || typ == drv::kProduktLenz) return {"dcc"};
  if (typ == drv::kProduktOstrel) return {"dcc", "dccext", "motorola"};
  return {"dcc", "motorola"};
}

// Anything not named above, "dcc" included, gets the last label.
std::string protoLabel(std::string_view p) {
  if (p == "pv") return "Pravik-Vortell-Knoten";
  if (p == "dccext") return "DCC Extended";
  if (p == "motorola") return "Motorola";
  return "DCC Basic";
}

std::string stationName(const project::Interface& i) {
  return base::trimSpace(i.Name).empty() ? i.ID : i.Name;
}

// Text that is no number counts as 0, so a node state or aspect that cannot be read is sent as 0.
int64_t dezimal(std::string_view s) { return base::parseDecimal(base::trimSpace(s)).value_or(0); }

// The trace shows the address as the plan has it, so "pv" nodes count from 1 here. For the
// remaining protocols every detail other than "rot" reads as green.
satz::Satz schaltSpurSatz(const std::string& proto, int64_t adresse, const std::string& detail) {
  const std::string a = std::to_string(adresse);
  if (proto == "pv") return satz::S("Knoten {knoten} → Zustand {zustand}", "knoten", a, "zustand", detail);
  if (proto == "dccext")
    return satz::S("{proto} {adresse} → Aspekt {aspekt}", "proto", "DCC Extended", "adresse", a,
                   "aspekt", detail);
  if (detail == "rot") return satz::S("{proto} {adresse} → rot", "proto", protoLabel(proto), "adresse", a);
  return satz::S("{proto} {adresse} → grün", "proto", protoLabel(proto), "adresse", a);
}

}  // namespace

// Fills the slots through which the other parts reach this one. The code that uses them in this
// program skips or replaces unfilled slots, so before this call switching boxes bring no findings
// and latched buttons act as momentary ones. All lambdas keep this, so the object must outlive the
// slots.
void Ablauf::schaltAnschliessen() {
  FollowerNachbarn& f = s_.follower().nachbarn;
  // Only ever enlarges the list, so senders already entered at other places survive; this one has
  // the fixed place 4.
  if (f.sender.size() < 5) f.sender.resize(5);
  f.sender[4] = [this](base::Context ctx) { startSchaltSender(ctx); };
  nachbarn.schaltSchreiben = [this](const ablauf::Schreibwunsch& w) { ablaufSchaltSchreiben(w); };
  nachbarn.entkupplerSchreiben = [this](const ablauf::Schreibwunsch& w) {
    ablaufEntkupplerSchreiben(w);
  };
  nachbarn.schaltPruefen = [this](const ablauf::Plan& p) { return ablaufSchaltBefunde(p); };
  nachbarn.entkupplerPruefen = [this](const ablauf::Plan& p) { return ablaufEntkupplerBefunde(p); };
  nachbarn.ablaufZentralen = [this] { return ablaufZentralen(); };
  nachbarn.ablaufPravikKnoten = [this] { return ablaufPravikKnoten(); };
  nachbarn.ablaufEntkuppler = [this] { return ablaufEntkuppler(); };
  // The callers hold the central lock (checked at run time).
  nachbarn.ablaufSchalterSetzenLocked = [this](const std::string& id,
                                               bool an) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return ablaufSchalterSetzenLocked(id, an);
  };
  nachbarn.schalterStandLocked = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return ablaufSchalterStandLocked();
  };
  // Releases all latched switches at once, without touching the momentary buttons in tasten_.
  nachbarn.schalterLeerenLocked = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    ablaufSchalter_.clear();
  };
  bild.schalterGerastetLocked = [this]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    return ablaufSchalterStandLocked();
  };
  // Adds true for each output state that holds and removes nothing; a state that no longer holds
  // is simply not set.
  bild.schaltStaende = [this](std::map<std::string, bool>& aktorAn) {
    for (const std::string& k : ablaufSchaltStand()) aktorAn[k] = true;
  };
}

// --- Stations and obstacles ---

ablaufObjektListe Ablauf::ablaufZentralen() {
  // Lists the stations allowed to switch. Lagen carries the protocols each one can speak, with the
  // value a plan stores and the label to show.
  ablaufObjektListe aus;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces) {
      if (!kannSchalten(i)) continue;
      ablaufObjekt o{.ID = "zentrale:" + i.ID, .Name = stationName(i)};
      for (const std::string& p : protokolle(i.DeviceID))
        o.Lagen.push_back(ablauf::ArtOption{.Wert = p, .Name = protoLabel(p)});
      aus.push_back(std::move(o));
    }
  }
  natSortieren(aus);
  return aus;
}

// An empty sentence means the output may be switched; otherwise it holds the reason. Used both for
// the editor findings and directly before switching, so the two agree. Takes s_.mu itself.
satz::Satz Ablauf::ablaufSchaltHindernis(const std::string& station, const std::string& proto,
                                         int64_t adresse) {
  base::MutexLock lock(s_.mu);
  // With neither a track plan nor any station in the project there is nothing to check against, so
  // no obstacle is reported.
  if (s_.project.TrackPlan.Model.isNull() && s_.project.Interfaces.empty()) return {};
  const std::vector<project::Interface>& itfs = s_.project.Interfaces;
  auto it = std::find_if(itfs.begin(), itfs.end(),
                         [&](const project::Interface& i) { return i.ID == station; });
  if (it == itfs.end() || !kannSchalten(*it))
    return satz::S("Die gewählte Zentrale gibt es nicht, oder sie darf nicht schalten.");
  // The station exists but does not speak this protocol, for example "motorola" on a Z21, which
  // offers "dcc" alone.
  if (!hat(protokolle(it->DeviceID), proto))
    return satz::SMit("„{zentrale}“ kann keinen Ausgang „{proto}“ schalten.",
                      {{"proto", satz::S(protoLabel(proto))}}, "zentrale", stationName(*it));
  // Extended addresses are checked against the "dcc" articles. Plans count nodes from 1 while the
  // articles count from 0, so node 5 is looked up as 4.
  return schaltPlanArtikelLocked(station, proto == "dccext" ? "dcc" : proto,
                                 proto == "pv" ? adresse - 1 : adresse);
}

// Finds out whether an article of the track plan already owns the address, so that a plan does not
// work against it. The search goes through turnouts, turntable, signals and level crossings and
// stops at the first hit. Expects s_.mu held and node addresses counted from 0.
satz::Satz Ablauf::schaltPlanArtikelLocked(const std::string& station, const std::string& proto,
                                           int64_t adresse) {
  const auto weicheSatz = [](const std::string& name) {
    return satz::S("Die Adresse gehört zu „{name}“ im Gleisplan — die stellt der Weichen-Baustein.",
                   "name", name);
  };
  // The other parts guard their tables with this same central lock (checked at run time).
  return [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS -> satz::Satz {
    s_.mu.assertHeld();
    Zubehoer& z = s_.zubehoer();
    if (std::optional<zubehoerArtikel> w = z.zubehoerWeicheFuerAdresseLocked(station, proto, adresse))
      return weicheSatz(w->Name);
    // The lookup above goes by the turnout's address; this pass also goes through the switching
    // commands of every position in the topology, so a further address used by only one position
    // is found too.
    if (std::shared_ptr<const WeichenTopo> topo = s_.weichen().weichenTopoLocked()) {
      for (const zubehoerArtikel& a : z.zubehoerWeichenLocked()) {
        if (a.Itf != station || a.Proto != proto) continue;
        // The topology is keyed by the id behind the first colon. Without a colon, find gives npos
        // and npos + 1 wraps to 0, so the whole id is used.
        auto t = topo->find(a.ID.substr(a.ID.find(':') + 1));
        if (t == topo->end()) continue;
        for (const auto& lage : t->second)
          for (const gleisgeometrie::Schaltbefehl& b : lage)
            if (static_cast<int64_t>(b.A) == adresse) return weicheSatz(a.Name);
      }
    }
    if (std::optional<std::string> b = s_.buehne().mfxGeraetFuerAdresseLocked(station, proto, adresse))
      return satz::S("Die Adresse bewegt die Drehscheibe „{name}“ (Märklin 74861) — die stellt der "
                     "Sirdal selbst.",
                     "name", *b);
    for (const follower::FollowerSignal& sig : s_.signale().signalTopoLocked()) {
      // Checks one half of a signal, main or distant. For the main half a negative address counts
      // as none.
      const auto teilNutzt = [&](const std::string& itf, const std::string& p,
                                 const std::optional<int64_t>& addr, const std::string& modus,
                                 const json::Map<std::string, json::List<follower::FollowerSignalPuls>>&
                                     basic,
                                 bool haupt) {
        if (itf != station || p != proto) return false;
        const bool mitAdresse = addr && (!haupt || *addr >= 0);
        // In "basic" mode the half's own address is not compared; there the pulse addresses of its
        // aspects decide. Those are checked in every mode.
        if (modus != "basic" && mitAdresse && *addr == adresse) return true;
        for (const auto& [aspekt, pulse] : basic)
          for (const follower::FollowerSignalPuls& pl : pulse)
            if (pl.Addr == adresse) return true;
        return false;
      };
      bool nutzt = teilNutzt(sig.Itf, sig.Proto, sig.Addr, sig.Modus, sig.Basic, true);
      // The distant half counts only on a combined signal that actually has one, and only if the
      // main half did not already match.
      if (!nutzt && sig.Art == "kombi" && sig.Vor)
        nutzt = teilNutzt(sig.Vor->Itf, sig.Vor->Proto, sig.Vor->Addr, sig.Vor->Modus,
                          sig.Vor->Basic, false);
      if (nutzt) {
        // A signal without a name is reported as "Signal" and its id, so the sentence still points
        // to something.
        const std::string_view n = base::trimSpace(sig.Name);
        return satz::S("Die Adresse gehört zum Signal „{name}“ — dessen Bild stellt der Sirdal "
                       "selbst.",
                       "name", n.empty() ? "Signal " + sig.ID : std::string(n));
      }
    }
    for (const zubehoerBueArtikel& b : s_.signale().zubehoerBueLocked())
      if (b.Itf == station && b.Proto == proto && b.Addr == adresse)
        return satz::S("Die Adresse gehört zum Bahnübergang „{name}“ — dessen Schranken stellt der "
                       "Sirdal selbst.",
                       "name", b.ObjektName.empty() ? b.Name : b.ObjektName);
    return {};
  }();
}

// One warning at most per switching box. Boxes with no object chosen are passed over.
// ablaufSchaltHindernis locks for each box, so s_.mu must not be held on entry.
std::vector<ablauf::Warnung> Ablauf::ablaufSchaltBefunde(const ablauf::Plan& p) {
  std::vector<ablauf::Warnung> aus;
  for (const ablauf::Baustein& b : p.Bausteine) {
    if (b.Art != "schaltdecoder" || base::trimSpace(b.Objekt).empty()) continue;
    const std::string kasten = b.Beschriftung();
    // With a valid target the only question left is whether something stands in its way; without
    // one, the code below names the missing node or address.
    if (std::optional<ablauf::SchaltZiel> z = ablauf::SchaltZielVon(b)) {
      satz::Satz h = ablaufSchaltHindernis(z->Zentrale, z->Proto, z->Adresse);
      if (!h.Leer())
        aus.push_back({b.ID, satz::SMit("„{kasten}“ schaltet nicht: {grund}", {{"grund", h}},
                                        "kasten", kasten)});
      continue;
    }
    // A box without a protocol setting is treated as "dcc" and so gets the address text.
    if (b.Text("protokoll", "dcc") == "pv")
      aus.push_back({b.ID, satz::S("„{kasten}“ hat keinen gültigen Knoten (1–256) — der Kasten "
                                   "würde nichts schalten.",
                                   "kasten", kasten)});
    else
      aus.push_back({b.ID, satz::S("„{kasten}“ hat keine gültige Adresse (1–2048) — der Kasten "
                                   "würde nichts schalten.",
                                   "kasten", kasten)});
  }
  return aus;
}

// --- Writing and the queue ---

void Ablauf::ablaufSchaltSchreiben(const ablauf::Schreibwunsch& w) {
  // Runs a plan's wish to switch: check the obstacle, write the trace, queue. Sending is left to
  // startSchaltSender, so the caller does not wait for a station. An object that names no
  // switching target is dropped without a message.
  std::optional<ablauf::SchaltZiel> z = ablauf::TeileSchaltBezeichner(w.Objekt);
  if (!z) return;
  // One key per wish, so a lasting obstacle is not logged on each attempt. The prefix keeps it
  // apart from the uncouplers' keys in the same table.
  const std::string key = "schalt|" + w.Schluessel();
  // Checked again although the editor already showed findings: a plan can be stored despite them,
  // and the project may have changed since.
  satz::Satz h = ablaufSchaltHindernis(z->Zentrale, z->Proto, z->Adresse);
  if (!h.Leer()) {
    ablaufEinmalMelden(key, h.Text,
                       base::sprintf("Ablauf „%s“ / %s: %s — nicht geschaltet.", w.PlanName,
                                     w.Baustein, h.Text));
    return;
  }
  {
    base::MutexLock lock(s_.mu);
    // The way is free, so the remembered report is forgotten; if the obstacle returns, it is
    // reported anew.
    gemeldet_.erase(key);
  }
  // Written before queueing, so the trace shows the wish even if the queue then turns it away.
  ablaufSpurAnhaengen({.Zeit = nowHHMMSSmmm(s_.clock().now()),
                       .Objekt = "zentrale:" + z->Zentrale,
                       .Detail = schaltSpurSatz(z->Proto, z->Adresse, w.Detail),
                       .An = w.An,
                       .Plan = w.PlanName,
                       .Baustein = w.Baustein});
  const std::string grund = base::sprintf("Ablauf „%s“ / %s", w.PlanName, w.Baustein);
  // The false marks the command as not made by hand, so the sender waits for its pulse; the last
  // field stays empty because this is no uncoupler.
  if (!schaltEinreihen({*z, w.Detail, grund, false, ""}))
    s_.logf("Ablaufsteuerung: %s — Schaltschlange voll, %s %d nicht geschaltet.", grund,
            protoLabel(z->Proto), z->Adresse);
}

// False means not queued, either because the sender has not started yet or because the queue is
// full. Before the start nothing is collected, so no stale commands go out later.
bool Ablauf::schaltEinreihen(schaltCmd c) {
  return schaltGestartet_.load() && schaltSendCh.offer(std::move(c), base::Offer::reportFull);
}

// Runs until the context ends or the queue closes, and blocks its caller. It is the one place that
// takes from schaltSendCh, so queued commands go out one after the other in order.
void Ablauf::startSchaltSender(const base::Context& ctx) {
  schaltGestartet_.store(true);
  while (!ctx.err()) {
    std::optional<schaltCmd> c;
    bool ende = false;
    // An empty value is the sign of a closed channel, not of a command.
    base::select(base::recvCase(schaltSendCh, [&](std::optional<schaltCmd> v) {
                   if (!v) ende = true;
                   c = std::move(v);
                 }),
                 base::recvCase(ctx.done(), [&] { ende = true; }));
    if (ende || !c) break;
    // Uncouplers may have the longer pulse, so their limit is raised accordingly.
    const base::Duration puls = c->entkuppler.empty() ? kSchaltPuls : kEntkupplerPulsHoechstens;
    // Derived from ctx, so stopping the sender also breaks off the command under way.
    base::WithCancel frist = base::withTimeout(ctx, kSchaltFrist + puls, s_.clock());
    base::Result<std::string> r =
        ablaufSchaltAusfuehren(frist.ctx, c->ziel.Zentrale, c->ziel.Proto, c->ziel.Adresse,
                               c->detail, c->grund, c->hand, c->entkuppler);
    frist.cancel();
    // A failure is logged and the loop goes on with the next command; nothing is retried.
    if (!r && !c->entkuppler.empty())
      s_.logf("Ablaufsteuerung: Entkuppler %s nicht ausgelöst (%s): %s", c->entkuppler, c->grund,
              r.error().message());
    else if (!r)
      s_.logf("Ablaufsteuerung: %s %d nicht geschaltet (%s): %s", protoLabel(c->ziel.Proto),
              c->ziel.Adresse, c->grund, r.error().message());
    else
      s_.logf("Ablaufsteuerung: %s — %s", *r, c->grund);
  }
}

base::Result<std::string> Ablauf::ablaufSchaltAusfuehren(
    const base::Context& ctx, const std::string& station, const std::string& proto,
    int64_t adresse, const std::string& detail, const std::string& grund, bool hand,
    const std::string& entkuppler) {
  (void)grund;
  // For an uncoupler its id is enough; station, protocol, address and detail are not looked at.
  if (!entkuppler.empty()) return s_.licht().entkupplerNachKennung(ctx, entkuppler, !hand);
  std::optional<project::Interface> itf = s_.treiber().interfaceByRoleOrID("switch", station);
  // An empty station is refused even if the role "switch" would find one, so no command lands on a
  // station the plan did not name.
  if (!itf || station.empty())
    return base::fail("Zentrale nicht erreichbar — Anlage aus oder Gerät offline");
  const drv::Device dev = deviceFromInterface(*itf);
  lichtAusgang a;
  a.Name = "Schaltdecoder " + std::to_string(adresse);
  a.Proto = proto;
  a.InterfaceID = station;
  // Nodes count from 1 in plans and log texts, from 0 here and in the calls below: node 5 is sent
  // as 4, while the returned text still says 5.
  a.Adresse = proto == "pv" ? adresse - 1 : adresse;
  a.Aspekte = 16;
  // The output is either red or green; any detail other than "rot" means green.
  a.AnAusgang = detail == "rot" ? "rot" : "gruen";
  if (proto == "pv") {
    // The detail of a node command is its state as a number, for example "2".
    const int64_t wert = dezimal(detail);
    std::shared_ptr<drv::pravikSwitcher> sw = s_.pravik().pravikSwitcherFor(dev);
    if (!sw) return base::fail("die Zentrale kann keine Knoten schalten");
    base::Result<void> r = s_.weichen().pvKnotenSenden(
        a.Adresse, wert, "", [&] { return sw->SetNode(ctx, dev, a.Adresse, wert); }, dev);
    if (!r) return base::fail(r.error());
    // Past this point the send has succeeded; the new state is noted with the node and reported as
    // an accessory change before the lights follow.
    s_.pravik().pravikKnotenZustandSetzen(itf->ID, a.Adresse, wert);
    s_.weichen().injectAccessory(dev.ID, "pv", "", a.Adresse, wert);
    ablaufSchaltLichtNachziehen(wert, a);
    return base::sprintf("Pravik-Vortell Knoten %d → Zustand %d", adresse, wert);
  }
  if (proto == "dccext") {
    std::shared_ptr<drv::AccessoryController> ctl =
        drv::MatchAccessory(s_.treiber().registry().get(), dev);
    if (!ctl) return base::fail("die Zentrale kann kein Zubehör schalten");
    const int64_t aspekt = dezimal(detail);
    // Extended is a flag on a "dcc" command, not a protocol of its own, although plans and state
    // keys write it as "dccext".
    base::Result<void> r = ctl->SetAccessory(
        ctx, dev,
        drv::AccessoryCommand{
            .Address = adresse, .Protocol = "dcc", .State = aspekt, .Active = false, .Extended = true});
    if (!r) return base::fail(r.error());
    {
      base::MutexLock lock(s_.mu);
      // One entry per station and address, overwritten by each new aspect. ablaufSchaltStandLocked
      // appends the aspect: station "z1", address 12, aspect 5 becomes "schalt:z1|dccext|12|5".
      ablaufAspektStand_["schalt:" + station + "|dccext|" + std::to_string(adresse)] = aspekt;
    }
    s_.weichen().accessoryNachfunken();
    return base::sprintf("DCC Extended Adresse %d → Aspekt %d", adresse, aspekt);
  }
  auto ein = s_.licht().lichtSchaltenEin(ctx, true, 1, dev, a);
  if (!ein) return base::fail(ein.error());
  // A queued command waits here until the output reports back or the deadline passes, so the
  // sender does not start the next one during the pulse. A command made by hand returns without
  // waiting.
  if (!hand) base::select(base::recvCase(ein->second), base::recvCase(ctx.done()));
  ablaufSchaltLichtNachziehen(1, a);
  return ein->first;
}

// Lights on the same output change with it physically, so their noted state is brought into line.
// Nothing is sent here.
void Ablauf::ablaufSchaltLichtNachziehen(int64_t wert, const lichtAusgang& a) {
  std::map<std::string, lichtAusgang> alle;
  {
    base::MutexLock lock(s_.mu);
    // Copied under the lock, so lichtStandSetzen below is called without s_.mu held.
    alle = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s_.mu.assertHeld();
      return s_.licht().lichtAusgaengeLocked();
    }();
  }
  const bool rot = a.AnAusgang == "rot";
  for (const auto& [key, l] : alle) {
    // Station, protocol and address must all match; node addresses count from 0 on both sides,
    // which is why the caller passes the converted one.
    if (l.InterfaceID != a.InterfaceID || l.Proto != a.Proto || l.Adresse != a.Adresse) continue;
    if (l.Proto == "pv") {
      // For a node, state 0 is off and every other state is on, and the state itself is kept along
      // with it.
      s_.licht().lichtStandSetzen(key, wert != 0, wert, "ablauf");
      continue;
    }
    // A light is on when its own "on" side was switched. If it lights on "rot", a red command
    // turns it on and a green one off; any other setting counts as green and behaves the other way
    // round.
    const bool on = (base::trimSpace(l.AnAusgang) == "rot") == rot;
    s_.licht().lichtStandSetzen(key, on, on ? 1 : 0, "ablauf");
  }
}

// Builds the set of output states that hold now, as text keys. The caller holds s_.mu. Protocol
// and address are part of the key, so a change of format here must be followed wherever such keys
// are compared.
std::set<std::string> Ablauf::ablaufSchaltStandLocked() {
  std::set<std::string> aus;
  // Returned as a reference to avoid copying the table; it is valid only while the lock is held.
  const std::map<std::string, AccessoryLive>& live = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS
      -> const std::map<std::string, AccessoryLive>& {
        s_.mu.assertHeld();
        return s_.weichen().accessoryStates;
      }();
  for (const auto& [k, a] : live) {
    // The live table counts nodes from 0 and the keys from 1: address 4 in state 2 gives "pv|5|2"
    // behind the station. For the others a state other than 0 means red, so "dcc" address 7 in
    // state 1 gives "dcc|7|rot".
    if (a.Protocol == "pv")
      aus.insert("schalt:" + a.InterfaceID + "|pv|" + std::to_string(a.Address + 1) + "|" +
                 std::to_string(a.State));
    else
      aus.insert("schalt:" + a.InterfaceID + "|" + a.Protocol + "|" + std::to_string(a.Address) +
                 "|" + (a.State != 0 ? "rot" : "gruen"));
  }
  // Extended aspects come from this class's own table, whose keys lack only the aspect at the end.
  for (const auto& [k, aspekt] : ablaufAspektStand_) aus.insert(k + "|" + std::to_string(aspekt));
  return aus;
}

std::set<std::string> Ablauf::ablaufSchaltStand() {
  // Only reads: the picture builds it every tick, and a counted release would make the next
  // quiet picture read the project again.
  base::ReadOnlyLock lock(s_.mu);
  return ablaufSchaltStandLocked();
}

// --- Uncouplers ---

ablaufObjektListe Ablauf::ablaufEntkuppler() {
  // Lists all uncouplers of the track plan, including unfinished ones; ablaufEntkupplerBefunde
  // warns about those once a plan uses them.
  ablaufObjektListe aus;
  {
    base::MutexLock lock(s_.mu);
    const std::vector<entkuppler> alle = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s_.mu.assertHeld();
      return s_.licht().entkupplerAlleLocked();
    }();
    for (const entkuppler& e : alle)
      aus.push_back(ablaufObjekt{.ID = "entkuppler:" + e.ID, .Name = e.anzeigeName()});
  }
  natSortieren(aus);
  return aus;
}

namespace {
std::optional<entkuppler> entkupplerSuchen(Server& s, const std::string& objekt)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  const size_t p = objekt.find(':');
  const std::string id = p == std::string::npos ? "" : objekt.substr(p + 1);
  base::MutexLock lock(s.mu);
  return s.licht().entkupplerLocked(id);
}
}  // namespace

// Each box causes a lookup with its own lock, so s_.mu must not be held on entry.
std::vector<ablauf::Warnung> Ablauf::ablaufEntkupplerBefunde(const ablauf::Plan& p) {
  std::vector<ablauf::Warnung> aus;
  for (const ablauf::Baustein& b : p.Bausteine) {
    // Boxes whose object is empty or of another kind are passed over here.
    if (b.Art != "entkuppler" || ablauf::TeileBezeichner(base::trimSpace(b.Objekt)).first != "entkuppler")
      continue;
    std::optional<entkuppler> e = entkupplerSuchen(s_, std::string(base::trimSpace(b.Objekt)));
    // Two different cases: the uncoupler has vanished from the track plan, or it exists but still
    // lacks a station or address.
    if (!e)
      aus.push_back({b.ID, satz::S("„{kasten}“: dieses Entkupplungsgleis gibt es im Gleisplan "
                                   "nicht mehr.",
                                   "kasten", b.Beschriftung())});
    else if (!e->unfertig().empty())
      aus.push_back({b.ID, satz::S("„{kasten}“ löst nichts aus: „{name}“ hat noch keine Zentrale "
                                   "oder Adresse — im Gleiseditor am Entkupplungsgleis eintragen.",
                                   "kasten", b.Beschriftung(), "name", e->anzeigeName())});
  }
  return aus;
}

// The counterpart of ablaufSchaltSchreiben for uncouplers, with the same order: check, report
// once, trace, queue.
void Ablauf::ablaufEntkupplerSchreiben(const ablauf::Schreibwunsch& w) {
  std::optional<entkuppler> e = entkupplerSuchen(s_, w.Objekt);
  // An empty text means the uncoupler exists and is complete; below this check e is therefore set
  // and may be dereferenced.
  const std::string problem =
      !e ? "Dieses Entkupplungsgleis gibt es im Gleisplan nicht mehr." : e->unfertig();
  const std::string key = "entkuppler|" + w.Schluessel();
  if (!problem.empty()) {
    ablaufEinmalMelden(key, problem,
                       base::sprintf("Ablauf „%s“ / %s: %s — nicht ausgelöst.", w.PlanName,
                                     w.Baustein, problem));
    return;
  }
  {
    base::MutexLock lock(s_.mu);
    // Forgets the earlier report, so that the same problem is logged again if it comes back.
    gemeldet_.erase(key);
  }
  ablaufSpurAnhaengen({.Zeit = nowHHMMSSmmm(s_.clock().now()),
                       .Objekt = w.Objekt,
                       .Detail = satz::S("Puls"),
                       .An = w.An,
                       .Plan = w.PlanName,
                       .Baustein = w.Baustein});
  const std::string grund = base::sprintf("Ablauf „%s“ / %s", w.PlanName, w.Baustein);
  // Target and detail stay empty; the id in the last field alone sends the command down the
  // uncoupler branch and gives it the longer limit.
  if (!schaltEinreihen({{}, "", grund, false, e->ID}))
    s_.logf("Ablaufsteuerung: %s — Schaltschlange voll, Entkuppler „%s“ nicht ausgelöst.", grund,
            e->anzeigeName());
}

// --- Switching-controller nodes ---

namespace {

// Joins free name, name and number and leaves out blank or repeated parts. "Tor" and "Relais" at
// address 4 give "Tor · Relais · Knoten 5"; if both names are "Tor", it appears once.
std::string pravikKnotenName(const drv::PravikNode& n) {
  std::vector<std::string> teile;
  for (const std::string* roh : {&n.FreeName, &n.Name}) {
    const std::string t(base::trimSpace(*roh));
    if (!t.empty() && (teile.empty() || teile.front() != t)) teile.push_back(t);
  }
  std::string aus;
  for (const std::string& t : teile) aus += t + " · ";
  return aus + "Knoten " + std::to_string(n.Address + 1);
}

}  // namespace

ablaufObjektListe Ablauf::ablaufPravikKnoten() {
  // Works in three steps: pick the stations under the lock, fetch their node lists without it,
  // then lock again to check the nodes against the track plan.
  std::vector<project::Interface> geraete;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.DeviceID == drv::kProduktPravik && kannSchalten(i)) geraete.push_back(i);
  }
  std::vector<std::vector<drv::PravikNode>> listen;
  // Keeps the order of geraete, so listen[g] belongs to geraete[g] in the loop below.
  for (const project::Interface& i : geraete) listen.push_back(s_.pravik().pravikKnotenZuletzt(i.ID));
  ablaufObjektListe aus;
  base::MutexLock lock(s_.mu);
  for (size_t g = 0; g < geraete.size(); ++g) {
    ablaufObjektListe eigene;
    for (const drv::PravikNode& n : listen[g]) {
      // Leaves out nodes without a command and addresses outside 0 to 255, which are nodes 1 to
      // 256 in plans.
      if (n.Command <= 0 || n.Address < 0 || n.Address > 255) continue;
      // A node already owned by an article of the track plan is not offered, since switching it
      // would be refused anyway. The address goes in unconverted, already counted from 0.
      if (!schaltPlanArtikelLocked(geraete[g].ID, "pv", n.Address).Leer()) continue;
      ablaufObjekt o{.ID = std::to_string(n.Address + 1), .Name = pravikKnotenName(n)};
      for (const auto& [wert, name] : pvZustandWahl(n.Command, n.Aspects))
        o.Lagen.push_back(ablauf::ArtOption{.Wert = std::to_string(wert), .Name = name});
      // The id is only the node number and can occur on several stations, so this ties the entry
      // to its own one.
      o.Zu = "zentrale:" + geraete[g].ID;
      eigene.push_back(std::move(o));
    }
    // Sorted per station, so the nodes of one station stay together in the list.
    natSortieren(eigene);
    for (ablaufObjekt& o : eigene) aus.push_back(std::move(o));
  }
  return aus;
}

// --- Latched plan buttons ---

std::set<std::string> Ablauf::ablaufSchalterIDsLocked() {
  // A button latches only if its setting "art" says "schalter"; without the setting it counts as
  // momentary. Reads plaene_, so the caller holds s_.mu.
  std::set<std::string> ids;
  for (const ablauf::Plan& p : plaene_)
    for (const ablauf::Baustein& b : p.Bausteine)
      if (b.Art == "taste" && b.Text("art", "taster") == "schalter") ids.insert(b.ID);
  return ids;
}

// Returns false if the id is no latched switch of the plans in force; ablaufTasteSetzen then
// treats it as a momentary button. Changes the set, so the lock must be held exclusively.
bool Ablauf::ablaufSchalterSetzenLocked(const std::string& id, bool an) {
  schalterAufraeumenLocked();
  if (!ablaufSchalterIDsLocked().count(id)) return false;
  if (an)
    ablaufSchalter_.insert(id);
  else
    ablaufSchalter_.erase(id);
  return true;
}

// Drops latched ids that no longer exist as switches, for example after a save deleted the button
// or made it momentary. Call it after plaene_ has been replaced, since it goes by the new plans.
void Ablauf::schalterAufraeumenLocked() {
  if (ablaufSchalter_.empty()) return;
  const std::set<std::string> ids = ablaufSchalterIDsLocked();
  std::erase_if(ablaufSchalter_, [&](const std::string& id) { return !ids.count(id); });
}

// Holds only switches that are on; one that is off is missing from the map. It filters stale ids
// instead of erasing them, so a shared lock is enough, as in handleAblauf.
std::map<std::string, bool> Ablauf::ablaufSchalterStandLocked() {
  // Saves walking through all plans when nothing is latched.
  if (ablaufSchalter_.empty()) return {};
  const std::set<std::string> ids = ablaufSchalterIDsLocked();
  std::map<std::string, bool> aus;
  for (const std::string& id : ablaufSchalter_)
    if (ids.count(id)) aus[id] = true;
  return aus;
}

}  // namespace talvor::server
