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

// The pass's sets, made once before the trains are visited.
struct AutoBetrieb::dispatchMengen {
  const std::set<std::string>& geparkt;
  // The trains that clear their place soon, and those whose patience is over.
  const std::set<std::string>& raeumtBald;
  const std::set<std::string>& geduldAus;
};

// The train of one attempt and the engine's run state the attempt works on.
struct AutoBetrieb::dispatchZug {
  follower::followerLauf& lauf;
  const std::string& train;
  follower::autoState& a;
  const base::Time now;
  // Every "not now" of the attempt: the next try after the retry pause.
  void nochmal() { a.NextAt = now.add(kAutoNochmal); }
};

// The kind of run the train is on, asked once before the choice: each one turns rules of the
// choice and the booking on or off.
struct AutoBetrieb::fahrtArt {
  bool pfeil = false;      // a departure arrow is set
  bool kette = false;      // a waypoint chain is set
  bool eichTour = false;   // the calibration tour wants the train
  bool eich = false;       // a calibration run
  bool messfahrt = false;  // a measuring run
};

// The choice of where to go: the target, its reason and the flags that steer the booking.
struct AutoBetrieb::zielEntscheid {
  std::string ziel;
  std::string grund;
  bool benannt = false;      // a stop of the waypoint chain
  bool nachruecken = false;  // moving up in a storage track
  bool tourEnde = false;     // to the depot at the end of a tour
  bool rueck = false;        // the target lies behind the train
  bool runde = false;        // the loop back into the same block
  // The calibration tour's target that its route passes through to stop at `ziel` beyond it
  // (empty: none), and a target the tour only visits once.
  std::string tourZiel;
  bool nurBesuch = false;
};

void AutoBetrieb::maybeAutoDispatch(follower::followerLauf& lauf, base::Time now) {
  if (lauf.autoSt.empty() || !s_.dispatcher) return;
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
  schildLogbuch(lauf.autoSt);
  if (halt) return;
  const std::set<std::string> raeumt =
      automatik::raeumtBaldKarte(lauf.autoSt, lauf.orders, geparkt);
  const std::set<std::string> geduld =
      automatik::geduldAusKarte(lauf.autoSt, lauf.safety ? &*lauf.safety : nullptr, now);
  const dispatchMengen m{geparkt, raeumt, geduld};
  std::vector<std::string> zuege;
  for (const auto& [train, a] : lauf.autoSt) zuege.push_back(train);
  for (const std::string& train : zuege) {
    auto it = lauf.autoSt.find(train);
    if (it == lauf.autoSt.end()) continue;
    dispatchZug z{lauf, train, it->second, now};
    versuch(m, z);
  }
}

void AutoBetrieb::versuch(const dispatchMengen& m, dispatchZug& z) {
  if (!faellig(z, m.geparkt)) return;
  aufenthaltVorbei(z.a);
  follower::followerTrainState* st = ankerAusPlacement(z);
  if (st == nullptr) return;
  if (wachhundHaelt(z.a, *st)) return;
  if (richtungUnbekannt(z, *st)) return;
  if (!pfeilLaesstFahren(z, *st)) return;
  const bool pfeil = z.a.Pfeil != nullptr;
  const follower::heldRoute* held = gehalteneStrasse(z.train);
  if (torHaelt(z, *st, held)) return;
  const std::string label = blockLabel(s_, st->BlockID);
  if (held != nullptr && liegtVoraus(*held, st->BlockID) &&
      !strasseVoraus(z, *st, *held, pfeil, label))
    return;
  const std::shared_ptr<const automatik::stationMap> stationen = s_.bahnhoefe().stationsByBlock();
  if (bahnhofHaelt(z, *st, *stationen)) return;

  // Where to go.
  const fahrtArt art = artDerFahrt(z.train, pfeil, !z.a.Plan.empty());
  const fs::gleicheStation gleich = fs::sameStationWith(stationen);
  zielEntscheid w;
  if (!heimfahrt(z, *st, gleich, w)) return;
  if (!wegpunktKette(z, *st, art, w)) return;
  if (!sbhNachruecken(z, *st, m, art, w)) return;
  tourEndeImDepot(z, art, w);
  const fs::weltErgebnis we = dispatchWelt(z, m);
  if (!we.placed) return;
  if (wendeVorDerSuche(z, *st, art, w, we)) return;
  // One record of refused targets serves every search of this attempt.
  automatik::zielAbsage absage;
  zielSuche(z, *st, art, w, absage, we);
  if (!eichTourZiel(z, *st, m, art, w, absage, we)) return;
  rueckwaertsZiel(z, *st, art, w, absage, we);
  letzteWahl(z, *st, w, we);
  if (w.ziel.empty()) return keinZiel(z, *st, art, absage, we);
  zielVorziehen(z, art, w);
  zielVertiefen(z, *st, art, w, we, gleich);
  eichTourDurchfahren(z, art, w, we);
  zielBegruenden(z, w);

  // Booking and departure.
  const follower::followerBookResult r = buchen(z, m, art, w);
  if (!r.OK) return buchungAbgelehnt(z, art, w, r, we);
  buchungUebernehmen(z, w, r);
  follower::heldRoute* gebucht = gehalteneStrasse(z.train);
  startFenster(z.train, gebucht, r);
  if (frischUeberDasHeck(z, *st, gebucht, pfeil, label)) return;
  if (stellwerkGelegt(z, w)) return;
  abfahren(z, w);
}

// The train takes part in this pass: on, sent off, without a drive order, not parked and due.
// A train that is not both on and sent off loses its departure arrow.
bool AutoBetrieb::faellig(dispatchZug& z, const std::set<std::string>& geparkt) {
  follower::autoState& a = z.a;
  if (!a.On || !a.Departed) a.Pfeil.reset();
  return a.On && a.Departed && !z.lauf.orders.contains(z.train) && !geparkt.contains(z.train) &&
         !a.NextAt.after(z.now);
}

void AutoBetrieb::aufenthaltVorbei(follower::autoState& a) {
  a.DwellTotalS = 0;
  a.DwellBhf.clear();
}

// The train's tracking state, with what it lacks (block, front end) taken from the stored
// placement; null when there is neither a block nor a placement (the train tries again later).
follower::followerTrainState* AutoBetrieb::ankerAusPlacement(dispatchZug& z) {
  follower::followerLauf& lauf = z.lauf;
  follower::followerTrainState* st = nullptr;
  if (auto it = lauf.trainSt.find(z.train); it != lauf.trainSt.end()) st = &it->second;
  if (st != nullptr && !st->BlockID.empty() && st->ForwardEnd >= 0) return st;
  const FollowerNachbarn& fn = s_.follower().nachbarn;
  const platzSaat p =
      fn.followerPlacementSeedVoll ? fn.followerPlacementSeedVoll(z.train) : platzSaat{};
  if (!p.gefunden && (st == nullptr || st->BlockID.empty())) {
    z.nochmal();
    return nullptr;
  }
  if (!p.gefunden) return st;
  if (st == nullptr) {
    st = &lauf.trainSt[z.train];
    st->ForwardEnd = -1;
    st->ArmDirty = true;
  }
  bool genommen = false;
  if (st->BlockID.empty()) {
    st->BlockID = p.block;
    st->PosCm = p.hatPos ? p.posCm : 0;
    st->PosCmTs = z.now;
    genommen = true;
  }
  if (st->ForwardEnd < 0 && p.fwd >= 0) {
    st->ForwardEnd = p.fwd;
    genommen = true;
  }
  if (genommen) ankerGeseedetMelden(z, *st);
  return st;
}

void AutoBetrieb::ankerGeseedetMelden(dispatchZug& z, const follower::followerTrainState& st) {
  s_.logf(
      "Follower: Anker geseedet — %s: %s @ %.1f cm, Nase %d (aus dem persistierten "
      "Placement).",
      zugImLog(s_, z.train), blockImLog(s_, st.BlockID), st.PosCm, st.ForwardEnd);
  const int64_t adresse = s_.fahrauftraege().followerLeadAddr(z.train);
  auto lok = z.lauf.locoSt.find(adresse);
  const bool rueck = lok != z.lauf.locoSt.end() && lok->second.Dir < 0;
  richtungSonde(
      s_, z.train, "Start",
      base::sprintf("gespeicherter Stand: %s, Ausfahrt %s, Lok %s", blockLabel(s_, st.BlockID),
                    endeText(z.lauf.topo, st.BlockID, st.ForwardEnd,
                             [this](const std::string& b) { return blockLabel(s_, b); }),
                    rueck ? "rückwärts" : "vorwärts"));
}

// A watchdog halt holds the train while it stands in the block where it was set.
bool AutoBetrieb::wachhundHaelt(follower::autoState& a, const follower::followerTrainState& st) {
  if (a.Wachhund && a.Wachhund->Block != st.BlockID) a.Wachhund.reset();
  return a.Wachhund && a.Wachhund->Aus;
}

bool AutoBetrieb::richtungUnbekannt(dispatchZug& z, const follower::followerTrainState& st) {
  if (st.ForwardEnd >= 0) return false;
  warten(z.train, z.a, std::string(automatik::kRichtungUnbekannt), z.now);
  z.nochmal();
  return true;
}

// The departure arrow's gate: false while it waits for the arrow's direction.
bool AutoBetrieb::pfeilLaesstFahren(dispatchZug& z, const follower::followerTrainState& st) {
  return !nachbarn.pfeilTor || nachbarn.pfeilTor(z.train, z.a, st, z.lauf.topo, z.now);
}

follower::heldRoute* AutoBetrieb::gehalteneStrasse(const std::string& train) {
  const fs::dispatcher& d = *s_.dispatcher;
  auto h = d.held.find(train);
  return h == d.held.end() ? nullptr : h->second.get();
}

bool AutoBetrieb::eichTourFuer(const std::string& train) {
  Zielwahl& wahl = s_.automatik().zielwahl();
  return wahl.eichTourWants && wahl.eichTourWants(train);
}

// The gates that hold the train this tick: an operator still driving its "stellwerk" route, no
// power in its section, missing sensor reports. The last two set their own wait reason.
bool AutoBetrieb::torHaelt(dispatchZug& z, const follower::followerTrainState& st,
                           const follower::heldRoute* held) {
  if (z.a.Mode == "stellwerk" && held != nullptr && !held->angekommen) return true;
  const std::string& train = z.train;
  const auto wartenText = [this, &train](follower::autoState& s, const std::string& text) {
    warten(train, s, text, s_.clock().now());
  };
  if (autoKurzschlussTor(s_, train, &z.a, z.lauf.topo, st.BlockID, z.now, wartenText)) return true;
  return autoAuskunftTor(s_, train, &z.a, z.lauf.topo, &st, z.lauf.orders, z.now);
}

// The route the train holds still lies ahead: it is restarted, given up, or the train reverses
// for it. True only when the route was released and the train goes on to a new target.
bool AutoBetrieb::strasseVoraus(dispatchZug& z, const follower::followerTrainState& st,
                                const follower::heldRoute& held, bool pfeil,
                                const std::string& label) {
  if (held.angekommen) {
    wartetUnterDemZug(z.train, z.a, held, st, z.now);
    return false;
  }
  if (eichStumpfAbgebrochen(z, held) || eichUeberDasEndeGerollt(z, st, held)) return false;
  const fs::endeWahl aus = fs::routeExitEnd(z.lauf.topo, &held, st.BlockID);
  if (!aus.ok || aus.ende == st.ForwardEnd) {
    strasseVornNehmen(z, st, held);
    return false;
  }
  return strasseUeberDasHeck(z, st, aus.ende, pfeil, label);
}

// Only an approach that got under way has failed: a route freshly booked over the tail waits
// here for the train to turn before it starts.
bool AutoBetrieb::eichStumpfAbgebrochen(dispatchZug& z, const follower::heldRoute& held) {
  const follower::FollowerBlock* letzter = nullptr;
  if (!held.hops.empty())
    if (auto b = z.lauf.topo.find(held.hops.back().Block); b != z.lauf.topo.end())
      letzter = &b->second;
  if (!eichTourFuer(z.train) || letzter == nullptr || held.headHop < 0) return false;
  const int64_t fern = 1 - held.hops.back().ToEnd;
  if (fern < 0 || static_cast<size_t>(fern) >= letzter->Ends.size() ||
      !letzter->Ends[static_cast<size_t>(fern)].empty())
    return false;
  if (nachbarn.eichMarkVisited) nachbarn.eichMarkVisited(letzter->ID);
  if (s_.follower().nachbarn.releaseHeldGanz) s_.follower().nachbarn.releaseHeldGanz(z.train);
  followerRoutesGeaendert(s_);
  s_.logf(
      "AUTO: %s — Stumpf-Anfahrt %s abgebrochen (Störung), Block gilt als besucht; die "
      "Tour zieht weiter.",
      zugImLog(s_, z.train), blockImLog(s_, letzter->ID));
  z.nochmal();
  return true;
}

// A tour train that rolled past the end of its route stands where nothing is booked for it:
// waiting for that route would wait forever, so the tour gives it back and goes on.
bool AutoBetrieb::eichUeberDasEndeGerollt(dispatchZug& z, const follower::followerTrainState& st,
                                          const follower::heldRoute& held) {
  if (!eichTourFuer(z.train) || aufDerStrasse(held, st.BlockID)) return false;
  const std::string ende = held.endBlock();
  if (s_.follower().nachbarn.releaseHeldGanz) s_.follower().nachbarn.releaseHeldGanz(z.train);
  followerRoutesGeaendert(s_);
  s_.logf(
      "AUTO: %s — über das Straßen-Ende %s hinaus nach %s gerollt; die Tour gibt die "
      "Straße zurück und zieht von dort weiter.",
      zugImLog(s_, z.train), blockImLog(s_, ende), blockImLog(s_, st.BlockID));
  z.nochmal();
  return true;
}

// The route leaves over the train's front end (or the end is unknown): the train restarts on it
// when it stands on it, else it waits instead of booking anew.
void AutoBetrieb::strasseVornNehmen(dispatchZug& z, const follower::followerTrainState& st,
                                    const follower::heldRoute& held) {
  if (fs::remainingOnRouteCm(z.lauf.topo, &held, st.BlockID, st.ForwardEnd, st.PosCm).ok &&
      losfahren(z.lauf, z.train).OK) {
    warten(z.train, z.a, "", z.now);
    z.a.Pfeil.reset();
    return;
  }
  const std::string text(automatik::kStattUmbuchen);
  if (z.a.WaitWhy != text)
    s_.logf("AUTO: %s — %s. Straße endet in %s, der Zug steht in %s.", zugImLog(s_, z.train), text,
            blockImLog(s_, held.endBlock()), blockImLog(s_, st.BlockID));
  wartenU(z.train, z.a, text, stattUmbuchenUrsache(&held, z.lauf.orders), z.now);
  z.nochmal();
}

// The route leaves over the train's tail: the arrow's refusal, a reversal, or the route given
// up (true: the train goes on to a new target in the same attempt).
bool AutoBetrieb::strasseUeberDasHeck(dispatchZug& z, const follower::followerTrainState& st,
                                      int64_t strassenEnde, bool pfeil, const std::string& label) {
  if (pfeil) {
    if (nachbarn.pfeilAbbrechen)
      nachbarn.pfeilAbbrechen(z.train, z.a,
                              "Die gebuchte Fahrstraße verlässt den Block gegen die Pfeilrichtung "
                              "— der Zug fährt nicht los: erst ✋ freigeben, dann den Pfeil neu "
                              "wählen",
                              z.now);
    return false;
  }
  Automatik& auto_ = s_.automatik();
  if (auto_.trainMayReverse(z.train)) {
    if (!auto_.wendeVollziehen(z.train, st, z.a,
                               base::sprintf("gebuchte Straße verlässt %s über das Heck", label),
                               z.lauf.locoSt, z.now))
      z.nochmal();
    return false;
  }
  if (s_.follower().nachbarn.releaseHeldGanz) s_.follower().nachbarn.releaseHeldGanz(z.train);
  followerRoutesGeaendert(s_);
  warten(z.train, z.a, "", z.now);
  s_.logf(
      "AUTO: %s — gebuchte Straße verlässt %s über das andere Ende (Nase %d, Straße %d) und "
      "der Zug darf nicht rückwärts: Straße gelöst, neues Ziel.",
      zugImLog(s_, z.train), blockImLog(s_, st.BlockID), st.ForwardEnd, strassenEnde);
  return true;
}

follower::followerDriveResult AutoBetrieb::losfahren(follower::followerLauf& lauf,
                                                     const std::string& train) {
  follower::followerGoMsg g;
  g.Train = train;
  const FollowerNachbarn& fn = s_.follower().nachbarn;
  return fn.followerAnswerGo
             ? fn.followerAnswerGo(lauf, g,
                                   [&lauf, train] {
                                     auto it = lauf.trainSt.find(train);
                                     return it == lauf.trainSt.end() ? nullptr : &it->second;
                                   })
             : follower::followerDriveResult{};
}

// Unless on a home run, a station on "stop" holds the departure.
bool AutoBetrieb::bahnhofHaelt(dispatchZug& z, const follower::followerTrainState& st,
                               const automatik::stationMap& stationen) {
  if (z.a.HomeRun) return false;
  const automatik::followerStation* bhf = stationAmBlock(stationen, st.BlockID);
  if (bhf == nullptr || bhf->Mode != "stop") return false;
  const std::string text =
      base::sprintf("Bahnhof „%s“ steht auf Stop — Abfahrt gehalten", bhf->Name);
  if (z.a.WaitWhy != text)
    s_.logf("AUTO: %s — %s (Modus umstellen gibt ihn frei).", zugImLog(s_, z.train), text);
  wartenU(z.train, z.a, text,
          automatik::ursacheMit("", "bahnhof-stop",
                                satz::S("Bahnhof „{bahnhof}“ steht auf Stop — Abfahrt gehalten",
                                        "bahnhof", bhf->Name)),
          z.now);
  z.nochmal();
  return true;
}

AutoBetrieb::fahrtArt AutoBetrieb::artDerFahrt(const std::string& train, bool pfeil, bool kette) {
  fahrtArt art;
  art.pfeil = pfeil;
  art.kette = kette;
  art.eichTour = eichTourFuer(train);
  const verfolgung::messUmgebung& mess = s_.follower().messHaken;
  art.eich = mess.eichActiveFor && mess.eichActiveFor(train);
  art.messfahrt = s_.kurven().messfahrtAktivFor && s_.kurven().messfahrtAktivFor(train);
  return art;
}

// The home run: the home block is the target, or the train parks where it stands (false).
bool AutoBetrieb::heimfahrt(dispatchZug& z, const follower::followerTrainState& st,
                            const fs::gleicheStation& gleich, zielEntscheid& w) {
  if (!z.a.HomeRun) return true;
  const std::string heim = nachbarn.trainHomeBlock ? nachbarn.trainHomeBlock(z.train) : "";
  if (heim.empty()) {
    z.a.HomeRun = false;
  } else if (fs::followerChainSame(z.lauf.topo, st.BlockID, heim, gleich)) {
    if (nachbarn.parkAtHome) nachbarn.parkAtHome(z.train, z.a, st.BlockID, z.now);
    return false;
  } else {
    w.ziel = heim;
    w.grund = "Heimfahrt 🏠";
  }
  return true;
}

// The waypoint chain's next stop that is not the train's block; a chain worked through switches
// the train off (false).
bool AutoBetrieb::wegpunktKette(dispatchZug& z, const follower::followerTrainState& st,
                                const fahrtArt& art, zielEntscheid& w) {
  if (!w.ziel.empty() || !art.kette) return true;
  follower::autoState& a = z.a;
  for (size_t schritt = 0; schritt <= a.Plan.size(); ++schritt) {
    if (a.PlanIdx >= 0 && a.PlanIdx < static_cast<int64_t>(a.Plan.size())) {
      const std::string& stopp = a.Plan[static_cast<size_t>(a.PlanIdx)];
      if (stopp != st.BlockID) {
        w.ziel = stopp;
        w.benannt = true;
        return true;
      }
      s_.logf("AUTO: %s — Stopp %s bereits erreicht, uebersprungen.", zugImLog(s_, z.train),
              blockImLog(s_, stopp));
      ++a.PlanIdx;
      continue;
    }
    if (!a.PlanLoop) break;
    a.PlanIdx = 0;
    s_.logf("AUTO: %s — Wegpunkt-Kette durch, Rundlauf beginnt von vorn.", zugImLog(s_, z.train));
  }
  a.On = false;
  a.Departed = false;
  a.Plan.clear();
  a.PlanIdx = 0;
  a.Rangier = false;
  a.WaitWhy.clear();
  s_.fahrmodi().followerBroadcastAutoMode(z.train, a.Mode, false, false, "", {});
  s_.logf("AUTO: %s — Wegpunkt-Kette abgearbeitet, Zug haelt.", zugImLog(s_, z.train));
  return false;
}

// Moving up in a storage track: the free member ahead is the target, or the train waits for it
// (false).
bool AutoBetrieb::sbhNachruecken(dispatchZug& z, const follower::followerTrainState& st,
                                 const dispatchMengen& m, const fahrtArt& art, zielEntscheid& w) {
  if (!w.ziel.empty() || art.kette || art.eich || art.messfahrt) return true;
  const nachrueckZiel n = sbhNachrueckZiel(z.train, &st, z.lauf, m.raeumtBald, m.geduldAus);
  if (n.vorn.empty()) return true;
  if (n.ziel.empty()) {
    wartenU(z.train, z.a, n.warte,
            automatik::ursacheMit("gelb", "sbh-nachruecken",
                                  satz::S("Rückt im Gleis nach, sobald {block} frei ist", "block",
                                          blockLabel(s_, n.vorn))),
            z.now);
    z.nochmal();
    return false;
  }
  w.ziel = n.ziel;
  w.grund = "rückt im Gleis nach (Schattenbahnhof)";
  w.nachruecken = true;
  return true;
}

// After a tour the train may go to its depot in a shadow station.
void AutoBetrieb::tourEndeImDepot(dispatchZug& z, const fahrtArt& art, zielEntscheid& w) {
  if (!w.ziel.empty() || z.a.HomeRun || art.kette || art.messfahrt || z.a.TourDone < 1 ||
      !nachbarn.sbhDepotFor)
    return;
  auto [depot, warum] = nachbarn.sbhDepotFor(z.train, art.pfeil, z.lauf);
  if (depot.empty()) return;
  w.ziel = depot;
  w.grund = "Fahrt zu Ende — " + warum;
  z.a.TourDone = 0;
  w.tourEnde = true;
}

// The dispatch snapshot with the pass's sets; without it the train waits with its reason.
fs::weltErgebnis AutoBetrieb::dispatchWelt(dispatchZug& z, const dispatchMengen& m) {
  auto raeumt = std::make_shared<std::map<std::string, bool>>();
  for (const std::string& t : m.raeumtBald) (*raeumt)[t] = true;
  std::map<std::string, bool> geduld;
  for (const std::string& t : m.geduldAus) geduld[t] = true;
  follower::followerLauf& lauf = z.lauf;
  fs::weltErgebnis we = followerWorldFor(s_, z.train, lauf.topo, lauf.trainSt, lauf.blockOcc,
                                         lauf.melderOcc, raeumt, geduld, lauf.kontakte.get());
  if (!we.placed) {
    warten(z.train, z.a, we.code.empty() ? "train-not-placed" : we.code, z.now);
    z.nochmal();
  }
  return we;
}

// A drawn reversal before any target is sought (true: the train reverses).
bool AutoBetrieb::wendeVorDerSuche(dispatchZug& z, const follower::followerTrainState& st,
                                   const fahrtArt& art, const zielEntscheid& w,
                                   const fs::weltErgebnis& we) {
  if (!w.ziel.empty() || art.kette || z.a.HomeRun || w.tourEnde || art.eichTour || art.messfahrt ||
      art.pfeil)
    return false;
  Automatik& auto_ = s_.automatik();
  auto [text, jetzt] = auto_.wendeAngebracht(z.train, &st, z.a, true, z.lauf.topo, we.welt, we.req);
  return jetzt && auto_.wendeVollziehen(z.train, st, z.a, text, z.lauf.locoSt, z.now);
}

// The reason of a named stop, or the station search ahead of the train.
void AutoBetrieb::zielSuche(dispatchZug& z, const follower::followerTrainState& st,
                            const fahrtArt& art, zielEntscheid& w, automatik::zielAbsage& absage,
                            const fs::weltErgebnis& we) {
  if (!w.ziel.empty() || art.kette) {
    if (w.benannt)
      w.grund = base::sprintf("Wegpunkt %d von %d", z.a.PlanIdx + 1,
                              static_cast<int64_t>(z.a.Plan.size()));
    return;
  }
  auto [block, warum] = s_.automatik().zielwahl().zielWahlStand(
      z.train, &st, &z.a, st.ForwardEnd, z.lauf.topo, &absage, we.welt, we.req);
  if (block.empty()) return;
  w.ziel = block;
  w.grund = warum;
  ++z.a.TourDone;
}

// The calibration tour roams from the other end of the block; with nothing to reach the tour
// is complete and the train switched off (false), unless it only waits for a moment.
bool AutoBetrieb::eichTourZiel(dispatchZug& z, const follower::followerTrainState& st,
                               const dispatchMengen& m, const fahrtArt& art, zielEntscheid& w,
                               automatik::zielAbsage& absage, const fs::weltErgebnis& we) {
  if (!w.ziel.empty() || !art.eichTour || art.pfeil) return true;
  const std::string meiden = z.a.LastTarget == st.BlockID ? z.a.LastTarget : "";
  auto [block, warum] = s_.automatik().zielwahl().autoPickTargetRoamAbs(
      z.train, st.BlockID, 1 - st.ForwardEnd, meiden, z.lauf.topo, we.welt, we.req, &absage);
  if (!block.empty()) {
    w.ziel = block;
    w.grund = warum;
    w.rueck = true;
    return true;
  }
  if (eichTourWartet(z, st, m, absage, we)) return false;
  if (nachbarn.eichTourComplete) nachbarn.eichTourComplete(z.train, z.lauf.topo);
  z.a.On = false;
  z.a.Departed = false;
  z.a.WaitWhy.clear();
  s_.fahrmodi().followerBroadcastAutoMode(z.train, z.a.Mode, false, false, "", {});
  return false;
}

// Nothing reachable only for the moment (feedback still starting, traffic in the way) does not
// finish the tour: it waits like any train without a target, up to its patience.
bool AutoBetrieb::eichTourWartet(dispatchZug& z, const follower::followerTrainState& st,
                                 const dispatchMengen& m, const automatik::zielAbsage& absage,
                                 const fs::weltErgebnis& we) {
  const fs::zielVerworfen* vorbei = automatik::voruebergehendeAbsage(absage);
  if (vorbei == nullptr) return false;
  follower::warteUrsache u;
  const std::string warum = keinZielUrsache(z.train, st, z.lauf.topo, absage, z.lauf.orders,
                                            keinZielSuche{&we.req, &we.welt, &u});
  if (warum != automatik::kKeinZielVorwaerts || m.geduldAus.contains(z.train)) return false;
  if (z.a.WaitWhy != warum)
    s_.logf(
        "AUTO: %s — Eich-Tour wartet: %s gerade gesperrt (%s), neuer Versuch in "
        "%.1f s.",
        zugImLog(s_, z.train), blockImLog(s_, vorbei->Block), vorbei->Mitschrieb, 4.0);
  wartenU(z.train, z.a, warum, u, z.now);
  z.nochmal();
  return true;
}

// A train that may reverse looks for a target behind it.
void AutoBetrieb::rueckwaertsZiel(dispatchZug& z, const follower::followerTrainState& st,
                                  const fahrtArt& art, zielEntscheid& w,
                                  automatik::zielAbsage& absage, const fs::weltErgebnis& we) {
  if (!w.ziel.empty() || art.pfeil || !s_.automatik().trainMayReverse(z.train)) return;
  auto [block, warum] = s_.automatik().zielwahl().zielWahlStand(
      z.train, &st, &z.a, 1 - st.ForwardEnd, z.lauf.topo, &absage, we.welt, we.req);
  if (block.empty()) return;
  w.ziel = block;
  w.grund = warum;
  w.rueck = true;
}

// The last choice: the stub target and the loop back into the same block.
void AutoBetrieb::letzteWahl(dispatchZug& z, const follower::followerTrainState& st,
                             zielEntscheid& w, const fs::weltErgebnis& we) {
  Automatik& auto_ = s_.automatik();
  Zielwahl& wahl = auto_.zielwahl();
  fs::autoKontext k;
  k.st = &z.a;
  k.depot = w.tourEnde;
  k.karte = &z.lauf.topo;
  k.w = &we.welt;
  k.req = we.req;
  auto_.letzteWahlAnschliessen(k, z.train, &st, w.tourEnde);
  if (wahl.eichTourWants) k.eichTourWants = wahl.eichTourWants;
  k.log = [this](const std::string& t) { s_.logf("%s", t); };
  k.zugImLog = [this](const std::string& t) { return zugImLog(s_, t); };
  k.blockImLog = [this](const std::string& b) { return blockImLog(s_, b); };
  const fs::letzteWahl lw =
      fs::autoLetzteWahl(s_.dispatcher.get(), w.ziel, w.grund, w.rueck, z.train, &st, k);
  w.ziel = lw.target;
  w.grund = lw.reason;
  w.rueck = lw.found;
  w.runde = lw.schleife;
}

// No target at all: priority wishes from the refusals, then the arrow's answer, a reversal, or
// the wait reason from the refusals.
void AutoBetrieb::keinZiel(dispatchZug& z, const follower::followerTrainState& st,
                           const fahrtArt& art, const automatik::zielAbsage& absage,
                           const fs::weltErgebnis& we) {
  if (nachbarn.vorrangAusZielwahl) nachbarn.vorrangAusZielwahl(z.train, absage);
  if (art.pfeil) {
    if (nachbarn.pfeilKeinZiel)
      nachbarn.pfeilKeinZiel(z.train, z.a, st, absage, z.lauf, we.welt, z.now);
    return z.nochmal();
  }
  Automatik& auto_ = s_.automatik();
  auto [text, jetzt] =
      auto_.wendeAngebracht(z.train, &st, z.a, false, z.lauf.topo, we.welt, we.req);
  if (jetzt && auto_.wendeVollziehen(z.train, st, z.a, text, z.lauf.locoSt, z.now)) return;
  follower::warteUrsache u;
  const std::string warum = keinZielUrsache(z.train, st, z.lauf.topo, absage, z.lauf.orders,
                                            keinZielSuche{&we.req, &we.welt, &u});
  wartenU(z.train, z.a, warum, u, z.now);
  z.nochmal();
}

// A station block on the way to a target of the train's own choice becomes the target.
void AutoBetrieb::zielVorziehen(dispatchZug& z, const fahrtArt& art, zielEntscheid& w) {
  if (w.benannt || z.a.HomeRun || w.tourEnde || w.nachruecken || w.runde || art.eichTour ||
      art.messfahrt)
    return;
  const follower::followerLauf& lauf = z.lauf;
  const std::string vor = s_.automatik().autoPullTargetToStation(
      z.train, w.ziel, lauf.topo, lauf.trainSt, lauf.blockOcc, lauf.melderOcc);
  if (vor.empty() || vor == w.ziel) return;
  s_.logf("AUTO: %s — Ziel von %s auf %s vorgezogen: Bahnsteig liegt auf dem Weg.",
          zugImLog(s_, z.train), blockImLog(s_, w.ziel), blockImLog(s_, vor));
  w.ziel = vor;
}

// The front free member of the target's track becomes the target.
void AutoBetrieb::zielVertiefen(dispatchZug& z, const follower::followerTrainState& st,
                                const fahrtArt& art, zielEntscheid& w, const fs::weltErgebnis& we,
                                const fs::gleicheStation& gleich) {
  if ((w.benannt && !z.a.HomeRun) || w.tourEnde || w.runde || art.eichTour || art.messfahrt) return;
  const std::string tief = fs::chainDeepenFor(s_.dispatcher.get(), z.lauf.topo, z.train, st.BlockID,
                                              w.ziel, z.lauf.blockOcc, we.welt, we.req, gleich);
  if (tief.empty() || tief == w.ziel) return;
  s_.logf("AUTO: %s — Ziel von %s auf %s vertieft: gleiches Gleis, vorderstes freies Glied.",
          zugImLog(s_, z.train), blockImLog(s_, w.ziel), blockImLog(s_, tief));
  w.ziel = tief;
}

// The tour passes through the block it still has to measure and stops one block beyond. A
// block it can only stop in is visited once and then given up, so the tour cannot return to
// it for ever.
void AutoBetrieb::eichTourDurchfahren(dispatchZug& z, const fahrtArt& art, zielEntscheid& w,
                                      const fs::weltErgebnis& we) {
  if (!art.eichTour || art.pfeil || z.a.Rangier) return;
  fs::routeRequest q = we.req;
  q.noReverseStart = !w.rueck;
  q.zielMussRaus = false;
  const eichDurchfahrt durch = eichTourDurchfahrt(*s_.dispatcher, z.lauf.topo, we.welt, q, w.ziel);
  if (durch.hinter.empty()) {
    w.nurBesuch = !durch.sackgasse;
    return;
  }
  w.grund = base::sprintf(
      "Eich-Tour: Block %s braucht noch Messung/RC — fährt hindurch, "
      "Halt erst dahinter",
      w.ziel);
  w.tourZiel = std::exchange(w.ziel, durch.hinter);
}

// The reason's warning for a target behind the train, and the log and logbook line of a newly
// chosen target.
void AutoBetrieb::zielBegruenden(dispatchZug& z, zielEntscheid& w) {
  if (w.rueck && !w.grund.starts_with("zurück ins Stumpfgleis"))
    w.grund += " — ACHTUNG: das Ziel liegt HINTER dem Zug, er wendet dafür";
  if (w.grund.empty() || w.ziel == z.a.LastLogTarget) return;
  z.a.LastLogTarget = w.ziel;
  s_.logf("AUTO: %s — Ziel %s gewählt: %s.", zugImLog(s_, z.train), blockImLog(s_, w.ziel),
          w.grund);
  s_.automatik().zielInsLogbuch(z.train, w.ziel, w.grund);
}

// Books the route to the target; a tour's pass-through that cannot be booked books the block
// to measure alone.
follower::followerBookResult AutoBetrieb::buchen(dispatchZug& z, const dispatchMengen& m,
                                                 const fahrtArt& art, zielEntscheid& w) {
  const follower::autoState& a = z.a;
  follower::followerBookMsg b;
  b.Train = z.train;
  b.To = w.ziel;
  b.Runde = w.runde;
  b.Rangier = w.benannt && a.Rangier;
  b.WendetAmZiel = a.Rangier && a.PlanIdx + 1 < static_cast<int64_t>(a.Plan.size());
  b.NurVorwaerts = art.pfeil ? true : a.Rangier ? false : !w.rueck;
  b.ZielMussRaus = !(w.benannt || a.HomeRun || w.tourEnde || w.nachruecken) && !art.eichTour;
  b.ZielBenannt = w.benannt;
  for (const std::string& t : m.raeumtBald) b.raeumt[t] = true;
  const FollowerNachbarn& fn = s_.follower().nachbarn;
  follower::followerBookResult r;
  if (fn.followerAnswerBook) {
    r = fn.followerAnswerBook(z.lauf, b);
  } else {
    r.Reason = "dispatcher-nil";
  }
  if (!r.OK && !w.tourZiel.empty() && fn.followerAnswerBook) {
    s_.logf("AUTO: %s — Durchfahrt bis %s nicht buchbar (%s), bucht nur %s.", zugImLog(s_, z.train),
            blockImLog(s_, w.ziel), r.Reason, blockImLog(s_, w.tourZiel));
    w.ziel = b.To = w.tourZiel;
    r = fn.followerAnswerBook(z.lauf, b);
  }
  return r;
}

void AutoBetrieb::buchungAbgelehnt(dispatchZug& z, const fahrtArt& art, const zielEntscheid& w,
                                   const follower::followerBookResult& r,
                                   const fs::weltErgebnis& we) {
  s_.logf("AUTO: %s — Ziel %s nicht buchbar (%s), nächster Versuch in %.1f s.",
          zugImLog(s_, z.train), blockImLog(s_, w.ziel), r.Reason, 4.0);
  if (art.eichTour && nachbarn.eichTourSkipBlock) nachbarn.eichTourSkipBlock(w.ziel, r.Reason);
  wartenU(z.train, z.a, r.Reason, buchUrsache(s_, z.lauf.orders, r, we.welt), z.now);
  z.nochmal();
}

// What a done booking leaves in the train's state and the dispatcher's loop-back memory.
void AutoBetrieb::buchungUebernehmen(dispatchZug& z, const zielEntscheid& w,
                                     const follower::followerBookResult& r) {
  if (w.nurBesuch && nachbarn.eichTourSkipBlock)
    nachbarn.eichTourSkipBlock(w.ziel, "kein Weg hindurch, nur besucht");
  follower::autoState& a = z.a;
  a.Pfeil.reset();
  fs::dispatcher& d = *s_.dispatcher;
  if (w.runde) {
    d.schleifeZurueck[z.train] = w.ziel;
  } else {
    d.schleifeZurueck.erase(z.train);
  }
  a.LastTarget = w.ziel;
  a.HeimkehrHeimat =
      w.tourEnde && nachbarn.trainHomeBlock && nachbarn.trainHomeBlock(z.train) == w.ziel;
  if (w.benannt && !r.Stopps.empty() && nachbarn.saegeKetteUebernehmen)
    nachbarn.saegeKetteUebernehmen(z.train, a, r.Stopps);
}

// The start window: the turnouts of the newly booked hops are queued for switching, in order; a
// hop without any to set is confirmed when it follows the confirmed ones. A full queue leaves
// the rest to the booking window of the next tick.
void AutoBetrieb::startFenster(const std::string& train, follower::heldRoute* held,
                               const follower::followerBookResult& r) {
  if (held == nullptr) return;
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

// A freshly booked route that leaves over the tail: the train reverses first (true).
bool AutoBetrieb::frischUeberDasHeck(dispatchZug& z, const follower::followerTrainState& st,
                                     const follower::heldRoute* held, bool pfeil,
                                     const std::string& label) {
  Automatik& auto_ = s_.automatik();
  if (pfeil || held == nullptr || !auto_.trainMayReverse(z.train) ||
      !liegtVoraus(*held, st.BlockID))
    return false;
  const fs::endeWahl aus = fs::routeExitEnd(z.lauf.topo, held, st.BlockID);
  if (!aus.ok || aus.ende != 1 - st.ForwardEnd) return false;
  if (!auto_.wendeVollziehen(
          z.train, st, z.a,
          base::sprintf("frisch gebuchte Straße verlässt %s über das Heck", label), z.lauf.locoSt,
          z.now))
    z.nochmal();
  return true;
}

// In mode "stellwerk" the route is set and secured; the operator drives (true).
bool AutoBetrieb::stellwerkGelegt(dispatchZug& z, const zielEntscheid& w) {
  if (z.a.Mode != "stellwerk") return false;
  z.a.WendeWurf.clear();
  z.a.WendeAb.clear();
  warten(z.train, z.a, "", z.now);
  if (w.grund.empty())
    s_.logf(
        "STELLWERK: %s — Straße nach %s gelegt und gesichert; abgefahren wird mit dem "
        "Regler.",
        zugImLog(s_, z.train), blockImLog(s_, w.ziel));
  followerRoutesGeaendert(s_);
  return true;
}

// The departure on the booked route; a refused one keeps the route for the next attempt.
void AutoBetrieb::abfahren(dispatchZug& z, const zielEntscheid& w) {
  const follower::followerDriveResult g = losfahren(z.lauf, z.train);
  if (!g.OK) {
    s_.logf("AUTO: %s — Abfahrt nach %s abgelehnt (%s); Straße bleibt gebucht, Versuch in %.1f s.",
            zugImLog(s_, z.train), blockImLog(s_, w.ziel), g.Reason, 4.0);
    warten(z.train, z.a, g.Reason, z.now);
    return z.nochmal();
  }
  if (w.benannt) ++z.a.PlanIdx;
  z.a.WendeWurf.clear();
  z.a.WendeAb.clear();
  warten(z.train, z.a, "", z.now);
  s_.logf("AUTO: %s fährt → %s (selbst gewählt).", zugImLog(s_, z.train), blockImLog(s_, w.ziel));
  followerRoutesGeaendert(s_);
}

}  // namespace talvor::server
