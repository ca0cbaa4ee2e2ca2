/*
 * Checks the pure conversions between 13-byte CAN frames and their meaning, with no network or
 * clock. Hex strings from the helper become bytes, go through the parsers, and the fields are
 * compared; frames from the builders are compared as hex text. A frame is four bytes of command,
 * response bit and hash, then the DLC, then eight data bytes padded with zeros.
 */
#include "sirdal/drivers/cs3/rahmen.h"

#include <gtest/gtest.h>

#include "hilfe.h"

namespace talvor::sirdal::drivers::cs3::test {
namespace {

TEST(Cs3Rahmen, AStreamIsCutIntoWholeBlocksWithTheRestKept) {
  // 13 + 13 + 4 bytes: two whole frames come out and the last four stay as the rest for the next
  // read.
  const std::string zwei = roh("00 30 47 11 00 00 00 00 00 00 00 00 00") +
                           roh("00 31 12 34 0C 01 02 03 04 05 06 07 08") + roh("AA BB CC DD");
  Zerlegt z = ParseFrames(alsBytes(zwei));
  ASSERT_EQ(z.frames.size(), 2u);
  EXPECT_EQ(z.rest, (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
  EXPECT_EQ(z.frames[0].Cmd, kCmdPing);
  EXPECT_FALSE(z.frames[0].Response);
  EXPECT_TRUE(z.frames[0].Data.empty());
  // DLC 12 gives the eight data bytes there are.
  EXPECT_TRUE(z.frames[1].Response);
  EXPECT_EQ(z.frames[1].Hash, 0x1234);
  EXPECT_EQ(z.frames[1].Data, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

  const std::string zwoelf = zwei.substr(0, 12);
  z = ParseFrames(alsBytes(zwoelf));
  EXPECT_TRUE(z.frames.empty());
  EXPECT_EQ(z.rest.size(), 12u);

  // The command spans two bytes above the response bit: 0x0131 >> 1 is 0x98, and the low bit 1
  // marks a response. Reading the second byte alone would give 0x18, a Ping.
  const Frame hoch = ParseFrame(alsBytes(roh("01 31 00 00 00 00 00 00 00 00 00 00 00")));
  EXPECT_EQ(hoch.Cmd, 0x98);
  EXPECT_TRUE(hoch.Response);
}

TEST(Cs3Rahmen, LocIDsAndSpeedValues) {
  struct Fall {
    std::string protokoll;
    int64_t adresse;
    uint32_t id;
  };
  // The protocol sets the base and the address fills the low 14 bits: 16387 is 0x4003, so the DCC
  // ID wraps to 0xC003. Matching is case-sensitive, so "MM2" gets the DCC base just as the empty
  // protocol does.
  for (const Fall& f : {Fall{"dcc", 3, 0xC003}, Fall{"mfx", 5, 0x4005}, Fall{"MM2", 80, 0xC050},
                        Fall{"mm2", 80, 0x0050}, Fall{"", 1, 0xC001}, Fall{"m3", 0x3FFF, 0x7FFF},
                        Fall{"dcc", 16387, 0xC003}})
    EXPECT_EQ(buildLocID(f.protokoll, f.adresse), f.id) << f.protokoll << " " << f.adresse;
  EXPECT_EQ(scaleSpeed(10, 0, false), 10);
  EXPECT_EQ(scaleSpeed(2000, 0, false), 1000);
  // 1 of 126 steps is 7.94 thousandths and is cut down to 7; 127 of 126 would exceed 1000 and is
  // capped. With 0 steps the value is taken as it is, up to the same cap.
  EXPECT_EQ(scaleSpeed(1, 126, false), 7);
  EXPECT_EQ(scaleSpeed(14, 28, false), 500);
  EXPECT_EQ(scaleSpeed(127, 126, false), 1000);
  EXPECT_EQ(scaleSpeed(-3, 28, false), 0);
  EXPECT_EQ(scaleSpeed(100, 28, true), 0);
  EXPECT_EQ(hexOf(BuildPing()), "00 30 BF 48 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(hexOf(BuildStatusAnfrage(0x00420001, 3)), "00 00 BF 48 06 00 42 00 01 0B 03 00 00");
}

TEST(Cs3Rahmen, TheMonitorsDescription) {
  struct Fall {
    std::string roh;
    int code;
    std::string name;
    std::string detail;
  };
  // An unknown command or subcommand is shown as hex instead of a name. The subcommand is the
  // fifth data byte, so a System frame with DLC 4 has none to show.
  const Fall faelle[] = {
      {hexOf(BuildSystemPower(false)), 0, "System/Stop", "hash 0xBF48 · dlc 5"},
      {"00 31 12 34 08 63 73 5A 01 04 02 FF FF", 24, "Ping ↩", "hash 0x1234 · dlc 8"},
      {"00 54 BF 48 00 00 00 00 00 00 00 00 00", 0x2A, "0x2A", "hash 0xBF48 · dlc 0"},
      {"00 01 BF 48 05 00 00 00 00 07 00 00 00", 0, "System/0x07 ↩", "hash 0xBF48 · dlc 5"},
      {"00 00 BF 48 04 00 00 00 00 00 00 00 00", 0, "System", "hash 0xBF48 · dlc 4"},
      {"00 08 BF 48 06 00 00 C0 03 00 00 00 00", 4, "LocoSpeed", "hash 0xBF48 · dlc 6"},
  };
  for (const Fall& f : faelle) {
    RahmenDeutung d = RahmenDeuten(roh(f.roh));
    EXPECT_EQ(d.code, f.code) << f.roh;
    EXPECT_EQ(d.name, f.name) << f.roh;
    EXPECT_EQ(d.detail, f.detail) << f.roh;
  }
  RahmenDeutung kurz = RahmenDeuten(roh("00 30 BF 48 00"));
  EXPECT_EQ(kurz.code, -1);
  EXPECT_EQ(kurz.name, "?");
  EXPECT_EQ(kurz.detail, "5 bytes");
}

TEST(Cs3Rahmen, MemberAndStatusAnswersNeedTheirShape) {
  const Frame m = ParseFrame(alsBytes(roh("00 31 12 34 08 63 73 5A 01 04 02 FF FF")));
  std::optional<Member> mitglied = ParseMember(m);
  ASSERT_TRUE(mitglied);
  EXPECT_EQ(mitglied->UID, 0x63735A01u);
  EXPECT_EQ(mitglied->SWMajor, 4);
  EXPECT_EQ(mitglied->SWMinor, 2);
  EXPECT_EQ(mitglied->DeviceType, 0xFFFF);
  // Without the response bit or with too few bytes it is no answer.
  EXPECT_FALSE(ParseMember(ParseFrame(alsBytes(roh("00 30 12 34 08 63 73 5A 01 04 02 FF FF")))));
  EXPECT_FALSE(ParseMember(ParseFrame(alsBytes(roh("00 31 12 34 07 63 73 5A 01 04 02 FF 00")))));

  // The value is the last two data bytes, high byte first: 01 F4 is 500. With DLC 7 its low byte
  // is missing and nothing is returned.
  std::optional<StatusAntwort> s =
      ParseStatusAntwort(ParseFrame(alsBytes(roh("00 01 BF 48 08 00 42 00 01 0B 03 01 F4"))));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->uid, 0x00420001u);
  EXPECT_EQ(s->kanal, 3);
  EXPECT_EQ(s->wert, 500);
  EXPECT_FALSE(
      ParseStatusAntwort(ParseFrame(alsBytes(roh("00 01 BF 48 07 00 42 00 01 0B 03 01 00")))));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::cs3::test
