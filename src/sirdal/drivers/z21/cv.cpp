// The CV line of a host: its token, the device record, the checks before sending, the jobs and
// their listeners.
#include "sirdal/drivers/z21/cv.h"

#include <algorithm>
#include <cctype>

#include "base/clock.h"
#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {

// First the flag, then whether it can be relied on. Capabilities of 0 count as not reported: 0x08
// gives {true, true}, 0x01 gives {false, true}, and 0 gives {false, false}. Callers must look at
// the second value before they act on the first.
std::pair<bool, bool> cvGeraet::railComBekannt() const {
  return {(faehigkeiten & 0x08) != 0, standBekannt && faehigkeiten != 0};
}

// The flag comes from zustandEx, but whether it is known still hangs on the capabilities. With
// zustandEx 0x20 and capabilities 0 the answer is {true, false}.
std::pair<bool, bool> cvGeraet::rcn213Bekannt() const {
  return {(zustandEx & 0x20) != 0, standBekannt && faehigkeiten != 0};
}

std::shared_ptr<cvAuftrag> neuerAuftrag(cvArt art, int64_t cv) {
  auto job = std::make_shared<cvAuftrag>();
  job->art = art;
  job->cv = cv;
  // Room for one entry lets cvBegleiten leave the answer and move on, even when the caller has
  // stopped waiting.
  job->ende = base::Chan<cvAntwort>::make(1);
  job->verlassen = base::Chan<base::Unit>::make(1);
  return job;
}

// Turns "major.minor" into one comparable number: "1.42" gives 142 and "1.5" gives 105, as the
// minor part is read as a whole number. Anything malformed, such as "1.", ".5" or "1.2.3", gives
// 0, which the callers treat as unknown.
int64_t fwZahl(std::string_view t) {
  const size_t punkt = t.find('.');
  if (punkt == std::string_view::npos || punkt == 0 || punkt + 1 == t.size()) return 0;
  int64_t teile[2] = {0, 0};
  const std::string_view stuecke[2] = {t.substr(0, punkt), t.substr(punkt + 1)};
  for (int i = 0; i < 2; ++i) {
    // At most nine digits per part, so the sums below cannot overflow.
    if (stuecke[i].size() > 9) return 0;
    for (char c : stuecke[i]) {
      if (c < '0' || c > '9') return 0;
      teile[i] = teile[i] * 10 + (c - '0');
    }
  }
  return teile[0] * 100 + teile[1];
}

base::Error ungueltig(const base::Error& grund) { return driver::BefehlUngueltig(grund); }

base::Error cvFehler(std::string_view code, std::string_view text) {
  return driver::CVFehler{std::string(code), std::string(text)}.Error();
}

base::Result<void> cvDccPruefen(std::string_view protokoll) {
  const std::string p = protokollName(protokoll);
  // An empty protocol counts as DCC.
  if (p.empty() || p == "dcc") return {};
  return base::fail(ungueltig(base::errorf(
      "die Z21 programmiert über diesen Weg nur DCC-Decoder, nicht %q", protokoll)));
}

namespace {

// How long the caller waits in cvWarten. grenze below is the matching limit for cvBegleiten, which
// holds the line; for a main-track write both are the same.
base::Duration frist(const CVZeiten& z, cvArt a) {
  if (proggleis(a)) return z.progFrist;
  return a == cvArt::pomSchreiben ? z.schreibNachlauf : z.pomFrist;
}

base::Duration grenze(const CVZeiten& z, cvArt a) {
  if (proggleis(a)) return z.progGrenze;
  return a == cvArt::pomSchreiben ? z.schreibNachlauf : z.pomGrenze;
}

cvAntwort fehlschlag(std::string_view code, std::string_view text, bool ohneDecoder = false) {
  return cvAntwort{0, cvFehler(code, text), ohneDecoder};
}

}  // namespace

base::Error keineZustandsAntwort(const base::Error& e) {
  // A cancelled or expired context is passed on unchanged, so the caller's own end is not reported
  // as a silent station.
  if (e.is(base::kCanceled) || e.is(base::kDeadlineExceeded)) return e;
  return cvFehler("cv_zeitablauf", "die Z21 antwortet nicht auf die Zustandsfrage — nichts gesendet");
}

// The coarse filter of the waiter, which knows nothing of the job. It must let through each kind
// that cvDeuten handles; a kind missing here would never reach the job.
bool cvIstAntwort(uint16_t header, ByteView daten) {
  if (header != kHeaderX) return false;
  const XTeile x = XInhalt(daten);
  if (!x.ok) return false;
  switch (DeuteX(x.header, x.daten)) {
    case XArt::TrackPowerOn:
    case XArt::CVNackSC:
    case XArt::CVNack:
    case XArt::UnknownCommand:
    case XArt::CVResult: return true;
    default: return false;
  }
}

// Decides what a packet means for this one job. An empty result means that the packet does not
// concern it and cvBegleiten keeps waiting.
std::optional<cvAntwort> cvDeuten(const cvAuftrag& job, uint16_t header, ByteView daten) {
  if (header != kHeaderX) return std::nullopt;
  const XTeile x = XInhalt(daten);
  if (!x.ok) return std::nullopt;
  // A main-track write passes over NACKs and results, since they cannot belong to it; an
  // unknown-command reply still ends it.
  const bool schreibt = job.art == cvArt::pomSchreiben;
  switch (DeuteX(x.header, x.daten)) {
    case XArt::TrackPowerOn:
      // Power coming back on means the end of programming mode, which matters to a
      // programming-track job only. The final `true` marks that the decoder itself said nothing,
      // and cvBegleiten then waits for stragglers.
      if (!proggleis(job.art)) return std::nullopt;
      return fehlschlag("cv_zeitablauf",
                        "der Programmiermodus wurde beendet, bevor die Z21 antwortete", true);
    case XArt::CVNackSC:
      if (schreibt) return std::nullopt;
      return fehlschlag("cv_kurzschluss", "Kurzschluss beim Programmieren");
    case XArt::CVNack:
      if (schreibt) return std::nullopt;
      if (proggleis(job.art))
        return fehlschlag("cv_nack", "der Decoder am Programmiergleis hat nicht quittiert");
      return fehlschlag("railcom_still", "keine RailCom-Antwort vom Decoder");
    case XArt::UnknownCommand:
      return fehlschlag("befehl_unbekannt", "die Z21 kennt diesen Befehl nicht (Firmware zu alt?)");
    case XArt::CVResult: {
      if (schreibt || x.daten.size() != 4 || x.daten[0] != 0x14) return std::nullopt;
      // The CV number travels counted from 0, high byte first: bytes 0 and 28 mean CV 29, bytes 1
      // and 0 mean CV 257.
      const int64_t cv = int64_t{x.daten[1]} * 256 + x.daten[2] + 1;
      // A result for another CV is a late answer to an earlier job and must not be taken as this
      // one's value.
      if (cv != job.cv) return std::nullopt;
      return cvAntwort{x.daten[3], std::nullopt, false};
    }
    default: return std::nullopt;
  }
}

base::Result<void> pruefeProggleis(const cvGeraet& g) {
  // The order separates three cases: nothing answered at all, something answered but the model
  // stayed unknown, and the model is known and decides by itself.
  if (!g.hwBekannt && !g.geantwortet)
    return base::fail(cvFehler("cv_zeitablauf",
                               "die Z21 antwortet gerade nicht (Netzwerk, Strom?) — nichts gesendet"));
  if (!g.hwBekannt)
    return base::fail(cvFehler("kein_programmiergleis",
                               "die Bauart dieser Zentrale ist unbekannt — Programmiergleis nur an "
                               "einer Z21 mit eigenem Ausgang"));
  if (HatProgrammiergleis(g.hwTyp)) return {};
  return base::fail(cvFehler(
      "kein_programmiergleis",
      base::sprintf("diese Zentrale (%s) hat keinen eigenen Programmiergleis-Ausgang",
                    HWInfo{g.hwTyp, {}}.Name())));
}

// --- The line ---

std::pair<std::shared_ptr<verbindung>, std::shared_ptr<cvLeitung>> Driver::cvLeitungFuer(
    const driver::Device& dev) {
  std::shared_ptr<verbindung> v = leitung(dev);
  return {v, cvLeitungMachen(dev)};
}

std::shared_ptr<cvLeitung> Driver::cvLeitungMachen(const driver::Device& dev) {
  base::MutexLock lock(mu_);
  // Creates the entry on first use, one per host, so all callers for a host share the same token
  // and device record.
  std::shared_ptr<cvLeitung>& l = cvLeitungen_[dev.Host];
  if (!l) l = std::make_shared<cvLeitung>();
  return l;
}

// Looks the line up without creating one; null when the host had no CV access yet.
std::shared_ptr<cvLeitung> Driver::cvLeitungDa(const driver::Device& dev) const {
  base::MutexLock lock(mu_);
  auto it = cvLeitungen_.find(dev.Host);
  return it == cvLeitungen_.end() ? nullptr : it->second;
}

bool Driver::cvBelegt(const driver::Device& dev) {
  base::MutexLock lock(mu_);
  auto it = cvLeitungen_.find(dev.Host);
  return it != cvLeitungen_.end() && it->second->genommen();
}

// The line's token is an entry in `sem`: putting it in takes the line, and cvFreigeben takes it
// out again. Whoever gets success here must see to exactly one release on every path.
base::Result<void> Driver::cvNehmen(const driver::Ctx& ctx, cvLeitung& l, base::Duration warte) {
  enum { genommen, abgebrochen, belegt } aus = belegt;
  base::select(base::sendCase(l.sem, base::Unit{}, [&] { aus = genommen; }),
               base::recvCase(ctx.done(), [&] { aus = abgebrochen; }),
               base::timeoutCase(netz_.clock(), warte, [&] { aus = belegt; }));
  if (aus == genommen) return {};
  if (aus == abgebrochen) return base::fail(ctx.err().value_or(base::canceled()));
  return base::fail(cvFehler("cv_belegt", "an dieser Z21 läuft noch ein CV-Zugriff"));
}

// Called once for each successful cvNehmen. The session's timer is set after the token is back.
void Driver::cvFreigeben(const std::shared_ptr<verbindung>& v,
                         const std::shared_ptr<cvLeitung>& l) {
  (void)l->sem.tryRecv();
  sitzungWeckerStellen(v, l);
}

void Driver::standMerken(const driver::Device& dev, const SystemState& st) {
  // A state without measured values is skipped, so that it does not overwrite fields noted
  // earlier.
  if (!st.MitMesswerten) return;
  // cvLeitungMachen has released mu_ again before l->mu is taken, so the two locks do not nest.
  std::shared_ptr<cvLeitung> l = cvLeitungMachen(dev);
  base::MutexLock lock(l->mu);
  l->geraet.standBekannt = true;
  l->geraet.zustandEx = st.ZustandEx;
  l->geraet.faehigkeiten = st.Faehigkeiten;
}

// Answers from the stored record while it is fresh; otherwise it asks the station up to three
// questions and merges the outcome. l.mu is held just for the copy at the start and the merge at
// the end, not while waiting for the network.
cvGeraet Driver::geraetHolen(const driver::Ctx& ctx, verbindung& v, cvLeitung& l) {
  base::Clock& uhr = netz_.clock();
  cvGeraet alt;
  {
    base::MutexLock lock(l.mu);
    alt = l.geraet;
  }
  const base::Time jetzt = uhr.now();
  // A zero time means never asked. An incomplete record expires after the short limit, so the
  // missing parts are asked for again soon.
  if (!alt.geholt.isZero() &&
      jetzt.sub(alt.geholt) < (alt.kurz ? kGeraetKurz : cvz_.geraetFrist))
    return alt;

  cvGeraet neu;
  neu.geholt = jetzt;
  // Each question has its own time limit inside the caller's context. Any reply sets geantwortet,
  // even one that cannot be read afterwards; pruefeProggleis uses this to tell a silent station
  // from an unknown model.
  const auto fragen = [&](base::Duration limit, const Bytes& anfrage,
                          Praedikat passt) -> base::Result<Datensatz> {
    auto [c, abbruch] = base::withTimeout(ctx, limit, uhr);
    base::Result<Datensatz> r = v.frage(c, anfrage, std::move(passt));
    abbruch();
    if (r) neu.geantwortet = true;
    return r;
  };
  if (base::Result<Datensatz> r = fragen(kHWFrist, AnfrageHWInfo(), [](uint16_t h, ByteView) {
        return h == kHeaderHWInfo;
      })) {
    if (std::optional<HWInfo> hw = LiesHWInfo(r->Daten)) {
      neu.hwTyp = hw->Typ;
      neu.fw = fwZahl(hw->Firmware);
      neu.hwBekannt = true;
    }
  }
  // The separate firmware question is needed only when the hardware reply gave no usable version.
  if (neu.fw == 0) {
    if (base::Result<Datensatz> r = fragen(kFirmwareFrist, AnfrageFirmware(), [](uint16_t h, ByteView d) {
          if (h != kHeaderX) return false;
          const XTeile x = XInhalt(d);
          return x.ok && DeuteX(x.header, x.daten) == XArt::FirmwareVersion;
        }))
      if (std::optional<std::string> f = LiesFirmware(XInhalt(r->Daten).daten)) neu.fw = fwZahl(*f);
  }
  if (base::Result<Datensatz> r = fragen(kStandFrist, AnfrageSystemState(), [](uint16_t h, ByteView) {
        return h == kHeaderSystemState;
      })) {
    if (std::optional<SystemState> st = LiesSystemState(r->Daten); st && st->MitMesswerten) {
      neu.standBekannt = true;
      neu.zustandEx = st->ZustandEx;
      neu.faehigkeiten = st->Faehigkeiten;
    }
  }

  base::MutexLock lock(l.mu);
  // standMerken may have stored a state earlier or while the questions ran. An older known state
  // is better than none, so it is carried over.
  if (l.geraet.standBekannt && !neu.standBekannt) {
    neu.standBekannt = true;
    neu.zustandEx = l.geraet.zustandEx;
    neu.faehigkeiten = l.geraet.faehigkeiten;
  }
  // With known hardware but no state, firmware 130 gives a record for the full time, while 142
  // gives a short-lived one. Unknown hardware always makes it short-lived.
  neu.kurz = !neu.hwBekannt || (!neu.standBekannt && neu.fw >= 142);
  // Nothing is stored after a cancelled context or when nothing was learned, so the next call asks
  // again. The caller still gets what was found.
  if (!ctx.err() && (neu.hwBekannt || neu.standBekannt || neu.fw != 0)) l.geraet = neu;
  return neu;
}

base::Result<void> Driver::pruefeHauptgleis(const driver::Ctx& ctx, verbindung& v, bool lesend,
                                            bool zubehoer, const cvGeraet& g) {
  // Only a known version can be refused: 120 is turned down and shown as 1.20, while 0 passes
  // because the version is unknown.
  if ((lesend || zubehoer) && g.fw != 0 && g.fw < 122)
    return base::fail(cvFehler(
        "firmware_alt", base::sprintf("die Z21-Firmware %d.%02d kann das noch nicht (ab 1.22)",
                                      g.fw / 100, g.fw % 100)));
  if (lesend) {
    auto [an, bekannt] = g.railComBekannt();
    // Refuses only when RailCom is known to be off; an unknown setting lets the read go ahead.
    if (bekannt && !an)
      return base::fail(cvFehler("railcom_aus", "RailCom ist in der Z21 ausgeschaltet"));
  }
  // Asked afresh each time and not taken from the record, since mode and track power can change at
  // any moment.
  base::Result<Zustand> z = v.status(ctx);
  if (!z) return base::fail(keineZustandsAntwort(z.error()));
  // Checked before the track power, so programming mode is the error reported when both apply.
  if (z->Programmiermodus)
    return base::fail(cvFehler("programmiermodus", "die Z21 ist im Programmiermodus"));
  if (z->SpannungAus || z->Kurzschluss)
    return base::fail(cvFehler("fahrstrom_aus", "an der Z21 ist der Fahrstrom aus"));
  return {};
}

// --- Jobs ---

base::Result<void> Driver::cvSenden(const std::shared_ptr<verbindung>& v,
                                    const std::shared_ptr<cvLeitung>& l,
                                    const std::shared_ptr<cvAuftrag>& job, const Bytes& rahmen) {
  // The waiter exists before the frame leaves, so no answer can pass unseen.
  auto [id, q] = v->warte(cvIstAntwort, kCVWarterKap);
  // Whatever is already queued arrived before the frame was sent and cannot be its answer.
  while (q.tryRecv()) {
  }
  // On failure the waiter and the line are given back here, so callers must not release the line
  // again after cvSenden.
  if (base::Result<void> s = v->sende(rahmen); !s) {
    v->vergiss(id);
    cvFreigeben(v, l);
    return s;
  }
  const base::Context gruppe = aufgaben_.context();
  // From here the task owns the line and releases it at its end. It shares ownership of all it
  // uses, so the caller may stop waiting and drop the job.
  aufgaben_.go([this, v, l, job, id, q, z = cvz_, gruppe](base::Context) {
    cvBegleiten(v, l, job, id, q, z, gruppe);
  });
  return {};
}

// Accompanies one sent job: waits for an answer, the time limit, the job being abandoned or the
// driver's end, delivers the outcome, and frees the line as its last step.
void Driver::cvBegleiten(std::shared_ptr<verbindung> v, std::shared_ptr<cvLeitung> l,
                         std::shared_ptr<cvAuftrag> job, uint64_t warter,
                         base::Chan<Datensatz> q, CVZeiten z, base::Context gruppe) {
  base::Clock& uhr = netz_.clock();
  // Late answers are dropped for a while, so none is taken as the next job's answer.
  const auto verwerfen = [&](base::Duration d) {
    // One timer covers the whole span, so a steady stream of packets cannot prolong it.
    base::Timer t = uhr.newTimer(d);
    for (bool weiter = true; weiter;) {
      base::select(base::recvCase(q), base::recvCase(t.c(), [&] { weiter = false; }),
                   base::recvCase(gruppe.done(), [&] { weiter = false; }));
    }
    t.stop();
  };
  // The task's own limit, independent of how long the caller waits.
  base::Timer t = uhr.newTimer(grenze(z, job->art));
  std::optional<cvAntwort> ergebnis;
  bool ablauf = false;
  bool verlassen = false;
  while (!ergebnis && !ablauf && !verlassen) {
    base::select(base::recvCase(q,
                                [&](std::optional<Datensatz> s) {
                                  // A packet that does not fit leaves `ergebnis` empty and the
                                  // loop goes on under the same timer.
                                  if (s) ergebnis = cvDeuten(*job, s->Header, s->Daten);
                                }),
                 base::recvCase(t.c(), [&] { ablauf = true; }),
                 base::recvCase(job->verlassen, [&] { verlassen = true; }),
                 base::recvCase(gruppe.done(), [&] { ablauf = true; }));
  }
  t.stop();
  if (ergebnis) {
    job->ende.offer(*ergebnis, base::Offer::dropNewest);
    // Jobs with a callback get their result this way, in addition to the channel.
    if (job->zustellen) job->zustellen(ergebnis->wert, ergebnis->err, ergebnis->ohneDecoder);
    // The station gave up without a word from the decoder, so an answer may still be on its way.
    // The line stays taken while stragglers are dropped.
    if (ergebnis->ohneDecoder && !gruppe.err()) verwerfen(z.nachzuegler);
  } else if (!verlassen && job->art != cvArt::pomSchreiben && !gruppe.err()) {
    // A job given up by everyone who waited frees the line at once: a next read at this
    // station must not be refused for a job nobody waits for.
    verwerfen(z.nachzuegler);
  }
  // The waiter goes before the token: the next job registers its own and finds the line free of
  // this one's.
  v->vergiss(warter);
  cvFreigeben(v, l);
}

// Waits for the outcome that cvBegleiten leaves in job.ende. An ended context ends just this wait;
// the accompanying task keeps the line until it is done.
base::Result<int64_t> Driver::cvWarten(const driver::Ctx& ctx, const cvAuftrag& job) {
  std::optional<cvAntwort> a;
  bool abgebrochen = false;
  bool ablauf = false;
  base::select(base::recvCase(ctx.done(), [&] { abgebrochen = true; }),
               base::timeoutCase(netz_.clock(), frist(cvz_, job.art), [&] { ablauf = true; }),
               base::recvCase(job.ende, [&](std::optional<cvAntwort> e) { a = std::move(e); }));
  if (abgebrochen) return base::fail(ctx.err().value_or(base::canceled()));
  if (ablauf || !a) {
    // Silence is the normal course for a main-track write, so running out of time counts as
    // success with value 0. For every other job it is an error.
    if (job.art == cvArt::pomSchreiben) return int64_t{0};
    return base::fail(cvFehler("cv_zeitablauf", "die Z21 hat nicht geantwortet"));
  }
  if (a->err) return base::fail(*a->err);
  return a->wert;
}

// The order is fixed: take the line, check the model, open the session, send. Every failure before
// cvSenden releases the line here; from cvSenden on, the release is no longer this method's task.
base::Result<int64_t> Driver::progZugriff(const driver::Ctx& ctx, cvArt art, int64_t cv,
                                          Bytes rahmen, const driver::Device& dev) {
  auto [v, l] = cvLeitungFuer(dev);
  if (base::Result<void> n = cvNehmen(ctx, *l, cvz_.warteMax); !n) return base::fail(n.error());
  const cvGeraet g = geraetHolen(ctx, *v, *l);
  if (base::Result<void> p = pruefeProggleis(g); !p) {
    cvFreigeben(v, l);
    return base::fail(p.error());
  }
  if (base::Result<void> s = sitzungOeffnen(ctx, v, l, dev); !s) {
    cvFreigeben(v, l);
    return base::fail(s.error());
  }
  std::shared_ptr<cvAuftrag> job = neuerAuftrag(art, cv);
  if (base::Result<void> s = cvSenden(v, l, job, rahmen); !s) return base::fail(s.error());
  return cvWarten(ctx, *job);
}

base::Result<void> Driver::hauptgleisStarten(const driver::Ctx& ctx,
                                             const std::shared_ptr<cvAuftrag>& job, Bytes rahmen,
                                             base::Duration warte, const driver::Device& dev) {
  auto [v, l] = cvLeitungFuer(dev);
  if (base::Result<void> n = cvNehmen(ctx, *l, warte); !n) return n;
  // An open programming session is closed first; otherwise the status check below would find the
  // station still in programming mode.
  sitzungSchliessen(ctx, v, l);
  const cvGeraet g = geraetHolen(ctx, *v, *l);
  if (base::Result<void> p =
          pruefeHauptgleis(ctx, *v, job->art != cvArt::pomSchreiben, job->zubehoer, g);
      !p) {
    cvFreigeben(v, l);
    return p;
  }
  // Some jobs can build their frame only once the device record is known. The built frame then
  // replaces the one passed in.
  if (job->bauen) {
    base::Result<Bytes> b = job->bauen(g);
    if (!b) {
      cvFreigeben(v, l);
      return base::fail(b.error());
    }
    rahmen = std::move(*b);
  }
  // Runs after all the checks and just before sending, so a refused job is never bound.
  if (job->binden) job->binden();
  return cvSenden(v, l, job, rahmen);
}

base::Result<int64_t> Driver::hauptgleisZugriff(const driver::Ctx& ctx,
                                                const std::shared_ptr<cvAuftrag>& job,
                                                Bytes rahmen, const driver::Device& dev) {
  if (base::Result<void> s = hauptgleisStarten(ctx, job, std::move(rahmen), cvz_.warteMax, dev);
      !s)
    return base::fail(s.error());
  return cvWarten(ctx, *job);
}

// --- Operations ---

base::Result<int64_t> Driver::ReadCVProgTrack(const driver::Ctx& ctx, driver::Device dev,
                                              int64_t cv) {
  // The frame builder rejects bad CV numbers before the line is taken, so invalid input neither
  // waits nor disturbs a running job.
  base::Result<Bytes> r = CVLesen(cv);
  if (!r) return base::fail(ungueltig(r.error()));
  return progZugriff(ctx, cvArt::progLesen, cv, std::move(*r), dev);
}

base::Result<void> Driver::WriteCVProgTrack(const driver::Ctx& ctx, driver::Device dev, int64_t cv,
                                            int64_t value) {
  base::Result<Bytes> r = CVSchreiben(cv, value);
  if (!r) return base::fail(ungueltig(r.error()));
  // The value of the answer is not passed on; success means that the station returned a result for
  // this CV.
  base::Result<int64_t> w = progZugriff(ctx, cvArt::progSchreiben, cv, std::move(*r), dev);
  if (!w) return base::fail(w.error());
  return {};
}

base::Result<int64_t> Driver::ReadCVPom(const driver::Ctx& ctx, driver::Device dev,
                                        driver::CVReadCommand c) {
  // The protocol is checked before the frame is built, so another decoder type gets the clear
  // message and not a range error.
  if (base::Result<void> p = cvDccPruefen(c.Protocol); !p) return base::fail(p.error());
  base::Result<Bytes> r = POMLiesByte(c.Address, c.CV);
  if (!r) return base::fail(ungueltig(r.error()));
  return hauptgleisZugriff(ctx, neuerAuftrag(cvArt::pomLesen, c.CV), std::move(*r), dev);
}

base::Result<void> Driver::WriteCVPom(const driver::Ctx& ctx, driver::Device dev,
                                      driver::CVWriteCommand c) {
  if (base::Result<void> p = cvDccPruefen(c.Protocol); !p) return p;
  base::Result<Bytes> r = POMSchreibeByte(c.Address, c.CV, c.Value);
  if (!r) return base::fail(ungueltig(r.error()));
  // Success means that the frame was sent and no refusal came within the waiting time. It does not
  // prove that the decoder stored the value; that takes a read.
  base::Result<int64_t> w =
      hauptgleisZugriff(ctx, neuerAuftrag(cvArt::pomSchreiben, c.CV), std::move(*r), dev);
  if (!w) return base::fail(w.error());
  return {};
}

base::Result<void> Driver::ProgGleisVorab(const driver::Ctx& ctx, driver::Device dev) {
  // Checks the model without taking the line or opening a session, so it can be asked while a job
  // runs. It may still query the station when the stored record has expired.
  auto [v, l] = cvLeitungFuer(dev);
  return pruefeProggleis(geraetHolen(ctx, *v, *l));
}

}  // namespace talvor::sirdal::drivers::z21
