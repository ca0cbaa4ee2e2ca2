// Decoder wires: wire places, conflicts within a hop, the partner map and the partner check.
#include "server/weichen/draht.h"

#include <gtest/gtest.h>

#include <chrono>

namespace talvor::server {
namespace {

namespace gg = gleisgeometrie;

gg::ViaEintrag weiche(std::string id, int64_t addr, int64_t pos, std::string proto = "dcc") {
  gg::ViaEintrag v;
  v.ID = id;
  v.Name = id;
  v.Itf = "a";
  v.Addr = addr;
  v.Pos = pos;
  v.Proto = std::move(proto);
  v.Diverging = pos == 1;
  return v;
}

TEST(Draht, TwoTurnoutsNeedingDifferentValuesOnOneOutputConflict) {
  struct Fall {
    std::string proto, adresse;
  };
  for (const Fall& f : {Fall{"dcc", "DCC 12"}, Fall{" dcc ", "DCC 12"}, Fall{"", "Adresse 12"}}) {
    std::optional<drahtKonflikt> k = hopDrahtWiderspruch(
        {weiche("W1", 12, 0, f.proto), weiche("W2", 12, 1, f.proto)}, nullptr, nullptr);
    ASSERT_TRUE(k) << f.proto;
    EXPECT_EQ(k->adresse(), f.adresse);
    EXPECT_EQ(k->paar(), "W1 (gerade) und W2 (Abzweig)");
  }
  EXPECT_FALSE(hopDrahtWiderspruch({weiche("W1", 12, 0), weiche("W2", 12, 0)}, nullptr, nullptr));
  EXPECT_FALSE(hopDrahtWiderspruch({weiche("W1", 12, 0)}, nullptr, nullptr));
  // A table command shares the output of a plain turnout on its address.
  const WeichenTopo tab = {{"W3", {{{12, 1, false}}, {{12, 0, false}}}}};
  std::optional<drahtKonflikt> k =
      hopDrahtWiderspruch({weiche("W1", 12, 0), weiche("W3", 40, 0)}, &tab, nullptr);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Key, "a|12|dcc");
}

TEST(Draht, WirePlaces) {
  gg::ViaEintrag hand = weiche("W1", 3, 0), feder = hand, ohneItf = hand, ohneAdr = hand;
  hand.Hand = true;
  feder.Spring = true;
  ohneItf.Itf = "";
  ohneAdr.Addr = -1;
  for (const auto& v : {hand, feder, ohneItf, ohneAdr})
    EXPECT_TRUE(weichenDraht(nullptr, nullptr, v).empty());
  gg::ViaEintrag dkw = weiche("D1", 7, 0, "pv");
  dkw.NPos = 4;
  std::vector<int64_t> aspekte;
  for (int64_t i = 0; i < 4; ++i) {
    dkw.Pos = i;
    aspekte.push_back(weichenDraht(nullptr, nullptr, dkw).at(0).Wert);
  }
  EXPECT_EQ(aspekte, (std::vector<int64_t>{3, 1, 0, 2}));
  dkw.Invert = true;
  dkw.Pos = 0;
  EXPECT_EQ(weichenDraht(nullptr, nullptr, dkw).at(0).Wert, 1);
  dkw.Pos = 1;
  EXPECT_EQ(weichenDraht(nullptr, nullptr, dkw).at(0).Wert, 3);
  const WeichenPvTopo pv = {{"D1", {-1, 9}}};
  EXPECT_EQ(weichenDraht(nullptr, &pv, dkw).at(0).Wert, 9);
  const WeichenTopo tab = {{"W5", {{{12, 1, false}}, {{12, 0, false}, {13, 4, true}}}}};
  const std::vector<drahtStelle> st = weichenDraht(&tab, nullptr, weiche("W5", 12, 1));
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[1].Key, "a|13|dcc|x");
  EXPECT_TRUE(weichenDraht(&tab, nullptr, weiche("W5", 12, 2)).empty());
}

gg::FahrKarte karteMit(std::vector<gg::ViaEintrag> via) {
  gg::FahrKarte k;
  gg::KartenBlock b;
  b.ID = "B1";
  gg::KartenHop hop;
  hop.Block = "B2";
  for (auto& v : via) hop.Via.push_back(v);
  b.Ends.push_back({});
  b.Ends.push_back({});
  b.Ends[1].push_back(hop);
  k.Blocks.push_back(b);
  return k;
}

TEST(Draht, PartnersThatWouldMoveAlong) {
  // W2's table drives W1's output DCC 12; the hop needs W1 diverging (value 1 on it), which
  // W2's position 0 also puts there.
  const WeichenTopo tab = {{"W2", {{{12, 1, false}}, {{12, 0, false}}}}};
  const gg::FahrKarte k = karteMit({weiche("W1", 12, 1), weiche("W2", 40, 0)});
  const DrahtPartnerKarte partner = drahtPartnerKarte(k, &tab, nullptr);
  ASSERT_EQ(partner.at("a|12|dcc").size(), 2u);
  gg::KartenHop hop;
  hop.Block = "B9";
  hop.Via.push_back(weiche("W1", 12, 1));
  struct Fall {
    std::string name;
    mitlaeuferWelt welt;
    std::optional<std::string> code, wer;
  };
  mitlaeuferWelt basis{.weichenTab = &tab, .drahtPartner = &partner};
  mitlaeuferWelt fremd = basis, belegt = basis, schonDa = basis, eigen = basis, anders = basis;
  fremd.resTurnout["a|40|dcc"] = "Z2";
  eigen.resTurnout["a|40|dcc"] = "Z1";
  belegt.turnoutKoerper["a|40|dcc"] = "Z3";
  schonDa.turnoutOccupied["a|40|dcc"] = true;
  schonDa.turnoutPos["W2"] = 0;
  anders.turnoutOccupied["a|40|dcc"] = true;
  anders.turnoutPos["W2"] = 1;
  const Fall faelle[] = {
      {"free", basis, std::nullopt, std::nullopt},
      {"held by another train", fremd, "weiche-mitlaeufer-fremd", "Z2"},
      {"held by the asking train", eigen, std::nullopt, std::nullopt},
      {"occupied, position unknown", belegt, "weiche-mitlaeufer-belegt", "Z3"},
      {"occupied, already on the value", schonDa, std::nullopt, std::nullopt},
      {"occupied, on another value", anders, "weiche-mitlaeufer-belegt", ""},
  };
  for (const Fall& f : faelle) {
    std::optional<mitlaeuferBefund> b = mitlaeuferGrund("Z1", hop, f.welt);
    ASSERT_EQ(b.has_value(), f.code.has_value()) << f.name;
    if (b) {
      EXPECT_EQ(b->Code, *f.code) << f.name;
      EXPECT_EQ(b->Wer, *f.wer) << f.name;
      EXPECT_EQ(b->WeicheID, "W2");
      EXPECT_EQ(b->Block, "B9");
    }
  }
}

TEST(Draht, PartnerMapOfFiveHundredTurnouts) {
  std::vector<gg::ViaEintrag> via;
  WeichenTopo tab;
  for (int i = 0; i < 500; ++i) {
    via.push_back(weiche("W" + std::to_string(i), i % 300, 0));
    if (i % 4 == 0)
      tab["W" + std::to_string(i)] = {{{double(i % 300), 0, false}, {double(i % 300 + 1), 1, false}},
                                      {{double(i % 300), 1, false}}};
  }
  const gg::FahrKarte k = karteMit(via);
  constexpr int kRunden = 20;
  const auto t0 = std::chrono::steady_clock::now();
  size_t keys = 0;
  for (int r = 0; r < kRunden; ++r) keys += drahtPartnerKarte(k, &tab, nullptr).size();
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0);
  EXPECT_GT(keys, 0u);
  RecordProperty("drahtPartnerKarteMs", std::to_string(ms.count() / kRunden));
  std::printf("drahtPartnerKarte, 500 turnouts: %.3f ms\n", ms.count() / kRunden);
}

}  // namespace
}  // namespace talvor::server
