/*
 * Simulates a device driver whose answers, errors, delays and event streams are set by a test.
 * Nearly every device operation first goes through aufruf(), which applies blocking, recording,
 * throwing and scripted errors, and only on success does the operation read its canned data or
 * open a stream. Tests and calls share the state under mu_. Because aufruf() takes that lock
 * itself, an operation must call it before locking. Events go to the queues registered by the
 * subscriptions until streamsBeenden() closes them.
 */
#include "fakes/fake_driver.h"

#include <algorithm>
#include <stdexcept>

#include "base/format.h"
#include "base/select.h"

namespace talvor::fakes {

// Needs no lock because the product set is const after construction.
bool FakeDriver::Supports(const drv::Device& dev) const {
  return produkte_.contains(dev.ProductID);
}

bool FakeDriver::Bietet(std::type_index cap) const {
  base::MutexLock lock(mu_);
  return angeboten_.contains(cap);
}

void FakeDriver::fehlerSkripten(const std::string& op, base::Error err) {
  base::MutexLock lock(mu_);
  fehler_[op].push_back(std::move(err));
}

std::vector<std::vector<int64_t>> FakeDriver::abonnierteModule() const {
  base::MutexLock lock(mu_);
  return abonnierteModule_;
}

std::vector<FakeAufruf> FakeDriver::aufrufe() const {
  base::MutexLock lock(mu_);
  return aufrufe_;
}

void FakeDriver::moduleSetzen(std::vector<drv::BusModule> module) {
  base::MutexLock lock(mu_);
  module_ = std::move(module);
}

// Blocking an operation that is already blocked keeps the existing channel, so a single
// freigeben() still releases all its waiting calls.
void FakeDriver::sperren(const std::string& op) {
  base::MutexLock lock(mu_);
  sperren_.try_emplace(op, base::Chan<base::Unit>::make(0));
}

void FakeDriver::freigeben(const std::string& op) {
  base::MutexLock lock(mu_);
  if (auto it = sperren_.find(op); it != sperren_.end()) {
    // Nothing is ever sent on the channel; closing it wakes all waiters at once. Removing the
    // entry then lets later calls pass without waiting.
    it->second.closeOnce();
    sperren_.erase(it);
  }
}

// Counts the calls that have entered aufruf() and not yet finished their wait. A test can poll
// this to know that a call has arrived before it releases it.
int64_t FakeDriver::wartend(const std::string& op) const {
  base::MutexLock lock(mu_);
  auto it = drinnen_.find(op);
  return it == drinnen_.end() ? 0 : it->second;
}

// The peak is kept for the life of the driver and does not fall when calls leave.
int64_t FakeDriver::hoechstGleichzeitig(const std::string& op) const {
  base::MutexLock lock(mu_);
  auto it = hoechst_.find(op);
  return it == hoechst_.end() ? 0 : it->second;
}

void FakeDriver::knotenSetzen(std::vector<drv::PravikNode> knoten,
                              std::map<int64_t, std::string> namen,
                              std::vector<drv::PravikCommand> katalog) {
  base::MutexLock lock(mu_);
  knoten_ = std::move(knoten);
  knotenNamen_ = std::move(namen);
  katalog_ = std::move(katalog);
}

// The names form a set, so asking twice before the next call still causes only one throw.
void FakeDriver::werfen(const std::string& op) {
  base::MutexLock lock(mu_);
  werfen_.insert(op);
}

base::Result<std::vector<drv::PravikCommand>> FakeDriver::CommandCatalog(const drv::Ctx& ctx,
                                                                         drv::Device dev) {
  if (auto r = aufruf("CommandCatalog", dev, "", &ctx); !r) return base::fail(r.error());
  base::MutexLock lock(mu_);
  return katalog_;
}

// Copies the nodes field by field so that State stays at its default; states are reported by
// NodeStatus().
base::Result<std::vector<drv::PravikNode>> FakeDriver::NodeConfig(const drv::Ctx& ctx,
                                                                  drv::Device dev) {
  if (auto r = aufruf("NodeConfig", dev, "", &ctx); !r) return base::fail(r.error());
  base::MutexLock lock(mu_);
  std::vector<drv::PravikNode> aus;
  for (const drv::PravikNode& k : knoten_) {
    drv::PravikNode n;  // what the device's node list carries
    n.Address = k.Address, n.Output = k.Output, n.Bus = k.Bus, n.Command = k.Command;
    n.DelayMs = k.DelayMs, n.DelayRaw = k.DelayRaw;
    aus.push_back(n);
  }
  return aus;
}

// Returns all names that were set, whatever addresses are asked for. Only the number of addresses
// is recorded, so a call with three addresses has the detail "3".
base::Result<std::map<int64_t, std::string>> FakeDriver::NodeNames(const drv::Ctx& ctx,
                                                                   drv::Device dev,
                                                                   std::vector<int64_t> adressen) {
  if (auto r = aufruf("NodeNames", dev, std::to_string(adressen.size()), &ctx); !r)
    return base::fail(r.error());
  base::MutexLock lock(mu_);
  return knotenNamen_;
}

base::Result<std::vector<int64_t>> FakeDriver::NodeStatus(const drv::Ctx& ctx, drv::Device dev) {
  if (auto r = aufruf("NodeStatus", dev, "", &ctx); !r) return base::fail(r.error());
  base::MutexLock lock(mu_);
  // The index is the node address, and addresses without a node stay 0. Nodes outside 0 to 255 are
  // skipped, since they would write past the vector; if two share an address, the later one wins.
  std::vector<int64_t> aus(256, 0);
  for (const drv::PravikNode& k : knoten_)
    if (k.Address >= 0 && k.Address < 256) aus[static_cast<size_t>(k.Address)] = k.State;
  return aus;
}

// Only records the command. The stored nodes do not change, so NodeStatus() keeps reporting the
// states given to knotenSetzen().
base::Result<void> FakeDriver::SetNode(const drv::Ctx& ctx, drv::Device dev, int64_t adresse,
                                       int64_t zustand) {
  return aufruf("SetNode", dev, base::sprintf("%d %d", adresse, zustand), &ctx);
}

base::Result<void> FakeDriver::BusSet(const drv::Ctx& ctx, drv::Device dev, int64_t bus,
                                      int64_t laenge, std::vector<std::string> arten) {
  return aufruf("BusSet", dev, base::sprintf("%d %d %d", bus, laenge, arten.size()), &ctx);
}

base::Result<drv::DimmStand> FakeDriver::DimmGet(const drv::Ctx& ctx, drv::Device dev) {
  if (auto r = aufruf("DimmGet", dev, "", &ctx); !r) return base::fail(r.error());
  return drv::DimmStand{};
}

base::Result<void> FakeDriver::DimmSet(const drv::Ctx& ctx, drv::Device dev, int64_t global,
                                       std::map<int64_t, int64_t> stufen) {
  return aufruf("DimmSet", dev, base::sprintf("%d %d", global, stufen.size()), &ctx);
}

base::Result<void> FakeDriver::SetNodeConfig(const drv::Ctx& ctx, drv::Device dev, int64_t ausgang,
                                             int64_t kommando, int64_t delayRaw, int64_t adresse) {
  return aufruf("SetNodeConfig", dev,
                base::sprintf("%d %d %d %d", ausgang, kommando, delayRaw, adresse), &ctx);
}

base::Result<void> FakeDriver::SetNodeName(const drv::Ctx& ctx, drv::Device dev, int64_t adresse,
                                           std::string name) {
  return aufruf("SetNodeName", dev, base::sprintf("%d %s", adresse, name), &ctx);
}

base::Result<void> FakeDriver::SetOperatorName(const drv::Ctx& ctx, drv::Device dev, int64_t bus,
                                               int64_t modul, std::string name) {
  return aufruf("SetOperatorName", dev, base::sprintf("%d %d %s", bus, modul, name), &ctx);
}

base::Result<std::vector<int64_t>> FakeDriver::OutputLevels(const drv::Ctx& ctx, drv::Device dev,
                                                            int64_t erster, int64_t anzahl) {
  if (auto r = aufruf("OutputLevels", dev, base::sprintf("%d %d", erster, anzahl), &ctx); !r)
    return base::fail(r.error());
  // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
  // size.
  return std::vector<int64_t>(static_cast<size_t>(std::max<int64_t>(anzahl, 0)), 0);
}

// Runs in three stages: count the call in under the lock, wait without the lock if the operation
// is blocked, then lock again to record the call and choose its outcome. A throw comes before the
// context's error, and that before a scripted error. An outcome that is passed over stays queued
// for a later call.
base::Result<void> FakeDriver::aufruf(const std::string& op, const drv::Device& dev,
                                      std::string detail, const drv::Ctx* ctx) {
  // Holds its own handle to the channel, because freigeben() erases the map entry while calls may
  // still be waiting on it.
  std::optional<base::Chan<base::Unit>> sperre;
  {
    base::MutexLock lock(mu_);
    // Counting before the wait makes overlap visible: if two calls are blocked together, the
    // second raises the peak to 2.
    const int64_t n = ++drinnen_[op];
    hoechst_[op] = std::max(hoechst_[op], n);
    if (auto it = sperren_.find(op); it != sperren_.end()) sperre = it->second;
  }
  std::optional<base::Error> ende;
  if (sperre) {
    const base::Chan<base::Unit> fertig = ctx ? ctx->done() : base::Chan<base::Unit>();
    // The wait must happen without mu_, or freigeben() could never get the lock to end it. After
    // ten seconds the call simply goes on as if released, so a forgotten release does not hang the
    // test.
    base::select(base::recvCase(*sperre), base::recvCase(fertig, [&] { ende = ctx->err(); }),
                 base::timeoutCase(base::realClock(), std::chrono::seconds(10), [] {}));
  }
  // Builds the key for errors tied to the first argument: "SetLocoSpeed" with detail "3 10
  // forward" gives "SetLocoSpeed 3". A detail without a space is used whole. This must come before
  // detail is moved into the record below.
  const std::string fuerAdresse = op + " " + detail.substr(0, detail.find(' '));
  base::MutexLock lock(mu_);
  --drinnen_[op];
  // A blocked call is recorded only once its wait is over, so until then it shows in wartend() but
  // not in aufrufe().
  aufrufe_.push_back({op, dev.ID, std::move(detail), uhr_.now()});
  // Erasing makes the throw happen once. By now the call has been counted out and recorded, so the
  // exception leaves the counters correct.
  if (werfen_.erase(op)) throw std::runtime_error(op + " ist abgestürzt");
  if (ende) return base::fail(*ende);
  // A failure scripted for the call's first argument comes before one for every call.
  for (const std::string& schluessel : {fuerAdresse, op}) {
    auto it = fehler_.find(schluessel);
    // An exhausted list stays in the map as an empty entry, which counts as no error.
    if (it == fehler_.end() || it->second.empty()) continue;
    base::Error e = it->second.front();
    // Errors are used up in the order they were scripted, one per call. A hit on the specific key
    // leaves the general list untouched.
    it->second.erase(it->second.begin());
    return base::fail(std::move(e));
  }
  return {};
}

// Goes to each open loco stream, whichever host it was opened for.
void FakeDriver::locoEreignis(drv::LocoEvent e) {
  base::MutexLock lock(mu_);
  for (auto& [_, c] : lokStroeme_) c.offer(e, base::Offer::dropNewest);
}

void FakeDriver::feedbackEreignis(drv::FeedbackEvent e) {
  base::MutexLock lock(mu_);
  // Keeps the newest event per channel under a key such as "s1/m2/5", even when no stream is open,
  // so FeedbackSnapshot() can report it later.
  stand_[e.SourceID + "/" + e.ModuleID + "/" + std::to_string(e.Channel)] = e;
  for (auto& [_, c] : melderStroeme_) c.offer(e, base::Offer::dropNewest);
}

// Builds an end record for a stream that starts and ends at the same moment, then hands it to the
// other overload, which takes the lock.
void FakeDriver::streamsBeenden(std::string_view weg, const base::Error* grund) {
  const base::Time jetzt = uhr_.now();
  streamsBeenden(drv::StreamLauf(jetzt).Abschluss(weg, grund, jetzt));
}

void FakeDriver::streamsBeenden(const drv::StreamEnde& ende) {
  base::MutexLock lock(mu_);
  auto beenden = [&](auto& stroeme) {
    for (auto& [host, c] : stroeme) {
      // The end is stored before the queue closes, so a reader that notices the close finds it
      // through LetztesStreamEnde(). Hosts without an open stream get no record.
      enden_[host] = ende;
      c.close();
    }
    // Forgetting the closed queues keeps later events from being offered to them and a second call
    // from closing them again.
    stroeme.clear();
  };
  beenden(lokStroeme_);
  beenden(melderStroeme_);
}

// Passes no context on, so a blocked call ends only by release or the time limit, not by the
// caller's cancellation.
base::Result<void> FakeDriver::SetLocoFunction(const drv::Ctx&, drv::Device dev,
                                               drv::FunctionCommand c) {
  return aufruf("SetLocoFunction", dev,
                base::sprintf("%d F%d %t", c.Address, c.Function, c.Active));
}

base::Result<void> FakeDriver::SetLocoSpeed(const drv::Ctx& ctx, drv::Device dev,
                                            drv::LocoCommand c) {
  return aufruf("SetLocoSpeed", dev, base::sprintf("%d %d %s", c.Address, c.Speed, c.Direction),
                &ctx);
}

base::Result<void> FakeDriver::SetAccessory(const drv::Ctx&, drv::Device dev,
                                            drv::AccessoryCommand c) {
  return aufruf("SetAccessory", dev, base::sprintf("%d %d %t", c.Address, c.State, c.Active));
}

base::Result<void> FakeDriver::SetTrackPower(const drv::Ctx&, drv::Device dev, bool on) {
  return aufruf("SetTrackPower", dev, on ? "an" : "aus");
}

base::Result<base::Chan<drv::LocoEvent>> FakeDriver::SubscribeLocoEvents(const drv::Ctx&,
                                                                         drv::Device dev) {
  if (auto r = aufruf("SubscribeLocoEvents", dev, ""); !r) return base::fail(r.error());
  auto c = base::Chan<drv::LocoEvent>::make(drv::kLocoEventsKapKlein);
  base::MutexLock lock(mu_);
  // The driver keeps one handle and the caller gets the other, so events offered here arrive
  // there. A failed call registers nothing, and events fed before this point are not delivered.
  lokStroeme_.emplace_back(dev.Host, c);
  return c;
}

// Returns the newest event of each channel for all sources, without filtering by device. The order
// follows the text keys, so channel 10 comes before channel 2 of the same module.
base::Result<std::vector<drv::FeedbackEvent>> FakeDriver::FeedbackSnapshot(const drv::Ctx&,
                                                                           drv::Device dev) {
  if (auto r = aufruf("FeedbackSnapshot", dev, ""); !r) return base::fail(r.error());
  std::vector<drv::FeedbackEvent> aus;
  base::MutexLock lock(mu_);
  for (const auto& [_, e] : stand_) aus.push_back(e);
  return aus;
}

base::Result<drv::FeedbackAbo> FakeDriver::SubscribeFeedback(const drv::Ctx&, drv::Device dev,
                                                             bool rescan) {
  if (auto r = aufruf("SubscribeFeedback", dev, rescan ? "rescan" : ""); !r)
    return base::fail(r.error());
  auto c = base::Chan<drv::FeedbackEvent>::make(drv::kFeedbackKapKlein);
  base::MutexLock lock(mu_);
  // Recorded only when the subscription succeeds, so failed attempts do not appear in
  // abonnierteModule().
  abonnierteModule_.push_back(dev.FeedbackModules);
  melderStroeme_.emplace_back(dev.Host, c);
  // The module list is a snapshot taken under the same lock that registers the stream; a later
  // moduleSetzen() affects only later subscriptions and scans.
  return drv::FeedbackAbo{c, module_};
}

base::Result<std::vector<drv::BusModule>> FakeDriver::ScanBus(const drv::Ctx&, drv::Device dev,
                                                              int64_t bus) {
  if (auto r = aufruf("ScanBus", dev, std::to_string(bus)); !r) return base::fail(r.error());
  std::vector<drv::BusModule> aus;
  base::MutexLock lock(mu_);
  for (const drv::BusModule& m : module_)
    if (m.Bus == bus) aus.push_back(m);
  return aus;
}

// The module comes first in the detail, so an error can be scripted for one module alone.
base::Result<void> FakeDriver::SetModuleName(const drv::Ctx&, drv::Device dev,
                                             const std::string& modul, const std::string& name) {
  return aufruf("SetModuleName", dev, modul + " " + name);
}

base::Result<void> FakeDriver::SetChannelName(const drv::Ctx&, drv::Device dev,
                                              const std::string& modul, int64_t kanal,
                                              const std::string& name) {
  return aufruf("SetChannelName", dev, modul + " " + std::to_string(kanal) + " " + name);
}

base::Result<void> FakeDriver::AssignAddress(const drv::Ctx&, drv::Device dev, int64_t adresse) {
  return aufruf("AssignAddress", dev, std::to_string(adresse));
}

// Looked up by host, not by device id. The last end remains available after a new subscription,
// until another end for that host replaces it.
std::optional<drv::StreamEnde> FakeDriver::LetztesStreamEnde(const drv::Device& dev) const {
  base::MutexLock lock(mu_);
  auto it = enden_.find(dev.Host);
  if (it == enden_.end()) return std::nullopt;
  return it->second;
}

}  // namespace talvor::fakes
