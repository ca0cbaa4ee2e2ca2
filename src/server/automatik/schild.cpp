// Warning signs: which cause a train shows, its push when it changes, its logbook line once
// per distinct cause, and the causes of a train that waits for its route or finds no target.
#include <memory>

#include "base/strings.h"

#include "automatik/schild.h"
#include "automatik/tasche.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/ursache.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahren/zwangshalt.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"

namespace talvor::server {

namespace fs = fahrstrasse;
using follower::warteUrsache;

// Works out the train's current sign, stores it with the dispatcher and pushes it when it differs
// from the last one sent. True means that a push went out. Without a dispatcher nothing happens.
bool AutoBetrieb::schildNachziehen(const std::string& train, follower::autoState& a, bool steht,
                                   base::Time now, const warteUrsache& gegeben) {
  fs::dispatcher* d = s_.dispatcher.get();
  if (d == nullptr) return false;
  warteUrsache u = d->mitKette(train, automatik::schildSicht(&a, d->heldOf(train), steht, now,
                                                             gegeben));
  const std::string key = automatik::schildSchluessel(u);
  // The key of the last push acts as a brake: the method can run again and again for a waiting
  // train without sending the same sign twice.
  if (key == a.SchildSent) return false;
  a.SchildSent = key;
  // schildFuerSendung reads this map, so it is brought up to date before the broadcast below.
  if (u.Art.empty()) {
    d->schilde.erase(train);
  } else {
    d->schilde[train] = u;
  }
  // A cause without a level clears the memory, so the same cause is logged again if it comes back
  // later. Because the log has its own key, a sign can change and be pushed without a new logbook
  // line, as long as that key stays the same.
  if (u.Stufe.empty()) {
    a.SchildGeloggt.clear();
  } else if (const std::string log = automatik::schildLogSchluessel(u);
             log != a.SchildGeloggt && !automatik::schildOhneLogbuch(u.Art)) {
    // The line is only parked here, since rerouteUndSchildLocked arrives with the central lock
    // held; schildLogbuch writes it later. A newer cause before that replaces the parked line.
    a.SchildGeloggt = log;
    a.SchildLog = std::make_shared<follower::logbuchZeile>(automatik::schildZeile(u));
  }
  s_.fahrmodi().followerBroadcastAutoMode(train, a.Mode, a.On, a.Departed, a.WaitWhy,
                                          dwellFields(&a, now));
  return true;
}

void AutoBetrieb::schildLogbuch(std::map<std::string, follower::autoState>& autoSt) {
  for (auto& [train, a] : autoSt) {
    if (!a.SchildLog) continue;
    // The line is taken out of the state before it is written, so a second pass does not write it
    // again.
    const std::shared_ptr<follower::logbuchZeile> z = std::move(a.SchildLog);
    a.SchildLog.reset();
    s_.logbuch().logbuchAppendServerMehr("block", s_.follower().trainNameOf(train), z->text,
                                         z->stufe, z->mehr);
  }
}

// Chooses the cause that goes out with a mode message. With the automatic off there is none; a
// departed train shows its stored sign; a train not yet departed shows the cause derived from its
// wait text, unless the stored sign explains exactly that text.
warteUrsache AutoBetrieb::schildFuerSendung(const std::string& train, bool on, bool departed,
                                            const std::string& wait) {
  const fs::dispatcher* d = s_.dispatcher.get();
  if (!on || d == nullptr) return {};
  auto it = d->schilde.find(train);
  if (departed) return it == d->schilde.end() ? warteUrsache{} : it->second;
  // The sentence must equal the wait text, otherwise a stored sign from an earlier wait could be
  // sent with a new reason.
  if (it != d->schilde.end() && it->second.Art == "keine-abfahrt" &&
      it->second.Satz.Text == wait)
    return it->second;
  return automatik::zwangshaltUrsache(wait);
}

// Clears the memory of pushes and log lines as well as the stored sign, so a later cause is
// treated as new. Nothing is pushed here. With a null state only the dispatcher's entry goes.
void AutoBetrieb::schildVergessen(const std::string& train, follower::autoState* a) {
  if (a != nullptr) {
    a->SchildSent.clear();
    a->SchildGeloggt.clear();
    a->UnterDemZugLog = false;
    a->Wachhund.reset();
    // Only wait reasons tied to a missing departure or a halt are removed; other reasons stay in
    // place.
    if (a->WaitWhy.starts_with(automatik::kKeineAbfahrtVorsatz) || a->WaitWhy == kAngehalten)
      a->WaitWhy.clear();
    a->AbfahrtLog.clear();
  }
  if (fs::dispatcher* d = s_.dispatcher.get()) d->schilde.erase(train);
}

// The reroute comes first because it may change the route, and the sign must describe the route
// the train ends up with. Without a train or an automatic state there is no sign to update.
void AutoBetrieb::rerouteUndSchildLocked(const zugZug& z, follower::autoState* a,
                                         follower::heldRoute& route, follower::goOrder& order,
                                         const follower::followerLauf& lauf,
                                         const fs::dispatchWorld* welt)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  // 1.
  if (z.train != nullptr && nachbarn.maybeReroute)
    nachbarn.maybeReroute(z, a, route, order, lauf, welt);
  // 2.
  if (z.train == nullptr || a == nullptr) return;
  // 3.
  if (a->Wachhund && (z.st == nullptr || z.st->BlockID.empty() || a->Wachhund->Block != z.st->BlockID))
    a->Wachhund.reset();
  // 4.
  const bool steht = z.lok.Step <= 0;
  // Stays empty for a moving train, so no gate reason is handed on while the loco still has a
  // speed step. For a standing train the gate's reason wins over the note that switches are being
  // set.
  warteUrsache u;
  // 5.
  const follower::torGrund g = nachbarn.heldGrund ? nachbarn.heldGrund(route) : follower::torGrund{};
  if (steht && !g.Code.empty()) {
    // The central lock is held here, hence the Locked station lookup and namenGesperrt.
    // stattUmbuchenUrsache builds the same kind of cause with the lock-taking lookup and
    // namenFrei.
    const fs::bahnhofKarte bahnhoefe = bahnhofKarteAus(s_.bahnhoefe().stationsByBlockLocked());
    const fs::namenSicht namen = namenGesperrt(
        s_, &bahnhoefe, welt != nullptr ? &welt->blockKoerper : nullptr, &lauf.orders);
    fs::zielVerworfen v;
    v.Block = g.Block;
    v.Grund = g;
    u = fs::ursacheAusVerworfen(namen, v);
    // When the front of the train stands on a switch, the cause is reworded for that; the gate's
    // reason is still passed along.
    if (spitzeAufWeiche(z.st, lauf.topo, g)) u = fs::spitzeUrsache(std::move(u), g);
  } else if (steht && (!route.stelltBis.isZero() || route.fremd)) {
    // 6.
    u = automatik::ursacheMit("", "weichen-stellen",
                              satz::S("Die Weichen voraus werden noch gestellt"));
  }
  // 7.
  schildNachziehen(z.train->ID, *a, steht, z.now, u);
}

// Explains why a train waits instead of being rebooked. The route's gate reason is used if there
// is one; a null route, a missing slot or an empty code gives the fixed standard sentence.
warteUrsache AutoBetrieb::stattUmbuchenUrsache(
    const follower::heldRoute* route, const std::map<std::string, follower::goOrder>& orders) {
  const follower::torGrund g =
      route != nullptr && nachbarn.heldGrund ? nachbarn.heldGrund(*route) : follower::torGrund{};
  if (g.Code.empty()) return automatik::ursacheAusText(std::string(automatik::kStattUmbuchen));
  const fs::bahnhofKarte bahnhoefe = bahnhofKarteAus(s_.bahnhoefe().stationsByBlock());
  fs::zielVerworfen v;
  v.Block = g.Block;
  v.Grund = g;
  return fs::ursacheAusVerworfen(namenFrei(s_, &bahnhoefe, nullptr, &orders), v);
}

// Tells a train that is stuck for good from one that merely has no target now. The return value is
// the short wait text, kFestgefahren or kKeinZielVorwaerts; the full cause goes through
// `suche.ursache` if the caller supplied that pointer.
std::string AutoBetrieb::keinZielUrsache(const std::string& train,
                                         const follower::followerTrainState& st,
                                         const follower::FahrKarte& karte,
                                         const automatik::zielAbsage& absage,
                                         const std::map<std::string, follower::goOrder>& orders,
                                         keinZielSuche suche) {
  // 1.
  const std::shared_ptr<const automatik::stationMap> stationen = s_.bahnhoefe().stationsByBlock();
  const std::shared_ptr<const fs::bahnhofKarte> bahnhoefe = bahnhofKarteGeteilt(stationen);
  const fs::namenSicht namen = namenFrei(
      s_, bahnhoefe.get(), suche.welt != nullptr ? &suche.welt->blockKoerper : nullptr, &orders);
  warteUrsache u;
  // 2.
  auto b = karte.find(st.BlockID);
  // The test for being stuck needs a known block, a valid direction and a route request. If one is
  // missing, the refusals collected during the search explain the wait.
  if (b != karte.end() && (st.ForwardEnd == 0 || st.ForwardEnd == 1) && suche.req != nullptr) {
    const automatik::taschenKarte taschen =
        automatik::neueTaschenKarte(karte, *stationen, *suche.req);
    // kommtRaus asks by the end of entry, so a train facing end 0 is treated as having come in by
    // end 1.
    const int64_t einfahrt = 1 - st.ForwardEnd;
    const bool vorwaerts = taschen.kommtRaus(st.BlockID, einfahrt);
    // Going back counts only if the train may reverse, its block may be left by the rear end and
    // the way from there leads out. For a train facing end 0 that means leaving by end 1, as if it
    // had entered by end 0.
    const bool rueckwaerts = s_.automatik().trainMayReverse(train) &&
                             fs::blockAusfahrtErlaubt(&b->second, 1 - st.ForwardEnd, *suche.req) &&
                             taschen.kommtRaus(st.BlockID, st.ForwardEnd);
    // 3.
    if (!vorwaerts && !rueckwaerts) {
      const std::string abhilfe =
          "Hier hilft kein Warten: entweder von Hand herausfahren, oder im Gleisplan eine "
          "Ausfahrt öffnen (Einbahn, Gattung, Fahrzeug-Regel) bzw. dem Bahnhof das Kopfmachen "
          "für diese Gattung erlauben.";
      u = automatik::ursacheMit("rot", "keine-ausfahrt",
                                satz::S("Aus {block} führt für diesen Zug keine Ausfahrt hinaus",
                                        "block", namen.block(st.BlockID)));
      u.Abhilfe = abhilfe;
      const std::vector<std::string> tasche = taschen.taschenBloecke(st.BlockID, einfahrt);
      // With a single block the plain "keine-ausfahrt" cause stays. From two blocks on, kind and
      // sentence are replaced by the pocket with its block names, while the remedy text set above
      // is kept.
      if (tasche.size() > 1) {
        std::vector<std::string> namenListe;
        for (const std::string& t : tasche) namenListe.push_back(namen.block(t));
        u.Art = "tasche";
        u.Satz = satz::S(
            "Tasche aus {bloecke}: jeder Block darin hat eine Ausfahrt, aber keine führt wieder "
            "hinaus",
            "bloecke", base::join(namenListe, ", "));
      }
      if (suche.ursache != nullptr) *suche.ursache = std::move(u);
      return std::string(automatik::kFestgefahren);
    }
  }
  // 4.
  u = fs::warteUrsacheAusAbsage(
      &absage.liste(), st.BlockID,
      [&](const follower::torGrund& g) { return spitzeAufWeiche(&st, karte, g); }, namen);
  if (suche.ursache != nullptr) *suche.ursache = std::move(u);
  return std::string(automatik::kKeinZielVorwaerts);
}

}  // namespace talvor::server
