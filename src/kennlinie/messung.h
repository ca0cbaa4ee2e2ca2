// Measured steps, block passes and the announced speed of a learned curve (pure reads), and the
// writing side: recording one measurement, seeding a train's curve when a drive order starts,
// the emergency curve, deleting a curve and preparing it to be measured anew.
//
// The readers never change the curve; a missing curve answers "no" and 0. The writers change
// the project they are given; the server calls them under the central lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

bool stufeGemessen(const TrainLearnedCurve* curve, int64_t step, bool forward);
bool stufeZweimalGemessen(const TrainLearnedCurve* curve, int64_t step, bool forward);
bool stufeStartwert(const TrainLearnedCurve* curve, int64_t step);
std::vector<double> blockBelege(const TrainLearnedCurve* curve, int64_t step, bool forward);
struct BelegPaar {
  bool gefunden = false;
  double cmS = 0;
};
// The newest pair of passes within 15 % of each other, tried newest first.
BelegPaar juengstesBelegPaar(const std::vector<double>& passes);
// A support point within `fenster` steps either way, not below `unterste`.
BelegPaar stuetzGesetztAb(const TrainLearnedCurve* curve, int64_t step, bool forward,
                          int64_t fenster, int64_t unterste);
bool richtungBefahren(const TrainLearnedCurve* curve, bool forward);
double einmessGemessenNachbarCmS(const TrainLearnedCurve* curve, int64_t step);
double einmessErwCmS(const TrainLearnedCurve* curve, int64_t step);
// The cautious upper bound of the step's speed; `start` is the physical cap.
double einmessAnnCmS(const TrainLearnedCurve* curve, int64_t step, bool forward,
                     int64_t stepCount, double start);
// Whether an announced speed passes the layout speed against the physical cap.
bool anlagenTestBestanden(double angesagt, double anlage, double physisch);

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

}  // namespace talvor::kennlinie
