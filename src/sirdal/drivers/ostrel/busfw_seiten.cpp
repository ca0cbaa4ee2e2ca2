// The Prograv's paged transfer. Its bootloader writes a pair when the B half arrives, so a B is
// never sent alone: a page whose pair went wrong is sent again from its first A. Every reply
// that answers no current request is judged against the block it belongs to; one from an
// earlier page may have written a pair twice, so the whole transfer starts again at block 0.
#include "base/clock.h"
#include "base/format.h"
#include "sirdal/drivers/ostrel/busfw.h"

namespace talvor::sirdal::drivers::ostrel {

namespace {

// Sends the image in pages of up to 16 blocks, that is eight A/B pairs, and closes with the
// checksum command. In each run laufen calls seite, which repeats seiteSenden until the page is
// done; abschlussVorbereiten then waits for stragglers and abschluss sends 0xFD. The session's
// stray hook puts unmatched replies into spaet_, and spaetPruefen empties that list after sends
// and drains, finding the block behind a packet number in gesendet_. Its verdict repeats the page
// or climbs as a true result to laufen, which begins a new run. Failures after the first send
// leave as recovery errors.
struct cvProgSendung {
  int64_t block = 0;
  int lauf = 0;
};

// A verdict of the late-reply check.
struct Urteil {
  bool befleckt = false;
  // One batch of replies can set both flags; the callers look at this one first, so the restart
  // wins.
  bool neustart = false;
};

// The end of one pass over a page.
struct Durchgang {
  bool wiederholen = false;
  // Stays set even if a later send of the same A was acknowledged: the missing reply may still be
  // under way, so seite drains before it accepts the page.
  bool aTimeout = false;
  std::string grund;
  bool neustart = false;
};

std::string antwortName(uint8_t typ) {
  if (typ == 0x21) return "ACK";
  if (typ == 0x23) return "BUSY";
  if (typ == 0x3F) return "NACK";
  return base::sprintf("0x%02X", int{typ});
}

// One object serves one transfer, since paare_, gesendet_ and the sent flags are not set back
// between runs. It holds references to the context, session, callback and image, which must
// outlive it.
class cvProgTransfer {
 public:
  cvProgTransfer(const base::Context& ctx, busFwSession& s, int64_t adresse,
                 const BusFwFortschritt& f, const BusModuleImage& img, const cvProgTakt& t)
      : ctx_(ctx), s_(s), adresse_(adresse), report_(f), img_(img), t_(t) {}

  base::Result<void> laufen() {
    // A SendBlocks of 0 or above Blocks falls back to the whole image.
    send_ = img_.SendBlocks > 0 && img_.SendBlocks <= img_.Blocks ? img_.SendBlocks : img_.Blocks;
    const int64_t angefragt = send_;
    // The last B must go out too, or its A would never be written. With 33 blocks asked for, 34
    // are sent in (34 + 15) / 16 = 3 pages.
    if (send_ % 2 != 0) ++send_;
    seiten_ = (send_ + 15) / 16;
    s_.stray = [this](const busFwReply& r) { spaet_.push_back(r); };
    // The hook captures this object, while the session lives on after it. The guard removes the
    // hook on each way out, including the early error returns.
    struct HookWeg {
      busFwSession& s;
      ~HookWeg() { s.stray = nullptr; }
    } weg{s_};
    melden(1, "prepare", base::sprintf("Übertrage %d Byte in %d Blöcken (%d Seiten) …", img_.Bytes,
                                       send_, seiten_));
    BusFwJournalEntry e;
    e.Art = "start";
    e.Hinweis = base::sprintf("Blöcke %d (gerade aufgerundet von %d), Seiten %d, CRC 0x%04X",
                              send_, angefragt, seiten_, int{img_.CRC});
    notiz(e);

    // MaxNeustarts counts the extra runs: with 2, the image is sent at most three times.
    for (lauf_ = 1; lauf_ <= t_.MaxNeustarts + 1; ++lauf_) {
      // Each run gets fresh pass counts, but gesendet_ is kept, so a reply to a block of the
      // previous run can still be matched.
      durchgang_.assign(static_cast<size_t>(seiten_), 0);
      bool neustart = false;
      for (int64_t p = 0; p < seiten_ && !neustart; ++p) {
        base::Result<bool> r = seite(p);
        if (!r) return base::fail(r.error());
        neustart = *r;
      }
      if (!neustart) {
        base::Result<bool> v = abschlussVorbereiten();
        if (!v) return base::fail(v.error());
        neustart = *v;
        if (!neustart) return abschluss();
      }
      BusFwJournalEntry n;
      n.Art = "neustart";
      n.Lauf = lauf_;
      n.Hinweis =
          "späte Antwort aus einer FRÜHEREN Seite — Dublette möglich, kompletter Neustart ab "
          "Block 0";
      notiz(n);
      // Replies still under way are collected and only logged, so that they do not count against
      // the new run.
      if (auto d = s_.drain(ctx_, t_.Entleeren); !d) return base::fail(abbruch(d.error()));
      (void)spaetPruefen(-1);
    }
    return base::fail(recovery("Übertragung",
                    base::sprintf("nach %d kompletten Neustarts kamen weiter Dubletten früherer "
                                  "Seiten an",
                                  t_.MaxNeustarts),
                    std::nullopt));
  }

 private:
  // Blocks cover 1 to 96 percent, which leaves 97 for the finish. With 34 blocks, 17 done give 1 +
  // 95 * 17 / 34 = 48.
  int prozent(int64_t n) const { return static_cast<int>(1 + 95 * n / send_); }
  void melden(int64_t p, std::string phase, std::string status) {
    if (report_) report_({p, std::move(phase), std::move(status)});
  }
  void notiz(BusFwJournalEntry e) {
    if (!img_.Journal) return;
    // A late reply brings its own arrival time, which is kept; other entries without a time get
    // the current one.
    if (e.At == base::Time{}) e.At = s_.uhr().now();
    img_.Journal(e);
  }
  // For block 37 at base 0x3000 this gives address 0x4280, page 2, pair 2 and half B.
  void blockFelder(BusFwJournalEntry& e, int64_t i) const {
    e.Block = i;
    e.Adresse = img_.Base + i * kBusFwBlock;
    e.Seite = i / 16;
    e.Paar = (i % 16) / 2;
    e.Haelfte = i % 2 == 0 ? "A" : "B";
  }

  base::Error recovery(const std::string& phase, const std::string& grund,
                       std::optional<base::Error> ursache) {
    BusFwJournalEntry e;
    e.Art = "abbruch";
    e.Lauf = lauf_;
    e.Ergebnis = "NEEDS_RECOVERY";
    e.Hinweis = phase + ": " + grund;
    notiz(e);
    // The flag covers all runs: once a B has gone out, the error no longer says that the flash is
    // unchanged, even if the present run has sent only an A.
    return busFwRecovery(phase, grund, std::move(ursache), !bGesendet_);
  }
  base::Error abbruch(const base::Error& err) {
    // Before the first send the module has received no block from this transfer, so the plain
    // error is passed on and no recovery is asked for.
    if (!gesendetIrgendwas_) return err;
    return recovery("Abbruch", "Übertragung unterbrochen: " + err.message(), err);
  }
  std::optional<base::Error> warten(base::Duration d) {
    if (std::optional<base::Error> e = sleepCtx(s_.uhr(), ctx_, d)) return abbruch(*e);
    return std::nullopt;
  }

  // Block i as try j.
  busFwResult block(int64_t i, int j) {
    // The number must be noted before the exchange uses it. Packet numbers are one byte, so a
    // number that comes round again replaces the older block in the map.
    gesendet_[s_.naechstePno()] = {i, lauf_};
    busFwOptions o;
    o.gesamt = o.antwort = t_.Antwort;
    // The session must not resend by itself: an A may be repeated but a B may not, and that choice
    // belongs to seiteSenden. One send with one reply window of 500 ms is all an exchange gets
    // here.
    o.nachStilleWiederholen = o.nachBusyWiederholen = false;
    o.maxVersuche = 1;
    o.cmdEcho = true;
    int sendungen = 0;
    busFwResult r = s_.exchange(&ctx_, kBusFwBlockCmd, busFwBlockNutzlast(adresse_, img_, i),
                                [&](uint8_t, uint8_t, int, base::Time, busFwOutcome) { ++sendungen; },
                                o);
    // The observer's count decides, not the outcome, so a block that never went out does not turn
    // a later abort into a recovery.
    if (sendungen > 0) {
      gesendetIrgendwas_ = true;
      if (i % 2 == 1) bGesendet_ = true;
    }
    BusFwJournalEntry e;
    e.Art = "senden";
    blockFelder(e, i);
    e.Durchgang = durchgang_[static_cast<size_t>(i / 16)];
    e.Pno = r.pno;
    e.Versuch = j;
    e.Ergebnis = busFwOutcomeText(r.outcome);
    e.Sendungen = sendungen;
    e.Lauf = lauf_;
    e.Hash = kurzHash(std::string_view(img_.Data).substr(static_cast<size_t>(i * kBusFwBlock),
                                                         kBusFwBlock));
    notiz(e);
    if (r.outcome == busFwOutcome::ACK) {
      std::string status = base::sprintf("Block %d/%d", i + 1, send_);
      if (lauf_ > 1) status += base::sprintf(" (Neustart %d)", lauf_ - 1);
      melden(prozent(i + 1), "blocks", status);
    }
    return r;
  }

  // Judges the collected replies against page p; a negative p only logs them. The order of the
  // cases matters. In page 2 with A block 36 open, a reply for 36 is harmless, one for 35 taints
  // the page, one for 20 belongs to page 1 and forces a restart, and one for 50 can only come from
  // an earlier run and taints the page.
  Urteil spaetPruefen(int64_t p) {
    Urteil u;
    std::vector<busFwReply> alle;
    // The list is emptied by the swap, so each reply is judged once and a verdict the caller
    // ignores does not come back.
    alle.swap(spaet_);
    for (const busFwReply& r : alle) {
      BusFwJournalEntry e;
      e.Art = "spaet";
      e.At = r.At;
      e.Pno = r.Pno;
      e.Cmd = r.Cmd;
      e.Antwort = antwortName(r.Typ);
      e.Lauf = lauf_;
      auto it = gesendet_.find(r.Pno);
      if (it == gesendet_.end() || r.Cmd != kBusFwBlockCmd) {
        e.Hinweis = "keiner Blocksendung zuzuordnen — nur protokolliert";
        notiz(e);
        continue;
      }
      const int64_t b = it->second.block;
      blockFelder(e, b);
      e.Lauf = it->second.lauf;
      if (p < 0) {
        e.Hinweis = "nach der Entscheidung eingetroffen — nur protokolliert";
      } else if (b == offenesA_) {
        e.Hinweis = "A des offenen Paars, B noch nicht gesendet — gefahrlos";
      } else if (b / 16 == p) {
        e.Hinweis = "aus der laufenden Seite — Seite gilt als befleckt";
        u.befleckt = true;
      } else if (b / 16 < p) {
        e.Hinweis = "aus einer FRÜHEREN Seite — Dublette möglich, Neustart ab Block 0";
        u.neustart = true;
      } else {
        e.Hinweis =
            "aus einer späteren Seite eines früheren Laufs — hat den Paarpuffer zurückgesetzt, "
            "laufende Seite gilt als befleckt";
        u.befleckt = true;
      }
      notiz(e);
    }
    return u;
  }

  // The late-reply check after a block send: a tainted or restart verdict ends the pass.
  bool pruefenNachSendung(int64_t p, Durchgang& d) {
    const Urteil u = spaetPruefen(p);
    if (!u.befleckt && !u.neustart) return false;
    d.wiederholen = u.befleckt;
    d.neustart = u.neustart;
    d.grund = "späte Antwort aus dieser Seite";
    return true;
  }
  // A NACK or an uncertain send of block i ends the transfer.
  std::optional<base::Error> endgueltig(const busFwResult& r, int64_t i) {
    if (r.outcome == busFwOutcome::NACK)
      return recovery("Block", base::sprintf("Ostrel lehnt Block %d ab (NACK)", i), r.err);
    if (r.outcome == busFwOutcome::UNSICHER) return abbruch(*r.err);
    return std::nullopt;
  }

  // One pass over page p.
  base::Result<Durchgang> seiteSenden(int64_t p) {
    Durchgang d;
    const int64_t ende = std::min(send_, 16 * p + 16);
    for (int64_t i = 16 * p; i < ende; i += 2) {
      offenesA_ = i;
      for (int j = 1;; ++j) {
        const busFwResult r = block(i, j);
        // Late replies are judged before the outcome: an ACK does not save a tainted page, and a
        // verdict here also comes before a NACK would end the transfer.
        if (pruefenNachSendung(p, d)) return d;
        if (r.outcome == busFwOutcome::ACK) break;
        if (auto e = endgueltig(r, i)) return base::fail(*e);
        if (r.outcome == busFwOutcome::TIMEOUT) d.aTimeout = true;
        // An A may be sent again because it alone writes nothing. After five sends without an ACK
        // the whole page is repeated instead.
        if (j >= t_.MaxASends) {
          d.wiederholen = true;
          d.grund = base::sprintf("A (Block %d) nach %d Sendungen ohne ACK", i, j);
          return d;
        }
        if (auto e = warten(t_.BusyPause)) return base::fail(*e);
      }
      if (auto e = warten(t_.PauseA)) return base::fail(*e);
      if (spaetPruefen(p).neustart) {
        d.neustart = true;
        return d;
      }
      // From here a late reply for this A is no longer harmless, since the B completes the pair.
      // The mark must be cleared before the B goes out.
      offenesA_ = -1;
      const busFwResult r = block(i + 1, 1);
      if (pruefenNachSendung(p, d)) return d;
      if (auto e = endgueltig(r, i + 1)) return base::fail(*e);
      // A BUSY or a timeout leaves open whether the pair was written, so the page starts again
      // from its first A.
      if (r.outcome != busFwOutcome::ACK) {
        d.wiederholen = true;
        d.grund = base::sprintf("B (Block %d) %s — zweite Hälfte wird nie allein wiederholt", i + 1,
                                busFwOutcomeText(r.outcome));
        return d;
      }
      ++paare_;
      if (auto e = warten(i == 16 * p ? t_.PauseB0 : t_.PauseB)) return base::fail(*e);
    }
    offenesA_ = -1;
    return d;
  }

  // Page p until it is done; true: a restart verdict.
  base::Result<bool> seite(int64_t p) {
    // The count lives in durchgang_, not in this call. If the last page took two passes and
    // abschlussVorbereiten sends it again, only two of the four are left, which also bounds the
    // loop there.
    int& zaehler = durchgang_[static_cast<size_t>(p)];
    for (;;) {
      ++zaehler;
      if (zaehler > t_.MaxPasses)
        return base::fail(recovery(
            "Seite",
            base::sprintf("Seite %d (Flash 0x%X) nach %d Durchgängen nicht sauber bestätigt", p,
                          img_.Base + p * kBusFwSeite, t_.MaxPasses),
            std::nullopt));
      base::Result<Durchgang> d = seiteSenden(p);
      if (!d) return base::fail(d.error());
      if (d->neustart) return true;
      // The pass looked clean, but an unanswered A may still get its reply. Waiting here lets it
      // be judged while its own page is current; found during the next page, it would force a full
      // restart.
      if (!d->wiederholen && d->aTimeout) {
        if (auto r = s_.drain(ctx_, t_.Entleeren); !r) return base::fail(abbruch(r.error()));
        const Urteil u = spaetPruefen(p);
        if (u.neustart) return true;
        if (u.befleckt) {
          d->wiederholen = true;
          d->grund = "späte Antwort nach A-Wiederholung";
        }
      }
      if (!d->wiederholen) return false;
      BusFwJournalEntry e;
      e.Art = "wiederholung";
      e.Seite = p;
      e.Durchgang = zaehler;
      e.Lauf = lauf_;
      e.Hinweis = d->grund + " — Seite wird nach dem Entleeren ab A0 neu gesendet";
      notiz(e);
      melden(prozent(16 * p), "blocks",
             base::sprintf("Seite %d/%d wird neu gesendet (Durchgang %d) …", p + 1, seiten_,
                           zaehler + 1));
      if (auto r = s_.drain(ctx_, t_.Entleeren); !r) return base::fail(abbruch(r.error()));
      // A taint is ignored because the page is sent again anyway; only a reply from an earlier
      // page still matters.
      if (spaetPruefen(p).neustart) return true;
    }
  }

  // true: a restart verdict.
  base::Result<bool> abschlussVorbereiten() {
    const int64_t letzte = seiten_ - 1;
    for (;;) {
      // This is the last chance to act on a late reply: once 0xFD is out, replies are only logged.
      // A repeated last page is therefore followed by another full drain.
      if (auto r = s_.drain(ctx_, t_.Entleeren); !r) return base::fail(abbruch(r.error()));
      const Urteil u = spaetPruefen(letzte);
      if (u.neustart) return true;
      if (!u.befleckt) return false;
      BusFwJournalEntry e;
      e.Art = "wiederholung";
      e.Seite = letzte;
      e.Lauf = lauf_;
      e.Hinweis = "späte Antwort vor 0xFD — letzte Seite ab A0 neu";
      notiz(e);
      base::Result<bool> s = seite(letzte);
      if (!s) return s;
      if (*s) return true;
    }
  }

  base::Result<void> abschluss() {
    // An image with no blocks gets here without having sent anything, and this check stops it
    // before the command goes out.
    if (paare_ == 0)
      return base::fail(recovery(
          "Abschluss",
          "in dieser Sitzung wurde kein Paar geschrieben — 0xFD wird NICHT gesendet (last_addr = "
          "0 löschte sonst die Seiten 1–126)",
          std::nullopt));
    melden(97, "finish", "Prüfsumme wird geschrieben …");
    busFwOptions o;
    o.gesamt = t_.FinishWindow;
    o.antwort = t_.FinishRetx;
    // Unlike a block, this command may be repeated by the session: after 300 ms of silence, up to
    // three sends within 1500 ms. A BUSY is not retried and ends as a recovery error.
    o.nachStilleWiederholen = true;
    o.nachBusyWiederholen = false;
    o.maxVersuche = 3;
    o.cmdEcho = true;
    int sendungen = 0;
    const busFwResult r = s_.exchange(
        &ctx_, kBusFwAbschlussCmd, busFwAbschlussNutzlast(adresse_, img_.CRC),
        [&](uint8_t, uint8_t pno, int versuch, base::Time at, busFwOutcome aus) {
          ++sendungen;
          BusFwJournalEntry e;
          e.Art = "abschluss";
          e.Cmd = kBusFwAbschlussCmd;
          e.Pno = pno;
          e.Versuch = versuch;
          e.Ergebnis = busFwOutcomeText(aus);
          e.At = at;
          e.Lauf = lauf_;
          e.Hinweis = base::sprintf("0xFD CRC 0x%04X", int{img_.CRC});
          notiz(e);
        },
        o);
    (void)spaetPruefen(-1);
    if (r.outcome == busFwOutcome::ACK) return {};
    // The error is read without a check, here and in endgueltig, so exchange must set err whenever
    // it reports UNSICHER.
    if (r.outcome == busFwOutcome::UNSICHER) return base::fail(abbruch(*r.err));
    if (r.outcome == busFwOutcome::TIMEOUT)
      return base::fail(recovery(
          "Abschluss",
          base::sprintf("0xFD nach %d Sendung(en) ohne Antwort — ob das Modul sie bekam, ist "
                        "offen. Läuft es nach erneutem Bus-Einlesen in der Anwendung, ist das "
                        "Update doch gelungen",
                        sendungen),
          r.err));
    return base::fail(
        recovery("Abschluss", "0xFD " + busFwOutcomeText(r.outcome), r.err));
  }

  const base::Context& ctx_;
  busFwSession& s_;
  int64_t adresse_;
  const BusFwFortschritt& report_;
  const BusModuleImage& img_;
  cvProgTakt t_;
  int64_t send_ = 0, seiten_ = 0;
  std::map<uint8_t, cvProgSendung> gesendet_;
  std::vector<busFwReply> spaet_;
  std::vector<int> durchgang_;
  int lauf_ = 0;
  // Counts acknowledged pairs over all runs, repeated ones included, so it can exceed the number
  // of pairs in the image.
  int64_t paare_ = 0;
  // The A whose B has not been sent yet, or -1 for none.
  int64_t offenesA_ = -1;
  bool gesendetIrgendwas_ = false;
  bool bGesendet_ = false;
};

}  // namespace

base::Result<void> transferCVProg(const base::Context& ctx, busFwSession& s, int64_t adresse,
                                  const BusFwFortschritt& f, const BusModuleImage& img,
                                  const cvProgTakt& takt) {
  return cvProgTransfer(ctx, s, adresse, f, img, takt).laufen();
}

}  // namespace talvor::sirdal::drivers::ostrel
