// An in-process driver for tests: its id, the device types it accepts and the capabilities it
// offers are set by the test. It records every call, answers with the errors a test scripted
// for an operation, and delivers the events a test feeds it on the queues it handed out.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "sirdal/driver/driver.h"
#include "sirdal/driver/pravik.h"

namespace talvor::fakes {

namespace drv = sirdal::driver;

// One recorded call: the operation's name and the device's id.
struct FakeAufruf {
  std::string op{};
  std::string device{};
  std::string detail{};  // the command's main values, e.g. "3 10 forward"
  base::Time zeit{};     // when the call came, on the driver's clock
};

class FakeDriver final : public drv::Driver,
                         public drv::LocoController,
                         public drv::AccessoryController,
                         public drv::TrackPowerController,
                         public drv::LocoEventSource,
                         public drv::FeedbackSource,
                         public drv::BusScanner,
                         public drv::StreamEndeQuelle,
                         public drv::MelderInventarNutzer,
                         public drv::pravikSwitcher,
                         public drv::pravikWriter,
                         public drv::pravikLiveReader,
                         public drv::ModuleNamer,
                         public drv::ChannelNamer,
                         public drv::AddressAssigner {
 public:
  // `uhr` stamps the stream ends (a test's simulated clock, or the real one).
  FakeDriver(std::string id, std::set<int64_t> produkte, base::Clock& uhr = base::realClock())
      : id_(std::move(id)), produkte_(std::move(produkte)), uhr_(uhr) {}

  // Capabilities: none offered until the test names them.
  template <class Cap>
  FakeDriver& biete() {
    base::MutexLock lock(mu_);
    angeboten_.insert(std::type_index(typeid(Cap)));
    return *this;
  }
  // The next calls of `op` fail with `err` (each scripted error answers one call). `op` with
  // the first argument ("SetLocoSpeed 4": address 4) fails only those calls.
  void fehlerSkripten(const std::string& op, base::Error err);
  // Delivers events on the open streams (dropped when a queue is full, as a driver would).
  void locoEreignis(drv::LocoEvent e);
  void feedbackEreignis(drv::FeedbackEvent e);
  // Ends the open streams as the device would: the stream end is recorded, the queues closed.
  void streamsBeenden(std::string_view weg, const base::Error* grund);
  // The same with the whole end record the driver reports.
  void streamsBeenden(const drv::StreamEnde& ende);
  void moduleSetzen(std::vector<drv::BusModule> module);
  // The node device's answers: its nodes (states included), names and command catalogue.
  void knotenSetzen(std::vector<drv::PravikNode> knoten, std::map<int64_t, std::string> namen,
                    std::vector<drv::PravikCommand> katalog) TALVOR_EXCLUDES(mu_);
  // The next call of `op` throws, as a driver's fault would.
  void werfen(const std::string& op) TALVOR_EXCLUDES(mu_);
  std::vector<FakeAufruf> aufrufe() const;
  // The bound modules each feedback subscription was given, in order.
  std::vector<std::vector<int64_t>> abonnierteModule() const;
  // Calls of `op` wait (at most 10 s) until the test releases them, or, for the speed command,
  // until its context ends (answered with the context's error); meanwhile the number of calls
  // inside the driver at once is counted.
  void sperren(const std::string& op) TALVOR_EXCLUDES(mu_);
  void freigeben(const std::string& op) TALVOR_EXCLUDES(mu_);
  int64_t wartend(const std::string& op) const TALVOR_EXCLUDES(mu_);
  int64_t hoechstGleichzeitig(const std::string& op) const TALVOR_EXCLUDES(mu_);

  // Driver
  std::string ID() const override { return id_; }
  bool Supports(const drv::Device& dev) const override;
  bool Bietet(std::type_index cap) const override;

  base::Result<void> SetLocoFunction(const drv::Ctx& ctx, drv::Device dev,
                                     drv::FunctionCommand c) override;
  base::Result<void> SetLocoSpeed(const drv::Ctx& ctx, drv::Device dev,
                                  drv::LocoCommand c) override;
  base::Result<void> SetAccessory(const drv::Ctx& ctx, drv::Device dev,
                                  drv::AccessoryCommand c) override;
  base::Result<void> SetTrackPower(const drv::Ctx& ctx, drv::Device dev, bool on) override;
  base::Result<base::Chan<drv::LocoEvent>> SubscribeLocoEvents(const drv::Ctx& ctx,
                                                               drv::Device dev) override;
  base::Result<std::vector<drv::FeedbackEvent>> FeedbackSnapshot(const drv::Ctx& ctx,
                                                                 drv::Device dev) override;
  base::Result<drv::FeedbackAbo> SubscribeFeedback(const drv::Ctx& ctx, drv::Device dev,
                                                   bool rescan) override;
  base::Result<std::vector<drv::BusModule>> ScanBus(const drv::Ctx& ctx, drv::Device dev,
                                                    int64_t bus) override;
  std::optional<drv::StreamEnde> LetztesStreamEnde(const drv::Device& dev) const override;
  // The node device (pravikSwitcher, pravikWriter, pravikLiveReader).
  base::Result<std::vector<drv::PravikCommand>> CommandCatalog(const drv::Ctx& ctx,
                                                               drv::Device dev) override;
  base::Result<std::vector<drv::PravikNode>> NodeConfig(const drv::Ctx& ctx,
                                                        drv::Device dev) override;
  base::Result<std::map<int64_t, std::string>> NodeNames(const drv::Ctx& ctx, drv::Device dev,
                                                         std::vector<int64_t> adressen) override;
  base::Result<std::vector<int64_t>> NodeStatus(const drv::Ctx& ctx, drv::Device dev) override;
  base::Result<void> SetNode(const drv::Ctx& ctx, drv::Device dev, int64_t adresse,
                             int64_t zustand) override;
  base::Result<void> BusSet(const drv::Ctx& ctx, drv::Device dev, int64_t bus, int64_t laenge,
                            std::vector<std::string> arten) override;
  base::Result<drv::DimmStand> DimmGet(const drv::Ctx& ctx, drv::Device dev) override;
  base::Result<void> DimmSet(const drv::Ctx& ctx, drv::Device dev, int64_t global,
                             std::map<int64_t, int64_t> stufen) override;
  base::Result<void> SetNodeConfig(const drv::Ctx& ctx, drv::Device dev, int64_t ausgang,
                                   int64_t kommando, int64_t delayRaw, int64_t adresse) override;
  base::Result<void> SetNodeName(const drv::Ctx& ctx, drv::Device dev, int64_t adresse,
                                 std::string name) override;
  base::Result<void> SetOperatorName(const drv::Ctx& ctx, drv::Device dev, int64_t bus,
                                     int64_t modul, std::string name) override;
  base::Result<std::vector<int64_t>> OutputLevels(const drv::Ctx& ctx, drv::Device dev,
                                                  int64_t erster, int64_t anzahl) override;
  base::Result<void> SetModuleName(const drv::Ctx& ctx, drv::Device dev, const std::string& modul,
                                   const std::string& name) override;
  base::Result<void> SetChannelName(const drv::Ctx& ctx, drv::Device dev, const std::string& modul,
                                    int64_t kanal, const std::string& name) override;
  base::Result<void> AssignAddress(const drv::Ctx& ctx, drv::Device dev, int64_t adresse) override;
  // Builds its inventory from the bound modules (when offered).
  bool NutztMelderInventar(const drv::Device&) const override { return true; }

 private:
  // Records the call and answers its scripted error, if any.
  base::Result<void> aufruf(const std::string& op, const drv::Device& dev, std::string detail,
                            const drv::Ctx* ctx = nullptr) TALVOR_EXCLUDES(mu_);

  const std::string id_;
  const std::set<int64_t> produkte_;
  base::Clock& uhr_;
  mutable base::Mutex mu_{"fakeDriver.mu", 600};
  std::set<std::type_index> angeboten_ TALVOR_GUARDED_BY(mu_);
  std::vector<FakeAufruf> aufrufe_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::vector<base::Error>> fehler_ TALVOR_GUARDED_BY(mu_);
  std::vector<std::pair<std::string, base::Chan<drv::LocoEvent>>> lokStroeme_
      TALVOR_GUARDED_BY(mu_);
  std::vector<std::pair<std::string, base::Chan<drv::FeedbackEvent>>> melderStroeme_
      TALVOR_GUARDED_BY(mu_);
  std::map<std::string, drv::StreamEnde> enden_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, drv::FeedbackEvent> stand_ TALVOR_GUARDED_BY(mu_);
  std::vector<drv::BusModule> module_ TALVOR_GUARDED_BY(mu_);
  std::vector<std::vector<int64_t>> abonnierteModule_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, base::Chan<base::Unit>> sperren_ TALVOR_GUARDED_BY(mu_);
  std::vector<drv::PravikNode> knoten_ TALVOR_GUARDED_BY(mu_);
  std::map<int64_t, std::string> knotenNamen_ TALVOR_GUARDED_BY(mu_);
  std::vector<drv::PravikCommand> katalog_ TALVOR_GUARDED_BY(mu_);
  std::set<std::string> werfen_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, int64_t> drinnen_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, int64_t> hoechst_ TALVOR_GUARDED_BY(mu_);
};

}  // namespace talvor::fakes
