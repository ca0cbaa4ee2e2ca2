/*
 * Checks the byte layer of the Z21 protocol on fixed input, without a station or a clock. A record
 * starts with a little-endian length, which counts its own four leading bytes, and a little-endian
 * header number. ZerlegeDatagramm cuts a datagram along these lengths; BaueDatensatz and
 * BaueXDatensatz build records the other way. X-Bus records (header 0x40) end in a check byte, the
 * XOR of the data bytes before it. The monitor test at the end shows that frames the splitter
 * refuses still get a description.
 */
#include "sirdal/drivers/z21/rahmen.h"

#include <gtest/gtest.h>

#include "sirdal/drivers/z21/hilfe.h"
#include "sirdal/drivers/z21/monitor.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

using test::hexOf;
using test::hx;

TEST(Z21Rahmen, SplitsADatagramIntoItsRecords) {
  const Bytes dg = hx("07 00 40 00 21 24 05 04 00 10 00");
  auto r = ZerlegeDatagramm(dg, true);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].Header, 0x0040);
  EXPECT_EQ(hexOf((*r)[0].Daten), "21 24 05");
  EXPECT_EQ((*r)[0].Daten.data(), dg.data() + 4);  // points into the datagram
  EXPECT_EQ((*r)[1].Header, 0x0010);
  EXPECT_TRUE((*r)[1].Daten.empty());
}

TEST(Z21Rahmen, RejectsABrokenDatagramWhole) {
  struct Fall {
    Bytes dg;
    std::string fehler;
  };
  // Several cases start with a good record, so one bad record must spoil the whole datagram. The
  // 1473 zero bytes would also fail with a DataLen of 0; the expected text pins that the size is
  // checked first.
  const Fall faelle[] = {
      {{}, "z21: leeres Datagramm"},
      {hx("07 00 40 00 21 24 05 01 02 03"), "z21: 1–3 Restbytes hinter dem letzten Datensatz"},
      {hx("04 00 10 00 03 00 10 00"), "z21: DataLen kleiner als 4"},
      {hx("04 00 10 00 08 00 10 00 01"), "z21: DataLen zeigt über das Datagramm hinaus"},
      {hx("05 00 40 00 21"), "z21: X-Bus-Rahmen ohne Prüfbyte"},
      {Bytes(1473, 0), "z21: Datagramm größer als 1472 Byte"},
  };
  for (const Fall& f : faelle) {
    auto r = ZerlegeDatagramm(f.dg, true);
    ASSERT_FALSE(r) << hexOf(f.dg);
    EXPECT_EQ(r.error().message(), f.fehler);
  }
}

TEST(Z21Rahmen, ChecksTheXBusByteOnlyWhenAsked) {
  // 0x21 ^ 0x24 is 0x05, but the frame ends in 06.
  const Bytes dg = hx("07 00 40 00 21 24 06");
  auto mit = ZerlegeDatagramm(dg, true);
  ASSERT_FALSE(mit);
  EXPECT_EQ(mit.error().message(), "z21: X-Bus-Prüfsumme stimmt nicht (X-Header 0x21)");
  EXPECT_TRUE(mit.error().is(kXPruefsumme));
  EXPECT_TRUE(ZerlegeDatagramm(dg, false));
}

TEST(Z21Rahmen, TakesDatagramsUpTo1472Bytes) {
  // 1468 data bytes and 4 leading bytes make exactly 1472.
  Bytes dg = BaueDatensatz(0x0010, Bytes(1468, 0xAA));
  ASSERT_EQ(dg.size(), 1472u);
  EXPECT_TRUE(ZerlegeDatagramm(dg, true));
  dg.push_back(0);
  EXPECT_FALSE(ZerlegeDatagramm(dg, true));
}

TEST(Z21Rahmen, BuildsRecordsAndXBusBytes) {
  EXPECT_EQ(hexOf(BaueXDatensatz(hx("21 24"))), "07 00 40 00 21 24 05");
  EXPECT_EQ(hexOf(SetzeBroadcastFlags(0x00010111)), "08 00 50 00 11 01 01 00");
  const Bytes fahre = hx("E4 13 00 03 8B 7F");
  const XTeile x = XInhalt(fahre);
  EXPECT_TRUE(x.ok);
  EXPECT_EQ(x.header, 0xE4);
  EXPECT_EQ(hexOf(x.daten), "13 00 03 8B");
  // A single byte cannot be both X-Header and check byte.
  EXPECT_FALSE(XInhalt(hx("21")).ok);
  uint32_t sn = 0;
  EXPECT_FALSE(LiesSeriennummer(hx("01 02 03"), sn));
  // Little-endian 0x0001E240 is 123456; the fifth byte is ignored, while fewer than four are
  // refused.
  ASSERT_TRUE(LiesSeriennummer(hx("40 E2 01 00 FF"), sn));
  EXPECT_EQ(sn, 123456u);
}

TEST(Z21Rahmen, StationAddressOfAHost) {
  EXPECT_EQ(zielAdresse("192.168.0.111"), "192.168.0.111:21105");
  EXPECT_EQ(zielAdresse("192.168.0.111:1234"), "192.168.0.111:1234");
  // A bare IPv6 address needs brackets, or its last group would read as a port.
  EXPECT_EQ(zielAdresse("fe80::1"), "[fe80::1]:21105");
  EXPECT_EQ(zielAdresse("[fe80::1]:5"), "[fe80::1]:5");
  EXPECT_EQ(zielAdresse("[fe80::1]"), "[fe80::1]:21105");
  EXPECT_EQ(zielAdresse("zentrale.local"), "zentrale.local:21105");
}

TEST(Z21Monitor, NamesFrames) {
  struct Fall {
    std::string dg;
    int code;
    std::string name, detail;
  };
  // The first record gives code and name, "+n" counts the further ones, and detail then lists the
  // names. A datagram that cannot be split gets code -1 and its size.
  const Fall faelle[] = {
      {"07 00 40 00 21 24 05", 64, "X GetStatus", ""},
      {"07 00 40 00 21 24 06", 64, "X GetStatus", ""},  // a wrong check byte is still named
      {"01 02 03", -1, "?", "3 bytes"},
      {"04 00 10 00 03", -1, "?", "5 bytes"},
      {"0F 00 40 00 EF 00 03 04 8B 10 00 00 00 00 7C 14 00 84 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00 00 00 00 00",
       64, "X LocoInfo +1", "X LocoInfo · SystemStateChanged"},
      {"06 00 40 00 99 99", 64, "X 0x99", ""},
      {"04 00 99 00", 0x99, "0x99", ""},
      {"04 00 CD 00", 0xCD, "FastClockData", ""},
      {"05 00 40 00 21", 64, "X ?", ""},
      {"0A 00 40 00 E4 13 00 03 8B 7F", 64, "X SetLocoDrive", ""},
      {"0A 00 40 00 E4 F8 00 03 40 5F", 64, "X SetLocoFunction", ""},
      {"06 00 40 00 E4 E4", 64, "X 0xE4", ""},  // no first data byte, no request name
      {"07 00 40 00 61 08 69", 64, "X ShortCircuit", ""},
      {"04 00 10 00 04 00 30 00 04 00 1A 00", 0x10, "SerialNumber +2",
       "SerialNumber · Logoff · HWInfo"},
  };
  for (const Fall& f : faelle) {
    const RahmenDeutung d = RahmenDeuten(hx(f.dg));
    EXPECT_EQ(d.code, f.code) << f.dg;
    EXPECT_EQ(d.name, f.name) << f.dg;
    EXPECT_EQ(d.detail, f.detail) << f.dg;
  }
  // The explicit length 7 is needed because the literal contains zero bytes; without it the view
  // would end after the first byte.
  EXPECT_EQ(RahmenDeuten(std::string_view("\x07\x00\x40\x00\x21\x24\x05", 7)).name, "X GetStatus");
}

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
