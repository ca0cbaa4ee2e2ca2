/*
 * Watches the switch nodes of the enabled devices and brings states changed from outside into the
 * server's own picture. A supervisor starts and stops one run per device; a run polls the node
 * states and compares them with the targets in the switching-time book. Single deviations are
 * adopted, while many at once or a renewed connection count as a restart and lead to a new
 * comparison base. The central lock covers project and plan, the book has its own, and mu_ covers
 * runs, readers, pictures and connect times; they are taken one after another, not nested.
 */
#include "server/pravik/wache.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/text_trim.h"
#include "server/licht/licht.h"
#include "server/logbuch/logbuch.h"
#include "server/pravik/pravik.h"
#include "server/signale/signale.h"
#include "server/treiber/treiber.h"
#include "server/weichen/sperre.h"
#include "server/weichen/stelllauf.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"
#include "sirdal/drivers/pravik/pravik.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

bool wahr(const json::Value* v) { return v && v->isBool() && v->asBool(); }
// A missing or wrongly typed value reads as empty, just as wahr reads it as false, so the plan
// reader can pass the result of find on unchecked.
std::string text(const json::Value* v) { return v && v->isString() ? v->asString() : ""; }

bool weichenTyp(const std::string& t) {
  return t == "y" || t == "dkw" || t == "ekw" || t == "dreiweg" || t.starts_with("turnout") ||
         t.starts_with("bogen");
}

// The node address of a plan turnout: "swAddr", else "pvNode"; -1 without either.
int64_t knotenAdresse(const json::Value& inst) {
  // The first key with a value other than null decides. A null swAddr therefore still falls back
  // to pvNode.
  for (const char* k : {"swAddr", "pvNode"}) {
    const json::Value* v = inst.find(k);
    if (!v || v->isNull()) continue;
    return v->isNumber() ? static_cast<int64_t>(v->asNumber()) : 0;
  }
  return -1;
}

}  // namespace

// An explicit interface id decides alone. An object without one belongs to the default device, and
// to no device when there is no default: itf "" with standard "a" matches geraet "a", with
// standard "" it matches nothing.
bool pvGehoert(const std::string& itf, const std::string& geraet, const std::string& standard) {
  const std::string_view id = base::trimSpace(itf);
  if (!id.empty()) return id == geraet;
  return !standard.empty() && standard == geraet;
}

// Tells a device restart from switching by hand: several planned turnouts have jumped to aspect 0
// at once. Own changes and addresses without a planned turnout do not count, and a single foreign
// change to another aspect rules a restart out. Two jumps are enough with up to 8 turnout
// addresses; with 10 addresses it takes three.
bool pvNeustartSprung(const std::vector<pvFremdZiel>& aenderungen,
                      const std::map<int64_t, std::vector<std::string>>& adressen) {
  int64_t k = 0;
  for (const pvFremdZiel& c : aenderungen) {
    if (c.eigen || !adressen.count(c.addr)) continue;
    if (c.aspekt != 0) return false;
    ++k;
  }
  return k >= 3 || (k == 2 && adressen.size() <= 8);
}

// --- Target plan ---

// The signal part guards its list with this same central lock (checked at run time).
pvPlan pvWache::planLocked(const std::string& geraet) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  pvPlan plan;
  std::string standard;
  int standards = 0;
  for (const project::Interface& i : s_.project.Interfaces) {
    const auto hat = [](const auto& liste, const char* w) {
      return std::find(liste.begin(), liste.end(), w) != liste.end();
    };
    if (i.DeviceID == drv::kProduktPravik && i.Enabled && hat(i.Capabilities, "switch") &&
        hat(i.StandardFor, "switch")) {
      standard = i.ID;
      ++standards;
    }
  }
  // The default counts only if it is unique. With two enabled default devices, objects without an
  // interface id belong to neither, so no two runs claim the same turnout.
  if (standards != 1) standard.clear();

  const json::Value& model = s_.project.TrackPlan.Model;
  const json::Value* insts = model.isObject() ? model.find("insts") : nullptr;
  if (insts && insts->isArray())
    for (const json::Value& inst : insts->asArray()) {
      if (!inst.isObject()) continue;
      const std::string typ = text(inst.find("type"));
      if (!weichenTyp(typ)) continue;
      std::string proto(base::trimSpace(text(inst.find("swProto"))));
      std::transform(proto.begin(), proto.end(), proto.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (proto != "pv" || !pvGehoert(text(inst.find("swInterfaceId")), geraet, standard)) continue;
      const json::Value* k = inst.find("id");
      const std::string id = k ? planKennung(*k).value_or("") : "";
      const int64_t addr = knotenAdresse(inst);
      // Without an id or a node address there is nothing to book or compare, so the turnout stays
      // out of the plan.
      if (id.empty() || addr < 0) continue;
      pvPlanWeiche w{.ID = id, .Name = {}, .Addr = addr};
      const std::string roh = text(inst.find("name"));
      const std::string_view name = base::trimSpace(roh);
      w.Name = name.empty() ? "Weiche " + id : std::string(name);
      // The number of positions follows from the type: four for dkw, three for ekw and dreiweg,
      // two for the rest. Invert is dropped for more than two, because the later 1 - position
      // works for 0 and 1 alone.
      w.Lagen = typ == "dkw" ? 4 : (typ == "ekw" || typ == "dreiweg") ? 3 : 2;
      w.Invert = wahr(inst.find("swInvert")) && w.Lagen == 2;
      const json::Value* hand = inst.find("handWeiche");
      w.Hand = wahr(hand) || wahr(inst.find("federzunge"));
      const json::Value* fest = inst.find("festState");
      // Any value of festState other than null marks the turnout as fixed; which one it is does
      // not matter here.
      w.Fest = fest && !fest->isNull();
      plan.weichen[addr].push_back(std::move(w));
    }

  // A signal can be entered twice, at its own address and at that of its distant signal, and each
  // part is matched to the device by its own interface id.
  for (const follower::FollowerSignal& sig : s_.signale().signalTopoLocked()) {
    const std::string_view n = base::trimSpace(sig.Name);
    const std::string name = n.empty() ? "Signal " + sig.ID : std::string(n);
    if (sig.Proto == "pv" && sig.Addr && pvGehoert(sig.Itf, geraet, standard))
      plan.signale[*sig.Addr].push_back(name);
    if (sig.Vor && sig.Vor->Proto == "pv" && sig.Vor->Addr &&
        pvGehoert(sig.Vor->Itf, geraet, standard))
      plan.signale[*sig.Vor->Addr].push_back(name + " (Vorsignal)");
  }
  // The lights part guards its outputs with this same central lock.
  for (const auto& [key, l] : s_.licht().lichtAusgaengeLocked())
    if (l.Proto == "pv" && l.Adresse >= 0 && pvGehoert(l.InterfaceID, geraet, standard))
      plan.lichter[l.Adresse].push_back({key, l.bezeichnung()});
  return plan;
}

// --- Adoption ---

void pvWache::fremdKnoten(const pvPlan& plan, const std::string& name, bool abgleich,
                          const drv::Device& dev, const pvFremdZiel& c) {
  s_.pravik().pravikKnotenZustandSetzen(dev.ID, c.addr, c.aspekt);
  Weichen& w = s_.weichen();
  bool belegt = false;
  if (auto it = plan.weichen.find(c.addr); it != plan.weichen.end())
    for (const pvPlanWeiche& pw : it->second) {
      belegt = true;
      // The address counts as occupied although a hand turnout is skipped, so no unnamed accessory
      // event is sent for it below.
      if (pw.Hand) continue;
      WeichenNachbarn::fremdeLage m{
          .turnoutId = pw.ID,
          .name = pw.Name,
          .kandidaten = w.pvLagenAusAspekt(pw.ID, pw.Lagen, pw.Invert, c.aspekt),
          .zentrale = name,
          .detail = base::sprintf("Aspekt %d", c.aspekt),
          .fest = pw.Fest,
          .nachVerbinden = abgleich,
          .eigenerSpaeter = c.eigen,
          .andersAlsGebucht = false,
          .stellzeitBuchen = false,
          .einmalKey = {}};
      const WeichenNachbarn::fremdeLageErgebnis r = w.fremdeLageUebernehmen(m);
      // An event goes out only if the adopted position is a change, with the position turned back
      // into the accessory value for inverted turnouts.
      if (r.geaendert)
        w.injectAccessory(dev.ID, "pv", pw.Name, c.addr, pw.Invert ? 1 - r.pos : r.pos);
    }
  if (auto it = plan.signale.find(c.addr); it != plan.signale.end())
    for (const std::string& sig : it->second) {
      belegt = true;
      w.injectAccessory(dev.ID, "pv", sig, c.addr, c.aspekt);
      // An own late change updates the accessory state but is not reported as switched from
      // outside.
      if (c.eigen) continue;
      s_.logf("Signal %s von außen umgestellt (%s): Aspekt %d.", sig, name, c.aspekt);
      s_.logbuch().logbuchAppendServer(
          "stell", sig,
          base::sprintf("von außen umgestellt (%s): Aspekt %d — die Fahrstraße stellt es beim "
                        "nächsten Wechsel wieder.",
                        name, c.aspekt),
          2);
    }
  if (auto it = plan.lichter.find(c.addr); it != plan.lichter.end())
    for (const pvPlanLicht& l : it->second) {
      // At the comparison base a light that already shows the state is not written again.
      if (abgleich && s_.licht().lichtAspektIst(l.Schluessel, c.aspekt)) continue;
      belegt = true;
      s_.licht().lichtStandSetzen(l.Schluessel, c.aspekt != 0, c.aspekt, "geraet");
      w.injectAccessory(dev.ID, "pv", "", c.addr, c.aspekt);
    }
  // A node nobody in the plan claims still reports its aspect, under an empty name.
  if (!belegt) w.injectAccessory(dev.ID, "pv", "", c.addr, c.aspekt);
}

// Takes over the whole picture once abgleichBasis has stored it as the target. Every node state is
// recorded, but adoption runs just for addresses with turnouts or lights.
void pvWache::abgleichen(const pvPlan& plan, const std::vector<int64_t>& states,
                         const drv::Device& dev) {
  const std::string name = geraetName(dev.ID);
  // Signals are never adopted at the comparison base.
  pvPlan nurWeichen{.weichen = plan.weichen, .signale = {}, .lichter = plan.lichter};
  for (size_t a = 0; a < states.size(); ++a) {
    const int64_t addr = static_cast<int64_t>(a);
    s_.pravik().pravikKnotenZustandSetzen(dev.ID, addr, states[a]);
    const auto w = plan.weichen.find(addr);
    const auto l = plan.lichter.find(addr);
    if ((w != plan.weichen.end() && !w->second.empty()) ||
        (l != plan.lichter.end() && !l->second.empty()))
      fremdKnoten(nurWeichen, name, true, dev,
                  pvFremdZiel{.addr = addr,
                              .aspekt = states[a],
                              .vorher = 0,
                              .eigen = false,
                              .anders = {},
                              .befohlen = 0});
  }
}

// --- Supervisor and runs ---

void pvWache::schleife(const base::Context& ctx) {
  while (s_.clock().sleepCtx(ctx, kPvWacheTakt)) aufsicht(ctx);
  // Reached when ctx ends. Each run has its own cancel function, which is called before the
  // entries are dropped.
  base::MutexLock lock(mu_);
  for (auto& [id, l] : laeufe_) l->stop();
  laeufe_.clear();
}

// The driver part guards the run-time states with this same central lock (checked at run
// time).
bool pvWache::onlineLocked(const std::string& id) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  auto st = s_.treiber().interfaceStatuses.find(id);
  return s_.hardwareOnline && !s_.simOn && st != s_.treiber().interfaceStatuses.end() &&
         st->second.Status == "online";
}

// Brings the set of runs in line with the project in three steps: copy the devices under the
// central lock, look up the drivers with no lock held, then start and stop under mu_. A run is
// wanted while the device is online or somebody reads its picture, and it also needs a driver that
// can switch nodes.
void pvWache::aufsicht(const base::Context& ctx) {
  struct geraet {
    drv::Device dev;
    bool online = false;
    bool kann = false;
  };
  std::vector<geraet> geraete;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces) {
      if (i.DeviceID != drv::kProduktPravik || !i.Enabled) continue;
      geraete.push_back({deviceFromInterface(i), onlineLocked(i.ID), false});
    }
  }
  // The driver lookup takes the central lock, so it is asked before the watch mutex.
  for (geraet& g : geraete) g.kann = s_.pravik().pravikSwitcherFor(g.dev) != nullptr;
  const base::Time now = s_.clock().now();
  base::MutexLock lock(mu_);
  std::set<std::string> ids;
  for (const geraet& g : geraete) {
    ids.insert(g.dev.ID);
    auto l = leser_.find(g.dev.ID);
    const bool gewollt = g.online || (l != leser_.end() && l->second > 0);
    const bool kann = g.kann;
    auto lauf = laeufe_.find(g.dev.ID);
    if (gewollt && kann && lauf == laeufe_.end()) {
      base::WithCancel c = base::withCancel(ctx);
      auto neu = std::make_shared<pvWacheLauf>();
      neu->stop = c.cancel;
      neu->onlineSeit = now;
      // The known connect time is handed over, so the first round does not take an old connection
      // for a new one.
      if (auto v = verbunden_.find(g.dev.ID); v != verbunden_.end()) neu->verbunden = v->second;
      laeufe_[g.dev.ID] = neu;
      // The task holds the run by shared pointer, so the supervisor may erase the map entry while
      // a round is still going on. It listens to runCtx, which stop cancels, and ignores the
      // context passed in by the starter.
      s_.pravik().aufgabeStarten(
          [this, neu, dev = g.dev, runCtx = c.ctx](base::Context) { laufen(runCtx, neu, dev); });
    } else if (!(gewollt && kann) && lauf != laeufe_.end()) {
      lauf->second->stop();
      laeufe_.erase(lauf);
    }
  }
  // Second pass for runs whose device has been removed or disabled; the loop above does not meet
  // those.
  for (auto it = laeufe_.begin(); it != laeufe_.end();) {
    if (ids.count(it->first)) {
      ++it;
      continue;
    }
    it->second->stop();
    it = laeufe_.erase(it);
  }
}

void pvWache::laufen(const base::Context& ctx, std::shared_ptr<pvWacheLauf> lauf, drv::Device dev) {
  while (s_.clock().sleepCtx(ctx, kPvWacheTakt)) runde(ctx, *lauf, s_.clock().now(), dev);
}

// Reads the online state anew on each call, but rebuilds the plan only when it is older than
// kPvPlanAlter. The returned pointer leads into lauf, so it is valid as long as the run and its
// content changes with the next rebuild.
pvWache::lage pvWache::wacheLage(const std::string& id, pvWacheLauf& lauf, base::Time now) {
  base::MutexLock lock(s_.mu);
  lage l;
  l.online = onlineLocked(id);
  if (lauf.planAm.isZero() || now.sub(lauf.planAm) >= kPvPlanAlter) {
    lauf.plan = planLocked(id);
    lauf.planAm = now;
  }
  l.plan = &lauf.plan;
  return l;
}

// One poll of a device. The send mark is taken before the read and checked again later, so a
// picture overtaken by an own command is not mistaken for foreign switching. After the read, the
// round either handles a lost connection, works towards a new comparison base, or looks for single
// deviations.
void pvWache::runde(const base::Context& ctx, pvWacheLauf& lauf, base::Time now,
                    const drv::Device& dev) {
  std::shared_ptr<drv::pravikSwitcher> sw = s_.pravik().pravikSwitcherFor(dev);
  if (!sw) return;
  const std::string& id = dev.ID;
  lage l = wacheLage(id, lauf, now);
  // A connect time newer than the one the run knows invalidates the base, and the quiet period
  // starts again from that moment.
  if (base::Time v = verbundenAm(id); v.after(lauf.verbunden)) {
    lauf.verbunden = v;
    lauf.abgleich = true;
    lauf.onlineSeit = v;
  }
  const bool aktiv = l.online && !l.plan->leer();
  // Offline or with an empty plan there is nothing to compare. The round goes on only for a
  // reader, and then ends once the picture is stored.
  if (!aktiv) {
    lauf.abgleich = true;
    lauf.onlineSeit = now;
    lauf.fehler = 0;
    if (!hatLeser(id)) return;
  }
  if (aktiv && modellFehlt(id)) s_.weichen().pvModellBereit(dev);
  const pvSendeMarke m = marke(id);
  // The deadline covers this read alone. If it expires, the read counts as a failure; if ctx
  // itself has ended, the round leaves without counting.
  base::WithCancel frist = base::withTimeout(ctx, kPvWacheLeseFrist, s_.clock());
  base::Result<std::vector<int64_t>> states = sw->NodeStatus(frist.ctx, dev);
  frist.cancel();
  if (ctx.err()) return;
  if (!states) {
    // The test for equality logs a series of failures once, when the count reaches the threshold,
    // and not on every further poll.
    if (++lauf.fehler == kPvWacheFehlerMelden)
      s_.logf(
          "Pravik-Wache %s: Knoten-Zustände seit %d Abfragen nicht lesbar (%v) — fremdes "
          "Schalten bleibt so lange unbemerkt.",
          geraetName(id), kPvWacheFehlerMelden, states.error());
    return;
  }
  const int64_t fehler = lauf.fehler;
  lauf.fehler = 0;
  bool neueVerbindung = false;
  if (std::optional<uint64_t> t = verbindungsAufbau(dev)) {
    // 0 stands for no value seen yet, so the first one is merely stored. A later different value
    // means that the connection was set up again between two polls.
    neueVerbindung = lauf.aufbau != 0 && *t != lauf.aufbau;
    lauf.aufbau = *t;
  }
  bildSetzen(id, *states, now);
  if (!aktiv) return;
  // The read may have taken a while, so the online state is asked again. With the same now the
  // plan is not rebuilt a second time.
  l = wacheLage(id, lauf, now);
  if (!l.online) return;
  const pvPlan& plan = *l.plan;
  const std::string name = geraetName(id);

  // Two failed polls before this good one, or a new connection, are treated as a possible restart.
  // While a base is already pending this is skipped, since that path compares everything anyway.
  if ((fehler >= 2 || neueVerbindung) && !lauf.abgleich) {
    gebuchteAbgleichen(plan, *states, name, dev, m);
    neustart(lauf, false, now, dev);
    return;
  }
  // The base is taken when three things hold: the device has been online for kPvWacheRuhe, no
  // connect run is switching turnouts, and no send has come in between. Otherwise abgleich stays
  // set and the next round tries again.
  if (lauf.abgleich) {
    gebuchteAbgleichen(plan, *states, name, dev, m);
    if (now.sub(lauf.onlineSeit) < kPvWacheRuhe) return;
    if (s_.weichen().stellLaeufe.laeuft(verbindenLaufKey(id))) return;
    if (abgleichBasis(id, m, *states, now)) {
      lauf.abgleich = false;
      abgleichen(plan, *states, dev);
    }
    return;
  }
  // Turnout ids by address without hand turnouts. They serve as the measure for the restart test
  // and tell which book entries a change concerns.
  std::map<int64_t, std::vector<std::string>> namen;
  for (const auto& [addr, liste] : plan.weichen)
    for (const pvPlanWeiche& w : liste)
      if (!w.Hand) namen[addr].push_back(w.ID);
  fremdeZiele z = fremdeZieleLesen(id, m, *states, namen, now);
  if (z.neustart) {
    gebuchteAbgleichen(plan, *states, name, dev, m);
    neustart(lauf, true, now, dev);
    return;
  }
  if (!z.gueltig) return;
  for (const pvFremdZiel& c : z.aenderungen) {
    fremdKnoten(plan, name, false, dev, c);
    if (c.anders == "begrenzt" || c.anders == "leer") nichtAngenommen(plan, name, c);
  }
}

// Asks the first matching driver for the identifier of its current connection; without a registry
// or such a driver there is no value, and runde leaves the stored one alone.
std::optional<uint64_t> pvWache::verbindungsAufbau(const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg = s_.treiber().registry();
  if (!reg) return std::nullopt;
  for (const std::shared_ptr<drv::Driver>& d : reg->DriversFor(dev))
    if (auto p = std::dynamic_pointer_cast<sirdal::drivers::pravik::Driver>(d))
      return p->VerbindungsAufbau(dev);
  return std::nullopt;
}

// --- Against the switching-time book ---

pvSendeMarke pvWache::marke(const std::string& id) {
  stellBuch& b = s_.weichen().stellzeit;
  base::MutexLock lock(b.mu);
  const pvSendeStand& z = b.senden[id];
  // A copy of the send state at this moment. The later checks compare it with the book to see
  // whether anything was sent in the meantime.
  return {z.gen, z.laufend};
}

bool pvWache::markeGilt(const std::string& id, pvSendeMarke m) {
  stellBuch& b = s_.weichen().stellzeit;
  base::MutexLock lock(b.mu);
  const pvSendeStand& z = b.senden[id];
  // Valid only if no send was running at the mark, none is running now, and the generation is the
  // same. Comparing laufend alone would miss a send that began and ended in between.
  return m.laufend == 0 && z.laufend == 0 && z.gen == m.gen;
}

bool pvWache::modellFehlt(const std::string& id) {
  stellBuch& b = s_.weichen().stellzeit;
  base::MutexLock lock(b.mu);
  b.senden[id];
  auto it = b.pv.find(id);
  return it == b.pv.end() || it->second.veraltet;
}

// Makes the states read the new targets, provided the mark still holds and the model is present
// and current. On false nothing in the model has been touched. Doubts about earlier commands are
// cleared, because the real states are now known.
bool pvWache::abgleichBasis(const std::string& id, pvSendeMarke m,
                            const std::vector<int64_t>& states, base::Time now) {
  stellBuch& b = s_.weichen().stellzeit;
  base::MutexLock lock(b.mu);
  pvSendeStand& z = b.senden[id];
  auto it = b.pv.find(id);
  if (m.laufend > 0 || z.laufend > 0 || z.gen != m.gen || it == b.pv.end() || it->second.veraltet)
    return false;
  for (size_t a = 0; a < states.size(); ++a) it->second.ziel[static_cast<int64_t>(a)] = states[a];
  it->second.gelesen = now;
  z.unsicher.clear();
  z.unsicherAb.clear();
  return true;
}

// Finds the nodes whose state differs from the target and updates the book in the same locked
// section, so no send can slip in between. gueltig stays false if the mark no longer holds, the
// model is missing or outdated, or a restart is suspected.
pvWache::fremdeZiele pvWache::fremdeZieleLesen(
    const std::string& id, pvSendeMarke m, const std::vector<int64_t>& states,
    const std::map<int64_t, std::vector<std::string>>& namen, base::Time now) {
  stellBuch& b = s_.weichen().stellzeit;
  base::MutexLock lock(b.mu);
  pvSendeStand& z = b.senden[id];
  fremdeZiele aus;
  if (m.laufend > 0 || z.laufend > 0 || z.gen != m.gen) return aus;
  auto it = b.pv.find(id);
  if (it == b.pv.end() || it->second.veraltet) return aus;
  stellmodell::pvModell& md = it->second;
  for (size_t a = 0; a < states.size(); ++a) {
    const int64_t addr = static_cast<int64_t>(a);
    const int64_t ist = states[a];
    auto ziel = md.ziel.find(addr);
    // A node without a target so far takes the current state as its target and is not reported as
    // a change.
    if (ziel == md.ziel.end()) {
      md.ziel[addr] = ist;
      continue;
    }
    if (ziel->second == ist) continue;
    pvFremdZiel c{.addr = addr,
                  .aspekt = ist,
                  .vorher = ziel->second,
                  .eigen = false,
                  .anders = {},
                  .befohlen = 0};
    // Two ways to recognise an own command: the state is the one noted as uncertain, or the
    // expected entry can explain it. In the second case the commanded aspect is kept for the
    // message that the device did not accept it.
    if (auto u = z.unsicher.find(addr); u != z.unsicher.end() && u->second == ist) {
      c.eigen = true;
    } else if (auto e = z.erwartet.find(addr); e != z.erwartet.end()) {
      c.anders = e->second.erklaert(ist, now);
      if (!c.anders.empty()) {
        c.eigen = true;
        c.befohlen = e->second.befohlen;
      }
    }
    aus.aenderungen.push_back(std::move(c));
  }
  // Leaves before any target or entry of the changed nodes is touched, because the caller declares
  // the model outdated in that case.
  if (pvNeustartSprung(aus.aenderungen, namen)) {
    aus.aenderungen.clear();
    aus.neustart = true;
    return aus;
  }
  std::vector<stellmodell::pvZiel> ziele;
  for (const pvFremdZiel& c : aus.aenderungen) {
    z.unsicher.erase(c.addr);
    z.unsicherAb.erase(c.addr);
    z.erwartet.erase(c.addr);
    // An explained deviation just corrects the target. The others go to wacheRunde as new targets
    // and get a sequence number there.
    if (!c.anders.empty())
      md.ziel[c.addr] = c.aspekt;
    else
      ziele.push_back({c.addr, c.aspekt});
  }
  // The numbers are matched to the changes by order, so n moves on only for changes that were put
  // into ziele. With changes at 3 (explained), 5 and 9, seqs[0] belongs to 5 and seqs[1] to 9.
  const std::vector<int64_t> seqs = md.wacheRunde(now, ziele);
  size_t n = 0;
  for (const pvFremdZiel& c : aus.aenderungen) {
    if (!c.anders.empty()) continue;
    const int64_t f = n < seqs.size() ? seqs[n] : 0;
    ++n;
    auto ids = namen.find(c.addr);
    if (ids == namen.end()) continue;
    for (const std::string& w : ids->second) {
      // With a number from 1 up the turnouts at the node point to that step; without one an old
      // entry is erased, so that it cannot stand for the new state.
      if (f >= 1)
        b.weichen[w] = stellEintrag{.dev = id, .seq = f, .ab = {}, .beginn = {}};
      else
        b.weichen.erase(w);
    }
  }
  aus.gueltig = true;
  return aus;
}

// Looks for turnouts that lie differently from the position booked for them, and adopts what the
// device shows. It skips a turnout whose known or booked position fits the aspect: with kand {1},
// a known 0 and a booked 0 lead to adoption, a booked 1 does not.
void pvWache::gebuchteAbgleichen(const pvPlan& plan, const std::vector<int64_t>& states,
                                 const std::string& name, const drv::Device& dev, pvSendeMarke m) {
  Weichen& w = s_.weichen();
  for (const auto& [addr, liste] : plan.weichen) {
    if (addr < 0 || addr >= static_cast<int64_t>(states.size())) continue;
    const int64_t ist = states[static_cast<size_t>(addr)];
    for (const pvPlanWeiche& pw : liste) {
      if (pw.Hand) continue;
      const std::vector<int64_t> kand = w.pvLagenAusAspekt(pw.ID, pw.Lagen, pw.Invert, ist);
      if (kand.empty()) continue;
      const auto drin = [&](int64_t p) {
        return std::find(kand.begin(), kand.end(), p) != kand.end();
      };
      if (lageVorher v = w.weichenLageVorher(pw.ID); v.bekannt && drin(v.pos)) continue;
      auto [beantwortet, sperre] =
          weicheSperreFrage(s_, {.ID = pw.ID, .Key = {}, .Lage = {}, .Reply = {}});
      if (!beantwortet || !sperre.Gebucht || drin(sperre.GebuchtLage)) continue;
      // Checked right before the adoption, as the lock query may have taken time. If something was
      // sent meanwhile, the whole picture is outdated, so the remaining turnouts are dropped too.
      if (!markeGilt(dev.ID, m)) return;
      WeichenNachbarn::fremdeLage f{.turnoutId = pw.ID,
                                    .name = pw.Name,
                                    .kandidaten = kand,
                                    .zentrale = name,
                                    .detail = base::sprintf("Aspekt %d", ist),
                                    .fest = pw.Fest,
                                    .nachVerbinden = false,
                                    .eigenerSpaeter = false,
                                    .andersAlsGebucht = true,
                                    .stellzeitBuchen = false,
                                    .einmalKey = {}};
      const WeichenNachbarn::fremdeLageErgebnis r = w.fremdeLageUebernehmen(f);
      if (r.geaendert)
        w.injectAccessory(dev.ID, "pv", pw.Name, addr, pw.Invert ? 1 - r.pos : r.pos);
    }
  }
}

// Handles a suspected restart: report it, mark the model as outdated, ask for a new base and start
// the connect routine. That routine is called under either setting; nicht changes the messages
// here. viele picks the wording of the cause.
void pvWache::neustart(pvWacheLauf& lauf, bool viele, base::Time now, const drv::Device& dev) {
  bool nicht = false;
  {
    base::MutexLock lock(s_.mu);
    const json::Value& model = s_.project.TrackPlan.Model;
    const json::Value* st = model.isObject() ? model.find("settings") : nullptr;
    nicht = st && st->isObject() && text(st->find("weichenBeimVerbinden")) == "nicht";
  }
  // Comes after the block above because geraetName takes the central lock itself.
  const std::string name = geraetName(dev.ID);
  const std::string anlass =
      viele ? "viele Weichen auf einmal anders (Neustart?)" : "kurz nicht erreichbar (Neustart?)";
  const std::string buchAnlass = viele ? "meldet viele Weichen auf einmal anders (Neustart?)"
                                       : "war kurz nicht erreichbar (Neustart?)";
  if (nicht) {
    s_.logf("Pravik-Wache %s: %s — Einstellung „nicht stellen“, es gilt die Lage am Gerät.", name,
            anlass);
    s_.logbuch().logbuchAppendServer(
        "geraet", name,
        buchAnlass +
            " — Einstellung „nicht stellen“: es gilt die Lage am Gerät; Züge halten vor anders "
            "liegenden gebuchten Weichen.",
        2);
  } else {
    s_.logf("Pravik-Wache %s: %s — Weichen werden nach der Einstellung nachgestellt.", name,
            anlass);
    s_.logbuch().logbuchAppendServer(
        "geraet", name,
        buchAnlass +
            " — die Weichen werden nach der Einstellung „Weichen beim Verbinden“ nachgestellt.",
        2);
  }
  s_.weichen().pvModellAlt(dev.ID, true);
  lauf.abgleich = true;
  lauf.onlineSeit = now;
  // The connect hook notes the connect time again, so the next cycle takes its base anew.
  verbunden(dev.ID);
  weichenBeimVerbinden(s_, dev.ID);
}

// Reports a command the device answered with another aspect. The object is named after the first
// turnout at the address, else the first signal, else the first light; without any of them the
// node number counts from 1, so address 0 becomes "Knoten 1".
void pvWache::nichtAngenommen(const pvPlan& plan, const std::string& name, const pvFremdZiel& c) {
  std::string objekt = base::sprintf("Knoten %d", c.addr + 1);
  if (auto w = plan.weichen.find(c.addr); w != plan.weichen.end() && !w->second.empty())
    objekt = w->second.front().Name;
  else if (auto s = plan.signale.find(c.addr); s != plan.signale.end() && !s->second.empty())
    objekt = s->second.front();
  else if (auto l = plan.lichter.find(c.addr); l != plan.lichter.end() && !l->second.empty())
    objekt = l->second.front().Bezeichnung;
  s_.logf("%s hat Aspekt %d für %s nicht angenommen (zeigt %d).", name, c.befohlen, objekt,
          c.aspekt);
  s_.logbuch().logbuchAppendServer(
      "geraet", name,
      base::sprintf("hat Aspekt %d für %s nicht angenommen (zeigt %d).", c.befohlen, objekt,
                    c.aspekt),
      2);
}

std::string pvWache::geraetName(const std::string& id) {
  base::MutexLock lock(s_.mu);
  return zentraleNameLocked(s_, id);
}

// --- Readers, pictures, connect times ---

void pvWache::leser(const std::string& id, int64_t delta) {
  base::MutexLock lock(mu_);
  // Counts readers up or down by delta. The entry goes as soon as the count falls below 1, so
  // surplus sign-offs leave no negative count behind.
  if ((leser_[id] += delta) < 1) leser_.erase(id);
}

bool pvWache::hatLeser(const std::string& id) {
  base::MutexLock lock(mu_);
  auto it = leser_.find(id);
  return it != leser_.end() && it->second > 0;
}

std::optional<pvKnotenBild> pvWache::bild(const std::string& id) {
  base::MutexLock lock(mu_);
  auto it = bild_.find(id);
  if (it == bild_.end()) return std::nullopt;
  // Handed out as a copy, so the caller can use it without mu_ while the run stores the next
  // picture.
  return it->second;
}

void pvWache::bildSetzen(const std::string& id, const std::vector<int64_t>& states, base::Time at) {
  base::MutexLock lock(mu_);
  bild_[id] = {states, at};
}

void pvWache::verbunden(const std::string& id) {
  base::MutexLock lock(mu_);
  // Uses the server's clock, as the rounds do, so that runde can compare this time with its own. A
  // second call moves it forward and makes a running watch take a new base.
  verbunden_[id] = s_.clock().now();
}

base::Time pvWache::verbundenAm(const std::string& id) {
  base::MutexLock lock(mu_);
  auto it = verbunden_.find(id);
  // A device that was not connected yet gives the zero time, which is not after any stored connect
  // time and so triggers nothing.
  return it == verbunden_.end() ? base::Time{} : it->second;
}

bool pvWache::laeuft(const std::string& id) {
  base::MutexLock lock(mu_);
  // Tells whether a run is registered. The entry is removed when the stop is signalled, so the
  // task may still be finishing its last round.
  return laeufe_.count(id) > 0;
}

}  // namespace talvor::server
