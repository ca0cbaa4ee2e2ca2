// Light schedules: one step a second switches the outputs whose time has come.
#include <cmath>

#include "server/follower/follower.h"
#include "server/licht/licht.h"
#include "server/treiber/treiber.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

constexpr base::Duration kZeitTakt = std::chrono::seconds(1);
// Applies to each output separately, so several slow outputs in one step add up and delay the next
// step.
constexpr base::Duration kZeitSchaltFrist = std::chrono::seconds(3);
// Minutes in a day, the modulus for all differences between two times of day.
constexpr int64_t kTag = 1440;
// A step over more minutes than this is a jump of the clock, not time that passed.
constexpr int64_t kSprung = 360;

// A node light's aspect for "on": its start aspect when that is one of its states beyond 0.
int64_t anAspekt(const lichtAusgang& a) {
  // With four states a start aspect of 2 is used as it is, while 0 or 4 falls back to 1.
  if (a.Proto == "pv" && a.StartAspekt > 0 && a.StartAspekt < a.aspektZahl()) return a.StartAspekt;
  return 1;
}

// 0 = Monday … 6 = Sunday of the date t shows.
int64_t wochentag(base::Time t) {
  const base::Civil c = base::civil(t);
  // The date is rebuilt as midnight with offset 0, so the division below yields whole days without
  // a remainder.
  const base::Time tag = base::fromCivil({c.year, c.month, c.day, 0, 0, 0, 0}, 0);
  const int64_t tage = tag.sub(base::Time::fromUnix(0)).count() / (86400LL * 1'000'000'000);
  // Day 0, 1 January 1970, was a Thursday, hence the 3; day 4 gives 7 % 7 = 0, a Monday. The
  // second modulo keeps the result in 0 to 6 for dates before 1970.
  return ((tage + 3) % 7 + 7) % 7;
}

}  // namespace

// Runs until the context is done. The state `st` belongs to this loop alone and therefore needs no
// lock.
void Licht::zeitSchleife(const base::Context& ctx) {
  lichtZeitStand st;
  base::Ticker t = s_.clock().newTicker(kZeitTakt);
  for (;;) {
    bool ende = false;
    base::select(base::recvCase(ctx.done(), [&] { ende = true; }), base::recvCase(t.c()));
    if (ende) break;
    // The ticker holds one tick: those that came while the step ran are gone.
    lichtZeitTick(st, s_.clock().now());
  }
  t.stop();
}

// Returns the minute of the day and the weekday. A model clock takes precedence; a negative minute
// from it means that it does not apply, and then local time counts. A model weekday outside 0 to 6
// is replaced by the real one.
std::pair<int64_t, int64_t> Licht::lichtZeitMinute(base::Time now) {
  if (nachbarn.modellMinute) {
    const auto [m, w] = nachbarn.modellMinute();
    if (m >= 0) return {m, w >= 0 && w <= 6 ? w : wochentag(now.local())};
  }
  const base::Civil c = base::civil(now.local());
  return {c.hour * 60 + c.minute, wochentag(now.local())};
}

void Licht::lichtZeitTick(lichtZeitStand& st, base::Time now) {
  const auto [m, w] = lichtZeitMinute(now);
  const int64_t p = st.vorher;
  // Stored before any early return, so minutes that pass while the hardware is offline are not
  // made up for later.
  st.vorher = m;
  // The first step only records the minute, because there is no earlier one to measure from.
  if (p < 0) return;
  // Minutes since the last step, across midnight too: from 1439 to 1 gives -1438, which becomes 2.
  const int64_t d = ((m - p) % kTag + kTag) % kTag;
  // A clock set back by one minute shows up as 1439 minutes and is ignored as a jump. With a real
  // clock most steps end here with d = 0, as they run every second.
  if (d == 0 || d > kSprung || s_.follower().topoBlocks().load() <= 0) return;
  bool online = false;
  {
    base::MutexLock lock(s_.mu);
    const int64_t rev = s_.project.TrackPlan.Model.isNull() ? -1 : s_.project.TrackPlan.Revision;
    online = s_.hardwareOnline;
    // The outputs are read from the plan again only when its revision has changed. -1 stands for
    // "no plan", so a plan that appears or disappears is noticed as well.
    if (online && (!st.cache || rev != st.revision)) {
      st.cache = lichtAusgaengeLocked();
      st.revision = rev;
    }
  }
  if (!online || !st.cache || st.cache->empty()) return;
  // Runs after the lock is released, because lichtZeitFuer takes s_.mu itself.
  for (const auto& [k, a] : *st.cache)
    if (!a.InterfaceID.empty() && a.Adresse >= 0 && !a.Zeiten.empty()) lichtZeitFuer(m, d, w, a);
}

// Handles one output for the d minutes that end at minute m. A fixed time that fell due wins over
// random entries, and at most one command is sent per step.
void Licht::lichtZeitFuer(int64_t m, int64_t d, int64_t w, const lichtAusgang& a) {
  const lichtZeit* bester = nullptr;
  int64_t besterSeit = 0;
  for (const lichtZeit& z : a.Zeiten) {
    if (z.Zufall || z.Minute < 0 || !z.Tage[w]) continue;
    const int64_t seit = ((m - z.Minute) % kTag + kTag) % kTag;
    // An entry is due if its minute lies in the last d minutes, m included: for m = 450 and d = 2
    // these are 449 and 450, while 448 belonged to the step before. Among several the latest wins,
    // and at equal times the first in the list.
    if (seit < d && (!bester || seit < besterSeit)) {
      bester = &z;
      besterSeit = seit;
    }
  }
  if (bester) {
    bool on = bester->On;
    int64_t aspekt = 0;
    if (bester->Aspekt >= 0) {
      on = bester->Aspekt != 0;
      aspekt = bester->Aspekt;
    } else if (on) {
      aspekt = anAspekt(a);
    }
    lichtZeitSchalten(on, aspekt,
                      base::sprintf("Schaltzeit %02d:%02d", bester->Minute / 60, bester->Minute % 60),
                      a);
    return;
  }
  for (const lichtZeit& z : a.Zeiten) {
    if (!z.Zufall || !z.Tage[w]) continue;
    bool imFenster = true;
    // A window whose end is before its start runs across midnight: with 1320 to 360, minute 1380
    // is inside and 400 is outside. The end itself is excluded, so equal limits leave no minute at
    // all.
    if (z.Von >= 0 && z.Bis >= 0)
      imFenster = z.Bis < z.Von ? (m >= z.Von || m < z.Bis) : (z.Von <= m && m < z.Bis);
    if (!imFenster) continue;
    // The chance grows with the minutes passed, so on average an entry acts about once in Freq
    // minutes: with Freq 15, one minute gives 1/15, and 15 minutes or more make it certain.
    if (zufall.float64() >= std::min(1.0, static_cast<double>(d) / z.Freq)) continue;
    bool istAn = false;
    {
      // Held only to read the state, since lichtZeitSchalten locks again. An output without a
      // recorded state counts as off.
      base::MutexLock lock(s_.mu);
      auto it = lichtStand_.find(a.Schluessel);
      istAn = it != lichtStand_.end() && it->second.On;
    }
    if (istAn)
      lichtZeitSchalten(false, 0, "Zufall", a);
    else
      lichtZeitSchalten(true, anAspekt(a), "Zufall", a);
    return;
  }
}

void Licht::lichtZeitSchalten(bool on, int64_t aspekt, const std::string& grund,
                              const lichtAusgang& a) {
  if (a.Proto == "pv") {
    // An aspect that the output does not have switches it off instead of being sent.
    if (aspekt < 0 || aspekt >= a.aspektZahl()) {
      aspekt = 0;
      on = false;
    }
  } else {
    // Other protocols know just on and off here, so a scheduled aspect of 3 is reduced to 1.
    aspekt = on ? 1 : 0;
  }
  {
    base::MutexLock lock(s_.mu);
    auto it = lichtStand_.find(a.Schluessel);
    // Nothing is sent or logged when the output already stands as wanted. Without a recorded state
    // the command is always sent.
    if (it != lichtStand_.end() && it->second.On == on && it->second.Aspekt == aspekt) return;
  }
  std::optional<project::Interface> itf = s_.treiber().interfaceByRoleOrID("switch", a.InterfaceID);
  if (!itf) return;
  // Derived from the context of the background tasks, so ending those also ends a command that is
  // still waiting.
  base::WithCancel frist = base::withTimeout(aufgaben_.context(), kZeitSchaltFrist, s_.clock());
  base::Result<std::string> r = lichtSchalten(frist.ctx, on, aspekt, deviceFromInterface(*itf), a);
  frist.cancel();
  if (!r) {
    // The recorded state stays as it was, and this step is not repeated; the output is tried again
    // only when another entry falls due.
    s_.logf("Licht %s: %s nicht geschaltet — %v", a.bezeichnung(), grund, r.error());
    return;
  }
  // Recorded only after success, because the comparison above relies on it.
  lichtStandSetzen(a.Schluessel, on, aspekt, "zeit");
  s_.logf("Licht %s: %s — %s (%s).", a.bezeichnung(),
          on ? base::sprintf("an (Aspekt %d)", aspekt) : std::string("aus"), grund, *r);
}

}  // namespace talvor::server
