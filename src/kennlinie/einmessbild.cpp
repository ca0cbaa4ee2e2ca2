#include "kennlinie/einmessbild.h"

#include <map>

#include "kennlinie/fahrkurve.h"
#include "kennlinie/messung.h"

namespace talvor::kennlinie {

namespace {

// A null table is told from an empty one: readers of the curve may ask which it is.
template <class V>
bool gleicheTabelle(const project::StufenTabelle<V>& a, const project::StufenTabelle<V>& b) {
  return a.isNull() == b.isNull() && static_cast<const std::map<std::string, V>&>(a) ==
                                         static_cast<const std::map<std::string, V>&>(b);
}

bool gleicheListe(const json::List<double>& a, const json::List<double>& b) {
  return a.isNull() == b.isNull() &&
         static_cast<const std::vector<double>&>(a) == static_cast<const std::vector<double>&>(b);
}

bool gleicheBelege(const project::StufenTabelle<std::optional<project::BlockBeleg>>& a,
                   const project::StufenTabelle<std::optional<project::BlockBeleg>>& b) {
  if (a.isNull() != b.isNull() || a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.has_value() != j->second.has_value()) return false;
    if (i->second && (!gleicheListe(i->second->Vor, j->second->Vor) ||
                      !gleicheListe(i->second->Rueck, j->second->Rueck)))
      return false;
  }
  return true;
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
         gleicheBelege(blockBelege, c->BlockBelege);
}

void einmessBild::inhalt::nehmen(const TrainLearnedCurve* c) {
  if (c == nullptr) {
    *this = inhalt{};
    return;
  }
  da = true;
  cmPerS = c->CmPerS;
  samples = c->Samples;
  steps = c->Steps;
  vmaxKmh = c->VmaxKmh;
  scaleDen = c->ScaleDen;
  uebernommen = c->Uebernommen;
  uebernommenVon = c->UebernommenVon;
  messRichtung = c->MessRichtung;
  blockBelege = c->BlockBelege;
  hand = c->Hand;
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
