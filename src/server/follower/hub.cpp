/*
 * Distributes follower frames to subscribers and builds their JSON text. followerFrameAus writes a
 * frame once as shared immutable text, and broadcast offers that same frame to each subscribed
 * queue. The subscriber list is guarded by mu_, while the change counters are atomics read without
 * it.
 */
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
  // A queue that is not in the list is ignored, so unsubscribing twice does no harm.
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

// Each counter is loaded on its own, so the result is not a snapshot of one single moment.
json::Value::Object followerSeq::stand() const {
  auto wert = [](const std::atomic<int64_t>& z) { return json::Value(z.load()); };
  return {{"signale", wert(signale)},
          {"fahrweg", wert(fahrweg)},
          {"routes", wert(routes)},
          {"turnout", wert(turnout)},
          {"blocklock", wert(blocklock)},
          {"booster", wert(booster)},
          {"ablauf", wert(ablauf)},
          {"kurven", wert(kurven)},
          {"kommandolisten", wert(kommandolisten)}};
}

// Returns null if the kind or a member name cannot be encoded. An existing "kind" member is
// overwritten.
followerFrame followerFrameAus(std::string_view kind, followerGlieder members) {
  std::optional<json::Raw> k = glied(std::string(kind));
  if (!k) return nullptr;
  members["kind"] = std::move(*k);
  // The members come from glied, compact already: joined as they are, not parsed again. Reserved
  // for the names as they are written unescaped, so the text is allocated once.
  size_t laenge = 16;
  // The 4 covers two quotes, colon and comma; the 16 covers the 15 characters of the frame around
  // the members.
  for (const auto& [name, wert] : members) laenge += name.size() + wert.text().size() + 4;
  std::string text;
  text.reserve(laenge);
  text = "{\"follower\":{";
  for (const auto& [name, wert] : members) {
    std::optional<json::Raw> n = glied(name);
    if (!n) return nullptr;
    // A complete JSON value cannot end in an opening brace, so the comma is left out only before
    // the first member.
    if (text.back() != '{') text += ',';
    text.append(n->text()).append(":").append(wert.text());
  }
  text += "}}";
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace talvor::server
