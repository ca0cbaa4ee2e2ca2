// The feed pumps: one feedback feed ("fb:<id>") and one locomotive feed ("loco:<id>") per
// enabled, online interface carry the streams' states into the engine's inbox. While the inbox
// is full a pump waits and replaces its waiting state by each newer one, so the engine always
// gets the newest. Every wait of a feed task also ends at the feed's stop signal and at the
// server's stop, so stop() can join the tasks.
#include <algorithm>
#include <tuple>

#include "base/select.h"
#include "server/follower/follower.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/projekt/lauf.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;
namespace fo = follower;

namespace {

// A closed signal: every later wait on it ends at once.
base::Chan<base::Unit> neuesSignal() { return base::Chan<base::Unit>::make(0); }

// Waits until the inbox takes the message; a newer state from the subscription meanwhile
// replaces the waiting one (member `glied`). False when the feed's or the server's stop came
// first; the waiting state is dropped then.
template <class P>
bool postenMitErsatz(const base::Chan<fo::followerInput>& inbox, fo::followerInput m,
                     P fo::followerInput::*glied, const base::Chan<P>& abo,
                     const base::Chan<base::Unit>& stopp, const base::Chan<base::Unit>& ende) {
  while (true) {
    enum class Was { genommen, neuer, stopp } w = Was::stopp;
    base::select(base::sendCase(inbox, m, [&] { w = Was::genommen; }),
                 base::recvCase(abo,
                                [&](std::optional<P> s) {
                                  w = Was::neuer;
                                  if (s && *s) m.*glied = std::move(*s);
                                }),
                 base::recvCase(stopp), base::recvCase(ende));
    if (w == Was::genommen) return true;
    if (w == Was::stopp) return false;
  }
}

}  // namespace

void Follower::reconcileFollowerFeeds() {
  std::vector<std::pair<std::string, bool>> gewaehlt;
  {
    std::shared_ptr<drv::Registry> reg;
    // Interface id, device, and whether it reports feedback at all.
    std::vector<std::tuple<std::string, drv::Device, bool>> kandidaten;
    std::shared_ptr<const fo::melderZentralenListe> liste;
    {
      base::MutexLock lock(s_.mu);
      if (s_.hardwareOnline) {
        for (const project::Interface& itf : s_.project.Interfaces) {
          auto st = s_.treiber().statusesLocked().find(itf.ID);
          if (st == s_.treiber().statusesLocked().end() || !st->second.Online || !itf.Enabled)
            continue;
          // Only an interface that reports feedback gets a feedback feed, as it gets a stream
          // supervisor: a subscription would otherwise make a stream for a driving-only
          // station, and the liveness monitor no longer probes a station with a stream.
          const bool melder = std::find(itf.Capabilities.begin(), itf.Capabilities.end(),
                                        "feedback") != itf.Capabilities.end();
          kandidaten.emplace_back(itf.ID, deviceFromInterface(itf), melder);
        }
      }
      reg = s_.drivers;
      liste = std::make_shared<const fo::melderZentralenListe>(melderZentralenListeLocked(s_));
    }
    s_.melder().melderPost.listeAblegen(liste);
    for (const auto& [id, dev, melder] : kandidaten)
      gewaehlt.emplace_back(id, melder && drv::erstesMit<drv::FeedbackSource>(reg.get(), dev));
  }
  std::set<std::string> gewollt;
  for (const auto& [id, melder] : gewaehlt) {
    if (melder) gewollt.insert("fb:" + id);
    gewollt.insert("loco:" + id);
  }
  {
    base::MutexLock lock(followerFeedMu);
    for (const std::string& key : gewollt) {
      if (followerFeeds.contains(key)) continue;
      base::Chan<base::Unit> stopp = neuesSignal();
      followerFeeds[key] = [stopp]() mutable { stopp.close(); };
      tasks_.go([this, key, stopp](base::Context) { runFollowerFeed(key, stopp); });
    }
    for (auto it = followerFeeds.begin(); it != followerFeeds.end();) {
      if (gewollt.contains(it->first)) {
        ++it;
        continue;
      }
      it->second();
      it = followerFeeds.erase(it);
    }
  }
  followerBroadcastHelloBeiAenderung();
}

bool Follower::feedPosten(fo::followerInput m, const base::Chan<base::Unit>& stopp) {
  bool genommen = false;
  base::select(base::sendCase(followerIn_, m, [&] { genommen = true; }), base::recvCase(stopp),
               base::recvCase(followerStop_.kanal()));
  return genommen;
}

void Follower::runFollowerFeed(const std::string& key, base::Chan<base::Unit> stopp) {
  const bool melder = key.size() > 3 && key.starts_with("fb:");
  const std::string itf = melder ? key.substr(3) : key.size() >= 5 ? key.substr(5) : "";
  const base::Chan<base::Unit> ende = followerStop_.kanal();
  while (true) {
    if (melder) {
      const int64_t lauf = s_.melder().melderPost.laufNr.fetch_add(1) + 1;
      const base::Time start = s_.clock().now();
      FeedbackPost abo = s_.melder().subscribeFeedbackStream(itf, false);
      const bool angekommen = pumpFollowerFeedback(itf, abo, stopp, lauf);
      s_.melder().unsubscribeFeedbackStream(itf, abo);
      melderLaufEndeMelden(itf, lauf, start, angekommen, stopp);
    } else {
      base::Chan<LocoStatePtr> abo = s_.lok().subscribeLocoStream(itf);
      pumpFollowerLoco(itf, abo, stopp);
      s_.lok().unsubscribeLocoStream(itf, abo);
    }
    bool aus = false;
    base::select(base::timeoutCase(s_.clock(), kFeedNeuVersuch),
                 base::recvCase(stopp, [&] { aus = true; }), base::recvCase(ende, [&] { aus = true; }));
    if (aus) return;
  }
}

bool Follower::pumpFollowerFeedback(const std::string& itf, const FeedbackPost& abo,
                                    const base::Chan<base::Unit>& stopp, int64_t lauf) {
  base::Ticker takt = s_.clock().newTicker(kFeedTakt);
  struct Halt {
    base::Ticker& t;
    ~Halt() { t.stop(); }
  } halt{takt};
  const base::Chan<base::Unit> ende = followerStop_.kanal();
  bool erstes = true;
  while (true) {
    enum class Was { nichts, stand, takt, stopp } was = Was::nichts;
    FeedbackStatePtr st;
    base::select(base::recvCase(abo,
                                [&](std::optional<FeedbackStatePtr> s) {
                                  was = Was::stand;
                                  if (s) st = std::move(*s);
                                }),
                 base::recvCase(takt.c(), [&] { was = Was::takt; }),
                 base::recvCase(stopp, [&] { was = Was::stopp; }),
                 base::recvCase(ende, [&] { was = Was::stopp; }));
    if (was == Was::stopp) return !erstes;
    if (was == Was::takt) {
      if (s_.melder().feedbackStreamAbonniert(itf, abo)) continue;
      if (erstes) return false;
      if (std::optional<FeedbackStatePtr> letzt = abo.tryRecv(); letzt && *letzt) {
        fo::followerInput m;
        m.feedback = std::move(*letzt);
        m.lauf = lauf;
        feedPosten(std::move(m), stopp);
      }
      return true;
    }
    if (!st) continue;
    if (erstes) {
      fo::followerInput a;
      a.rcFresh = st->InterfaceID;
      a.lauf = lauf;
      if (!feedPosten(std::move(a), stopp)) return true;
    }
    // The states are shared and never changed: the waiting one is replaced, not copied.
    fo::followerInput m;
    m.feedback = std::move(st);
    m.lauf = lauf;
    if (!postenMitErsatz(followerIn_, std::move(m), &fo::followerInput::feedback, abo, stopp, ende))
      return true;
    erstes = false;
  }
}

void Follower::pumpFollowerLoco(const std::string&, const base::Chan<LocoStatePtr>& abo,
                                const base::Chan<base::Unit>& stopp) {
  const base::Chan<base::Unit> ende = followerStop_.kanal();
  while (true) {
    LocoStatePtr st;
    bool aus = false;
    base::select(base::recvCase(abo,
                                [&](std::optional<LocoStatePtr> s) {
                                  if (s) st = std::move(*s);
                                }),
                 base::recvCase(stopp, [&] { aus = true; }), base::recvCase(ende, [&] { aus = true; }));
    if (aus) return;
    if (!st) continue;
    fo::followerInput m;
    m.loco = std::move(st);
    if (!postenMitErsatz(followerIn_, std::move(m), &fo::followerInput::loco, abo, stopp, ende))
      return;
  }
}

bool Follower::endePosten(fo::followerInput m) {
  if (followerIn_.offer(m, base::Offer::reportFull)) return true;
  bool genommen = false;
  base::select(base::sendCase(followerIn_, m, [&] { genommen = true; }),
               base::recvCase(followerStop_.kanal()));
  return genommen;
}

void Follower::melderLaufEndeMelden(const std::string& itf, int64_t lauf, base::Time start,
                                    bool angekommen, const base::Chan<base::Unit>& stopp) {
  fo::melderLaufEnde e;
  e.InterfaceID = itf;
  e.Lauf = lauf;
  bool offen = true;
  base::select(base::recvCase(stopp, [&] { offen = false; }), base::defaultCase([] {}));
  {
    base::MutexLock lock(s_.mu);
    auto st = s_.treiber().statusesLocked().find(itf);
    const bool online = st != s_.treiber().statusesLocked().end() && st->second.Online;
    e.Ausfall = !(offen && s_.hardwareOnline && online);
  }
  melderAuskunftPost& post = s_.melder().melderPost;
  // A station that came back without its session was gone all the same.
  if (post.ausfallSeit(itf, start)) e.Ausfall = true;
  // The feed notices a stopped stream only at its next check: the recorded stop dates the end
  // back to when the stream stopped, which is when a bridge begins.
  e.Ende = s_.clock().now();
  if (auto [t, da] = post.stromEndeSeit(itf, start); da) e.Ende = t;
  if (!angekommen)
    std::tie(e.AufbauGescheitert, e.AufbauFehler) = post.aufbauGescheitertSeit(itf, start);
  fo::followerInput m;
  m.melderEnde = std::move(e);
  endePosten(std::move(m));
}

base::Result<void> Follower::followerWorldReset(const std::string& grund, bool erzwungen) {
  if (base::Result<void> r = weltResetPosten(grund, erzwungen, false); !r) return r;
  if (nachbarn.sbhRuheBeginnt) nachbarn.sbhRuheBeginnt();
  if (nachbarn.loadAblaufPlaene) nachbarn.loadAblaufPlaene();
  if (nachbarn.ablaufWerkNeuLaden) nachbarn.ablaufWerkNeuLaden();
  if (nachbarn.ablaufKaltstart) nachbarn.ablaufKaltstart();
  return {};
}

base::Result<void> Follower::followerWorldResetPruefen() {
  return weltResetPosten("Prüfung", false, true);
}

base::Result<void> Follower::weltResetPosten(const std::string& grund, bool erzwungen,
                                             bool nurPruefen) {
  auto antwort = base::Chan<std::optional<base::Error>>::make(1);
  fo::followerInput m;
  m.worldReset = fo::followerWorldResetMsg{grund, erzwungen, antwort, nurPruefen};
  bool genommen = false;
  base::select(base::sendCase(followerIn_, m, [&] { genommen = true; }),
               base::timeoutCase(s_.clock(), kWeltResetFrist));
  if (!genommen) return base::fail("Engine nimmt nichts an (Kanal voll)");
  std::optional<std::optional<base::Error>> r;
  base::select(base::recvCase(antwort, [&](std::optional<std::optional<base::Error>> v) { r = v; }),
               base::timeoutCase(s_.clock(), kWeltResetFrist));
  if (!r) return base::fail("Engine antwortet nicht");
  if (r->has_value()) return std::unexpected(std::move(**r));
  return {};
}

}  // namespace talvor::server
