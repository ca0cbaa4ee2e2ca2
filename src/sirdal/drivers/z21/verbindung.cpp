/*
 * Runs the UDP session with one station: the first send opens the socket, and a read task turns
 * datagrams into records for askers and subscribers. Requests leave through sendeLocked and
 * records come in through verteile, both using the state under the session's mutex; methods ending
 * in Locked expect the caller to hold it. frage waits for one matching record, while halte keeps a
 * subscription alive with pings and reports why it ended. Since a session can close and reopen, a
 * read task may close only the socket it was started with.
 */
#include "sirdal/drivers/z21/verbindung.h"

#include <algorithm>

#include "base/clock.h"
#include "base/format.h"
#include "base/net/addr.h"
#include "base/net/errors.h"
#include "base/select.h"
#include "dravo/frame_tap.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

constexpr std::string_view kProtokoll = "z21";
constexpr std::string_view kTransport = "udp";

void abgreifenGesendet(const std::string& host, ByteView b) {
  dravo::TapFrameProtokoll(kProtokoll, host, kStationsPort, kTransport, "tx", alsText(b));
}

void abgreifenEmpfangen(const std::string& host, ByteView b, std::string_view grund) {
  dravo::TapFrameProtokoll(kProtokoll, host, kStationsPort, kTransport, "rx", alsText(b), grund);
}

void abgreifenFremd(const std::string& host, const net::Addr& von, ByteView b) {
  dravo::TapFrameFremderAbsender(kProtokoll, host, kStationsPort, kTransport, von.toString(),
                                 alsText(b));
}

// The kind travels inside the error that frage wraps; uhrLesen relies on it to tell silence from
// other failures.
const base::Error& keineAntwort() {
  static const base::Error e("z21: keine Antwort", kKeineAntwort);
  return e;
}

}  // namespace

verbindung::verbindung(std::string host, net::Network& netz, base::TaskGroup& aufgaben)
    : host_(std::move(host)), netz_(netz), aufgaben_(aufgaben) {}

base::Result<void> verbindung::oeffnenLocked() {
  base::Result<std::vector<net::Addr>> adressen = net::resolve("udp", zielAdresse(host_));
  if (!adressen)
    return base::fail(base::errorf("Z21 %s: Adresse unlesbar: %w", host_, adressen.error()));
  auto v4 = std::find_if(adressen->begin(), adressen->end(),
                         [](const net::Addr& a) { return !a.isV6(); });
  if (v4 == adressen->end())
    return base::fail(base::errorf("Z21 %s: Adresse unlesbar: %w", host_,
                                   base::Error(base::sprintf("address %s: no suitable address found",
                                                             zielAdresse(host_)))));
  base::Result<net::PacketConnPtr> c = netz_.listenPacket("0.0.0.0:0");
  if (!c) return base::fail(base::errorf("Z21 %s: kein UDP-Socket: %w", host_, c.error()));
  conn_ = *c;
  ziel_ = *v4;
  // The task keeps the session alive and works on its own copies of socket and address, so a later
  // reopening cannot switch it to another socket. shared_from_this requires that a shared_ptr owns
  // the session.
  std::shared_ptr<verbindung> self = shared_from_this();
  aufgaben_.go([self, conn = conn_, ziel = ziel_](base::Context) { self->leseSchleife(conn, ziel); });
  return {};
}

base::Result<void> verbindung::sende(const Bytes& satz) { return sende(std::span(&satz, 1)); }

base::Result<void> verbindung::sende(std::span<const Bytes> saetze) {
  base::MutexLock lock(mu_);
  return sendeLocked(saetze);
}

base::Result<void> verbindung::sendeLocked(std::span<const Bytes> saetze) {
  if (!conn_) {
    if (beendet_) return base::fail(base::errorf("Z21 %s: der Treiber ist beendet", host_));
    if (base::Result<void> r = oeffnenLocked(); !r) return r;
  }
  for (const Bytes& s : saetze) {
    base::Result<size_t> w = conn_->writeTo(alsText(s), ziel_);
    // Stops at the first failure: the records before it have already gone out, and the socket
    // stays open.
    if (!w) return base::fail(base::errorf("Z21 %s: Senden fehlgeschlagen: %w", host_, w.error()));
    abgreifenGesendet(host_, s);
  }
  return {};
}

// The caller must hand the id back to vergiss; a waiter left in the map also keeps the read task
// from ending on silence.
std::pair<uint64_t, base::Chan<Datensatz>> verbindung::warte(Praedikat passt, size_t kapazitaet) {
  base::Chan<Datensatz> ch = base::Chan<Datensatz>::make(kapazitaet);
  base::MutexLock lock(mu_);
  const uint64_t id = ++naechster_;
  warter_.emplace(id, warter{std::move(passt), ch});
  return {id, ch};
}

void verbindung::vergiss(uint64_t id) {
  base::MutexLock lock(mu_);
  warter_.erase(id);
}

base::Result<Datensatz> verbindung::frage(const base::Context& ctx, const Bytes& anfrage,
                                          Praedikat passt) {
  // Registered before the first send so that a quick answer finds its waiter, and kept across the
  // retries; the guard below removes it on every return.
  auto [id, ch] = warte(std::move(passt));
  struct Vergessen {
    verbindung* v;
    uint64_t id;
    ~Vergessen() { v->vergiss(id); }
  } vergessen{this, id};
  for (int versuch = 0; versuch < kFrageVersuche; ++versuch) {
    if (base::Result<void> s = sende(anfrage); !s) return base::fail(s.error());
    std::optional<Datensatz> antwort;
    bool abgebrochen = false;
    base::select(base::recvCase(ch, [&](std::optional<Datensatz> d) { antwort = std::move(d); }),
                 base::timeoutCase(uhr(), kFrageAbstand),
                 base::recvCase(ctx.done(), [&] { abgebrochen = true; }));
    if (antwort) return std::move(*antwort);
    if (abgebrochen) return base::fail(ctx.err().value_or(base::canceled()));
  }
  return base::fail(base::errorf("Z21 %s: %w", host_, keineAntwort()));
}

uint64_t verbindung::abonniere(uint32_t flags, Verbraucher fn) {
  base::MutexLock lock(mu_);
  const uint64_t id = ++naechster_;
  abos_.emplace(id, abo{flags, std::move(fn)});
  abosGeaendertLocked();
  return id;
}

// Builds a new list instead of changing the old one, which verteile may be walking without the
// lock. A subscriber can therefore still get a record after kuendige has returned.
void verbindung::abosGeaendertLocked() {
  auto liste = std::make_shared<Verbraucherliste>();
  liste->reserve(abos_.size());
  for (const auto& [id, a] : abos_) liste->push_back(a.fn);
  verbraucher_ = std::move(liste);
}

// Union, send and bookkeeping happen under one lock, so gesetzt_ matches the last flags sent.
// Subscriptions with 0x01 and 0x100 go out as 0x101, and the raised number makes an open flag
// question stale.
base::Result<void> verbindung::flagsSenden() {
  base::MutexLock lock(mu_);
  uint32_t flags = 0;
  for (const auto& [id, a] : abos_) flags |= a.flags;
  const Bytes satz = SetzeBroadcastFlags(flags);
  if (base::Result<void> r = sendeLocked(std::span(&satz, 1)); !r) return r;
  gesetzt_ = flags;
  ++gesetztNr_;
  return {};
}

base::Result<int64_t> verbindung::pinge() {
  base::MutexLock lock(mu_);
  const Bytes serie = AnfrageSeriennummer();
  if (base::Result<void> r = sendeLocked(std::span(&serie, 1)); !r) return base::fail(r.error());
  if (gesetzt_ == 0) return 1;
  const Bytes frage = AnfrageBroadcastFlags();
  if (base::Result<void> r = sendeLocked(std::span(&frage, 1)); !r) return base::fail(r.error());
  // Ties the question to the flags of this moment; verteile disregards the answer if flagsSenden
  // ran in between.
  flagFrage_ = gesetztNr_;
  return 2;
}

uint64_t verbindung::verlorenStand() {
  base::MutexLock lock(mu_);
  return verloren_;
}

void verbindung::kuendige(uint64_t id) {
  {
    base::MutexLock lock(mu_);
    abos_.erase(id);
    abosGeaendertLocked();
    if (abos_.empty()) {
      // While somebody still asks, the socket stays open; the read task closes it later, when a
      // read times out with nobody interested.
      if (warter_.empty() && conn_) schliesseLocked(conn_, true);
      return;
    }
  }
  (void)flagsSenden();  // a failure shows at the remaining subscribers' next ping
}

void verbindung::trenne() {
  base::MutexLock lock(mu_);
  if (conn_) schliesseLocked(conn_, false);
}

void verbindung::beenden() {
  base::MutexLock lock(mu_);
  beendet_ = true;
  if (conn_) schliesseLocked(conn_, false);
}

void verbindung::schliesse(const net::PacketConnPtr& conn, bool abmelden) {
  base::MutexLock lock(mu_);
  schliesseLocked(conn, abmelden);
}

void verbindung::schliesseLocked(const net::PacketConnPtr& conn, bool abmelden) {
  // A read task whose socket was already closed or replaced must not close the new one, so a
  // mismatch does nothing.
  if (!conn || conn != conn_) return;
  if (abmelden) {
    const Bytes ab = Abmelden();
    if (conn->writeTo(alsText(ab), ziel_)) abgreifenGesendet(host_, ab);
  }
  (void)conn->close();
  // The reset comes last because `conn` can be a reference to conn_ itself.
  conn_.reset();
}

bool verbindung::beschaeftigt(const net::PacketConnPtr& conn) {
  base::MutexLock lock(mu_);
  return conn == conn_ && (!warter_.empty() || !abos_.empty());
}

bool verbindung::offen() {
  base::MutexLock lock(mu_);
  return conn_ != nullptr;
}

void verbindung::leseSchleife(const net::PacketConnPtr& conn, const net::Addr& ziel) {
  std::vector<char> puffer(kEmpfangsPuffer);
  for (;;) {
    // Renewed before each read, so the 45 s count from the latest datagram.
    conn->setReadDeadline(uhr().now().add(kLeseFrist));
    base::Result<net::Datagram> r = conn->readFrom(puffer);
    if (!r) {
      // A timeout ends the task only when nobody asks or subscribes, or when the session no longer
      // uses this socket. Any other read error ends it at once, even with subscribers waiting.
      if (net::isTimeout(r.error()) && beschaeftigt(conn)) continue;
      schliesse(conn, true);
      return;
    }
    empfangen(r->from, ziel, ByteView(reinterpret_cast<const uint8_t*>(puffer.data()), r->n));
  }
}

void verbindung::empfangen(const net::Addr& von, const net::Addr& ziel, ByteView dg) {
  if (von.ip != ziel.ip || von.port != ziel.port) {
    abgreifenFremd(host_, von, dg);
    return;
  }
  base::Result<std::vector<Datensatz>> saetze = ZerlegeDatagramm(dg, true);
  if (!saetze) {
    abgreifenEmpfangen(host_, dg, "unreadable");
    return;
  }
  abgreifenEmpfangen(host_, dg, {});
  // The copy gives each record a payload that outlives this datagram: the next read overwrites the
  // buffer while queues may still hold the record.
  for (const Datensatz& s : *saetze) verteile(Datensatz::kopie(s.Header, s.Daten));
}

void verbindung::verteile(const Datensatz& satz) {
  // Model-clock records (0x00CD), asked for or broadcast, are also kept as the session's clock
  // state.
  std::shared_ptr<const Verbraucherliste> fns;
  {
    base::MutexLock lock(mu_);
    if (satz.Header == kHeaderModellzeit)
      if (std::optional<Modellzeit> z = LiesModellzeit(satz.Daten)) uhrMerkenLocked(*z);
    // A station that lacks flags it was told has lost this client: it restarted, or forgot the
    // client. Only the answer to a question asked after the last flags went out tells.
    if (satz.Header == kHeaderFlags && satz.Daten.size() >= 4 && flagFrage_) {
      // If the station was told 0x101 and answers 0x001, it lacks 0x100 and the loss is counted;
      // extra flags on its side do not matter.
      if (*flagFrage_ == gesetztNr_ && (le32(satz.Daten, 0) & gesetzt_) != gesetzt_) ++verloren_;
      flagFrage_.reset();
    }
    // Every waiter whose predicate matches is offered the record. A full queue drops it, so an
    // asker with room for one keeps its first match.
    for (auto& [id, w] : warter_)
      if (w.passt(satz.Header, satz.Daten)) w.ch.offer(satz, base::Offer::dropNewest);
    fns = verbraucher_;
  }
  if (!fns) return;
  for (const Verbraucher& fn : *fns) fn(satz);
}

uhrStand verbindung::uhrKopie() {
  base::MutexLock lock(mu_);
  return uhr_;
}

void verbindung::uhrMerken(const Modellzeit& z) {
  base::MutexLock lock(mu_);
  uhrMerkenLocked(z);
}

void verbindung::uhrMerkenLocked(const Modellzeit& z) {
  uhr_.zeit = z;
  uhr_.wann = uhr().now();
  uhr_.ohneBis = {};
}

// `f` runs with the lock held and must not call a session method that takes it; uhr() takes none.
void verbindung::uhrAendern(const std::function<void(uhrStand&)>& f) {
  base::MutexLock lock(mu_);
  f(uhr_);
}

// Any serial-number record will do, even one that answers a ping; the number itself is not looked
// at.
base::Result<void> verbindung::lebensbeweis(const base::Context& ctx) {
  base::Result<Datensatz> r = frage(ctx, AnfrageSeriennummer(), [](uint16_t h, ByteView) {
    return h == kHeaderSeriennummer;
  });
  if (!r) return base::fail(r.error());
  return {};
}

base::Result<Zustand> verbindung::status(const base::Context& ctx) {
  // The header alone does not identify a status answer, so the predicate also decodes the content.
  base::Result<Datensatz> r = frage(ctx, AnfrageStatus(), [](uint16_t h, ByteView d) {
    if (h != kHeaderX) return false;
    const XTeile x = XInhalt(d);
    return x.ok && DeuteX(x.header, x.daten) == XArt::StatusChanged;
  });
  if (!r) return base::fail(r.error());
  std::optional<Zustand> z = LiesStatus(XInhalt(r->Daten).daten);
  // A status record that cannot be read yields a default Zustand, not an error.
  return z.value_or(Zustand{});
}

// Neither unsubscribes nor closes the socket; it only reports how the stream ended.
HalteEnde verbindung::halte(const base::Context& ctx, base::Chan<Datensatz> saetze,
                            driver::StreamLauf& lauf, const Behandler& behandler) {
  base::Clock& u = uhr();
  base::Ticker takt = u.newTicker(kHalteTakt);
  struct Stopp {
    base::Ticker& t;
    ~Stopp() { t.stop(); }
  } stopp{takt};
  // Both count from entry, so a station silent from the start gets pings after about 5 and 10 s
  // and is given up at about 15 s, before a third.
  base::Time letzterSatz = u.now();
  base::Time letzterPing = letzterSatz;
  const uint64_t verloren = verlorenStand();
  const auto lokal = [&] { return HalteEnde{std::string(driver::kWegLokal), ctx.err()}; };
  for (;;) {
    std::optional<HalteEnde> ende;
    base::select(
        base::recvCase(ctx.done(), [&] { ende = lokal(); }),
        base::recvCase(saetze,
                       [&](std::optional<Datensatz> s) {
                         // Nobody closes a subscriber's queue; a closed one ends the stream.
                         if (!s) {
                           ende = lokal();
                           return;
                         }
                         const base::Time t = u.now();
                         // Every record counts as a sign of life, the flag answer included,
                         // although that one is then kept from the handler.
                         letzterSatz = t;
                         lauf.Rx(static_cast<int64_t>(s->Daten.size()) + 4, t);
                         // The keep-alive's own flag question is no record for the subscriber.
                         if (s->Header == kHeaderFlags) return;
                         if (!behandler(*s, t)) ende = lokal();
                       }),
        base::recvCase(takt.c(), [&](std::optional<base::Time> t) {
          if (!t) return;
          if (t->sub(letzterSatz) >= kStilleGrenze) {
            ende = HalteEnde{std::string(driver::kWegWache),
                             base::Error("die Z21 antwortet nicht mehr auf das Lebenszeichen")};
          } else if (verlorenStand() != verloren) {
            ende = HalteEnde{std::string(driver::kWegNeustart),
                             base::Error("die Z21 kennt die Anmeldung nicht mehr (neu gestartet?)")};
          } else if (t->sub(letzterPing) >= kPingAbstand) {
            base::Result<int64_t> r = pinge();
            if (!r) {
              ende = HalteEnde{std::string(driver::kWegSendefehler), r.error()};
              return;
            }
            for (int64_t i = 0; i < *r; ++i) lauf.Tx(*t);
            letzterPing = *t;
          }
        }));
    if (ende) return std::move(*ende);
  }
}

void verbindung::merkeLok(int64_t adresse) {
  base::MutexLock lock(mu_);
  // Removing first keeps addresses unique and the latest at the back: 3, 5, 7 with 3 driven again
  // becomes 5, 7, 3. Beyond 16 entries the one driven longest ago is dropped.
  std::erase(loks_, adresse);
  loks_.push_back(adresse);
  while (loks_.size() > kLokGedaechtnis) loks_.pop_front();
}

std::vector<int64_t> verbindung::gemerkteLoks() {
  base::MutexLock lock(mu_);
  return {loks_.begin(), loks_.end()};
}

}  // namespace talvor::sirdal::drivers::z21
