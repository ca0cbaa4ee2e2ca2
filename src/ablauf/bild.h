// The layout snapshot: everything the plans may read about the layout in one cycle, frozen
// before the cycle runs. Plain values that live for that one cycle; never stored or sent.
//
// Keys: "melder:" + interface + ":" + channel key, "block:" + block id, "lok:" + loco id,
// "weiche:" + turnout id; train ids are bare. Actor states that are on look like
// "lok:L1|F3" or "weiche:W1|abzweig".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"

namespace talvor::ablauf {

// One train in one block: the head entry, or the tail entry of a train reaching back into it.
struct ZugBild {
  std::string ZugID;
  std::string Gattung;
  // Head position in cm within the block; for the tail entry the tail position.
  double KopfCm = 0;
  // Tail position in cm within this block when the tail lies in it, else 0.
  double SchlussCm = 0;
  bool SchlussHier = false;
  int64_t Richtung = 0;
  friend bool operator==(const ZugBild&, const ZugBild&) = default;
};

struct BlockBild {
  bool Belegt = false;
  // In the order of the position events.
  std::vector<ZugBild> Zuege;
  friend bool operator==(const BlockBild&, const BlockBild&) = default;
};

// The journey state of one train (in memory only).
struct ZugFahrt {
  bool Gebucht = false;
  std::string Ziel{};
  std::string Block{};
  // Block of the tail when it lies in another block than the head.
  std::string Schluss{};
  std::string Gattung{};
  std::string Absage{};
  std::string Bahnhof{};
  bool WartetVorBahnhof = false;
  std::string WartetVor{};
  double Haltezeit = 0;  // s
  std::string Stufe{};
  // Why the train takes no route from a plan now, naming it ("RB 1 hält noch eine Fahrstraße
  // nach L2"); set by the server with `Gebucht`.
  std::string Belegt{};
  friend bool operator==(const ZugFahrt&, const ZugFahrt&) = default;
};

// A train waiting for its departure release.
struct Abfahrt {
  std::string ZugID{};
  std::string Gattung{};
  std::string Block{};  // "block:" + id, empty when unknown
  base::Time Seit{};
  friend bool operator==(const Abfahrt&, const Abfahrt&) = default;
};

struct Bild {
  base::Time Jetzt;
  // Minute of the model day 0 … 1439, −1 while the model time was never read.
  int64_t Zeit = -1;
  // Weekday of the model time 1 … 7, 0 while unknown.
  int64_t ZeitTag = 0;
  std::map<std::string, bool> Melder;
  std::map<std::string, BlockBild> Blocks;
  std::map<std::string, bool> Tasten;
  std::map<std::string, std::string> ZugLok;
  std::vector<Abfahrt> Abfahrten;
  std::map<std::string, bool> AktorAn;
  // Absent when the track plan has no typed turnout.
  std::optional<std::map<std::string, std::vector<std::string>>> WeichenLagen;
  std::map<std::string, double> Tempi;
  std::map<std::string, std::vector<double>> Wagenlaengen;
  std::map<std::string, double> AuslaufCm;
  std::map<std::string, ablauf::ZugFahrt> ZugFahrt;
  std::map<std::string, std::map<std::string, int64_t>> LokFunktionen;
};

}  // namespace talvor::ablauf
