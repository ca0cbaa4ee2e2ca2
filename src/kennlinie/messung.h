// Measured steps, block passes and the announced speed of a learned curve (pure reads), and the
// writing side: recording one measurement, seeding a train's curve when a drive order starts,
// the emergency curve, deleting a curve and preparing it to be measured anew.
//
// The readers never change the curve; a missing curve answers "no" and 0. The writers change
// the project they are given; the server calls them under the central lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "project/file.h"

namespace talvor::kennlinie {

using project::File;
using project::Train;
using project::TrainLearnedCurve;

// Direction bits of MessRichtung.
inline constexpr int64_t kRichtungVor = 1;
inline constexpr int64_t kRichtungRueck = 2;
// Block passes kept per step and direction.
inline constexpr size_t kBelegeJeRichtung = 3;

struct BelegPaar {
  bool gefunden = false;
  double cmS = 0;
};

// The step tables of a curve as the readers below see them, laid out by step number: the
// measuring state asks the same steps many times over, and each answer is then an index instead
// of a key lookup and a copied list. Steps outside the layout (and every step of a view taken
// `direkt`) are looked up in the curve's tables, which gives the same answers.
//
// The view points into the curve's block passes: it is for the curve while `zeigt` holds, that
// is, while the same object shows the stand numbers of its tables at the time of `nehmen`.
class stufenSicht {
 public:
  // Steps 0 to kStufen - 1 are laid out: every step a measuring state reads, windows included.
  static constexpr int64_t kStufen = 136;

  stufenSicht() = default;
  explicit stufenSicht(const TrainLearnedCurve* curve) { nehmen(curve); }
  // A view that looks up every step in the curve's tables.
  static stufenSicht direkt(const TrainLearnedCurve* curve);
  // Lays the curve out anew (the storage of the last layout is kept); a layout of the same
  // curve only where its tables were written since.
  void nehmen(const TrainLearnedCurve* curve);
  bool zeigt(const TrainLearnedCurve* curve) const;
  bool ausgelegt() const { return !stufen_.empty(); }
  // Starts loading the layout of steps 0 to `bis` into the second-level cache: for a view that
  // is laid out again a little later. Only a hint.
  void vorladen(int64_t bis) const;

  const TrainLearnedCurve* kurve() const { return kurve_; }
  // What the curve's tables hold at the step: 0, false or none where they hold nothing.
  const project::BlockBeleg* beleg(int64_t step) const {
    return drin(step) ? at(step).beleg : fernBeleg(step);
  }
  std::span<const double> belege(int64_t step, bool forward) const;
  double cmS(int64_t step) const { return drin(step) ? at(step).cmS : fernCmS(step); }
  int64_t proben(int64_t step) const { return drin(step) ? at(step).proben : fernProben(step); }
  int64_t richtung(int64_t step) const {
    return drin(step) ? at(step).richtung : fernRichtung(step);
  }
  bool uebernommen(int64_t step) const {
    return drin(step) ? at(step).uebernommen : fernUebernommen(step);
  }
  bool hand(int64_t step) const { return drin(step) ? at(step).hand : fernHand(step); }
  // Whether the curve's start values come from a measuring device or run (stufeStartwert).
  bool startwertQuelle() const { return startwertQuelle_; }
  // stuetzGesetztAb(step, forward, 0, 1): the one-step support point.
  BelegPaar gesetzt(int64_t step, bool forward) const;
  // Whether every key of the sample and pass tables has its step in the layout: then what a
  // walk of those tables finds, the layout holds.
  bool probenAusgelegt() const { return probenAusgelegt_; }
  bool belegeAusgelegt() const { return belegeAusgelegt_; }
  // richtungBefahren, counted along the layout; only while both tables above are laid out whole.
  bool befahren(bool forward) const { return befahrenZahl_[forward ? 0 : 1] > 0; }
  // stufeGemessen and stufeZweimalGemessen, kept by step in the layout.
  inline bool gemessen(int64_t step, bool forward) const;
  inline bool zweimalGemessen(int64_t step, bool forward) const;

 private:
  struct stufe {
    const project::BlockBeleg* beleg = nullptr;
    double cmS = 0;
    int64_t proben = 0;
    int64_t richtung = 0;
    bool uebernommen = false;
    bool hand = false;
    // Per direction (bit 0 forward, bit 1 back): the step is measured that way or holds passes
    // of it; what richtungBefahren looks for.
    uint8_t befahren = 0;
    // Bit 0 and 1: stufeGemessen forward and back; bit 2 and 3: stufeZweimalGemessen.
    uint8_t gemessen = 0;
    BelegPaar gesetzt[2];
  };
  // The bits above for the step as laid out now.
  static uint8_t befahrenBits(const stufe& t, int64_t step);
  static uint8_t gemessenBits(const stufe& t, int64_t step);
  // Sets the bits of step `i` anew and counts them in `befahrenZahl_`.
  void befahrenZaehlen(size_t i);
  bool drin(int64_t step) const {
    return step >= 0 && static_cast<uint64_t>(step) < stufen_.size();
  }
  const stufe& at(int64_t step) const { return stufen_[static_cast<size_t>(step)]; }
  // The layout of the same curve brought up to the entries its tables' writers set since
  // (base::StandKarte::gesetztSeit), a table whose writes are not known laid out again alone;
  // false where no table's are known, and nothing changed then.
  bool nachtragen(const TrainLearnedCurve* curve);
  const project::BlockBeleg* fernBeleg(int64_t step) const;
  double fernCmS(int64_t step) const;
  int64_t fernProben(int64_t step) const;
  int64_t fernRichtung(int64_t step) const;
  bool fernUebernommen(int64_t step) const;
  bool fernHand(int64_t step) const;

  const TrainLearnedCurve* kurve_ = nullptr;
  bool startwertQuelle_ = false;
  bool probenAusgelegt_ = false;
  bool belegeAusgelegt_ = false;
  // Laid-out steps with the bit of the direction set.
  int32_t befahrenZahl_[2] = {};
  uint64_t staende_[6] = {};
  std::vector<stufe> stufen_;
  // Per table, one bit for each step its entries were laid out at: a table laid out again
  // empties those.
  static constexpr size_t kWorte = (kStufen + 63) / 64;
  uint64_t gelegt_[6][kWorte] = {};
};

bool stufeGemessen(const TrainLearnedCurve* curve, int64_t step, bool forward);
bool stufeZweimalGemessen(const TrainLearnedCurve* curve, int64_t step, bool forward);
bool stufeStartwert(const TrainLearnedCurve* curve, int64_t step);
std::vector<double> blockBelege(const TrainLearnedCurve* curve, int64_t step, bool forward);
// The newest pair of passes within 15 % of each other, tried newest first.
BelegPaar juengstesBelegPaar(const std::vector<double>& passes);
BelegPaar juengstesBelegPaar(std::span<const double> passes);
// A support point within `fenster` steps either way, not below `unterste`.
BelegPaar stuetzGesetztAb(const TrainLearnedCurve* curve, int64_t step, bool forward,
                          int64_t fenster, int64_t unterste);
bool richtungBefahren(const TrainLearnedCurve* curve, bool forward);
// The same, read through a view of the curve.
bool stufeGemessen(const stufenSicht& sicht, int64_t step, bool forward);
bool stufeZweimalGemessen(const stufenSicht& sicht, int64_t step, bool forward);
bool stufeStartwert(const stufenSicht& sicht, int64_t step);
BelegPaar stuetzGesetztAb(const stufenSicht& sicht, int64_t step, bool forward, int64_t fenster,
                          int64_t unterste);
bool richtungBefahren(const stufenSicht& sicht, bool forward);
double einmessGemessenNachbarCmS(const TrainLearnedCurve* curve, int64_t step);
double einmessErwCmS(const TrainLearnedCurve* curve, int64_t step);
// The same with the step's samples read through a view of the curve.
double einmessErwCmS(const stufenSicht& sicht, int64_t step);
// The cautious upper bound of the step's speed; `start` is the physical cap.
double einmessAnnCmS(const TrainLearnedCurve* curve, int64_t step, bool forward,
                     int64_t stepCount, double start);
double einmessAnnCmS(const stufenSicht& sicht, int64_t step, bool forward, int64_t stepCount,
                     double start);
// Whether an announced speed passes the layout speed against the physical cap.
bool anlagenTestBestanden(double angesagt, double anlage, double physisch);
// Whether every announced speed passes: without a layout speed or a physical cap there is no
// test, and the announced speed need not be worked out.
inline bool anlagenTestEntfaellt(double anlage, double physisch) {
  return anlage <= 0 || physisch <= 0;
}
// The same test with the announced speed worked out by `angesagt()` only where there is one.
template <class F>
  requires std::is_invocable_r_v<double, F>
bool anlagenTestBestanden(F&& angesagt, double anlage, double physisch) {
  return anlagenTestEntfaellt(anlage, physisch) ||
         anlagenTestBestanden(std::forward<F>(angesagt)(), anlage, physisch);
}

// --- Recording ---
// Records one measurement of a step: start and hand marks give way, the direction is noted,
// block passes are kept (source "block"), and the value enters the running mean.
void lerneStufe(TrainLearnedCurve* curve, int64_t step, bool forward, std::string_view source,
                double cmS);

bool einmessStartwertErlaubt(const File& file, const Train& train);
bool einmessLueckenErlaubt(const File& file, const Train& train);
// (count, "lok" | "boot" | "").
std::pair<int64_t, std::string> einmessSeed(File& file, const Train* train);
std::pair<int64_t, std::string> notKurveSeed(File& file, const Train& train);
void kurveLoeschen(File& file, const Train* train);
void kurveNeuEinmessen(File& file, const Train* train);

bool stufenSicht::gemessen(int64_t step, bool forward) const {
  return drin(step) ? ((at(step).gemessen >> (forward ? 0 : 1)) & 1) != 0
                    : stufeGemessen(*this, step, forward);
}

bool stufenSicht::zweimalGemessen(int64_t step, bool forward) const {
  return drin(step) ? ((at(step).gemessen >> (forward ? 2 : 3)) & 1) != 0
                    : stufeZweimalGemessen(*this, step, forward);
}

}  // namespace talvor::kennlinie
