// The routes push of the follower feed, the routes state the hello repeats, and
// GET /api/follower/routes.
#include <string_view>

#include "base/select.h"
#include "server/antwort.h"
#include "server/follower/follower.h"

namespace talvor::server {

void Follower::followerBroadcastRoutes(json::Value::Object payload) {
  payload["kind"] = "routes";
  // Encoded once: the stored state and the frame share the bytes; a failure keeps the older
  // state and sends nothing.
  base::Result<std::string> text = json::marshal(json::Value(std::move(payload)));
  if (!text) return;
  followerBroadcastRoutesText(std::move(*text));
}

void Follower::followerBroadcastRoutesText(std::string text) {
  // Made at its full length: joined piece by piece, the closing brace would move it once more.
  constexpr std::string_view kVor = "{\"follower\":";
  std::string rahmen;
  rahmen.reserve(kVor.size() + text.size() + 1);
  rahmen.append(kVor).append(text).push_back('}');
  auto frame = std::make_shared<const std::string>(std::move(rahmen));
  {
    base::MutexLock lock(s_.mu);
    routesStand_ = std::move(text);
  }
  hub_.broadcast(std::move(frame));
}

std::optional<json::Value::Object> Follower::routesStandLesen() {
  std::string text;
  {
    base::ReadOnlyLock lock(s_.mu);
    text = routesStand_;
  }
  if (text.empty()) return std::nullopt;
  json::Value v;
  if (!json::unmarshal(text, v) || !v.isObject()) return std::nullopt;
  return std::move(v.asObject());
}

void Follower::handleFollowerRoutes(http::ResponseWriter& w, http::Request&) {
  auto antwort = base::Chan<json::Value>::make(1);
  follower::followerInput m;
  m.routes = antwort;
  std::optional<json::Value> payload;
  if (postenFrist(std::move(m)))
    base::select(
        base::recvCase(antwort, [&](std::optional<json::Value> v) { payload = std::move(v); }),
        base::timeoutCase(s_.clock(), kFollowerAntwortFrist));
  if (!payload || !payload->isObject())
    return textAntwort(w, 503, "Follower-Engine antwortet nicht");
  std::map<std::string, follower::VorlaufInfo> vorlauf;
  {
    base::MutexLock lock(s_.mu);
    vorlauf = vorlaufSnapshotLocked();
  }
  if (!vorlauf.empty()) {
    json::Value v;
    base::Result<std::string> text =
        json::marshal(json::Map<std::string, follower::VorlaufInfo>(std::move(vorlauf)));
    if (text && json::unmarshal(*text, v)) payload->asObject()["vorlauf"] = std::move(v);
  }
  writeJSON(w, *payload);
}

}  // namespace talvor::server
