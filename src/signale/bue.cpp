/*
 * Decides tick by tick whether each level crossing is closed, and builds the display values,
 * barrier commands and log sentences. bueWeltAus condenses occupancy, train states and held routes
 * into a bueWelt; bueTakt asks it for a reason per crossed block and feeds the first one through
 * bueSchritt, then reads the display from the updated state. The world holds bare pointers into
 * its inputs, so it fits one tick, while bueLage carries states by crossing id from tick to tick.
 * Barrier commands are built apart from this, from one side's settings and the wanted position.
 */
#include "signale/bue.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"
#include "base/zahl.h"
#include "fahrstrasse/distanz.h"

namespace talvor::signale {

TALVOR_JSON_FIELDS(BueAnzeige, TALVOR_FIELD(Zu, "zu"), TALVOR_FIELD(Links, "links"),
                   TALVOR_FIELD(Rechts, "rechts"));

using follower::FahrKarte;
using follower::FollowerBlock;
using follower::FollowerHop;
using follower::heldRoute;

std::string bueName(const FollowerBue& b) {
  // A name made only of blanks counts as missing, so the id is shown instead.
  std::string n(base::trimSpace(b.Name));
  return n.empty() ? "Bahnübergang " + b.ID : n;
}

// For example 0.5 s becomes 500000000 ns.
base::Duration bueDauer(double s) { return base::Duration(base::ganzBegrenzt(s * 1e9)); }

namespace {

// Keeps one stretch per block, the hull of everything added. Pieces 0..20 and 80..100 become
// 0..100, so a gap between them counts as covered too.
void dazu(KoerperStrecken& k, const std::string& block, double von, double bis) {
  auto [it, neu] = k.try_emplace(block, von, bis);
  if (!neu) {
    it->second.first = std::min(it->second.first, von);
    it->second.second = std::max(it->second.second, bis);
  }
}

// Returns null for an unknown block; otherwise a pointer into the map, valid only as long as the
// map keeps that entry.
const FollowerBlock* blockIn(const FahrKarte& bloecke, const std::string& id) {
  auto it = bloecke.find(id);
  return it == bloecke.end() ? nullptr : &it->second;
}

// A (block, entry end) reached before with at least as much rest and depth covers everything
// a second visit would: the walk skips it.
using Erreicht = std::map<std::pair<std::string, int64_t>, std::pair<double, int>>;

// Follows the body out of `block` through `ende` and lays what is left of it into each neighbour.
// With 120 cm left, a 20 cm connection and an 80 cm neighbour, 100 cm arrive, 80 are laid and 20
// go on from its far end. Depth falls with each step, which ends the walk on loops.
void zurueck(const FahrKarte& bloecke, const std::string& block, int64_t ende, KoerperStrecken& k,
             int tiefe, double rest, const follower::WeichenLagen& lagen, Erreicht& erreicht) {
  // `ende` must be 0 or 1 before it is cast to an index; a negative value would turn into a huge
  // one.
  if (rest <= 0 || tiefe < 1 || (ende != 0 && ende != 1)) return;
  const FollowerBlock* b = blockIn(bloecke, block);
  if (!b || static_cast<size_t>(ende) >= b->Ends.size()) return;
  for (const FollowerHop& hop : b->Ends[static_cast<size_t>(ende)]) {
    const FollowerBlock* ziel = blockIn(bloecke, hop.Block);
    // Only hops the turnouts already lie for can carry the body. The negated comparison also
    // rejects a length that is not a number.
    if (!ziel || !follower::hopLiegtSchon(hop, lagen) || !(ziel->CmLen > 0)) continue;
    const double uebrig = rest - hop.ConnCm;
    if (uebrig <= 0) continue;
    auto [it, neu] = erreicht.try_emplace({hop.Block, hop.ToEnd}, uebrig, tiefe);
    if (!neu) {
      // Dropped only when neither rest nor depth is better than noted. After 50 cm at depth 10, an
      // arrival with 80 cm at depth 9 is walked again.
      if (it->second.first >= uebrig && it->second.second >= tiefe) continue;
      it->second = {std::max(it->second.first, uebrig), std::max(it->second.second, tiefe)};
    }
    const double bedeckt = std::min(uebrig, ziel->CmLen);
    // The body fills the block from the end it enters by. With 30 cm in a 100 cm block that is
    // 70..100 through end 1, but 0..30 through end 0.
    if (hop.ToEnd == 1)
      dazu(k, hop.Block, ziel->CmLen - bedeckt, ziel->CmLen);
    else
      dazu(k, hop.Block, 0, bedeckt);
    // The body leaves by the opposite end. If it ended inside this block the rest is zero or less,
    // and the call returns at once.
    zurueck(bloecke, hop.Block, 1 - hop.ToEnd, k, tiefe - 1, uebrig - ziel->CmLen, lagen, erreicht);
  }
}

// Moving towards end 0 the crossing lies ahead while lo ≤ pos, towards end 1 while hi ≥ pos;
// without a direction it always counts as ahead.
bool nochNichtVorbei(int64_t ende, double lo, double hi, double pos) {
  // Positions fall on the way to end 0. With a crossing at 40..60, a train at 50 is still on it,
  // while at 39 it has passed.
  if (ende == 0) return lo <= pos;
  if (ende == 1) return hi >= pos;
  return true;
}

}  // namespace

void bueKoerperZurueck(const FahrKarte& bloecke, const std::string& block, int64_t ende,
                       KoerperStrecken& koerper, int tiefe, double rest,
                       const follower::WeichenLagen& lagen) {
  // The notes on reached ends belong to one walk; kept across trains, they would make a later body
  // skip blocks. The start block itself is not entered in `koerper`, so the caller has to do that.
  Erreicht erreicht;
  zurueck(bloecke, block, ende, koerper, tiefe, rest, lagen, erreicht);
}

std::optional<KoerperStrecken> bueKoerperStrecken(const FahrKarte& bloecke,
                                                  const follower::followerTrainState& st,
                                                  const follower::WeichenLagen& lagen,
                                                  const bueAusdehnen& ausdehnen, double laenge) {
  // Two ways lead to the result: with a known length and direction the body is measured back from
  // the head, otherwise it is estimated as whole blocks.
  const FollowerBlock* b = blockIn(bloecke, st.BlockID);
  if (!b) return std::nullopt;
  KoerperStrecken k;
  const int64_t vor = st.ForwardEnd;
  const double pos = st.PosCm;
  if (laenge > 0 && (vor == 0 || vor == 1)) {
    // Room behind the head inside its block. In a 200 cm block at position 150 towards end 1 it is
    // 150: a 100 cm train covers 50..150, a 180 cm train covers 0..150 and reaches 30 cm out of
    // end 0.
    const double raum = std::max(0.0, vor == 1 ? pos : b->CmLen - pos);
    if (laenge <= raum) {
      if (vor == 1)
        k[b->ID] = {std::max(0.0, pos - laenge), pos};
      else
        k[b->ID] = {pos, std::min(b->CmLen, pos + laenge)};
      return k;
    }
    k[b->ID] = vor == 1 ? std::pair{0.0, pos} : std::pair{pos, b->CmLen};
    // The tail sticks out of the end opposite to the direction of travel, hence 1 - vor.
    bueKoerperZurueck(bloecke, b->ID, 1 - vor, k, kBueKoerperTiefe, laenge - raum, lagen);
    return k;
  }
  // Without a usable length or direction the whole head block counts as covered.
  k[b->ID] = {0, b->CmLen};
  std::vector<int64_t> hinten;
  if (vor == 0 || vor == 1)
    hinten.push_back(1 - vor);
  else
    hinten = {0, 1};
  // With a known direction only the end behind the head is searched, otherwise both ends.
  for (int64_t e : hinten) {
    if (static_cast<size_t>(e) >= b->Ends.size()) continue;
    for (const FollowerHop& hop : b->Ends[static_cast<size_t>(e)]) {
      // An empty `ausdehnen` function allows no neighbour at all; testing it first also avoids
      // calling an empty std::function, which would throw.
      const FollowerBlock* ziel = blockIn(bloecke, hop.Block);
      if (!ziel || !follower::hopLiegtSchon(hop, lagen) || !ausdehnen || !ausdehnen(hop.Block))
        continue;
      // The neighbour is taken in full, and the estimate goes no further than this one hop.
      dazu(k, hop.Block, 0, ziel->CmLen);
    }
  }
  return k;
}

bueWelt bueWeltAus(const FahrKarte& bloecke, const follower::BlockBelegung& blockBelegt,
                   const follower::MelderBelegung& melderBelegt, const follower::ZugStaende& zuege,
                   const std::map<std::string, std::shared_ptr<heldRoute>>* routen,
                   const follower::ZugLaengen& laengen, const follower::WeichenLagen& lagen) {
  bueWelt w;
  w.bloecke = &bloecke;
  w.blockBelegt = &blockBelegt;
  w.melderBelegt = &melderBelegt;
  // Null routes are left out here, because the reason search dereferences every entry without a
  // check.
  if (routen)
    for (const auto& [id, r] : *routen)
      if (r) w.routen.push_back(r.get());
  for (const auto& [id, st] : zuege) {
    if (st.BlockID.empty()) continue;
    const heldRoute* r = nullptr;
    if (routen)
      if (auto it = routen->find(id); it != routen->end()) r = it->second.get();
    bueZug z;
    z.st = &st;
    z.strasse = r != nullptr;
    // Into a neighbour only when it is held occupied or still in the unreleased part of the
    // train's own route behind its head.
    const bueAusdehnen ausdehnen = [&](const std::string& block) {
      if (auto it = blockBelegt.find(block); it != blockBelegt.end() && it->second) return true;
      if (!r) return false;
      const int64_t n = static_cast<int64_t>(r->hops.size());
      // Strictly between the last released hop and the head hop: with releasedTo 1 and headHop 4
      // these are hops 2 and 3.
      for (int64_t i = std::max<int64_t>(r->releasedTo + 1, 0); i < r->headHop && i < n; ++i)
        if (r->hops[static_cast<size_t>(i)].Block == block) return true;
      return false;
    };
    double laenge = 0;
    if (auto it = laengen.find(id); it != laengen.end()) laenge = it->second;
    // If the head block is unknown the train still enters the world, but with no stretches, so it
    // explains no occupied sensor or block.
    if (std::optional<KoerperStrecken> k =
            bueKoerperStrecken(bloecke, st, lagen, ausdehnen, laenge))
      z.strecken = std::move(*k);
    w.zuege.emplace(id, std::move(z));
  }
  return w;
}

bool bueWelt::strasseVoraus(const heldRoute& r, const std::string& block, double lo,
                            double hi) const {
  // Tells whether the route still leads its train over the stretch lo..hi of `block`. Booked hops
  // ahead of the head settle it by block alone; only in the block of the head does the position
  // matter.
  const int64_t n = static_cast<int64_t>(r.hops.size());
  // With headHop 2 and bookedTo 4, hops 3 and 4 count. A headHop of -1 means the train is still in
  // `from`, so the count starts at hop 0.
  for (int64_t i = std::max<int64_t>(r.headHop + 1, 0); i <= r.bookedTo && i < n; ++i)
    if (r.hops[static_cast<size_t>(i)].Block == block) return true;
  const bool kopfGueltig = r.headHop >= 0 && r.headHop < n;
  const std::string& jetzt = kopfGueltig ? r.hops[static_cast<size_t>(r.headHop)].Block : r.from;
  if (jetzt != block) return false;
  auto z = zuege.find(r.trainID);
  // If the train is unknown or reported in another block, its position says nothing about this
  // one, so the crossing counts as still ahead.
  if (z == zuege.end() || z->second.st->BlockID != block) return true;
  // When the next hop reverses, the train leaves by the end it came in, so a crossing already
  // behind the head can be run over again.
  if (r.headHop + 1 >= 0 && r.headHop + 1 < n && r.hops[static_cast<size_t>(r.headHop + 1)].Kopf)
    return true;
  // The direction comes from the route where possible: away from the end the head hop entered by,
  // or the route's exit end in the start block. The train's own direction is the fallback.
  int64_t ende = z->second.st->ForwardEnd;
  if (kopfGueltig) {
    ende = 1 - r.hops[static_cast<size_t>(r.headHop)].ToEnd;
  } else if (bloecke) {
    if (fahrstrasse::endeWahl e = fahrstrasse::routeExitEnd(*bloecke, &r, block); e.ok)
      ende = e.ende;
  }
  return nochNichtVorbei(ende, lo, hi, z->second.st->PosCm);
}

std::string bueWelt::melderGrund(const std::string& block, double lo, double hi) const {
  const FollowerBlock* b = bloecke ? blockIn(*bloecke, block) : nullptr;
  // Limits are inclusive, so a body that just touches the sensor's stretch explains it.
  auto koerperUeber = [&](double von, double bis) {
    for (const auto& [id, z] : zuege)
      if (auto s = z.strecken.find(block);
          s != z.strecken.end() && s->second.second >= von && s->second.first <= bis)
        return true;
    return false;
  };
  if (std::optional<std::vector<follower::MelderSpan>> spans = follower::MelderSpans(b))
    for (const follower::MelderSpan& s : *spans) {
      if (s.ToCm < lo || s.FromCm > hi) continue;
      bool besetzt = false;
      if (melderBelegt) {
        // A sensor that names no interface is looked up by address on all of them, and one
        // occupied hit is enough.
        if (!s.Melder.Itf.empty()) {
          if (auto i = melderBelegt->find(s.Melder.Itf); i != melderBelegt->end())
            if (auto a = i->second.find(s.Melder.Addr); a != i->second.end()) besetzt = a->second;
        } else {
          for (const auto& [itf, adressen] : *melderBelegt)
            if (auto a = adressen.find(s.Melder.Addr); a != adressen.end() && a->second)
              besetzt = true;
        }
      }
      // A body over the sensor explains it even when it does not reach the crossing. With a sensor
      // at 0..100, a crossing at 80..90 and a body at 10..50, the occupied sensor is no reason to
      // close.
      if (besetzt && !koerperUeber(s.FromCm, s.ToCm)) return "melder:" + block;
    }
  if (!blockBelegt) return "";
  if (auto it = blockBelegt->find(block); it == blockBelegt->end() || !it->second) return "";
  bool koerperImBlock = false;
  for (const auto& [id, z] : zuege)
    if (z.strecken.contains(block)) koerperImBlock = true;
  // The block is held occupied but no known body lies in it, so where the occupant stands is
  // unknown and the whole block counts.
  if (!koerperImBlock) return "belegt:" + block;
  // Even with a body in the block, an occupied block that a route has passed but not released
  // keeps the crossing closed, wherever that body lies.
  for (const heldRoute* r : routen) {
    const int64_t n = static_cast<int64_t>(r->hops.size());
    for (int64_t i = std::max<int64_t>(r->releasedTo + 1, 0); i < r->headHop && i < n; ++i)
      if (r->hops[static_cast<size_t>(i)].Block == block) return "belegt-strasse:" + block;
  }
  return "";
}

std::string bueWelt::grund(const follower::FollowerBueKreuz& k) const {
  double lo = k.Von;
  double hi = k.Bis;
  // Without a proper stretch the crossing shrinks to the single point Cm.
  if (!(hi > lo)) lo = hi = k.Cm;
  for (const heldRoute* r : routen)
    if (strasseVoraus(*r, k.Block, lo, hi)) return "strasse:" + r->trainID;
  for (const auto& [id, z] : zuege) {
    if (auto s = z.strecken.find(k.Block);
        s != z.strecken.end() && s->second.second >= lo && s->second.first <= hi)
      return "koerper:" + id;
    // Trains with a route are left out here, since strasseVoraus has already judged them.
    if (!z.strasse && z.st->BlockID == k.Block &&
        nochNichtVorbei(z.st->ForwardEnd, lo, hi, z.st->PosCm))
      return "ohne-strasse:" + id;
  }
  return melderGrund(k.Block, lo, hi);
}

// Any reason closes at once and clears the run-on; opening needs an unbroken free time. Free from
// second 10 with a run-on of 3, it opens at the first tick from second 13 on, but a reason at
// second 12 starts the wait afresh.
void bueSchritt(bueZustand& z, const std::string& grund, base::Time now, const FollowerBue& b) {
  z.grund = grund;
  if (!grund.empty()) {
    z.freiSeit = base::Time();
    // The closing time is set only on the change from open to closed. Renewing it each tick would
    // keep pushing back the right barrier.
    if (!z.zu) {
      z.zu = true;
      z.zuSeit = now;
    }
    return;
  }
  if (!z.zu) return;
  if (z.freiSeit.isZero()) z.freiSeit = now;
  if (now.sub(z.freiSeit) < bueDauer(b.NachlaufS.value_or(kBueNachlaufS))) return;
  z.zu = false;
  z.freiSeit = base::Time();
}

// Reads the state after bueSchritt has updated it. Closed at second 20 with RechtsNachS 2, the
// left side shows closed at once and the right from second 22; both open together.
BueAnzeige bueAnzeigeVon(const bueZustand& z, base::Time now, const FollowerBue& b) {
  return {
      .Zu = z.zu, .Links = z.zu, .Rechts = z.zu && now.sub(z.zuSeit) >= bueDauer(b.RechtsNachS)};
}

void bueKarteUebernehmen(bueLage& lage, const std::vector<FollowerBue>& neu) {
  lage.topo = neu;
  lage.neuSenden = true;
  // States of crossings that remain are kept, so a closed one does not spring open or lose its
  // run-on when the map changes.
  std::erase_if(lage.stand, [&](const auto& e) {
    return std::none_of(neu.begin(), neu.end(),
                        [&](const FollowerBue& b) { return b.ID == e.first; });
  });
}

bueTaktErgebnis bueTakt(bueLage& lage, const bueWelt& w, base::Time now) {
  if (lage.topo.empty()) {
    // Only a display that had entries counts as a change, so repeated ticks without crossings
    // report it once.
    const bool hatte = lage.anzeige && !lage.anzeige->empty();
    lage.anzeige.reset();
    return {.geaendert = hatte, .befehle = false};
  }
  BueAnzeigen neu;
  for (const FollowerBue& b : lage.topo) {
    std::string grund;
    for (const follower::FollowerBueKreuz& k : b.Kreuzt)
      if (grund = w.grund(k); !grund.empty()) break;
    // A crossing seen for the first time gets a fresh state here, which starts open.
    bueZustand& z = lage.stand[b.ID];
    bueSchritt(z, grund, now, b);
    neu[b.ID] = bueAnzeigeVon(z, now, b);
  }
  // Must be judged before `neu` is moved into the display. The resend flag forces a report even
  // when the values are equal.
  const bool geaendert = lage.neuSenden || !lage.anzeige || *lage.anzeige != neu;
  lage.anzeige = std::move(neu);
  if (geaendert) lage.neuSenden = false;
  return {.geaendert = geaendert, .befehle = geaendert};
}

// --- Barrier commands ---

std::optional<signalStellBefehl> bueSchrankeBefehl(const std::string& seite,
                                                   const std::optional<FollowerSchranke>& sch,
                                                   bool zu, const FollowerBue& b) {
  if (!sch || sch->Itf.empty() || !sch->Addr) return std::nullopt;
  const std::string proto = sch->Proto.empty() ? "dcc" : sch->Proto;
  // Closed is 1 and open is 0, swapped by Invert: closing an inverted barrier gives 0.
  const int64_t zustand = (zu != sch->Invert) ? 1 : 0;
  int64_t aspekt = zustand;
  // For "pv" address 0 is valid and each position may have its own aspect in place of 0 or 1;
  // other protocols start at address 1.
  if (proto == "pv") {
    if (*sch->Addr < 0) return std::nullopt;
    if (zu && sch->AspZu)
      aspekt = *sch->AspZu;
    else if (!zu && sch->AspAuf)
      aspekt = *sch->AspAuf;
  } else if (*sch->Addr < 1) {
    return std::nullopt;
  }
  signalStellBefehl c;
  c.sigID = "bue:" + b.ID;
  // The key carries the side, so left and right stay distinct while sharing one sigID.
  c.merk = "bue:" + b.ID + "#" + seite;
  c.wer = bueName(b);
  c.itf = sch->Itf;
  c.proto = proto;
  c.bue = seite;
  c.bild = c.begriff = zu ? "zu" : "auf";
  c.addr = *sch->Addr;
  c.aspekt = aspekt;
  return c;
}

namespace {

// Any side other than "links" reads as the right one.
const char* seiteWort(const signalStellBefehl& c) { return c.bue == "links" ? "linke" : "rechte"; }

}  // namespace

std::string bueSatzKeineZentrale(const std::string& zentrale, const signalStellBefehl& c) {
  return base::sprintf("Bahnübergang %s: %s Schranke nicht gestellt — keine Schalt-Zentrale %s.",
                       c.logName(), seiteWort(c), zentrale);
}

std::string bueSatzKannNicht(const std::string& zentrale, const signalStellBefehl& c) {
  return base::sprintf("Bahnübergang %s: %s Schranke nicht gestellt — %s kann sie nicht schalten.",
                       c.logName(), seiteWort(c), zentrale);
}

std::string bueSatzFehler(const std::string& zentrale, const signalStellBefehl& c,
                          const std::string& fehler) {
  return base::sprintf("Bahnübergang %s: %s Schranke an %s fehlgeschlagen: %s", c.logName(),
                       seiteWort(c), zentrale, fehler);
}

std::string bueSatzPulsAus(const std::string& zentrale, const signalStellBefehl& c,
                           const std::string& fehler) {
  return base::sprintf("Bahnübergang %s: %s Schranke an %s, Puls-Aus fehlgeschlagen: %s",
                       c.logName(), seiteWort(c), zentrale, fehler);
}

std::string bueSatzGestellt(const std::string& zentrale, const signalStellBefehl& c) {
  const char* wort = c.begriff == "zu" ? "zu" : "auf";
  // Nodes are shown counted from one: address 4 appears as "Knoten 5". Other protocols show the
  // address unchanged.
  if (c.proto == "pv")
    return base::sprintf("Bahnübergang %s: %s Schranke %s — %s, Knoten %d, Aspekt %d.", c.logName(),
                         seiteWort(c), wort, zentrale, c.addr + 1, c.aspekt);
  return base::sprintf("Bahnübergang %s: %s Schranke %s — %s, Adresse %d, Ausgang %d.", c.logName(),
                       seiteWort(c), wort, zentrale, c.addr, c.aspekt);
}

}  // namespace talvor::signale
