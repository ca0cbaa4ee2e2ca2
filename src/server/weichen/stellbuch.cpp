// The switching-time book: booking pulse turnouts after their command, the held section
// confirmations and their ordered release, and the end-position picture intake that releases
// sections waiting for contacts.
#include "server/weichen/stellbuch.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "base/zahl.h"
#include "server/follower/follower.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

std::vector<std::string> stellIDs(const std::vector<follower::FollowerVia>& vias) {
  std::vector<std::string> ids;
  for (const follower::FollowerVia& v : vias) {
    if (v.Hand || v.Spring || v.Fest || base::trimSpace(v.ID).empty()) continue;
    ids.push_back(v.ID);
  }
  return ids;
}

std::string viaName(const follower::FollowerVia& via) {
  std::string_view name = base::trimSpace(via.Name);
  if (!name.empty()) return std::string(name);
  if (!via.ID.empty()) return "Weiche " + via.ID;
  return "Weiche";
}

// Ids without an entry and times not after `now` add nothing. With ends at now, now + 1 s and now
// + 3 s the result is now + 3 s. Past entries stay in the map; this only reads them.
base::Time stellBuch::stellzeitAbLocked(const std::vector<std::string>& ids, base::Time now) const {
  base::Time ende;
  for (const std::string& id : ids) {
    auto it = weichen.find(id);
    if (it == weichen.end()) continue;
    // A node device's command lies by its queue model; without one it counts as lying.
    const base::Time t = it->second.seq < 1 ? it->second.ab : pvLiegtAbLocked(it->second, now);
    if (t.after(now) && t.after(ende)) ende = t;
  }
  return ende;
}

base::Time stellBuch::pvLiegtAbLocked(const stellEintrag& e, base::Time now) const {
  auto m = pv.find(e.dev);
  return m == pv.end() ? base::Time{} : m->second.liegtAb(e.seq, now);
}

// While a contact is missing, the result is a time to look again, not an end, and it moves along
// with `now`. A pulse ending in 50 ms gives now + 200 ms, one ending in 3 s stays at 3 s.
base::Time stellBuch::liegenAbLocked(const std::vector<std::string>& ids, base::Time now) const {
  base::Time ende = stellzeitAbLocked(ids, now);
  for (const std::string& id : ids) {
    if (!endlagen.wartet(id)) continue;
    const base::Time t = now.add(kEndlagenNachsehen);
    if (ende.isZero() || t.after(ende)) ende = t;
  }
  return ende;
}

base::Time stellBuch::weichenLiegenAb(const std::vector<std::string>& ids, base::Time now) const {
  base::MutexLock lock(mu);
  return liegenAbLocked(ids, now);
}

// The flag tells whether the time can be used. A pulse entry returns its end even when that is
// already past; an unknown id, or a model that gives no time, returns false.
std::pair<base::Time, bool> stellBuch::stellzeitEndeLocked(const std::string& id,
                                                           base::Time now) const {
  auto it = weichen.find(id);
  if (it == weichen.end()) return {{}, false};
  if (it->second.seq <= 0) return {it->second.ab, true};
  // Once the model has retired the command, the caller counts from when it saw it done.
  const base::Time t = pvLiegtAbLocked(it->second, now);
  return {t, !t.isZero()};
}

// --- Booking ---

lageVorher Weichen::weichenLageVorher(std::string_view idRoh) {
  const std::string id(base::trimSpace(idRoh));
  // An unknown position matters to the booking: `stellzeitZentraleFolge` skips a command only when
  // the earlier position is known and equal, so an unknown one books the full time.
  if (id.empty()) return {};
  base::ReadOnlyLock lock(s_.mu);
  auto it = s_.project.TurnoutPos.find(id);
  if (it == s_.project.TurnoutPos.end()) return {};
  return {it->second, true};
}

// The zero start marks a single command, so the entry carries no target and
// `stellzeitEintragLoeschen` will not remove it.
void Weichen::stellzeitZentrale(const std::string& id, int64_t pos, lageVorher vorher,
                                base::Time now) {
  stellzeitZentraleFolge(id, pos, vorher, base::Time{}, now);
}

void Weichen::stellzeitZentraleFolge(const std::string& idRoh, int64_t pos, lageVorher vorher,
                                     base::Time folgeStart, base::Time now) {
  const std::string id(base::trimSpace(idRoh));
  // A turnout already in the wanted position does not move, so nothing is booked and its contacts
  // are not waited for anew.
  if (id.empty() || (vorher.bekannt && vorher.pos == pos)) return;
  double eigen = 0;
  double global = 0;
  {
    // The central lock is released again before `stellzeit.mu` is taken; taking them the other way
    // round would break the lock order.
    base::MutexLock lock(s_.mu);
    eigen = weichenUmlaufEigenLocked(id);
    global = weichenUmlaufSLocked();
  }
  // The turnout's own time wins when positive: 0.8 s own against 0.5 s global gives 0.8 s, and an
  // own time of 0 gives 0.5 s.
  const double sek = eigen > 0 ? eigen : global;
  // The times are bounded below only: a huge one stays a long, defined duration.
  const base::Duration f{base::ganzBegrenzt(sek * 1e9)};
  base::MutexLock lock(stellzeit.mu);
  // The contacts' book hears of the command before the time is looked at, so a travel time of zero
  // does not leave it out.
  stellzeit.endlagen.stellen(id, now);
  // With no travel time, an entry from an earlier command must go too, or it would go on holding
  // sections.
  if (f <= base::Duration::zero()) {
    stellzeit.weichen.erase(id);
  } else {
    stellEintrag e;
    e.ab = now.add(f);
    e.beginn = now;
    if (!folgeStart.isZero()) {
      e.beginn = folgeStart;
      e.ziel = pos;
      e.mitZiel = true;
      // A sequence lies at the later of one time from now and two times from its start. With f =
      // 500 ms and a start 100 ms ago, that is now + 900 ms; with a start 600 ms ago, now + 500 ms
      // stays.
      const base::Time doppelt = folgeStart.add(2 * f);
      if (doppelt.after(e.ab)) e.ab = doppelt;
    }
    // Replaces the whole entry. `seq` is 0 in the new one, so the turnout is read by its pulse
    // time even if a device command stood here before.
    stellzeit.weichen[id] = e;
  }
  umlaufAnstossen();
}

void Weichen::stellzeitEintragLoeschen(const std::string& id, base::Time beginn) {
  base::MutexLock lock(stellzeit.mu);
  auto it = stellzeit.weichen.find(std::string(base::trimSpace(id)));
  // Only the entry of the sequence that began at `beginn` goes; a plain pulse or a later sequence
  // booked meanwhile stays.
  if (it != stellzeit.weichen.end() && it->second.mitZiel && it->second.beginn == beginn)
    stellzeit.weichen.erase(it);
}

// --- Held confirmations ---

void Weichen::stellBestaetigen(const std::string& train, int64_t hopIdx, int64_t gen, bool ok,
                               const std::string& err,
                               const std::vector<follower::FollowerVia>& vias) {
  const std::vector<std::string> ids = stellIDs(vias);
  const base::Time now = s_.clock().now();
  const follower::switchedMsg msg{.Train = train, .HopIdx = hopIdx, .Gen = gen, .OK = ok, .Err = err};
  base::Time t;
  bool sofort = false;
  {
    base::MutexLock lock(stellzeit.mu);
    std::vector<stellWarte> behalten;
    // Confirmations of an older generation are dropped: with 4 and 5 held and a new one of 5, only
    // 5 is kept. Moving out of the old list is fine because both branches below erase or replace
    // it.
    if (auto it = stellzeit.warten.find(train); it != stellzeit.warten.end())
      for (stellWarte& w : it->second)
        if (w.msg.Gen >= gen) behalten.push_back(std::move(w));
    if (ok) t = stellzeit.liegenAbLocked(ids, now);
    // A section whose turnouts already lie still queues when earlier ones are held, or it would
    // overtake them.
    if (!ok || (behalten.empty() && t.isZero())) {
      // A failure cancels everything held for the train; a free section goes at once.
      stellzeit.warten.erase(train);
      sofort = true;
    } else {
      behalten.push_back({msg, ids});
      stellzeit.warten[train] = std::move(behalten);
    }
  }
  // Sent after the lock is released, since the hand-over can wait up to 2 s for the inbox.
  if (sofort) {
    switchedSenden(msg);
    return;
  }
  // A zero time here means the section waits only for those before it, so there is no running time
  // to report.
  if (!t.isZero()) {
    std::vector<std::string> namen;
    for (const follower::FollowerVia& v : vias)
      if (!v.Hand && !v.Spring && !v.Fest) namen.push_back(viaName(v));
    std::sort(namen.begin(), namen.end());
    s_.logf("Stellzeit: Abschnitt %d von %s wird erst in %.1f s freigegeben — so lange laufen "
            "die Weichen %s noch.",
            hopIdx, train, std::chrono::duration<double>(t.sub(now)).count(),
            base::join(namen, ", "));
  }
  // Sets the release timer, or sends at once whatever has become free since the lock was let go.
  stellWeiter(train);
}

// Sends from the front of the train's list and stops at the first section whose turnouts still
// move. With A free, B free in 300 ms and C free, A goes out, a timer is set for 305 ms and C
// waits behind B. Messages and timer are only collected under the lock; the inbox and the task
// come after it.
void Weichen::stellWeiter(const std::string& train) {
  std::vector<follower::switchedMsg> bereit;
  base::Duration warte{};
  bool wecken = false;
  uint64_t token = 0;
  base::Chan<base::Unit> abbruch;
  base::Chan<base::Unit> alt;
  {
    base::MutexLock lock(stellzeit.mu);
    const base::Time now = s_.clock().now();
    auto it = stellzeit.warten.find(train);
    if (it != stellzeit.warten.end()) {
      std::vector<stellWarte>& liste = it->second;
      size_t i = 0;
      for (; i < liste.size(); ++i) {
        const base::Time t = stellzeit.liegenAbLocked(liste[i].ids, now);
        if (!t.isZero()) {
          // The small extra puts the wake-up past the end, so the next look finds the turnout
          // lying and not still on the edge.
          warte = t.sub(now) + kStellWeckerZugabe;
          break;
        }
        bereit.push_back(liste[i].msg);
      }
      if (i == liste.size()) {
        // A timer still pending for this train is left alone; when it fires, it finds no list and
        // sends nothing.
        stellzeit.warten.erase(it);
      } else {
        // Removed under the same lock that picked them, so a second call running at the same time
        // cannot send them again.
        liste.erase(liste.begin(), liste.begin() + static_cast<std::ptrdiff_t>(i));
        // One pending timer per train: a later call moves it only to an earlier time.
        const base::Time faellig = now.add(warte);
        auto w = stellzeit.weckerVon.find(train);
        // A timer due in 205 ms stays when this call works out 305 ms, since its wake-up computes
        // the rest anew. One due in 305 ms is replaced when 205 ms comes out.
        if (w == stellzeit.weckerVon.end() || w->second.faellig.after(faellig)) {
          if (w != stellzeit.weckerVon.end()) alt = w->second.abbruch;
          token = ++stellzeit.weckerN;
          abbruch = base::Chan<base::Unit>::make(0);
          stellzeit.weckerVon[train] = {faellig, token, abbruch};
          wecken = true;
        }
      }
    }
  }
  if (!alt.isNil()) alt.closeOnce();
  if (wecken) {
    // A task of this part's group, so stop() ends and joins it.
    aufgaben_.go([this, train, token, warte, abbruch](base::Context ctx) {
      // Stays false when the replacement or the shutdown ends the wait, so only a real timeout
      // leads on to the release.
      bool faellig = false;
      base::select(base::recvCase(abbruch), base::recvCase(ctx.done()),
                   base::timeoutCase(s_.clock(), warte, [&] { faellig = true; }));
      if (faellig) weckerLaeuft(train, token);
    });
  }
  for (const follower::switchedMsg& m : bereit) switchedSenden(m);
}

void Weichen::weckerLaeuft(const std::string& train, uint64_t token) {
  {
    base::MutexLock lock(stellzeit.mu);
    auto w = stellzeit.weckerVon.find(train);
    // A timer can run out just as it is being replaced. Its token then no longer matches, and it
    // must leave the newer timer's entry in place.
    if (w == stellzeit.weckerVon.end() || w->second.token != token) return;
    stellzeit.weckerVon.erase(w);
  }
  stellWeiter(train);
}

size_t Weichen::stellWeckerAnzahl() {
  base::MutexLock lock(stellzeit.mu);
  return stellzeit.weckerVon.size();
}

// Can block for up to `kSwitchedFrist`, so it must not be called with `stellzeit.mu` held. A
// message not taken by then is logged and not tried again.
void Weichen::switchedSenden(const follower::switchedMsg& m) {
  follower::followerInput in;
  in.switched = m;
  bool genommen = false;
  base::select(base::sendCase(s_.follower().inbox(), in, [&] { genommen = true; }),
               base::timeoutCase(s_.clock(), kSwitchedFrist));
  if (!genommen)
    s_.logf("B2: switched-Bestätigung nicht einreihbar (Engine-Kanal voll) — Zug %s bremst am "
            "Fenster-Ende.",
            m.Train);
}

// --- End-position pictures ---

void Weichen::endlagenKarteSetzen(const gleisgeometrie::FahrKarte& karte) {
  EndlagenKarte k(karte.Endlagen.begin(), karte.Endlagen.end());
  std::map<std::string, int64_t> lagen = turnoutPosSnapshot();
  stellzeit.endlagen.karteSetzen(std::move(k), lagen);
  // A new map changes which turnouts are watched: the browsers get the state it starts with,
  // and a stream opened later gets it as the kept value.
  aufgaben_.go([this](base::Context) { followerBroadcastEndlagen(); });
}

void Weichen::endlagenBild(const std::string& itf, const std::map<std::string, bool>& bild,
                           bool abgleich, base::Time now) {
  geteiltesEndlagenBild(itf, std::make_shared<const MelderBild>(bild), abgleich, now);
}

void Weichen::geteiltesEndlagenBild(const std::string& itf,
                                    const std::shared_ptr<const MelderBild>& bild, bool abgleich,
                                    base::Time now) {
  endlagenBuch::bildErgebnis erg = stellzeit.endlagen.geteiltesBildNehmen(itf, bild, abgleich, now);
  if (erg.geaendert) followerBroadcastEndlagen();
  // A new confirmation releases the sections that waited for it.
  if (erg.neuBestaetigt) {
    std::vector<std::string> zuege;
    {
      base::MutexLock lock(stellzeit.mu);
      // Only the names are copied: `stellWeiter` takes the same mutex and may erase from `warten`,
      // so it cannot run inside this loop.
      for (const auto& [train, liste] : stellzeit.warten) zuege.push_back(train);
    }
    // One task per train, so a full inbox holds up neither this picture's intake nor the other
    // trains.
    for (const std::string& train : zuege)
      aufgaben_.go([this, train](base::Context) { stellWeiter(train); });
  }
  // Adoptions wait for the engine, so they never run in its task.
  for (endlagenBuch::bildErgebnis::fremd& f : erg.fremde) {
    WeichenNachbarn::fremdeLage m;
    m.turnoutId = f.id;
    m.name = f.name;
    m.kandidaten = std::move(f.lagen);
    m.zentrale = "Endlagenschalter";
    m.detail = std::move(f.roh);
    m.nachVerbinden = f.abgleich;
    fremdUebernahmeStarten(std::move(m));
  }
  for (const std::string& name : erg.wieder)
    s_.logf("%s meldet die Endlage wieder — die Fahrt kann weitergehen.", name);
}

}  // namespace talvor::server
