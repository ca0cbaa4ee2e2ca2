#include "dravo/frame_tap.h"

#include <atomic>
#include <memory>

#include "base/atomic_shared.h"

namespace talvor::dravo {
namespace {

std::atomic<bool> gEnabled{false};
// Replaced as a whole, so a tapping task keeps the function it loaded even while another
// installs a new one.
base::AtomicShared<const FrameTapFunc> gTap;

void tapFrame(FrameEvent ev, std::string_view raw) {
  if (!gEnabled.load(std::memory_order_acquire)) return;
  std::shared_ptr<const FrameTapFunc> tap = gTap.load();
  if (!tap || !*tap) return;
  if (raw.size() > kTapMaxBytes) {
    ev.Gesamt = static_cast<int>(raw.size());
    raw = raw.substr(0, kTapMaxBytes);
  }
  ev.Raw.assign(raw);
  ev.At = base::nowSystem();
  (*tap)(std::move(ev));
}

FrameEvent event(std::string_view protokoll, std::string_view host, int port,
                 std::string_view transport, std::string_view dir) {
  FrameEvent ev;
  ev.Host.assign(host);
  ev.Port = port;
  ev.Transport.assign(transport);
  ev.Dir.assign(dir);
  ev.Protokoll.assign(protokoll);
  return ev;
}

}  // namespace

void SetFrameTap(FrameTapFunc tap) {
  if (!tap) {
    gTap.store(nullptr);
    return;
  }
  gTap.store(std::make_shared<const FrameTapFunc>(std::move(tap)));
}

void EnableFrameTap() { gEnabled.store(true); }

bool FrameTapEnabled() { return gEnabled.load(std::memory_order_acquire); }

void TapFrame(std::string_view host, int port, std::string_view transport, std::string_view dir,
              std::string_view raw) {
  TapFrameProtokoll("dravo", host, port, transport, dir, raw);
}

void TapFrameProtokoll(std::string_view protokoll, std::string_view host, int port,
                       std::string_view transport, std::string_view dir, std::string_view raw,
                       std::string_view verworfen) {
  if (!FrameTapEnabled()) return;
  FrameEvent ev = event(protokoll, host, port, transport, dir);
  ev.Verworfen.assign(verworfen);
  tapFrame(std::move(ev), raw);
}

void TapFrameFremderAbsender(std::string_view protokoll, std::string_view host, int port,
                             std::string_view transport, std::string_view von,
                             std::string_view raw) {
  if (!FrameTapEnabled()) return;
  FrameEvent ev = event(protokoll, host, port, transport, "rx");
  ev.Verworfen = "foreign-sender";
  ev.Von.assign(von);
  tapFrame(std::move(ev), raw);
}

}  // namespace talvor::dravo
