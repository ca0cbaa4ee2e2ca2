// LocoInfo probes to the Prograv through the tunnel 0xC9, the watches of read progress and of
// the locomotive identities the station announces, and the SID↔UID binding 0xCC. The answers
// that come as events meet the probes in the mfx hub; a probe's waiter is registered before its
// request goes out and cancelled on every way out.
#include "base/format.h"
#include "base/select.h"
#include "dravo/packet.h"
#include "sirdal/drivers/ostrel/diagnose.h"
#include "sirdal/drivers/ostrel/mfx_vertrag.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kProbeStandardFrist = 10s, kUnerwartetFrist = 2s, kBindFrist = 1500ms;

// Runs f when the scope ends, on every return path. A copy would run it a second time, so it is
// built in place and not passed around.
struct Abmelden {
  std::function<void()> f;
  ~Abmelden() {
    if (f) f();
  }
};

// Byte 5 carries the progress; a payload of 5 bytes or fewer has none and yields 0.
int64_t busyFortschritt(const std::vector<uint8_t>& p) { return p.size() >= 6 ? p[5] : 0; }

// The NACK payload of a refusal: the held stream keeps it in the answer, a one-shot request in
// the error's packet.
std::vector<uint8_t> nackNutzlast(const heldResp& r) {
  // A payload kept by the held stream wins. The error's packet is consulted only if that is empty
  // and there is an error; an error without a packet gives an empty payload.
  if (!r.nack.empty() || !r.err) return r.nack;
  if (const dravo::Packet* p = r.err->as<dravo::Packet>()) return p->Payload;
  return {};
}

}  // namespace

const base::Error& errGeraetBusy() {
  static const base::Error e("Gerät meldet BUSY", kGeraetBusy);
  return e;
}

// The casts keep only the low bits and nothing is range-checked here. Module address 0, protocol
// 3, address 5 and sub-operation 0x21 without extra bytes give 3E 03 00 05 21, the 0 having become
// 62.
std::vector<uint8_t> buildLocoInfo(int64_t adresse, int64_t protokoll, int64_t lok, int64_t sub,
                                   const std::vector<uint8_t>& extra) {
  std::vector<uint8_t> b{progravAdresse(adresse), static_cast<uint8_t>(protokoll)};
  appendU16(b, static_cast<uint16_t>(lok));
  b.push_back(static_cast<uint8_t>(sub));
  b.insert(b.end(), extra.begin(), extra.end());
  return b;
}

// Low byte first: SID 0x0102 and UID 0x11223344 give 02 01 44 33 22 11 after the protocol byte.
std::vector<uint8_t> buildLocoID(uint16_t sid, uint32_t uid) {
  return {kMfxProto,
          static_cast<uint8_t>(sid),
          static_cast<uint8_t>(sid >> 8),
          static_cast<uint8_t>(uid),
          static_cast<uint8_t>(uid >> 8),
          static_cast<uint8_t>(uid >> 16),
          static_cast<uint8_t>(uid >> 24)};
}

// Bytes 2 and 3 hold the address, byte 4 the sub-operation, and the data starts at byte 5, so
// exactly 5 bytes give an answer with empty data. For example, 3E 03 00 05 00 is accepted for
// sub-operation 0x20 with address 5, but yields nothing for 0x21, where a 0 in byte 4 does not
// count.
std::optional<locoInfoAck> locoInfoAckDaten(std::span<const uint8_t> p, int64_t sub) {
  if (p.size() < 5) return std::nullopt;
  if (p[4] != sub && !((sub == 0x01 || sub == 0x20) && p[4] == 0)) return std::nullopt;
  locoInfoAck a{.addr = u16be(p, 2), .data = std::vector<uint8_t>(p.begin() + 5, p.end())};
  logMfxSniff("LocoInfo (ACK) sub=0x%02X addr=%d data=% X", p[4], a.addr, a.data);
  return a;
}

// The waiter is registered before the request goes out, so that an event overtaking the ACK is
// not lost; its owner cancels it on every way out.
struct Driver::locoInfoLauf {
  driver::Abo<locoInfoAnswer> warter;
  base::Duration frist{};
  heldResp r{};
};

// The common first half of both probes. It returns with the waiter still registered, even if the
// request failed, so the caller has to set up the cancelling before it looks at the result.
Driver::locoInfoLauf Driver::locoInfoSenden(const base::Context& ctx, const driver::Device& dev,
                                            const driver::LocoInfoAnfrage& a) {
  locoInfoLauf l{.warter = mfx.watchInfo(a.unteranfrage, stationsHost(dev)), .r = {}};
  const std::vector<uint8_t> anfrage =
      buildLocoInfo(a.programmer, a.protokoll, a.adresse, a.unteranfrage, a.extra);
  // A wait of zero or less means the standard limit.
  l.frist = a.warten > base::Duration::zero() ? a.warten : kProbeStandardFrist;
  l.r = requestViaCtxAntwort(ctx, kCmdTunnel, anfrage, l.frist, dev);
  return l;
}

// The answer may stand in the ACK itself or follow as an event. An ACK with usable data returns at
// once; otherwise the waiter is listened to. That second wait starts only after the request has
// returned, so a probe can take nearly twice its limit: up to 10 s for the request and 10 s for
// the event by default.
base::Result<driver::LocoInfoErgebnis> Driver::ProbeLocoInfo(const driver::Ctx& ctx,
                                                             driver::Device dev,
                                                             driver::LocoInfoAnfrage a) {
  locoInfoLauf l = locoInfoSenden(ctx, dev, a);
  Abmelden ab{l.warter.cancel};
  const driver::Abo<locoInfoAnswer>& w = l.warter;
  const base::Duration frist = l.frist;
  const heldResp& r = l.r;
  if (r.err) return base::fail(*r.err);
  // The message wraps errGeraetBusy, so that callers can recognise BUSY by its kind and not by the
  // text.
  if (r.busy)
    return base::fail(base::errorf("BUSY auf 0xC9 Sub 0x%02X (Fortschritt %d, Antwort % X): %w",
                                   a.unteranfrage, busyFortschritt(r.payload), r.payload,
                                   errGeraetBusy()));
  if (std::optional<locoInfoAck> ack = locoInfoAckDaten(r.payload, a.unteranfrage))
    return driver::LocoInfoErgebnis{.adresse = ack->addr, .antwort = std::move(ack->data)};
  base::Duration warten = frist;
  if (!r.payload.empty()) {
    logMfxSniff("LocoInfo-ACK unerwartet (Sub 0x%02X angefragt): % X", a.unteranfrage, r.payload);
    // An empty ACK leaves the full wait for the event. One with bytes that do not match the
    // question shortens it to 2 s.
    warten = kUnerwartetFrist;
  }
  std::optional<driver::LocoInfoErgebnis> da;
  bool abgelaufen = false;
  base::select(base::recvCase(w.c,
                              [&](std::optional<locoInfoAnswer> x) {
                                if (x)
                                  da = driver::LocoInfoErgebnis{
                                      .adresse = x->addr,
                                      .antwort = x->data ? *x->data : std::vector<uint8_t>{}};
                              }),
               base::recvCase(ctx.done()),
               base::timeoutCase(uhr(), warten, [&] { abgelaufen = true; }));
  if (da) return *da;
  if (abgelaufen)
    return base::fail(
        base::sprintf("keine 0xC9-Antwort (Sub 0x%02X) binnen %s", a.unteranfrage, frist));
  // Reached when the context ended, or when the waiter's channel closed without a value; in the
  // second case the context may have no error, hence the fallback text.
  return base::fail(ctx.err().value_or(base::Error("keine 0xC9-Antwort")));
}

// Unlike ProbeLocoInfo, reports refusal, silence and BUSY as kinds of answer with their send
// times, and fails only on other errors. It does not wait for an event after the ACK.
base::Result<driver::LocoInfoAntwort> Driver::ProbeLocoInfoAntwort(const driver::Ctx& ctx,
                                                                   driver::Device dev,
                                                                   driver::LocoInfoAnfrage a) {
  locoInfoLauf l = locoInfoSenden(ctx, dev, a);
  Abmelden ab{l.warter.cancel};
  const driver::Abo<locoInfoAnswer>& w = l.warter;
  heldResp& r = l.r;
  driver::LocoInfoAntwort out{
      .Gesendet = r.gesendet,
      .Beantwortet = uhr().now(),
      .GesendetZuletzt = r.gesendetZuletzt == base::Time{} ? r.gesendet : r.gesendetZuletzt,
      .Sendungen = r.sendungen};
  using Art = driver::LocoInfoAntwortArt;
  if (r.err) {
    if (r.err->is(dravo::kNACKAbgelehnt)) {
      // The length tells who refused: at least 5 bytes count as the programmer's own NACK, while a
      // shorter one comes from the tunnel, so the programmer itself has said nothing and the
      // outcome is silence.
      if (nackNutzlast(r).size() >= 5) {
        out.Art = Art::NACK;
        out.Grund = r.err->message();
      } else {
        out.Art = Art::Stille;
        out.Grund = "NACK vom Ostrel-Tunnel, nicht vom Programmer: " + r.err->message();
      }
      return out;
    }
    if (istStille(*r.err)) {
      out.Art = Art::Stille;
      out.Grund = r.err->message();
      return out;
    }
    return base::fail(*r.err);
  }
  if (r.busy) {
    out.Art = Art::BUSY;
    out.Fortschritt = busyFortschritt(r.payload);
    logMfxSniff("LocoInfo (BUSY) sub=0x%02X fortschritt=%d bytes=% X", a.unteranfrage,
                out.Fortschritt, r.payload);
    return out;
  }
  out.Art = Art::ACK;
  if (std::optional<locoInfoAck> ack = locoInfoAckDaten(r.payload, a.unteranfrage)) {
    out.Addr = ack->addr;
    out.Data = std::move(ack->data);
    return out;
  }
  if (!r.payload.empty() && a.unteranfrage != 0x21)
    logMfxSniff("LocoInfo-ACK unerwartet (Sub 0x%02X angefragt): % X", a.unteranfrage, r.payload);
  // Takes an event only if it has already arrived. Without one the outcome is still an ACK, with
  // address and data left at their defaults.
  if (std::optional<locoInfoAnswer> x = w.c.tryRecv()) {
    out.Addr = x->addr;
    if (x->data) out.Data = *x->data;
  }
  return out;
}

driver::Abo<int64_t> Driver::WatchReadProgress() { return mfx.watchProgress(); }

// A task converts the hub's identities to the driver's type and passes them on. It ends when the
// hub's channel closes, the subscription is cancelled or the task's context ends, and then closes
// the outgoing channel so that the reader sees the end.
driver::Abo<driver::MfxLocoID> Driver::WatchLocoID(const driver::Device& dev) {
  driver::Abo<mfxLocoID> w = mfx.watchID(stationsHost(dev));
  auto aus = base::Chan<driver::MfxLocoID>::make(4);
  auto stop = base::Chan<base::Unit>::make(0);
  aufgaben_.go([w, aus, stop](base::Context ctx) {
    // The flag is cleared before each select and set again only by a received value or a completed
    // send, so stop and the context's end leave the loop from either wait. The outgoing channel
    // buffers 4 identities; with a reader that has stopped, the next send blocks, but can still be
    // ended this way.
    for (bool weiter = true; weiter;) {
      std::optional<mfxLocoID> id;
      weiter = false;
      base::select(base::recvCase(w.c,
                                  [&](std::optional<mfxLocoID> x) {
                                    id = std::move(x);
                                    weiter = id.has_value();
                                  }),
                   base::recvCase(stop), base::recvCase(ctx.done()));
      if (!weiter) break;
      weiter = false;
      base::select(
          base::sendCase(aus, driver::MfxLocoID{.Addr = id->Addr, .UID = id->UID, .Zeit = id->Zeit},
                         [&] { weiter = true; }),
          base::recvCase(stop), base::recvCase(ctx.done()));
    }
    aus.close();
  });
  // Copies of the cancel function share this flag, so cancelling repeatedly closes stop only once.
  auto einmal = std::make_shared<std::once_flag>();
  return {aus, [w, stop, einmal] {
            std::call_once(*einmal, [&] {
              w.cancel();
              stop.close();
            });
          }};
}

// The context is unused; the request runs under its own limit of 1500 ms. Success means that the
// request returned without error, as the content of the reply is not examined. The range check has
// to precede the cast to 16 bits.
base::Result<void> Driver::BindMfxLocoID(const driver::Ctx&, driver::Device dev, int64_t sid,
                                         uint32_t uid) {
  if (sid < 1 || sid > kMfxSidMax)
    return base::fail(base::sprintf("mfx-SID %d außerhalb 1..16383", sid));
  if (uid == 0)
    return base::fail(base::sprintf("Decoder-UID unbekannt — keine Bindung für SID %d", sid));
  base::Result<std::vector<uint8_t>> r =
      requestVia(kCmdLocoID, buildLocoID(static_cast<uint16_t>(sid), uid), kBindFrist, dev);
  if (!r) return base::fail(r.error());
  return {};
}

}  // namespace talvor::sirdal::drivers::ostrel
