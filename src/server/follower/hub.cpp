#include "server/follower/hub.h"

#include <algorithm>

namespace talvor::server {

base::Chan<followerFrame> followerHub::subscribe() {
  auto q = base::Chan<followerFrame>::make(kFollowerAboPlatz);
  base::MutexLock lock(mu_);
  subs_.push_back(q);
  return q;
}

void followerHub::unsubscribe(const base::Chan<followerFrame>& q) {
  base::MutexLock lock(mu_);
  std::erase(subs_, q);
}

void followerHub::broadcast(followerFrame frame) {
  base::MutexLock lock(mu_);
  for (const base::Chan<followerFrame>& q : subs_) q.offer(frame, base::Offer::reportFull);
}

size_t followerHub::abonnenten() {
  base::MutexLock lock(mu_);
  return subs_.size();
}

json::Value::Object followerSeq::stand() const {
  auto wert = [](const std::atomic<int64_t>& z) { return json::Value(z.load()); };
  return {{"signale", wert(signale)},   {"fahrweg", wert(fahrweg)},
          {"routes", wert(routes)},     {"turnout", wert(turnout)},
          {"blocklock", wert(blocklock)}, {"booster", wert(booster)},
          {"ablauf", wert(ablauf)},     {"kurven", wert(kurven)},
          {"kommandolisten", wert(kommandolisten)}};
}

followerFrame followerFrameAus(std::string_view kind, followerGlieder members) {
  std::optional<json::Raw> k = glied(std::string(kind));
  if (!k) return nullptr;
  members["kind"] = std::move(*k);
  base::Result<std::string> innen = json::marshal(members);
  if (!innen) return nullptr;
  return std::make_shared<const std::string>("{\"follower\":" + *innen + "}");
}

}  // namespace talvor::server
