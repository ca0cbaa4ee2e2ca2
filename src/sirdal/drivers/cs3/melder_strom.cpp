// The CS3 driver's feedback source: subscription with its first picture, snapshot, bus scan
// and rescan, the feedback task, and the per-host books of refused modules and running streams.
#include <algorithm>

#include "base/format.h"
#include "base/select.h"
#include "sirdal/drivers/cs3/cs3.h"

namespace talvor::sirdal::drivers::cs3 {

namespace {

using namespace std::chrono_literals;

// A silence has two stages, measured from the last frame: at 10 s the connection is closed once,
// at 20 s the stream ends. Both are checked on the 500 ms tick, so either can come up to one tick
// late.
constexpr base::Duration kMelderTakt = 500ms;
constexpr base::Duration kStilleSchliessen = 10s;
constexpr base::Duration kStilleEnde = 20s;
constexpr base::Duration kPingGetrennt = 1s;
constexpr base::Duration kPingVerbunden = 5s;
constexpr size_t kErstbildZusatz = 64;

// Holds one entry per host for the whole process, and a later end overwrites the earlier one. The
// table is a function-local static, so it is built on first use.
struct EndeTabelle {
  base::Mutex mu{"cs3.streamende.mu", kRangStreamEnde};
  std::map<std::string, driver::StreamEnde> enden TALVOR_GUARDED_BY(mu);
};
EndeTabelle& endeTabelle() {
  static EndeTabelle t;
  return t;
}

// Puts the events into the queue, waiting for room; false when the context ended first.
bool liefern(const base::Context& ctx, const base::Chan<driver::FeedbackEvent>& aus,
             std::vector<driver::FeedbackEvent>& ereignisse, driver::StreamLauf& lauf) {
  // The callback flag tells which case of the select won. The list is emptied either way, so the
  // caller can reuse it; after a cancel, events already sent stay in the queue and the rest are
  // dropped.
  for (driver::FeedbackEvent& e : ereignisse) {
    bool gesendet = false;
    base::select(base::sendCase(aus, std::move(e), [&] { gesendet = true; }),
                 base::recvCase(ctx.done()));
    if (!gesendet) {
      ereignisse.clear();
      return false;
    }
    lauf.Ereignis();
  }
  ereignisse.clear();
  return true;
}

}  // namespace

void streamEndeMerken(const std::string& host, driver::StreamEnde e) {
  EndeTabelle& t = endeTabelle();
  base::MutexLock lock(t.mu);
  t.enden[host] = std::move(e);
}

std::optional<driver::StreamEnde> letztesStreamEnde(const std::string& host) {
  EndeTabelle& t = endeTabelle();
  base::MutexLock lock(t.mu);
  auto it = t.enden.find(host);
  if (it == t.enden.end()) return std::nullopt;
  return it->second;
}

std::optional<driver::StreamEnde> Driver::LetztesStreamEnde(const driver::Device& dev) const {
  return letztesStreamEnde(dev.Host);
}

void Driver::abgesagtMerken(const std::string& host, const std::vector<int>& module,
                            bool ersetzen) {
  base::MutexLock lock(mu_);
  // `abgesagt_[host]` may create an empty entry while reading it; the erase below takes it out
  // again, so the map holds only hosts with refused modules.
  std::vector<int> neu = vereinige(ersetzen ? std::vector<int>{} : abgesagt_[host], module);
  if (neu.empty())
    abgesagt_.erase(host);
  else
    abgesagt_[host] = std::move(neu);
}

std::vector<int> Driver::abgesagtBisher(const std::string& host) {
  base::MutexLock lock(mu_);
  auto it = abgesagt_.find(host);
  return it == abgesagt_.end() ? std::vector<int>{} : it->second;
}

void Driver::stromMerken(const std::string& host, std::shared_ptr<melderHoerer> h,
                         std::vector<driver::BusModule> liste) {
  base::MutexLock lock(mu_);
  stroeme_[host] = StromStand{std::move(liste), std::move(h)};
}

void Driver::stromVergessen(const std::string& host, const melderHoerer* h) {
  base::MutexLock lock(mu_);
  auto it = stroeme_.find(host);
  // A newer subscription to the same host overwrites the entry. Comparing the listener keeps the
  // older task, when it ends, from deleting the newer stream's entry.
  if (it != stroeme_.end() && it->second.h.get() == h) stroeme_.erase(it);
}

std::optional<Driver::StromStand> Driver::stromListe(const std::string& host) {
  base::MutexLock lock(mu_);
  auto it = stroeme_.find(host);
  if (it == stroeme_.end()) return std::nullopt;
  // Hands out a copy with its own share of the listener, so the caller can set `neuLesen` without
  // `mu_` even if the task has just ended.
  return it->second;
}

base::Result<driver::FeedbackAbo> Driver::SubscribeFeedback(const driver::Ctx& ctx,
                                                            driver::Device dev, bool) {
  base::Clock& uhr = netz_.clock();
  auto h = std::make_shared<melderHoerer>(client(dev), uhr);
  base::Result<inventur> inv = h->inventur(ctx);
  if (!inv) {
    // Missing members are the one inventory error a subscription survives: it goes on with a
    // substitute inventory that carries the reason. Snapshot and bus scan pass the same error on.
    if (!inv.error().is(kKeineMitglieder)) return base::fail(inv.error());
    const std::string text(kKeineMitgliederText);
    inv = inventur{.b = {.stand = 2, .grund = text}, .fehler = text};
  }
  melderPlan plan = planeMelder(dev.FeedbackModules, *inv);
  if (std::optional<base::Error> e = plan.unsicher()) return base::fail(*e);
  h->z = plan.z;
  base::Result<abgleichErgebnis> erst = h->abgleich(ctx, plan.lesen);
  if (!erst) return base::fail(erst.error());
  // Refused modules leave the plan before the queue is sized and the list is built. The numbering
  // is set on the listener again because the task folds frames through `h->z`, not through its
  // plan.
  plan = plan.ohne(erst->abgesagt).mitErstbild(erst->staende);
  h->z = plan.z;
  abgesagtMerken(dev.Host, erst->abgesagt, true);

  auto aus = base::Chan<driver::FeedbackEvent>::make(
      driver::kFeedbackKapCS3ProModul * plan.lesen.size() + kErstbildZusatz);
  // Nobody reads the queue before this method returns, so the first picture is offered without
  // waiting; a blocking send on a full queue would hang here.
  for (driver::FeedbackEvent& e :
       melderEreignisse(dev.ID, nullptr, erst->staende, plan.lesen, uhr.now())) {
    (void)aus.offer(std::move(e), base::Offer::reportFull);
    h->lauf.Ereignis();
  }
  std::vector<driver::BusModule> liste = inventarListe(plan);
  stromMerken(dev.Host, h, liste);
  // The stream ends with the caller's context or with the driver.
  auto [sctx, abbruch] = base::withCancel(ctx);
  uint64_t nr = 0;
  {
    base::MutexLock lock(mu_);
    // The cancel function is entered before the task starts, so the task's erase finds it even if
    // the stream ends at once.
    nr = ++naechsterLauf_;
    abbrueche_.emplace(nr, abbruch);
  }
  aufgaben_.go([this, h, plan, erst = std::move(*erst), dev, aus, nr, sctx = sctx,
                abbruch = abbruch](base::Context) mutable {
    laufeMelder(sctx, h, std::move(plan), std::move(erst), dev, aus);
    {
      base::MutexLock lock(mu_);
      abbrueche_.erase(nr);
    }
    abbruch();
  });
  return driver::FeedbackAbo{.c = aus, .module = std::move(liste)};
}

void Driver::laufeMelder(base::Context ctx, std::shared_ptr<melderHoerer> h, melderPlan plan,
                         abgleichErgebnis erst, driver::Device dev,
                         base::Chan<driver::FeedbackEvent> aus) {
  base::Clock& uhr = netz_.clock();
  melderFalter falter(dev.ID, plan.lesen, std::move(erst.staende));
  int aufbau = erst.aufbau;
  std::string weg(driver::kWegLokal);
  std::optional<base::Error> fehler;
  std::vector<driver::FeedbackEvent> ev;
  bool weiter = true;
  const auto falten = [&](const std::vector<Frame>& rahmen) {
    for (const Frame& f : rahmen) falter.falte(f, h->z, uhr.now(), ev);
    if (liefern(ctx, aus, ev, h->lauf)) return true;
    fehler = kontextFehler(ctx);
    return false;
  };
  // Frames left over from the reconciliation are folded before the queue is read, which keeps them
  // ahead of later frames. If delivery fails here, the loop is skipped but the closing steps still
  // run.
  weiter = falten(erst.rest);
  base::Ticker takt = uhr.newTicker(kMelderTakt);
  base::Time letzterPing = uhr.now();
  std::optional<base::Time> erzwungen;
  const auto tick = [&](base::Time t) {
    // A rescan only sets the flag; the stream ends here, at the next tick.
    if (h->neuLesen.load()) {
      weg = driver::kWegNeuaufbau;
      fehler = base::Error(std::string(kNeuEinlesenText), &kNeuEinlesen);
      return false;
    }
    const base::Duration v = t.sub(h->letzterRahmen);
    if (v >= kStilleSchliessen) {
      // Example: last frame at 0 s, close at 10 s, end at 20 s. If a frame arrives at 12 s and
      // silence follows, the close at 10 s lies before it, so 22 s brings another close and only
      // 32 s the end.
      if (!erzwungen || erzwungen->before(h->letzterRahmen)) {
        h->c->close();
        erzwungen = t;
      } else if (v >= kStilleEnde) {
        h->c->close();
        weg = driver::kWegWache;
        fehler = base::Error(std::string(kSchweigtText));
        return false;
      }
    } else if (h->verloren->load() || h->c->aufbau() != aufbau) {
      base::Result<abgleichErgebnis> r = h->abgleich(ctx, falter.lesen());
      if (r && r->abgesagt.empty()) {
        ev = melderEreignisse(dev.ID, &falter.staende(), r->staende, falter.lesen(), uhr.now());
        if (!liefern(ctx, aus, ev, h->lauf)) {
          fehler = kontextFehler(ctx);
          return false;
        }
        // The old states are needed for the comparison above, so they are replaced only after
        // delivery. `rest` is folded last, since this assignment would overwrite its changes.
        // Taking `aufbau` from the result lets the next tick notice a connection that changed
        // after the poll.
        falter.staende() = std::move(r->staende);
        aufbau = r->aufbau;
        return falten(r->rest);
      }
      base::Error e = r ? base::Error(base::sprintf(
                              "die CS3 sagt Melder-Modul %s ab — die Melder werden neu eingelesen",
                              fremdNummern(r->abgesagt)))
                        : r.error();
      // The refused modules are added to the books rather than replacing them, so a later bus scan
      // leaves them out too.
      if (r) abgesagtMerken(dev.Host, r->abgesagt, false);
      // A poll cut short by the context is a local end, not a failed reconciliation, so `weg`
      // keeps its initial value.
      if (ctx.err()) {
        fehler = kontextFehler(ctx);
      } else {
        weg = driver::kWegNeuaufbau;
        fehler = base::errorf("Abgleich nach Leitungswechsel gescheitert: %w", e);
      }
      return false;
    }
    const base::Duration seitPing = t.sub(letzterPing);
    // Pings go out every second while disconnected and every five seconds otherwise. The time is
    // noted even when sending fails, so a failure is not repeated on every tick.
    if ((!h->c->verbunden() && seitPing >= kPingGetrennt) || seitPing >= kPingVerbunden) {
      (void)h->senden(BuildPing());
      letzterPing = t;
    }
    return true;
  };
  while (weiter) {
    base::select(base::recvCase(ctx.done(),
                                [&] {
                                  fehler = kontextFehler(ctx);
                                  weiter = false;
                                }),
                 base::recvCase(h->rahmen,
                                [&](std::optional<Frame> f) {
                                  if (!f) return;
                                  h->empfangen();
                                  weiter = falten({*f});
                                }),
                 base::recvCase(takt.c(), [&](std::optional<base::Time> t) {
                   if (t) weiter = tick(*t);
                 }));
  }
  takt.stop();
  h->kuendige();
  stromVergessen(dev.Host, h.get());
  // The end is recorded before the channel closes, so a reader that sees the close and asks for
  // the last stream end finds this one.
  streamEndeMerken(dev.Host, h->lauf.Abschluss(weg, fehler ? &*fehler : nullptr, uhr.now()));
  aus.close();
}

base::Result<std::vector<driver::FeedbackEvent>> Driver::FeedbackSnapshot(const driver::Ctx& ctx,
                                                                          driver::Device dev) {
  base::Clock& uhr = netz_.clock();
  melderHoerer h(client(dev), uhr);
  base::Result<inventur> inv = h.inventur(ctx);
  if (!inv) return base::fail(inv.error());
  melderPlan plan = planeMelder(dev.FeedbackModules, *inv);
  if (std::optional<base::Error> e = plan.unsicher()) return base::fail(*e);
  // With nothing to read there is no poll, and the books of refused modules stay as they are.
  if (plan.lesen.empty()) return std::vector<driver::FeedbackEvent>{};
  h.z = plan.z;
  base::Result<abgleichErgebnis> r = h.abgleich(ctx, plan.lesen);
  if (!r) return base::fail(r.error());
  abgesagtMerken(dev.Host, r->abgesagt, true);
  plan = plan.ohne(r->abgesagt);
  return melderEreignisse(dev.ID, nullptr, r->staende, plan.lesen, uhr.now());
}

base::Result<std::vector<driver::BusModule>> Driver::ScanBus(const driver::Ctx& ctx,
                                                             driver::Device dev, int64_t bus) {
  // Bus 0 and bus 1 give the same scan; higher numbers yield an empty list without asking the
  // station.
  if (bus > 1) return std::vector<driver::BusModule>{};
  melderHoerer h(client(dev), netz_.clock());
  base::Result<inventur> inv = h.inventur(ctx);
  if (!inv) return base::fail(inv.error());
  // A scan does not poll contacts and so cannot discover a refusal itself; it relies on what the
  // last subscription, snapshot or reconciliation recorded.
  melderPlan plan = planeMelder(dev.FeedbackModules, *inv).ohne(abgesagtBisher(dev.Host));
  if (std::optional<base::Error> e = plan.unsicher()) return base::fail(*e);
  return inventarListe(plan);
}

base::Result<std::vector<driver::BusModule>> Driver::RescanBus(const driver::Ctx& ctx,
                                                               driver::Device dev) {
  base::Result<std::vector<driver::BusModule>> scan = ScanBus(ctx, dev, 0);
  std::optional<StromStand> strom = stromListe(dev.Host);
  // Without a running stream the fresh scan is the answer, as is a failed scan, which leaves the
  // stream untouched.
  if (!strom || !scan) return scan;
  if (!gleichGelesen(*scan, strom->liste)) strom->h->neuLesen.store(true);
  return strom->liste;
}

}  // namespace talvor::sirdal::drivers::cs3
