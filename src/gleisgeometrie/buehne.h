// Measures and shapes of the three bridge kinds: the turntable (exits on a raster all around),
// the segment turntable (a fan of exits over at most a half circle plus one behind the pivot)
// and the transfer table (n parallel tracks with exits left and right).
//
// Exit ports are named "G" and the exit number. Out-of-range options fall back to the defaults;
// nothing here fails. The bridge position and line, which need a placed piece, are in
// drehscheibe.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "gleisgeometrie/bauformen.h"
#include "gleisgeometrie/parameter.h"

namespace talvor::gleisgeometrie {

struct DrehscheibenMasse {
  int N = 0;  // raster
  std::vector<int> Abgaenge;
  double R = 0;   // radius of the ring of ports
  double RG = 0;  // radius of the pit edge
};

struct SegmentMasse {
  int N = 0;  // positions of the fan
  std::vector<int> Abgaenge;
  double Schritt = 0;  // degrees between positions
  double L = 0;        // bridge length, pivot to fan
  double R = 0;        // radius of the ports
  double W0 = 0;       // angle of exit 0
};

struct SchiebeMasse {
  int N = 0;  // tracks
  std::vector<int> Abgaenge;
  double Abstand = 0;  // track spacing
  double L = 0;        // bridge length
  double R = 0;        // distance of the ports from the centre line
  double Y0 = 0;       // y of track 0
};

bool IstBuehne(std::string_view kind);

DrehscheibenMasse DrehscheibeMass(const Parameter& parameter, const Optionen& optionen);
SegmentMasse SegmentMass(const Parameter& parameter, const Optionen& optionen);
SchiebeMasse SchiebeMass(const Parameter& parameter, const Optionen& optionen);

double buehneLaenge(const Optionen& optionen);
int buehnePositionen(const Optionen& optionen, int standard);
std::vector<int> buehneAbgaenge(int max, const std::vector<int>& standard,
                                const Optionen& optionen);
// The standard track spacing: the sideways offset of two turnout branches joined back to back.
double Gleisabstand(const Parameter& parameter);

Bauform defDrehscheibe(const Parameter& parameter, const Optionen& optionen);
Bauform defSegmentscheibe(const Parameter& parameter, const Optionen& optionen);
Bauform defSchiebebuehne(const Parameter& parameter, const Optionen& optionen);

}  // namespace talvor::gleisgeometrie
