// The object lists of the plan editor, the natural order they are shown in, the translation of
// category names into keys, and the block neighbours of the driving map.
#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/ablauf/ablauf.h"
#include "server/melder/melder.h"
#include "server/melder/zustaende.h"

namespace talvor::server {

// Builds the lists the plan editor chooses from, each entry an id that plans store and a name to
// show. The builders copy what they need from the project under s_.mu and mostly sort after
// releasing it, using natKleiner; ablaufObjekte calls them all and adds the lists other parts
// supply through nachbarn. They take the lock themselves, so none may be called with it held.
// Apart from the lists, category names in plans are translated into keys on a copy, and
// ablaufBlockBilder turns the stored follower map into the neighbours at each block end.
TALVOR_JSON_FIELDS(ablaufObjekt, TALVOR_FIELD(ID, "id"), TALVOR_FIELD(Name, "name"),
                   TALVOR_FIELD(Lagen, "lagen", json::kOmitEmpty),
                   TALVOR_FIELD(Wort, "wort", json::kOmitEmpty),
                   TALVOR_FIELD(Kmh, "kmh", json::kOmitEmpty),
                   TALVOR_FIELD(Zu, "zu", json::kOmitEmpty));
TALVOR_JSON_FIELDS(ablaufBlockBild, TALVOR_FIELD(Laenge, "laenge"),
                   TALVOR_FIELD(Ende0, "ende0", json::kOmitEmpty),
                   TALVOR_FIELD(Ende1, "ende1", json::kOmitEmpty));

namespace {

// Lowers rune by rune instead of byte by byte, so a multi-byte letter such as Ü is handled as one
// unit.
std::string kleinText(std::string_view s) {
  std::string aus;
  while (!s.empty()) {
    const base::DecodedRune r = base::decodeRune(s);
    s.remove_prefix(r.size);
    base::appendRune(aus, base::kleinRune(r.rune));
  }
  return aus;
}

}  // namespace

// Returns a reference to one of its arguments, so both must outlive the result. The name is
// trimmed only for the test: " A " comes back with its blanks, "  " gives way to sonst.
const std::string& nameOder(const std::string& name, const std::string& sonst) {
  return base::trimSpace(name).empty() ? sonst : name;
}

// Compares digit runs by value and the rest without regard to case. "Gleis 2" comes before "Gleis
// 10": the text is equal up to the digits, then a run of one digit meets a run of two.
bool natKleiner(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const base::DecodedRune x = base::decodeRune(a), y = base::decodeRune(b);
    if (base::istZiffer(x.rune) && base::istZiffer(y.rune)) {
      // Takes the whole digit run off the front of its argument and returns it without leading
      // zeros: "007" gives "7", "000" gives an empty view.
      auto lauf = [](std::string_view& s) {
        size_t n = 0;
        while (n < s.size()) {
          const base::DecodedRune r = base::decodeRune(s.substr(n));
          if (!base::istZiffer(r.rune)) break;
          n += r.size;
        }
        std::string_view z = s.substr(0, n);
        s.remove_prefix(n);
        while (!z.empty() && z.front() == '0') z.remove_prefix(1);
        return z;
      };
      const std::string_view za = lauf(a), zb = lauf(b);
      // Without leading zeros the longer run is the larger number, and at equal length text order
      // is number order. Nothing is converted, so long runs cannot overflow.
      if (za.size() != zb.size()) return za.size() < zb.size();
      if (za != zb) return za < zb;
      // Equal values, such as "07" and "7", decide nothing; both runs are already consumed and the
      // comparison goes on behind them.
      continue;
    }
    const char32_t ka = base::kleinRune(x.rune), kb = base::kleinRune(y.rune);
    if (ka != kb) return ka < kb;
    a.remove_prefix(x.size);
    b.remove_prefix(y.size);
  }
  // At least one side is used up here, and the one with less left comes first: "Gleis" before
  // "Gleis 1". Equal names give false, as a strict sort order requires.
  return base::runeCount(a) < base::runeCount(b);
}

// Stable, so entries whose names compare equal, such as "B 1" and "b 01", stay in the order they
// were collected.
void natSortieren(std::vector<ablaufObjekt>& liste) {
  std::stable_sort(liste.begin(), liste.end(), [](const ablaufObjekt& x, const ablaufObjekt& y) {
    return natKleiner(x.Name, y.Name);
  });
}

// Translates each element of a comma list from category name to key and keeps an optional prefix
// before the colon. With key "gz" for the name "Güterzug", "x:Güterzug,gz" becomes "x:gz,gz": the
// first is found by name, the second is already a key.
std::string gattungsListeAufSchluessel(std::string_view wert, const std::set<std::string>& keys,
                                       const std::map<std::string, std::string>& keyByName) {
  std::string aus;
  size_t start = 0;
  while (true) {
    const size_t komma = wert.find(',', start);
    const std::string_view roh =
        wert.substr(start, komma == std::string_view::npos ? komma : komma - start);
    // The untrimmed element is the default, so whatever is not translated keeps its blanks and
    // spelling.
    std::string element(roh);
    const std::string_view t = base::trimSpace(roh);
    if (!t.empty()) {
      const size_t p = t.find(':');
      const std::string_view vorsatz = p == std::string_view::npos ? "" : t.substr(0, p);
      const std::string_view rest = p == std::string_view::npos ? t : t.substr(p + 1);
      const std::string klein = kleinText(rest);
      // A key takes precedence: a word that is one category's key stays, even if another category
      // bears it as a name.
      if (!keys.contains(klein))
        if (auto it = keyByName.find(klein); it != keyByName.end())
          element = vorsatz.empty() ? it->second : std::string(vorsatz) + ":" + it->second;
    }
    // Every element but the first starts behind a comma, so start is above 0 there. Empty elements
    // keep their commas: "a,,b" comes out as "a,,b".
    if (start > 0) aus += ',';
    aus += element;
    if (komma == std::string_view::npos) break;
    start = komma + 1;
  }
  return aus;
}

// Works on a copy; the plans passed in stay as they are.
std::vector<ablauf::Plan> Ablauf::ablaufGattungenAufSchluessel(
    const std::vector<ablauf::Plan>& plaene) {
  std::set<std::string> keys;
  std::map<std::string, std::string> keyByName;
  {
    base::ReadOnlyLock lock(s_.mu);
    for (const project::Gattung& g : s_.project.Gattungen) {
      const std::string_view k = base::trimSpace(g.Key);
      if (k.empty()) continue;
      // Lookups are in lower case, while the value stored below is the key in its own spelling. If
      // two categories share a name, the later one wins.
      keys.insert(kleinText(k));
      if (std::string_view n = base::trimSpace(g.Name); !n.empty())
        keyByName.insert_or_assign(kleinText(n), std::string(k));
    }
  }
  if (keyByName.empty()) return plaene;
  std::vector<ablauf::Plan> aus = plaene;
  for (ablauf::Plan& p : aus)
    for (ablauf::Baustein& b : p.Bausteine) {
      auto it = b.Werte.find("gattung");
      if (it == b.Werte.end() || base::trimSpace(it->second).empty()) continue;
      std::string neu = gattungsListeAufSchluessel(it->second, keys, keyByName);
      if (neu != it->second) it->second = std::move(neu);
    }
  return aus;
}

// The blocks come from the JSON model of the track plan, so every step checks the type. A missing
// "blocks" yields an empty list, and entries without a usable string id are skipped.
ablaufObjektListe Ablauf::ablaufBloecke() {
  ablaufObjektListe aus;
  {
    base::ReadOnlyLock lock(s_.mu);
    const json::Value* bloecke =
        s_.project.TrackPlan.Model.isObject() ? s_.project.TrackPlan.Model.find("blocks") : nullptr;
    if (bloecke && bloecke->isArray())
      for (const json::Value& b : bloecke->asArray()) {
        if (!b.isObject()) continue;
        const json::Value* id = b.find("id");
        if (!id || !id->isString() || base::trimSpace(id->asString()).empty()) continue;
        const json::Value* name = b.find("name");
        const std::string& n =
            name && name->isString() ? nameOder(name->asString(), id->asString()) : id->asString();
        aus.push_back({.ID = "block:" + id->asString(), .Name = n});
      }
  }
  natSortieren(aus);
  return aus;
}

ablaufObjektListe Ablauf::ablaufLoks() {
  ablaufObjektListe aus;
  {
    base::ReadOnlyLock lock(s_.mu);
    for (const project::Loco& l : s_.project.Locos)
      if (!base::trimSpace(l.ID).empty())
        aus.push_back({.ID = "lok:" + l.ID, .Name = nameOder(l.Name, l.ID)});
  }
  natSortieren(aus);
  return aus;
}

// Copies the states under the lock and builds the names afterwards, so the loop over modules and
// channels does not hold up others.
ablaufObjektListe Ablauf::ablaufMelder() {
  std::vector<FeedbackState> staende;
  std::map<std::string, bool> z21;
  {
    base::ReadOnlyLock lock(s_.mu);
    // The exemption from the static lock check is confined to this lambda; s_.mu is held by the
    // line above.
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      for (const auto& [id, st] : s_.melder().feedbackByItf) staende.push_back(st);
    }();
    z21 = melderZ21Projekt(&s_.project);
  }
  ablaufObjektListe aus;
  for (const FeedbackState& st : staende)
    for (const FeedbackModule& m : st.Modules)
      for (int64_t c = 1; c <= m.Channels; ++c) {
        // Module 3, channel 2 gives "3.2". This form always goes into the id, whatever address is
        // shown.
        const std::string adresse = base::sprintf("%d.%d", m.Addr, c);
        const std::string zeige = melderZeigeAm(z21, st.InterfaceID, adresse);
        std::string name = zeige;
        // The module name is put in front only when the shown address is the plain one. Module 3
        // "Bahnhof" with channel 2 "Gleis 1" then reads "Bahnhof 3.2 · Gleis 1".
        if (std::string_view n = base::trimSpace(m.Name); !n.empty() && zeige == adresse)
          name = std::string(n) + " " + zeige;
        // Channels count from 1 and the name list may be shorter than the channel count, hence the
        // bound before indexing c - 1.
        if (static_cast<size_t>(c) <= m.ChannelNames.size())
          if (std::string_view k = base::trimSpace(m.ChannelNames[static_cast<size_t>(c - 1)]);
              !k.empty())
            name += " · " + std::string(k);
        aus.push_back({.ID = "melder:" + st.InterfaceID + ":" + adresse, .Name = std::move(name)});
      }
  natSortieren(aus);
  return aus;
}

ablaufObjektListe Ablauf::ablaufFunktionen() {
  std::vector<project::Loco> loks;
  {
    base::ReadOnlyLock lock(s_.mu);
    loks = s_.project.Locos;
  }
  std::map<std::string, int64_t> namen, symbole;
  for (const project::Loco& l : loks) {
    // Sets per locomotive, so the totals count locomotives: one with two functions named "Licht"
    // adds 1, not 2.
    std::set<std::string> n, i;
    for (const project::LocoFunction& f : l.Functions) {
      if (std::string_view t = base::trimSpace(f.Name); !t.empty() && n.emplace(t).second)
        ++namen[std::string(t)];
      if (std::string_view t = base::trimSpace(f.Icon); !t.empty() && i.emplace(t).second)
        ++symbole[std::string(t)];
    }
  }
  auto zahl = [](int64_t n) { return n == 1 ? std::string("1 Lok") : base::sprintf("%d Loks", n); };
  ablaufObjektListe aus;
  for (const auto& [name, n] : namen)
    aus.push_back({.ID = "name:" + name, .Name = name + " — " + zahl(n)});
  for (const auto& [icon, n] : symbole)
    aus.push_back({.ID = "icon:" + icon, .Name = "Symbol " + icon + " — " + zahl(n)});
  // Sorted before the fixed numbers are added, which keeps F0 to F28 at the end in numeric order.
  natSortieren(aus);
  for (int64_t f = 0; f <= 28; ++f)
    aus.push_back({.ID = base::sprintf("F%d", f), .Name = base::sprintf("F%d (feste Nummer)", f)});
  return aus;
}

ablaufObjektListe Ablauf::zugEintraege() {
  ablaufObjektListe aus;
  {
    base::ReadOnlyLock lock(s_.mu);
    for (const project::Train& z : s_.project.Trains)
      if (!base::trimSpace(z.ID).empty())
        aus.push_back({.ID = "zug:" + z.ID, .Name = nameOder(z.Name, z.ID)});
  }
  natSortieren(aus);
  return aus;
}

// Trains first, then locomotives, each part sorted on its own. The prefix "Lok " tells a
// locomotive from a train of the same name; sorting again would mix the two.
ablaufObjektListe Ablauf::ablaufHerkuenfte() {
  ablaufObjektListe aus = zugEintraege();
  for (ablaufObjekt& l : ablaufLoks()) {
    l.Name = "Lok " + l.Name;
    aus.push_back(std::move(l));
  }
  return aus;
}

ablaufObjektListe Ablauf::ablaufZuege() { return zugEintraege(); }

ablaufObjektListe Ablauf::ablaufGattungen() {
  ablaufObjektListe aus;
  {
    base::ReadOnlyLock lock(s_.mu);
    std::set<std::string, std::less<>> gesehen;
    for (const project::Gattung& g : s_.project.Gattungen) {
      const std::string_view k = base::trimSpace(g.Key), n = base::trimSpace(g.Name);
      // A category without a key is identified by its name. The first entry with a given id is
      // kept and later ones are dropped.
      const std::string_view id = k.empty() ? n : k;
      if (id.empty() || !gesehen.emplace(id).second) continue;
      aus.push_back({.ID = std::string(id), .Name = std::string(n.empty() ? id : n)});
    }
  }
  natSortieren(aus);
  return aus;
}

// Every key is present in the result: a neighbour slot nobody has filled gives an empty list. Each
// builder locks separately, so the lists may stem from different moments.
std::map<std::string, ablaufObjektListe> Ablauf::ablaufObjekte() {
  auto neutral = [](const base::Slot<ablaufObjektListe()>& s) {
    return s ? s() : ablaufObjektListe{};
  };
  std::map<std::string, ablaufObjektListe> aus;
  aus["block"] = ablaufBloecke();
  aus["lok"] = ablaufLoks();
  aus["melder"] = ablaufMelder();
  aus["funktion"] = ablaufFunktionen();
  aus["herkunft"] = ablaufHerkuenfte();
  aus["zug"] = ablaufZuege();
  aus["gattung"] = ablaufGattungen();
  aus["weiche"] = neutral(nachbarn.ablaufWeichen);
  aus["tempo"] = neutral(nachbarn.ablaufTempoListe);
  aus["zentrale"] = neutral(nachbarn.ablaufZentralen);
  aus["pravikknoten"] = neutral(nachbarn.ablaufPravikKnoten);
  aus["entkuppler"] = neutral(nachbarn.ablaufEntkuppler);
  aus["bahnhof"] = neutral(nachbarn.ablaufBahnhoefe);
  aus["fahrziel"] = neutral(nachbarn.ablaufFahrziele);
  return aus;
}

std::map<std::string, ablaufBlockBild> Ablauf::ablaufBlockBilder() {
  follower::FollowerTopo karte;
  {
    base::ReadOnlyLock lock(s_.mu);
    // A read error may leave the map partly filled, so it is reset and the result is empty.
    if (!s_.project.ReadSection("followerTopo/v1", karte)) karte = {};
  }
  std::map<std::string, ablaufBlockBild> aus;
  std::map<std::string, std::string> namen;
  // All names are gathered first, because a block can lead to one that stands later in the list.
  for (const follower::FollowerBlock& b : karte.Blocks)
    namen.insert_or_assign(b.ID, nameOder(b.Name, b.ID));
  for (const follower::FollowerBlock& b : karte.Blocks) {
    ablaufBlockBild bild;
    bild.Laenge = b.CmLen;
    // Looks at two ends at most; with fewer, the remaining list stays empty.
    for (size_t ende = 0; ende < 2 && ende < b.Ends.size(); ++ende) {
      json::List<ablaufObjekt>& liste = ende == 0 ? bild.Ende0 : bild.Ende1;
      // A new set for each end: several hops to one block appear once there, yet the same block
      // may stand at both ends.
      std::set<std::string> gesehen;
      for (const follower::FollowerHop& h : b.Ends[ende]) {
        const std::string ziel(base::trimSpace(h.Block));
        if (ziel.empty() || !gesehen.insert(ziel).second) continue;
        auto n = namen.find(ziel);
        // A neighbour that is not in the map is still listed, under its id.
        liste.push_back({.ID = "block:" + ziel, .Name = n == namen.end() ? ziel : n->second});
      }
    }
    aus.insert_or_assign("block:" + b.ID, std::move(bild));
  }
  return aus;
}

}  // namespace talvor::server
