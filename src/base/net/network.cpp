/*
 * Connects the Network interface to the machine's sockets and gives its optional calls a default
 * form. The real network forwards its calls to the free functions of net and keeps no state. The
 * default dialContext checks the context and then starts a plain dial; the default dialViele
 * builds on it, running each dial as a task of a group, with one channel limiting how many run and
 * another carrying the outcomes back.
 */
#include "base/net/network.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/chan.h"
#include "base/clock.h"
#include "base/select.h"
#include "base/task_group.h"

namespace talvor::net {
namespace {

class RealNetwork final : public Network {
 public:
  base::Clock& clock() override { return base::realClock(); }
  base::Result<ConnPtr> dial(std::string_view address, base::Duration timeout) override {
    return net::dial(address, timeout);
  }
  base::Result<ConnPtr> dialContext(const base::Context& ctx, std::string_view address,
                                    base::Duration timeout) override {
    return net::dialContext(ctx, address, timeout);
  }
  void dialViele(const base::Context& ctx, const std::vector<std::string>& adressen,
                 base::Duration timeout, size_t gleichzeitig, base::Time ende,
                 const DialFertig& fertig) override {
    net::dialAlle(ctx, adressen, timeout, gleichzeitig, ende, fertig);
  }
  base::Result<ListenerPtr> listen(std::string_view address) override {
    return net::listen(address);
  }
  base::Result<PacketConnPtr> listenPacket(std::string_view address,
                                           PacketOptions opts) override {
    return net::listenPacket(address, opts);
  }
};

}  // namespace

base::Result<ConnPtr> Network::dialContext(const base::Context& ctx, std::string_view address,
                                           base::Duration timeout) {
  if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  return dial(address, timeout);
}

void Network::dialViele(const base::Context& ctx, const std::vector<std::string>& adressen,
                        base::Duration timeout, size_t gleichzeitig, base::Time ende,
                        const DialFertig& fertig) {
  if (adressen.empty()) return;
  base::Clock& uhr = clock();
  auto plaetze = base::Chan<base::Unit>::make(std::max<size_t>(gleichzeitig, 1));
  // One place for each address, so a finished task puts its outcome down without waiting for the
  // caller, who reads only after the group was stopped.
  auto ergebnisse = base::Chan<std::pair<size_t, base::Result<ConnPtr>>>::make(adressen.size());
  size_t begonnen = 0;
  {
    base::TaskGroup laeufe;
    for (size_t i = 0; i < adressen.size(); ++i) {
      if (ctx.err() || !uhr.now().before(ende)) break;
      bool frei = false;
      // A send into the bounded channel takes a slot: with gleichzeitig 2 the third address waits
      // here until a task empties a place with tryRecv. When the context or the time ends first,
      // frei stays false and no more dials start.
      base::select(base::sendCase(plaetze, base::Unit{}, [&] { frei = true; }),
                   base::recvCase(ctx.done()), base::timeoutCase(uhr, ende.sub(uhr.now())));
      if (!frei) break;
      ++begonnen;
      laeufe.go([this, &ctx, &adressen, &plaetze, &ergebnisse, i, timeout](base::Context) {
        ergebnisse.send({i, dialContext(ctx, adressen[i], timeout)});
        (void)plaetze.tryRecv();
      });
    }
    laeufe.stop();
  }
  // Counts begonnen and not the addresses, since those never started send nothing and waiting for
  // them would block.
  for (size_t n = 0; n < begonnen; ++n) {
    std::optional<std::pair<size_t, base::Result<ConnPtr>>> e = ergebnisse.recv();
    if (!e) break;
    fertig(e->first, std::move(e->second));
  }
}

Network& realNetwork() {
  static RealNetwork net;
  return net;
}

}  // namespace talvor::net
