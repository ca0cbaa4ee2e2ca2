// The Pravik driver (id "pravik", device type 9): the switching and signal controller with up to
// 256 command nodes on two output buses, LED modules, dimming and a model clock. It has no event
// stream; every operation is one or more requests of the device protocol over one held
// connection per device host (verbindung.cpp), with the bus (bus.cpp), the nodes and the
// catalogue (knoten.cpp) and the settings, clock and LED modules (einstellungen.cpp) on top.
//
// One request per host is on the wire at a time, BUSY pauses included: a request holds its
// connection's lock throughout. Lock order: a connection's lock, then `heldMu_` for short
// look-ups; heldFor takes `heldMu_` alone (through the dial, at most 1 s), and streams are
// closed outside it. The operations take the caller's context but do not consult it: they end
// by their own time-outs and tries. All waits run on the network's clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/mutex.h"
#include "base/net/network.h"
#include "base/thread_annotations.h"
#include "dravo/packet.h"
#include "sirdal/driver/driver.h"
#include "sirdal/driver/pravik.h"

namespace talvor::sirdal::drivers::pravik {

inline constexpr int kRangHeld = 640;
inline constexpr int kRangNamen = 642;

inline constexpr base::Duration kFrist = std::chrono::milliseconds(400);
inline constexpr int kVersuche = 3;
inline constexpr base::Duration kKatalogFrist = std::chrono::milliseconds(1500);
inline constexpr base::Duration kRescanFrist = std::chrono::seconds(3);
inline constexpr base::Duration kBusSetFrist = std::chrono::seconds(2);
inline constexpr base::Duration kWahlFrist = std::chrono::seconds(1);
inline constexpr int kSendungenProVersuch = 11;

// Command bytes.
inline constexpr uint8_t kCmdPegel = 0x60;
inline constexpr uint8_t kCmdKatalog = 0x61;
inline constexpr uint8_t kCmdKatalogName = 0x62;
inline constexpr uint8_t kCmdBusScan = 0x63;
inline constexpr uint8_t kCmdKonfig = 0x64;
inline constexpr uint8_t kCmdKonfigSchreiben = 0x65;
inline constexpr uint8_t kCmdKnoten = 0x66;
inline constexpr uint8_t kCmdKnotenSchreiben = 0x67;
inline constexpr uint8_t kCmdBusSet = 0x69;
inline constexpr uint8_t kCmdZustaende = 0x6A;
inline constexpr uint8_t kCmdSchalten = 0x6C;
inline constexpr uint8_t kCmdDimmLesen = 0x6E;
inline constexpr uint8_t kCmdDimmSchreiben = 0x6F;
inline constexpr uint8_t kCmdKnotenName = 0x70;
inline constexpr uint8_t kCmdKnotenNamen = 0x71;
inline constexpr uint8_t kCmdModulName = 0x72;
inline constexpr uint8_t kCmdBoardName = 0x73;
inline constexpr uint8_t kCmdLED = 0x74;
inline constexpr uint8_t kCmdSimuTempo = 0x76;
inline constexpr uint8_t kCmdSimuZeitSetzen = 0x77;
inline constexpr uint8_t kCmdSimuZeit = 0x78;

// LED sub-commands.
inline constexpr uint8_t kLEDKanaele = 0x81;
inline constexpr uint8_t kLEDPunktSchreiben = 0x83;
inline constexpr uint8_t kLEDKurvenInfoSchreiben = 0x84;
inline constexpr uint8_t kLEDEffekteSchreiben = 0x87;
inline constexpr uint8_t kLEDStartSchreiben = 0x88;
inline constexpr uint8_t kLEDPunkt = 0xF0;
inline constexpr uint8_t kLEDKurvenInfo = 0xF1;
inline constexpr uint8_t kLEDEffekte = 0xF2;
inline constexpr uint8_t kLEDStart = 0xF3;
inline constexpr uint8_t kLEDFirmware = 0xFF;

// The operations of a held device stream the driver needs.
class heldStream {
 public:
  virtual ~heldStream() = default;
  virtual base::Result<dravo::Packet> Request(uint8_t cmd, std::span<const uint8_t> payload,
                                              base::Duration timeout) = 0;
  virtual void Close() = 0;
};

using pravikDialer = std::function<base::Result<std::shared_ptr<heldStream>>(
    const std::string& host, int port, base::Duration timeout)>;

// One device host's connection. Its lock is a channel of one place, so a request waiting for it
// counts as waiting for a simulated clock.
struct heldConn {
  base::Chan<base::Unit> mu = base::Chan<base::Unit>::make(1);
  std::shared_ptr<heldStream> stream;
  bool tcp = false;
};

// The board kind of a head byte.
struct boardKind {
  std::string name;
  int64_t outputs = 0;
};

// One bus table as modules.
std::vector<driver::BusModule> parseBusBlock(int64_t bus, std::span<const uint8_t> tabelle);
// The equipment bytes of a list of board kinds, in order.
std::vector<uint8_t> busBytes(const std::vector<std::string>& arten);
// Latin-1: one byte per character up to 255, "?" for the others, at most `max` characters.
std::vector<uint8_t> latin1(std::string_view text, size_t max);
// Latin-1 bytes as text, control characters dropped, blanks trimmed.
std::string latin1Lesen(std::span<const uint8_t> bytes);
// Four 10-bit channels: the packed high bits, then the four low bytes.
std::array<uint8_t, 5> kanaeleGepackt(int64_t r, int64_t g, int64_t b, int64_t w);

class Driver final : public driver::Driver,
                     public driver::BusScanner,
                     public driver::BusRescanner,
                     public driver::ModelClock,
                     public driver::ModelClockWriter,
                     public driver::pravikSwitcher,
                     public driver::pravikWriter,
                     public driver::pravikConfigurer,
                     public driver::pravikBusScanner,
                     public driver::pravikLEDDriver,
                     public driver::pravikLiveReader {
 public:
  // `request` is the one-shot request for a host no held connection reaches; the held streams
  // are dialled over `netz`, whose clock every wait runs on.
  explicit Driver(driver::Requester request, net::Network& netz = net::realNetwork());
  // With dialers of the test's choosing.
  Driver(driver::Requester request, pravikDialer dialStream, pravikDialer dialTCP,
         base::Clock& uhr);

  std::string ID() const override { return "pravik"; }
  bool Supports(const driver::Device& dev) const override {
    return dev.ProductID == driver::kProduktPravik;
  }

  // How many held connections were set up for the device's host so far.
  uint64_t VerbindungsAufbau(const driver::Device& dev) const TALVOR_EXCLUDES(heldMu_);

  // The one request routine: answer payload or error.
  base::Result<std::vector<uint8_t>> requestViaOpts(uint8_t cmd, std::vector<uint8_t> payload,
                                                    base::Duration timeout, int tries,
                                                    const driver::Device& dev)
      TALVOR_EXCLUDES(heldMu_);

  // --- Bus (bus.cpp) ---
  std::vector<driver::PravikBusInfo> BusLayout(const driver::Ctx& ctx, driver::Device dev) override;
  base::Result<std::vector<driver::BusModule>> ScanBus(const driver::Ctx& ctx, driver::Device dev,
                                                       int64_t bus) override;
  base::Result<std::vector<driver::BusModule>> RescanBus(const driver::Ctx& ctx,
                                                         driver::Device dev) override;
  base::Result<driver::BusBeide> BusScanBoth(const driver::Ctx& ctx, driver::Device dev,
                                             int64_t bus, bool rescan) override;
  std::vector<std::string> BoardNames(const driver::Ctx& ctx, driver::Device dev, int64_t bus,
                                      int64_t anzahl) override TALVOR_EXCLUDES(namenMu_);
  int64_t NamenAb(const driver::Device& dev, int64_t bus) const TALVOR_EXCLUDES(namenMu_);

  // --- Nodes and the catalogue (knoten.cpp) ---
  base::Result<std::vector<driver::PravikCommand>> CommandCatalog(const driver::Ctx& ctx,
                                                                  driver::Device dev) override;
  base::Result<std::vector<driver::PravikNode>> NodeConfig(const driver::Ctx& ctx,
                                                           driver::Device dev) override;
  base::Result<std::map<int64_t, std::string>> NodeNames(const driver::Ctx& ctx, driver::Device dev,
                                                         std::vector<int64_t> adressen) override;
  base::Result<std::vector<int64_t>> NodeStatus(const driver::Ctx& ctx,
                                                driver::Device dev) override;
  base::Result<void> SetNode(const driver::Ctx& ctx, driver::Device dev, int64_t adresse,
                             int64_t zustand) override;
  base::Result<std::vector<int64_t>> OutputLevels(const driver::Ctx& ctx, driver::Device dev,
                                                  int64_t erster, int64_t anzahl) override;
  base::Result<void> SetNodeConfig(const driver::Ctx& ctx, driver::Device dev, int64_t ausgang,
                                   int64_t kommando, int64_t delayRaw, int64_t adresse) override;
  base::Result<void> SetNodeName(const driver::Ctx& ctx, driver::Device dev, int64_t adresse,
                                 std::string name) override;
  base::Result<void> SetOperatorName(const driver::Ctx& ctx, driver::Device dev, int64_t bus,
                                     int64_t modul, std::string name) override;
  base::Result<void> BusSet(const driver::Ctx& ctx, driver::Device dev, int64_t bus, int64_t laenge,
                            std::vector<std::string> arten) override;

  // --- Settings, dimming, clock, LED modules (einstellungen.cpp) ---
  base::Result<driver::GeraeteEinstellung> DeviceConfig(const driver::Ctx& ctx,
                                                        driver::Device dev) override;
  base::Result<void> SetDeviceConfig(const driver::Ctx& ctx, driver::Device dev, int64_t flags,
                                     int64_t schaltKonfig, int64_t globalDelay,
                                     int64_t schaltInit) override;
  base::Result<void> SetGlobalDimm(const driver::Ctx& ctx, driver::Device dev,
                                   int64_t stufe) override;
  base::Result<driver::DimmStand> DimmGet(const driver::Ctx& ctx, driver::Device dev) override;
  base::Result<void> DimmSet(const driver::Ctx& ctx, driver::Device dev, int64_t global,
                             std::map<int64_t, int64_t> stufen) override;
  base::Result<driver::SimuZeit> SimuTime(const driver::Ctx& ctx, driver::Device dev) override;
  base::Result<void> SetSimuTime(const driver::Ctx& ctx, driver::Device dev,
                                 int64_t ticks) override;
  base::Result<void> SetSimuTempo(const driver::Ctx& ctx, driver::Device dev,
                                  int64_t tempo) override;
  base::Result<driver::ModelClockState> ModelClockRead(const driver::Ctx& ctx,
                                                       driver::Device dev) override;
  base::Result<void> ModelClockSet(const driver::Ctx& ctx, driver::Device dev,
                                   int64_t sekunde) override;
  base::Result<void> ModelClockSetFaktor(const driver::Ctx& ctx, driver::Device dev,
                                         double faktor) override;
  base::Result<void> SetLEDChannels(const driver::Ctx& ctx, driver::Device dev, int64_t modul,
                                    int64_t r, int64_t g, int64_t b, int64_t w) override;
  base::Result<std::string> LEDFirmware(const driver::Ctx& ctx, driver::Device dev,
                                        int64_t modul) override;
  base::Result<driver::LEDEffects> LEDEffectsGet(const driver::Ctx& ctx, driver::Device dev,
                                                 int64_t modul) override;
  base::Result<void> LEDEffectsSet(const driver::Ctx& ctx, driver::Device dev, int64_t modul,
                                   driver::LEDEffects e) override;
  base::Result<driver::LEDStart> LEDStartGet(const driver::Ctx& ctx, driver::Device dev,
                                             int64_t modul) override;
  base::Result<void> LEDStartSet(const driver::Ctx& ctx, driver::Device dev, int64_t modul,
                                 driver::LEDStart s) override;
  base::Result<driver::LEDKurve> LEDCurveGet(const driver::Ctx& ctx, driver::Device dev,
                                             int64_t modul, int64_t kurve) override;
  base::Result<void> LEDCurveSet(const driver::Ctx& ctx, driver::Device dev, int64_t modul,
                                 int64_t kurve, std::string name,
                                 std::vector<driver::LEDStart> punkte) override;

 private:
  // The standard request: 400 ms, 3 tries.
  base::Result<std::vector<uint8_t>> anfrage(uint8_t cmd, std::vector<uint8_t> payload,
                                             const driver::Device& dev) {
    return requestViaOpts(cmd, std::move(payload), kFrist, kVersuche, dev);
  }
  struct aufErgebnis {
    base::Result<std::vector<uint8_t>> antwort;
    bool neu = false;  // a reconnect is wanted
  };
  base::Result<std::shared_ptr<heldConn>> heldFor(const driver::Device& dev)
      TALVOR_EXCLUDES(heldMu_);
  bool heldAktuell(const std::string& host, const std::shared_ptr<heldConn>& c) const
      TALVOR_EXCLUDES(heldMu_);
  void dropHeldConn(const std::string& host, const std::shared_ptr<heldConn>& c)
      TALVOR_EXCLUDES(heldMu_);
  aufErgebnis requestAuf(const std::shared_ptr<heldConn>& c, uint8_t cmd,
                         const std::vector<uint8_t>& payload, base::Duration timeout, int tries,
                         const driver::Device& dev) TALVOR_EXCLUDES(heldMu_);
  base::Result<std::pair<std::vector<driver::BusModule>, std::vector<driver::BusModule>>>
  scanBusRaw(const driver::Device& dev, int64_t bus, bool rescan);
  void namenAbMerken(const driver::Device& dev, int64_t bus, int64_t ab) TALVOR_EXCLUDES(namenMu_);
  base::Result<std::vector<uint8_t>> led(const driver::Device& dev, int64_t modul, uint8_t sub,
                                         std::vector<uint8_t> rest = {});

  driver::Requester request_;
  pravikDialer dialStream_;
  pravikDialer dialTCP_;
  base::Clock& uhr_;

  mutable base::Mutex heldMu_{"pravik.heldMu", kRangHeld};
  std::map<std::string, std::shared_ptr<heldConn>> held_ TALVOR_GUARDED_BY(heldMu_);
  std::map<std::string, uint64_t> aufbau_ TALVOR_GUARDED_BY(heldMu_);

  mutable base::Mutex namenMu_{"pravik.namenMu", kRangNamen};
  std::map<std::string, int64_t> namenAb_ TALVOR_GUARDED_BY(namenMu_);
};

std::shared_ptr<Driver> New(driver::Requester request, net::Network& netz = net::realNetwork());

// The held streams of the device protocol over `netz`.
pravikDialer defaultDialStream(net::Network& netz);
pravikDialer defaultDialTCP(net::Network& netz);

}  // namespace talvor::sirdal::drivers::pravik
