/*
 * Carries a driver request to a station and keeps stop commands ahead of everything else. The
 * normal path refuses what must not be sent, diverts stops to the urgent path, and passes the rest
 * through the host's heldHandle or, without one, through request_. An urgent stop raises a counter
 * for its range before it is sent. A normal request notes that counter at its start and compares
 * it later, so a switch-on that a stop overtook is refused or taken back. Inside heldHandle both
 * paths end in warten, which hands a record to a channel and waits for the reply, the context or
 * the time limit.
 */
#include "sirdal/drivers/ostrel/verbindung.h"

#include <algorithm>

#include "base/format.h"
#include "base/net/errors.h"
#include "base/select.h"
#include "sirdal/driver/analog.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kVorrangSchritt = 2ms;
constexpr base::Duration kNachFrist = 1s;
constexpr base::Duration kDringendVersuchMin = 250ms;

// Low byte first: bytes 0x2C 0x01 give 300. The caller must have checked that the payload has at
// least 3 bytes.
uint16_t adresse(const std::vector<uint8_t>& p) { return static_cast<uint16_t>(p[1] | p[2] << 8); }

heldResp fehler(const base::Error& e) { return heldResp{.err = e}; }

}  // namespace

const base::Error& errGehaltenBeendet() {
  static const base::Error e("gehaltene Verbindung beendet", kGehaltenBeendet);
  return e;
}
const base::Error& errDringendVorrang() {
  static const base::Error e("unterbrochen: ein dringender Befehl (STOP) ging vor",
                             kDringendVorrang);
  return e;
}
const base::Error& errEinschaltenZurueck() {
  static const base::Error e(
      "Einschalten zurückgenommen: währenddessen kam ein STOP — bitte neu einschalten",
      kEinschaltenZurueck);
  return e;
}
const base::Error& errKeineAntwort() {
  static const base::Error e("keine Antwort", kKeineAntwort);
  return e;
}
const base::Error& errFristAufgegeben() {
  static const base::Error e =
      base::Error::wrap(errKeineAntwort().message() + " — Anfrage nach der Frist aufgegeben",
                        {errKeineAntwort()}, &kFristAufgegeben);
  return e;
}

bool chanLock::lock(const base::Context& ctx) {
  bool ok = false;
  // Sending the unit takes the lock. The channel has room for one, so the next sender waits until
  // unlock removes it.
  base::select(base::sendCase(c_, base::Unit{}, [&] { ok = true; }), base::recvCase(ctx.done()));
  return ok;
}

// Takes the unit out without checking who put it there, so only the holder may call this.
void chanLock::unlock() { (void)c_.tryRecv(); }

// --- STOP classification and marks ---

bool analogForm(uint8_t cmd, const std::vector<uint8_t>& p) {
  return cmd == kCmdFahren && p.size() == 28 && (p[0] & 0x0F) == 4;
}

// A payload too short for its form counts as no stop. The analog form is tested first because it
// is judged by byte 4, the other drive form by bit 0x40 of byte 3. A digital drive command with
// byte 4 at zero but without that bit therefore goes the normal way.
bool istStop(uint8_t cmd, const std::vector<uint8_t>& p) {
  switch (cmd) {
    case kCmdStrom:
      return p.size() >= 3 && p[1] == 0 && p[2] == 0;
    case kCmdFahren:
      if (analogForm(cmd, p)) return p[4] == 0;
      return p.size() >= 5 && (p[3] & 0x40) != 0;
    case 0xD2:
      return p.size() >= 4 && p[0] == 0x41 && p[1] == 0x30 && p[3] == 3;
    default:
      return false;
  }
}

// Builds the key under which stops are counted, so that a stop only overtakes commands of its own
// range. For host "h", a digital drive payload starting 0x01 0x2C 0x01 gives "h|lok|1|300". The
// 0xD2 stop shares the key of the analog drive form. An empty result means no range, and zaehlen
// ignores it.
std::string stopBereich(const std::string& host, uint8_t cmd, const std::vector<uint8_t>& p) {
  if (cmd == kCmdStrom) return host + "|strom";
  if (cmd == kCmdFahren) {
    if (analogForm(cmd, p)) return host + "|analog";
    if (p.size() < 3) return "";
    return base::sprintf("%s|lok|%X|%d", host, p[0] & 0x0F, adresse(p));
  }
  if (cmd == 0xD2 && p.size() >= 4 && p[0] == 0x41 && p[1] == 0x30 && p[3] == 3)
    return host + "|analog";
  return "";
}

bool stromEin(uint8_t cmd, const std::vector<uint8_t>& p) {
  return cmd == kCmdStrom && p.size() >= 3 && (p[1] != 0 || p[2] != 0);
}

// Wider than stromEin, as it includes drive commands. Those are only held back before sending,
// while track power is also taken back afterwards.
bool einschalten(uint8_t cmd, const std::vector<uint8_t>& p) {
  if (cmd == kCmdFahren && p.size() >= 5 && (p[3] & 0x40) == 0 && p[4] != 0) return true;
  return stromEin(cmd, p);
}

// The analog form itself passes, and so does a payload under 3 bytes. Otherwise low nibble 4 or a
// number from 20001 to 32767 is refused: bytes 0x21 0x4E are 20001, while 20000 passes.
bool analogVerweigert(uint8_t cmd, const std::vector<uint8_t>& p) {
  const bool digital = (cmd == kCmdFahren && !analogForm(cmd, p)) || cmd == kCmdFunktion ||
                       cmd == 0xC5 || cmd == 0xCC;
  if (!digital || p.size() < 3) return false;
  const uint16_t a = adresse(p);
  return (p[0] & 0x0F) == 4 || (a >= 20001 && a <= 32767);
}

bool istStille(const base::Error& err) { return err.is(kKeineAntwort) || net::isTimeout(err); }

// A range never counted reads as 0. Since counts only grow, callers need only test for inequality
// to learn that a stop came.
uint64_t stopMarken::stand(const std::string& key) const {
  base::MutexLock lock(mu_);
  if (!n_) return 0;
  auto it = n_->find(key);
  return it == n_->end() ? 0 : it->second;
}

void stopMarken::zaehlen(const std::string& key) {
  if (key.empty()) return;
  base::MutexLock lock(mu_);
  if (!n_) n_.emplace();
  ++(*n_)[key];
}

// --- The hand-over ---

heldResp heldHandle::warten(const base::Context& ctx, const base::Chan<heldReq>& ch, uint8_t cmd,
                            const std::vector<uint8_t>& payload, base::Duration timeout) {
  if (ch.isNil()) return fehler(errGehaltenBeendet());
  heldReq req{.cmd = cmd,
              .payload = payload,
              .timeout = timeout,
              .reply = base::Chan<heldResp>::make(1),
              .abandon = base::Chan<base::Unit>::make(0)};
  const base::Chan<heldResp> reply = req.reply;
  const base::Chan<base::Unit> abandon = req.abandon;
  std::optional<heldResp> r;
  // The channel has no buffer, so the send completes only when the owner takes the request. If
  // this wait fails, nothing was handed over and abandon need not be closed.
  base::select(base::sendCase(ch, req), base::recvCase(ctx.done(), [&] { r = fehler(*ctx.err()); }),
               base::timeoutCase(uhr, timeout, [&] { r = fehler(errGehaltenBeendet()); }));
  if (r) return *r;
  // From here the owner holds the request, so giving up must close abandon to tell it. The time
  // limit starts anew with a second added, leaving the owner room to report its own time-out: with
  // 1800 ms, this wait lasts up to 2800 ms.
  base::select(base::recvCase(reply, [&](std::optional<heldResp> a) { r = std::move(a); }),
               base::recvCase(ctx.done(),
                              [&] {
                                abandon.close();
                                r = fehler(*ctx.err());
                              }),
               base::timeoutCase(uhr, timeout + kNachFrist, [&] {
                 abandon.close();
                 r = fehler(errFristAufgegeben());
               }));
  // The owner never closes a reply channel.
  return r ? *r : fehler(errGehaltenBeendet());
}

bool heldHandle::vorrangAbwarten(const base::Context& ctx, base::Duration timeout) {
  const base::Time frist = uhr.now().add(timeout);
  while (vorrangOffen.load() > 0) {
    if (uhr.now() > frist || ctx.err()) return false;
    if (!uhr.sleepCtx(ctx, kVorrangSchritt)) return false;
  }
  return true;
}

heldResp heldHandle::doAntwort(const base::Context& ctx, uint8_t cmd,
                               const std::vector<uint8_t>& payload, base::Duration timeout,
                               const std::function<bool()>& stopKam) {
  // Held until return, across the second attempt as well, so no other normal request slips in
  // between.
  if (!mu.lock(ctx)) return fehler(*ctx.err());
  struct Frei {
    chanLock& l;
    ~Frei() { l.unlock(); }
  } frei{mu};
  auto ueberholt = [&]() -> std::optional<heldResp> {
    if (!stopKam || !stopKam()) return std::nullopt;
    return fehler(stromEin(cmd, payload) ? errEinschaltenZurueck() : errDringendVorrang());
  };
  // Checked only once the lock is held, because a stop may have come while this request was
  // queueing.
  if (auto u = ueberholt()) return *u;
  const uint64_t vorher = vorrang.load();
  const int32_t offenVorher = vorrangOffen.load();
  heldResp r = warten(ctx, reqs, cmd, payload, timeout);
  // Three cases count as urgent traffic: a request already open at the start, one that began
  // meanwhile even if it has finished, and one open now.
  const bool dazwischen = offenVorher > 0 || vorrang.load() != vorher || vorrangOffen.load() > 0;
  // Only a refusal with kGehaltenBeendet during urgent traffic is tried again. Without such
  // traffic the connection has really ended, and other errors or answers go straight back.
  if (!r.err || !r.err->is(kGehaltenBeendet) || !dazwischen) return r;
  if (!vorrangAbwarten(ctx, timeout)) return r;
  // The urgent request may have been a stop for this very range, so the check is repeated before
  // handing over again.
  if (auto u = ueberholt()) return *u;
  return warten(ctx, reqs, cmd, payload, timeout);
}

heldResp heldHandle::doDringend(uint8_t cmd, const std::vector<uint8_t>& payload,
                                base::Duration timeout) {
  // Both counters rise before the wait for stopReihe, so a normal request notices the urgent one
  // while it is still queueing. The guards unwind in reverse order: the lock is released first,
  // then vorrangOffen drops.
  ++vorrang;
  ++vorrangOffen;
  struct Offen {
    heldHandle& h;
    ~Offen() { --h.vorrangOffen; }
  } offen{*this};
  // An urgent command does not take its caller's context, so the caller cannot cancel it.
  const base::Context bg = base::Context::background();
  stopReihe.lock(bg);
  struct Frei {
    chanLock& l;
    ~Frei() { l.unlock(); }
  } frei{stopReihe};
  return warten(bg, dringend, cmd, payload, timeout);
}

// --- The request path of the driver ---

base::Result<void> Driver::busLocked() const {
  if (fwBusy.load()) return base::fail("Firmware-Update läuft — der Dravo-Bus ist gesperrt");
  return {};
}

base::Result<std::vector<uint8_t>> Driver::requestVia(uint8_t cmd,
                                                      const std::vector<uint8_t>& payload,
                                                      base::Duration timeout,
                                                      const driver::Device& dev) {
  heldResp r = requestViaCtxAntwort(base::Context::background(), cmd, payload, timeout, dev);
  if (r.err) return base::fail(*r.err);
  return std::move(r.payload);
}

namespace {

// Refusals every path makes before anything is sent.
std::optional<base::Error> vorab(const Driver& d, uint8_t cmd, const std::vector<uint8_t>& p) {
  if (base::Result<void> l = d.busLocked(); !l) return l.error();
  if (analogVerweigert(cmd, p)) return driver::AnalogAbsage{.Grund = "kein_digital"}.Error();
  return std::nullopt;
}

}  // namespace

heldResp Driver::requestViaCtxAntwort(const base::Context& ctx, uint8_t cmd,
                                      const std::vector<uint8_t>& payload, base::Duration timeout,
                                      const driver::Device& dev) {
  if (std::optional<base::Error> e = vorab(*this, cmd, payload)) return fehler(*e);
  // Stops branch off before the normal path, where they would queue behind `mu`.
  if (istStop(cmd, payload)) return requestDringendAntwort(cmd, payload, timeout, dev);
  const std::string host = stationsHost(dev);
  const std::string key = stopBereich(host, cmd, payload);
  // Must be read before the hand-over. If it reads 3 here and a stop raises it to 4, a waiting
  // switch-on is refused.
  const uint64_t vorher = stops.stand(key);
  auto stopKam = [&] { return einschalten(cmd, payload) && stops.stand(key) != vorher; };

  heldResp r;
  if (std::shared_ptr<heldHandle> h = heldFor(host)) {
    r = h->doAntwort(ctx, cmd, payload, timeout, stopKam);
  } else if (analogForm(cmd, payload)) {
    // The analog form goes only through a held connection, never through request_.
    return fehler(errGehaltenBeendet());
  } else {
    r.gesendet = uhr().now();
    base::Result<std::vector<uint8_t>> a =
        request_(host, dev.Port, dev.Transport, cmd, payload, timeout);
    if (a)
      r.payload = std::move(*a);
    else
      r.err = a.error();
  }
  // The switch-on succeeded but a stop came in between, so power might be on again after the stop.
  // The same payload with bytes 1 and 2 zeroed is what istStop takes for power off. Its result is
  // dropped, because the caller is told of the withdrawal either way.
  if (!r.err && stromEin(cmd, payload) && stops.stand(key) != vorher) {
    std::vector<uint8_t> aus = payload;
    aus[1] = 0;
    aus[2] = 0;
    (void)requestDringendAntwort(cmd, aus, timeout, dev);
    return fehler(errEinschaltenZurueck());
  }
  return r;
}

heldResp Driver::requestDringendAntwort(uint8_t cmd, const std::vector<uint8_t>& payload,
                                        base::Duration timeout, const driver::Device& dev) {
  if (std::optional<base::Error> e = vorab(*this, cmd, payload)) return fehler(*e);
  const std::string host = stationsHost(dev);
  // Counted before sending, so that normal requests already queued or in flight can see the stop.
  stops.zaehlen(stopBereich(host, cmd, payload));
  if (std::shared_ptr<heldHandle> h = heldFor(host)) return h->doDringend(cmd, payload, timeout);
  if (analogForm(cmd, payload)) return fehler(errGehaltenBeendet());
  if (!request_) return fehler(base::Error("keine Verbindung für den dringenden Befehl"));
  base::Result<std::vector<uint8_t>> a = einmalDringend(cmd, payload, timeout, dev);
  heldResp r{.gesendet = uhr().now()};
  if (a)
    r.payload = std::move(*a);
  else
    r.err = a.error();
  return r;
}

base::Result<std::vector<uint8_t>> Driver::einmalDringend(uint8_t cmd,
                                                          const std::vector<uint8_t>& payload,
                                                          base::Duration timeout,
                                                          const driver::Device& dev) {
  const std::string host = stationsHost(dev);
  const base::Time frist = uhr().now().add(timeout);
  // A quarter of the time, but at least 250 ms: 1800 ms gives tries of 450 ms, 600 ms gives 250
  // ms.
  const base::Duration versuch = std::max(timeout / 4, kDringendVersuchMin);
  for (;;) {
    base::Result<std::vector<uint8_t>> a =
        request_(host, dev.Port, dev.Transport, cmd, payload, versuch);
    // Only silence is repeated. An answer or any other error ends the loop at once.
    if (a || !istStille(a.error())) return a;
    // Another try starts only if it fits before the deadline, so 1800 ms allows at most four
    // tries. The first one runs regardless.
    if (uhr().now().add(versuch) > frist) return a;
  }
}

}  // namespace talvor::sirdal::drivers::ostrel
