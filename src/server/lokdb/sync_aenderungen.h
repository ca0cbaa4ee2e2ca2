// The database's change feed and the remote view a sync pass reads from it: per database
// vehicle and key the time of its latest change on the portal, on the local clock, and the
// deletions. The request goes through the portal client with the caller's context and takes no
// lock; the view is a pure function of the reply and the pass's start time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/time.h"
#include "server/portal/client.h"

namespace talvor::server {

struct lokSyncAenderung {
  std::string EntityType;
  int64_t EntityID = 0;
  std::string Action;
  json::Raw Data;
  std::string ChangedAt;
};
TALVOR_JSON_DECLARE(lokSyncAenderung);

struct lokSyncDownAntwort {
  json::List<lokSyncAenderung> Changes;
  std::string ServerTime;
};
TALVOR_JSON_DECLARE(lokSyncDownAntwort);

struct lokSyncDrueben {
  std::map<int64_t, std::map<std::string, base::Time>> zeiten;
  std::map<int64_t, base::Time> geloescht;
  std::string serverZeit;
  // Offset in seconds in which zone-less portal times are read; none: the local zone.
  std::optional<int32_t> zone;
  base::Duration versatz{0};

  // A portal time stamp on the local clock; the zero time when it does not read.
  base::Time zeitVon(std::string_view text) const;
};

struct lokSyncDown {
  std::vector<lokSyncAenderung> aenderungen;
  std::string serverZeit;
};

// One feed request since `seit` (sent as it is unless blank, then "now").
base::Result<lokSyncDown> lokSyncDownHolen(const base::Context& ctx, const portalClient& c,
                                           const std::string& token, const std::string& seit);

// The keys of a change's "data": an object, or a JSON string holding one; else none.
std::optional<json::Value::Object> lokSyncDaten(const json::Raw& daten);

// `passStart`: the pass's start time, taken before the feed request.
lokSyncDrueben lokSyncDruebenLesen(const std::vector<lokSyncAenderung>& aenderungen,
                                   const std::string& serverZeit, base::Time passStart);

}  // namespace talvor::server
