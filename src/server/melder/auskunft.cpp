// The feedback side of the sensor availability: the mailbox and the station list.
#include <algorithm>

#include "server/fahrstrasse/namen.h"
#include "server/melder/melder.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {

namespace drv = sirdal::driver;

void melderAuskunftPost::aufbauMerken(const std::string& id, const std::string& fehler,
                                      base::Time now) {
  base::MutexLock lock(aufbauMu);
  // Keeps just the latest attempt per interface. An empty fehler records a success and so wipes
  // out an earlier failure.
  aufbau[id] = melderAufbau{fehler, now};
}

std::pair<bool, std::string> melderAuskunftPost::aufbauGescheitertSeit(const std::string& id,
                                                                       base::Time seit) {
  base::MutexLock lock(aufbauMu);
  auto it = aufbau.find(id);
  // A failure at exactly seit still counts, because only strictly earlier times are turned away.
  if (it == aufbau.end() || it->second.fehler.empty() || it->second.at.before(seit))
    return {false, ""};
  return {true, it->second.fehler};
}

void melderAuskunftPost::stromEndeMerken(const std::string& id, base::Time t) {
  base::MutexLock lock(aufbauMu);
  std::vector<base::Time>& e = ende[id];
  e.push_back(t);
  // Drops from the front, so the entries added last remain and the list cannot grow without bound.
  if (e.size() > kStromEndenMax) e.erase(e.begin(), e.end() - kStromEndenMax);
}

std::pair<base::Time, bool> melderAuskunftPost::stromEndeSeit(const std::string& id,
                                                              base::Time seit) {
  base::MutexLock lock(aufbauMu);
  auto it = ende.find(id);
  if (it == ende.end()) return {base::Time{}, false};
  // Returns the first match in the order of entry, not the latest: with ends at 10, 20 and 30 and
  // seit 15 the answer is 20.
  for (const base::Time& t : it->second)
    if (!t.before(seit)) return {t, true};
  return {base::Time{}, false};
}

void melderAuskunftPost::ausfallMerken(const std::string& id, base::Time t) {
  base::MutexLock lock(aufbauMu);
  ausfall[id] = t;
}

bool melderAuskunftPost::ausfallSeit(const std::string& id, base::Time seit) {
  base::MutexLock lock(aufbauMu);
  auto it = ausfall.find(id);
  return it != ausfall.end() && !it->second.before(seit);
}

void melderAuskunftPost::listeAblegen(std::shared_ptr<const follower::melderZentralenListe> l) {
  std::shared_ptr<const follower::melderZentralenListe> alt = liste.load();
  // A list with an equal or higher number stays in place, so number 5 arriving after 6 is dropped.
  // When the exchange fails, alt receives the current list and the numbers are compared again
  // before the next try.
  while (!(alt && alt->gen >= l->gen))
    if (liste.compare_exchange_weak(alt, l)) return;
}

follower::melderZentralenListe melderZentralenLocked(Server& s) {
  follower::melderZentralenListe l;
  const auto& statuses = s.treiber().statusesLocked();
  drv::Registry* reg = s.drivers.get();
  for (const project::Interface& itf : s.project.Interfaces) {
    if (!itf.Enabled) {
      // Disabled interfaces are sorted out first, without asking the registry about them.
      l.aus.insert(itf.ID);
      continue;
    }
    if (!drv::erstesMit<drv::FeedbackSource>(reg, deviceFromInterface(itf))) {
      l.ohneMelder.insert(itf.ID);
      continue;
    }
    auto st = statuses.find(itf.ID);
    // An interface with feedback gets an entry even when it is offline, which sets it apart from
    // one in ohneMelder. A missing status counts as offline.
    l.online[itf.ID] = s.hardwareOnline && st != statuses.end() && st->second.Online;
  }
  return l;
}

follower::melderZentralenListe melderZentralenListeLocked(Server& s) {
  follower::melderZentralenListe l = melderZentralenLocked(s);
  // The number is drawn under the same lock under which the content is read, so a higher number
  // never belongs to an older state.
  l.gen = s.melder().melderPost.listeNr.fetch_add(1) + 1;
  return l;
}

void melderListeAblegen(Server& s) {
  std::shared_ptr<const follower::melderZentralenListe> l;
  {
    base::MutexLock lock(s.mu);
    l = std::make_shared<const follower::melderZentralenListe>(melderZentralenListeLocked(s));
  }
  // Stored after the lock is released. Another thread may overtake here, and the number comparison
  // in listeAblegen then keeps the newer list.
  s.melder().melderPost.listeAblegen(std::move(l));
}

// For callers that do not hold s.mu, since it takes the read lock itself.
std::string zentraleNameProtokoll(Server& s, const std::string& itf) {
  base::ReadOnlyLock lock(s.mu);
  return zentraleNameAuskunftLocked(s, itf);
}

}  // namespace talvor::server
