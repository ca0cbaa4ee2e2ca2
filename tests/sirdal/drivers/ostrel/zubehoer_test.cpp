// Accessory switching on the simulated clock against the fake station: the wire addresses with
// and without the station's DCC turnout offset, the state byte, the offset's cache and its
// refusals; the accessory events with the protocol memories and the way back from a wire to
// the user's address.
#include <gmock/gmock.h>

#include "base/text_trim.h"
#include "hilfe.h"
#include "sirdal/driver/errors.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

struct Schaltfall {
  std::string name;
  bool offset;
  driver::AccessoryCommand c;
  Bytes gesendet;    // the 0xC4 payload; empty: nothing sent
  std::string text;  // the refusal
};

TEST_F(OstrelSim, AccessoryCommandsOnTheWire) {
  const std::vector<Schaltfall> faelle{
      {"ohne Offset 1",
       false,
       {.Address = 1, .Protocol = "dcc", .State = 1, .Active = true},
       {0x01, 0x00, 0x00, 0x89},
       ""},
      {"ohne Offset 2044",
       false,
       {.Address = 2044, .Protocol = "dcc"},
       {0x01, 0xFB, 0x07, 0x80},
       ""},
      {"ohne Offset 2045",
       false,
       {.Address = 2045, .Protocol = "dcc"},
       {},
       "Zubehör-Adresse 2045 außerhalb 1…2044"},
      {"mit Offset 1", true, {.Address = 1, .Protocol = ""}, {0x01, 0x04, 0x00, 0x80}, ""},
      {"mit Offset 2040",
       true,
       {.Address = 2040, .Protocol = " dcc "},
       {0x01, 0xFB, 0x07, 0x80},
       ""},
      {"mit Offset 2041",
       true,
       {.Address = 2041, .Protocol = "dcc"},
       {},
       "Zubehör-Adresse 2041 außerhalb 1…2040"},
      {"Adresse 0",
       false,
       {.Address = 0, .Protocol = "dcc"},
       {},
       "Zubehör-Adresse 0 außerhalb 1…2044"},
      {"erweitert",
       false,
       {.Address = 1, .Protocol = "dcc", .State = 17, .Extended = true},
       {0x01, 0x04, 0x00, 0x11},
       ""},
      {"Aspekt 200",
       false,
       {.Address = 1, .Protocol = "dcc", .State = 200, .Extended = true},
       {},
       "Befehl ungültig: Aspekt 200 außerhalb 0…127"},
      {"Aspekt -5",
       false,
       {.Address = 1, .Protocol = "dcc", .State = -5, .Extended = true},
       {},
       "Befehl ungültig: Aspekt -5 außerhalb 0…127"},
      {"Motorola an",
       true,
       {.Address = 5, .Protocol = "motorola", .State = 1, .Active = true},
       {0x02, 0x04, 0x00, 0x89},
       ""},
      {"Motorola aus",
       true,
       {.Address = 5, .Protocol = "motorola", .State = 1},
       {0x02, 0x04, 0x00, 0x81},
       ""},
      {"DCC gross",
       true,
       {.Address = 5, .Protocol = "DCC", .State = 0, .Active = true},
       {0x00, 0x04, 0x00, 0x88},
       ""},
      {"mm", true, {.Address = 5, .Protocol = "mm", .State = 1}, {0x00, 0x04, 0x00, 0x81}, ""},
  };
  for (const Schaltfall& f : faelle) {
    SCOPED_TRACE(f.name);
    fake.einstellung(f.offset, 1);
    treiber->accOffsetVergessen("127.0.0.2");
    const size_t vorher = anfragen(0xC4).size(), lesenVorher = anfragen(0x99).size();
    base::Result<void> r = treiber->SetAccessory({}, dev, f.c);
    std::vector<fakes::DravoEmpfang> c4 = anfragen(0xC4);
    if (!f.text.empty()) {
      EXPECT_EQ(fehlerText(r), f.text);
      EXPECT_EQ(c4.size(), vorher);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(c4.size(), vorher + 1);
    EXPECT_EQ(fakes::nutzlast(c4.back()), f.gesendet);
    // Only a basic DCC command needs the station's setting.
    const std::string_view p = base::trimSpace(f.c.Protocol);
    const bool liest = (p.empty() || p == "dcc") && !f.c.Extended;
    EXPECT_EQ(anfragen(0x99).size(), lesenVorher + (liest ? 1 : 0));
  }
  // The aspect refusal is the contract's invalid command.
  base::Result<void> r =
      treiber->SetAccessory({}, dev, {.Address = 1, .State = 128, .Extended = true});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(driver::kBefehlUngueltig));
}

TEST_F(OstrelSim, TheOffsetIsReadOnceUntilTheStreamEndsAndAFailedReadCachesNothing) {
  fake.einstellung(true, 1);
  halten();
  const driver::AccessoryCommand c{.Address = 1, .Protocol = "dcc", .State = 1};
  ASSERT_TRUE(treiber->SetAccessory({}, dev, c));
  ASSERT_TRUE(treiber->SetAccessory({}, dev, c));
  ASSERT_EQ(anfragen(0x99).size(), 1u);
  ASSERT_EQ(anfragen(0xC4).size(), 2u);
  // The read goes before the first switching command, over the held connection.
  EXPECT_LE(anfragen(0x99)[0].at, anfragen(0xC4)[0].at);
  EXPECT_EQ(anfragen(0x99)[0].vonPort, anfragen(0x9A)[0].vonPort);

  abo.cancel();
  EXPECT_TRUE(zu(events));
  fake.einstellung(false, 1);
  ASSERT_TRUE(treiber->SetAccessory({}, dev, c));
  EXPECT_EQ(anfragen(0x99).size(), 2u);
  EXPECT_EQ(fakes::nutzlast(anfragen(0xC4).back()), (Bytes{0x01, 0x00, 0x00, 0x81}));

  // A short answer: nothing switched, nothing remembered, the next command reads again.
  treiber->accOffsetVergessen("127.0.0.2");
  fake.skript(0x99, {.payload = {0x00, 0x00, 0x00}});
  base::Result<void> r = treiber->SetAccessory({}, dev, c);
  EXPECT_EQ(fehlerText(r), "Ostrel-Einstellung DCC-Weichenoffset: Antwort zu kurz (3 Byte)");
  EXPECT_EQ(anfragen(0xC4).size(), 3u);
  fake.nack(0x99, {});
  r = treiber->SetAccessory({}, dev, c);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              ::testing::StartsWith("Ostrel-Einstellung DCC-Weichenoffset nicht lesbar: NACK"));
  EXPECT_TRUE(r.error().is(dravo::kNACKAbgelehnt));
  EXPECT_EQ(anfragen(0x99).size(), 4u);
  EXPECT_EQ(anfragen(0xC4).size(), 3u);
}

TEST(OstrelZubehoerEreignis, Decoding) {
  const base::Time at = base::SimClock::kDefaultStart;
  struct Fall {
    std::string name;
    dravo::Packet p;
    std::optional<driver::ZubehoerEreignis> z;
  };
  const auto evt = [](Bytes b, uint8_t type = dravo::kEVT, uint8_t cmd = 0xC4) {
    return dravo::Packet{.Type = type, .Cmd = cmd, .Payload = std::move(b)};
  };
  for (const Fall& f : std::vector<Fall>{
           {"dcc", evt({0x01, 0x05, 0x00, 0x81}),
            driver::ZubehoerEreignis{.Protocol = "dcc", .Draht = 5, .Wert = 1}},
           {"motorola", evt({0x02, 0x05, 0x00, 0x89}),
            driver::ZubehoerEreignis{.Protocol = "motorola", .Draht = 5, .Wert = 1, .Aktiv = true}},
           {"erweitert", evt({0x00, 0x10, 0x80, 0x05, 0xEE}),
            driver::ZubehoerEreignis{
                .Protocol = "dcc", .Draht = 16, .Wert = 5, .Erweitert = true, .Aktiv = true}},
           {"3 Byte", evt({0x01, 0x05, 0x00}), std::nullopt},
           {"ACK", evt({0x01, 0x05, 0x00, 0x81}, dravo::kACK), std::nullopt},
           {"anderes", evt({0x01, 0x05, 0x00, 0x81}, dravo::kEVT, 0xC5), std::nullopt}}) {
    SCOPED_TRACE(f.name);
    std::optional<driver::LocoEvent> e = decodeZubehoerEvent(f.p, at);
    ASSERT_EQ(e.has_value(), f.z.has_value());
    if (!e) continue;
    EXPECT_EQ(e->Kind, "zubehoer");
    EXPECT_EQ(e->At, at);
    EXPECT_EQ(e->Address, 0);
    ASSERT_TRUE(e->Zubehoer);
    EXPECT_EQ(e->Zubehoer->Protocol, f.z->Protocol);
    EXPECT_EQ(e->Zubehoer->Adresse, 0);
    EXPECT_EQ(e->Zubehoer->Draht, f.z->Draht);
    EXPECT_EQ(e->Zubehoer->Wert, f.z->Wert);
    EXPECT_EQ(e->Zubehoer->Erweitert, f.z->Erweitert);
    EXPECT_EQ(e->Zubehoer->Aktiv, f.z->Aktiv);
  }
}

TEST_F(OstrelSim, TheProtocolOfAnEventFromTheStationsMemories) {
  // The driver switched wire 12 with Motorola (address 13, no offset for Motorola).
  ASSERT_TRUE(treiber->SetAccessory({}, dev, {.Address = 13, .Protocol = "motorola"}));
  EXPECT_EQ(treiber->zubehoerProtokoll("127.0.0.2", 0x00, 12), "motorola");
  EXPECT_EQ(treiber->zubehoerProtokoll("127.0.0.2", 0x00, 300), "dcc");
  // Another host shares nothing; its standard protocol decides.
  EXPECT_EQ(treiber->zubehoerProtokoll("10.0.0.9", 0x00, 12), "dcc");
  for (const auto& [std, proto] : std::vector<std::pair<int64_t, std::string>>{
           {3, "motorola"}, {2, "motorola"}, {1, "dcc"}, {0, "dcc"}}) {
    treiber->stdProtoMerken("10.0.0.9", std);
    EXPECT_EQ(treiber->zubehoerProtokoll("10.0.0.9", 0x00, 12), proto) << std;
  }
  // An event that names its protocol is remembered for the wire; other texts never are.
  EXPECT_EQ(treiber->zubehoerProtokoll("10.0.0.9", 0x21, 40), "dcc");
  treiber->stdProtoMerken("10.0.0.9", 3);
  EXPECT_EQ(treiber->zubehoerProtokoll("10.0.0.9", 0x00, 40), "dcc");
  treiber->zubProtoMerken("10.0.0.9", 41, "mm");
  EXPECT_EQ(treiber->zubehoerProtokoll("10.0.0.9", 0x00, 41), "motorola");
  // The 0x99 read remembers the standard protocol with the offset.
  fake.einstellung(false, 3);
  ASSERT_TRUE(treiber->accOffsetFuer(dev));
  EXPECT_EQ(treiber->zubehoerProtokoll("127.0.0.2", 0x00, 77), "motorola");
}

TEST_F(OstrelSim, TheUsersAddressOfAWire) {
  struct Fall {
    std::string proto;
    int64_t draht;
    bool erweitert, offset;
    std::string erwartet;
  };
  for (const Fall& f : std::vector<Fall>{{"dcc", 4, false, true, "1"},
                                         {"dcc", 3, false, true, "Leitung 3 liegt vor Adresse 1"},
                                         {"dcc", 3, true, false, "Leitung 3 liegt vor Adresse 1"},
                                         {"dcc", 7, true, false, "4"},
                                         {"motorola", 0, false, true, "1"},
                                         {"dcc", 0, false, false, "1"},
                                         {"DCC", 4, false, true, "5"}}) {
    SCOPED_TRACE(f.proto + " " + std::to_string(f.draht));
    treiber->accOffsetMerken("127.0.0.2", f.offset);
    base::Result<int64_t> a = treiber->ZubehoerAdresseAusDraht(dev, f.proto, f.draht, f.erweitert);
    EXPECT_EQ(a ? std::to_string(*a) : a.error().message(), f.erwartet);
  }
  // Without a cached setting the address decoding reads it from the station.
  treiber->accOffsetVergessen("127.0.0.2");
  fake.einstellung(true, 1);
  const size_t vorher = anfragen(0x99).size();
  EXPECT_EQ(treiber->ZubehoerAdresseAusDraht(dev, "dcc", 4, false).value_or(-1), 1);
  EXPECT_EQ(treiber->ZubehoerAdresseAusDraht(dev, "dcc", 4, false).value_or(-1), 1);
  EXPECT_EQ(anfragen(0x99).size(), vorher + 1);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
