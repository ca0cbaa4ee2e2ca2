/*
 * Checks how XpressNet telegrams become bytes and how bytes become telegrams again, without any
 * network. A frame is a lead-in, a header whose low hex digit gives the number of data bytes, the
 * data and a check byte. The first tests build and print telegrams, the reader tests feed raw
 * bytes to a Leser and take telegrams out, and the monitor tests turn frames and telegrams into
 * readable names.
 */
#include "sirdal/drivers/lenz/telegramm.h"

#include <gtest/gtest.h>

#include "sirdal/drivers/lenz/hilfe.h"
#include "sirdal/drivers/lenz/monitor.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

using test::hx;
using test::tg;

TEST(LenzTelegramm, FramesAndRefuses) {
  // The check byte is the XOR of header and data: E4 ^ 12 ^ 00 ^ 03 ^ 96 = 63.
  auto b = tg(0xE4, hx("12 00 03 96")).Bytes();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(hex(*b), "FF FE E4 12 00 03 96 63");
  EXPECT_EQ(hex(*tg(0x21, hx("24")).Bytes()), "FF FE 21 24 05");
  EXPECT_EQ(hex(*tg(0x21, hx("81"), true).Bytes()), "FF FE 21 81 A0");  // never sent as FD

  auto reset = tg(0x21, hx("28")).Bytes();
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().is(kZentralenReset));
  EXPECT_TRUE(
      reset.error().message().starts_with("lenz: der Zentralen-Reset (21 28) ist gesperrt — "));

  // The length in the header is compared with the data before framing, since a receiver would
  // otherwise take the check byte for data.
  auto kurz = tg(0x22, hx("18")).Bytes();
  ASSERT_FALSE(kurz);
  EXPECT_EQ(kurz.error().message(), "lenz: Kopf 0x22 sagt 2 Datenbytes, mitgegeben sind 1");
}

TEST(LenzTelegramm, TextForms) {
  const Telegramm rundruf = tg(0x61, hx("01"), true);
  // String() gives the whole frame, while telegrammText drops the leading FF and the check byte.
  EXPECT_EQ(rundruf.String(), "FF FD 61 01 60");
  EXPECT_EQ(telegrammText(rundruf), "FD 61 01");
  EXPECT_EQ(telegrammText(tg(0x62, hx("22 00"))), "FE 62 22 00");
}

TEST(LenzLeser, CutsTheStream) {
  struct Fall {
    const char* puffer;
    size_t uebersprungen;
    const char* telegramm;  // String() form, or empty for "incomplete"
    size_t rest;
  };
  const Fall faelle[] = {
      {"00 FF FE 62 22 00 40", 1, "FF FE 62 22 00 40", 0},
      {"FF FD 61 01 60", 0, "FF FD 61 01 60", 0},
      {"12 34 FF", 2, "", 1},  // a trailing FF may start a lead-in
      {"FF 12 FF FE 21 24 05", 2, "FF FE 21 24 05", 0},
      {"FF FE 62 22", 0, "", 4},  // header says two data bytes, nothing consumed
      {"FF FE 62 22 00 40 FF FE", 0, "FF FE 62 22 00 40", 2},
  };
  for (const Fall& f : faelle) {
    Leser l;
    l.Fuettern(hx(f.puffer));
    // No case expects 99, so a call that left the count unset would fail the comparison.
    size_t ueber = 99;
    auto t = l.Naechstes(ueber);
    EXPECT_EQ(ueber, f.uebersprungen) << f.puffer;
    if (*f.telegramm) {
      ASSERT_TRUE(t) << f.puffer << ": " << t.error().message();
      EXPECT_EQ(t->String(), f.telegramm);
      EXPECT_EQ(hex(l.Roh()), f.telegramm);
    } else {
      ASSERT_FALSE(t) << f.puffer;
      EXPECT_TRUE(t.error().is(kUnvollstaendig));
      EXPECT_TRUE(l.Roh().empty());
    }
    EXPECT_EQ(l.gepuffert(), f.rest) << f.puffer;
  }
}

TEST(LenzLeser, WaitsForTheRestAndConsumesABadCheckByte) {
  Leser l;
  l.Fuettern(hx("FF FE 62 22"));
  EXPECT_FALSE(l.Naechstes());
  l.Fuettern(hx("00 40"));
  auto t = l.Naechstes();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Kopf, 0x62);
  EXPECT_EQ(t->Daten, hx("22 00"));
  EXPECT_FALSE(t->Ungefragt);

  l.Fuettern(hx("FF FE 62 22 00 41"));
  // 62 ^ 22 ^ 00 is 40, so 41 is wrong. The frame is consumed all the same, because the reader
  // would otherwise meet it again on the next call and never get past it. Roh() still hands out
  // its bytes.
  auto schlecht = l.Naechstes();
  ASSERT_FALSE(schlecht);
  EXPECT_TRUE(schlecht.error().is(kPruefsumme));
  EXPECT_EQ(schlecht.error().message(),
            "lenz: Prüfsumme falsch: Kopf 0x62 erwartet 0x40, bekam 0x41");
  EXPECT_EQ(hex(l.Roh()), "FF FE 62 22 00 41");
  EXPECT_EQ(l.gepuffert(), 0u);
  EXPECT_FALSE(l.Naechstes());
  EXPECT_TRUE(l.Roh().empty());
}

TEST(LenzMonitor, DescribesFrames) {
  struct Fall {
    const char* rahmen;
    int code;
    const char* name;
    const char* detail;
  };
  // The code stays -1 when the frame is too short for a header or its lead-in is wrong. A frame
  // cut off after the header keeps its code but gets no name, and a wrong check byte is noted in
  // the detail without hiding the name.
  const Fall faelle[] = {
      {"FF FE", -1, "?", "2 bytes"},
      {"FE FE 21 24 05", -1, "?", "5 bytes"},
      {"FF FE 62 22", 0x62, "?", "4 bytes"},
      {"FF FD 61 00 61", 0x61, "TrackPowerOff", "FF FD broadcast"},
      {"FF FE 21 24 04", 0x21, "StatusRequest", "FF FE · checksum bad"},
      {"FF FE E4 13 00 05 80 72 99", 0xE4, "LocoDrive", "FF FE"},  // trailing bytes ignored
  };
  for (const Fall& f : faelle) {
    RahmenDeutung d = RahmenDeuten(hx(f.rahmen));
    EXPECT_EQ(d.code, f.code) << f.rahmen;
    EXPECT_EQ(d.name, f.name) << f.rahmen;
    EXPECT_EQ(d.detail, f.detail) << f.rahmen;
  }
}

TEST(LenzMonitor, NamesTelegrams) {
  struct Fall {
    Telegramm t;
    const char* name;
  };
  // The name can hang on the header, the first data byte and the lead-in. 42 05 00 is Feedback
  // when unsolicited and AccessoryInfo as an answer; a combination without a name falls back to
  // its hex bytes.
  const Fall faelle[] = {
      {tg(0x42, hx("05 00"), true), "Feedback"},
      {tg(0x42, hx("05 00")), "AccessoryInfo"},
      {tg(0xE4, hx("13 00 05 80")), "LocoDrive"},
      {tg(0xE3, {}), "0xE3"},
      {tg(0xE3, hx("40 C4 D2")), "LocoTakenOver"},
      {tg(0x01, hx("04")), "OK"},
      {tg(0x01, hx("06")), "IfMessage"},
      {tg(0x21, hx("28")), "CentralReset"},
      {tg(0x62, hx("22 00")), "Status"},
      {tg(0x61, hx("82")), "UnknownCommand"},
      {tg(0xE4, hx("02 96 10 01")), "LocoInfo"},
      {tg(0xE4, hx("02 96 10 01"), true), "0xE4 0x02"},
      {tg(0xE3, hx("00 00 03")), "LocoInfoRequest"},
      {tg(0xE3, hx("09 00 03")), "FunctionRequest"},
      {tg(0xE4, hx("21 00 03 03")), "LocoFunction"},
      {tg(0xF1, hx("01")), "IfStatusRequest"},
      {tg(0x92, hx("00 03")), "LocoStop"},
  };
  for (const Fall& f : faelle) EXPECT_EQ(telegrammName(f.t), f.name) << f.t.String();
}

}  // namespace
}  // namespace talvor::sirdal::drivers::lenz
