#pragma once
// The held connections of a driver, one per station host, and the last end of each host's
// stream. A handle is looked up for every request, so the lock is held only for the map.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "sirdal/driver/records.h"

namespace talvor::sirdal::driver {

template <class Handle>
class GehalteneVerbindungen {
 public:
  GehalteneVerbindungen(const char* name, int rang) : mu_(name, rang) {}

  void anmelden(const std::string& host, std::shared_ptr<Handle> h) TALVOR_EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    held_[host] = std::move(h);
  }
  // Only the handle that is registered goes: a newer stream of the same host stays.
  void abmelden(const std::string& host, const std::shared_ptr<Handle>& h) TALVOR_EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    auto it = held_.find(host);
    if (it != held_.end() && it->second == h) held_.erase(it);
  }
  std::shared_ptr<Handle> fuer(const std::string& host) const TALVOR_EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    auto it = held_.find(host);
    return it == held_.end() ? nullptr : it->second;
  }
  void endeMerken(const std::string& host, const StreamEnde& e) TALVOR_EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    enden_[host] = e;
  }
  std::optional<StreamEnde> letztesEnde(const std::string& host) const TALVOR_EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    auto it = enden_.find(host);
    if (it == enden_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable base::Mutex mu_;
  std::map<std::string, std::shared_ptr<Handle>> held_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, StreamEnde> enden_ TALVOR_GUARDED_BY(mu_);
};

}  // namespace talvor::sirdal::driver
