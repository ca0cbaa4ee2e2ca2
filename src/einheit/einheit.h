// Speeds in the unit the layout is measured in.
//
// Every speed inside the system is a scale speed in km/h. One process-wide switch says whether
// texts shown to users speak of mph instead; the functions here read it once per call and turn
// a km/h value or a German text into the unit of the moment. The switch is atomic, so any task
// may call them; a text built by several calls can mix units while the switch changes.
//
// Five speed levels (40, 60, 70, 90, 100 km/h) have fixed mph levels (25, 40, 45, 55, 60);
// every other level becomes the nearest whole mph. "Round" is to the nearest whole number with
// halves away from zero.
#pragma once

#include <string>
#include <string_view>

namespace talvor::einheit {

inline constexpr double kKmhProMph = 1.609344;

// Sets or reads the unit mode (true: mph). Off at start.
void Setzen(bool us);
bool IstUS();

// km/h in the unit of the moment (unrounded, or to one decimal).
double Wert(double kmh);
double WertKurz(double kmh);
// Wert rounded to `dezimalen` decimals (0 when below 1).
double TempoZahl(double kmh, int dezimalen);
// "mph" or "km/h".
std::string TempoEinheit();
// TempoZahl in the shortest decimal form without exponent, a blank and the unit.
std::string Tempo(double kmh, int dezimalen);
// In mph mode every "km/h" of the text becomes "mph" (also inside format texts).
std::string Satz(std::string_view text);

// The mph level of a km/h level: the fixed table where it has the level, else rounded.
double StufeMph(double kmh);
// In mph mode the km/h value of the round mph level, else the level unchanged.
double StufeKmh(double kmh);
// "25 mph" or "40 km/h": the level in the shortest form that reads back, and its unit.
std::string StufeText(double kmh);
// In mph mode every "<digits> km/h" of the text becomes StufeText of its number.
std::string StufenImText(std::string_view text);

}  // namespace talvor::einheit
