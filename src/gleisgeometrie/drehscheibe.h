// The bridge of a placed turntable, segment turntable or transfer table: its current position
// from the piece's stored state, its line in the drawing, and its exit list for the driving map.
//
// Unreadable states give position 0; a turntable's positions wrap around, the other kinds stay
// at their last position.
#pragma once

#include <vector>

#include "gleisgeometrie/plan.h"

namespace talvor::gleisgeometrie {

int DrehscheibeLage(int n, const Instanz& piece);
int BuehneLage(int n, const Instanz& piece);

std::vector<Punkt> BuehneLinie(const Instanz& piece, const Parameter& parameter);
std::vector<Punkt> DrehscheibeBuehneLinie(const Instanz& piece, const Parameter& parameter);

struct BuehnenAbgaenge {
  int Positionen = 0;
  std::vector<int> Abgaenge;
  int BrueckeLaenge = 0;  // whole px
};
BuehnenAbgaenge buehneAbgangListe(const Instanz& piece, const Parameter& parameter);

}  // namespace talvor::gleisgeometrie
