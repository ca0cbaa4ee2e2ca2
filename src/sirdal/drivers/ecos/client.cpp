/*
 * Sends commands to a station over one connection and pairs each reply with the oldest open
 * command. Request dials if needed, queues the command with a channel for its answer, writes the
 * line and waits without a lock, while the read task in lies() turns lines into blocks and fills
 * those channels or calls the sinks. Either side may report why a connection fails, but the read
 * task alone records the end, closes the commands still queued and forgets the connection. A
 * Request that meets a dying connection waits until these steps are done before it dials.
 */
#include "sirdal/drivers/ecos/client.h"

#include "base/clock.h"
#include "base/format.h"
#include "base/net/addr.h"
#include "base/net/errors.h"
#include "base/select.h"
#include "dravo/frame_tap.h"

namespace talvor::sirdal::drivers::ecos {

namespace {

// Carries a kind with no text. Appended as a second %w, it lets aboWegVomRequest tell failures
// apart by kind without changing the message.
base::Error marke(const base::ErrorKind& k) { return base::Error("", k); }

void tap(const std::string& host, std::string_view dir, std::string_view roh,
         std::string_view verworfen = {}) {
  if (dravo::FrameTapEnabled())
    dravo::TapFrameProtokoll("ecos", host, kPort, "tcp", dir, roh, verworfen);
}

}  // namespace

base::Result<std::optional<std::string_view>> zeilenLeser::naechste() {
  // The last returned line is erased only now, which is why its view stays valid until this call.
  puffer_.erase(0, verbraucht_);
  verbraucht_ = 0;
  size_t gesucht = 0;
  char stueck[4096];
  for (;;) {
    const size_t lf = puffer_.find('\n', gesucht);
    // Without an LF, lf is npos and so larger than max_; then the buffer size decides. With max_
    // 10, twelve bytes without an LF fail, while an LF at index 3 or 10 still gives a line.
    if (lf > max_ && puffer_.size() > max_)
      return base::fail(base::errorf("Zeile länger als %d Bytes", max_));
    if (lf != std::string::npos) {
      verbraucht_ = lf + 1;
      std::string_view zeile(puffer_.data(), lf);
      if (zeile.ends_with('\r')) zeile.remove_suffix(1);
      return zeile;
    }
    gesucht = puffer_.size();
    base::Result<size_t> n = conn_.read(stueck);
    if (!n) {
      // Bytes after the last LF are dropped.
      if (net::isEOF(n.error())) return std::nullopt;
      return base::fail(n.error());
    }
    puffer_.append(stueck, *n);
  }
}

std::string hostMitPort(const std::string& host) {
  if (net::splitHostPort(host)) return host;
  return net::joinHostPort(host, std::to_string(kPort));
}

std::string ecosWegVomLesefehler(const base::Error* err) {
  if (err && (net::isTimeout(*err) || err->is(base::kDeadlineExceeded)))
    return std::string(driver::kWegWache);
  return driver::StreamWegVomLesefehler(err);
}

Weg aboWegVomRequest(const base::Error* err) {
  if (!err || err->is(kAbgerissen)) return {};
  if (err->is(kKeineAntwort)) return {std::string(driver::kWegWache), *err};
  // Tested before the deadline case: a write that ran into its deadline can carry that kind too
  // and would otherwise count as a local end.
  if (err->is(kSendefehler)) return {std::string(driver::kWegSendefehler), *err};
  if (err->is(base::kCanceled) || err->is(base::kDeadlineExceeded))
    return {std::string(driver::kWegLokal), *err};
  return {std::string(driver::kWegLesefehler), *err};
}

void leitungsLauf::beginn() {
  base::MutexLock lock(mu_);
  lauf_.emplace(uhr_.now());
  vorab_.reset();
}
void leitungsLauf::rx(int64_t bytes) {
  base::MutexLock lock(mu_);
  if (lauf_) lauf_->Rx(bytes, uhr_.now());
}
void leitungsLauf::tx() {
  base::MutexLock lock(mu_);
  if (lauf_) lauf_->Tx(uhr_.now());
}
void leitungsLauf::ereignis() {
  base::MutexLock lock(mu_);
  if (lauf_) lauf_->Ereignis();
}
void leitungsLauf::melde(std::string_view weg, const base::Error& err) {
  base::MutexLock lock(mu_);
  if (lauf_ && !vorab_) vorab_ = Weg{std::string(weg), err};
}
void leitungsLauf::schliesse(const base::Error* lesefehler) {
  base::MutexLock lock(mu_);
  Weg w = vorab_ ? *vorab_ : Weg{ecosWegVomLesefehler(lesefehler), {}};
  if (!vorab_ && lesefehler) w.err = *lesefehler;
  const base::Time jetzt = uhr_.now();
  const driver::StreamLauf l = lauf_ ? *lauf_ : driver::StreamLauf(jetzt);
  ende_ = l.Abschluss(w.weg, w.err ? &*w.err : nullptr, jetzt);
  endeDa_ = true;
  lauf_.reset();
  vorab_.reset();
}
// With a reason and a running connection, the record is a snapshot and the run goes on. Otherwise
// the last recorded end applies, and before any end a run of zero length with an unknown reason.
driver::StreamEnde leitungsLauf::satzFuer(std::string_view weg, const base::Error* err) {
  base::MutexLock lock(mu_);
  const base::Time jetzt = uhr_.now();
  if (lauf_ && !weg.empty()) return lauf_->Abschluss(weg, err, jetzt);
  if (endeDa_) return ende_;
  return driver::StreamLauf(jetzt).Abschluss(driver::kWegUnbekannt, err, jetzt);
}

client::client(std::string host, net::Network& netz, base::TaskGroup& aufgaben)
    : host_(std::move(host)), netz_(netz), aufgaben_(aufgaben), leitung_(netz.clock()) {}

base::Result<Block> client::Request(const base::Context& ctx, const std::string& verb,
                                    int64_t objektID, const std::vector<std::string>& args) {
  if (base::Result<void> p = befehlPruefen(verb, args); !p) return base::fail(p.error());
  const std::string zeile = BuildCmd(verb, objektID, args);
  // One slot lets the read task leave the reply even when this call has already given up.
  base::Chan<Block> antwort = base::Chan<Block>::make(1);
  std::shared_ptr<strecke> s;
  base::Result<size_t> geschrieben = 0;
  for (;;) {
    base::Chan<base::Unit> alteEndet;
    {
      base::MutexLock lock(mu_);
      if (aktuell_ && aktuell_->tot) {
        alteEndet = aktuell_->fertig;
      } else {
        if (!aktuell_) {
          base::Result<net::ConnPtr> c = netz_.dial(hostMitPort(host_), kVerbindenFrist);
          if (!c) return base::fail(base::errorf("ECoS %s nicht erreichbar: %w", host_, c.error()));
          aktuell_ = std::make_shared<strecke>(strecke{*c, base::Chan<brief>::make(kOffeneBriefe),
                                                       base::Chan<base::Unit>::make(), false});
          leitung_.beginn();
          aufgaben_.go(
              [self = shared_from_this(), neu = aktuell_](base::Context) { self->lies(neu); });
        }
        s = aktuell_;
        // Queued before the write, because the read task can see the reply before the write
        // returns. With 16 commands open the next fails here, before any byte of it is sent.
        if (!s->briefe.offer(brief{verb, objektID, antwort}, base::Offer::reportFull))
          return base::fail(base::errorf("ECoS %s: zu viele offene Kommandos", host_));
        s->conn->setWriteDeadline(netz_.clock().now().add(kAntwortFrist));
        // Tapped before it goes out: the station's first answer line can be read, and tapped,
        // before the write returns, and the capture must show the command first.
        tap(host_, "tx", zeile);
        geschrieben = s->conn->write(zeile);
        break;
      }
    }
    // The old connection's read task is in its end steps; it records the end before the next
    // connection's run begins.
    base::select(base::recvCase(alteEndet), base::recvCase(ctx.done()));
    if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  }
  if (!geschrieben) {
    // Reported before trenne: closing makes the read task fail as well, and the first reason
    // reported is the one recorded.
    leitung_.melde(driver::kWegSendefehler, geschrieben.error());
    trenne(s);
    return base::fail(base::errorf("ECoS %s: Senden fehlgeschlagen: %w%w", host_,
                                   geschrieben.error(), marke(kSendefehler)));
  }
  leitung_.tx();

  std::optional<Block> b;
  bool zu = false, frist = false, abbruch = false;
  base::select(base::recvCase(antwort,
                              [&](std::optional<Block> v) {
                                zu = !v;
                                b = std::move(v);
                              }),
               base::timeoutCase(netz_.clock(), kAntwortFrist, [&] { frist = true; }),
               base::recvCase(ctx.done(), [&] { abbruch = true; }));
  if (b) return std::move(*b);
  if (zu)
    return base::fail(base::errorf("ECoS %s: Verbindung abgerissen%w", host_, marke(kAbgerissen)));
  if (frist) {
    base::Error e = base::errorf("ECoS %s: keine Antwort auf %s(%d) binnen %v%w", host_, verb,
                                 objektID, kAntwortFrist, marke(kKeineAntwort));
    leitung_.melde(driver::kWegWache, e);
    trenne(s);
    return base::fail(e);
  }
  // After a cancel the command stays in the queue and the connection stays up; the late reply is
  // taken for this command, so later replies still reach their own.
  return base::fail(ctx.err().value_or(base::canceled()));
}

void client::trenne(const std::shared_ptr<strecke>& s) {
  {
    base::MutexLock lock(mu_);
    // Marked before the close, so a new Request waits for fertig instead of queueing on this
    // connection.
    s->tot = true;
  }
  (void)s->conn->close();
}

void client::close() {
  std::shared_ptr<strecke> s;
  {
    base::MutexLock lock(mu_);
    s = aktuell_;
  }
  if (s) trenne(s);
}

uint64_t client::setSink(senke s) {
  base::MutexLock lock(sinkMu_);
  sinken_[++sinkGen_] = std::move(s);
  return sinkGen_;
}

void client::clearSink(uint64_t id) {
  base::MutexLock lock(sinkMu_);
  sinken_.erase(id);
}

size_t client::senkenAnzahl() {
  base::MutexLock lock(sinkMu_);
  return sinken_.size();
}

std::vector<senke> client::senken() {
  base::MutexLock lock(sinkMu_);
  std::vector<senke> alle;
  alle.reserve(sinken_.size());
  for (const auto& [id, s] : sinken_) alle.push_back(s);
  return alle;
}

void client::briefeSchliessen(strecke& s) {
  while (std::optional<brief> b = s.briefe.tryRecv()) b->antwort.close();
}

void client::lies(std::shared_ptr<strecke> s) {
  BlockLeser leser;
  zeilenLeser zeilen(*s->conn, kZeileMax);
  int64_t summe = 0;
  std::optional<base::Error> lesefehler;
  for (;;) {
    // Renewed for each line, so a station silent for 90 s ends the connection with a timeout.
    s->conn->setReadDeadline(netz_.clock().now().add(kLeseFrist));
    base::Result<std::optional<std::string_view>> naechste = zeilen.naechste();
    if (!naechste) {
      lesefehler = naechste.error();
      break;
    }
    if (!*naechste) break;
    const std::string_view zeile = **naechste;
    base::Result<std::optional<Block>> r = leser.Zeile(zeile);
    tap(host_, "rx", zeile, r ? "" : "unreadable");
    summe += static_cast<int64_t>(zeile.size()) + 1;
    if (!r || !*r) continue;
    Block b = std::move(**r);
    leitung_.rx(summe);
    summe = 0;
    if (b.Event) {
      leitung_.ereignis();
      for (const senke& k : senken())
        if (k.fn) k.fn(b);
      continue;
    }
    std::optional<brief> offen = s->briefe.tryRecv();
    if (!offen) continue;
    // A reply to get(1002) must have an echo starting with "get(" and the object 1002. After a
    // mismatch later replies could go to the wrong commands, so the connection ends.
    if (!offen->echoVerb.empty() &&
        (!b.Echo.starts_with(offen->echoVerb + "(") || b.ObjektID != offen->objektID)) {
      base::Error e = base::errorf("Leitung aus dem Tritt: Antwort %q passt nicht zu %s(%d)",
                                   b.Echo, offen->echoVerb, offen->objektID);
      leitung_.melde(driver::kWegLesefehler, e);
      // Already taken out of the queue, so briefeSchliessen would not reach it.
      offen->antwort.close();
      lesefehler = e;
      break;
    }
    (void)offen->antwort.offer(std::move(b), base::Offer::dropNewest);
  }
  // Recorded before the queued commands are closed, so the caller of a Request woken by that finds
  // the end through satzFuer.
  leitung_.schliesse(lesefehler ? &*lesefehler : nullptr);
  briefeSchliessen(*s);
  {
    base::MutexLock lock(mu_);
    s->tot = true;
  }
  (void)s->conn->close();
  // A sink's abriss must not wait for a Request on this client: that would wait for fertig, which
  // this task closes only at the end.
  for (const senke& k : senken())
    if (k.abriss) k.abriss();
  {
    base::MutexLock lock(mu_);
    if (aktuell_ == s) aktuell_.reset();
  }
  // A command queued between the first drain and the mark above still gets its end.
  briefeSchliessen(*s);
  s->fertig.close();
}

}  // namespace talvor::sirdal::drivers::ecos
