// What the S88 feedback controller reports, turned into channel and module state and into
// feedback events. Every decoder is a pure function of the state and one payload, reads only
// within the payload's length (an incomplete record ends the decoding) and returns the
// (module, channel) pairs it touched, channel 0 meaning the module itself. Nothing here sends.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "sirdal/driver/records.h"

namespace talvor::sirdal::drivers::s88 {

using Paar = std::pair<int64_t, int64_t>;
using Paare = std::vector<Paar>;

struct chanState {
  bool occupied = false;
  bool kurz = false;
  int64_t currentMA = 0;
  int64_t currentRaw = 0;
  int64_t trackQuality = 0;
  std::vector<int64_t> railcom;
  std::vector<int64_t> railcomDirs;
  int64_t triggered = 0;
  int64_t shorts = 0;
  int64_t ghosts = 0;
  int64_t occSinceMs = 0, freeSinceMs = 0, lastSeenMs = 0, railSeenMs = 0;

  void addRail(int64_t adresse, int64_t richtung);
  void removeRail(int64_t adresse);
  void markShort(bool an);
};

struct modState {
  bool dccPower = false;
  bool railComFound = false;
  bool progMode = false;
  int64_t busMv = 0;
  bool seen = false;
};

// 8 for types 0x31 and 0x34, else 16.
int64_t kanaeleVonTyp(int64_t typ);
std::string moduleModel(int64_t typ);
int64_t currentCurveMA(int64_t raw, std::span<const std::pair<int64_t, int64_t>> punkte);
int64_t currentToMA(int64_t raw, int64_t typ, int64_t hwVersion);

class feedbackState {
 public:
  explicit feedbackState(std::string quelle) : quelle_(std::move(quelle)) {}

  std::map<int64_t, int64_t> typen;
  std::map<int64_t, int64_t> hwVersionen;

  Paare applyMelderSnapshot(std::span<const uint8_t> p);
  Paare applyMelderEvent(std::span<const uint8_t> p, int64_t nowMs);
  Paare applyRawEvent(std::span<const uint8_t> p, int64_t nowMs);
  Paare applyCurrents(int64_t modul, std::span<const uint8_t> p, int64_t nowMs);
  Paare applyLokEvent(std::span<const uint8_t> p, int64_t nowMs);
  Paare applyAddressSnapshot(int64_t modul, std::span<const uint8_t> p, int64_t nowMs);
  Paare decayStale(int64_t nowMs);

  driver::FeedbackEvent eventFor(int64_t modul, int64_t kanal, base::Time at);
  // One event per channel state, by module address and channel.
  std::vector<driver::FeedbackEvent> allEvents(base::Time at) const;

  const std::map<Paar, chanState>& kanaele() const { return kanaele_; }
  const std::map<int64_t, modState>& module() const { return module_; }

 private:
  int64_t typ(int64_t modul) const;
  int64_t hw(int64_t modul) const;
  driver::FeedbackEvent kanalEvent(int64_t modul, int64_t kanal, const chanState& c,
                                   base::Time at) const;

  std::string quelle_;
  std::map<Paar, chanState> kanaele_;
  std::map<int64_t, modState> module_;
};

}  // namespace talvor::sirdal::drivers::s88
