// The UDP session with the station's programming port: one packet number per exchange, the
// attempts of an exchange with their answer waits, and the replies that belong to none.
#include <array>

#include "base/clock.h"
#include "base/format.h"
#include "base/net/addr.h"
#include "base/net/errors.h"
#include "dravo/frame_tap.h"
#include "dravo/packet.h"
#include "dravo/wire.h"
#include "sirdal/drivers/ostrel/busfw.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

std::string busFwOutcomeText(busFwOutcome o) {
  switch (o) {
    case busFwOutcome::ACK: return "ACK";
    case busFwOutcome::NACK: return "NACK";
    case busFwOutcome::BUSY: return "BUSY";
    case busFwOutcome::TIMEOUT: return "TIMEOUT";
    case busFwOutcome::UNSICHER: return "UNSICHER";
  }
  return "?";
}

std::string busFwAdresse(std::string_view host, int port) {
  return net::joinHostPort(host, std::to_string(port));
}

// A pause of zero or less doesn't sleep, yet it still reports a context that has already ended. An
// empty result means the whole pause passed and the caller may go on.
std::optional<base::Error> sleepCtx(base::Clock& uhr, const base::Context& ctx, base::Duration d) {
  if (d <= base::Duration{}) return ctx.err();
  if (!uhr.sleepCtx(ctx, d)) return ctx.err();
  return std::nullopt;
}

busFwSession::busFwSession(net::Network& netz, std::string host, int port, net::PacketConnPtr c,
                           net::Addr ziel)
    : netz_(netz), host_(std::move(host)), port_(port), c_(std::move(c)), ziel_(std::move(ziel)) {}

busFwSession::~busFwSession() { (void)c_->close(); }

base::Clock& busFwSession::uhr() { return netz_.clock(); }

base::Result<std::unique_ptr<busFwSession>> busFwSession::dial(net::Network& netz,
                                                               const std::string& host, int port) {
  // Every failure of dial gets the same wrapping with the port number; %w keeps the cause
  // reachable for callers that test for it.
  auto fehler = [&](const base::Error& e) {
    return base::fail(base::errorf("Programmier-Port %d nicht erreichbar: %w", port, e));
  };
  // A host name is looked up; an IP address is taken as it is.
  base::Result<net::Addr> ziel = dravo::wire::udpZiel(host, port);
  if (!ziel) {
    base::Result<std::vector<net::Addr>> r = net::resolve("udp", busFwAdresse(host, port));
    if (!r) return fehler(r.error());
    // The lookup itself worked but gave no address, so there is no error of its own to report; the
    // one from reading the host as an IP address stands in.
    if (r->empty()) return fehler(ziel.error());
    ziel = r->front();
  }
  // A host text with a colon, such as an IPv6 literal, binds the IPv6 wildcard. Port 0 lets the
  // system choose a free local port, so sessions don't compete for a fixed one.
  base::Result<net::PacketConnPtr> c = netz.listenPacket(host.find(':') != std::string::npos ? "[::]:0" : ":0");
  if (!c) return fehler(c.error());
  return std::unique_ptr<busFwSession>(new busFwSession(netz, host, port, *c, *ziel));
}

// Waits until bis for one datagram from the station and returns its length. With a context the
// wait is cut into slices of 50 ms, because a blocked read can't see a cancellation; without one
// it is a single wait up to bis. Datagrams from other IP addresses are dropped and leave bis
// unchanged, so foreign traffic can't prolong the wait.
base::Result<size_t> busFwSession::readSlice(const base::Context* ctx, std::span<char> buf,
                                             base::Time bis) {
  for (;;) {
    base::Time frist = bis;
    if (ctx) {
      const base::Time scheibe = uhr().now().add(50ms);
      if (scheibe.before(frist)) frist = scheibe;
    }
    c_->setReadDeadline(frist);
    base::Result<net::Datagram> d = c_->readFrom(buf);
    if (d) {
      if (d->from.ip != ziel_.ip) continue;  // only the station answers
      return d->n;
    }
    // The context is tested before the time-out, so a cancellation that falls together with the
    // end of a slice is reported as a cancellation.
    if (ctx && ctx->err()) return base::fail(*ctx->err());
    // A slice ran out but bis lies ahead: wait for the next one. Other errors, and the time-out at
    // bis, go to the caller.
    if (ctx && net::isTimeout(d.error()) && uhr().now().before(bis)) continue;
    return base::fail(d.error());
  }
}

// Sends one command and repeats it as the options allow until an answer settles it. All attempts
// carry the same bytes and packet number, so a late answer to attempt 1 also settles attempt 2.
// Every outcome but ACK fills r.err. The observer is called once for each attempt whose write
// succeeded, after its wait has ended; callers count sends with it.
busFwResult busFwSession::exchange(const base::Context* ctx, uint8_t cmd,
                                   std::span<const uint8_t> payload, const Beobachter& beobachter,
                                   const busFwOptions& o) {
  busFwResult r;
  r.pno = pno_++;
  const std::string pkt = dravo::wire::paket(dravo::kREQ, cmd, r.pno, payload);
  // Upper bound for the answer waits of all attempts together, while o.antwort bounds the wait of
  // one.
  const base::Time ende = uhr().now().add(o.gesamt);
  std::array<char, 512> buf;
  for (int k = 1;; ++k) {
    r.versuche = k;
    if (ctx && ctx->err()) {
      // An earlier attempt may have reached the station without its answer being read, so a
      // cancelled exchange is reported as uncertain, not as failed. The observer isn't called, as
      // this attempt sent nothing.
      r.outcome = busFwOutcome::UNSICHER;
      r.err = *ctx->err();
      return r;
    }
    if (auto w = c_->writeTo(pkt, ziel_); !w) {
      r.outcome = busFwOutcome::UNSICHER;
      // sendeFehler marks a failed write apart from a missing answer; request and the bootloader
      // reboot both look at it.
      r.err = r.sendeFehler = w.error();
      return r;
    }
    const base::Time gesendet = uhr().now();
    dravo::TapFrame(host_, port_, "udp", "tx", pkt);
    base::Time bis = gesendet.add(o.antwort);
    // The last attempt gets just the time that is left. With 1500 ms in total, an answer wait of
    // 1000 ms and a second send at 1000 ms, it waits 500 ms.
    if (ende.before(bis)) bis = ende;
    busFwOutcome versuch = busFwOutcome::TIMEOUT;
    base::Error grund("");
    // Reads until an answer to this exchange arrives or the wait ends. Strays, short datagrams and
    // unknown types lead to the next read with the same bis.
    for (;;) {
      base::Result<size_t> n = readSlice(ctx, buf, bis);
      if (!n) {
        if (ctx && ctx->err()) {
          r.outcome = busFwOutcome::UNSICHER;
          r.err = *ctx->err();
          if (beobachter) beobachter(cmd, r.pno, k, gesendet, r.outcome);
          return r;
        }
        grund = n.error();
        break;
      }
      // The type, command and packet number take the first three bytes; a shorter datagram can't
      // be matched to an exchange.
      if (*n < 3) continue;
      const std::string_view raw(buf.data(), *n);
      dravo::TapFrame(host_, port_, "udp", "rx", raw);
      const busFwReply antwort{static_cast<uint8_t>(raw[0]), static_cast<uint8_t>(raw[1]),
                               static_cast<uint8_t>(raw[2]), uhr().now()};
      // The packet number decides whether an answer belongs here; with cmdEcho the command byte
      // must match as well. Anything else goes to the stray handler, if one is set, and the wait
      // goes on.
      if (antwort.Pno != r.pno || (o.cmdEcho && antwort.Cmd != cmd)) {
        if (stray) stray(antwort);
        continue;
      }
      if (antwort.Typ == dravo::kACK) {
        r.outcome = busFwOutcome::ACK;
        if (beobachter) beobachter(cmd, r.pno, k, gesendet, r.outcome);
        return r;
      }
      // A NACK is final: the station has refused the command, so it isn't sent again whatever the
      // repeat options say.
      if (antwort.Typ == dravo::kNACK) {
        r.outcome = busFwOutcome::NACK;
        r.err = base::Error(base::sprintf("NACK für 0x%02X: vom Gerät abgelehnt", int{cmd}),
                            &dravo::kNACKAbgelehnt);
        if (beobachter) beobachter(cmd, r.pno, k, gesendet, r.outcome);
        return r;
      }
      if (antwort.Typ == dravo::kBUSY) {
        // BUSY ends this attempt but not the exchange; whether to send again is decided below.
        versuch = busFwOutcome::BUSY;
        grund = base::Error(
            base::sprintf("BUSY für 0x%02X: Modul beschäftigt oder nicht im Bootloader", int{cmd}));
        break;
      }
    }
    if (beobachter) beobachter(cmd, r.pno, k, gesendet, versuch);
    // Another attempt needs time left, a free count and the option that fits the reason.
    // maxVersuche 0 sets no count limit; with 1, the test 1 < 1 fails after the first send.
    const bool nochmal = uhr().now().before(ende) && (o.maxVersuche == 0 || k < o.maxVersuche) &&
                         (versuch == busFwOutcome::BUSY ? o.nachBusyWiederholen
                                                        : o.nachStilleWiederholen);
    if (!nochmal) {
      r.outcome = versuch;
      r.err = base::errorf("nach %d Sendeversuch(en): %w", k, grund);
      return r;
    }
    // Silence has already used up its answer wait and is followed by a send at once. BUSY can come
    // back immediately, so without this pause the repeats would flood the station.
    if (versuch == busFwOutcome::BUSY) {
      if (ctx) {
        if (std::optional<base::Error> e = sleepCtx(uhr(), *ctx, o.busyPause)) {
          r.outcome = busFwOutcome::BUSY;
          r.err = *e;
          return r;
        }
      } else {
        uhr().sleep(o.busyPause);
      }
    }
  }
}

// Runs without a context, so a command once begun isn't cut short by a cancellation; callers test
// their context between requests. r.err can be dereferenced at the end because each outcome other
// than ACK has set it.
base::Result<void> busFwSession::request(uint8_t cmd, std::span<const uint8_t> payload,
                                         base::Duration gesamt) {
  busFwOptions o;
  o.gesamt = gesamt;
  busFwResult r = exchange(nullptr, cmd, payload, {}, o);
  if (r.sendeFehler) return base::fail(*r.sendeFehler);
  if (r.outcome == busFwOutcome::ACK) return {};
  return base::fail(*r.err);
}

// Listens for the whole of d and hands each answer to the stray handler. Running out of time is
// the normal end; an error comes back if the context ends first.
base::Result<void> busFwSession::drain(const base::Context& ctx, base::Duration d) {
  const base::Time ende = uhr().now().add(d);
  std::array<char, 512> buf;
  while (uhr().now().before(ende)) {
    base::Result<size_t> n = readSlice(&ctx, buf, ende);
    if (!n) {
      if (ctx.err()) return base::fail(*ctx.err());
      // A read error other than a time-out can return at once, and without the short sleep the
      // loop would spin until ende. The sleep yields false when the context ends.
      if (!net::isTimeout(n.error()) && uhr().sleepCtx(ctx, 10ms) == false)
        return base::fail(*ctx.err());
      continue;
    }
    if (*n < 3) continue;
    const std::string_view raw(buf.data(), *n);
    dravo::TapFrame(host_, port_, "udp", "rx", raw);
    if (stray)
      stray({static_cast<uint8_t>(raw[0]), static_cast<uint8_t>(raw[1]),
             static_cast<uint8_t>(raw[2]), uhr().now()});
  }
  return {};
}

}  // namespace talvor::sirdal::drivers::ostrel
