/*
 * Couples a fake station to a simulated world in both directions. starte builds the world first
 * and then registers the finished object as the station's track, after which the overrides
 * translate station calls into world commands. stop undoes this in reverse order.
 */
#include "fakes/fake_z21_anlage/fake_z21_anlage.h"

namespace talvor::fakes {

namespace drv = sirdal::driver;

namespace {

constexpr int64_t kRBusModule = 20;

}  // namespace

base::Result<std::shared_ptr<FakeZ21Anlage>> FakeZ21Anlage::starte(FakeZ21& station,
                                                                   const project::File& projekt,
                                                                   const std::string& itf) {
  // The callback captures the station and not the layout object, which does not exist yet.
  base::Result<std::unique_ptr<AnlageWelt>> welt =
      AnlageWelt::starte(station.uhr(), projekt, itf, kRBusModule,
                         [&station](int64_t modul, int64_t kontakt, bool an) {
                           station.rbusKontakt(modul, static_cast<int>(kontakt), an);
                         });
  if (!welt) return base::fail(welt.error());
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<FakeZ21Anlage> a(new FakeZ21Anlage(station, std::move(*welt)));
  station.gleisAnschliessen(a);
  return a;
}

FakeZ21Anlage::FakeZ21Anlage(FakeZ21& station, std::unique_ptr<AnlageWelt> welt)
    : station_(station), welt_(std::move(welt)) {}

FakeZ21Anlage::~FakeZ21Anlage() { stop(); }

void FakeZ21Anlage::stop() {
  // Detaching comes first, so the station no longer holds this track when the world stops.
  station_.gleisAnschliessen({});
  welt_->stop();
}

void FakeZ21Anlage::fahren(int64_t adresse, const FakeZ21Lok& lok) {
  welt_->fahren(drv::LocoCommand{.Address = adresse,
                                 .Protocol = "dcc",
                                 .SpeedSteps = lok.stufen,
                                 .Speed = lok.stufe(),
                                 .Direction = lok.vorwaerts() ? "forward" : "reverse",
                                 .Emergency = lok.nothalt()});
}

void FakeZ21Anlage::schalten(int64_t draht, int ausgang, bool an) {
  welt_->schalten(draht, ausgang, an);
}

void FakeZ21Anlage::strom(bool an) { welt_->strom(an); }

void FakeZ21Anlage::nothalt() {
  // Each locomotive the station knows stops where it faces; the others stand already.
  for (auto [adresse, lok] : station_.modell().loks) {
    // lok is a copy, so the station's own record stays unchanged. The direction bit survives and
    // the step becomes 1, emergency stop: 0x8B turns into 0x81.
    lok.fahrByte = static_cast<uint8_t>((lok.fahrByte & 0x80) | 0x01);
    fahren(adresse, lok);
  }
}

}  // namespace talvor::fakes
