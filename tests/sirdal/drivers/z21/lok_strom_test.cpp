// The locomotive mirror: events of what changed per locomotive-information record, and the
// stream against the fake station on the in-memory network.
#include <gtest/gtest.h>

#include <memory>

#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "fakes/fake_z21.h"
#include "sirdal/drivers/z21/hilfe.h"
#include "sirdal/drivers/z21/lok_strom.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

using namespace std::chrono_literals;
using test::hx;

// "speed 5 forward 28" / "F2 on" per event.
std::vector<std::string> texte(const std::vector<driver::LocoEvent>& ev) {
  std::vector<std::string> aus;
  for (const driver::LocoEvent& e : ev) {
    if (e.Kind == "speed") {
      aus.push_back(base::sprintf("speed %d %s %d%s", e.Speed, e.Direction, e.SpeedSteps,
                                  e.Emergency ? " nothalt" : ""));
    } else {
      aus.push_back(base::sprintf("F%d %s", e.Function, e.FunctionOn ? "on" : "off"));
    }
  }
  return aus;
}

LokInfo info(const std::string& xDaten) {
  std::optional<LokInfo> l = LiesLokInfo(hx(xDaten));
  EXPECT_TRUE(l) << xDaten;
  return l.value_or(LokInfo{});
}

using V = std::vector<std::string>;

TEST(Z21LokSpiegel, OnlyWhatChangedBecomesEvents) {
  lokSpiegel m;
  // 28 steps, forward, step 5, F0 and F2 on, functions to F28.
  EXPECT_EQ(texte(lokEreignisse(m, info("00 03 02 84 12 00 00 00"), {})),
            (V{"speed 5 forward 28", "F0 on", "F2 on"}));
  EXPECT_TRUE(lokEreignisse(m, info("00 03 02 84 12 00 00 00"), {}).empty());
  // Only functions to F4 reported: F5 to F28 keep their mirrored state.
  EXPECT_EQ(texte(lokEreignisse(m, info("00 03 02 84 00"), {})), (V{"F0 off", "F2 off"}));
  // No function byte: the function mirror stays.
  EXPECT_TRUE(lokEreignisse(m, info("00 03 02 84"), {}).empty());
  // The emergency flag alone.
  EXPECT_EQ(texte(lokEreignisse(m, info("00 03 02 81 00"), {})),
            (V{"speed 0 forward 28 nothalt"}));

  lokSpiegel n;
  // 128 steps reported as 126; the same step in 28-step mode is a new "speed" event.
  EXPECT_EQ(texte(lokEreignisse(n, info("00 07 04 06"), {})), (V{"speed 5 reverse 126"}));
  EXPECT_EQ(texte(lokEreignisse(n, info("00 07 02 04"), {})), (V{"speed 5 reverse 28"}));
  // F5 and F29 in a full record after a record without functions.
  EXPECT_EQ(texte(lokEreignisse(n, info("00 07 02 04 00 01 00 00 01"), {})),
            (V{"F5 on", "F29 on"}));
}

class Z21LokSim : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = fakes::FakeZ21::starte(netz, "127.0.0.2:21105");
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
  }
  std::optional<driver::LocoEvent> naechstes(const base::Chan<driver::LocoEvent>& c) {
    std::optional<driver::LocoEvent> e;
    base::select(base::recvCase(c, [&](std::optional<driver::LocoEvent> v) { e = v; }),
                 base::timeoutCase(uhr, 5s));
    return e;
  }

  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  std::unique_ptr<fakes::FakeZ21> fake;
  std::shared_ptr<Driver> treiber = New(netz);
  driver::Device dev{.ID = "z", .ProductID = driver::kProduktZ21, .Host = "127.0.0.2"};
};

TEST_F(Z21LokSim, AnotherThrottleReachesTheStreamAndTheContextEndsIt) {
  EXPECT_FALSE(treiber->LetztesStreamEnde(dev));
  auto [ctx, abbruch] = base::withCancel(base::Context::background());
  auto abo = treiber->SubscribeLocoEvents(ctx, dev);
  ASSERT_TRUE(abo) << abo.error().message();
  EXPECT_EQ(fake->clients().begin()->second, kLokStromFlags);
  // The first system state is a "zentrale" event with the power on.
  auto z = naechstes(*abo);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->Kind, "zentrale");
  ASSERT_TRUE(z->Zentrale);
  EXPECT_TRUE(z->Zentrale->FahrstromAn);

  fake->fremderRegler(3, 28, 0x84);
  auto s = naechstes(*abo);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Kind, "speed");
  EXPECT_EQ(s->Address, 3);
  EXPECT_EQ(s->Speed, 5);
  EXPECT_EQ(s->SpeedSteps, 28);
  EXPECT_EQ(s->Protocol, "dcc");

  // Two equal power-off broadcasts: one "zentrale" event.
  fake->fremderFahrstrom(false);
  fake->fremderFahrstrom(false);
  auto aus = naechstes(*abo);
  ASSERT_TRUE(aus);
  EXPECT_EQ(aus->Kind, "zentrale");
  EXPECT_FALSE(aus->Zentrale->FahrstromAn);

  abbruch();
  bool geschlossen = false;
  for (int i = 0; i < 10 && !geschlossen; ++i) geschlossen = !naechstes(*abo);
  EXPECT_TRUE(geschlossen);
  auto ende = treiber->LetztesStreamEnde(dev);
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->Weg, "lokal");
}

TEST_F(Z21LokSim, ASilentStationFailsTheSubscription) {
  fake->schweigeAuf({.header = 0x0010});
  auto abo = treiber->SubscribeLocoEvents(base::Context::background(), dev);
  ASSERT_FALSE(abo);
  EXPECT_TRUE(abo.error().is(kKeineAntwort));
  EXPECT_TRUE(fake->clients().empty() || fake->clients().begin()->second == 0u);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
