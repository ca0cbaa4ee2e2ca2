/*
 * Keeps track of the connections and packet sockets opened through it so that one call can end
 * them together. AbbruchNetz dials under the shared context and passes the results through
 * merken(), which stores a weak reference, or closes the socket when the cancellation came first.
 * abbrechen() sets the flag and takes the lists in one locked step, then cancels pending dials and
 * closes what it took. A dial racing with it is therefore caught on one side or the other.
 */
#include "base/net/abbruch.h"

#include <algorithm>
#include <optional>

namespace talvor::net {

namespace {

template <class T>
void aufraeumen(std::vector<std::weak_ptr<T>>& liste) {
  // Entries whose socket has been released by its owners go at each registration, so the list does
  // not grow with every connect ever made.
  std::erase_if(liste, [](const std::weak_ptr<T>& w) { return w.expired(); });
}

template <class T>
void schliessen(const std::vector<std::weak_ptr<T>>& liste) {
  // lock() keeps the socket alive during its close; one already released is skipped.
  for (const std::weak_ptr<T>& w : liste)
    if (std::shared_ptr<T> s = w.lock()) (void)s->close();
}

}  // namespace

Abbruch::Abbruch() {
  base::WithCancel wc = base::withCancel(base::Context::background());
  ctx_ = wc.ctx;
  cancel_ = wc.cancel;
}

void Abbruch::abbrechen() {
  std::vector<std::weak_ptr<Conn>> conns;
  std::vector<std::weak_ptr<PacketConn>> pakete;
  {
    std::lock_guard lock(mu_);
    ab_ = true;
    conns.swap(conns_);
    pakete.swap(pakete_);
  }
  // Outside the lock, since a socket's close() waits for its woken calls to leave, and merken() in
  // other threads must not wait for that.
  cancel_();
  schliessen(conns);
  schliessen(pakete);
}

base::Result<ConnPtr> Abbruch::merken(base::Result<ConnPtr> c) {
  if (!c) return c;
  {
    std::lock_guard lock(mu_);
    if (!ab_) {
      aufraeumen(conns_);
      conns_.push_back(*c);
      return c;
    }
  }
  (void)(*c)->close();
  return base::fail(base::canceled());
}

base::Result<PacketConnPtr> Abbruch::merken(base::Result<PacketConnPtr> c) {
  if (!c) return c;
  {
    std::lock_guard lock(mu_);
    if (!ab_) {
      aufraeumen(pakete_);
      pakete_.push_back(*c);
      return c;
    }
  }
  (void)(*c)->close();
  return base::fail(base::canceled());
}

base::Result<ConnPtr> AbbruchNetz::dial(std::string_view address, base::Duration timeout) {
  return abbruch_.merken(innen_().dialContext(abbruch_.context(), address, timeout));
}

base::Result<ConnPtr> AbbruchNetz::dialContext(const base::Context& ctx, std::string_view address,
                                               base::Duration timeout) {
  if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  // The caller's context is not waited on here: the search's own ends every dial it started.
  return dial(address, timeout);
}

void AbbruchNetz::dialViele(const base::Context& ctx, const std::vector<std::string>& adressen,
                            base::Duration timeout, size_t gleichzeitig, base::Time ende,
                            const DialFertig& fertig) {
  if (ctx.err()) return;
  // The search's own context ends these dials; the caller's is looked at before they start.
  innen_().dialViele(
      abbruch_.context(), adressen, timeout, gleichzeitig, ende,
      [&](size_t i, base::Result<ConnPtr> c) { fertig(i, abbruch_.merken(std::move(c))); });
}

base::Result<ListenerPtr> AbbruchNetz::listen(std::string_view address) {
  return innen_().listen(address);
}

base::Result<PacketConnPtr> AbbruchNetz::listenPacket(std::string_view address,
                                                      PacketOptions opts) {
  return abbruch_.merken(innen_().listenPacket(address, opts));
}

}  // namespace talvor::net
