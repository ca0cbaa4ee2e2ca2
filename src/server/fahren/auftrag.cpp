/*
 * Accepts and ends the drive orders of the trains and keeps the set of addresses that are driving.
 * A start runs through a chain of checks and becomes an entry in lauf.orders; if the train faces
 * the wrong way, the wish is noted in its state and the tick repeats it once the train has turned.
 * Hand and stop messages remove entries, or leave them marked when the zero command finds no room
 * in the sender. Project data is read under the central lock s_.mu, and the hooks in nachbarn are
 * optional, so each is tested before it is called.
 */
#include "server/fahren/auftrag.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "base/format.h"
#include "einheit/einheit.h"
#include "fahrstrasse/distanz.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/fenster.h"
#include "kennlinie/messung.h"
#include "kennlinie/vertrauen.h"
#include "project/kurven.h"
#include "project/zug.h"
#include "server/fahren/tempo.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/follower/nase.h"
#include "server/kurven/kurven.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

using follower::followerDriveResult;
using follower::goOrder;

namespace {

// A deferred start older than this lapses, so a train turned much later does not set off by
// surprise.
constexpr base::Duration kAufschubFrist = std::chrono::seconds(10);
// Added to the time of acceptance to give the order's NotBefore.
constexpr base::Duration kAnfahrSperre = std::chrono::milliseconds(1200);

double aufZehntel(double v) { return std::round(v * 10) / 10; }

// Fills in only the reason. The caller adds the flag that tells one refusal from another: Laeuft,
// Gesperrt or Deferred.
followerDriveResult absage(std::string grund) {
  followerDriveResult r;
  r.Reason = std::move(grund);
  return r;
}

// The pointer leads into the project itself, so it may be used only while the lock that guards the
// project is held.
const project::Loco* lokMit(const project::File& p, const std::string& id) {
  for (const project::Loco& l : p.Locos)
    if (l.ID == id) return &l;
  return nullptr;
}

const project::TrainLearnedCurve* kurveVon(const project::File& p, const std::string& lokID) {
  auto it = p.Eingelernt.find(lokID);
  return it != p.Eingelernt.end() && it->second ? &*it->second : nullptr;
}

}  // namespace

Fahrauftraege::Fahrauftraege(Server& s) : sender(s.clock()), s_(s) {
  sender.n.log = [this](const std::string& zeile) { s_.logf("%s", zeile); };
  sender.n.zugName = [this](const std::string& zug) {
    const std::string name = s_.follower().trainNameOf(zug);
    return name.empty() ? zug : name;
  };
}

followerDriveResult Fahrauftraege::followerAnswerGo(
    follower::followerLauf& lauf, const follower::followerGoMsg& m,
    const std::function<follower::followerTrainState*()>& seedAnker) {
  // 1.–2.
  if (lauf.orders.contains(m.Train)) {
    followerDriveResult r = absage("für diesen Zug läuft schon ein Fahr-Auftrag");
    r.Laeuft = true;
    return r;
  }
  const follower::heldRoute* route = nullptr;
  if (s_.dispatcher) {
    auto it = s_.dispatcher->held.find(m.Train);
    if (it != s_.dispatcher->held.end()) route = it->second.get();
  }
  if (route == nullptr)
    return absage("keine gebuchte Fahrstraße für diesen Zug — erst buchen (POST /api/follower/book)");
  // 3.
  if (m.Bediener) {
    // The start block belongs to the check as well, since the hops name only the blocks after it.
    std::vector<std::string> bloecke{route->from};
    for (const follower::routeHop& h : route->hops) bloecke.push_back(h.Block);
    if (nachbarn.fahrSperreWeg) {
      if (std::string text = nachbarn.fahrSperreWeg(lauf.topo, bloecke); !text.empty()) {
        followerDriveResult r = absage(std::move(text));
        r.Gesperrt = true;
        return r;
      }
    }
    // Done only after the block check has passed, and not taken back if a later check refuses the
    // start.
    if (nachbarn.analogStoppLoesen) nachbarn.analogStoppLoesen(m.Train);
  }
  // 4.–6.
  follower::followerTrainState* st = seedAnker ? seedAnker() : nullptr;
  // The caller's anchor comes first, as goPendingTick passes the state it is just visiting;
  // otherwise the train's stored state is looked up without creating one.
  if (st == nullptr) {
    auto it = lauf.trainSt.find(m.Train);
    if (it != lauf.trainSt.end()) st = &it->second;
  }
  if (st == nullptr || st->BlockID.empty())
    return absage("die Engine hat keinen Anker für diesen Zug (Zug aufstellen — die Aufstellung "
                  "trägt die Richtung)");
  // Below zero means the direction is not known. The checks further down compare this value with
  // end 0 or 1 of a block, so they need a known one.
  if (st->ForwardEnd < 0)
    return absage("Fahrtrichtung unbekannt — Zug einmal NEU AUFSTELLEN (die Aufstellung trägt die "
                  "Richtung; ⟳ Drehen hilft hier nicht, es kippt nur eine bekannte)");
  // 7.
  if (nachbarn.auskunftKopfAbsage) {
    if (std::string text = nachbarn.auskunftKopfAbsage(lauf, st->BlockID); !text.empty()) {
      followerDriveResult r = absage(std::move(text));
      r.Gesperrt = true;
      return r;
    }
  }
  // 8.–9. The curve is seeded here, before the refusals below; it is reported only when the
  // start gets past the train and consist checks. The learning switch comes with the measuring
  // runs.
  const FollowerSpeed* speed = lauf.speedCfg ? &*lauf.speedCfg : nullptr;
  // What the later steps need from the project is copied into these under one lock. The refusals,
  // log lines and most neighbour calls then run after it has been released.
  bool stromAus = false, zugDa = false, kurveDa = false, nachgezogen = false;
  std::string name, abfahrtAbsage, leadID;
  int64_t maxStep = 0, adresse = 0, deckel = 0, luecken = 0;
  std::pair<int64_t, std::string> seed;
  double accelS = 0, vorhaltS = 0, wunsch = 25, anfahrA = 0, d = 87, vmaxKmh = 0;
  {
    base::MutexLock lock(s_.mu);
    Kurven& kurven = s_.kurven();
    kurven.zentralGehalten();
    d = nennerDerSpur(s_.project.TrackPlan.Model);
    if (nachbarn.trackPowerKnownOffLocked) stromAus = nachbarn.trackPowerKnownOffLocked();
    const project::Train* t = project::zugMit(s_.project, m.Train);
    seed = kurven.einmessSeedLocked(t);
    if (t != nullptr && kennlinie::einmessLueckenErlaubt(s_.project, *t))
      luecken = kurven.fillTrainCurveGapsFromLocoLocked(t);
    if (t != nullptr && !t->Locos.empty()) {
      zugDa = true;
      name = t->Name;
      vmaxKmh = t->SpeedKmh;
      leadID = t->Locos.front().ID;
      if (project::TrainLearnedCurve* kurve = project::LokKurve(&s_.project, leadID)) {
        project::KurvenGeaendert(s_.project);
        kennlinie::retuneBootstrapCmS(kurve);
        nachgezogen = kennlinie::notKurveNachVmax(kurve, t, d);
        // Read after the two adjustments above, so it judges the curve as they leave it.
        kurveDa = !kurve->CmPerS.empty();
      }
      if (const project::Loco* l = lokMit(s_.project, leadID)) {
        maxStep = kennlinie::fahrstufenMaxOder(l, 28);
        adresse = l->Address;
        accelS = l->AccelS;
        vorhaltS = l->Brake.VorhaltS;
      }
      if (t->SpeedKmh > 0) wunsch = kmhZuCmS(t->SpeedKmh, d);
      anfahrA = zugAnfahrCmS2(t, speed);
    }
  }
  // The wish comes from the message, else from the train's own speed, else it is 25 cm/s; the
  // leash then limits it. A message with 60 and a leash of 40 gives an order for 40 cm/s.
  if (m.MaxCmS > 0) wunsch = m.MaxCmS;
  const double leine = followerLeineCmS(d);
  int64_t dir = 1;
  // A locomotive without an address or without a known state counts as running forwards.
  if (auto it = lauf.locoSt.find(adresse); adresse > 0 && it != lauf.locoSt.end() && it->second.Dir < 0)
    dir = -1;
  // Nose and exit end at odds: the picture and the real direction may run apart, so nothing
  // departs until the train is placed again or turned.
  if (zugDa) {
    if (std::optional<int64_t> nase = s_.follower().followerForwardEndAusNase(m.Train, dir);
        nase && *nase != st->ForwardEnd)
      return absage(naseWiderspruchSatz(*nase, st->ForwardEnd));
  }
  if (zugDa && nachbarn.traktionDeckelStufe) {
    const int64_t cap = nachbarn.traktionDeckelStufe(m.Train, dir);
    // The cap can only lower the top step. With maxStep 28 a cap of 20 gives 20, while a cap of 0
    // or 40 changes nothing and leaves deckel at 0, so the order is not marked as capped.
    if (cap >= 1 && cap < maxStep) {
      maxStep = cap;
      deckel = cap;
    }
  }
  if (zugDa && nachbarn.traktionAbfahrtLocked) abfahrtAbsage = nachbarn.traktionAbfahrtLocked(m.Train);
  // 10.–12.
  if (!zugDa) return absage("Zug nicht im Projekt oder ohne Lok");
  if (!abfahrtAbsage.empty()) return absage(abfahrtAbsage);
  // 11.
  const auto sichern = [this] {
    if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  };
  if (seed.second == "lok") {
    s_.logf("KENNLINIEN-START: %s übernimmt die eingemessene Lok-Kurve als Startwert (%d Stufen, "
            "über den Maßstab umgerechnet) — das Einlernen verfeinert ab jetzt.",
            name, seed.first);
    sichern();
  } else if (seed.second == "boot") {
    s_.logf("HINWEIS: %s fährt OHNE Kennlinie (Lok nicht eingemessen, Zug nicht eingefahren) — "
            "Not-Kurve, nur Schrittgeschwindigkeit, Halte ungenau. Lok einmessen oder ein paar "
            "Runden einfahren.",
            name);
    sichern();
  }
  if (nachgezogen) {
    double spitze = kmhZuCmS(vmaxKmh, d);
    // For the log line only: a speed that is not positive or lies above 40 cm/s is shown as 40.
    if (!(spitze > 0 && spitze <= 40)) spitze = 40;
    s_.logf("NOT-KURVE NACHGEZOGEN: %s — noch keine echte Messung, also folgt die geratene Kurve "
            "dem eingetragenen Vmax (%s ⇒ %.1f cm/s bei Vollstufe). Sie behauptet damit nicht "
            "mehr Tempo, als der Zug haben darf.",
            name, einheit::Tempo(vmaxKmh, 1), spitze);
    sichern();
  }
  if (luecken > 0) {
    s_.logf("LÜCKEN-SEED: %s — %d fehlende Fahrstufe(n) aus der eingemessenen Lok-Kurve ergänzt "
            "(obere Stufen verankert, ohne sie fahren zu müssen).",
            name, luecken);
    sichern();
  }
  if (!kurveDa) return absage("keine gelernte Kennlinie — ohne sie lässt sich keine Fahrstufe rechnen");
  // 13.–14.
  const fahrstrasse::strecke rest =
      fahrstrasse::remainingOnRouteCm(lauf.topo, route, st->BlockID, st->ForwardEnd, st->PosCm);
  const std::string& ende = zielBlock(*route);
  if (!rest.ok)
    return absage(base::sprintf("Zug steht in %s — das liegt nicht auf der gebuchten Straße (%s → %s)",
                                st->BlockID, route->from, ende));
  // The configured band is in prototype metres and is scaled to model centimetres: 1.5 m at 87 is
  // about 1.72 cm, or 3.45 cm at an open block end. Without a setting it is 1.5 cm.
  const double toleranz = speed != nullptr && speed->HaltBandM > 0
                              ? 100 * speed->HaltBandM / nennerOder87(speed->Nenner)
                              : 1.5;
  // At an open block end the stop band lies inside the block, as the decision keeps it.
  const double band =
      fahrstrasse::endetAmOffenenBlockende(lauf.topo, *route) ? 2 * toleranz : toleranz;
  if (rest.cm <= band) return absage("steht schon am Straßen-Ende — nichts zu fahren");
  // 15.
  if (amStrassenEnde(*route, st->BlockID) && !route->hops.empty()) {
    // In the last block there is no exit to ask for. The train has to face the end opposite ToEnd:
    // with ToEnd 0 only ForwardEnd 1 is accepted. This refusal is final and not deferred.
    const int64_t soll = 1 - route->hops.back().ToEnd;
    if (st->ForwardEnd != soll)
      return absage(base::sprintf("Zug steht im Zielblock FALSCH HERUM (vorwärts = Ende %d, Straße "
                                  "endet Richtung Ende %d) — neu buchen.",
                                  st->ForwardEnd, soll));
  } else {
    const fahrstrasse::endeWahl aus = fahrstrasse::routeExitEnd(lauf.topo, route, st->BlockID);
    if (!aus.ok)
      return absage(base::sprintf("Straßen-Übergang aus %s nicht eindeutig auflösbar — "
                                  "sicherheitshalber kein Start",
                                  st->BlockID));
    if (aus.ende != st->ForwardEnd) {
      // Notes the wish together with its speed so that goPendingTick can repeat the start. No
      // order is entered, as an existing order would make the tick drop the mark.
      st->GoPending = true;
      st->GoPendingAt = s_.clock().now();
      st->GoMaxCmS = m.MaxCmS;
      followerDriveResult r = absage(base::sprintf(
          "Zug steht falsch herum zur Straße — er wird im Stand gedreht und fährt dann selbst ab "
          "(Nase Ende %d, Straße verlässt %s über Ende %d).",
          st->ForwardEnd, st->BlockID, aus.ende));
      r.Deferred = true;
      return r;
    }
  }
  // 16.–18.
  const double maxCmS = std::min(wunsch, leine);
  // A missing release does not refuse the start: the order is accepted and carries the wait in
  // FreigabeWartet.
  bool freigabe = false;
  if (nachbarn.ablaufFreigabeNoetig && nachbarn.ablaufFreigabeNoetig(m.Train, st->BlockID)) {
    freigabe = true;
    s_.logf("Ablaufsteuerung: %s wartet in %s auf die Abfahrt-Freigabe.", name, st->BlockID);
  }
  // 19.
  const base::Time now = s_.clock().now();
  // Measuring state left by an earlier order is ended and cleared here, so none of it is carried
  // into the new run.
  kennlinie::messFensterStoeren(st, "neuer Fahrauftrag", now);
  st->MessBlock.clear();
  st->MessStufe = 0;
  st->MessAnnCmS = 0;
  st->MessNotbremse.clear();
  // 20.
  goOrder o;
  o.MaxCmS = maxCmS;
  o.LimitCmS = leine;
  // True when the message named no speed of its own; AuftragCmS is then 0.
  o.WishTracked = m.MaxCmS <= 0;
  o.AuftragCmS = std::max(m.MaxCmS, 0.0);
  o.TraktionDeckel = deckel > 0;
  o.VorhaltS = vorhaltS;
  // Time to reach the ordered speed plus the locomotive's own delay: 30 cm/s at 10 cm/s² and 2 s
  // give 5 s. Without a known acceleration the first part is left out instead of dividing by zero.
  o.AnfahrS = (anfahrA > 0 && maxCmS > 0 ? maxCmS / anfahrA : 0) + accelS;
  o.MaxStep = maxStep;
  // Starts from the step last known for the locomotive, so one already on step 12 is taken over at
  // 12 and not at 0.
  if (auto it = lauf.locoSt.find(adresse); adresse > 0 && it != lauf.locoSt.end())
    o.Commanded = it->second.Step;
  o.Dir = dir;
  o.Acked = true;
  o.LastBlock = st->BlockID;
  // One centimetre more than the present distance, so even an unchanged distance is smaller than
  // this first best value.
  o.BestRemaining = rest.cm + 1;
  o.LastProgressAt = o.Since = o.FreigabeSeit = now;
  o.NotBefore = now.add(kAnfahrSperre);
  o.FreigabeWartet = freigabe;
  // Taken out before o is moved into the map, because the report below still needs it.
  const int64_t startStep = o.Commanded;
  lauf.orders[m.Train] = std::move(o);
  // 21.
  followerDriveResult r;
  r.OK = true;
  json::Value::Object info{{"train", name},
                           {"block", st->BlockID},
                           {"posCm", aufZehntel(st->PosCm)},
                           {"routeEnd", ende},
                           {"remainingCm", aufZehntel(rest.cm)},
                           {"maxCmS", maxCmS},
                           {"dir", dir},
                           {"startStep", startStep}};
  if (deckel > 0) info["traktionDeckel"] = deckel;
  s_.logf("Fahren V2: Auftrag angenommen — %s fährt seine Straße %s → %s ab (%.1f cm bis zum "
          "Halt, max %.0f cm/s). Hand geht jederzeit vor.",
          name, blockLabel(s_, route->from), blockLabel(s_, ende), rest.cm, maxCmS);
  // Missing track power is no ground for refusal: the order stands, and the answer only carries
  // the hint.
  if (stromAus) {
    s_.logf("HINWEIS: der FAHRSTROM IST AUS — %s rollt erst, wenn die Booster eingeschaltet sind "
            "(Hauptschalter/GO).",
            name);
    info["fahrstromAus"] = true;
  }
  r.Info = std::move(info);
  return r;
}

// Drops the orders of the trains the hand has taken over. If the message has already determined
// the consists, its list decides, even when empty; otherwise the hook is asked, and without a hook
// no order is dropped.
void Fahrauftraege::followerAnswerHand(follower::followerLauf& lauf,
                                       const follower::followerHandMsg& m) {
  for (auto it = lauf.orders.begin(); it != lauf.orders.end();) {
    bool trifft = false;
    if (m.Ermittelt) {
      trifft = std::find(m.Fuehrung.begin(), m.Fuehrung.end(), it->first) != m.Fuehrung.end();
    } else if (nachbarn.handTrifftFuehrung) {
      trifft = nachbarn.handTrifftFuehrung(m, it->first);
    }
    if (!trifft) {
      ++it;
      continue;
    }
    // No command: the hand's own command governs the locomotive.
    s_.logf("Fahren V2: Hand am Regler (Adresse %d) — Dravo-Talvor lässt %s los. Straße bleibt "
            "gebucht.",
            m.Address, it->first);
    it = lauf.orders.erase(it);
  }
}

// Repeats deferred starts once the train faces its exit, through the same checks as a fresh start.
// A mark ends by lapsing or by one attempt, whether that succeeds or not, unless the attempt is
// itself deferred.
void Fahrauftraege::goPendingTick(follower::followerLauf& lauf, base::Time now) {
  if (!s_.dispatcher) return;
  for (auto& [zug, st] : lauf.trainSt) {
    if (!st.GoPending) continue;
    auto h = s_.dispatcher->held.find(zug);
    // The wish is void when the booking has gone, when an order is already running or when it is
    // too old. Exactly 10 s still counts.
    if (h == s_.dispatcher->held.end() || lauf.orders.contains(zug) ||
        now.sub(st.GoPendingAt) > kAufschubFrist) {
      st.GoPending = false;
      continue;
    }
    const fahrstrasse::endeWahl aus = fahrstrasse::routeExitEnd(lauf.topo, h->second.get(), st.BlockID);
    // Not turned yet, or the exit cannot be resolved: the mark stays for the next tick.
    if (!aus.ok || aus.ende != st.ForwardEnd) continue;
    // Cleared before the attempt, since followerAnswerGo may set it again; clearing it afterwards
    // would lose that new deferral.
    st.GoPending = false;
    follower::followerGoMsg m;
    m.Train = zug;
    m.MaxCmS = st.GoMaxCmS;
    m.Reply = base::Chan<followerDriveResult>::make(1);
    follower::followerTrainState* eigen = &st;
    const followerDriveResult r = followerAnswerGo(lauf, m, [eigen] { return eigen; });
    if (r.OK) {
      s_.logf("Fahren V2: %s — nach dem Drehen selbst abgefahren (die Abfahrt war nur "
              "aufgeschoben).",
              zug);
    } else {
      s_.logf("Fahren V2: %s — nachgeholte Abfahrt doch abgelehnt: %s", zug, r.Reason);
    }
  }
}

// A soft stop only names the trains and their addresses and leaves their orders in place, apart
// from analog ones, which are ended through the hook. A hard stop queues step 0 for each matching
// order and removes it. If a single named train has no order, step 0 is still sent to its lead
// locomotive.
followerDriveResult Fahrauftraege::followerAnswerStop(follower::followerLauf& lauf,
                                                      const follower::followerStopMsg& m) {
  auto passt = [&](const std::string& zug) { return m.All || zug == m.Train; };
  if (m.Soft) {
    json::Value::Array soft, addrs, keys;
    // Ended after the pass, since ending one removes it from the map.
    std::vector<std::string> analog;
    for (const auto& [zug, _] : lauf.orders) {
      if (!passt(zug)) continue;
      if (nachbarn.zugMitAnalog && nachbarn.zugMitAnalog(zug)) {
        analog.push_back(zug);
        continue;
      }
      soft.emplace_back(zug);
      for (const traktionZiel& z : zugZiele(zug)) {
        addrs.emplace_back(z.addr);
        keys.emplace_back(z.key);
      }
    }
    if (nachbarn.analogAuftragBeenden)
      for (const std::string& zug : analog) nachbarn.analogAuftragBeenden(lauf, zug, m.Emergency);
    followerDriveResult r;
    r.OK = true;
    r.Info = json::Value::Object{{"soft", std::move(soft)},
                                 {"softAddrs", std::move(addrs)},
                                 {"softKeys", std::move(keys)}};
    return r;
  }
  const std::string grund = !m.Grund.empty() ? m.Grund
                            : m.Emergency    ? "NOTHALT auf Bediener-Anforderung"
                                             : "Halt auf Bediener-Anforderung";
  json::Value::Array gestoppt;
  bool passte = false, klemmt = false;
  for (auto it = lauf.orders.begin(); it != lauf.orders.end();) {
    if (!passt(it->first)) {
      ++it;
      continue;
    }
    passte = true;
    const std::string zug = it->first;
    const std::string lead = followerLeadLocoID(zug);
    if (sender.n.traktionGenHoch) sender.n.traktionGenHoch(zug);
    // Starts as true because a train without a lead locomotive has nothing to command; its order
    // is simply removed.
    bool gesendet = true;
    if (!lead.empty()) {
      driveCmd c{.trainID = zug, .locoID = lead, .step = 0, .dir = it->second.Dir,
                 .reason = grund, .emergency = m.Emergency};
      gesendet = enqueueDriveCmd(c);
    }
    if (!gesendet) {
      // The order must stay, as it alone carries the wish to stop on to the next ticks. The loop
      // goes on, so one refused command does not keep the other trains from being stopped.
      it->second.StopWanted = true;
      it->second.StopEmergency = m.Emergency;
      it->second.StopOhne.clear();
      klemmt = true;
      ++it;
      continue;
    }
    gestoppt.emplace_back(zug);
    it = lauf.orders.erase(it);
  }
  if (klemmt) {
    // The orders that did stop are named too, so the caller knows they are gone.
    followerDriveResult r = absage(
        "Halt konnte nicht gesendet werden (Sender steckt?) — wird jeden Tick nachgeholt; bitte "
        "ALLE-HALT nutzen");
    if (!gestoppt.empty()) r.Info = json::Value::Object{{"stopped", std::move(gestoppt)}};
    return r;
  }
  if (!gestoppt.empty()) {
    followerDriveResult r;
    r.OK = true;
    r.Info = json::Value::Object{{"stopped", std::move(gestoppt)}};
    return r;
  }
  if (!passte && !m.All) {
    if (sender.n.traktionGenHoch) sender.n.traktionGenHoch(m.Train);
    const std::string lead = followerLeadLocoID(m.Train);
    const int64_t adresse = followerLeadAddr(m.Train);
    // Step 0 goes out with the direction last known, so the forced stop does not reverse the
    // locomotive's direction.
    const int64_t dir = adresse > 0 && s_.lok().lastLocoDir(adresse) == "reverse" ? -1 : 1;
    if (!lead.empty() && adresse > 0) {
      driveCmd c{.trainID = m.Train, .locoID = lead, .step = 0, .dir = dir,
                 .emergency = m.Emergency};
      if (enqueueDriveCmd(c)) {
        followerDriveResult r;
        r.OK = true;
        r.Info = json::Value::Object{{"forcedZero", m.Train}};
        return r;
      }
    }
  }
  return absage("kein laufender Fahr-Auftrag");
}

void Fahrauftraege::followerAnswerTraktionStopp(follower::followerLauf& lauf,
                                                const follower::traktionStoppMsg& m) {
  // The drive order's part of a consist stop; the report and the wait reason follow there.
  auto it = lauf.orders.find(m.Train);
  if (it == lauf.orders.end()) return;
  // Only marks the order: no command is sent here and the entry stays in the map.
  it->second.StopWanted = true;
  it->second.StopOhne = m.Ohne;
}

// Gathers the addresses of all trains with an order and compares twice before it takes the lock,
// first as gathered and then sorted without duplicates. If 7, 3, 7 was gathered last time, the
// same list ends at the first test, while 3, 7 is sorted and ends at the second.
void Fahrauftraege::updateSirdalDrivingSet(const follower::followerLauf& lauf) {
  // A reference to a member, so the vector keeps its memory from one call to the next.
  std::vector<int64_t>& adressen = fahrendeAdressen_;
  adressen.clear();
  if (nachbarn.traktionZugAdressen) {
    fahrendeZuege_.clear();
    for (const auto& [zug, _] : lauf.orders) fahrendeZuege_.emplace_back(zug);
    // No driving train has an address to look up: the lists are not even indexed.
    if (!fahrendeZuege_.empty()) nachbarn.traktionZugAdressen(fahrendeZuege_, adressen);
  } else {
    for (const auto& [zug, _] : lauf.orders)
      for (const traktionZiel& z : zugZiele(zug)) adressen.push_back(z.addr);
  }
#ifndef NDEBUG
  // The set holds exactly these sorted addresses.
  const auto satzPruefen = [this](const std::vector<int64_t>& sortiert) {
    base::ReadOnlyLock lock(s_.mu);
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      const std::set<int64_t>& satz = s_.lok().sirdalDriving;
      assert(std::equal(satz.begin(), satz.end(), sortiert.begin(), sortiert.end()));
    }();
  };
#endif
  // Gathered in the same order as last time, they sort to the addresses last given: the steady
  // case neither sorts nor compares more.
  if (adressen == gesammelteAdressen_) {
#ifndef NDEBUG
    std::vector<int64_t> sortiert = adressen;
    std::sort(sortiert.begin(), sortiert.end());
    sortiert.erase(std::unique(sortiert.begin(), sortiert.end()), sortiert.end());
    assert(sortiert == gesetzteAdressen_);
    satzPruefen(sortiert);
#endif
    return;
  }
  // Remembered even if the sorted addresses turn out unchanged, so that the next call with this
  // order ends at the first test.
  gesammelteAdressen_.assign(adressen.begin(), adressen.end());
  std::sort(adressen.begin(), adressen.end());
  adressen.erase(std::unique(adressen.begin(), adressen.end()), adressen.end());
  // Only this step writes the set: while the addresses are the ones it last left there, the
  // central lock is not taken to compare them.
  if (gesetzteAdressen_ == adressen) {
#ifndef NDEBUG
    satzPruefen(adressen);
#endif
    return;
  }
  base::MutexLock lock(s_.mu);
  // The locomotive part guards it with this same central lock (checked at run time).
  [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s_.mu.assertHeld();
    std::set<int64_t>& satz = s_.lok().sirdalDriving;
    if (!std::equal(satz.begin(), satz.end(), adressen.begin(), adressen.end()))
      satz = std::set<int64_t>(adressen.begin(), adressen.end());
  }();
  gesetzteAdressen_.assign(adressen.begin(), adressen.end());
}

// Takes the lock itself and returns a copy, which stays valid after the release. An unknown train
// or one without locomotives gives an empty string.
std::string Fahrauftraege::followerLeadLocoID(const std::string& train) {
  base::ReadOnlyLock lock(s_.mu);
  const project::Train* t = project::zugMit(s_.project, train);
  return t != nullptr && !t->Locos.empty() ? t->Locos.front().ID : "";
}

// 0 stands for no address, whether the train, its first locomotive or that locomotive's entry is
// missing.
int64_t Fahrauftraege::followerLeadAddr(const std::string& train) {
  base::ReadOnlyLock lock(s_.mu);
  const project::Train* t = project::zugMit(s_.project, train);
  if (t == nullptr || t->Locos.empty()) return 0;
  const project::Loco* l = lokMit(s_.project, t->Locos.front().ID);
  return l != nullptr ? l->Address : 0;
}

double Fahrauftraege::modelledCmS(const std::string& train, double effStep) {
  base::ReadOnlyLock lock(s_.mu);
  const project::Train* t = project::zugMit(s_.project, train);
  if (t == nullptr) return 0;
  const project::TrainLearnedCurve* kurve =
      t->Locos.empty() ? nullptr : kurveVon(s_.project, t->Locos.front().ID);
  // Rounds to the nearest whole step, halves upwards: 12.5 becomes 13 and 12.4 becomes 12. A train
  // without a learned curve passes a null curve on.
  return kennlinie::followerCmSForStep(kurve, static_cast<int64_t>(std::floor(effStep + 0.5)));
}

// With the hook set, its answer is the whole result. Otherwise only the first locomotive counts,
// and the list is empty if it has no positive address.
std::vector<traktionZiel> Fahrauftraege::zugZiele(const std::string& train) {
  if (nachbarn.traktionZugZiele) return nachbarn.traktionZugZiele(train);
  std::string standard;
  {
    base::MutexLock lock(s_.mu);
    standard = standardFahrInterface(s_);
    const project::Train* t = project::zugMit(s_.project, train);
    if (t == nullptr || t->Locos.empty()) return {};
    const project::Loco* l = lokMit(s_.project, t->Locos.front().ID);
    if (l == nullptr || l->Address <= 0) return {};
    return {traktionZielVon(*l, standard)};
  }
}

}  // namespace talvor::server
