// Automatic dispatch: once per tick, every automatic train that is due either waits with a
// reason, restarts the route it holds, reverses, or gets a target, a route and a drive order.
#include <algorithm>
#include <utility>

#include "automatik/schild.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/distanz.h"
#include "fahrstrasse/ketten.h"
#include "fahrstrasse/rueckkehr.h"
#include "project/zug.h"
#include "satz/satz.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/automatik/eichtour.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahren/richtung.h"
#include "server/fahren/stromlos.h"
#include "server/fahrstrasse/erklaerung.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/auskunft.h"
#include "server/follower/follower.h"
#include "server/kurven/kurven.h"
#include "server/lok/lok.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace fs = fahrstrasse;

namespace {

// The held route still lies ahead of the train: it ends elsewhere, or it is a round trip whose
// head has not left the block where the route begins after its run-up.
bool liegtVoraus(const follower::heldRoute& r, const std::string& block) {
  if (r.endBlock() != block) return true;
  if (r.hops.empty() || r.headHop >= r.vorlauf) return false;
  const std::string& beginn =
      r.vorlauf > 0 && static_cast<size_t>(r.vorlauf) <= r.hops.size()
          ? r.hops[static_cast<size_t>(r.vorlauf) - 1].Block
          : r.from;
  return beginn == block;
}

}  // namespace

void AutoBetrieb::maybeAutoDispatch(follower::followerLauf& lauf, base::Time now) {
  if (lauf.autoSt.empty() || !s_.dispatcher) return;
  // 1.
  std::set<std::string> geparkt;
  bool halt = false;
  {
    base::MutexLock l(s_.mu);
    for (const project::Train& t : s_.project.Trains)
      if (t.Placement && t.Placement->ParkedAt != 0) geparkt.insert(t.ID);
    const LokNachbarn& ln = s_.lok().nachbarn;
    halt = (ln.allHaltModeLocked && !ln.allHaltModeLocked().empty()) ||
           (nachbarn.nothaltLocked && nachbarn.nothaltLocked());
  }
  // 2.–3.
  schildLogbuch(lauf.autoSt);
  if (halt) return;
  // 4.
  const std::set<std::string> raeumt = automatik::raeumtBaldKarte(lauf.autoSt, lauf.orders, geparkt);
  const std::set<std::string> geduld =
      automatik::geduldAusKarte(lauf.autoSt, lauf.safety ? &*lauf.safety : nullptr, now);
  std::vector<std::string> zuege;
  for (const auto& [train, a] : lauf.autoSt) zuege.push_back(train);
  for (const std::string& train : zuege) {
    auto it = lauf.autoSt.find(train);
    if (it != lauf.autoSt.end()) versuch(lauf, train, it->second, geparkt, raeumt, geduld, now);
  }
}

void AutoBetrieb::versuch(follower::followerLauf& lauf, const std::string& train,
                          follower::autoState& a, const std::set<std::string>& geparkt,
                          const std::set<std::string>& raeumtBald,
                          const std::set<std::string>& geduldAus, base::Time now) {
  fs::dispatcher* d = s_.dispatcher.get();
  Automatik& auto_ = s_.automatik();
  Zielwahl& wahl = auto_.zielwahl();
  const auto eichTourFuer = [&wahl](const std::string& z) {
    return wahl.eichTourWants && wahl.eichTourWants(z);
  };
  const auto nochmal = [&] { a.NextAt = now.add(kAutoNochmal); };
  // 5.–6.
  if (!a.On || !a.Departed) a.Pfeil.reset();
  if (!a.On || !a.Departed || lauf.orders.contains(train) || geparkt.contains(train) ||
      a.NextAt.after(now))
    return;
  // 7.
  a.DwellTotalS = 0;
  a.DwellBhf.clear();
  // 8.
  follower::followerTrainState* st = nullptr;
  if (auto it = lauf.trainSt.find(train); it != lauf.trainSt.end()) st = &it->second;
  if (st == nullptr || st->BlockID.empty() || st->ForwardEnd < 0) {
    const FollowerNachbarn& fn = s_.follower().nachbarn;
    const platzSaat p = fn.followerPlacementSeedVoll ? fn.followerPlacementSeedVoll(train) : platzSaat{};
    if (!p.gefunden && (st == nullptr || st->BlockID.empty())) return nochmal();
    if (p.gefunden) {
      if (st == nullptr) {
        st = &lauf.trainSt[train];
        st->ForwardEnd = -1;
        st->ArmDirty = true;
      }
      bool genommen = false;
      if (st->BlockID.empty()) {
        st->BlockID = p.block;
        st->PosCm = p.hatPos ? p.posCm : 0;
        st->PosCmTs = now;
        genommen = true;
      }
      if (st->ForwardEnd < 0 && p.fwd >= 0) {
        st->ForwardEnd = p.fwd;
        genommen = true;
      }
      if (genommen) {
        s_.logf("Follower: Anker geseedet — %s: %s @ %.1f cm, Nase %d (aus dem persistierten "
                "Placement).",
                zugImLog(s_, train), blockImLog(s_, st->BlockID), st->PosCm, st->ForwardEnd);
        const int64_t adresse = s_.fahrauftraege().followerLeadAddr(train);
        auto lok = lauf.locoSt.find(adresse);
        const bool rueck = lok != lauf.locoSt.end() && lok->second.Dir < 0;
        richtungSonde(s_, train, "Start",
                      base::sprintf("gespeicherter Stand: %s, Ausfahrt %s, Lok %s",
                                    blockLabel(s_, st->BlockID),
                                    endeText(lauf.topo, st->BlockID, st->ForwardEnd,
                                             [this](const std::string& b) {
                                               return blockLabel(s_, b);
                                             }),
                                    rueck ? "rückwärts" : "vorwärts"));
      }
    }
  }
  // 9.
  if (a.Wachhund && a.Wachhund->Block != st->BlockID) a.Wachhund.reset();
  if (a.Wachhund && a.Wachhund->Aus) return;
  // 10.
  if (st->ForwardEnd < 0) {
    warten(train, a, std::string(automatik::kRichtungUnbekannt), now);
    return nochmal();
  }
  // 11.
  if (nachbarn.pfeilTor && !nachbarn.pfeilTor(train, a, *st, lauf.topo, now)) return;
  const bool pfeil = a.Pfeil != nullptr;
  // 12.
  follower::heldRoute* held = nullptr;
  if (auto h = d->held.find(train); h != d->held.end()) held = h->second.get();
  if (a.Mode == "stellwerk" && held != nullptr && !held->angekommen) return;
  const auto wartenText = [this, &train](follower::autoState& s, const std::string& text) {
    warten(train, s, text, s_.clock().now());
  };
  if (autoKurzschlussTor(s_, train, &a, lauf.topo, st->BlockID, now, wartenText)) return;
  if (autoAuskunftTor(s_, train, &a, lauf.topo, st, lauf.orders, now)) return;
  const auto losfahren = [&]() {
    follower::followerGoMsg g;
    g.Train = train;
    return s_.follower().nachbarn.followerAnswerGo
               ? s_.follower().nachbarn.followerAnswerGo(lauf, g, [&lauf, train] {
                   auto it = lauf.trainSt.find(train);
                   return it == lauf.trainSt.end() ? nullptr : &it->second;
                 })
               : follower::followerDriveResult{};
  };
  const std::string label = blockLabel(s_, st->BlockID);
  // 13.–16.
  if (held != nullptr && liegtVoraus(*held, st->BlockID)) {
    if (held->angekommen) return wartetUnterDemZug(train, a, *held, *st, now);
    const follower::FollowerBlock* letzter = nullptr;
    if (!held->hops.empty())
      if (auto b = lauf.topo.find(held->hops.back().Block); b != lauf.topo.end()) letzter = &b->second;
    // Only an approach that got under way has failed: a route freshly booked over the tail
    // waits here for the train to turn before it starts.
    if (eichTourFuer(train) && letzter != nullptr && held->headHop >= 0) {
      const int64_t fern = 1 - held->hops.back().ToEnd;
      if (fern >= 0 && static_cast<size_t>(fern) < letzter->Ends.size() &&
          letzter->Ends[static_cast<size_t>(fern)].empty()) {
        if (nachbarn.eichMarkVisited) nachbarn.eichMarkVisited(letzter->ID);
        if (s_.follower().nachbarn.releaseHeldGanz) s_.follower().nachbarn.releaseHeldGanz(train);
        followerRoutesGeaendert(s_);
        s_.logf("AUTO: %s — Stumpf-Anfahrt %s abgebrochen (Störung), Block gilt als besucht; die "
                "Tour zieht weiter.",
                zugImLog(s_, train), blockImLog(s_, letzter->ID));
        return nochmal();
      }
    }
    // A tour train that rolled past the end of its route stands where nothing is booked for
    // it: waiting for that route would wait forever, so the tour gives it back and goes on.
    if (eichTourFuer(train) && !aufDerStrasse(*held, st->BlockID)) {
      const std::string ende = held->endBlock();
      if (s_.follower().nachbarn.releaseHeldGanz) s_.follower().nachbarn.releaseHeldGanz(train);
      followerRoutesGeaendert(s_);
      s_.logf(
          "AUTO: %s — über das Straßen-Ende %s hinaus nach %s gerollt; die Tour gibt die "
          "Straße zurück und zieht von dort weiter.",
          zugImLog(s_, train), blockImLog(s_, ende), blockImLog(s_, st->BlockID));
      return nochmal();
    }
    const fs::endeWahl aus = fs::routeExitEnd(lauf.topo, held, st->BlockID);
    if (!aus.ok || aus.ende == st->ForwardEnd) {
      if (fs::remainingOnRouteCm(lauf.topo, held, st->BlockID, st->ForwardEnd, st->PosCm).ok &&
          losfahren().OK) {
        warten(train, a, "", now);
        a.Pfeil.reset();
        return;
      }
      const std::string text(automatik::kStattUmbuchen);
      if (a.WaitWhy != text)
        s_.logf("AUTO: %s — %s. Straße endet in %s, der Zug steht in %s.", zugImLog(s_, train),
                text, blockImLog(s_, held->endBlock()), blockImLog(s_, st->BlockID));
      wartenU(train, a, text, stattUmbuchenUrsache(held, lauf.orders), now);
      return nochmal();
    }
    if (pfeil) {
      if (nachbarn.pfeilAbbrechen)
        nachbarn.pfeilAbbrechen(train, a,
                                "Die gebuchte Fahrstraße verlässt den Block gegen die Pfeilrichtung "
                                "— der Zug fährt nicht los: erst ✋ freigeben, dann den Pfeil neu "
                                "wählen",
                                now);
      return;
    }
    if (auto_.trainMayReverse(train)) {
      if (!auto_.wendeVollziehen(train, *st, a,
                                 base::sprintf("gebuchte Straße verlässt %s über das Heck", label),
                                 lauf.locoSt, now))
        nochmal();
      return;
    }
    if (s_.follower().nachbarn.releaseHeldGanz) s_.follower().nachbarn.releaseHeldGanz(train);
    followerRoutesGeaendert(s_);
    warten(train, a, "", now);
    s_.logf("AUTO: %s — gebuchte Straße verlässt %s über das andere Ende (Nase %d, Straße %d) und "
            "der Zug darf nicht rückwärts: Straße gelöst, neues Ziel.",
            zugImLog(s_, train), blockImLog(s_, st->BlockID), st->ForwardEnd, aus.ende);
  }
  // 17.
  const std::shared_ptr<const automatik::stationMap> stationen = s_.bahnhoefe().stationsByBlock();
  if (!a.HomeRun) {
    if (const automatik::followerStation* bhf = stationAmBlock(*stationen, st->BlockID);
        bhf != nullptr && bhf->Mode == "stop") {
      const std::string text =
          base::sprintf("Bahnhof „%s“ steht auf Stop — Abfahrt gehalten", bhf->Name);
      if (a.WaitWhy != text)
        s_.logf("AUTO: %s — %s (Modus umstellen gibt ihn frei).", zugImLog(s_, train), text);
      wartenU(train, a, text,
              automatik::ursacheMit(
                  "", "bahnhof-stop",
                  satz::S("Bahnhof „{bahnhof}“ steht auf Stop — Abfahrt gehalten", "bahnhof",
                          bhf->Name)),
              now);
      return nochmal();
    }
  }
  // 18.–21. The choice: target, reason and its flags.
  std::string ziel;
  std::string grund;
  bool benannt = false;
  bool nachruecken = false;
  bool tourEnde = false;
  bool rueck = false;
  bool runde = false;
  const bool eichTour = eichTourFuer(train);
  const verfolgung::messUmgebung& mess = s_.follower().messHaken;
  const bool eich = mess.eichActiveFor && mess.eichActiveFor(train);
  const bool messfahrt = s_.kurven().messfahrtAktivFor && s_.kurven().messfahrtAktivFor(train);
  const fs::gleicheStation gleich = fs::sameStationWith(stationen);
  if (a.HomeRun) {
    const std::string heim = nachbarn.trainHomeBlock ? nachbarn.trainHomeBlock(train) : "";
    if (heim.empty()) {
      a.HomeRun = false;
    } else if (fs::followerChainSame(lauf.topo, st->BlockID, heim, gleich)) {
      if (nachbarn.parkAtHome) nachbarn.parkAtHome(train, a, st->BlockID, now);
      return;
    } else {
      ziel = heim;
      grund = "Heimfahrt 🏠";
    }
  }
  const bool kette = !a.Plan.empty();
  if (ziel.empty() && kette) {
    bool fertig = true;
    for (size_t schritt = 0; schritt <= a.Plan.size(); ++schritt) {
      if (a.PlanIdx >= 0 && a.PlanIdx < static_cast<int64_t>(a.Plan.size())) {
        const std::string& stopp = a.Plan[static_cast<size_t>(a.PlanIdx)];
        if (stopp != st->BlockID) {
          ziel = stopp;
          benannt = true;
          fertig = false;
          break;
        }
        s_.logf("AUTO: %s — Stopp %s bereits erreicht, uebersprungen.", zugImLog(s_, train),
                blockImLog(s_, stopp));
        ++a.PlanIdx;
        continue;
      }
      if (!a.PlanLoop) break;
      a.PlanIdx = 0;
      s_.logf("AUTO: %s — Wegpunkt-Kette durch, Rundlauf beginnt von vorn.", zugImLog(s_, train));
    }
    if (fertig) {
      a.On = false;
      a.Departed = false;
      a.Plan.clear();
      a.PlanIdx = 0;
      a.Rangier = false;
      a.WaitWhy.clear();
      s_.fahrmodi().followerBroadcastAutoMode(train, a.Mode, false, false, "", {});
      s_.logf("AUTO: %s — Wegpunkt-Kette abgearbeitet, Zug haelt.", zugImLog(s_, train));
      return;
    }
  }
  if (ziel.empty() && !kette && !eich && !messfahrt) {
    const nachrueckZiel n = sbhNachrueckZiel(train, st, lauf, raeumtBald, geduldAus);
    if (!n.vorn.empty()) {
      if (n.ziel.empty()) {
        wartenU(train, a, n.warte,
                automatik::ursacheMit("gelb", "sbh-nachruecken",
                                      satz::S("Rückt im Gleis nach, sobald {block} frei ist",
                                              "block", blockLabel(s_, n.vorn))),
                now);
        return nochmal();
      }
      ziel = n.ziel;
      grund = "rückt im Gleis nach (Schattenbahnhof)";
      nachruecken = true;
    }
  }
  if (ziel.empty() && !a.HomeRun && !kette && !messfahrt && a.TourDone >= 1 &&
      nachbarn.sbhDepotFor) {
    auto [depot, warum] = nachbarn.sbhDepotFor(train, pfeil, lauf);
    if (!depot.empty()) {
      ziel = depot;
      grund = "Fahrt zu Ende — " + warum;
      a.TourDone = 0;
      tourEnde = true;
    }
  }
  // 22.
  auto raeumt = std::make_shared<std::map<std::string, bool>>();
  for (const std::string& z : raeumtBald) (*raeumt)[z] = true;
  std::map<std::string, bool> geduld;
  for (const std::string& z : geduldAus) geduld[z] = true;
  fs::weltErgebnis we = followerWorldFor(s_, train, lauf.topo, lauf.trainSt, lauf.blockOcc,
                                         lauf.melderOcc, raeumt, geduld, lauf.kontakte.get());
  if (!we.placed) {
    warten(train, a, we.code.empty() ? "train-not-placed" : we.code, now);
    return nochmal();
  }
  // 23.
  if (ziel.empty() && !kette && !a.HomeRun && !tourEnde && !eichTour && !messfahrt && !pfeil) {
    auto [text, jetzt] = auto_.wendeAngebracht(train, st, a, true, lauf.topo, we.welt, we.req);
    if (jetzt && auto_.wendeVollziehen(train, *st, a, text, lauf.locoSt, now)) return;
  }
  // 24.–26.
  automatik::zielAbsage absage;
  if (!ziel.empty() || kette) {
    if (benannt)
      grund = base::sprintf("Wegpunkt %d von %d", a.PlanIdx + 1,
                            static_cast<int64_t>(a.Plan.size()));
  } else {
    auto [block, warum] = wahl.zielWahlStand(train, st, &a, st->ForwardEnd, lauf.topo, &absage,
                                             we.welt, we.req);
    if (!block.empty()) {
      ziel = block;
      grund = warum;
      ++a.TourDone;
    }
  }
  if (ziel.empty() && eichTour && !pfeil) {
    const std::string meiden = a.LastTarget == st->BlockID ? a.LastTarget : "";
    auto [block, warum] = wahl.autoPickTargetRoamAbs(train, st->BlockID, 1 - st->ForwardEnd,
                                                     meiden, lauf.topo, we.welt, we.req, &absage);
    if (block.empty()) {
      // Nothing reachable only for the moment (feedback still starting, traffic in the way) does
      // not finish the tour: it waits like any train without a target, up to its patience.
      if (const fs::zielVerworfen* vorbei = automatik::voruebergehendeAbsage(absage)) {
        follower::warteUrsache u;
        const std::string warum = keinZielUrsache(train, *st, lauf.topo, absage, lauf.orders,
                                                  keinZielSuche{&we.req, &we.welt, &u});
        if (warum == automatik::kKeinZielVorwaerts && !geduldAus.contains(train)) {
          if (a.WaitWhy != warum)
            s_.logf(
                "AUTO: %s — Eich-Tour wartet: %s gerade gesperrt (%s), neuer Versuch in "
                "%.1f s.",
                zugImLog(s_, train), blockImLog(s_, vorbei->Block), vorbei->Mitschrieb, 4.0);
          wartenU(train, a, warum, u, now);
          return nochmal();
        }
      }
      if (nachbarn.eichTourComplete) nachbarn.eichTourComplete(train, lauf.topo);
      a.On = false;
      a.Departed = false;
      a.WaitWhy.clear();
      s_.fahrmodi().followerBroadcastAutoMode(train, a.Mode, false, false, "", {});
      return;
    }
    ziel = block;
    grund = warum;
    rueck = true;
  }
  if (ziel.empty() && !pfeil && auto_.trainMayReverse(train)) {
    auto [block, warum] = wahl.zielWahlStand(train, st, &a, 1 - st->ForwardEnd, lauf.topo,
                                             &absage, we.welt, we.req);
    if (!block.empty()) {
      ziel = block;
      grund = warum;
      rueck = true;
    }
  }
  // 27.
  {
    fs::autoKontext k;
    k.st = &a;
    k.depot = tourEnde;
    k.karte = &lauf.topo;
    k.w = &we.welt;
    k.req = we.req;
    auto_.letzteWahlAnschliessen(k, train, st, tourEnde);
    if (wahl.eichTourWants) k.eichTourWants = wahl.eichTourWants;
    k.log = [this](const std::string& z) { s_.logf("%s", z); };
    k.zugImLog = [this](const std::string& z) { return zugImLog(s_, z); };
    k.blockImLog = [this](const std::string& b) { return blockImLog(s_, b); };
    const fs::letzteWahl lw = fs::autoLetzteWahl(d, ziel, grund, rueck, train, st, k);
    ziel = lw.target;
    grund = lw.reason;
    rueck = lw.found;
    runde = lw.schleife;
  }
  // 28.
  if (ziel.empty()) {
    if (nachbarn.vorrangAusZielwahl) nachbarn.vorrangAusZielwahl(train, absage);
    if (pfeil) {
      if (nachbarn.pfeilKeinZiel) nachbarn.pfeilKeinZiel(train, a, *st, absage, lauf, we.welt, now);
      return nochmal();
    }
    auto [text, jetzt] = auto_.wendeAngebracht(train, st, a, false, lauf.topo, we.welt, we.req);
    if (jetzt && auto_.wendeVollziehen(train, *st, a, text, lauf.locoSt, now)) return;
    follower::warteUrsache u;
    const std::string warum = keinZielUrsache(train, *st, lauf.topo, absage, lauf.orders,
                                              keinZielSuche{&we.req, &we.welt, &u});
    wartenU(train, a, warum, u, now);
    return nochmal();
  }
  // 29.
  const bool frei = !eichTour && !messfahrt;
  if (!benannt && !a.HomeRun && !tourEnde && !nachruecken && !runde && frei) {
    const std::string vor = auto_.autoPullTargetToStation(train, ziel, lauf.topo, lauf.trainSt,
                                                          lauf.blockOcc, lauf.melderOcc);
    if (!vor.empty() && vor != ziel) {
      s_.logf("AUTO: %s — Ziel von %s auf %s vorgezogen: Bahnsteig liegt auf dem Weg.",
              zugImLog(s_, train), blockImLog(s_, ziel), blockImLog(s_, vor));
      ziel = vor;
    }
  }
  // 30.
  if (!(benannt && !a.HomeRun) && !tourEnde && !runde && frei) {
    const std::string tief = fs::chainDeepenFor(d, lauf.topo, train, st->BlockID, ziel,
                                                lauf.blockOcc, we.welt, we.req, gleich);
    if (!tief.empty() && tief != ziel) {
      s_.logf("AUTO: %s — Ziel von %s auf %s vertieft: gleiches Gleis, vorderstes freies Glied.",
              zugImLog(s_, train), blockImLog(s_, ziel), blockImLog(s_, tief));
      ziel = tief;
    }
  }
  // The tour passes through the block it still has to measure and stops one block beyond. A
  // block it can only stop in is visited once and then given up, so the tour cannot return to
  // it for ever.
  std::string tourZiel;
  bool nurBesuch = false;
  if (eichTour && !pfeil && !a.Rangier) {
    fs::routeRequest q = we.req;
    q.noReverseStart = !rueck;
    q.zielMussRaus = false;
    const eichDurchfahrt durch = eichTourDurchfahrt(*d, lauf.topo, we.welt, q, ziel);
    if (!durch.hinter.empty()) {
      grund = base::sprintf(
          "Eich-Tour: Block %s braucht noch Messung/RC — fährt hindurch, "
          "Halt erst dahinter",
          ziel);
      tourZiel = std::exchange(ziel, durch.hinter);
    } else {
      nurBesuch = !durch.sackgasse;
    }
  }
  // 31.
  if (rueck && !grund.starts_with("zurück ins Stumpfgleis"))
    grund += " — ACHTUNG: das Ziel liegt HINTER dem Zug, er wendet dafür";
  if (!grund.empty() && ziel != a.LastLogTarget) {
    a.LastLogTarget = ziel;
    s_.logf("AUTO: %s — Ziel %s gewählt: %s.", zugImLog(s_, train), blockImLog(s_, ziel), grund);
    auto_.zielInsLogbuch(train, ziel, grund);
  }
  // 32.
  follower::followerBookMsg m;
  m.Train = train;
  m.To = ziel;
  m.Runde = runde;
  m.Rangier = benannt && a.Rangier;
  m.WendetAmZiel = a.Rangier && a.PlanIdx + 1 < static_cast<int64_t>(a.Plan.size());
  m.NurVorwaerts = pfeil ? true : a.Rangier ? false : !rueck;
  m.ZielMussRaus = !(benannt || a.HomeRun || tourEnde || nachruecken) && !eichTour;
  m.ZielBenannt = benannt;
  for (const std::string& z : raeumtBald) m.raeumt[z] = true;
  follower::followerBookResult r;
  if (s_.follower().nachbarn.followerAnswerBook) {
    r = s_.follower().nachbarn.followerAnswerBook(lauf, m);
  } else {
    r.Reason = "dispatcher-nil";
  }
  if (!r.OK && !tourZiel.empty() && s_.follower().nachbarn.followerAnswerBook) {
    s_.logf("AUTO: %s — Durchfahrt bis %s nicht buchbar (%s), bucht nur %s.", zugImLog(s_, train),
            blockImLog(s_, ziel), r.Reason, blockImLog(s_, tourZiel));
    ziel = m.To = tourZiel;
    r = s_.follower().nachbarn.followerAnswerBook(lauf, m);
  }
  // 33.
  if (!r.OK) {
    s_.logf("AUTO: %s — Ziel %s nicht buchbar (%s), nächster Versuch in %.1f s.",
            zugImLog(s_, train), blockImLog(s_, ziel), r.Reason, 4.0);
    if (eichTour && nachbarn.eichTourSkipBlock) nachbarn.eichTourSkipBlock(ziel, r.Reason);
    wartenU(train, a, r.Reason, buchUrsache(s_, lauf.orders, r, we.welt), now);
    return nochmal();
  }
  // 34.
  if (nurBesuch && nachbarn.eichTourSkipBlock)
    nachbarn.eichTourSkipBlock(ziel, "kein Weg hindurch, nur besucht");
  a.Pfeil.reset();
  if (runde) {
    d->schleifeZurueck[train] = ziel;
  } else {
    d->schleifeZurueck.erase(train);
  }
  a.LastTarget = ziel;
  a.HeimkehrHeimat =
      tourEnde && nachbarn.trainHomeBlock && nachbarn.trainHomeBlock(train) == ziel;
  if (benannt && !r.Stopps.empty() && nachbarn.saegeKetteUebernehmen)
    nachbarn.saegeKetteUebernehmen(train, a, r.Stopps);
  held = nullptr;
  if (auto h = d->held.find(train); h != d->held.end()) held = h->second.get();
  if (held != nullptr) {
    for (size_t i = 0; i < r.Hops.size(); ++i) {
      const int64_t idx = r.Vorlauf + static_cast<int64_t>(i);
      std::vector<follower::FollowerVia> stellen;
      for (const follower::FollowerVia& v : r.Hops[i].Via)
        if (!v.Hand && !v.Spring) stellen.push_back(v);
      if (stellen.empty()) {
        if (idx == held->confirmedTo + 1) held->confirmedTo = idx;
        continue;
      }
      if (!s_.weichen().enqueueSwitchJob(train, idx + held->trimmed, held->gen, stellen)) {
        s_.logf("AUTO: %s — Switch-Kanal voll, Start-Fenster wird beim nächsten Tick verlängert.",
                zugImLog(s_, train));
        break;
      }
    }
  }
  // 35.
  if (!pfeil && held != nullptr && auto_.trainMayReverse(train) &&
      liegtVoraus(*held, st->BlockID)) {
    const fs::endeWahl aus = fs::routeExitEnd(lauf.topo, held, st->BlockID);
    if (aus.ok && aus.ende == 1 - st->ForwardEnd) {
      if (!auto_.wendeVollziehen(
              train, *st, a,
              base::sprintf("frisch gebuchte Straße verlässt %s über das Heck", label),
              lauf.locoSt, now))
        nochmal();
      return;
    }
  }
  // 36.
  if (a.Mode == "stellwerk") {
    a.WendeWurf.clear();
    a.WendeAb.clear();
    warten(train, a, "", now);
    if (grund.empty())
      s_.logf("STELLWERK: %s — Straße nach %s gelegt und gesichert; abgefahren wird mit dem "
              "Regler.",
              zugImLog(s_, train), blockImLog(s_, ziel));
    followerRoutesGeaendert(s_);
    return;
  }
  // 37.
  const follower::followerDriveResult g = losfahren();
  if (!g.OK) {
    s_.logf("AUTO: %s — Abfahrt nach %s abgelehnt (%s); Straße bleibt gebucht, Versuch in %.1f s.",
            zugImLog(s_, train), blockImLog(s_, ziel), g.Reason, 4.0);
    warten(train, a, g.Reason, now);
    return nochmal();
  }
  if (benannt) ++a.PlanIdx;
  a.WendeWurf.clear();
  a.WendeAb.clear();
  warten(train, a, "", now);
  s_.logf("AUTO: %s fährt → %s (selbst gewählt).", zugImLog(s_, train), blockImLog(s_, ziel));
  followerRoutesGeaendert(s_);
}

}  // namespace talvor::server
