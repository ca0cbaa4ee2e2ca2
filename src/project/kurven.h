// Learned speed curves in the project: one curve per locomotive (`Eingelernt`), the merge of
// two curves, the deep copy, the origin marks of taken-over values and the migration of older
// curves (kept per train, or as train-learned values in a locomotive's speed curve) onto the
// locomotive. A train drives with the curve of its lead locomotive, its first locomotive entry.
//
// No lock is taken. A merged or copied curve shares nothing with its sources. A step is
// "measured" in a curve when it has at least one sample and is neither taken over nor set by
// hand; a curve's own weight is the sum of its measured steps' samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "project/file.h"

namespace talvor::project {

// The curve stored for a locomotive; null for no project, an empty id or no curve. An id held
// as a string is looked up as it is; any other is copied into a key first.
TrainLearnedCurve* LokKurve(File* file, const std::string& locoId);
const TrainLearnedCurve* LokKurve(const File* file, const std::string& locoId);
TrainLearnedCurve* LokKurve(File* file, std::string_view locoId);
const TrainLearnedCurve* LokKurve(const File* file, std::string_view locoId);
TrainLearnedCurve* LokKurve(File* file, const char* locoId);
const TrainLearnedCurve* LokKurve(const File* file, const char* locoId);
// The curve of the train's lead locomotive; null for a train without locomotive entries.
TrainLearnedCurve* ZugKurve(File* file, const Train& train);
// ZugKurve for one train, kept between lookups. The found entry's key and value are kept while
// the file's curve stand holds: no entry was added, replaced or removed, so the key still names
// the same entry; a lead still under that key gets that entry's curve. A lookup that finds no
// curve is made anew each time.
class ZugKurveGemerkt {
 public:
  const TrainLearnedCurve* kurve(const File& file, const Train& train);
  // Starts loading the part of the kept entry the next check reads; a hint only, also for an
  // entry the file no longer has.
  void vorladen() const {
    // The engaged flag closes the entry.
    if (eintrag_ != nullptr) __builtin_prefetch(reinterpret_cast<const char*>(eintrag_ + 1) - 1);
  }

 private:
  // The entry found, and a copy of its key: the check reads no key out of the file's map.
  uint64_t stand_ = 0;
  std::string schluessel_;
  const std::optional<TrainLearnedCurve>* eintrag_ = nullptr;
};
// Marks the file's learned curves as changed; every writer of a curve calls it (the setters
// below do so themselves).
inline void KurvenGeaendert(File& file) { file.KurvenStand.erneuern(); }
// Stores the curve under the id, or deletes the entry when given none. Nothing for no project
// or an empty id.
void LokKurveSetzen(File* file, std::string_view locoId, std::optional<TrainLearnedCurve> curve);
// The same for the train's lead locomotive; false when there is no project or no lead.
bool ZugKurveSetzen(File* file, const Train& train, std::optional<TrainLearnedCurve> curve);

// The merge of two curves: the one with the larger own weight (the first on a tie) is the base,
// the other gives what the base lacks and is averaged in where both measured.
std::optional<TrainLearnedCurve> KurvenZusammenfuehren(const TrainLearnedCurve* first,
                                                       const TrainLearnedCurve* second);
// A deep copy; missing speed and sample tables become empty ones and the block-record table
// always exists and holds only present records.
std::optional<TrainLearnedCurve> kurveKopie(const TrainLearnedCurve* curve);
// Marks single-sample values on the 0.1 km/h grid as taken over (origin "unbekannt"); nothing
// for a curve that already has marks, an origin or a hand mark. Returns how many were marked.
int KurveHerkunftMarkieren(TrainLearnedCurve* curve);
// Whether a model speed lies on the 0.1 km/h grid of the prototype.
bool KennlinieWertAufRaster(double cmPerS, double scaleDen);

// Normalisation step: moves older per-train curves onto their lead locomotives, then
// lokZugKurveUmziehen.
void migriereKurvenAufDieLok(File& file);
// Moves values learned through a train out of each locomotive's speed curve into its learned
// curve.
void lokZugKurveUmziehen(File& file);
// A learned curve from a speed curve in tenths of prototype km/h; none when it has no value.
std::optional<TrainLearnedCurve> lokKurveAlsEingelernt(const LocoSpeedCurve& speedCurve,
                                                       int64_t steps, double scaleDen);

// Steps of a learned curve as it counts them: 0 to 126, a 128-step decoder counting 126.
int64_t kurvenStufen(int64_t steps);

}  // namespace talvor::project
