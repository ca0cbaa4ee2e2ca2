/*
 * Plays the part of a command station in memory. A command is noted under the lock, passed on to
 * the attached world after the lock is released, and, for locomotives, published as an event.
 * Feedback runs the other way: the world calls EmitFeedback, which spreads the event over the
 * subscribers' queues. Each subscription is a queue in a list plus a watcher task that removes and
 * closes it. Without a world the commands still succeed and the module lists are empty.
 */
#include "sirdal/drivers/sim/sim.h"

#include <algorithm>
#include <charconv>

#include "base/select.h"
#include "base/strings.h"
#include "base/text_trim.h"

namespace talvor::sirdal::drivers::sim {

namespace {

// The module number of an event; none when its ModuleID is no decimal number.
std::optional<int64_t> modulNummer(const std::string& id) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  // The whole text must be the number: "12" gives 12, while "12a", " 12" and an empty id give
  // none.
  if (ec != std::errc() || p != id.data() + id.size()) return std::nullopt;
  return n;
}

}  // namespace

// Stops the watchers while the lock and the subscriber lists they use in abmelden still exist.
Driver::~Driver() { waechter_.stop(); }

void Driver::Attach(std::shared_ptr<World> world) {
  base::MutexLock lock(mu_);
  world_ = std::move(world);
}

// Returns a shared copy, so the caller can use the world without the lock and it stays alive even
// if Attach replaces it meanwhile.
std::shared_ptr<World> Driver::welt() const {
  base::MutexLock lock(mu_);
  return world_;
}

bool Driver::Supports(const drv::Device& dev) const {
  return base::equalFoldASCII(base::trimSpace(dev.Transport), "sim") ||
         dev.ProductID == drv::kProduktSim;
}

// Queues are offered to under the lock: an offer never waits, and the watcher closes a queue
// under the same lock, so no event can reach a queue that was just closed.
void Driver::lokEreignis(const drv::LocoEvent& e) {
  base::MutexLock lock(mu_);
  for (base::Chan<drv::LocoEvent>& q : locoSubs_) q.offer(e, base::Offer::dropNewest);
}

base::Result<void> Driver::SetLocoSpeed(const drv::Ctx&, drv::Device dev, drv::LocoCommand c) {
  const base::Time jetzt = uhr_.now();
  std::shared_ptr<World> w;
  {
    base::MutexLock lock(mu_);
    // Changes the command itself, so the memory, the world and the event all agree: an emergency
    // stop sent with speed 80 is seen as 0 everywhere.
    if (c.Emergency) c.Speed = 0;
    locos_[c.Address] = LocoStand{c.Speed, c.Direction, c.Emergency, jetzt};
    w = world_;
  }
  if (w) w->Drive(dev.ID, c);
  drv::LocoEvent e;
  e.Kind = "speed";
  e.Address = c.Address;
  e.Protocol = c.Protocol;
  e.Speed = c.Speed;
  e.Direction = c.Direction;
  e.Emergency = c.Emergency;
  e.At = jetzt;
  // Takes mu_ itself, so it must stay outside the block above.
  lokEreignis(e);
  return {};
}

base::Result<void> Driver::SetLocoFunction(const drv::Ctx&, drv::Device, drv::FunctionCommand c) {
  const base::Time jetzt = uhr_.now();
  {
    base::MutexLock lock(mu_);
    // Both map levels are created on first use. Functions are remembered and published but not
    // passed to the world.
    fns_[c.Address][c.Function] = c.Active;
  }
  drv::LocoEvent e;
  e.Kind = "function";
  e.Address = c.Address;
  e.Protocol = c.Protocol;
  e.Function = c.Function;
  e.FunctionOn = c.Active;
  e.At = jetzt;
  lokEreignis(e);
  return {};
}

base::Result<void> Driver::SetAccessory(const drv::Ctx&, drv::Device dev, drv::AccessoryCommand c) {
  // An off command changes nothing on the simulated wire.
  if (!c.Active && !c.Extended) return {};
  // An extended command gets here even when Active is false, as its State alone carries the
  // setting.
  std::shared_ptr<World> w;
  {
    base::MutexLock lock(mu_);
    accs_[c.Address] = c.State;
    w = world_;
  }
  if (w) w->Switch(dev.ID, c);
  return {};
}

base::Result<void> Driver::SetTrackPower(const drv::Ctx&, drv::Device dev, bool on) {
  std::shared_ptr<World> w;
  {
    base::MutexLock lock(mu_);
    power_[dev.ID] = on;
    w = world_;
  }
  if (w) w->Power(dev.ID, on);
  return {};
}

template <class T>
void Driver::bewachen(const drv::Ctx& ctx, base::Chan<T> q) {
  // The task holds its own copies of the context and the queue. The type of the queue selects the
  // abmelden overload, and with it the list to clean.
  waechter_.go([this, ctx, q](base::Context gruppe) {
    base::select(base::recvCase(ctx.done()), base::recvCase(gruppe.done()));
    abmelden(q);
  });
}

void Driver::abmelden(const base::Chan<drv::LocoEvent>& q) {
  base::MutexLock lock(mu_);
  // Removing and closing happen in one locked step, which is what lokEreignis and EmitFeedback
  // rely on.
  std::erase(locoSubs_, q);
  q.closeOnce();
}

void Driver::abmelden(const base::Chan<drv::FeedbackEvent>& q) {
  base::MutexLock lock(mu_);
  std::erase_if(fbSubs_, [&](const auto& p) { return p.first == q; });
  q.closeOnce();
}

base::Result<base::Chan<drv::LocoEvent>> Driver::SubscribeLocoEvents(const drv::Ctx& ctx,
                                                                     drv::Device) {
  auto q = base::Chan<drv::LocoEvent>::make(drv::kLocoEventsKapKlein);
  {
    base::MutexLock lock(mu_);
    // Listed before the watcher starts: with a context that has already ended the watcher acts at
    // once, and it must find the queue to remove it.
    locoSubs_.push_back(q);
  }
  bewachen(ctx, q);
  return q;
}

base::Result<drv::FeedbackAbo> Driver::SubscribeFeedback(const drv::Ctx& ctx, drv::Device dev,
                                                         bool) {
  auto q = base::Chan<drv::FeedbackEvent>::make(drv::kFeedbackKapKlein);
  {
    base::MutexLock lock(mu_);
    // Registered before the occupancy is read, so a change in between is not missed; it may arrive
    // twice instead. The device id beside the queue is what EmitFeedback filters by.
    fbSubs_.emplace_back(q, dev.ID);
  }
  std::shared_ptr<World> w = welt();
  std::vector<drv::BusModule> module;
  if (w) {
    // Beyond the queue's room the events are lost; the world's next repeat brings them.
    for (drv::FeedbackEvent& e : w->Occupancy(dev.ID)) q.offer(std::move(e), base::Offer::dropNewest);
    module = w->Module(dev.ID);
  }
  // The watcher starts last because the offers above are made without the lock; until now nobody
  // can close the queue under them.
  bewachen(ctx, q);
  return drv::FeedbackAbo{q, std::move(module)};
}

base::Result<std::vector<drv::FeedbackEvent>> Driver::FeedbackSnapshot(const drv::Ctx&,
                                                                       drv::Device dev) {
  const base::Time jetzt = uhr_.now();
  std::shared_ptr<World> w = welt();
  std::vector<drv::FeedbackEvent> aus;
  if (!w) return aus;
  // Occupied sensors by module number and channel. Events without a numeric module id are left
  // out, and of duplicates the first one stays.
  std::map<std::pair<int64_t, int64_t>, drv::FeedbackEvent> belegt;
  for (drv::FeedbackEvent& e : w->Occupancy(dev.ID))
    if (std::optional<int64_t> m = modulNummer(e.ModuleID))
      belegt.emplace(std::pair{*m, e.Channel}, std::move(e));
  // The module list decides what is returned. A module at address 3 with 8 channels, of which 5 is
  // occupied, gives eight events: the world's own for channel 5 and seven free ones. Occupancy
  // outside the listed channels does not appear.
  for (const drv::BusModule& m : w->Module(dev.ID)) {
    for (int64_t k = 1; k <= m.Channels; ++k) {
      if (auto it = belegt.find({m.Address, k}); it != belegt.end()) {
        aus.push_back(it->second);
        continue;
      }
      drv::FeedbackEvent frei;
      frei.SourceID = dev.ID;
      frei.ModuleID = m.ID;
      frei.Channel = k;
      frei.At = jetzt;
      aus.push_back(std::move(frei));
    }
  }
  return aus;
}

base::Result<std::vector<drv::BusModule>> Driver::ScanBus(const drv::Ctx&, drv::Device dev,
                                                          int64_t) {
  // The bus number is ignored; the modules of the whole interface are returned.
  std::shared_ptr<World> w = welt();
  if (!w) return std::vector<drv::BusModule>{};
  return w->Module(dev.ID);
}

void Driver::EmitFeedback(drv::FeedbackEvent e) {
  base::MutexLock lock(mu_);
  // A full queue loses the new event, so one slow subscriber holds up neither the world nor the
  // others.
  for (auto& [q, itf] : fbSubs_)
    if (e.SourceID.empty() || itf == e.SourceID) q.offer(e, base::Offer::dropNewest);
}

std::optional<LocoStand> Driver::LocoStandOf(int64_t address) const {
  base::MutexLock lock(mu_);
  auto it = locos_.find(address);
  // None means that no speed command came for this address since the start or the last Reset,
  // which is not the same as speed 0.
  if (it == locos_.end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> Driver::AccessoryStateOf(int64_t address) const {
  base::MutexLock lock(mu_);
  auto it = accs_.find(address);
  if (it == accs_.end()) return std::nullopt;
  return it->second;
}

bool Driver::TrackPowerOf(const std::string& itf) const {
  base::MutexLock lock(mu_);
  auto it = power_.find(itf);
  // An interface that was never switched counts as off.
  return it != power_.end() && it->second;
}

void Driver::Reset() {
  // The world stays attached and is not told, so its layout keeps its state.
  base::MutexLock lock(mu_);
  locos_.clear();
  fns_.clear();
  accs_.clear();
  power_.clear();
}

}  // namespace talvor::sirdal::drivers::sim
