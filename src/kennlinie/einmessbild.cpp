#include "kennlinie/einmessbild.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <map>

#include "base/vorladen.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/messung.h"
#include "kennlinie/modell.h"
#include "kennlinie/stufenschluessel.h"
#include "kennlinie/tafelantworten.h"
#include "kennlinie/vertrauen.h"

namespace talvor::kennlinie {

namespace {

bool gleicheListe(const json::List<double>& a, const json::List<double>& b) {
  return a.isNull() == b.isNull() &&
         static_cast<const std::vector<double>&>(a) == static_cast<const std::vector<double>&>(b);
}

bool gleicherWert(const std::optional<project::BlockBeleg>& a,
                  const std::optional<project::BlockBeleg>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (gleicheListe(a->Vor, b->Vor) && gleicheListe(a->Rueck, b->Rueck));
}

template <class V>
bool gleicherWert(const V& a, const V& b) {
  return a == b;
}

// Makes the flat copy equal to the table in one walk, writing only what differs; whether it was
// equal before. A null table is told from an empty one: readers of the curve may ask which it is.
template <class V, class Flach>
bool tabelleAngleichen(Flach& a, const project::StufenTabelle<V>& m, uint64_t seit) {
  // When the table tells which entries were written since the copy's number, those alone are
  // looked at: no entry came or went, so the copy holds each at the place of its key.
  a.gesetzt.clear();
  if (m.gesetztSeit(seit, a.gesetzt)) {
    bool gleich = true;
    for (const auto& it : a.gesetzt) {
      auto e = std::lower_bound(
          a.eintraege.begin(), a.eintraege.end(), it->first,
          [](const std::pair<std::string, V>& x, const std::string& k) { return x.first < k; });
      assert(e != a.eintraege.end() && e->first == it->first);
      if (!gleicherWert(e->second, it->second)) {
        e->second = it->second;
        gleich = false;
      }
    }
    return gleich;
  }
  if (a.null != m.isNull() || a.eintraege.size() != m.size()) {
    a.null = m.isNull();
    a.eintraege.assign(m.begin(), m.end());
    return false;
  }
  bool gleich = true;
  auto i = m.begin();
  for (auto& [k, v] : a.eintraege) {
    if (!gleicherSchluessel(k, i->first)) {
      k = i->first;
      gleich = false;
    }
    if (!gleicherWert(v, i->second)) {
      v = i->second;
      gleich = false;
    }
    ++i;
  }
  return gleich;
}

#ifndef NDEBUG
template <class V, class Flach>
bool gleicheTabelle(const Flach& a, const project::StufenTabelle<V>& m) {
  if (a.null != m.isNull() || a.eintraege.size() != m.size()) return false;
  auto i = m.begin();
  for (const auto& [k, v] : a.eintraege) {
    if (!gleicherSchluessel(k, i->first) || !gleicherWert(v, i->second)) return false;
    ++i;
  }
  return true;
}
#endif

}  // namespace

// The value `feld` of step `step` (steps 0 to N of the state), computed the first time asked.
template <class Feld, class F>
double einmessBild::wert(int64_t step, Feld feld, F rechnen) {
  if (step < 0 || step > stand_.N) return rechnen();
  if (werte_.size() <= static_cast<size_t>(step)) werte_.resize(static_cast<size_t>(stand_.N) + 1);
  stufenWerte& t = werte_[static_cast<size_t>(step)];
  if (zuletzt_.stufe != step) {
    // An entry of an earlier state holds nothing for this one.
    if (t.runde != werteRunde_) {
      t = stufenWerte{};
      t.runde = werteRunde_;
    }
    zuletzt_.stufe = step;
    zuletzt_.w = t;
  }
  std::optional<double>& w = feld(zuletzt_.w);
  if (!w) feld(t) = w = rechnen();
#ifndef NDEBUG
  const double frisch = rechnen();
  assert(feld(t) == w && (*w == frisch || (std::isnan(*w) && std::isnan(frisch))));
#endif
  return *w;
}

bool einmessBild::inhalt::gleicheStaende(const TrainLearnedCurve* c) const {
  if (c == nullptr) return !da;
  return da && steps == c->Steps && vmaxKmh == c->VmaxKmh && scaleDen == c->ScaleDen &&
         einmessPlan == c->EinmessPlan && uebernommenVon == c->UebernommenVon &&
         staende[0] == c->CmPerS.stand() && staende[1] == c->Samples.stand() &&
         staende[2] == c->Uebernommen.stand() && staende[3] == c->MessRichtung.stand() &&
         staende[4] == c->BlockBelege.stand() && staende[5] == c->Hand.stand();
}

bool einmessBild::inhalt::angleichen(const TrainLearnedCurve* c) {
  if (c == nullptr) {
    // The copies keep their numbers: they still hold what tables of those numbers hold.
    const bool war = !da;
    da = false;
    return war;
  }
  bool gleich = da && steps == c->Steps && vmaxKmh == c->VmaxKmh && scaleDen == c->ScaleDen &&
                einmessPlan == c->EinmessPlan && uebernommenVon == c->UebernommenVon;
  da = true;
  steps = c->Steps;
  vmaxKmh = c->VmaxKmh;
  scaleDen = c->ScaleDen;
  einmessPlan = c->EinmessPlan;
  if (uebernommenVon != c->UebernommenVon) uebernommenVon = c->UebernommenVon;
  // A table showing the number its copy was last made equal at holds the same content: only
  // the tables reached for writing since are walked.
  auto tabelle = [&](auto& flach, const auto& t, uint64_t& s) {
    if (s == t.stand()) return;
    if (!tabelleAngleichen(flach, t, s)) gleich = false;
    s = t.stand();
  };
  tabelle(cmPerS, c->CmPerS, staende[0]);
  tabelle(samples, c->Samples, staende[1]);
  tabelle(uebernommen, c->Uebernommen, staende[2]);
  tabelle(messRichtung, c->MessRichtung, staende[3]);
  tabelle(blockBelege, c->BlockBelege, staende[4]);
  tabelle(hand, c->Hand, staende[5]);
  assert(gleicheTabelle(cmPerS, c->CmPerS) && gleicheTabelle(samples, c->Samples) &&
         gleicheTabelle(uebernommen, c->Uebernommen) &&
         gleicheTabelle(messRichtung, c->MessRichtung) &&
         gleicheTabelle(blockBelege, c->BlockBelege) && gleicheTabelle(hand, c->Hand));
  return gleich;
}

bool einmessBild::gilt(const TrainLearnedCurve* c, int64_t stufen, const einmessGrenzenWerte& g,
                       double topCmS) {
  const bool grenzen =
      berechnet_ && stufen == stufen_ && topCmS == topCmS_ && g.ober == grenzen_.ober &&
      g.physisch == grenzen_.physisch && g.kriech == grenzen_.kriech &&
      g.unten == grenzen_.unten && g.nenner == grenzen_.nenner && g.anlage == grenzen_.anlage;
  if (grenzen && kurve_.gleicheStaende(c)) return true;
  // Other numbers: another curve object, or a table reached for writing. Equal content still
  // gives the same answers; the copy is made equal in the same walk that compares it, so a
  // curve that did change is not walked a second time.
  return kurve_.angleichen(c) && grenzen;
}

const einmessStand& einmessBild::stand(const TrainLearnedCurve* c, int64_t stufen,
                                       const einmessGrenzenWerte& g, double topCmS) {
  if (gilt(c, stufen, g, topCmS)) {
    assert(stand_ == einmessStandVon(c, stufen, g, topCmS));
    return stand_;
  }
  ++rechnungen_;
  // The layout and the state ask the curve's driving curve many times and change nothing.
  const fahrKurveRunde runde;
  sicht_.nehmen(c);
  einmessStandIn(sicht_, stufen, g, topCmS, stand_);
  stufen_ = stufen;
  grenzen_ = g;
  topCmS_ = topCmS;
  berechnet_ = true;
  leiter_[0].reset();
  leiter_[1].reset();
  ++werteRunde_;
  zuletzt_ = zuletzt{};
  bezug_.reset();
  raster_.reset();
  unten_.reset();
  hoechste_.reset();
  return stand_;
}

void einmessBild::vorladen() const {
  if (!berechnet_) return;
  // The layout of the state's steps, the open steps' list and the copies of the tables the
  // state's writers reach most: the speeds, samples, directions and passes.
  sicht_.vorladen(stand_.N);
  base::bereichInL2Vorladen(stand_.Offen.data(), stand_.Offen.size() * sizeof(int64_t));
  const auto kopie = [](const auto& f) {
    base::bereichInL2Vorladen(f.eintraege.data(), f.eintraege.size() * sizeof(f.eintraege[0]));
  };
  kopie(kurve_.cmPerS);
  kopie(kurve_.samples);
  kopie(kurve_.messRichtung);
  kopie(kurve_.blockBelege);
}

int64_t einmessBild::stufenLeiter(const TrainLearnedCurve* c, bool forward) {
  std::optional<int64_t>& l = leiter_[forward ? 0 : 1];
  if (!l) l = einmessStufenLeiter(c, stand_, forward);
  return *l;
}

double einmessBild::annCmS(const TrainLearnedCurve* c, int64_t step, bool forward) {
  return wert(
      step, [forward](stufenWerte& w) -> std::optional<double>& { return w.ann[forward ? 0 : 1]; },
      [&] {
        if (!sicht_.zeigt(c)) sicht_.nehmen(c);
        return einmessAnnCmS(sicht_, step, forward, stand_.N, grenzen_.physisch);
      });
}

double einmessBild::cmS(const TrainLearnedCurve* c, int64_t step) {
  return wert(
      step, [](stufenWerte& w) -> std::optional<double>& { return w.cmS; },
      [&] { return followerCmSForStep(c, step); });
}

double einmessBild::erwCmS(const TrainLearnedCurve* c, int64_t step) {
  return wert(
      step, [](stufenWerte& w) -> std::optional<double>& { return w.erw; },
      [&] {
        // The step's samples read from the layout, not looked up by key.
        if (!sicht_.zeigt(c)) sicht_.nehmen(c);
        return einmessErwCmS(sicht_, step);
      });
}

bool einmessBild::untenVersorgt(const TrainLearnedCurve* c, int64_t n, double langsam) {
  // The copy shows what the answer reads (the speed, sample and hand tables, the step count, top
  // speed and scale); equal stand numbers prove the curve's tables equal to it.
  if (c == nullptr || !berechnet_ || !kurve_.gleicheStaende(c))
    return curveUntenVersorgt(c, n, langsam);
  // Where the program's cache holds no answer either (the curve learnt since), it is computed
  // over the copy, which the state brought up to date in this turn, and left in the cache for the
  // turn's other readers. The same for the top speed below.
  if (!unten_ || unten_->n != n || !(unten_->langsam == langsam))
    unten_ = unten{n, langsam, fahrKurveSpeicher().untenMit(*c, n, langsam, [&] {
                     return tafel::untenVersorgt(c, kurve_.cmPerS.null, kurve_.cmPerS.eintraege,
                                                 kurve_.samples.eintraege, kurve_.hand.eintraege,
                                                 n, langsam);
                   })};
  assert(unten_->ja == curveUntenVersorgtDirekt(c, n, langsam));
  return unten_->ja;
}

double einmessBild::hoechste(const TrainLearnedCurve* c) {
  if (c == nullptr || !berechnet_ || !kurve_.gleicheStaende(c)) return gemessenHoechsteCmS(c);
  if (!hoechste_)
    hoechste_ = fahrKurveSpeicher().hoechsteMit(*c, [&] {
      return tafel::gemessenHoechste(kurve_.cmPerS.eintraege, kurve_.samples.eintraege,
                                     kurve_.hand.eintraege);
    });
  assert(*hoechste_ == gemessenHoechsteCmSDirekt(c));
  return *hoechste_;
}

}  // namespace talvor::kennlinie
