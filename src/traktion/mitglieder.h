// The locomotives of a train's consist and the step each follower gets for the lead's step.
// The lead (first entry) is driven by the train logic; every follower that needs a command of
// its own gets its own direction (it may stand reversed) and the step at which it runs as fast
// as the lead: read from both speed curves where they are usable, else scaled between the two
// step counts. The consist cap is the highest lead step at which no follower has to run faster
// than its own top speed.
//
// Pure computations over project records: the caller holds whatever guards the project for
// the whole call (the members keep a reference to their locomotive records).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "project/file.h"
#include "project/lokindex.h"
#include "traktion/ziel.h"

namespace talvor::traktion {

struct traktionMitglied : traktionZiel {
  bool rev = false;
  int64_t stufen = 0;
  const project::Loco* lok = nullptr;
};

struct traktionBefehl : traktionZiel {
  int64_t step = 0;
  int64_t dir = 1;
};

struct traktionLokListe {
  std::vector<traktionMitglied> loks;
  bool fuehrungDa = false;
  int64_t fehlend = 0;
};

struct traktionDeckelErgebnis {
  int64_t stufe = 0;  // 0: no cap
  std::string name;
  double kmh = 0;
};

// With `index` (over the same project's locomotives) a pass over many trains finds each
// member without walking the locomotive list.
traktionLokListe traktionLoks(const project::File* p, const project::Train* zug,
                              std::string_view standard, const project::LokIndex* index = nullptr);
std::vector<traktionMitglied> traktionMitlaeufer(const std::vector<traktionMitglied>& loks);
std::vector<traktionBefehl> traktionAuffaechern(const project::File* p, const project::Train* zug,
                                                std::string_view standard,
                                                std::string_view fuehrungID, int64_t step,
                                                int64_t dir);
int64_t traktionStufe(int64_t step, int64_t f, int64_t g, const traktionMitglied& fuehrung,
                      const traktionMitglied& mitlaeufer);
traktionDeckelErgebnis traktionDeckelStufe(const project::File* p, const project::Train* zug,
                                           std::string_view standard, int64_t dir);

}  // namespace talvor::traktion
