// Locomotive driving, the function memory and the locomotive event stream of the driver.
#include <algorithm>

#include "base/format.h"
#include "base/select.h"
#include "base/text_trim.h"
#include "sirdal/drivers/lenz/lenz.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

// Drives locomotives, keeps a function mask per host and address, and hands locomotive events to
// the subscribers of a host. Switching a function passes a gate, takes the mask from memory or
// from the station, sends the group telegram and stores the new mask. When fremdeHand is called
// for an address, its mask is dropped and, if the host has subscribers, the address is queued for
// one reader task that asks the station and reports the result. The shared maps are guarded by
// mu_, which these methods release before they query the station.
std::string lokSchluessel(const std::string& host, int64_t adresse) {
  return base::sprintf("%s/%d", host, adresse);
}

driver::LocoEvent fahrtEreignis(int64_t adresse, int64_t stufe, bool vorwaerts, bool nothalt,
                                int64_t stufen) {
  driver::LocoEvent e;
  e.Kind = "speed";
  e.Protocol = "dcc";
  e.Address = adresse;
  e.Speed = stufe;
  e.Emergency = nothalt;
  e.Direction = vorwaerts ? "forward" : "reverse";
  e.SpeedSteps = ereignisStufen(stufen);
  return e;
}

}  // namespace

base::Result<void> Driver::SetLocoSpeed(const driver::Ctx& ctx, driver::Device dev,
                                        driver::LocoCommand c) {
  if (base::Result<void> p = protokollPruefen(c.Protocol); !p) return p;
  base::Result<Telegramm> t =
      fahrBefehl(c.Address, c.SpeedSteps, c.Speed, istVorwaerts(c.Direction), c.Emergency);
  if (!t) return base::fail(t.error());
  // The echo below runs only after a successful send, so subscribers are never told of a speed
  // whose command failed.
  if (base::Result<void> r = befehlSenden(ctx, *leitung(dev), *t); !r) return r;
  echoFahrt(dev.Host, c);
  return {};
}

void Driver::echoFahrt(const std::string& host, const driver::LocoCommand& c) {
  melden(host,
         fahrtEreignis(c.Address, c.Speed, istVorwaerts(c.Direction), c.Emergency, c.SpeedSteps));
}

// The telegram is built from the whole mask and one group, so switching a single function first
// needs the state of its neighbours.
base::Result<void> Driver::SetLocoFunction(const driver::Ctx& ctx, driver::Device dev,
                                           driver::FunctionCommand c) {
  if (base::Result<void> p = protokollPruefen(c.Protocol); !p) return p;
  std::optional<Gruppe> g = gruppeFuer(c.Function);
  if (!g)
    return base::fail(
        base::sprintf("lenz: Funktion F%d kennt dieser Treiber nicht (F0…F28)", c.Function));
  // Only the check matters here: a bad address fails before the call waits at the gate or asks the
  // station.
  if (base::Result<AdressBytes> a = lokAdresse(c.Address); !a) return base::fail(a.error());
  bool genommen = false;
  // Without the gate, two calls for one locomotive could start from the same old mask, and the
  // second telegram would undo the first one's bit.
  base::select(base::sendCase(funkTor_, base::Unit{}, [&] { genommen = true; }),
               base::recvCase(ctx.done()));
  if (!genommen) return base::fail(ctx.err().value_or(base::canceled()));
  // Takes the token back out on every return path. It is declared after the check above, so a
  // cancelled wait cannot remove a token that belongs to another call.
  struct Freigabe {
    base::Chan<base::Unit> tor;
    ~Freigabe() { (void)tor.tryRecv(); }
  } freigabe{funkTor_};
  base::Result<std::pair<uint32_t, uint64_t>> m = funktionsMaske(ctx, c.Address, dev);
  if (!m) return base::fail(m.error());
  uint32_t maske = m->first;
  // With mask 0x10, switching F3 on gives 0x10 | 0x08 = 0x18; switching it off again gives 0x10.
  const uint32_t bit = 1u << c.Function;
  maske = c.Active ? (maske | bit) : (maske & ~bit);
  base::Result<Telegramm> t = funktionsBefehl(c.Address, maske, *g);
  if (!t) return base::fail(t.error());
  if (base::Result<void> r = befehlSenden(ctx, *leitung(dev), *t); !r) return r;
  // Stored only after the send succeeded, and with the counter value fetched along with the mask,
  // so a maskeVergessen in between wins.
  maskeMerken(dev.Host, c.Address, maske, m->second);
  driver::LocoEvent e;
  e.Kind = "function";
  e.Protocol = "dcc";
  e.Address = c.Address;
  e.Function = c.Function;
  e.FunctionOn = c.Active;
  melden(dev.Host, e);
  return {};
}

// A remembered mask is returned without asking the station. The counter is read under the same
// lock and before any query, so a maskeVergessen during the query can be noticed afterwards.
base::Result<std::pair<uint32_t, uint64_t>> Driver::funktionsMaske(const driver::Ctx& ctx,
                                                                   int64_t adresse,
                                                                   const driver::Device& dev) {
  const std::string key = lokSchluessel(dev.Host, adresse);
  uint64_t stand = 0;
  {
    base::MutexLock lock(mu_);
    auto s = funkStand_.find(key);
    if (s != funkStand_.end()) stand = s->second;
    auto it = funktionen_.find(key);
    if (it != funktionen_.end()) return std::pair{it->second, stand};
  }
  base::Result<uint32_t> gelesen = funktionenLesen(ctx, adresse, dev);
  if (!gelesen) return base::fail(gelesen.error());
  maskeMerken(dev.Host, adresse, *gelesen, stand);
  // The caller gets the mask even if maskeMerken refused it; since it passes on the same counter
  // value, its own store is then refused too.
  return std::pair{*gelesen, stand};
}

void Driver::maskeMerken(const std::string& host, int64_t adresse, uint32_t maske, uint64_t stand) {
  const std::string key = lokSchluessel(host, adresse);
  base::MutexLock lock(mu_);
  auto s = funkStand_.find(key);
  // A missing counter counts as 0. If a read starts at 0 and maskeVergessen raises the counter to
  // 1 meanwhile, 1 != 0 and the outdated mask is discarded.
  if ((s == funkStand_.end() ? 0 : s->second) != stand) return;
  funktionen_[key] = maske;
}

void Driver::maskeVergessen(const std::string& host, int64_t adresse) {
  const std::string key = lokSchluessel(host, adresse);
  base::MutexLock lock(mu_);
  funktionen_.erase(key);
  // Raised even when no mask was stored, because a read may be under way whose result must not be
  // kept.
  ++funkStand_[key];
}

// An empty result means that no mask is remembered, not that all functions are off; the station is
// not asked.
std::optional<uint32_t> Driver::gemerkteMaske(const std::string& host, int64_t adresse) const {
  base::MutexLock lock(mu_);
  auto it = funktionen_.find(lokSchluessel(host, adresse));
  if (it == funktionen_.end()) return std::nullopt;
  return it->second;
}

// Joins two station replies into one mask, each query with its own kFrist. If either query fails,
// no partial mask is returned.
base::Result<uint32_t> Driver::funktionenLesen(const driver::Ctx& ctx, int64_t adresse,
                                               const driver::Device& dev) {
  base::Result<Telegramm> info = lokInfoBefehl(adresse);
  if (!info) return base::fail(info.error());
  std::shared_ptr<verbindung> v = leitung(dev);
  base::Result<Telegramm> a = v->frage(ctx, *info, istLokInfo, kFrist);
  if (!a) return base::fail(a.error());
  uint32_t maske = funktionenAusLokInfo(*a);
  base::Result<Telegramm> f =
      v->frage(ctx, *funktionsLeseBefehl(adresse), istF13F28OderAbsage, kFrist);
  if (!f) return base::fail(f.error());
  // A station that does not know the request has no F13–F28 to report.
  if (f->Kopf == 0x61) return maske;
  return maske | funktionenAusF13F28(*f);
}

base::Result<LokStand> Driver::LokLesen(const driver::Ctx& ctx, const driver::Device& dev,
                                        int64_t adresse) {
  base::Result<Telegramm> info = lokInfoBefehl(adresse);
  if (!info) return base::fail(info.error());
  base::Result<Telegramm> a = leitung(dev)->frage(ctx, *info, istLokInfo, kFrist);
  if (!a) return base::fail(a.error());
  return lokStandAus(*a);
}

void Driver::melden(const std::string& host, const driver::LocoEvent& e) {
  // Holding mu_ keeps the channel from being closed between the check of zu and the offer.
  base::MutexLock lock(mu_);
  auto it = abos_.find(host);
  if (it == abos_.end()) return;
  for (const AboPtr& a : it->second)
    if (!a->zu) (void)a->raus.offer(e, base::Offer::reportFull);
}

bool Driver::hatAbos(const std::string& host) const {
  base::MutexLock lock(mu_);
  auto it = abos_.find(host);
  return it != abos_.end() && !it->second.empty();
}

// The caller holds mu_. The flag makes a second call harmless, which matters because
// abosSchliessen and the subscription's own task can both get here. Closing fertig wakes that
// task.
void Driver::schliessenLocked(lokAbo& a) {
  if (a.zu) return;
  a.zu = true;
  a.raus.close();
  a.fertig.close();
}

void Driver::abosSchliessen(const std::string& host) {
  base::MutexLock lock(mu_);
  auto it = abos_.find(host);
  if (it == abos_.end()) return;
  for (const AboPtr& a : it->second) schliessenLocked(*a);
  abos_.erase(it);
}

// Also works after abosSchliessen has dropped the whole list; then nothing is left to erase and
// the close is skipped.
void Driver::entfernenAbo(const std::string& host, const AboPtr& a) {
  base::MutexLock lock(mu_);
  auto it = abos_.find(host);
  if (it != abos_.end()) {
    std::erase(it->second, a);
    if (it->second.empty()) abos_.erase(it);
  }
  schliessenLocked(*a);
}

base::Result<base::Chan<driver::LocoEvent>> Driver::SubscribeLocoEvents(const driver::Ctx& ctx,
                                                                        driver::Device dev) {
  std::shared_ptr<verbindung> v = leitung(dev);
  auto a = std::make_shared<lokAbo>();
  {
    base::MutexLock lock(mu_);
    // Registered before the status query, so events reported while it runs already reach the
    // channel.
    abos_[dev.Host].push_back(a);
  }
  v->aboAn();
  if (base::Result<Zustand> z = statusAuf(ctx, dev); !z) {
    entfernenAbo(dev.Host, a);
    v->aboAus();
    return base::fail(z.error());
  }
  {
    base::MutexLock lock(mu_);
    // Falls back to a default state if none is stored. Events from melden may already lie ahead of
    // this one in the channel.
    auto it = zustaende_.find(dev.Host);
    if (!a->zu)
      (void)a->raus.offer(zentraleEreignis(it == zustaende_.end() ? Zustand{} : it->second),
                          base::Offer::reportFull);
  }
  const std::string host = dev.Host;
  // Ends on the first of three signals: the subscriber's context, a closed fertig or the end of
  // the task group. It owns the aboAus that matches the aboAn above; only the failure path does
  // that itself.
  aufgaben_.go([this, v, a, host, ctx](base::Context gruppe) {
    base::select(base::recvCase(ctx.done()), base::recvCase(a->fertig),
                 base::recvCase(gruppe.done()));
    entfernenAbo(host, a);
    v->aboAus();
  });
  return a->raus;
}

void Driver::fremdeHand(int64_t adresse, const driver::Device& dev) {
  // Done even without subscribers, so that the next function command reads the real state instead
  // of building on an old mask.
  maskeVergessen(dev.Host, adresse);
  if (!hatAbos(dev.Host)) return;
  {
    base::MutexLock lock(mu_);
    std::deque<int64_t>& reihe = rueckLeseReihe_[dev.Host];
    // An address already waiting is not queued twice. One that is just being read has left the
    // queue and can be added again, so a later change gets its own read.
    if (std::find(reihe.begin(), reihe.end(), adresse) == reihe.end()) reihe.push_back(adresse);
    if (!rueckLeser_.insert(dev.Host).second) return;
  }
  aufgaben_.go([this, dev](base::Context gruppe) { rueckLesen(gruppe, dev); });
}

void Driver::rueckLesen(const base::Context& gruppe, driver::Device dev) {
  for (;;) {
    int64_t adresse = 0;
    {
      base::MutexLock lock(mu_);
      auto it = rueckLeseReihe_.find(dev.Host);
      // The empty check and the sign-off from rueckLeser_ share one lock. An address is therefore
      // either seen here or finds no reader registered and starts a new one.
      if (gruppe.err() || it == rueckLeseReihe_.end() || it->second.empty()) {
        if (it != rueckLeseReihe_.end()) rueckLeseReihe_.erase(it);
        rueckLeser_.erase(dev.Host);
        return;
      }
      adresse = it->second.front();
      it->second.pop_front();
    }
    if (!hatAbos(dev.Host)) continue;
    base::WithCancel k = base::withTimeout(gruppe, kFrist, netz_.clock());
    base::Result<LokStand> s = LokLesen(k.ctx, dev, adresse);
    k.cancel(std::nullopt);
    // A failed read is skipped without an event and is not queued again.
    if (!s) continue;
    melden(dev.Host, fahrtEreignis(adresse, s->Stufe, s->Vorwaerts, s->Nothalt, s->Stufen));
    // Reports F0 to F12 whether changed or not. A value of 0x11 yields F0 and F4 on and the other
    // eleven off.
    for (int f = 0; f <= 12; ++f) {
      driver::LocoEvent fe;
      fe.Kind = "function";
      fe.Protocol = "dcc";
      fe.Address = adresse;
      fe.Function = f;
      fe.FunctionOn = (s->Funktionen >> f) & 1u;
      melden(dev.Host, fe);
    }
  }
}

}  // namespace talvor::sirdal::drivers::lenz
