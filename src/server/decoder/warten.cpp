// The answer waits of the Ostrel's module roads and the two main-track reads built on them.
#include <algorithm>
#include <map>

#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/bus/prograv.h"
#include "server/decoder/decoder.h"
#include "server/melder/melder.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// Built once on first use and alive until the program ends, so the reference stays valid. The kind
// passed along with the text is what cvLeseFehlerAntworten tests with is().
const base::Error& errKeineAntwort() {
  static const base::Error e(std::string(kKeineAntwort.name), kKeineAntwort);
  return e;
}
const base::Error& errKeinRailComMelder() {
  static const base::Error e(std::string(kKeinRailComMelder.name), kKeinRailComMelder);
  return e;
}
const base::Error& errKeinProgravHauptgleis() {
  static const base::Error e(std::string(kKeinProgravHauptgleis.name), kKeinProgravHauptgleis);
  return e;
}

// Picks the most frequent value: 5, 7, 7 gives 7; 5, 7, 5 gives 5; the three-way tie 5, 7, 9 gives
// 9. An empty list gives 0, which looks like a real reading, so callers must pass at least one.
int64_t cvMehrheit(const std::vector<int64_t>& messungen) {
  std::map<int64_t, int> anzahl;
  for (int64_t m : messungen) ++anzahl[m];
  int64_t wert = 0;
  int best = 0;
  // Walking in reading order with ">=" lets the value read last win a tie.
  for (int64_t m : messungen)
    if (anzahl[m] >= best) {
      best = anzahl[m];
      wert = m;
    }
  return wert;
}

base::Result<int64_t> Decoder::readProgTrackCVOnce(const base::Context& ctx,
                                                   drv::CVProgrammer& station, int64_t bus,
                                                   int64_t cv, const drv::Device& dev) {
  // Subscribed before the command goes out; a quick answer would otherwise find no listener.
  drv::Abo<int64_t> abo = station.WatchProgCV(cv);
  // Cancels the subscription on each way out, the early return after a failed command included.
  struct Ende {
    drv::Abo<int64_t>& a;
    ~Ende() {
      if (a.cancel) a.cancel();
    }
  } ende{abo};
  // Bus numbers outside 1 to 63 are replaced by 62: 0 and 64 both become 62, while 63 stays.
  if (bus < 1 || bus > 63) bus = 62;
  if (base::Result<void> s = station.ReadProgTrackCV(ctx, dev, bus, cv); !s)
    return base::fail(s.error());
  enum { abgebrochen, abgelaufen, antwort } aus = abgelaufen;
  std::optional<int64_t> wert;
  base::select(base::recvCase(ctx.done(), [&] { aus = abgebrochen; }),
               base::timeoutCase(s_.clock(), kCVWarteGesamt, [&] { aus = abgelaufen; }),
               base::recvCase(abo.c, [&](std::optional<int64_t> v) {
                 aus = antwort;
                 wert = v;
               }));
  if (aus == abgebrochen) return base::fail(ctx.err().value_or(base::canceled()));
  // A receive that brings no value is treated like a timeout.
  if (aus == abgelaufen || !wert) return base::fail(errKeineAntwort());
  return *wert;
}

namespace {

// Up to three attempts of `versuch`, each after 300 ms; stops on `fertig`.
template <class Versuch, class Fertig>
base::Result<cvLesung> dreiVersuche(base::Clock& clock, const base::Context& ctx, Versuch&& versuch,
                                    Fertig&& fertig) {
  cvLesung l;
  for (int i = 0; i < 3; ++i) {
    // The pause also precedes the first attempt. A cancellation during it returns the error and
    // drops readings already taken.
    if (!clock.sleepCtx(ctx, kCVVersuchPause))
      return base::fail(ctx.err().value_or(base::canceled()));
    base::Result<drv::CVAnswer> a = versuch();
    if (!a) {
      // A failure after at least one reading ends the loop and keeps what was read: 12, then an
      // error, gives Wert 12 without confirmation. If the very first attempt fails, its error is
      // returned at once, without a retry.
      if (!l.Messungen.empty()) break;
      return base::fail(a.error());
    }
    l.Messungen.push_back(a->Value);
    if (fertig(*a, l)) break;
  }
  l.Wert = cvMehrheit(l.Messungen);
  return l;
}

// Compares just the last two readings: 5, 7, 7 is confirmed after the third, 5, 7, 5 is not,
// though cvMehrheit still yields 5 for it.
bool zweiGleiche(cvLesung& l) {
  const size_t n = l.Messungen.size();
  if (n >= 2 && l.Messungen[n - 1] == l.Messungen[n - 2]) {
    l.Bestaetigt = true;
    return true;
  }
  return false;
}

}  // namespace

base::Result<cvLesung> Decoder::cvLeseRC(const base::Context& ctx, drv::CVProgrammer& station,
                                         const drv::Device& dev, const drv::CVReadCommand& c) {
  std::shared_ptr<drv::Registry> reg = registry();
  std::shared_ptr<drv::CVResponder> empfaenger;
  drv::Device empfaengerGeraet;
  std::vector<std::pair<std::string, FeedbackPost>> abos;
  // Declared after abos, so it is destroyed first and can still walk the list. It ends the streams
  // subscribed here and leaves alone those that were already running.
  struct Abmelden {
    Server& s;
    std::vector<std::pair<std::string, FeedbackPost>>& abos;
    ~Abmelden() {
      for (const auto& [id, q] : abos) s.melder().unsubscribeFeedbackStream(id, q);
    }
  } abmelden{s_, abos};
  for (const drv::Device& f : s_.treiber().feedbackDevices()) {
    std::shared_ptr<drv::CVResponder> r = drv::MatchCVResponder(reg.get(), f);
    if (!r) continue;
    // The first matching module in device order becomes the receiver whose answers are read.
    if (!empfaenger) {
      empfaenger = r;
      empfaengerGeraet = f;
    }
    // Without a running stream the module's frames would not be decoded during the read.
    if (!s_.melder().feedbackStreamActive(f.ID))
      abos.emplace_back(f.ID, s_.melder().subscribeFeedbackStream(f.ID, false));
  }
  if (!empfaenger) return base::fail(errKeinRailComMelder());
  return cvLeseRCAn(s_.clock(), ctx, station, dev, *empfaenger, empfaengerGeraet, c);
}

base::Result<cvLesung> cvLeseRCAn(base::Clock& clock, const base::Context& ctx,
                                  drv::CVProgrammer& station, const drv::Device& dev,
                                  drv::CVResponder& empfaenger, const drv::Device& empfaengerGeraet,
                                  const drv::CVReadCommand& c) {
  return dreiVersuche(
      clock, ctx,
      [&]() -> base::Result<drv::CVAnswer> {
        // Each attempt gets a fresh subscription, opened before the command can go out, so values
        // queued in an earlier one do not count for this attempt.
        drv::Abo<int64_t> abo = empfaenger.WatchCV(empfaengerGeraet, c.Address);
        base::Result<int64_t> v =
            awaitCV<int64_t>(clock, ctx, abo.c, [&] { return station.ReadLocoCV(ctx, dev, c); });
        if (abo.cancel) abo.cancel();
        if (!v) return base::fail(v.error());
        return drv::CVAnswer{.Value = *v};
      },
      [](const drv::CVAnswer&, cvLesung& l) { return zweiGleiche(l); });
}

base::Result<cvLesung> Decoder::cvLesePOMCvprog(const base::Context& ctx,
                                                drv::CVProgrammer& station, const drv::Device& dev,
                                                const drv::CVReadCommand& c) {
  // Refuses when a module is reported but laufend is not set; with no module reported the read
  // goes ahead.
  if (auto [laufend, module] = cvProgrammerPresent(s_); module && !laufend)
    return base::fail(errKeinProgravHauptgleis());
  return cvLesePOMAn(s_.clock(), ctx, station, dev, c);
}

base::Result<cvLesung> cvLesePOMAn(base::Clock& clock, const base::Context& ctx,
                                   drv::CVProgrammer& station, const drv::Device& dev,
                                   const drv::CVReadCommand& c) {
  return dreiVersuche(
      clock, ctx,
      [&]() -> base::Result<drv::CVAnswer> {
        drv::Abo<drv::CVAnswer> abo = station.WatchPOMCV(c.Address, c.CV);
        base::Result<drv::CVAnswer> a = awaitCV<drv::CVAnswer>(
            clock, ctx, abo.c, [&] { return station.ReadLocoCV(ctx, dev, c); });
        if (abo.cancel) abo.cancel();
        // An answer that carries its own failure is no reading.
        if (a && a->Err) return base::fail(*a->Err);
        return a;
      },
      [](const drv::CVAnswer& a, cvLesung& l) {
        // An exact answer ends the read after one attempt; other answers need the same value twice
        // in a row, as in cvLeseRCAn.
        if (a.Exakt) {
          l.Bestaetigt = true;
          l.Exakt = true;
          return true;
        }
        return zweiGleiche(l);
      });
}

void Decoder::cvLeseFehlerAntworten(http::ResponseWriter& w, const base::Error& e,
                                    std::string_view keineAntwort) {
  // A cancelled or expired read gets no answer here. Of the rest, the plain no-answer case takes
  // the caller's wording from keineAntwort, the others keep their own text, and errors of an
  // unlisted kind also end as 504.
  if (e.is(base::kCanceled) || e.is(base::kDeadlineExceeded)) return;
  if (e.is(kKeinRailComMelder)) return textAntwort(w, 400, e.message());
  if (e.is(kKeinProgravHauptgleis)) return textAntwort(w, 424, e.message());
  if (e.is(kKeineAntwort)) return textAntwort(w, 504, keineAntwort);
  textAntwort(w, 504, e.message());
}

}  // namespace talvor::server
