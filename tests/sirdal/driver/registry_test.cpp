/*
 * Checks how drivers are registered and found: the registry keeps them by trimmed ID, lists those
 * that support a device in ID order, and a look-up returns the first of them that offers the
 * wanted capability. The tests use fake drivers whose capabilities are switched on one by one with
 * biete, so a driver can support a device and still not be found for a task. The last test covers
 * the fake itself, since the others depend on it.
 */
#include "sirdal/driver/registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/fake_driver.h"
#include "sirdal/drivers/setup.h"

namespace talvor::sirdal::driver {
namespace {

using fakes::FakeDriver;

std::shared_ptr<FakeDriver> fake(std::string id, std::set<int64_t> produkte) {
  return std::make_shared<FakeDriver>(std::move(id), std::move(produkte));
}

Device geraet(int64_t produkt) { return Device{.ID = "i1", .ProductID = produkt}; }

TEST(Registry, RegisterChecksTheId) {
  Registry reg;
  auto erster = fake("z21", {kProduktZ21});
  ASSERT_TRUE(reg.Register(erster));
  // The ID is trimmed before the comparison, so this counts as a second "z21". The refused driver
  // must leave no trace: the first one stays, and the S88 product still finds nobody.
  base::Result<void> doppelt = reg.Register(fake(" z21 ", {kProduktS88}));
  ASSERT_FALSE(doppelt);
  EXPECT_EQ(doppelt.error().message(), "Treiber-ID ist bereits registriert");
  ASSERT_EQ(reg.DriversFor(geraet(kProduktZ21)).size(), 1u);
  EXPECT_EQ(reg.DriversFor(geraet(kProduktZ21))[0], erster);
  EXPECT_TRUE(reg.DriversFor(geraet(kProduktS88)).empty());

  // A blank ID and a null driver get the same answer, so the pointer has to be checked before its
  // ID is read.
  for (std::shared_ptr<Driver> kein :
       {std::shared_ptr<Driver>(fake("  ", {1})), std::shared_ptr<Driver>()}) {
    base::Result<void> r = reg.Register(kein);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Treiber-ID fehlt");
  }
  EXPECT_EQ(reg.IDs(), std::vector<std::string>{"z21"});
}

TEST(Registry, IdsAndDriversAreSorted) {
  Registry reg;
  // Registered out of order on purpose. DriversFor must follow the ID order as well, because the
  // look-ups take the first match and would otherwise depend on the order of registration.
  for (const char* id : {"z21", "ostrel", "cs3", "s88", "lenz", "pravik", "ecos"})
    ASSERT_TRUE(reg.Register(fake(id, {kProduktZ21})));
  EXPECT_EQ(reg.IDs(),
            (std::vector<std::string>{"cs3", "ecos", "lenz", "ostrel", "pravik", "s88", "z21"}));
  std::vector<std::string> reihe;
  for (const auto& d : reg.DriversFor(geraet(kProduktZ21))) reihe.push_back(d->ID());
  EXPECT_EQ(reihe, reg.IDs());
}

TEST(Registry, LookupsTakeTheFirstDriverThatOffersTheCapability) {
  Registry reg;
  auto s88 = fake("s88", {kProduktS88});
  s88->biete<FeedbackSource>().biete<BusScanner>();
  auto b = fake("b", {kProduktZ21});
  auto c = fake("c", {kProduktZ21});
  b->biete<AccessoryController>();
  c->biete<AccessoryController>().biete<LocoController>();
  for (auto d : {s88, b, c}) ASSERT_TRUE(reg.Register(d));

  // The S88 driver serves the device but drives nothing.
  EXPECT_EQ(MatchLoco(&reg, geraet(kProduktS88)), nullptr);
  EXPECT_NE(erstesMit<FeedbackSource>(&reg, geraet(kProduktS88)), nullptr);
  // Both "b" and "c" offer this, and "b" comes first by ID. The cast is needed because the
  // capability is a base class part of the driver, whose address can differ from that of the
  // driver.
  EXPECT_EQ(MatchAccessory(&reg, geraet(kProduktZ21)).get(),
            static_cast<AccessoryController*>(b.get()));
  // "b" supports the device but offers no loco control, so the search goes on to "c" instead of
  // stopping at the first driver.
  EXPECT_EQ(MatchLoco(&reg, geraet(kProduktZ21)).get(), static_cast<LocoController*>(c.get()));
  // A null registry gives "not found" and no crash.
  EXPECT_EQ(MatchLoco(nullptr, geraet(kProduktZ21)), nullptr);

  // A device no driver supports: every look-up is not found.
  const Device fremd = geraet(4711);
  EXPECT_TRUE(reg.DriversFor(fremd).empty());
  // Joined with "or", so a single hit is enough to fail the check.
  EXPECT_FALSE(MatchLoco(&reg, fremd) || MatchAccessory(&reg, fremd) ||
               MatchTrackPower(&reg, fremd) || MatchCVProgrammer(&reg, fremd) ||
               MatchCVSelfProgrammer(&reg, fremd) || MatchCVResponder(&reg, fremd) ||
               MatchDeviceConfigurator(&reg, fremd) || MatchLocoInfoProber(&reg, fremd) ||
               MatchAccessoryCVProgrammer(&reg, fremd) || MatchMfxBinder(&reg, fremd) ||
               MatchMfxConfigReader(&reg, fremd) || MatchMfxConfigJobReader(&reg, fremd) ||
               MatchMfxConfigWriter(&reg, fremd) || MatchMfxLogicalWriter(&reg, fremd) ||
               MatchAnalog(&reg, fremd));
}

TEST(Registry, SetupRegistersEveryDriverAndReportsTheFirstError) {
  Registry reg;
  ASSERT_TRUE(reg.Register(fake("ostrel", {kProduktOstrel})));
  // The first driver is a duplicate and the second has no ID, yet "z21" after them is still
  // registered. The error returned is the one of the duplicate, not the later one.
  base::Result<void> r = drivers::alleRegistrieren(
      reg, {fake("ostrel", {kProduktOstrel}), fake("", {kProduktS88}), fake("z21", {kProduktZ21})});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Treiber-ID ist bereits registriert");
  EXPECT_EQ(reg.IDs(), (std::vector<std::string>{"ostrel", "z21"}));
  Registry leer;
  EXPECT_TRUE(drivers::SetupDefault(leer, nullptr));
  const std::vector<std::string> ids = leer.IDs();
  EXPECT_NE(std::ranges::find(ids, "ecos"), ids.end());
}

TEST(FakeDriver, RecordsCallsScriptsErrorsAndDeliversEvents) {
  auto f = fake("z21", {kProduktZ21});
  // FakeDriver has the methods of the capabilities, so a cast alone would succeed; faehigkeit has
  // to respect what was offered, which is why AccessoryController comes back null below.
  f->biete<LocoController>().biete<LocoEventSource>();
  std::shared_ptr<Driver> d = f;
  auto lok = faehigkeit<LocoController>(d);
  ASSERT_NE(lok, nullptr);
  EXPECT_EQ(faehigkeit<AccessoryController>(d), nullptr);
  // The scripted error is used up by one call: the first SetLocoSpeed fails and the second
  // succeeds. Both are recorded, the failed one too, with address, speed and direction as the
  // detail.
  f->fehlerSkripten("SetLocoSpeed", base::Error("keine Verbindung"));
  const Device dev{.ID = "z", .ProductID = kProduktZ21, .Host = "127.0.0.1"};
  base::Result<void> erst =
      lok->SetLocoSpeed({}, dev, {.Address = 3, .Speed = 10, .Direction = "forward"});
  ASSERT_FALSE(erst);
  EXPECT_EQ(erst.error().message(), "keine Verbindung");
  EXPECT_TRUE(lok->SetLocoSpeed({}, dev, {.Address = 3, .Speed = 0, .Direction = "reverse"}));
  ASSERT_EQ(f->aufrufe().size(), 2u);
  EXPECT_EQ(f->aufrufe()[1].detail, "3 0 reverse");

  // The subscription has to exist before the event is sent. tryRecv does not wait, so the event
  // must already be in the channel when locoEreignis returns.
  base::Result<base::Chan<LocoEvent>> strom =
      faehigkeit<LocoEventSource>(d)->SubscribeLocoEvents({}, dev);
  ASSERT_TRUE(strom);
  f->locoEreignis({.Address = 3, .Kind = "speed", .Speed = 5});
  std::optional<LocoEvent> e = strom->tryRecv();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Speed, 5);
  base::Error weg("Verbindung geschlossen");
  // Ending the streams closes the channel, so recv returns empty instead of blocking. The end is
  // stored for the device with the error's text as its reason.
  f->streamsBeenden("eof", &weg);
  EXPECT_FALSE(strom->recv());  // closed by the driver
  ASSERT_TRUE(f->LetztesStreamEnde(dev));
  EXPECT_EQ(f->LetztesStreamEnde(dev)->Grund, "Verbindung geschlossen");
}

}  // namespace
}  // namespace talvor::sirdal::driver
