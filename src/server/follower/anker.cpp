// Section anchors and the learning of segments and block passages in the running server: the
// engine calls the anchor without the central lock, each lookup takes it for itself; the transit
// measurement runs inside the block entry's lock.
#include <algorithm>

#include "base/format.h"
#include "follower/ausdehnung.h"
#include "kennlinie/vertrauen.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/kurven/kurven.h"
#include "server/logbuch/logbuch.h"
#include "server/melder/zustaende.h"
#include "server/projekt/lauf.h"
#include "verfolgung/anker.h"

namespace talvor::server {

using follower::followerTrainState;

namespace {

// Returns a pointer into f.Trains, or null for an unknown ID. For the server's project it may be
// used only while s_.mu stays held, since a change to the project can invalidate it.
const project::Train* zugVon(const project::File& f, const std::string& id) {
  for (const project::Train& t : f.Trains)
    if (t.ID == id) return &t;
  return nullptr;
}

}  // namespace

// Takes s_.mu itself, so the caller must not hold it. A negative dir means reverse running, where
// the rear end leads: with FrontOffset 4 and RearOffset 6, the fallback gives 6 for dir -1 and 4
// otherwise. An unknown train or one without locos gives 0.
double Follower::followerHeadOffsetCm(const std::string& train, int64_t dir) {
  base::MutexLock lock(s_.mu);
  const project::Train* t = zugVon(s_.project, train);
  if (!t) return 0;
  const follower::zugAusdehnung a =
      follower::zugAusdehnungFuer(t, s_.project.Locos, s_.project.Wagons, dir < 0);
  // A known extent of the whole train takes precedence; the offset of the first loco is only the
  // fallback.
  if (a.bekannt) return a.blindVornCm;
  if (t->Locos.empty()) return 0;
  for (const project::Loco& l : s_.project.Locos)
    if (l.ID == t->Locos.front().ID) return std::max(0.0, dir < 0 ? l.RearOffset : l.FrontOffset);
  return 0;
}

// The measurements' hooks with the server's own parts filled in where the hook is empty.
static verfolgung::messUmgebung umgebungMit(Server& s, verfolgung::messUmgebung u) {
  // Hooks that are already set are kept. u is a copy, so filling it in leaves the caller's
  // messHaken unchanged.
  if (!u.log) u.log = [&s](const std::string& z) { s.logf("%s", z); };
  if (!u.curveLogAdd) u.curveLogAdd = [&s](kennlinie::curveSample c) { s.kurven().curveLogAdd(std::move(c)); };
  if (!u.messfahrtAktivFor) u.messfahrtAktivFor = s.kurven().messfahrtAktivFor.funktion();
  return u;
}

// The learning hooks that need the central lock held by the caller.
static void lernHakenLocked(Server& s, verfolgung::messUmgebung& u) {
  // These hooks are replaced even if they were set before. They call functions that rely on s_.mu,
  // so u must not be used for learning after the lock has been released.
  u.lerneStufe = [&s](project::TrainLearnedCurve* c, int64_t step, bool fwd,
                      const std::string& quelle, double cmS) {
    s.kurven().zentralGehalten();
    s.kurven().lerneStufeLocked(c, step, fwd, quelle, cmS);
  };
  u.darfLernen = [&s](const project::Train& t) {
    s.kurven().zentralGehalten();
    return s.kurven().zugDarfLernenLocked(&t);
  };
}

// The lock stays held for the whole measurement. That keeps train and the project valid, and it is
// why the hooks set here use the Locked variants; a function that takes s_.mu itself would block.
void Follower::transitMessungLocked(const project::Train& train, followerTrainState& st,
                                    const follower::FollowerBlock& left,
                                    const follower::FollowerHop* hop, int64_t fromEnd,
                                    const std::string& entered, const follower::followerLoco& lok,
                                    base::Time now, bool nachpruefung) {
  s_.mu.assertHeld();
  verfolgung::messUmgebung u = umgebungMit(s_, messHaken);
  if (!u.logbuch)
    u.logbuch = [this](const std::string& kind, const std::string& name, const std::string& text,
                       int64_t sev) {
      s_.logbuch().logbuchAnhaengenLocked(kind, name, text, static_cast<int>(sev), {});
    };
  lernHakenLocked(s_, u);
  u.accelMs = [this](const project::Train& t) {
    s_.kurven().zentralGehalten();
    return s_.kurven().locoRampMsLocked(&t, true);
  };
  u.leadStufen = [this](const project::Train& t) {
    s_.kurven().zentralGehalten();
    return s_.kurven().leadStufenLocked(&t);
  };
  // The input borrows train, st, left and hop by pointer and is meant for this one call only.
  verfolgung::transitEingabe e;
  e.train = &train;
  e.st = &st;
  e.left = &left;
  e.hop = hop;
  e.fromEnd = fromEnd;
  e.entered = entered;
  e.lok = lok;
  e.now = now;
  e.nachpruefung = nachpruefung;
  verfolgung::transitMessung(s_.project, e, u);
}

// For each address that has risen, ankerPruefen decides whether a train can be anchored there. If
// so, the segment just travelled is learned first, then the train's position is set to the
// computed head position. The caller must not hold s_.mu, since several steps take it.
void Follower::followerMelderAnchor(follower::followerLauf& lauf, const std::string& itf,
                                    const std::vector<std::string>& rises, base::Time now) {
  if (rises.empty()) return;
  std::vector<verfolgung::ankerZug> placed;
  std::map<std::string, int64_t> adressen;
  {
    // Copies the placed trains and the addresses of their leading locos, so that the loop below
    // can decide without the lock. All rises of this call are judged against the same copy.
    base::MutexLock lock(s_.mu);
    for (const project::Train& t : s_.project.Trains) {
      if (!t.Placement || t.Placement->BlockID.empty()) continue;
      placed.push_back({t.ID, t.Placement->BlockID});
      if (const project::Loco* l = kennlinie::leitLok(s_.project, t)) adressen[t.ID] = l->Address;
    }
  }
  const verfolgung::messUmgebung u = umgebungMit(s_, messHaken);
  for (const std::string& addr : rises) {
    verfolgung::ankerEingabe e;
    e.topo = &lauf.topo;
    e.itf = itf;
    e.addr = addr;
    e.placed = &placed;
    e.trainSt = &lauf.trainSt;
    // Goes from train to address and from address to loco state. If either is missing, a default
    // followerLoco is returned.
    e.lokVon = [&](const std::string& train) {
      auto a = adressen.find(train);
      if (a == adressen.end()) return follower::followerLoco{};
      auto l = lauf.locoSt.find(a->second);
      return l == lauf.locoSt.end() ? follower::followerLoco{} : l->second;
    };
    e.fall = &lauf.melderFall;
    e.now = now;
    verfolgung::ankerEntscheid r = verfolgung::ankerPruefen(e);
    // Without an anchor the train's state is not touched here; at most a sample goes to the curve
    // log.
    if (!r.anker) {
      if (r.protokoll) u.curveLogAdd(std::move(r.sample));
      continue;
    }
    followerTrainState& st = *r.st;
    const double blockCm = r.block->CmLen;
    const double kopf = verfolgung::ankerKopfCm(r.span, st.ForwardEnd,
                                                followerHeadOffsetCm(r.train, r.lok.Dir), blockCm);
    // Has to run before the assignments below: it needs the old segment start in st. Afterwards
    // the segment would begin and end at the same point, kopf.
    learnFromSegment(r.train, st, *r.block, now, kopf, r.lok);
    // Keeps the modelled state for the comparison text, as the next lines overwrite it.
    const followerTrainState alt = st;
    // Position and segment both restart at the anchor. If the model stood at 80 cm and kopf is 95,
    // PosCm and SegCm become 95 with the time now, the carry is dropped, and alt still holds the
    // 80.
    st.PosCm = kopf;
    ++st.AnkerNr;
    st.PosCmTs = now;
    st.CarryCm = 0;
    st.CmSaved = false;
    st.CmFromSave = false;
    st.SegCm = kopf;
    st.SegTs = now;
    st.SegStep = r.lok.Step;
    st.SegDirty = false;
    std::string anzeige;
    {
      // Held only for reading the project; it is released before the texts are built and logged.
      base::MutexLock lock(s_.mu);
      anzeige = melderZeigeAm(melderZ21Projekt(&s_.project), itf, addr);
    }
    const std::string text =
        verfolgung::modellAbgleichText(alt, kopf, blockCm, anzeige, r.lok.Step,
                                       [this](const std::string& b) { return blockImLog(s_, b); });
    // Only the log entries are skipped; the anchor has already taken effect.
    if (text.empty()) continue;
    s_.logf("MELDER-ANKER: %s — %s", zugImLog(s_, r.train), text);
    s_.logbuch().logbuchAppendServer("go", trainNameOf(r.train), text, 0);
  }
}

// Works in two stages: segmentTore decides without the lock whether the segment is usable, and
// segmentLernen then learns under it. The caller must not hold s_.mu.
void Follower::learnFromSegment(const std::string& train, followerTrainState& st,
                                const follower::FollowerBlock& block, base::Time now, double neuCm,
                                const follower::followerLoco& lok) {
  verfolgung::messUmgebung u = umgebungMit(s_, messHaken);
  verfolgung::segmentEingabe e;
  e.trainID = train;
  e.st = &st;
  e.block = &block;
  e.now = now;
  e.neuCm = neuCm;
  e.step = lok.Step;
  e.dir = lok.Dir;
  e.emergency = lok.Emergency;
  // The leading address is looked up only if the kuerzlichFremd hook is set, which saves taking
  // the lock otherwise.
  if (u.kuerzlichFremd) {
    base::MutexLock lock(s_.mu);
    if (const project::Train* t = zugVon(s_.project, train))
      if (const project::Loco* l = kennlinie::leitLok(s_.project, *t)) e.leadAddr = l->Address;
  }
  e.leadRampe = s_.kurven().leadAccelGesetzt(train);
  verfolgung::segmentTor tor = verfolgung::segmentTore(e, u);
  if (!tor.weiter) return;
  bool sichern = false;
  {
    base::MutexLock lock(s_.mu);
    // Looked up afresh, because the project may have changed while the lock was free; a train that
    // has gone ends the learning. e.train is valid only inside this block.
    const project::Train* t = zugVon(s_.project, train);
    if (!t) return;
    e.train = t;
    lernHakenLocked(s_, u);
    // Only notes the wish to save. The saving itself is triggered after the block, when s_.mu is
    // free again, and only if a save hook is set.
    u.scheduleFollowerSave = [&sichern] { sichern = true; };
    verfolgung::segmentLernen(s_.project, e, std::move(tor), u);
  }
  if (sichern && s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
}

}  // namespace talvor::server
