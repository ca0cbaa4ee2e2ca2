/*
 * Sends a request to a device and returns the answer payload, keeping an open connection per host
 * between requests. requestViaOpts gets the connection from heldFor, which reuses or dials it, and
 * leaves the sending to requestAuf; when that finds the connection replaced or broken, the
 * sequence runs once more. If dialling fails, the one-shot request_ takes over. The shared state
 * is held_: a connection counts as current only while the map points to it, and whoever takes it
 * out of the map closes its stream.
 */
#include <cctype>

#include "base/clock.h"
#include "base/context.h"
#include "base/net/errors.h"
#include "base/text_trim.h"
#include "dravo/stream.h"
#include "sirdal/drivers/pravik/pravik.h"

namespace talvor::sirdal::drivers::pravik {

namespace {

// Adapts a concrete stream type to heldStream. It owns the stream by value, so the stream lives as
// long as the last shared pointer to the adapter.
template <class S>
class gehalten final : public heldStream {
 public:
  explicit gehalten(S s) : s_(std::move(s)) {}
  base::Result<dravo::Packet> Request(uint8_t cmd, std::span<const uint8_t> payload,
                                      base::Duration timeout) override {
    return s_.Request(cmd, payload, timeout);
  }
  void Close() override { (void)s_.Close(); }

 private:
  S s_;
};

// The returned function keeps `netz` by reference, so the network must outlive every copy of the
// dialer.
template <class S, class Dial>
pravikDialer dialer(net::Network& netz, Dial dial) {
  return [&netz, dial](const std::string& host, int port,
                       base::Duration timeout) -> base::Result<std::shared_ptr<heldStream>> {
    base::Result<S> s = dial(host, port, timeout, netz);
    if (!s) return base::fail(s.error());
    return std::make_shared<gehalten<S>>(std::move(*s));
  };
}

// Blanks around the word and its case are ignored, so " TCP " counts. Any other text, an empty one
// included, selects dialStream_ in heldFor.
bool istTCP(std::string_view transport) {
  std::string t(base::trimSpace(transport));
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t == "tcp";
}

// The range is checked before the narrowing cast; a port such as 70000 or -1 becomes 0.
int portVon(const driver::Device& dev) {
  return dev.Port > 0 && dev.Port <= 65535 ? static_cast<int>(dev.Port) : 0;
}

// A time-out: the deadline passed, or a network error that says so.
bool istFristAblauf(const base::Error& e) {
  return e.is(base::kDeadlineExceeded) || net::isTimeout(e);
}

}  // namespace

pravikDialer defaultDialStream(net::Network& netz) {
  return dialer<dravo::UDPStream>(netz,
                                  [](std::string_view h, int p, base::Duration t, net::Network& n) {
                                    return dravo::DialUDPStream(h, p, t, n);
                                  });
}

pravikDialer defaultDialTCP(net::Network& netz) {
  return dialer<dravo::TCPStream>(netz,
                                  [](std::string_view h, int p, base::Duration t, net::Network& n) {
                                    return dravo::DialTCPStream(h, p, t, n);
                                  });
}

Driver::Driver(driver::Requester request, net::Network& netz)
    : Driver(std::move(request), defaultDialStream(netz), defaultDialTCP(netz), netz.clock()) {
  // Tests the member, because the parameter was already moved from in the delegated constructor.
  // The fallback also refers to `netz` for as long as the driver lives.
  if (!request_)
    request_ = [&netz](const std::string& host, int64_t port, const std::string& transport,
                       uint8_t cmd, const std::vector<uint8_t>& payload,
                       base::Duration timeout) -> base::Result<std::vector<uint8_t>> {
      const int p = port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
      base::Result<dravo::Packet> a =
          dravo::Request(host, p, transport, cmd, payload, timeout, netz);
      if (!a) return base::fail(a.error());
      return std::vector<uint8_t>(a->Payload.begin(), a->Payload.end());
    };
}

// Installs no fallback: with an empty `request`, requestViaOpts returns the dial error.
Driver::Driver(driver::Requester request, pravikDialer dialStream, pravikDialer dialTCP,
               base::Clock& uhr)
    : request_(std::move(request)),
      dialStream_(std::move(dialStream)),
      dialTCP_(std::move(dialTCP)),
      uhr_(uhr) {}

std::shared_ptr<Driver> New(driver::Requester request, net::Network& netz) {
  return std::make_shared<Driver>(std::move(request), netz);
}

uint64_t Driver::VerbindungsAufbau(const driver::Device& dev) const {
  base::MutexLock lock(heldMu_);
  auto it = aufbau_.find(dev.Host);
  return it == aufbau_.end() ? 0 : it->second;
}

base::Result<std::shared_ptr<heldConn>> Driver::heldFor(const driver::Device& dev) {
  const bool tcp = istTCP(dev.Transport);
  std::shared_ptr<heldConn> alt;
  base::Result<std::shared_ptr<heldConn>> aus = base::fail("");
  {
    // Held through the dial: connections are opened one at a time.
    base::MutexLock lock(heldMu_);
    auto it = held_.find(dev.Host);
    // Reused only while the transport still matches. Otherwise the old entry leaves the map before
    // the dial, so after a failed dial the host has no entry and the next request dials again.
    if (it != held_.end() && it->second->tcp == tcp) return it->second;
    if (it != held_.end()) {
      alt = it->second;
      held_.erase(it);
    }
    base::Result<std::shared_ptr<heldStream>> s =
        (tcp ? dialTCP_ : dialStream_)(dev.Host, portVon(dev), kWahlFrist);
    if (s) {
      auto c = std::make_shared<heldConn>();
      c->stream = *s;
      c->tcp = tcp;
      held_[dev.Host] = c;
      // Counts successful dials only; the count stays when the connection is dropped later.
      ++aufbau_[dev.Host];
      aus = c;
    } else {
      aus = base::fail(s.error());
    }
  }
  // Closed outside the lock and without its own: a request still on it fails.
  if (alt) alt->stream->Close();
  return aus;
}

bool Driver::heldAktuell(const std::string& host, const std::shared_ptr<heldConn>& c) const {
  base::MutexLock lock(heldMu_);
  auto it = held_.find(host);
  return it != held_.end() && it->second == c;
}

void Driver::dropHeldConn(const std::string& host, const std::shared_ptr<heldConn>& c) {
  bool weg = false;
  {
    base::MutexLock lock(heldMu_);
    auto it = held_.find(host);
    // The caller may hold a connection that another request has already replaced. Comparing the
    // pointers keeps the newer entry, and a second drop of the same connection does nothing.
    if (it != held_.end() && it->second == c) {
      held_.erase(it);
      weg = true;
    }
  }
  if (weg) c->stream->Close();
}

Driver::aufErgebnis Driver::requestAuf(const std::shared_ptr<heldConn>& c, uint8_t cmd,
                                       const std::vector<uint8_t>& payload, base::Duration timeout,
                                       int tries, const driver::Device& dev) {
  // Takes the connection's lock: the channel has one place, so a second send waits until the guard
  // below empties it, on whichever return path.
  c->mu.send(base::Unit{});
  struct frei {
    heldConn& c;
    ~frei() { (void)c.mu.tryRecv(); }
  } freigabe{*c};
  // While this request waited, another may have dropped or replaced the connection. Nothing has
  // been sent yet, so the caller can start again on a new one.
  if (!heldAktuell(dev.Host, c))
    return {base::fail("Verbindung zum Pravik-Vortell wurde während des Wartens neu aufgebaut"),
            true};
  bool busySeen = false;
  std::optional<base::Error> last;
  for (int t = 0; t < tries; ++t) {
    // Only BUSY stays in this loop; a time-out leaves it for the next try. With 3 tries, a device
    // that keeps answering BUSY gets 3 × 11 = 33 sendings before the request gives up.
    for (int n = 0; n < kSendungenProVersuch; ++n) {
      base::Result<dravo::Packet> a = c->stream->Request(cmd, payload, timeout);
      if (!a) {
        last = a.error();
        // After a time-out the next try uses the same connection. Other errors drop it and ask for
        // a reconnect, except with a single try: then the request ends without being sent again.
        if (istFristAblauf(a.error()) || tries == 1) break;
        dropHeldConn(dev.Host, c);
        return {base::fail(a.error()), true};
      }
      if (a->Type == dravo::kBUSY) {
        uhr_.sleep(dravo::kBusyPause);
        busySeen = true;
        continue;
      }
      // A refusal is a final answer: no further try, no reconnect, and the connection stays held.
      if (a->Type == dravo::kNACK) return {base::fail(dravo::ErrNACK()), false};
      return {std::vector<uint8_t>(a->Payload.begin(), a->Payload.end()), false};
    }
  }
  // A BUSY shows that the device was reachable, so the connection is kept. If no try brought an
  // answer, it is dropped and the next request dials afresh.
  if (busySeen)
    return {base::fail(last ? *last : base::Error("Pravik-Vortell bleibt BUSY")), false};
  dropHeldConn(dev.Host, c);
  return {base::fail(last ? *last : base::Error("keine Antwort")), false};
}

base::Result<std::vector<uint8_t>> Driver::requestViaOpts(uint8_t cmd, std::vector<uint8_t> payload,
                                                          base::Duration timeout, int tries,
                                                          const driver::Device& dev) {
  // Two passes at most: a second wish for a reconnect is returned as the error it carries. `c`
  // keeps the connection alive during requestAuf, even once it has left the map.
  for (int versuch = 0;; ++versuch) {
    base::Result<std::shared_ptr<heldConn>> c = heldFor(dev);
    if (!c) {
      if (!request_) return base::fail(c.error());
      // Here `tries` has no effect; the one-shot request is called once.
      return request_(dev.Host, dev.Port, dev.Transport, cmd, payload, timeout);
    }
    aufErgebnis e = requestAuf(*c, cmd, payload, timeout, tries, dev);
    if (!e.neu || versuch > 0) return std::move(e.antwort);
  }
}

}  // namespace talvor::sirdal::drivers::pravik
