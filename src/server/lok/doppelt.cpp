// Duplicate locomotive addresses and RailCom numbers.
#include "server/lok/doppelt.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "project/fahrzeug.h"
#include "server/logbuch/logbuch.h"
#include "server/lok/lok.h"
#include "server/planpruefung/pruefung.h"
#include "server/server.h"
#include "traktion/mitglieder.h"

namespace talvor::server {

namespace {

// Finds wire addresses shared by several placed trains and RailCom numbers shared by several
// carriers, and turns them into plan findings and logbook entries. lokAdressGruppen builds the
// address groups that pruefLokAdressen and lokAdressenDoppeltMelden consume; rcDoppelte builds the
// messages for rcAdressenDoppeltMelden. Both reporters compare the current keys with a memory
// under the central lock, log what is new and drop what has gone. They must be entered without
// that lock, since they take it themselves and so does logbuchAppendServer.
bool hat(const std::vector<std::string>& l, std::string_view w) {
  return std::find(l.begin(), l.end(), w) != l.end();
}

// „a“, „b“
std::string zitiert(const std::vector<std::string>& namen) {
  return "„" + base::join(namen, "“, „") + "“";
}

}  // namespace

std::string lokAdressGruppe::liste() const {
  std::vector<std::string> t;
  for (const lokAdressEintrag& e : eintraege) t.push_back(base::sprintf("„%s“ (%s)", e.lok, e.zug));
  return base::join(t, ", ");
}

// Sorted, so the order of trains in the project does not matter: key K with t2/l5 and t1/l3 gives
// "K#t1/l3|t2/l5". A train or loco joining or leaving changes the result and thus counts as a new
// duplicate.
std::string lokAdressGruppe::merkSchluessel() const {
  std::vector<std::string> t;
  for (const lokAdressEintrag& e : eintraege) t.push_back(e.zugID + "/" + e.lokID);
  std::sort(t.begin(), t.end());
  return key + "#" + base::join(t, "|");
}

// Disabled interfaces are passed over in both rounds; the result is empty when no enabled one can
// drive.
std::string lokStandardZentrale(const project::File& p) {
  for (const project::Interface& i : p.Interfaces)
    if (i.Enabled && hat(i.Capabilities, "drive") && hat(i.StandardFor, "drive")) return i.ID;
  for (const project::Interface& i : p.Interfaces)
    if (i.Enabled && hat(i.Capabilities, "drive")) return i.ID;
  return "";
}

std::vector<lokAdressGruppe> lokAdressGruppen(const project::File* p) {
  if (p == nullptr) return {};
  const std::string standard = lokStandardZentrale(*p);
  std::vector<lokAdressGruppe> gruppen;
  // Holds indexes into `gruppen`, not pointers, because the vector moves its elements as it grows.
  std::map<std::string, size_t> nachKey;
  for (const project::Train& zug : p->Trains) {
    if (!zug.Placement || zug.Placement->BlockID.empty()) continue;
    std::string zugName(base::trimSpace(zug.Name));
    if (zugName.empty()) zugName = "Zug ohne Namen";
    // Keys already seen in this train: two locos of one consist on the same address count once, so
    // a group's size is its number of trains.
    std::set<std::string> schon;
    for (const traktion::traktionMitglied& m : traktion::traktionLoks(p, &zug, standard).loks) {
      if (m.addr <= 0 || !schon.insert(m.key).second) continue;
      // The index offered is the one the new group gets below: the first key finds `gruppen`
      // empty, is stored with 0 and its group is pushed to position 0. A known key keeps its old
      // index.
      auto [it, neu] = nachKey.emplace(m.key, gruppen.size());
      if (neu) {
        lokAdressGruppe g;
        g.key = m.key;
        std::string_view itf = traktion::traktionZentraleVon(m.key);
        if (!itf.empty()) g.zentrale = " an " + traktionZentraleNameIn(*p, itf, standard);
        g.proto = traktion::traktionProto(m.proto);
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        std::transform(g.proto.begin(), g.proto.end(), g.proto.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        g.addr = m.addr;
        gruppen.push_back(std::move(g));
      }
      gruppen[it->second].eintraege.push_back({zug.ID, zugName, m.locoID, m.name});
    }
  }
  // Must wait until all trains are read, as a group starts with one entry; erasing also shifts
  // positions, so `nachKey` is not valid after this.
  std::erase_if(gruppen, [](const lokAdressGruppe& g) { return g.eintraege.size() < 2; });
  return gruppen;
}

// One finding per group. It points at the group's first train, while the text lists them all.
void pruefLokAdressen(befundListe& b, const project::File* p) {
  for (const lokAdressGruppe& g : lokAdressGruppen(p))
    b.push_back(
        {"lok-adresse-doppelt", 3,
         base::sprintf("Lokadresse %d (%s)%s in %d aufgestellten Zügen: %s", g.addr, g.proto,
                       g.zentrale, static_cast<int64_t>(g.eintraege.size()), g.liste()),
         "Diese Decoder hören auf dieselben Befehle — der Sirdal kann die Züge nicht "
         "getrennt fahren, und RailCom kann sie nicht unterscheiden. Jeder Lok eine eigene "
         "Adresse geben, in Dravo-Talvor und im Decoder.",
         "zug", g.eintraege.front().zugID});
}

std::vector<rcDoppelMeldung> rcDoppelte(const std::vector<project::Loco>& locos,
                                        const std::vector<project::Train>& trains) {
  const std::map<int64_t, std::set<std::string>> traeger = project::RcTraeger(locos, trains);
  // Used below just to ask whether a loco is in some train; which train wins for a loco listed
  // twice has no effect.
  std::map<std::string, std::string> zugDerLok;
  for (const project::Train& t : trains)
    for (const project::TrainVehicle& v : t.Locos) zugDerLok[v.ID] = t.ID;
  // `ids` holds every loco with the number and feeds the memory key; the names are split into
  // those in a train (`namen`) and those in none (`lose`).
  struct gruppe {
    std::vector<std::string> ids, namen, lose;
  };
  std::map<int64_t, gruppe> gruppen;
  for (const project::Loco& l : locos) {
    // A loco with RailCom "off" is treated like one without a number, so it neither forms a group
    // nor appears in a message.
    const int64_t n = l.RailCom == "off" ? 0 : project::RcAdresse(l);
    if (n <= 0) continue;
    auto t = traeger.find(n);
    // Several locos alone are not enough: the number needs at least two different carriers in the
    // result of RcTraeger.
    if (t == traeger.end() || t->second.size() < 2) continue;
    std::string name(base::trimSpace(l.Name));
    if (name.empty()) name = base::sprintf("Lok ohne Namen (Adresse %d)", l.Address);
    gruppe& g = gruppen[n];
    g.ids.push_back(l.ID);
    (zugDerLok.contains(l.ID) ? g.namen : g.lose).push_back(std::move(name));
  }
  std::vector<rcDoppelMeldung> out;
  for (auto& [n, g] : gruppen) {
    // A number borne just by locos outside all trains gives no message.
    if (g.namen.empty()) continue;
    // Sorting makes key and text independent of the list order; locos b and a on number 12 give
    // the key "12:a|b" either way.
    std::sort(g.ids.begin(), g.ids.end());
    std::sort(g.namen.begin(), g.namen.end());
    std::sort(g.lose.begin(), g.lose.end());
    const std::set<std::string>& zuege = traeger.at(n);
    // Counts the carriers with a non-empty train ID; two or more choose the severity 2 message,
    // fewer the milder one.
    const auto mitZug =
        std::count_if(zuege.begin(), zuege.end(), [](const std::string& z) { return !z.empty(); });
    rcDoppelMeldung m{base::sprintf("%d:%s", n, base::join(g.ids, "|")), 2, ""};
    if (mitZug >= 2) {
      m.text = base::sprintf(
          "RailCom-Nummer %d doppelt: %s — eine Lesung mit dieser Nummer wird %s zugeordnet (kein "
          "Aufsetzen, kein Selbstzeuge; der RC-Wächter erkennt sie im eigenen Fahrweg nicht als "
          "Hindernis). Adresse oder Senderadresse ändern, oder die Lok auf „kein RailCom aktiv“ "
          "stellen.",
          n, zitiert(g.namen), g.namen.size() < 3 ? "keiner von beiden" : "keiner von ihnen");
    } else {
      m.sev = 1;
      m.text = base::sprintf(
          "RailCom-Nummer %d trägt neben %s auch %s — in keinem Zug. Lesungen gehen an den Zug; "
          "steht eine dieser Loks wirklich auf der Anlage, Adresse ändern oder aufräumen "
          "(Karteileichen aus Scan oder Lesung?).",
          n, zitiert(g.namen), zitiert(g.lose));
    }
    out.push_back(std::move(m));
  }
  return out;
}

void Lok::lokAdressenDoppeltMelden() {
  std::vector<lokAdressGruppe> neu;
  {
    // Groups are read and the memory updated under one lock, but the entries are written after its
    // release, because logbuchAppendServer takes the same lock.
    base::MutexLock lock(s_.mu);
    std::set<std::string> aktuell;
    for (lokAdressGruppe& g : lokAdressGruppen(&s_.project)) {
      std::string k = g.merkSchluessel();
      aktuell.insert(k);
      if (lokDoppelGemeldet.emplace(k, true).second) neu.push_back(std::move(g));
    }
    // Forgetting keys that are gone lets a returning duplicate be reported again. If a third train
    // joins A and B, the key of the pair is dropped here, and the pair is logged anew once the
    // third leaves.
    std::erase_if(lokDoppelGemeldet, [&](const auto& e) { return !aktuell.contains(e.first); });
  }
  for (const lokAdressGruppe& g : neu)
    s_.logbuch().logbuchAppendServer(
        "lok", "Loks",
        base::sprintf(
            "Lokadresse %d (%s)%s in mehreren aufgestellten Zügen: %s — diese Decoder "
            "hören auf dieselben Befehle, der Sirdal kann die Züge nicht getrennt "
            "fahren. Jeder Lok eine eigene Adresse geben, in Dravo-Talvor und im Decoder.",
            g.addr, g.proto, g.zentrale, g.liste()),
        2);
}

// Works on the lists handed in and touches the project not at all, so the caller must not hold the
// central lock. It is taken briefly per message and released before the append, which needs it
// too.
void Lok::rcAdressenDoppeltMelden(const std::vector<project::Loco>& locos,
                                  const std::vector<project::Train>& trains) {
  std::set<std::string> aktuell;
  for (const rcDoppelMeldung& m : rcDoppelte(locos, trains)) {
    aktuell.insert(m.schluessel);
    bool neu;
    {
      base::MutexLock lock(s_.mu);
      neu = rcDoppelGemeldet.emplace(m.schluessel, true).second;
    }
    if (neu) s_.logbuch().logbuchAppendServer("rc", "Loks", m.text, m.sev);
  }
  base::MutexLock lock(s_.mu);
  std::erase_if(rcDoppelGemeldet, [&](const auto& e) { return !aktuell.contains(e.first); });
}

// Copies both lists in one locked step, so they fit together, and evaluates them without holding
// the lock.
void Lok::rcDoppelMeldenAusProjekt() {
  std::vector<project::Loco> locos;
  std::vector<project::Train> trains;
  {
    base::MutexLock lock(s_.mu);
    locos = s_.project.Locos;
    trains = s_.project.Trains;
  }
  rcAdressenDoppeltMelden(locos, trains);
}

// After this the next report run logs every RailCom duplicate that still exists again.
void Lok::rcDoppelVergessenLocked() {
  s_.mu.assertHeld();
  rcDoppelGemeldet.clear();
}

}  // namespace talvor::server
