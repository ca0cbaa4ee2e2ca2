// The window-edge guard in the engine task: the block guard after each block entry and the
// turnout-sensor guard once per feedback message, both only out of the stream's grace time.
//
// The decisions are the pure checks of follower/wache; here they are applied to the run state.
// The central lock is held only for the stored turnout positions, the sensor display and the
// train lookup of the emergency stop, never while the logbook, a push or the drive queue is
// used.
#include <set>

#include "base/format.h"
#include "base/text_trim.h"
#include "project/zug.h"
#include "server/betrieb/optionen.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/melder/zustaende.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

using follower::followerLauf;
using follower::gehalteneStrassen;

namespace {

// The driving trains with a booked route, in the order of the drive orders. Ids only: an
// emergency stop may remove the order of a train handled before.
std::vector<std::string> fahrendeMitStrasse(const followerLauf& lauf,
                                            const gehalteneStrassen& strassen) {
  std::vector<std::string> r;
  for (const auto& [train, order] : lauf.orders) {
    // An order commanded to step 0 or below is left out, so a standing train is not judged by
    // either guard.
    if (order.Commanded <= 0) continue;
    auto it = strassen.find(train);
    // The null test here is what lets both guards dereference strassen->at(train) without testing
    // the pointer again.
    if (it != strassen.end() && it->second) r.push_back(train);
  }
  return r;
}

}  // namespace

// Fetches one snapshot of the stored turnout positions and hands it to the pure check, so the
// whole route is compared with one state. The route is const here: this variant gives a verdict
// (first) and a reason (second) and confirms nothing.
std::pair<bool, std::string> Follower::reissleineOwnProgressExplain(
    const std::string& train, const follower::heldRoute& route, const follower::ZugStaende& trainSt,
    const follower::FahrKarte& topo) {
  const follower::WeichenLagen lagen = s_.weichen().turnoutPosSnapshot();
  return follower::reissleineOwnProgressExplain(train, route, trainSt, topo, lagen,
                                                s_.weichen().lageGleichFn());
}

// Same verdict as the Explain variant, but a yes also confirms the window on the route. Call it
// where the train may really go on; a mere question would otherwise move the window.
std::pair<bool, std::string> Follower::reissleineOwnProgress(const std::string& train,
                                                             follower::heldRoute& route,
                                                             const follower::ZugStaende& trainSt,
                                                             const follower::FahrKarte& topo) {
  std::pair<bool, std::string> r = reissleineOwnProgressExplain(train, route, trainSt, topo);
  if (r.first) follower::fensterNachbestaetigen(route);
  return r;
}

// Decides in two stages whether an occupancy at the window edge calls for a stop. nullopt means no
// stop, and a string is the reason for one. voraus and eigen go into the log lines and have no
// influence on the verdict.
std::optional<std::string> Follower::grenzeBeurteilen(followerLauf& lauf, const std::string& train,
                                                      follower::heldRoute& route,
                                                      const std::string& voraus,
                                                      const std::string& eigen) {
  const follower::kopfAnGrenze kopf =
      follower::reissleineHeadAtBoundary(train, route, lauf.trainSt, lauf.topo);
  // The train is spared here on proof alone: with amGrenze false and unbekannt true the head might
  // be at the edge, so the case goes on to the stricter own-progress check.
  if (!kopf.amGrenze && !kopf.unbekannt) {
    s_.logf(
        "Fenster-Grenz-Wache %s: %s voraus meldet BELEGT, aber der eigene Kopf ist "
        "nachweislich nicht an der Grenze (%s) — kein Nothalt, die Buchung wartet.",
        zugImLog(s_, train), voraus, kopf.grund);
    return std::nullopt;
  }
  // On a yes this call has already changed the route by confirming the window, so data the caller
  // needs from the old hop must be copied before.
  auto [istEigen, grund] = reissleineOwnProgress(train, route, lauf.trainSt, lauf.topo);
  if (istEigen) {
    s_.logf(
        "Fenster-Grenz-Wache %s: %s ist die EIGENE gebuchte Weiterfahrt (Weichen in "
        "Buchungslage, Kopf an der Grenze) — Fenster nachbestätigt, Fahrt läuft weiter.",
        zugImLog(s_, train), eigen);
    return std::nullopt;
  }
  return grund;
}

// Judges each driving train for which this block is the first hop behind its confirmed window.
// Without held routes there is no window to guard, so a null strassen ends it at once.
void Follower::followerReissleineBlock(followerLauf& lauf, const std::string& block,
                                       gehalteneStrassen* strassen) {
  if (!strassen) return;
  for (const std::string& train : fahrendeMitStrasse(lauf, *strassen)) {
    auto o = lauf.orders.find(train);
    if (o == lauf.orders.end()) continue;
    // The shared_ptr copy keeps the route alive for this round, whatever happens to its map entry.
    std::shared_ptr<follower::heldRoute> route = strassen->at(train);
    const int64_t idx = follower::hopIndex(route.get(), block);
    // With confirmedTo at 2, just hop 3 is judged: hop 1 lies inside the window, hop 4 is not next
    // to it, and a negative index means the block is not on this route.
    if (idx < 0 || idx != route->confirmedTo + 1) continue;
    if (follower::reissleineExplainedByForeign(*strassen, block, train)) continue;
    // Every judgement below writes a line: the block is named once here.
    const std::string name = blockImLog(s_, block);
    std::optional<std::string> grund =
        grenzeBeurteilen(lauf, train, *route, "Block " + name, "Belegung auf " + name);
    if (!grund) continue;
    // The stop may erase this very order, so o must not be used after the call.
    reissleineNothalt(
        train, o->second, lauf.orders, lauf.autoSt,
        base::sprintf("Block %s hinter dem Fenster-Ende meldet BELEGT — %s", name, *grund));
  }
}

// Looks for a risen sensor on the boundary hop of each driving train. rises holds addresses
// without an interface, and itf names the interface of the whole message.
void Follower::followerReissleineVias(followerLauf& lauf, const std::string& itf,
                                      const std::vector<std::string>& rises,
                                      gehalteneStrassen* strassen, base::Time now) {
  if (!strassen || rises.empty()) return;
  const std::set<std::string> gestiegen(rises.begin(), rises.end());
  // Filled on the first display and then reused for the other trains of this message, so the
  // central lock is taken at most once for it, and not at all when there is nothing to report.
  std::optional<std::map<std::string, bool>> z21;
  auto anzeige = [&](const follower::FollowerVia& v) {
    if (!z21) {
      base::ReadOnlyLock lock(s_.mu);
      z21 = melderZ21Projekt(&s_.project);
    }
    return melderZeigeAm(*z21, v.FbItf.empty() ? itf : v.FbItf, v.FbAddr);
  };
  // Also fetched on demand: most messages would hit no boundary sensor, and one copy serves all
  // trains of the message.
  std::shared_ptr<const follower::MelderZeiten> zuletzt;
  for (const std::string& train : fahrendeMitStrasse(lauf, *strassen)) {
    auto o = lauf.orders.find(train);
    if (o == lauf.orders.end()) continue;
    std::shared_ptr<follower::heldRoute> route = strassen->at(train);
    const int64_t g = follower::grenzHopIndex(*route);
    if (g < 0) continue;
    const follower::routeHop& hop = route->hops[static_cast<size_t>(g)];
    // Via.size() stands for "no hit": with three sensors on the hop, 0 to 2 are hits and 3 means
    // none has risen.
    size_t treffer = hop.Via.size();
    for (size_t i = 0; i < hop.Via.size(); ++i) {
      const follower::FollowerVia& v = hop.Via[i];
      // Interfaces are compared only when both sides name one. A sensor stored without an
      // interface matches its address from whichever interface reports it.
      if (gestiegen.contains(v.FbAddr) && (v.FbItf.empty() || itf.empty() || v.FbItf == itf)) {
        treffer = i;
        // The first risen sensor in hop order is judged. If numbers 1 and 2 rose in one message,
        // number 1 counts, so 2 is not held against the train.
        break;
      }
    }
    if (treffer == hop.Via.size()) continue;
    // Copies: confirming the window or stopping must not pull the route's hop from under them.
    const follower::FollowerVia melder = hop.Via[treffer];
    if (!zuletzt) zuletzt = follower::melderZuletztWache(lauf);
    if (const follower::FollowerVia* frei =
            follower::reissleineVorgaengerFrei(hop, treffer, lauf.melderOcc, *zuletzt, now)) {
      s_.logf(
          "Fenster-Grenz-Wache %s: Weichen-Melder %s voraus meldet BELEGT, aber "
          "Weichen-Melder %s davor ist frei — der eigene Zug kann nicht darüber gekommen "
          "sein; kein Nothalt, die Buchung wartet.",
          zugImLog(s_, train), anzeige(melder), anzeige(*frei));
      continue;
    }
    const std::string text = "Weichen-Melder " + anzeige(melder);
    std::optional<std::string> grund = grenzeBeurteilen(lauf, train, *route, text, text);
    if (!grund) continue;
    // The option is asked after the judgement, so a switched-off guard still confirms windows and
    // still records the reason. It leaves out the stop itself: order and automatic state stay as
    // they are.
    if (readBetriebOptions(s_).ReissleineWeicheOff) {
      const std::string name(base::trimSpace(trainNameOf(train)));
      s_.logbuch().logbuchAppendServer(
          "block", name.empty() ? train : name,
          base::sprintf("Weichen-Wache (abgeschaltet): Weichen-Melder %s an der Fenster-Grenze "
                        "meldet BELEGT — %s — KEIN automatischer Halt.",
                        anzeige(melder), *grund),
          2);
      continue;
    }
    reissleineNothalt(train, o->second, lauf.orders, lauf.autoSt,
                      base::sprintf("Weichen-Melder %s an der Fenster-Grenze meldet BELEGT — %s",
                                    anzeige(melder), *grund));
  }
}

// Disarms the automatic mode and then sends step 0 as an emergency command. order must be the
// element of orders that belongs to train: it is erased when the queue takes the command and
// marked for a later stop when it does not.
void Follower::reissleineNothalt(const std::string& train, follower::goOrder& order,
                                 std::map<std::string, follower::goOrder>& orders,
                                 std::map<std::string, follower::autoState>& autoSt,
                                 const std::string& grund) {
  // The id serves as the name when the project has no such train or its name is blank.
  std::string name = train;
  std::string lok;
  {
    // Name and loco id are copied out because t points into the project and is valid only under
    // the lock.
    base::ReadOnlyLock lock(s_.mu);
    if (const project::Train* t = project::zugMit(s_.project, train)) {
      if (std::string_view n = base::trimSpace(t->Name); !n.empty()) name = std::string(n);
      if (!t->Locos.empty()) lok = t->Locos.front().ID;
    }
  }
  const std::string zugLog = nameMitId(name, train);
  if (lok.empty()) {
    // An overrun nobody can stop must at least be seen.
    const std::string zeile = base::sprintf(
        "REISSLEINE %s: kein Halt möglich — der Zug hat keine Lok (%s).", zugLog, grund);
    s_.logf("%s", zeile);
    s_.logbuch().logbuchAppendServer("block", name, zeile, 3);
    return;
  }
  const std::string text = "REISSLEINE: " + grund;
  s_.logbuch().logbuchAppendServer("block", name, text, 3);
  // The automatic mode is disarmed before the command is tried, so the train does not depart again
  // by itself whether the queue accepts the stop or not.
  if (auto a = autoSt.find(train); a != autoSt.end()) {
    a->second.Departed = false;
    a->second.WaitWhy = text;
    if (followerBroadcastAutoMode)
      followerBroadcastAutoMode(train, a->second.Mode, a->second.On, false, text);
  }
  driveCmd cmd;
  cmd.trainID = train;
  cmd.locoID = lok;
  cmd.step = 0;
  cmd.dir = order.Dir;
  cmd.reason = "REISSLEINE: Nothalt";
  cmd.emergency = true;
  // A missing queue function and a refused command are treated alike: both fall through to the
  // marks on the order.
  if (takt.enqueueDriveCmd && takt.enqueueDriveCmd(cmd)) {
    // From here on order is a dangling reference, so the log line below uses local values alone.
    orders.erase(train);
    s_.logf(
        "REISSLEINE (NOTHALT) %s: %s — modellunabhängige Fenster-Grenz-Wache. Zug/Weiche "
        "prüfen, dann neu abfahren.",
        zugLog, grund);
    return;
  }
  // The order stays in the map with its stop still owed. Erasing it would lose the record of a
  // train that has not been stopped yet.
  order.StopWanted = true;
  order.StopEmergency = true;
  order.StopOhne.clear();
  s_.logf(
      "REISSLEINE %s: Halt-Kanal voll — 0 wird jeden Tick nachgeholt (Automatik ist "
      "entwaffnet).",
      zugLog);
}

}  // namespace talvor::server
