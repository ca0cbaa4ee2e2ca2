// Helpers of the device-protocol tests: the frames the tap saw, and bytes as hex text.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "dravo/frame_tap.h"

namespace talvor::dravo {

// Collects every tapped frame while it lives.
class TapMitschnitt {
 public:
  TapMitschnitt() {
    SetFrameTap([this](FrameEvent e) {
      std::lock_guard l(mu_);
      events_.push_back(std::move(e));
    });
    EnableFrameTap();
  }
  ~TapMitschnitt() { SetFrameTap({}); }

  std::vector<FrameEvent> events() {
    std::lock_guard l(mu_);
    return events_;
  }
  // "tx 20 0f 07" for each frame.
  std::vector<std::string> kurz() {
    std::vector<std::string> out;
    for (const FrameEvent& e : events()) out.push_back(e.Dir + " " + hexOf(e.Raw));
    return out;
  }

  static std::string hexOf(std::string_view b) {
    std::string s;
    for (unsigned char c : b) s += (s.empty() ? "" : " ") + base::sprintf("%02x", int{c});
    return s;
  }

 private:
  std::mutex mu_;
  std::vector<FrameEvent> events_;
};

inline std::string hexOf(std::string_view b) { return TapMitschnitt::hexOf(b); }

}  // namespace talvor::dravo
