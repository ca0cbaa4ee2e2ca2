// The Ostrel driver (id "ostrel", device type 3): locomotive speed and functions and track
// power, each one request of the device protocol, and the station's event stream, which is at
// the same time the held connection every request of that station travels over.
//
// While a station's stream runs (strom.cpp) its owner task is the only writer on it: other
// tasks hand their requests over through the station's heldHandle (verbindung.h) and wait for
// the answer; without a stream a request goes one-shot through the requester. STOP commands
// (an emergency stop, track power off) take an urgent path that overtakes a normal request in
// flight, and a switch-on that a STOP of its range overtook is not sent, or undone.
//
// The driver also carries the module-bus client of the station (BusClient), whose requests go
// the same way, and the event reader's counters. Per-station memories are keyed by the
// station's host (trimmed), not by the interface. One driver object serves the whole program;
// destroying it ends every stream and joins its tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "sirdal/dravobus/client.h"
#include "sirdal/driver/driver.h"
#include "sirdal/driver/stationsdiagnose.h"
#include "sirdal/drivers/ostrel/strom.h"
#include "sirdal/drivers/ostrel/verbindung.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr int kRangHeld = 620;
inline constexpr int kRangZaehler = 624;

inline constexpr uint8_t kCmdFahren = 0xC1;
inline constexpr uint8_t kCmdFunktion = 0xC2;
inline constexpr uint8_t kCmdStrom = 0x90;
inline constexpr base::Duration kLokFrist = std::chrono::milliseconds(1200);
inline constexpr base::Duration kBusFrist = std::chrono::milliseconds(900);

// The protocol byte of a locomotive command (track protocol low, step mode high).
uint8_t protokollByte(std::string_view protocol, int64_t speedSteps);
std::vector<uint8_t> fahrNutzlast(const driver::LocoCommand& c);
std::vector<uint8_t> funktionNutzlast(const driver::FunctionCommand& c);

class Driver final : public driver::Driver,
                     public driver::LocoController,
                     public driver::TrackPowerController,
                     public driver::LocoEventSource,
                     public dravobus::BusHost,
                     public driver::GehalteneVerbindungMelder,
                     public driver::UnbekannteEreignisseMelder,
                     public driver::StummeWiederholungenMelder {
 public:
  // `request` is the one-shot request; the held streams are dialled over `netz`.
  explicit Driver(driver::Requester request, net::Network& netz = net::realNetwork());
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  std::string ID() const override { return "ostrel"; }
  bool Supports(const driver::Device& dev) const override {
    return dev.ProductID == driver::kProduktOstrel;
  }

  base::Result<void> SetLocoSpeed(const driver::Ctx& ctx, driver::Device dev,
                                  driver::LocoCommand c) override;
  base::Result<void> SetLocoFunction(const driver::Ctx& ctx, driver::Device dev,
                                     driver::FunctionCommand c) override;
  base::Result<void> SetTrackPower(const driver::Ctx& ctx, driver::Device dev, bool on) override;
  base::Result<base::Chan<driver::LocoEvent>> SubscribeLocoEvents(const driver::Ctx& ctx,
                                                                  driver::Device dev) override;

  std::shared_ptr<const dravobus::Client> BusClient() const override { return bus_; }
  bool GehalteneVerbindungAngemeldet(const std::string& host) const override
      TALVOR_EXCLUDES(heldMu_);
  std::map<uint8_t, int64_t> UnknownEvents() const override TALVOR_EXCLUDES(zaehlerMu_);
  std::pair<int64_t, int64_t> StummeWiederholungen() const override TALVOR_EXCLUDES(zaehlerMu_);

  // --- The request path (verbindung.cpp) ---
  base::Result<std::vector<uint8_t>> requestVia(uint8_t cmd, const std::vector<uint8_t>& payload,
                                                base::Duration timeout, const driver::Device& dev);
  heldResp requestViaCtxAntwort(const base::Context& ctx, uint8_t cmd,
                                const std::vector<uint8_t>& payload, base::Duration timeout,
                                const driver::Device& dev);
  heldResp requestDringendAntwort(uint8_t cmd, const std::vector<uint8_t>& payload,
                                  base::Duration timeout, const driver::Device& dev);
  base::Result<std::vector<uint8_t>> einmalDringend(uint8_t cmd,
                                                    const std::vector<uint8_t>& payload,
                                                    base::Duration timeout,
                                                    const driver::Device& dev);
  // The module-bus client's request: over the held connection or one-shot; the answer as an
  // acknowledgement with packet number 0.
  base::Result<dravo::Packet> busRequest(const std::string& host, int port,
                                         const std::string& transport, uint8_t cmd,
                                         std::span<const uint8_t> payload, base::Duration timeout);

  void registerHeld(const std::string& host, std::shared_ptr<heldHandle> h)
      TALVOR_EXCLUDES(heldMu_);
  void unregisterHeld(const std::string& host, const std::shared_ptr<heldHandle>& h)
      TALVOR_EXCLUDES(heldMu_);
  std::shared_ptr<heldHandle> heldFor(const std::string& host) const TALVOR_EXCLUDES(heldMu_);

  // Set while a module firmware transfer runs: every request is refused.
  std::atomic<bool> fwBusy{false};
  base::Result<void> busLocked() const;
  stopMarken stops;

  void countUnknownEvent(uint8_t cmd) TALVOR_EXCLUDES(zaehlerMu_);
  void countStummeWiederholung(bool aufgegeben) TALVOR_EXCLUDES(zaehlerMu_);

  // --- The event stream (strom.cpp) ---
  void runLocoStreamMit(const base::Context& ctx, std::shared_ptr<packetStream> stream,
                        base::Chan<driver::LocoEvent> events, base::Chan<heldReq> reqs,
                        base::Chan<heldReq> dringend, const std::string& host);
  // The plain UDP stream of the device protocol.
  base::Result<std::shared_ptr<packetStream>> defaultDialStream(const std::string& host, int port,
                                                                base::Duration timeout);
  // Replaces the stream dialer (before the first subscription).
  void dialStreamSetzen(StreamDialer d) { dialStream_ = std::move(d); }
  // What happens to a stream's end; kept by the stream-end record's owner.
  void streamEndeMerken(const std::string& host, const driver::StreamEnde& e);
  // Analog driving; until it exists an analog speed command is refused and nothing is sent.
  base::Result<void> analogFahren(const base::Context& ctx, const driver::Device& dev,
                                  const driver::LocoCommand& c);

  base::Clock& uhr() { return netz_.clock(); }

 private:
  driver::Requester request_;
  net::Network& netz_;
  StreamDialer dialStream_;
  std::shared_ptr<const dravobus::Client> bus_;

  mutable base::Mutex heldMu_{"ostrel.held", kRangHeld};
  std::map<std::string, std::shared_ptr<heldHandle>> held_ TALVOR_GUARDED_BY(heldMu_);

  mutable base::Mutex zaehlerMu_{"ostrel.zaehler", kRangZaehler};
  std::optional<std::map<uint8_t, int64_t>> unknownEvt_ TALVOR_GUARDED_BY(zaehlerMu_);
  int64_t stummWieder_ TALVOR_GUARDED_BY(zaehlerMu_) = 0;
  int64_t stummAufgegeben_ TALVOR_GUARDED_BY(zaehlerMu_) = 0;

  base::TaskGroup aufgaben_;  // last: stopped before the rest goes
};

std::shared_ptr<Driver> New(driver::Requester request, net::Network& netz = net::realNetwork());

// The trimmed host a station's memories are kept under.
std::string stationsHost(const driver::Device& dev);

}  // namespace talvor::sirdal::drivers::ostrel
