#include "base/slot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace talvor::base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A throw-away neighbour table, wired the way a start-up would.
struct Tafel {
  Slot<void()> melden{"melden"};
  Slot<int(int)> zaehlen{"zaehlen"};
  Slot<bool()> spaeter{"spaeter"};
};

void verdrahten(Tafel& t) {
  t.melden = [] {};
  t.zaehlen = [](int n) { return n + 1; };
}

TEST(Slot, CollectsTheSlotsBuiltWhileTheCollectorLives) {
  Tafel ausserhalb;
  SlotSammler sammler;
  auto t = std::make_unique<Tafel>();
  sammler.beenden();
  Tafel danach;
  verdrahten(*t);
  // Only the table built while collecting is listed, under its own name.
  std::vector<SlotStand> st = slotStaende(sammler.eintraege(), {slotBereich("Tafel", *t)});
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[0].name, "Tafel.melden");
  EXPECT_FALSE(st[0].leer);
  EXPECT_EQ(st[2].name, "Tafel.spaeter");
  EXPECT_TRUE(st[2].leer);
  // A slot is the function it holds: called, tested, copied and cleared as one.
  EXPECT_EQ(t->zaehlen(2), 3);
  Slot<int(int)> kopie = t->zaehlen;
  t->zaehlen = nullptr;
  EXPECT_FALSE(t->zaehlen);
  EXPECT_EQ(kopie(4), 5);
}

TEST(Slot, TheLedgerCheckNamesEverySlotOutOfLine) {
  SlotSammler sammler;
  auto t = std::make_unique<Tafel>();
  sammler.beenden();
  verdrahten(*t);
  const auto pruefen = [&](std::string_view buch) {
    return slotBuchAbweichungen(slotStaende(sammler.eintraege(), {slotBereich("Tafel", *t)}), buch);
  };
  EXPECT_THAT(pruefen("# empty on purpose\n\nTafel.spaeter: Later area\n"), IsEmpty());

  struct Fall {
    std::string_view buch;
    std::vector<std::string> abweichungen;
  };
  const Fall faelle[] = {
      {"", {R"("Tafel.spaeter" ist leer und steht nicht im Slot-Buch)"}},
      {"Tafel.spaeter: Later\nTafel.melden: Stale\n",
       {R"("Tafel.melden" ist verdrahtet, steht aber noch im Slot-Buch)"}},
      {"Tafel.spaeter: Later\nTafel.weg: Gone\n",
       {R"(Zeile 2: "Tafel.weg" ist kein Slot des Servers)"}},
      {"Tafel.spaeter\n",
       {R"(Zeile 1: "Tafel.spaeter" nennt keinen Bereich, der den Slot füllt)",
        R"("Tafel.spaeter" ist leer und steht nicht im Slot-Buch)"}},
  };
  for (const Fall& f : faelle) EXPECT_EQ(pruefen(f.buch), f.abweichungen) << f.buch;

  // A wired slot cleared in the wiring is named at once.
  t->zaehlen = nullptr;
  EXPECT_THAT(pruefen("Tafel.spaeter: Later area\n"),
              ElementsAre(R"("Tafel.zaehlen" ist leer und steht nicht im Slot-Buch)"));
}

}  // namespace
}  // namespace talvor::base
