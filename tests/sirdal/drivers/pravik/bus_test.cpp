#include "base/format.h"
#include "hilfe.h"

namespace talvor::sirdal::drivers::pravik::test {

std::string module(const std::vector<driver::BusModule>& m) {
  std::string s;
  for (const driver::BusModule& x : m) {
    if (!s.empty()) s += "; ";
    s += base::sprintf(
        "%s %s %s@%g/%g/%d %s", x.ID, x.Name, x.Kind, *json::numericValue(x.Options.at("position")),
        *json::numericValue(x.Options.at("span")), x.Channels, x.Options.at("kennung").asString());
  }
  return s;
}

TEST(PravikBus, TablesToModules) {
  struct Fall {
    std::vector<uint8_t> tabelle;
    std::string module;
  } faelle[] = {
      {{0xC0, 0x90, 0x00, 0x80},
       "pravik-bus1-1 Nolva-4DC Nolva-4DC@0/8/8 0xC0; pravik-bus1-2 Nolva-4AC Nolva-4AC@1/8/8 "
       "0x90; "
       "pravik-bus1-3 Sekta-16FL Sekta-16FL@2/16/16 0x8000"},
      {{0x04, 0x00, 0x00, 0x80}, "pravik-bus1-1 Sekta-32FL50 Sekta-32FL50@0/32/32 0x80000004"},
      {{0x00, 0x00, 0x00, 0x80}, "pravik-bus1-1 Sekta-16FL Sekta-16FL@2/16/16 0x8000"},
      {{0x85}, "pravik-bus1-1 Unbekannt (0x85) Unbekannt (0x85)@0/8/0 0x85"},
      {{0x01, 0x7F, 0x00}, ""},
  };
  for (const Fall& f : faelle) EXPECT_EQ(module(parseBusBlock(1, f.tabelle)), f.module);
  EXPECT_EQ(busBytes({"Nolva-4DC", "Sekta-16FL", "Sekta-32FL150", "Lumra-WS28", "sonstwas"}),
            (std::vector<uint8_t>{0xC0, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x83, 0x80}));
}

TEST_F(PravikSim, ScansLayoutAndNames) {
  const driver::Device dev = geraet();
  fake.mitModell([](fakes::PravikModell& m) {
    m.busse[0].live = {0xC0, 0x90, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
    m.busse[0].gespeichert = m.busse[0].live;
    m.busse[1].live = {0x81};
    m.busse[1].gespeichert.clear();
  });
  base::Result<driver::BusBeide> b = d.BusScanBoth(ctx, dev, 1, true);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->live.size(), 3u);
  EXPECT_TRUE(b->gleich);
  EXPECT_EQ(fake.anfragen(kCmdBusScan).back(), bytes({1, 1}));
  b = d.BusScanBoth(ctx, dev, 2, false);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->gespeichert.empty());
  EXPECT_FALSE(b->gleich);

  // The stored table missing: agreement only for an empty live bus.
  fake.skript(kCmdBusScan, {.payload = std::vector<uint8_t>(13, 0)});
  b = d.BusScanBoth(ctx, dev, 1, false);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->gleich);
  fake.skript(kCmdBusScan, {.payload = {12, 1, 2, 3, 4}});
  base::Result<std::vector<driver::BusModule>> s = d.ScanBus(ctx, dev, 1);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "BusScan Bus 1: Antwort zu kurz (Buslänge 12, Payload 5)");
  const size_t scans = fake.anfragen(kCmdBusScan).size();
  s = d.ScanBus(ctx, dev, 3);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "ungültiger Bus 3 (nur 1 oder 2)");
  EXPECT_EQ(fake.anfragen(kCmdBusScan).size(), scans);

  // The layout from the settings byte, else the default.
  auto layout = [&] {
    std::string t;
    for (const driver::PravikBusInfo& i : d.BusLayout(ctx, dev))
      t += base::sprintf("%d%s%d ", i.Nr, i.Fast ? "f" : "s", i.MaxLen);
    return t;
  };
  fake.mitModell([](fakes::PravikModell& m) { m.flags = 0x05; });
  EXPECT_EQ(layout(), "1f12 2s48 ");
  fake.mitModell([](fakes::PravikModell& m) { m.flags = 0x02; });
  EXPECT_EQ(layout(), "2f12 ");
  fake.mitModell([](fakes::PravikModell& m) { m.flags = 0; });
  EXPECT_EQ(layout(), "1f12 2s48 ");
  fake.skript(kCmdKonfig, {.nack = true});
  EXPECT_EQ(layout(), "1f12 2s48 ");

  // Board names and the index they start from.
  EXPECT_EQ(d.NamenAb(dev, 1), 1);
  fake.mitModell([](fakes::PravikModell& m) {
    m.busse[0].namen = {{1, "Nord|x"}, {2, "Mitte"}, {3, "Süd"}};
  });
  EXPECT_EQ(d.BoardNames(ctx, dev, 1, 3), (std::vector<std::string>{"Nord", "Mitte", "Süd"}));
  EXPECT_EQ(d.NamenAb(dev, 1), 1);
  ASSERT_TRUE(d.SetOperatorName(ctx, dev, 1, 1, "Bahnhof Ost-Seite"));
  fake.mitModell([](fakes::PravikModell& m) {
    m.busse[0].namen = {{0, "Null"}, {1, "Eins"}, {2, "Zwei"}};
  });
  EXPECT_EQ(d.BoardNames(ctx, dev, 1, 3), (std::vector<std::string>{"Null", "Eins", "Zwei"}));
  EXPECT_EQ(d.NamenAb(dev, 1), 0);
  ASSERT_TRUE(d.SetOperatorName(ctx, dev, 1, 1, "€uro"));
  const std::map<int, std::string> geschrieben = fake.modell().busse[0].modulNamen;
  EXPECT_EQ(geschrieben, (std::map<int, std::string>{{1, "Bahnhof "}, {0, "?uro"}}));
}

}  // namespace talvor::sirdal::drivers::pravik::test
