// Decoder wires: wire places, conflicts within a hop, the partner map and the partner check.
#include "server/weichen/draht.h"

#include <gtest/gtest.h>

#include <map>

namespace talvor::server {
namespace {

namespace gg = gleisgeometrie;

// Interface is fixed to "a", so every wire key expected below begins with "a|". Diverging is set
// for position 1 alone; a position of 2 or more leaves it false.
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
  // The address 40 given to W3 plays no part here: its table puts 1 on DCC 12 in position 0, while
  // W1 needs 0 there in its own position 0.
  std::optional<drahtKonflikt> k =
      hopDrahtWiderspruch({weiche("W1", 12, 0), weiche("W3", 40, 0)}, &tab, nullptr);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->Key, "a|12|dcc");
}

TEST(Draht, WirePlaces) {
  // All four entries are copied while still plain, so each differs from a wired turnout in one
  // field, and that field alone must leave it without a wire place.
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
  // With protocol pv and four positions the value is not the position itself: positions 0, 1, 2, 3
  // give 3, 1, 0, 2.
  for (int64_t i = 0; i < 4; ++i) {
    dkw.Pos = i;
    aspekte.push_back(weichenDraht(nullptr, nullptr, dkw).at(0).Wert);
  }
  EXPECT_EQ(aspekte, (std::vector<int64_t>{3, 1, 0, 2}));
  // Invert swaps the values of positions 0 and 1: 0 now gives 1 and 1 gives 3.
  dkw.Invert = true;
  dkw.Pos = 0;
  EXPECT_EQ(weichenDraht(nullptr, nullptr, dkw).at(0).Wert, 1);
  dkw.Pos = 1;
  EXPECT_EQ(weichenDraht(nullptr, nullptr, dkw).at(0).Wert, 3);
  // A table entry replaces the computed value. The turnout is still inverted and in position 1, so
  // index 1 of {-1, 9} gives 9 instead of 3.
  const WeichenPvTopo pv = {{"D1", {-1, 9}}};
  EXPECT_EQ(weichenDraht(nullptr, &pv, dkw).at(0).Wert, 9);
  // Position 1 drives two outputs and therefore yields two wire places. The true flag on the
  // second one shows up as the suffix "|x" in its key.
  const WeichenTopo tab = {{"W5", {{{12, 1, false}}, {{12, 0, false}, {13, 4, true}}}}};
  const std::vector<drahtStelle> st = weichenDraht(&tab, nullptr, weiche("W5", 12, 1));
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[1].Key, "a|13|dcc|x");
  // The table has positions 0 and 1 only; a position beyond it yields no wire place rather than
  // falling back to the plain address.
  EXPECT_TRUE(weichenDraht(&tab, nullptr, weiche("W5", 12, 2)).empty());
}

// Puts the whole via list on one hop from end 1 of B1 to B2. Both ends must be pushed first
// because the hop is stored at index 1.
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
  // The hop asked about names W1 only, so W2 can be found through the partner map alone. B9 is not
  // in that map; the finding takes its block from this hop.
  gg::KartenHop hop;
  hop.Block = "B9";
  hop.Via.push_back(weiche("W1", 12, 1));
  struct Fall {
    std::string name;
    mitlaeuferWelt welt;
    std::optional<std::string> code, wer;
  };
  mitlaeuferWelt basis{.weichenTab = &tab, .drahtPartner = &partner};
  // Reservations and occupancy are entered under W2's own key on address 40, not under the shared
  // output 12.
  mitlaeuferWelt fremd = basis, belegt = basis, schonDa = basis, eigen = basis, anders = basis;
  fremd.resTurnout["a|40|dcc"] = "Z2";
  eigen.resTurnout["a|40|dcc"] = "Z1";
  belegt.turnoutKoerper["a|40|dcc"] = "Z3";
  schonDa.turnoutOccupied["a|40|dcc"] = true;
  schonDa.turnoutPos["W2"] = 0;
  anders.turnoutOccupied["a|40|dcc"] = true;
  // Position 1 puts 0 on DCC 12 where the hop needs 1, so W2 would have to move while occupied.
  // Position 0 above already gives 1.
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

TEST(Draht, PartnerMapCountsATableByItsPositions) {
  // W1 and W2 share DCC 12 plainly; W3's table drives 12 and 13 in both positions; the hand
  // turnout H on 12 drives nothing.
  gg::ViaEintrag hand = weiche("H", 12, 0);
  hand.Hand = true;
  const WeichenTopo tab = {{"W3", {{{12, 0, false}, {13, 1, false}}, {{12, 1, false}}}}};
  const DrahtPartnerKarte k =
      drahtPartnerKarte(karteMit({weiche("W1", 12, 0), weiche("W2", 12, 1), weiche("W3", 40, 0), hand}),
                        &tab, nullptr);
  ASSERT_EQ(k.at("a|12|dcc").size(), 3u);
  for (const drahtPartner& p : k.at("a|12|dcc")) {
    if (p.via.ID == "W3") {
      EXPECT_EQ(p.werte, (std::map<int64_t, int64_t>{{0, 0}, {1, 1}}));
    }
  }
  ASSERT_EQ(k.at("a|13|dcc").size(), 1u);
  // Only position 0 of W3's table names address 13, so its partner entry there holds the single
  // pair 0 to 1.
  EXPECT_EQ(k.at("a|13|dcc")[0].werte, (std::map<int64_t, int64_t>{{0, 1}}));
  // W3 has a table, so its plain address 40 is no output of its own and gets no key.
  EXPECT_FALSE(k.contains("a|40|dcc"));
}

}  // namespace
}  // namespace talvor::server
