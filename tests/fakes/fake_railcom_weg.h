// The RailCom road of a main-track CV read, joining a fake Ostrel and a fake S88: every
// main-track read (0xC5) the station takes makes the S88 controller send its RailCom answer
// (EVT 0x3B, first byte 0x11, the locomotive address in bytes 3 and 4 as the module reports it,
// the value in byte 5) with the next value of a scripted sequence; a missing value (or the end
// of the sequence) sends nothing, as a silent decoder would. With a decoder model and no scripted
// value left, the model answers a read at its active address.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "fakes/fake_ostrel.h"
#include "fakes/fake_s88.h"

namespace talvor::fakes {

class FakeRailComWeg {
 public:
  FakeRailComWeg(FakeOstrel& ostrel, FakeS88& s88);
  ~FakeRailComWeg();
  FakeRailComWeg(const FakeRailComWeg&) = delete;
  FakeRailComWeg& operator=(const FakeRailComWeg&) = delete;

  // The values the decoder answers the next reads with, one per read.
  void antworten(std::deque<std::optional<uint8_t>> werte);
  void decoder(std::shared_ptr<FakeDecoder> d);
  // Main-track reads seen so far.
  int lesungen() const;

 private:
  FakeOstrel& ostrel_;
  FakeS88& s88_;
  mutable std::mutex mu_;
  std::deque<std::optional<uint8_t>> werte_;
  std::shared_ptr<FakeDecoder> decoder_;
  int lesungen_ = 0;
};

}  // namespace talvor::fakes
