// The simulation driver of the dry run: the one driver of the registry while the layout is
// simulated. It takes every locomotive, accessory, track-power, feedback and bus-scan call,
// keeps a small memory of the last commands, hands the commands that change the layout to the
// attached virtual layout (`World`) and publishes locomotive and feedback events to its
// subscribers like a hardware driver. It never fails and talks to no network.
//
// The driver knows nothing of the server: the world is a small interface, and the world hands
// its feedback back through the driver as a `Sink`. The driver's mutex is never held while the
// world is called, so it never nests with the world's lock. Events are offered to the queues
// under it (an offer never waits), so a queue its watcher closed gets none. One watcher task per
// open subscription ends it when the subscriber's context ends.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "sirdal/driver/driver.h"

namespace talvor::sirdal::drivers::sim {

namespace drv = ::talvor::sirdal::driver;

// The driver's lock: a leaf, taken after the registry's, never together with the world's.
inline constexpr int kRangSimTreiber = 620;

// What the driver needs of the virtual layout. The interface id is always the call's Device.ID.
class World {
 public:
  virtual ~World() = default;
  virtual void Drive(const std::string& itf, drv::LocoCommand c) = 0;
  // The virtual feedback modules of the interface, ascending by address.
  virtual std::vector<drv::BusModule> Module(const std::string& itf) = 0;
  // The sensors of the interface occupied now.
  virtual std::vector<drv::FeedbackEvent> Occupancy(const std::string& itf) = 0;
  virtual void Power(const std::string& itf, bool on) = 0;
  virtual void Switch(const std::string& itf, drv::AccessoryCommand c) = 0;
};

// Where the world's feedback events go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void EmitFeedback(drv::FeedbackEvent e) = 0;
};

// The last speed command of one address.
struct LocoStand {
  int64_t Speed = 0;  // 0 after an emergency stop
  std::string Direction{};
  bool Emergency = false;
  base::Time At{};
};

class Driver final : public drv::Driver,
                     public drv::LocoController,
                     public drv::AccessoryController,
                     public drv::TrackPowerController,
                     public drv::LocoEventSource,
                     public drv::FeedbackSource,
                     public drv::BusScanner,
                     public Sink {
 public:
  explicit Driver(base::Clock& uhr = base::realClock()) : uhr_(uhr) {}
  ~Driver() override;

  // Replaces the world; null detaches.
  void Attach(std::shared_ptr<World> world) TALVOR_EXCLUDES(mu_);

  std::string ID() const override { return "sim"; }
  bool Supports(const drv::Device& dev) const override;

  base::Result<void> SetLocoFunction(const drv::Ctx& ctx, drv::Device dev,
                                     drv::FunctionCommand c) override TALVOR_EXCLUDES(mu_);
  base::Result<void> SetLocoSpeed(const drv::Ctx& ctx, drv::Device dev,
                                  drv::LocoCommand c) override TALVOR_EXCLUDES(mu_);
  base::Result<void> SetAccessory(const drv::Ctx& ctx, drv::Device dev,
                                  drv::AccessoryCommand c) override TALVOR_EXCLUDES(mu_);
  base::Result<void> SetTrackPower(const drv::Ctx& ctx, drv::Device dev, bool on) override
      TALVOR_EXCLUDES(mu_);
  base::Result<base::Chan<drv::LocoEvent>> SubscribeLocoEvents(const drv::Ctx& ctx,
                                                               drv::Device dev) override
      TALVOR_EXCLUDES(mu_);
  base::Result<std::vector<drv::FeedbackEvent>> FeedbackSnapshot(const drv::Ctx& ctx,
                                                                 drv::Device dev) override
      TALVOR_EXCLUDES(mu_);
  base::Result<drv::FeedbackAbo> SubscribeFeedback(const drv::Ctx& ctx, drv::Device dev,
                                                   bool rescan) override TALVOR_EXCLUDES(mu_);
  base::Result<std::vector<drv::BusModule>> ScanBus(const drv::Ctx& ctx, drv::Device dev,
                                                    int64_t bus) override TALVOR_EXCLUDES(mu_);
  // An event with an empty SourceID reaches every feedback subscriber.
  void EmitFeedback(drv::FeedbackEvent e) override TALVOR_EXCLUDES(mu_);

  std::optional<LocoStand> LocoStandOf(int64_t address) const TALVOR_EXCLUDES(mu_);
  std::optional<int64_t> AccessoryStateOf(int64_t address) const TALVOR_EXCLUDES(mu_);
  bool TrackPowerOf(const std::string& itf) const TALVOR_EXCLUDES(mu_);
  // Forgets the commands; subscriptions stay.
  void Reset() TALVOR_EXCLUDES(mu_);

 private:
  std::shared_ptr<World> welt() const TALVOR_EXCLUDES(mu_);
  void lokEreignis(const drv::LocoEvent& e) TALVOR_EXCLUDES(mu_);
  // Ends a subscription when its context (or the driver) ends.
  template <class T>
  void bewachen(const drv::Ctx& ctx, base::Chan<T> q);
  void abmelden(const base::Chan<drv::LocoEvent>& q) TALVOR_EXCLUDES(mu_);
  void abmelden(const base::Chan<drv::FeedbackEvent>& q) TALVOR_EXCLUDES(mu_);

  base::Clock& uhr_;
  mutable base::Mutex mu_{"simTreiber.mu", kRangSimTreiber};
  std::shared_ptr<World> world_ TALVOR_GUARDED_BY(mu_);
  std::map<int64_t, LocoStand> locos_ TALVOR_GUARDED_BY(mu_);
  std::map<int64_t, std::map<int64_t, bool>> fns_ TALVOR_GUARDED_BY(mu_);
  std::map<int64_t, int64_t> accs_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, bool> power_ TALVOR_GUARDED_BY(mu_);
  std::vector<base::Chan<drv::LocoEvent>> locoSubs_ TALVOR_GUARDED_BY(mu_);
  std::vector<std::pair<base::Chan<drv::FeedbackEvent>, std::string>> fbSubs_
      TALVOR_GUARDED_BY(mu_);
  // The watchers; declared last, so they end before the maps go.
  base::TaskGroup waechter_;
};

}  // namespace talvor::sirdal::drivers::sim
