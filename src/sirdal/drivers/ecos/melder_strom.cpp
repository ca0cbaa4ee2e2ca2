// The feedback source of the ECoS driver: the stream over the shared connection and the
// one-off readings over a short connection.
#include <cstdio>

#include "base/format.h"
#include "base/select.h"
#include "sirdal/drivers/ecos/ecos.h"
#include "sirdal/drivers/ecos/kurz.h"

namespace talvor::sirdal::drivers::ecos {

namespace {

inline constexpr size_t kMelderKap = 256;

void stderrLog(std::string_view zeile) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(zeile.size()), zeile.data());
}

// One running feedback stream: its task alone owns the states.
struct melderStrom : strom<driver::FeedbackEvent> {
  melderStrom(Driver& t, driver::Device d) : strom(kMelderKap), treiber(t) {
    dev = std::move(d);
    c = treiber.client(dev);
  }
  Driver& treiber;
  std::map<int64_t, rmZustand> zustaende;

  base::Clock& uhr() { return treiber.uhr(); }

  bool sende(const base::Context& ctx, std::vector<driver::FeedbackEvent> ev) {
    for (driver::FeedbackEvent& e : ev)
      if (!warteSende(ctx, std::move(e))) return false;
    return true;
  }

  void laufe(const base::Context& ctx) {
    const base::Time at = uhr().now();
    for (const auto& [id, z] : zustaende)
      if (!sende(ctx, rmEreignisse(dev.ID, id, z.ports, z.state, at))) return;
    base::Ticker takt = uhr().newTicker(kStromTakt);
    struct Stopp {
      base::Ticker& t;
      ~Stopp() { t.stop(); }
    } stopp{takt};
    base::Time letzteAbfrage = uhr().now();
    for (;;) {
      bool weiter = true;
      base::select(
          base::recvCase(bloecke,
                         [&](std::optional<Block> b) {
                           if (!b) {
                             weiter = false;
                             return;
                           }
                           if (!b->Event) return;
                           for (const Zeile& z : b->Zeilen) {
                             auto it = zustaende.find(z.ObjektID);
                             if (it == zustaende.end()) continue;
                             if (!sende(ctx, rmAenderung(it->second, z, dev.ID, uhr().now()))) {
                               weiter = false;
                               return;
                             }
                           }
                         }),
          base::recvCase(takt.c(),
                         [&] {
                           if (uhr().now().sub(letzteAbfrage) < kStatusAbstand) return;
                           const base::Time abfrage = uhr().now();
                           base::Result<Block> r = c->Request(ctx, "get", kObjZentrale, {"status"});
                           if (!r) {
                             grund = aboWegVomRequest(&r.error());
                             weiter = false;
                             return;
                           }
                           letzteAbfrage = abfrage;
                         }),
          base::recvCase(endeSignal, [&] { weiter = false; }), base::recvCase(ctx.done(), [&] {
            grund = {std::string(driver::kWegLokal), ctx.err().value_or(base::canceled())};
            weiter = false;
          }));
      if (!weiter) return;
    }
  }
};

}  // namespace

void Driver::logSetzen(TreiberLog log) {
  base::MutexLock lock(mu_);
  log_ = std::move(log);
}

TreiberLog Driver::log() const {
  base::MutexLock lock(mu_);
  if (log_) return log_;
  return stderrLog;
}

base::Result<driver::FeedbackAbo> Driver::SubscribeFeedback(const driver::Ctx& ctx,
                                                            driver::Device dev, bool) {
  auto s = std::make_shared<melderStrom>(*this, dev);
  s->anmelden();
  auto abbrechen = [&](base::Error e) {
    s->c->clearSink(s->senke);
    return base::fail(std::move(e));
  };
  frageFunc frage = [c = s->c, &ctx](const std::string& verb, int64_t id,
                                     const std::vector<std::string>& args) {
    return c->Request(ctx, verb, id, args);
  };
  base::Result<rmAuslese> a = rmAuslesen(frage, dev, log());
  if (!a) return abbrechen(a.error());
  base::Result<Block> b = s->c->Request(ctx, "request", kObjMelderVerwalter, {"view"});
  if (!b) return abbrechen(b.error());
  if (!b->OK())
    return abbrechen(base::errorf("ECoS lehnt request(%d, view) ab: Code %d (%s)",
                                  kObjMelderVerwalter, b->EndCode, b->EndText));
  if (base::Result<void> r = a->abos(); !r) return abbrechen(r.error());
  base::Result<std::vector<rmZustand>> z = a->staende();
  if (!z) return abbrechen(z.error());
  for (const rmZustand& st : *z) s->zustaende[st.objektID] = st;

  stromStarten(
      ctx, s, [s](const base::Context& c) { s->laufe(c); }, [s] { s->ereignisse.close(); });
  return driver::FeedbackAbo{.c = s->ereignisse, .module = rmModule(*z)};
}

base::Result<std::vector<rmZustand>> Driver::inventarKurz(const driver::Ctx& ctx,
                                                          const driver::Device& dev) {
  if (std::optional<base::Error> e = ctx.err()) return base::fail(*e);
  base::Result<std::unique_ptr<kurzVerbindung>> k =
      oeffneKurzVerbindung(dev.Host, kKurzFrist, netz_);
  if (!k) return base::fail(k.error());
  kurzVerbindung& kv = **k;
  frageFunc frage = [&kv](const std::string& verb, int64_t id,
                          const std::vector<std::string>& args) {
    return kv.frage(verb, id, args);
  };
  base::Result<rmAuslese> a = rmAuslesen(frage, dev, log());
  if (!a) return base::fail(a.error());
  return a->staende();
}

base::Result<std::vector<driver::FeedbackEvent>> Driver::FeedbackSnapshot(const driver::Ctx& ctx,
                                                                          driver::Device dev) {
  base::Result<std::vector<rmZustand>> z = inventarKurz(ctx, dev);
  if (!z) return base::fail(z.error());
  const base::Time at = uhr().now();
  std::vector<driver::FeedbackEvent> ev;
  for (const rmZustand& st : *z) {
    std::vector<driver::FeedbackEvent> e =
        rmEreignisse(dev.ID, st.objektID, st.ports, st.state, at);
    ev.insert(ev.end(), e.begin(), e.end());
  }
  return ev;
}

base::Result<std::vector<driver::BusModule>> Driver::ScanBus(const driver::Ctx& ctx,
                                                             driver::Device dev, int64_t bus) {
  if (bus > 2) return std::vector<driver::BusModule>{};
  base::Result<std::vector<driver::BusModule>> alle = RescanBus(ctx, std::move(dev));
  if (!alle || bus <= 0) return alle;
  std::vector<driver::BusModule> raus;
  for (driver::BusModule& m : *alle)
    if (m.Bus == bus) raus.push_back(std::move(m));
  return raus;
}

base::Result<std::vector<driver::BusModule>> Driver::RescanBus(const driver::Ctx& ctx,
                                                               driver::Device dev) {
  base::Result<std::vector<rmZustand>> z = inventarKurz(ctx, dev);
  if (!z) return base::fail(z.error());
  return rmModule(*z);
}

}  // namespace talvor::sirdal::drivers::ecos
