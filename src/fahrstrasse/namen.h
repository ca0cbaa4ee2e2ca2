// How the dispatcher's messages name things: blocks by the name the user gave them, refused hops
// in a few German words, and the contacts of turnouts and track pieces by the address the user
// knows and the stations that report them.
//
// The sentence builders look nothing up themselves; they get a `namenSicht`, whose functions
// the server binds either to take the central lock per call or to expect it held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "fahrstrasse/anfrage.h"
#include "follower/halten.h"
#include "follower/kontakte.h"
#include "follower/topo.h"
#include "satz/satz.h"

namespace talvor::fahrstrasse {

// The byte that joins the interface ids of a reporting set.
inline constexpr char kMeldeTrenner = '\x1f';

// Calls fn(id, name) for every object of the model's "blocks" with a text id, in the model's
// order, until fn answers false; `name` is its "name" member, null without one.
template <class Fn>
void modellBloeckeDurchgehen(const json::Value& model, Fn&& fn) {
  const json::Value* bloecke = model.isObject() ? model.find("blocks") : nullptr;
  if (!bloecke || !bloecke->isArray()) return;
  for (const json::Value& b : bloecke->asArray()) {
    if (!b.isObject()) continue;
    const json::Value* id = b.find("id");
    if (!id || !id->isString()) continue;
    if (!fn(id->asString(), b.find("name"))) return;
  }
}

// A block's label in the track plan's model: the first object of "blocks" with that id gives
// its name exactly as stored when that is not blank; everything else gives the id. A name that
// another block reads alike (by its name, or by its id when it has none) gets the id added:
// "B1 (B5)".
std::string blockLabelIn(const json::Value& model, const std::string& blockId);

// The labels of every block of one model, for a pass that names many blocks: one walk over the
// model instead of one per name. A refill writes over the last one's strings.
class blockLabelIndex {
 public:
  void neu(const json::Value& model);
  // What blockLabelIn gave for the model last indexed (the id when no block has it).
  const std::string& label(const std::string& blockId) const;

 private:
  struct eintrag {
    std::string id;
    std::string label;
  };
  // The model's blocks with a text id in its order (the first `anzahl_`), and their places
  // sorted by id, of equal ids the first one first: that one names the block.
  std::vector<eintrag> eintraege_;
  size_t anzahl_ = 0;
  std::vector<size_t> reihe_;
  // The first entry of each id, sorted by label (kept for the next refill's memory).
  std::vector<size_t> namensReihe_;
};

// German words for a refused hop; an unknown code comes back unchanged.
std::string hopFailWords(const std::string& code);

// The ends (ascending) through which the request's train may leave the block.
std::vector<int64_t> departEnds(const follower::FollowerBlock& block, const routeRequest& req);
// The same, written over `enden` (for a caller that asks it often and keeps the list).
void departEndsIn(std::vector<int64_t>& enden, const follower::FollowerBlock& block,
                  const routeRequest& req);

// Each text once, sorted by bytes.
std::vector<std::string> dedupeStrings(const std::vector<std::string>& texte);

// A contact's display text and the names of the stations reporting it (joined by ", ").
struct kontaktAnzeigeText {
  std::string anzeige;
  std::string zentralen;
};

// The names the waiting-cause sentences use, in this order: block label, train name, station of
// a block, block of a train, whether a train has a drive order, central name, contact display.
struct regelSlots;

struct namenSicht {
  std::function<std::string(const std::string& block)> block;
  std::function<std::string(const std::string& zug)> zug;
  std::function<std::string(const std::string& block)> bahnhofVon;
  std::function<std::string(const std::string& zug)> zugBlock;
  std::function<bool(const std::string& zug)> faehrtNach;
  std::function<std::string(const std::string& zentrale)> zentrale;
  std::function<kontaktAnzeigeText(const std::string& kontakt, const std::string& meldende)>
      kontakt;
  // The sentence slots of later areas (may be null: their refusals read "{block}: {code}").
  const regelSlots* regeln = nullptr;
};

// A turnout for messages: its name when not blank, else "Weiche" and the address users know
// (switching-node addresses count from 0 and are shown one higher).
int64_t turnoutDisplayAddr(const follower::FollowerVia& via);
std::string turnoutLabel(const follower::FollowerVia& via);

// The owner name of switching runs, and how messages call it.
inline constexpr const char* kStelllaufZug = "stelllauf";
inline constexpr const char* kStelllaufName = "Weichen-Stelllauf";

// Sensor occupancy per interface: interface id → sensor address → occupied.
using melderBelegung = follower::MelderBelegung;

// The interfaces that report the contact occupied: the given one alone, or without one every
// interface, sorted and joined by 0x1F; empty when none or no address.
std::string melderMeldende(const std::string& itf, const std::string& addr,
                           const melderBelegung& occ);

// Turnout key ("itf|addr|proto") and "stueck|" + piece id → reporting set, for every turnout and
// piece contact of the map that reports occupied.
// The map's contact list `kontakte` (may be null) spares the walk over every block.
std::map<std::string, std::string> melderKontakteAusTopo(
    const follower::FahrKarte& bloecke, const melderBelegung& occ,
    const follower::KartenKontakte* kontakte = nullptr);
std::string weichenSchluessel(const follower::FollowerVia& via);

// The contact text of a refusal: both empty unless the view can name contacts and the refusal
// names a contact and who reports it.
kontaktAnzeigeText kontaktText(const namenSicht& namen, const std::string& kontakt,
                               const std::string& kontaktAn);
template <class Grund>
kontaktAnzeigeText kontaktText(const namenSicht& namen, const Grund& g) {
  return kontaktText(namen, g.Kontakt, g.KontaktAn);
}

// "Weiche W1 meldet belegt (Kontakt 3.1 an ZA)", without reporting stations the short form.
satz::Satz weicheMeldetSatz(const namenSicht& namen, const std::string& weiche,
                            const std::string& kontakt, const std::string& kontaktAn);
satz::Satz stueckMeldetSatz(const namenSicht& namen, const std::string& stueck,
                            const std::string& kontakt, const std::string& kontaktAn);
template <class Grund>
satz::Satz weicheMeldetSatz(const namenSicht& namen, const std::string& weiche, const Grund& g) {
  return weicheMeldetSatz(namen, weiche, g.Kontakt, g.KontaktAn);
}
template <class Grund>
satz::Satz stueckMeldetSatz(const namenSicht& namen, const std::string& stueck, const Grund& g) {
  return stueckMeldetSatz(namen, stueck, g.Kontakt, g.KontaktAn);
}

// The lock text of a turnout held because its contact reports occupied; `art` "belegt" is the
// lock "bei Belegung sperren", any other kind the return to the booked position.
std::string sperreMeldetTextMit(const std::string& weiche, const std::string& art,
                                const kontaktAnzeigeText& k);

}  // namespace talvor::fahrstrasse
