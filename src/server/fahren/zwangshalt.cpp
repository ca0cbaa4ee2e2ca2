/*
 * Finds a likely cause for a train that makes no progress, words it, and remembers the stop on the
 * train's automatic state. The kinds returned by wachhundVerdacht are the strings that
 * wachhundSatz and zwangshaltMerkenLocked compare, so a new or renamed kind has to be changed in
 * all of them. The memory is a single wachhundHalt, replaced at each recorded stop; its block and
 * count decide whether the next stop adds to it or starts afresh. Recording needs s.mu held, while
 * the other functions work on their arguments alone.
 */
#include "server/fahren/zwangshalt.h"

#include "base/format.h"
#include "fahrstrasse/welt.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/fahrstrasse/namen.h"
#include "server/logbuch/logbuch.h"
#include "server/server.h"

namespace talvor::server {

using follower::FahrKarte;
using follower::heldRoute;

std::optional<bool> melderMeldet(const follower::MelderBelegung& melder, const std::string& itf,
                                 const std::string& addr) {
  // No reading at all: the interface reports nothing, or nothing reports.
  if (itf.empty() ? melder.empty() : !melder.contains(itf)) return std::nullopt;
  // From here on false means that readings exist but this sensor is not among those reported
  // occupied.
  return fahrstrasse::melderGemeldet(melder, itf, addr);
}

std::string weicheVornBelegt(const heldRoute* route, const std::string& block,
                             const follower::MelderBelegung& melder) {
  if (route == nullptr || melder.empty()) return "";
  for (size_t i = 0; i < route->hops.size(); ++i) {
    // Hop i leaves the block that hop i - 1 entered; the first hop leaves the start block.
    const std::string& verlaesst = i == 0 ? route->from : route->hops[i - 1].Block;
    if (verlaesst != block) continue;
    for (const follower::FollowerVia& v : route->hops[i].Via) {
      // A turnout without a sensor address is passed over, so the search goes on to the next one
      // of the same hop.
      if (v.FbAddr.empty() || !fahrstrasse::melderGemeldet(melder, v.FbItf, v.FbAddr)) continue;
      return v.Name.empty() ? v.ID : v.Name;
    }
    // Only the hop right ahead counts.
    return "";
  }
  return "";
}

// The first matching cause wins, so the order matters: power off explains a stop whatever the
// sensors say, and a recent RailCom reading from an unassigned sensor shows that the train still
// has current, which the dark-block verdict at the end would deny.
wachhundErklaerung wachhundVerdacht(const fahrTakt& ft, const follower::goOrder& o,
                                    const follower::followerTrainState& st, const heldRoute* route,
                                    const follower::BlockBelegung& bloecke, base::Time now,
                                    base::Duration frist) {
  if (ft.stromAus)
    return {
        " — FAHRSTROM IST AUS: der Zug konnte gar nicht anfahren, bitte einschalten und neu "
        "starten",
        "strom", ""};
  if (!o.RcLuecke.empty() && !o.RcLueckeAt.isZero() && now.sub(o.RcLueckeAt) <= frist)
    return {" — RailCom liest die Lok auf " + o.RcLuecke +
                ", den der Gleisplan keinem Abschnitt zuordnet: sie ist nicht stromlos, der Sirdal "
                "sieht sie dort nur nicht. Abschnitt eintragen oder Melder auflegen",
            "luecke", o.RcLuecke};
  // An occupied own block rules out the dark-sensor causes below, so no suffix is given.
  if (auto it = bloecke.find(st.BlockID); it != bloecke.end() && it->second)
    return {"", "sonst", ""};
  // Stands in when the tick carries no sensor readings; weicheVornBelegt then finds nothing and
  // the dark verdict follows.
  const follower::MelderBelegung leer;
  if (std::string w = weicheVornBelegt(route, st.BlockID, ft.melder ? *ft.melder : leer);
      !w.empty())
    return {" — eigener Block-Melder dunkel, aber vor dem Zug meldet Weiche " + w +
                " belegt: steht er mit der Spitze darauf?",
            "weiche", w};
  return {
      " — eigener Block-Melder DUNKEL: Verdacht stromlos liegengeblieben (Weichen-Herzstück?), "
      "bitte anschieben/aufgleisen",
      "dunkel", ""};
}

satz::Satz wachhundSatz(const std::string& art, const std::string& detail,
                        const std::string& blockName) {
  if (art == "strom")
    return satz::S("Kein Fortschritt in {block}: der Fahrstrom ist aus", "block", blockName);
  if (art == "dunkel")
    return satz::S(
        "Kein Fortschritt in {block}: der Melder dort ist dunkel — wohl stromlos "
        "liegengeblieben (Weichen-Herzstück?), bitte anschieben",
        "block", blockName);
  if (art == "luecke")
    return satz::S(
        "Kein Fortschritt: RailCom liest den Zug auf {melder} — diesen Melder kennt der "
        "Gleisplan nicht",
        "melder", detail);
  if (art == "weiche")
    return satz::S(
        "Kein Fortschritt in {block}: vor dem Zug meldet Weiche {weiche} belegt — steht "
        "er mit der Spitze darauf?",
        "block", blockName, "weiche", detail);
  // Takes "sonst" and any kind not named above.
  return satz::S("Kein Fortschritt in {block} — Melder ausgefallen oder Zug hängt", "block",
                 blockName);
}

// With an empty kind or a missing pointer nothing is recorded and the caller still writes its
// text.
bool zwangshaltMerkenLocked(Server& s, const project::Train* zug, follower::autoState* a,
                            const follower::followerTrainState* st, base::Time now,
                            const std::string& art, const std::string& detail) {
  s.mu.assertHeld();
  // 1.
  if (art.empty() || a == nullptr || st == nullptr || zug == nullptr) return true;
  // 2.–3. The same stop again in the same block is no news; a stop for lack of power no try.
  const std::optional<follower::wachhundHalt>& alt = a->Wachhund;
  // `alt` refers to the stored record itself, so everything needed from it is read before
  // a->Wachhund is replaced below.
  const bool gleicherBlock = alt && alt->Block == st->BlockID;
  // Another kind in the same block is written again, although the count runs on.
  bool schreiben = !(gleicherBlock && alt->Art == art);
  int64_t halte = gleicherBlock ? alt->Halte : 0;
  // Three "dunkel" stops in one block count 1, 2, 3 and the next one reaches 4, which is final. A
  // "strom" stop in between leaves the count as it was, and a stop in another block starts again
  // from 0.
  if (art != "strom") ++halte;
  // 4.
  const std::string name = blockLabelLocked(s, st->BlockID);
  follower::wachhundHalt neu;
  neu.Block = st->BlockID;
  neu.Art = art;
  neu.Satz = wachhundSatz(art, detail, name);
  neu.Halte = halte;
  // 5.
  if (halte > 3) {
    neu.Aus = true;
    neu.Satz = satz::S(
        "Endgültig angehalten in {block}: auch nach {n} Versuchen kein Fortschritt — "
        "bitte nachsehen, dann Automatik aus und wieder an",
        "block", name, "n", "3");
    s.logbuch().logbuchAnhaengenLocked(
        "halt", zug->Name,
        base::sprintf("Wachhund: %s macht in %s auch nach %d Versuchen keinen Fortschritt — "
                      "endgültig angehalten, die Straße bleibt gebucht. Bitte nachsehen (hängt er "
                      "fest, ist er entgleist?); Automatik aus und wieder an oder neu aufstellen "
                      "gibt ihn frei",
                      zug->Name, name, 3),
        3, {});
    // The entry above already reports this stop; the caller's text would be a second one for it.
    schreiben = false;
  }
  // Stored before the sign is updated, because that call is handed *a and is to find the new
  // record there.
  a->Wachhund = std::move(neu);
  // 6.
  s.automatik().betrieb().schildNachziehen(zug->ID, *a, true, now, {});
  return schreiben;
}

// Attributes the refusal to the train itself only if nothing points to another cause, the head is
// close to the exit, and the refused turnout is the first one behind it.
bool spitzeAufWeiche(const follower::followerTrainState* st, const FahrKarte& blocks,
                     const follower::torGrund& g) {
  if (st == nullptr || (g.Code != "turnout-occupied" && g.Code != "turnout-locked-occupied"))
    return false;
  // A refusal that names a body or a holder has an explanation of its own.
  if (g.Koerper || !g.Wer.empty()) return false;
  auto bi = blocks.find(st->BlockID);
  if (bi == blocks.end() || st->ForwardEnd < 0 ||
      static_cast<size_t>(st->ForwardEnd) >= bi->second.Ends.size())
    return false;
  const follower::FollowerBlock& b = bi->second;
  // The distance from the head to the exit it faces: at 190 in a block of 200 it is 10 towards end
  // 1, near enough, but 190 towards end 0.
  const double abstand = st->ForwardEnd == 1 ? b.CmLen - st->PosCm : st->PosCm;
  if (abstand > 15) return false;
  for (const follower::FollowerHop& h : b.Ends[static_cast<size_t>(st->ForwardEnd)]) {
    if (h.Via.empty()) continue;
    // Only the first turnout of a hop adjoins the block; those after it are not considered.
    const follower::FollowerVia& v = h.Via.front();
    // The id decides when the refusal carries one; the name serves only without it.
    if (!g.WeicheID.empty() ? v.ID == g.WeicheID : v.Name == g.Weiche) return true;
  }
  return false;
}

}  // namespace talvor::server
