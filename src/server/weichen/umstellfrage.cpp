/*
 * Connects the switching checks to the running server. An automatic command goes through
 * weicheAutomatischStellen, which sends a question to the follower and waits a limited time;
 * followerAnswerUmstellen answers it from the follower's map, train states and sensors.
 * ablaufUmstellSperre makes the same check directly on data the caller passes in. Both end in
 * sperreAusKarte, which builds a fresh dispatchWorld for each question. umstellenAnschliessen
 * hangs these functions and the booking's display calls into the hooks of the follower and the
 * turnout part, so it has to run before those hooks are needed.
 */
#include "server/weichen/umstellfrage.h"

#include <memory>

#include "base/format.h"
#include "base/select.h"
#include "follower/halten.h"
#include "server/fahrstrasse/weichenbefehle.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/melder/melder.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace {

// Sensors occupied now or within this time count for a switching decision.
constexpr base::Duration kUmstellMelderHalt = std::chrono::seconds(2);

// An interface without a status entry counts as offline, and with the hardware as a whole offline
// none is alive.
bool geraetOnlineLocked(Server& s, const std::string& itf) TALVOR_REQUIRES(s.mu) {
  if (!s.hardwareOnline) return false;
  const auto& st = s.treiber().statusesLocked();
  auto it = st.find(itf);
  return it != st.end() && it->second.Online;
}

// The availability map the engine published last; null before the first.
follower::auskunftKarteZeiger auskunftAktiv(Server& s) {
  return s.melder().melderPost.karte.load();
}

// Whether the station is alive by that map (the device itself tells until there is one).
bool lebtNachKarte(Server& s, const std::string& itf,
                   const std::function<bool(const std::string&)>& geraetLebt) {
  // Loaded once, so the null check and the lookup see the same map even if the engine publishes a
  // new one in between.
  const follower::auskunftKarteZeiger k = auskunftAktiv(s);
  return melderLebtNachAuskunft(k ? &k->aktiv : nullptr, itf, geraetLebt);
}

std::optional<follower::torGrund> sperreAusKarte(Server& s, const fahrstrasse::dispatcher* d,
                                                 const std::string& train,
                                                 const follower::FahrKarte& karte,
                                                 const follower::ZugStaende& trainSt,
                                                 const MelderZustaende& melder,
                                                 const MelderGnade* gnade,
                                                 follower::FollowerVia via) {
  // The map's record replaces the caller's, so flags, sensor and lock setting come from the
  // current map; only the wanted position is kept from the question. A turnout the map does not
  // know is checked with the caller's record.
  if (const follower::FollowerVia* k = weicheInTopo(karte, via.ID)) {
    const int64_t pos = via.Pos;
    via = *k;
    via.Pos = pos;
  }
  const fahrstrasse::dispatchWorld w = umstellWelt(s, karte, trainSt, melder, gnade);
  return umstellSperre(d, train, via, w);
}

}  // namespace

// Takes s.mu only for the device status and releases it before asking the sensor part. Callers
// that already hold s.mu need stellMelderGeraetLebtLocked, or they would lock it a second time.
bool stellMelderGeraetLebt(Server& s, const std::string& itf) {
  {
    base::ReadOnlyLock lock(s.mu);
    if (!geraetOnlineLocked(s, itf)) return false;
  }
  return s.melder().feedbackStreamActive(itf);
}

bool stellMelderGeraetLebtLocked(Server& s, const std::string& itf) {
  return geraetOnlineLocked(s, itf) && s.melder().feedbackStreamActive(itf);
}

bool umstellMelderLebt(Server& s, const std::string& itf) {
  return lebtNachKarte(s, itf, [&s](const std::string& i) { return stellMelderGeraetLebt(s, i); });
}

// Must not be called with s.mu held: as long as no availability map is published, the alive check
// takes that lock itself.
fahrstrasse::dispatchWorld umstellWelt(Server& s, const follower::FahrKarte& karte,
                                       const follower::ZugStaende& trainSt,
                                       const MelderZustaende& melder, const MelderGnade* gnade) {
  umstellQuellen q;
  q.safeDistCm = s.follower().safeDistCmSnapshot();
  // Without published tables the three pointers stay null. The local shared pointer keeps the
  // tables alive while they are copied out.
  if (const std::shared_ptr<const dispatchTabellen> t = s.dispatchTab) {
    q.weichenTab = t->weichenTab;
    q.weichenPvTab = t->weichenPvTab;
    q.drahtPartner = t->drahtPartner;
  }
  q.turnoutPos = s.weichen().turnoutPosSnapshot();
  // Trains without a known length are left out of the map rather than entered with 0.
  for (const auto& [id, st] : trainSt)
    if (const double l = s.follower().trainLenCm(id); l > 0) q.laengen[id] = l;
  return umstellWeltAus(
      karte, trainSt, melder, gnade, [&s](const std::string& itf) { return umstellMelderLebt(s, itf); },
      s.clock().now(), std::move(q));
}

void followerAnswerUmstellen(Server& s, const fahrstrasse::dispatcher* d,
                             const follower::followerLauf& lauf,
                             follower::followerUmstellFrage& frage) {
  const MelderZustaende melder =
      follower::melderEntscheidung(lauf, kUmstellMelderHalt, s.clock().now());
  std::optional<follower::torGrund> g =
      sperreAusKarte(s, d, frage.Zug, lauf.topo, lauf.trainSt, melder, &lauf.rcGrace, frage.Via);
  follower::umstellAntwort a;
  // Zu alone says whether switching is refused; Grund is filled only in that case.
  a.Zu = g.has_value();
  if (g) a.Grund = std::move(*g);
  // The offer does not wait, so an asker that has given up cannot hold up the follower.
  frage.Reply.offer(std::move(a), base::Offer::reportFull);
}

std::optional<follower::torGrund> ablaufUmstellSperre(Server& s, const fahrstrasse::dispatcher* d,
                                                      const follower::FahrKarte& karte,
                                                      const follower::ZugStaende& trainSt,
                                                      const MelderZustaende& melder,
                                                      const follower::FollowerVia& via) {
  // Without a map there is nothing to check against, so nothing is refused.
  if (karte.empty()) return std::nullopt;
  // The empty train means nobody is exempt: a reservation by any named train refuses, and no body
  // counts as the asker's own. Without a dispatcher there is also no grace time.
  return sperreAusKarte(s, d, "", karte, trainSt, melder, d ? d->melderFrisch : nullptr, via);
}

// The second value tells whether an answer came at all. It is false when the question could not be
// posted or the time limit ran out, and the first value is then just the default, not a
// permission.
std::pair<follower::umstellAntwort, bool> umstellFragen(Server& s, const std::string& asker,
                                                        const follower::FollowerVia& via) {
  // Room for one answer, so a late one still finds its place after the asker has stopped waiting.
  auto antwort = base::Chan<follower::umstellAntwort>::make(1);
  follower::followerInput in;
  in.umstellen = follower::followerUmstellFrage{.Zug = asker, .Via = via, .Reply = antwort};
  if (!s.follower().postenFrist(std::move(in))) return {{}, false};
  std::optional<follower::umstellAntwort> a;
  base::select(base::recvCase(antwort, [&](std::optional<follower::umstellAntwort> v) { a = v; }),
               base::timeoutCase(s.clock(), kUmstellFrist));
  if (!a) return {{}, false};
  return {std::move(*a), true};
}

base::Result<void> weicheAutomatischStellen(Server& s, const base::Context& ctx,
                                            const std::string& train,
                                            const follower::FollowerVia& via) {
  // Train and turnout are captured by value, because the callbacks are kept in a shared order and
  // may run after this call's arguments are gone.
  auto frage = [&s, train, via](bool melden) -> base::Result<void> {
    auto [a, beantwortet] = umstellFragen(s, train, via);
    // Silence counts as a refusal: without the follower's word the turnout is not switched.
    if (!beantwortet)
      return std::unexpected(umstellAbsage(weicheImSatz(via) +
                                           ": die Fahrsteuerung hat nicht geantwortet — nicht "
                                           "umgestellt"));
    if (!a.Zu) return {};
    const std::string satz = umstellSatz(via, a.Grund);
    // Only the first question writes to the log and the logbook; the repeated ones refuse just the
    // same but would otherwise enter the same sentence again and again.
    if (melden) {
      s.logf("WEICHE: %s (Automatik, %s).", satz, a.Grund.Code);
      const std::string name = train.empty() ? std::string() : s.follower().trainNameOf(train);
      s.logbuch().logbuchAppendServer("warn", name, satz, 2);
    }
    return std::unexpected(umstellAbsage(satz));
  };
  // The order travels in the context to switchTurnoutVia. It counts as part of a route only when a
  // train is named.
  auto auftrag = std::make_shared<folgeAuftrag>();
  auftrag->fahrstrasse = !train.empty();
  auftrag->vorher = [frage] { return frage(true); };
  auftrag->weiter = [frage] { return frage(false); };
  return switchTurnoutVia(s, mitFolgeAuftrag(ctx, std::move(auftrag)), via);
}

void umstellenAnschliessen(Server& s) {
  Follower& f = s.follower();
  // The hooks hold the server by reference, so it must outlive them. The dispatcher is fetched at
  // each call, not when the hook is set, so a later one is picked up.
  f.nachbarn.followerAnswerUmstellen = [&s](follower::followerLauf& lauf,
                                            follower::followerUmstellFrage& frage) {
    followerAnswerUmstellen(s, s.dispatcher.get(), lauf, frage);
  };
  s.weichen().nachbarn.weicheAutomatischStellen =
      [&s](const base::Context& ctx, const std::string& train, const follower::FollowerVia& via) {
        return weicheAutomatischStellen(s, ctx, train, via);
      };
  fahrstrasse::regelSlots& r = f.nachbarn.regeln;
  r.kreuzungGebucht = [](const fahrstrasse::dispatcher& d, const std::string& train,
                         const follower::FollowerHop& hop,
                         const fahrstrasse::dispatchWorld&) { return kreuzungGebucht(d, train, hop); };
  r.turnoutOhneBildKarte = [&s](const follower::FahrKarte& karte,
                                const follower::MelderBelegung& melder,
                                const std::map<std::string, base::Time>* frisch, base::Time now,
                                bool zentraleGehalten) {
    // Two versions of the alive check, chosen by whether the caller already holds s.mu: the first
    // one asserts the lock, the second may take it. Mixing them up would lock twice or read the
    // device status unprotected.
    std::function<bool(const std::string&)> lebt;
    if (zentraleGehalten)
      lebt = [&s](const std::string& itf) {
        s.mu.assertHeld();
        return lebtNachKarte(s, itf, [&s](const std::string& i) {
          s.mu.assertHeld();
          return stellMelderGeraetLebtLocked(s, i);
        });
      };
    else
      lebt = [&s](const std::string& itf) { return umstellMelderLebt(s, itf); };
    // The dispatcher's contact list is optional; null makes the check walk the whole map, with
    // more work for the same question.
    const fahrstrasse::dispatcher* d = s.dispatcher.get();
    return turnoutOhneBildKarte(karte, melder, frisch, lebt, now,
                                d && d->kontakte ? d->kontakte->get() : nullptr);
  };
  // The booking's switching display runs under one key per train; a new booking replaces it.
  auto buchungsKey = [](const std::string& train) { return "b:" + train; };
  // The returned key is not needed, because the calls below form it again from the train id. For
  // train "7" all three use "b:7".
  f.buchung.umlaufVormerken = [&s, buchungsKey](const std::string& train,
                                                const std::vector<follower::FollowerVia>& alle) {
    s.weichen().umlaufVormerken(alle, buchungsKey(train));
  };
  f.buchung.umlaufGesendet = [&s, buchungsKey](const std::string& train,
                                               const follower::FollowerVia& via) {
    s.weichen().umlaufGesendet(buchungsKey(train), via.ID);
  };
  f.buchung.umlaufFertig = [&s, buchungsKey](const std::string& train) {
    s.weichen().umlaufFertig(buchungsKey(train));
  };
  // Booked commands are confirmed through the same function as the jobs of the sender queue, with
  // hop and generation passed on unchanged.
  f.buchung.stellBestaetigen = [&s](const std::string& train, int64_t hop, int64_t gen, bool ok,
                                    const std::string& fehler,
                                    const std::vector<follower::FollowerVia>& weichen) {
    s.weichen().stellBestaetigen(train, hop, gen, ok, fehler, weichen);
  };
}

}  // namespace talvor::server
