#pragma once
// The pure parts of the mfx writes: the Prograv's setup record (sub-command 0x34), the write
// job's progress record, the refusals of a write start with their user messages, and the
// decoder's ramp times. Values in, values out; no lock, no server.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_record.h"
#include "sirdal/driver/driver.h"

namespace talvor::server {

// --- Setup record ---

struct mfxSetup {
  int64_t Result = 0;
  uint32_t UID = 0;
  int64_t ValidMask = 0;
  int64_t Acc = 0, Dec = 0, Vmin = 0, Vmax = 0, Volume = 0, Tacho = 0;

  // Writes the valid values into the option map (made an object when it is none).
  void applyTo(json::Value& options) const;
  std::string kurzfassung() const;
};

base::Result<mfxSetup> parseMfxSetup(const std::vector<uint8_t>& daten);
// The request's extra bytes: body version 1 and the UID, most significant byte first.
std::vector<uint8_t> mfxSetupAnfrage(uint32_t uid);

// --- Write job ---

inline constexpr int64_t kMfxHoechstFelder = 120;

struct mfxWriteJobProgress {
  std::string jobId, stage, state, status;
  int64_t fieldIndex = 0, fieldCount = 0;
  std::string kind;
  int64_t completed = 0, total = 0, attempts = 0, elapsedMs = 0;
  bool done = false;
  int64_t errorCode = 0;
  std::string err;
  int64_t cells = 0;
  json::Value options;
};
TALVOR_JSON_DECLARE(mfxWriteJobProgress);

// One entry of a write request.
struct mfxSchreibFeld {
  std::string kind, name{};
  int64_t validMask = 0, acc = 0, dec = 0, vmin = 0, vmax = 0, volume = 0, function = 0;
  bool momentary = false;
  int64_t rawSymbol = 0;
};
TALVOR_JSON_DECLARE(mfxSchreibFeld);

struct mfxSchreibAnfrage {
  std::string locoId;
  json::List<mfxSchreibFeld> fields;
};
TALVOR_JSON_DECLARE(mfxSchreibAnfrage);

// The most bytes of a name the programmer writes.
inline constexpr size_t kMfxNameHoechstens = 16;
// The driver's fields of a request, or the refusal's text (a name is checked here, before any
// job starts).
base::Result<std::vector<sirdal::driver::MfxLogicalField>> mfxFelderAus(
    const std::vector<mfxSchreibFeld>& felder);
bool mfxNurEinrichten(const std::vector<sirdal::driver::MfxLogicalField>& felder);

// The reason when a refusal of a write start allows a fresh catalogue read, else none.
std::optional<std::string> mfxVorlesenErlaubt(const base::Error& e);
// The refusal turned into its user message, the driver's refusal kept as the cause.
base::Error mfxAblehnungHinweis(const base::Error& e, bool nachVorlesen);

// --- Ramps ---

struct mfxRampen {
  bool vorhanden = false;
  double accelS = 0, decelS = 0;
};
mfxRampen mfxRampenAusOptions(const json::Value& options);

}  // namespace talvor::server
