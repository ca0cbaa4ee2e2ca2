// The pulse engine: one pulse at a time per output of a station, ON at once and OFF after the
// pulse length on a task of its own.
#include <atomic>

#include "base/clock.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

namespace drv = sirdal::driver;

std::string zubehoerProtokoll(std::string_view protokoll) {
  std::string p(base::trimSpace(protokoll));
  for (char& ch : p)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return p.empty() ? "dcc" : p;
}

std::string zubehoerPulsSchluessel(std::string_view itf, std::string_view protokoll,
                                   int64_t adresse) {
  std::string key(itf);
  key.append("#").append(zubehoerProtokoll(protokoll)).append("#").append(std::to_string(adresse));
  return key;
}

base::Result<std::function<void()>> zubehoerPulsReihe::belegen(const base::Context& ctx,
                                                               const std::string& key) {
  std::shared_ptr<zubehoerPulsPlatz> platz;
  {
    base::MutexLock lock(mu_);
    std::shared_ptr<zubehoerPulsPlatz>& p = plaetze_[key];
    if (!p) p = std::make_shared<zubehoerPulsPlatz>();
    ++p->nutzer;
    platz = p;
  }
  bool genommen = false;
  base::select(base::sendCase(platz->belegt, base::Unit{}, [&] { genommen = true; }),
               base::recvCase(ctx.done()));
  if (!genommen) {
    abmelden(key, platz);
    return base::fail(ctx.err().value_or(base::canceled()));
  }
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
  if (it != plaetze_.end() && it->second == platz) plaetze_.erase(it);
}

size_t zubehoerPulsReihe::plaetze() const {
  base::MutexLock lock(mu_);
  return plaetze_.size();
}

base::Result<base::Chan<base::Unit>> Weichen::zubehoerPulsEin(
    const base::Context& ctx, std::shared_ptr<drv::AccessoryController> ctl, base::Duration dauer,
    const std::function<base::Result<void>()>& pruefen,
    std::function<void(const base::Error&)> ausFehler, const drv::Device& dev,
    drv::AccessoryCommand c) {
  base::Result<std::function<void()>> frei =
      zubehoerPuls.belegen(ctx, zubehoerPulsSchluessel(dev.ID, c.Protocol, c.Address));
  if (!frei) return base::fail(frei.error());
  std::function<void()> freigeben = std::move(*frei);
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
    auto [aus, abbruch] = base::withTimeout(base::Context::background(), kAusFrist, s_.clock());
    base::Result<void> r = ctl->SetAccessory(aus, dev, c);
    if (!r && ausFehler) ausFehler(r.error());
    abbruch();
    freigeben();
    fertig.close();
  });
  return fertig;
}

}  // namespace talvor::server
