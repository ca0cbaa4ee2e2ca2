// What an arrival at the end of the booked route means for automatic operation: home, storage
// in a shadow station, moving up in a storage track, the end of a last trip, a waypoint passed,
// or a dwell.
#include "automatik/halt.h"
#include "base/zahl.h"
#include "fahrstrasse/ketten.h"
#include "project/zug.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/automatik/heimfahrt.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/kurven/kurven.h"
#include "server/logbuch/logbuch.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

namespace {

// The default dwell at a station, outside stations, and at a reversal point.
constexpr double kBahnhofHaltS = 10;
// Also the dwell at a station while eich or messfahrt is set, since step 10 then leaves the
// station's own time aside.
constexpr double kStreckeHaltS = 2;
// Applies only at a waypoint with a further entry in the plan; an arrival at the plan's last entry
// gets the dwell of step 10, even when umkehr is set.
constexpr double kUmkehrHaltS = 3;

// A dwell in seconds as a duration; any value gives a defined one.
base::Duration sekunden(double s) { return base::Duration(base::ganzBegrenzt(s * 1e9)); }

}  // namespace

// Works out the two facts that followerAnkunftLocked cannot see for itself, daheim and umkehr, and
// passes them on. Expects s_.mu to be held. Without a route, ZielBenannt keeps its earlier value
// and umkehr is false; without an automatic state for the train, daheim stays false.
void AutoBetrieb::ankunftAusTaktLocked(const project::Train& train,
                                       follower::followerTrainState& st,
                                       follower::followerLauf& lauf,
                                       const follower::heldRoute* route, base::Time now)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  follower::autoState* a = nullptr;
  if (auto it = lauf.autoSt.find(train.ID); it != lauf.autoSt.end()) a = &it->second;
  if (a != nullptr && route != nullptr) a->ZielBenannt = route->zielBenannt;
  bool daheim = false;
  if (a != nullptr && a->HomeRun && train.Placement && nachbarn.trainHomeBlock) {
    // The slot takes the central lock itself; here it is held already.
    const std::string heim = heimBlockVon(s_.project, train.ID);
    // A train without a home block is never daheim. The comparison gets the station map as well as
    // the two blocks, so it does not rest on equal block ids alone.
    daheim = !heim.empty() &&
             fahrstrasse::followerChainSame(
                 lauf.topo, st.BlockID, heim,
                 fahrstrasse::sameStationWith(s_.bahnhoefe().stationsByBlockLocked()));
  }
  const bool umkehr = route != nullptr && route->saegeHalt > 0;
  followerAnkunftLocked(&train, &st, a, lauf.topo, now, daheim, umkehr);
}

// Runs the numbered steps in order, and the first case that fits ends the arrival with a return.
// The order matters: home comes before storage, storage before the last trip, and a plain dwell is
// what remains. The early steps also run for a train whose automatic state is missing or off, so
// each of them checks `a` before using it.
void AutoBetrieb::followerAnkunftLocked(const project::Train* train,
                                        follower::followerTrainState* st, follower::autoState* a,
                                        const follower::FahrKarte& karte, base::Time now,
                                        bool daheim, bool umkehr) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  if (train == nullptr || st == nullptr) return;
  const std::string& block = st->BlockID;
  Fahrmodi& modi = s_.fahrmodi();
  // 1.
  if (a != nullptr) a->Wachhund.reset();
  // 2.
  const std::shared_ptr<const automatik::stationMap> m = s_.bahnhoefe().stationsByBlockLocked();
  const automatik::followerStation* station = stationAmBlock(*m, block);
  if (station != nullptr) s_.automatik().haltWurf().angekommenIn(train->ID, station->ID);
  // 3.
  automatik::zugHalt z = s_.automatik().zugHaltAuto(train, a);
  const bool benannt = a != nullptr && a->ZielBenannt;
  // Clears the throw in the local copy only, before steps 9 and 10 hand z to ankunftBahnhof.
  if (benannt) z.wurf = nullptr;
  // 4.
  if (a != nullptr) a->HeimkehrHeimat = false;
  // 5.
  s_.automatik().platzBerichtLocked(karte, train->Name, train->Gattung, st, train->LenCm);
  // 6.
  if (daheim && a != nullptr) {
    // Due at once, with no dwell to show. The return below also skips step 7, so a train that is
    // home on a storage track does not get its ParkedAt stamped here.
    a->NextAt = now;
    a->DwellTotalS = 0;
    a->DwellBhf.clear();
    modi.followerBroadcastAutoMode(train->ID, a->Mode, a->On, a->Departed, a->WaitWhy, {});
    s_.logf("🏠 %s ist daheim angekommen (%s) — keine Haltezeit, Abstellen folgt.",
            nameMitId(train->Name, train->ID), nameMitId(blockLabelLocked(s_, block), block));
    return;
  }
  // 7.
  const verfolgung::messUmgebung& mess = s_.follower().messHaken;
  // Either hook may be unset, which counts as no. When one says yes, the train is neither stored
  // in step 7 nor given a station dwell in step 10.
  const bool eich = mess.eichActiveFor && mess.eichActiveFor(train->ID);
  const bool messfahrt = s_.kurven().messfahrtAktivFor && s_.kurven().messfahrtAktivFor(train->ID);
  if (station != nullptr && automatik::abstellgleis(*station, block) &&
      station->Mode != "durchfahrt" && !eich && !messfahrt) {
    // A non-empty vorn means there is a block further ahead to move up to. That is taken only by a
    // train that is on and departed; any other is stored where it stands.
    const std::string vorn = sbhVornGlied(karte, *m, block, st->ForwardEnd);
    if (!vorn.empty() && a != nullptr && a->On && a->Departed) {
      sbhHintenAngekommenLocked(*train, *a, block, vorn, *station, now);
      return;
    }
    if (a != nullptr) {
      // Storage ends the trip but leaves Mode and On as they are. A train without an automatic
      // state skips this and is still marked as parked below.
      a->Departed = false;
      a->HomeRun = false;
      a->LetzteFahrt = false;
      a->DwellTotalS = 0;
      a->DwellBhf.clear();
      a->WaitWhy.clear();
      modi.followerBroadcastAutoMode(train->ID, a->Mode, a->On, false, "", {});
    }
    const int64_t jetzt = now.unixMilli();
    // `train` is const, so the stamp goes into the project's own entry, found by its ID. The same
    // millisecond again changes nothing; a later arrival of a train already parked renews the
    // stamp and asks for a save, but adds no second logbook entry.
    for (project::Train& t : s_.project.Trains) {
      if (t.ID != train->ID || !t.Placement) continue;
      if (t.Placement->ParkedAt == jetzt) break;
      const bool warGeparkt = t.Placement->ParkedAt != 0;
      t.Placement->ParkedAt = jetzt;
      if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
      const std::string label = blockLabelLocked(s_, block);
      s_.logf("🌑 %s eingelagert in %s (%s) — schläft, bis Rotation oder Bediener ihn wecken.",
              nameMitId(train->Name, train->ID), nameMitId(label, block), station->Name);
      if (!warGeparkt)
        s_.logbuch().logbuchAnhaengenLocked(
            "fahr", train->Name,
            "eingelagert in " + label + " (" + station->Name +
                ") — schläft, bis Rotation oder Bediener ihn wecken",
            1, {});
      break;
    }
    return;
  }
  // 8.
  if (nachbarn.letzteFahrtAnkunftLocked && nachbarn.letzteFahrtAnkunftLocked(*train, *st, a, now))
    return;
  // Everything above also applies to trains not under automatic operation; from here on `a` is set
  // and on.
  if (a == nullptr || !a->On) return;
  // 9.
  if (a->PlanIdx + 1 < static_cast<int64_t>(a->Plan.size()) &&
      automatik::ankunftBahnhof(m.get(), block, z, true, benannt) == nullptr) {
    // With three entries in Plan, PlanIdx 0 or 1 gets here if ankunftBahnhof finds no station,
    // while PlanIdx 2 gives 3 < 3 and falls through to step 10.
    a->NextAt = now;
    a->DwellTotalS = 0;
    a->DwellBhf.clear();
    if (umkehr) {
      // Only the due time moves; DwellTotalS stays 0 and the broadcast carries no dwell fields.
      a->NextAt = now.add(sekunden(kUmkehrHaltS));
      modi.followerBroadcastAutoMode(train->ID, a->Mode, a->On, a->Departed, a->WaitWhy, {});
      s_.logf("AUTO: %s — Umkehrpunkt %s: Wende in %.0f s, wenn der Melder der Einfahrt-Weiche "
              "frei ist.",
              nameMitId(train->Name, train->ID), nameMitId(blockLabelLocked(s_, block), block),
              kUmkehrHaltS);
    } else {
      modi.followerBroadcastAutoMode(train->ID, a->Mode, a->On, a->Departed, a->WaitWhy, {});
      s_.logf("AUTO: %s — Wegpunkt %s auf freier Strecke: keine Haltezeit, weiter zum nächsten.",
              nameMitId(train->Name, train->ID), nameMitId(blockLabelLocked(s_, block), block));
    }
    return;
  }
  // 10.
  double dwell = kStreckeHaltS;
  std::string bhf;
  if (const automatik::followerStation* halt = automatik::ankunftBahnhof(m.get(), block, z, false,
                                                                         benannt);
      halt != nullptr && !eich && !messfahrt) {
    const double d = s_.bahnhoefe().stationDwell(halt, train->Gattung);
    // A station dwell of 25 is taken as it is; 0 or a negative value becomes 10 s.
    dwell = d > 0 ? d : kBahnhofHaltS;
    bhf = halt->Name;
    s_.logf("BAHNHOF: %s hält am Bahnsteig %s (%s) — Abfahrt in %.0f s.",
            nameMitId(train->Name, train->ID), nameMitId(blockLabelLocked(s_, block), block), bhf,
            dwell);
  }
  // The three fields are set before the broadcast because dwellFields is given this state. Outside
  // a station bhf is empty and the dwell is 2 s, so NextAt is now plus 2 s.
  a->NextAt = now.add(sekunden(dwell));
  a->DwellTotalS = dwell;
  a->DwellBhf = bhf;
  modi.followerBroadcastAutoMode(train->ID, a->Mode, a->On, a->Departed, a->WaitWhy,
                                 dwellFields(a, now));
  s_.logf("AUTO: %s angekommen — %s in %.1f s.", nameMitId(train->Name, train->ID),
          a->Mode == "stellwerk" ? "die nächste Straße" : "nächstes Ziel", dwell);
}

}  // namespace talvor::server
