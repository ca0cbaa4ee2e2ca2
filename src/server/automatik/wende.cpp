// Reversal of automatic trains in stations ("Kopfmachen").
#include <chrono>

#include "automatik/tasche.h"
#include "base/format.h"
#include "fahrstrasse/dispatcher.h"
#include "project/zug.h"
#include "server/automatik/automatik.h"
#include "server/fahren/auftrag.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/follower/takt.h"

namespace talvor::server {

namespace {

// NextAt is set this far ahead once the turn is queued: a turn queued at 10:00:00 gives 10:00:02.
constexpr base::Duration kNachWende = std::chrono::seconds(2);
// What the train stands for while it turns; the departure that follows clears it.
constexpr std::string_view kWendet = "Wendet — fährt gleich in Gegenrichtung ab";

// A block without a station and a station without a name both give "Bahnhof", so the log sentences
// still read on.
std::string bahnhofName(const automatik::followerStation* st) {
  return st == nullptr || st->Name.empty() ? std::string("Bahnhof") : st->Name;
}

}  // namespace

// The first permission found wins: the calibration hook, then a held route with rangier set, then
// the train's own Wendezug flag. Only the last needs the project, so the central lock is taken
// after the other two have said no. A train the project does not know gives false.
bool Automatik::trainMayReverse(const std::string& train) {
  if (train.empty()) return false;
  const auto& eich = s_.follower().nachbarn.regeln.eichWendenAllowed;
  if (eich && eich(train)) return true;
  if (s_.dispatcher) {
    auto it = s_.dispatcher->held.find(train);
    if (it != s_.dispatcher->held.end() && it->second && it->second->rangier) return true;
  }
  base::ReadOnlyLock l(s_.mu);
  const project::Train* t = project::zugMit(s_.project, train);
  return t != nullptr && t->Wendezug;
}

// Answers with a text for the log and whether to turn; a no has an empty text. With nothing
// reachable forwards a permitted turn is taken without a draw. Otherwise the station's percentage
// for the train's gattung is drawn once per block, and a hit counts only if the other direction
// yields a target.
std::pair<std::string, bool> Automatik::wendeAngebracht(const std::string& train,
                                                        const follower::followerTrainState* st,
                                                        follower::autoState& a, bool vorwaerts,
                                                        const follower::FahrKarte& karte,
                                                        const fahrstrasse::dispatchWorld& welt,
                                                        const fahrstrasse::routeRequest& req) {
  // A negative ForwardEnd has no opposite end, as 1 - ForwardEnd swaps just 0 and 1. WendeAb equal
  // to the block means the train has already turned here; without that test it could turn back and
  // forth on the spot.
  if (st == nullptr || st->BlockID.empty() || st->ForwardEnd < 0 || a.WendeAb == st->BlockID)
    return {"", false};
  const std::string& block = st->BlockID;
  // Holds the table while station, a raw pointer into it, is in use.
  const std::shared_ptr<const automatik::stationMap> m = s_.bahnhoefe().stationsByBlock();
  const automatik::followerStation* station = nullptr;
  if (auto it = m->find(block); it != m->end()) station = it->second.get();
  const std::string gattung = s_.bahnhoefe().trainGattung(train);
  auto [erlaubt, text] = automatik::wendeErlaubt(station, block, gattung);
  if (erlaubt) {
    // After the turn the train leaves by its present rear, so with ForwardEnd 0 the exit at end 1
    // is checked.
    auto b = karte.find(block);
    if (!fahrstrasse::blockAusfahrtErlaubt(b == karte.end() ? nullptr : &b->second,
                                           1 - st->ForwardEnd, req)) {
      erlaubt = false;
      text =
          "↩ Wende wäre erlaubt, aber das Gleis ist Einbahn — nach dem Kopfmachen ginge es gegen "
          "den Pfeil hinaus";
    }
  }
  const std::string name = bahnhofName(station);
  if (erlaubt && !vorwaerts)
    return {base::sprintf("vorwärts nichts erreichbar, %s erlaubt ↩", name), true};
  if (erlaubt) {
    if (a.WendeWurf == block) return {"", false};
    // Without a target search there is nothing to check the other direction with: no draw.
    if (!zielGegenrichtung) return {"", false};
    // Noted before the result is known, so a lost draw counts too. A 10 % chance asked again 20
    // times would otherwise hit in about 88 % of the stays.
    a.WendeWurf = block;
    double p = 0;
    if (station != nullptr)
      if (auto it = station->GattWendeP.find(gattung); it != station->GattWendeP.end())
        p = it->second;
    if (!(p > 0)) return {"", false};
    // With p = 25 a draw of 0.20 gives 20 and turns, one of 0.25 gives 25 and does not.
    if (!(s_.zufall().float64() * 100 < p)) return {"", false};
    if (zielGegenrichtung(train, block, 1 - st->ForwardEnd, a.LastTarget == block ? block : "",
                          karte, welt, req))
      return {base::sprintf("in %s ausgewürfelt (%.0f %%)", name, p), true};
    s_.logf(
        "AUTO: %s — ↩ Wende in %s ausgewürfelt (%.0f %%), aber die Gegenrichtung gibt kein Ziel "
        "her; fährt normal weiter.",
        zugImLog(s_, train), name, p);
    return {"", false};
  }
  // Here WendeWurf only keeps the refusal from being logged again for the same block.
  if (!text.empty() && a.WendeWurf != block) {
    a.WendeWurf = block;
    s_.logf("AUTO: %s in %s — %s.", zugImLog(s_, train), name, text);
  }
  return {"", false};
}

// Queues step 0 with the direction reversed. Each refusal returns before `a` is changed, so a
// later call starts from the same state.
bool Automatik::wendeVollziehen(const std::string& train, const follower::followerTrainState& st,
                                follower::autoState& a, const std::string& text,
                                const std::map<int64_t, follower::followerLoco>& locos,
                                base::Time now) {
  Fahrauftraege& f = s_.fahrauftraege();
  const int64_t adresse = f.followerLeadAddr(train);
  const std::string lok = f.followerLeadLocoID(train);
  if (lok.empty() || adresse <= 0) {
    s_.logf("AUTO: %s — ↩ Wende (%s) nicht möglich: keine führende Lok am Zug.",
            zugImLog(s_, train), text);
    return false;
  }
  follower::followerLoco stand;
  if (auto it = locos.find(adresse); it != locos.end()) stand = it->second;
  // Dir 0 is an unknown direction, and its negation would be 0 again.
  if (stand.Dir == 0 || stand.Step != 0) {
    s_.logf(
        "AUTO: %s — ↩ Wende (%s) nicht möglich: Lok rollt noch oder ihre Richtung ist "
        "unbekannt.",
        zugImLog(s_, train), text);
    return false;
  }
  driveCmd c;
  c.trainID = train;
  c.locoID = lok;
  c.step = 0;
  c.dir = -stand.Dir;
  c.reason = "Wende im Bahnhof (Kopfmachen)";
  if (!f.enqueueDriveCmd(c)) {
    s_.logf("AUTO: %s — ↩ Wende (%s) nicht einreihbar: Fahr-Kanal voll.", zugImLog(s_, train),
            text);
    return false;
  }
  // Recorded only once the command is queued: a full channel must not leave the block marked as
  // turned.
  a.WendeAb = st.BlockID;
  a.NextAt = now.add(kNachWende);
  s_.fahrmodi().setAutoWait(train, &a, std::string(kWendet), now);
  s_.logf("AUTO: %s — ↩ Wende: %s. Abfahrt in Gegenrichtung nach dem Umbau.", zugImLog(s_, train),
          text);
  return true;
}

}  // namespace talvor::server
