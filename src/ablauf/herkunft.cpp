/*
 * Checks an ordered net for missing or ambiguous origins and for route blocks without a target.
 * herkunftPruefen carries origins forward through the nodes, then the need for one backward, and
 * joins both into warnings, `Braucht` and `Fehlt`; zielPruefen makes a similar forward pass for
 * targets. Both passes rely on netz.knoten being in evaluation order, because a node reads the
 * results of sources with a smaller index.
 */
#include "ablauf/herkunft.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "ablauf/katalog.h"
#include "ablauf/zeit.h"
#include "base/text_trim.h"
#include "satz/satz.h"

namespace talvor::ablauf {

using satz::S;

namespace {

// The sources of a node that both checks follow: a memory's reset carries nothing on.
template <class F>
void jedeQuelle(const knoten& k, F&& f) {
  for (const auto& [ein, quellen] : k.ein) {
    if (k.b.Art == "speicher" && ein != "setzen") continue;
    for (const quelle& q : quellen) f(q);
  }
}

// The sources already evaluated when node `i` is: a feedback wire's source comes later.
template <class F>
void jedeFruehereQuelle(const Netz& netz, size_t i, F&& f) {
  jedeQuelle(netz.knoten[i], [&](const quelle& q) {
    if (q.von < i) f(q.von);
  });
}

bool istHerkunftsQuelle(const Baustein& b) {
  const std::string_view art = b.Art;
  if (art == "block" || art == "punkt" || art == "abfahrt" || art == "tempowechsel") return true;
  // A button or clock has no train of its own and counts only once its "herkunft" setting is
  // filled.
  return (art == "taste" || art == "zeit") && !b.Text("herkunft", "").empty();
}

// Asks the catalogue whether the kind offers the setting, not whether this block has filled it.
bool hatWert(const Baustein& b, std::string_view key) {
  const ArtInfo* info = artInfo(b.Art);
  return info && std::any_of(info->Werte.begin(), info->Werte.end(),
                             [key](const ArtWert& w) { return w.Schluessel == key; });
}

// The origin sources reaching a node, kept up to two: the checks only ask for none, one or more.
class herkunft {
 public:
  void dazu(size_t q) {
    // Duplicates and a third origin are dropped: adding 3, 3, 7, 9 leaves 3 and 7, which is enough
    // for mehrere().
    if (n_ == 2 || (n_ == 1 && q_[0] == q)) return;
    q_[n_++] = q;
  }
  void dazu(const herkunft& o) {
    for (size_t i = 0; i < o.n_; ++i) dazu(o.q_[i]);
  }
  bool leer() const { return n_ == 0; }
  bool mehrere() const { return n_ > 1; }

 private:
  std::array<size_t, 2> q_{};
  size_t n_ = 0;
};

}  // namespace

// The catalogue decides: "lokfunktion" has a name for the blank object and can need an origin,
// "weiche" has none and does not. "strecke" has one too, but is no actor.
bool brauchtHerkunft(const Baustein& b) {
  const ArtInfo* info = artInfo(b.Art);
  return info && info->Rolle == "aktor" && !info->ObjektLeerName.empty() &&
         base::trimSpace(b.Objekt).empty();
}

void herkunftPruefen(Netz& netz) {
  const size_t n = netz.knoten.size();
  std::vector<herkunft> mengen(n);
  for (size_t i = 0; i < n; ++i) {
    const Baustein& b = netz.knoten[i].b;
    if (istHerkunftsQuelle(b)) {
      mengen[i].dazu(i);
      // A source stands for itself; what arrives at its inputs is not passed on.
      continue;
    }
    if (b.Art == "nicht") continue;
    herkunft h;
    jedeFruehereQuelle(netz, i, [&](size_t q) { h.dazu(mengen[q]); });
    if (b.Art == "nacheinander") {
      // It lets one input through at a time, so several origins become a single one, the node
      // itself. An "und" behind it therefore sees no conflict.
      if (!h.leer()) mengen[i].dazu(i);
    } else {
      mengen[i] = h;
    }
  }

  // The need runs backwards once; a NOT passes it on to nobody.
  std::vector<bool> braucht(n, false);
  std::vector<std::vector<size_t>> nachfolger(n);
  // Descending order, so that a node has collected the need of its later successors before it
  // hands it to its own sources.
  for (size_t i = n; i-- > 0;) {
    const knoten& k = netz.knoten[i];
    if (brauchtHerkunft(k.b)) braucht[i] = true;
    if (!braucht[i] || k.b.Art == "nicht") continue;
    jedeQuelle(k, [&](const quelle& q) {
      if (q.von < n) braucht[q.von] = true;
    });
  }
  for (size_t i = 0; i < n; ++i)
    jedeQuelle(netz.knoten[i], [&](const quelle& q) {
      if (q.von < n) nachfolger[q.von].push_back(i);
    });

  for (const knoten& k : netz.knoten) {
    if (k.b.Art != "zeit") continue;
    if (!zeitEinstellung(k.b).ok) {
      netz.Warnungen.push_back(
          {k.b.ID, S("Die Uhrzeit fehlt oder ist nicht lesbar — so schlägt der Kasten nie.")});
    } else {
      // Weekdays are looked at only when the time is readable, so a clock gets at most one of the
      // two warnings.
      const std::array<bool, 7> tage = zeitTage(k.b);
      if (std::none_of(tage.begin(), tage.end(), [](bool t) { return t; }))
        netz.Warnungen.push_back(
            {k.b.ID, S("Kein Wochentag gewählt — so schlägt der Kasten nie.")});
    }
  }

  for (size_t i = 0; i < n; ++i) {
    if (!braucht[i]) continue;
    const Baustein& b = netz.knoten[i].b;
    const herkunft& h = mengen[i];
    if (hatWert(b, "herkunft")) {
      netz.Braucht.insert_or_assign(b.ID, "herkunft");
      // The finding needs a direct successor that is also without origin. If button and block
      // sensor feed the same "oder", the sensor supplies it and the button gets no entry in
      // `Fehlt`.
      const bool leererNachfolger = std::any_of(nachfolger[i].begin(), nachfolger[i].end(),
                                                [&](size_t j) { return mengen[j].leer(); });
      if (h.leer() && leererNachfolger)
        netz.Fehlt.insert_or_assign(
            b.ID, S("Weiter vorne wartet ein Aktor auf „die auslösende Lok“, und auf diesem Weg "
                    "liefert sie niemand. Sag hier, für wen die Taste steht — oder wähle die Lok "
                    "am Aktor fest."));
    }
    if (b.Art == "und" && h.mehrere())
      netz.Warnungen.push_back(
          {b.ID, S("Mehr als ein Eingang trägt widersprüchliche Informationen (Lok). Ein UND "
                   "heißt „beide gelten“ — es hat damit keinen EINEN Auslöser, und der Aktor "
                   "bekommt keine Lok. Wähle sie am Aktor fest, oder nimm ein ODER.")});
    if (b.Art == "freigabe" && h.mehrere())
      netz.Warnungen.push_back(
          {b.ID, S("Auf diese Freigabe führen mehrere Abfahrt-Anfragen. Solange nur EIN Zug "
                   "wartet, geht das gut — warten zwei gleichzeitig, wird nur einer freigegeben "
                   "und der andere bleibt stehen, bis die Frist ihn erlöst. Gib jeder "
                   "Abfahrt-Anfrage einen eigenen Weg zu einer eigenen Freigabe.")});
    // This concerns the actor itself, whereas `Fehlt` marks the block further up that could supply
    // the train.
    if (brauchtHerkunft(b) && h.leer())
      netz.Warnungen.push_back(
          {b.ID, S("Dieser Aktor soll die AUSLÖSENDE Lok schalten, aber davor liefert kein "
                   "Baustein einen Zug — nimm einen Block- oder Punkt-Sensor, sag der Taste, für "
                   "wen sie steht, oder wähle die Lok fest.")});
  }
}

void zielPruefen(Netz& netz) {
  const size_t n = netz.knoten.size();
  std::vector<bool> traegt(n, false);
  for (size_t i = 0; i < n; ++i) {
    const Baustein& b = netz.knoten[i].b;
    if (b.Art == "nicht") continue;
    // A filled target settles the node; its inputs need no look.
    if ((b.Art == "taste" || b.Art == "zeit") && !b.Text("ziel", "").empty()) {
      traegt[i] = true;
      continue;
    }
    // One supplying source is enough here, and two different targets raise no warning.
    jedeFruehereQuelle(netz, i, [&](size_t q) { traegt[i] = traegt[i] || traegt[q]; });
  }
  for (size_t i = 0; i < n; ++i) {
    const Baustein& b = netz.knoten[i].b;
    // The block's own target comes first in werteFahrstrasse too, so a filled one needs no
    // supplier.
    if (b.Art != "fahrstrasse" || !b.Text("ziel", "").empty() || traegt[i]) continue;
    netz.Warnungen.push_back(
        {b.ID, S("Dieser Fahrstraßen-Kasten hat kein Ziel, und auf diesem Weg gibt ihm auch "
                 "niemand eines mit — so gebucht wird nie etwas. Wähle hier einen Ziel-Block, "
                 "oder trage einen an der Taste bzw. der Uhr ein, die ihn auslöst.")});
  }
}

// The compiler reaches both checks through these two function slots.
void herkunftPruefungenEinsetzen(UebersetzenNachbarn& n) {
  n.herkunftPruefen = [](Netz& netz) { herkunftPruefen(netz); };
  n.zielPruefen = [](Netz& netz) { zielPruefen(netz); };
}

}  // namespace talvor::ablauf
