// The contract between the server and the hardware drivers: the base interface Driver and its
// capabilities, each a small abstract class of a few operations that some drivers offer.
//
// A caller never holds a concrete driver: it asks the registry for the drivers that accept a
// Device and takes the first that offers the capability it needs, always through
// faehigkeit<Cap>(driver). Every capability is optional.
//
// Every operation that talks to a device takes the caller's context first; a driver that waits
// on its device gives up when it ends. Devices are passed by value. A driver object is shared by
// every task for the whole run; all its operations may be called concurrently.
//
// Queues are base::Chan: locomotive events 256 (Ostrel, Z21, XpressNet, ECoS) or 64 (CS2/CS3,
// simulator); feedback events 512 (S88, Z21), 256 (ECoS), 64 (simulator), 64 + 16 per known
// module (CS2/CS3), 512 + 8 per listened module (XpressNet); answer and progress watches 1;
// WatchLocoID 4. Only the producing driver closes a queue. Watchers get answers without
// blocking (a full queue drops the value); a watch's cancel removes it and may be called again.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "sirdal/driver/analog.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/errors.h"
#include "sirdal/driver/records.h"

namespace talvor::sirdal::driver {

inline constexpr size_t kLocoEventsKap = 256;
inline constexpr size_t kLocoEventsKapKlein = 64;
inline constexpr size_t kFeedbackKapGross = 512;
inline constexpr size_t kFeedbackKapECoS = 256;
inline constexpr size_t kFeedbackKapKlein = 64;
inline constexpr size_t kFeedbackKapCS3ProModul = 16;
inline constexpr size_t kFeedbackKapLenzProModul = 8;
inline constexpr size_t kWatchKap = 1;
inline constexpr size_t kLocoIDKap = 4;

// A watch subscription: the queue and the function that ends it (idempotent).
template <class T>
struct Abo {
  base::Chan<T> c;
  std::function<void()> cancel;
};

using Ctx = base::Context;

class Driver {
 public:
  virtual ~Driver() = default;
  // The registry's key: "ostrel", "s88", "pravik", "cs3", "z21", "lenz", "ecos", "sim".
  virtual std::string ID() const = 0;
  virtual bool Supports(const Device& dev) const = 0;
  // Whether the driver offers a capability it implements; a driver offers all of them unless it
  // says otherwise (a test's fake offers the ones the test chose).
  virtual bool Bietet(std::type_index) const { return true; }
};

// The one way to ask a driver for a capability: null when it does not offer it.
template <class Cap>
std::shared_ptr<Cap> faehigkeit(const std::shared_ptr<Driver>& d) {
  std::shared_ptr<Cap> c = std::dynamic_pointer_cast<Cap>(d);
  if (!c || !d->Bietet(std::type_index(typeid(Cap)))) return nullptr;
  return c;
}

// --- Driving, switching, power, events ---

class LocoController {
 public:
  virtual ~LocoController() = default;
  virtual base::Result<void> SetLocoFunction(const Ctx& ctx, Device dev, FunctionCommand c) = 0;
  virtual base::Result<void> SetLocoSpeed(const Ctx& ctx, Device dev, LocoCommand c) = 0;
};

class AccessoryController {
 public:
  virtual ~AccessoryController() = default;
  virtual base::Result<void> SetAccessory(const Ctx& ctx, Device dev, AccessoryCommand c) = 0;
};

class TrackPowerController {
 public:
  virtual ~TrackPowerController() = default;
  virtual base::Result<void> SetTrackPower(const Ctx& ctx, Device dev, bool on) = 0;
};

class LocoEventSource {
 public:
  virtual ~LocoEventSource() = default;
  // Returns once the stream is open; the driver closes the queue when it ends.
  virtual base::Result<base::Chan<LocoEvent>> SubscribeLocoEvents(const Ctx& ctx, Device dev) = 0;
};

// --- Feedback and buses ---

struct FeedbackAbo {
  base::Chan<FeedbackEvent> c;
  std::vector<BusModule> module;
};

class FeedbackSource {
 public:
  virtual ~FeedbackSource() = default;
  virtual base::Result<std::vector<FeedbackEvent>> FeedbackSnapshot(const Ctx& ctx, Device dev) = 0;
  virtual base::Result<FeedbackAbo> SubscribeFeedback(const Ctx& ctx, Device dev, bool rescan) = 0;
};

class BusScanner {
 public:
  virtual ~BusScanner() = default;
  // A bus beyond the device's buses gives an empty list and no error.
  virtual base::Result<std::vector<BusModule>> ScanBus(const Ctx& ctx, Device dev, int64_t bus) = 0;
};

class BusRescanner {
 public:
  virtual ~BusRescanner() = default;
  virtual base::Result<std::vector<BusModule>> RescanBus(const Ctx& ctx, Device dev) = 0;
};

class MelderInventarNutzer {
 public:
  virtual ~MelderInventarNutzer() = default;
  virtual bool NutztMelderInventar(const Device& dev) const = 0;
};

class MelderMithoerer {
 public:
  virtual ~MelderMithoerer() = default;
  virtual bool HoertMelderMit(const Device& dev) const = 0;
  virtual bool HoertNurMit(const Device& dev) const = 0;
};

class StreamEndeQuelle {
 public:
  virtual ~StreamEndeQuelle() = default;
  virtual std::optional<StreamEnde> LetztesStreamEnde(const Device& dev) const = 0;
};

// --- CV programming ---

class CVProgrammer {
 public:
  virtual ~CVProgrammer() = default;
  virtual base::Result<void> ReadLocoCV(const Ctx& ctx, Device dev, CVReadCommand c) = 0;
  virtual base::Result<void> ReadProgTrackCV(const Ctx& ctx, Device dev, int64_t programmer,
                                             int64_t cv) = 0;
  virtual Abo<CVAnswer> WatchPOMCV(int64_t address, int64_t cv) = 0;
  virtual Abo<int64_t> WatchProgCV(int64_t cv) = 0;
  virtual base::Result<void> WriteLocoCV(const Ctx& ctx, Device dev, CVWriteCommand c) = 0;
  virtual base::Result<void> WriteProgTrackCV(const Ctx& ctx, Device dev, int64_t programmer,
                                              int64_t cv, int64_t value) = 0;
};

class CVSelfProgrammer {
 public:
  virtual ~CVSelfProgrammer() = default;
  virtual base::Result<int64_t> ReadCVPom(const Ctx& ctx, Device dev, CVReadCommand c) = 0;
  virtual base::Result<int64_t> ReadCVProgTrack(const Ctx& ctx, Device dev, int64_t cv) = 0;
  virtual base::Result<void> WriteCVPom(const Ctx& ctx, Device dev, CVWriteCommand c) = 0;
  virtual base::Result<void> WriteCVProgTrack(const Ctx& ctx, Device dev, int64_t cv,
                                              int64_t value) = 0;
};

class CVResponder {
 public:
  virtual ~CVResponder() = default;
  virtual Abo<int64_t> WatchCV(const Device& dev, int64_t address) = 0;
};

class CVBitWriter {
 public:
  virtual ~CVBitWriter() = default;
  virtual base::Result<void> WriteLocoCVBit(const Ctx& ctx, Device dev, CVWriteCommand c,
                                            int64_t bit, bool wert) = 0;
};

class CVProgGleisVorab {
 public:
  virtual ~CVProgGleisVorab() = default;
  virtual base::Result<void> ProgGleisVorab(const Ctx& ctx, Device dev) = 0;
};

class CVProgSchreibQuittung {
 public:
  virtual ~CVProgSchreibQuittung() = default;
  virtual bool ProgSchreibenQuittiert() const = 0;
};

// --- Accessory decoders ---

class AccessoryCVProgrammer {
 public:
  virtual ~AccessoryCVProgrammer() = default;
  virtual base::Result<void> ReadAccessoryCV(const Ctx& ctx, Device dev, AccessoryCVCommand c) = 0;
  // An address the driver cannot put on the wire is an error.
  virtual base::Result<Abo<CVAnswer>> WatchAccessoryCV(const Device& dev, int64_t address,
                                                       int64_t cv) = 0;
  virtual base::Result<void> WriteAccessoryCV(const Ctx& ctx, Device dev, AccessoryCVCommand c) = 0;
};

// A yes/no the driver may not know yet.
struct Bekannt {
  bool ja = false;
  bool bekannt = false;
};

class AccessoryCVHoerer {
 public:
  virtual ~AccessoryCVHoerer() = default;
  virtual Bekannt AccessoryCVHoert(const Device& dev) const = 0;
};

class WeichenZaehlungMelder {
 public:
  virtual ~WeichenZaehlungMelder() = default;
  virtual Bekannt WeichenZaehlungRCN213(const Device& dev) const = 0;
};

class EigenesEchoMoeglich {
 public:
  virtual ~EigenesEchoMoeglich() = default;
  virtual bool EigeneSchaltungenKommenZurueck() const = 0;
};

class ZubehoerAdressDeuter {
 public:
  virtual ~ZubehoerAdressDeuter() = default;
  virtual base::Result<int64_t> ZubehoerAdresseAusDraht(const Device& dev,
                                                        std::string_view protocol, int64_t draht,
                                                        bool erweitert) const = 0;
};

// --- Device configuration and firmware ---

class DeviceConfigurator {
 public:
  virtual ~DeviceConfigurator() = default;
  virtual base::Result<json::Raw> ReadDeviceConfig(const Ctx& ctx, Device dev) = 0;
  virtual base::Result<void> WriteDeviceConfig(const Ctx& ctx, Device dev, json::Raw doc) = 0;
};

class ThresholdConfigurator {
 public:
  virtual ~ThresholdConfigurator() = default;
  virtual base::Result<std::array<ChannelThresholds, 8>> ReadThresholds(
      const Ctx& ctx, Device dev, const std::string& modul) = 0;
  virtual base::Result<void> WriteThresholds(const Ctx& ctx, Device dev, const std::string& modul,
                                             std::vector<int64_t> kanaele, ChannelThresholds t) = 0;
};

// The stored names of a feedback module and its channels, and the bus address of a module in
// programming mode; the module is its decimal bus address.
class ModuleNamer {
 public:
  virtual ~ModuleNamer() = default;
  virtual base::Result<void> SetModuleName(const Ctx& ctx, Device dev, const std::string& modul,
                                           const std::string& name) = 0;
};

class ChannelNamer {
 public:
  virtual ~ChannelNamer() = default;
  virtual base::Result<void> SetChannelName(const Ctx& ctx, Device dev, const std::string& modul,
                                            int64_t kanal, const std::string& name) = 0;
};

class AddressAssigner {
 public:
  virtual ~AddressAssigner() = default;
  virtual base::Result<void> AssignAddress(const Ctx& ctx, Device dev, int64_t adresse) = 0;
};

class FirmwareUpdater {
 public:
  virtual ~FirmwareUpdater() = default;
  virtual base::Result<void> RebootModule(const Ctx& ctx, Device dev, int64_t modul) = 0;
  virtual base::Result<void> UpdateFirmware(const Ctx& ctx, Device dev, int64_t modul,
                                            std::vector<uint8_t> haupt, std::vector<uint8_t> gleis,
                                            std::function<void(FirmwareProgress)> fortschritt) = 0;
};

// --- mfx and LocoInfo (programmer: the programming module's bus address, 1–63, else 62) ---

struct LocoInfoAnfrage {
  int64_t programmer = 0;
  int64_t protokoll = 0;  // 1 DCC, 3 mfx
  int64_t adresse = 0;
  int64_t unteranfrage = 0;
  base::Duration warten{};
  std::vector<uint8_t> extra{};
};

struct LocoInfoErgebnis {
  int64_t adresse = 0;
  std::vector<uint8_t> antwort;
};

class LocoInfoProber {
 public:
  virtual ~LocoInfoProber() = default;
  virtual base::Result<LocoInfoErgebnis> ProbeLocoInfo(const Ctx& ctx, Device dev,
                                                       LocoInfoAnfrage a) = 0;
  virtual base::Result<LocoInfoAntwort> ProbeLocoInfoAntwort(const Ctx& ctx, Device dev,
                                                             LocoInfoAnfrage a) = 0;
  virtual Abo<MfxLocoID> WatchLocoID(const Device& dev) = 0;
  virtual Abo<int64_t> WatchReadProgress() = 0;
};

class MfxBinder {
 public:
  virtual ~MfxBinder() = default;
  virtual base::Result<void> BindMfxLocoID(const Ctx& ctx, Device dev, int64_t adresse,
                                           uint32_t uid) = 0;
};

// Who an mfx job talks to.
struct MfxZiel {
  int64_t programmer = 0;
  int64_t adresse = 0;
  uint32_t uid = 0;
};

class MfxConfigJobReader {
 public:
  virtual ~MfxConfigJobReader() = default;
  virtual base::Result<std::vector<MfxCVCell>> ReadMfxConfigJob(
      const Ctx& ctx, Device dev, MfxZiel ziel,
      std::function<void(MfxConfigProgress)> fortschritt) = 0;
};

struct MfxSitzungsEnde {
  std::vector<MfxCVCell> zellen;
  uint16_t sitzung = 0;
};

class MfxLogicalWriter {
 public:
  virtual ~MfxLogicalWriter() = default;
  virtual base::Result<MfxSitzungsEnde> FinalizeMfxWriteRead(
      const Ctx& ctx, Device dev, MfxZiel ziel,
      std::function<void(MfxConfigProgress)> fortschritt) = 0;
  // A refusal is an MfxWriteStartRejected.
  virtual base::Result<uint16_t> OpenMfxWriteSession(
      const Ctx& ctx, Device dev, MfxZiel ziel,
      std::function<void(MfxConfigProgress)> fortschritt) = 0;
  virtual base::Result<void> RunMfxLogicalOps(
      const Ctx& ctx, Device dev, MfxZiel ziel, uint16_t sitzung,
      std::vector<MfxLogicalField> felder, std::function<void(MfxWriteProgress)> fortschritt) = 0;
  virtual base::Result<std::vector<MfxCVCell>> WriteMfxLogical(
      const Ctx& ctx, Device dev, MfxZiel ziel, std::vector<MfxLogicalField> felder,
      std::function<void(MfxWriteProgress)> fortschritt) = 0;
};

class MfxConfigReader {
 public:
  virtual ~MfxConfigReader() = default;
  virtual base::Result<std::vector<MfxCVCell>> ReadMfxConfig(const Ctx& ctx, Device dev,
                                                             int64_t adresse,
                                                             std::vector<int64_t> cvs) = 0;
};

class MfxConfigWriter {
 public:
  virtual ~MfxConfigWriter() = default;
  virtual base::Result<void> WriteMfxCells(const Ctx& ctx, Device dev, int64_t adresse,
                                           std::vector<MfxCVCell> zellen) = 0;
  virtual base::Result<int64_t> WriteMfxConfig(const Ctx& ctx, Device dev, int64_t adresse,
                                               MfxCVCell zelle) = 0;
};

// --- Model clock ---

class ModelClock {
 public:
  virtual ~ModelClock() = default;
  virtual base::Result<ModelClockState> ModelClockRead(const Ctx& ctx, Device dev) = 0;
};

class ModelClockWriter {
 public:
  virtual ~ModelClockWriter() = default;
  virtual base::Result<ModelClockState> ModelClockRead(const Ctx& ctx, Device dev) = 0;
  virtual base::Result<void> ModelClockSet(const Ctx& ctx, Device dev, int64_t sekunde) = 0;
  virtual base::Result<void> ModelClockSetFaktor(const Ctx& ctx, Device dev, double faktor) = 0;
};

class ModelClockNurAufWunsch {
 public:
  virtual ~ModelClockNurAufWunsch() = default;
  // The class's own name cannot be a method's in C++: the operation is NurAufWunsch.
  virtual bool NurAufWunsch() const = 0;
};

// --- Analog driving ---

class AnalogQuelle {
 public:
  virtual ~AnalogQuelle() = default;
  // The wait until the next call: 2 s after the previous read, at least 250 ms; 0 without an
  // analog line.
  virtual base::Duration AnalogAbruf(const Ctx& ctx, Device dev, int64_t aktiveNummer) = 0;
  virtual AnalogHaltErgebnis AnalogHalt(const Ctx& ctx, Device dev) = 0;
  // The last known analog state of the station.
  virtual std::optional<::talvor::sirdal::driver::AnalogStand> AnalogStand(
      const Device& dev) const = 0;
  virtual void AnalogUnterbrechungQuittieren(const Device& dev, uint64_t nummer) = 0;
};

class AnalogFreigabeSchalter {
 public:
  virtual ~AnalogFreigabeSchalter() = default;
  virtual AnalogFreigabeErgebnis AnalogFreigabe(const Ctx& ctx, Device dev, bool an) = 0;
};

}  // namespace talvor::sirdal::driver
