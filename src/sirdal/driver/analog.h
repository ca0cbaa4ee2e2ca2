// The analog vocabulary of the contract: the refusal, release and lock words with their German
// sentences, the records of a station's analog state, and the analog view of a request context.
// The tables are fixed and read without locking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace talvor::sirdal::driver {

// A refused analog command. Its message: the reason's sentence, then the locks' sentences
// joined with "; ", then the detail, each after one blank.
struct AnalogAbsage {
  std::string Grund{};
  json::List<std::string> Sperren{};
  std::string Detail{};

  std::string Nachricht() const;
  base::Error Error() const;
};
inline constexpr base::ErrorKind kAnalogAbsage{"AnalogAbsage"};

struct AnalogFreigabeErgebnis {
  bool Gespeichert = false;
  std::string Grund{};

  // The user sentence of the result.
  std::string Satz() const;
};

struct AnalogHaltErgebnis {
  std::string Ergebnis{};
};

struct AnalogHaltStand {
  std::string Ergebnis{};
  std::string Uhrzeit{};
};
TALVOR_JSON_DECLARE(AnalogHaltStand);

struct AnalogBooster {
  std::string Name{};
  int64_t Adresse = 0;
  std::string Firmware{};
  std::string Mindest{};
  bool OK = false;
  std::string Grund{};
};
TALVOR_JSON_DECLARE(AnalogBooster);

struct AnalogBoosterPruefung {
  bool Gelesen = false;
  bool Frei = false;
  json::List<AnalogBooster> Booster{};
};
TALVOR_JSON_DECLARE(AnalogBoosterPruefung);

struct AnalogStand {
  int64_t Faehigkeiten = 0;
  bool Fahrweg = false;
  bool Gueltig = false;
  bool Frisch = false;
  std::string Freigabe{};
  int64_t Fahrstufe = 0;
  std::string Fahrer{};
  json::List<std::string> Sperren{};
  AnalogHaltStand Halt{};
  bool Verbunden = false;
  uint64_t Unterbrechung = 0;        // in memory only
  std::string UnterbrechungGrund{};  // in memory only
  AnalogBoosterPruefung Booster{};
};
TALVOR_JSON_DECLARE(AnalogStand);

// The sentence of a refusal reason, a release result or a lock code; none for an unknown code.
std::optional<std::string_view> AbsageSatz(std::string_view grund);
std::optional<std::string_view> FreigabeSatz(std::string_view grund);
std::optional<std::string_view> SperreSatz(std::string_view code);
// The bit by which the station reports a lock; 0 for an unknown code.
int64_t SperreBit(std::string_view code);

// The analog view of a request: the number of the last analog interruption its sender had seen.
base::Context MitAnalogSicht(const base::Context& ctx, uint64_t unterbrechung);
std::optional<uint64_t> AnalogSicht(const base::Context& ctx);

}  // namespace talvor::sirdal::driver
