// The frame tap: every protocol frame of the system (this device protocol and the other
// drivers' protocols) passes here on its way to the diagnostics capture.
//
// Process-wide: one replaceable tap function and one enabled flag, both off at start. A
// disabled tap costs one atomic read; callers that would have to build a frame only for the
// tap ask FrameTapEnabled() first. The tap function runs synchronously on the sending or
// receiving task, often on several at once, so it must be thread-safe and must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace talvor::dravo {

// A tapped frame keeps at most this many bytes; Gesamt then holds the full length.
inline constexpr size_t kTapMaxBytes = 512;

struct FrameEvent {
  base::Time At;
  std::string Host;  // the peer's host as the caller named it
  int Port = 0;
  std::string Transport;  // "udp" or "tcp"
  std::string Dir;        // "tx" or "rx"
  std::string Raw;        // private copy, at most kTapMaxBytes (TCP without its length prefix)
  std::string Protokoll;  // "dravo", "can", "ecos", "xpressnet", "z21"
  int Gesamt = 0;         // full length when Raw was cut; 0 otherwise
  std::string Verworfen;  // why the receiver discarded the frame; empty when it was used
  std::string Von;        // the actual sender of a "foreign-sender" frame
};

using FrameTapFunc = std::function<void(FrameEvent)>;

// Installs the tap function; an empty function removes it.
void SetFrameTap(FrameTapFunc tap);
void EnableFrameTap();
bool FrameTapEnabled();

// One frame of this protocol ("dravo").
void TapFrame(std::string_view host, int port, std::string_view transport, std::string_view dir,
              std::string_view raw);
// One frame of another protocol, with an optional discard reason.
void TapFrameProtokoll(std::string_view protokoll, std::string_view host, int port,
                       std::string_view transport, std::string_view dir, std::string_view raw,
                       std::string_view verworfen = {});
// A received datagram from a sender other than the expected peer: "rx", "foreign-sender", and
// `von` the sender's address text (empty when unknown).
void TapFrameFremderAbsender(std::string_view protokoll, std::string_view host, int port,
                             std::string_view transport, std::string_view von,
                             std::string_view raw);

}  // namespace talvor::dravo
