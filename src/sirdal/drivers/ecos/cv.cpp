/*
 * Reads and writes one decoder CV per call by sending the station a textual set order and pairing
 * it with an answer that may arrive in the reply or in a later event. A call first takes the
 * host's turn, then makes sure the event sink is installed, subscribes to the track object,
 * registers a waiter in the hub and sends the order last. The sink parses incoming lines and
 * passes them to the hub, which fills the waiter's channel. Leaving the call by any path gives
 * back waiter and turn through the destructor of its hold.
 */
#include "sirdal/drivers/ecos/cv.h"

#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "sirdal/drivers/ecos/ecos.h"

namespace talvor::sirdal::drivers::ecos {

namespace {

// Lowers ASCII letters and leaves other bytes alone, so UTF-8 text stays intact and the result
// does not depend on the locale.
std::string tief(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A prefix is enough: "OK" and "ok, done" both pass, an empty status fails.
bool istOk(std::string_view status) { return tief(status).starts_with("ok"); }

void leeren(const base::Chan<cvAntwort>& c) {
  while (c.tryRecv()) {
  }
}

}  // namespace

// The running number keeps two waiters of the same key apart, so cancelling removes just its own
// channel. Cancelling twice does nothing. The cancel function points at the hub, which must
// outlive it.
cvHub::Wache cvHub::watch(const cvSchluessel& k) {
  base::Chan<cvAntwort> c = base::Chan<cvAntwort>::make(1);
  uint64_t nr = 0;
  {
    base::MutexLock lock(mu_);
    nr = ++naechste_;
    waiters_[k][nr] = c;
  }
  return Wache{c, [this, k, nr] {
                 base::MutexLock lock(mu_);
                 auto it = waiters_.find(k);
                 if (it == waiters_.end()) return;
                 it->second.erase(nr);
                 if (it->second.empty()) waiters_.erase(it);
               }};
}

void cvHub::deliver(const cvSchluessel& k, cvAntwort a) {
  // The channels are copied under the lock and served after it, so no offer runs while mu_ is
  // held. A waiter cancelled in between may still be offered the answer.
  std::vector<base::Chan<cvAntwort>> kopie;
  {
    base::MutexLock lock(mu_);
    auto it = waiters_.find(k);
    if (it == waiters_.end()) return;
    for (const auto& [nr, c] : it->second) kopie.push_back(c);
  }
  for (const base::Chan<cvAntwort>& c : kopie) (void)c.offer(a, base::Offer::dropNewest);
}

// The option "8, 151, ok" gives CV 8, value 151 and status "ok"; parts after the third are
// ignored. The value's range is not checked here but in cvWert, so an impossible value still
// reaches the waiting call and becomes an error there.
std::optional<cvZeile> cvZeileLesen(const Zeile& z) {
  std::optional<std::string_view> w = z.Wert("cv");
  if (!w) return std::nullopt;
  const std::vector<std::string_view> teile = kommaTeile(*w);
  if (teile.size() < 3) return std::nullopt;
  std::optional<int64_t> cv = base::parseDecimal(base::trimSpace(teile[0]));
  std::optional<int64_t> wert = base::parseDecimal(base::trimSpace(teile[1]));
  if (!cv || *cv <= 0 || !wert) return std::nullopt;
  return cvZeile{*cv, *wert, std::string(base::trimSpace(teile[2]))};
}

std::string_view cvOrt(int64_t objektID) {
  return objektID == kObjProgGleis ? "Programmiergleis" : "Hauptgleis";
}

base::Result<int64_t> cvWert(int64_t cv, int64_t wert, std::string_view status) {
  // The status comes before the range, so a failed read reports the station's own words rather
  // than a complaint about its value.
  if (!istOk(status)) return base::fail(base::errorf("die ECoS meldet zu CV %d: %s", cv, status));
  if (wert < 0 || wert > 255)
    return base::fail(base::errorf("die ECoS meldet für CV %d den unmöglichen Wert %d", cv, wert));
  return wert;
}

base::Result<void> cvSchreibStatus(int64_t cv, std::string_view status) {
  if (istOk(status)) return {};
  return base::fail(base::errorf("die ECoS meldet zum Schreiben von CV %d: %s", cv, status));
}

base::Result<void> cvDccPruefen(std::string_view protokoll) {
  const std::string p = tief(base::trimSpace(protokoll));
  // An empty protocol counts as DCC; " DCC " passes too, since it is trimmed and lowered first.
  if (p.empty() || p == "dcc") return {};
  return base::fail(
      base::errorf("die ECoS programmiert über diesen Weg nur DCC-Decoder, nicht %q", protokoll));
}

// Reads pass no value and have just the number checked. CV 1 and 1024 pass, 0 and 1025 fail;
// values 0 and 255 pass.
base::Result<void> cvWertPruefen(int64_t cv, std::optional<int64_t> wert) {
  if (cv < 1 || cv > 1024) return base::fail(base::errorf("CV %d gibt es nicht (1..1024)", cv));
  if (wert && (*wert < 0 || *wert > 255))
    return base::fail(base::errorf("der Wert %d passt in keine CV (0..255)", *wert));
  return {};
}

// One CV call's hold on its waiter and on the host's turn.
struct Driver::cvLeitung {
  cvLeitung(Driver& t, base::Chan<base::Unit> s) : treiber(t), sperre(std::move(s)) {}
  // A copy would give the same turn back twice, so the hold cannot be copied.
  cvLeitung(const cvLeitung&) = delete;
  cvLeitung& operator=(const cvLeitung&) = delete;
  ~cvLeitung() { freigeben(); }

  Driver& treiber;
  base::Chan<base::Unit> sperre;
  base::Chan<cvAntwort> antworten{};
  std::function<void()> abbrechen{};
  // Set once an answer was taken, even one that reports an error. It decides whether the turn is
  // freed at once or after the grace.
  bool gelungen = false;

  // The answer in the reply's lines, else the first on the waiter within `warten`; none when
  // the time ran out, the context's error when it ended first.
  base::Result<std::optional<cvAntwort>> antwort(const Block& reply, int64_t cv,
                                                 base::Duration warten, const base::Context& ctx) {
    for (const Zeile& z : reply.Zeilen)
      if (std::optional<cvZeile> a = cvZeileLesen(z); a && a->cv == cv) {
        gelungen = true;
        return cvAntwort{a->wert, a->status};
      }
    std::optional<cvAntwort> a;
    bool zeitUm = false;
    // The context case has no handler: if it ends the wait, neither a nor zeitUm is set and the
    // code falls through to the error below. A timeout instead returns an empty optional as a
    // success, which the callers interpret.
    base::select(base::recvCase(antworten, [&](std::optional<cvAntwort> x) { a = x; }),
                 base::timeoutCase(treiber.uhr(), warten, [&] { zeitUm = true; }),
                 base::recvCase(ctx.done()));
    if (a) gelungen = true;
    if (a || zeitUm) return a;
    return base::fail(ctx.err().value_or(base::canceled()));
  }

  void freigeben() {
    // An emptied channel has capacity 0, so a second call returns here.
    if (!sperre.cap()) return;
    base::Chan<base::Unit> s = std::exchange(sperre, {});
    std::function<void()> ab = std::exchange(abbrechen, {});
    // Captures copies, because the hold itself is gone when the grace ends. The waiter is removed
    // before the turn's token is taken out, so the next call does not start beside it. The cancel
    // function is empty when the call failed before registering.
    const auto los = [s, ab] {
      if (ab) ab();
      (void)s.tryRecv();
    };
    if (gelungen) {
      los();
      return;
    }
    // A late answer then lands with this call's waiter, not with the next call of the host.
    treiber.aufgaben().go([los, &uhr = treiber.uhr()](base::Context ctx) {
      // Runs to the end of the grace or of the task group, whichever comes first, and releases in
      // both cases. An unconfirmed write thus blocks its host for about 4 s after the reply: 1.5 s
      // of waiting plus 2.5 s here.
      base::select(base::recvCase(ctx.done()), base::timeoutCase(uhr, kCvNachlauf));
      los();
    });
  }
};

base::Result<base::Chan<base::Unit>> Driver::cvSperre(const driver::Ctx& ctx,
                                                      const std::string& host) {
  base::Chan<base::Unit> s;
  {
    base::MutexLock lock(mu_);
    base::Chan<base::Unit>& e = cvLocks_[host];
    if (e.isNil()) e = base::Chan<base::Unit>::make(1);
    // The handle is copied out so that the wait for the turn happens without mu_; otherwise one
    // busy host would stall every user of the driver's maps.
    s = e;
  }
  bool genommen = false;
  // Sending fills the single slot and so takes the turn; while another call's token is in it, the
  // send waits. This wait is bounded by the context alone, not by the answer's time limit.
  base::select(base::sendCase(s, base::Unit{}, [&] { genommen = true; }),
               base::recvCase(ctx.done()));
  if (!genommen) return base::fail(ctx.err().value_or(base::canceled()));
  return s;
}

void Driver::cvSenkeSicherstellen(const std::shared_ptr<ecos::client>& c) {
  base::MutexLock lock(mu_);
  // One sink per client serves all later calls. Entry and sink are set under the same lock, so a
  // caller that finds the entry can rely on the sink being there.
  if (!cvSenken_.insert(c.get()).second) return;
  c->setSink(senke{.fn = [this, host = c->host()](const Block& b) {
    if (b.ObjektID != kObjProgGleis && b.ObjektID != kObjHauptGleis) return;
    for (const Zeile& z : b.Zeilen) {
      if (z.ObjektID != kObjProgGleis && z.ObjektID != kObjHauptGleis) continue;
      // The key uses the line's object, so an answer for CV 8 from object 5 does not reach a call
      // waiting for CV 8 on object 7.
      if (std::optional<cvZeile> a = cvZeileLesen(z))
        cvHub_.deliver({host, z.ObjektID, a->cv}, {a->wert, a->status});
    }
  }});
}

auto Driver::cvBeginnen(const driver::Ctx& ctx, const driver::Device& dev, int64_t objekt,
                        int64_t cv, std::shared_ptr<ecos::client>& c)
    -> base::Result<std::unique_ptr<cvLeitung>> {
  base::Result<base::Chan<base::Unit>> sperre = cvSperre(ctx, dev.Host);
  if (!sperre) return base::fail(sperre.error());
  // From here on an early return destroys the hold, which frees the turn after the grace.
  auto l = std::make_unique<cvLeitung>(*this, *sperre);
  c = client(dev);
  cvSenkeSicherstellen(c);
  base::Result<Block> b = c->Request(ctx, "request", objekt, {"view"});
  if (!b) return base::fail(b.error());
  if (!b->OK())
    return base::fail(base::errorf("ECoS lehnt das Abo auf %s ab: Code %d (%s)", cvOrt(objekt),
                                   b->EndCode, b->EndText));
  cvHub::Wache w = cvHub_.watch({dev.Host, objekt, cv});
  l->abbrechen = w.abbrechen;
  // Whatever arrived before the order was sent cannot be its answer.
  leeren(w.antworten);
  l->antworten = w.antworten;
  return l;
}

base::Result<int64_t> Driver::cvVorgang(const driver::Ctx& ctx, const driver::Device& dev,
                                        int64_t objekt, int64_t cv, base::Duration warten,
                                        const std::string& auftrag) {
  // Checked before the turn is taken, so a bad number costs no waiting.
  if (base::Result<void> r = cvWertPruefen(cv, std::nullopt); !r) return base::fail(r.error());
  std::shared_ptr<ecos::client> c;
  base::Result<std::unique_ptr<cvLeitung>> l = cvBeginnen(ctx, dev, objekt, cv, c);
  if (!l) return base::fail(l.error());
  cvLeitung& leitung = **l;
  base::Result<Block> b = c->Request(ctx, "set", objekt, {auftrag});
  if (!b) return base::fail(b.error());
  if (!b->OK())
    return base::fail(base::errorf("die ECoS lehnt das Lesen von CV %d ab: Code %d (%s)", cv,
                                   b->EndCode, b->EndText));
  // The answer's event may come right after the reply, even before this task runs again: it
  // is not thrown away. An earlier call's late answer went to that call's waiter during its
  // grace, and the waiter was emptied when it was registered.
  base::Result<std::optional<cvAntwort>> a = leitung.antwort(*b, cv, warten, ctx);
  if (!a) return base::fail(a.error());
  if (!*a) return base::fail(base::errorf("keine Antwort auf CV %d vom %s", cv, cvOrt(objekt)));
  return cvWert(cv, (*a)->wert, (*a)->status);
}

// Does not check number or value itself; both callers do so before building the order.
base::Result<void> Driver::cvSchreiben(const driver::Ctx& ctx, const driver::Device& dev,
                                       int64_t objekt, int64_t cv, const std::string& auftrag) {
  std::shared_ptr<ecos::client> c;
  // Subscribed like a read, so that an error the station reports after the reply is seen.
  base::Result<std::unique_ptr<cvLeitung>> l = cvBeginnen(ctx, dev, objekt, cv, c);
  if (!l) return base::fail(l.error());
  cvLeitung& leitung = **l;
  base::Result<Block> b = c->Request(ctx, "set", objekt, {auftrag});
  if (!b) return base::fail(b.error());
  if (!b->OK())
    return base::fail(base::errorf("die ECoS lehnt das Schreiben von CV %d am %s ab: Code %d (%s)",
                                   cv, cvOrt(objekt), b->EndCode, b->EndText));
  base::Result<std::optional<cvAntwort>> a = leitung.antwort(*b, cv, kCvSchreibFrist, ctx);
  if (!a) return base::fail(a.error());
  // Most stations confirm nothing: silence counts as done.
  if (!*a) return {};
  return cvSchreibStatus(cv, (*a)->status);
}

// For CV 8 the order is "mode[readdccdirect], cv[8], stayinprog[1]", with up to 9 s for the
// answer.
base::Result<int64_t> Driver::ReadCVProgTrack(const driver::Ctx& ctx, driver::Device dev,
                                              int64_t cv) {
  return cvVorgang(ctx, dev, kObjProgGleis, cv, kCvLeseFristProg,
                   base::sprintf("mode[readdccdirect], cv[%d], stayinprog[1]", cv));
}

base::Result<int64_t> Driver::ReadCVPom(const driver::Ctx& ctx, driver::Device dev,
                                        driver::CVReadCommand c) {
  if (base::Result<void> r = cvDccPruefen(c.Protocol); !r) return base::fail(r.error());
  // An address of 0 or less is refused here; the CV number is checked later in cvVorgang.
  if (c.Address <= 0) return base::fail("zum Lesen am Hauptgleis braucht die ECoS die Lokadresse");
  return cvVorgang(ctx, dev, kObjHauptGleis, c.CV, kCvLeseFristHaupt,
                   base::sprintf("mode[readdccpomloco], addr[%d], cv[%d]", c.Address, c.CV));
}

base::Result<void> Driver::WriteCVProgTrack(const driver::Ctx& ctx, driver::Device dev, int64_t cv,
                                            int64_t value) {
  if (base::Result<void> r = cvWertPruefen(cv, value); !r) return r;
  return cvSchreiben(ctx, dev, kObjProgGleis, cv,
                     base::sprintf("mode[writedccdirect], cv[%d,%d]", cv, value));
}

// Address 3, CV 29 and value 6 give "mode[writedccpomloco], addr[3], cv[29,6]". Protocol, range
// and address are all checked before anything is sent.
base::Result<void> Driver::WriteCVPom(const driver::Ctx& ctx, driver::Device dev,
                                      driver::CVWriteCommand c) {
  if (base::Result<void> r = cvDccPruefen(c.Protocol); !r) return r;
  if (base::Result<void> r = cvWertPruefen(c.CV, c.Value); !r) return r;
  if (c.Address <= 0)
    return base::fail("zum Schreiben am Hauptgleis braucht die ECoS die Lokadresse");
  return cvSchreiben(
      ctx, dev, kObjHauptGleis, c.CV,
      base::sprintf("mode[writedccpomloco], addr[%d], cv[%d,%d]", c.Address, c.CV, c.Value));
}

}  // namespace talvor::sirdal::drivers::ecos
