/*
 * Keeps one TCP connection to the interface and runs commands over it one at a time. A command
 * takes the gate tor_, opens the connection if needed, queues a request with a predicate in
 * warten_ and writes. The reading task lauschen passes telegrams to verteilen, which hands them to
 * a matching request or else to the broadcast handler, while lebenszeichen closes an idle line and
 * tests a quiet one. trennen ends a connection and fails the waiting requests. mu_ guards the
 * connection state, wartenMu_ the queue. Ping and frageEinmal do without all this.
 */
#include "sirdal/drivers/lenz/verbindung.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "base/clock.h"
#include "base/format.h"
#include "base/net/addr.h"
#include "base/net/errors.h"
#include "base/select.h"
#include "dravo/frame_tap.h"
#include "sirdal/driver/errors.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

constexpr std::string_view kProtokoll = "xpressnet";
constexpr std::string_view kTransport = "tcp";
constexpr size_t kLesePuffer = 2048;

void abgreifenGesendet(const std::string& host, ByteView b) {
  dravo::TapFrameProtokoll(kProtokoll, host, kPort, kTransport, "tx", alsText(b));
}

void abgreifenEmpfangen(const std::string& host, ByteView roh, const base::Error* fehler) {
  if (roh.empty()) return;
  std::string_view grund;
  if (fehler) grund = fehler->is(kPruefsumme) ? "checksum" : "unreadable";
  dravo::TapFrameProtokoll(kProtokoll, host, kPort, kTransport, "rx", alsText(roh), grund);
}

bool istStatusAntwort(const Telegramm& t) {
  return !t.Ungefragt && t.Kopf == 0xF2 && t.Daten.size() == 2 && t.Daten[0] == 0x01;
}

// An error telegram fails the oldest waiting request when no predicate took it.
bool istFehlerTelegramm(const Telegramm& t) {
  if (t.Ungefragt || t.Daten.size() != 1) return false;
  const uint8_t d = t.Daten[0];
  // 01 04 is the acknowledgement that istQuittungOderAbsage accepts, so only the other 01 codes
  // are errors. Of the 61 and E1 telegrams only 80 to 8F count: 61 82 is an error, 61 02 is not.
  if (t.Kopf == 0x01) return d != 0x04;
  return (t.Kopf == 0x61 || t.Kopf == 0xE1) && d >= 0x80 && d <= 0x8F;
}

base::Error fehlerAus(const Telegramm& t) {
  if (t.Kopf == 0x01) return InterfaceFehler{t.Daten[0]}.Error();
  return UnerwarteteAntwort{t}.Error();
}

}  // namespace

const base::Error& errKeineAntwort() {
  static const base::Error e("lenz: keine Antwort", kKeineAntwort);
  return e;
}

const base::Error& errNichtVerbunden() {
  static const base::Error e("lenz: nicht verbunden", kNichtVerbunden);
  return e;
}

const base::Error& errOhneNutzung() {
  static const base::Error e("lenz: Leitung ohne Nutzung geschlossen", kOhneNutzung);
  return e;
}

// Wraps errKeineAntwort, so it still counts as a missing answer, while its own kind tells a failed
// sign of life from a command that timed out.
const base::Error& errLebenszeichen() {
  static const base::Error e = base::Error::wrap(
      base::sprintf("%s: das Lebenszeichen blieb aus", errKeineAntwort().message()),
      {errKeineAntwort()}, &kLebenszeichen);
  return e;
}

base::Error InterfaceFehler::Error() const {
  std::string text;
  switch (Code) {
    case 0x01:
      text = "lenz: Interface — Byte-Anzahl im Kopf stimmt nicht";
      break;
    case 0x02:
      text = "lenz: Interface — Zeitablauf zur Zentrale";
      break;
    case 0x06:
      text = "lenz: Interface — Pufferüberlauf";
      break;
    case 0x08:
      text = "lenz: Interface — derzeit keine Befehle möglich (anderes Gerät programmiert)";
      break;
    case 0x09:
      text = "lenz: Interface — Fehler in den Befehlsparametern";
      break;
    case 0x0A:
      text = "lenz: Interface — Zentrale antwortete unerwartet, Befehl bitte wiederholen";
      break;
    default:
      text = base::sprintf("lenz: Interface — Meldung 0x%02X", unsigned{Code});
  }
  return base::Error::withDetail(std::move(text), *this, &kInterfaceFehler);
}

// The telegram travels along as the error's detail, from which istProgModusAbsage reads it back.
base::Error UnerwarteteAntwort::Error() const {
  return base::Error::withDetail(
      base::sprintf("lenz: die Zentrale antwortete mit %s — diese Antwort passte zum offenen "
                    "Befehl nicht, der Befehl gilt als gescheitert (die Leitung bleibt stehen)",
                    T.String()),
      *this, &kUnerwarteteAntwort);
}

std::string zielAdresse(const std::string& host) {
  // "zentrale" becomes "zentrale:5550", while "zentrale:6000" keeps its own port.
  if (net::splitHostPort(host)) return host;
  return net::joinHostPort(host, std::to_string(kPort));
}

// The refusals 61 80, 61 81 and 61 82 count as answers too. verteilen asks the predicates before
// it looks for error telegrams, so befehlSenden gets a refusal as a telegram it can act on and not
// as an UnerwarteteAntwort.
bool istQuittungOderAbsage(const Telegramm& t) {
  if (t.Daten.size() != 1) return false;
  const uint8_t d = t.Daten[0];
  if (t.Kopf == 0x01) return d == 0x04;
  return !t.Ungefragt && t.Kopf == 0x61 && (d == 0x80 || d == 0x81 || d == 0x82);
}

// Matches only when the waiting request's predicate did not take 61 82 itself; a command sent
// through befehlSenden never gets this error.
bool istProgModusAbsage(const base::Error& e) {
  const UnerwarteteAntwort* u = e.as<UnerwarteteAntwort>();
  return u && u->T.Kopf == 0x61 && u->T.Daten.size() == 1 && u->T.Daten[0] == 0x82;
}

verbindung::verbindung(std::string host, net::Network& netz, base::TaskGroup& aufgaben)
    : host_(std::move(host)), netz_(netz), aufgaben_(aufgaben) {}

void verbindung::Broadcast(std::function<void(const Telegramm&)> h) {
  base::MutexLock lock(mu_);
  broadcast_ = std::move(h);
}

void verbindung::BeimTrennen(std::function<void(const base::Error&)> h) {
  base::MutexLock lock(mu_);
  beimTrennen_ = std::move(h);
}

base::Result<net::ConnPtr> verbindung::sicherstellen(const base::Context& ctx) {
  base::MutexLock lock(mu_);
  // mu_ stays locked through the dial, so two callers cannot open two connections; others that
  // need mu_ wait meanwhile.
  if (conn_) return conn_;
  if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  // A driver going away opens nothing new: its reader would outlive the task group.
  if (aufgaben_.context().err()) return base::fail(errNichtVerbunden());
  base::Result<net::ConnPtr> c = netz_.dial(zielAdresse(host_), kWaehlFrist);
  if (!c) return base::fail(c.error());
  conn_ = *c;
  const base::Time jetzt = uhr().now();
  // All three start afresh, or the first tick of lebenszeichen would measure idleness from an
  // earlier connection.
  letzterRx_ = letzterTx_ = letzteNutzung_ = jetzt;
  std::shared_ptr<verbindung> self = shared_from_this();
  // Each task holds `self`, which keeps this object alive, and its own `c`, by which it can tell
  // that the connection has been replaced.
  aufgaben_.go([self, c = *c](base::Context) { self->lauschen(c); });
  aufgaben_.go([self, c = *c](base::Context ctx) { self->lebenszeichen(ctx, c); });
  return conn_;
}

base::Result<Telegramm> verbindung::frage(const base::Context& ctx, const Telegramm& t, Passt passt,
                                          base::Duration frist) {
  return frageSo(ctx, {}, std::move(passt), frist, t);
}

base::Result<Telegramm> verbindung::frageSo(const base::Context& ctx, FrageArt art, Passt passt,
                                            base::Duration frist, const Telegramm& t) {
  {
    base::MutexLock lock(mu_);
    // Only commands count as use. lebenszeichen calls fragenSo directly, since its own questions
    // would otherwise keep an idle line open for good.
    letzteNutzung_ = uhr().now();
  }
  return fragenSo(ctx, std::move(art), std::move(passt), frist, t);
}

void verbindung::torFrei(base::Duration ruhe) {
  if (ruhe > base::Duration::zero()) {
    // The timer captures the gate and not this object, so it does not depend on the object still
    // being there.
    uhr().afterFunc(ruhe, [tor = tor_] { (void)tor.tryRecv(); });
  } else {
    (void)tor_.tryRecv();
  }
}

void verbindung::entfernen(const AuftragPtr& a) {
  base::MutexLock lock(wartenMu_);
  warten_.remove(a);
}

// The order matters: the request leaves the queue first, so trennen does not fail it as well, and
// the gate opens last, so the next command finds either a working line or none and dials anew.
// After a time-out the rest period is pointless, as the line is gone.
void verbindung::abschliessen(const AuftragPtr& a, const net::ConnPtr& c, bool abgelaufen,
                              const FrageArt& art, base::Timer& timer) {
  timer.stop();
  entfernen(a);
  if (abgelaufen) {
    trennen(c, art.fristGrund.value_or(errKeineAntwort()));
    torFrei({});
  } else {
    torFrei(art.ruhe);
  }
}

base::Result<Telegramm> verbindung::fragenSo(const base::Context& ctx, FrageArt art, Passt passt,
                                             base::Duration frist, const Telegramm& t) {
  if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  bool genommen = false;
  base::select(base::sendCase(tor_, base::Unit{}, [&] { genommen = true; }),
               base::recvCase(ctx.done()));
  if (!genommen) return base::fail(ctx.err().value_or(base::canceled()));

  base::Result<net::ConnPtr> c = sicherstellen(ctx);
  // From here to the write, each way out must free the gate, or later commands would wait for it
  // in vain.
  if (!c) {
    torFrei({});
    return base::fail(c.error());
  }
  base::Result<Bytes> b = t.Bytes();
  if (!b) {
    torFrei({});
    return base::fail(b.error());
  }
  // Runs with the gate held and the line open, directly before the command; when it fails, nothing
  // of the command is sent and the line stays.
  if (art.vorSenden) {
    if (base::Result<void> r = art.vorSenden(*c); !r) {
      torFrei({});
      return base::fail(r.error());
    }
  }
  auto a = std::make_shared<warteAuftrag>();
  a->conn = *c;
  a->passt = std::move(passt);
  {
    // Queued before the write, because lauschen may read the answer before write has even
    // returned.
    base::MutexLock lock(wartenMu_);
    warten_.push_back(a);
  }
  (*c)->setWriteDeadline(uhr().now().add(kSchreibFrist));
  base::Result<size_t> w = (*c)->write(alsText(*b));
  if (!w) {
    // Taken out first, as this caller gets the write error directly. The line is dropped because
    // part of the telegram may already be out.
    entfernen(a);
    trennen(*c, w.error());
    torFrei({});
    return base::fail(w.error());
  }
  abgreifenGesendet(host_, *b);
  {
    base::MutexLock lock(mu_);
    letzterTx_ = uhr().now();
  }
  if (schreibtMit()) mitschrift("→", hex(*b));
  // Started after the write, so `frist` covers only the wait for the answer.
  base::Timer timer = uhr().newTimer(frist);

  std::optional<Telegramm> antwort;
  std::optional<base::Error> fehler;
  bool abgelaufen = false;
  bool abgebrochen = false;
  base::select(
      base::recvCase(a->ab, [&](std::optional<Telegramm> x) { antwort = std::move(x); }),
      base::recvCase(a->fehl, [&](std::optional<base::Error> x) { fehler = std::move(x); }),
      base::recvCase(timer.c(), [&] { abgelaufen = true; }),
      base::recvCase(ctx.done(), [&] { abgebrochen = true; }));
  if (abgebrochen) {
    // The gate stays taken until the answer or the time-out, so the next command does not
    // meet this one's late answer; a late time-out still drops the connection.
    std::shared_ptr<verbindung> self = shared_from_this();
    aufgaben_.go([self, a, conn = *c, art, timer](base::Context gruppe) mutable {
      bool spaet = false;
      // The request stays queued meanwhile, so a late answer is matched to it and does not reach
      // the broadcast handler. The end of the task group also ends the wait.
      base::select(base::recvCase(a->ab), base::recvCase(a->fehl),
                   base::recvCase(timer.c(), [&] { spaet = true; }), base::recvCase(gruppe.done()));
      self->abschliessen(a, conn, spaet, art, timer);
    });
    return base::fail(ctx.err().value_or(base::canceled()));
  }
  abschliessen(a, *c, abgelaufen, art, timer);
  if (antwort) return std::move(*antwort);
  if (fehler) return base::fail(*fehler);
  return base::fail(base::errorf("%w auf %s binnen %v", errKeineAntwort(), t.String(), frist));
}

void verbindung::trennen(const net::ConnPtr& c, std::optional<base::Error> grund) {
  const base::Error g = grund.value_or(errNichtVerbunden());
  bool aktuell = false;
  std::function<void(const base::Error&)> hook;
  {
    base::MutexLock lock(mu_);
    // Only the first call for the current connection goes on to the hook and the queue. A later
    // call, or one for a replaced connection, just closes `c` and cannot fail the requests of a
    // newer line.
    aktuell = c && c == conn_;
    if (aktuell) conn_.reset();
    hook = beimTrennen_;
  }
  // Called without mu_, so the hook may use methods that lock it; it runs before the waiting
  // requests learn of the failure.
  if (aktuell && hook) hook(g);
  if (c) (void)c->close();
  if (!aktuell) return;
  std::list<AuftragPtr> genommen;
  {
    base::MutexLock lock(wartenMu_);
    genommen.swap(warten_);
  }
  for (const AuftragPtr& a : genommen) (void)a->fehl.offer(g, base::Offer::reportFull);
}

void verbindung::schliessen() {
  net::ConnPtr c;
  {
    base::MutexLock lock(mu_);
    c = conn_;
  }
  // Called after the lock is released, since trennen locks mu_ itself.
  if (c) trennen(c, errNichtVerbunden());
}

void verbindung::verteilen(const net::ConnPtr& c, const Telegramm& t) {
  std::function<void(const Telegramm&)> handler;
  bool mit = false;
  {
    base::MutexLock lock(mu_);
    // A telegram from a replaced connection must not answer a command sent on the new one.
    if (c != conn_) return;
    handler = broadcast_;
    mit = uhr().now() < mitschriftBis_;
  }
  if (mit) mitschrift("←", telegrammText(t));
  {
    base::MutexLock lock(wartenMu_);
    for (auto it = warten_.begin(); it != warten_.end(); ++it) {
      // The oldest matching request wins. Predicates run under wartenMu_, so they must not call
      // anything that takes it.
      if ((*it)->conn != c || !(*it)->passt(t)) continue;
      AuftragPtr a = *it;
      warten_.erase(it);
      (void)a->ab.offer(t, base::Offer::reportFull);
      return;
    }
    // Say 61 82 arrives while a request waits whose predicate wants something else: the request
    // fails at once with UnerwarteteAntwort instead of running into its time-out, and the line
    // stays up.
    if (istFehlerTelegramm(t) && !warten_.empty() && warten_.front()->conn == c) {
      AuftragPtr a = warten_.front();
      warten_.pop_front();
      (void)a->fehl.offer(fehlerAus(t), base::Offer::reportFull);
      return;
    }
  }
  // Runs on the reading task with no lock held. A handler that sent a command and waited here
  // would block the very task that has to read the answer.
  if (handler) handler(t);
}

void verbindung::lauschen(const net::ConnPtr& c) {
  // One reader per connection, so the unfinished end of an old stream never mixes with a new one.
  Leser leser;
  std::array<char, kLesePuffer> puffer{};
  for (;;) {
    base::Result<size_t> n = c->read(puffer);
    if (!n) {
      trennen(c, n.error());
      return;
    }
    {
      base::MutexLock lock(mu_);
      letzterRx_ = uhr().now();
    }
    leser.Fuettern(alsBytes(std::string_view(puffer.data(), *n)));
    for (;;) {
      base::Result<Telegramm> t = leser.Naechstes();
      // One read can hold several telegrams, so the loop runs until the buffer has no whole one
      // left. After a checksum error it goes on, as that telegram was consumed.
      if (!t && t.error().is(kUnvollstaendig)) break;
      abgreifenEmpfangen(host_, leser.Roh(), t ? nullptr : &t.error());
      if (t) verteilen(c, *t);
    }
  }
}

void verbindung::lebenszeichen(const base::Context& ctx, const net::ConnPtr& c) {
  base::Ticker ticker = uhr().newTicker(kTakt);
  for (;;) {
    bool ende = false;
    base::select(base::recvCase(ticker.c()), base::recvCase(ctx.done(), [&] { ende = true; }));
    if (ende) break;
    base::Duration seitTx{};
    base::Duration seitNutzung{};
    bool abos = false;
    {
      base::MutexLock lock(mu_);
      if (c != conn_) break;
      const base::Time jetzt = uhr().now();
      seitTx = jetzt.sub(letzterTx_);
      seitNutzung = jetzt.sub(letzteNutzung_);
      abos = abonnenten_ > 0;
    }
    const bool torOffen = tor_.len() == 0;
    // A taken gate means a command is under way; closing the line for idleness would fail it, so
    // this tick is skipped.
    if (!torOffen) continue;
    if (seitNutzung >= kLeerlauf && !abos) {
      trennen(c, errOhneNutzung());
      break;
    }
    // Half the interval, because a question goes out slightly after its tick: sent 5 ms late, it
    // is only kTakt less 5 ms old at the next tick, and a limit of kTakt would skip that one.
    if (seitTx >= kTakt / 2) {
      base::WithCancel k = base::withTimeout(ctx, kFrist, uhr());
      FrageArt art;
      // The context's time starts before the request's own timer, so on silence the context
      // usually ends first. The task that fragenSo leaves behind then drops the line, and this
      // makes it give the right reason.
      art.fristGrund = errLebenszeichen();
      base::Result<Telegramm> r =
          fragenSo(k.ctx, art, istStatusAntwort, kFrist, Telegramm{0xF1, {0x01}, false});
      k.cancel(std::nullopt);
      if (!r && r.error().is(kKeineAntwort)) {
        // By now abschliessen has usually dropped the line; trennen then finds it no longer
        // current and does not call the hook a second time.
        trennen(c, errLebenszeichen());
        break;
      }
    }
  }
  ticker.stop();
}

bool verbindung::istLeitung(const net::ConnPtr& c) {
  base::MutexLock lock(mu_);
  return c && c == conn_;
}

bool verbindung::offen() {
  base::MutexLock lock(mu_);
  return conn_ != nullptr;
}

void verbindung::aboAn() {
  base::MutexLock lock(mu_);
  ++abonnenten_;
}

void verbindung::aboAus() {
  base::MutexLock lock(mu_);
  // A surplus call must not push the count below zero, or the next subscriber would not keep the
  // idle line open.
  if (abonnenten_ > 0) --abonnenten_;
}

bool verbindung::hatAbonnenten() {
  base::MutexLock lock(mu_);
  return abonnenten_ > 0;
}

void verbindung::mitschreiben() {
  base::MutexLock lock(mu_);
  const base::Time bis = uhr().now().add(kMitschriftDauer);
  // A new call can only extend the running window, never shorten it.
  if (bis > mitschriftBis_) mitschriftBis_ = bis;
}

bool verbindung::schreibtMit() {
  base::MutexLock lock(mu_);
  return uhr().now() < mitschriftBis_;
}

void verbindung::mitschrift(std::string_view pfeil, std::string_view text) {
  // schreibtMit locks mu_, so callers must not hold it; verteilen therefore only notes the flag
  // under the lock and writes afterwards.
  if (!schreibtMit()) return;
  std::time_t jetzt = std::time(nullptr);
  std::tm lokal{};
  localtime_r(&jetzt, &lokal);
  std::array<char, 32> zeit{};
  std::strftime(zeit.data(), zeit.size(), "%Y/%m/%d %H:%M:%S", &lokal);
  const std::string zeile = base::sprintf("%s lenz %s %s %s\n", zeit.data(), host_, pfeil, text);
  std::fputs(zeile.c_str(), stderr);
}

base::Result<void> befehlSenden(const base::Context& ctx, verbindung& v, const Telegramm& t) {
  // Sends at most twice. If 61 81 comes back, it waits kWiederholAbstand and sends again; a second
  // 61 81 ends as "cv_belegt". 61 82 is not repeated.
  for (int wiederholt = 0;; ++wiederholt) {
    base::Result<Telegramm> r = v.frage(ctx, t, istQuittungOderAbsage, kFrist);
    if (!r) return base::fail(r.error());
    // The predicate lets through only 01 04 and the three refusals, so another header than 61
    // means acknowledged, and Daten[0] exists below.
    if (r->Kopf != 0x61) return {};
    const uint8_t code = r->Daten[0];
    if ((code == 0x80 || code == 0x81) && wiederholt == 0) {
      if (!v.uhr().sleepCtx(ctx, kWiederholAbstand))
        return base::fail(ctx.err().value_or(base::canceled()));
      continue;
    }
    driver::CVFehler f;
    if (code == 0x80) f = {"cv_zeitablauf", "Übertragungsfehler zur Zentrale — bitte wiederholen"};
    if (code == 0x81) f = {"cv_belegt", "die Zentrale ist gerade beschäftigt"};
    if (code == 0x82)
      f = {"befehl_unbekannt",
           "die Zentrale kennt diesen Befehl nicht oder ist nicht im Programmiermodus"};
    return base::fail(base::errorf("lenz: die Zentrale hat den Befehl abgelehnt — %w", f.Error()));
  }
}

base::Result<Telegramm> frageEinmal(const net::ConnPtr& c, base::Clock& uhr, Leser& l,
                                    const Telegramm& t, base::Duration frist) {
  base::Result<Bytes> b = t.Bytes();
  if (!b) return base::fail(b.error());
  c->setWriteDeadline(uhr.now().add(frist));
  if (base::Result<size_t> w = c->write(alsText(*b)); !w) return base::fail(w.error());
  // Fixed once for all rounds and checked at the top of each, so a stream of broadcasts or broken
  // telegrams cannot stretch the wait.
  const base::Time bis = uhr.now().add(frist);
  std::array<char, 512> puffer{};
  for (;;) {
    if (!uhr.now().before(bis))
      return base::fail(base::sprintf("lenz: keine Antwort binnen %v", frist));
    base::Result<Telegramm> n = l.Naechstes();
    if (n) {
      // The first intact telegram that is no broadcast counts as the answer, whatever it holds;
      // the caller checks whether it fits the question.
      if (!n->Ungefragt) return std::move(*n);
      continue;
    }
    if (n.error().is(kPruefsumme)) continue;
    c->setReadDeadline(bis);
    base::Result<size_t> r = c->read(puffer);
    if (!r) {
      if (net::isTimeout(r.error())) continue;  // the deadline check words it
      return base::fail(r.error());
    }
    l.Fuettern(alsBytes(std::string_view(puffer.data(), *r)));
  }
}

base::Result<void> Ping(net::Network& netz, const std::string& host, base::Duration frist) {
  // Uses a connection of its own and closes it before judging the answer, so it is closed on
  // success and failure alike.
  base::Result<net::ConnPtr> c = netz.dial(zielAdresse(host), frist);
  if (!c) return base::fail(c.error());
  Leser l;
  base::Result<Telegramm> a =
      frageEinmal(*c, netz.clock(), l, Telegramm{0xF1, {0x01}, false}, frist);
  (void)(*c)->close();
  if (!a) return base::fail(a.error());
  if (!istStatusAntwort(*a))
    return base::fail(base::sprintf("lenz: unerwartete Status-Antwort %s", a->String()));
  return {};
}

}  // namespace talvor::sirdal::drivers::lenz
