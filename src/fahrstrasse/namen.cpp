#include "fahrstrasse/namen.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "base/text_trim.h"

namespace talvor::fahrstrasse {

namespace {

// The name exactly as stored when it is a text that is not blank, else the id.
const std::string& labelAus(const std::string& id, const json::Value* name) {
  if (name && name->isString() && !base::trimSpace(name->asString()).empty())
    return name->asString();
  return id;
}

// Two labels a reader cannot tell apart.
bool gleichGelesen(std::string_view a, std::string_view b) {
  return base::trimSpace(a) == base::trimSpace(b);
}

// A named block's label with its id added, for a name another block shares.
std::string mitId(const std::string& label, const std::string& id) {
  return label + " (" + id + ")";
}

}  // namespace

std::string blockLabelIn(const json::Value& model, const std::string& blockId) {
  std::string label = blockId;
  modellBloeckeDurchgehen(model, [&](const std::string& id, const json::Value* name) {
    if (id != blockId) return true;
    label = labelAus(id, name);
    return false;
  });
  if (label == blockId) return label;
  // Another block read the same (by its name or, unnamed, by its id): the id tells them apart.
  // Of equal ids only the first entry names its block.
  // Called once per sentence on plans of hundreds of blocks: it compares in place and looks back
  // for an earlier entry of the same id only where a label matches.
  bool geteilt = false;
  size_t k = 0;
  modellBloeckeDurchgehen(model, [&](const std::string& id, const json::Value* name) {
    const size_t hier = k++;
    if (id == blockId || !gleichGelesen(labelAus(id, name), label)) return true;
    size_t j = 0;
    bool frueher = false;
    modellBloeckeDurchgehen(model, [&](const std::string& vor, const json::Value*) {
      if (j++ >= hier) return false;
      frueher = vor == id;
      return !frueher;
    });
    geteilt = !frueher;
    return !geteilt;
  });
  return geteilt ? mitId(label, blockId) : label;
}

void blockLabelIndex::neu(const json::Value& model) {
  anzahl_ = 0;
  modellBloeckeDurchgehen(model, [this](const std::string& id, const json::Value* name) {
    if (anzahl_ == eintraege_.size()) eintraege_.emplace_back();
    eintrag& e = eintraege_[anzahl_++];
    e.id = id;
    e.label = labelAus(id, name);
    return true;
  });
  // By id, of equal ids in the model's order. The last refill's order is kept while it still
  // sorts the entries, as it does while the model's ids stay as they were.
  const auto vor = [this](size_t a, size_t b) {
    const int c = eintraege_[a].id.compare(eintraege_[b].id);
    return c < 0 || (c == 0 && a < b);
  };
  bool gilt = reihe_.size() == anzahl_;
  for (size_t k = 1; gilt && k < anzahl_; ++k) gilt = vor(reihe_[k - 1], reihe_[k]);
  if (!gilt) {
    reihe_.resize(anzahl_);
    for (size_t k = 0; k < anzahl_; ++k) reihe_[k] = k;
    std::sort(reihe_.begin(), reihe_.end(), vor);
  }
  // The blocks that name themselves (the first entry of each id) by how they read: a named
  // block whose label another one shares gets its id added, as blockLabelIn does.
  namensReihe_.clear();
  for (size_t k = 0; k < anzahl_; ++k)
    if (k == 0 || eintraege_[reihe_[k - 1]].id != eintraege_[reihe_[k]].id)
      namensReihe_.push_back(reihe_[k]);
  const auto gelesen = [this](size_t i) { return base::trimSpace(eintraege_[i].label); };
  std::sort(namensReihe_.begin(), namensReihe_.end(),
            [&](size_t a, size_t b) { return gelesen(a) < gelesen(b); });
  for (size_t a = 0; a < namensReihe_.size();) {
    size_t b = a + 1;
    while (b < namensReihe_.size() && gelesen(namensReihe_[b]) == gelesen(namensReihe_[a])) ++b;
    for (size_t k = a; b - a > 1 && k < b; ++k) {
      eintrag& e = eintraege_[namensReihe_[k]];
      if (e.label != e.id) e.label = mitId(e.label, e.id);
    }
    a = b;
  }
#ifndef NDEBUG
  for (size_t k = 0; k < anzahl_; ++k) {
    const eintrag& e = eintraege_[reihe_[k]];
    if (k == 0 || eintraege_[reihe_[k - 1]].id != e.id)
      assert(e.label == blockLabelIn(model, e.id));
  }
#endif
}

const std::string& blockLabelIndex::label(const std::string& blockId) const {
  auto it =
      std::lower_bound(reihe_.begin(), reihe_.end(), blockId,
                       [this](size_t i, const std::string& id) { return eintraege_[i].id < id; });
  return it != reihe_.end() && eintraege_[*it].id == blockId ? eintraege_[*it].label : blockId;
}

namespace {

// The waiting sensors of a block.
const char* hopFailWorteAuskunft(const std::string& code) {
  if (code == "melder-anlauf") return "seine Rückmelde-Zentrale verbindet sich gerade";
  if (code == "ohne-auskunft") return "seine Melder geben keine Auskunft";
  return nullptr;
}

// Turnouts that share one switching address.
const char* hopFailWorteDraht(const std::string& code) {
  if (code == "weiche-mitlaeufer-fremd")
    return "an derselben Schaltadresse hängt eine Weiche, die einer fremden Fahrstraße gehört — "
           "sie liefe beim Stellen mit";
  if (code == "weiche-mitlaeufer-belegt")
    return "an derselben Schaltadresse hängt eine belegte Weiche — sie liefe beim Stellen unter "
           "dem Zug mit";
  if (code == "weiche-adresse-doppelt")
    return "zwei Weichen dieses Wegs hängen an derselben Schaltadresse und bräuchten sie "
           "verschieden — der Weg lässt sich nicht stellen (Werkzeuge → Gleisplan prüfen nennt "
           "sie)";
  return nullptr;
}

}  // namespace

std::string hopFailWords(const std::string& code) {
  static const std::map<std::string, std::string> worte = {
      {"locked", "gesperrt 🔒"},
      {"occupied", "belegt"},
      {"stromlos", "ohne Fahrstrom (Kurzschluss oder Booster aus)"},
      {"block-unknown", "unbekannter Block"},
      {"stueck-belegt", "das Gleisstück dorthin meldet belegt"},
      {"train-present", "ein anderer Zug steht darin"},
      {"turnout-foreign", "die Weiche dorthin gehört einer fremden Fahrstraße"},
      {"foreign-reserved", "für einen anderen Zug reserviert"},
      {"kreuzung-gebucht", "die Kreuzung dorthin gehört einer fremden Fahrstraße"},
      {"turnout-occupied", "die Weiche dorthin ist belegt"},
      {"turnout-locked-occupied", "die Weiche dorthin ist belegt"},
      {"weiche-festgelegt", "eine festgelegte Weiche — die andere Lage gibt es nicht"},
      {"weiche-ohne-befehl",
       "einer Weichenlage ist keine Adresse zugeordnet — die kann niemand stellen"},
      {"weiche-falsche-lage",
       "eine Hand-/Federweiche liegt falsch — die wird bewusst nicht gestellt"},
  };
  if (auto it = worte.find(code); it != worte.end()) return it->second;
  if (const char* w = hopFailWorteAuskunft(code)) return w;
  if (const char* w = hopFailWorteDraht(code)) return w;
  return code;
}

int64_t turnoutDisplayAddr(const follower::FollowerVia& via) {
  return via.Proto == "pv" ? via.Addr + 1 : via.Addr;
}

std::string turnoutLabel(const follower::FollowerVia& via) {
  if (!base::trimSpace(via.Name).empty()) return via.Name;
  // The plan and its pages call an unnamed turnout by its piece: its address would be a
  // second name for the same thing.
  if (!via.ID.empty()) return "Weiche " + via.ID;
  return "Weiche " + std::to_string(turnoutDisplayAddr(via));
}

void departEndsIn(std::vector<int64_t>& enden, const follower::FollowerBlock& block,
                  const routeRequest& req) {
  enden.clear();
  for (int64_t i = 0; i < static_cast<int64_t>(block.Ends.size()); ++i)
    if (abfahrtEndeErlaubt(&block, i, req)) enden.push_back(i);
}

std::vector<int64_t> departEnds(const follower::FollowerBlock& block, const routeRequest& req) {
  std::vector<int64_t> enden;
  departEndsIn(enden, block, req);
  return enden;
}

std::vector<std::string> dedupeStrings(const std::vector<std::string>& texte) {
  std::set<std::string> gesehen(texte.begin(), texte.end());
  return {gesehen.begin(), gesehen.end()};
}

std::string melderMeldende(const std::string& itf, const std::string& addr,
                           const melderBelegung& occ) {
  if (addr.empty()) return "";
  const auto belegt = [&addr](const std::map<std::string, bool>& m) {
    auto it = m.find(addr);
    return it != m.end() && it->second;
  };
  if (!itf.empty()) {
    auto it = occ.find(itf);
    return it != occ.end() && belegt(it->second) ? itf : "";
  }
  // The map is ordered by interface id, so the set comes out sorted.
  std::string menge;
  for (const auto& [id, m] : occ) {
    if (!belegt(m)) continue;
    if (!menge.empty()) menge += kMeldeTrenner;
    menge += id;
  }
  return menge;
}

std::string weichenSchluessel(const follower::FollowerVia& via) {
  return via.Itf + "|" + std::to_string(via.Addr) + "|" + via.Proto;
}

std::map<std::string, std::string> melderKontakteAusTopo(const follower::FahrKarte& bloecke,
                                                         const melderBelegung& occ,
                                                         const follower::KartenKontakte* kontakte) {
  std::map<std::string, std::string> k;
  // A contact without an address never reports, so the walk skips it.
  follower::jederKontakt(
      bloecke, kontakte,
      [&](const follower::FollowerVia& v) {
        std::string m = melderMeldende(v.FbItf, v.FbAddr, occ);
        if (!m.empty()) k[weichenSchluessel(v)] = std::move(m);
      },
      [&](const follower::FollowerPiece& p) {
        std::string m = melderMeldende(p.FbItf, p.FbAddr, occ);
        if (!p.ID.empty() && !m.empty()) k["stueck|" + p.ID] = std::move(m);
      });
  return k;
}

kontaktAnzeigeText kontaktText(const namenSicht& namen, const std::string& kontakt,
                               const std::string& kontaktAn) {
  if (!namen.kontakt || kontakt.empty() || kontaktAn.empty()) return {};
  return namen.kontakt(kontakt, kontaktAn);
}

namespace {

satz::Satz meldetSatz(const char* lang, const char* kurz, const namenSicht& namen,
                      const std::string& name, const std::string& kontakt,
                      const std::string& kontaktAn) {
  const kontaktAnzeigeText k = kontaktText(namen, kontakt, kontaktAn);
  if (!k.zentralen.empty())
    return satz::S(lang, "weiche", name, "kontakt", k.anzeige, "zentrale", k.zentralen);
  return satz::S(kurz, "weiche", name);
}

}  // namespace

satz::Satz weicheMeldetSatz(const namenSicht& namen, const std::string& weiche,
                            const std::string& kontakt, const std::string& kontaktAn) {
  return meldetSatz("Weiche {weiche} meldet belegt (Kontakt {kontakt} an {zentrale})",
                    "Weiche {weiche} meldet belegt", namen, weiche, kontakt, kontaktAn);
}

satz::Satz stueckMeldetSatz(const namenSicht& namen, const std::string& stueck,
                            const std::string& kontakt, const std::string& kontaktAn) {
  return meldetSatz("Gleisstück {weiche} meldet belegt (Kontakt {kontakt} an {zentrale})",
                    "Gleisstück {weiche} meldet belegt", namen, stueck, kontakt, kontaktAn);
}

std::string sperreMeldetTextMit(const std::string& weiche, const std::string& art,
                                const kontaktAnzeigeText& k) {
  const bool belegt = art == "belegt";
  if (!k.zentralen.empty())
    return weiche + " meldet belegt (Kontakt " + k.anzeige + " an " + k.zentralen +
           (belegt ? ") und ist „bei Belegung sperren“ — nicht schaltbar."
                   : ") — zurück in die gebuchte Lage erst, wenn sie frei ist.");
  return weiche + (belegt ? " meldet belegt und ist „bei Belegung sperren“ — nicht schaltbar."
                          : " meldet belegt — zurück in die gebuchte Lage erst, wenn sie frei ist.");
}

}  // namespace talvor::fahrstrasse
