// Near-miss connections, the block ends they cut off, and separators without effect.
#include "gleisgeometrie/planbefunde.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gleisgeometrie/graph.h"
#include "gleisgeometrie/konstanten.h"
#include "gleisgeometrie/linien.h"
#include "gleisgeometrie/nahindex.h"
#include "gleisgeometrie/projektion.h"
#include "gleisgeometrie/spans.h"

namespace talvor::gleisgeometrie {

namespace {

constexpr double kVerbunden = 8;    // px: joined below this
constexpr double kLuecke = 32;      // px: a gap below this is a near miss
constexpr double kGegenueber = 20;  // degrees off 180 that still face each other
constexpr double kTrennEnde = 12;   // px: a separator this close to a line end sits at it
// A drawn plan has a handful of near misses; pieces heaped on each other could make every pair
// one (each a copy of both pieces), so the list ends here.
constexpr size_t kHoechstensPaare = 5000;

double bogen(double grad) { return grad * std::numbers::pi / 180; }

struct anschluss {
  size_t inst;
  Port p;
  double reichweite = 0;  // how far its piece reaches behind it
};

bool gegenueber(const Port& a, const Port& b) {
  double m = std::fmod(a.Winkel - b.Winkel, 360.0);
  if (m < 0) m += 360;
  const double al = bogen(a.Winkel);
  const double seitlich = std::abs((b.Y - a.Y) * std::cos(al) - (b.X - a.X) * std::sin(al));
  return std::abs(m - 180) <= kGegenueber && seitlich < kVerbunden;
}

// How far the piece reaches behind the port: the farthest other port against its direction.
double reichweite(const Port& p, const std::vector<Port>& ports) {
  const double al = bogen(p.Winkel + 180);
  double r = 0;
  for (const Port& q : ports)
    if (q.ID != p.ID) r = std::max(r, (q.X - p.X) * std::cos(al) + (q.Y - p.Y) * std::sin(al));
  return r;
}

struct portListe {
  std::vector<anschluss> a;
  std::vector<std::vector<Port>> jeStueck;
  std::vector<bool> frei;
};

portListe portsLesen(const Plan& plan, const std::function<bool()>& abbruch = nullptr) {
  portListe l;
  for (size_t i = 0; i < plan.Instanzen.size(); ++i) {
    // A piece's ports come from its sampled path, which costs in proportion to its length.
    if (abbruch && abbruch()) break;
    l.jeStueck.push_back(WeltPortsFuer(plan, plan.Instanzen[i]));
    for (const Port& p : l.jeStueck.back()) {
      l.a.push_back({i, p, reichweite(p, l.jeStueck.back())});
    }
  }
  return l;
}

// Appends the near miss of ports i and j (i before j), if it is one.
void paarPruefen(const Plan& plan, const portListe& l, size_t i, size_t j,
                 std::vector<KnappesPaar>& out) {
  const anschluss& x = l.a[i];
  const anschluss& y = l.a[j];
  if (!l.frei[i] || !l.frei[j] || x.inst == y.inst) return;
  const double d = abstand(x.p, y.p);
  if (d < kVerbunden || !gegenueber(x.p, y.p)) return;
  const double al = bogen(x.p.Winkel);
  const double vor = (y.p.X - x.p.X) * std::cos(al) + (y.p.Y - x.p.Y) * std::sin(al);
  bool knapp, ueber = vor < 0;
  if (!ueber) {
    knapp = d < kLuecke;
  } else {
    knapp =
        -vor < reichweite(x.p, l.jeStueck[x.inst]) && -vor < reichweite(y.p, l.jeStueck[y.inst]);
  }
  if (!knapp) return;
  out.push_back({plan.Instanzen[x.inst], plan.Instanzen[y.inst], x.p.ID, y.p.ID,
                 Punkt{x.p.X, x.p.Y, 0, 0}, Punkt{y.p.X, y.p.Y, 0, 0}, d, ueber});
}

void nachAbstand(std::vector<KnappesPaar>& out) {
  std::stable_sort(out.begin(), out.end(), [](const KnappesPaar& a, const KnappesPaar& b) {
    return a.Abstand < b.Abstand;
  });
}

}  // namespace

std::vector<KnappesPaar> knappeAnschluesseAllePaare(const Plan& plan) {
  portListe l = portsLesen(plan);
  l.frei.assign(l.a.size(), true);
  for (size_t i = 0; i < l.a.size(); ++i)
    for (size_t j = 0; j < l.a.size(); ++j)
      if (l.a[i].inst != l.a[j].inst && abstand(l.a[i].p, l.a[j].p) < kVerbunden) l.frei[i] = false;
  std::vector<KnappesPaar> out;
  for (size_t i = 0; i < l.a.size(); ++i)
    for (size_t j = i + 1; j < l.a.size(); ++j) paarPruefen(plan, l, i, j, out);
  nachAbstand(out);
  return out;
}

std::vector<KnappesPaar> KnappeAnschluesse(const Plan& plan, const std::function<bool()>& abbruch) {
  portListe l = portsLesen(plan, abbruch);
  NahIndex index(kLuecke);
  for (size_t i = 0; i < l.a.size(); ++i) index.add(l.a[i].p.X, l.a[i].p.Y, i);
  l.frei.assign(l.a.size(), true);
  for (size_t i = 0; i < l.a.size(); ++i)
    for (size_t j : index.nahe(l.a[i].p.X, l.a[i].p.Y, kVerbunden))
      if (l.a[i].inst != l.a[j].inst && abstand(l.a[i].p, l.a[j].p) < kVerbunden) l.frei[i] = false;
  std::vector<KnappesPaar> out;
  for (size_t i = 0; i < l.a.size(); ++i) {
    if (!l.frei[i]) continue;
    if (abbruch && abbruch()) break;
    // An overlap is no deeper than the first port's piece reaches behind it, and lies within
    // 8 px sideways: so one long piece widens its own ports' search, not every other's.
    const double radius = std::max(kLuecke, l.a[i].reichweite + kVerbunden);
    std::vector<size_t> nah = index.nahe(l.a[i].p.X, l.a[i].p.Y, radius);
    std::sort(nah.begin(), nah.end());
    nah.erase(std::unique(nah.begin(), nah.end()), nah.end());
    for (size_t j : nah)
      if (j > i && out.size() < kHoechstensPaare) paarPruefen(plan, l, i, j, out);
  }
  nachAbstand(out);
  return out;
}

std::vector<std::vector<AbgeschnittenesEnde>> KnappFolgen(const Plan& plan,
                                                          const std::vector<KnappesPaar>& paare) {
  if (paare.empty()) return {};
  std::vector<std::vector<AbgeschnittenesEnde>> out(paare.size());
  Plan kopie = plan;
  graph g = NeuerGraph(kopie);
  g.mitschreiben = true;
  for (const Block& block : kopie.Bloecke) {
    const std::vector<Laufstueck> lauf = g.BlockLauf(block);
    const double laenge = LaufLaengePx(lauf);
    if (lauf.empty() || laenge <= 0) continue;
    for (const Nachbarschaft& n : g.Nachbarn(block)) {
      std::optional<double> s = ProjRunS(lauf, Punkt{n.Ende.X, n.Ende.Y, 0, 0});
      const int ende = s && *s < laenge / 2 ? 0 : 1;
      for (size_t k = 0; k < paare.size(); ++k) {
        const bool trifft = std::any_of(n.Besucht.begin(), n.Besucht.end(), [&](const Punkt& p) {
          return abstand(p, paare[k].LageA) < kVerbunden || abstand(p, paare[k].LageB) < kVerbunden;
        });
        if (!trifft) continue;
        std::vector<AbgeschnittenesEnde>& liste = out[k];
        if (std::none_of(liste.begin(), liste.end(), [&](const AbgeschnittenesEnde& e) {
              return e.BlockID == block.ID && e.Ende == ende;
            }))
          liste.push_back({block.ID, ende});
      }
    }
  }
  return out;
}

namespace {

bool istWeiche(std::string_view art) {
  return art == "turnout_left" || art == "turnout_right" || art == "bogen_left" ||
         art == "bogen_right" || art == "y" || art == "dreiweg" || art == "dkw" || art == "ekw";
}

bool liniensEndeBei(linienSpeicher& ls, double pieceID, const Punkt& p) {
  for (const Linie& l : ls.linien(pieceID))
    if (!l.Pts.empty() &&
        (abstand(l.Pts.front(), p) < kVerbunden || abstand(l.Pts.back(), p) < kVerbunden))
      return true;
  return false;
}

}  // namespace

// The pieces that may touch a line end are asked of the line store's index of line ends:
// everything within the joining distance of a point is among its candidates.
static_assert(kVerbunden <= konst::kFangPx);

std::vector<TrennstelleOhneWirkung> TrennstellenOhneWirkung(const Plan* plan) {
  std::vector<TrennstelleOhneWirkung> out;
  if (plan == nullptr) return out;
  linienSpeicher ls(*plan);
  for (const Trennstelle& s : plan->Trennstellen) {
    const Instanz* teil = ls.stueck(s.PieceID);
    if (teil == nullptr) continue;
    if (!Blockfaehig(teil->Art)) {
      out.push_back({s, istWeiche(teil->Art) ? "auf-weiche" : "auf-bauteil", *teil, std::nullopt});
      continue;
    }
    // trennEnde: the line end the separator sits at, first point before last.
    const std::vector<Linie>& linien = ls.linien(teil->ID);
    if (s.Line < 0 || static_cast<size_t>(s.Line) >= linien.size() || linien[s.Line].Pts.empty())
      continue;
    std::optional<Punkt> punkt = ls.sepPunkt(s.Line, teil->ID, s.T);
    if (!punkt) continue;
    const Linie& l = linien[s.Line];
    std::optional<Punkt> ende;
    if (abstand(l.Pts.front(), *punkt) < kTrennEnde)
      ende = l.Pts.front();
    else if (abstand(l.Pts.back(), *punkt) < kTrennEnde)
      ende = l.Pts.back();
    if (!ende) continue;
    // The candidates in the plan's order, as a walk over all pieces would meet them.
    const std::vector<size_t> nahe = ls.stueckeMitEndeNahe(ende->X, ende->Y);
    // blockfaehigerNachbar: another plain track piece continues the block there.
    const bool weiter = std::any_of(nahe.begin(), nahe.end(), [&](size_t i) {
      const Instanz& o = plan->Instanzen[i];
      return o.ID != teil->ID && Blockfaehig(o.Art) && liniensEndeBei(ls, o.ID, *ende);
    });
    if (weiter) continue;
    TrennstelleOhneWirkung t{s, "gleisende", *teil, std::nullopt};
    // anliegendesTeil: the first other piece of any kind that touches the end.
    for (size_t i : nahe) {
      const Instanz& o = plan->Instanzen[i];
      if (&o == teil || o.ID == teil->ID || !liniensEndeBei(ls, o.ID, *ende)) continue;
      t.Nachbar = o;
      t.Grund = istWeiche(o.Art) ? "an-weiche" : "auf-bauteil";
      break;
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace talvor::gleisgeometrie
