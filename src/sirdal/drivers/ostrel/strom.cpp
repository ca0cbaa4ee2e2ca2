// The station's event stream and the owner of its held connection.
//
// Per subscription three tasks run in the driver's task group: the owner (the only writer on
// the stream), the reader (which hands every packet to the owner through a queue) and the
// context watcher (which closes the stream when the subscriber's context or the driver ends).
// The owner's state belongs to the owner task alone and needs no lock; it waits only in its
// select, for 40 ms after a BUSY to anything but an mfx tunnel request, and at most 250 ms for
// room for an accessory event.
#include <optional>

#include "base/format.h"
#include "base/select.h"
#include "sirdal/drivers/ostrel/diagnose.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::sirdal::drivers::ostrel {

using namespace std::chrono_literals;

namespace {

// Includes the first transmission: zyklusZahl_ starts at 1, so a silent station gets one send and
// three repeats, and the fourth interval without an answer gives the request up.
constexpr size_t kGiveUpNach = 4;
constexpr base::Duration kMfxBusyFrist = 15s;
constexpr base::Duration kMfxNeuSenden = 500ms;
const std::vector<uint8_t> kAboNutzlast{0x01};

// Serves one stream from start to end with at most one request in flight (cur_). A request enters
// through annehmen, is repeated or timed out by takt, is answered by paket, and leaves through
// fallen, which clears its state for the next one.
class besitzer {
 public:
  besitzer(Driver& d, const base::Context& ctx, std::shared_ptr<packetStream> stream,
           base::Chan<driver::LocoEvent> events, std::string host)
      : d_(d),
        uhr_(d.uhr()),
        ctx_(ctx),
        stream_(std::move(stream)),
        pno_(dynamic_cast<pnoSender*>(stream_.get())),
        events_(std::move(events)),
        host_(std::move(host)),
        lauf_(uhr_.now()) {}

  void lauf(const base::Chan<heldReq>& reqs, const base::Chan<heldReq>& dringend,
            base::TaskGroup& aufgaben) {
    const base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(0);
    // Watches the subscriber's context and the driver's end; closing the stream ends the reader.
    const base::WithCancel eigen = base::withCancel(ctx_);
    // From here on ctx_ is the derived context, which the watcher cancels when the driver's task
    // group stops. The subscriber's end and the driver's end therefore look alike to the loop, and
    // both finish as kWegLokal. ziel_ has to be built after this line to carry the same context.
    ctx_ = eigen.ctx;
    ziel_ = ereignisZiel{events_, ctx_, &lauf_};
    // The helper tasks capture copies and no this, because they may still be finishing after the
    // owner has returned and this object is gone.
    aufgaben.go([ctx = ctx_, cancel = eigen.cancel, fertig, s = stream_](base::Context gruppe) {
      base::select(base::recvCase(ctx.done()), base::recvCase(fertig),
                   base::recvCase(gruppe.done(), [&] { cancel(); }));
      (void)s->Close();
    });
    // Start value of the packet numbers. annehmen increments before use and the byte wraps, so a
    // start of 0xFF gives the first request number 0x00.
    zaehler_ = static_cast<uint8_t>(uhr_.now().unixNano() & 0xFF);
    // A failure here does not end the stream: the next tick of halt sends the subscription again,
    // and a failure there does.
    if (stream_->Send(kCmdAbo, kAboNutzlast)) lauf_.Tx(uhr_.now());

    const base::Chan<dravo::Packet> queue = base::Chan<dravo::Packet>::make(kPaketKap);
    // Written by the reader before it closes the queue and read by the owner only once the queue
    // is closed. That order must stay, or the owner could miss the error. It remains empty when
    // the reader stopped because the context ended.
    auto lesefehler = std::make_shared<std::optional<base::Error>>();
    aufgaben.go([ctx = ctx_, queue, lesefehler, s = stream_](base::Context) {
      for (;;) {
        base::Result<dravo::Packet> p = s->Read();
        if (!p) {
          *lesefehler = p.error();
          queue.close();
          return;
        }
        bool weiter = true;
        // Closing the stream does not wake a reader that is waiting for room in a full queue; the
        // context case does.
        base::select(base::sendCase(queue, *p),
                     base::recvCase(ctx.done(), [&] { weiter = false; }));
        if (!weiter) {
          queue.close();
          return;
        }
      }
    });
    base::Ticker halt = uhr_.newTicker(kHaltTakt);
    base::Ticker wieder = uhr_.newTicker(kWiederTakt);

    std::string weg;
    std::optional<base::Error> grund;
    while (weg.empty()) {
      base::select(base::recvCase(wieder.c(), [&] { takt(); }),
                   base::recvCase(halt.c(),
                                  [&] {
                                    base::Result<void> r = stream_->Send(kCmdAbo, kAboNutzlast);
                                    if (r) {
                                      lauf_.Tx(uhr_.now());
                                      return;
                                    }
                                    weg = driver::kWegSendefehler;
                                    grund = r.error();
                                  }),
                   base::recvCase(queue,
                                  [&](std::optional<dravo::Packet> p) {
                                    if (p) {
                                      paket(*p);
                                      if (lokal_) weg = driver::kWegLokal;
                                      return;
                                    }
                                    // Ask the context first: cancelling it also closes the stream,
                                    // and the read error that follows would otherwise be recorded
                                    // as the cause of a local end.
                                    if (ctx_.err()) {
                                      weg = driver::kWegLokal;
                                      return;
                                    }
                                    const base::Error* e = *lesefehler ? &**lesefehler : nullptr;
                                    weg = driver::StreamWegVomLesefehler(e);
                                    if (e) grund = *e;
                                  }),
                   base::recvCase(abandon_,
                                  [&] {
                                    // The requester has stopped waiting, so the request is dropped
                                    // without an answer. This case must not fire while nothing is
                                    // in flight, since aufgegebenMelden reads cur_; fallen
                                    // therefore resets abandon_ to an empty channel.
                                    aufgegebenMelden();
                                    fallen();
                                  }),
                   base::recvCase(reqs,
                                  [&](std::optional<heldReq> r) {
                                    if (r) annehmen(std::move(*r), false);
                                  }),
                   base::recvCase(dringend,
                                  [&](std::optional<heldReq> r) {
                                    if (r) annehmen(std::move(*r), true);
                                  }),
                   base::recvCase(ctx_.done(), [&] { weg = driver::kWegLokal; }));
    }

    const driver::StreamEnde ende = lauf_.Abschluss(weg, grund ? &*grund : nullptr, uhr_.now());
    halt.stop();
    wieder.stop();
    // A request still in flight is answered now, so its waiter does not have to sit out its own
    // timeout.
    if (cur_) {
      antworten(heldResp{.err = errGehaltenBeendet()});
      fallen();
    }
    // Recorded before the event channel closes, so a subscriber that sees the close already finds
    // the record of this end.
    d_.streamEndeMerken(host_, ende);
    (void)stream_->Close();
    events_.close();
    fertig.close();
    eigen.cancel();
  }

 private:
  // Needs cur_ to be set. Repeats keep nummer_, so a late answer to an earlier transmission of the
  // same request still matches. A failed attempt counts in sendungen_ as well.
  base::Result<void> senden() {
    ++sendungen_;
    letzte_ = uhr_.now();
    diagSende(host_, cur_->cmd, nummer_, explizit_, cur_->payload, sendungen_);
    if (explizit_) return pno_->SendPno(cur_->cmd, nummer_, cur_->payload);
    return stream_->Send(cur_->cmd, cur_->payload);
  }

  // One more transmission of the request in flight; a failed one ends it.
  bool nochmal() {
    base::Result<void> s = senden();
    if (!s) {
      antworten(heldResp{.err = s.error()});
      fallen();
      return false;
    }
    lauf_.Tx(uhr_.now());
    return true;
  }

  // Offers the answer and ignores a full reply channel, so a waiter that has gone away cannot hold
  // up the owner.
  void antworten(heldResp r) { (void)cur_->reply.offer(std::move(r), base::Offer::reportFull); }

  void aufgegebenMelden() const {
    diagAufgegeben(host_, cur_->cmd, nummer_, uhr_.now().sub(erste_), sendungen_);
  }

  heldResp mitSendungen(heldResp r) const {
    r.gesendet = erste_;
    r.gesendetZuletzt = letzte_;
    r.sendungen = sendungen_;
    return r;
  }

  // Gives no answer itself; callers that owe one must send it first, because antworten and
  // mitSendungen work on the request's state.
  void fallen() {
    cur_.reset();
    abandon_ = {};
    neuSenden_.reset();
    explizit_ = false;
    zyklus_ = false;
  }

  bool aufgegeben() const {
    bool zu = false;
    base::select(base::recvCase(abandon_, [&] { zu = true; }), base::defaultCase());
    return zu;
  }

  void annehmen(heldReq r, bool dringend) {
    if (!dringend) {
      // When the abandon signal and a new request are ready together, the select may take the
      // request first. Checking here keeps an already abandoned request from causing the new one
      // to be refused.
      if (cur_ && aufgegeben()) {
        aufgegebenMelden();
        fallen();
      }
      if (cur_) {
        (void)r.reply.offer(heldResp{.err = errGehaltenBeendet()}, base::Offer::reportFull);
        return;
      }
    } else if (cur_) {
      // An urgent request displaces whatever is in flight, another urgent one included. The
      // displaced waiter gets errDringendVorrang, although its command may already have reached
      // the station.
      aufgegebenMelden();
      antworten(heldResp{.err = errDringendVorrang()});
      fallen();
    }
    nummer_ = ++zaehler_;
    explizit_ = pno_ != nullptr;
    sendungen_ = 0;
    erste_ = uhr_.now();
    cur_ = std::move(r);
    base::Result<void> s = senden();
    if (!s) {
      antworten(heldResp{.err = s.error()});
      fallen();
      return;
    }
    lauf_.Tx(uhr_.now());
    abandon_ = cur_->abandon;
    const base::Time jetzt = uhr_.now();
    // The timeout runs from the completed first send, while erste_ was taken just before it.
    frist_ = jetzt.add(cur_->timeout);
    zyklus_ = true;
    zyklusZahl_ = 1;
    zyklusBezug_ = jetzt;
  }

  void takt() {
    const base::Time jetzt = uhr_.now();
    // The reference time is not aligned with the ticker. A request sent half an interval after a
    // tick is passed over at the next tick, with 0.5 elapsed, and first repeated at the one after,
    // with 1.5 elapsed.
    if (cur_ && zyklus_ && jetzt.sub(zyklusBezug_) >= kWiederTakt) {
      if (zyklusZahl_ < kGiveUpNach) {
        d_.countStummeWiederholung(false);
        zyklusBezug_ = jetzt;
        // After a failed repeat the request has already been answered and cleared, so cur_ must
        // not be touched here.
        if (nochmal()) ++zyklusZahl_;
        return;
      }
      d_.countStummeWiederholung(true);
      antworten(mitSendungen(heldResp{
          .err = base::errorf(
              "%w auf 0x%02X (pno 0x%02X) nach %d Versuchen (%s je Versuch) — Paket verloren oder "
              "Ostrel stumm",
              errKeineAntwort(), cur_->cmd, nummer_, kGiveUpNach, kWiederTakt)}));
      fallen();
      return;
    }
    // Applies during the repeat cycle too, so a short timeout can end a request before its four
    // attempts are used up. Once an answer such as BUSY has stopped the cycle, this is the limit
    // that remains.
    if (cur_ && jetzt > frist_) {
      const base::Duration dauer = std::chrono::round<std::chrono::milliseconds>(jetzt.sub(erste_));
      antworten(mitSendungen(heldResp{
          .err = base::errorf(
              "%w auf 0x%02X (pno 0x%02X) über die gehaltene Verbindung — %d Sendung(en) in %s",
              errKeineAntwort(), cur_->cmd, nummer_, sendungen_, dauer)}));
      fallen();
      return;
    }
    if (cur_ && neuSenden_ && jetzt > *neuSenden_) {
      neuSenden_.reset();
      if (!nochmal()) return;
      // The resent request gets a full new repeat cycle, since the BUSY before it had switched the
      // cycle off.
      zyklus_ = true;
      zyklusZahl_ = 1;
      zyklusBezug_ = uhr_.now();
    }
  }

  void paket(const dravo::Packet& p) {
    lauf_.Rx(static_cast<int64_t>(p.Payload.size()) + 3, uhr_.now());
    const bool antwortArt = p.Type != dravo::kEVT;
    // A late answer to an earlier request with the same command must not complete the current one.
    // If 0x41 was abandoned and 0x42 is in flight, an ACK numbered 0x41 is logged and dropped.
    // Without explicit numbers the command alone decides.
    if (cur_ && p.Cmd == cur_->cmd && antwortArt && explizit_ && p.Pno != nummer_) {
      diagFremdeAntwort(host_, p.Type, p.Cmd, p.Pno, p.Payload, nummer_, uhr_.now());
      return;
    }
    if (!cur_ && p.Cmd == kCmdMfx && antwortArt) {
      diagFremdeAntwort(host_, p.Type, p.Cmd, p.Pno, p.Payload, std::nullopt, uhr_.now());
      return ereignis(p);
    }
    if (!cur_ || p.Cmd != cur_->cmd || !antwortArt) return ereignis(p);

    diagAntwort(host_, p.Type, p.Cmd, p.Pno, p.Payload, uhr_.now().sub(erste_), sendungen_);
    // The station has reacted, so the repeats for silence stop; the deadline keeps running.
    zyklus_ = false;
    const std::vector<uint8_t> nutz(p.Payload.begin(), p.Payload.end());
    const std::vector<uint8_t>& anfrage = cur_->payload;
    if (p.Type == dravo::kBUSY && p.Cmd == kCmdMfx) {
      // For this request BUSY is itself the result and goes to the waiter with busy set. Other mfx
      // requests stay in flight.
      if (anfrage.size() >= 5 && anfrage[4] == 0x21) {
        antworten(mitSendungen(heldResp{.payload = nutz, .busy = true}));
        return fallen();
      }
      if (nutz.size() >= 2) d_.mfx.deliverProgress(nutz[1]);
      const base::Time spaeter = uhr_.now().add(kMfxBusyFrist);
      // Only ever extends: a BUSY at 2 s moves a deadline of 5 s to 17 s, but leaves one of 20 s
      // alone.
      if (spaeter > frist_) frist_ = spaeter;
      // Further BUSY packets do not push back a resend that is already planned, so a steady series
      // of them cannot postpone it forever.
      if (anfrage.size() >= 5 && anfrage[4] == 0x01 && !neuSenden_)
        neuSenden_ = uhr_.now().add(kMfxNeuSenden);
      return;
    }
    if (p.Type == dravo::kBUSY) {
      // False means the context ended during the pause; the main loop then sees that itself. After
      // the resend the repeat cycle stays off, so further silence is bounded by the deadline.
      if (!uhr_.sleepCtx(ctx_, dravo::kBusyPause)) return;
      (void)nochmal();
      return;
    }
    if (p.Type == dravo::kACK) {
      antworten(mitSendungen(heldResp{.payload = nutz}));
      return fallen();
    }
    if (p.Type == dravo::kNACK) {
      // Wraps ErrNACK so callers can recognise a refusal in the error chain; the raw answer bytes
      // travel separately in nack.
      base::Error e = p.Cmd == kCmdMfx
                          ? base::errorf("NACK für 0x%02X (pno 0x%02X, %s, Antwort % X): %w", p.Cmd,
                                         p.Pno, nackKlasse0xC9(nutz), nutz, dravo::ErrNACK())
                          : base::errorf("NACK für 0x%02X (pno 0x%02X, Antwort % X): %w", p.Cmd,
                                         p.Pno, nutz, dravo::ErrNACK());
      antworten(mitSendungen(heldResp{.err = e, .nack = nutz}));
      return fallen();
    }
    ereignis(p);
  }

  // Everything that is no answer goes through the decoding chain.
  void ereignis(const dravo::Packet& p) {
    // Only noted here; the main loop checks lokal_ right after paket returns and ends the stream.
    if (!d_.ereignisKette(p, host_, ziel_)) lokal_ = true;
  }

  Driver& d_;
  base::Clock& uhr_;
  base::Context ctx_;
  std::shared_ptr<packetStream> stream_;
  // Second view of the object stream_ owns; null when the stream cannot send a chosen packet
  // number, and requests then go out without one.
  pnoSender* pno_;
  base::Chan<driver::LocoEvent> events_;
  std::string host_;
  driver::StreamLauf lauf_;
  ereignisZiel ziel_;
  bool lokal_ = false;  // a delivery saw the subscriber's context end

  std::optional<heldReq> cur_;
  base::Chan<base::Unit> abandon_;
  uint8_t zaehler_ = 0;
  bool explizit_ = false;
  uint8_t nummer_ = 0;
  int sendungen_ = 0;
  base::Time erste_, letzte_;
  bool zyklus_ = false;
  size_t zyklusZahl_ = 0;
  base::Time zyklusBezug_;
  base::Time frist_;
  std::optional<base::Time> neuSenden_;
};

}  // namespace

void Driver::runLocoStreamMit(const base::Context& ctx, std::shared_ptr<packetStream> stream,
                              base::Chan<driver::LocoEvent> events, base::Chan<heldReq> reqs,
                              base::Chan<heldReq> dringend, const std::string& host) {
  besitzer b(*this, ctx, std::move(stream), std::move(events), host);
  b.lauf(reqs, dringend, aufgaben_);
}

base::Result<std::shared_ptr<packetStream>> Driver::defaultDialStream(const std::string& host,
                                                                      int port,
                                                                      base::Duration timeout) {
  base::Result<dravo::UDPStream> s = dravo::DialUDPStream(host, port, timeout, netz_);
  if (!s) return base::fail(s.error());
  return std::shared_ptr<packetStream>(std::make_shared<udpStrom>(std::move(*s)));
}

base::Result<base::Chan<driver::LocoEvent>> Driver::SubscribeLocoEvents(const driver::Ctx& ctx,
                                                                        driver::Device dev) {
  const std::string host = stationsHost(dev);
  auto h = std::make_shared<heldHandle>(uhr());
  registerHeld(host, h);
  // A port outside 1 to 65535 becomes 0 instead of being cut to 16 bits, which would turn 70000
  // into 4464.
  const int port = dev.Port > 0 && dev.Port <= 65535 ? static_cast<int>(dev.Port) : 0;
  base::Result<std::shared_ptr<packetStream>> s = dialStream_(host, port, kDialFrist);
  if (!s) {
    // The handle was registered before dialling, so a failed dial has to take it back: no owner
    // task will ever read its channels.
    unregisterHeld(host, h);
    return base::fail(s.error());
  }
  const base::Chan<driver::LocoEvent> events =
      base::Chan<driver::LocoEvent>::make(driver::kLocoEventsKap);
  aufgaben_.go([this, ctx, h, host, events, stream = *s](base::Context) {
    // Blocks for the life of the stream. The event channel closes inside this call, so a
    // subscriber can see the end shortly before the handle is unregistered.
    runLocoStreamMit(ctx, stream, events, h->reqs, h->dringend, host);
    unregisterHeld(host, h);
  });
  return events;
}

}  // namespace talvor::sirdal::drivers::ostrel
