// Shadow stations: their rest and work, and moving a train up from a rear member of a storage
// track to the front one, where it is stored.
#include <algorithm>

#include "automatik/halt.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/ketten.h"
#include "project/zug.h"
#include "satz/satz.h"
#include "server/automatik/betrieb.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahrstrasse/namen.h"
#include "server/fahrstrasse/welt.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"

namespace talvor::server {

namespace {

// A storage track of a shadow station that trains are moved up in.
const automatik::followerStation* lagerStation(const automatik::stationMap& m,
                                               const std::string& block) {
  // A station in mode "durchfahrt" is treated like no storage station, so nothing moves up in it.
  const automatik::followerStation* st = stationAmBlock(m, block);
  if (st == nullptr || !automatik::abstellgleis(*st, block) || st->Mode == "durchfahrt")
    return nullptr;
  return st;
}

}  // namespace

// --- Rest and work ---

int AutoBetrieb::sbhRuheSetzenLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // Static lock analysis is switched off for this method, so the lock is checked at run time.
  // Emptying the set puts all shadow stations to rest; the return value counts those that are
  // switched on and neither stopped nor closed.
  s_.mu.assertHeld();
  sbhArbeitet_.clear();
  std::set<std::string> zaehlen;
  // The map has one entry per block, so ids are gathered in a set: a station with three blocks
  // counts once.
  for (const auto& [block, st] : *s_.bahnhoefe().stationsByBlockLocked())
    if (st && st->Schatten && st->SbhOn && st->Mode != "stop" && st->Mode != "sperren")
      zaehlen.insert(st->ID);
  return static_cast<int>(zaehlen.size());
}

// The same rest as in sbhRuheSetzenLocked, without the count. It takes the lock itself and must be
// called without it.
void AutoBetrieb::sbhRuheBeginnt() {
  base::MutexLock l(s_.mu);
  sbhArbeitet_.clear();
}

// A resting station works again once a train is sent from one of its storage tracks to somewhere
// outside. A station already at work is left alone, so the message appears once per rest.
void AutoBetrieb::sbhRuheEndet(const std::string& train, const std::string& von,
                               const std::vector<std::string>& ziele) {
  std::string station;
  std::string zug;
  {
    base::MutexLock l(s_.mu);
    const std::shared_ptr<const automatik::stationMap> m = s_.bahnhoefe().stationsByBlockLocked();
    const automatik::followerStation* st = stationAmBlock(*m, von);
    if (st == nullptr || !automatik::abstellgleis(*st, von) || sbhArbeitet_.contains(st->ID))
      return;
    // Starts as true, so an empty list, or one with only empty entries, counts as leaving.
    // Otherwise a single target outside is enough; a block without a station is outside too. Only
    // when the named targets all lie in the same station does it go on resting.
    bool hinaus = true;
    for (const std::string& z : ziele) {
      if (z.empty()) continue;
      const automatik::followerStation* dort = stationAmBlock(*m, z);
      hinaus = dort == nullptr || dort->ID != st->ID;
      if (hinaus) break;
    }
    if (!hinaus) return;
    sbhArbeitet_.insert(st->ID);
    const project::Train* t = project::zugMit(s_.project, train);
    zug = t != nullptr && !t->Name.empty() ? t->Name : train;
    station = st->Name;
    s_.logbuch().logbuchAnhaengenLocked("bahnhof", station,
                                        "arbeitet wieder — " + zug + " wurde dort losgeschickt", 1,
                                        {});
  }
  s_.logf("🌑 %s arbeitet wieder — %s wurde dort losgeschickt.", station, zug);
}

// Returns true only when the station really changes from rest to work. A null station, one that is
// no shadow station or one already working gives false and writes nothing.
bool AutoBetrieb::sbhBetriebAufnehmenLocked(const automatik::followerStation* station)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  if (station == nullptr || !station->Schatten || sbhArbeitet_.contains(station->ID)) return false;
  sbhArbeitet_.insert(station->ID);
  s_.logbuch().logbuchAnhaengenLocked("bahnhof", station->Name,
                                      "arbeitet wieder — Betrieb dort aufgenommen", 1, {});
  s_.logf("🌑 %s arbeitet wieder — Betrieb dort aufgenommen.", station->Name);
  return true;
}

// Lists the ids sorted and without repeats. Unlike the count in sbhRuheSetzenLocked, it also
// includes stations that are switched off, stopped or closed.
std::vector<std::string> AutoBetrieb::sbhRuhtListeLocked() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  std::set<std::string> ruht;
  for (const auto& [block, st] : *s_.bahnhoefe().stationsByBlockLocked())
    if (st && st->Schatten && !sbhArbeitet_.contains(st->ID)) ruht.insert(st->ID);
  return {ruht.begin(), ruht.end()};
}

// Expects the station's id, not its name. Forgetting it means the station rests again; an id that
// is not in the set changes nothing.
void AutoBetrieb::sbhArbeitetVergessenLocked(const std::string& station)
    TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  sbhArbeitet_.erase(station);
}

bool AutoBetrieb::sbhArbeitetLocked(const std::string& station) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  return sbhArbeitet_.contains(station);
}

// --- Moving up ---

std::string AutoBetrieb::sbhVornGlied(const follower::FahrKarte& karte,
                                      const automatik::stationMap& stationen,
                                      const std::string& block, int64_t ende) {
  // Looks from `block` through the end `ende` for the next member of the same storage track. An
  // empty result means there is none, so the train already stands at the front or not in a storage
  // track at all.
  const automatik::followerStation* st = lagerStation(stationen, block);
  if (st == nullptr) return "";
  auto b = karte.find(block);
  // The sign is tested before the cast, because a negative end would turn into a huge index.
  if (b == karte.end() || ende < 0 || static_cast<size_t>(ende) >= b->second.Ends.size()) return "";
  for (const follower::FollowerHop& h : b->second.Ends[static_cast<size_t>(ende)]) {
    // Only direct neighbours count as members of the track; a hop with something in between is no
    // moving up.
    if (!h.Via.empty()) continue;
    auto v = karte.find(h.Block);
    // The train must be able to stop there by itself, so locked blocks, MustChain blocks and
    // blocks without detectors are skipped.
    if (v == karte.end() || v->second.Locked || v->second.MustChain || v->second.Melders.empty())
      continue;
    // Compares the records and not the ids, so both lookups must use the same station map.
    if (lagerStation(stationen, h.Block) == st) return h.Block;
  }
  return "";
}

// The result has three forms. All fields are empty when there is nothing to move up to; a target
// with the front block when the way is free; only a wait sentence with the front block when it is
// not.
nachrueckZiel AutoBetrieb::sbhNachrueckZiel(const std::string& train,
                                            const follower::followerTrainState* st,
                                            const follower::followerLauf& lauf,
                                            const std::set<std::string>& raeumtBald,
                                            const std::set<std::string>& geduldAus) {
  // 1.
  const fahrstrasse::dispatcher* d = s_.dispatcher.get();
  if (st == nullptr || d == nullptr) return {};
  const std::shared_ptr<const automatik::stationMap> m = s_.bahnhoefe().stationsByBlock();
  const std::string vorn = sbhVornGlied(lauf.topo, *m, st->BlockID, st->ForwardEnd);
  if (vorn.empty()) return {};
  // 2.
  auto raeumt = std::make_shared<std::map<std::string, bool>>();
  for (const std::string& z : raeumtBald) (*raeumt)[z] = true;
  std::map<std::string, bool> geduld;
  for (const std::string& z : geduldAus) geduld[z] = true;
  // The world is built from the same run state that supplied the front member, including the
  // blocks about to be cleared and those whose patience has run out.
  fahrstrasse::weltErgebnis we = followerWorldFor(s_, train, lauf.topo, lauf.trainSt, lauf.blockOcc,
                                                  lauf.melderOcc, raeumt, geduld,
                                                  lauf.kontakte.get());
  if (!we.placed) return {};
  // 3.
  we.req.from = st->BlockID;
  we.req.forwardEnd = st->ForwardEnd;
  we.req.to = vorn;
  follower::FollowerHop hop;
  // at() finds its entry here, since sbhVornGlied returned a block only after checking this block
  // and this end in the same map.
  const follower::FollowerBlock& b = lauf.topo.at(st->BlockID);
  // Picks the hop again by the same test as sbhVornGlied, because the gate wants the hop itself
  // and not just the block.
  for (const follower::FollowerHop& h : b.Ends[static_cast<size_t>(st->ForwardEnd)])
    if (h.Via.empty() && h.Block == vorn) {
      hop = h;
      break;
    }
  // 4.
  if (d->hopPassableGrund(vorn, lauf.topo, 0, we.req, hop, we.welt).frei) {
    // The target is whatever chainDeepenFor makes of the front block, so it can differ from the
    // third field, which keeps the front block.
    return {fahrstrasse::chainDeepenFor(d, lauf.topo, train, st->BlockID, vorn, lauf.blockOcc, we.welt,
                                        we.req, fahrstrasse::sameStationWith(m)),
            "", vorn};
  }
  // 5.
  return {"",
          satz::S("Rückt im Gleis nach, sobald {block} frei ist", "block", blockLabel(s_, vorn))
              .Text,
          vorn};
}

void AutoBetrieb::sbhHintenAngekommenLocked(const project::Train& train, follower::autoState& a,
                                            const std::string& hinten, const std::string& vorn,
                                            const automatik::followerStation& station,
                                            base::Time now) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  s_.mu.assertHeld();
  // A due time of now and an empty dwell mean that no stopping time holds the train back; it moves
  // up as soon as the front member is free.
  a.NextAt = now;
  a.DwellTotalS = 0;
  a.DwellBhf.clear();
  const std::string h = blockLabelLocked(s_, hinten);
  const std::string v = blockLabelLocked(s_, vorn);
  s_.logf("🌑 %s hält im hinteren Glied %s (%s) — eingelagert wird erst ganz vorn; rückt nach, "
          "sobald %s frei ist.",
          train.Name, h, station.Name, v);
  s_.logbuch().logbuchAnhaengenLocked(
      "fahr", train.Name,
      base::sprintf("hält im hinteren Glied %s (%s) — rückt nach, sobald %s frei ist", h,
                    station.Name, v),
      1, {});
}

// Gets trains waiting in rear members going again. Trains without an automatic state and trains on
// a home run are skipped.
void AutoBetrieb::sbhNachrueckerAnstossen(const std::vector<sbhHinten>& hinten,
                                          std::map<std::string, follower::autoState>& autoSt,
                                          base::Time now) {
  for (const sbhHinten& h : hinten) {
    auto it = autoSt.find(h.id);
    if (it == autoSt.end() || it->second.HomeRun) continue;
    follower::autoState& a = it->second;
    // Waking comes before the next check, so a sleeping train is woken even if its automatic is
    // already on and departed.
    if (h.schlaeft && s_.follower().nachbarn.wakeTrain) s_.follower().nachbarn.wakeTrain(h.id);
    // A train already under way keeps its wait reason and its arrow; the reset below is only for
    // trains being started.
    if (a.On && a.Departed) continue;
    const modusNachbarn& mn = s_.fahrmodi().nachbarn;
    // The traction slot may decide about the departure; without it the train counts as departed.
    a.Departed = mn.abfahrtMitTraktion ? mn.abfahrtMitTraktion(h.id, a.Departed) : true;
    a.On = true;
    a.NextAt = now;
    a.WaitWhy.clear();
    a.Pfeil.reset();
    // Sent after the fields are set, so that the push and its dwell data show the new state.
    s_.fahrmodi().followerBroadcastAutoMode(h.id, a.Mode, true, a.Departed, "",
                                            dwellFields(&a, now));
    s_.logf("🌑 %s steht im hinteren Glied %s — rückt nach, sobald vorn frei ist (eingelagert "
            "wird erst ganz vorn).",
            h.name, blockLabel(s_, h.block));
  }
}

}  // namespace talvor::server
