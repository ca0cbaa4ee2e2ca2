// The feedback stream: per subscription the loop, a reader and a cancellation watcher, all in
// the driver's task group. The loop alone owns the channel state, the counters, the gap watch,
// the current poll and the one pending held request; nothing of it is locked.
#include <optional>

#include "base/format.h"
#include "base/select.h"
#include "sirdal/drivers/s88/s88.h"

namespace talvor::sirdal::drivers::s88 {

namespace {

// This one-byte payload is shared by the event activation and the TCP keep-alive. It is a constant
// at namespace scope so that the spans made from it in senden and lebenSenden stay valid.
const std::vector<uint8_t> kEins{1};

// The answer for a held request that this stream cannot serve: one is already pending, or the
// stream ends before the reply came. The kind's own name doubles as the message.
base::Error gehaltenBeendet() {
  return base::Error(std::string(kGehaltenBeendet.name), kGehaltenBeendet);
}

heldResp fehlerAntwort(base::Error e) {
  heldResp r;
  r.err = std::move(e);
  return r;
}

// The state of the module list: types and hardware versions by address.
void typenSetzen(feedbackState& st, const std::vector<driver::BusModule>& module) {
  // The type is stored for each module, but the hardware version only when the option is present.
  // A missing entry in hwVersionen therefore stays distinct from a reported version 0.
  for (const driver::BusModule& m : module) {
    st.typen[m.Address] = ganzzahlOption(m, "type");
    bool da = false;
    const int64_t hw = ganzzahlOption(m, "hwVersion", &da);
    if (da) st.hwVersionen[m.Address] = hw;
  }
}

// A missing key and a value of another kind both count as false, so a number 1 under the key does
// not switch anything on.
bool optionWahr(const driver::BusModule& m, const std::string& key) {
  auto it = m.Options.find(key);
  return it != m.Options.end() && it->second.isBool() && it->second.asBool();
}

// One subscription's run. runStream creates it on the stack and laufen stays inside it until the
// stream ends. The two tasks that laufen starts can outlast the object, so they capture copies of
// the shared handles and must not capture `this`.
class lauf {
 public:
  // Members are initialised in the order they are declared: st_ reads dev_.ID from the already
  // moved-in dev_, and lauf_ reads the time from uhr_. Moving those declarations around would read
  // members that are not yet built.
  lauf(Driver& d, const base::Context& ctx, driver::Device dev,
       std::shared_ptr<packetStream> stream, base::Chan<driver::FeedbackEvent> events)
      : d_(d),
        uhr_(d.uhr()),
        ctx_(ctx),
        dev_(std::move(dev)),
        stream_(std::move(stream)),
        events_(std::move(events)),
        st_(dev_.ID),
        lauf_(uhr_.now()) {}

  // Starts the watcher and the reader, sends the start requests, then handles tickers, packets and
  // held requests one at a time until `weg` names a reason to end. The clean-up below the loop is
  // the single way out.
  void laufen(const std::vector<driver::BusModule>& module, const base::Chan<heldReq>& reqs,
              base::TaskGroup& aufgaben) {
    // Nothing is sent over this channel; closing it at the end wakes the watcher.
    const base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(0);
    const base::WithCancel eigen = base::withCancel(ctx_);
    // From here on ctx_ is the run's own child context. It ends with the subscriber's context,
    // through the watcher when the driver's task group ends, or through the cancel at the end of
    // this method.
    ctx_ = eigen.ctx;
    // Closing the stream ends a blocked read: on the subscriber's end or the driver's.
    aufgaben.go([ctx = ctx_, cancel = eigen.cancel, fertig, s = stream_](base::Context gruppe) {
      base::select(base::recvCase(ctx.done()), base::recvCase(fertig),
                   base::recvCase(gruppe.done(), [&] { cancel(); }));
      (void)s->Close();
    });
    // The reader runs before the start requests go out: their answers must find it reading.
    const base::Chan<dravo::Packet> queue = base::Chan<dravo::Packet>::make(kQueueKap);
    // The error is written before the queue is closed, and the loop looks at it only after it has
    // seen the close. That order is what lets the two tasks share it without a lock.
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
        // A full queue holds the reader back until the loop catches up. The second case frees it
        // when the run ends, since by then nobody takes packets from the queue any more.
        base::select(base::sendCase(queue, std::move(*p)),
                     base::recvCase(ctx.done(), [&] { weiter = false; }));
        if (!weiter) {
          queue.close();
          return;
        }
      }
    });
    // Types and versions must be in place before the first packet is applied; packets that arrive
    // meanwhile wait in the queue.
    typenSetzen(st_, module);
    const bool udp = nurUDP(dev_);
    // Events are switched on before the full state is requested, so a change that happens after
    // the snapshot was taken still arrives as an event.
    senden(kCmdEventsActivate, kEins);
    senden(kCmdMelderGet, {});
    for (const driver::BusModule& m : module)
      if (optionWahr(m, "hasRailCom")) {
        // The module's address goes out both as the packet's Pno and as its payload. paket passes
        // the Pno of the answer to applyAddressSnapshot, which is how the answer finds its module.
        const uint8_t a = static_cast<uint8_t>(m.Address);
        const std::array<uint8_t, 1> p{a};
        if (stream_->SendPno(kCmdRailComAddrGet, a, p)) lauf_.Tx(uhr_.now());
      }
    leben(udp);

    base::Ticker kurz = uhr_.newTicker(kTaktKurz);
    base::Ticker lang = uhr_.newTicker(kTaktLeben);
    base::Ticker sekunde = uhr_.newTicker(kTaktSekunde);
    // Datagrams can get lost while TCP delivers in order, so the gap watch works for UDP devices
    // only.
    wacht_.enabled = udp;
    strom_ = neueStromAbfrage(module, dev_);
    // The receive watchdog counts from here, so a device that never sends anything is noticed too.
    wache_ = uhr_.now();

    // An empty `weg` means the run goes on. Whichever handler sets it ends the loop after that one
    // select; `grund` carries the error, if there is one.
    std::string weg;
    std::optional<base::Error> grund;
    while (weg.empty()) {
      base::select(base::recvCase(sekunde.c(),
                                  [&] {
                                    const base::Time jetzt = uhr_.now();
                                    // The deadline is checked on this tick only, so a held request
                                    // may wait up to one tick longer than its timeout before it
                                    // gets the error. The stream itself goes on.
                                    if (cur_ && jetzt > frist_) {
                                      antworten(base::errorf(
                                          "keine Antwort auf 0x%02X über die gehaltene Verbindung",
                                          cur_->cmd));
                                    }
                                    if (dev_.RxWatchdog && jetzt.sub(wache_) > kWache)
                                      weg = driver::kWegWache;
                                  }),
                   base::recvCase(lang.c(),
                                  [&] {
                                    // A failed keep-alive ends the run, whereas the start requests
                                    // ignore a failed send and merely leave it uncounted.
                                    base::Result<void> r = lebenSenden(udp);
                                    if (r) {
                                      lauf_.Tx(uhr_.now());
                                      return;
                                    }
                                    weg = driver::kWegSendefehler;
                                    grund = r.error();
                                  }),
                   base::recvCase(kurz.c(),
                                  [&] {
                                    // Time alone can change the state: decayStale yields the
                                    // channels whose occupancy has run out, and these are
                                    // delivered like changes from a packet. After that the current
                                    // poll gets its turn.
                                    if (!liefern(st_.decayStale(uhr_.now().unixMilli())))
                                      weg = driver::kWegLokal;
                                    strom_.fragen(*stream_);
                                  }),
                   base::recvCase(queue,
                                  [&](std::optional<dravo::Packet> p) {
                                    if (p) {
                                      if (!paket(*p)) weg = driver::kWegLokal;
                                      return;
                                    }
                                    // Null when the reader stopped because of the context and not
                                    // because of a read error.
                                    const base::Error* e = *lesefehler ? &**lesefehler : nullptr;
                                    // The watcher closes the stream when the context ends, and
                                    // that makes the blocked read fail. The context is asked
                                    // first, so such an end counts as local and not as a fault of
                                    // the connection.
                                    if (ctx_.err()) {
                                      weg = driver::kWegLokal;
                                    } else {
                                      weg = driver::StreamWegVomLesefehler(e);
                                    }
                                    if (e) grund = *e;
                                  }),
                   base::recvCase(reqs,
                                  [&](std::optional<heldReq> r) {
                                    if (r) annehmen(std::move(*r));
                                  }),
                   base::recvCase(ctx_.done(), [&] { weg = driver::kWegLokal; }));
    }
    // The totals are closed off before the clean-up, so the time of the end is not shifted by it.
    const driver::StreamEnde ende = lauf_.Abschluss(weg, grund ? &*grund : nullptr, uhr_.now());
    kurz.stop();
    lang.stop();
    sekunde.stop();
    // A request still pending gets its answer here, as no later packet will be matched to it.
    if (cur_) antworten(gehaltenBeendet());
    // The end is handed to the driver before events_ closes, so it has been recorded by the time
    // the subscriber sees the closed channel.
    d_.streamEndeMerken(dev_.Host, ende);
    (void)stream_->Close();
    events_.close();
    // Closing `fertig` releases the watcher, and the cancel releases a reader that is stuck on a
    // full queue.
    fertig.close();
    eigen.cancel();
  }

 private:
  void senden(uint8_t cmd, std::span<const uint8_t> p) {
    if (stream_->Send(cmd, p)) lauf_.Tx(uhr_.now());
  }
  // UDP devices get a version query as their sign of life, the others the watchdog command.
  base::Result<void> lebenSenden(bool udp) {
    return udp ? stream_->Send(kCmdGetVersion, {}) : stream_->Send(kCmdWatchdog, kEins);
  }
  void leben(bool udp) {
    if (lebenSenden(udp)) lauf_.Tx(uhr_.now());
  }

  // Precondition: cur_ is set. Clearing it afterwards makes room for the next held request.
  void antworten(heldResp r) {
    (void)cur_->reply.offer(std::move(r), base::Offer::reportFull);
    cur_.reset();
  }
  void antworten(base::Error e) { antworten(fehlerAntwort(std::move(e))); }

  void annehmen(heldReq r) {
    // Only one held request can be open, because answers are matched by command alone. A second
    // one is refused at once and not queued, which leaves the first untouched.
    if (cur_) {
      (void)r.reply.offer(fehlerAntwort(gehaltenBeendet()), base::Offer::reportFull);
      return;
    }
    // A failed send is the requester's error only. cur_ stays empty and the run does not end here.
    if (base::Result<void> s = stream_->Send(r.cmd, r.payload); !s) {
      (void)r.reply.offer(fehlerAntwort(s.error()), base::Offer::reportFull);
      return;
    }
    lauf_.Tx(uhr_.now());
    frist_ = uhr_.now().add(r.timeout);
    cur_ = std::move(r);
  }

  // False when the subscriber's context ended during a delivery.
  bool liefern(const Paare& paare) {
    // Waits for room in the subscriber's channel and drops nothing. While it waits the loop
    // handles nothing else, the packet queue fills and the reader pauses, so a slow subscriber
    // slows the whole stream.
    if (paare.empty()) return true;
    // All changes out of one packet or one decay step carry the same time.
    const base::Time at = uhr_.now();
    for (const auto& [m, k] : paare) {
      bool gesendet = false;
      base::select(base::sendCase(events_, st_.eventFor(m, k, at), [&] { gesendet = true; }),
                   base::recvCase(ctx_.done()));
      if (!gesendet) return false;
      lauf_.Ereignis();
    }
    return true;
  }

  bool paket(const dravo::Packet& p) {
    const base::Time jetzt = uhr_.now();
    // Any packet counts as a sign of life for the watchdog, whatever its type or command.
    wache_ = jetzt;
    // After a gap some events may be missing, so the full state is requested again. Its answer
    // comes back as an ACK and is applied below like the first snapshot.
    if (wacht_.luecke(p.Type, p.Pno, jetzt)) (void)stream_->Send(kCmdMelderGet, {});
    lauf_.Rx(static_cast<int64_t>(p.Payload.size()) + 3, jetzt);
    // The held request goes first. A packet that answers it is handed over whole and is not
    // applied to the channel state.
    if (cur_ && p.Cmd == cur_->cmd && (p.Type == dravo::kACK || p.Type == dravo::kNACK)) {
      if (p.Type == dravo::kNACK)
        antworten(base::errorf("NACK für 0x%02X: %w", p.Cmd, dravo::ErrNACK()));
      else {
        heldResp r;
        r.payload.assign(p.Payload.begin(), p.Payload.end());
        antworten(std::move(r));
      }
      return true;
    }
    const int64_t ms = jetzt.unixMilli();
    const std::span<const uint8_t> nutz(p.Payload.data(), p.Payload.size());
    // ACKs answer the loop's own queries. A NACK that belongs to no held request falls through to
    // the type check below and is ignored.
    if (p.Type == dravo::kACK) {
      switch (p.Cmd) {
        case kCmdCurrentGet:
          return liefern(st_.applyCurrents(p.Pno, nutz, ms));
        case kCmdMelderGet:
          return liefern(st_.applyMelderSnapshot(nutz));
        case kCmdRailComAddrGet:
          return liefern(st_.applyAddressSnapshot(p.Pno, nutz, ms));
        default:
          return true;
      }
    }
    if (p.Type != dravo::kEVT) return true;
    switch (p.Cmd) {
      case kCmdMelderEvent:
        return liefern(st_.applyMelderEvent(nutz, ms));
      case kCmdRawCurrent:
        return liefern(st_.applyRawEvent(nutz, ms));
      case kCmdRailComEvt:
        return liefern(st_.applyLokEvent(nutz, ms));
      case kCmdRailComResp:
        // This goes to the driver's CV watch and produces no feedback event.
        d_.cvWatch.railComAntwort(nutz);
        return true;
      default:
        return true;
    }
  }

  Driver& d_;
  base::Clock& uhr_;
  base::Context ctx_;
  driver::Device dev_;
  std::shared_ptr<packetStream> stream_;
  base::Chan<driver::FeedbackEvent> events_;
  feedbackState st_;
  driver::StreamLauf lauf_;
  zaehlerWacht wacht_;
  stromAbfrage strom_;
  std::optional<heldReq> cur_;
  // Has a meaning only while cur_ is set.
  base::Time frist_;
  // Time of the last packet, or of the loop's start before the first one.
  base::Time wache_;
};

}  // namespace

// Blocks for the whole life of the subscription, so it has to run in a task of its own.
void Driver::runStream(const base::Context& ctx, driver::Device dev,
                       std::vector<driver::BusModule> module, std::shared_ptr<packetStream> stream,
                       base::Chan<driver::FeedbackEvent> events, base::Chan<heldReq> reqs) {
  lauf l(*this, ctx, std::move(dev), std::move(stream), std::move(events));
  l.laufen(module, reqs, aufgaben_);
}

// A one-off answer without a subscription: scan the modules, fetch the state once, and apply it to
// a fresh feedbackState. The changes that applyMelderSnapshot reports are not needed, since
// allEvents reads the state afterwards.
base::Result<std::vector<driver::FeedbackEvent>> Driver::FeedbackSnapshot(const driver::Ctx& ctx,
                                                                          driver::Device dev) {
  if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  if (base::Result<void> b = busLocked(); !b) return base::fail(b.error());
  base::Result<std::vector<driver::BusModule>> module = ScanBus(ctx, dev, 0);
  if (!module) return base::fail(module.error());
  base::Result<std::vector<uint8_t>> a =
      einmal(dev, dev.Transport, kCmdMelderGet, {}, kEinmalFrist);
  if (!a) return base::fail(a.error());
  feedbackState st(dev.ID);
  typenSetzen(st, *module);
  (void)st.applyMelderSnapshot(*a);
  return st.allEvents(uhr().now());
}

base::Result<driver::FeedbackAbo> Driver::SubscribeFeedback(const driver::Ctx& ctx,
                                                            driver::Device dev, bool rescan) {
  if (base::Result<void> b = busLocked(); !b) return base::fail(b.error());
  // The handle is registered before dialling and taken back when dialling fails; otherwise the
  // host would keep a handle that no stream serves.
  auto h = std::make_shared<heldHandle>(uhr());
  registerHeld(dev.Host, h);
  base::Result<std::shared_ptr<packetStream>> s =
      (nurUDP(dev) ? dialUDPStream_ : dialStream_)(dev.Host, portVon(dev), kDialFrist);
  if (!s) {
    unregisterHeld(dev.Host, h);
    return base::fail(s.error());
  }
  std::shared_ptr<packetStream> stream = *s;
  // Captures the stream by reference, which is enough because it is used only in the scan just
  // below. The scan finishes before the reader task starts, so two readers never compete for the
  // same packets.
  const anfrageFn ueberStrom =
      [&](uint8_t cmd, const std::vector<uint8_t>& p) -> base::Result<std::vector<uint8_t>> {
    base::Result<dravo::Packet> a =
        stream->Request(cmd, p, cmd == kCmdBusModules ? kListenFrist : kFrist);
    if (!a) return base::fail(a.error());
    return std::vector<uint8_t>(a->Payload.begin(), a->Payload.end());
  };
  std::vector<driver::BusModule> module =
      scanEnrichVia(ueberStrom, rescan, [&](base::Duration d) { (void)uhr().sleepCtx(ctx, d); });
  const base::Chan<driver::FeedbackEvent> events =
      base::Chan<driver::FeedbackEvent>::make(driver::kFeedbackKapGross);
  // The task takes copies of its own, so moving `module` into the result below does not empty the
  // list it works with. The handle is unregistered once the run is over.
  aufgaben_.go([this, ctx, h, dev, module, events, stream](base::Context) {
    runStream(ctx, dev, module, stream, events, h->reqs);
    unregisterHeld(dev.Host, h);
  });
  return driver::FeedbackAbo{.c = events, .module = std::move(module)};
}

// --- Bus scan ---

base::Result<std::vector<driver::BusModule>> Driver::scanModulesBare(const driver::Device& dev) {
  base::Result<std::vector<uint8_t>> a =
      einmal(dev, dev.Transport, kCmdBusModules, {}, kEinmalFrist);
  if (!a) return base::fail(a.error());
  return parseModules(*a);
}

// An empty list costs no request. When the configuration cannot be read, the length passed on is 0
// and the scan still succeeds.
void Driver::assignBuses(std::vector<driver::BusModule>& module, const driver::Device& dev) {
  if (module.empty()) return;
  base::Result<deviceConfig> c = readDeviceConfig(dev);
  busseSetzen(module, c ? c->Bus1Length : 0);
}

// Each step opens its own request to the device. Every module is read and enriched even when one
// bus is wanted, since the filter comes last: with modules on buses 1, 1 and 2, bus 2 gives one
// module and bus 0 gives all three.
base::Result<std::vector<driver::BusModule>> Driver::ScanBus(const driver::Ctx& ctx,
                                                             driver::Device dev, int64_t bus) {
  if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  if (base::Result<void> b = busLocked(); !b) return base::fail(b.error());
  base::Result<std::vector<driver::BusModule>> module = scanModulesBare(dev);
  if (!module) return base::fail(module.error());
  assignBuses(*module, dev);
  enrichVia(
      [&](uint8_t cmd, const std::vector<uint8_t>& p) -> base::Result<std::vector<uint8_t>> {
        if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
        // The pause precedes each enrichment request; it returns false when the context ended, and
        // that error is then passed on.
        if (!uhr().sleepCtx(ctx, 80ms)) return base::fail(*ctx.err());
        return einmal(dev, dev.Transport, cmd, p, kFrist);
      },
      *module);
  if (bus <= 0) return module;
  std::vector<driver::BusModule> out;
  for (driver::BusModule& m : *module)
    if (m.Bus == bus) out.push_back(std::move(m));
  return out;
}

base::Result<std::vector<driver::BusModule>> Driver::RescanBus(const driver::Ctx& ctx,
                                                               driver::Device dev) {
  if (base::Result<void> b = busLocked(); !b) return base::fail(b.error());
  // The same scan that SubscribeFeedback runs, with rescan fixed to true and single TCP requests
  // in place of an open stream. The module list gets the longer time limit.
  return scanEnrichVia(
      [&](uint8_t cmd, const std::vector<uint8_t>& p) {
        return requestVia("tcp", cmd, p, cmd == kCmdBusModules ? kListenFrist : kFrist, dev);
      },
      true, [&](base::Duration d) { (void)uhr().sleepCtx(ctx, d); });
}

}  // namespace talvor::sirdal::drivers::s88
