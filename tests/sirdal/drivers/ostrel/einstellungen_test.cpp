// The station's settings on the simulated clock against the fake station: the read answer as
// the JSON record, the six write bytes with their swapped middle, the refused values, the
// running standard protocol, and the station's side of it (a new standard protocol only from
// the second write, the emptied locomotive stack, a protocol switched off refusing drive and
// function commands).
#include <gmock/gmock.h>

#include "hilfe.h"
#include "sirdal/driver/errors.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

std::string gelesen(const base::Result<json::Raw>& r) {
  return r ? r->text() : "Fehler: " + r.error().message();
}

TEST_F(OstrelSim, TheSettingsAnswerReadsAsTheRecord) {
  struct Fall {
    std::string name;
    Bytes antwort;
    std::string record;
  };
  const std::vector<Fall> faelle{
      {"alle Felder",
       {0x01, 0x00, 0x02, 0x01, 0x02, 0x03},
       R"({"cde":2,"defaultProtocol":2,"dcc":true,"motorola":true,"mfx":false,)"
       R"("shortCircuitOff":true,"boosterStartStop":false,"accOffset":true})"},
      // Only 1 counts as on; the other protocol bits and bytes beyond six are ignored.
      {"nur 1 ist an",
       {0x02, 0x01, 0x06, 0x02, 0x03, 0xFC, 0x55},
       R"({"cde":6,"defaultProtocol":3,"dcc":false,"motorola":false,"mfx":true,)"
       R"("shortCircuitOff":false,"boosterStartStop":true,"accOffset":false})"},
      {"zu kurz",
       {0x01, 0x00, 0x02, 0x01, 0x02},
       "Fehler: Ostrel-Config: Antwort zu kurz (5 Byte)"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    fake.skript(0x99, {.payload = f.antwort});
    EXPECT_EQ(gelesen(treiber->ReadDeviceConfig({}, dev)), f.record);
  }
}

TEST_F(OstrelSim, AReadRemembersTheTurnoutOffsetForSwitching) {
  fake.einstellungenSetzen({0, 0, 0, 1, 1, 0x07});
  ASSERT_TRUE(treiber->ReadDeviceConfig({}, dev));
  ASSERT_TRUE(treiber->SetAccessory({}, dev, {.Address = 1, .Protocol = "dcc", .State = 1}));
  EXPECT_EQ(anfragen(0x99).size(), 1u);
  ASSERT_EQ(anfragen(0xC4).size(), 1u);
  EXPECT_EQ(fakes::nutzlast(anfragen(0xC4)[0]), (Bytes{0x01, 0x04, 0x00, 0x81}));
}

TEST_F(OstrelSim, AWriteSendsSixBytesAndTheStationReadsThemBack) {
  const std::string record =
      R"({"cde":2,"defaultProtocol":2,"dcc":true,"motorola":true,"mfx":false,)"
      R"("shortCircuitOff":true,"boosterStartStop":false,"accOffset":true})";
  // The caller's context plays no part: a write the station took is not cut short.
  base::WithCancel weg = base::withCancel(base::Context::background());
  weg.cancel();
  ASSERT_TRUE(treiber->WriteDeviceConfig(weg.ctx, dev, json::Raw(record)));
  std::vector<fakes::DravoEmpfang> w = anfragen(0x99);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(fakes::nutzlast(w[0]), (Bytes{0x01, 0x00, 0x02, 0x02, 0x01, 0x03}));
  EXPECT_EQ(fake.einstellungen(), (Bytes{0x01, 0x00, 0x02, 0x01, 0x02, 0x03}));
  EXPECT_EQ(gelesen(treiber->ReadDeviceConfig({}, dev)), record);
  // The written offset counts for switching without a read.
  ASSERT_TRUE(treiber->SetAccessory({}, dev, {.Address = 1, .Protocol = "dcc", .State = 1}));
  EXPECT_EQ(anfragen(0x99).size(), 2u);
  EXPECT_EQ(fakes::nutzlast(anfragen(0xC4).back()), (Bytes{0x01, 0x04, 0x00, 0x81}));
}

TEST_F(OstrelSim, AValueTheStationDoesNotKnowIsRefusedBeforeSending) {
  struct Fall {
    std::string json;
    std::string text;
  };
  const std::vector<Fall> faelle{
      {R"({"cde":4,"defaultProtocol":1})", "ungültiger Ostrel-Konfigwert (CDE 4, Protokoll 1)"},
      {R"({"cde":5,"defaultProtocol":1})", "ungültiger Ostrel-Konfigwert (CDE 5, Protokoll 1)"},
      {R"({"cde":6,"defaultProtocol":4})", "ungültiger Ostrel-Konfigwert (CDE 6, Protokoll 4)"},
      {R"({"cde":0,"defaultProtocol":-1})", "ungültiger Ostrel-Konfigwert (CDE 0, Protokoll -1)"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.json);
    EXPECT_EQ(fehlerText(treiber->WriteDeviceConfig({}, dev, json::Raw(f.json))), f.text);
  }
  EXPECT_FALSE(treiber->WriteDeviceConfig({}, dev, json::Raw(R"({"cde":"zwei"})")));
  EXPECT_TRUE(anfragen(0x99).empty());
}

TEST_F(OstrelSim, TheRunningStandardProtocolFollowsOnlyTheSecondWrite) {
  fake.einstellungenSetzen({0, 0, 2, 0, 1, 0x07});
  const std::string motorola =
      R"({"cde":2,"defaultProtocol":2,"dcc":true,"motorola":true,"mfx":true})";
  ASSERT_TRUE(treiber->WriteDeviceConfig({}, dev, json::Raw(motorola)));
  EXPECT_EQ(treiber->LaufendesStandardprotokoll({}, dev).value_or(-1), 1);
  ASSERT_TRUE(treiber->WriteDeviceConfig({}, dev, json::Raw(motorola)));
  EXPECT_EQ(treiber->LaufendesStandardprotokoll({}, dev).value_or(-1), 2);
  ASSERT_EQ(anfragen(0xCE).size(), 2u);
  EXPECT_TRUE(fakes::nutzlast(anfragen(0xCE)[0]).empty());

  // Only the low four bits count; an empty answer and silence are errors.
  fake.skript(0xCE, {.payload = {0x23}});
  EXPECT_EQ(treiber->LaufendesStandardprotokoll({}, dev).value_or(-1), 3);
  fake.skript(0xCE, {.payload = {}});
  base::Result<int64_t> leer = treiber->LaufendesStandardprotokoll({}, dev);
  ASSERT_FALSE(leer);
  EXPECT_EQ(leer.error().message(), "Ostrel-Standardprotokoll: Antwort ohne Inhalt");
  fake.skript(0xCE, {.still = true});
  EXPECT_FALSE(treiber->LaufendesStandardprotokoll({}, dev));
}

TEST_F(OstrelSim, TheStationRefusesAProtocolItsSettingsSwitchOff) {
  ASSERT_TRUE(treiber->SetLocoSpeed({}, dev, {.Address = 3, .Protocol = "dcc", .Speed = 4}));
  ASSERT_TRUE(treiber->SetLocoFunction(
      {}, dev, {.Address = 24, .Protocol = "motorola", .Function = 1, .Active = true}));
  EXPECT_THAT(fake.lokStapel(), ::testing::ElementsAre(3, 24));
  ASSERT_TRUE(treiber->WriteDeviceConfig(
      {}, dev, json::Raw(R"({"cde":0,"defaultProtocol":1,"dcc":true,"mfx":true})")));
  // A write empties the station's locomotive stack.
  EXPECT_TRUE(fake.lokStapel().empty());
  base::Result<void> f = treiber->SetLocoSpeed({}, dev, {.Address = 24, .Protocol = "motorola"});
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().is(driver::kGleisprotokollAus)) << f.error().message();
  f = treiber->SetLocoFunction(
      {}, dev, {.Address = 24, .Protocol = "motorola", .Function = 0, .Active = true});
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().is(driver::kGleisprotokollAus)) << f.error().message();
  EXPECT_TRUE(treiber->SetLocoSpeed({}, dev, {.Address = 5, .Protocol = "mfx", .Speed = 1}));
  EXPECT_THAT(fake.lokStapel(), ::testing::ElementsAre(5));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
