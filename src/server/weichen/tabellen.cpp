// The driving map's switching tables as the turnout part keeps them, position equality, the
// extended-command check and the raw-value rule of the manual command.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/text_trim.h"
#include "gleisgeometrie/enden.h"
#include "gleisgeometrie/weichen.h"
#include "server/antwort.h"
#include "server/projekt/lauf.h"
#include "server/treiber/treiber.h"
#include "server/weichen/draht.h"
#include "server/weichen/weichen.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;
namespace gg = gleisgeometrie;

namespace {

// The device type that sends extended accessory commands.
constexpr int64_t kProduktErweitert = 3;

// An empty table becomes a null pointer, so a reader that finds a pointer from here also finds at
// least one entry, and "no tables" has one form instead of two.
template <typename M>
std::shared_ptr<const M> oderNichts(M m) {
  // This test has to come before the move below, which hands the contents to the shared copy.
  if (m.empty()) return nullptr;
  return std::make_shared<const M>(std::move(m));
}

// The address is held as a floating-point number and is rounded to the nearest integer, not cut
// off: 11.9999 becomes 12.
int64_t adresseVon(const gg::Schaltbefehl& b) { return static_cast<int64_t>(std::llround(b.A)); }

// A plan option read as a number; 0 when absent or of another kind.
double planZahl(const json::Value* v) {
  // NaN and infinity count as absent. Callers compare the result with 0 or cast it to an integer,
  // and casting a non-finite value is undefined.
  return v && v->isNumber() && std::isfinite(v->asNumber()) ? v->asNumber() : 0;
}

// Candidate positions that differ on the wire tell no position: then there are none.
void gleicheOderKeine(const WeichenTabelle& t, std::vector<int64_t>& lagen) {
  // Each candidate is compared with the first, which is enough because equality on the wire
  // carries over. An empty list never reaches front(), and a single candidate is compared with
  // itself and stays.
  for (int64_t i : lagen)
    if (!befehleGleich(t[lagen.front()], t[i])) {
      // The loop must end right here, since clearing the list invalidates the iterators it runs
      // on.
      lagen.clear();
      return;
    }
}

// Absent, of another kind and blank all come back as the empty string, so callers need one test
// before they fall back to a default.
std::string planText(const json::Value* v) {
  return v && v->isString() ? std::string(base::trimSpace(v->asString())) : std::string();
}

// Turnout id (trimmed) to its commands per position; turnouts without id or positions left out.
template <class M, class W>
M tabellenAus(const W& weichen) {
  // The index into a turnout's table is its position number. A position without commands therefore
  // stays in as an empty list; dropping it would shift those after it.
  M m;
  for (const auto& w : weichen) {
    const std::string id(base::trimSpace(w.ID));
    if (id.empty() || w.Lagen.empty()) continue;
    typename M::mapped_type t;
    for (const auto& lage : w.Lagen) t.emplace_back(lage.begin(), lage.end());
    // When two turnouts share a trimmed id, the later one replaces the earlier table.
    m[id] = std::move(t);
  }
  return m;
}

}  // namespace

// An id may be stored as text or as a number, and both forms have to yield the same key: the
// number 7 gives "7", just like the string "7". Other kinds give no id. Text is returned as
// stored, neither trimmed nor tested for being empty.
std::optional<std::string> planKennung(const json::Value& id) {
  if (id.isString()) return id.asString();
  if (!id.isNumber()) return std::nullopt;
  // Fixed notation avoids exponents, so 1e21 is written out in full. The largest double needs 309
  // digits before the point, which the buffer holds.
  char buf[400];
  auto [ende, ec] = std::to_chars(buf, buf + sizeof buf, id.asNumber(), std::chars_format::fixed);
  if (ec != std::errc()) return std::nullopt;
  return std::string(buf, ende);
}

// Falls back in steps: the trimmed name, then "Weiche" with the id, then the bare word, so that a
// message built with it names something even for an entry without name and id.
std::string weichenName(const gg::ViaEintrag& via) {
  const std::string_view name = base::trimSpace(via.Name);
  if (!name.empty()) return std::string(name);
  if (!via.ID.empty()) return "Weiche " + via.ID;
  return "Weiche";
}

// A doubled aspect is tested first because it calls for a different remedy than a missing address;
// the second text is the fallback for the remaining cases.
base::Error ohneBefehlFehler(const gg::ViaEintrag& via) {
  if (via.AspektDoppelt)
    return base::Error(base::sprintf(
        "Weiche %s: Lage %d trägt denselben Aspekt wie eine andere Lage — nicht geschaltet",
        weichenName(via), via.Pos));
  return base::Error(
      base::sprintf("Weiche %s: Lage %d ist keine Adresse zugeordnet", weichenName(via), via.Pos));
}

std::string ohneBefehlZiel(const std::string& ziel, const std::vector<std::string>& weichen,
                           bool doppelt) {
  // The separator goes in front of each name but the first: "W1", "W2" and "W3" become "W1 und W2
  // und W3".
  std::string namen;
  for (const std::string& n : weichen) namen += (namen.empty() ? "" : " und ") + n;
  if (doppelt)
    return base::sprintf(
        "%s ist nicht erreichbar: %s trägt für diese Lage denselben Aspekt wie eine andere Lage "
        "— bitte im Editor ändern (Bearbeiten → Weiche → Schalten).",
        ziel, namen);
  return base::sprintf(
      "%s ist nicht erreichbar: %s hat für diese Lage keine Adresse — bitte im Editor zuordnen "
      "(Bearbeiten → Weiche → Schalten).",
      ziel, namen);
}

// Finds the positions that a standard command of this address and value can belong to. With
// position 0 as {5:0, 6:0} and position 1 as {5:0, 6:1}, address 5 value 0 fits both; they differ
// at address 6, so the result is empty and not a guess. Several positions come back only when
// their whole command lists are equal.
std::vector<int64_t> kandidatenAdresse1(const WeichenTabelle& tabelle, int64_t adresse,
                                        int64_t wert) {
  std::vector<int64_t> aus;
  for (size_t i = 0; i < tabelle.size(); ++i)
    for (const gg::Schaltbefehl& b : tabelle[i])
      if (!b.X && adresseVon(b) == adresse && b.W == wert) {
        aus.push_back(static_cast<int64_t>(i));
        // Leaving the inner loop enters a position once, even if its list holds the same command
        // twice.
        break;
      }
  gleicheOderKeine(tabelle, aus);
  return aus;
}

// Null when no turnout of the map has both an id and positions.
std::shared_ptr<const WeichenTopo> weichenKarte(const gg::FahrKarte& karte) {
  return oderNichts(tabellenAus<WeichenTopo>(karte.Weichen));
}

// The follower's variant returns the table by value, so here "no tables" is an empty map and not a
// null pointer.
FollowerWeichenTopo weichenKarte(const std::vector<follower::FollowerWeiche>& weichen) {
  return tabellenAus<FollowerWeichenTopo>(weichen);
}

// Holds the aspect number per position for each turnout that has such a list. The entries are
// indexed by position like the switching table, but the two lists may differ in length, so
// lagenGleich checks the bounds of each.
std::shared_ptr<const WeichenPvTopo> weichenPvKarte(const gg::FahrKarte& karte) {
  WeichenPvTopo m;
  for (const gg::KartenWeiche& w : karte.Weichen) {
    const std::string id(base::trimSpace(w.ID));
    if (id.empty() || w.Pv.empty()) continue;
    m[id] = std::vector<int64_t>(w.Pv.begin(), w.Pv.end());
  }
  return oderNichts(std::move(m));
}

std::shared_ptr<const WeichenWartenTopo> weichenWartenKarte(const gg::FahrKarte& karte) {
  WeichenWartenTopo m;
  for (const gg::KartenWeiche& w : karte.Weichen) {
    const std::string id(base::trimSpace(w.ID));
    // Requiring positions keeps this set within the switching table's ids: a turnout marked for
    // waiting but without positions is left out of both.
    if (!id.empty() && w.Warten && !w.Lagen.empty()) m.insert(id);
  }
  return oderNichts(std::move(m));
}

// The switching time is attached to the route entries, not to the turnouts, so blocks, ends, hops
// and via entries are all walked, and the same turnout may turn up many times.
std::shared_ptr<const WeichenUmlaufTopo> weichenUmlaufKarte(const gg::FahrKarte& karte) {
  WeichenUmlaufTopo m;
  for (const gg::KartenBlock& b : karte.Blocks)
    for (const auto& ende : b.Ends)
      for (const gg::KartenHop& hop : ende)
        for (const gg::ViaEintrag& v : hop.Via) {
          const std::string id(base::trimSpace(v.ID));
          // emplace keeps the first positive time found for an id: 2.5 followed by 4 stays 2.5.
          // Zero and negative times are skipped and so cannot block a later positive one.
          if (!id.empty() && v.UmlaufS > 0) m.emplace(id, v.UmlaufS);
        }
  return oderNichts(std::move(m));
}

// The order in which commands are listed does not matter, their number does: {6:1, 5:0} equals
// {5:0, 6:1}, but a list with a repeated command differs from one without. Two empty lists are
// equal here; a caller for whom "no commands" must not count as a match has to test that itself,
// as lagenGleich does.
bool befehleGleich(const std::vector<gg::Schaltbefehl>& a, const std::vector<gg::Schaltbefehl>& b) {
  if (a.size() != b.size()) return false;
  // The list is taken by value, so sorting leaves the caller's table alone; the shared tables are
  // const and read by others.
  auto sortiert = [](std::vector<gg::Schaltbefehl> v) {
    std::stable_sort(v.begin(), v.end(), [](const gg::Schaltbefehl& x, const gg::Schaltbefehl& y) {
      return x.A != y.A ? x.A < y.A : x.W < y.W;
    });
    return v;
  };
  const std::vector<gg::Schaltbefehl> sa = sortiert(a), sb = sortiert(b);
  for (size_t i = 0; i < sa.size(); ++i)
    if (sa[i].A != sb[i].A || sa[i].W != sb[i].W || sa[i].X != sb[i].X) return false;
  return true;
}

// Tells whether two position numbers mean the same setting. The tests run from cheap to costly:
// same number, same aspect, same commands. With aspects {0, 1, 1}, positions 1 and 2 are equal
// although their numbers differ. Either table may be null; its test is then passed over.
bool lagenGleich(int64_t a, int64_t b, const std::vector<int64_t>* pv,
                 const WeichenTabelle* tabelle) {
  // A negative number stands for no known position and equals nothing, not even itself.
  if (a == b) return a >= 0;
  if (a < 0 || b < 0) return false;
  // A negative aspect is no aspect, so two of them do not match. Differing aspects do not settle
  // the question either; the commands are still compared below.
  if (pv && a < static_cast<int64_t>(pv->size()) && b < static_cast<int64_t>(pv->size()) &&
      (*pv)[a] >= 0 && (*pv)[a] == (*pv)[b])
    return true;
  if (!tabelle || a >= static_cast<int64_t>(tabelle->size()) ||
      b >= static_cast<int64_t>(tabelle->size()))
    return false;
  const auto& la = (*tabelle)[a];
  // Two positions without commands would compare as equal, yet nothing shows that they are the
  // same setting.
  return !la.empty() && befehleGleich(la, (*tabelle)[b]);
}

std::string befehlText(const gg::Schaltbefehl& b) {
  if (b.X) return base::sprintf("Adresse %d Aspekt %d (erweitert)", adresseVon(b), b.W);
  return base::sprintf("Adresse %d %s", adresseVon(b), b.W != 0 ? "rot" : "grün");
}

// The four tables are built before the lock is taken, so s_.mu is held just for the pointer swaps.
// Swapping them under one lock means that whoever holds s_.mu sees four tables from the same map.
void Weichen::weichenKarteUebernehmen(const gg::FahrKarte& karte) {
  std::shared_ptr<const WeichenTopo> topo = weichenKarte(karte);
  std::shared_ptr<const WeichenPvTopo> pv = weichenPvKarte(karte);
  std::shared_ptr<const WeichenWartenTopo> warten = weichenWartenKarte(karte);
  std::shared_ptr<const WeichenUmlaufTopo> umlauf = weichenUmlaufKarte(karte);
  base::MutexLock lock(s_.mu);
  weichenTopo_ = std::move(topo);
  weichenPvTopo_ = std::move(pv);
  weichenWartenTopo_ = std::move(warten);
  weichenUmlaufTopo_ = std::move(umlauf);
}

// Null is also what a map without waiting turnouts yields, so readers need no separate case for a
// cleared set. The other three tables stay.
void Weichen::weichenWartenLeerenLocked() {
  s_.mu.assertHeld();
  weichenWartenTopo_.reset();
}

// The returned pointer keeps this table alive after the lock is released. A new map replaces the
// member and does not alter the table, so the caller can go on reading without the lock, though
// perhaps from the previous map.
std::shared_ptr<const WeichenTopo> Weichen::weichenTopoSnapshot() {
  base::MutexLock lock(s_.mu);
  return weichenTopo_;
}

std::shared_ptr<const WeichenPvTopo> Weichen::weichenPvTopoSnapshot() {
  base::MutexLock lock(s_.mu);
  return weichenPvTopo_;
}

// Takes s_.mu through the snapshot, so it belongs in code that does not already hold that lock.
bool Weichen::weichenHatTabelle(std::string_view turnoutId) {
  std::shared_ptr<const WeichenTopo> topo = weichenTopoSnapshot();
  return topo && topo->contains(std::string(base::trimSpace(turnoutId)));
}

// The turnout's own switching time, 0 when it has none. The driving map's value comes first; the
// plan is asked when the map has no positive time for this id.
double Weichen::weichenUmlaufEigenLocked(std::string_view turnoutId) {
  s_.mu.assertHeld();
  const std::string id(base::trimSpace(turnoutId));
  if (id.empty()) return 0;
  if (weichenUmlaufTopo_)
    if (auto it = weichenUmlaufTopo_->find(id); it != weichenUmlaufTopo_->end() && it->second > 0)
      return it->second;
  // Without a driving map the plan instance still knows its switching time.
  const json::Value* inst = planInstanzLocked(id);
  const double s = inst ? planZahl(inst->find("umlaufS")) : 0;
  return s > 0 ? s : 0;
}

// The plan-wide switching time from the settings. A missing, non-numeric or negative value gives
// 0, the same "no value" as for a single turnout.
double Weichen::weichenUmlaufSLocked() {
  s_.mu.assertHeld();
  const json::Value& model = s_.project.TrackPlan.Model;
  const json::Value* settings = model.isObject() ? model.find("settings") : nullptr;
  if (!settings || !settings->isObject()) return 0;
  const double s = planZahl(settings->find("weichenUmlaufS"));
  return s > 0 ? s : 0;
}

// The result points into the project's plan model, so it is valid only while s_.mu stays held and
// the model is unchanged; copy out what is needed before unlocking. With duplicate ids the first
// instance in plan order wins.
const json::Value* Weichen::planInstanzLocked(std::string_view turnoutId) {
  s_.mu.assertHeld();
  const json::Value& model = s_.project.TrackPlan.Model;
  const json::Value* insts = model.isObject() ? model.find("insts") : nullptr;
  if (!insts || !insts->isArray()) return nullptr;
  const std::string_view id = base::trimSpace(turnoutId);
  for (const json::Value& inst : insts->asArray()) {
    if (!inst.isObject()) continue;
    if (const json::Value* k = inst.find("id"))
      if (std::optional<std::string> t = planKennung(*k); t && *t == id) return &inst;
  }
  return nullptr;
}

namespace {

// The plan's turnout instances with their ids, in plan order; those without an id left out.
std::vector<std::pair<std::string, const json::Value*>> planWeichen(const json::Value& model) {
  // The pointers refer to elements of the model passed in and must not outlive it or the lock that
  // guards it.
  std::vector<std::pair<std::string, const json::Value*>> aus;
  const json::Value* insts = model.isObject() ? model.find("insts") : nullptr;
  if (!insts || !insts->isArray()) return aus;
  for (const json::Value& inst : insts->asArray()) {
    if (!inst.isObject() || !gg::weichenArt(planText(inst.find("type")))) continue;
    const json::Value* k = inst.find("id");
    std::optional<std::string> id = k ? planKennung(*k) : std::nullopt;
    if (!id || base::trimSpace(*id).empty()) continue;
    aus.emplace_back(std::move(*id), &inst);
  }
  return aus;
}

}  // namespace

// Presents the plan's turnouts as accessory articles. The id gets the prefix "weiche:", which
// weicheMitTabellenAdresseLocked strips again before its table lookup. An empty interface is
// passed on as it is and means that the plan names none.
std::vector<zubehoerArtikel> Weichen::zubehoerWeichenLocked() {
  s_.mu.assertHeld();
  std::vector<zubehoerArtikel> aus;
  for (const auto& [id, instanz] : planWeichen(s_.project.TrackPlan.Model)) {
    const json::Value& inst = *instanz;
    zubehoerArtikel a;
    a.ID = "weiche:" + id;
    a.Name = planText(inst.find("name"));
    if (a.Name.empty()) a.Name = "Weiche " + id;
    a.Itf = planText(inst.find("swInterfaceId"));
    // The driving map gives a turnout without protocol DCC; the article says the same.
    a.Proto = planText(inst.find("swProto"));
    if (a.Proto.empty()) a.Proto = "dcc";
    aus.push_back(std::move(a));
  }
  return aus;
}

// Returns the name of the first turnout in plan order that has this address in any position of its
// table, whether in a standard or an extended command. This also finds addresses beyond the two
// that the plan instance itself carries.
std::optional<std::string> Weichen::weicheMitTabellenAdresseLocked(std::string_view itf,
                                                                   std::string_view proto,
                                                                   int64_t adresse) {
  s_.mu.assertHeld();
  if (!weichenTopo_ || weichenTopo_->empty()) return std::nullopt;
  for (const zubehoerArtikel& a : zubehoerWeichenLocked()) {
    // An empty interface on either side matches every interface, so a turnout without one is still
    // found for a named station. The protocol must agree exactly.
    if (a.Proto != proto || !(a.Itf == itf || a.Itf.empty() || itf.empty())) continue;
    std::string_view id = a.ID;
    // Seven is the length of "weiche:", the prefix set by zubehoerWeichenLocked; the tables are
    // keyed by the bare id.
    if (id.starts_with("weiche:")) id.remove_prefix(7);
    auto it = weichenTopo_->find(std::string(id));
    if (it == weichenTopo_->end()) continue;
    for (const auto& lage : it->second)
      for (const gg::Schaltbefehl& b : lage)
        if (adresseVon(b) == adresse) return a.Name;
  }
  return std::nullopt;
}

// The local snapshots hold the tables for the length of the call, since drahtPartnerKarte gets
// bare pointers. Either pointer is null when the map gave no such table.
DrahtPartnerKarte Weichen::drahtPartnerFuer(const gg::FahrKarte& karte) {
  std::shared_ptr<const WeichenTopo> topo = weichenTopoSnapshot();
  std::shared_ptr<const WeichenPvTopo> pv = weichenPvTopoSnapshot();
  return drahtPartnerKarte(karte, topo.get(), pv.get());
}

std::shared_ptr<const Weichen::lagenTabellen> Weichen::lagenTabellenJetzt() {
  base::MutexLock lock(s_.mu);
  return lagenTabellenJetztLocked();
}

// Keeps one shared pair of both tables and renews it when either member points to another table.
// Comparing pointers is enough because the tables are const and replaced whole, so the usual call
// costs two comparisons and no allocation.
std::shared_ptr<const Weichen::lagenTabellen> Weichen::lagenTabellenJetztLocked() {
  if (!lagenTabellen_ || lagenTabellen_->topo != weichenTopo_ ||
      lagenTabellen_->pv != weichenPvTopo_)
    lagenTabellen_ = std::make_shared<const lagenTabellen>(weichenTopo_, weichenPvTopo_);
  return lagenTabellen_;
}

// A turnout missing from a table leaves that pointer null. If it is missing from both, two
// positions are equal only when they have the same non-negative number.
bool Weichen::lagenGleichIn(const lagenTabellen& t, const std::string& idRoh, int64_t a,
                            int64_t b) {
  const std::string id(base::trimSpace(idRoh));
  const std::vector<int64_t>* aspekte = nullptr;
  const WeichenTabelle* tabelle = nullptr;
  if (t.pv)
    if (auto it = t.pv->find(id); it != t.pv->end()) aspekte = &it->second;
  if (t.topo)
    if (auto it = t.topo->find(id); it != t.topo->end()) tabelle = &it->second;
  return lagenGleich(a, b, aspekte, tabelle);
}

// The function owns its tables through the captured pointer. It can be kept and called without the
// lock, and it goes on answering from the map that was current when it was made.
std::function<bool(const std::string&, int64_t, int64_t)> Weichen::lageGleichFn() {
  std::shared_ptr<const lagenTabellen> t = lagenTabellenJetzt();
  return [t](const std::string& id, int64_t a, int64_t b) { return lagenGleichIn(*t, id, a, b); };
}

Weichen::lageGleichGehalten Weichen::lageGleichHalten() {
  // The shared tables are derived from what the lock guards: only reads.
  base::ReadOnlyLock lock(s_.mu);
  return lageGleichHaltenLocked();
}

// Here the function holds a bare pointer and the pair beside it holds the ownership. The function
// must not be used after the returned object's owner is gone; copying it out alone is not enough.
Weichen::lageGleichGehalten Weichen::lageGleichHaltenLocked() {
  std::shared_ptr<const lagenTabellen> t = lagenTabellenJetztLocked();
  // Taken before the move below: the members are initialised from left to right, so t is already
  // empty when the lambda is made.
  const lagenTabellen* p = t.get();
  return {std::move(t),
          [p](const std::string& id, int64_t a, int64_t b) { return lagenGleichIn(*p, id, a, b); }};
}

// Renames recorded positions to the number the route uses when both mean the same setting. If 1 is
// recorded, the route asks for 2 and both have equal commands, 2 is recorded. A position that
// really differs is left as it is, so the record never claims a movement that has not happened.
void Weichen::zwillingeInDieWahrheit(const std::vector<gg::KartenHop>& hops) {
  const auto gleich = lageGleichFn();
  std::map<std::string, int64_t> lagen = turnoutPosSnapshot();
  for (const gg::KartenHop& hop : hops)
    for (const gg::ViaEintrag& v : hop.Via) {
      // These entries are left out whatever the record says, including those that have no command
      // of their own.
      if (v.ID.empty() || v.Hand || v.Spring || v.Fest || v.OhneBefehl) continue;
      auto it = lagen.find(v.ID);
      // A turnout without a recorded position is not given one here: equality can be judged only
      // against a known position.
      if (it == lagen.end() || it->second == v.Pos || !gleich(v.ID, it->second, v.Pos)) continue;
      recordTurnoutPos(v.ID, v.Pos);
      // The local copy follows along, so a later hop over the same turnout is compared with the
      // new number and not with the old one.
      it->second = v.Pos;
    }
}

void Weichen::turnoutPosVergessen(std::string_view idRoh) {
  const std::string id(base::trimSpace(idRoh));
  if (id.empty()) return;
  bool weg = false;
  {
    base::MutexLock lock(s_.mu);
    // erase reports how many entries went; a turnout without a recorded position thus triggers no
    // save.
    weg = s_.project.TurnoutPos.erase(id) > 0;
  }
  // Called after the inner block has released s_.mu, so the callback does not run under that lock.
  if (weg && s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
}

std::optional<std::set<std::string>> Weichen::karteErweitert() {
  std::set<std::string> ids;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.DeviceID == kProduktErweitert) ids.insert(i.ID);
  }
  // No such interface is reported as no value and not as an empty set; aspektDoppeltAblehnen turns
  // it back into an empty map.
  if (ids.empty()) return std::nullopt;
  return ids;
}

// Passes lists without an extended command at once. Otherwise the protocol must be DCC and the
// device of the extended type. One extended command is enough to refuse the whole list, so a mixed
// list is not sent in part.
base::Result<void> Weichen::erweitertRiegel(std::string_view protokollRoh, const std::string& name,
                                            const std::vector<gg::Schaltbefehl>& befehle,
                                            const drv::Device& dev) {
  if (std::none_of(befehle.begin(), befehle.end(), [](const gg::Schaltbefehl& b) { return b.X; }))
    return {};
  // The protocol is brought to its common form before it is compared. It is judged ahead of the
  // device, so with both wrong the message names the protocol.
  const std::string protokoll = zubehoerProtokoll(protokollRoh);
  std::string satz;
  if (protokoll != "dcc") {
    satz = base::sprintf(
        "%s: den erweiterten Zubehörbefehl gibt es nur in DCC — nicht gesendet. Befehlsart im "
        "Weichen-Inspektor prüfen.",
        name);
  } else if (dev.ProductID != kProduktErweitert) {
    std::string anzeige;
    {
      // The lock covers just the name lookup; the message is built and logged without it.
      base::MutexLock lock(s_.mu);
      anzeige = anzeigeNameLocked(dev.ID);
    }
    satz = base::sprintf(
        "%s: %s kann den erweiterten Zubehörbefehl nicht — nicht gesendet. Befehlsart im "
        "Weichen-Inspektor prüfen.",
        name, anzeige);
  } else {
    return {};
  }
  s_.logf("%s", satz);
  return base::fail(satz);
}

// True means that the 400 answer has been written and the caller must stop; false leaves the
// request untouched. Only tables with exactly two positions are covered: turnouts with three or
// more, or without a table, pass, as does any request that brings a raw value.
bool Weichen::ohneRawValueAblehnen(http::ResponseWriter& w, const std::string& turnoutIdRoh,
                                      const std::string& nameRoh, std::optional<int64_t> rawValue) {
  const std::string id(base::trimSpace(turnoutIdRoh));
  if (rawValue || id.empty()) return false;
  std::shared_ptr<const WeichenTopo> topo = weichenTopoSnapshot();
  if (!topo) return false;
  auto it = topo->find(id);
  if (it == topo->end() || it->second.size() != 2) return false;
  const std::string_view n = base::trimSpace(nameRoh);
  const std::string name = n.empty() ? "Weiche " + id : std::string(n);
  const std::string satz = base::sprintf(
      "%s: Schaltbefehl ohne rawValue abgelehnt — an einer Weiche mit Schalt-Tabelle ist value "
      "nicht die Lage. Nichts gesendet.",
      name);
  s_.logf("%s", satz);
  writeJSONError(w, 400, "turnout_raw_value", satz);
  return true;
}

// True means that the 409 answer has been written and the caller must stop. A turnout the plan
// does not know is not refused here.
bool Weichen::aspektDoppeltAblehnen(http::ResponseWriter& w, const std::string& turnoutId,
                                    const std::string& name, int64_t pos) {
  std::map<std::string, bool> erweitert;
  // Done before the block below because karteErweitert takes s_.mu itself.
  if (std::optional<std::set<std::string>> ids = karteErweitert())
    for (const std::string& id : *ids) erweitert[id] = true;
  bool doppelt = false;
  {
    base::MutexLock lock(s_.mu);
    if (const json::Value* inst = planInstanzLocked(turnoutId))
      doppelt = pos >= 0 && pos <= INT32_MAX &&
                gg::LageAspektDoppelt(*inst, erweitert, static_cast<int>(pos));
  }
  if (!doppelt) return false;
  s_.logf("%s: Lage %d trägt denselben Aspekt wie eine andere Lage — nicht geschaltet.", name, pos);
  writeJSONError(w, 409, "turnout_no_command",
                 name + ": diese Lage trägt denselben Aspekt wie eine andere Lage. Bearbeiten → "
                        "Weiche → Schalten.");
  return true;
}

// Finds the positions an extended command can belong to, and says separately whether the address
// is an extended one for this turnout. With aspects 0, 4 and 7 at address 20, aspect 4 gives
// position 1; aspect 9 gives no position but still sets adresseErweitert, so the caller can tell
// an unmatched aspect from a foreign address.
Weichen::kandidatenErweitert Weichen::zentraleKandidatenErweitert(std::string_view turnoutId,
                                                                  int64_t adresse,
                                                                  int64_t aspekt) {
  kandidatenErweitert k;
  std::shared_ptr<const WeichenTopo> topo = weichenTopoSnapshot();
  if (!topo) return k;
  auto it = topo->find(std::string(base::trimSpace(turnoutId)));
  if (it == topo->end()) return k;
  const WeichenTabelle& t = it->second;
  for (size_t i = 0; i < t.size(); ++i) {
    bool drin = false;
    for (const gg::Schaltbefehl& b : t[i]) {
      if (!b.X || adresseVon(b) != adresse) continue;
      k.adresseErweitert = true;
      if (b.W == aspekt) drin = true;
    }
    if (drin) k.lagen.push_back(static_cast<int64_t>(i));
  }
  gleicheOderKeine(t, k.lagen);
  return k;
}

// True for a two-position turnout with a table when the address is its second one and not also its
// first. With addresses 5 and 6 that holds for 6; with 5 and 5 it never does. The table lookup
// comes last because it takes the lock.
bool Weichen::nurZweiteAdresse(int64_t adresse, std::string_view turnoutId, int64_t adresse1,
                               int64_t adresse2, int64_t lagen) {
  return lagen == 2 && adresse2 > 0 && adresse == adresse2 && adresse != adresse1 &&
         weichenHatTabelle(turnoutId);
}

// Gives the marker when the turnout's table uses extended commands somewhere and has no standard
// command at this address. One standard command at the address is enough for the empty result, and
// so is a table without extended commands.
std::string Weichen::standardAnErweitert(std::string_view turnoutId, int64_t adresse) {
  std::shared_ptr<const WeichenTopo> topo = weichenTopoSnapshot();
  if (!topo) return "";
  auto it = topo->find(std::string(base::trimSpace(turnoutId)));
  if (it == topo->end()) return "";
  bool erweitert = false;
  for (const auto& lage : it->second)
    for (const gg::Schaltbefehl& b : lage) {
      if (!b.X && adresseVon(b) == adresse) return "";
      erweitert = erweitert || b.X;
    }
  return erweitert ? "standard-an-erweitert" : "";
}

// Takes an extended command seen on the track side to the turnouts it concerns: settle the
// address, find the turnouts at it, work out each one's possible positions and hand them on. An
// event whose address cannot be determined is logged and dropped.
void Weichen::zubehoerVonAussenErweitert(const std::string& itf, const drv::Device& dev,
                                         const drv::ZubehoerEreignis& ev) {
  int64_t adresse = ev.Adresse;
  // Addresses count from 1; anything lower means the event brought none, and it has to be worked
  // out from the wire data.
  if (adresse < 1) {
    base::Result<int64_t> a = adresseAusDraht(ev, dev);
    if (!a) {
      std::string anzeige;
      {
        base::MutexLock lock(s_.mu);
        anzeige = anzeigeNameLocked(itf);
      }
      s_.logf("Zubehör von außen (%s, Leitung %d): Adresse nicht bestimmbar (%v) — nicht "
              "übernommen.",
              anzeige, ev.Draht, a.error());
      return;
    }
    adresse = *a;
  }
  if (!nachbarn.zentraleWeichenAn) return;
  const std::vector<WeichenNachbarn::zentraleWeiche> weichen =
      nachbarn.zentraleWeichenAn(itf, ev.Protocol, adresse);
  if (weichen.empty()) return;
  std::string anzeige;
  {
    base::MutexLock lock(s_.mu);
    anzeige = anzeigeNameLocked(itf);
  }
  for (const WeichenNachbarn::zentraleWeiche& zw : weichen) {
    kandidatenErweitert k = zentraleKandidatenErweitert(zw.id, adresse, ev.Wert);
    // The test is on the address, not on the candidates: with an unmatched aspect the report still
    // goes on with an empty candidate list.
    if (!k.adresseErweitert || !nachbarn.fremdeLageUebernehmen) continue;
    WeichenNachbarn::fremdeLage m;
    m.turnoutId = zw.id;
    m.name = zw.name;
    m.kandidaten = std::move(k.lagen);
    m.zentrale = anzeige;
    m.detail = base::sprintf("Adresse %d Aspekt %d", adresse, ev.Wert);
    m.fest = zw.fest;
    m.stellzeitBuchen = true;
    nachbarn.fremdeLageUebernehmen(m);
  }
}

base::Result<int64_t> Weichen::adresseAusDraht(const drv::ZubehoerEreignis& ev,
                                               const drv::Device& dev) {
  // A missing callback becomes an ordinary error, so the caller logs it as the reason like any
  // other failure.
  if (!nachbarn.zubehoerAdresseAusDraht) return base::fail("der Treiber kennt die Zählung nicht");
  return nachbarn.zubehoerAdresseAusDraht(ev.Protocol, ev.Adresse, ev.Draht, ev.Wert, ev.Erweitert,
                                          ev.Aktiv, dev);
}

}  // namespace talvor::server

namespace talvor::server {

// Lists the plan's turnouts that a report from this interface, protocol and address can concern.
// Several may share an address, so all matches are returned. The whole search runs under s_.mu,
// and the results are copies that stay valid after it.
std::vector<WeichenNachbarn::zentraleWeiche> Weichen::zentraleWeichenAn(const std::string& itf,
                                                                        const std::string& proto,
                                                                        int64_t adresse) {
  std::vector<WeichenNachbarn::zentraleWeiche> aus;
  // Without this, address 0 would match each turnout that has no first address, since planZahl
  // gives 0 for a missing one.
  if (adresse < 1) return aus;
  const std::string p = zubehoerProtokoll(proto);
  base::MutexLock lock(s_.mu);
  // The one standard switching interface for the protocol, which articles without an
  // interface use; none when several qualify.
  std::string standard;
  int64_t standardZahl = 0;
  const auto hat = [](const json::List<std::string>& l, std::string_view w) {
    return std::find(l.begin(), l.end(), w) != l.end();
  };
  for (const project::Interface& i : s_.project.Interfaces) {
    const bool pv = i.DeviceID == drv::kProduktPravik;
    if (!i.Enabled || !hat(i.Capabilities, "switch") || !hat(i.StandardFor, "switch") ||
        pv != (p == "pv"))
      continue;
    standard = i.ID;
    ++standardZahl;
  }
  // With two qualifying interfaces the last one found would win by mere list order; clearing the
  // name leaves articles without an interface unmatched instead.
  if (standardZahl != 1) standard.clear();
  for (const auto& [idRoh, instanz] : planWeichen(s_.project.TrackPlan.Model)) {
    const json::Value& inst = *instanz;
    std::string_view id = base::trimSpace(idRoh);
    if (id.starts_with("weiche:")) id.remove_prefix(7);
    if (id.empty()) continue;
    std::string artProto = planText(inst.find("swProto"));
    // A turnout without a protocol counts as DCC, as in zubehoerWeichenLocked. Both sides go
    // through zubehoerProtokoll, so spelling variants it unifies do not prevent a match.
    if (zubehoerProtokoll(artProto.empty() ? "dcc" : artProto) != p) continue;
    const auto wahr = [&](const char* f) {
      const json::Value* v = inst.find(f);
      return v && v->isBool() && v->asBool();
    };
    if (wahr("handWeiche") || wahr("federzunge")) continue;
    const std::string artItf = planText(inst.find("swInterfaceId"));
    if (!(artItf == itf || (artItf.empty() && !standard.empty() && itf == standard))) continue;
    const auto a1 = static_cast<int64_t>(planZahl(inst.find("swAddr")));
    const auto a2 = static_cast<int64_t>(planZahl(inst.find("swAddr2")));
    // The second address counts only when it is set; the first needs no such test because the
    // address is at least 1 here.
    if (adresse != a1 && !(a2 > 0 && adresse == a2)) continue;
    WeichenNachbarn::zentraleWeiche w;
    w.id = std::string(id);
    w.name = planText(inst.find("name"));
    w.addr = a1;
    w.addr2 = a2;
    // Two positions are assumed until a table says otherwise, so a turnout without a table can
    // still be read by its first address.
    w.lagen = 2;
    if (weichenTopo_)
      if (auto t = weichenTopo_->find(w.id); t != weichenTopo_->end() && !t->second.empty())
        w.lagen = static_cast<int64_t>(t->second.size());
    // Inversion swaps two positions and has no meaning for more, so the flag is ignored then.
    w.invert = w.lagen == 2 && wahr("swInvert");
    const json::Value* fest = inst.find("festState");
    // Any value but null counts as set, even false or 0.
    w.fest = fest && !fest->isNull();
    aus.push_back(std::move(w));
  }
  return aus;
}

// Works out which positions fit a standard command. For the first address of a two-position
// turnout the reported value decides; for other addresses with a table the stored accessory states
// are compared; without a table the value itself gives the position. An empty result means that no
// position can be told.
std::vector<int64_t> Weichen::zentraleKandidaten(const std::string& itf, const std::string& proto,
                                                 int64_t adresse, int64_t wert,
                                                 const WeichenNachbarn::zentraleWeiche& w) {
  std::shared_ptr<const WeichenTopo> topo = weichenTopoSnapshot();
  const WeichenTabelle* t = nullptr;
  if (topo)
    if (auto it = topo->find(w.id); it != topo->end()) t = &it->second;
  if (t && w.lagen == 2 && adresse == w.addr) return kandidatenAdresse1(*t, adresse, wert);
  // From here wert is not looked at: the answer rests on accessoryStates. With positions {5:0,
  // 6:0}, {5:1, 6:0} and {5:1, 6:1}, and 5 at 1 and 6 at 0, only position 1 fits. If 6 is unknown,
  // positions 1 and 2 both fit, differ on the wire, and the result is empty.
  if (t) {
    std::vector<int64_t> aus;
    {
      base::MutexLock lock(s_.mu);
      for (size_t i = 0; i < t->size(); ++i) {
        bool gesehen = false;
        bool passt = true;
        for (const gg::Schaltbefehl& b : (*t)[i]) {
          if (b.X) continue;
          auto live = accessoryStates.find(zubehoerPulsSchluessel(itf, proto, adresseVon(b)));
          // An address whose state is not known neither supports nor rules out the position.
          if (live == accessoryStates.end()) continue;
          gesehen = true;
          passt = passt && live->second.State == b.W;
        }
        // At least one known state is required; otherwise a position with nothing but unknown
        // addresses would count as fitting.
        if (gesehen && passt) aus.push_back(static_cast<int64_t>(i));
      }
    }
    if (!aus.empty()) gleicheOderKeine(*t, aus);
    return aus;
  }
  // Value 1 means position 1 and any other value position 0; inverted, value 1 gives position 0
  // and the rest position 1.
  if (w.lagen == 2 && adresse == w.addr)
    return {w.invert ? 1 - (wert == 1 ? 1 : 0) : (wert == 1 ? 1 : 0)};
  return {};
}

}  // namespace talvor::server
