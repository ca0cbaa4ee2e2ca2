// The node send funnel on a simulated clock with a node device whose settings cannot be read:
// the cautious fallback's times, the load retried only after its pause, failed and aborted
// sends, and sends without a turnout.
#include <gtest/gtest.h>

#include <stdexcept>

#include "server/server_fixture.h"
#include "server/treiber/treiber.h"
#include "server/weichen/stelllauf.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// The tests pass the result of the send as a callback, so success, failure and an exception can be
// played through without a device answering.
class KnotenTrichter : public ServerFixture {
 protected:
  // The loader has to be replaced before bauen() so that the server starts with this one
  // interface.
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface p = project::testing::itf("P", "P");
      p.DeviceID = 9;
      p.Capabilities = {"switch"};
      p.Enabled = true;
      f.Interfaces = {p};
      return f;
    };
    s = bauen();
    dev = deviceFromInterface(project::testing::itf("P", "P"));
    // The fixture's plain interface gives no product number, so it is set here to match DeviceID
    // 9; without one, node switching is refused, as the last test shows.
    dev.ProductID = 9;
  }
  void TearDown() override { s->stop(); }

  base::Result<void> senden(int64_t knoten, int64_t aspekt, const std::string& weiche,
                            base::Result<void> ergebnis = {}) {
    return s->weichen().pvKnotenSenden(
        knoten, aspekt, weiche, [&] { return ergebnis; }, dev);
  }
  // Both parts must match, so a load failure that falls back to other times than one place and 3.0
  // s is not counted.
  int ladeZeilen() {
    int n = 0;
    for (const std::string& z : prozessZeilen())
      if (z.find("Stellzeit: Einstellungen des Pravik-Vortells P nicht lesbar (") !=
              std::string::npos &&
          z.find("— gerechnet wird vorsichtig mit 1 Platz und 3.0 s je Weiche.") !=
              std::string::npos)
        ++n;
    return n;
  }
  // Returns a copy taken under the lock. at() throws while no model is loaded, so a send has to
  // come first.
  stellmodell::pvModell modell() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->weichen().stellzeit.mu);
    return s->weichen().stellzeit.pv.at("P");
  }
  pvSendeStand stand() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->weichen().stellzeit.mu);
    return s->weichen().stellzeit.senden.at("P");
  }

  std::unique_ptr<Server> s;
  sirdal::driver::Device dev;
};

TEST_F(KnotenTrichter, FallbackTimesAndTheLoadPause) {
  const base::Time T = uhr.now();
  ASSERT_TRUE(senden(3, 1, "W3"));
  EXPECT_TRUE(modell().rueckfall);
  // 3.0 s for the one turnout plus 100 ms.
  EXPECT_EQ(s->weichen().stellzeit.weichenLiegenAb({"W3"}, T), T.add(3100ms));
  ASSERT_TRUE(senden(4, 1, "W4"));
  // One place: the two commands may run one after the other in either order.
  EXPECT_EQ(s->weichen().stellzeit.weichenLiegenAb({"W3"}, T), T.add(6100ms));
  // The second command adds another 3.0 s to the 3.1 s, and since the order is open, both turnouts
  // get the later time.
  EXPECT_EQ(s->weichen().stellzeit.weichenLiegenAb({"W4"}, T), T.add(6100ms));
  EXPECT_EQ(pvPlatzAb(*s, "P", T), T.add(6100ms)) << "a switching run waits for the one place";

  for (int i = 0; i < 5; ++i) ASSERT_TRUE(senden(5, i % 2, ""));
  EXPECT_EQ(ladeZeilen(), 1);
  // Counted from the first failed load, 29 s are still within the pause; one more second makes 30
  // s, and the next send tries again.
  uhr.sleep(29s);
  ASSERT_TRUE(senden(5, 1, ""));
  EXPECT_EQ(ladeZeilen(), 1);
  uhr.sleep(1s);
  ASSERT_TRUE(senden(5, 0, ""));
  EXPECT_EQ(ladeZeilen(), 2);
  // Marking the model as old lifts the pause, so the very next send loads again.
  s->weichen().pvModellAlt("P", false);
  ASSERT_TRUE(senden(5, 1, ""));
  EXPECT_EQ(ladeZeilen(), 3);
}

TEST_F(KnotenTrichter, AFailedSendIsQueuedBeforeTheNextOne) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  // Without this send there would be no model entry, and at("P") below would throw.
  ASSERT_TRUE(senden(9, 0, ""));  // loads the model
  {
    base::MutexLock lock(s->weichen().stellzeit.mu);
    stellmodell::pvModell& m = s->weichen().stellzeit.pv.at("P");
    m.bef.clear();
    // With the queue empty and the target at 0, the following send of aspect 1 is a real change.
    m.ziel[3] = 0;
  }
  base::Result<void> fehl = senden(3, 1, "W3", base::fail("keine Antwort"));
  ASSERT_FALSE(fehl);
  EXPECT_EQ(fehl.error().message(), "keine Antwort");
  // A command without an answer may still have reached the device, so its aspect is remembered as
  // uncertain.
  EXPECT_EQ(stand().unsicher.at(3), 1);
  ASSERT_TRUE(senden(3, 0, "W3"));
  const stellmodell::pvModell m = modell();
  // The uncertain aspect 1 is booked first and the new aspect 0 after it, so the computed time
  // covers both movements.
  ASSERT_EQ(m.bef.size(), 2u);
  EXPECT_EQ(m.bef[0].aspekt, 1);
  EXPECT_EQ(m.bef[1].aspekt, 0);
  EXPECT_TRUE(stand().unsicher.empty());

  // A refusal before the ON cannot have reached the device.
  ASSERT_FALSE(senden(3, 1, "W3", base::fail("fest", &kVorEinAbgelehnt)));
  EXPECT_TRUE(stand().unsicher.empty());
}

TEST_F(KnotenTrichter, WithoutTurnoutNothingIsBooked) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  ASSERT_TRUE(senden(3, 1, ""));
  // The device is still busy with the command, so the model books it even though no turnout is
  // recorded.
  EXPECT_EQ(modell().bef.size(), 1u);
  base::MutexLock lock(s->weichen().stellzeit.mu);
  EXPECT_TRUE(s->weichen().stellzeit.weichen.empty());
  base::MutexLock elock(s->weichen().stellzeit.endlagen.mu);
  EXPECT_TRUE(s->weichen().stellzeit.endlagen.stellt.empty());
}

TEST_F(KnotenTrichter, AnAbortedSendStillEnds) {
  ASSERT_TRUE(senden(9, 0, ""));
  const uint64_t gen = stand().gen;
  EXPECT_THROW(
      s->weichen().pvKnotenSenden(
          3, 1, "W3", []() -> base::Result<void> { throw std::runtime_error("weg"); }, dev),
      std::runtime_error);
  EXPECT_EQ(stand().laufend, 0);
  // The counter goes up once at the start and once at the end; the second step shows that the end
  // also runs when the callback throws.
  EXPECT_EQ(stand().gen, gen + 2);
  const stellmodell::pvModell m = modell();
  ASSERT_EQ(m.unterwegs.size(), 1u);
  // The command stays in the list but carries the time of its failure.
  EXPECT_FALSE(m.unterwegs[0]->gescheitert.isZero());
}

TEST(PvAspekte, PositionsAndAspectsBothWays) {
  // The −1 marks a position without an aspect of its own: index 1 falls back to the plain value 1,
  // and index 3 lies past the list and takes the default 2.
  const std::vector<int64_t> eigen{2, -1, 5};
  struct Fall {
    const std::vector<int64_t>* liste;
    int64_t positionen, index, wert, aspekt;
  } faelle[] = {
      // A double slip without own list takes the default order by plain value.
      {nullptr, 4, 0, 0, 3}, {nullptr, 4, 1, 1, 1}, {nullptr, 4, 2, 2, 0}, {nullptr, 4, 3, 3, 2},
      {&eigen, 4, 0, 0, 2},  {&eigen, 4, 1, 1, 1},  {&eigen, 4, 2, 2, 5},  {&eigen, 4, 3, 3, 2},
      {&eigen, 2, 1, 7, 7},  {nullptr, 2, 1, 0, 0},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(pvAspektAus(f.liste, f.positionen, f.index, f.wert), f.aspekt)
        << f.positionen << "/" << f.index;
  // The way back through the default order 3, 1, 0, 2: aspect 3 belongs to position 0. For two
  // positions the flag swaps the sides.
  EXPECT_EQ(pvLagenAus(nullptr, 4, false, 3), (std::vector<int64_t>{0}));
  EXPECT_EQ(pvLagenAus(nullptr, 2, true, 0), (std::vector<int64_t>{1}));
  EXPECT_EQ(pvLagenAus(nullptr, 2, true, 1), (std::vector<int64_t>{0}));
  EXPECT_EQ(pvLagenAus(nullptr, 0, false, 1), (std::vector<int64_t>{1}));
  // With this list the three positions have the aspects 2, 1 and 5, so aspect 0 matches none and
  // the result is empty.
  EXPECT_TRUE(pvLagenAus(&eigen, 3, false, 0).empty());
  EXPECT_EQ(pvLagenAus(&eigen, 3, false, 1), (std::vector<int64_t>{1}));
}

TEST_F(KnotenTrichter, ADeviceWithoutNodeDriverCannotSwitchNodes) {
  sirdal::driver::Device zentrale = dev;
  zentrale.ProductID = 0;
  base::Result<void> r = s->weichen().pvKnotenDraht(base::Context::background(), 3, 1, zentrale);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Gerät kann keine Knoten schalten");
}

}  // namespace
}  // namespace talvor::server
