// The route turnout queue with its sender task, and the switching display: moving turnouts from
// the switching-time book, waiting ones from the queued sections, one rebroadcast of the
// accessory snapshot per 40 ms burst.
#include <chrono>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/weichen/stellbuch.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

// Runs a queue of switch jobs through one sender task and keeps the display of moving and waiting
// turnouts beside it. enqueueSwitchJob registers a job's turnouts as waiting under a key, the
// sender takes them out one by one as their commands return, and umlaufFertig drops whatever is
// left. Changes to the waiting sets go through umlaufAnstossen, which bundles them into a delayed
// broadcast. umlaufStandLocked builds the picture with s_.mu held by the caller and takes the
// stellzeit and umlaufAnzeige mutexes one after the other.
TALVOR_JSON_FIELDS(UmlaufStand, TALVOR_FIELD(Pos, "pos"),
                   TALVOR_FIELD(BeginnMs, "beginnMs", json::kOmitEmpty),
                   TALVOR_FIELD(EndeMs, "endeMs", json::kOmitEmpty),
                   TALVOR_FIELD(Wartet, "wartet", json::kOmitEmpty));

namespace {

int64_t msBis(base::Time t, base::Time now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.sub(now)).count();
}

}  // namespace

// --- Display ---

std::string Weichen::umlaufVormerken(const std::vector<follower::FollowerVia>& vias,
                                     const std::string& eigenerKey) {
  // Keyed by id, so a turnout that occurs twice in the list waits once, with the position of its
  // last entry.
  std::map<std::string, int64_t> lagen;
  for (const follower::FollowerVia& v : vias)
    if (!v.ID.empty() && !v.Hand && !v.Spring && !v.Fest) lagen[v.ID] = v.Pos;
  if (lagen.empty()) return "";
  std::string key;
  {
    base::MutexLock lock(umlaufAnzeige.mu);
    // Counted keys (r1, r2) cannot meet the booking's keys, which begin with "b:". A key passed in
    // replaces its whole previous set.
    key = eigenerKey.empty() ? "r" + std::to_string(++umlaufAnzeige.n) : eigenerKey;
    umlaufAnzeige.wartet[key] = std::move(lagen);
  }
  umlaufAnstossen();
  return key;
}

void Weichen::umlaufGesendet(const std::string& key, const std::string& turnoutId) {
  if (key.empty()) return;
  bool war = false;
  {
    base::MutexLock lock(umlaufAnzeige.mu);
    if (auto it = umlaufAnzeige.wartet.find(key); it != umlaufAnzeige.wartet.end())
      war = it->second.erase(turnoutId) > 0;
  }
  if (war) umlaufAnstossen();
}

// A broadcast is needed only when turnouts were still waiting: if the second of three fails, the
// first two are already taken out, and removing the third changes the display.
void Weichen::umlaufFertig(const std::string& key) {
  if (key.empty()) return;
  size_t offen = 0;
  {
    base::MutexLock lock(umlaufAnzeige.mu);
    if (auto it = umlaufAnzeige.wartet.find(key); it != umlaufAnzeige.wartet.end()) {
      offen = it->second.size();
      umlaufAnzeige.wartet.erase(it);
    }
  }
  if (offen > 0) umlaufAnstossen();
}

// The first change starts the timer and later ones return at once: changes at 0, 10 and 30 ms
// share one broadcast at about 40 ms.
void Weichen::umlaufAnstossen() {
  {
    base::MutexLock lock(umlaufAnzeige.anMu);
    if (umlaufAnzeige.geplant) return;
    umlaufAnzeige.geplant = true;
  }
  // The snapshot is published from a task of this part's group, which stop() ends and joins.
  aufgaben_.go([this](base::Context ctx) {
    const bool faellig = s_.clock().sleepCtx(ctx, kUmlaufBuendeln);
    {
      base::MutexLock lock(umlaufAnzeige.anMu);
      // Cleared before the broadcast: a change that comes in while the snapshot goes out then
      // schedules another one instead of being lost.
      umlaufAnzeige.geplant = false;
    }
    if (faellig) accessoryNachfunken();
  });
}

std::map<std::string, UmlaufStand> Weichen::umlaufStandLocked(base::Time now) {
  s_.mu.assertHeld();
  std::map<std::string, UmlaufStand> stand;
  const json::Map<std::string, int64_t>& lagen = s_.project.TurnoutPos;
  {
    base::MutexLock lock(stellzeit.mu);
    for (const auto& [id, e] : stellzeit.weichen) {
      base::Time ende = e.ab;
      base::Time beginn = e.beginn;
      // A node device's command: its queue model tells; without one nothing is shown.
      if (e.seq > 0) {
        ende = stellzeit.pvLiegtAbLocked(e, now);
        auto m = stellzeit.pv.find(e.dev);
        beginn = m == stellzeit.pv.end() ? base::Time{} : m->second.beginntAb(e.seq, ende);
      }
      if (!ende.after(now)) continue;
      UmlaufStand u;
      if (e.mitZiel) u.Pos = e.ziel;
      else if (auto l = lagen.find(id); l != lagen.end()) u.Pos = l->second;
      // Both times are relative to now: a movement begun 300 ms ago that ends in 500 ms gives -300
      // and 500.
      u.BeginnMs = beginn.isZero() ? 0 : msBis(beginn, now);
      u.EndeMs = msBis(ende, now);
      stand[id] = u;
    }
  }
  base::MutexLock lock(umlaufAnzeige.mu);
  for (const auto& [key, eintrag] : umlaufAnzeige.wartet)
    for (const auto& [id, pos] : eintrag) {
      // A movement under way wins over a waiting entry; among several keys the first in key order
      // wins.
      if (stand.count(id)) continue;
      if (auto l = lagen.find(id); l != lagen.end() && l->second == pos) continue;
      stand[id] = UmlaufStand{.Pos = pos, .Wartet = true};
    }
  return stand;
}

// --- Queue ---

bool Weichen::enqueueSwitchJob(const std::string& train, int64_t hopIdx, int64_t gen,
                               const std::vector<follower::FollowerVia>& vias) {
  base::Chan<switchJob> q;
  {
    base::MutexLock lock(switchJobsMu_);
    q = switchJobs_;
  }
  if (q.isNil()) return false;
  // Registered before the offer: once queued, the job could finish before its entry existed, and
  // the entry would then stay.
  switchJob job{.Train = train, .HopIdx = hopIdx, .Gen = gen, .Vias = vias, .umlauf = umlaufVormerken(vias)};
  const std::string key = job.umlauf;
  if (q.offer(std::move(job), base::Offer::reportFull)) return true;
  umlaufFertig(key);
  return false;
}

bool Weichen::switchSenderLaeuft() {
  base::MutexLock lock(switchJobsMu_);
  return !switchJobs_.isNil();
}

void Weichen::startSwitchSender(const base::Context& ctx) {
  base::Chan<switchJob> q = base::Chan<switchJob>::make(kSwitchJobsPlatz);
  {
    base::MutexLock lock(switchJobsMu_);
    // The call itself runs the loop below until the context ends or the queue closes; a second
    // call returns here, so two senders cannot share the queue.
    if (!switchJobs_.isNil()) return;
    switchJobs_ = q;
  }
  bool weiter = true;
  while (weiter && !ctx.err()) {
    base::select(base::recvCase(q,
                                [&](std::optional<switchJob> job) {
                                  if (!job) weiter = false;
                                  else switchJobAusfuehren(ctx, *job);
                                }),
                 base::recvCase(ctx.done(), [&] { weiter = false; }));
  }
}

void Weichen::switchJobAusfuehren(const base::Context& ctx, const switchJob& job) {
  bool ok = true;
  std::string fehler;
  for (const follower::FollowerVia& via : job.Vias) {
    // Every turnout gets its own time limit, so a slow one does not use up that of the next.
    base::WithCancel frist = base::withTimeout(ctx, kSwitchJobFrist, s_.clock());
    base::Result<void> r =
        nachbarn.weicheAutomatischStellen
            ? nachbarn.weicheAutomatischStellen(frist.ctx, job.Train, via)
            : base::Result<void>(base::fail(viaName(via) +
                                            ": automatisches Stellen nicht verfügbar — nicht "
                                            "umgestellt"));
    frist.cancel();
    // Taken out on failure too; the turnouts after a failed one are not sent and go with
    // umlaufFertig.
    umlaufGesendet(job.umlauf, via.ID);
    if (!r) {
      s_.logf("B2: Verlängerungs-Weiche stellen fehlgeschlagen (Zug %s, Hop %d, Adr %d): %v",
              job.Train, job.HopIdx, via.Addr, r.error());
      ok = false;
      fehler = r.error().message();
      break;
    }
  }
  umlaufFertig(job.umlauf);
  stellBestaetigen(job.Train, job.HopIdx, job.Gen, ok, fehler, job.Vias);
}

}  // namespace talvor::server
