/*
 * Keeps the node list of each node device in memory and reads it anew in a background task that
 * concurrent callers share. A reading collects configuration, states, names and catalogue;
 * pravikLesungLaufen stores it only when complete, and only if the device's generation is still
 * the one from its start. Changes end in pravikNodesCacheVerwerfenMit, which raises the
 * generations and so voids readings under way. Lists, counters and open readings are guarded by
 * s_.mu, and neighbours are called after it is released. anschliessen ties all this to turnouts,
 * signals, hardware and the state answer.
 */
#include "server/pravik/pravik.h"

#include <exception>
#include <tuple>

#include "base/clock.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/follower/follower.h"
#include "server/signale/signale.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "server/zustand/zustand.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

// What makes up a node's configuration; State and DelayMs are missing on purpose of the
// comparison. The tuple holds references, so it must not outlive n. A new field of PravikNode
// counts as a change only once it is listed here.
auto ohneZustand(const drv::PravikNode& n) {
  return std::tie(n.Address, n.Output, n.Bus, n.Command, n.DelayRaw, n.Name, n.Aspects, n.Category,
                  n.Colors, n.CmdOutputs, n.FreeName);
}

// Compares by position, so the same nodes in another order count as different.
bool allesGleich(const std::vector<drv::PravikNode>& a, const std::vector<drv::PravikNode>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ohneZustand(a[i]) != ohneZustand(b[i]) || a[i].State != b[i].State ||
        a[i].DelayMs != b[i].DelayMs)
      return false;
  return true;
}

// The local reg keeps the registry alive while erstesMit works with the bare pointer. Callers must
// expect null, which is how a missing capability shows.
template <class Cap>
std::shared_ptr<Cap> finden(Server& s, const drv::Device& dev) {
  std::shared_ptr<drv::Registry> reg = s.treiber().registry();
  return drv::erstesMit<Cap>(reg.get(), dev);
}

}  // namespace

// Unlike allesGleich this ignores the states: a switched turnout leaves the lists equal here but
// not there.
bool pravikListeGleich(const std::vector<drv::PravikNode>& a,
                       const std::vector<drv::PravikNode>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ohneZustand(a[i]) != ohneZustand(b[i])) return false;
  return true;
}

Pravik::Pravik(Server& s) : s_(s) {}

// The background tasks hold this, so they have to be stopped before the members go.
Pravik::~Pravik() { stop(); }

void Pravik::start() {
  aufgaben_.go([this](base::Context ctx) { wache_.schleife(ctx); });
}

void Pravik::stop() { aufgaben_.stop(); }

std::shared_ptr<drv::pravikSwitcher> Pravik::pravikSwitcherFor(const drv::Device& dev) {
  return finden<drv::pravikSwitcher>(s_, dev);
}
std::shared_ptr<drv::pravikWriter> Pravik::pravikWriterFor(const drv::Device& dev) {
  return finden<drv::pravikWriter>(s_, dev);
}
std::shared_ptr<drv::pravikConfigurer> Pravik::pravikConfigurerFor(const drv::Device& dev) {
  return finden<drv::pravikConfigurer>(s_, dev);
}
std::shared_ptr<drv::pravikBusScanner> Pravik::pravikBusScannerFor(const drv::Device& dev) {
  return finden<drv::pravikBusScanner>(s_, dev);
}
std::shared_ptr<drv::pravikLEDDriver> Pravik::pravikLEDFor(const drv::Device& dev) {
  return finden<drv::pravikLEDDriver>(s_, dev);
}
std::shared_ptr<drv::pravikLiveReader> Pravik::pravikLiveFor(const drv::Device& dev) {
  return finden<drv::pravikLiveReader>(s_, dev);
}

// Accepts a device only if its driver can scan a bus and is not a feedback source. Each refusal
// has already been answered on w, so callers just return.
std::optional<drv::Device> Pravik::pravikDevice(http::ResponseWriter& w, std::string_view id) {
  std::optional<drv::Device> dev =
      s_.treiber().resolveDevice(w, "switch", base::trimSpace(id), "Pravik-Interface nicht online");
  if (!dev) return std::nullopt;
  if (!finden<drv::BusScanner>(s_, *dev)) {
    textAntwort(w, 400, "Gerät unterstützt keinen Bus-Scan");
    return std::nullopt;
  }
  if (finden<drv::FeedbackSource>(s_, *dev)) {
    textAntwort(w, 400, "Dieses Gerät liefert Module über /api/feedback");
    return std::nullopt;
  }
  return dev;
}

// The sum of a counter for all devices and one for this device: 2 and 3 give 5, and dropping
// either all lists or this one gives 6. Both only grow, so an old value never comes back. The
// caller must hold s_.mu.
uint64_t Pravik::genLocked(const std::string& id) {
  auto it = pravikListen_.gen.find(id);
  return pravikListen_.alleGen + (it == pravikListen_.gen.end() ? 0 : it->second);
}

// Grows only when the configuration changed, whereas genLocked moves with every drop. A reading
// overtaken by a plain drop is therefore not stored, but may still be handed to those waiting for
// it. Needs s_.mu held.
uint64_t Pravik::konfigGenLocked(const std::string& id) {
  auto it = pravikListen_.konfigGen.find(id);
  return pravikListen_.alleKonfigGen + (it == pravikListen_.konfigGen.end() ? 0 : it->second);
}

// Hands out a copy, so the caller can use it without the lock.
std::optional<std::vector<drv::PravikNode>> Pravik::pravikNodesCacheLesen(const std::string& id) {
  base::MutexLock lock(s_.mu);
  auto it = pravikNodesCache_.find(id);
  if (it == pravikNodesCache_.end() || it->second.nodes.empty()) return std::nullopt;
  return it->second.nodes;
}

// Returns false when nothing was stored: for an empty id or list, or a reading that a drop has
// overtaken. Without startGen the generation is not checked.
bool Pravik::pravikNodesCacheSchreibenAb(const std::string& id,
                                         const std::vector<drv::PravikNode>& nodes,
                                         std::optional<uint64_t> startGen) {
  if (id.empty() || nodes.empty()) return false;
  bool unveraendert = false, vonAussen = false;
  {
    base::MutexLock lock(s_.mu);
    // A reading begun at generation 5 may hold nodes from before a write. If a drop has meanwhile
    // made it 6, storing it would bring the old list back.
    if (startGen && *startGen != genLocked(id)) return false;
    std::map<std::string, std::string> gemeldet;
    // The gemeldet texts belong to exactly this list. They move on only if nothing changed, states
    // included; otherwise the new entry starts without any.
    if (auto alt = pravikNodesCache_.find(id); alt != pravikNodesCache_.end()) {
      unveraendert = allesGleich(alt->second.nodes, nodes);
      if (unveraendert) gemeldet = std::move(alt->second.gemeldet);
    }
    pravikNodesCache_[id] = {nodes, s_.clock().now(), std::move(gemeldet)};
    auto zuletzt = pravikKnotenZuletzt_.find(id);
    // From outside means: an earlier list exists, the configuration differs from it, and no change
    // of our own was announced. The comparison uses pravikKnotenZuletzt_ because the cache entry
    // is usually gone after a drop.
    vonAussen = zuletzt != pravikKnotenZuletzt_.end() &&
                !pravikListeGleich(zuletzt->second, nodes) && !pravikListen_.angesagt[id];
    // One announcement covers one stored list; the next difference counts as coming from outside
    // again.
    pravikListen_.angesagt.erase(id);
    pravikKnotenZuletzt_[id] = nodes;
  }
  // From here on s_.mu is free. The neighbours may come back through methods that lock it, such as
  // karteKnoten.
  if (vonAussen) ++s_.follower().seq().kommandolisten;
  if (!unveraendert) {
    if (nachbarn.pvModellAlt) nachbarn.pvModellAlt(id, false);
    s_.follower().karteAnstossen("Knotenliste " + id);
    if (nachbarn.pvWeichenAnstossen) nachbarn.pvWeichenAnstossen();
  }
  return true;
}

// An empty id drops the lists of all devices. konfigGeaendert says the configuration itself was
// changed by us: it also raises the second generation, so that waiting callers read again, and
// announces the change to pravikNodesCacheSchreibenAb.
void Pravik::pravikNodesCacheVerwerfenMit(const std::string& id, bool konfigGeaendert) {
  {
    base::MutexLock lock(s_.mu);
    pravikListenBuch& b = pravikListen_;
    if (id.empty()) {
      pravikNodesCache_.clear();
      ++b.alleGen;
      if (konfigGeaendert) {
        ++b.alleKonfigGen;
        // Devices without an earlier list need no announcement, as there is nothing to compare
        // their next list with.
        for (const auto& [itf, _] : pravikKnotenZuletzt_) b.angesagt[itf] = true;
      }
    } else {
      pravikNodesCache_.erase(id);
      ++b.gen[id];
      if (konfigGeaendert) {
        ++b.konfigGen[id];
        b.angesagt[id] = true;
      }
    }
  }
  if (konfigGeaendert) ++s_.follower().seq().kommandolisten;
  modellAlt(id);
}

// Still returns the last stored list after the cache was dropped, so it may be out of date; empty
// if none was ever stored.
std::vector<drv::PravikNode> Pravik::pravikKnotenZuletzt(const std::string& id) {
  base::ReadOnlyLock lock(s_.mu);
  auto it = pravikKnotenZuletzt_.find(id);
  return it == pravikKnotenZuletzt_.end() ? std::vector<drv::PravikNode>{} : it->second;
}

// Sets the hooks between this class and its neighbours. To be called once, after the hardware's
// weichenBeimVerbinden is in place: that hook is copied and wrapped here, so one set later would
// replace the wrapper, and a second call would wrap it twice and add another vorab step.
void Pravik::anschliessen() {
  Weichen& w = s_.weichen();
  nachbarn.pvWeichenAnstossen = [this] { pvWeichenAnstossen(); };
  s_.hardware().nachbarn.pravikNodesVorladen = [this] { pravikNodesVorladen(); };
  // Without boards, or if they can't be turned into JSON, the field of the state answer stays as
  // it was.
  s_.zustand().vorab.push_back([this](StateResponse& st) {
    json::Map<std::string, json::List<pravikBus>> boards;
    for (auto& [id, buses] : pravikBoardsSnapshot()) boards[id] = std::move(buses);
    if (boards.empty()) return;
    if (base::Result<std::string> t = json::marshal(boards)) st.pravikBoards = json::Raw(*t);
  });
  nachbarn.pvModellAlt = [&w](const std::string& id, bool zieleNeu) {
    w.pvModellAlt(id, zieleNeu);
  };
  w.nachbarn.pvKnotenDraht = [&w](const base::Context& ctx, int64_t knoten, int64_t aspekt,
                                  const drv::Device& dev) {
    return w.pvKnotenDraht(ctx, knoten, aspekt, dev);
  };
  // A device that comes online has its connect time noted before its turnouts are set.
  std::function<void(const project::Interface&)> verbinden =
      s_.hardware().nachbarn.weichenBeimVerbinden;
  s_.hardware().nachbarn.weichenBeimVerbinden = [this, verbinden](const project::Interface& itf) {
    wache_.verbunden(itf.ID);
    if (verbinden) verbinden(itf);
  };
  // Signal aspects and barriers carry no turnout id: no switching time is booked for them.
  s_.signale().nachbarn.pvKnotenSenden = [&w](const base::Context& ctx, const drv::Device& dev,
                                              int64_t knoten, int64_t aspekt) {
    return w.pvKnotenSenden(
        knoten, aspekt, "", [&] { return w.pvKnotenDraht(ctx, knoten, aspekt, dev); }, dev);
  };
}

// Does nothing until anschliessen has set the hook.
void Pravik::modellAlt(const std::string& id) {
  if (nachbarn.pvModellAlt) nachbarn.pvModellAlt(id, false);
}

// Changes the stored state in place without touching the generations, since the configuration is
// the same. Without a stored list there is nothing to update; the next reading brings the state.
void Pravik::pravikKnotenZustandSetzen(const std::string& id, int64_t adresse, int64_t zustand) {
  base::MutexLock lock(s_.mu);
  auto it = pravikNodesCache_.find(id);
  if (it == pravikNodesCache_.end()) return;
  for (drv::PravikNode& n : it->second.nodes)
    if (n.Address == adresse) n.State = zustand;
}

std::map<std::string, std::string> Pravik::gemeldet(const std::string& id) {
  base::MutexLock lock(s_.mu);
  auto it = pravikNodesCache_.find(id);
  return it == pravikNodesCache_.end() ? std::map<std::string, std::string>{} : it->second.gemeldet;
}

// The text is kept with the stored list and is lost with it; without a list it is not kept at all.
void Pravik::gemeldetSetzen(const std::string& id, const std::string& schluessel,
                            std::string text) {
  base::MutexLock lock(s_.mu);
  if (auto it = pravikNodesCache_.find(id); it != pravikNodesCache_.end())
    it->second.gemeldet[schluessel] = std::move(text);
}

// Holds only devices with a list in the cache: one whose list was just dropped is missing until
// the next complete reading.
std::map<std::string, std::vector<gleisgeometrie::Schaltknoten>> Pravik::karteKnoten() {
  std::map<std::string, std::vector<gleisgeometrie::Schaltknoten>> aus;
  base::MutexLock lock(s_.mu);
  for (const auto& [id, e] : pravikNodesCache_)
    for (const drv::PravikNode& n : e.nodes) aus[id].push_back({n.Address, n.Command, n.Aspects});
  return aus;
}

// Only a failed NodeConfig makes this fail. Without the status the states stay as NodeConfig gave
// them; without names or catalogue the nodes are returned, but voll is false. A node's address is
// its index in the status list, hence the bounds check.
base::Result<Pravik::lesen> Pravik::pravikNodesLesen(drv::pravikSwitcher& sw,
                                                     const base::Context& ctx,
                                                     const drv::Device& dev) {
  base::Result<std::vector<drv::PravikNode>> k = sw.NodeConfig(ctx, dev);
  if (!k) return base::fail(k.error());
  lesen l{std::move(*k), false};
  if (base::Result<std::vector<int64_t>> z = sw.NodeStatus(ctx, dev))
    for (drv::PravikNode& n : l.nodes)
      if (n.Address >= 0 && n.Address < static_cast<int64_t>(z->size()))
        n.State = (*z)[static_cast<size_t>(n.Address)];
  std::vector<int64_t> adressen;
  for (const drv::PravikNode& n : l.nodes) adressen.push_back(n.Address);
  base::Result<std::map<int64_t, std::string>> namen = sw.NodeNames(ctx, dev, adressen);
  if (namen)
    for (drv::PravikNode& n : l.nodes) {
      auto it = namen->find(n.Address);
      n.FreeName = it == namen->end() ? "" : it->second;
    }
  base::Result<std::vector<drv::PravikCommand>> katalog = sw.CommandCatalog(ctx, dev);
  if (katalog) {
    // The pointers lead into katalog, which must stay unchanged while they are used. If a number
    // occurs twice, the later entry wins; a node whose command is not listed keeps its fields.
    std::map<int64_t, const drv::PravikCommand*> nachNr;
    for (const drv::PravikCommand& c : *katalog) nachNr[c.Nr] = &c;
    for (drv::PravikNode& n : l.nodes)
      if (auto it = nachNr.find(n.Command); it != nachNr.end()) {
        n.Name = it->second->Name;
        n.Aspects = it->second->Aspects;
        n.Category = it->second->Category;
        n.Colors = it->second->Colors;
        n.CmdOutputs = it->second->Outputs;
      }
  }
  // The status does not count here: a list without fresh states is still complete enough to be
  // stored.
  l.voll = namen.has_value() && katalog.has_value();
  return l;
}

// Returns the first complete reading at once. After the last try a partial one beats an error,
// even if it came earlier: partial, error, error returns the partial one. There must be at least
// one try, or fehler would be empty at the end.
base::Result<Pravik::lesen> Pravik::pravikNodesLesenMitGeduld(drv::pravikSwitcher& sw,
                                                              const base::Context& ctx,
                                                              const drv::Device& dev) {
  std::optional<lesen> letzte;
  std::optional<base::Error> fehler;
  for (int i = 0; i < kPravikLeseVersuche; ++i) {
    if (i > 0) s_.clock().sleep(kPravikLesePause);
    base::Result<lesen> r = pravikNodesLesen(sw, ctx, dev);
    if (r && r->voll) return r;
    if (r) {
      letzte = std::move(*r);
    } else {
      fehler = r.error();
    }
  }
  if (letzte) return std::move(*letzte);
  return base::fail(*fehler);
}

// Body of the background task behind one pravikLesung. Whatever happens in the driver, it has to
// reach the close at the end, as callers wait on fertig.
void Pravik::pravikLesungLaufen(const base::Context& gruppe, const std::string& id,
                                std::shared_ptr<drv::pravikSwitcher> sw,
                                std::shared_ptr<pravikLesung> lesung, drv::Device dev) {
  std::vector<drv::PravikNode> nodes;
  bool voll = false;
  std::optional<base::Error> err;
  // The task's own deadline: the read ends even when whoever asked has gone.
  base::WithCancel frist =
      base::withDeadline(gruppe, s_.clock().now().add(kPravikLeseFrist), s_.clock());
  // An exception leaving this block would skip the close and keep callers waiting until their own
  // context ends. The handlers also clear what was read so far, so that an error never arrives
  // together with nodes.
  try {
    base::Result<lesen> r = pravikNodesLesenMitGeduld(*sw, frist.ctx, dev);
    if (r) {
      nodes = std::move(r->nodes);
      voll = r->voll;
      // Passes the generation from the start of the reading, not the current one, so that a drop
      // in between is noticed. A partial list still goes to the waiting callers, but the next
      // request reads again.
      if (voll) {
        pravikNodesCacheSchreibenAb(id, nodes, lesung->gen);
      } else {
        s_.logf(
            "Pravik-Vortell %s: Kommandoliste nur teilweise gelesen (Namen oder Katalog "
            "fehlen) — nicht gemerkt.",
            s_.hardware().zentraleName(dev));
      }
    } else {
      err = r.error();
    }
  } catch (const std::exception& e) {
    nodes.clear(), voll = false;
    err = base::Error("Kommandoliste nicht gelesen — Fehler im Treiber (siehe Protokoll)");
    s_.logf(
        "Pravik-Vortell %s: Absturz beim Lesen der Kommandoliste abgefangen (%s) — der "
        "Sirdal läuft weiter.",
        s_.hardware().zentraleName(dev), e.what());
  } catch (...) {
    nodes.clear(), voll = false;
    err = base::Error("Kommandoliste nicht gelesen — Fehler im Treiber (siehe Protokoll)");
    s_.logf(
        "Pravik-Vortell %s: Absturz beim Lesen der Kommandoliste abgefangen (%s) — der "
        "Sirdal läuft weiter.",
        s_.hardware().zentraleName(dev), "unbekannter Fehler");
  }
  frist.cancel();
  {
    // Taken out before fertig closes, so that a woken caller who needs another pass starts a new
    // reading instead of finding this finished one. The comparison makes sure that only this
    // task's own entry goes.
    base::MutexLock lock(s_.mu);
    auto it = pravikListen_.lesung.find(id);
    if (it != pravikListen_.lesung.end() && it->second == lesung) pravikListen_.lesung.erase(it);
  }
  // Callers read these fields without a lock once fertig is closed, so they must be filled before
  // the close and left alone afterwards.
  lesung->nodes = std::move(nodes);
  lesung->voll = voll;
  lesung->err = std::move(err);
  lesung->fertig.close();
}

// Returns the nodes, whether they came from the cache, and whether they are complete. fresh passes
// over the cache but still joins a reading already under way, provided no configuration change
// came after that reading began.
base::Result<pravikListe> Pravik::pravikListeLesenVoll(const base::Context& ctx,
                                                       const std::string& id,
                                                       std::shared_ptr<drv::pravikSwitcher> sw,
                                                       bool fresh, const drv::Device& dev) {
  for (int pass = 0; pass < kPravikLeseDurchlaeufe; ++pass) {
    if (!fresh)
      if (std::optional<std::vector<drv::PravikNode>> k = pravikNodesCacheLesen(id))
        return pravikListe{std::move(*k), true, true};
    std::shared_ptr<pravikLesung> lesung;
    uint64_t konfigVorher = 0;
    bool neu = false;
    {
      // Looking up, creating and noting the generations happen under one lock, so two callers
      // can't both start a reading and no drop can slip in between.
      base::MutexLock lock(s_.mu);
      std::shared_ptr<pravikLesung>& l = pravikListen_.lesung[id];
      if (!l) {
        l = std::make_shared<pravikLesung>();
        l->gen = genLocked(id);
        l->konfigGen = konfigGenLocked(id);
        neu = true;
      }
      lesung = l;
      // The generation at the time this caller joined; for a reading already running it may be
      // newer than lesung->konfigGen.
      konfigVorher = konfigGenLocked(id);
    }
    // Started outside the lock; the read is entered already, so nobody starts a second one.
    if (neu)
      aufgaben_.go([this, id, sw, lesung, dev](base::Context gruppe) {
        pravikLesungLaufen(gruppe, id, sw, lesung, dev);
      });
    std::optional<base::Error> abbruch;
    // A caller who gives up ends only its own wait. The reading goes on for the others and can
    // still fill the cache.
    base::select(base::recvCase(lesung->fertig),
                 base::recvCase(ctx.done(), [&] { abbruch = ctx.err(); }));
    if (abbruch) return base::fail(*abbruch);
    // The joined reading began before a change this caller could already expect to see: started at
    // 4, joined at 5. Its result, even an error, is too old, so another pass follows.
    if (konfigVorher != lesung->konfigGen) continue;
    if (lesung->err) return base::fail(*lesung->err);
    {
      base::MutexLock lock(s_.mu);
      // The configuration changed while the reading ran. fresh makes the next pass read the device
      // instead of accepting a stored list.
      if (konfigGenLocked(id) != lesung->konfigGen) {
        fresh = true;
        continue;
      }
    }
    return pravikListe{lesung->nodes, false, lesung->voll};
  }
  return base::fail("Kommandoliste änderte sich während des Lesens — bitte erneut laden");
}

// pravikSchreibBahn passes each call to the writer and remembers whether the node list was
// touched. Only SetNodeConfig and SetNodeName set that mark; bus, dimming and operator names are
// not part of the list.
base::Result<void> pravikSchreibBahn::BusSet(const drv::Ctx& ctx, drv::Device dev, int64_t bus,
                                             int64_t laenge, std::vector<std::string> arten) {
  return writer_->BusSet(ctx, std::move(dev), bus, laenge, std::move(arten));
}
base::Result<drv::DimmStand> pravikSchreibBahn::DimmGet(const drv::Ctx& ctx, drv::Device dev) {
  return writer_->DimmGet(ctx, std::move(dev));
}
base::Result<void> pravikSchreibBahn::DimmSet(const drv::Ctx& ctx, drv::Device dev, int64_t global,
                                              std::map<int64_t, int64_t> stufen) {
  return writer_->DimmSet(ctx, std::move(dev), global, std::move(stufen));
}
base::Result<void> pravikSchreibBahn::SetNodeConfig(const drv::Ctx& ctx, drv::Device dev,
                                                    int64_t ausgang, int64_t kommando,
                                                    int64_t delayRaw, int64_t adresse) {
  // Set before the write, so a failed one also leads to a drop: the device may have taken over
  // part of it.
  geschrieben = true;
  return writer_->SetNodeConfig(ctx, std::move(dev), ausgang, kommando, delayRaw, adresse);
}
base::Result<void> pravikSchreibBahn::SetNodeName(const drv::Ctx& ctx, drv::Device dev,
                                                  int64_t adresse, std::string name) {
  geschrieben = true;
  return writer_->SetNodeName(ctx, std::move(dev), adresse, std::move(name));
}
base::Result<void> pravikSchreibBahn::SetOperatorName(const drv::Ctx& ctx, drv::Device dev,
                                                      int64_t bus, int64_t modul,
                                                      std::string name) {
  return writer_->SetOperatorName(ctx, std::move(dev), bus, modul, std::move(name));
}

// Closes a run of writes with a single drop: an import of 20 commands drops the list once, not 20
// times. Resetting the mark makes a second call harmless, and a null bahn or one without node
// writes does nothing.
void pravikSchreibBahnEnde(Pravik& p, const std::string& id, pravikSchreibBahn* bahn) {
  if (!bahn || !bahn->geschrieben) return;
  bahn->geschrieben = false;
  p.pravikNodesCacheVerwerfenMit(id, true);
}

}  // namespace talvor::server
