/*
 * Binds the rest-window learning and the ladder's logbook lines to the server's own parts. One
 * call installs two callbacks in the follower. Each asserts the central lock and, when there is
 * work, builds a fresh table of hooks through which the called function logs, asks and learns.
 * Both callbacks keep a reference to the server, so it must outlive them.
 */
#include "server/kurven/rest.h"

#include "project/zug.h"
#include "server/follower/follower.h"
#include "server/kurven/kurven.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"
#include "verfolgung/rest.h"

namespace talvor::server {

namespace {

// The hooks the rest window and the ladder lines write through; central lock held.
verfolgung::messUmgebung lernUmgebungLocked(Server& s) {
  // Read through a reference at each build: the two hooks copied below are those set in the
  // follower at that moment, even if they were filled after the callbacks were installed.
  const verfolgung::messUmgebung& haken = s.follower().messHaken;
  verfolgung::messUmgebung u;
  u.log = [&s](const std::string& z) { s.logf("%s", z); };
  u.logbuch = [&s](const std::string& kind, const std::string& name, const std::string& text,
                   int64_t sev) {
    s.logbuch().logbuchAnhaengenLocked(kind, name, text, static_cast<int>(sev), {});
  };
  u.curveLogAdd = [&s](kennlinie::curveSample c) { s.kurven().curveLogAdd(std::move(c)); };
  u.eichActiveFor = haken.eichActiveFor;
  u.kuerzlichFremd = haken.kuerzlichFremd;
  u.lerneStufe = [&s](project::TrainLearnedCurve* c, int64_t step, bool fwd,
                      const std::string& quelle, double cmS) {
    s.kurven().zentralGehalten();
    s.kurven().lerneStufeLocked(c, step, fwd, quelle, cmS);
  };
  u.darfLernen = [&s](const project::Train& t) {
    s.kurven().zentralGehalten();
    return s.kurven().zugDarfLernenLocked(&t);
  };
  u.accelMs = [&s](const project::Train& t) {
    s.kurven().zentralGehalten();
    return s.kurven().locoRampMsLocked(&t, true);
  };
  u.scheduleFollowerSave = [&s] {
    // The slot may still be empty; the save request is then dropped without a message.
    if (s.projektLauf().scheduleFollowerSave) s.projektLauf().scheduleFollowerSave();
  };
  return u;
}

}  // namespace

void restLernenAnschliessen(Server& s) {
  Follower& f = s.follower();
  // The unnamed bool belongs to the hook's signature and is not passed on.
  f.messHaken.learnRestWindow =
      [&s](const std::string& train, follower::followerTrainState& st,
           const follower::FollowerBlock& left, int64_t fromEnd, const std::string& entered,
           const follower::FollowerHop* hop, int64_t step, int64_t dir, bool, base::Time now)
          TALVOR_NO_THREAD_SAFETY_ANALYSIS -> std::pair<bool, std::string> {
    s.mu.assertHeld();
    const project::Train* t = project::zugMit(s.project, train);
    // An unknown train ends here with false and a reason, because the call below dereferences the
    // pointer.
    if (t == nullptr) return {false, "kein Block bekannt"};
    return verfolgung::learnRestWindow(lernUmgebungLocked(s), s.project, *t, st, left, fromEnd,
                                       entered, hop, step, dir, now);
  };
  f.takt.sprossenLogbuchLocked =
      [&s](const project::Train& train, follower::followerTrainState& st,
           const follower::goOrder* order) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
        s.mu.assertHeld();
        // Neither flag set, the ladder report has nothing to say or change: the hooks are not
        // built for every train and tick.
        if (!st.SprossenUnten && !st.SprossenGemeldet) return;
        verfolgung::sprossenLogbuch(lernUmgebungLocked(s), s.project, train, st, order);
      };
}

}  // namespace talvor::server
