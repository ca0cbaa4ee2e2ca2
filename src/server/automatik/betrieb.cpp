/*
 * Reacts when an automatic train is stopped, taken over by hand or kept waiting by a route that
 * still lies under it, and hooks automatic operation into the server. nachStopp and nachHand
 * change the automatic states of the engine run they are given and then broadcast them: a hard
 * stop leaves the automatic on but marks the train as not departed, a hand turns it off. Wait
 * reasons go through warten and wartenU to the drive modes, the second with an explicit cause.
 * autoBetriebAnschliessen starts from s.automatik(), so that object has to exist by then.
 */
#include "server/automatik/betrieb.h"

#include "automatik/schild.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/fremd.h"
#include "project/zug.h"
#include "satz/satz.h"
#include "server/automatik/automatik.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/modus.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"

namespace talvor::server {

namespace {

constexpr std::string_view kUnterDemZug =
    "Fahrstraße hält noch die Weichen unter dem Zug — eine neue erst, wenn er an ihrem Ende "
    "steht oder sie verlassen hat. ✋ gibt den Weg voraus frei; ✋ noch einmal im Stand gibt "
    "auch die Weichen unter dem Zug frei.";

// A missing scale setting, or one of zero or less, falls back to 87; a setting of 160 comes back
// as 160.
double massstab(const follower::followerLauf& lauf) {
  return lauf.speedCfg && lauf.speedCfg->Nenner > 0 ? lauf.speedCfg->Nenner : 87;
}

}  // namespace

AutoBetrieb::AutoBetrieb(Server& s) : s_(s) {}

void AutoBetrieb::warten(const std::string& train, follower::autoState& a, const std::string& text,
                         base::Time now) {
  s_.fahrmodi().setAutoWait(train, &a, text, now);
}

void AutoBetrieb::wartenU(const std::string& train, follower::autoState& a, const std::string& text,
                          const follower::warteUrsache& u, base::Time now) {
  s_.fahrmodi().setAutoWaitU(train, &a, text, u, now);
}

std::string AutoBetrieb::name(const std::string& train) {
  std::string n = s_.follower().trainNameOf(train);
  return n.empty() ? train : n;
}

// The log line and the logbook entry are held back in different ways: the first is written
// whenever another reason stood before, the second only while UnterDemZugLog is still unset. The
// old reason must therefore be compared before wartenU hands over the new one. Every call puts the
// next attempt 4 s after `now`.
void AutoBetrieb::wartetUnterDemZug(const std::string& train, follower::autoState& a,
                                    const follower::heldRoute& route,
                                    const follower::followerTrainState& st, base::Time now) {
  const std::string text(kUnterDemZug);
  // 1.
  if (a.WaitWhy != text)
    s_.logf(
        "AUTO: %s — die freigegebene Fahrstraße hält noch, was unter dem Zug liegt (Ende %s, "
        "Zug in %s); keine neue Straße.",
        zugImLog(s_, train), blockImLog(s_, route.endBlock()), blockImLog(s_, st.BlockID));
  // 2.
  wartenU(train, a, text, automatik::ursacheMit("rot", "unter-dem-zug", satz::S(text)), now);
  // 3.
  if (!a.UnterDemZugLog) {
    a.UnterDemZugLog = true;
    s_.logbuch().logbuchAppendServer("fahr", name(train), text, 2);
  }
  // 4.
  a.NextAt = now.add(kAutoNochmal);
}

// A soft stop changes nothing here. Otherwise the loop covers every automatic state or, without
// All, just the named train's.
void AutoBetrieb::nachStopp(follower::followerLauf& lauf, const follower::followerStopMsg& m) {
  if (m.Soft) return;
  const base::Time now = s_.clock().now();
  for (auto& [train, a] : lauf.autoSt) {
    if (!m.All && train != m.Train) continue;
    if (nachbarn.messfahrtEndeAusserhalb)
      nachbarn.messfahrtEndeAusserhalb(train, a, "abgebrochen (Halt)", massstab(lauf));
    // Read before Departed is cleared below: only a train that was on and under way gets the new
    // reason, while one already waiting keeps its old one, which the broadcast then repeats.
    const bool lief = a.On && a.Departed;
    a.Departed = false;
    // It now stands because of the stop, not for what it waited for before.
    if (lief)
      wartenU(train, a, std::string(kAngehalten),
              automatik::ursacheMit("gelb", "keine-abfahrt", satz::S(kAngehalten)), now);
    s_.fahrmodi().followerBroadcastAutoMode(train, a.Mode, a.On, false, a.WaitWhy, {});
  }
}

// Without the handTrifftFuehrung slot no throttle can be matched to a train, so nothing is taken
// over.
void AutoBetrieb::nachHand(follower::followerLauf& lauf, const follower::followerHandMsg& m) {
  const auto& trifft = s_.fahrauftraege().nachbarn.handTrifftFuehrung;
  if (!trifft) return;
  for (auto& [train, a] : lauf.autoSt) {
    // Mode "stellwerk" is exempt: such a train keeps its automatic state even when the hand
    // message would match it.
    if (!a.On || a.Mode == "stellwerk" || !trifft(m, train)) continue;
    if (nachbarn.messfahrtEndeAusserhalb)
      nachbarn.messfahrtEndeAusserhalb(train, a, "abgebrochen (Hand)", massstab(lauf));
    a.On = false;
    a.Departed = false;
    a.Mode = "manuell";
    s_.logf("AUTO: %s per Hand übernommen — Automatik aus (Modus: manuell).", zugImLog(s_, train));
    s_.fahrmodi().followerBroadcastAutoMode(train, "manuell", false, false, "", {});
  }
}

void autoBetriebAnschliessen(Server& s) {
  AutoBetrieb& b = s.automatik().betrieb();
  FollowerNachbarn& n = s.follower().nachbarn;
  // A held route's reason names the turnout that moved or lost its end position.
  b.nachbarn.heldGrund = [](const follower::heldRoute& route) {
    return fahrstrasse::heldGrund(&route);
  };
  n.maybeAutoDispatch = [&b](follower::followerLauf& lauf, base::Time now) {
    b.maybeAutoDispatch(lauf, now);
  };
  n.autoNachStopp = [&b](follower::followerLauf& lauf, const follower::followerStopMsg& m) {
    b.nachStopp(lauf, m);
  };
  n.autoNachHand = [&b](follower::followerLauf& lauf, const follower::followerHandMsg& m) {
    b.nachHand(lauf, m);
  };
  n.raeumtBaldFuerBuchung = [&s](follower::followerLauf& lauf) {
    // Parked ids are collected under the lock; the evaluation afterwards works on this copy and
    // the engine run, so the lock is free again by then.
    std::set<std::string> geparkt;
    {
      base::MutexLock l(s.mu);
      for (const project::Train& t : s.project.Trains)
        if (t.Placement && t.Placement->ParkedAt != 0) geparkt.insert(t.ID);
    }
    std::map<std::string, bool> raeumt;
    for (const std::string& z : automatik::raeumtBaldKarte(lauf.autoSt, lauf.orders, geparkt))
      raeumt[z] = true;
    return raeumt;
  };
  n.sbhRuhtListeLocked = [&b] { return b.sbhRuhtListeLocked(); };
  n.sbhRuheEndet = [&b](const std::string& train, const std::string& von,
                        const std::vector<std::string>& enden, const std::string& to,
                        const std::vector<std::string>& stopps) {
    // Ends, target and stops become one list in that order: {A, B}, C and {D} give A, B, C, D.
    // Duplicates stay in.
    std::vector<std::string> ziele = enden;
    ziele.push_back(to);
    ziele.insert(ziele.end(), stopps.begin(), stopps.end());
    b.sbhRuheEndet(train, von, ziele);
  };
  n.sbhRuheBeginnt = [&b] { b.sbhRuheBeginnt(); };
  s.follower().takt.followerAnkunftLocked = [&b](const zugZug& z, follower::followerLauf& lauf,
                                                 const follower::heldRoute* route) {
    // An arrival without a train or without its state is dropped, since both pointers are
    // dereferenced next.
    if (z.train != nullptr && z.st != nullptr)
      b.ankunftAusTaktLocked(*z.train, *z.st, lauf, route, z.now);
  };
  modusNachbarn& m = s.fahrmodi().nachbarn;
  m.ursacheAusText = [](const std::string& text) { return automatik::ursacheAusText(text); };
  m.schildVergessen = [&b](const std::string& train, follower::autoState& a) {
    b.schildVergessen(train, &a);
  };
  m.schildNachziehen = [&b, &s](const std::string& train, follower::autoState& a) {
    return b.schildNachziehen(train, a, false, s.clock().now(), {});
  };
  m.schildFuerSendung = [&b](const std::string& train, bool on, bool departed,
                             const std::string& wait) {
    return b.schildFuerSendung(train, on, departed, wait);
  };
}

}  // namespace talvor::server
