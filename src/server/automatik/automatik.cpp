/*
 * Applies the stop draws to automatic trains and reports what comes of them. wurfFuer gives out a
 * train's draw; zugHaltAuto and wurfSagtDurch put it into the stop data that the station rules
 * judge, and haltWurfTakt feeds the follower's train states to the draws and logs the
 * pass-throughs they return. automatikAnschliessen fills the slots through which the engine
 * reaches this object, so the server's parts must exist before it runs. The central lock is taken
 * only for a project read or a logbook entry.
 */
#include "server/automatik/automatik.h"

#include "project/zug.h"
#include "server/automatik/betrieb.h"
#include "server/automatik/heimfahrt.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/kurven/kurven.h"
#include "server/logbuch/logbuch.h"

namespace talvor::server {

namespace {

std::string anzeigeName(Server& s, const std::string& train) {
  std::string n = s.follower().trainNameOf(train);
  return n.empty() ? train : n;
}

}  // namespace

// The lambda keeps a reference to the server as its source of random numbers, so the server must
// outlive this object.
Automatik::Automatik(Server& s)
    : s_(s),
      haltWurf_([&s] { return s.zufall().float64(); }),
      zielwahl_(s),
      betrieb_(std::make_unique<AutoBetrieb>(s)) {}

// Defined here because the header only forward-declares AutoBetrieb, and the unique_ptr needs the
// complete type to delete it.
Automatik::~Automatik() = default;

automatik::haltWurfZug Automatik::wurfFuer(const std::string& train) {
  if (train.empty()) return {};
  const verfolgung::messUmgebung& m = s_.follower().messHaken;
  if (m.eichActiveFor && m.eichActiveFor(train)) return {};
  if (s_.kurven().messfahrtAktivFor && s_.kurven().messfahrtAktivFor(train)) return {};
  if (haltWurf_.aufLetzterFahrt(train)) return {};
  return haltWurf_.handle(train);
}

// Without a train the result stays at its defaults; without automatic state it still carries class
// and home block, but no draw.
automatik::zugHalt Automatik::zugHaltAuto(const project::Train* train,
                                          const follower::autoState* a) {
  automatik::zugHalt z;
  if (train == nullptr) return z;
  z.gattung = train->Gattung;
  if (train->Placement) z.heimat = train->Placement->HomeBlockID;
  z.heimfahrt = a != nullptr && a->HomeRun;
  if (a != nullptr && !a->HomeRun && !a->HeimkehrHeimat && !a->Messfahrt)
    z.wurf = wurfFuer(train->ID);
  return z;
}

// Asks the station rules twice, first without the draw and then with it: only a stop in the first
// answer and none in the second puts the pass-through down to the draw.
bool Automatik::wurfSagtDurch(const std::string& train, const std::string& block) {
  automatik::haltWurfZug wurf = wurfFuer(train);
  if (!wurf) return false;
  const std::shared_ptr<const automatik::stationMap> m = s_.bahnhoefe().stationsByBlock();
  automatik::zugHalt z;
  {
    // Class and home block are copied out under the lock, because the train pointer leads into the
    // project and must not be used after the release.
    base::ReadOnlyLock l(s_.mu);
    if (const project::Train* t = project::zugMit(s_.project, train)) {
      z.gattung = t->Gattung;
      if (t->Placement) z.heimat = t->Placement->HomeBlockID;
    }
  }
  if (automatik::zugHaltBlock(m.get(), block, z) == nullptr) return false;
  z.wurf = std::move(wurf);
  return automatik::zugHaltBlock(m.get(), block, z) == nullptr;
}

void Automatik::haltWurfTakt(const follower::followerLauf& lauf) {
  const std::shared_ptr<const automatik::stationMap> m = s_.bahnhoefe().stationsByBlock();
  for (const haltWurfMeldung& r : haltWurf_.takt(lauf.trainSt, *m)) {
    // The map is keyed by block, so the station id has to be searched for; several blocks may
    // share a station, and the first match is enough.
    std::string name;
    for (const auto& [block, st] : *m)
      if (st->ID == r.bhf) {
        name = st->Name;
        break;
      }
    if (name.empty()) name = "Bahnhof";
    s_.logf("BAHNHOF: %s fährt diesmal durch %s — „Hält“ steht dort für seine Gattung auf %.0f %%.",
            anzeigeName(s_, r.zug), name, r.prozent);
  }
}

void Automatik::platzAbgelehnt(const std::string& train, const std::string& block, double platzCm,
                               double langCm) {
  if (block.empty()) return;
  // The first refusal of T1 in B2 inserts "T1|B2" and logs; a second one finds the key and
  // returns, even with other lengths.
  if (!platzGemeldet_.insert(train + "|" + block).second) return;
  s_.logf(
      "PLATZ: %s (%.1f cm) wird in %s nicht halten — dort sind bis zum Haltepunkt nur %.1f cm "
      "Platz. Der Zug wartet lieber, als hinten im Weichenfeld zu stehen.",
      train, langCm, block, platzCm);
}

void Automatik::zielInsLogbuch(const std::string& train, const std::string& block,
                               const std::string& grund) {
  if (block.empty()) return;
  const std::string name = anzeigeName(s_, train);
  base::MutexLock l(s_.mu);
  s_.logbuch().logbuchAnhaengenLocked(
      "block", name, "fährt nach " + blockLabelLocked(s_, block) + " — " + grund + ".", 1, {});
}

void automatikAnschliessen(Server& s) {
  Automatik& a = s.automatik();
  Follower& f = s.follower();
  f.takt.letzteFahrtSpiegeln = [&a](const std::map<std::string, follower::autoState>& autoSt) {
    a.haltWurf().letzteFahrtSpiegeln(autoSt);
  };
  f.nachbarn.haltWurfTakt = [&a](follower::followerLauf& lauf, base::Time) {
    a.haltWurfTakt(lauf);
  };
  a.zielSucheRoam = [&a](const std::string& train, const std::string& block, int64_t ende,
                         const std::string& meiden, const follower::FahrKarte& karte,
                         const fahrstrasse::dispatchWorld& welt,
                         const fahrstrasse::routeRequest& req) {
    // The search returns more than the slot can carry; only the target block, its first part, is
    // passed on.
    return a.zielwahl()
        .autoPickTargetRoamAbs(train, block, ende, meiden, karte, welt, req, nullptr)
        .first;
  };
  a.zielGegenrichtung = [&a, &s](const std::string& train, const std::string& block, int64_t ende,
                                 const std::string& meiden, const follower::FahrKarte& karte,
                                 const fahrstrasse::dispatchWorld& welt,
                                 const fahrstrasse::routeRequest& req) {
    const automatik::zielKontext k =
        a.zielwahl().kontext(welt, req, s.bahnhoefe().stationsByBlock(), nullptr);
    return !automatik::zielSuche(train, block, ende, meiden, karte, k).kandidaten.empty();
  };
  autoBetriebAnschliessen(s);
  heimfahrtAnschliessen(s);
}

}  // namespace talvor::server
