// The S88 feedback driver (id "s88", device type 10): the feedback controller's two S88 buses
// with plain and smart occupancy modules, spoken to with the device protocol on port 11092.
//
// Transport: firmware from major 6 on speaks TCP, earlier firmware UDP; only when no major can
// be read does the interface's transport setting decide (nurUDP). Requests of other callers go
// through the running feedback stream of the same host (the held handle) when it runs over TCP,
// else one-shot through the requester. The stream (strom.cpp) owns its state alone; other
// tasks meet it only through the handle's request queue and their reply queue.
//
// Files by topic: this core with the transport and the held requests (s88.cpp), the stream loop
// (strom.cpp), decoding and channel state (dekoder.h), the bus scan (bus.h) and configuration,
// thresholds, names, addresses and the RailCom CV watch (einstellung.h). The driver knows
// nothing of the server. One driver object serves the program; destroying it ends its streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "dravo/packet.h"
#include "sirdal/driver/driver.h"
#include "sirdal/driver/gehalten.h"
#include "sirdal/drivers/s88/bus.h"
#include "sirdal/drivers/s88/dekoder.h"
#include "sirdal/drivers/s88/einstellung.h"

namespace talvor::sirdal::drivers::s88 {

using namespace std::chrono_literals;

inline constexpr int kRangHeld = 640;

inline constexpr uint8_t kCmdEventsActivate = 0x01;
inline constexpr uint8_t kCmdGetVersion = 0x0F;
inline constexpr uint8_t kCmdMelderGet = 0x30;
inline constexpr uint8_t kCmdMelderEvent = 0x31;
inline constexpr uint8_t kCmdDevCfgGet = 0x35;
inline constexpr uint8_t kCmdDevCfgSet = 0x37;
inline constexpr uint8_t kCmdRawCurrent = 0x3A;
inline constexpr uint8_t kCmdRailComResp = 0x3B;
inline constexpr uint8_t kCmdRailComEvt = 0x3C;
inline constexpr uint8_t kCmdWatchdog = 0x9A;
inline constexpr uint8_t kCmdBusModules = 0xA0;
inline constexpr uint8_t kCmdAddrSet = 0xA1;
inline constexpr uint8_t kCmdNameSet = 0xA2;
inline constexpr uint8_t kCmdNameGet = 0xA3;
inline constexpr uint8_t kCmdChannelNameSet = 0xA4;
inline constexpr uint8_t kCmdChannelNameGet = 0xA5;
inline constexpr uint8_t kCmdRailComAddrGet = 0xA7;
inline constexpr uint8_t kCmdThreshGet = 0xA8;
inline constexpr uint8_t kCmdThreshSet = 0xA9;
inline constexpr uint8_t kCmdCurrentGet = 0xAA;
inline constexpr uint8_t kCmdModuleInfo = 0xAB;

inline constexpr base::Duration kDialFrist = 2500ms;
inline constexpr base::Duration kFrist = 900ms;
inline constexpr base::Duration kListenFrist = 5s;
inline constexpr base::Duration kEinmalFrist = 1800ms;
inline constexpr base::Duration kTaktKurz = 500ms;
inline constexpr base::Duration kTaktLeben = 10s;
inline constexpr base::Duration kTaktSekunde = 1s;
inline constexpr base::Duration kWache = 25s;
inline constexpr base::Duration kRescanPause = 3s;
inline constexpr size_t kQueueKap = 512;

inline constexpr base::ErrorKind kGehaltenBeendet{"gehaltene Verbindung beendet"};
inline constexpr base::ErrorKind kFirmwareLaeuft{"Firmware-Update läuft – S88.2-Bus gesperrt"};

// The open stream to one controller; the device protocol's TCP and UDP streams behind it.
class packetStream {
 public:
  virtual ~packetStream() = default;
  virtual base::Result<void> Close() = 0;
  virtual base::Result<dravo::Packet> Read() = 0;
  // The answer packet (ACK with the request's number, or BUSY/NACK of the command).
  virtual base::Result<dravo::Packet> Request(uint8_t cmd, std::span<const uint8_t> payload,
                                              base::Duration timeout) = 0;
  virtual base::Result<void> Send(uint8_t cmd, std::span<const uint8_t> payload) = 0;
  virtual base::Result<void> SendPno(uint8_t cmd, uint8_t pno,
                                     std::span<const uint8_t> payload) = 0;
};

using streamDialer = std::function<base::Result<std::shared_ptr<packetStream>>(
    const std::string& host, int port, base::Duration timeout)>;

struct heldResp {
  std::vector<uint8_t> payload{};
  std::optional<base::Error> err{};
};

struct heldReq {
  uint8_t cmd = 0;
  std::vector<uint8_t> payload{};
  base::Duration timeout{};
  base::Chan<heldResp> reply{};  // capacity 1
};

// The entry of a running feedback stream for the requests of other callers.
struct heldHandle {
  explicit heldHandle(base::Clock& uhr) : uhr(uhr) {}
  base::Clock& uhr;
  // The handle's lock, a channel of capacity 1 so that a waiting caller counts as waiting for
  // the simulated clock.
  base::Chan<base::Unit> mu = base::Chan<base::Unit>::make(1);
  base::Chan<heldReq> reqs = base::Chan<heldReq>::make(0);
  // One held request of the host at a time, for the whole exchange; ends at the latest after
  // time-out + 1 s.
  base::Result<std::vector<uint8_t>> tun(uint8_t cmd, std::vector<uint8_t> payload,
                                         base::Duration timeout);
};

// The counter-gap watch of one stream (UDP only).
struct zaehlerWacht {
  bool enabled = false;
  bool seen = false;
  uint8_t last = 0;
  base::Time letzteLuecke{};
  bool luecke(uint8_t type, uint8_t pno, base::Time at);
};

// The current poll of one stream (UDP only): every 4th 500 ms tick a CurrentGet per module.
struct stromAbfrage {
  std::vector<int64_t> module;
  int64_t takt = 0;
  void fragen(packetStream& s);
};

// The major version number of a firmware text ("v6.0.1" → 6); nothing without a digit.
std::optional<int64_t> firmwareMajor(std::string_view fw);
bool nurUDP(const driver::Device& dev);
stromAbfrage neueStromAbfrage(const std::vector<driver::BusModule>& module,
                              const driver::Device& dev);
// A module CPU's image: its whole memory (0xFF where the file sets nothing), its 128-byte
// blocks and the CRC-16/XMODEM over all of it.
struct s88Image {
  std::string data;
  int blocks = 0;
  uint16_t crc = 0;
};
base::Result<s88Image> parseIntelHex(std::string_view text, int groesse);
// One datagram of the controller's firmware session, as the answer to the request of command
// `cmd` with packet number `pno`: none for an answer to another request (a late one, which the
// session skips); otherwise the request's outcome (an ACK succeeds; a datagram of at most two
// bytes, BUSY, NACK and any other type fail).
std::optional<base::Result<void>> fwAntwortDeuten(std::string_view raw, uint8_t cmd, uint8_t pno);
// The module's information answer (0xAB) says it runs its bootloader.
bool meldetBootloader(std::span<const uint8_t> modulInfo);

// The controller's port: 0 or less (or out of range) gives 11092.
int portVon(const driver::Device& dev);

class Driver final : public driver::Driver,
                     public driver::FeedbackSource,
                     public driver::BusScanner,
                     public driver::BusRescanner,
                     public driver::StreamEndeQuelle,
                     public driver::DeviceConfigurator,
                     public driver::ThresholdConfigurator,
                     public driver::ModuleNamer,
                     public driver::ChannelNamer,
                     public driver::AddressAssigner,
                     public driver::CVResponder,
                     public driver::FirmwareUpdater {
 public:
  // `request` is the one-shot request (null: the device protocol's on `netz`); the streams are
  // dialled over `netz`.
  explicit Driver(driver::Requester request, net::Network& netz = net::realNetwork());
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  std::string ID() const override { return "s88"; }
  bool Supports(const driver::Device& dev) const override {
    return dev.ProductID == driver::kProduktS88;
  }

  // --- Feedback (strom.cpp) ---
  base::Result<std::vector<driver::FeedbackEvent>> FeedbackSnapshot(const driver::Ctx& ctx,
                                                                    driver::Device dev) override;
  base::Result<driver::FeedbackAbo> SubscribeFeedback(const driver::Ctx& ctx, driver::Device dev,
                                                      bool rescan) override;
  std::optional<driver::StreamEnde> LetztesStreamEnde(const driver::Device& dev) const override;

  // --- Bus scan (bus.cpp) ---
  base::Result<std::vector<driver::BusModule>> ScanBus(const driver::Ctx& ctx, driver::Device dev,
                                                       int64_t bus) override;
  base::Result<std::vector<driver::BusModule>> RescanBus(const driver::Ctx& ctx,
                                                         driver::Device dev) override;
  base::Result<std::vector<driver::BusModule>> scanModulesBare(const driver::Device& dev);
  void assignBuses(std::vector<driver::BusModule>& module, const driver::Device& dev);

  // --- Settings (einstellung.cpp) ---
  base::Result<json::Raw> ReadDeviceConfig(const driver::Ctx& ctx, driver::Device dev) override;
  base::Result<void> WriteDeviceConfig(const driver::Ctx& ctx, driver::Device dev,
                                       json::Raw doc) override;
  base::Result<deviceConfig> readDeviceConfig(const driver::Device& dev);
  base::Result<std::array<driver::ChannelThresholds, 8>> ReadThresholds(
      const driver::Ctx& ctx, driver::Device dev, const std::string& modul) override;
  base::Result<void> WriteThresholds(const driver::Ctx& ctx, driver::Device dev,
                                     const std::string& modul, std::vector<int64_t> kanaele,
                                     driver::ChannelThresholds t) override;
  base::Result<void> SetModuleName(const driver::Ctx& ctx, driver::Device dev,
                                   const std::string& modul, const std::string& name) override;
  base::Result<void> SetChannelName(const driver::Ctx& ctx, driver::Device dev,
                                    const std::string& modul, int64_t kanal,
                                    const std::string& name) override;
  base::Result<void> AssignAddress(const driver::Ctx& ctx, driver::Device dev,
                                   int64_t adresse) override;
  driver::Abo<int64_t> WatchCV(const driver::Device& dev, int64_t cv) override;

  // --- The request path (s88.cpp) ---
  base::Result<std::vector<uint8_t>> einmal(const driver::Device& dev, const std::string& transport,
                                            uint8_t cmd, const std::vector<uint8_t>& payload,
                                            base::Duration timeout);
  base::Result<std::vector<uint8_t>> requestVia(std::string transport, uint8_t cmd,
                                                const std::vector<uint8_t>& payload,
                                                base::Duration timeout, const driver::Device& dev);
  void registerHeld(const std::string& host, std::shared_ptr<heldHandle> h);
  void unregisterHeld(const std::string& host, const std::shared_ptr<heldHandle>& h);
  std::shared_ptr<heldHandle> heldFor(const std::string& host) const;
  void streamEndeMerken(const std::string& host, const driver::StreamEnde& e);

  // --- Module firmware (firmware.cpp) ---
  base::Result<void> UpdateFirmware(const driver::Ctx& ctx, driver::Device dev, int64_t modul,
                                    std::vector<uint8_t> haupt, std::vector<uint8_t> gleis,
                                    std::function<void(driver::FirmwareProgress)> f) override;
  base::Result<void> RebootModule(const driver::Ctx& ctx, driver::Device dev,
                                  int64_t modul) override;
  bool inBootloader(int64_t adresse, const driver::Device& dev);
  base::Result<void> enterBootloader(const driver::Ctx& ctx, int64_t adresse,
                                     const std::function<void(driver::FirmwareProgress)>& f,
                                     const driver::Device& dev);

  // Set by the module firmware update while it runs.
  std::atomic<bool> fwBusy{false};
  base::Result<void> busLocked() const;

  // Replace the stream dialers (before the first subscription).
  void dialerSetzen(streamDialer tcp, streamDialer udp) {
    dialStream_ = std::move(tcp);
    dialUDPStream_ = std::move(udp);
  }
  base::Clock& uhr() { return netz_.clock(); }
  cvHub cvWatch;

  // The stream loop of one subscription (strom.cpp).
  void runStream(const base::Context& ctx, driver::Device dev,
                 std::vector<driver::BusModule> module, std::shared_ptr<packetStream> stream,
                 base::Chan<driver::FeedbackEvent> events, base::Chan<heldReq> reqs);

 private:
  driver::Requester request_;
  net::Network& netz_;
  streamDialer dialStream_;
  streamDialer dialUDPStream_;

  driver::GehalteneVerbindungen<heldHandle> gehalten_{"s88.held", kRangHeld};

  base::TaskGroup aufgaben_;  // last: stopped before the rest goes
};

std::shared_ptr<Driver> New(driver::Requester request, net::Network& netz = net::realNetwork());

}  // namespace talvor::sirdal::drivers::s88
