/*
 * Turns RailCom readings into train placements and keeps the learned direction of each block. A
 * check first brings the footprints up to date, then compares them with a snapshot of the project,
 * and for a steady reading either votes on the block's direction or places, turns or relocates the
 * train. The placement is written to the project and to the tracking state, then saved, published
 * and logged. The learned overlay has its own mutex, taken before the central lock, and is loaded
 * from the project on first use; changes go back through one writer.
 */
#include "server/follower/rc_platz.h"

#include <algorithm>
#include <cassert>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "follower/ausdehnung.h"
#include "project/fahrzeug.h"
#include "project/zug.h"
#include "server/antwort.h"
#include "server/betrieb/optionen.h"
#include "server/eichfahrt/eichfahrt.h"
#include "server/fahren/richtung.h"
#include "server/fahrstrasse/freigabe.h"
#include "server/fahrstrasse/geaendert.h"
#include "server/fahrstrasse/namen.h"
#include "server/follower/follower.h"
#include "server/follower/railcom_wacht.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/melder/zustaende.h"
#include "server/projekt/lauf.h"
#include "verfolgung/anker.h"

namespace talvor::server {

namespace fo = follower;

namespace {

// Reading and writing the learned overlay both use this section key; changing it would leave
// stored calibrations unread.
constexpr std::string_view kRcEichSektion = "rcEich/v1";
// Upper bound in bytes for the request body of handleRcEichAbsorbed.
constexpr size_t kAbsorbedKoerper = 65536;

// Views of the channels with a reading, into `out` (kept room); channels outside the state's
// view read nothing.
void fussKanaele(const FeedbackState& state, const rcBildSicht& sicht,
                 std::vector<fo::rcFussSicht>& out) {
  // Clearing keeps the vector's capacity, so a check per picture does not allocate anew each time.
  out.clear();
  for (size_t i : sicht.lesend) {
    const FeedbackChannel& c = state.Channels[i];
    // The view also lists channels that have only directions; without a number there is no train
    // to assign, so they are left out here.
    if (c.Channel <= 0 || c.RailCom.empty()) continue;
    out.push_back(fo::rcFussSicht{c.Module, c.Channel, c.RailCom, c.RailComDirs});
  }
}

// Returns pointers into `foot`, so callers change the footprints themselves. Numbers without a
// footprint are left out, and the result can be shorter than `nummern`.
std::vector<fo::rcFootprint*> fuesseVon(fo::RcFuesse& foot, const std::vector<int64_t>& nummern) {
  std::vector<fo::rcFootprint*> out;
  for (int64_t n : nummern)
    if (auto it = foot.find(n); it != foot.end()) out.push_back(&it->second);
  return out;
}

std::string eichWort(bool invertiert) { return invertiert ? "invertiert" : "normal"; }

// Whether a check at `now` can ask the bodies: only a train read steadily outside its placement
// block is moved, and a placement in the check puts a train only where it is read, so a later
// number of the same train still reads in its (new) placement block.
bool koerperGefragt(const rcPlatzSchnappschuss& snap, const fo::RcFuesse& foot, base::Time now) {
  for (const auto& [n, zug] : snap.zugVon) {
    auto fi = foot.find(n);
    if (fi == foot.end() || !fo::rcFussStabil(&fi->second, now)) continue;
    auto p = snap.platzBlock.find(zug);
    // A train without a placement counts as read outside its block, so its first placement also
    // asks for the bodies.
    if (p == snap.platzBlock.end() || p->second != fi->second.block) return true;
  }
  return false;
}

}  // namespace

// Compares field by field what the snapshot is built from. A further vehicle or train field read
// in schnappschussFuer has to be added here and in nehmen, otherwise a change to it would leave
// the old snapshot in use.
bool rcFahrzeugAbdruck::gleich(const project::File& p) const {
  // `voll_` is false until the first nehmen, so an empty project does not pass as equal to a
  // record never taken. The size check also keeps the index loops below within both lists.
  if (!voll_ || p.Locos.size() != loks_.size() || p.Trains.size() != zuege_.size()) return false;
  for (size_t i = 0; i < loks_.size(); ++i) {
    const project::Loco& l = p.Locos[i];
    const lok& a = loks_[i];
    if (l.ID != a.id || l.Name != a.name || l.Protocol != a.protokoll || l.RailCom != a.railcom ||
        l.Address != a.adresse || l.RailComAddress != a.rcAdresse)
      return false;
  }
  // `v` runs through the flat list of vehicle IDs across the trains. With two trains of 2 and 1
  // vehicles, the first uses entries 0 and 1, the second entry 2. The vehicle count of a train is
  // compared before its IDs are read, which keeps `v` inside the list.
  size_t v = 0;
  for (size_t i = 0; i < zuege_.size(); ++i) {
    const project::Train& t = p.Trains[i];
    const zug& a = zuege_[i];
    const bool platz = t.Placement.has_value();
    if (t.ID != a.id || t.Name != a.name || t.LenCm != a.laenge || platz != a.platz ||
        (platz && (t.Placement->BlockID != a.block || t.Placement->ForwardEnd != a.ende)) ||
        t.Locos.size() != a.loks)
      return false;
    for (const project::TrainVehicle& x : t.Locos)
      if (x.ID != zugLoks_[v++]) return false;
  }
  return true;
}

// Replaces the whole record. The vehicle IDs of the trains go into one flat list in train order,
// with the count kept per train; gleich relies on exactly this order.
void rcFahrzeugAbdruck::nehmen(const project::File& p) {
  loks_.clear();
  zuege_.clear();
  zugLoks_.clear();
  for (const project::Loco& l : p.Locos)
    loks_.push_back(lok{l.ID, l.Name, l.Protocol, l.RailCom, l.Address, l.RailComAddress});
  for (const project::Train& t : p.Trains) {
    zug z{.id = t.ID, .name = t.Name, .laenge = t.LenCm, .loks = t.Locos.size()};
    if (t.Placement) {
      z.platz = true;
      z.block = t.Placement->BlockID;
      z.ende = t.Placement->ForwardEnd;
    }
    zuege_.push_back(std::move(z));
    for (const project::TrainVehicle& x : t.Locos) zugLoks_.push_back(x.ID);
  }
  voll_ = true;
}

RcPlatz::RcPlatz(Server& s) : s_(s) {}

// Without a check time the bodies are worked out whenever a train has a usable number, so a caller
// can rely on `koerper`.
const rcPlatzSchnappschuss& RcPlatz::rcSchnappschuss(const fo::followerLauf& lauf) {
  return schnappschussFuer(lauf, nullptr);
}

// With a check time the bodies are worked out only if koerperGefragt finds a use for them;
// `mitKoerper` tells whether they were.
const rcPlatzSchnappschuss& RcPlatz::rcSchnappschuss(const fo::followerLauf& lauf, base::Time now) {
  return schnappschussFuer(lauf, &now);
}

// Brings the kept snapshot up to date and returns a reference to it, which the next call may
// overwrite. The vehicle part is rebuilt only after a change, while relocation settings and bodies
// are renewed on each call. The shared lock is held throughout, as the helpers ending in Locked
// need it.
const rcPlatzSchnappschuss& RcPlatz::schnappschussFuer(
    const fo::followerLauf& lauf, const base::Time* pruefung) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  base::ReadOnlyLock lock(s_.mu);
  const project::File& p = s_.project;
  // True only with the simulation on and SimExakt off. The vehicle record does not hold this
  // value, yet the direction modes depend on it, so it is compared separately below.
  const bool simEinfach = s_.simOn && !betriebOptionsLocked(s_).SimExakt;
  if (simEinfach != snap_.simEinfach || !snapAbdruck_.gleich(p)) {
    // Built aside and moved in whole, so entries of removed trains or locomotives cannot linger.
    rcPlatzSchnappschuss snap;
    snap.simEinfach = simEinfach;
    const std::map<int64_t, bool>& doppelt = s_.railcom().rcNummernKarteMerkLocked().doppelt;
    // emplace keeps the first locomotive of an ID, so a repeated ID does not replace it.
    std::map<std::string, const project::Loco*> ersteLok;
    for (const project::Loco& l : p.Locos) ersteLok.emplace(l.ID, &l);
    for (const project::Train& t : p.Trains) {
      snap.zugName[t.ID] = t.Name;
      if (t.LenCm > 0) snap.laengen[t.ID] = t.LenCm;
      if (t.Placement && !t.Placement->BlockID.empty()) {
        snap.platzBlock[t.ID] = t.Placement->BlockID;
        snap.belegt.insert(t.Placement->BlockID);
        // -1 stands for a placed train whose end is unknown; the check reads a missing entry as
        // the same value.
        snap.platzEnde[t.ID] = t.Placement->ForwardEnd.value_or(-1);
      }
      // Only the first vehicle of the train gives the address. If it has none above 0, the train
      // gets no entry and the check goes on with address 0.
      if (!t.Locos.empty())
        for (const project::Loco& l : p.Locos)
          if (l.ID == t.Locos.front().ID && l.Address > 0) {
            snap.zugAdresse[t.ID] = l.Address;
            break;
          }
      for (const project::TrainVehicle& v : t.Locos) {
        auto it = ersteLok.find(v.ID);
        if (it == ersteLok.end()) continue;
        const project::Loco& l = *it->second;
        const int64_t n = project::RcAdresse(l);
        // A number carried by more than one train cannot tell which of them is read, so it never
        // enters `zugVon` and places nothing.
        if (n <= 0 || doppelt.contains(n)) continue;
        snap.zugVon[n] = t.ID;
        snap.nummernVon[t.ID].push_back(n);
        snap.lokName[n] = l.Name;
        if (std::string m = fo::rcRichtungFuerModus(project::RcRichtung(l), snap.simEinfach);
            !m.empty())
          snap.modus[n] = m;
        // Such a number stays in `zugVon` as well, so the check still meets it and can log why it
        // places nothing.
        if (!project::RcAdresseGlaubhaft(l)) snap.aus.insert(n);
      }
    }
    snap_ = std::move(snap);
    // Taken under the same lock as the snapshot, so record and snapshot describe the same project
    // state.
    snapAbdruck_.nehmen(p);
  }
  // Renewed on each call because the vehicle record does not cover the track plan. The bodies
  // below depend on tracking state and turnout positions, which it does not cover either.
  snap_.schalter = fo::rcUmsetzenAusPlan(p.TrackPlan.Model);
  // Read here, so the thousands of turnout positions are not copied for every picture.
  snap_.mitKoerper = true;
  if (snap_.zugVon.empty()) {
    snap_.koerper.clear();
  } else if (pruefung != nullptr && !koerperGefragt(snap_, lauf.rcFoot, *pruefung)) {
    snap_.koerper.clear();
    snap_.mitKoerper = false;
  } else {
    snap_.koerper = fo::rcZugkoerperBloecke(lauf.topo, lauf.trainSt, snap_.laengen, p.TurnoutPos);
  }
  return snap_;
}

// Builds the view for callers that have none, then runs the same check.
void RcPlatz::rcPlaceCheck(const FeedbackState& state, bool grace, fo::followerLauf& lauf,
                           base::Time now) {
  rcBildSicht sicht;
  rcBildSichtNehmen(state, sicht);
  rcPlaceCheck(state, sicht, grace, lauf, now);
}

// Runs the placement for one picture. The view must belong to exactly this state, since its
// entries are used as indexes into the state's channels; debug builds check that.
void RcPlatz::rcPlaceCheck(const FeedbackState& state, const rcBildSicht& sicht, bool grace,
                           fo::followerLauf& lauf, base::Time now) {
  assert(rcBildSichtGilt(state, sicht));
  const fo::FahrKarte& topo = lauf.topo;
  if (topo.empty()) return;
  fussKanaele(state, sicht, fussSichten_);
  // The sensor index is made once for a map the engine loaded; any other map is walked.
  const fo::rcMelderBloecke* index =
      index_.fuer(topo, lauf.kontakte, [&] { return fo::rcMelderBloeckeAus(topo); });
  fo::rcFussAktualisierenAus(topo, state.InterfaceID, fussSichten_, lauf.rcFoot, now, fussRaum_,
                             index);
  // During grace the footprints above still follow the readings, but nothing is decided, voted on
  // or logged from them.
  if (grace) return;

  // The kept snapshot is read; a placement in this check writes into a copy of it.
  const rcPlatzSchnappschuss& merk = rcSchnappschuss(lauf, now);
  if (merk.zugVon.empty()) return;
  // `sp` points to the kept snapshot until the first placement of this check, and from then on to
  // the copy in `eigen`. A check that places nothing copies nothing.
  const rcPlatzSchnappschuss* sp = &merk;
  std::optional<rcPlatzSchnappschuss> eigen;

  // Runs once before the loop, so it sees the placements as they were before this check moves a
  // train.
  fo::rcUmsetzenHeimVormerken(lauf.rcFoot, merk.zugVon, merk.platzBlock, topo, lauf.melderOcc,
                              lauf.blockOcc, now);
  const std::set<std::string>& koerper = merk.koerper;
  auto label = [this](const std::string& b) { return blockLabel(s_, b); };
  auto nameVon = [&](const std::string& t) {
    auto it = merk.zugName.find(t);
    return it == merk.zugName.end() || it->second.empty() ? t : it->second;
  };
  // Looks a key up without inserting it. The type of `leer` has to match the map's value type,
  // hence the explicit int64_t and std::string defaults at the calls.
  auto wert = [](const auto& m, const auto& k, auto leer) {
    auto it = m.find(k);
    return it == m.end() ? leer : it->second;
  };

  // Walks the kept map, not the copy, so creating `eigen` in the middle of the loop does not
  // disturb the iteration.
  for (const auto& [n, zug] : merk.zugVon) {
    // Bound anew for each number so that earlier placements count: if train A has just been put on
    // a block, `belegt` holds it and train B, read there too, is not placed on it.
    const rcPlatzSchnappschuss& snap = *sp;
    auto fi = lauf.rcFoot.find(n);
    if (fi == lauf.rcFoot.end() || !fo::rcFussStabil(&fi->second, now)) continue;
    static const std::vector<int64_t> keine;
    const auto ni = snap.nummernVon.find(zug);
    const std::vector<int64_t>& nummern = ni == snap.nummernVon.end() ? keine : ni->second;
    fo::rcFootprint& f = fi->second;
    const std::string b = f.block;
    const int64_t r = f.dir;
    if (snap.aus.contains(n)) {
      // The flag limits this notice to once per footprint instead of once per picture.
      if (!f.ausLogged) {
        f.ausLogged = true;
        s_.logf(
            "RC-Aufsetzen übergangen: Adresse %d meldet sich auf %s, aber die Lok ist als "
            "„kein RailCom aktiv“ eingetragen — die Lesung kann nicht von ihr stammen.",
            n, blockImLog(s_, b));
      }
      continue;
    }
    auto bi = topo.find(b);
    // A RailCom reading alone is not enough: the block must be in the map and reported occupied
    // too.
    if (bi == topo.end() || !wert(lauf.blockOcc, b, false)) continue;
    const fo::FollowerBlock& blk = bi->second;
    // The effective end after the locomotive's mode, the block setting and the learned inversion.
    // It stays -1 when the reading has no direction or when the locomotive or the block has its
    // direction set to off; a placement then has to find the end elsewhere.
    int64_t e = -1;
    if (r == 0 || r == 1) {
      const std::string m = wert(snap.modus, n, std::string());
      if (m != "off" && blk.RcDir != "off")
        e = fo::rcWirksamesEnde(r, m, blk.RcDir, rcEichInverted(b));
    }
    const bool auftrag = lauf.orders.contains(zug);
    const std::string h = wert(snap.platzBlock, zug, std::string());
    const int64_t platzEnde = wert(snap.platzEnde, zug, int64_t{-1});

    // Taken only when the stored end is known. A train already in this block with an unknown end
    // goes past this branch to the placement below, where an end is sought for it.
    if (h == b && (platzEnde == 0 || platzEnde == 1)) {
      // A placed train with a known direction is never turned here: compare, vote, warn once.
      f.count = 0;
      // Without an effective end there is nothing to compare, and for kRcStabil after `turnAt` the
      // readings are not judged.
      if ((e != 0 && e != 1) || (!f.turnAt.isZero() && now.sub(f.turnAt) < fo::kRcStabil)) continue;
      auto si = lauf.trainSt.find(zug);
      fo::followerTrainState* st = si == lauf.trainSt.end() ? nullptr : &si->second;
      // Called before the log guard, so the check of the sign runs for each judged reading and not
      // just for the first in a block.
      const fo::rcPolaritaet pol = fo::rcPolaritaetPruefen(st, r, e, platzEnde);
      // One polarity line per block: `RcLogBlock` remembers the last block logged, and entering
      // another one allows the next line.
      if (st != nullptr && st->RcLogBlock != b) {
        st->RcLogBlock = b;
        const std::string vorzeichen =
            st->RcPol == 1 ? "gedreht seit " + label(st->RcPolSeit) : "wie aufgesetzt";
        std::string urteil;
        if (pol.gelernt) {
          urteil = base::sprintf("Bezugswert gelernt (bei Vorzeichen 0 liest dieser Zug Ende %d)",
                                 st->RcBasis);
        } else if (pol.p < 0) {
          // The order of the cases matters: a negative prediction means that none could be made,
          // and must not be reported as a deviation from the raw end `r`.
          urteil = "keine verwertbare Lesung";
        } else if (pol.p == r) {
          urteil = "passt";
        } else {
          urteil = base::sprintf("WEICHT AB — vorhergesagt war Ende %d", pol.p);
        }
        s_.logf(
            "POLARITÄT %s in %s: RC roh Ende %d · Block-Flag %s · Vorzeichen %s · "
            "Fahrtrichtung Ende %d → %s",
            nameVon(zug), label(b), r, fo::rcFlagWort(topo, b), vorzeichen, platzEnde, urteil);
      }
      bool abstimmen = true;
      // While the train's direction is marked unsure, a matching reading clears the mark and
      // votes. A contradicting one does not vote, so an unsure train cannot shift the block's
      // calibration.
      if (st != nullptr && !st->RcUnsureFrom.empty()) {
        if (pol.stimmt) {
          st->RcUnsureFrom.clear();
        } else {
          abstimmen = false;
        }
      }
      if (abstimmen) {
        // In calibration mode the reference locomotive votes whether or not it has an order, and
        // one reading settles the block. Otherwise only trains with an order vote, and rcEichVote
        // collects evidence.
        if (s_.eichfahrt().eichRcModeAddr(n)) {
          rcEichVoteEichmode(b, n, !pol.stimmt);
        } else if (auftrag) {
          rcEichVote(b, n, !pol.stimmt);
        }
      }
      // A matching reading arms the warning again; until then a lasting mismatch is reported once.
      if (pol.stimmt) {
        f.misLogged = false;
      } else if (!f.misLogged) {
        f.misLogged = true;
        // The two texts compare different pairs. After a seen loop it is the raw end `r` against
        // the predicted `pol.p`, otherwise the effective end `e` against the end the train was
        // placed with.
        const bool schleife = st != nullptr && st->RcLoopSeen;
        const std::string text =
            schleife
                ? base::sprintf(
                      "RailCom liest %s in %s anders herum als vorhergesagt (gelesen: Ausfahrt "
                      "%s, erwartet: Ausfahrt %s). Der Zug wird NICHT gedreht. Wahrscheinlich "
                      "eine unbemerkte Kehrschleifen-Durchfahrt oder die Lok wurde von Hand "
                      "umgesetzt.",
                      nameVon(zug), label(b), endeText(topo, b, r, label),
                      endeText(topo, b, pol.p, label))
                : base::sprintf(
                      "RailCom liest %s in %s anders herum als aufgestellt (gelesen: Ausfahrt "
                      "%s, aufgestellt: Ausfahrt %s). Der Zug wird NICHT gedreht. Steht er "
                      "wirklich anders herum: mit ⟳ drehen oder ins Depot und neu aufsetzen "
                      "lassen — ist der Melder falsch gepolt, hilft die Eichfahrt.",
                      nameVon(zug), label(b), endeText(topo, b, e, label),
                      endeText(topo, b, platzEnde, label));
        s_.logbuch().logbuchAppendServer("warn", nameVon(zug), text, 2);
      }
      continue;
    }

    bool umsetzen = false;
    if (h != b) {
      // A train with an order is not moved by a reading, and a block that already holds a
      // placement takes no second train.
      if (auftrag || snap.belegt.contains(b)) continue;
      if (!h.empty()) {
        assert(merk.mitKoerper);
        // Gathers the evidence for and against a move. The home block also counts as occupied when
        // its sensors' state is not known, because a missing report does not prove that the train
        // has left.
        fo::rcUmsetzFakten fakten{.schalter = snap.schalter,
                                  .heimBelegt = wert(lauf.blockOcc, h, false) ||
                                                !fo::heimMelderBekannt(topo, h, lauf.melderOcc),
                                  .heimFreiSeit = f.heimFreiSeit,
                                  .zielUnterKoerper = koerper.contains(b),
                                  .zielHinten = fo::zielHinterDemZug(topo, h, platzEnde, b),
                                  .andereLok = fo::rcAndereLokAbseits(
                                      lauf.rcFoot, nummern, n, b, snap.aus, snap.lokName, label),
                                  .umgesetztAt = f.umgesetztAt};
        // An empty reason means the move is allowed; a text refuses it.
        const std::string grund = fo::rcUmsetzenGrund(now, fakten);
        if (!grund.empty()) {
          // Line and logbook entry are separate: an empty `zeile` logs nothing, and a severity of
          // 0 makes no logbook entry.
          const fo::rcAblehnung a = fo::rcUmsetzenAblehnen(&f, nameVon(zug), h, b, grund,
                                                           fuesseVon(lauf.rcFoot, nummern), label);
          if (!a.zeile.empty()) s_.logf("%s", a.zeile);
          if (a.sev > 0) s_.logbuch().logbuchAppendServer("rc", nameVon(zug), a.buch, a.sev);
          continue;
        }
        // Set only for a train that had a block before. A first placement, with `h` empty, needs
        // none of the relocation evidence.
        umsetzen = true;
      }
    }

    // Place, turn or relocate.
    int64_t ende = e;
    std::string text;
    // For a move into a neighbouring block the track edge gives the direction and takes precedence
    // over the end read by RailCom.
    if (umsetzen)
      if (std::optional<int64_t> k = fo::richtungAusKante(topo, h, b)) {
        ende = *k;
        text = base::sprintf("Richtung aus der Gleiskante %s → %s (Nachbarblock: hinübergefahren)",
                             label(h), label(b));
      }
    const int64_t adresse = wert(snap.zugAdresse, zug, int64_t{0});
    // The fallback when neither the edge nor the reading gave an end. It can leave the end
    // unknown, which applyRcPlace accepts.
    if (ende != 0 && ende != 1) std::tie(ende, text) = rcAufsetzEnde(s_, zug, &blk, adresse);
    if (umsetzen) {
      // Marks the footprints of all the train's numbers, not just the one read. Otherwise a second
      // locomotive of the same train would keep its old evidence and could argue for another move.
      for (fo::rcFootprint* x : fuesseVon(lauf.rcFoot, nummern)) {
        x->umgesetztAt = now;
        x->umsetzHinweise.clear();
        x->heimFreiSeit = base::Time{};
      }
      // A route still held from the old block is released before the train is entered in the new
      // one.
      if (s_.dispatcher && releaseHeld(*s_.dispatcher, zug, now)) {
        followerRoutesGeaendert(s_);
        s_.logf("RC-UMSETZEN: %s hielt noch eine Fahrstraße ab %s — gelöst.",
                nameMitId(nameVon(zug), zug), blockImLog(s_, h));
      }
    }
    rcAufsetzen(s_, zug, adresse, n, b, ende, platzEnde,
                rcAufsetzKontext{text, h, topo, lauf.trainSt, lauf.melderOcc, now});
    // Only on a first placement, and as a task outside the check. The lambda holds its own copy of
    // the train ID, since `zug` refers into the snapshot, which a later check may replace.
    if (h.empty()) {
      Follower& fol = s_.follower();
      if (fol.aufstellen.senderFunktionAnFuerZug)
        fol.aufgabeStarten(
            [&fol, id = zug](base::Context) { fol.aufstellen.senderFunktionAnFuerZug(id); });
    }
    // The first placement copies the snapshot, later ones write into the same copy. The block just
    // left stays in `belegt`, so no other train is placed there within this check.
    if (!eigen) sp = &eigen.emplace(merk);
    eigen->platzBlock[zug] = b;
    eigen->platzEnde[zug] = ende;
    eigen->belegt.insert(b);
    f.misLogged = false;
    f.count = 0;
  }
}

// Carries out a placement, a turn in the same block or a move. An `ende` other than 0 or 1 means
// the direction is unknown. It takes the central lock itself, so it must be called without it.
void RcPlatz::applyRcPlace(const std::string& train, int64_t adresse, int64_t nummer,
                           const std::string& block, int64_t ende, const fo::FahrKarte& topo,
                           const rcPlatzKontext& k) {
  const bool bekanntesEnde = ende == 0 || ende == 1;
  Follower& fol = s_.follower();
  // 1. The head: from the axle extent and the occupied sections, else from the sensors alone.
  bool kopfBekannt = false;
  double kopf = 0;
  std::string wie;
  // The last direction command decides which end of the train leads; it affects the head offset
  // here and the stored orientation below.
  const bool rueck = s_.lok().lastLocoDir(adresse) == "reverse";
  auto bi = topo.find(block);
  const fo::FollowerBlock* blk = bi == topo.end() ? nullptr : &bi->second;
  if (blk != nullptr) {
    bool gefunden = false;
    // The extent method needs a known axle length. Without one it is skipped silently and the
    // sensor estimate below is used.
    if (const double achs = fol.zugAchsLaengeCm(train); achs > 0) {
      const double vorn = fol.followerHeadOffsetCm(train, rueck ? -1 : 1);
      const fo::kopfErgebnis ke = fo::kopfAusBelegung(blk, k.melderOcc, ende, achs, vorn);
      if (ke.gefunden) {
        gefunden = true;
        kopf = ke.kopfCm;
        wie = ke.text;
      } else if (!ke.text.empty()) {
        s_.logf(
            "AUFSETZEN %s in %s: Kopf NICHT aus der Zuglänge ableitbar — %s. Es gilt die "
            "gröbere Melder-Schätzung.",
            zugImLog(s_, train), blockImLog(s_, block), ke.text);
      }
    }
    if (!gefunden) {
      std::map<std::string, bool> z21;
      {
        // The project's settings are copied under the lock, so the estimate below runs with the
        // lock released.
        base::ReadOnlyLock lock(s_.mu);
        z21 = melderZ21Projekt(&s_.project);
      }
      const verfolgung::melderPlatz p = verfolgung::placeCmFromMelders(
          blk, k.melderOcc, [&z21](const std::string& itf, const std::string& addr) {
            return melderZeigeAm(z21, itf, addr);
          });
      gefunden = p.gefunden;
      kopf = p.cm;
      wie = p.wie;
    }
    kopfBekannt = gefunden;
    // A head outside the block is pulled to the nearer edge: in a block of 120 cm, 131.5 becomes
    // 120 and -4 becomes 0. The text is extended first because it has to show the value before
    // clamping.
    if (kopfBekannt && (kopf < 0 || kopf > blk->CmLen)) {
      wie = base::sprintf("%s → %.1f cm, auf den Block geklemmt", wie, kopf);
      kopf = std::clamp(kopf, 0.0, blk->CmLen);
    }
  }

  // 2. The stored placement.
  std::string altBlock;
  std::string name = train;
  std::optional<project::TrainPlacement> kopie;
  {
    // Block, end and position change under one lock, so no reader sees a mix of old and new. The
    // copy `kopie` is for publishing after release; it stays empty if the project does not know
    // the train.
    base::MutexLock lock(s_.mu);
    if (project::Train* t = project::zugMit(s_.project, train)) {
      if (!t->Placement) t->Placement.emplace();
      project::TrainPlacement& p = *t->Placement;
      // Read before the overwrite; the old block later tells a turn, a move and a first placement
      // apart.
      altBlock = p.BlockID;
      const bool gleich = altBlock == block;
      p.BlockID = block;
      if (bekanntesEnde) {
        const bool leitRev = !t->Locos.empty() && t->Locos.front().Rev;
        p.ForwardEnd = ende;
        p.Dir = ende == 1 ? 1 : -1;
        // Orient equals the travel end unless exactly one of reverse travel and a reversed leading
        // vehicle applies. For `ende` 1, reverse travel with a normal leading vehicle gives 0; if
        // both apply, they cancel out and it stays 1.
        p.Orient = rueck != leitRev ? 1 - ende : ende;
      } else if (!gleich) {
        // An end belongs to its block, so with an unknown direction it is dropped on a change of
        // block and kept in the same one.
        p.ForwardEnd.reset();
        p.Dir = 0;
      }
      // These values describe a place in the old block and would be wrong in the new one.
      if (!gleich) {
        p.HeadW.reset();
        p.PosCm.reset();
        p.FromBlock.clear();
      }
      // Dir is not left at 0: with an unknown direction it becomes 1, while the empty ForwardEnd
      // still shows that the end is not known.
      if (p.Dir == 0) p.Dir = 1;
      // Has to follow the reset above, which would otherwise wipe the new position.
      if (kopfBekannt) p.PosCm = kopf;
      kopie = p;
      if (!t->Name.empty()) name = t->Name;
    }
  }
  const bool gedreht = !altBlock.empty() && altBlock == block;

  // 3. The tracking state; a turn in the same block keeps position and RailCom reference.
  auto [si, neu] = k.trainSt.try_emplace(train);
  fo::followerTrainState& st = si->second;
  // Position and reference are kept only if a tracking state already existed. A fresh entry has
  // nothing worth keeping and is set up in full, even if the project had the train in this block.
  const bool behalten = !neu && gedreht;
  st.BlockID = block;
  if (bekanntesEnde) {
    st.ForwardEnd = ende;
  } else if (!behalten) {
    st.ForwardEnd = -1;
  }
  st.AnchorTs = k.now;
  ++st.AnkerNr;
  st.ArmBlock = block;
  st.ArmStep = 0;
  st.ArmDirty = true;
  if (!behalten) {
    // The starting value when no head is known: the block length for end 0, otherwise 0. In a
    // block of 120 cm that is 120 or 0. A head found above replaces it.
    st.PosCm = st.ForwardEnd == 0 && blk != nullptr ? blk->CmLen : 0;
    if (kopfBekannt) {
      st.PosCm = kopf;
      s_.logf("RC-AUFSETZEN: Position aus dem Melder abgeleitet: %.1f cm (%s) statt Blockkante.",
              kopf, wie);
    }
    st.PosCmTs = k.now;
    st.SegTs = base::Time{};
    st.SegDirty = true;
    // Reference, sign and loop marks were learned from the earlier position; kept after a move,
    // they would be compared with readings they do not fit.
    st.RcBasis = 0;
    st.RcBasisOk = false;
    st.RcLoopSeen = false;
    st.RcPol = 0;
    st.RcPolSeit.clear();
    st.RcUnsureFrom.clear();
    st.RcLogBlock.clear();
  }
  st.CmSaved = false;
  st.CmFromSave = false;
  st.CarryCm = 0;
  st.CarryCap = 0;

  // 4. Publishing.
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
  // Sends the copy made under the lock, so what goes out is exactly what was stored.
  if (kopie) fol.followerBroadcastPlacement(train, *kopie);
  if (fol.aufstellen.lokAdressenDoppeltMelden) fol.aufstellen.lokAdressenDoppeltMelden();

  // 5. The log.
  const std::string quelle = !k.richtungText.empty() ? k.richtungText
                             : bekanntesEnde ? base::sprintf("Richtung aus RC: Ende %d", ende)
                                             : std::string("Richtung eicht die erste Fahrt");
  const std::string zugLog = nameMitId(name, train);
  // Told apart by the old block: the same one is a turn, another one a move, none a first
  // placement. Only the move also writes a logbook entry here.
  if (gedreht) {
    s_.logf("RC-DREHEN: %s (Adr %d) auf %s — Nase aus RC gedreht (%s).", zugLog, nummer,
            blockImLog(s_, block), quelle);
  } else if (!altBlock.empty()) {
    s_.logf("RC-UMSETZEN: %s (Adr %d) von %s → %s erkannt — automatisch umgesetzt (%s).", zugLog,
            nummer, blockImLog(s_, altBlock), blockImLog(s_, block), quelle);
    s_.logbuch().logbuchAppendServer(
        "rc", name,
        base::sprintf("per RailCom von %s nach %s umgesetzt: der Melder unter dem Zug war über %s "
                      "frei, Adresse %d meldete sich stabil in %s (%s).",
                      blockLabel(s_, altBlock), blockLabel(s_, block),
                      base::formatDuration(fo::kRcStabil), nummer, blockLabel(s_, block), quelle),
        1);
  } else {
    s_.logf("RC-AUFSETZEN: %s (Adr %d) auf %s erkannt — automatisch aufgesetzt (%s).", zugLog,
            nummer, blockImLog(s_, block), quelle);
  }
}

// --- The learned direction overlay ---

fo::RcEichOverlay& RcPlatz::rcEichLearnedLocked() {
  // Loads on first use; `rcEichMu` must be held. It takes the central lock inside, so calling it
  // with that lock held would deadlock. A missing or unreadable section gives an empty overlay,
  // which is kept until the project changes.
  if (!rcEichLearned_) {
    json::Value v;
    bool da = false;
    {
      base::ReadOnlyLock lock(s_.mu);
      base::Result<bool> r = s_.project.ReadSection(kRcEichSektion, v);
      da = r && *r;
    }
    rcEichLearned_ = da ? fo::rcEichAusSektion(v) : fo::RcEichOverlay{};
  }
  return *rcEichLearned_;
}

// A block without a learned entry counts as not inverted.
bool RcPlatz::rcEichInverted(const std::string& block) {
  base::MutexLock lock(rcEichMu);
  const fo::RcEichOverlay& o = rcEichLearnedLocked();
  auto it = o.find(block);
  return it != o.end() && it->second;
}

fo::RcEichOverlay RcPlatz::rcEichLearnedSnapshot() {
  base::MutexLock lock(rcEichMu);
  return fo::rcEichNurWahr(rcEichLearnedLocked());
}

// Takes the central lock itself; callers pass a copy and have released `rcEichMu` before. A failed
// write is logged, and the overlay in memory stays as learned.
void RcPlatz::rcEichSchreiben(const fo::RcEichOverlay& nurWahr) {
  {
    base::MutexLock lock(s_.mu);
    if (base::Result<void> r = s_.project.PutSection(kRcEichSektion, fo::rcEichSektion(nurWahr));
        !r)
      s_.logf("RC-Eichung: Section schreiben fehlgeschlagen: %v", r.error());
  }
  if (s_.projektLauf().scheduleFollowerSave) s_.projektLauf().scheduleFollowerSave();
}

void RcPlatz::rcEichVote(const std::string& block, int64_t nummer, bool abweichend) {
  // Read before `rcEichMu` is taken, so the options are not fetched under the overlay's mutex.
  const bool lernen = readBetriebOptions(s_).RcEichLearn;
  fo::rcEichErgebnis e;
  fo::RcEichOverlay kopie;
  {
    base::MutexLock lock(rcEichMu);
    e = fo::rcEichAbstimmen(rcEichLearnedLocked(), rcEichEv_, block, abweichend, lernen);
    // Copied only when the vote changed something worth storing. The dereference is valid because
    // the call just above has filled the overlay.
    if (e.folge == fo::rcEichFolge::gelernt) kopie = fo::rcEichNurWahr(*rcEichLearned_);
  }
  Logbuch& buch = s_.logbuch();
  // Logging and writing happen after the mutex is released. Only `gelernt` writes to the project;
  // suspicion of the locomotive and switched-off learning just report.
  switch (e.folge) {
    case fo::rcEichFolge::nichts:
      return;
    case fo::rcEichFolge::lokVerdacht:
      s_.logf(
          "RC-Eichung: Lok %d meldet auf dem bestätigten Block %s wiederholt die "
          "Gegenrichtung — vermutlich ist die RC-Richtung DIESER Lok invertiert "
          "(Lok-Verwaltung → RailCom-Fahrtrichtung).",
          nummer, blockImLog(s_, block));
      buch.logbuchAppendServer(
          "rc", base::sprintf("Lok %d", nummer),
          base::sprintf("meldet auf bestätigtem Block %s die Gegenrichtung — RC-Richtung der Lok "
                        "prüfen (vermutlich invertiert)",
                        block),
          2);
      return;
    case fo::rcEichFolge::gelernt:
      rcEichSchreiben(kopie);
      s_.logf(
          "RC-Eichung: Block %s — RC-Richtung automatisch als %s geeicht (%d "
          "übereinstimmende Fahr-Belege, Lok %d).",
          blockImLog(s_, block), eichWort(e.wert), 2, nummer);
      buch.logbuchAppendServer(
          "rc", "Block " + block,
          "RC-Richtung automatisch geeicht (" + eichWort(e.wert) + ") — aus der Fahrt gelernt", 1);
      return;
    case fo::rcEichFolge::lernenAus:
      s_.logf(
          "RC-Eichung: Block %s — Lok %d meldet wiederholt die Gegenrichtung. Automatische "
          "Eichung ist AUS, es wurde NICHTS geändert (Block-Einstellung im Editor prüfen, "
          "oder System → Gleisbild einschalten).",
          blockImLog(s_, block), nummer);
      buch.logbuchAppendServer(
          "rc", base::sprintf("Block %s", block),
          base::sprintf("Lok %d meldet wiederholt die Gegenrichtung — die automatische RC-Eichung "
                        "ist AUS, nichts wurde geändert. RC-Richtung des Blocks im Inspektor "
                        "prüfen.",
                        nummer),
          2);
      return;
  }
}

void RcPlatz::rcEichVoteEichmode(const std::string& block, int64_t nummer, bool abweichend) {
  // If the calibration run does not accept the mark for this block, nothing is set, written or
  // logged.
  if (!s_.eichfahrt().eichMarkRcDone(block)) return;
  bool wert = false;
  fo::RcEichOverlay kopie;
  {
    base::MutexLock lock(rcEichMu);
    wert = fo::rcEichEichmodeSetzen(rcEichLearnedLocked(), rcEichEv_, block, abweichend);
    // Only a deviating reading leads to a write of the section; an agreeing one ends with the log
    // entries.
    if (abweichend) kopie = fo::rcEichNurWahr(*rcEichLearned_);
  }
  if (abweichend) rcEichSchreiben(kopie);
  s_.logf(
      "Eichfahrt: Block %s — RC-Richtung als %s geeicht (Referenz-Lok %d, 1 Beleg genügt im "
      "Eichmodus).",
      blockImLog(s_, block), eichWort(wert), nummer);
  s_.logbuch().logbuchAppendServer(
      "eich", "Block " + block,
      "RC-Richtung geeicht (" + eichWort(wert) + ") — Eichfahrt mit Referenz-Lok", 1);
}

// Takes the IDs of the blocks that still exist and drops overlay entries for others. Without this,
// a block that is gone would stay in the stored section. If nothing was dropped, the project is
// not touched.
void RcPlatz::rcEichGC(const std::set<std::string>& bloecke) {
  std::vector<std::string> weg;
  fo::RcEichOverlay kopie;
  {
    base::MutexLock lock(rcEichMu);
    weg = fo::rcEichAufraeumen(rcEichLearnedLocked(), rcEichEv_, bloecke);
    if (!weg.empty()) kopie = fo::rcEichNurWahr(*rcEichLearned_);
  }
  if (weg.empty()) return;
  rcEichSchreiben(kopie);
  s_.logf(
      "RC-Eichung: Overlay verschwundener Blöcke geräumt (%s) — die neue Karte hat diese IDs "
      "nicht mehr (Block gelöscht).",
      base::join(weg, ", "));
}

// Emptying the optional makes the next access load from the new project. The collected votes go
// too, since they were gathered for blocks of the old one.
void RcPlatz::rcEichProjektWechsel() {
  base::MutexLock lock(rcEichMu);
  rcEichLearned_.reset();
  rcEichEv_.clear();
}

// Called once block settings have taken over learned inversions. The entries have to leave the
// overlay, or the inversion would apply twice, from the setting and from the overlay.
void RcPlatz::handleRcEichAbsorbed(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") return textAntwort(w, 405, "Methode nicht erlaubt");
  base::Result<std::string> body = r.body(kAbsorbedKoerper);
  if (koerperZuGross(w, body)) return;
  struct anfrage {
    std::vector<std::string> bloecke;
    bool ok = false;
  } a;
  json::Value v;
  if (body && json::unmarshal(*body, v) && v.isObject())
    if (const json::Value* l = v.find("blocks"); l != nullptr && l->isArray()) {
      a.ok = true;
      for (const json::Value& b : l->asArray()) {
        // One entry that is not a string rejects the whole request. The overlay is touched only
        // after this check, so a rejected request removes nothing.
        if (!b.isString()) {
          a.ok = false;
          break;
        }
        a.bloecke.push_back(b.asString());
      }
    }
  if (!a.ok || a.bloecke.empty()) return textAntwort(w, 400, "erwarte {blocks:[…]}");
  std::vector<std::string> weg;
  fo::RcEichOverlay kopie;
  {
    base::MutexLock lock(rcEichMu);
    weg = fo::rcEichEingebacken(rcEichLearnedLocked(), rcEichEv_, a.bloecke);
    if (!weg.empty()) kopie = fo::rcEichNurWahr(*rcEichLearned_);
  }
  // Blocks without a learned entry are no error: nothing is written then, and the answer is still
  // ok with `removed` 0.
  if (!weg.empty()) {
    rcEichSchreiben(kopie);
    s_.logf(
        "RC-Eichung: Overlay eingebacken in die Block-Einstellung (%s) — Editor besitzt jetzt "
        "die Inversion (rcDir).",
        base::join(weg, ", "));
  }
  writeJSON(w, json::Value(
                   json::Value::Object{{"ok", json::Value(true)},
                                       {"removed", json::Value(static_cast<double>(weg.size()))}}));
}

}  // namespace talvor::server
