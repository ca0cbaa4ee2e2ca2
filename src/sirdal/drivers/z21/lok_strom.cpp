// The Z21 driver's locomotive event stream: the subscription with its broadcast flags, the
// mirror of the locomotives, the station status and turnouts switched by others.
#include "sirdal/drivers/z21/lok_strom.h"

#include "base/clock.h"
#include "base/select.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {

int64_t ereignisStufen(int64_t stufen) { return stufen == 128 ? 126 : stufen; }

// The first record of a locomotive creates its entry and gives a "speed" event even when it stands
// still, since there is nothing to compare with. Functions then give events only for those that
// are on, because an unseen function counts as off.
std::vector<driver::LocoEvent> lokEreignisse(lokSpiegel& spiegel, const LokInfo& info,
                                             base::Time um) {
  std::vector<driver::LocoEvent> aus;
  auto [it, neu] = spiegel.try_emplace(info.Adresse);
  lokStand& l = it->second;
  const int64_t stufen = ereignisStufen(info.Stufen);
  // The raw step count is compared, not the reported one, so a change of any of the four driving
  // values or the step count gives one event that carries them all.
  if (neu || l.stufe != info.Stufe || l.vorwaerts != info.Vorwaerts || l.nothalt != info.Nothalt ||
      l.stufen != info.Stufen) {
    aus.push_back(driver::LocoEvent{.Address = info.Adresse,
                                    .Protocol = "dcc",
                                    .Kind = "speed",
                                    .Speed = info.Stufe,
                                    .Direction = info.Vorwaerts ? "forward" : "reverse",
                                    .Emergency = info.Nothalt,
                                    .SpeedSteps = stufen,
                                    .At = um});
  }
  // FunktionenBis is the highest function number the record covers. At -1 the loop does not run,
  // and the limit of 31 keeps the shift inside the 32-bit word.
  for (int64_t n = 0; n <= info.FunktionenBis && n <= 31; ++n) {
    const uint32_t bit = uint32_t{1} << n;
    const bool vorher = n <= l.funktionenBis && (l.funktionen & bit) != 0;
    const bool jetzt = (info.Funktionen & bit) != 0;
    if (vorher == jetzt) continue;
    aus.push_back(driver::LocoEvent{.Address = info.Adresse,
                                    .Protocol = "dcc",
                                    .Kind = "function",
                                    .Function = n,
                                    .FunctionOn = jetzt,
                                    .SpeedSteps = stufen,
                                    .At = um});
  }
  l.stufe = info.Stufe;
  l.stufen = info.Stufen;
  l.vorwaerts = info.Vorwaerts;
  l.nothalt = info.Nothalt;
  // Only the functions the record covers are overwritten. With FunktionenBis 4 the mask is (1 <<
  // 5) - 1 = 0x1F, so F0 to F4 are replaced and higher ones keep their last state. At 31 the full
  // mask is written out, because shifting a 32-bit value by 32 is undefined. A shorter record
  // later does not lower funktionenBis.
  if (info.FunktionenBis >= 0) {
    const int64_t m = std::min<int64_t>(info.FunktionenBis, 31);
    const uint32_t maske = m >= 31 ? ~uint32_t{0} : (uint32_t{1} << (m + 1)) - 1;
    l.funktionen = (l.funktionen & ~maske) | (info.Funktionen & maske);
    l.funktionenBis = std::max(l.funktionenBis, m);
  }
  return aus;
}

std::function<void(const Datensatz&)> empfaenger(const base::Chan<Datensatz>& q) {
  return [q](const Datensatz& s) { q.offer(s, base::Offer::dropNewest); };
}

base::Result<base::Chan<driver::LocoEvent>> Driver::SubscribeLocoEvents(const driver::Ctx& ctx,
                                                                        driver::Device dev) {
  std::shared_ptr<verbindung> v = leitung(dev);
  base::Chan<Datensatz> saetze = base::Chan<Datensatz>::make(kLokSatzKap);
  // Subscribing comes before the first question to the station, so records that arrive meanwhile
  // wait in saetze. From here on every early return has to cancel the subscription again.
  const uint64_t abo = v->abonniere(kLokStromFlags, empfaenger(saetze));
  if (base::Result<void> r = v->lebensbeweis(ctx); !r) {
    v->kuendige(abo);
    return base::fail(r.error());
  }
  if (base::Result<void> r = v->flagsSenden(); !r) {
    v->kuendige(abo);
    return base::fail(r.error());
  }
  // These questions go out after the subscription, so their answers can fill the mirror like any
  // other record. A request that cannot be built or sent is skipped and does not fail the
  // subscription.
  for (int64_t adresse : v->gemerkteLoks())
    if (base::Result<Bytes> a = AnfrageLokInfo(adresse)) (void)v->sende(*a);

  base::Chan<driver::LocoEvent> aus = base::Chan<driver::LocoEvent>::make(driver::kLocoEventsKap);
  // The stream ends with the caller's context or with the driver.
  auto [sctx, abbruch] = base::withCancel(ctx);
  uint64_t nr = 0;
  {
    // The number is the key under which the task takes its own cancel function out of stroeme_ at
    // the end. The entry is made before the task starts, so that its erase cannot come first.
    base::MutexLock lock(mu_);
    nr = ++naechsterStrom_;
    stroeme_.emplace(nr, abbruch);
  }
  aufgaben_.go([this, v, saetze, aus, abo, dev, nr, sctx = sctx, abbruch = abbruch](base::Context) {
    base::Clock& uhr = netz_.clock();
    driver::StreamLauf lauf(uhr.now());
    lokSpiegel spiegel;
    zentraleFalter falter;
    (void)v->sende(AnfrageSystemState());
    // Waits until the receiver has room or the stream's context ends. A false result means the
    // event was not delivered, and only delivered events are counted in lauf.
    const auto senden = [&](driver::LocoEvent e) {
      bool gesendet = false;
      base::select(base::sendCase(aus, std::move(e), [&] { gesendet = true; }),
                   base::recvCase(sctx.done()));
      if (gesendet) lauf.Ereignis();
      return gesendet;
    };
    // The handler returns false only when a send was broken off by the end of the context. Records
    // it has no use for, or cannot read, return true.
    HalteEnde h = v->halte(sctx, saetze, lauf, [&](const Datensatz& s, base::Time t) {
      // The device record of the host's CV line takes the extended state with its area.
      if (s.Header == kHeaderSystemState)
        if (std::optional<SystemState> st = LiesSystemState(s.Daten)) standMerken(dev, *st);
      if (auto [geaendert, st] = falter.falte(s.Header, s.Daten); geaendert)
        if (!senden(driver::LocoEvent{.Kind = "zentrale", .At = t, .Zentrale = st})) return false;
      if (s.Header != kHeaderX) return true;
      const XTeile x = XInhalt(s.Daten);
      if (!x.ok) return true;
      switch (DeuteX(x.header, x.daten)) {
        case XArt::TurnoutInfo:
          if (std::optional<driver::LocoEvent> e = weichenEreignis(v->host(), x.daten, t))
            return senden(std::move(*e));
          return true;
        case XArt::LocoInfo:
          if (std::optional<LokInfo> info = LiesLokInfo(x.daten))
            for (driver::LocoEvent& e : lokEreignisse(spiegel, *info, t))
              if (!senden(std::move(e))) return false;
          return true;
        default: return true;
      }
    });
    // Cleanup runs in this order whatever ended the loop, and aus is closed last. This task is the
    // only sender here, so no send can follow the close, and a receiver that sees the close knows
    // the stream is already out of stroeme_.
    beende(*v, abo, lauf, h.weg, h.fehler ? &*h.fehler : nullptr, dev);
    {
      base::MutexLock lock(mu_);
      stroeme_.erase(nr);
    }
    abbruch();
    aus.close();
  });
  return aus;
}

}  // namespace talvor::sirdal::drivers::z21
