/*
 * Decides what missing track power means for trains: which blocks count as unpowered, whether a
 * route fails only for that reason, and whether an automatic train has to wait. It also tracks the
 * careful crawl into a dead-end block, judging by sensors and distance when the loco is fully
 * inside. Functions ending in Locked expect the caller to hold the central lock, while
 * fahrSperreWeg, stromlosSperrWeg and autoKurzschlussTor must be called without it.
 * stromSlotsSetzen hooks these functions into the follower and its tick, which reach them through
 * those slots.
 */
#include "server/fahren/stromlos.h"

#include <cassert>

#include "base/format.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/route.h"
#include "follower/ausdehnung.h"
#include "server/analog/analog.h"
#include "server/betrieb/halt.h"
#include "server/betrieb/optionen.h"
#include "server/fahren/zwangshalt.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/server.h"

namespace talvor::server {

using follower::FahrKarte;
using follower::heldRoute;

namespace {

using namespace std::chrono_literals;

// A missing map or an unlisted block counts as free.
bool belegt(const follower::BlockBelegung* b, const std::string& id) {
  if (b == nullptr) return false;
  auto it = b->find(id);
  return it != b->end() && it->second;
}

}  // namespace

// "melden" never stops a train. "alle" stops it for a short circuit anywhere, so blockAus false
// with kurzIrgendwo true gives true; under any other setting the same input gives false.
bool kurzschlussHaelt(const std::string& verhalten, bool blockAus, bool kurzIrgendwo) {
  if (verhalten == "melden") return false;
  return blockAus || (verhalten == "alle" && kurzIrgendwo);
}

// Merges two sources. A block the drive lock already names keeps that text; the others known to be
// off get the general reason.
std::map<std::string, std::string> stromloseBloeckeLocked(Server& s, const FahrKarte& karte) {
  s.mu.assertHeld();
  // The drive lock's part by block; its text for the whole layout is not read here.
  Betriebshalt& halt = s.betriebshalt();
  std::map<std::string, std::string> out = halt.fahrSperreBloeckeLocked(karte);
  const tickNachbarn& t = s.follower().takt;
  if (!t.blockPowerKnownOffLocked) return out;
  // Without a feed no block is known off: the walk would only ask 1,000 times for "no".
  if (halt.blockPowerFeedsLocked && !halt.blockPowerFeedsLocked()) return out;
  for (const auto& [b, blk] : karte)
    if (!out.contains(b) && t.blockPowerKnownOffLocked(karte, b)) out[b] = kStromlosBlockGrund;
  return out;
}

// No value means outages are only reported and must not hold trains; an empty map means they would
// count, but no block is off.
std::optional<std::map<std::string, std::string>> stromlosNachVerhaltenLocked(
    Server& s, const FahrKarte& karte) {
  s.mu.assertHeld();
  if (betriebOptionsLocked(s).KurzschlussVerhalten == "melden") return std::nullopt;
  return stromloseBloeckeLocked(s, karte);
}

// zentraleGehalten has to match the real state of s.mu: with true the lock is only asserted, with
// false it is taken here.
std::map<std::string, std::string> stromlosFuerWelt(Server& s, const FahrKarte& karte,
                                                    bool zentraleGehalten) {
  // As stromlosNachVerhaltenLocked, the option read only when a block is unpowered: without
  // one the answer is empty whatever it says, and its section is not decoded every moment.
  const auto lesen = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s.mu.assertHeld();
    std::map<std::string, std::string> aus = stromloseBloeckeLocked(s, karte);
    if (!aus.empty() && betriebOptionsLocked(s).KurzschlussVerhalten == "melden") aus.clear();
#ifndef NDEBUG
    // Debug builds check that the shortcut gives the same map as the direct way, with "no value"
    // counted as empty.
    assert(aus ==
           stromlosNachVerhaltenLocked(s, karte).value_or(std::map<std::string, std::string>{}));
#endif
    return aus;
  };
  if (zentraleGehalten) return lesen();
  base::ReadOnlyLock lock(s.mu);
  return lesen();
}

std::string fahrSperreGlobalLocked(Server& s) {
  s.mu.assertHeld();
  return s.betriebshalt().fahrSperreAlleLocked();
}

std::string stromlosSatzLocked(Server& s, const std::string& block, const std::string& grund) {
  s.mu.assertHeld();
  return base::sprintf("%s ohne Fahrstrom (%s)", blockLabelLocked(s, block), grund);
}

// Returns one reason for the whole way. The drive lock is asked first; after that the first block
// in the given order that is known off supplies the sentence.
std::string fahrSperreWeg(Server& s, const FahrKarte& karte,
                          const std::vector<std::string>& bloecke) {
  base::MutexLock lock(s.mu);
  if (std::string g = s.betriebshalt().fahrSperreWegLocked(karte, bloecke); !g.empty()) return g;
  // Blocks the tick's power answer knows off without a feed reason.
  const tickNachbarn& t = s.follower().takt;
  if (!t.blockPowerKnownOffLocked) return "";
  for (const std::string& b : bloecke)
    if (karte.contains(b) && t.blockPowerKnownOffLocked(karte, b))
      return stromlosSatzLocked(s, b, kStromlosBlockGrund);
  return "";
}

// Searches again in a copy of the world in which no block is unpowered. If a route turns up there,
// its hops come back with the reason found along it; if not, power is not what stands in the way
// and the result is empty.
sperrWeg stromlosSperrWeg(Server& s, const fahrstrasse::dispatcher* d, const FahrKarte& karte,
                          const fahrstrasse::dispatchWorld& w,
                          const fahrstrasse::routeRequest& req) {
  // 1.
  if (w.stromlos.empty() || d == nullptr) return {};
  // 2.
  fahrstrasse::dispatchWorld ohne = w;
  ohne.stromlos.clear();
  std::vector<follower::routeHop> hops = fahrstrasse::findRoute(*d, karte, ohne, req);
  // 3.
  if (hops.empty()) return {};
  // The hops do not include the starting block, so it is put in front; otherwise an outage under
  // the train itself would go unnamed.
  std::vector<std::string> bloecke{req.from};
  for (const follower::routeHop& h : hops) bloecke.push_back(h.Block);
  sperrWeg r;
  r.text = fahrSperreWeg(s, karte, bloecke);
  r.hops = std::move(hops);
  return r;
}

// True means the train has to wait in this pass. The analog gate is asked first, and when it holds
// the train the short-circuit test is skipped.
bool autoKurzschlussTor(
    Server& s, const std::string& train, follower::autoState* a, const FahrKarte& karte,
    const std::string& block, base::Time now,
    const std::function<void(follower::autoState&, const std::string&)>& warten) {
  // 1.
  if (s.analog().analogAutoTor(train, a, now, warten)) return true;
  // 2.
  bool aus = false;
  {
    // The lock ends with this scope, so the log and the warten callback below run without it.
    base::MutexLock lock(s.mu);
    const tickNachbarn& t = s.follower().takt;
    const std::string verhalten = betriebOptionsLocked(s).KurzschlussVerhalten;
    const bool blockAus = t.blockPowerKnownOffLocked && t.blockPowerKnownOffLocked(karte, block);
    // The layout-wide question is not asked under "melden", where its answer could not change the
    // result.
    const bool kurz =
        verhalten != "melden" && t.kurzschlussAmWerkLocked && t.kurzschlussAmWerkLocked();
    aus = kurzschlussHaelt(verhalten, blockAus, kurz);
  }
  // 3.
  if (!aus) return false;
  // 4. Logged once per outage; looked at again every 4 s.
  if (a == nullptr || a->WaitWhy != kWartetAufStrom)
    s.logf("AUTO: %s — %s (fährt von selbst weiter, sobald der Booster-Kanal wieder liefert).",
           zugImLog(s, train), kWartetAufStrom);
  if (a) {
    if (warten) {
      warten(*a, kWartetAufStrom);
    } else {
      a->WaitWhy = kWartetAufStrom;
    }
    // Set after the callback, so this time holds whatever warten wrote.
    a->NextAt = now.add(4s);
  }
  return true;
}

// The crawl and the two OK flags are computed afresh on each call. CarefulStub, CarefulLokLen,
// CarefulPrev and CarefulWasOcc carry over between ticks, because the proof that the loco is
// inside builds up over several of them.
void carefulStubTick(const zugZug& z, const heldRoute* route, follower::goOrder& o,
                     double eichLokLen, const std::function<double()>& blindVorn) {
  // 1.
  o.CarefulCrawl = false;
  o.CarefulRearOK = false;
  o.CarefulDepthOK = false;
  // 2.
  if (route == nullptr || route->hops.empty() || z.st == nullptr) {
    o.CarefulStub = false;
    return;
  }
  const follower::followerTrainState& st = *z.st;
  // 3. Only a calibration tour names the length; a running entry keeps the stored one.
  double lokLen = 0;
  // A length from the calibration tour starts or updates the entry. Without one, only an entry
  // already running goes on with its stored length; any other order is no careful entry.
  if (eichLokLen > 0) {
    lokLen = eichLokLen;
  } else if (o.CarefulStub && o.CarefulLokLen > 0) {
    lokLen = o.CarefulLokLen;
  } else {
    o.CarefulStub = false;
    return;
  }
  // 4.
  const follower::routeHop& h = route->hops.back();
  const FahrKarte leer;
  const FahrKarte& karte = z.topo ? *z.topo : leer;
  auto ki = karte.find(h.Block);
  // The way out lies opposite the end the train enters by: ToEnd 1 gives 0, ToEnd 0 gives 1.
  const size_t ausgang = static_cast<size_t>(1 - (h.ToEnd == 1 ? 1 : 0));
  // A last block missing from the map, or one whose far end leads on, is no stub. A far end not
  // listed in Ends counts as a dead end.
  if (ki == karte.end() ||
      (ausgang < ki->second.Ends.size() && !ki->second.Ends[ausgang].empty())) {
    o.CarefulStub = false;
    return;
  }
  const follower::FollowerBlock& k = ki->second;
  // 5.
  o.CarefulStub = true;
  o.CarefulLokLen = lokLen;
  o.CarefulCrawl = true;
  // Loco length plus 10 as a margin: a length of 25 needs a depth of 35.
  const double noetig = lokLen + 10;
  if (st.BlockID == k.ID) {
    // 6.1
    if (!o.CarefulPrev.empty() && belegt(z.bloecke, o.CarefulPrev)) o.CarefulWasOcc = true;
    // 6.2 The sensors behind the loco: the turnouts of the connection into the stub.
    const follower::MelderBelegung leerM;
    const follower::MelderBelegung& melder = z.ft && z.ft->melder ? *z.ft->melder : leerM;
    // With no turnouts there is nothing to check. With turnouts, at least one sensor must give an
    // answer, since silence is no proof that they are clear.
    bool gemacht = h.Via.empty();
    bool frei = true;
    for (const follower::FollowerVia& v : h.Via) {
      if (v.FbAddr.empty()) continue;
      const std::optional<bool> an = melderMeldet(melder, v.FbItf, v.FbAddr);
      // A sensor without a known state counts neither as clear nor as occupied.
      if (!an) continue;
      gemacht = true;
      if (*an) frei = false;
    }
    // 6.3
    if (gemacht && frei && o.CarefulWasOcc && !o.CarefulPrev.empty() &&
        !belegt(z.bloecke, o.CarefulPrev))
      o.CarefulRearOK = true;
    // 6.4
    const double gefahren = h.ToEnd == 1 ? k.CmLen - st.PosCm : st.PosCm;
    if (gefahren >= noetig) o.CarefulDepthOK = true;
    return;
  }
  // 7.
  o.CarefulPrev = st.BlockID;
  // Starts over in each tick before the stub, so the occupied report has to come after the train's
  // position has moved into it.
  o.CarefulWasOcc = false;
  const std::string& davor =
      route->hops.size() == 1 ? route->from : route->hops[route->hops.size() - 2].Block;
  // The distance below fits only a train in the block directly before the stub; further back it
  // would count track that is not the stub's.
  if (st.BlockID != davor) return;
  const double vorn = blindVorn ? blindVorn() : 0;
  // Takes the connection and the blind length at the front off the distance carried: 60 - 15 - 5 =
  // 40 meets a need of 35.
  if (st.CarryCm - h.ConnCm - vorn >= noetig) o.CarefulDepthOK = true;
}

// The callbacks hold a reference to the server, so it has to outlive the follower's use of them.
void stromSlotsSetzen(Server& s) {
  Follower& f = s.follower();
  f.nachbarn.regeln.stromlosFuerWelt = [&s](const FahrKarte& karte, bool gehalten) {
    return stromlosFuerWelt(s, karte, gehalten);
  };
  f.nachbarn.stromlosSperrWeg = [&s](const FahrKarte& karte, const fahrstrasse::dispatchWorld& w,
                                     const fahrstrasse::routeRequest& req) {
    // The dispatcher is read at each call, not when the slot is set, so one that is created or
    // replaced later is the one used.
    sperrWeg r = stromlosSperrWeg(s, s.dispatcher.get(), karte, w, req);
    return std::make_pair(std::move(r.hops), std::move(r.text));
  };
  tickNachbarn& t = f.takt;
  t.carefulStubTick = [&s](const zugZug& z, const heldRoute* route,
                           follower::goOrder& o) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    // The analysis is switched off for this callback, so the assertion is what checks that the
    // tick holds the lock.
    s.mu.assertHeld();
    const tickNachbarn& tn = s.follower().takt;
    const double eich = tn.eichCarefulLokLen && z.train ? tn.eichCarefulLokLen(z.train->ID) : 0;
    // Passed as a function because the train's extent is needed only in the block before the stub;
    // other ticks skip the work.
    carefulStubTick(z, route, o, eich, [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      s.mu.assertHeld();
      if (z.train == nullptr || !z.train->Placement || z.st == nullptr) return 0.0;
      const bool rueck = follower::reihungRueckwaerts(*z.train->Placement, z.st->ForwardEnd);
      const follower::zugAusdehnung aus =
          follower::zugAusdehnungFuer(z.train, s.project.Locos, s.project.Wagons, rueck);
      // An unknown extent takes nothing off the distance.
      return aus.bekannt ? aus.blindVornCm : 0.0;
    });
  };
  t.zwangshaltMerkenLocked = [&s](const project::Train& zug, follower::autoState* a,
                                  const follower::followerTrainState* st, const goEntscheid& d,
                                  base::Time now) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s.mu.assertHeld();
    return zwangshaltMerkenLocked(s, &zug, a, st, now, d.art, d.detail);
  };
}

}  // namespace talvor::server
