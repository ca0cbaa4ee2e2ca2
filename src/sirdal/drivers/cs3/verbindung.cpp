/*
 * Holds one TCP connection to a station, writes frames to it and passes received frames on to
 * handlers. The send that finds no connection dials and starts a read task for it; a failed write,
 * close() or the end of reading drops the connection, and the next send dials anew. The sending
 * state lies under mu_ and the handlers under sinkMu_; no function here holds both.
 */
#include "sirdal/drivers/cs3/verbindung.h"

#include <chrono>

#include "base/format.h"
#include "base/net/addr.h"

namespace talvor::sirdal::drivers::cs3 {

using namespace std::chrono_literals;

std::string zielAdresse(std::string_view host) {
  if (net::splitHostPort(host)) return std::string(host);
  return net::joinHostPort(host, std::to_string(kPort));
}

canClient::canClient(std::string host, net::Network& netz, base::TaskGroup& aufgaben)
    : host_(std::move(host)), netz_(netz), aufgaben_(aufgaben) {}

// If a normal dial failed at 10.0 s, then at 11.5 s a normal send is refused (1.5 < 3) while a
// vorgezogen one may dial (1.5 >= 1). A halt looks at earlier halt dials alone, so it dials even
// right after a failed normal one.
base::Result<void> canClient::wahlGesperrt(SendeArt art) {
  if (art == SendeArt::immer || !wahlGescheitert_) return {};
  const base::Time jetzt = netz_.clock().now();
  base::Duration alter = jetzt.sub(*wahlGescheitert_);
  base::Duration grenze = 3s;
  if (art == SendeArt::halt) {
    if (!haltGescheitert_) return {};
    alter = jetzt.sub(*haltGescheitert_);
    grenze = 1s;
  } else if (art == SendeArt::vorgezogen) {
    grenze = 1s;
  }
  if (alter >= grenze) return {};
  const double sekunden = std::chrono::duration<double>(alter).count();
  return base::fail(
      base::errorf("CS3 nicht erreichbar — letzter Verbindungsversuch vor %.1f s gescheitert: %w",
                   sekunden, *wahlFehler_));
}

base::Result<void> canClient::senden(const Rahmen& r, SendeArt art) {
  base::MutexLock lock(mu_);
  if (!conn_) {
    if (base::Result<void> g = wahlGesperrt(art); !g) return g;
    base::Result<net::ConnPtr> c = netz_.dial(zielAdresse(host_), kWahlFrist);
    if (!c) {
      // Read after the dial has returned, so the up to 2 s spent dialling do not count towards the
      // hold.
      const base::Time jetzt = netz_.clock().now();
      wahlGescheitert_ = jetzt;
      wahlFehler_ = c.error();
      if (art == SendeArt::halt) haltGescheitert_ = jetzt;
      return base::fail(c.error());
    }
    wahlGescheitert_.reset();
    haltGescheitert_.reset();
    wahlFehler_.reset();
    conn_ = *c;
    ++aufbauten_;
    aufgaben_.go(
        [self = shared_from_this(), conn = conn_](base::Context) { self->readLoop(conn); });
  }
  conn_->setWriteDeadline(netz_.clock().now().add(kSchreibFrist));
  if (base::Result<size_t> w = conn_->write(alsText(r)); !w) {
    (void)conn_->close();
    // Part of a frame may already be on the wire, so the connection is given up. No failed dial is
    // recorded, so the next send may dial at once.
    conn_.reset();
    return base::fail(w.error());
  }
  abgreifenGesendet(host_, r);
  return {};
}

std::function<void()> canClient::abonniere(FrameHandler h) {
  uint64_t nr = 0;
  {
    base::MutexLock lock(sinkMu_);
    nr = ++naechstes_;
    abos_[nr] = std::make_shared<const FrameHandler>(std::move(h));
    listeNeuLocked();
  }
  std::weak_ptr<canClient> selbst = weak_from_this();
  // A read that copied the list earlier can still call the handler after this returns.
  return [selbst, nr] {
    std::shared_ptr<canClient> c = selbst.lock();
    if (!c) return;
    base::MutexLock lock(c->sinkMu_);
    if (c->abos_.erase(nr) > 0) c->listeNeuLocked();
  };
}

void canClient::listeNeuLocked() {
  // A new list is built instead of changing the old one, because a read may still be walking
  // through that one without the lock.
  auto l = std::make_shared<Liste>();
  l->reserve(abos_.size());
  for (const auto& [nr, h] : abos_) l->push_back(h);
  liste_ = std::move(l);
}

void canClient::setSink(FrameHandler h) {
  std::shared_ptr<const FrameHandler> neu;
  if (h) neu = std::make_shared<const FrameHandler>(std::move(h));
  base::MutexLock lock(sinkMu_);
  sink_ = std::move(neu);
}

int canClient::aufbau() {
  base::MutexLock lock(mu_);
  return aufbauten_;
}

bool canClient::verbunden() {
  base::MutexLock lock(mu_);
  return conn_ != nullptr;
}

void canClient::close() {
  base::MutexLock lock(mu_);
  if (!conn_) return;
  (void)conn_->close();
  conn_.reset();
}

void canClient::empfange(Bytes& rest, ByteView neu) {
  rest.insert(rest.end(), neu.begin(), neu.end());
  abgreifenEmpfangen(host_, rest);
  Zerlegt z = ParseFrames(rest);
  std::shared_ptr<const FrameHandler> sink;
  std::shared_ptr<const Liste> liste;
  {
    base::MutexLock lock(sinkMu_);
    sink = sink_;
    liste = liste_;
  }
  for (const Frame& f : z.frames) {
    if (sink) (*sink)(f);
    for (const std::shared_ptr<const FrameHandler>& h : *liste) (*h)(f);
  }
  rest = std::move(z.rest);
}

void canClient::readLoop(net::ConnPtr conn) {
  Bytes rest;
  rest.reserve(kLesePuffer + kRahmenLaenge);
  char puffer[kLesePuffer];
  for (;;) {
    base::Result<size_t> n = conn->read(puffer);
    if (!n) break;
    empfange(rest, ByteView(reinterpret_cast<const uint8_t*>(puffer), *n));
  }
  {
    base::MutexLock lock(mu_);
    // After close() or a failed write, a send may already have stored a newer connection here,
    // which must stay.
    if (conn_ == conn) conn_.reset();
  }
  (void)conn->close();
}

}  // namespace talvor::sirdal::drivers::cs3
