/*
 * Pins down the values derived from a vehicle record: ramp times per speed step, RailCom numbers
 * and direction rule, default step counts, and the text form of a decoder UID. Most tests are
 * tables that fill a fresh record for each row and compare the derived values with fixed results.
 * Protocol names are given with odd case and spaces in several rows, because the functions are
 * expected to ignore both.
 */
#include "project/fahrzeug.h"

#include <gtest/gtest.h>

#include "project/fixtures.h"

namespace talvor::project {
namespace {

using namespace testing;

TEST(FahrzeugZeiten, MillisecondsPerStep) {
  struct Fall {
    int64_t stufen;
    std::string protokoll;
    double sekunden;
    int64_t ms;
  };
  // The time in milliseconds is divided by the steps and rounded: 2000 / 28 = 71.4 gives 71, and
  // 2000 / 126 = 15.9 gives 16, where cutting off would give 15. With 0 steps the default of the
  // protocol counts: 1400 / 14 = 100 for motorola, 2800 / 28 = 100 for no protocol, 1280 / 128 =
  // 10 for mfx. Zero or negative seconds give 0.
  for (const Fall& f : std::vector<Fall>{{28, "dcc", 2.0, 71},
                                         {126, "dcc", 2.0, 16},
                                         {28, "dcc", 0, 0},
                                         {28, "dcc", -1, 0},
                                         {0, "motorola", 1.4, 100},
                                         {0, " MM2 ", 1.4, 100},
                                         {0, "", 2.8, 100},
                                         {0, "mfx", 1.28, 10}}) {
    Loco l = lok("l", "", f.protokoll);
    l.SpeedSteps = f.stufen;
    l.AccelS = f.sekunden;
    l.DecelS = f.sekunden;
    EXPECT_EQ(AccelMsProStufe(l), f.ms) << f.protokoll << " " << f.sekunden;
    EXPECT_EQ(DecelMsProStufe(l), f.ms) << f.protokoll << " " << f.sekunden;
  }
  // The way back: 50 ms times 28 steps is 1.4 s, and with 0 steps mfx counts 128, so 50 ms becomes
  // 6.4 s.
  EXPECT_DOUBLE_EQ(msProStufeNachSekunden(50, 28, "dcc"), 1.4);
  EXPECT_DOUBLE_EQ(msProStufeNachSekunden(50, 0, "mfx"), 6.4);
  EXPECT_EQ(msProStufeNachSekunden(0, 28, "dcc"), 0);
}

TEST(FahrzeugRailCom, NumbersAndSender) {
  struct Fall {
    std::string protokoll;
    int64_t adresse, rcAdresse;
    std::string modus;
    int64_t nummer, aktiv, sender;
    bool glaubhaft;
  };
  // With no RailCom number of its own, a dcc, mm2 or unnamed protocol falls back to the vehicle
  // address, while mfx, mm, Motorola and analog yield 0. The mode "off" keeps the number itself
  // but turns the active number and the sender to 0, and it alone makes the address implausible.
  // The sender is set only where the record carries its own number, never from the fallback.
  for (const Fall& f : std::vector<Fall>{
           {"dcc", 3, 0, "off", 3, 0, 0, false},
           {"dcc", 3, 0, "", 3, 3, 0, true},
           {"mfx", 5, 0, "", 0, 0, 0, true},
           {"mfx", 5, 1234, "", 1234, 1234, 1234, true},
           {"mfx", 5, 1234, "off", 1234, 0, 0, false},
           {" MFX ", 5, 1234, "normal", 1234, 1234, 1234, true},
           {"mm", 7, 0, "", 0, 0, 0, true},
           {"Motorola", 7, 0, "", 0, 0, 0, true},
           {"mm2", 7, 0, "", 7, 7, 0, true},
           {"analog", 7, 0, "", 0, 0, 0, true},
           {"", 9, 0, "", 9, 9, 0, true},
       }) {
    Loco l = lok("l", "", f.protokoll, f.adresse);
    l.RailCom = f.modus;
    l.RailComAddress = f.rcAdresse;
    EXPECT_EQ(RcAdresse(l), f.nummer) << f.protokoll << " " << f.modus;
    EXPECT_EQ(RcAdresseAktiv(l), f.aktiv) << f.protokoll << " " << f.modus;
    EXPECT_EQ(SenderAdresse(l), f.sender) << f.protokoll << " " << f.modus;
    EXPECT_EQ(RcAdresseGlaubhaft(l), f.glaubhaft) << f.protokoll << " " << f.modus;
  }
  // A wagon follows the same split: its address counts for dcc, but not for mfx.
  EXPECT_EQ(RcAdresse(wagen("w", "mfx", 4)), 0);
  EXPECT_EQ(RcAdresse(wagen("w", "dcc", 4)), 4);
}

TEST(FahrzeugRailCom, DirectionRule) {
  // An unknown mode behaves like "normal" and gives the empty rule, not an error.
  for (auto [modus, regel] :
       std::vector<std::pair<std::string, std::string>>{{"inverse", "invert"},
                                                        {"no_direction", "off"},
                                                        {"off", "off"},
                                                        {"normal", ""},
                                                        {"", ""},
                                                        {"seltsam", ""}}) {
    Loco l;
    l.RailCom = modus;
    EXPECT_EQ(RcRichtung(l), regel) << modus;
  }
}

TEST(FahrzeugRailCom, CarriersOfEachNumber) {
  std::vector<Loco> loks = {lok("a", "", "dcc", 5), lok("b", "", "dcc", 5), lok("c", "", "dcc", 7),
                            lok("d", "", "dcc", 8), lok("e", "", "motorola", 9)};
  loks[3].RailCom = "off";
  Train z1 = zug("z1", {"a"});
  Train z2 = zug("z2", {"b", "e"});
  // Address 5 is carried by both trains, since a runs in z1 and b in z2. Locomotive c is in no
  // train and is listed under the empty id. d is switched off and e has no number under motorola,
  // so neither 8 nor 9 appears and two entries remain.
  auto t = RcTraeger(loks, {z1, z2});
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t[5], (std::set<std::string>{"z1", "z2"}));
  EXPECT_EQ(t[7], (std::set<std::string>{""}));
}

TEST(FahrzeugStufen, DefaultsPerProtocol) {
  // No protocol and analog share the 28 of dcc, while a name without a rule of its own, such as
  // selectrix, gets 128 like mfx.
  for (auto [p, n] : std::vector<std::pair<std::string, int>>{{"", 28},
                                                              {" DCC ", 28},
                                                              {"analog", 28},
                                                              {"motorola", 14},
                                                              {"mm2", 14},
                                                              {"MM", 14},
                                                              {"mfx", 128},
                                                              {"selectrix", 128}})
    EXPECT_EQ(FahrstufenVorgabe(p), n) << p;
}

TEST(FahrzeugMfx, DecoderUIDText) {
  // The number must lie between 1 and 0xFFFFFFFF; 0x100000000 is the first value too large.
  // Leading zeros do not count against the length, the prefix may be missing, but a capital X is
  // refused.
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> faelle{
      {" 0x7F3A0012 ", 0x7F3A0012u}, {"ffffffff", 0xFFFFFFFFu}, {"0x1", 1u},
      {"0x", std::nullopt},          {"0", std::nullopt},       {"0x100000000", std::nullopt},
      {"0x0000000012ab", 0x12ABu},   {"000000000", std::nullopt},
      {"0X12", std::nullopt},        {"12g", std::nullopt},     {"", std::nullopt}};
  for (const auto& [text, uid] : faelle) EXPECT_EQ(parseDecoderUID(text), uid) << text;
}

TEST(FahrzeugMfx, CatalogueStampedWithTheOldUIDWhenTheDecoderChanged) {
  MfxConfigSnapshot ohne;
  ohne.ReadAt = "2026-12-01T10:00:00+01:00";
  MfxConfigSnapshot mit = ohne;
  mit.DecoderUID = "0x00000005";
  // The old UID is written out as 0x and eight digits, whatever its length in the input.
  EXPECT_EQ(mfxKatalogBeiUIDWechsel(ohne, "0x1", "0x2")->DecoderUID, "0x00000001");
  EXPECT_EQ(mfxKatalogBeiUIDWechsel(ohne, "0x1", " 1 ")->DecoderUID, "");  // same decoder
  EXPECT_EQ(mfxKatalogBeiUIDWechsel(ohne, "", "0x2")->DecoderUID, "");     // old one unknown
  // A stamp already present wins over the old UID passed in.
  EXPECT_EQ(mfxKatalogBeiUIDWechsel(mit, "0x1", "0x2")->DecoderUID, "0x00000005");
  EXPECT_FALSE(mfxKatalogBeiUIDWechsel(std::nullopt, "0x1", "0x2"));
}

}  // namespace
}  // namespace talvor::project
