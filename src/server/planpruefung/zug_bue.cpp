// Trains without length, with a home track too short or gone, or whose tail would stay on a
// turnout where they stand; level crossings whose barriers cannot switch or never close, and
// signals a user left on halt or shunting by hand.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "server/planpruefung/pruefung.h"
#include "signale/hand.h"

namespace talvor::server {

namespace {

// Key under which pruefSignalHand reads the hand positions from the project. It must equal the key
// they are stored under, or the check ends without a finding.
constexpr const char* kHandAbschnitt = "signalHand/v1";

// Used for the wording only; findings carry t.ID as their target, so a renamed train stays the
// same target.
std::string zugName(const project::Train& t) {
  std::string n(base::trimSpace(t.Name));
  return n.empty() ? t.ID : n;
}

std::string bueName(const follower::FollowerBue& b) {
  std::string n(base::trimSpace(b.Name));
  return n.empty() ? "Bahnübergang " + b.ID : n;
}

// Format strings for one side of a crossing. The first two take the crossing's name, the third the
// name and then the aspect as an integer; both sets must keep this order, since the calls don't
// know which side they print.
struct seitenSaetze {
  const char* ohneAdresse;
  const char* ohneZentrale;
  const char* aspektGleich;
};

// Filled by position, so the texts must follow the order of the fields. Two swapped texts would
// still compile and print the wrong message.
constexpr seitenSaetze kLinks{
    "%s: die linke Schranke hat eine Zentrale, aber keine Adresse",
    "%s: die linke Schranke hat eine Adresse, aber keine Zentrale",
    "%s: die linke Schranke sendet für zu und auf denselben Aspekt %d"};
constexpr seitenSaetze kRechts{
    "%s: die rechte Schranke hat eine Zentrale, aber keine Adresse",
    "%s: die rechte Schranke hat eine Adresse, aber keine Zentrale",
    "%s: die rechte Schranke sendet für zu und auf denselben Aspekt %d"};

// The turnouts at the block's ends, by name, once each.
std::vector<std::string> endWeichen(const follower::FollowerBlock& b) {
  // A vector with a linear search keeps the order in which the names are first met, which is the
  // order they have in the message. Two turnouts that share a name appear once.
  std::vector<std::string> namen;
  for (const auto& ende : b.Ends)
    for (const follower::FollowerHop& h : ende) {
      // A hop without Via entries passes no turnout on its way, and front() on an empty list would
      // be undefined.
      if (h.Via.empty()) continue;
      // Only the first Via entry of a hop is taken; further ones on the same hop are not named.
      const follower::FollowerVia& v = h.Via.front();
      const std::string n = v.Name.empty() ? v.ID : v.Name;
      if (std::find(namen.begin(), namen.end(), n) == namen.end()) namen.push_back(n);
    }
  return namen;
}

// A train that fits the block where it stands or is at home, but not with the safety distance
// as well: a stop there keeps its tail on a turnout at the block's end.
void heckAufWeiche(const pruefLauf& l, const project::Train& t, const std::string& name,
                   befundListe& b) {
  // A missing, zero or negative safety distance is replaced by 20 cm.
  double schutz = l.ein.karte.Safety ? l.ein.karte.Safety->DistCm : 0;
  if (schutz <= 0) schutz = 20;
  // Needs t.Placement to be set, which pruefZuege checks before the call. A train that stands in
  // its home block has the same id twice, and the second is dropped so that it isn't reported
  // twice.
  std::vector<std::string> bloecke = {t.Placement->BlockID, t.Placement->HomeBlockID};
  if (bloecke[0] == bloecke[1]) bloecke.pop_back();
  for (const std::string& id : bloecke) {
    auto it = l.blockIndex.find(id);
    // Skips a train without a current or home block, and ids the plan doesn't know; for a home
    // track pruefZuege reports the latter as "heimat-fehlt".
    if (id.empty() || it == l.blockIndex.end()) continue;
    const follower::FollowerBlock* blk = it->second;
    // Lengths of 0 or less are unknown and allow no verdict. A train longer than the block doesn't
    // fit at all, which for the home track is the finding "heimat-kurz".
    if (t.LenCm <= 0 || blk->CmLen <= 0 || t.LenCm > blk->CmLen) continue;
    // With 20 cm of safety and a block of 100 cm, a train of 80 cm just fits and passes; one of 95
    // cm needs 115 cm and is reported as 15 cm short.
    if (t.LenCm + schutz <= blk->CmLen) continue;
    const std::vector<std::string> weichen = endWeichen(*blk);
    // Without a turnout at either end the tail blocks none, so a tight fit alone is no finding.
    if (weichen.empty()) continue;
    melden(b, "heck-auf-weiche", 2,
           base::sprintf("Zug „%s“ (%.4g cm) passt in %s (%.4g cm) nur ohne die Schutzstrecke "
                         "(%.4g cm): hält er dort, bleibt sein Heck auf %s",
                         name, t.LenCm, blockName(blk), blk->CmLen, schutz,
                         base::join(weichen, " oder ")),
           base::sprintf("Es fehlen %.4g cm. Die Weiche bleibt belegt, solange er dort steht — "
                         "ein anderer Zug kommt nicht an ihm vorbei. Den Block verlängern, die "
                         "Trennstelle verschieben oder den Zug kürzen.",
                         t.LenCm + schutz - blk->CmLen),
           "zug", t.ID);
  }
}

}  // namespace

// The tests of a train are independent, so one train can get several findings. Without a length,
// only the missing length and a missing home track can be reported, because the comparisons need
// LenCm above 0.
void pruefZuege(const pruefLauf& l, befundListe& b) {
  const project::File* p = l.ein.projekt;
  if (p == nullptr) return;
  for (const project::Train& t : p->Trains) {
    const std::string name = zugName(t);
    if (t.LenCm <= 0)
      melden(b, "zug-ohne-laenge", 2, base::sprintf("Zug „%s“ hat keine Länge", name),
             "Ohne Länge rechnen Haltepunkt, Wende-Freistellung und der RC-Wächter mit groben "
             "Annahmen. Die Länge ergibt sich aus den Fahrzeugen der Reihung.",
             "zug", t.ID);
    // Runs before the home track is looked at, because the next line leaves the loop for trains
    // without one, and those can still stand badly where they are.
    if (t.Placement) heckAufWeiche(l, t, name, b);
    if (!t.Placement || t.Placement->HomeBlockID.empty()) continue;
    const std::string& heim = t.Placement->HomeBlockID;
    auto it = l.blockIndex.find(heim);
    if (it == l.blockIndex.end()) {
      melden(b, "heimat-fehlt", 3,
             base::sprintf("Zug „%s“: das Heimatgleis %s gibt es im Gleisplan nicht (mehr)", name,
                           heim),
             "Heimatgleis neu setzen oder löschen — sonst findet die Heimfahrt kein Ziel und der "
             "Zug roamt weiter.",
             "zug", t.ID);
      // Without the block there is no length to compare; it->second below must not be reached with
      // the end iterator.
      continue;
    }
    const follower::FollowerBlock* blk = it->second;
    // A train exactly as long as its home track passes here, but heckAufWeiche may still report
    // it, since the safety distance then lacks room.
    if (t.LenCm > 0 && blk->CmLen > 0 && t.LenCm > blk->CmLen)
      melden(b, "heimat-kurz", 3,
             base::sprintf("Zug „%s“ ist %.4g cm lang, sein Heimatgleis %s misst nur %.4g cm", name,
                           t.LenCm, blockName(blk), blk->CmLen),
             "Der Zug ragt dort heraus und hält die Nachbarweiche besetzt. Ein längeres "
             "Heimatgleis wählen oder den Zug kürzen.",
             "zug", t.ID);
  }
}

void pruefBahnuebergaenge(const pruefLauf& l, befundListe& b) {
  // Remembers whether at least one crossing has a barrier and a crossed block. Only then does the
  // length of trains matter for the second loop.
  bool schaltet = false;
  for (const follower::FollowerBue& bue : l.ein.karte.Bues) {
    const std::string name = bueName(bue);
    // Pairs each existing barrier with the texts of its side, so that one loop serves both. The
    // pointers lead into bue and are used only within this pass.
    std::vector<std::pair<const seitenSaetze*, const follower::FollowerSchranke*>> ausgaenge;
    if (bue.Links) ausgaenge.push_back({&kLinks, &*bue.Links});
    if (bue.Rechts) ausgaenge.push_back({&kRechts, &*bue.Rechts});
    // The tests form a chain, so a barrier gets at most one finding, and the aspects are compared
    // only once station and address are there.
    for (const auto& [satz, s] : ausgaenge) {
      if (s->Itf.empty()) {
        melden(b, "bue-ohne-zentrale", 3, base::sprintf(satz->ohneZentrale, name),
               "Ohne Zentrale schaltet der Sirdal diese Schranke nicht. Im Inspektor des "
               "Bahnübergangs die Zentrale wählen.",
               "gebaeude", bue.ID);
      } else if (!s->Addr) {
        melden(b, "bue-ohne-adresse", 3, base::sprintf(satz->ohneAdresse, name),
               "Ohne Adresse schaltet der Sirdal diese Schranke nicht — im Gleisbild geht sie "
               "trotzdem zu. Im Inspektor des Bahnübergangs die Adresse eintragen (am "
               "Pravik-Vortell den Knoten wählen).",
               "gebaeude", bue.ID);
      } else if (s->Proto == "pv") {
        // Unset aspects count as 1 for closed and 0 for open, so two unset ones differ. If only
        // the open aspect is set, and to 1, both are 1 and the barrier is reported.
        const int64_t zu = s->AspZu.value_or(1);
        if (zu == s->AspAuf.value_or(0))
          melden(b, "bue-aspekt-gleich", 3, base::sprintf(satz->aspektGleich, name, zu),
                 "Dann bewegt sich die Schranke nie. Im Inspektor des Bahnübergangs je Lage den "
                 "Aspekt wählen, der sie schließt bzw. öffnet.",
                 "gebaeude", bue.ID);
      }
    }
    // A crossing without barriers is left alone here, as it has nothing that could switch.
    if (!ausgaenge.empty() && bue.Kreuzt.empty())
      melden(b, "bue-ohne-gleis", 2,
             base::sprintf("%s kreuzt kein Gleis mit Block — seine Schranken schalten nie", name),
             "Der Sirdal schließt nur, wenn ein Zug einen gekreuzten Block bucht oder belegt. Den "
             "Übergang quer über ein Gleis legen, das zu einem Block gehört (Spannweite im "
             "Inspektor).",
             "gebaeude", bue.ID);
    // Independent of the finding before: a crossing may lie over one track with a block and
    // another without, and then only this one appears.
    if (!bue.OhneBlock.empty())
      melden(b, "bue-gleis-ohne-block", 2,
             base::sprintf("%s kreuzt ein Gleis ohne Block (Teil %s) — dort schließt die Schranke "
                           "nie",
                           name, base::join(bue.OhneBlock, ", ")),
             "Nur ein gekreuzter Block meldet und wird gebucht. Das Gleis unter der Straße einem "
             "Block zuordnen — oder den Übergang so legen, dass er nur Gleise mit Block kreuzt.",
             "gebaeude", bue.ID);
    schaltet = schaltet || (!ausgaenge.empty() && !bue.Kreuzt.empty());
  }
  // The project is tested only here because the crossings come from the map alone; without a
  // project they are still checked.
  if (!schaltet || l.ein.projekt == nullptr) return;
  // Only trains that stand in a block count, each reported once however many crossings there are.
  // The same train also gets "zug-ohne-laenge" from pruefZuege.
  for (const project::Train& t : l.ein.projekt->Trains)
    if (t.LenCm <= 0 && t.Placement && !t.Placement->BlockID.empty())
      melden(b, "bue-zug-ohne-laenge", 2,
             base::sprintf("Zug „%s“ hat keine Länge — an Bahnübergängen schätzt der Sirdal sein "
                           "Heck",
                           zugName(t)),
             "Ohne Länge zählt der Sirdal den Block hinter dem Zug mit, solange er belegt meldet "
             "oder die Fahrstraße ihn hält — die Schranke bleibt länger zu, und bei einem langen "
             "Zug sagt nur der Melder, wo das Heck ist. Die Länge ergibt sich aus den Fahrzeugen "
             "der Reihung.",
             "zug", t.ID);
}

void pruefSignalHand(const pruefLauf& l, befundListe& b) {
  const project::File* p = l.ein.projekt;
  if (p == nullptr || l.ein.karte.Signals.empty()) return;
  json::Map<std::string, signale::SignalStand> hand;
  base::Result<bool> da = p->ReadSection(kHandAbschnitt, hand);
  // A failed read and a section that isn't there end the check alike, without a finding.
  if (!da || !*da) return;
  const std::vector<follower::FollowerSignal> signale(l.ein.karte.Signals.begin(),
                                                      l.ein.karte.Signals.end());
  // The rule for which hand position blocks which block end lives in signalHandSperrenAus; this
  // check only words its result. Both arguments are built here as the containers it is given: a
  // vector of signals and a SignalMap.
  const signale::HandSperren sperren =
      signale::signalHandSperrenAus(signale, signale::SignalMap(hand.begin(), hand.end()));
  for (const follower::FollowerSignal& s : signale) {
    auto it = sperren.find(signale::blockEndeKey(s.Block, s.EndIdx));
    // The locks are keyed by block and end, and several signals may share one key. Only the signal
    // whose ID the lock carries is reported, so its neighbours at the same end don't repeat the
    // finding.
    if (it == sperren.end() || it->second.ID != s.ID) continue;
    const signale::signalHandSperre& sp = it->second;
    // NurZug means that shunting may still pass; otherwise the signal stops everything. Both cases
    // share one finding code and differ only in their text.
    if (sp.NurZug)
      melden(b, "signal-hand-halt", 2,
             base::sprintf("%s zeigt von Hand Rangierfahrt — Zugfahrten halten davor", sp.Name),
             "Nur Rangierfahrten dürfen vorbei, bis das Signal wieder auf Automatik steht. Im "
             "Gleisbild auf das Signal klicken und „⟲ Automatisch“ wählen.",
             "signal", s.ID);
    else
      melden(b, "signal-hand-halt", 2, base::sprintf("%s steht von Hand auf Halt", sp.Name),
             "Kein Zug fährt daran vorbei, bis das Signal wieder auf Automatik steht oder von Hand "
             "Fahrt zeigt. Im Gleisbild auf das Signal klicken und „⟲ Automatisch“ wählen.",
             "signal", s.ID);
  }
}

}  // namespace talvor::server
