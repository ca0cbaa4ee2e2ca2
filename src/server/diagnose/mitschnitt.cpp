/*
 * Passes each decoded frame to the ring and to the subscribers' queues. record appends and reads
 * the subscriber list under one lock, and subscribe registers and takes its snapshot under the
 * same one, so a new subscriber meets a frame in its snapshot or in its queue, not in both.
 */
#include "server/diagnose/mitschnitt.h"

#include <algorithm>
#include <iterator>

namespace talvor::server {

void protocolLog::record(int64_t nr, const dravo::FrameEvent& ev) {
  if (!liveOn()) return;
  auto f = std::make_shared<ProtocolFrame>(decodeProtocolFrame(ev));
  f->Nr = nr;
  std::shared_ptr<const aboListe> subs;
  std::vector<geteilterRahmen> alt;  // freed after the mutex
  {
    base::MutexLock lock(mu_);
    f->Seq = ++seq_;
    ring_.push_back(f);
    // The 1601st frame moves the oldest 801 out and leaves 800.
    if (ring_.size() > kMitschnittGrenze) {
      const auto schnitt = ring_.end() - static_cast<ptrdiff_t>(kMitschnittSicht);
      alt.assign(std::make_move_iterator(ring_.begin()), std::make_move_iterator(schnitt));
      ring_.erase(ring_.begin(), schnitt);
    }
    subs = subs_;
  }
  // Offering after the lock means a queue just unsubscribed can still receive a frame.
  for (const rahmenAbo& ch : *subs) (void)ch.offer(f, base::Offer::dropNewest);
}

std::vector<geteilterRahmen> protocolLog::snapshotLocked() {
  mu_.assertHeld();
  const size_t n = std::min(ring_.size(), kMitschnittSicht);
  return {ring_.end() - static_cast<ptrdiff_t>(n), ring_.end()};
}

std::vector<geteilterRahmen> protocolLog::snapshot() {
  base::MutexLock lock(mu_);
  return snapshotLocked();
}

std::pair<rahmenAbo, std::vector<geteilterRahmen>> protocolLog::subscribe() {
  auto ch = rahmenAbo::make(kMitschnittAbo);
  base::MutexLock lock(mu_);
  // Copied, not changed in place, since record may still be walking the old list.
  auto neu = std::make_shared<aboListe>(*subs_);
  neu->push_back(ch);
  subs_ = std::move(neu);
  return {ch, snapshotLocked()};
}

void protocolLog::unsubscribe(const rahmenAbo& ch) {
  base::MutexLock lock(mu_);
  auto neu = std::make_shared<aboListe>(*subs_);
  std::erase(*neu, ch);
  subs_ = std::move(neu);
}

void protocolLog::clear() {
  std::vector<geteilterRahmen> alt;  // freed after the mutex
  base::MutexLock lock(mu_);
  alt.swap(ring_);
  seq_ = 0;
}

}  // namespace talvor::server
