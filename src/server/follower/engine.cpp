/*
 * Takes in messages one at a time through nachricht, applies each to the shared running state
 * lauf_ and answers over the reply channel the message brings; schritt does the periodic work on
 * the same state. Feedback pictures set the sensor states, those give the block occupancy, and
 * callbacks then move trains, while locomotive states turn trains and seed missing anchors. Much
 * of the work sits in optional callbacks of n_, so a call is made only when one is set, with a
 * fallback answer or silence otherwise. Change counters (stand) decide when cached orders and
 * views still fit the maps. No method here locks lauf_, so messages and steps have to run one
 * after another.
 */
#include "server/follower/engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <charconv>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "server/follower/nase.h"
#include "server/lok/lok.h"
#include "server/melder/zustaende.h"
#include "server/projekt/lauf.h"

namespace talvor::server {

using follower::followerInput;
using follower::followerTrainState;

namespace {

// A stream start opens a grace time in which the guards hold back.
constexpr base::Duration kFeedGnade = std::chrono::seconds(5);

// A sensor section's key in the sensor-to-block index.
std::string melderSchluessel(const follower::FollowerMelder& m) {
  // With an interface "a" and address "1.3" the key is "a|1.3", without an interface just "1.3".
  // bloeckeNachWechsel builds both forms by hand to look sensors up, so the separator has to stay
  // the same in both places.
  return m.Itf.empty() ? m.Addr : m.Itf + "|" + m.Addr;
}

}  // namespace

// The two ends of a block are 0 and 1, so 1 - ende swaps them: 0 gives 1 and 1 gives 0. An unknown
// end of -1 would give 2, which is why lokStaende comes here only with an end of 0 or more, and
// only when n_ brings no richtungKippen of its own.
int64_t richtungKippen(const std::string&, const std::string&, int64_t, int64_t, int64_t ende) {
  // The driving area writes its direction line here.
  return 1 - ende;
}

FollowerEngine::FollowerEngine(base::Clock& clock, const FollowerNachbarn& nachbarn)
    : clock_(clock), n_(nachbarn), lauf_(follower::neuerFollowerLauf()) {
  dispatcherVerbinden();
}

// Points the dispatcher at live members of lauf_ and n_ instead of handing it values, so a contact
// table newly assigned by topoLaden is seen without linking again. The engine therefore has to
// outlive the dispatcher's use of these pointers. It must run again whenever the dispatcher object
// is replaced, as weltLeeren does.
void FollowerEngine::dispatcherVerbinden() {
  if (!n_.dispatcher || !*n_.dispatcher) return;
  fahrstrasse::dispatcher& d = **n_.dispatcher;
  d.melderFrisch = &lauf_.rcGrace;
  d.kontakte = &lauf_.kontakte;
  d.auskunft = lauf_.karte;
  d.regeln = &n_.regeln;
}

// An unset step is skipped. The clock is read anew for each step, so steps called in a row see
// their own time and not one common instant.
void FollowerEngine::schrittLaufen(const followerSchritt& s) {
  if (s) s(lauf_, clock_.now());
}

// Treats a message as carrying one payload: the checks run in a fixed order and the first one that
// is set ends the call, so a message with both topo and locks would only load the map.
// melderListeHolen runs ahead of whichever branch is taken. A message with nothing set falls
// through to the end without effect.
void FollowerEngine::nachricht(followerInput m) {
  schrittLaufen(n_.melderListeHolen);
  if (m.topo) {
    topoLaden(std::move(*m.topo), m.topoJSON);
    // The map's blocks are blockOcc's keys: replaced with it.
    bloeckeSicht_.verwerfen();
    return;
  }
  if (m.locks) return locksAnwenden(*m.locks);
  if (m.fzg) {
    if (n_.trimHeldForFzg) n_.trimHeldForFzg(lauf_, m.fzg->Block);
    return;
  }
  if (m.switched) {
    // The window growth applies it; until then the confirmation is dropped here.
    if (n_.applySwitched) n_.applySwitched(lauf_, *m.switched);
    return;
  }
  if (m.autoMsg) return autoAntworten(*m.autoMsg);
  if (m.messfahrt) {
    // Unanswered without the measuring run: the asker reports the engine busy.
    if (n_.followerAnswerMessfahrt) n_.followerAnswerMessfahrt(lauf_, *m.messfahrt);
    return;
  }
  if (m.einlern) {
    // Without the callback, ja is false and is still sent, so the asker gets a refusal here rather
    // than silence.
    const bool ja = n_.einlernSetzen && n_.einlernSetzen(m.einlern->Train, m.einlern->On);
    m.einlern->Reply.offer(ja, base::Offer::reportFull);
    return;
  }
  if (m.plan) return planAntworten(*m.plan);
  if (m.loco) return lokStaende(*m.loco);
  if (m.feedback) return bildNehmen(m.feedback, m.lauf);
  if (m.fahrModusSaat) {
    // A train the project no longer has keeps no automatic state.
    if (m.projektZuege &&
        std::erase_if(lauf_.autoSt,
                      [&](const auto& e) { return !m.projektZuege->contains(e.first); }) > 0 &&
        n_.routesPushSetzen)
      n_.routesPushSetzen();
    // A seed never overwrites the state of a train the engine knows already.
    for (auto& [zug, st] : *m.fahrModusSaat) lauf_.autoSt.try_emplace(zug, std::move(st));
    return;
  }
  if (!m.rcFresh.empty()) return streamStart(m.rcFresh, m.lauf);
  if (m.melderEnde) {
    if (n_.auskunftEnde) n_.auskunftEnde(lauf_, *m.melderEnde);
    return;
  }
  if (m.worldReset) return weltLeeren(*m.worldReset);
  if (!m.reset.empty()) return lernenZuruecksetzen(m.reset, m.einmessBis, m.einmessAck);
  if (!m.remeasure.empty()) return lernenZuruecksetzen(m.remeasure, m.einmessBis, m.einmessAck);
  if (m.place) {
    if (n_.placeAnwenden) n_.placeAnwenden(lauf_, *m.place);
    return;
  }
  // Both unanswered without their areas: the asker reports the engine silent.
  if (m.depart) {
    if (n_.followerAnswerDepart) n_.followerAnswerDepart(lauf_, *m.depart);
    return;
  }
  if (m.route) {
    if (n_.followerAnswerRoute) n_.followerAnswerRoute(lauf_, *m.route);
    return;
  }
  if (m.drive) {
    follower::followerDriveResult r;
    if (n_.followerAnswerGo) {
      const std::string zug = m.drive->Train;
      // The callback gets a function instead of a finished anchor, so a train is seeded only if
      // the callback asks for it. The lambda holds its own copy of the name and does not depend on
      // the message.
      r = n_.followerAnswerGo(lauf_, *m.drive, [this, zug] { return ankerFuerAuftrag(zug); });
    } else {
      r.Reason = "keine gebuchte Fahrstraße für diesen Zug — erst buchen (POST /api/follower/book)";
    }
    m.drive->Reply.offer(std::move(r), base::Offer::reportFull);
    return;
  }
  if (m.stop) {
    follower::followerDriveResult r;
    if (n_.followerAnswerStop) {
      r = n_.followerAnswerStop(lauf_, *m.stop);
    } else {
      r.Reason = "kein laufender Fahr-Auftrag";
    }
    m.stop->Reply.offer(std::move(r), base::Offer::reportFull);
    // Runs after the reply has been offered, so the asker's answer does not wait for the automatic
    // follow-up.
    if (n_.autoNachStopp) n_.autoNachStopp(lauf_, *m.stop);
    return;
  }
  if (m.hand) {
    // Here the reply comes last, the other way round from the stop branch: once the asker hears
    // back, the order itself, the trains running along and the automatic part have all been dealt
    // with. The reply is sent even if none of the three callbacks is set.
    if (n_.followerAnswerHand) n_.followerAnswerHand(lauf_, *m.hand);
    if (n_.traktionHandMitlaeufer) n_.traktionHandMitlaeufer(lauf_, *m.hand);
    if (n_.autoNachHand) n_.autoNachHand(lauf_, *m.hand);
    m.hand->Reply.offer(base::Unit{}, base::Offer::reportFull);
    return;
  }
  if (m.traktionStopp) {
    if (n_.followerAnswerTraktionStopp) n_.followerAnswerTraktionStopp(lauf_, *m.traktionStopp);
    return;
  }
  if (m.book) {
    // Filled in before the booking is answered, because followerAnswerBook receives the same
    // message and can read raeumt from it. Bookings without Folge keep the value they came with.
    if (m.book->Folge && n_.raeumtBaldFuerBuchung) m.book->raeumt = n_.raeumtBaldFuerBuchung(lauf_);
    return followerAnswerBookBediener(*m.book);
  }
  if (m.release) {
    const bool ja = n_.followerAnswerRelease && n_.followerAnswerRelease(lauf_, *m.release);
    m.release->Reply.offer(ja, base::Offer::reportFull);
    return;
  }
  if (m.weicheSperre) {
    // Unanswered without the lock check: the asker reports the engine silent, never "free".
    if (n_.followerAnswerWeicheSperre) n_.followerAnswerWeicheSperre(lauf_, *m.weicheSperre);
    return;
  }
  if (m.stellHalt) {
    if (n_.followerAnswerStellHalt) n_.followerAnswerStellHalt(lauf_, *m.stellHalt);
    return;
  }
  if (m.stellFrei) {
    if (n_.followerStellFrei) n_.followerStellFrei(lauf_, *m.stellFrei);
    return;
  }
  if (m.umstellen) {
    if (n_.followerAnswerUmstellen) n_.followerAnswerUmstellen(lauf_, *m.umstellen);
    return;
  }
  if (m.weicheFremd) {
    if (n_.followerAnswerWeicheFremd) n_.followerAnswerWeicheFremd(lauf_, *m.weicheFremd);
    return;
  }
  if (m.routes) {
    // Unanswered without the routes feed: the asker reports the engine silent.
    if (n_.followerAnswerRoutes)
      m.routes->offer(json::Value(n_.followerAnswerRoutes(lauf_)), base::Offer::reportFull);
    return;
  }
  // Unanswered without automatic operation: the asker reports the engine silent.
  if (m.homeRun) {
    if (n_.followerAnswerHomeRun) n_.followerAnswerHomeRun(lauf_, *m.homeRun);
    return;
  }
  if (m.bahnhofStart) {
    if (n_.followerAnswerBahnhofStart) {
      // One instant for both occupancy views, so that blocks and sensors are judged at the same
      // time and a hold cannot end between the two.
      const base::Time jetzt = clock_.now();
      n_.followerAnswerBahnhofStart(
          lauf_, *m.bahnhofStart, follower::bloeckeEntscheidung(lauf_, jetzt),
          follower::melderEntscheidung(lauf_, follower::kMelderHalt, jetzt));
    }
    return;
  }
  if (m.allGo) {
    if (n_.followerAnswerAllGo) n_.followerAnswerAllGo(lauf_, *m.allGo);
    return;
  }
  if (m.zugStand) return zugStandAntworten(*m.zugStand);
  if (m.belegt) {
    // Reads blockOcc as the last picture left it, not through bloeckeEntscheidung as the automatic
    // branches do. A block the map does not know is answered like a free one.
    auto it = lauf_.blockOcc.find(m.belegt->Block);
    m.belegt->Reply.offer(it != lauf_.blockOcc.end() && it->second, base::Offer::reportFull);
    return;
  }
  if (m.debug) m.debug->offer(debugDump(), base::Offer::reportFull);
}

// Books through the callback and sends the result back in either case, with a reason when there is
// no callback. sbhRuheEndet is told only of bookings that carry the Bediener flag and succeeded.
// It has to run before the reply, since r is moved into the reply and its Info and Stopps are gone
// afterwards.
void FollowerEngine::followerAnswerBookBediener(follower::followerBookMsg& m) {
  follower::followerBookResult r;
  if (n_.followerAnswerBook) {
    r = n_.followerAnswerBook(lauf_, m);
  } else {
    r.Reason = "dispatcher-nil";
  }
  if (m.Bediener && r.OK && n_.sbhRuheEndet) {
    // Start and end are taken from the loosely typed Info map, so each is checked for presence and
    // for being a string. If "from" is missing, von stays empty; if "end" is missing, the list of
    // ends stays empty, and the call is made all the same.
    std::vector<std::string> enden;
    std::string von;
    if (auto it = r.Info.find("from"); it != r.Info.end() && it->second.isString())
      von = it->second.asString();
    if (auto it = r.Info.find("end"); it != r.Info.end() && it->second.isString())
      enden.push_back(it->second.asString());
    n_.sbhRuheEndet(m.Train, von, enden, m.To, r.Stopps);
  }
  m.Reply.offer(std::move(r), base::Offer::reportFull);
}

void FollowerEngine::autoAntworten(follower::followerAutoMsg& m) {
  if (!n_.followerAnswerAuto) {
    *m.Abgelehnt = "die Automatik nimmt noch keine Fahrmodi an";
    m.Reply.offer(true, base::Offer::reportFull);
    return;
  }
  // A departure arrow needs the train's block and forward end: a train the engine has not
  // followed yet gets them from its saved placement first.
  if (m.Depart && m.ExitEnd) (void)followerSeedAnker(m.Train);
  const base::Time jetzt = clock_.now();
  const follower::BlockBelegung bloecke = follower::bloeckeEntscheidung(lauf_, jetzt);
  const follower::MelderBelegung melder =
      follower::melderEntscheidung(lauf_, follower::kMelderHalt, jetzt);
  n_.followerAnswerAuto(lauf_, m, bloecke, melder);
}

void FollowerEngine::planAntworten(const follower::followerPlanMsg& m) {
  // Without automatic operation nobody would drive the plan: say so rather than take it.
  *m.Abgelehnt = n_.followerAnswerPlan
                     ? n_.followerAnswerPlan(lauf_, m)
                     : "die Automatik nimmt noch keine Wegpunkt-Pläne an";
  // The answer is derived from the text: an empty one means accepted and sends true, any reason
  // sends false. The text is therefore assigned first.
  m.Reply.offer(m.Abgelehnt->empty(), base::Offer::reportFull);
}

// Replaces the map and rebuilds what hangs on it, in order of dependence: blocks and sensor index,
// facing and contacts, locks, occupancy, and only then the callbacks that read the finished map.
// The sensor states in melderOcc are kept, so the occupancy of the new map comes from what the
// streams have already reported.
void FollowerEngine::topoLaden(follower::FollowerTopo karte,
                               const std::shared_ptr<const std::string>& json) {
  lauf_.topo.clear();
  lauf_.melderTo.clear();
  lauf_.safety = karte.Safety;
  lauf_.speedCfg = karte.Speed;
  // The patience before a waiting train counts as waiting for room, at least 1 s.
  lauf_.sbh.warteGrenze = std::chrono::seconds(30);
  // A RoamWarteS of 45 gives 45 s and one of 0.4 is raised to 1 s. Zero, a negative value or a map
  // without a Safety part leaves the 30 s set above.
  if (karte.Safety && karte.Safety->RoamWarteS > 0)
    lauf_.sbh.warteGrenze = std::max<base::Duration>(
        std::chrono::seconds(1), std::chrono::duration_cast<base::Duration>(
                                     std::chrono::duration<double>(karte.Safety->RoamWarteS)));
  for (const follower::FollowerBlock& b : karte.Blocks) {
    // Works on a copy that is filled up to at least two ends, so later code can ask for end 0 and
    // end 1 without checking. karte itself stays as it was sent, because karteServerTabellen and
    // topoBefundeMelden still read it below.
    follower::FollowerBlock kopie = b;
    while (kopie.Ends.size() < 2) kopie.Ends.push_back(json::List<follower::FollowerHop>{});
    // One key can collect several blocks, since different blocks may name the same sensor.
    // bloeckeNachWechsel relies on finding them all here.
    for (const follower::FollowerMelder& m : kopie.Melders)
      lauf_.melderTo[melderSchluessel(m)].push_back(kopie.ID);
    // The move only takes effect in the assignment, after the ID has been read as the key. If an
    // ID comes twice, the later block replaces the earlier one.
    lauf_.topo[kopie.ID] = std::move(kopie);
  }
  // These derivations take the whole map, so they wait until the loop has entered all blocks.
  follower::stampFacing(lauf_.topo);
  lauf_.kontakte = follower::kartenKontakteAus(lauf_.topo);
  if (n_.heckAbstaendeAuffrischen) n_.heckAbstaendeAuffrischen(lauf_.topo);
  // Locks received earlier are laid over the new map, in both directions: a block the map calls
  // locked becomes free again if lockOv holds false for it. Without this, loading a map would undo
  // the locks set since the start.
  for (const auto& [block, gesperrt] : lauf_.lockOv)
    if (auto it = lauf_.topo.find(block); it != lauf_.topo.end()) it->second.Locked = gesperrt;
  if (n_.karteServerTabellen) n_.karteServerTabellen(karte, json.get());
  if (n_.topoBlocksSetzen) n_.topoBlocksSetzen(static_cast<int32_t>(lauf_.topo.size()));
  // Needs the finished blocks and is the base line for the next picture: with occSeeded set below,
  // only differences from this state are listed as newly occupied or newly free.
  lauf_.blockOcc = blockBelegung();
  schrittLaufen(n_.auskunftNeu);
  lauf_.occSeeded = true;
  if (n_.log)
    n_.log(base::sprintf("Follower: Topologie geladen — %d Blöcke, %d Melder-Zuordnungen, %d "
                         "Signale.",
                         static_cast<int64_t>(lauf_.topo.size()),
                         static_cast<int64_t>(lauf_.melderTo.size()),
                         static_cast<int64_t>(karte.Signals.size())));
  schrittLaufen(n_.planReconcile);
  if (n_.topoBefundeMelden) n_.topoBefundeMelden(karte);
  if (n_.followerBroadcastHello) n_.followerBroadcastHello();
  if (n_.routesPushSetzen) n_.routesPushSetzen();
}

// One occupied sensor is enough. A sensor with an interface is looked up there alone; one without
// matches its address on any interface, so "1.3" counts if either of two streams reports it
// occupied. A sensor not reported yet counts as free, and so does a block without sensors.
bool FollowerEngine::blockBesetzt(const follower::FollowerBlock& b) const {
  for (const follower::FollowerMelder& m : b.Melders) {
    if (!m.Itf.empty()) {
      auto itf = lauf_.melderOcc.find(m.Itf);
      if (itf == lauf_.melderOcc.end()) continue;
      auto k = itf->second.find(m.Addr);
      if (k != itf->second.end() && k->second) return true;
      continue;
    }
    for (const auto& [itf, sensoren] : lauf_.melderOcc) {
      auto k = sensoren.find(m.Addr);
      if (k != sensoren.end() && k->second) return true;
    }
  }
  return false;
}

// The full computation from the sensor states, used when a map is loaded and as the yardstick for
// the debug check in bloeckeNachWechsel. The blocks come in key order, so the hint at the end fits
// each insertion.
std::map<std::string, bool> FollowerEngine::blockBelegung() const {
  std::map<std::string, bool> occ;
  for (const auto& [id, b] : lauf_.topo) occ.emplace_hint(occ.end(), id, blockBesetzt(b));
  return occ;
}

// An interface whose stream start has not been announced counts as being in its grace time. For a
// start at 100 s the entry is 105 s: at 104 s the answer is true, at exactly 105 s it is false.
bool FollowerEngine::inGnade(const std::string& itf, base::Time now) const {
  auto it = lauf_.rcGrace.find(itf);
  return it == lauf_.rcGrace.end() || now.before(it->second);
}

void FollowerEngine::streamStart(const std::string& itf, int64_t lauf) {
  // A repeated start overwrites the entry and so opens the full grace time again. The sensor
  // states of the interface are left alone, so the next picture is still compared with the last
  // one.
  lauf_.rcGrace[itf] = clock_.now().add(kFeedGnade);
  if (n_.auskunftAnsage) n_.auskunftAnsage(lauf_, itf, lauf);
}

// Gives write access to the sensor map without making the kept orders look stale. If the stand
// goes from 7 to 8, an order at 7 is lifted to 8, while one already behind at 5 stays there and is
// built anew later. A write that adds or removes entries without dropping that interface's order
// would leave iterators in it that point nowhere.
std::map<std::string, std::map<std::string, bool>>& FollowerEngine::melderOccAendern() {
  // Its callers write only one interface's states, or replace one interface's map and drop its
  // order's stand: every other order's entries and states stay the map's.
  const uint64_t vor = lauf_.melderOcc.stand();
  std::map<std::string, std::map<std::string, bool>>& m = lauf_.melderOcc.aendern();
  for (auto& [itf, o] : stellenOrdnung_)
    if (o.stand == vor) o.stand = lauf_.melderOcc.stand();
  return m;
}

// Finds, for each channel of the picture, its entry in the interface's map, or returns null if the
// picture does not name exactly the map's sensors in ascending order. A kept order is reused while
// its stand fits; otherwise it is built by comparing keys. The interface must already be in
// melderOcc, since at() throws otherwise, so bildNehmen does not call it for a first picture.
FollowerEngine::stellenOrdnung* FollowerEngine::stellenFinden(const FeedbackState& bild) {
  const std::string& itf = bild.InterfaceID;
  const std::map<std::string, bool>& alt = lauf_.melderOcc.at(itf);
  // While the map has the stand the order was left with, its entries are the order's: the same
  // channels need no look at the map.
  if (auto k = stellenOrdnung_.find(itf);
      k != stellenOrdnung_.end() && k->second.stand == lauf_.melderOcc.stand()) {
    stellenOrdnung& o = k->second;
    size_t j = 0;
    bool gleich = true;
    for (const FeedbackChannel& c : bild.Channels) {
      if (c.Channel <= 0) continue;
      if (j == o.kanaele.size() || o.kanaele[j] != std::pair(c.Module, c.Channel)) {
        gleich = false;
        break;
      }
      ++j;
    }
    // The count matters as much as the comparison: a picture that stops early matches as far as it
    // goes but leaves j short, and then the slower way below decides.
    if (gleich && j == o.kanaele.size()) {
#ifndef NDEBUG
      assert(o.kanaele.size() == alt.size() && o.stellen.size() == alt.size());
      auto it = alt.begin();
      for (const uint32_t i : o.nachSchluessel) {
        assert(it == o.stellen[i] && it->second == static_cast<bool>(o.werte[i]));
        assert(it->first ==
               std::to_string(o.kanaele[i].first) + "." + std::to_string(o.kanaele[i].second));
        ++it;
      }
#endif
      // Set only on this quick way. It tells bildNehmen that the map was not written behind the
      // order's back, which is the condition for carrying the shared copy forward.
      bildOhneGang_ = true;
      return &o;
    }
  }
  bildKanaele_.clear();
  for (const FeedbackChannel& c : bild.Channels) {
    if (c.Channel <= 0) continue;
    // Ascending channels are distinct, and so are their keys.
    if (!bildKanaele_.empty() && bildKanaele_.back() >= std::pair(c.Module, c.Channel))
      return nullptr;
    // More channels than the map has entries cannot match, so the walk stops at the first one too
    // many: with three entries, at the fourth channel.
    if (bildKanaele_.size() == alt.size()) return nullptr;
    bildKanaele_.emplace_back(c.Module, c.Channel);
  }
  if (bildKanaele_.size() != alt.size()) return nullptr;
  // Distinct keys as many as the map's are all in it exactly when, sorted, they are its keys.
  if (stellenOrdnung_.size() >= kStellenOrdnungen && !stellenOrdnung_.contains(itf))
    stellenOrdnung_.clear();
  // When the table is full and a new interface arrives, all orders are dropped at once. That costs
  // only time, because each is rebuilt from the map at its interface's next picture.
  stellenOrdnung& o = stellenOrdnung_[itf];
  // Marks the order as unusable while it is being filled. If a key does not match below, the
  // function leaves early with half-written positions, and the 0 keeps them from being used next
  // time.
  o.stand = 0;
  if (o.kanaele != bildKanaele_) {
    o.kanaele = bildKanaele_;
    std::vector<std::string> schluessel;
    schluessel.reserve(o.kanaele.size());
    for (const auto& [m, k] : o.kanaele)
      schluessel.push_back(std::to_string(m) + "." + std::to_string(k));
    // The picture is sorted by numbers, the map by text, and this list translates. Channels (1,1),
    // (1,2), (1,10) have the keys "1.1", "1.2", "1.10"; as text "1.10" comes before "1.2", so the
    // list is 0, 2, 1. It depends on the channels alone and is kept as long as they stay the same.
    o.nachSchluessel.resize(o.kanaele.size());
    for (uint32_t i = 0; i < o.nachSchluessel.size(); ++i) o.nachSchluessel[i] = i;
    std::sort(o.nachSchluessel.begin(), o.nachSchluessel.end(),
              [&](uint32_t a, uint32_t b) { return schluessel[a] < schluessel[b]; });
  }
  o.stellen.resize(o.kanaele.size());
  o.werte.resize(o.kanaele.size());
  auto it = alt.begin();
  for (const uint32_t i : o.nachSchluessel) {
    // The key written without a string: the map's key is compared with it in place.
    std::array<char, 48> puffer;
    // A 64-bit number takes at most 20 characters with its sign, so two numbers and the dot need
    // 41 and fit into the 48.
    char* ende = std::to_chars(puffer.data(), puffer.data() + 20, o.kanaele[i].first).ptr;
    *ende++ = '.';
    ende = std::to_chars(ende, puffer.data() + puffer.size(), o.kanaele[i].second).ptr;
    // The map and the sorted list advance together, so the first differing key proves that the two
    // sets differ.
    if (it == alt.end() ||
        std::string_view(it->first) != std::string_view(puffer.data(), ende - puffer.data()))
      return nullptr;
    o.werte[i] = it->second;
    o.stellen[i] = it++;
  }
  // Only now, with all positions and values filled in, does the order count as matching the map.
  o.stand = lauf_.melderOcc.stand();
  return &o;
}

// Takes a picture through in a fixed order: sensor states and edges, the shared copy for the end
// positions, block occupancy, then the callbacks, which thus see sensors and blocks of the same
// picture. One time is used for all entries. Where the channels are the same as before, only
// changed sensors are touched; otherwise the interface's map is built anew.
void FollowerEngine::bildNehmen(const FeedbackStatePtr& roh, int64_t lauf) {
  const base::Time now = clock_.now();
  // The picture is shared with the stream's other readers: the view is a copy when it drops
  // anything, else the picture itself.
  FeedbackStatePtr bild = melderFahrSicht(roh);
  const std::string& itf = bild->InterfaceID;
  auto vorher = lauf_.melderOcc.find(itf);
  const bool erstes = vorher == lauf_.melderOcc.end();
  bildFolgen folgen;
  folgen.itf = itf;
  // Books the times for one sensor. Free to occupied is a rise and occupied to free a fall; an
  // occupied sensor also gets its last-occupied time renewed with each picture. In an interface's
  // first picture there is nothing to compare with, so occupied sensors get that time but no rise.
  const auto flanke = [&](const std::string& key, bool belegt, bool war) {
    // Given only to occupied sensors, so the sensor view need not hear of it.
    if (belegt) lauf_.melderLastOcc.try_emplace(itf).first->second.insert_or_assign(key, now);
    if (erstes) return;
    if (belegt && !war) {
      folgen.rises.push_back(key);
      lauf_.melderRise[itf][key] = now;
    } else if (!belegt && war) {
      lauf_.melderFall[itf][key] = now;
    }
  };
  // A picture of the same channels as the last one, each once, is written into the kept map:
  // a station of thousands of channels then costs no node per channel and picture.
  bool geaendert = true;
  // Whether only the sensors in bildWechsel_ changed their state: then only the blocks naming
  // one of them can change.
  bool nurWechsel = false;
  bildWechsel_.clear();
  bildOhneGang_ = false;
  if (stellenOrdnung* o = erstes ? nullptr : stellenFinden(*bild)) {
    geaendert = false;
    nurWechsel = true;
    // The states are compared with the order's copy: only a changed one touches the map.
    std::map<std::string, bool>* karte = nullptr;
    size_t i = 0;
    for (const FeedbackChannel& c : bild->Channels) {
      // Has to skip the same channels as stellenFinden does, or i would fall out of step with the
      // order's positions.
      if (c.Channel <= 0) continue;
      const size_t j = i++;
      const bool war = o->werte[j];
      if (war != c.Occupied) {
        // Fetched at the first change only, so a picture that changes nothing leaves the map's
        // stand alone. melderOccAendern also lifts this order's stand, which keeps its positions
        // usable for the rest of the loop and for the next picture.
        if (!karte) karte = &melderOccAendern().find(itf)->second;
        // Erasing an empty range removes nothing; it is used to turn the stored read-only iterator
        // into a writable one without searching for the key again.
        const auto alt = karte->erase(o->stellen[j], o->stellen[j]);
        alt->second = c.Occupied;
        o->werte[j] = c.Occupied;
        melderSicht_.wert(itf, alt->first, c.Occupied);
        geaendert = true;
        // Points at the key inside the map instead of copying it. Map nodes do not move, so the
        // pointer holds as long as the entry is kept.
        bildWechsel_.push_back(&alt->first);
      }
      // A sensor free before and now has no edge and no time.
      if (war || c.Occupied) flanke(o->stellen[j]->first, c.Occupied, war);
    }
  } else {
    // For a first picture or a changed set of channels. The new map holds just what this picture
    // names: a sensor it no longer lists drops out without a fall time, and of a channel named
    // twice the last state stays.
    std::map<std::string, bool> neu;
    for (const FeedbackChannel& c : bild->Channels) {
      if (c.Channel <= 0) continue;
      std::string key = std::to_string(c.Module) + "." + std::to_string(c.Channel);
      bool war = false;
      if (!erstes) {
        auto alt = vorher->second.find(key);
        war = alt != vorher->second.end() && alt->second;
      }
      flanke(key, c.Occupied, war);
      neu[std::move(key)] = c.Occupied;
    }
    melderOccAendern()[itf] = std::move(neu);
    // The old map's nodes are gone, and with them the positions the order had stored, so its stand
    // is reset.
    if (auto o = stellenOrdnung_.find(itf); o != stellenOrdnung_.end()) o->second.stand = 0;
    melderSicht_.verwerfen();
  }
  // Noted before auskunftBild runs, because that callback receives lauf_: if it changes the sensor
  // map, the comparison below notices and the shared copy is made from scratch.
  const uint64_t standNachBild = lauf_.melderOcc.stand();
  if (n_.auskunftBild) n_.auskunftBild(lauf_, itf, lauf);
  if (n_.endlagenBild) {
    // Keeps two copies in turn so that readers can hold one while the next is prepared. Let A be
    // the current copy. A picture changing "1.3" makes B current and keeps A in vorrat with seit =
    // {1.3}. The next one changes "1.5": if nobody else holds A, it gets both sensors and becomes
    // current, and B goes to vorrat with seit = {1.5}. A picture without changes hands out the
    // same copy again.
    geteiltesBild& g = bildGeteilt_[itf];
    if (geaendert || !g.aktuell) {
      const std::map<std::string, bool>& occ = lauf_.melderOcc.at(itf);
      // With no write but this picture's since the last one (its entries were kept and nothing
      // wrote since), the last copy is the map before this picture's changes.
      const bool fortschreiben = bildOhneGang_ && lauf_.melderOcc.stand() == standNachBild;
      std::shared_ptr<std::map<std::string, bool>> neu;
      if (fortschreiben && g.vorrat && g.vorrat.use_count() == 1) {
        // Nobody holds the copy before it any more: it is brought up to date in place. The count
        // is read relaxed, so the last holder's reads, on whatever thread it let go, are ordered
        // before these writes by a fence.
        std::atomic_thread_fence(std::memory_order_acquire);
        // Both lists take the present value from occ and not a remembered one, so a sensor that is
        // in both, or has changed back, still ends up right.
        for (const std::string& k : g.seit) g.vorrat->find(k)->second = occ.at(k);
        for (const std::string* k : bildWechsel_) g.vorrat->find(*k)->second = occ.at(*k);
        neu = std::move(g.vorrat);
        assert(*neu == occ);
      } else {
        neu = std::make_shared<std::map<std::string, bool>>(occ);
      }
      // The older copy is kept only if the steps from it to the new one are known. After a rebuild
      // they are not, so it is let go and the next change makes a full copy.
      g.vorrat.reset();
      g.seit.clear();
      if (fortschreiben && g.aktuell) {
        g.vorrat = std::move(g.aktuell);
        for (const std::string* k : bildWechsel_) g.seit.push_back(*k);
      }
      g.aktuell = std::move(neu);
    }
    n_.endlagenBild(itf, g.aktuell, erstes || inGnade(itf, now), now);
  }
  // The blocks' occupancy, changed in place: the map's blocks are the keys of blockOcc.
  if (lauf_.blockOcc.size() != lauf_.topo.size()) {
    // Blocks already known keep their value, new ones start as free, and those no longer in the
    // map drop out. Afterwards both maps have the same keys, which the parallel walk in
    // bloeckeGanz needs.
    std::map<std::string, bool> alt;
    for (const auto& [id, b] : lauf_.topo) {
      auto it = lauf_.blockOcc.find(id);
      alt.emplace_hint(alt.end(), id, it != lauf_.blockOcc.end() && it->second);
    }
    lauf_.blockOcc.swap(alt);
    bloeckeSicht_.verwerfen();
  }
  // Unless blockOcc, the map or another interface's sensors changed since the last picture
  // (both stands are the ones it left), blockOcc is the full walk's answer for the sensors before
  // this picture: only the blocks naming a changed sensor need a look.
  if (nurWechsel && lauf_.occSeeded && lauf_.blockOcc.stand() == bildBlockStand_ &&
      lauf_.topo.gefuegeStand() == bildTopoStand_)
    bloeckeNachWechsel(itf, folgen, now);
  else
    bloeckeGanz(folgen, now);
  // Noted before the callbacks below, which receive lauf_: if one of them changes blockOcc or the
  // map, the stands differ at the next picture and the full walk is taken.
  bildBlockStand_ = lauf_.blockOcc.stand();
  bildTopoStand_ = lauf_.topo.gefuegeStand();
  lauf_.occSeeded = true;
  folgen.gnade = inGnade(itf, now);
  if (n_.blockBelegt)
    for (const std::string& id : folgen.neuBelegt) n_.blockBelegt(lauf_, id, folgen.gnade, now);
  if (n_.nachBild) n_.nachBild(lauf_, folgen, *bild, now);
  // Called only when sensors rose, and so not for an interface's first picture. It comes after
  // nachBild and before nachAnker, so the latter sees the anchors already set.
  if (!folgen.rises.empty() && n_.melderAnker) n_.melderAnker(lauf_, itf, folgen.rises, now);
  if (n_.nachAnker) n_.nachAnker(lauf_, folgen, *bild, now);
}

// Judges all blocks anew, walking the map and blockOcc side by side; this works only while both
// have the same keys. It also refills belegteBloecke_, the list of occupied blocks that
// bloeckeNachWechsel continues from at the next picture.
void FollowerEngine::bloeckeGanz(bildFolgen& folgen, base::Time now) {
  // Written only where a value changed, so a picture that changes nothing keeps the map's stand.
  belegteBloecke_.clear();
  auto occ = lauf_.blockOcc.begin();
  for (const auto& [id, b] : lauf_.topo) {
    const bool belegt = blockBesetzt(b);
    // Until the occupancy has been seeded, values are taken over without being reported, so blocks
    // occupied from the beginning do not appear as newly entered.
    if (lauf_.occSeeded && belegt != occ->second)
      (belegt ? folgen.neuBelegt : folgen.neuFrei).push_back(id);
    if (belegt) {
      lauf_.blockLastOcc[id] = now;
      belegteBloecke_.push_back(occ);
    }
    if (belegt != occ->second) {
      lauf_.blockOcc.setzen(occ, belegt);
      bloeckeSicht_.wert(*occ);
    }
    ++occ;
  }
}

// Reaches the same result as bloeckeGanz from the changed sensors alone. It relies on
// belegteBloecke_ listing the blocks occupied after the last picture, with iterators still valid
// in blockOcc; the stand comparison in bildNehmen guards that.
void FollowerEngine::bloeckeNachWechsel(const std::string& itf, bildFolgen& folgen,
                                        base::Time now) {
#ifndef NDEBUG
  const std::map<std::string, bool> vorher = lauf_.blockOcc;
#endif
  // A sensor with an interface is indexed under both, one without under its address alone.
  std::vector<const std::string*>& kandidaten = bildKandidaten_;
  kandidaten.clear();
  std::string schluessel;
  for (const std::string* key : bildWechsel_) {
    schluessel.assign(itf).append("|").append(*key);
    for (const std::string* k : {static_cast<const std::string*>(&schluessel), key})
      if (auto it = lauf_.melderTo.find(*k); it != lauf_.melderTo.end())
        for (const std::string& id : it->second) kandidaten.push_back(&id);
  }
  // In the order of the map, each block once, as the full walk lists them.
  std::sort(kandidaten.begin(), kandidaten.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  kandidaten.erase(std::unique(kandidaten.begin(), kandidaten.end(),
                               [](const std::string* a, const std::string* b) { return *a == *b; }),
                   kandidaten.end());
  for (const std::string* id : kandidaten) {
    auto b = lauf_.topo.find(*id);
    auto occ = lauf_.blockOcc.find(*id);
    assert(b != lauf_.topo.end() && occ != lauf_.blockOcc.end());
    // The whole block is judged, not just the changed sensor: if "1.1" becomes free while "1.2" in
    // the same block stays occupied, the block remains occupied and is passed over.
    const bool belegt = blockBesetzt(b->second);
    if (belegt == occ->second) continue;
    (belegt ? folgen.neuBelegt : folgen.neuFrei).push_back(*id);
    if (belegt)
      belegteBloecke_.push_back(occ);
    else
      std::erase(belegteBloecke_, occ);
    lauf_.blockOcc.setzen(occ, belegt);
    bloeckeSicht_.wert(*occ);
  }
  // All occupied blocks get the new time, not just the changed ones, since the full walk renews
  // them with each picture too.
  for (const auto occ : belegteBloecke_) lauf_.blockLastOcc[occ->first] = now;
#ifndef NDEBUG
  // Debug builds compute the full answer as well and compare occupancy, both change lists, times
  // and the list of occupied blocks. The list is sorted first because newly occupied blocks are
  // added at its end.
  assert(lauf_.blockOcc == blockBelegung());
  std::vector<std::string> belegtGanz, freiGanz, belegteGanz, belegte;
  for (const auto& [id, belegt] : lauf_.blockOcc.basis()) {
    if (belegt != vorher.at(id)) (belegt ? belegtGanz : freiGanz).push_back(id);
    if (!belegt) continue;
    belegteGanz.push_back(id);
    assert(lauf_.blockLastOcc.at(id) == now);
  }
  assert(folgen.neuBelegt == belegtGanz && folgen.neuFrei == freiGanz);
  for (const auto occ : belegteBloecke_) belegte.push_back(occ->first);
  std::sort(belegte.begin(), belegte.end());
  assert(belegte == belegteGanz);
#endif
}

// Compares each locomotive with its last known state and passes changes on to the trains using its
// address. The first report of an address is only stored, because without an earlier direction no
// turn can be told.
void FollowerEngine::lokStaende(const LocoLiveState& st) {
  if (!st.Locos) return;
  for (const LocoLive& l : *st.Locos) {
    const base::Time now = clock_.now();
    // Any text other than "reverse" counts as forwards.
    const int64_t dir = l.Direction == "reverse" ? -1 : 1;
    // Recorded before the check for changes, so the time of the last sighting moves on even while
    // step and direction stay the same.
    lauf_.locoSicht[l.Address] = follower::lokSicht{now, st.InterfaceID};
    auto it = lauf_.locoSt.find(l.Address);
    const bool bekannt = it != lauf_.locoSt.end();
    // A copy, because the entry is overwritten below while the old step, direction and emergency
    // state are still needed for the trains.
    const follower::followerLoco alt = bekannt ? it->second : follower::followerLoco{};
    if (bekannt && alt.Step == l.Speed && alt.Dir == dir && alt.Emergency == l.Emergency) continue;
    lauf_.locoSt[l.Address] = follower::followerLoco{l.Speed, dir, l.Emergency};
    // The first sighting only records.
    if (!bekannt) continue;
    const bool gewendet = alt.Dir != dir;
    if (gewendet) {
      // Drops the fall times of all interfaces, not only those near this locomotive.
      lauf_.melderFall.clear();
      // Readings right after a direction change are not compared with the placement.
      if (n_.rcNummernZurFahradresse)
        for (int64_t n : n_.rcNummernZurFahradresse(l.Address)) lauf_.rcFoot[n].turnAt = now;
    }
    if (!n_.followerTrainsForAddr) continue;
    for (const std::string& zug : n_.followerTrainsForAddr(l.Address)) {
      followerTrainState* zs = followerSeedAnker(zug);
      if (!zs) continue;
      if (alt.Step != l.Speed || gewendet) {
        zs->ArmDirty = true;
        zs->SegDirty = true;
        zs->StepTs = now;
      }
      if (alt.Emergency != l.Emergency && n_.messFensterStoeren)
        n_.messFensterStoeren(*zs, "Nothalt an der Lok", now);
      if (!gewendet) continue;
      auto nase = [&]() -> std::optional<int64_t> {
        return n_.followerForwardEndAusNase ? n_.followerForwardEndAusNase(zug, dir)
                                            : std::nullopt;
      };
      // With an unknown end there is nothing to flip: the end derived from the nose is asked for
      // with the new direction and taken as it is. A known end is flipped, and the nose is only
      // compared. If 0 becomes 1 while the nose says 0, the end stays 1 and the contradiction goes
      // to the log.
      if (zs->ForwardEnd < 0) {
        if (std::optional<int64_t> ende = nase()) {
          zs->ForwardEnd = *ende;
          if (n_.log)
            n_.log(
                base::sprintf("Follower: %s — Vorwärts-Ende %d aus der Nase abgeleitet "
                              "(vorher ungeeicht); die Wende wirkt ab jetzt.",
                              zugImLog(zug), *ende));
        }
      } else {
        zs->ForwardEnd = n_.richtungKippen
                             ? n_.richtungKippen(zug, alt.Dir, dir, zs->ForwardEnd)
                             : richtungKippen(zug, zs->BlockID, alt.Dir, dir, zs->ForwardEnd);
        if (std::optional<int64_t> ende = nase(); ende && *ende != zs->ForwardEnd && n_.log)
          n_.log(base::sprintf("Follower: %s — %s", zugImLog(zug),
                               naseWiderspruchSatz(*ende, zs->ForwardEnd)));
      }
      // Without a known end the train is left as it is, and the jump to the next train keeps a
      // negative end from being handed to persistTrainForwardEnd.
      if (zs->ForwardEnd < 0) {
        if (n_.log)
          n_.log(base::sprintf(
              "Follower: %s hat die Richtung gewechselt, aber sein Vorwärts-Ende ist NICHT "
              "geeicht (-1) und eine Nase ist auch nicht bekannt — Dravo-Talvor kippt nichts "
              "und meldet nichts. Die Fenster zeigen weiter die alte Richtung, bis der Zug "
              "einen Block wechselt oder neu aufgestellt wird.",
              zugImLog(zug)));
        continue;
      }
      if (n_.persistTrainForwardEnd) {
        if (std::optional<verfolgung::kopfNachWende> kopf =
                n_.persistTrainForwardEnd(zug, zs->ForwardEnd, lauf_.topo)) {
          if (kopf->block != zs->BlockID) {
            // The tail stood in the block behind: the head is there now.
            if (n_.log)
              n_.log(
                  base::sprintf("Follower: %s — nach dem Richtungswechsel steht die Spitze "
                                "in %s bei %.1f cm, wo das Zugende stand.",
                                zug, kopf->block, kopf->cm));
            // The head moves into another block, so block, arm block and carried distance change
            // together; centimetres carried over from the old block would not fit the new one.
            // AnkerNr goes up here only with such a change of block.
            zs->BlockID = kopf->block;
            zs->ArmBlock = kopf->block;
            zs->ArmDirty = true;
            zs->CarryCm = 0;
            ++zs->AnkerNr;
          }
          // Taken over even if the block stays the same, since the head is then at the other end
          // of the train. If the callback returns nothing, the end set above and the old position
          // remain.
          zs->ForwardEnd = kopf->forwardEnd;
          zs->PosCm = kopf->cm;
          zs->PosCmTs = now;
        }
      }
    }
  }
  // A changed step or direction of the reference locomotive takes effect at once.
  if (n_.eichfahrtObserve)
    n_.eichfahrtObserve({}, st.InterfaceID, {}, lauf_.locoSt, clock_.now(), lauf_.topo);
}

// Returns the train's state and fills gaps from its saved placement. A state with a block and an
// end is returned untouched; otherwise only the missing part is added, so a position already
// followed is not overwritten by a saved one. Null means that the train is neither known nor
// placed. The pointer leads into trainSt and is void once weltLeeren empties it.
followerTrainState* FollowerEngine::followerSeedAnker(const std::string& train) {
  auto it = lauf_.trainSt.find(train);
  if (it != lauf_.trainSt.end() && !it->second.BlockID.empty() && it->second.ForwardEnd >= 0)
    return &it->second;
  if (!n_.followerPlacementSeedVoll) return it != lauf_.trainSt.end() ? &it->second : nullptr;
  const platzSaat p = n_.followerPlacementSeedVoll(train);
  if (!p.gefunden) return it != lauf_.trainSt.end() ? &it->second : nullptr;
  double pos = 0;
  if (p.hatPos) {
    pos = p.posCm;
  } else if (auto b = lauf_.topo.find(p.block); b != lauf_.topo.end() && b->second.CmLen > 0) {
    // Without a saved position the train is taken to stand in the middle of the block, with its
    // head half a train length ahead. In a block of 200 cm, a train of 60 cm gets 130 for end 1
    // and 70 for end 0. The half length is capped at half the block, so a train of 300 cm gives
    // 200 or 0 and not a point outside.
    const double halb = b->second.CmLen / 2;
    const double schub = std::min(p.lenCm / 2, halb);
    pos = p.fwd != 0 ? halb + schub : halb - schub;
  }
  if (it == lauf_.trainSt.end()) it = lauf_.trainSt.emplace(train, followerTrainState{}).first;
  followerTrainState& st = it->second;
  if (st.BlockID.empty()) {
    st.BlockID = p.block;
    st.PosCm = pos;
    st.PosCmTs = clock_.now();
    st.CmFromSave = true;
  }
  // Checked apart from the block, because a train can have a followed block and still lack its
  // end. A saved end below 0 is not taken.
  if (st.ForwardEnd < 0 && p.fwd >= 0) {
    st.ForwardEnd = p.fwd;
    if (n_.log)
      n_.log(
          base::sprintf("Follower: %s — Vorwärts-Ende %d aus der gespeicherten Aufstellung "
                        "übernommen (R1); ohne das wäre eine Wende am Regler wirkungslos "
                        "geblieben.",
                        zugImLog(train), p.fwd));
  }
  return &st;
}

// Does the same as followerSeedAnker and also logs when this call is what gave the train its
// block. Whether it had one is noted beforehand, since seeding changes that very entry.
followerTrainState* FollowerEngine::ankerFuerAuftrag(const std::string& train) {
  auto it = lauf_.trainSt.find(train);
  const bool vorher = it != lauf_.trainSt.end() && !it->second.BlockID.empty();
  followerTrainState* st = followerSeedAnker(train);
  if (st && !vorher && !st->BlockID.empty() && n_.log)
    n_.log(
        base::sprintf("Follower: Anker geseedet — %s: %s @ %.1f cm, Nase %d (aus dem "
                      "persistierten Placement).",
                      zugImLog(train), blockImLog(st->BlockID), st->PosCm, st->ForwardEnd));
  return st;
}

std::string FollowerEngine::zugImLog(const std::string& train) const {
  return n_.zugImLog ? n_.zugImLog(train) : train;
}

std::string FollowerEngine::blockImLog(const std::string& block) const {
  return n_.blockImLog ? n_.blockImLog(block) : block;
}

// Empties the engine for another project. Running orders refuse it unless force is set; an empty
// reply means success and an error gives the number of orders. All checks come before the first
// change, so a refusal leaves the state whole.
void FollowerEngine::weltLeeren(const follower::followerWorldResetMsg& m) {
  if (!lauf_.orders.empty() && !m.force) {
    m.reply.offer(base::Error(base::sprintf("%s (%d) — erst anhalten", kFahrAuftraegeLaufen.name,
                                            static_cast<int64_t>(lauf_.orders.size())),
                              kFahrAuftraegeLaufen),
                  base::Offer::reportFull);
    return;
  }
  // A mere check stops here: it has passed the same test for running orders and learns that the
  // change would go through, but nothing is emptied.
  if (m.nurPruefen) {
    m.reply.offer(std::nullopt, base::Offer::reportFull);
    return;
  }
  lauf_.topo.clear();
  lauf_.kontakte.reset();
  lauf_.melderTo.clear();
  lauf_.melderOcc.clear();
  melderSicht_.verwerfen();
  bildGeteilt_.clear();
  lauf_.melderRise.clear();
  lauf_.melderFall.clear();
  lauf_.melderLastOcc.clear();
  lauf_.blockLastOcc.clear();
  lauf_.blockOcc.clear();
  bloeckeSicht_.verwerfen();
  lauf_.occSeeded = false;
  lauf_.rcSeen.clear();
  lauf_.rcFoot.clear();
  lauf_.rcGrace.clear();
  // Runs when the sensor and block maps are already empty but the trains and orders are still
  // there.
  schrittLaufen(n_.melderWeltwechsel);
  lauf_.trainSt.clear();
  lauf_.locoSt.clear();
  lauf_.orders.clear();
  // The callback works on the automatic state of each train, so it has to come before that state
  // is cleared.
  if (n_.messfahrtVerwerfen)
    for (auto& [zug, a] : lauf_.autoSt) n_.messfahrtVerwerfen(zug, a);
  lauf_.autoSt.clear();
  lauf_.lockOv.clear();
  lauf_.safety.reset();
  lauf_.speedCfg.reset();
  lauf_.sbh = {};
  // 8 A fresh dispatcher, linked before the next message: a dispatcher left unlinked would
  // read no fresh sensors and no sensor information, and those gates would silently pass.
  if (n_.dispatcher) {
    *n_.dispatcher = fahrstrasse::neuerDispatcher();
    dispatcherVerbinden();
  }
  if (n_.topoBlocksSetzen) n_.topoBlocksSetzen(0);
  if (n_.weltServerLeeren) n_.weltServerLeeren();
  if (n_.log) n_.log(base::sprintf("Follower: Weltwechsel — Engine-Zustand geleert (%s).", m.reason));
  // Offered last, so the asker hears of success only when the state is empty and the dispatcher is
  // linked again.
  m.reply.offer(std::nullopt, base::Offer::reportFull);
}

// Answers about a train and a block independently of each other: an unknown train still gets the
// block's sensor count, and the other way round. Fields without a source keep their defaults.
void FollowerEngine::zugStandAntworten(const follower::followerZugStandQuery& q) {
  follower::followerZugStand z;
  followerTrainState* st = nullptr;
  if (auto it = lauf_.trainSt.find(q.Train); it != lauf_.trainSt.end()) st = &it->second;
  // A query can thus change the state: a train not followed yet, or without a known end, is seeded
  // from its placement here.
  if (!st || st->BlockID.empty() || st->ForwardEnd < 0) st = followerSeedAnker(q.Train);
  if (st && !st->BlockID.empty()) {
    z.Bekannt = true;
    z.BlockID = st->BlockID;
    z.ForwardEnd = st->ForwardEnd;
    if (n_.auskunftKopfAbsage) z.KopfAbsage = n_.auskunftKopfAbsage(lauf_, st->BlockID);
  }
  z.Auftrag = lauf_.orders.contains(q.Train);
  // Booked means that a route is held and the train has not arrived on it; a null entry in held
  // does not count.
  if (n_.dispatcher && *n_.dispatcher)
    if (auto h = (*n_.dispatcher)->held.find(q.Train); h != (*n_.dispatcher)->held.end() && h->second)
      z.Gebucht = !h->second->angekommen;
  if (auto b = lauf_.topo.find(q.Block); b != lauf_.topo.end()) {
    z.BlockBekannt = true;
    z.BlockMelder = static_cast<int64_t>(b->second.Melders.size());
  }
  q.Reply.offer(std::move(z), base::Offer::reportFull);
}

// Merges the given locks into lockOv, so blocks not named keep their state and an unlock has to
// come as an explicit false. Blocks the map does not know are remembered too and take effect when
// topoLaden brings them. Only a new lock trims held routes.
void FollowerEngine::locksAnwenden(const std::map<std::string, bool>& locks) {
  for (const auto& [block, gesperrt] : locks) {
    lauf_.lockOv[block] = gesperrt;
    if (auto it = lauf_.topo.find(block); it != lauf_.topo.end()) it->second.Locked = gesperrt;
    if (gesperrt && n_.trimHeldForLock) n_.trimHeldForLock(block, lauf_.trainSt);
  }
}

// Discards what was learned about a train and the measuring state of its order, each only if
// present. A zero time means no deadline. With a deadline of 10:00 the reset still happens at
// exactly 10:00; a minute later nothing is changed.
void FollowerEngine::lernenZuruecksetzen(const std::string& train, base::Time bis,
                                         const std::optional<base::Chan<base::Unit>>& ack) {
  if (bis.isZero() || !clock_.now().after(bis)) {
    if (auto it = lauf_.trainSt.find(train); it != lauf_.trainSt.end()) {
      followerTrainState& st = it->second;
      st.ArmDirty = true;
      st.SegDirty = true;
      st.Distrust = false;
      st.TrustBad = 0;
      st.CurveMature = false;
      st.MessBlock.clear();
      st.MessStufe = 0;
      st.MessAnnCmS = 0;
      st.MessNotbremse.clear();
      st.MessMonotonie = 0;
      st.EinmessMerk = {};
    }
    if (auto it = lauf_.orders.find(train); it != lauf_.orders.end()) {
      follower::goOrder& o = it->second;
      o.Mess.reset();
      o.MessAbbruchBlock.clear();
      o.MessMitschrieb.clear();
      o.MessBrauchbar = false;
      o.MessFertig = false;
      o.StufenLeiter = 0;
      o.MessAnzeige = {};
      o.MessAnzeigeKand = {};
      o.MessAnzeigeSeit = {};
      o.MessAnzeigeLauf = false;
    }
  }
  // Sent in any case, also after the deadline or for an unknown train, so an asker waiting on it
  // is released.
  if (ack) ack->offer(base::Unit{}, base::Offer::reportFull);
}

// Builds a picture of the state for diagnosis without changing it. Locomotives appear as a pair of
// step and direction, and parts whose callback is unset are left as empty values.
json::Value FollowerEngine::debugDump() const {
  using Object = json::Value::Object;
  using Array = json::Value::Array;
  Array belegt;
  for (const auto& [id, occ] : lauf_.blockOcc)
    if (occ) belegt.emplace_back(id);
  Array melders;
  for (const auto& [key, bloecke] : lauf_.melderTo) melders.emplace_back(key);
  Object locos;
  for (const auto& [adr, l] : lauf_.locoSt)
    locos[std::to_string(adr)] = Array{json::Value(l.Step), json::Value(l.Dir)};
  Object zuege;
  for (const auto& [id, st] : lauf_.trainSt) {
    zuege[id] =
        Object{{"block", st.BlockID},   {"forwardEnd", st.ForwardEnd}, {"armBlock", st.ArmBlock},
               {"armStep", st.ArmStep}, {"armDirty", st.ArmDirty},     {"posCm", st.PosCm},
               {"cmSaved", st.CmSaved}, {"carryCm", st.CarryCm},       {"carryCap", st.CarryCap},
               {"effStep", st.EffStep},
               {"cmS", n_.modelledCmS ? n_.modelledCmS(id, st.EffStep) : st.ModellCmS}};
  }
  Array gesperrt;
  for (const auto& [id, b] : lauf_.topo)
    if (b.Locked) gesperrt.emplace_back(id);
  Array platziert;
  if (n_.followerPlacedTrains)
    for (const follower::followerCandidate& c : n_.followerPlacedTrains())
      platziert.emplace_back(Object{{"train", c.trainID}, {"block", c.block}, {"addr", c.addr}});
  // "fremdplan" comes with its area; without a dispatcher the reservation and route keys stay
  // empty.
  Object reserviert, weichen, gehalten;
  if (n_.dispatcher && *n_.dispatcher) {
    const fahrstrasse::dispatcher& d = **n_.dispatcher;
    for (const auto& [block, e] : d.resBlock) reserviert[block] = e.owner;
    for (const auto& [key, e] : d.resTurnout)
      weichen[key] = Object{{"owner", e.owner}, {"pos", e.pos}};
    for (const auto& [train, r] : d.held) {
      // A train can have an entry without a route; it is left out of the output.
      if (!r) continue;
      Array hops;
      for (const follower::routeHop& h : r->hops) hops.emplace_back(h.Block);
      gehalten[train] = Object{{"from", r->from},           {"headHop", r->headHop},
                               {"bookedTo", r->bookedTo},   {"confirmedTo", r->confirmedTo},
                               {"releasedTo", r->releasedTo}, {"hops", std::move(hops)}};
      // The key exists only for routes with a value here, so readers have to expect it to be
      // absent.
      if (!r->bahnhof.empty()) gehalten[train].asObject()["bahnhof"] = r->bahnhof;
    }
  }
  return Object{{"topoBlocks", static_cast<int64_t>(lauf_.topo.size())},
                {"occSeeded", lauf_.occSeeded},
                {"blocksOccupied", std::move(belegt)},
                {"topoMelders", std::move(melders)},
                {"locoSt", std::move(locos)},
                {"trainSt", std::move(zuege)},
                {"placed", std::move(platziert)},
                {"reservedBlocks", std::move(reserviert)},
                {"reservedTurnouts", std::move(weichen)},
                {"lockedBlocks", std::move(gesperrt)},
                {"held", std::move(gehalten)},
                {"simWeichen", n_.simWeichen ? n_.simWeichen() : json::Value()},
                {"gleisketten", n_.gleisketten ? n_.gleisketten(lauf_.topo) : json::Value()},
                {"auskunft", [&] {
                   json::Value::Object a = lauf_.auskunft.dump(lauf_.karte.get());
                   a["brueckeHalt"] = static_cast<int64_t>(lauf_.brueckeHalt.size());
                   return a;
                 }()}};
}

// One periodic step in a fixed order: stamps and sensor information first, then the core with
// followerTick and haltWurfTakt, then follow-up work. automatikTakt comes last and receives the
// time the step began and how long the core took.
void FollowerEngine::schritt(base::Time takt) {
  const base::Time start = clock_.now();
  schrittLaufen(n_.taktStempeln);
  schrittLaufen(n_.auskunftTakt);
  const base::Time kernAb = clock_.now();
  if (n_.followerTick) {
    const base::Time jetzt = clock_.now();
    // Uses the kept views instead of computing both occupancies each time. They are right only if
    // each write to the sensor or block states is passed on with wert or verwerfen; for the
    // sensors, debug builds compare with a fresh computation.
    const follower::BlockBelegung& bloecke = bloeckeSicht_.entscheidung(lauf_, jetzt);
    const follower::MelderBelegung& melder =
        melderSicht_.entscheidung(lauf_, follower::kMelderHalt, jetzt);
#ifndef NDEBUG
    assert(melder == follower::melderEntscheidung(lauf_, follower::kMelderHalt, jetzt));
#endif
    n_.followerTick(lauf_, bloecke, melder);
  }
  schrittLaufen(n_.haltWurfTakt);
  // Measured here so that the steps below do not count towards the core's time.
  const base::Duration kern = clock_.now().sub(kernAb);
  schrittLaufen(n_.strassenOhneZugMelden);
  schrittLaufen(n_.rueckfallTakt);
  schrittLaufen(n_.stellLaufVerfallen);
  schrittLaufen(n_.messfahrtOhneFahrtBeenden);
  schrittLaufen(n_.eichPersistIfDirty);
  schrittLaufen(n_.goPendingTick);
  schrittLaufen(n_.maybeAutoDispatch);
  schrittLaufen(n_.sbhTick);
  schrittLaufen(n_.updateSirdalDrivingSet);
  schrittLaufen(n_.kurvenPruefen);
  schrittLaufen(n_.zentraleTempoMelden);
  schrittLaufen(n_.geraetePruefen);
  if (n_.automatikTakt) n_.automatikTakt(takt, start, kern);
}

}  // namespace talvor::server
