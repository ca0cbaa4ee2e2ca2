// The checks of blocks and of the track as laid: lengths never measured, block names given
// twice, blocks over the same track, pieces laid twice, separators that divide nothing, piece
// ends that nearly meet, and blocks a train can enter but never leave.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "fahrstrasse/anfrage.h"
#include "fahrstrasse/tor.h"
#include "gleisgeometrie/parameter.h"
#include "gleisgeometrie/spans.h"
#include "server/melder/zustaende.h"
#include "server/planpruefung/pruefung.h"
#include "server/planpruefung/teile.h"

namespace talvor::server {

namespace gg = gleisgeometrie;

// Reads the plan on first use and keeps it for the later checks of the same run. The result is
// nullptr without a project or without a track plan model, and each check that uses the plan has
// to test for that.
const gg::Plan* pruefLauf::plan() const {
  const project::File* p = ein.projekt;
  if (p == nullptr || p->TrackPlan.Model.isNull()) return nullptr;
  if (!planGelesen) planGelesen = gg::PlanLesen(p->TrackPlan.Model, gg::StandardParameter());
  // The pointer leads into the cached value inside this object, so it must not be kept longer than
  // the pruefLauf itself.
  return &*planGelesen;
}

// Looks the piece up in a name table built once per run by melderBusStueckNamen. The id must be
// written the way that table writes its keys, as a whole number without decimals.
std::string pruefLauf::stueckName(const std::string& id) const {
  if (!stueckNamenGelesen) {
    const gg::Plan* p = plan();
    // Without a plan an empty table is cached, so the lookup is not prepared again and every id
    // falls back to "Gleisstück #" with its number.
    stueckNamenGelesen = p ? melderBusStueckNamen(*p) : std::map<std::string, std::string>{};
  }
  auto it = stueckNamenGelesen->find(id);
  return it != stueckNamenGelesen->end() ? it->second : "Gleisstück #" + id;
}

namespace {

// A train may enter the block at this end: with an empty request only the one-way rule refuses.
bool darfEinfahren(const follower::FollowerBlock& b, int64_t ende) {
  return fahrstrasse::blockPassWhy(b, ende, fahrstrasse::routeRequest{}).first;
}

// A hop can name a block the index does not have; nullptr stands for that, and the callers skip
// such a hop or cut end.
const follower::FollowerBlock* imIndex(const pruefLauf& l, const std::string& id) {
  auto it = l.blockIndex.find(id);
  return it != l.blockIndex.end() ? it->second : nullptr;
}

}  // namespace

void pruefBlockLaenge(const pruefLauf& l, befundListe& b) {
  static constexpr const char* kHinweis =
      "Im Block-Inspektor je Melder die Länge seines Abschnitts eintragen oder eine Eichfahrt "
      "laufen lassen. Bis dahin raten Haltepunkt und Bremskurve.";
  for (const follower::FollowerBlock& blk : l.ein.karte.Blocks) {
    // Both sentences take the same arguments in the same order, name and then length, because one
    // sprintf call below serves either. A source other than these two yields no sentence and so no
    // finding.
    const char* satz = blk.LenSource == "std"
                           ? "%s: die Länge %.4g cm ist der Standardwert, nicht gemessen"
                       : blk.LenSource == "zeichnung"
                           ? "%s: die Länge ≈ %.4g cm ist aus der Zeichnung geschätzt, nicht gemessen"
                           : nullptr;
    if (satz == nullptr) continue;
    melden(b, "laenge-geschaetzt", 2, base::sprintf(satz, blockName(&blk), blk.CmLen), kHinweis,
           "block", blk.ID);
  }
}

void pruefBlockNamenDoppelt(const pruefLauf& l, befundListe& b) {
  std::map<std::string, std::vector<const follower::FollowerBlock*>> gruppen;
  for (const follower::FollowerBlock& blk : l.ein.karte.Blocks) {
    // Names are compared after trimming, so "Gleis 1" and "Gleis 1 " fall into one group. Blocks
    // without a name stay out, since a missing name is not a shared one.
    std::string name(base::trimSpace(blk.Name));
    if (!name.empty()) gruppen[name].push_back(&blk);
  }
  for (const auto& [name, bloecke] : gruppen) {
    if (bloecke.size() < 2) continue;
    // Each block of the group gets its own finding with its own target, so that a click leads to
    // that block; the sensor addresses tell the equal names apart.
    for (const follower::FollowerBlock* blk : bloecke) {
      std::vector<std::string> melder;
      for (const follower::FollowerMelder& m : blk->Melders) {
        std::string addr(base::trimSpace(m.Addr));
        // Sensors with a blank address are left out, so a block whose sensors all lack one is
        // described as having none.
        if (!addr.empty()) melder.push_back(melderZeigeAm(l.notation, m.Itf, addr));
      }
      std::string text =
          melder.empty()
              ? base::sprintf("Den Blocknamen „%s“ tragen %d Blöcke — dieser hat keinen Melder",
                              name, bloecke.size())
              : base::sprintf("Den Blocknamen „%s“ tragen %d Blöcke — dieser hat Melder %s", name,
                              bloecke.size(), base::join(melder, ", "));
      melden(b, "blockname-doppelt", 2, std::move(text),
             "Jede Meldung über diesen Namen ist damit mehrdeutig — im Logbuch, im Fahrplan, in der "
             "Zielauswahl. Zeile anklicken und den Block im Inspektor umbenennen.",
             "block", blk->ID);
    }
  }
}

void pruefBloeckeUeberlappend(const pruefLauf& l, befundListe& b) {
  const gg::Plan* plan = l.plan();
  if (plan == nullptr) return;
  struct eintrag {
    size_t block;
    double lo, hi;
  };
  // Spans can overlap only on the same line of the same piece, so they are collected under that
  // pair and compared within each group alone.
  std::map<std::pair<double, int64_t>, std::vector<eintrag>> nachLinie;
  // One line store for every block: a store of its own per block indexed the whole plan once
  // per block.
  gg::linienSpeicher ls(*plan);
  for (size_t i = 0; i < plan->Bloecke.size(); ++i) {
    const gg::Block& blk = plan->Bloecke[i];
    // A block whose anchor names no piece has no track to walk along and covers nothing here.
    if (blk.Anker.PieceID == 0) continue;
    for (const gg::Spanne& s : ls.spannen(blk.Anker.PieceID, blk.Anker.Line, blk.Anker.T))
      nachLinie[{s.PieceID, s.Line}].push_back({i, s.TLo, s.THi});
  }
  // Two blocks usually share more than one piece; the set reduces that to one finding per pair and
  // sorts the pairs by their position in the plan.
  std::set<std::pair<size_t, size_t>> paare;
  for (const auto& [_, e] : nachLinie)
    for (size_t i = 0; i < e.size(); ++i)
      for (size_t j = i + 1; j < e.size(); ++j) {
        // The walk along the track may bring one block to the same line more than once; that is no
        // overlap between blocks.
        if (e[i].block == e[j].block) continue;
        // The shared stretch must be at least 1e-6 long, so blocks that merely meet at a separator
        // pass. Spans 0 to 0.5 and 0.5 to 1 give a difference of 0 and are skipped; 0 to 0.6 and
        // 0.5 to 1 give 0.1 and 1, and the pair is kept.
        if (e[i].hi - e[j].lo < 1e-6 || e[j].hi - e[i].lo < 1e-6) continue;
        paare.insert(std::minmax(e[i].block, e[j].block));
      }
  // Names are put in quotation marks and ids are not, so the reader can tell which of the two is
  // shown.
  auto label = [&](size_t i) {
    const gg::Block& blk = plan->Bloecke[i];
    std::string n(base::trimSpace(blk.Name));
    return n.empty() ? blk.ID : "„" + n + "“";
  };
  for (const auto& [a, z] : paare)
    melden(b, "bloecke-ueberlappen", 3,
           base::sprintf("%s und %s laufen über dasselbe Gleis", label(a), label(z)),
           "Zwei Blöcke, deren Anker im selben Abschnitt liegen, decken dasselbe Gleis ab — "
           "Belegung, Halt und Fahrstraße wissen dann nicht, welcher gemeint ist. Einen der beiden "
           "löschen oder eine Trennstelle setzen. Häufigster Anlass: ein Übergabepunkt mit „Block "
           "läuft durch“, an dem vorher beidseits ein eigener Block lag.",
           "block", plan->Bloecke[a].ID);
}

void pruefGleisDoppelt(const pruefLauf& l, befundListe& b) {
  const gg::Plan* plan = l.plan();
  if (plan == nullptr) return;
  // The finding points at the surplus piece of the pair, the one the hint asks to delete, and not
  // at the one that stays.
  for (const gg::DoppelPaar& p : gg::DoppeltGelegte(*plan))
    melden(b, "gleis-doppelt", 3,
           base::sprintf("%s liegt deckungsgleich auf %s", teilName(p.Doppelt), teilName(p.Bleibt)),
           "Im Bild sieht es aus wie ein Gleis. Zwei Stücke zwischen denselben Enden gibt es auf "
           "der Anlage nicht. Das überzählige Stück im Bearbeiten wählen und löschen.",
           "weiche", base::sprintf("%.0f", p.Doppelt.ID));
}

// Returns the finding's sentence first and its hint second. Three reasons have wording of their
// own; any other value of Grund reaches the general sentence at the end, so a new reason still
// gives a usable text.
std::pair<std::string, std::string> trennstellenSatz(const gg::TrennstelleOhneWirkung& t) {
  const std::string teil = teilName(t.Bauteil);
  if (t.Grund == "an-weiche")
    return {base::sprintf("Trennstelle am Übergang von %s zu %s trennt nichts", teil,
                          t.Nachbar ? teilName(*t.Nachbar) : std::string("?")),
            "Dort endet der Block ohnehin, denn über die Weiche läuft er nicht weiter. Die "
            "Trennstelle kann weg; soll der Block schon vor der Weiche enden, gehört sie aufs Gleis "
            "davor."};
  if (t.Grund == "gleisende")
    return {base::sprintf("Trennstelle am Gleisende von %s trennt nichts", teil),
            "Hinter dem Gleisende geht es nicht weiter — dort ist ohnehin Schluss. Die Trennstelle "
            "kann weg."};
  if (t.Grund == "auf-weiche")
    return {base::sprintf("Trennstelle auf %s trennt nichts", teil),
            "Über eine Weiche läuft kein Block — an Weichen enden Blöcke von selbst. Die "
            "Trennstelle kann weg; soll der Block schon vor der Weiche enden, gehört sie aufs Gleis "
            "davor."};
  return {base::sprintf("Trennstelle an %s trennt nichts", teil),
          "Über dieses Bauteil läuft kein Block, an ihm endet der Block ohnehin. Die Trennstelle "
          "kann weg."};
}

void pruefTrennstellen(const pruefLauf& l, befundListe& b) {
  const gg::Plan* plan = l.plan();
  if (plan == nullptr) return;
  for (const gg::TrennstelleOhneWirkung& t : gg::TrennstellenOhneWirkung(plan)) {
    auto [text, hinweis] = trennstellenSatz(t);
    // The reason becomes part of the finding's kind, as in "trennstelle-gleisende", so renaming a
    // reason also renames the kind.
    melden(b, "trennstelle-" + t.Grund, 2, std::move(text), std::move(hinweis), "trennstelle",
           t.Stelle.ID);
  }
}

// Pairs each near miss with the block ends it cuts off. An empty function is allowed for abbruch
// and means that nothing interrupts the search.
knappListe knappeStellen(const gg::Plan* plan, const std::function<bool()>& abbruch) {
  knappListe out;
  if (plan == nullptr) return out;
  std::vector<gg::KnappesPaar> paare = gg::KnappeAnschluesse(*plan, abbruch);
  // After an abort the pairs found so far are thrown away and the list comes back empty, so a
  // partial search never shows up as a result.
  if (abbruch && abbruch()) return out;
  // This has to run before the loop below moves the pairs out of paare. The consequences are
  // matched to the pairs by index, and a pair without an entry gets an empty list.
  std::vector<std::vector<gg::AbgeschnittenesEnde>> folgen = gg::KnappFolgen(*plan, paare);
  for (size_t i = 0; i < paare.size(); ++i)
    out.push_back({std::move(paare[i]), i < folgen.size() ? std::move(folgen[i])
                                                          : std::vector<gg::AbgeschnittenesEnde>{}});
  return out;
}

// Up to four names are written out, from five on the first three and a count. Five names give "A,
// B, C oder 2 weiteren"; the count is therefore at least 2 and the plural always fits.
std::string nennung(const std::vector<std::string>& namen) {
  const size_t n = namen.size();
  if (n == 0) return "";
  if (n == 1) return namen[0];
  if (n <= 4)
    return base::join(std::vector<std::string>(namen.begin(), namen.end() - 1), ", ") + " oder " +
           namen.back();
  return base::join(std::vector<std::string>(namen.begin(), namen.begin() + 3), ", ") +
         base::sprintf(" oder %d weiteren", n - 3);
}

namespace {

// Names each block once even if the gap cuts off both of its ends, and returns an empty string
// when no known block is affected.
std::string abgeschnitteneBloecke(const pruefLauf& l, const knappeStelle& s) {
  std::vector<std::string> namen;
  std::set<std::string> gesehen;
  for (const gg::AbgeschnittenesEnde& e : s.ende) {
    const follower::FollowerBlock* blk = imIndex(l, e.BlockID);
    if (blk == nullptr || !gesehen.insert(e.BlockID).second) continue;
    namen.push_back(blockName(blk));
  }
  return base::join(namen, ", ");
}

bool gleisArt(const std::string& art) {
  return art == "straight" || art == "curve" || art == "flex";
}

}  // namespace

void pruefAnschluesseKnapp(const pruefLauf& l, befundListe& b) {
  // The result is stored in the run because pruefKeineAusfahrt looks there for the cause of a
  // blocked exit. This check must therefore come before that one; otherwise a gap would be put
  // down to a one-way rule.
  l.knapp = knappeStellen(l.plan(), l.ein.abbruch);
  for (const knappeStelle& s : l.knapp) {
    const double px = std::round(s.paar.Abstand);
    std::string text =
        s.paar.Ueberlapp
            ? base::sprintf("%s und %s sind nicht verbunden — sie liegen %.0f px übereinander",
                            teilName(s.paar.A), teilName(s.paar.B), px)
            : base::sprintf("%s und %s sind nicht verbunden — ihre Enden liegen %.0f px auseinander",
                            teilName(s.paar.A), teilName(s.paar.B), px);
    if (std::string ab = abgeschnitteneBloecke(l, s); !ab.empty())
      text += ". Dadurch endet das Gleis für " + ab;
    // The click should land on plain track where there is some. Only when A is not plain track and
    // B is does the target become B: turnout and curve give the curve, two turnouts give A.
    const gg::Instanz& ziel =
        gleisArt(s.paar.A.Art) || !gleisArt(s.paar.B.Art) ? s.paar.A : s.paar.B;
    melden(b, s.paar.Ueberlapp ? "anschluss-ueberlapp" : "anschluss-knapp", 3, std::move(text),
           s.paar.Ueberlapp
               ? "Im Bild sieht es verbunden aus, aber die beiden Teile liegen übereinander statt "
                 "Ende an Ende. Für den Sirdal endet das Gleis hier — kein Zug fährt über diese "
                 "Stelle. Eines der beiden Teile im Bearbeiten kürzen oder verschieben, bis es am "
                 "anderen einrastet."
               : "Im Bild sieht es verbunden aus, aber verbunden ist nur, was weniger als 8 px "
                 "auseinanderliegt. Für den Sirdal endet das Gleis hier — kein Zug fährt über diese "
                 "Stelle. Eines der beiden Teile im Bearbeiten an das andere ziehen, bis es "
                 "einrastet.",
           "weiche", base::sprintf("%.0f", ziel.ID));
  }
}

// Takes each direction through a block on its own: a train enters at end j and must leave at end 1
// - j. It is stuck if every known neighbour there refuses entry. The finding then names either a
// gap in the track or the one-way rule as the reason.
void pruefKeineAusfahrt(const pruefLauf& l, befundListe& b) {
  std::map<std::string, const automatik::followerStation*> wende;
  for (const auto& st : l.ein.stationen)
    if (st)
      for (const std::string& id : st->Wende) wende[id] = st.get();
  const auto& bloecke = l.ein.karte.Blocks;
  for (const follower::FollowerBlock& x : bloecke) {
    // The opposite end is computed as 1 - j, which makes sense only for blocks with exactly two
    // ends.
    if (x.Ends.size() != 2) continue;
    for (int64_t j = 0; j < 2; ++j) {
      const auto& aus = x.Ends[static_cast<size_t>(1 - j)];
      // An end without any hop is the end of the track and not a one-way conflict, and a direction
      // in which the block cannot be entered strands nobody.
      if (aus.empty() || !darfEinfahren(x, j)) continue;
      std::vector<std::string> nachbarn;
      bool frei = false;
      for (const follower::FollowerHop& h : aus) {
        const follower::FollowerBlock* n = imIndex(l, h.Block);
        if (n == nullptr) continue;
        nachbarn.push_back(blockName(n));
        // One neighbour that lets the train in is enough to make this direction passable.
        if (darfEinfahren(*n, h.ToEnd)) frei = true;
      }
      // If none of the hops leads to a known block, nothing can be said about the exit and the
      // direction is passed over.
      if (frei || nachbarn.empty()) continue;
      std::vector<std::string> herkunft;
      // Looks for blocks a train can really come from. To leave y at end k it must have been able
      // to enter y at the other end: for k = 0 the one-way rule is asked about end 1.
      for (const follower::FollowerBlock& y : bloecke)
        for (size_t k = 0; k < y.Ends.size() && k < 2; ++k)
          for (const follower::FollowerHop& h : y.Ends[k])
            if (h.Block == x.ID && h.ToEnd == j && darfEinfahren(y, 1 - static_cast<int64_t>(k)))
              herkunft.push_back(blockName(&y));
      // No block can send a train in on this side, so nobody gets stuck.
      if (herkunft.empty()) continue;
      std::sort(herkunft.begin(), herkunft.end());
      const knappeStelle* ursache = nullptr;
      // A near miss counts as the cause only if it cuts off this block at the very end the train
      // would leave by; the search stops at the first such place.
      for (const knappeStelle& s : l.knapp) {
        for (const gg::AbgeschnittenesEnde& e : s.ende)
          if (e.BlockID == x.ID && e.Ende == 1 - j) ursache = &s;
        if (ursache != nullptr) break;
      }
      auto w = wende.find(x.ID);
      const bool wendeBlock = w != wende.end();
      if (ursache != nullptr) {
        // Where a station allows reversing on the block, the finding drops from 3 to 2, because a
        // train may still leave the way it came.
        melden(b, "keine-ausfahrt-luecke", wendeBlock ? 2 : 3,
               base::sprintf("%s: wer aus %s kommt, kommt nicht mehr heraus — dahinter sind %s und "
                             "%s nicht verbunden (siehe oben)",
                             blockName(&x), nennung(herkunft), teilName(ursache->paar.A),
                             teilName(ursache->paar.B)),
               "Das ist die Folge der nicht verbundenen Stelle oben in der Liste, nicht der "
               "Einbahn: dort die beiden Teile im Bearbeiten zusammenziehen, bis sie einrasten. "
               "Steht dieser Befund danach noch, die Einbahnen ansehen.",
               "block", x.ID);
        // The gap already explains this direction, so the one-way text below must not be added for
        // it.
        continue;
      }
      std::string text = base::sprintf(
          "%s: wer aus %s kommt, kommt nicht mehr heraus — weiter ginge es nur nach %s, und dort "
          "steht die Einbahn dagegen",
          blockName(&x), nennung(herkunft), nennung(nachbarn));
      if (wendeBlock) {
        text += base::sprintf(" (in „%s“ ist dort allerdings Kopfmachen vorgesehen)", w->second->Name);
        melden(b, "keine-ausfahrt", 2, std::move(text),
               "Ein Wendezug (Steuerwagen) fährt dort rückwärts wieder heraus — für ihn ist das "
               "kein Fehler. Alle anderen brauchen die Gattungs-Freigabe ↩ dieses Bahnhofs; fehlt "
               "sie, bleiben sie stehen.",
               "block", x.ID);
      } else {
        melden(b, "keine-ausfahrt", 3, std::move(text),
               "Am einfachsten wird dieser Block selbst Einbahn in derselben Fahrtrichtung — dann "
               "fährt von dieser Seite niemand mehr hinein. Sonst die Einbahn des Nachbarn ändern, "
               "oder den Block einem Bahnhof zuschlagen und dort das Kopfmachen freigeben. Bleibt "
               "alles, wie es ist, bleibt jeder Zug stehen, der von dieser Seite hineinfährt.",
               "block", x.ID);
      }
    }
  }
}

}  // namespace talvor::server
