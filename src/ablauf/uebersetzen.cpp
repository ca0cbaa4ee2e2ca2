/*
 * Checks a stored plan and builds the net the engine evaluates. Blocks are checked first, because
 * the wire checks look them up by ID and rely on their kinds being known; the first fault ends the
 * run. The accepted wires are kept twice, as sources per input and as plain edges, and `sortieren`
 * turns the edges into an evaluation order plus the edges cut as feedback. The nodes are then
 * written in that order, with sources renumbered from list index to position. Warnings and the
 * neighbours' checks come last, since they work on the finished nodes.
 */
#include "ablauf/uebersetzen.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "ablauf/katalog.h"
#include "base/json_record.h"
#include "base/text_trim.h"

namespace talvor::ablauf {

TALVOR_JSON_FIELDS(Warnung, TALVOR_FIELD(Baustein, "baustein", json::kOmitEmpty),
                   TALVOR_EMBED(satz));

using satz::S;

namespace {

bool enthaelt(const json::List<std::string>& namen, std::string_view name) {
  return std::find(namen.begin(), namen.end(), name) != namen.end();
}

// Kinds that need an object and cannot take one from the trigger refuse an empty one.
bool brauchtObjekt(const ArtInfo& info, const Baustein& b) {
  return info.BrauchtObjekt && info.ObjektLeerName.empty() && base::trimSpace(b.Objekt).empty();
}

// The input as messages name it.
std::string eingangsName(const ArtInfo& info, const std::string& ein) {
  if (ein.empty()) return "Eingang";
  auto it = info.EinNamen.find(ein);
  if (it != info.EinNamen.end() && !it->second.empty()) return it->second;
  return ein;
}

// Whether `ziel` is reached from `start` over edges in force, through unplaced blocks only.
bool erreichbar(size_t start, size_t ziel, const std::vector<kante>& kanten,
                const std::vector<bool>& inKraft, const std::vector<bool>& platziert) {
  // Depth-first search with its own stack. `start` is expanded without a check, so the caller must
  // pass an unplaced block.
  std::vector<size_t> stapel;
  auto schieben = [&](size_t von) {
    for (size_t k = 0; k < kanten.size(); ++k)
      if (inKraft[k] && kanten[k].von == von && !platziert[kanten[k].nach])
        stapel.push_back(kanten[k].nach);
  };
  schieben(start);
  std::vector<bool> besucht(platziert.size(), false);
  while (!stapel.empty()) {
    const size_t b = stapel.back();
    stapel.pop_back();
    if (b == ziel) return true;
    // A block can be pushed several times before its first visit; skipping it here also ends the
    // search on loops.
    if (besucht[b]) continue;
    besucht[b] = true;
    schieben(b);
  }
  return false;
}

// How far the source lies beyond the target, summed over both axes; an axis on which it does not
// lie beyond counts 0. A source at (300, 50) and a target at (100, 80) give 200 + 0 = 200.
int64_t rueckMass(const std::vector<Baustein>& bs, const kante& k) {
  const Baustein& v = bs[k.von];
  const Baustein& n = bs[k.nach];
  // Canvas positions come from outside; their difference is taken without overflow.
  auto abstand = [](int64_t a, int64_t b) -> int64_t {
    if (a <= b) return 0;
    const uint64_t d = static_cast<uint64_t>(a) - static_cast<uint64_t>(b);
    // Each axis is capped at half the range so that the sum of both still fits.
    return d > static_cast<uint64_t>(INT64_MAX / 2) ? INT64_MAX / 2 : static_cast<int64_t>(d);
  };
  return abstand(v.X, n.X) + abstand(v.Y, n.Y);
}

}  // namespace

// Placing and cutting alternate until all blocks are placed. Take A, B, C at x = 0, 100, 200 with
// wires A to B, B to C and C to B. A is placed, then B and C wait for each other. B to C scores 0
// and C to B scores 100, so C to B is cut and B and C follow.
std::pair<std::vector<size_t>, std::vector<kante>> sortieren(const std::vector<Baustein>& bs,
                                                             const std::vector<kante>& kanten) {
  const size_t n = bs.size();
  std::vector<bool> inKraft(kanten.size(), true);
  std::vector<bool> platziert(n, false);
  std::vector<size_t> ordnung;
  std::vector<kante> geschnitten;
  // Unplaced sources in force per target: a block is ready at zero.
  std::vector<size_t> wartetAuf(n, 0);
  // Counted per edge, not per source block: two wires from the same block count twice and are
  // taken off twice when it is placed.
  for (const kante& k : kanten) ++wartetAuf[k.nach];
  for (;;) {
    // Placing pass: always the earliest ready block, scanning again from the start after each.
    for (;;) {
      size_t i = 0;
      while (i < n && (platziert[i] || wartetAuf[i] > 0)) ++i;
      if (i == n) break;
      platziert[i] = true;
      ordnung.push_back(i);
      for (size_t k = 0; k < kanten.size(); ++k)
        if (inKraft[k] && kanten[k].von == i) --wartetAuf[kanten[k].nach];
    }
    if (ordnung.size() == n) break;
    // Cut one loop at the edge with the highest score; ties go to the first edge.
    std::optional<size_t> bester;
    // Starting below 0 lets an edge with score 0 win, so a loop is cut even when none of its wires
    // runs backwards on the canvas.
    int64_t besterWert = -1;
    for (size_t k = 0; k < kanten.size(); ++k) {
      const kante& e = kanten[k];
      if (!inKraft[k] || platziert[e.von] || platziert[e.nach]) continue;
      // An edge lies on a loop exactly when its target leads back to its source. Edges that merely
      // hang behind a loop are passed over and stay in force.
      if (!erreichbar(e.nach, e.von, kanten, inKraft, platziert)) continue;
      const int64_t w = rueckMass(bs, e);
      if (w > besterWert) {
        besterWert = w;
        bester = k;
      }
    }
    // Blocks left over here each wait for an unplaced source, so following the sources back must
    // meet a loop and an edge is found. The exit keeps the outer loop from running forever
    // otherwise.
    if (!bester) break;
    inKraft[*bester] = false;
    --wartetAuf[kanten[*bester].nach];
    geschnitten.push_back(kanten[*bester]);
  }
  return {std::move(ordnung), std::move(geschnitten)};
}

std::optional<satz::Satz> zeitKlartext(const UebersetzenNachbarn* n, const Baustein& b) {
  // Null neighbours and an empty slot are treated alike, here and in the three checks below.
  if (n && n->zeitKlartext) return n->zeitKlartext(b);
  return std::nullopt;
}
void herkunftPruefen(const UebersetzenNachbarn* n, Netz& netz) {
  if (n && n->herkunftPruefen) n->herkunftPruefen(netz);
}
void zielPruefen(const UebersetzenNachbarn* n, Netz& netz) {
  if (n && n->zielPruefen) n->zielPruefen(netz);
}
void zeitPruefen(const UebersetzenNachbarn* n, Netz& netz) {
  if (n && n->zeitPruefen) n->zeitPruefen(netz);
}

base::Result<Netz> Uebersetzen(const Plan& plan, const UebersetzenNachbarn* nachbarn) {
  using satz::Fehler;
  if (base::trimSpace(plan.ID).empty()) return std::unexpected(Fehler(S("Plan ohne Kennung")));

  const std::vector<Baustein>& bs = plan.Bausteine;
  std::vector<const ArtInfo*> infos(bs.size(), nullptr);
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < bs.size(); ++i) {
    const Baustein& b = bs[i];
    if (base::trimSpace(b.ID).empty())
      return std::unexpected(
          Fehler(S("Baustein {n} hat keine Kennung", "n", std::to_string(i + 1))));
    // IDs are compared as stored, without trimming, and the wires look them up the same way.
    if (index.contains(b.ID))
      return std::unexpected(Fehler(S("Baustein-Kennung „{id}“ kommt zweimal vor", "id", b.ID)));
    const ArtInfo* info = artInfo(b.Art);
    if (!info)
      return std::unexpected(Fehler(S("Baustein „{kasten}“: unbekannte Art „{art}“", "kasten",
                                      b.Beschriftung(), "art", b.Art)));
    if (brauchtObjekt(*info, b))
      return std::unexpected(Fehler(S("Baustein „{kasten}“ ({art}) zeigt auf kein Objekt", "kasten",
                                      b.Beschriftung(), "art", b.Art)));
    // Filled for each block before the wires are read, which is why the wire loop may dereference
    // `infos` without a null check.
    infos[i] = info;
    index.emplace(b.ID, i);
  }

  // Per block: input name → (source index, output name), in wire order.
  std::vector<std::map<std::string, std::vector<std::pair<size_t, std::string>>>> quellen(
      bs.size());
  std::vector<kante> kanten;
  for (const Kabel& k : plan.Kabel) {
    auto vonIt = index.find(k.Von);
    if (vonIt == index.end())
      return std::unexpected(
          Fehler(S("Kabel geht von einem Baustein aus, den es nicht gibt („{id}“)", "id", k.Von)));
    auto nachIt = index.find(k.Nach);
    if (nachIt == index.end())
      return std::unexpected(
          Fehler(S("Kabel führt zu einem Baustein, den es nicht gibt („{id}“)", "id", k.Nach)));
    const size_t v = vonIt->second, z = nachIt->second;
    const Baustein& von = bs[v];
    const Baustein& nach = bs[z];
    const ArtInfo& vi = *infos[v];
    const ArtInfo& ni = *infos[z];
    if (v == z)
      return std::unexpected(Fehler(
          S("Baustein „{kasten}“ ist mit sich selbst verkabelt", "kasten", von.Beschriftung())));
    if (ni.Eingaenge.empty())
      return std::unexpected(
          Fehler(S("Baustein „{kasten}“ ({art}) ist ein Sensor und hat keinen Eingang", "kasten",
                   nach.Beschriftung(), "art", nach.Art)));
    // A kind with an empty output list has one unnamed output, and a wire from it must leave the
    // name empty.
    if (!vi.Ausgaenge.empty()) {
      if (!enthaelt(vi.Ausgaenge, k.VonAus))
        return std::unexpected(
            Fehler(S("Baustein „{kasten}“ ({art}) hat keinen Ausgang „{ausgang}“", "kasten",
                     von.Beschriftung(), "art", von.Art, "ausgang", k.VonAus)));
    } else if (!k.VonAus.empty()) {
      return std::unexpected(
          Fehler(S("Baustein „{kasten}“ hat nur einen Ausgang", "kasten", von.Beschriftung())));
    }
    // An unnamed input has to be listed too, as an empty name, or wires to it are refused.
    if (!enthaelt(ni.Eingaenge, k.NachEin))
      return std::unexpected(
          Fehler(S("Baustein „{kasten}“ ({art}) hat keinen Eingang „{eingang}“", "kasten",
                   nach.Beschriftung(), "art", nach.Art, "eingang", k.NachEin)));
    auto& liste = quellen[z][k.NachEin];
    // Only the unnamed input of a kind with `MehrfachEin` takes several wires; a named input has
    // one source at most.
    if (!liste.empty() && !(ni.MehrfachEin && k.NachEin.empty()))
      return std::unexpected(Fehler(
          S("Eingang „{eingang}“ von Baustein „{kasten}“ ist doppelt belegt — setze ein ODER "
            "dazwischen",
            "eingang", eingangsName(ni, k.NachEin), "kasten", nach.Beschriftung())));
    liste.emplace_back(v, k.VonAus);
    kanten.push_back({v, z});
  }

  auto [ordnung, geschnitten] = sortieren(bs, kanten);

  Netz netz;
  netz.PlanID = plan.ID;
  netz.PlanName = plan.Name;
  netz.Aktiv = plan.Aktiv;
  std::set<std::pair<size_t, size_t>> rueck;
  for (const kante& k : geschnitten) {
    netz.Rueckfuehrungen.push_back({.Von = bs[k.von].ID, .Nach = bs[k.nach].ID});
    rueck.emplace(k.von, k.nach);
  }
  // The inverse of `ordnung`: the order {2, 0, 1} gives the positions {1, 2, 0}.
  std::vector<size_t> position(bs.size(), 0);
  for (size_t q = 0; q < ordnung.size(); ++q) position[ordnung[q]] = q;

  netz.knoten.reserve(ordnung.size());
  for (size_t i : ordnung) {
    knoten kn{.b = bs[i], .ein = {}};
    for (const auto& [ein, liste] : quellen[i]) {
      std::vector<quelle>& qs = kn.ein[ein];
      for (const auto& [s, aus] : liste)
        qs.push_back({.von = position[s], .vonAus = aus, .rueck = rueck.contains({s, i})});
      // Sources follow the evaluation order, not the wire order. This decides which train or
      // target wins where an input takes the first on signal that carries one.
      std::sort(qs.begin(), qs.end(), [](const quelle& a, const quelle& b) {
        return a.von != b.von ? a.von < b.von : a.vonAus < b.vonAus;
      });
    }
    netz.knoten.push_back(std::move(kn));
  }

  for (const knoten& kn : netz.knoten) {
    const ArtInfo& info = *artInfo(kn.b.Art);
    if (info.Eingaenge.empty()) continue;
    // One warning for the whole block; the `continue` avoids another for each of its inputs.
    if (kn.ein.empty()) {
      netz.Warnungen.push_back(
          {kn.b.ID, S("„{kasten}“ hängt an nichts — dieser Baustein wird nie wahr.", "kasten",
                      kn.b.Beschriftung())});
      continue;
    }
    // A kind with a single input that got this far has that input wired.
    if (info.Eingaenge.size() < 2) continue;
    for (const std::string& ein : info.Eingaenge) {
      if (kn.ein.contains(ein) || enthaelt(info.EinFrei, ein)) continue;
      netz.Warnungen.push_back(
          {kn.b.ID, S("Am Eingang „{eingang}“ von „{kasten}“ hängt kein Kabel — von dort kann "
                      "ihn nie etwas auslösen.",
                      "eingang", eingangsName(info, ein), "kasten", kn.b.Beschriftung())});
    }
  }

  for (const knoten& kn : netz.knoten) {
    if (kn.b.Art != "zeit") continue;
    if (std::optional<satz::Satz> k = zeitKlartext(nachbarn, kn.b)) {
      netz.Klartext.setNotNull();
      netz.Klartext.insert_or_assign(kn.b.ID, std::move(*k));
    }
  }

  // These run last because they receive the whole net and may add to the warnings gathered above.
  herkunftPruefen(nachbarn, netz);
  zielPruefen(nachbarn, netz);
  zeitPruefen(nachbarn, netz);
  return netz;
}

}  // namespace talvor::ablauf
