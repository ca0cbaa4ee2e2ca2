// The world's layout: keys, adopting a driving map, virtual modules, the wire state with its
// turnout and turntable operations, the end-position contacts and the World operations Switch,
// Power and Module.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/text_trim.h"
#include "server/simwelt/simwelt.h"
#include "sirdal/melderadresse/melderadresse.h"

namespace talvor::server {

namespace drv = sirdal::driver;
namespace fw = follower;
namespace ma = sirdal::melderadresse;

// The zero byte between the two parts keeps an interface name from running into the address, since
// neither part is checked or parsed here. splitMelderKey cuts at the first zero byte, so a change
// of separator must be made in both functions.
std::string simMelderKey(std::string_view itf, std::string_view addr) {
  std::string k(itf);
  k.push_back('\0');
  k.append(addr);
  return k;
}

// Gives nothing when the separator is missing or when the address does not parse. The module
// number comes back as decimal text, the contact as a number.
std::optional<simMelderTeile> splitMelderKey(std::string_view key) {
  const size_t null = key.find('\0');
  if (null == std::string_view::npos) return std::nullopt;
  std::optional<ma::Adresse> a = ma::Lies(key.substr(null + 1));
  if (!a) return std::nullopt;
  return simMelderTeile{std::string(key.substr(0, null)), std::to_string(a->Modul), a->Kontakt};
}

// Interface "a", address 12 and protocol "p" give "a|12|p". Wire values, switching times and
// running periods are all stored under this text, so each writer and reader has to build it the
// same way.
std::string simDrahtKey(std::string_view itf, int64_t addr, std::string_view proto) {
  return base::sprintf("%s|%d|%s", itf, addr, proto);
}

simWorld::simWorld(base::Clock& uhr) : uhr_(uhr) {}

simWorld::~simWorld() { stoppen(); }

// The destructor calls this again after an explicit stop, so both steps must bear a second run.
// The signal is closed before the tasks are stopped.
void simWorld::stoppen() {
  stopSignal_.closeOnce();
  tasks_.stop();
}

// The caller holds mu. Null empties only the modules and blocks; turnout tables, end positions and
// bridge positions stay as they were. The wire values in turnouts_ are not touched in either case,
// so a new map finds the turnouts as they were last set.
void simWorld::topoUebernehmenLocked(const fw::FollowerTopo* topo) {
  mods_.clear();
  blocks_.clear();
  if (topo == nullptr) return;
  weichen_ = weichenKarte(topo->Weichen);
  endlagen_ = {topo->Endlagen.begin(), topo->Endlagen.end()};
  drehscheiben_ = {topo->Drehscheiben.begin(), topo->Drehscheiben.end()};
  // A new map does not move the simulated bridges: each keeps its position, a new one starts
  // at its record's.
  std::map<std::string, int64_t> vorher = std::move(lagen_);
  // A moved-from map has no guaranteed content, so it is cleared before it is filled again.
  // Bridges that the new map lacks drop out here.
  lagen_.clear();
  for (const fw::FollowerDrehscheibe& d : drehscheiben_) {
    auto it = vorher.find(d.ID);
    lagen_[d.ID] = it != vorher.end() ? it->second : d.Lage;
  }

  // Per (interface, module) the highest contact.
  std::map<std::pair<std::string, int64_t>, int64_t> hoechst;
  // Keeps the highest contact seen for each module. An address that does not parse is passed over
  // and creates no module.
  auto sammeln = [&](const std::string& itf, std::string_view addr) {
    if (std::optional<ma::Adresse> a = ma::Lies(addr)) {
      int64_t& h = hoechst[{itf, a->Modul}];
      h = std::max(h, a->Kontakt);
    }
  };
  for (const fw::FollowerBlock& b : topo->Blocks) {
    blockDaten d;
    d.b = b;
    while (d.b.Ends.size() < 2) d.b.Ends.emplace_back();
    // A missing or negative length becomes 100 cm, so a block's length is always above zero.
    d.len = b.CmLen > 0 ? b.CmLen : 100;
    for (const fw::FollowerMelder& m : b.Melders) d.melderKeys.push_back(simMelderKey(m.Itf, m.Addr));
    // Without a result the optional stays unset, which differs from a set but empty list. The
    // spans are worked out on the copy that already has at least two ends.
    if (std::optional<std::vector<fw::MelderSpan>> spans = fw::MelderSpans(&d.b)) {
      d.spans.emplace();
      for (const fw::MelderSpan& sp : *spans)
        d.spans->push_back({sp.FromCm, sp.ToCm, simMelderKey(sp.Melder.Itf, sp.Melder.Addr)});
    }
    for (const fw::FollowerMelder& m : b.Melders) sammeln(m.Itf, m.Addr);
    // Contacts named on the way out of a block count too, on turnouts as well as on track pieces,
    // so that a module is large enough for them even if no block lists them.
    for (const auto& ende : b.Ends)
      for (const fw::FollowerHop& h : ende) {
        for (const fw::FollowerVia& v : h.Via)
          if (!v.FbAddr.empty()) sammeln(v.FbItf, v.FbAddr);
        for (const fw::FollowerPiece& p : h.Pieces)
          if (!p.FbAddr.empty()) sammeln(p.FbItf, p.FbAddr);
      }
    const std::string id = d.b.ID;
    // If two blocks share an ID, the later one replaces the earlier, though the contacts of both
    // have been counted.
    blocks_[id] = std::move(d);
  }
  // The contacts of the drives carry no interface of their own; they belong to that of their
  // group.
  for (const auto& [turnout, g] : topo->Endlagen)
    for (const fw::FollowerEndlagenAntrieb& a : g.Antriebe) {
      if (!a.Gn.empty()) sammeln(g.Itf, a.Gn);
      if (!a.Rt.empty()) sammeln(g.Itf, a.Rt);
    }
  for (const auto& [wo, kontakt] : hoechst) {
    drv::BusModule m;
    m.ID = std::to_string(wo.second);
    m.Address = wo.second;
    m.Bus = 1;
    m.Name = "Sim-Melder " + m.ID;
    m.Kind = "feedback";
    // Rounds up to full groups of eight, with at least eight: contact 5 gives 8 channels, contact
    // 9 gives (9 + 7) / 8 * 8 = 16, contact 17 gives 24.
    m.Channels = std::max<int64_t>(8, (kontakt + 7) / 8 * 8);
    mods_[wo.first].push_back(std::move(m));
  }
  // Module hands out a list unchanged when there is nothing to merge, so its order by address is
  // settled here.
  for (auto& [itf, liste] : mods_)
    std::stable_sort(liste.begin(), liste.end(),
                     [](const drv::BusModule& a, const drv::BusModule& b) { return a.Address < b.Address; });
}

// Adopts the map and then sets the turnouts to the given positions, all under one lock, so nobody
// sees the new map with half of the positions. Returns the number of different turnouts found in
// both; one counts even if its position yields no wire command. A null map changes nothing, while
// null or empty positions still adopt the map.
int64_t simWorld::topoNachziehen(const fw::FollowerTopo* topo,
                                 const std::map<std::string, int64_t>* positions) {
  if (topo == nullptr) return 0;
  base::MutexLock lock(mu);
  topoUebernehmenLocked(topo);
  if (positions == nullptr || positions->empty()) return 0;
  std::set<std::string> erledigt;
  for (const fw::FollowerBlock& b : topo->Blocks)
    for (const auto& ende : b.Ends)
      for (const fw::FollowerHop& h : ende)
        for (const fw::FollowerVia& v : h.Via) {
          // The same turnout can lie on many hops. The first via with its ID sets the wires and
          // later ones are skipped.
          if (v.ID.empty() || erledigt.contains(v.ID)) continue;
          auto it = positions->find(v.ID);
          if (it == positions->end()) continue;
          erledigt.insert(v.ID);
          // Needs the turnout tables of the new map, so it must come after topoUebernehmenLocked.
          weicheLegenLocked(it->second, v);
        }
  return static_cast<int64_t>(erledigt.size());
}

// Translates a turnout position into wire commands. A turnout with a table can need several
// addresses for one position; without a table it is a single address that carries the position
// itself.
std::vector<simWorld::befehl> simWorld::weichenDrahtLocked(const fw::FollowerVia& via,
                                                           int64_t pos) {
  auto it = weichen_.find(std::string(base::trimSpace(via.ID)));
  if (it != weichen_.end()) {
    // A position outside the table gives no commands. Callers must not read that as a match or as
    // a success.
    if (pos < 0 || pos >= static_cast<int64_t>(it->second.size())) return {};
    std::vector<befehl> aus;
    for (const fw::FollowerWeichenBefehl& b : it->second[pos]) aus.push_back({b.Addr, b.Wert});
    return aus;
  }
  // Invert swaps 0 and 1: position 1 is sent as 0.
  return {{via.Addr, via.Invert ? 1 - pos : pos}};
}

// Stores the value and, if a switching time is set for the wire, starts its running period. The
// first value for a key counts as a change; repeating the present value does not start the period
// again.
void simWorld::drahtSetzenLocked(const std::string& key, int64_t wert) {
  auto [it, neu] = turnouts_.try_emplace(key, wert);
  const bool geaendert = neu || it->second != wert;
  it->second = wert;
  if (!geaendert) return;
  // With a switching time of 2 s, a change at 10 s leaves the wire without a readable value until
  // 12 s. Another change at 11 s moves that to 13 s.
  if (auto z = schaltzeiten_.find(key); z != schaltzeiten_.end())
    umlaufBis_[key] = uhr_.monotonic() + z->second;
}

// Finished periods are removed only when someone asks, so this reading call also writes. At the
// exact end time the wire counts as arrived.
bool simWorld::imUmlaufLocked(const std::string& key) {
  auto it = umlaufBis_.find(key);
  if (it == umlaufBis_.end()) return false;
  if (uhr_.monotonic() < it->second) return true;
  umlaufBis_.erase(it);
  return false;
}

// Nothing means either that the wire was never set or that it is still moving; callers cannot tell
// the two apart.
std::optional<int64_t> simWorld::drahtWertLocked(const std::string& key) {
  auto it = turnouts_.find(key);
  if (it == turnouts_.end() || imUmlaufLocked(key)) return std::nullopt;
  return it->second;
}

void simWorld::weicheLegenLocked(int64_t pos, const fw::FollowerVia& via) {
  for (const befehl& b : weichenDrahtLocked(via, pos))
    drahtSetzenLocked(simDrahtKey(via.Itf, b.addr, via.Proto), b.wert);
}

// The pointer leads into blocks_, so it holds only while mu is held and until the next map is
// adopted.
const fw::FollowerVia* simWorld::viaMitIdLocked(std::string_view id) {
  for (const auto& [bid, d] : blocks_)
    for (const auto& ende : d.b.Ends)
      for (const fw::FollowerHop& h : ende)
        for (const fw::FollowerVia& v : h.Via)
          if (v.ID == id) return &v;
  return nullptr;
}

// The condition runs while mu is held, so it must not call back into methods that lock mu. False
// means an unknown turnout or a refused condition; a position without wire commands still gives
// true.
bool simWorld::WeicheLegen(std::string_view id, int64_t pos,
                           const std::function<bool(const fw::FollowerVia&)>& bedingung) {
  base::MutexLock lock(mu);
  const fw::FollowerVia* v = viaMitIdLocked(id);
  if (v == nullptr) return false;
  if (bedingung && !bedingung(*v)) return false;
  weicheLegenLocked(pos, *v);
  return true;
}

// Takes any ID, even one that the map does not know; such an entry is lost when the next map is
// adopted. LagenSetzen ignores unknown IDs instead.
void simWorld::LageSetzen(const std::string& id, int64_t pos) {
  base::MutexLock lock(mu);
  lagen_[id] = pos;
}

void simWorld::LagenSetzen(const std::map<std::string, int64_t>& positions) {
  base::MutexLock lock(mu);
  for (const fw::FollowerDrehscheibe& d : drehscheiben_)
    if (auto it = positions.find(d.ID); it != positions.end()) lagen_[d.ID] = it->second;
}

// Shows the stored target values, including those of wires that are still moving and that
// drahtWertLocked would hold back.
json::Value simWorld::weichenDumpSelbst() {
  base::MutexLock lock(mu);
  json::Value::Object draht;
  for (const auto& [k, v] : turnouts_) draht[k] = json::Value(v);
  json::Value::Object aus;
  aus["draht"] = json::Value(std::move(draht));
  aus["tabellen"] = json::Value(static_cast<int64_t>(weichen_.size()));
  return json::Value(std::move(aus));
}

json::Value weichenDump(simWorld* world) {
  if (world == nullptr) return json::Value();
  return world->weichenDumpSelbst();
}

// Zero or a negative time removes the entry. A period that is already running keeps its end; the
// new time applies from the next change.
void simWorld::schaltzeitSetzen(const std::string& drahtKey, base::Duration d) {
  base::MutexLock lock(mu);
  if (d > base::Duration::zero())
    schaltzeiten_[drahtKey] = d;
  else
    schaltzeiten_.erase(drahtKey);
}

// Adds to m the contacts that report the present end position of each turnout, and removes none.
// The position is worked back from the wires: the first one whose commands all match counts.
void simWorld::endlagenKontakteLocked(belegung& m) {
  for (const auto& [id, g] : endlagen_) {
    const fw::FollowerVia* v = viaMitIdLocked(id);
    if (v == nullptr) continue;
    std::optional<size_t> lage;
    for (size_t i = 0; i < g.Soll.size() && !lage; ++i) {
      std::vector<befehl> draht = weichenDrahtLocked(*v, static_cast<int64_t>(i));
      // Without this a position that has no commands would pass the test below with nothing
      // compared.
      if (draht.empty()) continue;
      bool passt = true;
      for (const befehl& b : draht) {
        std::optional<int64_t> w = drahtWertLocked(simDrahtKey(v->Itf, b.addr, v->Proto));
        // A moving wire has no value, so a position that depends on it cannot match and its
        // contacts stay silent until the wire arrives.
        if (!w || *w != b.wert) {
          passt = false;
          break;
        }
      }
      if (passt) lage = i;
    }
    // Soll has one entry per drive; the equal sizes make the index j valid for both lists.
    if (!lage || g.Soll[*lage].size() != g.Antriebe.size()) continue;
    for (size_t j = 0; j < g.Antriebe.size(); ++j) {
      // A row {1, 0} reports Rt of the first drive and Gn of the second. A drive without that
      // contact reports nothing.
      const std::string& kontakt = g.Soll[*lage][j] == 1 ? g.Antriebe[j].Rt : g.Antriebe[j].Gn;
      if (!kontakt.empty()) m[simMelderKey(g.Itf, kontakt)] = simOcc{};
    }
  }
}

// The state goes to the wire as it comes, without Invert or turnout tables; those apply only when
// a position is translated.
void simWorld::Switch(const std::string& itf, drv::AccessoryCommand c) {
  base::MutexLock lock(mu);
  drahtSetzenLocked(simDrahtKey(itf, c.Address, c.Protocol), c.State);
}

// There is one power state for the whole world, whatever interface is named.
void simWorld::Power(const std::string&, bool on) {
  base::MutexLock lock(mu);
  power_ = on;
}

// Modules stored under an empty interface name show up on every interface. They are merged with
// the interface's own, and the map keeps the result sorted by address.
std::vector<drv::BusModule> simWorld::Module(const std::string& itf) {
  base::MutexLock lock(mu);
  auto eigene = mods_.find(itf);
  auto ohne = mods_.find("");
  // Asking for the empty name itself must not merge that list with itself.
  if (itf.empty() || ohne == mods_.end()) {
    if (eigene == mods_.end()) return {};
    return eigene->second;
  }
  std::map<int64_t, drv::BusModule> nachAdresse;
  if (eigene != mods_.end())
    for (const drv::BusModule& m : eigene->second) nachAdresse[m.Address] = m;
  for (const drv::BusModule& m : ohne->second) {
    auto [it, neu] = nachAdresse.try_emplace(m.Address, m);
    // One address gives one module with the larger channel count: 8 of its own and 16 without an
    // interface make 16.
    if (!neu) it->second.Channels = std::max(it->second.Channels, m.Channels);
  }
  std::vector<drv::BusModule> aus;
  for (auto& [a, m] : nachAdresse) aus.push_back(std::move(m));
  return aus;
}

// Returns copies, so the caller can go on using them after the lock is released and a new map has
// come.
fw::BlockKarte simWorld::bloecke() {
  base::MutexLock lock(mu);
  fw::BlockKarte aus;
  for (const auto& [id, d] : blocks_) aus.emplace(id, d.b);
  return aus;
}

int64_t simWorld::ticks() {
  base::MutexLock lock(mu);
  return ticks_;
}

}  // namespace talvor::server
