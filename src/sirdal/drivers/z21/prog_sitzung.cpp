// The programming session of a host: opened by the first programming-track job, it remembers
// whether the track power is wanted on afterwards, follows what others do with the power, and
// at its end (3 s after the last job, or before a main-track job) switches the power on again
// unless somebody asked for it to stay off.
#include "base/clock.h"
#include "base/select.h"
#include "sirdal/drivers/z21/cv.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {

namespace {

// Every record of the UDP session while the session is subscribed; runs on the read task.
void sitzungMithoeren(cvLeitung& l, const Datensatz& d) {
  if (d.Header != kHeaderX) return;
  const XTeile x = XInhalt(d.Daten);
  if (!x.ok) return;
  const XArt art = DeuteX(x.header, x.daten);
  const bool laeuft = l.genommen();
  base::MutexLock lock(l.mu);
  // A power-off while a job of the open session runs is the station entering programming mode.
  const bool zeichen = art == XArt::BcStopped || art == XArt::ShortCircuit ||
                       (art == XArt::TrackPowerOff && (!laeuft || !l.sitzung));
  if (zeichen) ++l.ausWille;
  if (!l.sitzung) return;
  if (zeichen)
    l.sitzung->fahrstromVorher = false;
  else if (art == XArt::TrackPowerOn && !laeuft)
    l.sitzung->fahrstromVorher = true;
}

}  // namespace

base::Result<void> Driver::sitzungOeffnen(const driver::Ctx& ctx,
                                          const std::shared_ptr<verbindung>& v,
                                          const std::shared_ptr<cvLeitung>& l,
                                          const driver::Device& dev) {
  std::shared_ptr<progSitzung> s;
  {
    base::MutexLock lock(l->mu);
    if (l->nachlauf) (*l->nachlauf)();
    l->nachlauf.reset();
    s = l->sitzung;
  }
  base::Result<Zustand> z = v->status(ctx);
  if (!z) return base::fail(keineZustandsAntwort(z.error()));
  if (s) {
    base::MutexLock lock(l->mu);
    if (z->Nothalt || z->Kurzschluss)
      s->fahrstromVorher = false;
    else if (!z->Programmiermodus)
      s->fahrstromVorher = !z->SpannungAus;
    return {};
  }
  auto neu = std::make_shared<progSitzung>();
  neu->dev = dev;
  neu->fahrstromVorher = !(z->SpannungAus || z->Nothalt || z->Kurzschluss || z->Programmiermodus);
  std::weak_ptr<cvLeitung> wl = l;
  neu->abo = v->abonniere(0, [wl](const Datensatz& d) {
    if (std::shared_ptr<cvLeitung> p = wl.lock()) sitzungMithoeren(*p, d);
  });
  base::MutexLock lock(l->mu);
  l->sitzung = std::move(neu);
  return {};
}

void Driver::sitzungFahrstromGewollt(bool an, const driver::Device& dev) {
  std::shared_ptr<cvLeitung> l;
  {
    base::MutexLock lock(mu_);
    auto it = cvLeitungen_.find(dev.Host);
    if (it == cvLeitungen_.end()) return;
    l = it->second;
  }
  base::MutexLock lock(l->mu);
  if (!an) ++l->ausWille;
  if (l->sitzung) l->sitzung->fahrstromVorher = an;
}

void Driver::sitzungWeckerStellen(const std::shared_ptr<verbindung>& v,
                                  const std::shared_ptr<cvLeitung>& l) {
  base::MutexLock lock(l->mu);
  if (!l->sitzung) return;
  if (l->nachlauf) (*l->nachlauf)();
  l->nachlauf.reset();
  // A driver on its way out arms nothing.
  if (aufgaben_.context().err()) return;
  auto [c, abbruch] = base::withCancel(aufgaben_.context());
  l->nachlauf = abbruch;
  aufgaben_.go([this, v, l, c = c, d = cvz_.sitzungNachlauf](base::Context) {
    bool los = false;
    base::select(base::timeoutCase(netz_.clock(), d, [&] { los = true; }),
                 base::recvCase(c.done()));
    if (los) sitzungAblaufen(v, l);
  });
}

void Driver::sitzungAblaufen(const std::shared_ptr<verbindung>& v,
                             const std::shared_ptr<cvLeitung>& l) {
  // A running job re-arms the expiry when it frees the line.
  if (!l->sem.offer(base::Unit{}, base::Offer::reportFull)) return;
  auto [c, abbruch] = base::withTimeout(aufgaben_.context(), kSitzungSchliessFrist, netz_.clock());
  sitzungSchliessen(c, v, l);
  abbruch();
  (void)l->sem.tryRecv();
  sitzungWeckerStellen(v, l);
}

void Driver::sitzungSchliessen(const driver::Ctx& ctx, const std::shared_ptr<verbindung>& v,
                               const std::shared_ptr<cvLeitung>& l) {
  std::shared_ptr<progSitzung> s;
  uint64_t wille = 0;
  {
    base::MutexLock lock(l->mu);
    s = std::move(l->sitzung);
    l->sitzung.reset();
    wille = l->ausWille;
    if (l->nachlauf) (*l->nachlauf)();
    l->nachlauf.reset();
  }
  if (!s) return;
  if (fahrstromZurueck(ctx, *v, *l, *s, wille)) {
    v->kuendige(s->abo);
    return;
  }
  if (s->versuche + 1 < kSitzungVersuche) {
    ++s->versuche;
    bool zurueck = false;
    {
      base::MutexLock lock(l->mu);
      if (l->ausWille != wille) s->fahrstromVorher = false;
      if (!l->sitzung) {
        l->sitzung = s;
        zurueck = true;
      }
    }
    if (zurueck) return;
  }
  v->kuendige(s->abo);
}

bool Driver::fahrstromZurueck(const driver::Ctx& ctx, verbindung& v, cvLeitung& l,
                              progSitzung& s, uint64_t wille) {
  {
    base::MutexLock lock(l.mu);
    if (!s.fahrstromVorher) return true;
  }
  base::Result<Zustand> z = v.status(ctx);
  if (!z) return false;
  if (!z->Programmiermodus || z->Nothalt || z->Kurzschluss) return true;
  {
    // Under the line mutex, so that a stay-off sign either comes first and wins or after the
    // command.
    base::MutexLock lock(l.mu);
    if (l.ausWille != wille) return true;
    if (!v.sende(Gleisspannung(true))) return false;
  }
  for (int i = 0; i < kProgEndeFragen; ++i) {
    z = v.status(ctx);
    if (z && !z->Programmiermodus) return true;
    if (!netz_.clock().sleepCtx(ctx, kProgEndeAbstand)) return false;
  }
  return false;
}

}  // namespace talvor::sirdal::drivers::z21
