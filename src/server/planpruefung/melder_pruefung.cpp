// The sensor checks: sensors shared by blocks and turnouts, blocks without sensors or with
// section lengths that do not add up, sensors whose feedback station is off, deleted or cannot
// deliver, sensors without a station, sensors on a bus the station does not read, and pieces
// inside a block that carry a sensor of their own.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "gleisgeometrie/parameter.h"
#include "gleisgeometrie/plan.h"
#include "gleisgeometrie/spans.h"
#include "gleisgeometrie/zentralen.h"
#include "server/melder/melder.h"
#include "server/melder/zustaende.h"
#include "server/planpruefung/pruefung.h"
#include "server/planpruefung/teile.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "sirdal/drivers/setup.h"
#include "sirdal/melderadresse/melderadresse.h"

namespace talvor::server {

namespace fo = follower;
namespace gg = gleisgeometrie;
namespace ma = sirdal::melderadresse;

namespace {

std::string getrimmt(std::string_view t) { return std::string(base::trimSpace(t)); }

// Joins at most the first n entries. The limit is capped at the length of the list, so the default
// means all of them.
std::string verbinde(const std::vector<std::string>& l, std::string_view mit, size_t n = SIZE_MAX) {
  return base::join(std::vector<std::string>(l.begin(), l.begin() + std::min(n, l.size())), mit);
}

// One entry by `eins`; more by `mehrere` with their number and at most five of them, and how
// many more there are.
std::string listenSatz(const std::vector<std::string>& l, const char* eins, const char* mehrere) {
  // The two formats take different arguments: eins gets the entry alone, mehrere the number and
  // then the joined list. Seven entries show five and end in " und 2 weitere". The callers return
  // before this on an empty list.
  if (l.size() == 1) return base::sprintf(eins, l[0]);
  std::string s = base::sprintf(mehrere, static_cast<int64_t>(l.size()), verbinde(l, ", ", 5));
  if (l.size() > 5) s += base::sprintf(" und %d weitere", static_cast<int64_t>(l.size() - 5));
  return s;
}

// The pointer leads into the project's own list and is valid only as long as that list is
// unchanged; nullptr means that there is no project or no station with this id.
const project::Interface* zentraleVon(const project::File* p, const std::string& id) {
  if (p == nullptr) return nullptr;
  for (const project::Interface& i : p->Interfaces)
    if (i.ID == id) return &i;
  return nullptr;
}

// A station that is missing and one that has no display name look the same here, so the text alone
// does not say which it is.
std::string zentralenName(const project::File* p, const std::string& id) {
  const project::Interface* i = zentraleVon(p, id);
  std::string n = i ? anzeigename(*i) : "";
  return n.empty() ? "ohne Namen" : n;
}

bool hat(const std::vector<std::string>& l, std::string_view w) {
  return std::find(l.begin(), l.end(), w) != l.end();
}

constexpr const char* kHinweisZentraleAus =
    "Die Zentrale wieder einschalten oder im Block beim Melder die Rückmelde-Zentrale wählen, an "
    "der er wirklich hängt. Bis dahin fährt die Automatik weder in den Block noch hindurch — von "
    "Hand geht es weiter.";
constexpr const char* kHinweisZentraleFehlt =
    "Im Block beim Melder die Rückmelde-Zentrale neu wählen. Bis dahin fährt die Automatik weder "
    "in den Block noch hindurch — von Hand geht es weiter.";
constexpr const char* kHinweisOhneMelder =
    "Im Block beim Melder die Rückmelde-Zentrale wählen, an der er wirklich hängt. Bis dahin "
    "fährt die Automatik weder in den Block noch hindurch — von Hand geht es weiter.";
constexpr const char* kHinweisKeineZentrale =
    "Unter Geräte eine Rückmelde-Zentrale einrichten oder einschalten.";
constexpr const char* kHinweisOhneZentrale =
    "Bis dahin zählt jede Rückmelde-Zentrale, die die Adresse belegt meldet — auch eine, an der "
    "der Melder gar nicht hängt; und fällt seine eigene aus, merkt Dravo-Talvor es nicht, solange "
    "eine andere liefert. Dravo-Talvor wählt die Zentrale nie selbst: im Inspektor bei "
    "„Rückmelde-Zentrale“ die richtige wählen.";
constexpr const char* kHinweisGeloescht =
    "Bis dahin kommt von diesem Melder nichts an, und eine solche Weiche stellt die Automatik "
    "nicht um. Dravo-Talvor schiebt einen Melder nie selbst auf eine andere Zentrale — die Nummern "
    "passen dort meist nicht. Im Inspektor bei „Rückmelde-Zentrale“ die richtige wählen.";
constexpr const char* kHinweisBus =
    "Solange gilt die Stelle für den Sirdal als frei — die Automatik kann dort einen zweiten Zug "
    "hineinschicken. Im Reiter „Busse“ der Zentrale „Rückmelder mitlesen“ für diesen Bus "
    "einschalten bzw. den Bereich erweitern (gilt ab dem nächsten Online-Schalten) — oder am Block "
    "bzw. an der Weiche die Adresse eines Melders eintragen, den die Zentrale liest.";

void pruefMelderOhneZentrale(const pruefLauf& l, befundListe& b, bool mehrereAn, bool keineAn) {
  const project::File* p = l.ein.projekt;
  if (p == nullptr) return;
  // With a single feedback station there is nothing to choose between, so an unassigned sensor is
  // unambiguous. The check goes on if several are online or the project lists more than one for
  // feedback.
  if (!mehrereAn && melderZentralenAus(p).Rueckmeldung.size() <= 1) return;
  std::vector<std::string> liste;
  // The finding is created with an empty text and no target; the target is set by the first entry
  // found and the text once the list is complete.
  Befund f{"melder-ohne-zentrale", 2, "", kHinweisOhneZentrale, "", ""};
  // When no feedback station is on, pruefMelderZentrale already reports the blocks with unassigned
  // sensors, and listing them here would repeat that. Turnouts and pieces are still collected.
  if (!keineAn) {
    for (const fo::FollowerBlock& blk : l.ein.karte.Blocks) {
      bool ohne =
          std::any_of(blk.Melders.begin(), blk.Melders.end(),
                      [](const fo::FollowerMelder& m) { return !m.Addr.empty() && m.Itf.empty(); });
      // One unassigned sensor is enough, and the block is listed once however many it has.
      if (!ohne) continue;
      if (liste.empty()) f.ZielArt = "block", f.ZielID = blk.ID;
      liste.push_back(blockName(&blk));
    }
  }
  melderTeileListe teile = melderTeile(l, [](const std::string& itf) { return itf.empty(); });
  // Blocks come first in the list and also supply the target; a turnout or piece becomes the
  // target only when no block is listed.
  if (liste.empty() && !teile.eintraege.empty()) f.ZielArt = "weiche", f.ZielID = teile.erster;
  liste.insert(liste.end(), teile.eintraege.begin(), teile.eintraege.end());
  if (liste.empty()) return;
  f.Text = listenSatz(
      liste, "%s hat Melder ohne Rückmelde-Zentrale — bitte zuweisen, im Projekt gibt es mehrere",
      "%d Blöcke, Weichen und Gleisstücke haben Melder ohne Rückmelde-Zentrale — bitte "
      "zuweisen, im Projekt gibt es mehrere: %s");
  b.push_back(std::move(f));
}

// Pieces that pruefStueckMelderImBlock treats as plain track. Buffers and uncouplers count as
// well; turnouts and crossings do not, and are handled there as separate owners of a sensor.
bool gleisStueck(std::string_view art) {
  return art == "straight" || art == "curve" || art == "flex" || art == "buffer" ||
         art == "uncoupler";
}

}  // namespace

void pruefMelderDoppelt(const pruefLauf& l, befundListe& b) {
  // A sensor is one only on one station: the same address on two stations is two contacts. A
  // sensor without a station is the project's only feedback station's, where there is one.
  const std::map<std::string, bool>& zentralen = l.ein.zentralen.online;
  // Only with exactly one station online can an unassigned sensor be given to it. Otherwise such
  // sensors stay together under the empty station and are not compared with those of a named one.
  const std::string einzige = zentralen.size() == 1 ? zentralen.begin()->first : "";
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::string, std::string>>>
      orte;
  auto dazu = [&](const std::string& itf, const std::string& addr, std::string art,
                  std::string name) {
    auto& v = orte[{itf.empty() ? einzige : itf, addr}];
    std::pair<std::string, std::string> e{std::move(art), std::move(name)};
    // A turnout turns up in the hops of several blocks and from both directions. Without this test
    // it would be counted again each time and look like a double assignment.
    if (std::find(v.begin(), v.end(), e) == v.end()) v.push_back(std::move(e));
  };
  for (const fo::FollowerBlock& blk : l.ein.karte.Blocks) {
    for (const fo::FollowerMelder& m : blk.Melders)
      if (!m.Addr.empty()) dazu(m.Itf, m.Addr, "Block", blockName(&blk));
    // Turnouts and connecting pieces have no list of their own here; they are reached through the
    // hops at the block ends.
    for (const auto& ende : blk.Ends)
      for (const fo::FollowerHop& hop : ende) {
        for (const fo::FollowerVia& v : hop.Via)
          if (!v.FbAddr.empty())
            dazu(v.FbItf, v.FbAddr, "Weiche", base::trimSpace(v.Name).empty() ? v.ID : v.Name);
        for (const fo::FollowerPiece& pc : hop.Pieces)
          if (!pc.FbAddr.empty()) dazu(pc.FbItf, pc.FbAddr, "Verbindungsgleis", pc.ID);
      }
  }
  for (const auto& [wo, eintraege] : orte) {
    const std::string& addr = wo.second;
    // Blocks are counted apart from the rest, because the number of blocks decides which finding
    // applies.
    int64_t bl = 0, andere = 0;
    std::vector<std::string> teile;
    for (const auto& [art, name] : eintraege) {
      (art == "Block" ? bl : andere) += 1;
      // A block without a name is already called "Block <id>".
      teile.push_back(art == "Block" && name.starts_with("Block ") ? name : art + " " + name);
    }
    // Two or more blocks on one sensor are the graver case and take precedence; the text then also
    // lists turnouts and pieces on the same address. One block and a turnout reach the branch
    // below, as "Block A · Weiche W1". Addresses shared by turnouts and pieces alone give no
    // finding.
    if (bl > 1)
      b.push_back(
          {"melder-doppelt", 3,
           base::sprintf("Melder %s hängt an %d Blöcken: %s", addr, bl, verbinde(teile, " · ")),
           "Zwei Blöcke teilen sich nie absichtlich einen Melder. Solange sie es tun, melden "
           "beide gleichzeitig belegt: kein Haltepunkt stimmt, die Zugverfolgung springt "
           "zwischen ihnen, und eine Fahrstraße hält den falschen Abschnitt frei.",
           "", ""});
    else if (bl == 1 && andere >= 1)
      b.push_back(
          {"melder-doppelt", 3,
           base::sprintf("Melder %s ist doppelt vergeben: %s", addr, verbinde(teile, " · ")),
           "Ein Melder gehört genau einem Abschnitt. Solange er an zwei hängt, meldet der "
           "eine Abschnitt belegt, wenn der andere befahren wird — Haltepunkt, Wächter und "
           "Belegung rechnen dann gegeneinander.",
           "", ""});
  }
}

void pruefBlockMelder(const pruefLauf& l, befundListe& b) {
  for (const fo::FollowerBlock& blk : l.ein.karte.Blocks) {
    if (blk.Melders.empty()) {
      b.push_back({"block-ohne-melder", 3,
                   base::sprintf("%s hat keinen Rückmelder", blockName(&blk)),
                   "Ohne Melder weiß der Sirdal nie, ob dort ein Zug steht. Im Block-Inspektor "
                   "eine Melder-Adresse eintragen.",
                   "block", blk.ID});
      continue;
    }
    // With one sensor the whole block is its section, so there are no lengths to add up.
    if (blk.Melders.size() == 1) continue;
    std::vector<std::string> teile;
    double summe = 0;
    bool alleLang = true;
    for (const fo::FollowerMelder& m : blk.Melders) {
      // The loop collects the parts of the message along with the sum, so the text can show each
      // sensor with its length, and a missing length is visible as 0.
      teile.push_back(base::sprintf("%s=%.4g", melderZeigeAm(l.notation, m.Itf, m.Addr), m.LenCm));
      summe += m.LenCm;
      alleLang = alleLang && m.LenCm > 0;
    }
    // The division is accepted if each sensor has a length and the sum is within 1 cm of the
    // block's. Sensors of 80 and 120 cm fit a block of 200.5 cm but not one of 202 cm. If the
    // block has no length itself, there is nothing to compare with and complete lengths suffice.
    if (alleLang && !(blk.CmLen > 0 && std::abs(summe - blk.CmLen) > 1)) continue;
    b.push_back(
        {"melder-laengen", 2,
         base::sprintf("%s: %d Melder (%s), Summe %.4g cm ≠ Blocklänge %.4g cm", blockName(&blk),
                       static_cast<int64_t>(blk.Melders.size()), verbinde(teile, ", "), summe,
                       blk.CmLen),
         "Die Abschnitts-Einteilung wird nur benutzt, wenn jeder Melder eine Länge hat und "
         "die Summe zur Blocklänge passt. Sonst gilt der ganze Block als ein Stück — der Zug "
         "wird dann gröber verortet, als er könnte.",
         "block", blk.ID});
  }
}

// Collects turnouts and track pieces whose sensor station passes the filter, each as name and
// address. It serves both the check for unassigned sensors and the one for deleted stations, which
// differ only in the filter.
melderTeileListe melderTeile(const pruefLauf& l,
                             const std::function<bool(const std::string&)>& filter) {
  melderTeileListe out;
  std::set<std::string> gesehen;
  // Left empty on purpose of the call below: the address is shown without the notation of any
  // station, since the stations in question are unassigned or gone.
  const std::map<std::string, bool> ohneNotation;
  melderDerKarte(&l.ein.karte, [&](const gebundenerMelder& m) {
    // Blocks are left out because pruefMelderZentrale and pruefMelderOhneZentrale go through them
    // themselves.
    if ((m.Art != "weiche" && m.Art != "stueck") || !filter(m.Itf)) return;
    // The walk over the map can deliver the same turnout or piece several times. The address
    // enters through Schluessel, so equal keys count once, while a second address on the same
    // turnout remains an entry of its own.
    if (!gesehen.insert(m.Art + "|" + m.ID + "|" + ma::Schluessel(m.Addr)).second) return;
    std::string wer;
    if (m.Art == "weiche") {
      wer = getrimmt(m.Name);
      if (wer.empty()) wer = "#" + m.ID;
    } else {
      wer = l.stueckName(m.ID);
    }
    // The id of the first entry becomes the target of the caller's finding, so it must be set
    // before that entry is added.
    if (out.eintraege.empty()) out.erster = m.ID;
    out.eintraege.push_back(wer + " (" + melderZeigeAm(ohneNotation, "", m.Addr) + ")");
  });
  return out;
}

// Checks for each block whether the stations its sensors are assigned to can deliver. Sensors are
// grouped by station, so a block with two sensors on one dead station gets one finding, and a
// block on two dead stations gets two.
void pruefMelderZentrale(const pruefLauf& l, befundListe& b) {
  const project::File* p = l.ein.projekt;
  if (p == nullptr) return;
  const fo::melderZentralenListe& z = l.ein.zentralen;
  // The station lists of this run are copied into the type that answers why a station does not
  // deliver, so the finding rests on the same decision as ohneGrund.
  fo::melderAuskunft auskunft;
  auskunft.liste = z.online;
  auskunft.listeAus = z.aus;
  auskunft.listeOhneMelder = z.ohneMelder;
  int64_t leere = 0, mitMelder = 0;
  for (const fo::FollowerBlock& blk : l.ein.karte.Blocks) {
    // A list of pairs and not a map, so the groups appear in the order in which the block names
    // its stations.
    std::vector<std::pair<std::string, std::vector<std::string>>> gruppen;
    for (const fo::FollowerMelder& m : blk.Melders) {
      // A sensor without an address does not count, so a block that has only such sensors is not
      // among those with a sensor below.
      if (m.Addr.empty()) continue;
      auto it = std::find_if(gruppen.begin(), gruppen.end(),
                             [&](const auto& g) { return g.first == m.Itf; });
      if (it == gruppen.end()) it = gruppen.insert(gruppen.end(), {m.Itf, {}});
      std::string zeige = melderZeigeAm(l.notation, m.Itf, m.Addr);
      if (std::find(it->second.begin(), it->second.end(), zeige) == it->second.end())
        it->second.push_back(zeige);
    }
    // Counts blocks with at least one addressed sensor, assigned or not; the message about a
    // project without an active station states this number.
    if (!gruppen.empty()) ++mitMelder;
    for (const auto& [itf, adressen] : gruppen) {
      // Unassigned sensors have no station to ask about. They are only counted, at most once per
      // block, and dealt with after the loop.
      if (itf.empty()) {
        ++leere;
        continue;
      }
      const std::string name = zentralenName(p, itf);
      const std::string liste = verbinde(adressen, ", ");
      const std::string bn = blockName(&blk);
      // Three reasons lead to a finding, each with its own kind and hint: the station is off, it
      // is gone from the project, or it cannot deliver sensors. Any other answer means there is
      // nothing to report here.
      switch (auskunft.ohneGrund(itf).art) {
        case fo::auskunftArt::aus:
          b.push_back(
              {"melder-zentrale-aus", 3,
               base::sprintf("%s ist für die Automatik gesperrt, solange die Zentrale „%s“ "
                             "ausgeschaltet ist: sie ist die Rückmelde-Zentrale für Melder %s",
                             bn, name, liste),
               kHinweisZentraleAus, "block", blk.ID});
          break;
        case fo::auskunftArt::weg:
          b.push_back(
              {"melder-zentrale-fehlt", 3,
               base::sprintf("%s ist für die Automatik gesperrt: die Rückmelde-Zentrale, die "
                             "für Melder %s eingetragen ist, gibt es im Projekt nicht mehr",
                             bn, liste),
               kHinweisZentraleFehlt, "block", blk.ID});
          break;
        case fo::auskunftArt::keineMelder:
          b.push_back(
              {"melder-zentrale-ohne-melder", 3,
               base::sprintf("%s ist für die Automatik gesperrt: die Rückmelde-Zentrale für "
                             "Melder %s ist „%s“, und die kann keine Melder liefern",
                             bn, liste, name),
               kHinweisOhneMelder, "block", blk.ID});
          break;
        default:
          break;
      }
    }
  }
  // A project without any station entered is not meant by this; at least one must exist while none
  // is online for feedback.
  const bool keineAn = z.online.empty() && !p->Interfaces.empty();
  // Needs at least one block with an unassigned sensor. Blocks whose sensors name a station have
  // been judged one by one above.
  if (keineAn && leere > 0)
    b.push_back({"melder-keine-zentrale", 3,
                 base::sprintf(mitMelder == 1
                                   ? "Im Projekt ist keine Rückmelde-Zentrale eingeschaltet — die "
                                     "Automatik fährt in keinen Block mit Melder (%d Block)"
                                   : "Im Projekt ist keine Rückmelde-Zentrale eingeschaltet — die "
                                     "Automatik fährt in keinen Block mit Melder (%d Blöcke)",
                               mitMelder),
                 kHinweisKeineZentrale, "", ""});
  // Runs last and is told whether no station is on, so that it does not list the same blocks a
  // second time.
  pruefMelderOhneZentrale(l, b, z.online.size() > 1, keineAn);
}

void pruefMelderZentraleGeloescht(const pruefLauf& l, befundListe& b) {
  const project::File* p = l.ein.projekt;
  if (p == nullptr || l.ein.karte.Blocks.empty()) return;
  const gg::MelderZentralen z = melderZentralenAus(p);
  // An empty station means unassigned and belongs to pruefMelderOhneZentrale; only a station that
  // is named but not present counts as deleted. Blocks with such a sensor are reported by
  // pruefMelderZentrale.
  melderTeileListe t = melderTeile(
      l, [&](const std::string& itf) { return !itf.empty() && !z.Vorhanden.contains(itf); });
  if (t.eintraege.empty()) return;
  const std::string text = listenSatz(
      t.eintraege,
      "%s: die Rückmelde-Zentrale, die für den Melder eingetragen ist, gibt es im Projekt nicht "
      "mehr — bitte neu zuweisen",
      "%d Weichen und Gleisstücke tragen eine Rückmelde-Zentrale, die es im Projekt nicht mehr "
      "gibt — bitte neu zuweisen: %s");
  b.push_back({"melder-zentrale-geloescht", 3, text, kHinweisGeloescht, "weiche", t.erster});
}

// Builds the table that pruefLauf::stueckName caches. The numeric ids become text without
// decimals, 17.0 as "17", and a lookup must use the same form.
std::map<std::string, std::string> melderBusStueckNamen(const gg::Plan& plan) {
  std::map<std::string, std::string> out;
  for (const gg::Instanz& i : plan.Instanzen) {
    std::string id = base::sprintf("%.0f", i.ID);
    // A crossing without a name gets its own wording here instead of what teilName would give. If
    // an id occurs twice, emplace keeps the first name.
    if (i.Art == "crossing" && base::trimSpace(i.Name).empty())
      out.emplace(id, "Kreuzung #" + id);
    else
      out.emplace(id, teilName(i));
  }
  return out;
}

void pruefMelderBus(const pruefLauf& l, befundListe& b) {
  const project::File* p = l.ein.projekt;
  if (p == nullptr || l.ein.karte.Blocks.empty()) return;
  // Finds the station an unassigned sensor would belong to. Enabled stations count if they list
  // feedback or no capabilities at all.
  std::string standard;
  int64_t kandidaten = 0;
  for (const project::Interface& i : p->Interfaces)
    if (i.Enabled && (i.Capabilities.empty() || hat(i.Capabilities, "feedback"))) {
      ++kandidaten;
      standard = i.ID;
    }
  // With two or more candidates the choice would be a guess, so the default is dropped and
  // unassigned sensors are passed over below.
  if (kandidaten != 1) standard.clear();
  std::set<std::string> gesehen;
  melderDerKarte(&l.ein.karte, [&](const gebundenerMelder& m) {
    // End-position contacts do not report occupancy, and the texts here are all about a place that
    // never counts as occupied.
    if (m.Art == "endlage") return;
    const std::string itf = m.Itf.empty() ? standard : m.Itf;
    const project::Interface* zentrale = zentraleVon(p, itf);
    // A sensor whose station is not in the project is reported by the checks for missing stations,
    // and without a station there is no bus to ask about.
    if (zentrale == nullptr) return;
    // An address that cannot be read as module and contact cannot be placed on a bus, so nothing
    // is claimed about it.
    std::optional<ma::Adresse> a = ma::Lies(m.Addr);
    if (!a) return;
    // The same turnout or piece comes up once per hop that touches it. The key uses the parsed
    // module and contact and the resolved station, so different spellings of one sensor give one
    // finding.
    if (!gesehen.insert(base::sprintf("%s|%s|%s|%d.%d", m.Art, m.ID, itf, a->Modul, a->Kontakt))
             .second)
      return;
    std::optional<sirdal::driver::MelderBusInfo> bus =
        sirdal::drivers::MelderBus(a->Modul, a->Kontakt, deviceFromInterface(*zentrale));
    // No answer means that nothing is known about a bus for this sensor, and a bus that is read is
    // in order; neither gives a finding.
    if (!bus || bus->Gelesen) return;
    const std::string melder = melderZeigeAm(l.notation, itf, m.Addr);
    const std::string name = zentralenName(p, itf);
    // Separates the two reasons for silence: the bus is switched off, or it is on and the sensor
    // lies outside the range read. Only in the second case does the text quote the range from Von
    // to Bis.
    const bool aus = !bus->An;
    std::string text;
    if (m.Art == "block") {
      text = aus ? base::sprintf(
                       "%s meldet am Melder %s nie belegt: er hängt am %s der Zentrale "
                       "„%s“, und dieser Bus ist ausgeschaltet",
                       blockName(m.Block), melder, bus->Bus, name)
                 : base::sprintf(
                       "%s meldet am Melder %s nie belegt: er liegt außerhalb des "
                       "Bereichs %d–%d, den die Zentrale „%s“ am %s liest",
                       blockName(m.Block), melder, bus->Von, bus->Bis, name, bus->Bus);
    } else {
      std::string wer;
      if (m.Art == "weiche") {
        wer = getrimmt(m.Name);
        if (wer.empty()) wer = m.ID;
        // The warning that the turnout could be switched under a train is added only for turnouts
        // that can be switched at all.
        wer = std::string("Weiche „") + wer + "“ gilt nie als belegt" +
              (m.NichtStellbar ? "" : ", die Automatik kann sie auch unter einem Zug umstellen");
      } else {
        wer = l.stueckName(m.ID) + " gilt nie als belegt";
      }
      text = aus ? base::sprintf(
                       "%s: Melder %s hängt am %s der Zentrale „%s“, und dieser Bus ist "
                       "ausgeschaltet",
                       wer, melder, bus->Bus, name)
                 : base::sprintf(
                       "%s: Melder %s liegt außerhalb des Bereichs %d–%d, den die "
                       "Zentrale „%s“ am %s liest",
                       wer, melder, bus->Von, bus->Bis, name, bus->Bus);
    }
    const bool block = m.Art == "block";
    // Track pieces use the target kind "weiche" as well, with their own id; a block finding takes
    // the id of the block the sensor belongs to.
    b.push_back({"melder-bus-aus", 3, text, kHinweisBus, block ? "block" : "weiche",
                 block && m.Block ? m.Block->ID : m.ID});
  });
}

// Looks at track pieces inside a block that carry a sensor address of their own and sorts each
// into one of three cases: it repeats a sensor of the block, it belongs to something else, or
// nothing else uses it.
void pruefStueckMelderImBlock(befundListe& b, const project::File* p, const gg::Plan* planZeiger) {
  if (p == nullptr || planZeiger == nullptr) return;
  const gg::Plan& plan = *planZeiger;
  if (plan.Instanzen.empty() || plan.Bloecke.empty()) return;
  const gg::MelderZentralen z = melderZentralenAus(p);
  const std::map<std::string, bool> notation = melderZ21Projekt(p);
  // One line store serves all blocks, as it is built for the whole plan.
  gg::linienSpeicher ls(plan);
  // Runs parallel to plan.Bloecke: stuecke[bi] holds the pieces of block bi. The loop below must
  // therefore add an entry for every block, even an empty one.
  std::vector<std::vector<double>> stuecke;
  // The pieces of all blocks together. It has to be complete before the second loop starts,
  // because that loop asks whether a piece lies in any block, including later ones.
  std::set<double> imBlock;
  for (const gg::Block& blk : plan.Bloecke) {
    // Several spans can lie on the same piece; the set keeps each piece once, so it is judged once
    // per block.
    std::set<double> ids;
    for (const gg::Spanne& s : ls.spannen(blk.Anker.PieceID, blk.Anker.Line, blk.Anker.T))
      ids.insert(s.PieceID);
    imBlock.insert(ids.begin(), ids.end());
    stuecke.emplace_back(ids.begin(), ids.end());
  }
  // Two sensors are the same if their address keys agree and their stations do not contradict each
  // other; an unknown station on either side counts as agreement.
  auto gleich = [](const std::string& a, const std::string& za, const std::string& bb,
                   const std::string& zb) {
    return ma::Schluessel(a) == ma::Schluessel(bb) && (za.empty() || zb.empty() || za == zb);
  };
  // The station is worked out once for the block and applied to all the sensors in its list.
  auto blockHat = [&](const gg::Block& blk, const std::string& addr, const std::string& zs) {
    const std::string zb = gg::WirksameZentrale(blk.Rohes, &z);
    return std::any_of(blk.Melder.begin(), blk.Melder.end(),
                       [&](const gg::Melder& m) { return gleich(addr, zs, m.Addr, zb); });
  };
  for (size_t bi = 0; bi < plan.Bloecke.size(); ++bi) {
    const gg::Block& blk = plan.Bloecke[bi];
    // A stand-alone map block with id and name filled in, needed only because blockName expects
    // that type.
    fo::FollowerBlock alsKarte{.ID = blk.ID, .Name = blk.Name};
    const std::string bn = blockName(&alsKarte);
    const std::string zBlock = gg::WirksameZentrale(blk.Rohes, &z);
    for (double id : stuecke[bi]) {
      const gg::Instanz* i = plan.nachInstanz(id);
      if (i == nullptr || !gleisStueck(i->Art)) continue;
      const std::string addr = getrimmt(gg::adrText(gg::feld(i->Rohes, "fbAddr")));
      if (addr.empty()) continue;
      const std::string zStueck = gg::WirksameZentrale(i->Rohes, &z);
      // Only the display falls back to the block's station when the piece has none; the
      // comparisons below keep the piece's own, possibly empty, station.
      const std::string zeige = melderZeigeAm(notation, zStueck.empty() ? zBlock : zStueck, addr);
      const std::string wer = teilName(*i);
      // Must come first: the searches below are for other owners, and an address the block itself
      // lists is merely redundant, whoever else has it.
      if (blockHat(blk, addr, zStueck)) {
        b.push_back({"stueck-melder-doppelt", 2,
                     base::sprintf("%s in %s trägt den Melder %s des Blocks noch einmal selbst",
                                   wer, bn, zeige),
                     "Überflüssig: der Block meldet schon über seine Melderliste, am Stück "
                     "erscheint dafür ein zweites RailCom-Schild. Im Block-Inspektor unter „Melder "
                     "an Gleisstücken“ entfernen.",
                     "block", blk.ID});
        continue;
      }
      std::optional<std::string> fremd;
      // Other blocks are searched before other pieces, so a block is named as the owner if both
      // have the address; the search ends at the first hit.
      for (size_t bj = 0; bj < plan.Bloecke.size() && !fremd; ++bj) {
        if (bj == bi || !blockHat(plan.Bloecke[bj], addr, zStueck)) continue;
        fo::FollowerBlock anderer{.ID = plan.Bloecke[bj].ID, .Name = plan.Bloecke[bj].Name};
        fremd = blockName(&anderer);
      }
      for (size_t k = 0; k < plan.Instanzen.size() && !fremd; ++k) {
        const gg::Instanz& o = plan.Instanzen[k];
        if (&o == i) continue;
        const bool gleis = gleisStueck(o.Art);
        // Track pieces that lie in some block do not count as owners, since that block's own
        // sensor list has just been searched. Turnouts and other parts do count, as does track
        // outside all blocks.
        if (gleis && imBlock.contains(o.ID)) continue;
        const std::string oa = getrimmt(gg::adrText(gg::feld(o.Rohes, "fbAddr")));
        if (oa.empty() || !gleich(addr, zStueck, oa, gg::WirksameZentrale(o.Rohes, &z))) continue;
        // Plain track is named by teilName, anything else by planInstName from its raw plan entry.
        fremd = gleis ? teilName(o) : planInstName(o.Rohes);
      }
      // Someone else's sensor weighs 3, because the piece then turns red for a train that is
      // elsewhere; an address with no other owner weighs 2, since it only has no effect on the
      // block.
      if (fremd)
        b.push_back({"stueck-melder-fremd", 3,
                     base::sprintf("%s in %s trägt einen eigenen Melder %s — das ist der Melder "
                                   "von %s",
                                   wer, bn, zeige, *fremd),
                     "Das Gleisbild färbt das Stück rot, sobald der andere Abschnitt belegt meldet "
                     "— der Block sieht dann aus wie zwei. Für den Sirdal zählt nur die "
                     "Melderliste des Blocks. Im Block-Inspektor unter „Melder an Gleisstücken“ "
                     "entfernen.",
                     "block", blk.ID});
      else
        b.push_back({"stueck-melder-lose", 2,
                     base::sprintf("%s in %s trägt einen eigenen Melder %s, den der Sirdal nicht "
                                   "auswertet",
                                   wer, bn, zeige),
                     "Im Block zählt nur die Melderliste des Blocks — das Gleisbild färbt nur das "
                     "eine Stück. Gehört der Melder zum Block: im Block-Inspektor unter "
                     "„Rückmelder“ eintragen und unter „Melder an Gleisstücken“ entfernen.",
                     "block", blk.ID});
    }
  }
}

}  // namespace talvor::server
