// The drive entries of a server's logbook, as the consist tests read them.
#pragma once

#include <string>
#include <vector>

#include "server/server.h"

namespace talvor::server {

// Every "fahr" entry as "name: text (severity)".
inline std::vector<std::string> fahrbuch(Server& s) {
  std::vector<std::string> aus;
  base::MutexLock lock(s.mu);
  for (const json::Value& e : s.project.Logbuch)
    if (e.find("kind")->asString() == "fahr")
      aus.push_back(e.find("name")->asString() + ": " + e.find("msg")->asString() + " (" +
                    std::to_string(static_cast<int>(e.find("sev")->asNumber())) + ")");
  return aus;
}

}  // namespace talvor::server
