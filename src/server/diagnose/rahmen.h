// The display form of one tapped protocol frame, and the decoding of raw frames into it.
//
// decodeProtocolFrame is pure and thread-safe: the capture, the flight recorder's readers and
// the connection records call it on their own tasks. A frame that cannot be read is still
// shown, with its bytes in hex and whatever the describer of its protocol could say.
//
// Frames of the other stations are described by the driver of their protocol: the table of
// decodeFremd (rahmen.cpp) names each protocol word with its display name and the driver's
// describer (`FremdDeuter`); a protocol without a describer shows only its name and length,
// and a protocol word that is not in the table shows the word itself as its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "dravo/frame_tap.h"

namespace talvor::server {

struct ProtocolFrame {
  int64_t Seq = 0;
  int64_t Nr = 0;
  std::string At;  // hh:mm:ss.mmm, local time
  std::string Host;
  std::string Transport;
  std::string Dir;
  std::string Protokoll;
  int Type = 0;
  std::string TypeName;
  int Cmd = 0;
  std::string CmdName;
  std::string Detail;
  int Pno = 0;
  int Len = 0;
  int Gesamt = 0;
  std::string Verworfen;
  std::string Hex;
};
TALVOR_JSON_DECLARE(ProtocolFrame);

// What a driver's describer says about one frame of its protocol.
struct FremdDeutung {
  int Cmd = 0;
  std::string CmdName;
  std::string Detail;
};
// A driver's describer: the frame's stored bytes in, command and description out. Never fails:
// a frame it cannot read is described as "?" with "%d bytes".
using FremdDeuter = FremdDeutung (*)(std::string_view raw);

ProtocolFrame decodeProtocolFrame(const dravo::FrameEvent& ev);

// The fields every protocol shares.
ProtocolFrame rahmenGrund(const dravo::FrameEvent& ev);
// Frames of the other stations: length, display name and the driver's description.
void decodeFremd(const dravo::FrameEvent& ev, ProtocolFrame& f);
// "A0 01 FF": upper-case pairs separated by single blanks; "" for no bytes.
std::string hexFrame(std::string_view raw);
// "REQ", "ACK", "EVT", "BUSY", "NACK", else "0x%02X".
std::string protoTypeName(uint8_t type);
// The name of a command byte of the device protocol; "" when the table lacks it.
std::string_view dravoKommandoName(uint8_t cmd);

}  // namespace talvor::server
