// The Ostrel driver (id "ostrel", device type 3): locomotive speed and functions, track power,
// accessories, CV programming and the station's settings (einstellungen.h), each one request
// of the device protocol, and the station's
// event stream, which is at the same time the held connection every request of that station
// travels over. The stream's events are decoded on its owner task (ereignisse.h); values read
// asynchronously reach their waiters through the answer hubs (cv_hubs.h, mfx_hub.h).
//
// While a station's stream runs (strom.cpp) its owner task is the only writer on it: other
// tasks hand their requests over through the station's heldHandle (verbindung.h) and wait for
// the answer; without a stream a request goes one-shot through the requester. STOP commands
// (an emergency stop, track power off) take an urgent path that overtakes a normal request in
// flight, and a switch-on that a STOP of its range overtook is not sent, or undone.
//
// The driver also carries the module-bus client of the station (BusClient), whose requests go
// the same way, and the event reader's counters. Per-station memories are keyed by the
// station's host (trimmed), not by the interface: the DCC turnout offset, the protocol last
// used per accessory wire and the standard protocol under `accOffsetMu_`, the record of the
// stream's last end with the held connections. No station request is made under either lock. One
// driver object serves the whole program; destroying it ends every stream and joins its tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/net/network.h"
#include "base/task_group.h"
#include "base/thread_annotations.h"
#include "sirdal/dravobus/client.h"
#include "sirdal/driver/driver.h"
#include "sirdal/driver/gehalten.h"
#include "sirdal/driver/stationsdiagnose.h"
#include "sirdal/drivers/ostrel/analog.h"
#include "sirdal/drivers/ostrel/busfw.h"
#include "sirdal/drivers/ostrel/cv_hubs.h"
#include "sirdal/drivers/ostrel/einstellungen.h"
#include "sirdal/drivers/ostrel/ereignisse.h"
#include "sirdal/drivers/ostrel/mfx_hub.h"
#include "sirdal/drivers/ostrel/mfx_probe.h"
#include "sirdal/drivers/ostrel/mfx_vertrag.h"
#include "sirdal/drivers/ostrel/strom.h"
#include "sirdal/drivers/ostrel/verbindung.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr int kRangHeld = 620;
inline constexpr int kRangZaehler = 624;
inline constexpr int kRangZubehoer = 626;

inline constexpr uint8_t kCmdFahren = 0xC1;
inline constexpr uint8_t kCmdFunktion = 0xC2;
inline constexpr uint8_t kCmdStrom = 0x90;
inline constexpr base::Duration kLokFrist = std::chrono::milliseconds(1200);
inline constexpr base::Duration kBusFrist = std::chrono::milliseconds(900);

// The protocol byte of a locomotive command (track protocol low, step mode high).
uint8_t protokollByte(std::string_view protocol, int64_t speedSteps);
std::vector<uint8_t> fahrNutzlast(const driver::LocoCommand& c);
std::vector<uint8_t> funktionNutzlast(const driver::FunctionCommand& c);
// A user's accessory address (from 1) as the station's wire address (from 0): + 3 with the DCC
// offset (1…2040), − 1 without (1…2044).
base::Result<int64_t> zubehoerDraht(int64_t adresse, bool offset);
std::vector<uint8_t> zubehoerNutzlast(uint8_t protokoll, int64_t draht, uint8_t zustand);

class Driver final : public driver::Driver,
                     public driver::LocoController,
                     public driver::TrackPowerController,
                     public driver::LocoEventSource,
                     public driver::AccessoryController,
                     public driver::CVProgrammer,
                     public driver::CVBitWriter,
                     public driver::AccessoryCVProgrammer,
                     public driver::ZubehoerAdressDeuter,
                     public driver::StreamEndeQuelle,
                     public dravobus::BusHost,
                     public driver::GehalteneVerbindungMelder,
                     public driver::UnbekannteEreignisseMelder,
                     public driver::StummeWiederholungenMelder,
                     public driver::AnalogQuelle,
                     public driver::AnalogFreigabeSchalter,
                     public driver::DeviceConfigurator,
                     public driver::LocoInfoProber,
                     public driver::MfxBinder,
                     public driver::MfxConfigJobReader,
                     public driver::MfxLogicalWriter,
                     public laufendesStandardLeser,
                     public busFlasher {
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

  // --- Accessories (zubehoer.cpp) ---
  base::Result<void> SetAccessory(const driver::Ctx& ctx, driver::Device dev,
                                  driver::AccessoryCommand c) override;
  base::Result<int64_t> ZubehoerAdresseAusDraht(const driver::Device& dev,
                                                std::string_view protocol, int64_t draht,
                                                bool erweitert) const override;
  std::optional<driver::StreamEnde> LetztesStreamEnde(const driver::Device& dev) const override;
  // The station's DCC turnout offset: cached, else read with 0x99.
  base::Result<bool> accOffsetFuer(const driver::Device& dev) TALVOR_EXCLUDES(accOffsetMu_);
  void accOffsetMerken(const std::string& host, bool an) TALVOR_EXCLUDES(accOffsetMu_);
  void accOffsetVergessen(const std::string& host) TALVOR_EXCLUDES(accOffsetMu_);
  // Only "dcc" and "motorola" are remembered.
  void zubProtoMerken(const std::string& host, int64_t draht, std::string_view protokoll)
      TALVOR_EXCLUDES(accOffsetMu_);
  void stdProtoMerken(const std::string& host, int64_t nummer) TALVOR_EXCLUDES(accOffsetMu_);
  // The protocol of an accessory event: its own code, else the wire's last one, else by the
  // standard protocol.
  std::string zubehoerProtokoll(const std::string& host, uint8_t erstesByte, int64_t draht)
      TALVOR_EXCLUDES(accOffsetMu_);

  // --- Station settings (einstellungen.cpp) ---
  // Both remember the turnout offset and the standard protocol for the host.
  base::Result<json::Raw> ReadDeviceConfig(const driver::Ctx& ctx, driver::Device dev) override;
  base::Result<void> WriteDeviceConfig(const driver::Ctx& ctx, driver::Device dev,
                                       json::Raw doc) override;
  base::Result<int64_t> LaufendesStandardprotokoll(const driver::Ctx& ctx,
                                                   driver::Device dev) override;

  // --- CV programming (cv.cpp) ---
  base::Result<void> ReadLocoCV(const driver::Ctx& ctx, driver::Device dev,
                                driver::CVReadCommand c) override;
  base::Result<void> ReadProgTrackCV(const driver::Ctx& ctx, driver::Device dev, int64_t programmer,
                                     int64_t cv) override;
  driver::Abo<driver::CVAnswer> WatchPOMCV(int64_t address, int64_t cv) override;
  driver::Abo<int64_t> WatchProgCV(int64_t cv) override;
  base::Result<void> WriteLocoCV(const driver::Ctx& ctx, driver::Device dev,
                                 driver::CVWriteCommand c) override;
  base::Result<void> WriteProgTrackCV(const driver::Ctx& ctx, driver::Device dev,
                                      int64_t programmer, int64_t cv, int64_t value) override;
  base::Result<void> WriteLocoCVBit(const driver::Ctx& ctx, driver::Device dev,
                                    driver::CVWriteCommand c, int64_t bit, bool wert) override;
  base::Result<void> ReadAccessoryCV(const driver::Ctx& ctx, driver::Device dev,
                                     driver::AccessoryCVCommand c) override;
  base::Result<driver::Abo<driver::CVAnswer>> WatchAccessoryCV(const driver::Device& dev,
                                                               int64_t address,
                                                               int64_t cv) override;
  base::Result<void> WriteAccessoryCV(const driver::Ctx& ctx, driver::Device dev,
                                      driver::AccessoryCVCommand c) override;
  // The checks and the 7-byte payload of 0xC6 (op 2 read, 0 write).
  base::Result<std::vector<uint8_t>> accessoryCVPayload(int64_t adresse, std::string_view protocol,
                                                        int64_t cv, int64_t value, uint8_t op,
                                                        const driver::Device& dev);

  // --- mfx through the Prograv (mfx_*.cpp) ---
  base::Result<driver::LocoInfoErgebnis> ProbeLocoInfo(const driver::Ctx& ctx, driver::Device dev,
                                                       driver::LocoInfoAnfrage a) override;
  base::Result<driver::LocoInfoAntwort> ProbeLocoInfoAntwort(const driver::Ctx& ctx,
                                                             driver::Device dev,
                                                             driver::LocoInfoAnfrage a) override;
  // The forwarding task runs in the driver's task group; the cancel is idempotent.
  driver::Abo<driver::MfxLocoID> WatchLocoID(const driver::Device& dev) override;
  driver::Abo<int64_t> WatchReadProgress() override;
  base::Result<void> BindMfxLocoID(const driver::Ctx& ctx, driver::Device dev, int64_t sid,
                                   uint32_t uid) override;
  base::Result<std::vector<driver::MfxCVCell>> ReadMfxConfigJob(
      const driver::Ctx& ctx, driver::Device dev, driver::MfxZiel ziel,
      std::function<void(driver::MfxConfigProgress)> fortschritt) override;
  base::Result<driver::MfxSitzungsEnde> FinalizeMfxWriteRead(
      const driver::Ctx& ctx, driver::Device dev, driver::MfxZiel ziel,
      std::function<void(driver::MfxConfigProgress)> fortschritt) override;
  base::Result<uint16_t> OpenMfxWriteSession(
      const driver::Ctx& ctx, driver::Device dev, driver::MfxZiel ziel,
      std::function<void(driver::MfxConfigProgress)> fortschritt) override;
  base::Result<void> RunMfxLogicalOps(
      const driver::Ctx& ctx, driver::Device dev, driver::MfxZiel ziel, uint16_t sitzung,
      std::vector<driver::MfxLogicalField> felder,
      std::function<void(driver::MfxWriteProgress)> fortschritt) override;
  base::Result<std::vector<driver::MfxCVCell>> WriteMfxLogical(
      const driver::Ctx& ctx, driver::Device dev, driver::MfxZiel ziel,
      std::vector<driver::MfxLogicalField> felder,
      std::function<void(driver::MfxWriteProgress)> fortschritt) override;
  // Tunnel requests 0xC9 to the device through requestVia, without a context.
  mfxTransport mfxTransportFuer(const driver::Device& dev);
  // A probe's waiter in the hub, then its request with the caller's context.
  struct locoInfoLauf;
  locoInfoLauf locoInfoSenden(const base::Context& ctx, const driver::Device& dev,
                              const driver::LocoInfoAnfrage& a);

  // The answer hubs; they live as long as the driver.
  cvHub cvAntworten;
  pomHub pomAntworten;
  accHub accAntworten;
  mfxHub mfx;

  // --- The decoding chain (ereignisse.cpp) ---
  // One packet of a stream through the decoders; false when the subscriber's context ended
  // during a delivery (the stream then ends "lokal").
  bool ereignisKette(const dravo::Packet& p, const std::string& host, ereignisZiel& z);

  std::shared_ptr<const dravobus::Client> BusClient() const override { return bus_; }
  bool GehalteneVerbindungAngemeldet(const std::string& host) const override;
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

  void registerHeld(const std::string& host, std::shared_ptr<heldHandle> h);
  void unregisterHeld(const std::string& host, const std::shared_ptr<heldHandle>& h);
  std::shared_ptr<heldHandle> heldFor(const std::string& host) const;

  // Set while a module firmware transfer runs: every request is refused.
  std::atomic<bool> fwBusy{false};
  // --- Bus-module firmware (busfw_transfer.cpp) ---
  // The module must already sit in its bootloader.
  base::Result<void> FlashBusModule(const base::Context& ctx, const driver::Device& dev,
                                    int64_t adresse, const BusModuleImage& img,
                                    const BusFwFortschritt& f) override;
  // 0xFE once; kErrAnstossNichtGesendet in the chain when it certainly did not go out.
  base::Result<void> RebootBusModuleToBootloader(const base::Context* ctx,
                                                 const driver::Device& dev,
                                                 int64_t adresse) override;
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
  // Keeps the record of a stream's end and forgets the host's turnout offset.
  void streamEndeMerken(const std::string& host, const driver::StreamEnde& e)
      TALVOR_EXCLUDES(accOffsetMu_);
  // An analog speed command: one drive request bound to the last confirmed record.
  base::Result<void> analogFahren(const base::Context& ctx, const driver::Device& dev,
                                  const driver::LocoCommand& c);

  base::Clock& uhr() { return netz_.clock(); }

  // --- Analog mode (analog_*.cpp) ---
  // The stream dialer with the analog tap around the plain one.
  StreamDialer mitAnalog(StreamDialer plain);
  // The source of the first request id of a connection without predecessor.
  void analogZufallSetzen(analogZufall z) TALVOR_EXCLUDES(analog_.mu);
  base::Duration AnalogAbruf(const driver::Ctx& ctx, driver::Device dev, int64_t nummer) override
      TALVOR_EXCLUDES(analog_.mu);
  void AnalogUnterbrechungQuittieren(const driver::Device& dev, uint64_t n) override
      TALVOR_EXCLUDES(analog_.mu);
  driver::AnalogHaltErgebnis AnalogHalt(const driver::Ctx& ctx, driver::Device dev) override;
  std::optional<driver::AnalogStand> AnalogStand(const driver::Device& dev) const override
      TALVOR_EXCLUDES(analog_.mu);
  driver::AnalogFreigabeErgebnis AnalogFreigabe(const driver::Ctx& ctx, driver::Device dev,
                                                bool an) override TALVOR_EXCLUDES(analog_.mu);
  // The analog HALT with its bookkeeping; `ersatz` when it stands in for a drive stop.
  std::string analogHaltSenden(bool ersatz, const driver::Device& dev) TALVOR_EXCLUDES(analog_.mu);
  // The check of a moving analog drive request when the held stream puts it on the wire.
  base::Result<void> analogSendePruefung(const std::shared_ptr<analogVerbindung>& v, uint8_t cmd,
                                         std::span<const uint8_t> payload)
      TALVOR_EXCLUDES(analog_.mu);
  // The host's interruption counter and whether it is unacknowledged.
  std::pair<uint64_t, bool> analogSichtJetzt(const std::string& host) TALVOR_EXCLUDES(analog_.mu);
  bool analogA04(const std::string& host) const TALVOR_EXCLUDES(analog_.mu);

  // The tap's side (analog_verbindung.cpp).
  std::shared_ptr<analogVerbindung> analogNeueVerbindung(const std::string& host, int port)
      TALVOR_EXCLUDES(analog_.mu);
  void analogRegistriert(const std::shared_ptr<analogVerbindung>& v) TALVOR_EXCLUDES(analog_.mu);
  void analogVerbindungEndet(const std::shared_ptr<analogVerbindung>& v)
      TALVOR_EXCLUDES(analog_.mu);
  void analogStatusEmpfangen(const std::shared_ptr<analogVerbindung>& v, bool ereignis,
                             std::span<const uint8_t> payload) TALVOR_EXCLUDES(analog_.mu);
  void analogLesen(const std::shared_ptr<analogVerbindung>& v) TALVOR_EXCLUDES(analog_.mu);
  void analogLesenSpaeter(const std::shared_ptr<analogVerbindung>& v);
  // A task of analog mode in the driver's task group (joined when the driver goes).
  void analogGo(std::function<void(base::Context)> fn);
  void analogWachhund(const std::shared_ptr<analogVerbindung>& v) TALVOR_EXCLUDES(analog_.mu);

 private:
  bool analogAktuellLocked(const std::shared_ptr<analogVerbindung>& v) const
      TALVOR_REQUIRES(analog_.mu);
  void analogNummerLocked(const std::string& host, int64_t nummer) TALVOR_REQUIRES(analog_.mu);
  void analogMeldenLocked(const std::shared_ptr<analogVerbindung>& v, bool erzwingen)
      TALVOR_REQUIRES(analog_.mu);
  base::Result<std::vector<uint8_t>> analogGetDraht(const std::string& host,
                                                    const std::vector<uint8_t>& payload);
  // Interruptions (analog_unterbrechung.cpp).
  void analogUnterbrechenLocked(const std::string& host, const std::string& grund)
      TALVOR_REQUIRES(analog_.mu);
  void analogUnterbrechungPruefenLocked(const std::shared_ptr<analogVerbindung>& v,
                                        bool hatteRecord, const std::string& urteil,
                                        const analogStatus& alt, const analogStatus& neu)
      TALVOR_REQUIRES(analog_.mu);
  bool analogUnquittiertLocked(const std::string& host) const TALVOR_REQUIRES(analog_.mu);
  bool analogSichtGebrochenLocked(const base::Context& ctx, const std::string& host,
                                  std::pair<uint64_t, bool> sicht) const
      TALVOR_REQUIRES(analog_.mu);

  std::shared_ptr<analogVerbindung> analogVerbindungFuer(const std::string& host, bool stop)
      TALVOR_EXCLUDES(analog_.mu);
  std::optional<base::Error> analogFahrAntwortLocked(const std::shared_ptr<analogVerbindung>& v,
                                                     const analogAuftrag& a, const heldResp& r)
      TALVOR_REQUIRES(analog_.mu);
  base::Result<void> analogHaltStattC1(const driver::Device& dev);

  analogTafel analog_;

  driver::Requester request_;
  net::Network& netz_;
  StreamDialer dialStream_;
  std::shared_ptr<const dravobus::Client> bus_;

  base::Result<int64_t> zubehoerDrahtFuer(const driver::Device& dev, int64_t adresse);

  driver::GehalteneVerbindungen<heldHandle> gehalten_{"ostrel.held", kRangHeld};

  mutable base::Mutex accOffsetMu_{"ostrel.zubehoer", kRangZubehoer};
  std::optional<std::map<std::string, bool>> accOffset_ TALVOR_GUARDED_BY(accOffsetMu_);
  std::map<std::string, std::map<int64_t, std::string>> zubProto_ TALVOR_GUARDED_BY(accOffsetMu_);
  std::map<std::string, int64_t> stdProto_ TALVOR_GUARDED_BY(accOffsetMu_);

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
