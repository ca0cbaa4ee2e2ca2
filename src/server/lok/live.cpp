// The live locomotive state: applying events, snapshots, the hub, own commands entering the
// stream, the function truth without a stream, and the merged view of "/api/live".
#include <algorithm>

#include "base/json_record.h"
#include "server/lok/lok.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// Records of this file only (their codecs need names outside an unnamed namespace).
namespace lok_live_intern {

// Protocol, emergency and foreign are left out of the JSON when empty or false, so a reader must
// take a missing field as that value. Speed, direction and functions carry no such option.
struct locoLiveJ {
  int64_t Address = 0;
  std::string Protocol;
  int64_t Speed = 0;
  std::string Direction;
  bool Emergency = false;
  json::List<int64_t> Functions;
  bool Foreign = false;
};
TALVOR_JSON_DECLARE(locoLiveJ);
TALVOR_JSON_FIELDS(locoLiveJ, TALVOR_FIELD(Address, "address"),
                   TALVOR_FIELD(Protocol, "protocol", json::kOmitEmpty),
                   TALVOR_FIELD(Speed, "speed"), TALVOR_FIELD(Direction, "direction"),
                   TALVOR_FIELD(Emergency, "emergency", json::kOmitEmpty),
                   TALVOR_FIELD(Functions, "functions"),
                   TALVOR_FIELD(Foreign, "foreign", json::kOmitEmpty));

struct locoLiveStateJ {
  std::string Updated;
  std::string InterfaceID;
  json::List<locoLiveJ> Locos;
};
TALVOR_JSON_DECLARE(locoLiveStateJ);
TALVOR_JSON_FIELDS(locoLiveStateJ, TALVOR_FIELD(Updated, "updated"),
                   TALVOR_FIELD(InterfaceID, "interfaceId"), TALVOR_FIELD(Locos, "locos"));

}  // namespace lok_live_intern

using namespace lok_live_intern;

base::Result<std::string> locoLiveJSON(const LocoLiveState& st) {
  locoLiveStateJ j{.Updated = st.Updated, .InterfaceID = st.InterfaceID, .Locos = {}};
  // An empty but present list is marked as not null, so a stream without locomotives stays
  // distinct from having no state at all.
  if (st.Locos) {
    j.Locos.setNotNull();
    for (const LocoLive& l : *st.Locos) {
      locoLiveJ e{.Address = l.Address,
                  .Protocol = l.Protocol,
                  .Speed = l.Speed,
                  .Direction = l.Direction,
                  .Emergency = l.Emergency,
                  .Functions = {},
                  .Foreign = l.Foreign};
      if (l.Functions) e.Functions = json::List<int64_t>(*l.Functions);
      j.Locos.push_back(std::move(e));
    }
  }
  return json::marshal(j);
}

// Creates the entry on first contact, whatever the kind of event. Speed events leave the functions
// alone and function events leave speed and direction alone; another kind changes no value of an
// existing entry.
void applyLocoEvent(LocoLiveMap& live, const drv::LocoEvent& e) {
  auto [it, neu] = live.try_emplace(e.Address);
  LocoLive& l = it->second;
  if (neu) {
    l.Address = e.Address;
    l.Functions = std::make_shared<const std::vector<int64_t>>();
  }
  if (e.Kind == "speed") {
    l.Speed = e.Speed;
    l.Direction = e.Direction;
    l.Emergency = e.Emergency;
  } else if (e.Kind == "function") {
    // The set keeps the functions sorted and free of duplicates: {0, 3} with 1 switched on becomes
    // {0, 1, 3}, and switching 3 on again changes nothing.
    std::set<int64_t> an;
    if (l.Functions) an.insert(l.Functions->begin(), l.Functions->end());
    if (e.FunctionOn) {
      an.insert(e.Function);
    } else {
      an.erase(e.Function);
    }
    // A new vector is made instead of changing the old one, because snapshots already handed out
    // share the old one through their pointer.
    l.Functions = std::make_shared<const std::vector<int64_t>>(an.begin(), an.end());
  }
}

// The list is present even when live is empty. Updated is text for display; Zeit holds the full
// time that the merged view compares.
LocoLiveState locoSnapshot(const std::string& itf, const LocoLiveMap& live, base::Time jetzt) {
  LocoLiveState st{.Updated = base::formatClock(jetzt.local()),
                   .InterfaceID = itf,
                   .Locos = std::vector<LocoLive>{},
                   .Zeit = jetzt};
  for (const auto& [_, l] : live) st.Locos->push_back(l);
  return st;
}

// --- Hub ---

base::Chan<LocoStatePtr> locoStreamHub::subscribe(const std::string& itf) {
  // Room for one state, used with dropOldest in broadcast: a slow reader skips intermediate states
  // and finds the newest, and the sender does not wait for it.
  base::Chan<LocoStatePtr> c = base::Chan<LocoStatePtr>::make(1);
  base::MutexLock lock(mu);
  subscribers[itf].push_back(c);
  return c;
}

void locoStreamHub::unsubscribe(const std::string& itf, const base::Chan<LocoStatePtr>& c) {
  base::MutexLock lock(mu);
  auto it = subscribers.find(itf);
  if (it == subscribers.end()) return;
  std::erase(it->second, c);
  if (it->second.empty()) subscribers.erase(it);
}

base::Chan<std::string> locoStreamHub::subscribeText(const std::string& itf) {
  base::Chan<std::string> c = base::Chan<std::string>::make(1);
  base::MutexLock lock(mu);
  textAbos[itf].push_back(c);
  return c;
}

void locoStreamHub::unsubscribeText(const std::string& itf, const base::Chan<std::string>& c) {
  base::MutexLock lock(mu);
  auto it = textAbos.find(itf);
  if (it == textAbos.end()) return;
  std::erase(it->second, c);
  // Removing the empty entry matters, since broadcast takes the mere presence of the key as a
  // reason to build the JSON text.
  if (it->second.empty()) textAbos.erase(it);
}

// The text is built once for all text subscribers and outside the lock, so a large state does not
// hold up subscribing or own commands, which need the same mutex.
void locoStreamHub::broadcast(const std::string& itf, const LocoStatePtr& st) {
  std::optional<std::string> text;
  {
    base::MutexLock lock(mu);
    if (textAbos.contains(itf)) text.emplace();
  }
  if (text) {
    base::Result<std::string> k = locoLiveJSON(*st);
    if (k) {
      *text = std::move(*k);
    } else {
      // If encoding fails, the text subscribers miss this state while the others still receive it.
      text.reset();
    }
  }
  // The lists are looked up afresh because they may have changed while the lock was free. A first
  // text subscriber that joined in between finds no text built and gets its first state with the
  // next broadcast.
  base::MutexLock lock(mu);
  if (auto it = subscribers.find(itf); it != subscribers.end())
    for (const base::Chan<LocoStatePtr>& c : it->second) c.offer(st, base::Offer::dropOldest);
  if (auto it = textAbos.find(itf); text && it != textAbos.end())
    for (const base::Chan<std::string>& c : it->second) c.offer(*text, base::Offer::dropOldest);
}

// --- Own commands ---

void Lok::injectLoco(const std::string& itf, drv::LocoEvent e) {
  base::MutexLock lock(hub.mu);
  auto it = hub.injects.find(itf);
  if (it == hub.injects.end()) return;
  // The offer is made under hub.mu and therefore must not wait for room. A full queue loses the
  // event, and the count is logged later by injectVerworfenMelden.
  if (!it->second.offer(std::move(e), base::Offer::reportFull)) ++hub.verworfen[itf];
}

// With a running stream the change goes through its queue, so that the live state and the memory
// both take it. Without one it is written straight to the memory.
void Lok::funktionGeschaltet(const std::string& itf, int64_t adresse, int64_t index, bool an) {
  {
    base::MutexLock lock(hub.mu);
    // Lookup and offer share one hold of hub.mu. injectAbmelden removes the queue under the same
    // mutex before draining it, so a change either gets in ahead of the draining or finds no queue
    // and takes the direct path.
    if (auto it = hub.injects.find(itf); it != hub.injects.end()) {
      drv::LocoEvent e{.Address = adresse,
                       .Kind = "function",
                       .Function = index,
                       .FunctionOn = an,
                       .At = s_.clock().now()};
      if (!it->second.offer(std::move(e), base::Offer::reportFull)) ++hub.verworfen[itf];
      return;
    }
  }
  // Exclusive with a resend of this locomotive's functions to its station.
  std::shared_ptr<base::Mutex> sperre = nachziehSperre(itf, adresse);
  // hub.mu is already released here and has to be, because fnStromMerken takes it again further
  // down.
  base::MutexLock lock(*sperre);
  fnWahrheitSchalten(itf, adresse, index, an);
}

// Reading the list and writing it back are two separate locked steps, so the caller must hold the
// nachziehSperre of this locomotive; otherwise two changes could start from the same list and one
// would be lost. The index is removed first and added again if on, which rules out duplicates.
void Lok::fnWahrheitSchalten(const std::string& itf, int64_t adresse, int64_t index, bool an) {
  if (adresse < 1) return;
  std::vector<int64_t> neu;
  for (int64_t f : locoFnListe(adresse))
    if (f != index) neu.push_back(f);
  if (an) {
    neu.push_back(index);
    std::sort(neu.begin(), neu.end());
  }
  rememberLocoFns(adresse, neu);
  fnStromMerken(itf, adresse);
}

void Lok::fnStromMerken(const std::string& itf, int64_t adresse) {
  base::MutexLock lock(hub.mu);
  hub.fnBeruehrt[adresse].insert(itf);
}

// Gives the addresses whose functions at least one other interface has touched, even if itf
// touched them too. With 5 touched by A and B and 7 by A alone, the answer for A is {5}.
std::set<int64_t> Lok::fnFremdBeruehrt(const std::string& itf) {
  base::MutexLock lock(hub.mu);
  std::set<int64_t> aus;
  for (const auto& [adresse, itfs] : hub.fnBeruehrt)
    if (std::any_of(itfs.begin(), itfs.end(), [&](const std::string& i) { return i != itf; }))
      aus.insert(adresse);
  return aus;
}

// --- Publication and the merged view ---

void Lok::locoVeroeffentlichen(const std::string& itf, LocoLiveState st) {
  LocoStatePtr p = std::make_shared<const LocoLiveState>(std::move(st));
  {
    // Stored before the broadcast, so a subscriber woken by it does not find an older state in
    // locoLive. s_.mu is free again before the hub takes its own lock.
    base::MutexLock lock(s_.mu);
    locoLive[itf] = p;
  }
  hub.broadcast(itf, p);
}

// The caller must hold s_.mu. With one interface its state is taken over, with several their
// locomotives are put into one list sorted by address; a locomotive present on two interfaces
// appears twice. Without an interface Locos stays absent.
LocoLiveState Lok::mergedLocoLiveLocked() {
  s_.mu.assertHeld();
  auto kopie = [](const LocoLive& l) {
    LocoLive k = l;
    // Resets the pointer in the copy only, so the published state keeps its empty list.
    if (k.Functions && k.Functions->empty()) k.Functions.reset();
    return k;
  };
  LocoLiveState aus;
  if (locoLive.empty()) return aus;
  if (locoLive.size() == 1) {
    const LocoLiveState& st = *locoLive.begin()->second;
    aus = st;
    if (aus.Locos)
      for (LocoLive& l : *aus.Locos) l = kopie(l);
    return aus;
  }
  aus.Locos = std::vector<LocoLive>{};
  // Makes the first state set both time fields, whatever its time is; later ones replace them only
  // if newer.
  bool erste = true;
  for (const auto& [_, st] : locoLive) {
    if (st->Locos)
      for (const LocoLive& l : *st->Locos) aus.Locos->push_back(kopie(l));
    // The newest snapshot by its time, not by its text: "00:00:03" is after "23:59:58".
    if (erste || st->Zeit.after(aus.Zeit)) {
      aus.Zeit = st->Zeit;
      aus.Updated = st->Updated;
      erste = false;
    }
  }
  std::sort(aus.Locos->begin(), aus.Locos->end(),
            [](const LocoLive& a, const LocoLive& b) { return a.Address < b.Address; });
  return aus;
}

}  // namespace talvor::server

namespace talvor::server {

// --- Folding own commands ---

void Lok::injectFalten(const std::string& itf, LocoLiveMap& live, eigeneBefehle& eigene,
                       const drv::LocoEvent& e) {
  // Must come first: the function branch below copies the list from live into the memory and needs
  // this event in it.
  applyLocoEvent(live, e);
  rememberLocoDir(e.Address, e.Direction);
  if (e.Kind == "speed") {
    rememberLocoSpeed(e.Address, e.Speed);
    eigene[e.Address] = s_.clock().now();
    live[e.Address].VonAussen = false;
    // A stop is not noted. It would be newer than the last report, and steht would then take a
    // locomotive reported at 0 as still moving.
    if (e.Speed > 0) echo.losgeschickt(itf, e.Address, eigene[e.Address]);
  } else if (e.Kind == "function") {
    if (auto it = live.find(e.Address); it != live.end()) {
      rememberLocoFns(e.Address, it->second.Functions ? *it->second.Functions
                                                      : std::vector<int64_t>{});
      fnStromMerken(itf, e.Address);
    }
  }
}

// Empties the queue without waiting and returns true if a function event was among the entries.
// Function events change live and the memory; speed events go to the memory alone and leave live
// as it is.
bool Lok::gesammelteFalten(const std::string& itf, const base::Chan<drv::LocoEvent>& q,
                           LocoLiveMap& live) {
  bool funktion = false;
  while (std::optional<drv::LocoEvent> e = q.tryRecv()) {
    if (e->Kind == "function") {
      funktion = true;
      applyLocoEvent(live, *e);
      if (auto it = live.find(e->Address); it != live.end()) {
        rememberLocoFns(e->Address, it->second.Functions ? *it->second.Functions
                                                         : std::vector<int64_t>{});
        fnStromMerken(itf, e->Address);
      }
      continue;
    }
    rememberLocoDir(e->Address, e->Direction);
    if (e->Kind == "speed") rememberLocoSpeed(e->Address, e->Speed);
  }
  injectVerworfenMelden(itf);
  return funktion;
}

// Takes the queue out of the hub first and drains it afterwards. In that order injectLoco and
// funktionGeschaltet can no longer reach q, and commands already accepted still get into the
// memory.
void Lok::injectAbmelden(const std::string& itf, const base::Chan<drv::LocoEvent>& q) {
  {
    base::MutexLock lock(hub.mu);
    // A newer run may have registered its own queue already.
    if (auto it = hub.injects.find(itf); it != hub.injects.end() && it->second == q)
      hub.injects.erase(it);
  }
  while (std::optional<drv::LocoEvent> e = q.tryRecv()) {
    rememberLocoDir(e->Address, e->Direction);
    if (e->Kind == "speed") rememberLocoSpeed(e->Address, e->Speed);
    // There is no live map left to fold into, so the function is applied to the remembered list
    // instead.
    if (e->Kind == "function") restFunktionFalten(itf, *e);
  }
  injectVerworfenMelden(itf);
}

void Lok::injectVerworfenMelden(const std::string& itf) {
  int64_t n = 0;
  {
    // Count and removal happen under one lock, so each lost command is reported once and the next
    // count starts from zero.
    base::MutexLock lock(hub.mu);
    if (auto it = hub.verworfen.find(itf); it != hub.verworfen.end()) {
      n = it->second;
      hub.verworfen.erase(it);
    }
  }
  if (n <= 0) return;
  std::string name = itf;
  {
    base::MutexLock lock(s_.mu);
    for (const project::Interface& i : s_.project.Interfaces)
      if (i.ID == itf && !i.Name.empty()) name = i.Name;
  }
  s_.logf("Lok-Event-Stream %s: %d eigene Befehl(e) fanden keinen Platz mehr — sie fehlen im "
          "Live-Stand und im gemerkten Stand.",
          name, n);
}

void Lok::restFunktionFalten(const std::string& itf, const drv::LocoEvent& e) {
  // Exclusive with a resend of this locomotive's functions to its station.
  std::shared_ptr<base::Mutex> sperre = nachziehSperre(itf, e.Address);
  base::MutexLock lock(*sperre);
  // A queued change may be outdated when it is folded. With an event from 10:00:00 and an
  // operator's mark for the same function from 10:00:02, the event is dropped; with equal times,
  // without a mark or without an event time it is applied.
  if (nachbarn.bedienerVermerk && !e.At.isZero()) {
    if (std::optional<base::Time> v = nachbarn.bedienerVermerk(itf, e.Address, e.Function);
        v && v->after(e.At))
      return;
  }
  fnWahrheitSchalten(itf, e.Address, e.Function, e.FunctionOn);
}

}  // namespace talvor::server
