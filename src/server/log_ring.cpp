/*
 * Holds log lines in a deque behind one mutex; an append and the cut at the front happen in the
 * same locked step, so no copy ever holds more than kZeilen.
 */
#include "server/log_ring.h"

#include "server/sperren.h"

namespace talvor::server {

LogRing::LogRing() : mu_("logsMu", kRangLogRing) {}

void LogRing::anhaengen(std::string zeile) {
  base::MutexLock lock(mu_);
  zeilen_.push_back(std::move(zeile));
  while (zeilen_.size() > kZeilen) zeilen_.pop_front();
}

std::vector<std::string> LogRing::zeilen() const {
  base::MutexLock lock(mu_);
  return {zeilen_.begin(), zeilen_.end()};
}

std::string logZeile(base::Time lokal, std::string_view nachricht) {
  std::string zeile;
  // The 8 is the length of "hh:mm:ss".
  zeile.reserve(8 + std::string_view(" · ").size() + nachricht.size());
  zeile += base::formatClock(lokal);
  zeile += " · ";
  zeile += nachricht;
  return zeile;
}

}  // namespace talvor::server
