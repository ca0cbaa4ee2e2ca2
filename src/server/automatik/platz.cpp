// Stop room and platform stop of the server: the bookings' platform stop position with its log
// line, and GET /api/follower/platz.
#include "automatik/platz.h"

#include <array>

#include "automatik/halt.h"
#include "base/format.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/automatik/automatik.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/richtung.h"
#include "server/fahrstrasse/namen.h"
#include "server/logbuch/logbuch.h"

namespace talvor::server {

namespace {

// Both arrays are indexed by the block's end, 0 or 1, and hold centimetres.
struct platzEintrag {
  std::array<double, 2> Gesamt{};
  std::array<double, 2> Dahinter{};
};

// The position in the JSON array is the end number, so the order must not change.
json::Value paar(const std::array<double, 2>& p) {
  return json::Value(json::Value::Array{json::Value(p[0]), json::Value(p[1])});
}

}  // namespace

// Speaks up only when the train does not fit: a train of 120 cm with 95 cm of room is reported as
// 25.0 cm too long. An unknown state, length, direction or block ends the call silently. The
// central lock must be held, as the station lookup, the block label and the logbook are used in
// their Locked forms.
void Automatik::platzBerichtLocked(const follower::FahrKarte& karte, const std::string& name,
                                   const std::string& gattung,
                                   const follower::followerTrainState* st, double langCm) {
  if (st == nullptr || langCm <= 0 || st->ForwardEnd < 0 || st->ForwardEnd > 1) return;
  auto it = karte.find(st->BlockID);
  if (it == karte.end()) return;
  const follower::FollowerBlock b = follower::blkFuer(it->second, gattung);
  // The room is measured with the end behind the train, so a train facing end 0 passes end 1. The
  // block is the view for this train's Gattung, not the raw map entry.
  const auto [passt, platz] = automatik::zugPasstZumHalt(
      karte, &b, 1 - st->ForwardEnd,
      fahrstrasse::sameStationWith(s_.bahnhoefe().stationsByBlockLocked()), langCm);
  if (passt) return;
  const std::string label = blockLabelLocked(s_, st->BlockID);
  s_.logf(
      "PLATZ: %s (%.1f cm) haelt in %s, wo bis zum Haltepunkt nur %.1f cm Platz sind — %.1f "
      "cm stehen hinten heraus.",
      name, langCm, label, platz, langCm - platz);
  s_.logbuch().logbuchAnhaengenLocked(
      "warn", name,
      base::sprintf("%s hält in %s, ist dafür aber %.1f cm zu lang. Das Heck steht im "
                    "Verbindungsweg — die Weichen dahinter lassen sich nicht mehr sicher schalten.",
                    name, label, langCm - platz),
      2, {});
}

// Returns how many centimetres after entering the last block the train should stop, or 0 when no
// platform position applies. Callers cannot tell the reasons for 0 apart. It needs the central
// lock, because it reads trains, Gattungen, locos and wagons straight from the project.
double Automatik::bahnsteigHaltFuerLocked(const std::string& train,
                                          const follower::FahrKarte& karte,
                                          const std::string& start, int64_t forwardEnd,
                                          bool kopfRoute, bool zielBenannt,
                                          const std::vector<follower::routeHop>& hops) {
  if (kopfRoute || hops.empty()) return 0;
  const follower::routeHop& letzter = hops.back();
  auto ziel = karte.find(letzter.Block);
  // The platform needs two values, since elements 0 and 1 are both read below.
  if (ziel == karte.end() || !ziel->second.Bahnsteig || ziel->second.Bahnsteig->size() < 2)
    return 0;
  // Finds the end by which the train leaves its start block: the one holding a hop that matches
  // the first route hop in block and entry end. It stays -1 when the start block is not in the map
  // or no hop matches.
  int64_t ausfahrt = -1;
  if (auto s = karte.find(start); s != karte.end())
    for (size_t e = 0; e < s->second.Ends.size() && ausfahrt < 0; ++e)
      for (const follower::FollowerHop& h : s->second.Ends[e])
        if (h.Block == hops.front().Block && h.ToEnd == hops.front().ToEnd)
          ausfahrt = static_cast<int64_t>(e);
  const project::Train* zug = nullptr;
  // The pointer leads into the project's list and holds only while the lock is kept. If an id
  // occurs twice, the later entry is used.
  for (const project::Train& t : s_.project.Trains)
    if (t.ID == train) zug = &t;
  if (zug == nullptr || zug->Gattung.empty()) return 0;
  automatik::zugHalt z;
  z.gattung = zug->Gattung;
  if (zug->Placement) z.heimat = zug->Placement->HomeBlockID;
  const std::shared_ptr<const automatik::stationMap> m = s_.bahnhoefe().stationsByBlockLocked();
  // No arrival station for this train at the last block means no platform stop. Home block and
  // named target are passed along because they take part in that decision.
  if (automatik::ankunftBahnhof(m.get(), letzter.Block, z, true, zielBenannt) == nullptr) return 0;
  std::string regel;
  for (const project::Gattung& g : s_.project.Gattungen)
    if (g.Key == zug->Gattung) regel = g.Bahnsteig;
  const follower::FollowerBlock sicht = follower::blkFuer(ziel->second, zug->Gattung);
  const double halt = follower::approachInBlockCm(sicht, letzter.ToEnd);
  // The exit end taken from the route comes first; the caller's forward end is only the fallback.
  const int64_t ende = ausfahrt >= 0 ? ausfahrt : forwardEnd;
  // The train runs reversed when it leaves by a different end than its placement's orientation.
  // Orient 0 with exit end 1 gives true, Orient 0 with exit end 0 gives false, and a missing
  // orientation or an end other than 0 and 1 counts as not reversed.
  const bool umgekehrt = zug->Placement && zug->Placement->Orient && (ende == 0 || ende == 1) &&
                         ende != *zug->Placement->Orient;
  const automatik::fahrgastTeil teil =
      automatik::fahrgastTeilVon(*zug, s_.project.Locos, s_.project.Wagons, umgekehrt);
  const json::List<double>& bahnsteig = *ziel->second.Bahnsteig;
  // Rule, entry side, block length, normal stopping point, train length and the passenger part all
  // enter the calculation. If it sets no position, the result is 0 like in the early exits.
  const auto [gesetzt, cm] =
      automatik::bahnsteigHaltCm(regel, letzter.ToEnd == 0, ziel->second.CmLen, halt, zug->LenCm,
                                 teil, bahnsteig[0], bahnsteig[1]);
  if (!gesetzt) return 0;
  s_.logf(
      "BAHNSTEIG: %s hält in %s %.1f cm nach der Einfahrt (Regel %q, Haltepunkt bei %.1f, "
      "Wagen %.1f cm)",
      nameMitId(zug->Name, train), nameMitId(blockLabelLocked(s_, letzter.Block), letzter.Block),
      cm, regel, halt, teil.fahrgastCm);
  return cm;
}

// Takes the central lock itself, so it must not be called with the lock held. The first check is
// repeated here so that a route without a platform stop does not take the lock at all.
double Automatik::bahnsteigHaltFuer(const std::string& train, const follower::FahrKarte& karte,
                                    const std::string& start, int64_t forwardEnd, bool kopfRoute,
                                    bool zielBenannt, const std::vector<follower::routeHop>& hops) {
  if (kopfRoute || hops.empty()) return 0;
  base::MutexLock l(s_.mu);
  return bahnsteigHaltFuerLocked(train, karte, start, forwardEnd, kopfRoute, zielBenannt, hops);
}

// For a booking, a target that nobody named and that must be left again gets no platform stop if
// the train's draw says it runs through there. A named target skips this check and goes straight
// to the calculation.
double Automatik::bahnsteigHaltBuchung(const std::string& train, bool zielBenannt,
                                       bool zielMussRaus, const follower::FahrKarte& karte,
                                       const std::string& start, int64_t forwardEnd,
                                       const std::vector<follower::routeHop>& hops,
                                       bool kopfRoute) {
  if (!zielBenannt && zielMussRaus && !hops.empty() && wurfSagtDurch(train, hops.back().Block))
    return 0;
  return bahnsteigHaltFuer(train, karte, start, forwardEnd, kopfRoute, zielBenannt, hops);
}

// Answers with the room at both ends of each block in the map, and refuses methods other than GET
// with 405.
void Automatik::handleFollowerPlatz(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return textAntwort(w, 405, "Methode nicht erlaubt");
  // The stored map is parsed outside the central lock; the stations are the cached lookup.
  const follower::FahrKarte karte = karteKopie(s_);
  const fahrstrasse::gleicheStation same =
      fahrstrasse::sameStationWith(s_.bahnhoefe().stationsByBlock());
  json::Value::Object bloecke;
  for (const auto& [id, b] : karte) {
    platzEintrag e;
    // The end serves both as the argument of the calculation and as the array index, so element 0
    // always belongs to end 0.
    for (int64_t ende : {0, 1}) {
      e.Gesamt[static_cast<size_t>(ende)] = automatik::haltPlatzCm(karte, &b, ende, same);
      e.Dahinter[static_cast<size_t>(ende)] = automatik::platzDahinterCm(karte, &b, ende, same);
    }
    // Each block id maps to an object of two pairs, for example "gesamt": [80, 95] for 80 cm at
    // end 0 and 95 cm at end 1.
    bloecke[id] = json::Value(
        json::Value::Object{{"gesamt", paar(e.Gesamt)}, {"dahinter", paar(e.Dahinter)}});
  }
  writeJSON(w, json::Value(json::Value::Object{{"blocks", json::Value(std::move(bloecke))}}));
}

}  // namespace talvor::server
