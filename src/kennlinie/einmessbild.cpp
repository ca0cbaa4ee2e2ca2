#include "kennlinie/einmessbild.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <map>

#include "kennlinie/fahrkurve.h"
#include "kennlinie/messung.h"
#include "kennlinie/modell.h"
#include "kennlinie/stufenschluessel.h"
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

// Each flat copy equal to its table, the two walks taken a step each in turn: the node hops of
// one tree do not wait for those of the other. A null table is told from an empty one: readers
// of the curve may ask which it is.
template <class VA, class FlachA, class VB, class FlachB>
bool gleicheTabellen(const FlachA& a, const project::StufenTabelle<VA>& ma, const FlachB& b,
                     const project::StufenTabelle<VB>& mb) {
  if (a.null != ma.isNull() || a.eintraege.size() != ma.size() || b.null != mb.isNull() ||
      b.eintraege.size() != mb.size())
    return false;
  auto i = ma.begin();
  auto j = mb.begin();
  const size_t beide = std::min(a.eintraege.size(), b.eintraege.size());
  size_t k = 0;
  for (; k < beide; ++k, ++i, ++j) {
    const auto& x = a.eintraege[k];
    const auto& y = b.eintraege[k];
    if (!gleicherWert(x.second, i->second) || !gleicherWert(y.second, j->second) ||
        !gleicherSchluessel(x.first, i->first) || !gleicherSchluessel(y.first, j->first))
      return false;
  }
  for (size_t r = k; r < a.eintraege.size(); ++r, ++i)
    if (!gleicherSchluessel(a.eintraege[r].first, i->first) ||
        !gleicherWert(a.eintraege[r].second, i->second))
      return false;
  for (size_t r = k; r < b.eintraege.size(); ++r, ++j)
    if (!gleicherSchluessel(b.eintraege[r].first, j->first) ||
        !gleicherWert(b.eintraege[r].second, j->second))
      return false;
  return true;
}

template <class V, class Flach>
void kopieren(Flach& a, const project::StufenTabelle<V>& b) {
  a.null = b.isNull();
  a.eintraege.assign(b.begin(), b.end());
}

}  // namespace

// The value `feld` of step `step` (steps 0 to N of the state), computed the first time asked.
template <class Feld, class F>
double einmessBild::wert(int64_t step, Feld feld, F rechnen) {
  if (step < 0 || step > stand_.N) return rechnen();
  if (werte_.empty()) werte_.resize(static_cast<size_t>(stand_.N) + 1);
  stufenWerte& t = werte_[static_cast<size_t>(step)];
  if (zuletzt_.stufe != step) {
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

bool einmessBild::inhalt::gleich(const TrainLearnedCurve* c) const {
  if (c == nullptr) return !da;
  return da && steps == c->Steps && vmaxKmh == c->VmaxKmh && scaleDen == c->ScaleDen &&
         einmessPlan == c->EinmessPlan && uebernommenVon == c->UebernommenVon &&
         gleicheTabellen(cmPerS, c->CmPerS, samples, c->Samples) &&
         gleicheTabellen(uebernommen, c->Uebernommen, messRichtung, c->MessRichtung) &&
         gleicheTabellen(hand, c->Hand, blockBelege, c->BlockBelege);
}

bool einmessBild::inhalt::gleicheStaende(const TrainLearnedCurve* c) const {
  if (c == nullptr) return !da;
  return da && steps == c->Steps && vmaxKmh == c->VmaxKmh && scaleDen == c->ScaleDen &&
         einmessPlan == c->EinmessPlan && uebernommenVon == c->UebernommenVon &&
         staende[0] == c->CmPerS.stand() && staende[1] == c->Samples.stand() &&
         staende[2] == c->Uebernommen.stand() && staende[3] == c->MessRichtung.stand() &&
         staende[4] == c->BlockBelege.stand() && staende[5] == c->Hand.stand();
}

void einmessBild::inhalt::staendeNehmen(const TrainLearnedCurve* c) {
  if (c == nullptr) return;
  staende[0] = c->CmPerS.stand();
  staende[1] = c->Samples.stand();
  staende[2] = c->Uebernommen.stand();
  staende[3] = c->MessRichtung.stand();
  staende[4] = c->BlockBelege.stand();
  staende[5] = c->Hand.stand();
}

void einmessBild::inhalt::nehmen(const TrainLearnedCurve* c) {
  if (c == nullptr) {
    *this = inhalt{};
    return;
  }
  da = true;
  staendeNehmen(c);
  kopieren(cmPerS, c->CmPerS);
  kopieren(samples, c->Samples);
  steps = c->Steps;
  vmaxKmh = c->VmaxKmh;
  scaleDen = c->ScaleDen;
  kopieren(uebernommen, c->Uebernommen);
  uebernommenVon = c->UebernommenVon;
  kopieren(messRichtung, c->MessRichtung);
  kopieren(blockBelege, c->BlockBelege);
  kopieren(hand, c->Hand);
  einmessPlan = c->EinmessPlan;
}

bool einmessBild::gilt(const TrainLearnedCurve* c, int64_t stufen, const einmessGrenzenWerte& g,
                       double topCmS) {
  if (!(berechnet_ && stufen == stufen_ && topCmS == topCmS_ && g.ober == grenzen_.ober &&
        g.physisch == grenzen_.physisch && g.kriech == grenzen_.kriech &&
        g.unten == grenzen_.unten && g.nenner == grenzen_.nenner && g.anlage == grenzen_.anlage))
    return false;
  if (kurve_.gleicheStaende(c)) return true;
  // Other numbers: another curve object, or a table reached for writing. Equal content still
  // gives the same answers; the new numbers spare the next walk.
  if (!kurve_.gleich(c)) return false;
  kurve_.staendeNehmen(c);
  return true;
}

const einmessStand& einmessBild::stand(const TrainLearnedCurve* c, int64_t stufen,
                                       const einmessGrenzenWerte& g, double topCmS) {
  if (gilt(c, stufen, g, topCmS)) return stand_;
  ++rechnungen_;
  // The layout and the state ask the curve's driving curve many times and change nothing.
  const fahrKurveRunde runde;
  sicht_.nehmen(c);
  stand_ = einmessStandVon(sicht_, stufen, g, topCmS);
  kurve_.nehmen(c);
  stufen_ = stufen;
  grenzen_ = g;
  topCmS_ = topCmS;
  berechnet_ = true;
  leiter_[0].reset();
  leiter_[1].reset();
  werte_.clear();
  zuletzt_ = zuletzt{};
  bezug_.reset();
  raster_.reset();
  unten_.reset();
  hoechste_.reset();
  return stand_;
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
  if (!unten_ || unten_->n != n || !(unten_->langsam == langsam))
    unten_ = unten{n, langsam, curveUntenVersorgt(c, n, langsam)};
  assert(unten_->ja == curveUntenVersorgtDirekt(c, n, langsam));
  return unten_->ja;
}

double einmessBild::hoechste(const TrainLearnedCurve* c) {
  if (c == nullptr || !berechnet_ || !kurve_.gleicheStaende(c)) return gemessenHoechsteCmS(c);
  if (!hoechste_) hoechste_ = gemessenHoechsteCmS(c);
  assert(*hoechste_ == gemessenHoechsteCmSDirekt(c));
  return *hoechste_;
}

}  // namespace talvor::kennlinie
