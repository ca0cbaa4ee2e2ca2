// The feedback subscriptions, the broadcasts and the learning of heard modules.
#include "sirdal/drivers/lenz/melder.h"

#include <algorithm>

#include "base/format.h"
#include "base/select.h"
#include "sirdal/drivers/lenz/lenz.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

// Polls feedback modules, follows their broadcasts and turns both into events for subscribers,
// with one state byte per module and one state per host. A subscription with configured modules
// buffers broadcasts while it polls, replays them over the polled bytes and then goes live; one
// without configured modules goes live at once with what has been heard before. Later broadcasts
// pass through melderRundruf, which updates the bytes, learns unlisted addresses and serves the
// subscribers that are ready. States, subscriptions and recorded stream ends are guarded by mu_,
// and methods ending in Locked expect the caller to hold it.
constexpr size_t kAboReserve = 512;
// Broadcast pairs kept for a subscriber still polling; a poll of 128 modules takes seconds, the
// station sends far fewer.
constexpr size_t kPufferMax = 8192;

}  // namespace

// Joins the configured modules with the learned ones and sorts them: configured 4 and 9 plus
// learned 7 give 4, 7, 9. Addresses heard but not yet known stay out.
std::vector<int> Driver::melderStand::angezeigt() const {
  std::vector<int> r = module;
  for (const auto& [a, g] : gehoert)
    if (g.bekannt && !gefuehrt.contains(a)) r.push_back(a);
  std::sort(r.begin(), r.end());
  return r;
}

// True when no module is configured; SubscribeFeedback then only listens, and FeedbackSnapshot
// returns an empty list without a query.
bool Driver::HoertNurMit(const driver::Device& dev) const {
  return melderAdressen(dev.FeedbackModules).empty();
}

// Sends two requests per module, one after the other, so 128 modules need 256 replies. The first
// failure discards everything read so far.
base::Result<std::map<int, uint8_t>> Driver::melderPollen(const driver::Ctx& ctx,
                                                          const std::vector<int>& adressen,
                                                          const driver::Device& dev) {
  std::shared_ptr<verbindung> v = leitung(dev);
  std::map<int, uint8_t> bild;
  for (int a : adressen) {
    for (bool oben : {false, true}) {
      base::Result<Telegramm> t = melderAnfrage(a, oben);
      if (!t) return base::fail(t.error());
      base::Result<Telegramm> antwort = v->frage(
          ctx, *t, [a, oben](const Telegramm& x) { return istMelderAntwort(x, a, oben); }, kFrist);
      // Addresses count from 0 inside the driver but from 1 in the message: address 4 is reported
      // as 5.
      if (!antwort)
        return base::fail(
            base::errorf("lenz: Rückmelder %d nicht gelesen: %w", a + 1, antwort.error()));
      // This creates the entry with 0, so each polled module appears in the result even if no part
      // of the reply matches. The second reply is merged into the same byte.
      uint8_t& b = bild[a];
      for (const melderStelle& s : melderStellen(*antwort))
        if (s.Art == 2 && s.Adresse == a) b = anwenden(b, s);
    }
  }
  return bild;
}

// Works on its own image and leaves the stored state and the subscribers untouched.
base::Result<std::vector<driver::FeedbackEvent>> Driver::FeedbackSnapshot(const driver::Ctx& ctx,
                                                                          driver::Device dev) {
  const std::vector<int> module = melderAdressen(dev.FeedbackModules);
  if (module.empty()) return std::vector<driver::FeedbackEvent>{};
  base::Result<std::map<int, uint8_t>> bild = melderPollen(ctx, module, dev);
  if (!bild) return base::fail(bild.error());
  return melderEreignisse(dev.ID, {}, *bild, module, true, netz_.clock().now());
}

// Counts only learned addresses, not those still waiting for confirmation; the result helps to
// size new event channels.
size_t Driver::melderGehoertZahlLocked(const std::string& host) const {
  auto it = melderStaende_.find(host);
  if (it == melderStaende_.end()) return 0;
  return static_cast<size_t>(std::count_if(it->second.gehoert.begin(), it->second.gehoert.end(),
                                           [](const auto& p) { return p.second.bekannt; }));
}

// Accepts a null state and then lists the configured modules alone. The flag given to melderModul
// is true for modules known only from listening.
std::vector<driver::BusModule> Driver::melderInventarLocked(const std::vector<int>& gefuehrt,
                                                            const melderStand* st) const {
  std::vector<int> adressen = gefuehrt;
  const std::set<int> eigene(gefuehrt.begin(), gefuehrt.end());
  if (st)
    for (const auto& [a, g] : st->gehoert)
      if (g.bekannt && !eigene.contains(a)) adressen.push_back(a);
  std::sort(adressen.begin(), adressen.end());
  std::vector<driver::BusModule> out;
  for (int a : adressen) out.push_back(melderModul(a, !eigene.contains(a)));
  return out;
}

// Replaces the state of a host but carries over what was learned by listening, so a new
// subscription does not have to learn it again.
void Driver::melderStandSetzenLocked(const std::string& host, melderStand neu) {
  auto alt = melderStaende_.find(host);
  if (alt != melderStaende_.end()) {
    for (const auto& [a, g] : alt->second.gehoert) {
      // A module that is now configured takes its byte from the new state, so its listening record
      // is dropped.
      if (neu.gefuehrt.contains(a)) continue;
      neu.gehoert[a] = g;
      // Only learned modules have a byte worth moving; an unconfirmed one still keeps its bits in
      // its own record.
      if (g.bekannt) {
        auto b = alt->second.bild.find(a);
        if (b != alt->second.bild.end()) neu.bild[a] = b->second;
      }
    }
  }
  melderStaende_.insert_or_assign(host, std::move(neu));
}

void Driver::melderAboEntfernenLocked(const std::string& host, const MelderAboPtr& a) {
  auto it = melderAbos_.find(host);
  if (it != melderAbos_.end()) {
    std::erase(it->second, a);
    if (it->second.empty()) melderAbos_.erase(it);
  }
  // Subscriptions already closed by melderAbosSchliessen stop here, so neither channel is closed
  // twice.
  if (a->zu) return;
  a->zu = true;
  a->raus.close();
  a->fertig.close();
}

void Driver::melderAboWarten(const driver::Ctx& ctx, const std::string& host, const MelderAboPtr& a,
                             std::shared_ptr<verbindung> v) {
  aufgaben_.go([this, ctx, host, a, v = std::move(v)](base::Context gruppe) {
    base::select(base::recvCase(ctx.done()), base::recvCase(a->fertig),
                 base::recvCase(gruppe.done()));
    {
      base::MutexLock lock(mu_);
      melderAboEntfernenLocked(host, a);
    }
    // The connection is empty for subscriptions that only listen; they never called aboAn and so
    // have nothing to give back.
    if (v) v->aboAus();
  });
}

base::Result<driver::FeedbackAbo> Driver::SubscribeFeedback(const driver::Ctx& ctx,
                                                            driver::Device dev, bool) {
  const std::vector<int> module = melderAdressen(dev.FeedbackModules);
  if (module.empty()) return melderMithoeren(ctx, dev);
  std::shared_ptr<verbindung> v = leitung(dev);
  auto a = std::make_shared<melderAbo>();
  {
    base::MutexLock lock(mu_);
    // Eight slots per module plus the reserve: 3 learned and 10 configured modules give 13 * 8 +
    // 512 = 616.
    a->raus = base::Chan<driver::FeedbackEvent>::make(
        (melderGehoertZahlLocked(dev.Host) + module.size()) * 8 + kAboReserve);
    // Entered before polling starts and not yet marked bereit, so melderRundruf puts broadcasts
    // into puffer instead of the channel.
    melderAbos_[dev.Host].push_back(a);
  }
  v->aboAn();
  // Undoes the registration and the aboAn. It is meant for failures before melderAboWarten starts,
  // since from then on the task does both.
  const auto aufgeben = [&](const base::Error& e) -> base::Result<driver::FeedbackAbo> {
    {
      base::MutexLock lock(mu_);
      melderAboEntfernenLocked(dev.Host, a);
    }
    v->aboAus();
    return base::fail(e);
  };
  if (base::Result<Zustand> z = statusAuf(ctx, dev); !z) return aufgeben(z.error());
  base::Result<std::map<int, uint8_t>> bild = melderPollen(ctx, module, dev);
  if (!bild) return aufgeben(bild.error());

  driver::FeedbackAbo abo;
  {
    base::MutexLock lock(mu_);
    const base::Time jetzt = netz_.clock().now();
    melderStand st;
    st.quelle = dev.ID;
    st.module = module;
    st.gefuehrt = std::set<int>(module.begin(), module.end());
    st.bild = std::move(*bild);
    // Replays in order of arrival what came in during the poll. If module 3 was polled first and
    // changed while module 90 was being read, its polled byte is old and the buffer holds the
    // change.
    for (const melderStelle& s : a->puffer)
      if (s.Art == 2 && st.gefuehrt.contains(s.Adresse))
        st.bild[s.Adresse] = anwenden(st.bild[s.Adresse], s);
    a->puffer.clear();
    st.lauf.emplace(jetzt);
    melderStandSetzenLocked(dev.Host, std::move(st));
    const melderStand& neu = melderStaende_.at(dev.Host);
    // The subscription may have been closed during the poll, and nothing may be offered to a
    // closed channel.
    if (!a->zu)
      for (driver::FeedbackEvent& e :
           melderEreignisse(neu.quelle, {}, neu.bild, neu.angezeigt(), true, jetzt))
        (void)a->raus.offer(std::move(e), base::Offer::dropNewest);
    // Set under the same lock as the replay and the opening events. A broadcast thus falls either
    // into the buffer before this block or into the channel after it, never between the two.
    a->bereit = true;
    abo.module = melderInventarLocked(module, &neu);
  }
  melderAboWarten(ctx, dev.Host, a, v);
  abo.c = a->raus;
  return abo;
}

// Listens to the broadcasts of a connection that other work keeps open; asks nothing.
base::Result<driver::FeedbackAbo> Driver::melderMithoeren(const driver::Ctx& ctx,
                                                          const driver::Device& dev) {
  // There is no poll to wait for, so registration, opening events and the switch to ready all
  // happen under one lock and the buffer is never needed.
  auto a = std::make_shared<melderAbo>();
  driver::FeedbackAbo abo;
  {
    base::MutexLock lock(mu_);
    a->raus = base::Chan<driver::FeedbackEvent>::make(melderGehoertZahlLocked(dev.Host) * 8 +
                                                      kAboReserve);
    melderAbos_[dev.Host].push_back(a);
    // Carries no configured modules and no bytes of its own; what is shown comes from the learned
    // modules that melderStandSetzenLocked moves over.
    melderStand st;
    st.quelle = dev.ID;
    melderStandSetzenLocked(dev.Host, std::move(st));
    const melderStand& neu = melderStaende_.at(dev.Host);
    for (driver::FeedbackEvent& e :
         melderEreignisse(neu.quelle, {}, neu.bild, neu.angezeigt(), true, netz_.clock().now()))
      (void)a->raus.offer(std::move(e), base::Offer::dropNewest);
    a->bereit = true;
    abo.module = melderInventarLocked({}, &neu);
  }
  melderAboWarten(ctx, dev.Host, a, nullptr);
  abo.c = a->raus;
  return abo;
}

// Updates learned modules and returns those that became known with this broadcast, in the order
// they first appear in it. Configured modules are left to the caller.
std::vector<int> Driver::melderGehoertRundrufLocked(const std::string& host, melderStand& st,
                                                    const std::vector<melderStelle>& stellen,
                                                    base::Time um, bool& beruehrt) {
  std::vector<int> reihe;
  std::map<int, std::vector<const melderStelle*>> nachAdresse;
  for (const melderStelle& s : stellen) {
    if (s.Art != 2 || s.Adresse > kMelderAdresseMax || st.gefuehrt.contains(s.Adresse)) continue;
    // Grouping by address makes several entries for one module count as a single broadcast, so one
    // telegram cannot confirm an address by itself.
    std::vector<const melderStelle*>& l = nachAdresse[s.Adresse];
    if (l.empty()) reihe.push_back(s.Adresse);
    l.push_back(&s);
  }
  // New addresses are learned only while at least one subscription is ready and open. Modules
  // already known are updated regardless.
  bool aktiv = false;
  if (auto it = melderAbos_.find(host); it != melderAbos_.end())
    for (const MelderAboPtr& a : it->second) aktiv = aktiv || (a->bereit && !a->zu);
  std::vector<int> neu;
  for (int adresse : reihe) {
    auto g = st.gehoert.find(adresse);
    if (g != st.gehoert.end() && g->second.bekannt) {
      uint8_t& b = st.bild[adresse];
      for (const melderStelle* s : nachAdresse[adresse]) b = anwenden(b, *s);
      beruehrt = true;
      continue;
    }
    if (!aktiv) continue;
    // A first hearing older than kGehoertFenster no longer counts: the record is replaced, and
    // this broadcast becomes the first one again.
    if (g == st.gehoert.end() || um.sub(g->second.erster) > kGehoertFenster)
      g = st.gehoert.insert_or_assign(adresse, melderGehoert{.erster = um}).first;
    melderGehoert& r = g->second;
    for (const melderStelle* s : nachAdresse[adresse]) r.bits = anwenden(r.bits, *s);
    // The first broadcast brings the count to 1 and shows nothing; the second brings it to 2, and
    // the bits gathered from both become the module's byte.
    if (++r.rundrufe >= 2) {
      r.bekannt = true;
      st.bild[adresse] = r.bits;
      neu.push_back(adresse);
    }
  }
  return neu;
}

// One lock spans the whole broadcast, so buffering, state change and delivery cannot mix with
// another broadcast or with a subscription going live.
void Driver::melderRundruf(const std::string& host, const std::vector<melderStelle>& stellen,
                           base::Time um) {
  base::MutexLock lock(mu_);
  auto abos = melderAbos_.find(host);
  // A broadcast is buffered whole or not at all: with 8190 entries held, two more fit, while three
  // would make 8193 and are all left out.
  if (abos != melderAbos_.end())
    for (const MelderAboPtr& a : abos->second)
      if (!a->bereit && !a->zu && a->puffer.size() + stellen.size() <= kPufferMax)
        a->puffer.insert(a->puffer.end(), stellen.begin(), stellen.end());
  auto it = melderStaende_.find(host);
  if (it == melderStaende_.end()) return;
  melderStand& st = it->second;
  // The old bytes of the shown modules this broadcast touches; the others cannot change.
  std::map<int, uint8_t> alt;
  // Must run before the bytes change, since the events come from comparing old and new. A shown
  // module without a byte counts as 0.
  for (const melderStelle& s : stellen) {
    if (s.Art != 2 || alt.contains(s.Adresse)) continue;
    auto g = st.gehoert.find(s.Adresse);
    if (!st.gefuehrt.contains(s.Adresse) && (g == st.gehoert.end() || !g->second.bekannt)) continue;
    auto b = st.bild.find(s.Adresse);
    alt[s.Adresse] = b == st.bild.end() ? 0 : b->second;
  }
  std::vector<int> gezeigt;
  if (!alt.empty())
    for (int a : st.angezeigt())
      if (alt.contains(a)) gezeigt.push_back(a);
  bool beruehrt = false;
  for (const melderStelle& s : stellen) {
    if (s.Art != 2 || !st.gefuehrt.contains(s.Adresse)) continue;
    st.bild[s.Adresse] = anwenden(st.bild[s.Adresse], s);
    beruehrt = true;
  }
  const std::vector<int> gelernt = melderGehoertRundrufLocked(host, st, stellen, um, beruehrt);
  // Entries that touch neither a configured nor a known module, and confirm no new one, cause no
  // events.
  if (!beruehrt && gelernt.empty()) return;
  std::vector<driver::FeedbackEvent> ereignisse =
      melderEreignisse(st.quelle, alt, st.bild, gezeigt, false, um);
  // Newly learned modules have no old byte to compare with, so they are reported like the opening
  // state of a subscription.
  for (driver::FeedbackEvent& e : melderEreignisse(st.quelle, {}, st.bild, gelernt, true, um))
    ereignisse.push_back(std::move(e));
  // The state has been updated by now even if nobody is subscribed, so a later subscriber starts
  // from current bytes.
  if (ereignisse.empty() || abos == melderAbos_.end()) return;
  for (const driver::FeedbackEvent& e : ereignisse)
    for (const MelderAboPtr& a : abos->second) {
      // Subscribers still polling are passed over because they pick up this change from their
      // buffer.
      if (!a->bereit || a->zu) continue;
      (void)a->raus.offer(e, base::Offer::dropNewest);
      if (st.lauf) st.lauf->Ereignis();
    }
}

// Classifies why the connection ended and keeps one record per host, the latest. Errors other than
// the three named ones, and a null error, are left to StreamWegVomLesefehler.
void Driver::leitungsEndeMerken(const std::string& host, const base::Error* fehler) {
  std::string weg;
  if (fehler && fehler->is(kLebenszeichen))
    weg = "wache";
  else if (fehler && fehler->is(kOhneNutzung))
    weg = "lokal";
  else if (fehler && fehler->is(kKeineAntwort))
    weg = "neuaufbau";
  else
    weg = driver::StreamWegVomLesefehler(fehler);
  base::MutexLock lock(mu_);
  const base::Time jetzt = netz_.clock().now();
  auto it = melderStaende_.find(host);
  driver::StreamEnde ende;
  // Needs the state that melderAbosSchliessen erases, so it has to run first. Subscriptions that
  // only listen store no lauf, and the record then holds just way, time and reason.
  if (it != melderStaende_.end() && it->second.lauf) {
    ende = it->second.lauf->Abschluss(weg, fehler, jetzt);
  } else {
    ende.Weg = weg;
    ende.Ende = jetzt;
    if (fehler) ende.Grund = fehler->message();
  }
  melderEnden_.insert_or_assign(host, std::move(ende));
}

// Closing fertig wakes the task of each subscription, which then finds its list gone and only
// returns its use of the connection, if it has one.
void Driver::melderAbosSchliessen(const std::string& host) {
  base::MutexLock lock(mu_);
  auto it = melderAbos_.find(host);
  if (it != melderAbos_.end()) {
    for (const MelderAboPtr& a : it->second) {
      if (a->zu) continue;
      a->zu = true;
      a->raus.close();
      a->fertig.close();
    }
    melderAbos_.erase(it);
  }
  // Learned modules go with the state and must be heard twice again, while the record in
  // melderEnden_ stays readable.
  melderStaende_.erase(host);
}

// Asks the station nothing; it lists configured and learned modules from memory. Bus 0 and bus 1
// give the same list, higher numbers an empty one.
base::Result<std::vector<driver::BusModule>> Driver::ScanBus(const driver::Ctx&, driver::Device dev,
                                                             int64_t bus) {
  if (bus > 1) return std::vector<driver::BusModule>{};
  base::MutexLock lock(mu_);
  auto it = melderStaende_.find(dev.Host);
  return melderInventarLocked(melderAdressen(dev.FeedbackModules),
                              it == melderStaende_.end() ? nullptr : &it->second);
}

base::Result<std::vector<driver::BusModule>> Driver::RescanBus(const driver::Ctx& ctx,
                                                               driver::Device dev) {
  return ScanBus(ctx, std::move(dev), 0);
}

std::optional<driver::StreamEnde> Driver::LetztesStreamEnde(const driver::Device& dev) const {
  base::MutexLock lock(mu_);
  auto it = melderEnden_.find(dev.Host);
  if (it == melderEnden_.end()) return std::nullopt;
  return it->second;
}

}  // namespace talvor::sirdal::drivers::lenz
