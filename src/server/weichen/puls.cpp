// The pulse engine: one pulse at a time per output of a station, ON at once and OFF after the
// pulse length on a task of its own.
#include <atomic>

#include "base/clock.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace drv = sirdal::driver;

// Brings the protocol into one spelling: " DCC " and an empty text both become "dcc". Only ASCII
// letters are lowered.
std::string zubehoerProtokoll(std::string_view protokoll) {
  std::string p(base::trimSpace(protokoll));
  for (char& ch : p)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return p.empty() ? "dcc" : p;
}

// The key for one output, for example "z1#dcc#5". The pulse slots and the live states both use it,
// so different spellings of a protocol lead to the same output.
std::string zubehoerPulsSchluessel(std::string_view itf, std::string_view protokoll,
                                   int64_t adresse) {
  std::string key(itf);
  key.append("#").append(zubehoerProtokoll(protokoll)).append("#").append(std::to_string(adresse));
  return key;
}

// Waits until the output is free and returns the function that frees it again. The caller must
// call that function, or the next pulse on this output waits until its context ends.
base::Result<std::function<void()>> zubehoerPulsReihe::belegen(const base::Context& ctx,
                                                               const std::string& key) {
  std::shared_ptr<zubehoerPulsPlatz> platz;
  {
    base::MutexLock lock(mu_);
    std::shared_ptr<zubehoerPulsPlatz>& p = plaetze_[key];
    if (!p) p = std::make_shared<zubehoerPulsPlatz>();
    // Counts waiting tasks as well as the holder, so the slot is not erased while someone still
    // waits on it.
    ++p->nutzer;
    platz = p;
  }
  bool genommen = false;
  // A successful send into `belegt` takes the slot. The wait happens without the mutex, so other
  // outputs are not held up.
  base::select(base::sendCase(platz->belegt, base::Unit{}, [&] { genommen = true; }),
               base::recvCase(ctx.done()));
  if (!genommen) {
    // A cancelled waiter never held the slot and only withdraws its count.
    abmelden(key, platz);
    return base::fail(ctx.err().value_or(base::canceled()));
  }
  // Shared by all copies of the returned function, so that only the first call has an effect. A
  // second one could free the slot under the next holder and lower the count twice.
  auto einmal = std::make_shared<std::atomic<bool>>(false);
  return std::function<void()>([this, key, platz, einmal] {
    if (einmal->exchange(true)) return;
    (void)platz->belegt.tryRecv();
    abmelden(key, platz);
  });
}

void zubehoerPulsReihe::abmelden(const std::string& key,
                                 const std::shared_ptr<zubehoerPulsPlatz>& platz) {
  base::MutexLock lock(mu_);
  if (--platz->nutzer > 0) return;
  auto it = plaetze_.find(key);
  // Erased only if the map still holds this very slot, not another one under the same key.
  if (it != plaetze_.end() && it->second == platz) plaetze_.erase(it);
}

size_t zubehoerPulsReihe::plaetze() const {
  base::MutexLock lock(mu_);
  return plaetze_.size();
}

// Switches the output on and returns a channel that closes once the OFF has been tried, or at once
// when no OFF is due. The slot is held throughout, so pulses on the same output cannot overlap.
base::Result<base::Chan<base::Unit>> Weichen::zubehoerPulsEin(
    const base::Context& ctx, std::shared_ptr<drv::AccessoryController> ctl, base::Duration dauer,
    const std::function<base::Result<void>()>& pruefen,
    std::function<void(const base::Error&)> ausFehler, const drv::Device& dev,
    drv::AccessoryCommand c) {
  base::Result<std::function<void()>> frei =
      zubehoerPuls.belegen(ctx, zubehoerPulsSchluessel(dev.ID, c.Protocol, c.Address));
  if (!frei) return base::fail(frei.error());
  std::function<void()> freigeben = std::move(*frei);
  // Checked only after the slot is taken, because the wait may have been long and the conditions
  // may have changed meanwhile.
  if (pruefen) {
    if (base::Result<void> ok = pruefen(); !ok) {
      freigeben();
      return base::fail(ok.error());
    }
  }
  c.Active = true;
  if (base::Result<void> ein = ctl->SetAccessory(ctx, dev, c); !ein) {
    freigeben();
    return base::fail(ein.error());
  }
  base::Chan<base::Unit> fertig = base::Chan<base::Unit>::make(0);
  // Without a pulse length no OFF follows: the slot is freed and the channel closed straight away.
  if (dauer <= base::Duration::zero()) {
    freigeben();
    fertig.close();
    return fertig;
  }
  aufgaben_.go([this, ctl, dauer, ausFehler = std::move(ausFehler), dev, c, fertig,
                freigeben = std::move(freigeben)](base::Context gruppe) mutable {
    // A server that stops still switches the output off: a coil must not stay powered.
    base::select(base::timeoutCase(s_.clock(), dauer), base::recvCase(gruppe.done()));
    c.Active = false;
    // A fresh context, since the caller's may be long cancelled and the group's ends with the
    // server; kAusFrist still limits the attempt.
    auto [aus, abbruch] = base::withTimeout(base::Context::background(), kAusFrist, s_.clock());
    base::Result<void> r = ctl->SetAccessory(aus, dev, c);
    // A failed OFF is only reported. The slot is freed all the same, so later pulses are not
    // blocked.
    if (!r && ausFehler) ausFehler(r.error());
    abbruch();
    // Freed before the channel closes, so whoever waits for `fertig` no longer finds this pulse in
    // the slot.
    freigeben();
    fertig.close();
  });
  return fertig;
}

// Marks an error with kFolgeHalb, so callers can tell a sequence that stopped midway from one that
// never began. A cause stays wrapped inside.
base::Error folgeHalb(std::string grund, std::optional<base::Error> ursache) {
  if (!ursache) return base::Error(std::move(grund), kFolgeHalb);
  return base::Error::wrap(std::move(grund), {std::move(*ursache)}, &kFolgeHalb);
}

befehleErgebnis Weichen::weicheSendeBefehleHand(
    const base::Context& ctxAnfang, std::shared_ptr<drv::AccessoryController> ctl,
    std::string_view protokoll, int64_t pulsMs, const std::function<base::Result<void>()>& pruefen,
    const drv::Device& dev, const std::vector<gleisgeometrie::Schaltbefehl>& befehle,
    base::Duration pause, const std::function<void(base::Time)>& ersterEin,
    const std::function<base::Result<void>()>& vorNaechstem) {
  // The pulse length is brought into range: below 1 the standard applies, above kPulsHoechstMs the
  // maximum.
  if (pulsMs < 1) pulsMs = kPulsStandardMs;
  if (pulsMs > kPulsHoechstMs) pulsMs = kPulsHoechstMs;
  base::Context ctx = ctxAnfang;
  std::optional<base::CancelFunc> folgeEnde;
  // Cancels the follow-up context on every way out, if one was created.
  struct Ende {
    std::optional<base::CancelFunc>& f;
    ~Ende() {
      if (f) (*f)();
    }
  } ende{folgeEnde};
  std::vector<std::string> texte;
  const auto bisher = [&] {
    std::string t;
    for (const std::string& x : texte) t += (t.empty() ? "" : " + ") + x;
    return t;
  };
  const auto halb = [&](int64_t adresse, const base::Error& e) {
    return befehleErgebnis{bisher(), base::fail(folgeHalb(base::sprintf("Adresse %d: %v", adresse, e), e))};
  };
  base::Time vorigesEin{};
  base::Chan<base::Unit> vorigesFertig;
  for (size_t j = 0; j < befehle.size(); ++j) {
    const gleisgeometrie::Schaltbefehl& b = befehle[j];
    const int64_t adresse = static_cast<int64_t>(b.A);
    if (j >= 1) {
      // Reported once, before the second command, and only if there is a pause at all.
      if (j == 1 && pause > base::Duration::zero() && ersterEin) ersterEin(vorigesEin);
      if (pause > base::Duration::zero()) {
        // The pause runs from the previous ON: with a pause of 500 ms and 200 ms already gone, 300
        // ms are left. A longer pulse may have used it up.
        const base::Duration rest = vorigesEin.add(pause).sub(s_.clock().now());
        if (rest > base::Duration::zero() && !s_.clock().sleepCtx(ctx, rest))
          return halb(adresse, ctx.err().value_or(base::canceled()));
      }
      if (vorNaechstem)
        if (base::Result<void> ok = vorNaechstem(); !ok) return {bisher(), base::fail(ok.error())};
    }
    drv::AccessoryCommand c{.Address = adresse,
                            .Protocol = std::string(protokoll),
                            .State = b.W,
                            .Extended = b.X};
    // Extended commands carry an aspect and not a coil pulse, so they get no OFF.
    const base::Duration dauer = b.X ? base::Duration::zero() : std::chrono::milliseconds(pulsMs);
    base::Result<base::Chan<base::Unit>> puls = zubehoerPulsEin(
        ctx, ctl, dauer, j == 0 ? pruefen : nullptr,
        [this, adresse](const base::Error& e) {
          s_.logf("Weichen-Puls-Aus Adresse %d fehlgeschlagen: %v", adresse, e);
        },
        dev, c);
    // If the first command fails, no earlier one has gone through and the error stays an ordinary
    // one. From the second on the sequence is half done and the result lists what was switched
    // before.
    if (!puls) {
      if (j == 0)
        return {"", base::fail(base::errorf("Adresse %d: %w", adresse, puls.error()))};
      return halb(adresse, puls.error());
    }
    // Taken after the ON has returned, so the time spent waiting for the slot does not shorten the
    // pause.
    vorigesEin = s_.clock().now();
    vorigesFertig = *puls;
    // Once the first command is out, the rest runs under a context of its own that allows for the
    // pauses: three commands at 500 ms need 1000 ms.
    if (j == 0 && befehle.size() > 1 && nachbarn.folgeKontext) {
      const base::Duration pausen = pause * static_cast<int64_t>(befehle.size() - 1);
      base::WithCancel f = nachbarn.folgeKontext(ctx, pausen);
      ctx = f.ctx;
      folgeEnde = f.cancel;
    }
    texte.push_back(b.X ? base::sprintf("Adresse %d Aspekt %d (erweitert)", adresse, b.W)
                        : base::sprintf("Adresse %d %s", adresse, b.W != 0 ? "rot" : "grün"));
    // The next command waits for the OFF of this one. After the last command nothing is awaited,
    // so its OFF may still be pending when the result returns.
    if (j + 1 < befehle.size()) {
      bool abgebrochen = false;
      base::select(base::recvCase(vorigesFertig), base::recvCase(ctx.done(), [&] { abgebrochen = true; }));
      if (abgebrochen)
        return halb(static_cast<int64_t>(befehle[j + 1].A), ctx.err().value_or(base::canceled()));
    }
  }
  return {bisher(), {}};
}

}  // namespace talvor::server
