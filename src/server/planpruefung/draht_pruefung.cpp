// Turnout wiring: end-position contacts on a sensor's address or shared by two drives, and ways
// whose two turnouts hang on one address but need different values there.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/fahrstrasse/welt.h"
#include "server/planpruefung/pruefung.h"
#include "server/weichen/draht.h"

namespace talvor::server {

namespace gg = gleisgeometrie;

namespace {

// One claimed address and its owner. pruefEndlagen fills one list of these with occupancy sensors
// and one with end-position contacts, then compares the two.
struct platz {
  std::string itf;
  std::string addr;
  std::string wer;
  std::string weiche;  // contacts only
};

// An empty station matches every station, so the relation is not transitive: with address 12, ""
// matches both A and B, while A and B do not match each other. Grouping by a key would lose such
// matches, so contacts have to be compared pair by pair.
bool gleicherPlatz(const platz& a, const platz& b) {
  return a.addr == b.addr && (a.itf.empty() || b.itf.empty() || a.itf == b.itf);
}

// The driving map's turnout list in the switching layer's types: the two read the same JSON.
gg::FahrKarte weichenAlsKarte(const follower::FollowerTopo& karte) {
  gg::FahrKarte k;
  if (karte.Weichen.empty()) return k;
  base::Result<std::string> text = json::marshal(karte.Weichen);
  // A failed conversion is not reported: k is returned all the same, and after a failed marshal
  // its turnout list is empty.
  if (text) (void)json::unmarshal(*text, k.Weichen);
  return k;
}

}  // namespace

void pruefEndlagen(const pruefLauf& l, befundListe& b) {
  const auto& endlagen = l.ein.karte.Endlagen;
  if (endlagen.empty()) return;
  std::vector<platz> belegt;
  // Turnouts and connecting pieces are reached through the hops at the block ends, so the same
  // turnout can land in the list several times. That does no harm, because the search below takes
  // the first match and stops.
  for (const follower::FollowerBlock& blk : l.ein.karte.Blocks) {
    std::string name(base::trimSpace(blk.Name));
    // Sensors go in even with an empty address. Contacts are collected only with a non-empty one,
    // so such an entry never matches.
    for (const follower::FollowerMelder& m : blk.Melders)
      belegt.push_back({m.Itf, m.Addr, "Block " + (name.empty() ? blk.ID : name), ""});
    for (const auto& ende : blk.Ends)
      for (const follower::FollowerHop& h : ende) {
        for (const follower::FollowerVia& v : h.Via)
          if (!v.FbAddr.empty())
            belegt.push_back(
                {v.FbItf, v.FbAddr,
                 "Weiche " + (base::trimSpace(v.Name).empty() ? v.ID : v.Name), ""});
        for (const follower::FollowerPiece& p : h.Pieces)
          if (!p.FbAddr.empty()) belegt.push_back({p.FbItf, p.FbAddr, "Verbindungsgleis " + p.ID, ""});
      }
  }
  std::vector<std::string> ids;
  for (const auto& [id, _] : endlagen) ids.push_back(id);
  // The sorted ids fix the order of the findings, and with it which contact of a shared address is
  // met first and becomes the one reported.
  std::sort(ids.begin(), ids.end());
  std::vector<platz> kontakte;
  for (const std::string& id : ids) {
    const follower::FollowerEndlagen& e = endlagen.at(id);
    const std::string wer = e.Name.empty() ? "Weiche " + id : e.Name;
    int nr = 0;
    for (const follower::FollowerEndlagenAntrieb& a : e.Antriebe) {
      // Drives without contacts count too, so the number in the text is the drive's position in
      // the turnout's list, starting at 1.
      ++nr;
      if (!a.Gn.empty()) kontakte.push_back({e.Itf, a.Gn, base::sprintf("%s Antrieb %d grün", wer, nr), id});
      if (!a.Rt.empty()) kontakte.push_back({e.Itf, a.Rt, base::sprintf("%s Antrieb %d rot", wer, nr), id});
    }
  }
  std::set<std::string> gemeldet;
  for (size_t i = 0; i < kontakte.size(); ++i) {
    const platz& k = kontakte[i];
    auto m = std::find_if(belegt.begin(), belegt.end(),
                          [&](const platz& p) { return gleicherPlatz(k, p); });
    if (m != belegt.end())
      melden(b, "endlage-melder", 3,
             base::sprintf("Endlagenkontakt %s (%s) ist zugleich Belegtmelder: %s", k.addr, k.wer,
                           m->wer),
             "Ein Endlagenkontakt meldet, dass die Weiche liegt — ein Belegtmelder, dass ein Zug da "
             "ist. Auf derselben Adresse meldete jede Durchfahrt eine Endlage und jedes Stellen "
             "eine Belegung. Im Weichen-Inspektor unter „Endlagenschalter“ die richtige Adresse "
             "eintragen.",
             "weiche", k.weiche);
    // The occupancy check above runs for every contact, the double assignment is reported once per
    // address. If W1 green and W2 red share address 12, the pass for W1 names both and the pass
    // for W2 stops here.
    if (gemeldet.contains(k.addr)) continue;
    std::vector<std::string> andere;
    for (size_t j = 0; j < kontakte.size(); ++j)
      if (j != i && gleicherPlatz(k, kontakte[j])) andere.push_back(kontakte[j].wer);
    if (andere.empty()) continue;
    gemeldet.insert(k.addr);
    melden(b, "endlage-doppelt", 3,
           base::sprintf("Endlagenkontakt %s ist doppelt vergeben: %s · %s", k.addr, k.wer,
                         base::join(andere, " · ")),
           "Jeder Endlagenkontakt gehört genau einem Antrieb und einer Farbe. Teilen sich zwei "
           "einen, bestätigt der eine die Lage des anderen — auch wenn eine der Weichen gar nicht "
           "liegt.",
           "weiche", k.weiche);
  }
}

void pruefWegeDraht(const pruefLauf& l, befundListe& b) {
  pruefEndlagen(l, b);
  const gg::FahrKarte weichen = weichenAlsKarte(l.ein.karte);
  // hopDrahtWiderspruch takes raw pointers to these two tables, so the shared pointers must stay
  // alive until the hop loop is done.
  const std::shared_ptr<const WeichenTopo> tabellen = weichenKarte(weichen);
  const std::shared_ptr<const WeichenPvTopo> pv = weichenPvKarte(weichen);
  std::map<std::string, const follower::FollowerBlock*> index;
  for (const follower::FollowerBlock& blk : l.ein.karte.Blocks) index[blk.ID] = &blk;
  struct weg {
    drahtKonflikt konflikt;
    std::vector<std::string> texte;
    std::set<std::string> paare;
  };
  std::map<std::string, weg> wege;
  // The map sorts by key; this list keeps the order in which the conflicts were found, and the
  // findings follow it.
  std::vector<std::string> reihe;
  for (const follower::FollowerBlock& x : l.ein.karte.Blocks)
    for (const auto& ende : x.Ends)
      for (const follower::FollowerHop& h : ende) {
        if (h.Via.size() < 2) continue;
        std::vector<gg::ViaEintrag> via;
        for (const follower::FollowerVia& v : h.Via) via.push_back(viaEintragAus(v));
        std::optional<drahtKonflikt> k = hopDrahtWiderspruch(via, tabellen.get(), pv.get());
        if (!k) continue;
        // Ordering the two ids gives one key whichever turnout the conflict names first: w7 with
        // w3 and w3 with w7 both end in "#w3+w7".
        auto [a, z] = std::minmax(k->A.ID, k->B.ID);
        const std::string key = k->Key + "#" + a + "+" + z;
        // The first conflict found under a key stays and supplies the wording and the target;
        // later hops add only their block pair.
        auto [it, neu] = wege.try_emplace(key, weg{*k, {}, {}});
        if (neu) reihe.push_back(key);
        auto [p, q] = std::minmax(x.ID, h.Block);
        // A way can be seen again from its other block, as B to A after A to B. The ordered pair
        // makes both the same entry, so the text names the way once.
        if (!it->second.paare.insert(p + "+" + q).second) continue;
        auto n = index.find(h.Block);
        it->second.texte.push_back("zwischen " + blockName(&x) + " und " +
                                   (n != index.end() ? blockName(n->second) : "Block " + h.Block));
      }
  for (const std::string& key : reihe) {
    const weg& w = wege.at(key);
    const bool einer = w.texte.size() == 1;
    melden(b, "weg-adresse-doppelt", 3,
           base::sprintf("%s %s %s, beide hängen aber an %s — die eine stellt die andere wieder "
                         "um, so liegt der Weg nie",
                         (einer ? "Der Weg " : "Die Wege ") + base::join(w.texte, ", "),
                         einer ? "braucht" : "brauchen", w.konflikt.paar(), w.konflikt.adresse()),
           "Gib einer der beiden Weichen eine eigene Adresse. Sollen sie absichtlich gemeinsam "
           "schalten (etwa als Gleiswechsel), stimmt die Adresse — dann gibt es diesen Weg nicht, "
           "und Dravo-Talvor fährt ihn auch nicht.",
           "weiche", w.konflikt.B.ID);
  }
}

}  // namespace talvor::server
