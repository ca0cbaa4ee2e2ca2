// The sync up: the project's changes of a pass go to the database in one request, the field
// steps of the plans and the group uploads; the reply names what the database stored and what
// it refused. Building the body and reading the reply are pure; the request itself is the
// server's (sync.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "server/lokdb/sync_plan.h"

namespace talvor::server {

struct lokSyncExtra {
  std::string LocalID{};
  int64_t EntityID = 0;
  std::string Typ{};
  std::string Aktion{};
  json::Value::Object Daten{};
  std::string Label{};  // what the user is told was sent; not sent
};

struct lokSyncHochErgebnis {
  std::set<std::string> hochgeladen{};
  std::map<std::string, std::map<std::string, std::string>> abgelehnt{};
  // The request itself failed (unreachable, timed out, refused as a whole or an unreadable
  // reply): the empty sets then say nothing about what the database would take.
  bool gescheitert = false;
};

// The body {"changes": [...]}; none when there is nothing to send.
std::optional<std::string> lokSyncHinaufKoerper(const std::vector<lokSyncPlanFz>& plaene,
                                                const std::vector<lokSyncExtra>& extras);

// A local sync id of the reply as text: a string as it is, a number in its shortest plain
// decimal form, anything else "".
std::string lokLocalID(const json::Value& v);

// The reply's stored ids and refusals.
base::Result<lokSyncHochErgebnis> lokSyncHinaufAntwort(std::string_view body);

}  // namespace talvor::server
