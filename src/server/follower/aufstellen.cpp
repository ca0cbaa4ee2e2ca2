// Placing trains: the operator's place and depot requests, the direct placement while the engine
// does not lead, and the engine's side that seeds or drops a train's run state.
//
// The project record changes first under the central lock; the engine learns of it through its
// inbox. When the inbox does not take the message within 2 s the request is answered 503 and the
// record goes back to what it was (unless another request changed it since), so the project
// never holds a placement that the engine, the browsers and the disk do not know of.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/json_record.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/melder/zustaende.h"
#include "server/projekt/lauf.h"
#include "verfolgung/anker.h"

namespace talvor::server {

using follower::followerInput;
using follower::followerPlaceMsg;

// The request and answer bodies.
struct placeAnfrage {
  std::string trainId;
  std::string block;
  // Counts as given when it is 0 or 1; any other number is treated as if the field were missing.
  std::optional<int64_t> forwardEnd;
  // With this set, block may stay empty and posCm is ignored.
  bool depot = false;
  // The head's place in the block in cm. Without it the engine derives one from a lit detector or
  // from the middle of the block.
  std::optional<double> posCm;
};
TALVOR_JSON_DECLARE(placeAnfrage);
TALVOR_JSON_FIELDS(placeAnfrage, TALVOR_FIELD(trainId, "trainId"), TALVOR_FIELD(block, "block"),
                   TALVOR_FIELD(forwardEnd, "forwardEnd"), TALVOR_FIELD(depot, "depot"),
                   TALVOR_FIELD(posCm, "posCm"));

// The direct placement's body. A missing placement takes the train off the layout, as the depot
// flag does in the other request.
struct placementAnfrage {
  std::string trainId;
  std::optional<project::TrainPlacement> placement;
};
TALVOR_JSON_DECLARE(placementAnfrage);
TALVOR_JSON_FIELDS(placementAnfrage, TALVOR_FIELD(trainId, "trainId"),
                   TALVOR_FIELD(placement, "placement"));

// A refusal goes out through writeJSON with ok false and a short code as reason, unlike the text
// answers with a 4xx or 503 status.
struct platzAbsage {
  bool ok = false;
  std::string reason;
};
TALVOR_JSON_DECLARE(platzAbsage);
TALVOR_JSON_FIELDS(platzAbsage, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(reason, "reason"));

// Carries the record as it was stored, including the end and orientation worked out by the
// handler, so the caller need not derive them again.
struct platzGesetzt {
  bool ok = true;
  project::TrainPlacement placement;
};
TALVOR_JSON_DECLARE(platzGesetzt);
TALVOR_JSON_FIELDS(platzGesetzt, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(placement, "placement"));

struct platzDepot {
  bool ok = true;
  bool depot = true;
};
TALVOR_JSON_DECLARE(platzDepot);
TALVOR_JSON_FIELDS(platzDepot, TALVOR_FIELD(ok, "ok"), TALVOR_FIELD(depot, "depot"));

struct platzOk {
  bool ok = true;
};
TALVOR_JSON_DECLARE(platzOk);
TALVOR_JSON_FIELDS(platzOk, TALVOR_FIELD(ok, "ok"));

namespace {

// Upper limits handed to koerperLesen for the two request bodies, 1 MiB and 64 KiB.
constexpr size_t kPlaceKoerper = 1048576;
constexpr size_t kPlacementKoerper = 65536;
constexpr base::Duration kDepotStoppFrist = std::chrono::milliseconds(300);

// The empty record of a train taken off the layout: only its home block stays.
project::TrainPlacement imDepot(const project::TrainPlacement& alt) {
  // Starting from a fresh record clears block, position, direction and origin together; a field
  // added to the record later is cleared too, unless it is copied here.
  project::TrainPlacement p;
  p.HomeBlockID = alt.HomeBlockID;
  return p;
}

// The addresses of the train's locomotives, in the train's order.
std::vector<int64_t> zugAdressenLocked(const project::File& f, const project::Train& t) {
  // A vehicle with no matching locomotive, or one whose address is not positive, adds nothing, so
  // the list can be shorter than the train or empty.
  std::vector<int64_t> a;
  for (const project::TrainVehicle& v : t.Locos)
    for (const project::Loco& l : f.Locos)
      if (l.ID == v.ID && l.Address > 0) a.push_back(l.Address);
  return a;
}

// The turnouts right behind the tail of a train facing `vorwaerts` in the block: where a stop
// that leaves too little room keeps the tail; listed once each, by name.
std::string heckWeichen(const follower::FollowerBlock& b, int64_t vorwaerts) {
  // The ends are numbered 0 and 1: a train facing 1 has its tail at 0. An unknown direction of -1
  // gives 2, which in a block with two ends fails the range check and yields an empty text.
  const int64_t hinten = 1 - vorwaerts;
  if (hinten < 0 || static_cast<size_t>(hinten) >= b.Ends.size()) return "";
  std::vector<std::string> namen;
  for (const follower::FollowerHop& h : b.Ends[static_cast<size_t>(hinten)]) {
    if (h.Via.empty()) continue;
    // The first turnout of each path out of that end is the one next to the block; later ones on
    // the path are not looked at.
    const follower::FollowerVia& v = h.Via.front();
    const std::string n = v.Name.empty() ? v.ID : v.Name;
    // Several paths usually share their first turnout. The linear search drops the repeats and
    // keeps the order of the paths, which a set would not.
    if (std::find(namen.begin(), namen.end(), n) == namen.end()) namen.push_back(n);
  }
  std::string liste;
  for (const std::string& n : namen) liste += (liste.empty() ? "" : ", ") + n;
  return liste;
}

// A placement whose block holds the train but not its safety distance as well: the turnouts
// its tail keeps at a stop, said in the log and the logbook.
void heckAufWeicheWarnen(Server& s, const std::string& zug, double zugCm, double schutz,
                         const follower::FollowerBlock& block, const std::string& weichen) {
  // The tick's own default when the map names none.
  if (schutz <= 0) schutz = 20;
  // A train of 150 cm with 20 cm of safety distance in a block of 160 cm gives 150 + 20 - 160 = 10
  // cm missing. At 130 cm the result is -10 and nothing is said.
  const double fehlt = zugCm + schutz - block.CmLen;
  if (fehlt <= 0) return;
  const std::string name =
      base::trimSpace(block.Name).empty() ? block.ID : std::string(base::trimSpace(block.Name));
  const std::string text = base::sprintf(
      "Aufgesetzt: %s (%.0f cm) passt in %s (%.0f cm) nur ohne die Schutzstrecke (%.0f cm) — "
      "hält er dort, bleibt sein Heck auf %s; es fehlen %.0f cm.",
      zug, zugCm, name, block.CmLen, schutz, weichen, std::ceil(fehlt));
  s.logf("%s", text);
  s.logbuch().logbuchAppendServer("warn", zug, text, 2);
}

}  // namespace

// Waits for the engine's inbox to take the message, at most kFollowerPostenFrist. The flag is set
// by the send case alone, so a timeout returns false. The message has been moved in either way and
// cannot be posted again by the caller.
bool Follower::postenFrist(followerInput m) {
  bool genommen = false;
  base::select(base::sendCase(followerIn_, std::move(m), [&] { genommen = true; }),
               base::timeoutCase(s_.clock(), kFollowerPostenFrist));
  return genommen;
}

// Takes the central lock itself, so the handlers call it after their own section has ended.
void Follower::platzZurueck(const std::string& train,
                            const std::optional<project::TrainPlacement>& vorher,
                            const project::TrainPlacement& gesetzt) {
  base::MutexLock lock(s_.mu);
  project::Train* t = zugMit(s_.project, train);
  // The whole record is compared with the one this request wrote. Any difference means a later
  // change, which stays. An empty vorher removes the record again, for a train that had none
  // before.
  if (!t || !t->Placement || *t->Placement != gesetzt) return;
  t->Placement = vorher;
}

// Decides whether a requested position may be used. An empty absage with no position means there
// was nothing to check; a filled absage is the code the browser gets. It changes no state, so a
// refusal needs no undoing.
versetzenErgebnis Follower::versetzenPruefen(const std::string& train,
                                             std::optional<double> posCm, bool depot) {
  if (!posCm || depot) return {};
  // NaN has to be caught before the clamp below: std::max would hand it on into the record and the
  // engine's state.
  if (!std::isfinite(*posCm)) return {std::nullopt, "lage-ungueltig"};
  // A negative position becomes 0 here. The upper bound is applied by the engine, which has the
  // block's length at hand.
  const double pos = std::max(*posCm, 0.0);
  std::vector<int64_t> adressen;
  {
    // The addresses are copied out so that the lock is released before the speeds are asked. An
    // unknown train leaves the list empty and passes; the handler answers 404 for it later.
    base::ReadOnlyLock lock(s_.mu);
    if (const project::Train* t = zugMit(s_.project, train))
      adressen = zugAdressenLocked(s_.project, *t);
  }
  // One moving locomotive is enough to refuse, wherever it stands in the train.
  for (int64_t a : adressen) {
    if (s_.lok().lastLocoSpeed(a) <= 0) continue;
    s_.logf("Versetzen abgelehnt: %s fährt (Adresse %d) — versetzt wird nur im Stand.",
            zugImLog(s_, train), a);
    return {std::nullopt, "zug-faehrt"};
  }
  return {pos, ""};
}

void Follower::versetztMelden(const std::string& train, const std::string& block,
                              std::optional<double> posCm) {
  // The train and the block by their names, the ids where they differ.
  if (posCm)
    s_.logf("Versetzt: %s steht laut Bediener in %s, Spitze bei %.1f cm.", zugImLog(s_, train),
            blockImLog(s_, block), *posCm);
}

// Checks come first, then the record is changed under the lock, then the message is posted.
// Saving, broadcasting and the simulation follow once the engine has taken it, so a rolled back
// placement reaches none of them.
void Follower::handleFollowerPlace(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  placeAnfrage a;
  if (!koerperLesen(w, r, a, kPlaceKoerper)) return;
  if (a.trainId.empty() || (a.block.empty() && !a.depot))
    return textAntwort(w, 400, "trainId/block fehlt");
  // From here on -1 stands for no direction given, the same value the engine's message uses.
  const int64_t c = a.forwardEnd && (*a.forwardEnd == 0 || *a.forwardEnd == 1) ? *a.forwardEnd : -1;
  const versetzenErgebnis v = versetzenPruefen(a.trainId, a.posCm, a.depot);
  if (!v.absage.empty()) return writeJSON(w, platzAbsage{false, v.absage});
  int64_t d = -1;
  // A hand-set position asks for no derived end: the operator's own direction, if any, stands.
  if (!a.depot && !v.posCm && aufstellen.aufsetzEndeFuer)
    d = aufstellen.aufsetzEndeFuer(a.trainId, a.block);
  // Asked before the lock is taken and just when an end is known, since the orientation below is
  // the only use of it.
  const bool rueck = (c >= 0 || d >= 0) && trainLeadLocoRueckwaerts(a.trainId);

  std::optional<project::TrainPlacement> vorher;
  project::TrainPlacement kopie;
  bool standImBlock = false;
  int64_t e = c;
  {
    base::MutexLock lock(s_.mu);
    project::Train* t = zugMit(s_.project, a.trainId);
    // Leaving before the record is created keeps an unknown train from changing the project.
    if (!t) return textAntwort(w, 404, "Zug nicht gefunden");
    vorher = t->Placement;
    if (!t->Placement) t->Placement.emplace();
    project::TrainPlacement& p = *t->Placement;
    if (a.depot) {
      p = imDepot(p);
    } else {
      // Has to be read before the block is overwritten: it tells a train coming from the depot
      // from one that is moved between blocks.
      standImBlock = !p.BlockID.empty();
      p.BlockID = a.block;
      p.FromBlock.clear();
      p.PosCm = v.posCm;
      // The derived end wins over the requested one just for a train that stood in no block. With
      // c = 0 and d = 1 a train from the depot faces 1, while one already on the layout faces 0.
      if (!standImBlock && d >= 0) e = d;
      // With no end known, the record keeps the direction fields it had.
      if (e >= 0) {
        const bool leitRev = !t->Locos.empty() && t->Locos.front().Rev;
        p.ForwardEnd = e;
        // Orient equals the forward end unless exactly one of the two reversals holds. With e = 1,
        // rueck true and leitRev false it becomes 0; with both true they cancel out and it stays
        // 1.
        p.Orient = rueck != leitRev ? 1 - e : e;
        p.Dir = e == 1 ? 1 : -1;
      }
    }
    // Copied while the lock is held. This copy is what gets broadcast, and what platzZurueck
    // compares with to see whether the record is still this request's.
    kopie = p;
  }
  if (!a.depot && !standImBlock && d >= 0 && d != c) {
    const std::string ende =
        aufstellen.endeTextAusKarte ? aufstellen.endeTextAusKarte(a.block, e) : "unbekannt";
    s_.logf("Aufsetzen: %s aus dem Depot auf %s — Richtung nach der Blockrichtung, Ausfahrt %s.",
            zugImLog(s_, a.trainId), blockImLog(s_, a.block), ende);
  }
  auto nachher = [&] {
    if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
    followerBroadcastPlacement(a.trainId, kopie);
    if (aufstellen.lokAdressenDoppeltMelden) aufstellen.lokAdressenDoppeltMelden();
  };

  followerInput m;
  if (a.depot) {
    // A missing answer is logged and the depot request goes on; the route release that follows is
    // what ends the order then.
    if (aufstellen.queryFollowerStopTimeout &&
        !aufstellen.queryFollowerStopTimeout(a.trainId, kDepotStoppFrist, kDepotStoppFrist))
      s_.logf(
          "Depot: Stop-Query für %s ohne Antwort (Engine beschäftigt) — Auftrag endet über "
          "die Straßen-Freigabe.",
          zugImLog(s_, a.trainId));
    if (aufstellen.queryFollowerReleaseMsg) aufstellen.queryFollowerReleaseMsg(a.trainId, true);
    m.place = followerPlaceMsg{a.trainId, "", -1, std::nullopt, true, false};
    // Tested before nachher, so a full inbox leaves the project file and the browsers with the
    // earlier placement.
    if (!postenFrist(std::move(m))) {
      platzZurueck(a.trainId, vorher, kopie);
      return textAntwort(w, 503, "follower engine busy");
    }
    nachher();
    s_.logf("Depot: %s aus dem Gleis genommen (gilt für alle Fenster; Straße freigegeben).",
            zugImLog(s_, a.trainId));
    if (aufstellen.simAufstellungSpiegeln)
      aufstellen.simAufstellungSpiegeln(a.trainId, "", std::nullopt, std::nullopt);
    return writeJSON(w, platzDepot{});
  }
  // The last field marks a position set by hand; the engine then no longer compares the position
  // with the detectors as a saved one.
  m.place = followerPlaceMsg{a.trainId, a.block, e, v.posCm, false, v.posCm.has_value()};
  if (!postenFrist(std::move(m))) {
    platzZurueck(a.trainId, vorher, kopie);
    return textAntwort(w, 503, "follower engine busy");
  }
  // Runs as a task of its own, so the answer does not wait for it. The id is copied into the
  // closure because the request body ends with this handler.
  if (aufstellen.senderFunktionAnFuerZug)
    tasks_.go([this, id = a.trainId](base::Context) { aufstellen.senderFunktionAnFuerZug(id); });
  nachher();
  if (aufstellen.simAufstellungSpiegeln)
    aufstellen.simAufstellungSpiegeln(a.trainId, a.block, kopie.Orient, v.posCm);
  versetztMelden(a.trainId, a.block, v.posCm);
  writeJSON(w, platzGesetzt{true, kopie});
}

// Takes a whole record from the browser while the engine does not lead. What the request leaves
// out is filled from the old record where the block stays the same, then the same post, undo and
// broadcast steps follow as for the operator's request.
void Follower::handleTrainPlacement(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return methodeNichtErlaubt(w);
  placementAnfrage a;
  if (!koerperLesen(w, r, a, kPlacementKoerper)) return;
  if (base::trimSpace(a.trainId).empty())
    return textAntwort(w, 400, R"(erwarte {"trainId", "placement"})");
  if (followerActive()) return writeJSON(w, platzAbsage{false, "sirdal-fuehrt"});
  // An end outside 0 and 1 is dropped, not refused. If the block stays the same, the old record's
  // end can then take its place below.
  if (a.placement && a.placement->ForwardEnd && *a.placement->ForwardEnd != 0 &&
      *a.placement->ForwardEnd != 1)
    a.placement->ForwardEnd.reset();

  std::optional<project::TrainPlacement> vorher;
  project::TrainPlacement kopie;
  {
    base::MutexLock lock(s_.mu);
    project::Train* t = zugMit(s_.project, a.trainId);
    if (!t) return textAntwort(w, 404, "Zug nicht gefunden");
    vorher = t->Placement;
    if (!t->Placement) t->Placement.emplace();
    const project::TrainPlacement alt = *t->Placement;
    if (!a.placement) {
      *t->Placement = imDepot(alt);
    } else {
      project::TrainPlacement neu = *a.placement;
      // The home block survives a request that does not name one, as it does on the way into the
      // depot.
      if (neu.HomeBlockID.empty()) neu.HomeBlockID = alt.HomeBlockID;
      // The old position and ends mean something in their own block alone, so nothing but the home
      // block is carried over into another one.
      if (!alt.BlockID.empty() && neu.BlockID == alt.BlockID) {
        // A flip needs both directions known and of opposite sign; a Dir of 0 on either side
        // counts as unchanged.
        const bool gekippt = alt.Dir != 0 && neu.Dir != 0 && (alt.Dir > 0) != (neu.Dir > 0);
        auto uebernehmen = [gekippt](std::optional<int64_t>& ziel, std::optional<int64_t> von) {
          // A value sent by the browser wins. On a flip the old end is mirrored: a stored 0
          // becomes 1 and a stored 1 becomes 0.
          if (!ziel && von) ziel = gekippt ? 1 - *von : *von;
        };
        uebernehmen(neu.ForwardEnd, alt.ForwardEnd);
        uebernehmen(neu.Orient, alt.Orient);
        if (!neu.PosCm) neu.PosCm = alt.PosCm;
        // After a flip the block the train came from no longer lies behind it, so it is not
        // carried over.
        if (neu.FromBlock.empty() && !gekippt) neu.FromBlock = alt.FromBlock;
      }
      *t->Placement = std::move(neu);
    }
    kopie = *t->Placement;
  }
  followerInput m;
  // An empty block is what makes this a depot message, whether the request had no placement or one
  // without a block.
  m.place = followerPlaceMsg{a.trainId,       kopie.BlockID, kopie.ForwardEnd.value_or(-1),
                             kopie.PosCm,     kopie.BlockID.empty(), false};
  if (!postenFrist(std::move(m))) {
    platzZurueck(a.trainId, vorher, kopie);
    return textAntwort(w, 503, "follower engine busy");
  }
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  followerBroadcastPlacement(a.trainId, kopie);
  if (aufstellen.lokAdressenDoppeltMelden) aufstellen.lokAdressenDoppeltMelden();
  writeJSON(w, platzOk{});
}

// The engine's side of a placement: works on the run state in lauf, which the handlers do not
// touch. The head's position comes from three sources, each overriding the one before: the middle
// of the block, a lit detector, the operator's value.
void Follower::followerPlaceAnwenden(follower::followerLauf& lauf, const followerPlaceMsg& m) {
  const base::Time now = s_.clock().now();
  // A train set down anew starts without the watchdog's forced stops.
  if (auto a = lauf.autoSt.find(m.Train); a != lauf.autoSt.end()) a->second.Wachhund.reset();
  if (m.Depot) {
    // Nothing of the old run state is left, so the next placement starts from a new one.
    lauf.trainSt.erase(m.Train);
    s_.logf("Follower: %s ins Depot genommen (Engine-Anker gelöscht).", zugImLog(s_, m.Train));
    return;
  }
  // A train already known keeps its state and has the fields below rewritten. A new one is given
  // -1, so altEnde does not pass for a real earlier direction.
  auto [it, neu] = lauf.trainSt.try_emplace(m.Train);
  follower::followerTrainState& st = it->second;
  if (neu) st.ForwardEnd = -1;
  // Read before it is overwritten; the direction hook below receives it next to the message.
  const int64_t altEnde = st.ForwardEnd;
  st.BlockID = m.Block;
  st.ForwardEnd = m.ForwardEnd;
  if (aufstellen.richtungAufstellen) aufstellen.richtungAufstellen(m, altEnde);
  st.AnchorTs = now;
  ++st.AnkerNr;
  st.ArmBlock = m.Block;
  st.ArmStep = 0;
  st.ArmDirty = true;

  double kopf = 0;
  // A plain lookup, since indexing would add an unknown block to the map. Without an entry the
  // head stays at 0 unless the operator gave a position.
  auto b = lauf.topo.find(m.Block);
  const follower::FollowerBlock* block = b != lauf.topo.end() ? &b->second : nullptr;
  if (block && block->CmLen > 0) {
    const double zugCm = trainLenCm(m.Train);
    const double halb = std::min(zugCm / 2, block->CmLen / 2);
    // Centres the train and takes its head. In a block of 200 cm a train of 80 cm has its head at
    // 100 + 40 = 140 facing end 1 and at 60 facing end 0; an unknown end counts like 1. A train of
    // 300 cm is capped to half the block, which puts the head at 200 or 0.
    kopf = m.ForwardEnd != 0 ? block->CmLen / 2 + halb : block->CmLen / 2 - halb;
    // A train longer than its block stands beyond the block's ends: said with both lengths.
    if (zugCm > block->CmLen + 0.5) {
      std::string zug = trainNameOf(m.Train);
      if (zug.empty()) zug = m.Train;
      const std::string name = base::trimSpace(block->Name).empty()
                                   ? block->ID
                                   : std::string(base::trimSpace(block->Name));
      const std::string text = base::sprintf(
          "Aufgesetzt: %s (%.0f cm) ist länger als %s (%.0f cm) — er ragt über das Blockende "
          "hinaus; was daneben liegt, kann er belegen.",
          zug, zugCm, name, block->CmLen);
      s_.logf("%s", text);
      s_.logbuch().logbuchAppendServer("warn", zug, text, 2);
    } else if (const std::string weichen = heckWeichen(*block, m.ForwardEnd); !weichen.empty()) {
      std::string zug = trainNameOf(m.Train);
      heckAufWeicheWarnen(s_, zug.empty() ? m.Train : zug, zugCm, safeDistCmSnapshot(), *block,
                          weichen);
    }
  }
  if (block) {
    std::map<std::string, bool> z21;
    {
      // The map is copied under the lock and used after it, so the detector search runs without
      // holding it.
      base::ReadOnlyLock lock(s_.mu);
      z21 = melderZ21Projekt(&s_.project);
    }
    const verfolgung::melderPlatz p = verfolgung::placeCmFromMelders(
        block, lauf.melderOcc,
        [&z21](const std::string& itf, const std::string& addr) {
          return melderZeigeAm(z21, itf, addr);
        });
    if (p.gefunden) {
      kopf = p.cm;
      s_.logf(
          "Follower: %s aufgestellt — Position aus dem Melder abgeleitet: %.1f cm (%s) statt "
          "Blockkante.",
          zugImLog(s_, m.Train), p.cm, p.wie);
    }
  }
  if (m.PosCm) {
    kopf = *m.PosCm;
    // The clamp to the block's length needs a known length; the one to 0 applies regardless.
    if (block && block->CmLen > 0 && kopf > block->CmLen) kopf = block->CmLen;
    kopf = std::max(kopf, 0.0);
  }
  // followerReconcileSavedCm skips the train from now on and does not move a position the operator
  // has just set.
  if (m.Versetzt) st.CmFromSave = false;
  st.PosCm = kopf;
  st.PosCmTs = now;
  st.CmSaved = false;
  // Carry left over from the earlier place would otherwise be added to the new position.
  st.CarryCm = 0;
  st.CarryCap = 0;
  st.SegTs = base::Time{};
  st.SegDirty = true;
  // The no-progress watchdog of the automatic state is cleared here with the automation.
  s_.logf("Follower: %s aufgestellt in %s (vorwärts-Ende %d).", zugImLog(s_, m.Train),
          blockImLog(s_, m.Block), m.ForwardEnd);
  if (auto [pl, gespeichert] = persistTrainPosCm(m.Train, kopf); gespeichert && pl)
    followerBroadcastPlacement(m.Train, *pl);
}

// Brings stored placements in line with a changed map. Findings are gathered under the central
// lock; stops, logs and broadcasts follow after its release, working from the copies in befunde.
void Follower::followerPlanReconcile(follower::followerLauf& lauf) {
  // With an empty map each placed train would look as if its block were gone and be sent to the
  // depot.
  if (lauf.topo.empty()) return;
  struct befund {
    std::string trainID, name;
    bool depot = false;
    std::string block;
    double vonCm = 0, aufCm = 0;
    project::TrainPlacement pl{};
    std::string lokID{};
  };
  std::vector<befund> befunde;
  std::vector<std::string> geraeumt;
  {
    base::MutexLock lock(s_.mu);
    for (project::Train& t : s_.project.Trains) {
      if (!t.Placement || t.Placement->BlockID.empty()) continue;
      project::TrainPlacement& p = *t.Placement;
      auto b = lauf.topo.find(p.BlockID);
      if (b == lauf.topo.end()) {
        // Block name and locomotive are noted before the record is emptied; the messages below
        // need them.
        befund f{t.ID, t.Name, true, p.BlockID};
        if (!t.Locos.empty()) f.lokID = t.Locos.front().ID;
        p = imDepot(p);
        f.pl = p;
        // A block without a length is left alone. A train stored at 180 cm in a block now 150 cm
        // long is set to 150.
        befunde.push_back(std::move(f));
      } else if (p.PosCm && b->second.CmLen > 0 && b->second.CmLen < *p.PosCm) {
        befund f{t.ID, t.Name, false, p.BlockID, *p.PosCm, b->second.CmLen};
        p.PosCm = b->second.CmLen;
        f.pl = p;
        befunde.push_back(std::move(f));
      }
    }
    // Called while the lock is still held, as its name asks.
    if (nachbarn.blockSperrenRaeumenLocked) {
      std::set<std::string> ids;
      for (const auto& [id, b] : lauf.topo) ids.insert(id);
      geraeumt = nachbarn.blockSperrenRaeumenLocked(ids, false);
    }
  }
  // The adoption of the map has normally stored the pruned set already.
  if (!geraeumt.empty()) {
    std::string liste;
    for (const std::string& id : geraeumt) liste += (liste.empty() ? "" : " ") + id;
    s_.logf(
        "Zustand gegen Plan: %d verwaiste Blocksperre(n) verworfen ([%s]) — die Blöcke gibt "
        "es nicht mehr.",
        static_cast<int64_t>(geraeumt.size()), liste);
  }
  for (const befund& f : befunde) {
    const std::string name = f.name.empty() ? f.trainID : f.name;
    if (f.depot) {
      // The emergency stop takes its direction from the order, so it has to be queued before the
      // order is erased.
      if (auto o = lauf.orders.find(f.trainID); o != lauf.orders.end()) {
        if (!f.lokID.empty() && takt.enqueueDriveCmd) {
          driveCmd c;
          c.trainID = f.trainID;
          c.locoID = f.lokID;
          c.dir = o->second.Dir;
          c.reason = "Zustand gegen Plan: Block aus dem Gleisplan entfernt";
          c.emergency = true;
          // The order goes with the train, so nothing would send this stop again.
          if (!takt.enqueueDriveCmd(c))
            s_.logf("🛑 ZUSTAND GEGEN PLAN: %s — Nothalt nicht angenommen (Sende-Kanal voll), Lok "
                    "VON HAND stoppen!",
                    name);
        }
        lauf.orders.erase(o);
      }
      // The route counter and the push flag change just when a held route was really released.
      if (nachbarn.releaseHeldGanz && nachbarn.releaseHeldGanz(f.trainID)) {
        seq_.routes.fetch_add(1);
        followerRoutesPush_.store(1);
      }
      lauf.trainSt.erase(f.trainID);
      s_.logf("ZUSTAND GEGEN PLAN: %s ins Depot genommen — Block %s gibt es im Gleisplan nicht "
              "mehr.",
              name, f.block);
      s_.logbuch().logbuchAppendServer(
          "warn", name,
          base::sprintf("stand in %s — diesen Block gibt es im Gleisplan nicht mehr. Zug ins "
                        "Depot genommen; bitte die Lok von Hand suchen und neu aufsetzen.",
                        f.block),
          2);
    } else {
      // The run state may already be in another block than the record; its position is then left
      // as it is.
      if (auto st = lauf.trainSt.find(f.trainID);
          st != lauf.trainSt.end() && st->second.BlockID == f.block)
        st->second.PosCm = f.aufCm;
      s_.logf(
          "ZUSTAND GEGEN PLAN: %s in %s — %.1f cm liegt hinter dem Blockende, auf %.1f cm "
          "geklemmt.",
          name, blockImLog(s_, f.block), f.vonCm, f.aufCm);
      s_.logbuch().logbuchAppendServer(
          "warn", name,
          base::sprintf("stand bei %.0f cm in %s — der Block ist nur noch %.0f cm lang. Position "
                        "auf das Blockende geklemmt; der nächste Melder richtet sie neu aus.",
                        f.vonCm, f.block, f.aufCm),
          1);
    }
    followerBroadcastPlacement(f.trainID, f.pl);
  }
  // One save covers all findings of this pass.
  if (!befunde.empty() && s_.projektLauf().scheduleFollowerSave)
    s_.projektLauf().scheduleFollowerSave();
}

// Compares a position loaded from the save with the detectors, once per train. CmFromSave is the
// mark that the comparison is still open.
void Follower::followerReconcileSavedCm(follower::followerLauf& lauf) {
  // Filled at the first train that needs it and then shared, so a pass without a mismatch does not
  // take the lock for it.
  std::optional<std::map<std::string, bool>> z21;
  for (auto& [id, st] : lauf.trainSt) {
    if (!st.CmFromSave) continue;
    auto b = lauf.topo.find(st.BlockID);
    // The mark stays set here, so the train is looked at again once its block is in the map.
    if (b == lauf.topo.end()) continue;
    const follower::FollowerBlock& block = b->second;
    const std::optional<std::vector<follower::MelderSpan>> spans = follower::MelderSpans(&block);
    // A block without usable sections can never confirm or refute the position, so the question is
    // closed.
    if (!spans) {
      st.CmFromSave = false;
      continue;
    }
    bool hell = false;
    bool drin = false;
    for (const follower::MelderSpan& sp : *spans) {
      if (!verfolgung::melderOccupied(lauf.melderOcc, sp.Melder)) continue;
      hell = true;
      // Both bounds belong to the section, and one lit section around the head is enough. A saved
      // 40 cm with just 100 to 150 cm lit does not match and is replaced.
      drin = drin || (st.PosCm >= sp.FromCm && st.PosCm <= sp.ToCm);
    }
    // Until a section lights up there is nothing to compare with; the next picture asks again.
    if (!hell) continue;
    // Cleared before the outcome is known: a match, a correction and a failed search all end the
    // comparison, and later driving is not measured against the old save.
    st.CmFromSave = false;
    if (drin) continue;
    if (!z21) {
      base::ReadOnlyLock lock(s_.mu);
      z21 = melderZ21Projekt(&s_.project);
    }
    const verfolgung::melderPlatz p = verfolgung::placeCmFromMelders(
        &block, lauf.melderOcc, [&z21](const std::string& itf, const std::string& addr) {
          return melderZeigeAm(*z21, itf, addr);
        });
    if (!p.gefunden) continue;
    // Kept for the two messages below, which name the old position next to the new one.
    const double alt = st.PosCm;
    st.PosCm = p.cm;
    st.PosCmTs = s_.clock().now();
    st.CarryCm = 0;
    st.CmSaved = false;
    if (auto [pl, gespeichert] = persistTrainPosCm(id, p.cm); gespeichert && pl)
      followerBroadcastPlacement(id, *pl);
    std::string name = trainNameOf(id);
    if (name.empty()) name = id;
    s_.logf(
        "STILLSTAND ABGEGLICHEN: %s in %s — gespeichert waren %.1f cm, dort ist der Melder "
        "aber dunkel. %s → %.1f cm.",
        name, blockImLog(s_, block.ID), alt, p.wie, p.cm);
    s_.logbuch().logbuchAppendServer(
        "warn", name,
        base::sprintf("stand laut Speicher bei %.0f cm in %s — dieser Melder ist aber dunkel. "
                      "Position auf %s gesetzt (%.0f cm). Wurde die Lok verschoben, während "
                      "Dravo-Talvor aus war?",
                      alt, block.ID, p.wie, p.cm),
        2);
  }
}

}  // namespace talvor::server
