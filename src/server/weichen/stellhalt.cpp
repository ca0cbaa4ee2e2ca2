// Holding turnouts for a switching run: the engine checks a turnout's protection and reserves
// its wire keys (and those of the turnouts that move with it) under "stelllauf" until the run
// releases them or the hold ends.

#include <map>

#include "base/select.h"
#include "base/strings.h"
#include "follower/halten.h"
#include "server/fahrstrasse/weichenbefehle.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/follower.h"
#include "server/weichen/stelllauf.h"
#include "server/weichen/umstellfrage.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace {
constexpr base::Duration kStellHaltBasis = std::chrono::seconds(8);
constexpr base::Duration kFolgeZugabe = std::chrono::seconds(10);
constexpr base::Duration kMelderHalt = std::chrono::seconds(2);
}  // namespace

// A sequence of n commands runs (n − 1) pauses plus its 10 s allowance; the hold outlasts it
// by the plain 8 s, so nobody takes the turnout mid-sequence.
base::Duration stellHaltDauer(base::Duration pause, size_t befehle) {
  if (pause <= base::Duration::zero()) return kStellHaltBasis;
  // Up to two commands count as one pause. With a pause of 3 s, two commands hold for 3 + 10 + 8 =
  // 21 s and four for 9 + 10 + 8 = 27 s; without a pause it is the plain 8 s.
  const int64_t pausen = befehle > 2 ? static_cast<int64_t>(befehle) - 1 : 1;
  return pause * pausen + kFolgeZugabe + kStellHaltBasis;
}

std::pair<stellHaltAntwort, bool> stellHalten(Server& s, const stellPosten& p,
                                              const follower::FollowerVia& ziel) {
  // Without a running engine the answer is "answered, no lock, nothing held", so the caller can
  // tell it from a timeout, which returns false.
  if (!s.follower().engineLaeuft()) return {{}, true};
  // Shared because the engine may still read the question after this function has timed out and
  // returned.
  auto frage = std::make_shared<stellFrage>();
  frage->ID = ziel.ID;
  frage->Key = p.key;
  frage->Via = ziel;
  // Only the copy in the question gets the interface from `p`; `ziel` stays as it was.
  frage->Via.Itf = p.rohItf;
  auto antwort = base::Chan<std::shared_ptr<const stellHaltAntwort>>::make(1);
  follower::followerInput in;
  in.stellHalt = follower::followerStellHaltMsg{.Frage = std::move(frage), .Reply = antwort};
  bool genommen = false;
  base::select(base::sendCase(s.follower().inbox(), std::move(in), [&] { genommen = true; }),
               base::timeoutCase(s.clock(), kStellHaltFrist));
  if (!genommen) return {{}, false};
  std::shared_ptr<const stellHaltAntwort> a;
  base::select(base::recvCase(antwort,
                              [&](std::optional<std::shared_ptr<const stellHaltAntwort>> v) {
                                if (v) a = *v;
                              }),
               base::timeoutCase(s.clock(), kStellHaltFrist));
  // The engine may have reserved the keys although the answer came too late. The caller gets no
  // list to release, so those holds last until `stellLaufVerfallen` ends them.
  if (!a) return {{}, false};
  return {*a, true};
}

void stellLoslassen(Server& s, const std::vector<std::string>& keys) {
  if (keys.empty() || !s.follower().engineLaeuft()) return;
  follower::followerInput in;
  in.stellFrei = follower::followerStellFreiMsg{.Keys = keys};
  bool genommen = false;
  base::select(base::sendCase(s.follower().inbox(), std::move(in), [&] { genommen = true; }),
               base::timeoutCase(s.clock(), kStellHaltFrist));
  if (!genommen)
    s.logf("Stell-Lauf: Freigabe von %s nicht einreihbar — sie verfällt von selbst.",
           base::join(keys, ", "));
}

void followerAnswerStellHalt(Server& s, const follower::followerLauf& lauf,
                             follower::followerStellHaltMsg& m) {
  stellHaltAntwort a;
  // A message without a question still gets an empty answer below, so the asker need not wait out
  // its time.
  if (m.Frage) {
    const base::Time now = s.clock().now();
    const MelderZustaende melder = follower::melderEntscheidung(lauf, kMelderHalt, now);
    std::map<std::string, double> laengen;
    schutzEingang e;
    e.karte = &lauf.topo;
    e.trainSt = &lauf.trainSt;
    // Each train's length is fetched at most once per question and then read from `laengen`. The
    // function refers to that local map, so `e` must not outlive this call.
    e.laenge = [&s, &laengen](const std::string& zug) {
      auto [it, neu] = laengen.try_emplace(zug, 0.0);
      if (neu) it->second = s.follower().trainLenCm(zug);
      return it->second;
    };
    e.melder = &melder;
    e.gnade = &lauf.rcGrace;
    e.lebt = [&s](const std::string& itf) { return umstellMelderLebt(s, itf); };
    e.now = now;
    e.d = s.dispatcher.get();
    if (s.dispatchTab) {
      e.tabellen.tabellen = s.dispatchTab->weichenTopo.get();
      e.tabellen.pv = s.dispatchTab->weichenPv.get();
      e.tabellen.partner = s.dispatchTab->partner.get();
    }
    auto [keys, sperre] = stellSchutz(e, *m.Frage);
    a.Sperre = std::move(sperre);
    // Without a dispatcher there is nowhere to reserve: the answer can then be unlocked and still
    // have an empty `Gehalten`.
    if (!a.Sperre.Gesperrt && s.dispatcher) {
      const base::Duration dauer =
          stellHaltDauer(s.weichen().weichenFolgeWarten(m.Frage->ID),
                         weichenBefehle(s, m.Frage->ID, m.Frage->Via.Pos).befehle.size());
      // Each key gets two entries that belong together: the reservation, which makes
      // `weicheSperreBerechnen` refuse manual commands, and the end time, by which
      // `stellLaufVerfallen` finds it. A reservation without an end time would never lapse there.
      for (const std::string& k : keys) {
        s.dispatcher->resTurnout[k] = {.owner = fahrstrasse::kStelllaufZug,
                                       .pos = m.Frage->Via.Pos};
        s.dispatcher->stellHalt[k] = s.clock().now().add(dauer);
        a.Gehalten.push_back(k);
      }
    }
  }
  m.Reply.offer(std::make_shared<const stellHaltAntwort>(std::move(a)), base::Offer::reportFull);
}

namespace {
// The owner is checked because a route may hold the key by now; its reservation then stays and
// only the run's end time goes. A key with neither entry changes nothing, so releasing twice does
// no harm.
void haltWeg(fahrstrasse::dispatcher& d, const std::string& key) {
  if (auto r = d.resTurnout.find(key);
      r != d.resTurnout.end() && r->second.owner == fahrstrasse::kStelllaufZug)
    d.resTurnout.erase(r);
  d.stellHalt.erase(key);
}
}  // namespace

void stellFreiAnwenden(fahrstrasse::dispatcher* d, const std::vector<std::string>& keys) {
  if (!d) return;
  for (const std::string& k : keys) haltWeg(*d, k);
}

void stellLaufVerfallen(fahrstrasse::dispatcher* d, base::Time now) {
  if (!d) return;
  // Keys are collected first because `haltWeg` erases from the very map being walked, which would
  // invalidate the loop's iterator. A hold ending exactly at `now` is already over.
  std::vector<std::string> weg;
  for (const auto& [k, ende] : d->stellHalt)
    if (!ende.after(now)) weg.push_back(k);
  for (const std::string& k : weg) haltWeg(*d, k);
}

}  // namespace talvor::server
