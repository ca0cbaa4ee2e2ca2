// Where trains stop and where they may reverse: a stop point just behind the entry, reversal
// allowed on a block that is one-way for everybody, and reversal marks no category may use.
#include <cmath>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "gleisgeometrie/plan.h"
#include "server/planpruefung/pruefung.h"

namespace talvor::server {

namespace gg = gleisgeometrie;

namespace {

// The names of the neighbours at one end, each once, joined with " / "; `roh` keeps the raw id
// of a neighbour the map does not have.
std::string nachbarNamen(const pruefLauf& l, const follower::FollowerBlock& blk, size_t ende,
                         bool roh) {
  std::vector<std::string> namen;
  // A block may have fewer ends than the caller asks for; that reads like an end without
  // neighbours.
  if (ende >= blk.Ends.size()) return "";
  for (const follower::FollowerHop& h : blk.Ends[ende]) {
    auto it = l.blockIndex.find(h.Block);
    std::string n;
    if (it != l.blockIndex.end())
      n = blockName(it->second);
    else if (roh)
      n = h.Block;
    else
      continue;
    // Neighbours are compared by the name shown, so several hops to one block, or blocks shown
    // under the same name, appear once. The order of the hops is kept.
    if (std::find(namen.begin(), namen.end(), n) == namen.end()) namen.push_back(std::move(n));
  }
  return base::join(namen, " / ");
}

// For the stop point text an unknown neighbour is still worth naming by its id, since the sentence
// needs some origin for the train.
std::string haltNachbarn(const pruefLauf& l, const follower::FollowerBlock& blk, size_t ende) {
  return nachbarNamen(l, blk, ende, true);
}

// Leaves unknown neighbours out, so the result may be empty; the two one-way texts below have a
// wording for that case.
std::string endNachbarNamen(const pruefLauf& l, const follower::FollowerBlock& blk, size_t ende) {
  return nachbarNamen(l, blk, ende, false);
}

// The direction "ab" runs from end 0 to end 1, so the neighbours at end 1 are where trains go; for
// "ba" it is end 0. The caller lets only these two values through.
std::string einbahnRichtungText(const pruefLauf& l, const follower::FollowerBlock& blk) {
  std::string n = endNachbarNamen(l, blk, blk.Oneway == "ab" ? 1 : 0);
  return n.empty() ? "in eine Richtung" : "in Richtung " + n;
}

// Asks for the opposite end to einbahnRichtungText: with "ab" trains come in at end 0, with "ba"
// at end 1. After reversing, such a train would have to leave through that same end, against the
// arrow.
std::string wendeEinbahnHinweis(const pruefLauf& l, const follower::FollowerBlock& blk) {
  std::string n = endNachbarNamen(l, blk, blk.Oneway == "ab" ? 0 : 1);
  return (n.empty() ? std::string("Wer regulär hereinkommt") : "Wer von " + n + " hereinkommt") +
         ", käme nach dem Wenden nur gegen den Pfeil wieder hinaus — so wendet dort kein Zug, auch "
         "kein Wendezug "
         "(wenden kann nur einer, der mit der Nase gegen den Pfeil steht). Soll dort gewendet "
         "werden: am Block für die Gattung "
         "bzw. das Fahrzeug „beide Richtungen“ eintragen. Sonst kann das ↩ an diesem Gleis weg.";
}

// Block id → the direction values of its vehicle rules, from the plan model.
std::map<std::string, std::vector<std::string>> fahrzeugRegeln(const project::File* p) {
  std::map<std::string, std::vector<std::string>> out;
  if (p == nullptr || !p->TrackPlan.Model.isObject()) return out;
  for (const json::Value& v : gg::liste(gg::feld(p->TrackPlan.Model.asObject(), "blocks"))) {
    if (!v.isObject()) continue;
    const json::Value* id = gg::feld(v.asObject(), "id");
    if (id == nullptr || !id->isString() || id->asString().empty()) continue;
    // The entry is created before the rules are looked at, so a block without vehicle rules is
    // present with an empty list. Two plan entries with the same id add to one list.
    std::vector<std::string>& werte = out[id->asString()];
    const json::Value* fzg = gg::feld(v.asObject(), "fzg");
    if (fzg == nullptr || !fzg->isObject()) continue;
    // The vehicle key is dropped, because the caller asks only whether some vehicle may run both
    // ways; values that are not strings are ignored.
    for (const auto& [_, w] : fzg->asObject())
      if (w.isString()) werte.push_back(w.asString());
  }
  return out;
}

}  // namespace

void pruefHaltHinterEinfahrt(const pruefLauf& l, befundListe& b) {
  for (const follower::FollowerBlock& blk : l.ein.karte.Blocks) {
    // Written as a negation so that a length that is not a number is skipped along with zero and
    // negative ones; the division below needs a real length.
    if (!(blk.CmLen > 0)) continue;
    for (size_t ende = 0; ende < 2; ++ende) {
      // The stop for trains entering at end 0 is BrakeCm, for those entering at end 1 BrakeCmRev.
      // Each is read as the distance run since its own entry.
      const std::optional<double>& halt = ende == 0 ? blk.BrakeCm : blk.BrakeCmRev;
      // A stop point for a direction the one-way rule forbids is of no interest: "ba" rules out
      // entering at end 0, "ab" entering at end 1.
      if (!halt || blk.Oneway == (ende == 0 ? "ba" : "ab")) continue;
      // Without a neighbour at this end no train comes in from there.
      if (ende >= blk.Ends.size() || blk.Ends[ende].empty()) continue;
      const double anteil = *halt / blk.CmLen;
      // Stops in the first third are reported, exactly one third is not. In a block of 200 cm a
      // stop at 60 cm gives 0.3 and the text says 30 %, while one at 70 cm gives 0.35 and passes.
      if (anteil >= 1.0 / 3.0) continue;
      const std::string prozent =
          base::sprintf("%d %%", static_cast<int64_t>(std::round(anteil * 100)));
      melden(b, "halt-hinter-einfahrt", 2,
             base::sprintf("%s: ein Zug aus %s hält schon nach %s des Blocks — gleich hinter der "
                           "Einfahrt",
                           blockName(&blk), haltNachbarn(l, blk, ende), prozent),
             "Meist wurde der Haltepunkt am falschen Ende eingestellt, als der Block im Inspektor "
             "noch spiegelverkehrt zu sehen war. Zeile anklicken und den Haltepunkt prüfen; liegen "
             "beide am falschen Ende, tauscht „⇄ Blockrichtung umkehren“ sie in einem Schritt.",
             "block", blk.ID);
    }
  }
}

void pruefWendeGegenEinbahn(const pruefLauf& l, befundListe& b) {
  const std::map<std::string, std::vector<std::string>> fzg = fahrzeugRegeln(l.ein.projekt);
  for (const auto& st : l.ein.stationen) {
    if (!st) continue;
    for (const std::string& id : st->Wende) {
      auto it = l.blockIndex.find(id);
      if (it == l.blockIndex.end()) continue;
      const follower::FollowerBlock& blk = *it->second;
      // Other values mean that the block has no fixed direction, and then a train can leave again
      // after reversing.
      if (blk.Oneway != "ab" && blk.Oneway != "ba") continue;
      bool beide = false;
      // One category that may run both ways is enough to drop the finding. An empty value counts
      // as both ways here, whereas among the vehicle rules below only "both" does.
      for (const auto& [_, w] : blk.Gatt) beide = beide || w == "both" || w.empty();
      if (auto f = fzg.find(id); f != fzg.end())
        for (const std::string& w : f->second) beide = beide || w == "both";
      if (beide) continue;
      // The target is the station and not the block, because that is where the reversal mark is
      // set; a block marked by two stations is reported for each.
      melden(b, "wende-gegen-einbahn", 2,
             base::sprintf("„%s“: %s ist zum Kopfmachen freigegeben (↩), fährt aber nur %s",
                           st->Name, blockName(&blk), einbahnRichtungText(l, blk)),
             wendeEinbahnHinweis(l, blk), "bahnhof", st->ID);
    }
  }
}

void pruefWendeOhneGattung(const pruefLauf& l, befundListe& b) {
  const project::File* p = l.ein.projekt;
  std::vector<std::string> wendezuege;
  if (p != nullptr)
    for (const project::Train& t : p->Trains)
      if (t.Wendezug) wendezuege.emplace_back(base::trimSpace(t.Name));
  // The hint names at most three trains: with three there is no ellipsis, with four the fourth is
  // replaced by one.
  if (wendezuege.size() > 3) {
    wendezuege.resize(3);
    wendezuege.emplace_back("…");
  }
  // Decides which advice ends the hint: without any category in the project one must first be
  // created, otherwise it only has to be allowed at the station.
  const bool ohneGattungen = p != nullptr && p->Gattungen.empty();
  for (const auto& st : l.ein.stationen) {
    // Only the half-finished setting is reported, with marks on tracks but no category entered for
    // reversing. A station without marks has nothing that could fail to work.
    if (!st || st->Wende.empty() || !st->GattWende.empty()) continue;
    std::string text =
        st->Wende.size() == 1
            ? base::sprintf("„%s“: das ↩ an einem Gleis wirkt erst, wenn der Bahnhof auch einer "
                            "Gattung das Wenden erlaubt — bisher keiner",
                            st->Name)
            : base::sprintf("„%s“: das ↩ an %d Gleisen wirkt erst, wenn der Bahnhof auch einer "
                            "Gattung das Wenden erlaubt — bisher keiner",
                            st->Name, st->Wende.size());
    std::string hinweis =
        wendezuege.empty()
            ? std::string("Wendezüge brauchen das ↩ nicht, sie wenden auch so — vom anderen "
                          "Führerstand.")
            : "Wendezüge wie " + base::join(wendezuege, ", ") +
                  " brauchen das ↩ nicht, sie wenden auch so — vom anderen Führerstand.";
    hinweis += ohneGattungen
                   ? " Ein Zug ohne Steuerwagen braucht dafür eine Gattung (Loks → Gattungen, dem "
                     "Zug zuweisen) — danach im Bahnhof unter „Gattungen & Haltezeiten“ bei ihr "
                     "„Wenden“ von „aus“ wegstellen."
                   : " Ein Zug ohne Steuerwagen macht hier erst Kopf, wenn seine Gattung im "
                     "Bahnhof unter „Gattungen & Haltezeiten“ steht und bei ihr „Wenden“ nicht auf "
                     "„aus“ steht.";
    melden(b, "wende-ohne-gattung", 2, std::move(text), std::move(hinweis), "bahnhof", st->ID);
  }
}

}  // namespace talvor::server
