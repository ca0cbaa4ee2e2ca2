// What keeps a consist's locomotives from running together, in findings the operator can read:
// missing locomotives or addresses, locomotives at another station or leading another train,
// missing or short curves, and top speeds, crawl speeds, inertia and step counts that differ
// too much. Each finding is a warning or a hint with an explainable sentence; computing them
// changes nothing. Also the matching mode a consist's followers are driven by.
//
// Pure computations over project records: the caller holds whatever guards the project for
// the whole call. Station names come from the caller (`zentraleNamen`: station part of a wire
// key to its display name).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "project/file.h"
#include "satz/satz.h"
#include "traktion/mitglieder.h"

namespace talvor::traktion {

struct traktionBefund {
  std::string Code;
  std::string Stufe;  // "warnung" or "hinweis"
  satz::Satz Satz;
  json::Map<std::string, double> Zahlen;  // fixed units: km/h, seconds, steps, counts
};
TALVOR_JSON_DECLARE(traktionBefund);

// The curve state of one member; all zero without a usable curve.
struct traktionLokStand {
  traktionMitglied m;
  bool kurve = false;
  double vmax = 0;     // lower of both directions at the member's top step
  double kmh1 = 0;     // forward at step 1
  int64_t letzte = 0;  // highest step measured in both directions
};

using zentraleNamen = std::function<std::string(std::string_view station)>;
using wertPaare = std::vector<std::pair<std::string, std::string>>;

traktionLokStand traktionStand(const traktionMitglied& m);

// Warnings in the order found, then hints; none for a train with fewer than two entries.
std::vector<traktionBefund> traktionBefunde(const project::File* p, const project::Train* zug,
                                            std::string_view standard,
                                            const zentraleNamen& zentrale);

traktionBefund traktionBefundSatz(std::string code, std::string stufe,
                                  const json::Map<std::string, double>* zahlen,
                                  std::string_view muster, const wertPaare& paare);
// A placeholder name ("Lok ohne Namen", "Lok Adresse 3", …) as a sentence of its own.
std::pair<satz::Satz, bool> traktionErsatzName(std::string_view wert);
// No decimals from 10 on, else one.
std::string traktionZahl(double v);

std::vector<traktionBefund> traktionZweiZuege(const project::File* p, const project::Train* zug,
                                              std::string_view standard, const traktionMitglied& m);
void traktionVmaxBefunde(const project::File* p, const project::Train* zug,
                         std::string_view standard, const std::vector<traktionLokStand>& staende,
                         std::vector<traktionBefund>& warnungen,
                         std::vector<traktionBefund>& hinweise);
std::optional<traktionBefund> traktionKriechBefund(const std::vector<traktionLokStand>& staende);
std::optional<traktionBefund> traktionZeitBefund(const std::vector<traktionLokStand>& staende,
                                                 bool anfahren);
std::optional<traktionBefund> traktionStufenBefund(const std::vector<traktionLokStand>& staende);

// How the followers get their steps: "kennlinie", "gemischt", "anteilig", or "" (no follower
// that receives commands; the sentence is then empty).
struct traktionAbgleichErgebnis {
  std::string modus;
  satz::Satz satz;
};
traktionAbgleichErgebnis traktionAbgleich(const project::File* p, const project::Train* zug,
                                          std::string_view standard);

// A train's display name: its name, or "Zug ohne Namen" when blank.
std::string traktionZugAnzeige(const project::Train& zug);

}  // namespace talvor::traktion
