// Accessory switching through the station and the automatic switch-off.
#include "sirdal/drivers/lenz/zubehoer.h"

#include "base/format.h"
#include "base/select.h"
#include "sirdal/driver/errors.h"
#include "sirdal/drivers/lenz/lenz.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

// One acknowledged command under a context of its own: a switch-off never depends on the
// caller's context, which may already be over.
base::Result<void> eigenesSenden(verbindung& v, const Telegramm& t) {
  // The limit of kFrist covers the whole exchange, including the retry inside befehlSenden;
  // cancelling afterwards ends the context early.
  base::WithCancel k = base::withTimeout(base::Context::background(), kFrist, v.uhr());
  base::Result<void> r = befehlSenden(k.ctx, v, t);
  k.cancel(std::nullopt);
  return r;
}

}  // namespace

base::Result<void> Driver::SetAccessory(const driver::Ctx& ctx, driver::Device dev,
                                        driver::AccessoryCommand c) {
  if (c.Extended)
    return base::fail("erweiterte Zubehörbefehle (Signal-Aspekte) kann dieser Treiber noch nicht");
  if (base::Result<void> r = zubehoerProtokollPruefen(c.Protocol); !r) return r;
  if (c.State != 0 && c.State != 1)
    return base::fail(base::sprintf("Zubehör-Lage %d — es gibt nur 0 und 1", c.State));
  const int64_t versatz = weichenVersatz(dev);
  // The short command is tried first: with no offset address 1024 gives wire 1023 and still fits,
  // while 1025 gives 1024 and fails here.
  base::Result<int64_t> draht = weicheDrahtBis(c.Address, versatz, kWeichenMax, kDrahtMaxKurz);
  if (!draht) {
    const bool weit =
        c.Address >= 1 && c.Address <= kWeichenMax && c.Address + versatz - 1 > kDrahtMaxKurz;
    // Only a valid address whose wire is beyond the short range goes on to the version query;
    // address 0, or 3 with the offset −4, is refused at once.
    if (!weit) return base::fail(draht.error());
    base::Result<uint8_t> version = zentralenVersion(ctx, dev);
    if (!version)
      return base::fail(base::errorf(
          "lenz: Weiche %d braucht den Drei-Byte-Befehl 0x53, aber die Version der Zentrale ist "
          "nicht zu ermitteln (steht sie im Programmiermodus?): %w",
          c.Address, version.error()));
    if (*version < 0x38)
      return base::fail(base::errorf(
          "%w: lenz: Weiche %d braucht den Drei-Byte-Befehl 0x53 — diese Zentrale meldet Version "
          "%s und kennt ihn erst ab 3.8",
          driver::ErrBefehlUngueltig(), c.Address, versionsText(*version)));
    // This limit still admits the wires from 2040 on, such as address 2041 without offset;
    // drahtPruefen refuses them when the telegram is built.
    draht = weicheDrahtBis(c.Address, versatz, kWeichenMax, kDrahtMaxWeit);
    if (!draht) return base::fail(draht.error());
  }
  const std::string key = weckerSchluessel(dev.Host, *draht, c.State);
  if (!c.Active) {
    // The alarm is halted first, as this call sends the switch-off itself.
    weckerStoppen(key);
    return zubehoerAbschalten(*draht, c.State, dev);
  }
  // A wire that cannot be encoded returns here, before an alarm for it exists.
  base::Result<Telegramm> t = zubehoerBefehlFuer(*draht, c.State, true);
  if (!t) return base::fail(t.error());
  // Set before sending: an on whose acknowledgement never came is switched off all the same.
  weckerStellen(key, [this, d = *draht, a = c.State, dev] { (void)zubehoerAbschalten(d, a, dev); });
  return befehlSenden(ctx, *leitung(dev), *t);
}

// Sends the switch-off now and once more from a task. The caller gets the result of the first
// sending only; the repeat follows even if that failed, and its result is dropped.
base::Result<void> Driver::zubehoerAbschalten(int64_t draht, int64_t ausgang,
                                              const driver::Device& dev) {
  base::Result<Telegramm> t = zubehoerBefehlFuer(draht, ausgang, false);
  if (!t) return base::fail(t.error());
  std::shared_ptr<verbindung> v = leitung(dev);
  base::Result<void> r = eigenesSenden(*v, *t);
  // Created after the first sending has ended, so the 120 ms count from its answer or failure, not
  // from its start.
  base::Timer w = netz_.clock().newTimer(kAbschaltWiederholen);
  aufgaben_.go([v, t = *t, w](base::Context gruppe) mutable {
    bool faellig = false;
    // If the task group ends first, the repeat is not sent.
    base::select(base::recvCase(w.c(), [&] { faellig = true; }), base::recvCase(gruppe.done()));
    w.stop();
    if (faellig) (void)eigenesSenden(*v, t);
  });
  return r;
}

// Keeps one alarm per key: a new one halts its predecessor and restarts the two seconds. The
// action is held twice, in the task for the normal expiry and in the entry for weckerAbschliessen.
void Driver::weckerStellen(const std::string& key, std::function<void()> aktion) {
  base::MutexLock lock(mu_);
  auto it = wecker_.find(key);
  if (it != wecker_.end()) (void)it->second.halt.offer(base::Unit{}, base::Offer::dropNewest);
  weckerEintrag& e = wecker_[key];
  // The fresh number lets the task tell its own entry from a later one under the same key.
  e = weckerEintrag{.nr = ++weckerNr_, .aktion = aktion};
  // The timer starts here rather than in the task, so a late task start does not lengthen the on
  // time.
  base::Timer timer = netz_.clock().newTimer(kAbschaltSpaetestens);
  aufgaben_.go([this, key, nr = e.nr, halt = e.halt, timer,
                aktion = std::move(aktion)](base::Context gruppe) mutable {
    bool faellig = false;
    base::select(base::recvCase(timer.c(), [&] { faellig = true; }), base::recvCase(halt),
                 base::recvCase(gruppe.done()));
    timer.stop();
    if (!faellig) return;
    {
      base::MutexLock lock(mu_);
      auto it = wecker_.find(key);
      // A successor set after this one fired keeps its own time.
      if (it != wecker_.end() && it->second.nr == nr) wecker_.erase(it);
    }
    // Runs after mu_ is released, because the action sends a telegram and waits for its answer.
    aktion();
  });
}

// Removing the entry also keeps weckerAbschliessen from running its action; an unknown key is
// ignored.
void Driver::weckerStoppen(const std::string& key) {
  base::MutexLock lock(mu_);
  auto it = wecker_.find(key);
  if (it == wecker_.end()) return;
  (void)it->second.halt.offer(base::Unit{}, base::Offer::dropNewest);
  wecker_.erase(it);
}

size_t Driver::weckerAnzahl() const {
  base::MutexLock lock(mu_);
  return wecker_.size();
}

// Brings the pending switch-offs forward instead of waiting for their timers. The actions are
// collected under the lock and run one after another without it, since each one waits for the
// station.
void Driver::weckerAbschliessen() {
  std::vector<std::function<void()>> offen;
  {
    base::MutexLock lock(mu_);
    for (auto& [key, e] : wecker_) {
      (void)e.halt.offer(base::Unit{}, base::Offer::dropNewest);
      offen.push_back(std::move(e.aktion));
    }
    wecker_.clear();
  }
  for (const std::function<void()>& a : offen) a();
}

}  // namespace talvor::sirdal::drivers::lenz
