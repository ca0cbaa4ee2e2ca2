// Locomotive lines of the station's locomotive manager and the tables that translate its
// protocol names into the program's names and step counts. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sirdal/drivers/ecos/protokoll.h"

namespace talvor::sirdal::drivers::ecos {

// mfx locomotives have no address of their own on the station: the program knows them as
// this base plus the object id (the import forms them by the same rule).
inline constexpr int64_t kMfxBasis = 32768;
inline constexpr int64_t kLokObjektMin = 1000;
inline constexpr int64_t kLokObjektMax = 9999;

struct LokFn {
  int64_t Nr = 0;
  int64_t Icon = 0;
  bool Moment = false;  // acts only while pressed
  bool operator==(const LokFn&) const = default;
};

struct Lok {
  int64_t ObjektID = 0;
  std::string Name{};
  int64_t Addr = 0;
  std::string Protokoll{};
  std::string Bauart{};
  std::string BildArt{};  // "internal", "user" or empty
  int64_t BildNr = 0;
  std::vector<LokFn> Fns{};

  // "user:<n>" or "internal:<n>" for a picture of its own; empty for none and for the built-in
  // pictures 0 to 3.
  std::string BildSchluessel() const;
};

struct Locodesc {
  std::string Bauart{};
  std::string BildArt{};
  int64_t BildNr = 0;
};

std::vector<Lok> ParseLoks(const Block& b);
Locodesc parseLocodesc(std::string_view wert);

struct SirdalProto {
  std::string protokoll{};
  int64_t stufen = 0;
  bool ok = false;
};
// "dcc", "motorola" or "mfx" with the step count, for a station protocol name.
SirdalProto SirdalProtokoll(std::string_view name);
// The step count the station uses in "speedstep" for that protocol name (126 when unknown).
int64_t ecosStufen(std::string_view name);
// A command's protocol in directory form: empty is "dcc", "m3" is "mfx".
std::string normProto(std::string_view p);
// A command's speed `s` of `n` steps on a locomotive of `e` station steps; moving never
// becomes a stop.
int64_t ecosStufe(int64_t s, int64_t n, int64_t e);

}  // namespace talvor::sirdal::drivers::ecos
