// The Z21 driver's feedback stream: subscription with its first picture, the snapshot and the
// inventory of the configured buses.
#include <algorithm>

#include "base/clock.h"
#include "base/format.h"
#include "base/select.h"
#include "sirdal/drivers/z21/melder.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {

namespace {

using namespace std::chrono_literals;

constexpr size_t kSatzKap = 512;
// standSammeln looks for no end marker, so it listens for this whole time even when the answers
// come early. The repeat after 400 ms still has 1100 ms to be answered.
constexpr base::Duration kSammelZeit = 1500ms;
constexpr base::Duration kSammelWiederholung = 400ms;

// Each question waits for a record whose first byte repeats the group number. If either one fails,
// the half already read is dropped with it.
base::Result<std::array<uint8_t, 20>> rbusStand(const driver::Ctx& ctx, verbindung& v) {
  std::array<uint8_t, 20> out{};
  for (int g = 0; g < 2; ++g) {
    base::Result<Bytes> anfrage = AnfrageRMBus(g);
    if (!anfrage) return base::fail(anfrage.error());
    base::Result<Datensatz> r = v.frage(ctx, *anfrage, [g](uint16_t h, ByteView d) {
      return h == kHeaderRMBus && !d.empty() && d[0] == g;
    });
    if (!r) return base::fail(base::errorf("R-Bus-Gruppe %d: %w", g + 1, r.error()));
    // A record of group 1 lands at offset 10, so its ten bytes fill out[10] to out[19], modules 11
    // to 20. Length and group are tested to keep the copy inside the array; a reply of another
    // length leaves its ten modules at 0 without an error.
    if (r->Daten.size() == 11 && r->Daten[0] < 2)
      std::copy(r->Daten.begin() + 1, r->Daten.end(), out.begin() + r->Daten[0] * 10);
  }
  return out;
}

// Lets bild.falte take in whatever arrives during the collection time. Running out of time is
// success, so a detector that stays silent causes no error.
base::Result<void> standSammeln(const driver::Ctx& ctx, verbindung& v, melderBild& bild,
                                const base::Chan<Datensatz>& saetze) {
  if (!bild.w.locoNetAn && !bild.w.canAn) return {};
  std::vector<Bytes> anfragen;
  if (bild.w.locoNetAn) {
    anfragen.push_back(AnfrageLocoNetMelder());
    if (bild.w.locoNetReport > 0) {
      base::Result<Bytes> r = AnfrageLocoNetReport(bild.w.locoNetReport);
      // A report address that AnfrageLocoNetReport refuses is left out quietly; the other queries
      // still go out.
      if (r) anfragen.push_back(std::move(*r));
    }
  }
  if (bild.w.canAn) anfragen.push_back(AnfrageCANMelder());
  if (base::Result<void> s = v.sende(anfragen); !s) return s;
  base::Clock& uhr = v.uhr();
  base::Timer ende = uhr.newTimer(kSammelZeit);
  base::Timer wiederholung = uhr.newTimer(kSammelWiederholung);
  struct Stopp {
    base::Timer& a;
    base::Timer& b;
    ~Stopp() {
      a.stop();
      b.stop();
    }
  } stopp{ende, wiederholung};
  for (;;) {
    std::optional<base::Result<void>> fertig;
    base::select(
        base::recvCase(ctx.done(),
                       [&] { fertig = base::fail(ctx.err().value_or(base::canceled())); }),
        base::recvCase(ende.c(), [&] { fertig = base::Result<void>(); }),
        base::recvCase(wiederholung.c(),
                       [&] {
                         if (base::Result<void> s = v.sende(anfragen); !s) fertig = s;
                       }),
        base::recvCase(saetze, [&](std::optional<Datensatz> s) {
          // The events are dropped here because the subscription later sends the complete picture
          // through erstbild.
          if (s) (void)bild.falte(s->Header, s->Daten, uhr.now());
        }));
    if (fertig) return *fertig;
  }
}

// Sends the events one by one; false when the context ended first.
bool liefern(const driver::Ctx& ctx, const base::Chan<driver::FeedbackEvent>& aus,
             std::vector<driver::FeedbackEvent> ereignisse, driver::StreamLauf& lauf) {
  for (driver::FeedbackEvent& e : ereignisse) {
    bool gesendet = false;
    // Waits while the channel is full, so the reader sets the pace; the end of the context breaks
    // the wait. An event counts in lauf only once handed over.
    base::select(base::sendCase(aus, std::move(e), [&] { gesendet = true; }),
                 base::recvCase(ctx.done()));
    if (!gesendet) return false;
    lauf.Ereignis();
  }
  return true;
}

}  // namespace

base::Result<driver::FeedbackAbo> Driver::SubscribeFeedback(const driver::Ctx& ctx,
                                                            driver::Device dev, bool) {
  std::shared_ptr<verbindung> v = leitung(dev);
  auto bild = std::make_shared<melderBild>();
  bild->quelle = dev.ID;
  bild->w = busseLesen(*dev.Options);

  base::Chan<Datensatz> saetze = base::Chan<Datensatz>::make(kSatzKap);
  // Subscribing comes before the first question, so a change during the queries waits in saetze
  // instead of being missed. When its 512 places are taken, the newest record is dropped.
  const uint64_t abo = v->abonniere(bild->w.flags(), [saetze](const Datensatz& s) {
    saetze.offer(s, base::Offer::dropNewest);
  });
  // A failure before the task starts must give the subscription back here; later the task hands
  // abo to beende.
  const auto scheitern = [&](base::Error e) -> base::Result<driver::FeedbackAbo> {
    v->kuendige(abo);
    return base::fail(std::move(e));
  };
  if (base::Result<void> r = v->lebensbeweis(ctx); !r) return scheitern(r.error());
  if (base::Result<void> r = v->flagsSenden(); !r) return scheitern(r.error());
  if (bild->w.rbusAn) {
    base::Result<std::array<uint8_t, 20>> r = rbusStand(ctx, *v);
    if (!r) return scheitern(r.error());
    bild->rbus = *r;
  }
  if (base::Result<void> r = standSammeln(ctx, *v, *bild, saetze); !r) return scheitern(r.error());

  // Built after the collection because it reads what the collected records left in the picture.
  std::vector<driver::BusModule> module = inventar(bild->w, bild->nids);
  for (driver::BusModule& h : hinweise(*bild, dev.Firmware)) module.push_back(std::move(h));

  base::Chan<driver::FeedbackEvent> aus =
      base::Chan<driver::FeedbackEvent>::make(driver::kFeedbackKapGross);
  // The stream ends with the caller's context or with the driver.
  auto [sctx, abbruch] = base::withCancel(ctx);
  uint64_t nr = 0;
  {
    // The entry must exist before the task starts, because the task erases it by this number when
    // it ends.
    base::MutexLock lock(mu_);
    nr = ++naechsterStrom_;
    stroeme_.emplace(nr, abbruch);
  }
  aufgaben_.go([this, v, bild, saetze, aus, abo, dev, nr, sctx = sctx, abbruch = abbruch](
                   base::Context) {
    base::Clock& uhr = netz_.clock();
    driver::StreamLauf lauf(uhr.now());
    std::string weg;
    std::optional<base::Error> fehler;
    // The complete first picture goes out before any queued record is folded, so the reader has a
    // starting value for each contact before changes arrive.
    if (!liefern(sctx, aus, bild->erstbild(uhr.now()), lauf)) {
      weg = driver::kWegLokal;
      fehler = sctx.err();
    } else {
      HalteEnde h = v->halte(sctx, saetze, lauf, [&](const Datensatz& s, base::Time t) {
        return liefern(sctx, aus, bild->falte(s.Header, s.Daten, t), lauf);
      });
      weg = h.weg;
      fehler = h.fehler;
    }
    // Comes before aus closes, so a reader that sees the closed channel finds this work done.
    beende(*v, abo, lauf, weg, fehler ? &*fehler : nullptr, dev);
    {
      base::MutexLock lock(mu_);
      stroeme_.erase(nr);
    }
    abbruch();
    aus.close();
  });
  return driver::FeedbackAbo{aus, std::move(module)};
}

// Answers for the R-Bus only, with an empty list when that bus is off. The blank old state
// together with alle = true makes rbusEreignisse report free contacts too.
base::Result<std::vector<driver::FeedbackEvent>> Driver::FeedbackSnapshot(const driver::Ctx& ctx,
                                                                          driver::Device dev) {
  const busWahl w = busseLesen(*dev.Options);
  if (!w.rbusAn) return std::vector<driver::FeedbackEvent>{};
  base::Result<std::array<uint8_t, 20>> r = rbusStand(ctx, *leitung(dev));
  if (!r) return base::fail(r.error());
  return rbusEreignisse(dev.ID, {}, *r, w.rbusModule, true, netz_.clock().now());
}

// Asks the station nothing: the list follows from the options alone. A bus of 0 or less means no
// filter, which RescanBus relies on.
base::Result<std::vector<driver::BusModule>> Driver::ScanBus(const driver::Ctx&,
                                                             driver::Device dev, int64_t bus) {
  std::vector<driver::BusModule> alle = inventar(busseLesen(*dev.Options), {});
  if (bus > 0) std::erase_if(alle, [bus](const driver::BusModule& m) { return m.Bus != bus; });
  return alle;
}

base::Result<std::vector<driver::BusModule>> Driver::RescanBus(const driver::Ctx& ctx,
                                                               driver::Device dev) {
  return ScanBus(ctx, std::move(dev), 0);
}

std::optional<driver::StreamEnde> Driver::LetztesStreamEnde(const driver::Device& dev) const {
  return letztesStreamEnde(dev.Host);
}

}  // namespace talvor::sirdal::drivers::z21
