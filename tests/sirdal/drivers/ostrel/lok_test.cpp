// Locomotive and track-power commands: their bytes, the refusals before anything is sent, and
// how the station's "track protocol off" refusal comes back, on the one-shot path.
#include <gmock/gmock.h>

#include "dravo/packet.h"
#include "hilfe.h"
#include "sirdal/driver/analog.h"
#include "sirdal/driver/errors.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

using ::testing::HasSubstr;

// The low half of the byte names the protocol (1 dcc, 2 motorola, 3 mfx or m3) and the high half
// the speed steps; mfx ignores the steps. Names must match exactly: an empty or differently cased
// name is coded as dcc, so "Motorola" with 28 steps gives 0x31 where "motorola" gives 0x42.
TEST(OstrelKodierung, ProtocolByte) {
  struct Fall {
    const char* proto;
    int64_t stufen;
    uint8_t byte;
  };
  for (const Fall& f : std::vector<Fall>{{"mfx", 128, 0x03},
                                         {"m3", 14, 0x03},
                                         {"mfx", 0, 0x03},
                                         {"motorola", 27, 0x32},
                                         {"motorola", 28, 0x42},
                                         {"motorola", 14, 0x12},
                                         {"dcc", 14, 0x11},
                                         {"dcc", 28, 0x31},
                                         {"dcc", 128, 0x41},
                                         {"", 28, 0x31},
                                         {"MFX", 128, 0x41},
                                         {"Motorola", 28, 0x31}})
    EXPECT_EQ(protokollByte(f.proto, f.stufen), f.byte) << f.proto << " " << f.stufen;
}

// Both payloads begin with the protocol byte and the address, low byte first: 20000 is 0x4E20 and
// goes out as 0x20 0x4E. The encoders refuse nothing; they press values into range, and refusing
// is left to the commands tested further down.
TEST(OstrelKodierung, SpeedAndFunctionPayloads) {
  struct Fall {
    driver::LocoCommand c;
    Bytes bytes;
  };
  // In the fourth byte 0x80 means forward and 0x40 emergency stop, so a forward emergency is 0xC0,
  // with the speed forced to 0. Only the exact word "reverse" clears the forward bit; an empty or
  // capitalised direction drives forward. Speed is limited to one byte, 300 to 0xFF and -4 to 0,
  // and a negative address becomes 0.
  for (const Fall& f : std::vector<Fall>{
           {{.Address = 3,
    .Protocol = "dcc",
    .SpeedSteps = 28,
    .Speed = 10,
    .Direction = "forward"},
            {0x31, 0x03, 0x00, 0x80, 0x0A}},
           {{.Address = 3, .SpeedSteps = 28, .Speed = 10, .Direction = "reverse"},
            {0x31, 0x03, 0x00, 0x00, 0x0A}},
           {{.Address = 3, .SpeedSteps = 28, .Speed = 10, .Direction = ""},
            {0x31, 0x03, 0x00, 0x80, 0x0A}},
           {{.Address = 3, .SpeedSteps = 28, .Speed = 10, .Direction = "Reverse"},
            {0x31, 0x03, 0x00, 0x80, 0x0A}},
           {{.Address = 3, .SpeedSteps = 28, .Speed = 9, .Direction = "forward", .Emergency = true},
            {0x31, 0x03, 0x00, 0xC0, 0x00}},
           {{.Address = 3, .SpeedSteps = 28, .Speed = 9, .Direction = "reverse", .Emergency = true},
            {0x31, 0x03, 0x00, 0x40, 0x00}},
           {{.Address = 20000, .SpeedSteps = 128, .Speed = 300}, {0x41, 0x20, 0x4E, 0x80, 0xFF}},
           {{.Address = 32768, .SpeedSteps = 128, .Speed = -4}, {0x41, 0x00, 0x80, 0x80, 0x00}},
           {{.Address = -5, .SpeedSteps = 128}, {0x41, 0x00, 0x00, 0x80, 0x00}},
       })
    EXPECT_EQ(fahrNutzlast(f.c), f.bytes) << f.c.Address << " " << f.c.Direction;
  // After the address come the function number and one byte for on or off.
  EXPECT_EQ(funktionNutzlast(
                {.Address = 3, .Protocol = "dcc", .SpeedSteps = 28, .Function = 1, .Active = true}),
            (Bytes{0x31, 0x03, 0x00, 0x01, 0x01}));
  // 260 is 0x0104, sent as 0x04 0x01, and function 28 is 0x1C. Without speed steps mfx still gives
  // 0x03.
  EXPECT_EQ(funktionNutzlast({.Address = 260, .Protocol = "mfx", .Function = 28}),
            (Bytes{0x03, 0x04, 0x01, 0x1C, 0x00}));
}

TEST_F(OstrelSim, CommandsGoOutOneShotAndRefusalsSendNothing) {
  // 20000 and 32768 are the digital numbers on either side of the range kept for analog
  // locomotives, 20001 to 32767, so both must go out.
  ASSERT_TRUE(treiber->SetLocoSpeed(
      {}, dev, {.Address = 20000, .Protocol = "dcc", .SpeedSteps = 128, .Speed = 5}));
  ASSERT_TRUE(treiber->SetLocoSpeed({}, dev, {.Address = 32768, .SpeedSteps = 128, .Speed = 5}));
  ASSERT_TRUE(treiber->SetLocoFunction({}, dev, {.Address = 20000, .Function = 0, .Active = true}));
  ASSERT_TRUE(treiber->SetTrackPower({}, dev, true));
  ASSERT_TRUE(treiber->SetTrackPower({}, dev, false));
  std::vector<fakes::DravoEmpfang> c1 = anfragen(0xC1);
  ASSERT_EQ(c1.size(), 2u);
  // No direction was set, which codes as forward, 0x80.
  EXPECT_EQ(fakes::nutzlast(c1[0]), (Bytes{0x41, 0x20, 0x4E, 0x80, 0x05}));
  EXPECT_EQ(fakes::nutzlast(c1[1]), (Bytes{0x41, 0x00, 0x80, 0x80, 0x05}));
  ASSERT_EQ(anfragen(0xC2).size(), 1u);
  std::vector<fakes::DravoEmpfang> strom = anfragen(0x90);
  ASSERT_EQ(strom.size(), 2u);
  // 0xFF addresses every booster at once; the two bytes after it switch channels A and B together.
  EXPECT_EQ(fakes::nutzlast(strom[0]), (Bytes{0xFF, 0x01, 0x01}));
  EXPECT_EQ(fakes::nutzlast(strom[1]), (Bytes{0xFF, 0x00, 0x00}));
  // Each one-shot request from a socket of its own.
  EXPECT_NE(c1[0].vonPort, c1[1].vonPort);
  // Taken after the accepted commands have settled; the check at the end of the test compares
  // against it to show that no refusal sent a packet.
  const size_t vorher = empfangenAnzahl();

  struct Fall {
    // A callable, so that each command runs inside the loop and not while the table is being
    // built.
    std::function<base::Result<void>()> befehl;
    std::string grund;  // of the analog refusal, or empty for an invalid command
    std::string text;
  };
  const std::string nummern = "Nummern ab 20001 sind Analogloks vorbehalten — ";
  // The number range is tested at both its ends. The protocol decides as well: "Analog" at number
  // 3 is refused its functions, and " analog " counts despite the spaces, so this check is looser
  // than the one in protokollByte. An analog locomotive at 20005 may drive by number but lacks the
  // held connection; its empty text matches any message, leaving the reason to decide. 65539 is
  // 65536 + 3 and would reach locomotive 3 if it were cut to 16 bits.
  for (const Fall& f : std::vector<Fall>{
           {[&] { return treiber->SetLocoSpeed({}, dev, {.Address = 20001, .Speed = 5}); },
            "digital_nummer", nummern},
           {[&] { return treiber->SetLocoSpeed({}, dev, {.Address = 32767, .Speed = 5}); },
            "digital_nummer", nummern},
           {[&] { return treiber->SetLocoFunction({}, dev, {.Address = 20001, .Function = 1}); },
            "digital_nummer", nummern},
           {[&] {
              return treiber->SetLocoFunction({}, dev,
                                              {.Address = 3, .Protocol = "Analog", .Function = 1});
            },
            "funktionen", "Eine Analoglok hat keine Funktionen."},
           {[&] {
              return treiber->SetLocoSpeed({}, dev,
                                           {.Address = 20005, .Protocol = " analog ", .Speed = 5});
            },
            "keine_verbindung", ""},
           {[&] { return treiber->SetLocoSpeed({}, dev, {.Address = 0, .Speed = 5}); }, "",
            "Befehl ungültig: Lokadresse 0 außerhalb 1…65535"},
           {[&] { return treiber->SetLocoSpeed({}, dev, {.Address = -3, .Speed = 5}); }, "",
            "Befehl ungültig: Lokadresse -3 außerhalb 1…65535"},
           {[&] { return treiber->SetLocoSpeed({}, dev, {.Address = 65539, .Speed = 5}); }, "",
            "Befehl ungültig: Lokadresse 65539 außerhalb 1…65535"},
           {[&] { return treiber->SetLocoFunction({}, dev, {.Address = 0, .Function = 1}); }, "",
            "Befehl ungültig: Lokadresse 0 außerhalb 1…65535"},
           {[&] { return treiber->SetLocoFunction({}, dev, {.Address = 3, .Function = -1}); }, "",
            "Befehl ungültig: Funktion -1 außerhalb 0…127"},
           {[&] { return treiber->SetLocoFunction({}, dev, {.Address = 3, .Function = 200}); }, "",
            "Befehl ungültig: Funktion 200 außerhalb 0…127"},
       }) {
    base::Result<void> r = f.befehl();
    ASSERT_FALSE(r) << f.text;
    // Two kinds of error: an invalid command is recognised by its kind and its full message, an
    // analog refusal by its type and the reason it carries.
    if (f.grund.empty()) {
      EXPECT_TRUE(r.error().is(driver::kBefehlUngueltig)) << r.error().message();
      EXPECT_EQ(r.error().message(), f.text);
    } else {
      const driver::AnalogAbsage* a = r.error().as<driver::AnalogAbsage>();
      // Stops here when the error is of another type, since the next line reads through the
      // pointer.
      ASSERT_NE(a, nullptr) << r.error().message();
      EXPECT_EQ(a->Grund, f.grund);
      EXPECT_THAT(r.error().message(), HasSubstr(f.text));
    }
  }
  EXPECT_EQ(empfangenAnzahl(), vorher);
}

// Raw payloads skip the checks of SetLocoSpeed and SetLocoFunction, so the request path has to
// find the analog numbers and the analog protocol in the bytes themselves.
TEST_F(OstrelSim, TheRequestPathRefusesBeforeSending) {
  // 28 bytes with 0x04 in front is the form of a bound analog drive command, the same length the
  // fake's analog tests send with 0xC1.
  const Bytes analog28 = [] {
    Bytes b(28, 0);
    b[0] = 0x04;
    return b;
  }();
  struct Fall {
    uint8_t cmd;
    Bytes payload;
    std::string fehler;  // empty: sent
  };
  // Address bytes are low first: 0x21 0x4E is 20001, 0xFF 0x7F is 32767. In the second row the
  // address is a harmless 3, and the 4 in the low half of the protocol byte alone causes the
  // refusal. The analog command fails for another reason: no connection is held here, and it must
  // not fall back to a one-shot request.
  for (const Fall& f : std::vector<Fall>{
           {0xC2, {0x41, 0x21, 0x4E, 0x01, 0x01}, "kein_digital"},  // 20001
           {0xC2, {0x44, 0x03, 0x00, 0x01, 0x01}, "kein_digital"},  // protocol 4
           {0xC5, {0x41, 0xFF, 0x7F, 0x01}, "kein_digital"},        // 32767
           {0xC1, {0x31, 0x21, 0x4E, 0x80, 0x05}, "kein_digital"},
           {0xC2, {0x41, 0x20, 0x4E, 0x01, 0x01}, ""},  // 20000
           {0xC2, {0x41, 0x00, 0x80, 0x01, 0x01}, ""},  // 32768
           {0xC1, analog28, "gehaltene Verbindung beendet"},
       }) {
    base::Result<Bytes> r = treiber->requestVia(f.cmd, f.payload, 1s, dev);
    if (f.fehler.empty()) {
      EXPECT_TRUE(r) << r.error().message();
      // A sent request has no error to look at; the counts after the loop confirm that it arrived.
      continue;
    }
    ASSERT_FALSE(r);
    if (f.fehler == "kein_digital") {
      const driver::AnalogAbsage* a = r.error().as<driver::AnalogAbsage>();
      ASSERT_NE(a, nullptr) << r.error().message();
      EXPECT_EQ(a->Grund, "kein_digital");
    } else {
      EXPECT_EQ(r.error().message(), f.fehler);
      EXPECT_TRUE(r.error().is(kGehaltenBeendet));
    }
  }
  // The rows for 20000 and 32768; the two other 0xC2 rows never reached the station.
  EXPECT_EQ(anfragen(0xC2).size(), 2u);
  EXPECT_TRUE(anfragen(0xC1).empty());
  EXPECT_TRUE(anfragen(0xC5).empty());

  // Sets the bus lock directly, without running an update.
  treiber->fwBusy = true;
  const size_t vorher = empfangenAnzahl();
  // All three commands run while the list is built, before the first comparison. Switching the
  // track power off is refused like the rest.
  for (const base::Result<void>& r :
       {treiber->SetLocoSpeed({}, dev, {.Address = 3, .Speed = 5}),
        treiber->SetTrackPower({}, dev, false), treiber->SetTrackPower({}, dev, true)})
    EXPECT_EQ(fehlerText(r), "Firmware-Update läuft — der Dravo-Bus ist gesperrt");
  EXPECT_EQ(empfangenAnzahl(), vorher);
}

TEST_F(OstrelSim, TrackProtocolOffIsItsOwnKindOnlyForTheSingleByte06) {
  struct Fall {
    Bytes nack;
    bool gleisprotokoll;
  };
  // Length matters as much as value: 0x06 followed by another byte is an ordinary refusal, as is
  // 0x05.
  for (const Fall& f : std::vector<Fall>{{{0x06}, true}, {{0x06, 0x00}, false}, {{0x05}, false}}) {
    fake.nack(0xC1, f.nack);
    base::Result<void> r = treiber->SetLocoSpeed(
        {}, dev, {.Address = 3, .SpeedSteps = 28, .Speed = 10, .Direction = "forward"});
    ASSERT_FALSE(r);
    // The special kind is added to the general one and does not replace it, so a caller that knows
    // only kNACKAbgelehnt still recognises the refusal. The message is built the same way, with
    // the general text in brackets.
    EXPECT_TRUE(r.error().is(dravo::kNACKAbgelehnt));
    EXPECT_EQ(r.error().is(driver::kGleisprotokollAus), f.gleisprotokoll);
    EXPECT_EQ(r.error().message(),
              f.gleisprotokoll ? "Gleisprotokoll an der Zentrale nicht aktiv (NACK für Kommando "
                                 "0xC1: vom Gerät abgelehnt (NACK))"
                               : "NACK für Kommando 0xC1: vom Gerät abgelehnt (NACK)");
  }
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
