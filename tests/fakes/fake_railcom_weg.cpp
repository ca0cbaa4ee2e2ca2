/*
 * Turns each main-track CV read of the fake station into at most one RailCom event from the fake
 * S88, taking the value from the script first and otherwise from the decoder model.
 */
#include "fakes/fake_railcom_weg.h"

#include <vector>

namespace talvor::fakes {

FakeRailComWeg::FakeRailComWeg(FakeOstrel& ostrel, FakeS88& s88) : ostrel_(ostrel), s88_(s88) {
  ostrel_.beiHauptgleisLesen([this](int64_t adresse, int64_t cv) {
    std::optional<uint8_t> wert;
    std::shared_ptr<FakeDecoder> d;
    {
      std::lock_guard l(mu_);
      ++lesungen_;
      // A scripted empty value also uses up its entry and leaves d null, so the model does not
      // fill in for it.
      if (!werte_.empty()) {
        wert = werte_.front();
        werte_.pop_front();
      } else {
        d = decoder_;
      }
    }
    if (d && d->aktiveAdresse() == adresse)
      if (FakeDecoderAntwort a = d->lesen(cv); a.art == FakeDecoderArt::wert) wert = a.wert;
    if (!wert) return;
    s88_.ereignis(0x3B, {0x11, 0x00, 0x00, static_cast<uint8_t>((adresse >> 8) & 0x7F),
                         static_cast<uint8_t>(adresse & 0xFF), *wert});
  });
}

// The callback captures this, so it must be gone before the members are.
FakeRailComWeg::~FakeRailComWeg() { ostrel_.beiHauptgleisLesen(nullptr); }

void FakeRailComWeg::antworten(std::deque<std::optional<uint8_t>> werte) {
  std::lock_guard l(mu_);
  werte_ = std::move(werte);
}

void FakeRailComWeg::decoder(std::shared_ptr<FakeDecoder> d) {
  std::lock_guard l(mu_);
  decoder_ = std::move(d);
}

int FakeRailComWeg::lesungen() const {
  std::lock_guard l(mu_);
  return lesungen_;
}

}  // namespace talvor::fakes
