/*
 * Evaluates a single block for one cycle, from its input signals, its settings and the layout
 * picture. werteBaustein serves the blocks with one output and hands sensors on to werteSensor;
 * werteMehrfach serves steps, routes and distances, whose outputs are named. Whatever must outlast
 * a cycle, such as the previous input, deadlines and the held train, lives in the stand passed in.
 * Several kinds use the same fields of it for different ends, so a stand must belong to one block.
 * The timers shown here read bild.Jetzt and no clock, so all decisions of a call refer to the same
 * moment.
 */
#include "ablauf/bausteine.h"

#include <algorithm>
#include <cmath>

#include "ablauf/katalog.h"
#include "ablauf/zeit.h"
#include "base/strings.h"
#include "base/text_trim.h"
#include "base/zahl.h"
#include "sirdal/melderadresse/melderadresse.h"

namespace talvor::ablauf {

using namespace std::chrono_literals;

// ---- Signals ----

bool irgendein(const signale& s) {
  return std::any_of(s.begin(), s.end(), [](const auto& e) { return e.second.an; });
}

bool eingang::irgendein() const {
  return std::any_of(s_.begin(), s_.end(), [](const signal* s) { return s->an; });
}

bool eingang::alle() const {
  // all_of is true for an empty list; the first test keeps a block without inputs off.
  return !s_.empty() && std::all_of(s_.begin(), s_.end(), [](const signal* s) { return s->an; });
}

namespace {
// zug() and ziel() return references, so their empty result needs an object that outlives the
// call.
const std::string kLeer;
}  // namespace

// The first input that is on and names a train wins, in input order; one that is on without a
// train does not hide a later one.
const std::string& eingang::zug() const {
  for (const signal* s : s_)
    if (s->an && !s->zug.empty()) return s->zug;
  return kLeer;
}

// Searched independently of zug(), so train and destination can come from different inputs.
const std::string& eingang::ziel() const {
  for (const signal* s : s_)
    if (s->an && !s->ziel.empty()) return s->ziel;
  return kLeer;
}

signal eingang::mit(bool an) const { return {an, zug(), ziel()}; }

// Gives a value only when all inputs that are on and carry one agree. "zug:5" beside an empty one
// gives "zug:5", beside "zug:7" it gives nothing. Train and destination are judged separately.
std::pair<std::string, std::string> eingang::einig() const {
  auto einigUeber = [this](std::string signal::*feld) {
    const std::string* wert = nullptr;
    for (const signal* s : s_) {
      if (!s->an || (s->*feld).empty()) continue;
      if (wert && *wert != s->*feld) return std::string();
      wert = &(s->*feld);
    }
    return wert ? *wert : std::string();
  };
  return {einigUeber(&signal::zug), einigUeber(&signal::ziel)};
}

// ---- Settings ----

namespace {

base::Duration begrenzt(base::Duration d, base::Duration lo, base::Duration hi) {
  return std::clamp(d, lo, hi);
}

// Whole milliseconds of a number setting, `vorgabe` when missing or unreadable, bounded.
int64_t ganzeMs(const Baustein& b, std::string_view key, double vorgabe, int64_t lo, int64_t hi) {
  return std::clamp(base::ganzBegrenzt(b.Zahl(key, vorgabe)), lo, hi);
}

base::Duration ms(int64_t m) { return std::chrono::milliseconds(m); }

// Cuts at the first colon only: "zug:12" gives "12", "a:b:c" gives "b:c", and text without a colon
// comes back whole.
std::string nachDoppelpunkt(std::string_view s) {
  const size_t p = s.find(':');
  return std::string(p == std::string_view::npos ? s : s.substr(p + 1));
}

}  // namespace

base::Duration pulsDauer(const Baustein& b) {
  return begrenzt(b.Dauer("ms", 1500ms), 100ms, 60000ms);
}
base::Duration verzDauer(const Baustein& b) {
  return begrenzt(b.Dauer("ms", 3000ms), 100ms, 180000ms);
}
base::Duration pauseDauer(const Baustein& b) {
  return begrenzt(b.Dauer("pause", 2000ms), 100ms, 180000ms);
}

// A fixed time unless "bisMs" lies above "ms"; then it is drawn at random from the span between
// them. "ms" 2000 with "bisMs" 5000 draws within 3000 ms on top of 2000, in ticks of
// base::Duration rather than whole milliseconds. Zero is allowed, so a step can end in the cycle
// it starts.
base::Duration schrittDauer(const Baustein& b, base::Rand& rand) {
  constexpr int64_t kGrenze = 180000;
  const int64_t von = ganzeMs(b, "ms", 2000, 0, kGrenze);
  const int64_t bis = ganzeMs(b, "bisMs", 0, 0, kGrenze);
  if (von >= bis) return ms(von);
  const base::Duration lo = ms(von);
  const base::Duration spanne = ms(bis) - lo;
  return lo + base::Duration(static_cast<int64_t>(rand.uniform(spanne.count() + 1)));
}

// ---- Filters ----

bool trifftListe(std::string_view wert, std::string_view liste) {
  // A blank list matches everything, but a list of only commas matches nothing. Items lose their
  // prefix and ignore case, so "zug:12, 15" matches "12" and "15"; `wert` itself must come without
  // a prefix.
  liste = base::trimSpace(liste);
  if (liste.empty()) return true;
  while (true) {
    const size_t komma = liste.find(',');
    const std::string_view item = base::trimSpace(liste.substr(0, komma));
    if (!item.empty() && base::equalFold(nachDoppelpunkt(item), wert)) return true;
    if (komma == std::string_view::npos) return false;
    liste.remove_prefix(komma + 1);
  }
}

bool passt(const ZugBild& z, std::string_view zf, std::string_view gf) {
  return trifftListe(z.ZugID, zf) && trifftListe(z.Gattung, gf);
}

// Only the part behind the last colon is brought into the common address form, and only when there
// is a second colon: "melder:a:5" is converted in its "5", while "melder:5" stays unchanged.
std::string melderObjekt(std::string_view objekt) {
  constexpr std::string_view kPraefix = "melder:";
  const size_t letzter = objekt.rfind(':');
  if (!objekt.starts_with(kPraefix) || letzter < kPraefix.size()) return std::string(objekt);
  return std::string(objekt.substr(0, letzter + 1)) +
         sirdal::melderadresse::Schluessel(objekt.substr(letzter + 1));
}

std::string stehenderZugIm(std::string_view objekt, std::string_view zf, std::string_view gf,
                           const Bild& bild) {
  const std::string id = nachDoppelpunkt(objekt);
  // An empty id would otherwise equal the empty block of a journey that has none.
  if (id.empty()) return "";
  // The journeys are keyed by train id in byte order: the first match is the smallest.
  for (const auto& [zug, f] : bild.ZugFahrt)
    if ((f.Block == id || f.Schluss == id) && trifftListe(zug, zf) && trifftListe(f.Gattung, gf))
      return zug;
  return "";
}

// ---- Sensors ----

namespace {

// Looks for a matching train in the block's own list first, then among the journeys, and falls
// back to plain occupancy last.
signal werteBlock(const Baustein& b, const Bild& bild) {
  const std::string zf = b.Text("zug", ""), gf = b.Text("gattung", "");
  static const BlockBild kLeerBlock;
  auto it = bild.Blocks.find(b.Objekt);
  const BlockBild& bb = it == bild.Blocks.end() ? kLeerBlock : it->second;
  for (const ZugBild& z : bb.Zuege)
    if (passt(z, zf, gf)) return {true, "zug:" + z.ZugID, ""};
  if (std::string z = stehenderZugIm(b.Objekt, zf, gf, bild); !z.empty())
    return {true, "zug:" + z, ""};
  // Occupancy alone does not tell which train is there, so it cannot satisfy a filter.
  if (!zf.empty() || !gf.empty()) return {};
  return {bb.Belegt, "", ""};
}

signal werteAbfahrt(const Baustein& b, const Bild& bild) {
  const std::string zf = b.Text("zug", ""), gf = b.Text("gattung", "");
  for (const Abfahrt& a : bild.Abfahrten)
    if (a.Block == b.Objekt && trifftListe(a.ZugID, zf) && trifftListe(a.Gattung, gf))
      return {true, "zug:" + a.ZugID, ""};
  return {};
}

// No value when the tail is not in this block or the position is unknown (NaN). wertePunkt then
// treats the train as not seen in this cycle.
std::optional<double> teilCm(const ZugBild& z, bool schluss) {
  double cm = 0;
  if (schluss) {
    if (!z.SchlussHier) return std::nullopt;
    cm = z.SchlussCm;
  } else {
    cm = z.KopfCm;
  }
  if (std::isnan(cm)) return std::nullopt;
  return cm;
}

// Fires when a train's head or tail enters the window between "von" and "bis", which may be given
// in either order. "ab" counts only rising positions, "ba" only falling ones, anything else both.
// With a window of 100 to 120, a move from 95 to 103 fires, as does one from 125 to 118; a jump
// from 95 to 130 fires too, because only the near edge is tested.
signal wertePunkt(stand& st, const Baustein& b, const Bild& bild) {
  const double von = b.Zahl("von", 0), bis = b.Zahl("bis", 0);
  const double lo = std::min(von, bis), hi = std::max(von, bis);
  const std::string richtung = b.Text("richtung", "egal");
  const bool schluss = b.Text("teil", "kopf") == "schluss";
  const std::string zf = b.Text("zug", ""), gf = b.Text("gattung", "");
  const bool hoch = richtung != "ba", runter = richtung != "ab";
  signal aus;
  std::vector<std::string> gesehen;
  if (auto it = bild.Blocks.find(b.Objekt); it != bild.Blocks.end()) {
    for (const ZugBild& z : it->second.Zuege) {
      if (!passt(z, zf, gf)) continue;
      const std::optional<double> pos = teilCm(z, schluss);
      if (!pos) continue;
      gesehen.push_back(z.ZugID);
      punktZug& pz = st.zuege[z.ZugID];
      pz.fehlt = 0;
      // The first reading only sets the starting position, since a crossing needs two; a train
      // that first appears behind the point does not fire.
      if (pz.neu) {
        pz.neu = false;
        pz.letzteCm = *pos;
        continue;
      }
      const double alt = pz.letzteCm;
      pz.letzteCm = *pos;
      if (pz.scharf) {
        const bool aufwaerts = hoch && *pos > alt && alt < lo && *pos >= lo;
        const bool abwaerts = runter && *pos < alt && alt > hi && *pos <= hi;
        if (aufwaerts || abwaerts) {
          // Disarmed until the train is more than 15 cm outside the window, so a position wavering
          // around the edge fires once. With an edge at 100, a rising crossing is armed again
          // below 85.
          pz.scharf = false;
          if (!aus.an) aus = {true, "zug:" + z.ZugID, ""};
        }
      } else if ((hoch && *pos < lo - 15) || (runter && *pos > hi + 15)) {
        pz.scharf = true;
      }
    }
  }
  for (auto it = st.zuege.begin(); it != st.zuege.end();) {
    if (std::find(gesehen.begin(), gesehen.end(), it->first) != gesehen.end()) {
      ++it;
      continue;
    }
    // A train may be missing for 20 cycles in a row and keep its position and arming; the 21st
    // forgets it, and its next reading counts as the first again.
    if (++it->second.fehlt > 20)
      it = st.zuege.erase(it);
    else
      ++it;
  }
  return aus;
}

// Gives a signal for the one cycle in which a train changes to the chosen speed level.
signal werteTempoWechsel(stand& st, const Baustein& b, const Bild& bild) {
  const std::string stufe = b.Text("stufe", "halt");
  const std::string blockF = b.Text("block", ""), zf = b.Text("zug", ""),
                    gf = b.Text("gattung", "");
  signal aus;
  for (const auto& [zug, f] : bild.ZugFahrt) {
    if (f.Stufe.empty()) {
      // Once forgotten, the next level is only recorded, as for a new train.
      st.stufen.erase(zug);
      continue;
    }
    auto it = st.stufen.find(zug);
    if (it == st.stufen.end()) {
      st.stufen.emplace(zug, stufeZug{f.Stufe, {}});
      continue;
    }
    stufeZug& sz = it->second;
    if (sz.stufe == f.Stufe) continue;
    // Stored before the filters are asked, so a change they reject is used up and cannot fire
    // later when the train reaches a matching block.
    sz.stufe = f.Stufe;
    if (f.Stufe != stufe || aus.an || !trifftListe(f.Block, blockF) || !trifftListe(zug, zf) ||
        !trifftListe(f.Gattung, gf))
      continue;
    // The same train fires at most once in two seconds: after a signal at 10 s, a return to the
    // level at 11.5 s is passed over. A zero time means that it has not fired yet.
    if (!sz.zuletzt.isZero() && bild.Jetzt.sub(sz.zuletzt) < 2s) continue;
    sz.zuletzt = bild.Jetzt;
    aus = {true, "zug:" + zug, ""};
  }
  // Trains without a journey are dropped, which keeps the map from growing.
  for (auto it = st.stufen.begin(); it != st.stufen.end();)
    it = bild.ZugFahrt.contains(it->first) ? std::next(it) : st.stufen.erase(it);
  return aus;
}

}  // namespace

signal werteSensor(stand& st, const Baustein& b, const Bild& bild, umfeld& u) {
  const std::string_view art = b.Art;
  if (art == "melder") {
    // A detector missing from the picture reads as off.
    auto it = bild.Melder.find(melderObjekt(b.Objekt));
    return {it != bild.Melder.end() && it->second, "", ""};
  }
  if (art == "taste") {
    // Keys are found by the id of the block, not by its object; train and destination come from
    // its settings.
    auto it = bild.Tasten.find(b.ID);
    return {it != bild.Tasten.end() && it->second, b.Text("herkunft", ""), b.Text("ziel", "")};
  }
  if (art == "block") return werteBlock(b, bild);
  if (art == "abfahrt") return werteAbfahrt(b, bild);
  if (art == "zeit") return werteZeit(st, b, bild, u.rand);
  if (art == "punkt") return wertePunkt(st, b, bild);
  if (art == "tempowechsel") return werteTempoWechsel(st, b, bild);
  return {};
}

// ---- Logic ----

namespace {

signal werteFlanke(stand& st, const eingang& e, const Baustein& b) {
  const bool in = e.irgendein();
  bool kante = false;
  // Without a known previous input there is no edge, so an input that is on in the first cycle
  // does not fire.
  if (st.kennt) {
    const std::string art = b.Text("art", "steigend");
    if (art == "beide")
      kante = in != st.vorher;
    else if (art == "fallend")
      kante = !in && st.vorher;
    else
      kante = in && !st.vorher;
  }
  st.vorher = in;
  st.kennt = true;
  return e.mit(kante);
}

// The output outlasts the input, with the train and destination held from the start. For 1500 ms,
// edges at 0 and 1000 ms end the pulse at 2500 ms with "nachtrigger" and at 1500 ms without. There
// is no test of `kennt` here, unlike in werteFlanke.
signal wertePuls(stand& st, const eingang& e, const Baustein& b, const Bild& bild) {
  const bool in = e.irgendein();
  const bool steigend = in && !st.vorher;
  st.vorher = in;
  st.kennt = true;
  const bool laeuft = bild.Jetzt.before(st.bisWann);
  if (steigend && (b.JaNein("nachtrigger", true) || !laeuft)) {
    st.bisWann = bild.Jetzt.add(pulsDauer(b));
    st.pulsZug = e.zug();
    st.pulsZiel = e.ziel();
  }
  return {bild.Jetzt.before(st.bisWann), st.pulsZug, st.pulsZiel};
}

// Replays the input later instead of restarting a timer, so pulses shorter than the delay survive.
// With 3000 ms, on at 1 s and off at 1.2 s come out at 4 s and 4.2 s, to the next cycle.
signal werteSchieben(stand& st, const eingang& e, const Baustein& b, const Bild& bild) {
  constexpr size_t kHoechstens = 4096;
  const bool in = e.irgendein();
  auto anwenden = [&st](const schiebeKante& k) {
    st.haelt = k.an;
    st.pulsZug = k.zug;
    st.pulsZiel = k.ziel;
  };
  // The output starts off, so in the first cycle only an input that is on is a change worth
  // queueing.
  if (st.kennt ? in != st.vorher : in) {
    // A full queue applies its oldest change early rather than dropping it, which bounds the
    // memory and keeps the order of changes.
    if (st.schlange.size() >= kHoechstens) {
      anwenden(st.schlange.front());
      st.schlange.pop_front();
    }
    st.schlange.push_back({bild.Jetzt.add(verzDauer(b)), in, in ? e.zug() : std::string(),
                           in ? e.ziel() : std::string()});
  }
  st.vorher = in;
  st.kennt = true;
  while (!st.schlange.empty() && !bild.Jetzt.before(st.schlange.front().wann)) {
    anwenden(st.schlange.front());
    st.schlange.pop_front();
  }
  if (!st.haelt) return {};
  return {true, st.pulsZug, st.pulsZiel};
}

// "ein" delays only switching on, "aus" only switching off, and other kinds apart from "schieben"
// delay both.
signal werteVerzoegerung(stand& st, const eingang& e, const Baustein& b, const Bild& bild) {
  const std::string art = b.Text("art", "schieben");
  if (art == "schieben") return werteSchieben(st, e, b, bild);
  const bool in = e.irgendein();
  // Every change restarts the time, so with "ein" an input shorter than the delay never gets
  // through. The first cycle counts as a change.
  if (!st.kennt || in != st.vorher) st.bisWann = bild.Jetzt.add(verzDauer(b));
  st.vorher = in;
  st.kennt = true;
  const bool laeuft = bild.Jetzt.before(st.bisWann);
  bool neu = false;
  if (in)
    neu = st.haelt || art == "aus" || !laeuft;
  else
    neu = st.haelt && art != "ein" && laeuft;
  if (neu && !st.haelt) {
    st.pulsZug = e.zug();
    st.pulsZiel = e.ziel();
  }
  st.haelt = neu;
  if (!neu) return {};
  // Train and destination are replaced together, so the pair never mixes two sources; while the
  // off delay runs and the input names neither, the remembered pair stays.
  if (!e.zug().empty() || !e.ziel().empty()) {
    st.pulsZug = e.zug();
    st.pulsZiel = e.ziel();
  }
  return {true, st.pulsZug, st.pulsZiel};
}

// Lets one input through at a time. The holder keeps its turn until it goes off, then a pause
// follows, and the search goes on behind the last holder: with three inputs and 0 last, the order
// is 1, 2, 0.
signal werteNacheinander(stand& st, const eingang& e, const Baustein& b, const Bild& bild) {
  const int64_t n = static_cast<int64_t>(e.size());
  if (n == 0) return {};
  if (!st.kennt) {
    st.reihumHalt = -1;
    st.reihumLetzte = -1;
    st.kennt = true;
  }
  if (st.reihumHalt >= 0) {
    // The index is checked again because the number of inputs may have shrunk since it was stored.
    if (st.reihumHalt < n && e[static_cast<size_t>(st.reihumHalt)].an)
      return e[static_cast<size_t>(st.reihumHalt)];
    st.reihumHalt = -1;
    st.reihumFrei = bild.Jetzt.add(pauseDauer(b));
  }
  if (bild.Jetzt.before(st.reihumFrei)) return {};
  // Without a usable last holder, n - 1 makes the search begin at input 0.
  const int64_t letzte = st.reihumLetzte < 0 || st.reihumLetzte >= n ? n - 1 : st.reihumLetzte;
  for (int64_t k = 1; k <= n; ++k) {
    const int64_t i = (letzte + k) % n;
    if (e[static_cast<size_t>(i)].an) {
      st.reihumHalt = st.reihumLetzte = i;
      return e[static_cast<size_t>(i)];
    }
  }
  return {};
}

signal werteStrecke(stand& st, const eingang& e, const Baustein& b, const Bild& bild) {
  if (!e.irgendein()) {
    // The distance counts from the moment the input comes on, so going off discards all of it, the
    // train included.
    st.streckeCm = st.streckeLetzte = st.streckeCmS = st.streckeTakt = 0;
    st.streckeKennt = false;
    st.pulsZug.clear();
    return {};
  }
  // The train is fixed once it is known; another trigger during the measurement does not change
  // it.
  if (st.pulsZug.empty()) {
    const std::string_view objekt = base::trimSpace(b.Objekt);
    st.pulsZug = objekt.empty() ? e.zug() : std::string(objekt);
  }
  const std::string id = nachDoppelpunkt(st.pulsZug);
  if (id.empty()) return {};
  streckeMessen(st, id, bild);
  auto auslauf = bild.AuslaufCm.find(id);
  const double rest =
      b.Zahl("cm", 10) - st.streckeCm - (auslauf == bild.AuslaufCm.end() ? 0 : auslauf->second);
  // Fires in the cycle nearest to the target instead of the first one past it. At 20 cm/s and 0.1
  // s per cycle a train covers 2 cm, so 1 cm or less remaining is enough. The run-out distance has
  // already been taken off.
  if (rest <= 0 || rest <= st.streckeCmS * st.streckeTakt * 0.5) return {true, st.pulsZug, ""};
  return {};
}

}  // namespace

void streckeMessen(stand& st, const std::string& id, const Bild& bild) {
  // The head's first entry in the smallest block key that lists the train.
  std::optional<double> stelle;
  for (const auto& [key, bb] : bild.Blocks) {
    for (const ZugBild& z : bb.Zuege)
      if (z.ZugID == id) {
        stelle = z.KopfCm;
        break;
      }
    if (stelle) break;
  }
  // A train found nowhere leaves the measurement as it stands.
  if (!stelle) return;
  if (st.streckeKennt) {
    const double d = *stelle - st.streckeLetzte;
    // A jump of 6 cm or more, as when the position is suddenly taken from another block, is not
    // counted as distance but still becomes the new starting point below.
    if (d > -6 && d < 6) {
      st.streckeCm += std::abs(d);
      const double dt = std::chrono::duration<double>(bild.Jetzt.sub(st.streckeZeit)).count();
      // A zero interval would divide by zero, and after one of a second or more the last speed is
      // kept.
      if (dt > 0 && dt < 1) {
        st.streckeCmS = std::abs(d) / dt;
        st.streckeTakt = dt;
      }
    }
  }
  st.streckeLetzte = *stelle;
  st.streckeKennt = true;
  st.streckeZeit = bild.Jetzt;
}

namespace {

// Holds its output until reset. When both inputs are on, "vorrang" decides, and any value other
// than "setzen" lets the reset win.
signal werteSpeicher(stand& st, const eingang& setzen, const eingang& ruecksetzen,
                     const Baustein& b) {
  const bool s = setzen.irgendein(), r = ruecksetzen.irgendein();
  bool neu = st.haelt;
  if (s && r)
    neu = b.Text("vorrang", "setzen") == "setzen";
  else if (s)
    neu = true;
  else if (r)
    neu = false;
  // A fresh start takes over even empty values, so nothing is left from the previous hold; later
  // on only non-empty ones replace them.
  if (neu && !st.haelt) {
    st.pulsZug = setzen.zug();
    st.pulsZiel = setzen.ziel();
  }
  st.haelt = neu;
  if (!neu) return {};
  if (!setzen.zug().empty()) st.pulsZug = setzen.zug();
  if (!setzen.ziel().empty()) st.pulsZiel = setzen.ziel();
  return {true, st.pulsZug, st.pulsZiel};
}

bool wartetSeit(const stand& st, const Baustein& b, const Bild& bild) {
  // Far inside a duration's range; "maxMs" has no upper bound of its own.
  const int64_t max = std::min<int64_t>(base::ganzBegrenzt(b.Zahl("maxMs", 0)), 9'000'000'000'000);
  // A missing or zero "maxMs" means waiting without limit.
  if (max <= 0) return false;
  return !bild.Jetzt.before(st.begonnen.add(ms(max)));
}

// Runs from a rising "an" until its time is over and a wired "weiter" is on. It gives "aktiv"
// while running and "fertig" for a single cycle. A further edge during the run is ignored.
signale werteSchritt(stand& st, const eingang& an, const eingang& weiter, const eingang& abbruch,
                     bool weiterVerkabelt, const Baustein& b, const Bild& bild, base::Rand& rand) {
  if (abbruch.irgendein()) {
    st.haelt = false;
    st.kennt = true;
    // The input is still recorded, so an "an" that stays on through the abort does not restart the
    // step; it must go off first.
    st.vorher = an.irgendein();
    return {};
  }
  const bool start = an.irgendein();
  const bool steigend = start && !st.vorher;
  st.vorher = start;
  st.kennt = true;
  bool startZyklus = false;
  if (steigend && !st.haelt) {
    st.haelt = true;
    st.bisWann = bild.Jetzt.add(schrittDauer(b, rand));
    st.begonnen = bild.Jetzt;
    st.pulsZug = an.zug();
    st.pulsZiel = an.ziel();
    startZyklus = true;
  }
  if (!st.haelt) return {};
  bool faellig = !bild.Jetzt.before(st.bisWann);
  bool weiterOk = !weiterVerkabelt || weiter.irgendein();
  // The waiting limit counts from the start and overrides the step's own time as well: with
  // "weiter" wired but off, "ms" 8000 and "maxMs" 5000 end the step after 5 s.
  if (weiterVerkabelt && !weiterOk && wartetSeit(st, b, bild)) faellig = weiterOk = true;
  const signal sig{true, st.pulsZug, st.pulsZiel};
  signale aus;
  if (faellig && weiterOk) {
    st.haelt = false;
    aus.emplace("fertig", sig);
    // A step that ends in its starting cycle would otherwise never show "aktiv".
    if (startZyklus) aus.emplace("aktiv", sig);
    return aus;
  }
  aus.emplace("aktiv", sig);
  return aus;
}

}  // namespace

signal werteBaustein(stand& st, const leser& ein, const Baustein& b, const Bild& bild, umfeld& u) {
  const std::string_view art = b.Art;
  if (art == "und") {
    const eingang e = ein("");
    auto [zug, ziel] = e.einig();
    return {e.alle(), std::move(zug), std::move(ziel)};
  }
  if (art == "oder") {
    const eingang e = ein("");
    return e.mit(e.irgendein());
  }
  if (art == "nicht") return {!ein("").irgendein(), "", ""};
  if (art == "flanke") return werteFlanke(st, ein(""), b);
  if (art == "puls") return wertePuls(st, ein(""), b, bild);
  if (art == "speicher") return werteSpeicher(st, ein("setzen"), ein("ruecksetzen"), b);
  if (art == "verzoegerung") return werteVerzoegerung(st, ein(""), b, bild);
  if (art == "nacheinander") return werteNacheinander(st, ein(""), b, bild);
  if (art == "strecke") return werteStrecke(st, ein(""), b, bild);
  if (art == "melder" || art == "taste" || art == "block" || art == "zeit" || art == "punkt" ||
      art == "abfahrt" || art == "tempowechsel")
    return werteSensor(st, b, bild, u);
  // An actor only passes on the summary of its inputs here; its write wishes are made by
  // aktorWunsch.
  if (const ArtInfo* info = artInfo(art); info && info->Rolle == "aktor") {
    const eingang e = ein("");
    return e.mit(e.irgendein());
  }
  return {};
}

signale werteMehrfach(stand& st, const leser& ein, const Baustein& b, const Bild& bild, umfeld& u) {
  const std::string_view art = b.Art;
  if (art == "schritt") {
    const eingang weiter = ein("weiter");
    // An unwired "weiter" gives an empty list, a wired one at least one signal.
    return werteSchritt(st, ein("an"), weiter, ein("abbruch"), weiter.size() > 0, b, bild, u.rand);
  }
  // Routes and distances are reached through slots that may be empty; then the block has no
  // outputs.
  if (art == "fahrstrasse" && u.nachbarn && u.nachbarn->fahrstrasse)
    return u.nachbarn->fahrstrasse(st, ein(""), b, bild);
  if (art == "fahrstrecke" && u.nachbarn && u.nachbarn->fahrstrecke)
    return u.nachbarn->fahrstrecke(st, ein(""), b, bild);
  return {};
}

}  // namespace talvor::ablauf
