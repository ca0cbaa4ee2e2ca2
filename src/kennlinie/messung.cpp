/*
 * Answers questions about a learned speed curve (was a step measured, which speed do its passes
 * agree on, how fast may it be announced) and writes measurements and starting curves back. The
 * curve holds six tables keyed by step text; `nehmen` lays them out as an array by step number,
 * and the readers index that array or fall back to key lookups for steps outside it. The view
 * remembers the stand number of each table, so after a curve was written it has to be taken again
 * before its answers count. `nachtragen` then refreshes just the steps that were written, which is
 * why `lerneStufe` writes through existing entries where it can. Debug builds compare the kept
 * answers with freshly computed ones.
 */
#include "kennlinie/messung.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "base/vorladen.h"
#include "kennlinie/fahrkurve.h"
#include "kennlinie/vertrauen.h"
#include "project/kurven.h"

namespace talvor::kennlinie {

namespace {

double wertVon(const TrainLearnedCurve& c, const std::string& key) {
  auto it = c.CmPerS.find(key);
  return it == c.CmPerS.end() ? 0 : it->second;
}

// An entry can be present and still hold no value; both cases answer null. The pointer leads into
// the curve's own table, so it is good only while that entry stays.
const project::BlockBeleg* belegVon(const TrainLearnedCurve& c, int64_t step) {
  auto it = c.BlockBelege.find(stufenSchluessel(step));
  return it == c.BlockBelege.end() || !it->second ? nullptr : &*it->second;
}

// An empty list gives 0, which loses against any positive value in the maximum that `passWert`
// takes.
double kleinster(const json::List<double>& l) {
  return l.empty() ? 0 : *std::min_element(l.begin(), l.end());
}

bool startwertQuelleVon(const TrainLearnedCurve& c) {
  return c.UebernommenVon == "tachrin" || c.UebernommenVon == "messfahrt";
}

#ifndef NDEBUG
// The reading below the long way, with the general parse: what debug builds hold it to.
int64_t ausgelegteStufeLang(const std::string& k) {
  const std::optional<int64_t> s = stufeAusSchluessel(k);
  if (!s || *s < 0 || *s >= stufenSicht::kStufen) return -1;
  // "07" and "-0" read as steps too, but no lookup by step finds them.
  if (k[0] == '-' || (k.size() > 1 && k[0] == '0')) return -1;
  return *s;
}
#endif

// The step of a key that `stufenSchluessel` writes, within the layout, else none (-1), without
// the general parse: every key in the layout has one to three digits, and whatever else a key
// holds ("-1", "07", "1000", "x") is outside it either way.
int64_t ausgelegteStufe(const std::string& k) {
  int64_t n = -1;
  // The length is checked before any digit is read, which also keeps `n` small. "0" passes through
  // its size of one, while "07" fails on its leading zero.
  if (!k.empty() && k.size() <= 3 && (k.size() == 1 || k[0] != '0')) {
    n = 0;
    for (const char z : k) {
      if (z < '0' || z > '9') {
        n = -1;
        break;
      }
      // "135" runs 1, 13, 135 and is kept; "136" reaches `kStufen` and becomes -1 below.
      n = 10 * n + (z - '0');
    }
    if (n >= stufenSicht::kStufen) n = -1;
  }
  assert(n == ausgelegteStufeLang(k));
  return n;
}

// Lays the table's entries out through `setzen` and notes their steps in `gelegt`, one bit a
// step; how many.
template <class V, class F>
size_t auslegen(const project::StufenTabelle<V>& t, uint64_t* gelegt, F setzen) {
  size_t n = 0;
  for (const auto& [k, v] : t)
    if (const int64_t s = ausgelegteStufe(k); s >= 0) {
      setzen(static_cast<size_t>(s), v);
      // Step 70 sets bit 6 of word 1. `nachtragen` walks these bits to find the fields it has to
      // empty.
      gelegt[s / 64] |= uint64_t{1} << (s % 64);
      ++n;
    }
  return n;
}

// The passes of several steps one after the other, on the stack while they are few.
class belegPuffer {
 public:
  // Values stay on the stack up to 48 and move to the vector as a whole once they no longer fit;
  // from then on the vector alone counts. With three passes a step, 16 steps fit on the stack.
  void dazu(std::span<const double> b) {
    if (mehr_.empty() && n_ + b.size() <= std::size(lokal_)) {
      std::copy(b.begin(), b.end(), lokal_ + n_);
      n_ += b.size();
      return;
    }
    // What is on the stack goes first, so the passes keep their order: `juengstesBelegPaar` takes
    // a later position as newer.
    if (mehr_.empty()) mehr_.assign(lokal_, lokal_ + n_);
    mehr_.insert(mehr_.end(), b.begin(), b.end());
  }
  void leeren() {
    n_ = 0;
    mehr_.clear();
  }
  std::span<const double> inhalt() const {
    return mehr_.empty() ? std::span<const double>(lokal_, n_) : std::span<const double>(mehr_);
  }

 private:
  // Left uninitialised; reads stop at `n_`.
  double lokal_[48];
  size_t n_ = 0;
  std::vector<double> mehr_;
};

}  // namespace

// Without an array `drin` is false for every step, so each read goes to the `fern` lookups. The
// stand numbers are noted all the same, so that `zeigt` and a later refresh have something to
// compare with.
stufenSicht stufenSicht::direkt(const TrainLearnedCurve* c) {
  stufenSicht v;
  v.kurve_ = c;
  v.startwertQuelle_ = c != nullptr && startwertQuelleVon(*c);
  if (c != nullptr) {
    v.staende_[0] = c->CmPerS.stand();
    v.staende_[1] = c->Samples.stand();
    v.staende_[2] = c->Uebernommen.stand();
    v.staende_[3] = c->MessRichtung.stand();
    v.staende_[4] = c->BlockBelege.stand();
    v.staende_[5] = c->Hand.stand();
  }
  return v;
}

void stufenSicht::nehmen(const TrainLearnedCurve* c) {
  if (nachtragen(c)) return;
  // The array is taken out before `*this` is replaced by a view without one; otherwise its storage
  // would be lost and allocated again on each full layout.
  std::vector<stufe> s = std::move(stufen_);
  *this = direkt(c);
  s.assign(static_cast<size_t>(kStufen), stufe{});
  if (c != nullptr) {
    auslegen(c->CmPerS, gelegt_[0], [&](size_t i, double v) { s[i].cmS = v; });
    // The count is compared with the table's size below. A key such as "07" or "200" is skipped by
    // `auslegen`, the two differ, and `richtungBefahren` then walks the tables instead of trusting
    // the counter.
    const size_t proben =
        auslegen(c->Samples, gelegt_[1], [&](size_t i, int64_t v) { s[i].proben = v; });
    auslegen(c->Uebernommen, gelegt_[2], [&](size_t i, bool v) { s[i].uebernommen = v; });
    auslegen(c->MessRichtung, gelegt_[3], [&](size_t i, int64_t v) { s[i].richtung = v; });
    const size_t belege = auslegen(c->BlockBelege, gelegt_[4],
                                   [&](size_t i, const std::optional<project::BlockBeleg>& v) {
                                     s[i].beleg = v ? &*v : nullptr;
                                   });
    auslegen(c->Hand, gelegt_[5], [&](size_t i, bool v) { s[i].hand = v; });
    // A key has one step at most, and a step of the layout one key that reads as it.
    probenAusgelegt_ = proben == c->Samples.size();
    belegeAusgelegt_ = belege == c->BlockBelege.size();
  }
  // Put back before the derived fields are worked out, as `befahrenZaehlen` works on this array
  // and the support points below read through it.
  stufen_ = std::move(s);
  // A step without samples and without passes has none of the bits: most of the layout.
  for (size_t i = 0; i < stufen_.size(); ++i)
    if (stufen_[i].proben > 0 || stufen_[i].beleg != nullptr) befahrenZaehlen(i);
  // Through the laid-out view, which reads no support point while doing so. A one-step point
  // needs a pass pair at the step (from step 2) or a start value there: the other steps, most
  // of the layout, keep "none" without the search.
  for (int64_t i = 1; i < kStufen; ++i) {
    stufe& t = stufen_[static_cast<size_t>(i)];
    const bool start = t.uebernommen && startwertQuelle_ && t.cmS > 0;
    for (int d = 0; d < 2; ++d) {
      const bool paar =
          i > 1 && t.beleg != nullptr && (d == 0 ? t.beleg->Vor : t.beleg->Rueck).size() > 1;
      if (paar || start) t.gesetzt[d] = stuetzGesetztAb(*this, i, d == 0, 0, 1);
    }
  }
#ifndef NDEBUG
  for (int64_t i = 0; i < kStufen; ++i)
    for (int d = 0; d < 2; ++d) {
      const BelegPaar frisch = stuetzGesetztAb(*this, i, d == 0, 0, 1);
      const BelegPaar& p = stufen_[static_cast<size_t>(i)].gesetzt[d];
      assert(p.gefunden == frisch.gefunden && p.cmS == frisch.cmS);
      assert(gemessen(i, d == 0) == stufeGemessen(*this, i, d == 0) &&
             zweimalGemessen(i, d == 0) == stufeZweimalGemessen(*this, i, d == 0));
    }
#endif
}

namespace {

template <class V>
using gesetzte = std::vector<typename project::StufenTabelle<V>::const_iterator>;

#ifndef NDEBUG
// Compares the bits of the speeds, so two equal NaN values match and 0 differs from -0.
bool gleichesPaar(const BelegPaar& a, const BelegPaar& b) {
  return a.gefunden == b.gefunden &&
         std::bit_cast<uint64_t>(a.cmS) == std::bit_cast<uint64_t>(b.cmS);
}
#endif

}  // namespace

// Repeats the rule of `stufeGemessen` on the laid-out fields; a change to that rule has to be made
// here, in `gemessenBits` and in both `stufeGemessen` overloads. Passes count even where the step
// itself is not measured: direction 1 with samples and one pass in `Rueck` gives 3.
uint8_t stufenSicht::befahrenBits(const stufe& t, int64_t step) {
  uint8_t b = 0;
  for (int d = 0; d < 2; ++d) {
    // stufeGemessen and a pass of the direction, from the step's fields alone.
    const int64_t bit = d == 0 ? kRichtungVor : kRichtungRueck;
    const bool gemessen = step > 0 && t.proben > 0 && !t.uebernommen && !t.hand &&
                          (t.richtung == 0 || (t.richtung & bit) != 0);
    const bool belegt = t.beleg != nullptr && !(d == 0 ? t.beleg->Vor : t.beleg->Rueck).empty();
    if (gemessen || belegt) b |= static_cast<uint8_t>(1u << d);
  }
  return b;
}

// A step measured both ways with two passes forward and one back gives 1 + 4 + 2 = 7. The "twice"
// bit is set only together with the "measured" bit of its direction.
uint8_t stufenSicht::gemessenBits(const stufe& t, int64_t step) {
  uint8_t b = 0;
  for (int d = 0; d < 2; ++d) {
    const int64_t bit = d == 0 ? kRichtungVor : kRichtungRueck;
    if (step <= 0 || t.proben <= 0 || t.uebernommen || t.hand ||
        (t.richtung != 0 && (t.richtung & bit) == 0))
      continue;
    b |= static_cast<uint8_t>(1u << d);
    if (t.beleg != nullptr && (d == 0 ? t.beleg->Vor : t.beleg->Rueck).size() > 1)
      b |= static_cast<uint8_t>(4u << d);
  }
  return b;
}

// Moves the counters by the difference between the old and the new bits: going from 1 to 3 adds
// one to the back counter and leaves the forward one. This holds only while `t.befahren` is what
// was last counted, so the field must not be reset on its own.
void stufenSicht::befahrenZaehlen(size_t i) {
  stufe& t = stufen_[i];
  const uint8_t alt = t.befahren;
  t.befahren = befahrenBits(t, static_cast<int64_t>(i));
  t.gemessen = gemessenBits(t, static_cast<int64_t>(i));
  for (int d = 0; d < 2; ++d) befahrenZahl_[d] += ((t.befahren >> d) & 1) - ((alt >> d) & 1);
}

bool stufenSicht::nachtragen(const TrainLearnedCurve* c) {
  // The source of the start values is no table and has no stand number, yet it decides support
  // points at many steps. If it changed, the layout is built in full.
  if (c == nullptr || c != kurve_ || stufen_.empty() || startwertQuelle_ != startwertQuelleVon(*c))
    return false;
  // Kept for their storage: a tick lays out many trains' curves.
  thread_local gesetzte<double> cmS;
  thread_local gesetzte<int64_t> proben, richtung;
  thread_local gesetzte<bool> uebernommen, hand;
  thread_local gesetzte<std::optional<project::BlockBeleg>> belege;
  // The lists still hold iterators from this thread's previous call, perhaps into another curve,
  // so they are emptied before they are filled.
  cmS.clear();
  proben.clear();
  uebernommen.clear();
  richtung.clear();
  belege.clear();
  hand.clear();
  // Every table asked: one whose writes since are not known (entries came or went, or more
  // were written than it keeps a record of) is laid out again alone, the others only where they
  // were written. A first pass at a step adds direction and pass entries, a retune rewrites
  // many speeds: the other tables need not be walked for that.
  const bool bekannt[6] = {c->CmPerS.gesetztSeit(staende_[0], cmS),
                           c->Samples.gesetztSeit(staende_[1], proben),
                           c->Uebernommen.gesetztSeit(staende_[2], uebernommen),
                           c->MessRichtung.gesetztSeit(staende_[3], richtung),
                           c->BlockBelege.gesetztSeit(staende_[4], belege),
                           c->Hand.gesetztSeit(staende_[5], hand)};
  // Only the local lists have been touched so far, so the caller can still lay out everything from
  // an unchanged view.
  if (std::none_of(std::begin(bekannt), std::end(bekannt), [](bool b) { return b; })) return false;
  // Collects the written steps across all six tables, so the derived fields of a step are worked
  // out once, after its last plain field is in place.
  bool neu[kStufen] = {};
  // Known writes change values only: the entries, and so the passes the layout points to, are
  // where they were. A table laid out again first empties its field at the steps it had laid
  // out; each step it touches counts as written.
  auto eintragen = [&](int k, const auto& its, const auto& tabelle, auto feld, auto setzen) {
    if (bekannt[k]) {
      for (const auto& it : its)
        if (const int64_t s = ausgelegteStufe(it->first); s >= 0) {
          setzen(stufen_[static_cast<size_t>(s)], it->second);
          neu[s] = true;
        }
      return size_t{0};
    }
    uint64_t* gelegt = gelegt_[k];
    for (size_t w = 0; w < kWorte; ++w) {
      // Visits the set bits from the lowest up; `bits & (bits - 1)` drops the one just handled. A
      // step whose entry has gone is marked in `neu` too, otherwise its old bits and support
      // points would stay.
      for (uint64_t bits = gelegt[w]; bits != 0; bits &= bits - 1) {
        const size_t i = 64 * w + static_cast<size_t>(std::countr_zero(bits));
        feld(stufen_[i]) = {};
        neu[i] = true;
      }
      gelegt[w] = 0;
    }
    // The count is meaningful only for a table laid out again; the 0 returned for a known table is
    // not used.
    return auslegen(tabelle, gelegt, [&](size_t i, const auto& v) {
      setzen(stufen_[i], v);
      neu[i] = true;
    });
  };
  eintragen(
      0, cmS, c->CmPerS, [](stufe& t) -> double& { return t.cmS; },
      [](stufe& t, double v) { t.cmS = v; });
  const size_t gelegteProben = eintragen(
      1, proben, c->Samples, [](stufe& t) -> int64_t& { return t.proben; },
      [](stufe& t, int64_t v) { t.proben = v; });
  eintragen(
      2, uebernommen, c->Uebernommen, [](stufe& t) -> bool& { return t.uebernommen; },
      [](stufe& t, bool v) { t.uebernommen = v; });
  eintragen(
      3, richtung, c->MessRichtung, [](stufe& t) -> int64_t& { return t.richtung; },
      [](stufe& t, int64_t v) { t.richtung = v; });
  // The pointer is set anew for known writes as well, since an entry that held no value may have
  // received one in place.
  const size_t gelegteBelege = eintragen(
      4, belege, c->BlockBelege, [](stufe& t) -> const project::BlockBeleg*& { return t.beleg; },
      [](stufe& t, const std::optional<project::BlockBeleg>& v) { t.beleg = v ? &*v : nullptr; });
  eintragen(
      5, hand, c->Hand, [](stufe& t) -> bool& { return t.hand; },
      [](stufe& t, bool v) { t.hand = v; });
  // Counted anew where entries may have come or gone, as the full layout counts them.
  if (!bekannt[1]) probenAusgelegt_ = gelegteProben == c->Samples.size();
  if (!bekannt[4]) belegeAusgelegt_ = gelegteBelege == c->BlockBelege.size();
  // Moved on only once all six tables are in the layout: the next refresh asks for writes from
  // here on.
  staende_[0] = c->CmPerS.stand();
  staende_[1] = c->Samples.stand();
  staende_[2] = c->Uebernommen.stand();
  staende_[3] = c->MessRichtung.stand();
  staende_[4] = c->BlockBelege.stand();
  staende_[5] = c->Hand.stand();
  // The bits were counted with the step's fields before: taken out and counted anew. (A pass
  // list changed in place is not known as it was, hence the kept bits.)
  for (int64_t i = 0; i < kStufen; ++i)
    if (neu[i]) befahrenZaehlen(static_cast<size_t>(i));
  // A one-step support point reads its own step alone.
  for (int64_t i = 1; i < kStufen; ++i) {
    if (!neu[i]) continue;
    stufe& t = stufen_[static_cast<size_t>(i)];
    const bool start = t.uebernommen && startwertQuelle_ && t.cmS > 0;
    for (int d = 0; d < 2; ++d) {
      const bool paar =
          i > 1 && t.beleg != nullptr && (d == 0 ? t.beleg->Vor : t.beleg->Rueck).size() > 1;
      // Written even when there is no support point, because the field may still hold one from
      // before; the full layout starts from empty fields and can skip this.
      t.gesetzt[d] = paar || start ? stuetzGesetztAb(*this, i, d == 0, 0, 1) : BelegPaar{};
    }
  }
#ifndef NDEBUG
  // A new view has no curve yet, so its `nehmen` takes the full path and does not come back here.
  const stufenSicht frisch(c);
  for (size_t i = 0; i < stufen_.size(); ++i) {
    const stufe& a = stufen_[i];
    const stufe& b = frisch.stufen_[i];
    assert(a.beleg == b.beleg && std::bit_cast<uint64_t>(a.cmS) == std::bit_cast<uint64_t>(b.cmS) &&
           a.proben == b.proben && a.richtung == b.richtung && a.uebernommen == b.uebernommen &&
           a.hand == b.hand && a.befahren == b.befahren && a.gemessen == b.gemessen &&
           gleichesPaar(a.gesetzt[0], b.gesetzt[0]) && gleichesPaar(a.gesetzt[1], b.gesetzt[1]));
  }
  assert(
      befahrenZahl_[0] == frisch.befahrenZahl_[0] && befahrenZahl_[1] == frisch.befahrenZahl_[1] &&
      probenAusgelegt_ == frisch.probenAusgelegt_ && belegeAusgelegt_ == frisch.belegeAusgelegt_);
#endif
  return true;
}

void stufenSicht::vorladen(int64_t bis) const {
  if (bis < 0) return;
  // `bis` is included, hence the + 1, and the range ends with the layout. A `direkt` view gives 0
  // bytes.
  const size_t n = std::min(stufen_.size(), static_cast<size_t>(bis) + 1);
  base::bereichInL2Vorladen(stufen_.data(), n * sizeof(stufe));
}

// Comparing the address alone would miss writes to the same curve, and the stand numbers alone
// would miss a new `UebernommenVon`, so both are asked. Two missing curves match.
bool stufenSicht::zeigt(const TrainLearnedCurve* c) const {
  if (c != kurve_) return false;
  if (c == nullptr) return true;
  return staende_[0] == c->CmPerS.stand() && staende_[1] == c->Samples.stand() &&
         staende_[2] == c->Uebernommen.stand() && staende_[3] == c->MessRichtung.stand() &&
         staende_[4] == c->BlockBelege.stand() && staende_[5] == c->Hand.stand() &&
         startwertQuelle_ == startwertQuelleVon(*c);
}

// The span leads into the curve's own list and ends its life with the next write to it;
// `blockBelege` returns a copy for callers that keep the values longer.
std::span<const double> stufenSicht::belege(int64_t step, bool forward) const {
  const project::BlockBeleg* b = beleg(step);
  if (b == nullptr) return {};
  const json::List<double>& l = forward ? b->Vor : b->Rueck;
  return {l.data(), l.size()};
}

BelegPaar stufenSicht::gesetzt(int64_t step, bool forward) const {
  return drin(step) ? at(step).gesetzt[forward ? 0 : 1]
                    : stuetzGesetztAb(*this, step, forward, 0, 1);
}

// This and the `fern` readers below build the text key and look it up. What they answer for a
// missing entry equals the default of an empty `stufe`, so steps inside and outside the layout
// behave alike.
const project::BlockBeleg* stufenSicht::fernBeleg(int64_t step) const {
  return kurve_ == nullptr ? nullptr : belegVon(*kurve_, step);
}

double stufenSicht::fernCmS(int64_t step) const {
  return kurve_ == nullptr ? 0 : wertVon(*kurve_, stufenSchluessel(step));
}

int64_t stufenSicht::fernProben(int64_t step) const {
  return kurve_ == nullptr ? 0 : probenVon(*kurve_, stufenSchluessel(step));
}

int64_t stufenSicht::fernRichtung(int64_t step) const {
  if (kurve_ == nullptr) return 0;
  auto r = kurve_->MessRichtung.find(stufenSchluessel(step));
  return r == kurve_->MessRichtung.end() ? 0 : r->second;
}

bool stufenSicht::fernUebernommen(int64_t step) const {
  return kurve_ != nullptr && stufeMarkiert(kurve_->Uebernommen, stufenSchluessel(step));
}

bool stufenSicht::fernHand(int64_t step) const {
  return kurve_ != nullptr && stufeMarkiert(kurve_->Hand, stufenSchluessel(step));
}

// Needs samples of the step's own, without a start or hand mark. A missing or zero direction
// counts for both ways; direction 2 answers false for forward, since 2 & 1 is 0.
bool stufeGemessen(const TrainLearnedCurve* c, int64_t step, bool forward) {
  if (c == nullptr || step <= 0) return false;
  const std::string k = stufenSchluessel(step);
  if (probenVon(*c, k) <= 0 || stufeMarkiert(c->Uebernommen, k) || stufeMarkiert(c->Hand, k)) return false;
  auto r = c->MessRichtung.find(k);
  if (r == c->MessRichtung.end() || r->second == 0) return true;
  return (r->second & (forward ? kRichtungVor : kRichtungRueck)) != 0;
}

// Asks only for two kept passes, not for two that agree; agreement is what `juengstesBelegPaar`
// decides.
bool stufeZweimalGemessen(const TrainLearnedCurve* c, int64_t step, bool forward) {
  return stufeGemessen(c, step, forward) && stufenSicht::direkt(c).belege(step, forward).size() > 1;
}

bool stufeStartwert(const TrainLearnedCurve* c, int64_t step) {
  if (c == nullptr) return false;
  return stufeMarkiert(c->Uebernommen, stufenSchluessel(step)) &&
         (c->UebernommenVon == "tachrin" || c->UebernommenVon == "messfahrt");
}

std::vector<double> blockBelege(const TrainLearnedCurve* c, int64_t step, bool forward) {
  if (c == nullptr) return {};
  const project::BlockBeleg* b = belegVon(*c, step);
  if (b == nullptr) return {};
  const json::List<double>& l = forward ? b->Vor : b->Rueck;
  return {l.begin(), l.end()};
}

BelegPaar juengstesBelegPaar(const std::vector<double>& p) {
  return juengstesBelegPaar(std::span<const double>(p));
}

// Goes from the end of the list, so of three passes it tries the third with the second, the third
// with the first, then the second with the first. For {20, 30, 22} the pair 22 and 30 fails (8 >
// 3.3), 22 and 20 fits (2 <= 3), and the answer is their mean, 21. Fewer than two passes give
// none.
BelegPaar juengstesBelegPaar(std::span<const double> p) {
  for (size_t i = p.size(); i-- > 1;) {
    for (size_t j = i; j-- > 0;) {
      const double m = std::min(p[i], p[j]);
      const double M = std::max(p[i], p[j]);
      // The tolerance is measured against the smaller value. Requiring it to be positive keeps
      // passes of 0 from pairing with each other.
      if (m > 0 && 0.15 * m >= M - m) return {true, (p[i] + p[j]) / 2};
    }
  }
  return {};
}

BelegPaar stuetzGesetztAb(const TrainLearnedCurve* c, int64_t step, bool forward, int64_t n,
                          int64_t e) {
  return stuetzGesetztAb(stufenSicht::direkt(c), step, forward, n, e);
}

// Widens the window one step at a time and stops at the first hit: for step 10 and `n` = 2 it
// looks at 10, then 9 to 11, then 8 to 12. In each window an agreeing pair goes before a start
// value. The passes of a window are pooled, so a pair may come from two different steps, and
// passes of higher steps are tried first.
BelegPaar stuetzGesetztAb(const stufenSicht& v, int64_t step, bool forward, int64_t n, int64_t e) {
  if (v.kurve() == nullptr || step <= 0) return {};
  if (e < 1) e = 1;
  belegPuffer belege;
  for (int64_t i = 0; i <= n; ++i) {
    belege.leeren();
    for (int64_t j = step - i; j <= step + i; ++j) {
      // Passes at step 1 do not count as support, whereas a start value at step 1 does, as the
      // loop below checks only `e`.
      if (j <= 1 || j < e) continue;
      belege.dazu(v.belege(j, forward));
    }
    if (BelegPaar p = juengstesBelegPaar(belege.inhalt()); p.gefunden) return p;
    // Only the edges are new here, since the inner steps were asked in narrower windows. The lower
    // edge goes first and wins if both have a start value; for `i` = 0 both are the same step.
    for (int64_t rand : {step - i, step + i}) {
      if (rand < e) continue;
      const double w = v.cmS(rand);
      if (stufeStartwert(v, rand) && w > 0) return {true, w};
    }
  }
  return {};
}

bool stufeGemessen(const stufenSicht& v, int64_t step, bool forward) {
  if (v.kurve() == nullptr || step <= 0) return false;
  if (v.proben(step) <= 0 || v.uebernommen(step) || v.hand(step)) return false;
  const int64_t r = v.richtung(step);
  return r == 0 || (r & (forward ? kRichtungVor : kRichtungRueck)) != 0;
}

bool stufeZweimalGemessen(const stufenSicht& v, int64_t step, bool forward) {
  return stufeGemessen(v, step, forward) && v.belege(step, forward).size() > 1;
}

bool stufeStartwert(const stufenSicht& v, int64_t step) {
  return v.kurve() != nullptr && v.uebernommen(step) && v.startwertQuelle();
}

bool richtungBefahren(const stufenSicht& v, bool forward) {
  const TrainLearnedCurve* c = v.kurve();
  if (c == nullptr) return false;
  // Every entry of both tables walked below stands in the layout: its count answers.
  if (v.ausgelegt() && v.probenAusgelegt() && v.belegeAusgelegt()) {
    const bool r = v.befahren(forward);
    assert(r == richtungBefahren(stufenSicht::direkt(c), forward));
    return r;
  }
  // Walks the tables where some key lies outside the layout or the view has none. Keys are parsed
  // the general way here, so a sample at step 200 is found as well.
  for (const auto& [k, n] : c->Samples) {
    std::optional<int64_t> s = stufeAusSchluessel(k);
    if (s && stufeGemessen(v, *s, forward)) return true;
  }
  // Passes count under any key, even one that does not read as a step.
  for (const auto& [k, b] : c->BlockBelege)
    if (b && !(forward ? b->Vor : b->Rueck).empty()) return true;
  return false;
}

bool richtungBefahren(const TrainLearnedCurve* c, bool forward) {
  return richtungBefahren(stufenSicht::direkt(c), forward);
}

// Gives the speed of the nearest step that has samples and a positive speed, or 0 if there is
// none. With samples at 8 and 12, step 10 gets the value of 12. The step itself takes part, at
// distance 0.
double einmessGemessenNachbarCmS(const TrainLearnedCurve* c, int64_t step) {
  if (c == nullptr) return 0;
  int64_t bester = -1;
  double wert = 0;
  for (const auto& [k, v] : c->CmPerS) {
    std::optional<int64_t> s = stufeAusSchluessel(k);
    if (!s || *s <= 0 || v <= 0 || probenVon(*c, k) <= 0) continue;
    const int64_t d = std::llabs(*s - step);
    // Keys come in text order, so the tie to the step above is decided explicitly.
    if (bester < 0 || d < bester || (d == bester && *s > step)) {
      bester = d;
      wert = v;
    }
  }
  return wert;
}

// A step with samples keeps the curve's estimate. Without them the nearest sampled speed is an
// upper limit: an estimate of 30 beside a neighbour at 22 gives 22, while an estimate of 18 stays
// 18.
double einmessErwCmS(const TrainLearnedCurve* c, int64_t step) {
  const double e = followerCmSForStep(c, step);
  if (c != nullptr && probenVon(*c, stufenSchluessel(step)) > 0) return e;
  const double n = einmessGemessenNachbarCmS(c, step);
  return n > 0 && e > n ? n : e;
}

double einmessErwCmS(const stufenSicht& v, int64_t step) {
  const TrainLearnedCurve* c = v.kurve();
  const double e = followerCmSForStep(c, step);
  double r = e;
  if (c == nullptr || v.proben(step) <= 0) {
    const double n = einmessGemessenNachbarCmS(c, step);
    if (n > 0 && e > n) r = n;
  }
#ifndef NDEBUG
  const double frisch = einmessErwCmS(c, step);
  assert(r == frisch || (std::isnan(r) && std::isnan(frisch)));
#endif
  return r;
}

double einmessAnnCmS(const TrainLearnedCurve* c, int64_t step, bool forward, int64_t N,
                     double x) {
  return einmessAnnCmS(stufenSicht::direkt(c), step, forward, N, x);
}

// Starts from the cap `x` and lowers it by each bound that applies: the nearest support point
// above and below, the step itself in both directions, and the nearest step with passes above and
// below. The step's own passes, where they have not led to a support point, come last. With no
// bound at all `x` is returned as it came.
double einmessAnnCmS(const stufenSicht& v, int64_t step, bool forward, int64_t N, double x) {
#ifndef NDEBUG
  const double frisch =
      v.ausgelegt() ? einmessAnnCmS(stufenSicht::direkt(v.kurve()), step, forward, N, x) : 0;
#endif
  const TrainLearnedCurve* c = v.kurve();
  // A step count of 200 is cut to 126, and one below 2 is replaced by 28. It limits only the
  // searches upwards.
  N = std::clamp<int64_t>(N, 0, 126);
  if (N < 2) N = 28;
  // An `x` of 0 or less means there is no cap yet, so the first positive bound sets it; a bound
  // that is not positive is ignored.
  auto deckeln = [&x](double d) {
    if (d > 0 && (x <= 0 || x > d)) x = d;
  };
  const double s = static_cast<double>(step);
  // Carries a speed from a lower step up with the square of the step ratio. From step 8 at 20 cm/s
  // to step 10 the factor is 1.5625, and the bound becomes 1.3 * 20 * 1.5625 = 40.625.
  auto quadrat = [s](int64_t k) {
    const double q = s / static_cast<double>(k);
    return q * q;
  };
  auto ergebnis = [&](double r) {
    assert(!v.ausgelegt() || r == frisch || (std::isnan(r) && std::isnan(frisch)));
    return r;
  };
  // A higher step's speed bounds this one without scaling. The search ends at the nearest support
  // point, even if one further up would give a lower bound.
  for (int64_t j = step + 1; j <= N; ++j) {
    if (BelegPaar p = v.gesetzt(j, forward); p.gefunden) {
      deckeln(1.3 * p.cmS);
      break;
    }
  }
  for (int64_t k = step - 1; k >= 1; --k) {
    if (BelegPaar p = v.gesetzt(k, forward); p.gefunden) {
      deckeln(1.3 * p.cmS * quadrat(k));
      break;
    }
  }
  for (bool richtung : {!forward, forward})
    if (BelegPaar p = v.gesetzt(step, richtung); p.gefunden) deckeln(1.3 * p.cmS);
  const std::shared_ptr<const KurvenPunkte> fit = fahrKurve(c);
  // One pass in either direction is enough here, unlike for a support point. Taking the largest of
  // the two minima and the fit keeps a single slow pass from pulling the bound below the fitted
  // curve: passes 18 and 20 forward, none back and a fit of 21 give 21. A step without passes
  // gives 0 and is skipped, and a missing curve returns before `fit` is read.
  auto passWert = [&](int64_t j) {
    if (c == nullptr) return 0.0;
    const project::BlockBeleg* b = v.beleg(j);
    if (b == nullptr || (b->Vor.empty() && b->Rueck.empty())) return 0.0;
    return std::max({kleinster(b->Vor), kleinster(b->Rueck), fitCmSForStep(*fit, j)});
  };
  for (int64_t j = step + 1; j <= N; ++j) {
    if (const double p = passWert(j); p > 0) {
      deckeln(1.3 * p);
      break;
    }
  }
  for (int64_t k = step - 1; k >= 1; --k) {
    if (const double p = passWert(k); p > 0) {
      deckeln(1.3 * p * quadrat(k));
      break;
    }
  }
  const std::span<const double> eigen = v.belege(step, forward);
  // Own passes that do not agree bound the step by the slowest: 10 and 14 allow at most 15. Passes
  // at step 1 end up here too unless it has a start value, as they do not form a support point.
  if (!eigen.empty() && !v.gesetzt(step, forward).gefunden) {
    const double r = 1.5 * *std::min_element(eigen.begin(), eigen.end());
    if (r > 0 && (x <= 0 || x > r)) return ergebnis(r);
  }
  return ergebnis(x);
}

// Fails only for a speed between the layout speed and the physical cap: with 40 and 100, 60 fails,
// while 40 and 100 pass. The factors next to 1 let a value pass that misses its limit by rounding
// alone.
bool anlagenTestBestanden(double a, double L, double P) {
  return anlagenTestEntfaellt(L, P) || a <= 0 || a >= 0.999999999 * P || a <= 1.000000001 * L;
}

void lerneStufe(TrainLearnedCurve* c, int64_t step, bool forward, std::string_view source,
                double v) {
  if (c == nullptr || step <= 0) return;
  const std::string k = stufenSchluessel(step);
  // A start or hand value is not a measurement, so its marks go and its sample count returns to 0.
  // This has to happen before the direction is worked out, which asks for the samples.
  if (stufeMarkiert(c->Uebernommen, k) || stufeMarkiert(c->Hand, k)) {
    c->Uebernommen.erase(k);
    c->Hand.erase(k);
    if (!c->Samples.isNull()) c->Samples[k] = 0;
  }
  // An entry that is there is written through `setzen`, and the tables are looked up without
  // writing: a reader of the curve then looks at the entries written alone.
  c->MessRichtung.nichtNull();
  const project::StufenTabelle<int64_t>& richtungen = c->MessRichtung;
  const auto r = richtungen.find(k);
  const bool da = r != richtungen.end();
  const int64_t bit = forward ? kRichtungVor : kRichtungRueck;
  // Samples without a noted direction count for both ways in `stufeGemessen`; noting one bit alone
  // would take the other way's measurement back, so both are set. Without samples a pass back
  // gives 2, and an entry of 1 followed by a pass back becomes 3.
  const int64_t richtung = probenVon(*c, k) > 0 && (!da || r->second == 0)
                               ? (kRichtungVor | kRichtungRueck | bit)
                               : (da ? r->second : 0) | bit;
  if (da)
    c->MessRichtung.setzen(r, richtung);
  else
    c->MessRichtung[k] = richtung;
  if (source == "block") {
    c->BlockBelege.nichtNull();
    // Shared by both ways of writing below, for an entry that exists and for one just created, so
    // it also has to cope with an entry that holds no value.
    auto belegen = [&](std::optional<project::BlockBeleg>& b) {
      if (!b) b.emplace();
      json::List<double>& l = forward ? b->Vor : b->Rueck;
      l.setNotNull();
      l.push_back(v);
      // The oldest passes leave from the front: {20, 21, 22} and a new 23 become {21, 22, 23}. The
      // order, oldest first, is what `juengstesBelegPaar` relies on.
      if (l.size() > kBelegeJeRichtung)
        l.erase(l.begin(), l.begin() + static_cast<ptrdiff_t>(l.size() - kBelegeJeRichtung));
    };
    const project::StufenTabelle<std::optional<project::BlockBeleg>>& belege = c->BlockBelege;
    if (const auto b = belege.find(k); b != belege.end())
      c->BlockBelege.setzenMit(b, belegen);
    else
      belegen(c->BlockBelege[k]);
  }
  // Comes after the marks and the old sample count were cleared, so the mean does not meet the
  // samples of a start or hand value.
  applyCappedMean(c, step, v);
}

// Every vehicle must be found, carry a forward curve from one of the two sources and have the same
// number of steps as the others; 28 beside 126 is refused. A loco without a known step count
// yields 0, which the final comparison turns down.
bool einmessStartwertErlaubt(const File& file, const Train& train) {
  if (train.Locos.empty()) return false;
  int64_t stufen = -1;
  for (const project::TrainVehicle& v : train.Locos) {
    const project::Loco* loco = nullptr;
    for (const project::Loco& l : file.Locos)
      if (l.ID == v.ID) loco = &l;
    if (loco == nullptr) return false;
    const std::string& q = loco->SpeedCurve.Quelle;
    if ((q != "tachrin" && q != "messfahrt") || loco->SpeedCurve.Forward.empty()) return false;
    const int64_t n = fahrstufenMaxOder(loco, 0);
    if (stufen >= 0 && n != stufen) return false;
    stufen = n;
  }
  return stufen > 0;
}

// The stricter condition applies only where the first loco's curve is marked with plan 1; a
// missing curve or another plan allows the gaps.
bool einmessLueckenErlaubt(const File& file, const Train& train) {
  const TrainLearnedCurve* c = project::LokKurve(
      &file, train.Locos.empty() ? std::string_view() : std::string_view(train.Locos[0].ID));
  if (c != nullptr && c->EinmessPlan == 1) return einmessStartwertErlaubt(file, train);
  return true;
}

// A curve that already has speeds is not replaced. If no samples, passes or hop samples stand
// behind them, it is only marked with plan 1, and the count returned is 0 either way. Otherwise,
// also for a curve without speeds, the train is seeded from its locos where
// `einmessStartwertErlaubt` agrees and from the emergency curve where not.
std::pair<int64_t, std::string> einmessSeed(File& file, const Train* train) {
  if (train == nullptr) return {0, ""};
  if (TrainLearnedCurve* c = project::ZugKurve(&file, *train); c && !c->CmPerS.empty()) {
    bool gemessen = false;
    for (const auto& [k, n] : c->Samples) gemessen = gemessen || n > 0;
    for (const auto& [k, b] : c->BlockBelege)
      gemessen = gemessen || (b && (!b->Vor.empty() || !b->Rueck.empty()));
    for (const auto& [hop, proben] : c->HopSamples)
      for (const auto& [k, n] : proben) gemessen = gemessen || n > 0;
    if (!gemessen) {
      c->EinmessPlan = 1;
      project::KurvenGeaendert(file);
    }
    return {0, ""};
  }
  std::pair<int64_t, std::string> r = einmessStartwertErlaubt(file, *train)
                                          ? seedTrainCurve(file, *train)
                                          : notKurveSeed(file, *train);
  // Looked up again, as seeding may have put a new curve in place of the old one.
  if (TrainLearnedCurve* c = project::ZugKurve(&file, *train)) {
    c->EinmessPlan = 1;
    project::KurvenGeaendert(file);
  }
  return r;
}

std::pair<int64_t, std::string> notKurveSeed(File& file, const Train& train) {
  if (train.Locos.empty() || train.Locos.front().ID.empty()) return {0, ""};
  const project::Loco* loco = leitLok(file, train);
  const double nenner = anlagenNenner(file);
  TrainLearnedCurve neu = leereKurve();
  kennlinienUmstandStempeln(&neu, &train, loco, nenner);
  const int64_t d = fahrstufenMaxOder(loco, 28);
  const double v = startSpitzeCmS(train.SpeedKmh, nenner);
  startPunkteSetzen(neu, d, v);
  // The whole curve is about to be replaced, so the learning switch is carried over from the old
  // one.
  if (const TrainLearnedCurve* alt = project::ZugKurve(&file, train)) neu.Einlernen = alt->Einlernen;
  // Counted before `neu` is moved away.
  const auto anzahl = static_cast<int64_t>(neu.CmPerS.size());
  project::ZugKurveSetzen(&file, train, std::move(neu));
  return {anzahl, "boot"};
}

void kurveLoeschen(File& file, const Train* train) {
  if (train == nullptr) return;
  project::ZugKurveSetzen(&file, *train, std::nullopt);
}

// Drops all evidence of measurement but keeps the speeds in `CmPerS`, which go on serving as
// estimates. Because they are still there, a later `einmessSeed` finds a curve with speeds and
// does not seed over it.
void kurveNeuEinmessen(File& file, const Train* train) {
  if (train == nullptr) return;
  TrainLearnedCurve* c = project::ZugKurve(&file, *train);
  if (c == nullptr) return;
  c->Samples = project::StufenTabelle<int64_t>::makeEmpty();
  c->HopSamples.setNull();
  c->Uebernommen.setNull();
  c->MessRichtung.setNull();
  c->BlockBelege.setNull();
  c->Hand.setNull();
  c->EinmessPlan = 1;
  c->Einlernen = true;
  project::KurvenGeaendert(file);
}

}  // namespace talvor::kennlinie
