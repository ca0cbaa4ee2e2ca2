/*
 * Checks how the driver reads the node table, states, output levels, command catalogue and names,
 * and how it writes nodes and bus equipment. Two levers steer the fake controller: its model is
 * edited to get regular answers, or the answer to one command is scripted to get a short, cut or
 * refused one. Writes are judged by the bytes that reached the fake and by its model afterwards. A
 * send count that stays put shows that the driver refused a bad argument by itself.
 */
#include "dravo/packet.h"
#include "hilfe.h"

namespace talvor::sirdal::drivers::pravik::test {

TEST_F(PravikSim, NodeListAnswers) {
  const driver::Device dev = geraet();
  // The entries hold output, command, delay, state and name. Node 0 has no delay of its own, so
  // the standard one applies: 7 steps of 20 ms make 140, while node 4 gets 5 × 20 = 100. Outputs
  // 99 and 100 lie on either side of the step from bus 1 to bus 2.
  fake.mitModell([](fakes::PravikModell& m) {
    m.standardDelay = 7;
    m.knoten[0] = {99, 1, 0, 0, ""};
    m.knoten[4] = {100, 27, 5, 2, ""};
  });
  // The whole table (C 0, 1026 bytes): the used addresses only.
  base::Result<std::vector<driver::PravikNode>> k = d.NodeConfig(ctx, dev);
  ASSERT_TRUE(k) << k.error().message();
  ASSERT_EQ(k->size(), 2u);
  EXPECT_EQ((*k)[0].Bus, 1);
  EXPECT_EQ((*k)[0].DelayMs, 140);
  EXPECT_EQ((*k)[1].Address, 4);
  EXPECT_EQ((*k)[1].Bus, 2);
  EXPECT_EQ((*k)[1].DelayMs, 100);

  // An empty error text means the read must succeed, and only then does the count matter. The
  // second byte of an answer is the number of nodes at four bytes each: three nodes need 14 bytes,
  // so 10 are an error. A count of 0 with nothing behind it is an empty list, unlike the 0 in
  // front of a full table.
  struct Fall {
    std::vector<uint8_t> antwort;
    std::string fehler;
    size_t anzahl = 0;
  } faelle[] = {
      {{5, 0}, "", 0},
      {{5, 3, 0, 1, 2, 0, 0, 2, 3, 0}, "NodeConfig: Antwort abgeschnitten (10 Bytes für 3 Knoten)"},
      {{5}, "NodeConfig: Antwort zu kurz"},
  };
  for (const Fall& f : faelle) {
    fake.skript(kCmdKnoten, {.payload = f.antwort});
    k = d.NodeConfig(ctx, dev);
    if (f.fehler.empty()) {
      ASSERT_TRUE(k);
      EXPECT_EQ(k->size(), f.anzahl);
    } else {
      ASSERT_FALSE(k);
      EXPECT_EQ(k.error().message(), f.fehler);
    }
  }

  // States: 257 bytes with 0 in front mean 256.
  base::Result<std::vector<int64_t>> z = d.NodeStatus(ctx, dev);
  ASSERT_TRUE(z);
  ASSERT_EQ(z->size(), 256u);
  EXPECT_EQ((*z)[4], 2);
  // Three states are announced and one follows; the driver reports this and does not return the
  // part that came.
  fake.skript(kCmdZustaende, {.payload = {3, 1}});
  z = d.NodeStatus(ctx, dev);
  ASSERT_FALSE(z);
  EXPECT_EQ(z.error().message(), "NodeStatus: Antwort abgeschnitten (1 von 3 Zuständen)");
}

TEST_F(PravikSim, OutputLevelsInBothForms) {
  const driver::Device dev = geraet();
  fake.mitModell([](fakes::PravikModell& m) {
    for (int i = 0; i < 14; ++i) m.pegel.push_back(static_cast<uint8_t>(i));
  });
  base::Result<std::vector<int64_t>> p = d.OutputLevels(ctx, dev, 10, 4);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<int64_t>{10, 11, 12, 13}));
  // The model holds levels for outputs 0 to 13 only, so the last two of the six asked for, 14 and
  // 15, come back as 160.
  fake.mitModell([](fakes::PravikModell& m) { m.pegelGanz = true; });
  p = d.OutputLevels(ctx, dev, 10, 6);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (std::vector<int64_t>{10, 11, 12, 13, 160, 160}));
  EXPECT_EQ(fake.anfragen(kCmdPegel).back(), bytes({0, 10, 6}));
}

TEST_F(PravikSim, CatalogueNamesAndWrites) {
  const driver::Device dev = geraet();
  fake.mitModell([](fakes::PravikModell& m) {
    // The text carries the name first and then the colours, split at the bars.
    m.katalog = {{27, 4, 2, 3, "Straight|gelb|rot"}, {31, 2, 1, 1, ""}};
    m.knoten[4] = {12, 27, 0, 0, std::string("  \x01Gleis \xE4  ", 12)};
    m.knoten[5] = {13, 27, 0, 0, ""};
  });
  base::Result<std::vector<driver::PravikCommand>> c = d.CommandCatalog(ctx, dev);
  ASSERT_TRUE(c) << c.error().message();
  ASSERT_EQ(c->size(), 2u);
  EXPECT_EQ((*c)[0].Name, "Straight");
  EXPECT_EQ((*c)[0].Colors, (json::List<std::string>{"gelb", "rot"}));
  EXPECT_EQ((*c)[0].Aspects, 4);
  EXPECT_EQ((*c)[1].Name, "");  // an answer with an empty text is an empty name
  // A refused name does not fail the catalogue: the entry gets a name made from its number, and no
  // colours.
  fake.skript(kCmdKatalogName, {.nack = true});
  c = d.CommandCatalog(ctx, dev);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)[0].Name, "Kommando 27");
  EXPECT_TRUE((*c)[0].Colors.empty());

  // Names: control bytes dropped, blanks trimmed, Latin-1 read; empty ones left out.
  base::Result<std::map<int64_t, std::string>> n = d.NodeNames(ctx, dev, {4, 5});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, (std::map<int64_t, std::string>{{4, "Gleis ä"}}));

  // Writes: refused before sending, cut, "?" beyond Latin-1, the guard where the device wants it.
  base::Result<void> r = d.SetNode(ctx, dev, 256, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ungültige Knoten-Adresse 256 (0..255)");
  r = d.SetNode(ctx, dev, 4, 16);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "ungültiger Zustand 16 (0..15)");
  r = d.SetNode(ctx, dev, 4, -1);
  ASSERT_FALSE(r);
  // The three refused calls above left no request behind.
  EXPECT_EQ(gesendet(kCmdSchalten), 0u);
  ASSERT_TRUE(d.SetNode(ctx, dev, 4, 3));
  EXPECT_EQ(fake.modell().knoten[4].state, 3);
  // Conversion comes before the cut: the euro sign is first turned into one "?", then 16
  // characters are kept.
  ASSERT_TRUE(d.SetNodeName(ctx, dev, 4, "€ Ausfahrt Nordgleis"));
  EXPECT_EQ(fake.modell().knoten[4].name, "? Ausfahrt Nordg");
  // Output 300 needs two bytes, 1 × 256 + 44.
  ASSERT_TRUE(d.SetNodeConfig(ctx, dev, 300, 27, 5, 9));
  EXPECT_EQ(fake.modell().knoten[9].output, 300);
  const auto& g = dravo::kWriteGuard;
  EXPECT_EQ(fake.anfragen(kCmdKnotenSchreiben).back(), bytes({g[0], g[1], 1, 1, 44, 27, 5, 9}));

  // The equipment bytes are filled up with zeros to the bus length of 12.
  ASSERT_TRUE(d.BusSet(ctx, dev, 1, 12, {"Nolva-4DC", "Sekta-16FL"}));
  EXPECT_EQ(fake.anfragen(kCmdBusSet).back(),
            bytes({g[0], g[1], 1, 12, 0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Five modules of four bytes each make 20, too many for length 12, so the request count stays at
  // one.
  r = d.BusSet(ctx, dev, 1, 12, std::vector<std::string>(5, "Sekta-32FL50"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "BusSet: Bestückung (20 Byte) überschreitet Buslänge 12");
  EXPECT_EQ(gesendet(kCmdBusSet), 1u);
}

// Goes below SetNodeConfig, which puts the two guard bytes in front, and sends the same layout
// without them. The refusal must come back as the NACK error, and the node must stay as it was.
TEST_F(PravikSim, AWriteWithoutTheGuardIsRefused) {
  const driver::Device dev = geraet();
  base::Result<std::vector<uint8_t>> a =
      d.requestViaOpts(kCmdKnotenSchreiben, {1, 0, 12, 27, 0, 4}, kFrist, 1, dev);
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is(dravo::kNACKAbgelehnt));
  EXPECT_EQ(fake.modell().knoten[4].command, 0);
}

}  // namespace talvor::sirdal::drivers::pravik::test
