// Checks many hosts within a time budget: their connects to `port` go through the network's
// dialViele (at most `gleichzeitig` at once, each with `verbinden`, none started once the budget
// is spent; on the machine's network without a thread per connect), and each host that took
// the connection is checked by `pruefe` with that connection on one task beside the connects.
// The budget bounds the starting, not the checks (each has its own time-out). The finds come in
// the order the checks finished; every check has ended before the answer.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/net/addr.h"
#include "base/net/network.h"
#include "base/task_group.h"

namespace talvor::net {

template <class Fund>
std::vector<Fund> hostsAbsuchen(
    const std::vector<std::string>& hosts, int port, base::Duration budget, size_t gleichzeitig,
    base::Duration verbinden, Network& netz,
    const std::function<std::optional<Fund>(const std::string&, const ConnPtr&)>& pruefe) {
  if (hosts.empty()) return {};
  const base::Time ende = netz.clock().now().add(budget);
  std::vector<std::string> adressen;
  adressen.reserve(hosts.size());
  for (const std::string& h : hosts) adressen.push_back(joinHostPort(h, std::to_string(port)));
  std::vector<Fund> gefunden;
  auto verbunden = base::Chan<std::pair<size_t, ConnPtr>>::make(hosts.size());
  {
    base::TaskGroup pruefer;
    pruefer.go([&](base::Context) {
      while (std::optional<std::pair<size_t, ConnPtr>> v = verbunden.recv())
        if (std::optional<Fund> f = pruefe(hosts[v->first], v->second))
          gefunden.push_back(std::move(*f));
    });
    netz.dialViele(base::Context::background(), adressen, verbinden, gleichzeitig, ende,
                   [&](size_t i, base::Result<ConnPtr> c) {
                     if (c) verbunden.send({i, std::move(*c)});
                   });
    verbunden.close();
    pruefer.stop();
  }
  return gefunden;
}

}  // namespace talvor::net
