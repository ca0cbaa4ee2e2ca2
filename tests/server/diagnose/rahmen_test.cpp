// Decoding tapped frames for display.
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/json.h"
#include "server/diagnose/rahmen.h"

namespace talvor::server {
namespace {

using namespace std::string_literals;

// Builds a sent udp frame at a fixed time of 42.7 ms past a full second, which the JSON test uses
// to see how fractions are shown. Callers whose bytes include a zero pass a string with known
// length, since a plain literal would be cut at the first zero byte.
dravo::FrameEvent ereignis(std::string raw, std::string protokoll = "dravo") {
  dravo::FrameEvent ev;
  ev.At = base::Time::fromUnix(1767225600, 42'700'000).local();
  ev.Host = "192.168.0.111";
  ev.Port = 11090;
  ev.Transport = "udp";
  ev.Dir = "tx";
  ev.Raw = std::move(raw);
  ev.Protokoll = std::move(protokoll);
  return ev;
}

TEST(ProtocolFrameDecode, DravoHeaderBytesNamesAndLengths) {
  struct Fall {
    std::string raw;
    int type, cmd, pno, len;
    std::string typeName, cmdName, hex;
  };
  // The first three bytes are type, command and pno, and len counts only what follows: 3F C5 02 AA
  // has len 1. Header bytes missing from a short frame read as 0, so 20 99 gives pno 0 and the
  // empty frame type 0. Types and commands without a name, such as 7A and 42, appear as upper-case
  // hex.
  const std::vector<Fall> faelle = {
      {""s, 0, 0, 0, 0, "0x00", "0x00", ""},
      {"\x20\x99", 0x20, 0x99, 0, 0, "REQ", "OstrelCfgGet", "20 99"},
      {"\x21\x0F\x07", 0x21, 0x0F, 7, 0, "ACK", "GetVersion", "21 0F 07"},
      {"\x3F\xC5\x02\xAA", 0x3F, 0xC5, 2, 1, "NACK", "LocoCV", "3F C5 02 AA"},
      {"\x22\x42\x01\x00\x01"s, 0x22, 0x42, 1, 2, "EVT", "0x42", "22 42 01 00 01"},
      {"\x23\xFE\x09", 0x23, 0xFE, 9, 0, "BUSY", "FwTrack", "23 FE 09"},
      {"\x7A\x01\x00"s, 0x7A, 0x01, 0, 0, "0x7A", "EventsActivate", "7A 01 00"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.hex);
    ProtocolFrame p = decodeProtocolFrame(ereignis(f.raw));
    EXPECT_EQ(p.Protokoll, "dravo");
    EXPECT_EQ(p.Type, f.type);
    EXPECT_EQ(p.TypeName, f.typeName);
    EXPECT_EQ(p.Cmd, f.cmd);
    EXPECT_EQ(p.CmdName, f.cmdName);
    EXPECT_EQ(p.Pno, f.pno);
    EXPECT_EQ(p.Len, f.len);
    EXPECT_EQ(p.Hex, f.hex);
  }
}

TEST(ProtocolFrameDecode, JsonFormAndTheCommonFields) {
  // The explicit length takes exactly three bytes.
  dravo::FrameEvent ev = ereignis(std::string("\x20\x99\x05", 3));
  ev.Protokoll.clear();  // an empty protocol is the device protocol
  // Larger than the frame itself; it must come out as given, next to a len of 0.
  ev.Gesamt = 700;
  ProtocolFrame p = decodeProtocolFrame(ev);
  // Set by hand, because the event passed to the decoder carries no seq.
  p.Seq = 4;
  base::Result<std::string> j = json::marshal(p);
  ASSERT_TRUE(j);
  // The event's time is local, so the expected clock time is computed instead of written down. The
  // milliseconds are cut, not rounded: 42.7 ms becomes .042.
  base::Civil c = base::civil(ev.At);
  // Comparing the whole text also fixes the order of the keys and shows that the empty detail and
  // verworfen are left out.
  EXPECT_EQ(*j, "{\"seq\":4,\"at\":\"" +
                    base::sprintf("%02d:%02d:%02d.042", c.hour, c.minute, c.second) +
                    "\",\"host\":\"192.168.0.111\",\"transport\":\"udp\",\"dir\":\"tx\","
                    "\"protokoll\":\"dravo\",\"type\":32,\"typeName\":\"REQ\",\"cmd\":153,"
                    "\"cmdName\":\"OstrelCfgGet\",\"pno\":5,\"len\":0,\"gesamt\":700,"
                    "\"hex\":\"20 99 05\"}");
}

TEST(ProtocolFrameDecode, OtherStationsAndForeignSenders) {
  struct Fall {
    std::string protokoll, typeName;
  };
  // A protocol without a display name of its own, here loconet, is shown under its raw name. Type
  // and pno stay 0, since these frames do not have the device protocol's header.
  for (const Fall& f : std::vector<Fall>{{"can", "CAN"},
                                         {"z21", "Z21"},
                                         {"ecos", "ECoS"},
                                         {"xpressnet", "XNet"},
                                         {"loconet", "loconet"}}) {
    ProtocolFrame p = decodeProtocolFrame(ereignis("\x04\x00\x40\x00\x01"s, f.protokoll));
    EXPECT_EQ(p.Protokoll, f.protokoll);
    EXPECT_EQ(p.TypeName, f.typeName);
    EXPECT_EQ(p.Type, 0);
    EXPECT_EQ(p.Pno, 0);
    EXPECT_EQ(p.Len, 5) << "the whole frame counts for other protocols";
    EXPECT_EQ(p.Hex, "04 00 40 00 01");
  }
  // A frame that was rejected because of its sender is still decoded, with the reason in Verworfen
  // and the origin at the end of Detail.
  dravo::FrameEvent fremd = ereignis("\x04\x00\x40\x00"s, "z21");
  fremd.Dir = "rx";
  fremd.Verworfen = "foreign-sender";
  fremd.Von = "192.168.0.99:21105";
  ProtocolFrame p = decodeProtocolFrame(fremd);
  EXPECT_EQ(p.Verworfen, "foreign-sender");
  EXPECT_TRUE(p.Detail.ends_with("from 192.168.0.99:21105")) << p.Detail;
}

TEST(ProtocolFrameDecode, ECoSLinesCarryTheirText) {
  // The line itself serves as the command name, without its CR and LF, and there is no numeric
  // command.
  ProtocolFrame p = decodeProtocolFrame(ereignis("set(1005, speedstep[14])\r\n", "ecos"));
  EXPECT_EQ(p.Cmd, 0);
  EXPECT_EQ(p.CmdName, "set(1005, speedstep[14])");
  EXPECT_EQ(p.Detail, "");
}

TEST(ProtocolFrameDecode, CANFramesCarryTheirNames) {
  // The first four bytes form the ID 0x0008BF48: shifted right by 17 bits it gives command 4, and
  // its low 16 bits are the hash BF48. The next byte is the dlc of 6, although eight data bytes
  // follow.
  ProtocolFrame p = decodeProtocolFrame(
      ereignis("\x00\x08\xBF\x48\x06\x00\x00\xC0\x03\x01\xF4\x00\x00"s, "can"));
  EXPECT_EQ(p.TypeName, "CAN");
  EXPECT_EQ(p.Cmd, 4);
  EXPECT_EQ(p.CmdName, "LocoSpeed");
  EXPECT_EQ(p.Detail, "hash 0xBF48 · dlc 6");
}

TEST(ProtocolFrameDecode, Z21FramesCarryTheirNames) {
  // Little-endian header: 07 00 is the length 7, and 40 00 is 0x40 = 64, the Cmd. The name comes
  // from the bytes after it, 21 24, whose XOR is the closing 05.
  ProtocolFrame p = decodeProtocolFrame(ereignis("\x07\x00\x40\x00\x21\x24\x05"s, "z21"));
  EXPECT_EQ(p.Cmd, 64);
  EXPECT_EQ(p.CmdName, "X GetStatus");
  EXPECT_EQ(p.Detail, "");
  dravo::FrameEvent fremd = ereignis("\x07\x00\x40\x00\x21\x24\x05"s, "z21");
  fremd.Dir = "rx";
  fremd.Verworfen = "foreign-sender";
  fremd.Von = "127.0.0.9:21105";
  // The sender does not affect the name; it only fills Detail, which was empty for the same bytes
  // above.
  p = decodeProtocolFrame(fremd);
  EXPECT_EQ(p.CmdName, "X GetStatus");
  EXPECT_EQ(p.Detail, "from 127.0.0.9:21105");
  // Three bytes are too short for the four-byte header. Cmd is then -1, which sets it apart from a
  // real 0, and Detail gives the size instead.
  p = decodeProtocolFrame(ereignis("\x01\x02\x03"s, "z21"));
  EXPECT_EQ(p.Cmd, -1);
  EXPECT_EQ(p.CmdName, "?");
  EXPECT_EQ(p.Detail, "3 bytes");
}

}  // namespace
}  // namespace talvor::server
