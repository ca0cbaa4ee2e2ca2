// CV programming on the simulated clock against the fake station: the payloads of 0xC5, 0xC8
// and 0xC6 with their refusals, and the answers that come back as events through the hubs.
#include <gmock/gmock.h>

#include "hilfe.h"
#include "sirdal/driver/analog.h"
#include "sirdal/driver/errors.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

// One row of the command table. The loop decides by text: if it is empty, the command must succeed
// and send exactly gesendet, otherwise it must fail with that text and send nothing.
struct Fall {
  std::string name;
  uint8_t cmd;
  std::function<base::Result<void>(Driver&, const driver::Device&)> befehl;
  Bytes gesendet;    // empty: nothing may be sent
  std::string text;  // the refusal
};

// Runs each command through the driver and compares either the payload the station received or the
// refusal. The lambdas only build the calls; they are made in the loop, after the datagrams so far
// have been counted.
TEST_F(OstrelSim, CVCommandsOnTheWireAndTheirRefusals) {
  using R = base::Result<void>;
  using D = const driver::Device&;
  // The command is captured by value because the table runs it long after the helper has returned.
  // In the payload the address and the CV go low byte first, and the CV is counted from zero:
  // address 300 becomes 0x2C, 0x01 and CV 1024 becomes 0xFF, 0x03. The fourth byte is 2 for a
  // read.
  const auto lesen = [](driver::CVReadCommand c) {
    return [c](Driver& t, D d) -> R { return t.ReadLocoCV({}, d, c); };
  };
  // The fourth byte is 0 for a write. A locomotive value outside the byte range is clamped rather
  // than refused: 300 goes out as 0xFF and -1 as 0x00. Without speed steps a DCC command gets the
  // same first byte as with 128.
  const auto schreiben = [](driver::CVWriteCommand c) {
    return [c](Driver& t, D d) -> R { return t.WriteLocoCV({}, d, c); };
  };
  // The fourth byte is 1 for a bit write. The last byte holds the bit number in its low bits and
  // 0x80 for setting it. Bit 9 is reduced to 9 - 8 = 1, which gives 0x81.
  const auto bit = [](driver::CVWriteCommand c, int64_t n, bool w) {
    return [=](Driver& t, D d) -> R { return t.WriteLocoCVBit({}, d, c, n, w); };
  };
  // Without a value this is a read with four bytes, with one a write with five. Bus 0 and bus 64
  // both go out as 0x3E, that is 62, while 5 stays 5. The CV is counted from zero with the high
  // byte first, and a write adds 0x80 to that byte: CV 1024 becomes 0x83, 0xFF. Values are clamped
  // here as well.
  const auto prog = [](int64_t bus, int64_t cv, std::optional<int64_t> w) {
    return [=](Driver& t, D d) -> R {
      return w ? t.WriteProgTrackCV({}, d, bus, cv, *w) : t.ReadProgTrackCV({}, d, bus, cv);
    };
  };
  // Accessory addresses and CVs are both sent less one, low byte first: 2044 becomes 0xFB, 0x07.
  // The fourth byte is 0x82 for a read and 0x80 for a write. A value of 256 is refused when
  // writing, not clamped, but a read ignores it and sends 0.
  const auto zub = [](driver::AccessoryCVCommand c, bool schreibt) {
    return [=](Driver& t, D d) -> R {
      return schreibt ? t.WriteAccessoryCV({}, d, c) : t.ReadAccessoryCV({}, d, c);
    };
  };
  // An mfx cell joins CV and index into one number, 5 * 64 + 3 = 323 = 0x0143, sent as 0x43, 0x01.
  // Unlike DCC, the CV is not reduced by one, so the range is 0 to 1023 and CV 1024 is refused.
  const driver::CVWriteCommand mfx{
      .Address = 3, .Protocol = "mfx", .CV = 5, .Value = 9, .Index = 3};
  // The refusals sit right at the edges: address 0 and 65536, CV 0 and 1025, index 64, accessory
  // address 2045. The spaces and capitals in " Analog" and " DCC" show that the protocol name is
  // normalised before it is compared.
  const std::vector<Fall> faelle{
      {"DCC 28 lesen",
       0xC5,
       lesen({.Address = 3, .Protocol = "dcc", .SpeedSteps = 28, .CV = 29}),
       {0x31, 0x03, 0x00, 0x02, 0x1C, 0x00, 0x00},
       ""},
      {"DCC 128 lesen",
       0xC5,
       lesen({.Address = 3, .Protocol = "dcc", .SpeedSteps = 128, .CV = 1}),
       {0x41, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00},
       ""},
      {"Motorola 27",
       0xC5,
       lesen({.Address = 300, .Protocol = "motorola", .SpeedSteps = 27, .CV = 1024}),
       {0x32, 0x2C, 0x01, 0x02, 0xFF, 0x03, 0x00},
       ""},
      {"mfx Zelle", 0xC5, schreiben(mfx), {0x03, 0x03, 0x00, 0x00, 0x43, 0x01, 0x09}, ""},
      {"mfx CV 1024",
       0xC5,
       schreiben({.Address = 3, .Protocol = "mfx", .CV = 1024, .Index = 3}),
       {},
       "mfx-Zelle CV 1024 Index 3 außerhalb 0..1023 / 0..63"},
      {"mfx Index 64",
       0xC5,
       schreiben({.Address = 3, .Protocol = "mfx", .CV = 5, .Index = 64}),
       {},
       "mfx-Zelle CV 5 Index 64 außerhalb 0..1023 / 0..63"},
      {"Wert 300",
       0xC5,
       schreiben({.Address = 3, .Protocol = "dcc", .CV = 8, .Value = 300}),
       {0x41, 0x03, 0x00, 0x00, 0x07, 0x00, 0xFF},
       ""},
      {"Wert -1",
       0xC5,
       schreiben({.Address = 3, .Protocol = "dcc", .CV = 8, .Value = -1}),
       {0x41, 0x03, 0x00, 0x00, 0x07, 0x00, 0x00},
       ""},
      {"Bit 9",
       0xC5,
       bit({.Address = 3, .Protocol = "dcc", .SpeedSteps = 28, .CV = 29}, 9, true),
       {0x31, 0x03, 0x00, 0x01, 0x1C, 0x00, 0x81},
       ""},
      {"Bit analog",
       0xC5,
       bit({.Address = 3, .Protocol = " Analog", .CV = 29}, 1, true),
       {},
       "Eine Analoglok hat keinen Decoder — CV, POM, RailCom und mfx gibt es dort nicht."},
      {"Adresse 0",
       0xC5,
       schreiben({.Address = 0, .Protocol = "dcc", .CV = 1, .Value = 3}),
       {},
       "Befehl ungültig: Lokadresse 0 außerhalb 1…65535"},
      {"Adresse -3",
       0xC5,
       lesen({.Address = -3, .Protocol = "dcc", .CV = 1}),
       {},
       "Befehl ungültig: Lokadresse -3 außerhalb 1…65535"},
      {"Adresse 65536",
       0xC5,
       lesen({.Address = 65536, .Protocol = "dcc", .CV = 1}),
       {},
       "Befehl ungültig: Lokadresse 65536 außerhalb 1…65535"},
      {"Analognummer",
       0xC5,
       lesen({.Address = 20001, .Protocol = "dcc", .CV = 1}),
       {},
       "Die Analoglok ist kein Digitaldecoder — Nummern ab 20001 und der Analog-Typ gehen nie "
       "als Digitalbefehl hinaus."},
      {"CV 0",
       0xC5,
       schreiben({.Address = 3, .Protocol = "dcc", .CV = 0, .Value = 3}),
       {},
       "Befehl ungültig: CV 0 außerhalb 1…1024"},
      {"CV 1025",
       0xC5,
       lesen({.Address = 3, .Protocol = "motorola", .CV = 1025}),
       {},
       "Befehl ungültig: CV 1025 außerhalb 1…1024"},
      {"Prog lesen", 0xC8, prog(0, 1, std::nullopt), {0x3E, 0x01, 0x00, 0x00}, ""},
      {"Prog schreiben", 0xC8, prog(5, 1024, 7), {0x05, 0x01, 0x83, 0xFF, 0x07}, ""},
      {"Prog Bus 64", 0xC8, prog(64, 29, 300), {0x3E, 0x01, 0x80, 0x1C, 0xFF}, ""},
      {"Prog CV 0", 0xC8, prog(62, 0, 3), {}, "Befehl ungültig: CV 0 außerhalb 1…1024"},
      {"Prog CV 1025",
       0xC8,
       prog(62, 1025, std::nullopt),
       {},
       "Befehl ungültig: CV 1025 außerhalb 1…1024"},
      {"Zubehör lesen",
       0xC6,
       zub({.Address = 1, .CV = 1, .Value = 256}, false),
       {0x01, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00},
       ""},
      {"Zubehör schreiben",
       0xC6,
       zub({.Address = 2044, .Protocol = " DCC", .CV = 1024, .Value = 255}, true),
       {0x01, 0xFB, 0x07, 0x80, 0xFF, 0x03, 0xFF},
       ""},
      {"Zubehör Motorola",
       0xC6,
       zub({.Address = 1, .Protocol = "Motorola", .CV = 1}, false),
       {},
       "Befehl ungültig: Zubehör-CVs gibt es nur bei DCC, nicht bei motorola"},
      {"Zubehör CV 0",
       0xC6,
       zub({.Address = 1, .CV = 0}, false),
       {},
       "Befehl ungültig: CV 0 außerhalb 1…1024"},
      {"Zubehör CV 1025",
       0xC6,
       zub({.Address = 1, .CV = 1025}, true),
       {},
       "Befehl ungültig: CV 1025 außerhalb 1…1024"},
      {"Zubehör Wert 256",
       0xC6,
       zub({.Address = 1, .CV = 1, .Value = 256}, true),
       {},
       "Befehl ungültig: CV-Wert 256 außerhalb 0…255"},
      {"Zubehör Adresse 2045",
       0xC6,
       zub({.Address = 2045, .CV = 1}, false),
       {},
       "Befehl ungültig: Zubehör-Adresse 2045 außerhalb 1…2044"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // The station's log grows over all cases, so only the difference to this count belongs to the
    // current one.
    const size_t vorher = anfragen(f.cmd).size();
    base::Result<void> r = f.befehl(*treiber, dev);
    std::vector<fakes::DravoEmpfang> e = anfragen(f.cmd);
    if (!f.text.empty()) {
      EXPECT_EQ(fehlerText(r), f.text);
      EXPECT_EQ(e.size(), vorher);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    // Exactly one more datagram: the command is neither lost nor sent twice.
    ASSERT_EQ(e.size(), vorher + 1);
    EXPECT_EQ(fakes::nutzlast(e.back()), f.gesendet);
  }
  // The refusals a caller tells apart.
  base::Result<void> r =
      treiber->WriteLocoCVBit({}, dev, {.Address = 3, .Protocol = "analog"}, 0, true);
  ASSERT_FALSE(r);
  // A caller can branch on this type and its short reason, whatever the wording shown to the user.
  // Invalid arguments are recognised by kBefehlUngueltig instead.
  ASSERT_NE(r.error().as<driver::AnalogAbsage>(), nullptr);
  EXPECT_EQ(r.error().as<driver::AnalogAbsage>()->Grund, "cv");
  r = treiber->ReadAccessoryCV({}, dev, {.Address = 1, .Protocol = "mm", .CV = 1});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(driver::kBefehlUngueltig));
  r = treiber->ReadLocoCV({}, dev, {.Address = 0, .Protocol = "dcc", .CV = 1});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(driver::kBefehlUngueltig));
}

// Takes a value only if one is already waiting and never blocks. Let the clock run or go idle
// first, otherwise an empty result may just mean that the event has not been delivered yet.
template <class T>
std::optional<T> sofort(const base::Chan<T>& c) {
  return c.tryRecv();
}

// Follows answers from the station's events to the waiters on the main track, the programming
// track and accessory decoders, then checks that writes reach the decoders.
TEST_F(OstrelSim, AnswersReachTheirWaitersThroughTheHubs) {
  halten();
  // Main track: a RailCom reading names no CV, an answer to a read names its CV.
  driver::Abo<driver::CVAnswer> cv1 = treiber->WatchPOMCV(3, 1), cv8 = treiber->WatchPOMCV(3, 8),
                                anders = treiber->WatchPOMCV(4, 8);
  fake.ereignis(0x3B, {0x11, 0x07, 0x00, 0x00, 0x03, 0x2A});
  uhr.waitIdle();
  // The reading belongs to locomotive 3 but to no CV, so both of its waiters get 42 with Exakt
  // false. The waiter for locomotive 4 must stay empty.
  for (auto* a : {&cv1, &cv8}) {
    std::optional<driver::CVAnswer> x = sofort(a->c);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->Value, 42);
    EXPECT_FALSE(x->Exakt);
    EXPECT_FALSE(x->Err);
  }
  EXPECT_FALSE(sofort(anders.c));
  fake.lokCV(3, 8, 77);
  ASSERT_TRUE(treiber->ReadLocoCV({}, dev, {.Address = 3, .Protocol = "dcc", .CV = 8}));
  uhr.sleep(100ms);
  // This answer names CV 8, so it no longer reaches the waiter for CV 1 and arrives at the other
  // with Exakt true.
  EXPECT_FALSE(sofort(cv1.c));
  std::optional<driver::CVAnswer> x = sofort(cv8.c);
  ASSERT_TRUE(x);
  EXPECT_EQ(x->Value, 77);
  EXPECT_TRUE(x->Exakt);
  // After its cancel a waiter hears nothing more; a second cancel does nothing.
  cv8.cancel();
  cv8.cancel();
  fake.ereignis(0x3B, {0x11, 0x07, 0x00, 0x00, 0x03, 0x2B});
  uhr.waitIdle();
  EXPECT_FALSE(sofort(cv8.c));
  // The default answer stands in if nothing came, so the test fails on the value instead of
  // reading an empty optional.
  EXPECT_EQ(sofort(cv1.c).value_or(driver::CVAnswer{}).Value, 0x2B);

  // Programming track: both waiters of a CV get it; one that did not read misses the next.
  driver::Abo<int64_t> p1 = treiber->WatchProgCV(1024), p2 = treiber->WatchProgCV(1024);
  // The CV arrives counted from zero, high byte first: 0x03, 0xFF is 1023 and means CV 1024.
  fake.ereignis(0xC8, {0x00, 0x00, 0x03, 0xFF, 0x2A});
  uhr.waitIdle();
  EXPECT_EQ(sofort(p2.c), std::optional<int64_t>(42));
  fake.progCV(1024, 43);
  ASSERT_TRUE(treiber->ReadProgTrackCV({}, dev, 62, 1024));
  uhr.sleep(100ms);
  // p1 had not taken its 42, so that value is still waiting and the 43 was dropped for it. A slow
  // waiter keeps the older value and does not hold up p2.
  EXPECT_EQ(sofort(p1.c), std::optional<int64_t>(42));
  EXPECT_EQ(sofort(p2.c), std::optional<int64_t>(43));

  // Accessory decoders: the wire the answer names is the address's wire with the station's
  // offset; a waiter survives a reconnect.
  fake.einstellung(true, 1);
  // With the offset switched on, address 1 lies on wire 4; without it, address 5 does (5 - 1).
  // Both waiters below therefore wait for the same wire.
  base::Result<driver::Abo<driver::CVAnswer>> mit = treiber->WatchAccessoryCV(dev, 1, 1);
  ASSERT_TRUE(mit);
  // The event stream has to be closed before the setting changes and halten() opens it again. The
  // first waiter keeps the wire worked out when it was registered, although address 1 would now
  // mean another one.
  abo.cancel();
  ASSERT_TRUE(zu(events));
  fake.einstellung(false, 1);
  halten();
  base::Result<driver::Abo<driver::CVAnswer>> ohne = treiber->WatchAccessoryCV(dev, 5, 1);
  ASSERT_TRUE(ohne);
  base::Result<driver::Abo<driver::CVAnswer>> falsch = treiber->WatchAccessoryCV(dev, 2045, 1);
  ASSERT_FALSE(falsch);
  EXPECT_EQ(falsch.error().message(), "Befehl ungültig: Zubehör-Adresse 2045 außerhalb 1…2044");
  // 0x04, 0x00 is wire 4, low byte first, and the two zeros before the value stand for CV 1.
  fake.ereignis(0xC6, {0x01, 0x04, 0x00, 0x82, 0x00, 0x00, 0x11});
  uhr.waitIdle();
  for (auto* a : {&*mit, &*ohne}) {
    std::optional<driver::CVAnswer> y = sofort(a->c);
    ASSERT_TRUE(y);
    EXPECT_EQ(y->Value, 0x11);
    EXPECT_TRUE(y->Exakt);
  }
  // A read through the fake: the answer event carries the value the decoder holds.
  fake.zubehoerCV(4, 3, 0x99);
  // The waiter is registered only after the read has gone out. That is early enough, because the
  // answer arrives while the clock runs on in the sleep below.
  ASSERT_TRUE(treiber->ReadAccessoryCV({}, dev, {.Address = 5, .CV = 3}));
  driver::Abo<driver::CVAnswer> cv3 = treiber->WatchAccessoryCV(dev, 5, 3).value();
  uhr.sleep(100ms);
  EXPECT_EQ(sofort(cv3.c).value_or(driver::CVAnswer{}).Value, 0x99);
  // Writes land in the decoders' memories.
  ASSERT_TRUE(treiber->WriteAccessoryCV({}, dev, {.Address = 5, .CV = 3, .Value = 7}));
  ASSERT_TRUE(treiber->WriteProgTrackCV({}, dev, 62, 29, 6));
  ASSERT_TRUE(
      treiber->WriteLocoCV({}, dev, {.Address = 3, .Protocol = "dcc", .CV = 29, .Value = 2}));
  // Bit 5 is set on top of the 2 written just before: 0x02 + 0x20 = 0x22. The other bits must
  // survive.
  ASSERT_TRUE(
      treiber->WriteLocoCVBit({}, dev, {.Address = 3, .Protocol = "dcc", .CV = 29}, 5, true));
  uhr.waitIdle();
  EXPECT_EQ(fake.zubehoerCVWert(4, 3), std::optional<uint8_t>(7));
  EXPECT_EQ(fake.progCVWert(29), std::optional<uint8_t>(6));
  EXPECT_EQ(fake.lokCVWert(3, 29), std::optional<uint8_t>(0x22));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
