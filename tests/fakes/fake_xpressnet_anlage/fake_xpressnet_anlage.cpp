/*
 * Passes the station's commands to a simulated world and the world's sensor changes back to the
 * station. starte builds the world first, with a callback into the station, and connects the
 * object only once it is complete. fahren decodes the raw speed byte into steps, direction and
 * emergency stop, and nothalt goes through it as well, so a stop reaches the world as an ordinary
 * drive command.
 */
#include "fakes/fake_xpressnet_anlage/fake_xpressnet_anlage.h"

namespace talvor::fakes {

namespace drv = sirdal::driver;

namespace {

constexpr int64_t kModule = 128;

int64_t stufenAus(uint8_t modus) {
  switch (modus) {
    case 0x10:
      return 14;
    case 0x11:
      return 27;
    case 0x12:
      return 28;
    default:
      return 128;
  }
}

// The step of a speed byte as the drive command carries it: 14 and 128 steps count from 2
// (1 is the emergency stop), 27 and 28 steps keep their half step in bit 4.
int64_t stufeAus(uint8_t fahrt, int64_t stufen) {
  // At 28 steps 0x85 gives v = 5 with bit 4 clear, so 5 * 2 + 0 - 3 = 7, and 0x95 gives 8. With v
  // of 0 or 1 the formula would reach zero or less, so both count as standing.
  if (stufen == 27 || stufen == 28) {
    const int v = fahrt & 0x0F;
    return v <= 1 ? 0 : v * 2 + ((fahrt >> 4) & 1) - 3;
  }
  const int v = fahrt & (stufen == 14 ? 0x0F : 0x7F);
  return v <= 1 ? 0 : v - 1;
}

bool nothaltAus(uint8_t fahrt, int64_t stufen) {
  // With 14, 27 or 28 steps bit 4 is left out, so 0x01 and 0x11 both count as an emergency stop.
  return (fahrt & (stufen == 128 ? 0x7F : 0x0F)) == 1;
}

}  // namespace

base::Result<std::shared_ptr<FakeXpressNetAnlage>> FakeXpressNetAnlage::starte(
    FakeXpressNet& station, const project::File& projekt, const std::string& itf) {
  base::Result<std::unique_ptr<AnlageWelt>> welt = AnlageWelt::starte(
      station.uhr(), projekt, itf, kModule, [&station](int64_t modul, int64_t eingang, bool an) {
        station.melder(static_cast<int>(modul), static_cast<int>(eingang), an);
      });
  if (!welt) return base::fail(welt.error());
  std::shared_ptr<FakeXpressNetAnlage> a(new FakeXpressNetAnlage(station, std::move(*welt)));
  station.gleisAnschliessen(a);
  return a;
}

FakeXpressNetAnlage::FakeXpressNetAnlage(FakeXpressNet& station, std::unique_ptr<AnlageWelt> welt)
    : station_(station), welt_(std::move(welt)) {}

FakeXpressNetAnlage::~FakeXpressNetAnlage() { stop(); }

void FakeXpressNetAnlage::stop() {
  // The destructor calls stop again after an explicit stop, so both calls have to bear repeating.
  station_.gleisAnschliessen({});
  welt_->stop();
}

void FakeXpressNetAnlage::fahren(int adresse, const FakeXpressNet::Lok& lok) {
  const int64_t stufen = stufenAus(lok.modus);
  welt_->fahren(drv::LocoCommand{.Address = adresse,
                                 .Protocol = "dcc",
                                 .SpeedSteps = stufen,
                                 .Speed = stufeAus(lok.fahrt, stufen),
                                 .Direction = (lok.fahrt & 0x80) != 0 ? "forward" : "reverse",
                                 .Emergency = nothaltAus(lok.fahrt, stufen)});
}

void FakeXpressNetAnlage::schalten(int draht, int ausgang, bool an) {
  welt_->schalten(draht, ausgang, an);
}

void FakeXpressNetAnlage::strom(bool an) { welt_->strom(an); }

void FakeXpressNetAnlage::nothalt() {
  // Each locomotive the station knows stops where it faces; the others stand already.
  for (auto [adresse, lok] : station_.loks()) {
    // lok is a copy, so the station's own record stays as it is. Bit 7 keeps the direction: 0x85
    // becomes 0x81, which fahren passes on as step 0, forward, Emergency.
    lok.fahrt = static_cast<uint8_t>((lok.fahrt & 0x80) | 0x01);
    fahren(adresse, lok);
  }
}

}  // namespace talvor::fakes
