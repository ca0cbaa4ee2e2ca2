// Checks many hosts in parallel within a time budget: at most `gleichzeitig` checks run at
// once, none is started once the budget is spent, and every started one is joined before the
// answer. The budget bounds the starting, not the checks already running (each has its own
// time-out). The finds come in the order the checks finished.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/select.h"
#include "base/task_group.h"

namespace talvor::net {

template <class Fund>
std::vector<Fund> hostsAbsuchen(
    const std::vector<std::string>& hosts, base::Duration budget, size_t gleichzeitig,
    base::Clock& uhr, const std::function<std::optional<Fund>(const std::string&)>& pruefe) {
  if (hosts.empty()) return {};
  const base::Time ende = uhr.now().add(budget);
  std::mutex mu;
  std::vector<Fund> gefunden;
  base::Chan<base::Unit> plaetze = base::Chan<base::Unit>::make(gleichzeitig);
  {
    base::TaskGroup laeufe;
    for (const std::string& host : hosts) {
      if (!uhr.now().before(ende)) break;
      bool frei = false;
      base::select(base::sendCase(plaetze, base::Unit{}, [&] { frei = true; }),
                   base::timeoutCase(uhr, ende.sub(uhr.now())));
      if (!frei) break;
      laeufe.go([&, host](base::Context) {
        if (std::optional<Fund> f = pruefe(host)) {
          std::lock_guard lock(mu);
          gefunden.push_back(std::move(*f));
        }
        (void)plaetze.tryRecv();
      });
    }
    laeufe.stop();
  }
  return gefunden;
}

}  // namespace talvor::net
