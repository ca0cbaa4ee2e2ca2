// Block runs: ordering a block's pieces end to end and trimming them to its spans.
#include <algorithm>
#include <cmath>

#include "gleisgeometrie/buehne.h"
#include "gleisgeometrie/drehscheibe.h"
#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/konstanten.h"
#include "gleisgeometrie/linien.h"
#include "gleisgeometrie/nahindex.h"
#include "gleisgeometrie/planbefunde.h"

namespace talvor::gleisgeometrie {

namespace {

struct Kandidat {
  double id;
  const Instanz* stueck;
};

struct Verbindung {
  bool beiA;  // the linked candidate is entered at its A end
  double id;
};

// Where a plain piece lies, for finding pieces laid on top of each other.
struct StueckLage {
  Port a, b;
  std::optional<Punkt> mitte;
};

// Ends may match in either direction, since a piece can be laid turned round. The middles must
// match as well, because two different curves can join the same two points. A piece without
// samples matches nothing.
bool doppeltGelegt(const StueckLage& x, const StueckLage& y) {
  if (!x.mitte || !y.mitte) return false;
  auto nah = [](const Port& p, const Port& q) {
    return abstand(p.X, p.Y, q.X, q.Y) < konst::kFangPx;
  };
  bool enden = (nah(x.a, y.a) && nah(x.b, y.b)) || (nah(x.a, y.b) && nah(x.b, y.a));
  return enden && abstand(x.mitte->X, x.mitte->Y, y.mitte->X, y.mitte->Y) < konst::kFangPx;
}

// The ids of the plain pieces of the list lying on a piece of the list with a smaller id.
std::set<double> doppelteImLauf(graph& g, const std::vector<Kandidat>& kandidaten) {
  std::vector<std::pair<double, StueckLage>> lagen;
  for (const Kandidat& k : kandidaten) {
    if (!Blockfaehig(k.stueck->Art)) continue;
    auto [a, b] = g.enden(*k.stueck);
    std::vector<Punkt> proben = Weltproben(*k.stueck, g.plan.Parameter);
    std::optional<Punkt> mitte;
    // The lower middle sample for an even count: index 3 of 8 samples, index 4 of 9.
    if (!proben.empty()) mitte = proben[(proben.size() - 1) / 2];
    lagen.push_back({k.id, StueckLage{a, b, mitte}});
  }
  std::set<double> out;
  // Comparing only with smaller ids keeps the smallest of a stack: if 4, 7 and 9 all lie on each
  // other, 7 and 9 are reported and 4 stays.
  for (const auto& [id, lage] : lagen)
    for (const auto& [andere, andereLage] : lagen)
      if (andere < id && doppeltGelegt(lage, andereLage)) out.insert(id);
  return out;
}

}  // namespace

// Pairs each doubled piece with the smallest id lying under it, so a stack of 4, 7 and 9 gives the
// pairs 4 with 7 and 4 with 9, sorted by the doubled piece.
std::vector<DoppelPaar> DoppeltGelegte(const Plan& plan) {
  // The ends as the piece's ports "A" and "B" (else its first and last), the same test as the
  // block runs use.
  std::vector<std::pair<const Instanz*, StueckLage>> kandidaten;
  for (const Instanz& i : plan.Instanzen) {
    if (!Blockfaehig(i.Art)) continue;
    const std::vector<Port> ps = WeltPortsFuer(plan, i);
    StueckLage lage;
    if (!ps.empty()) {
      lage.a = ps.front();
      lage.b = ps.back();
      for (const Port& p : ps) {
        if (p.ID == "A") lage.a = p;
        if (p.ID == "B") lage.b = p;
      }
    }
    std::vector<Punkt> proben = Weltproben(i, plan.Parameter);
    if (!proben.empty()) lage.mitte = proben[(proben.size() - 1) / 2];
    kandidaten.push_back({&i, lage});
  }
  // Pieces laid twice have their middles within the catch distance: the candidates of each
  // come from an index of the middles, in the list's order as a walk over all would meet them.
  NahIndex mitten(konst::kFangPx);
  // The index stores positions in the candidate list, not piece ids; pieces without a middle are
  // left out because they cannot match.
  for (size_t n = 0; n < kandidaten.size(); ++n)
    if (const std::optional<Punkt>& m = kandidaten[n].second.mitte) mitten.add(m->X, m->Y, n);
  std::vector<DoppelPaar> out;
  for (const auto& [k, lage] : kandidaten) {
    if (!lage.mitte) continue;
    const Instanz* bleibt = nullptr;
    for (size_t n : mitten.nahe(lage.mitte->X, lage.mitte->Y, konst::kFangPx)) {
      const auto& [o, andere] = kandidaten[n];
      // The index only narrows the search, so ends and middles are still compared in full here.
      if (o->ID < k->ID && doppeltGelegt(lage, andere) && (!bleibt || o->ID < bleibt->ID)) bleibt = o;
    }
    if (bleibt) out.push_back({*bleibt, *k});
  }
  std::stable_sort(out.begin(), out.end(), [](const DoppelPaar& a, const DoppelPaar& b) {
    return a.Doppelt.ID < b.Doppelt.ID;
  });
  return out;
}

double PolyLen(const std::vector<Punkt>& p) {
  double s = 0;
  for (size_t i = 1; i < p.size(); ++i) s += abstand(p[i].X, p[i].Y, p[i - 1].X, p[i - 1].Y);
  return s;
}

double LaufLaengePx(const std::vector<Laufstueck>& lauf) {
  double s = 0;
  for (const Laufstueck& l : lauf) s += l.Len;
  return s;
}

// A and B here set the direction of a run: Dir 1 means from the first port of the pair to the
// second. Ports named "A" and "B" take precedence over the first and last in the list, and a piece
// without ports yields two default ones.
std::pair<Port, Port> graph::enden(const Instanz& piece) {
  if (IstBuehne(piece.Art)) {
    std::vector<Punkt> l = BuehneLinie(piece, plan.Parameter);
    return {Port{"", l.front().X, l.front().Y, l.front().A},
            Port{"", l.back().X, l.back().Y, l.back().A}};
  }
  const std::vector<Port>& ps = weltPorts(piece);
  if (ps.empty()) return {Port{}, Port{}};
  Port a = ps.front(), b = ps.back();
  for (const Port& p : ps) {
    if (p.ID == "A") a = p;
    if (p.ID == "B") b = p;
  }
  return {a, b};
}

// Chains the pieces by the position of their ends: it looks for a piece with an open end, then
// walks from piece to piece until nothing joins. The order of ids matters only for choosing the
// start and between equally possible links. Pieces the walk does not reach are missing from the
// result.
std::vector<Laufstueck> graph::LaufOrdnung(const std::vector<double>& ids) {
  std::vector<Kandidat> kandidaten;
  for (double id : ids) {
    const Instanz* p = linien.stueck(id);
    if (p && (Blockfaehig(p->Art) || IstBuehne(p->Art))) kandidaten.push_back({id, p});
  }
  if (kandidaten.empty()) return {};
  std::map<double, std::pair<Port, Port>> endenVon;
  for (const Kandidat& k : kandidaten) endenVon[k.id] = enden(*k.stueck);
  std::set<double> doppelt = doppelteImLauf(*this, kandidaten);
  // Doubles must go before linking: a twin shares both ends, so it would look like a neighbour,
  // hide the open end of the run and lead the walk back over the same stretch.
  std::erase_if(kandidaten, [&](const Kandidat& k) { return doppelt.contains(k.id); });

  // Returns the first candidate in list order with an end inside the catch distance, testing A
  // before B. The piece being left is excluded, as its own end lies at that point.
  auto verbunden = [&](double x, double y, double ohne) -> std::optional<Verbindung> {
    for (const Kandidat& k : kandidaten) {
      if (k.id == ohne) continue;
      const auto& [a, b] = endenVon[k.id];
      if (abstand(a.X, a.Y, x, y) < konst::kFangPx) return Verbindung{true, k.id};
      if (abstand(b.X, b.Y, x, y) < konst::kFangPx) return Verbindung{false, k.id};
    }
    return std::nullopt;
  };
  auto verbundenUeberNaht = [&](double x, double y, double ohne) {
    auto v = verbunden(x, y, ohne);
    if (!v) {
      // Only when no end touches directly is the search repeated at the point that blockDurchNaht
      // supplies for this position.
      if (auto n = linien.blockDurchNaht(x, y)) v = verbunden(n->X, n->Y, ohne);
    }
    return v;
  };

  // These defaults hold for a closed loop, where no piece has an open end: the run then starts at
  // the first candidate and goes from A to B. Otherwise an open A end starts forwards and an open
  // B end starts backwards.
  double aktuell = kandidaten.front().id;
  bool beiA = true;
  for (const Kandidat& k : kandidaten) {
    const auto& [a, b] = endenVon[k.id];
    if (!verbundenUeberNaht(a.X, a.Y, k.id)) {
      aktuell = k.id;
      beiA = true;
      break;
    }
    if (!verbundenUeberNaht(b.X, b.Y, k.id)) {
      aktuell = k.id;
      beiA = false;
      break;
    }
  }

  std::vector<Laufstueck> out;
  std::set<double> besucht;
  double s = 0;
  for (;;) {
    // The visited set ends the walk on a loop after one round.
    if (aktuell == 0 || besucht.contains(aktuell)) break;
    besucht.insert(aktuell);
    const Instanz* p = linien.stueck(aktuell);
    if (p == nullptr) break;
    std::vector<Punkt> proben = Weltproben(*p, plan.Parameter);
    double len = PolyLen(proben);
    // A piece without measurable length still takes up 1 px, so the start positions in the run
    // keep increasing.
    if (len == 0) len = 1;
    // The samples stay in the piece's own direction even when Dir is -1; AufSpannenKuerzen does
    // the reversing. Pieces of 100 and 50 px get S0 0 and 100.
    out.push_back(Laufstueck{aktuell, beiA ? 1 : -1, s, len, std::move(proben)});
    const auto& [a, b] = endenVon[aktuell];
    // The run leaves through the end opposite to the one it entered.
    const Port& aus = beiA ? b : a;
    s += len;
    auto v = verbundenUeberNaht(aus.X, aus.Y, aktuell);
    if (!v) break;
    aktuell = v->id;
    beiA = v->beiA;
  }
  return out;
}

// Cuts each piece to the samples its spans cover, turns them into run direction and counts S0 anew
// from 0. Pieces without a span drop out. An empty run or span list returns the run as it came.
std::vector<Laufstueck> AufSpannenKuerzen(const std::vector<Laufstueck>& lauf,
                                          const std::vector<Spanne>& spans) {
  if (lauf.empty() || spans.empty()) return lauf;
  std::vector<Laufstueck> out;
  double s0 = 0;
  for (const Laufstueck& l : lauf) {
    bool hat = false;
    double lo = 0, hi = 0;
    for (const Spanne& s : spans) {
      if (s.PieceID != l.ID) continue;
      // Several spans on one piece merge into their outer limits, including a gap: 0 to 0.3 and
      // 0.6 to 1 become 0 to 1.
      lo = hat ? std::min(lo, s.TLo) : s.TLo;
      hi = hat ? std::max(hi, s.THi) : s.THi;
      hat = true;
    }
    if (!hat) continue;
    size_t m = l.Proben.size();
    double n = std::max<double>(1, static_cast<double>(m) - 1);
    // Parameters turn into sample indices: with 11 samples n is 10, so 0.5 to 1 selects indices 5
    // to 10, six samples with both ends included.
    double i0 = std::max(0.0, naechste(lo * n));
    double i1 = std::min(n, naechste(hi * n));
    // A span too short to cover two samples would leave no line, so the whole piece is taken
    // instead.
    if (i1 <= i0) {
      i0 = 0;
      i1 = n;
    }
    if (m == 0) continue;
    if (i1 >= static_cast<double>(m)) i1 = static_cast<double>(m - 1);
    std::vector<Punkt> stueck(l.Proben.begin() + static_cast<std::ptrdiff_t>(i0),
                              l.Proben.begin() + static_cast<std::ptrdiff_t>(i1) + 1);
    if (l.Dir == -1) std::reverse(stueck.begin(), stueck.end());
    double len = PolyLen(stueck);
    // Remnants under 1 px are dropped without moving s0, so the following piece joins directly.
    if (len < 1) continue;
    out.push_back(Laufstueck{l.ID, 1, s0, len, std::move(stueck)});
    s0 += len;
  }
  // If nothing is left, the caller gets the untrimmed run, with the Dir values it came with.
  return out.empty() ? lauf : out;
}

// Computed on first request and kept by block id, even when empty. It reads spannen, so the first
// call must come after the constructor has filled them; a block without spans has an empty run.
const std::vector<Laufstueck>& graph::BlockLauf(const Block& block) {
  auto gemerkt = laeufe_.find(block.ID);
  if (gemerkt != laeufe_.end()) return gemerkt->second;
  ++berechnet.Laeufe;
  std::vector<Laufstueck> lauf;
  if (auto it = spannen.find(block.ID); it != spannen.end()) {
    std::vector<double> ids;
    // Each piece is passed once, in the order its spans first name it, however many spans it has.
    for (const Spanne& s : it->second)
      if (std::find(ids.begin(), ids.end(), s.PieceID) == ids.end()) ids.push_back(s.PieceID);
    lauf = AufSpannenKuerzen(LaufOrdnung(ids), it->second);
  }
  return laeufe_.emplace(block.ID, std::move(lauf)).first->second;
}

}  // namespace talvor::gleisgeometrie
