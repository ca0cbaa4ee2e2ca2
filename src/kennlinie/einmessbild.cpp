#include "kennlinie/einmessbild.h"

#include <map>

#include "kennlinie/fahrkurve.h"
#include "kennlinie/messung.h"
#include "kennlinie/stufenschluessel.h"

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

// A null table is told from an empty one: readers of the curve may ask which it is.
template <class V, class Flach>
bool gleicheTabelle(const Flach& a, const project::StufenTabelle<V>& b) {
  if (a.null != b.isNull() || a.eintraege.size() != b.size()) return false;
  auto j = b.begin();
  for (const auto& [k, v] : a.eintraege) {
    if (!gleicherSchluessel(k, j->first) || !gleicherWert(v, j->second)) return false;
    ++j;
  }
  return true;
}

template <class V, class Flach>
void kopieren(Flach& a, const project::StufenTabelle<V>& b) {
  a.null = b.isNull();
  a.eintraege.assign(b.begin(), b.end());
}

template <class F>
double gemerkt(std::vector<std::optional<double>>& tabelle, int64_t step, int64_t n, F rechnen) {
  if (step < 0 || step > n) return rechnen();
  if (tabelle.empty()) tabelle.resize(static_cast<size_t>(n) + 1);
  std::optional<double>& w = tabelle[static_cast<size_t>(step)];
  if (!w) w = rechnen();
  return *w;
}

}  // namespace

bool einmessBild::inhalt::gleich(const TrainLearnedCurve* c) const {
  if (c == nullptr) return !da;
  return da && steps == c->Steps && vmaxKmh == c->VmaxKmh && scaleDen == c->ScaleDen &&
         einmessPlan == c->EinmessPlan && uebernommenVon == c->UebernommenVon &&
         gleicheTabelle(cmPerS, c->CmPerS) && gleicheTabelle(samples, c->Samples) &&
         gleicheTabelle(uebernommen, c->Uebernommen) &&
         gleicheTabelle(messRichtung, c->MessRichtung) && gleicheTabelle(hand, c->Hand) &&
         gleicheTabelle(blockBelege, c->BlockBelege);
}

void einmessBild::inhalt::nehmen(const TrainLearnedCurve* c) {
  if (c == nullptr) {
    *this = inhalt{};
    return;
  }
  da = true;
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
                       double topCmS) const {
  return berechnet_ && stufen == stufen_ && topCmS == topCmS_ && g.ober == grenzen_.ober &&
         g.physisch == grenzen_.physisch && g.kriech == grenzen_.kriech &&
         g.unten == grenzen_.unten && g.nenner == grenzen_.nenner && g.anlage == grenzen_.anlage &&
         kurve_.gleich(c);
}

const einmessStand& einmessBild::stand(const TrainLearnedCurve* c, int64_t stufen,
                                       const einmessGrenzenWerte& g, double topCmS) {
  if (gilt(c, stufen, g, topCmS)) return stand_;
  ++rechnungen_;
  stand_ = einmessStandVon(c, stufen, g, topCmS);
  kurve_.nehmen(c);
  stufen_ = stufen;
  grenzen_ = g;
  topCmS_ = topCmS;
  berechnet_ = true;
  leiter_[0].reset();
  leiter_[1].reset();
  ann_[0].clear();
  ann_[1].clear();
  cmS_.clear();
  erw_.clear();
  bezug_.reset();
  raster_.reset();
  return stand_;
}

int64_t einmessBild::stufenLeiter(const TrainLearnedCurve* c, bool forward) {
  std::optional<int64_t>& l = leiter_[forward ? 0 : 1];
  if (!l) l = einmessStufenLeiter(c, stand_, forward);
  return *l;
}

double einmessBild::annCmS(const TrainLearnedCurve* c, int64_t step, bool forward) {
  return gemerkt(ann_[forward ? 0 : 1], step, stand_.N,
                 [&] { return einmessAnnCmS(c, step, forward, stand_.N, grenzen_.physisch); });
}

double einmessBild::cmS(const TrainLearnedCurve* c, int64_t step) {
  return gemerkt(cmS_, step, stand_.N, [&] { return followerCmSForStep(c, step); });
}

double einmessBild::erwCmS(const TrainLearnedCurve* c, int64_t step) {
  return gemerkt(erw_, step, stand_.N, [&] { return einmessErwCmS(c, step); });
}

}  // namespace talvor::kennlinie
