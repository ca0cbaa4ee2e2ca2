// Why a train may not take a hop: a short code that callers compare, and the block, turnout,
// train, sensor, signal and interface it concerns. Users see sentences made from it, never the
// code itself. Every member is empty when the hop is free.
#pragma once

#include <memory>
#include <string>

namespace talvor::follower {

struct torGrund {
  std::string Code;
  std::string Block{};
  std::string Weiche{};
  std::string WeicheID{};
  bool AspektDoppelt = false;
  std::string Wer{};
  bool Koerper = false;
  std::string Kontakt{};
  std::string KontaktAn{};
  bool LokRegel = false;
  bool Umstellen = false;
  // The refusal behind a pass-through block.
  std::shared_ptr<torGrund> Dahinter{};
  bool Einspur = false;
  std::string HeckIn{};
  bool Heck = false;
  std::string Signal{};
  std::string Zentrale{};
  std::string Auskunft{};
  std::string Fehler{};

  bool leer() const { return Code.empty(); }
};

}  // namespace talvor::follower
