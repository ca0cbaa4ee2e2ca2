/*
 * Keeps a record per browser session in memory and works out what that browser may do. touch()
 * finds or creates the record for a request, refreshes it and returns a BrowserSession, a copy
 * that publicBrowserSession() computes from the record, its live tabs and the current policy.
 * kick(), allow(), setRole() and setEditingMode() change blocks, roles and mode and then save
 * them. Methods ending in Locked expect the caller to hold mu_; the listeners for blocks have a
 * mutex of their own. reihenfolge_ holds the session ids by last sighting, so it and sessions_
 * must change together.
 */
#include "server/zugriff/sitzung.h"

#include <algorithm>
#include <cstdio>

#include "base/format.h"
#include "base/json_record.h"
#include "base/text_trim.h"

namespace talvor::server {

TALVOR_JSON_FIELDS(BrowserSession, TALVOR_FIELD(id, "id"), TALVOR_FIELD(shortId, "shortId"),
                   TALVOR_FIELD(ip, "ip"), TALVOR_FIELD(browser, "browser"),
                   TALVOR_FIELD(device, "device"), TALVOR_FIELD(userAgent, "userAgent"),
                   TALVOR_FIELD(label, "label"), TALVOR_FIELD(connectedAt, "connectedAt"),
                   TALVOR_FIELD(lastSeen, "lastSeen"), TALVOR_FIELD(local, "local"),
                   TALVOR_FIELD(blocked, "blocked"), TALVOR_FIELD(connected, "connected"),
                   TALVOR_FIELD(role, "role"), TALVOR_FIELD(roleLabel, "roleLabel"),
                   TALVOR_FIELD(capabilities, "capabilities"),
                   TALVOR_FIELD(activeView, "activeView"), TALVOR_FIELD(activity, "activity"),
                   TALVOR_FIELD(views, "views"), TALVOR_FIELD(editing, "editing"),
                   TALVOR_FIELD(tabCount, "tabCount"));

TALVOR_JSON_FIELDS(OffenesPanel, TALVOR_FIELD(win, "win", json::kOmitEmpty),
                   TALVOR_FIELD(geraet, "geraet", json::kOmitEmpty),
                   TALVOR_FIELD(eigen, "eigen", json::kOmitEmpty));

namespace {

using std::chrono::hours;
using std::chrono::seconds;

constexpr base::Duration kLebendig = seconds(18);
constexpr base::Duration kGelistet = seconds(60);
constexpr base::Duration kVergessen = hours(12);
// Blocked sessions stay in memory twice as long as others and so remain in list() for about a day
// after the last sighting.
constexpr base::Duration kVergessenGesperrt = hours(24);
constexpr base::Duration kCookieErneuern = hours(24);
constexpr base::Duration kBereinigungsTakt = seconds(1);

bool tabLebt(const browserTabRecord& t, base::Time now) {
  return !t.Disconnected && now.sub(t.LastSeen) <= kLebendig;
}

// "connected" of the public view.
bool sitzungVerbunden(const browserSessionRecord& rec, base::Time now) {
  // A block outranks fresh sightings, so a kicked browser that keeps sending requests still shows
  // as not connected.
  if (rec.Blocked) return false;
  if (!rec.Disconnected && now.sub(rec.LastSeen) <= kLebendig) return true;
  return std::any_of(rec.Tabs.begin(), rec.Tabs.end(),
                     [&](const auto& e) { return tabLebt(e.second, now); });
}

}  // namespace

void zugriffMelden(const std::string& zeile) {
  std::fputs(zeile.c_str(), stdout);
  std::fflush(stdout);
}

browserSessionRegistry::browserSessionRegistry(std::string_view path, base::Clock& clock)
    : accessPath_(base::trimSpace(path)),
      clock_(clock),
      lokalTest_(lokalerBrowser),
      ableitung_(scryptSchluessel) {
  {
    base::MutexLock l(mu_);
    policy_.editingMode = std::string(kHostOnly);
  }
  loadAccess();
}

base::Time browserSessionRegistry::now() { return clock_.now().utc(); }

// Written without mu_, and touch() calls lokalTest_ without it too, so the test has to be set
// before requests are served.
void browserSessionRegistry::setLokalTest(std::function<bool(const http::Request&)> test) {
  lokalTest_ = std::move(test);
}

void browserSessionRegistry::setSchluesselAbleitung(SchluesselAbleitung ableitung) {
  ableitung_ = std::move(ableitung);
}

std::string browserSessionRegistry::gespeicherteRolleLocked(const std::string& id) const {
  auto it = roles_.find(id);
  return normalizeRole(it == roles_.end() ? std::string_view() : std::string_view(it->second));
}

AccessPolicy browserSessionRegistry::accessPolicyLocked() const {
  AccessPolicy p;
  p.editingMode = std::string(editingModeSauber(policy_.editingMode));
  if (password_) {
    p.passwordSet = true;
    p.passwordRole = password_->Role;
  }
  return p;
}

AccessPolicy browserSessionRegistry::accessPolicy() {
  base::MutexLock l(mu_);
  return accessPolicyLocked();
}

std::pair<AccessPolicy, std::optional<base::Error>> browserSessionRegistry::setEditingMode(
    std::string_view mode) {
  base::MutexLock l(mu_);
  // The new mode counts from here on, even when saving fails; the caller gets the policy in force
  // together with the error. Sessions need no update, because edit is worked out afresh in each
  // view.
  policy_.editingMode = std::string(editingModeSauber(mode));
  base::Result<void> gespeichert = saveAccessLocked();
  std::optional<base::Error> fehler;
  if (!gespeichert) fehler = gespeichert.error();
  return {accessPolicyLocked(), fehler};
}

// Tells touch() whether to send the cookie again. A cookie sent at 10:00 is due from 10:00 the
// next day, a zero CookieAm at once. CookieAm is stamped only when all tests pass, so a request
// turned down here does not use up the 24 hours.
bool browserSessionRegistry::cookieErneuernLocked(browserSessionRecord& rec, const http::Request& r,
                                                  base::Time now) {
  if (!rec.CookieAm.isZero() && now.sub(rec.CookieAm) < kCookieErneuern) return false;
  if (!cookieWortgleich(r, rec.ID)) return false;
  // A conditional request may be answered with 304 Not Modified, so the renewal waits for a plain
  // request.
  if (r.header.has("If-None-Match") || r.header.has("If-Modified-Since")) return false;
  rec.CookieAm = now;
  return true;
}

// Runs in three steps: gather what the request says without the lock, update the record under it,
// then add the cookie header after it. The header has to be added before the response starts, so
// call this ahead of writing a body.
BrowserSession browserSessionRegistry::touch(http::ResponseWriter& w, const http::Request& r,
                                             const BrowserPresence& presence) {
  base::Time jetzt = now();
  std::optional<std::string> id = browserSessionID(r);
  bool neu = false;
  if (!id) {
    base::Result<std::string> frisch = newBrowserSessionID();
    // Without randomness there is no id that cannot be guessed: the request gets a view of
    // its own that is kept nowhere, with the least rights.
    if (!frisch) {
      BrowserSession leer;
      leer.ip = requestIP(r);
      leer.role = "observe";
      leer.roleLabel = std::string(rollenLabel("observe"));
      leer.capabilities = capabilitiesFor("observe", false, kHostOnly);
      leer.views = json::List<std::string>::makeEmpty();
      return leer;
    }
    id = *frisch;
    neu = true;
  }
  // Work without shared state, before the lock.
  std::string ip = requestIP(r);
  std::string ua(base::trimSpace(kopfWert(r.header, "User-Agent")));
  auto [browser, device] = describeUserAgent(ua);
  bool lokal = lokalTest_(r);
  BrowserPresence p = normalizePresence(presence);
  bool cookie = neu;

  BrowserSession view;
  {
    base::MutexLock l(mu_);
    bereinigenWennFaelligLocked(jetzt);
    auto it = sessions_.find(*id);
    if (it == sessions_.end()) {
      // Room is made before the insert, so the new record cannot be picked as the one to drop.
      sitzungPlatzLocked();
      it = sessions_.try_emplace(*id).first;
      browserSessionRecord& neuer = it->second;
      neuer.ID = *id;
      neuer.ConnectedAt = jetzt;
      neuer.Role = lokal ? std::string("admin") : gespeicherteRolleLocked(*id);
      // gesehenLocked() below moves the id through this iterator, so it must be set before that
      // call.
      neuer.Platz = reihenfolge_.insert(reihenfolge_.end(), *id);
    }
    browserSessionRecord& rec = it->second;
    if (neu)
      rec.CookieAm = jetzt;
    else
      cookie = cookieErneuernLocked(rec, r, jetzt);
    rec.IP = ip;
    rec.Browser = browser;
    rec.Device = device;
    rec.UserAgent = ua;
    gesehenLocked(rec, jetzt);
    rec.Local = lokal;
    // Set on each request, not just at creation: a session that stops being local falls back from
    // "admin" to its stored role.
    rec.Role = lokal ? std::string("admin") : gespeicherteRolleLocked(*id);
    // blockedIDs_ outlives the record, so a blocked browser that was cleaned up and comes back
    // with the same id is blocked again.
    if (blockedIDs_.contains(*id) && !lokal) rec.Blocked = true;
    if (!rec.Blocked) rec.Disconnected = false;
    if (!p.tabId.empty()) {
      browserTabRecord& tab = rec.Tabs[p.tabId];
      tab.ID = p.tabId;
      tab.View = p.view;
      tab.Activity = p.activity;
      tab.Panel = p.panel;
      tab.PanelWin = p.panelWin;
      tab.LastSeen = jetzt;
      tab.Disconnected = false;
    }
    view = publicBrowserSession(rec, jetzt, accessPolicyLocked());
  }
  if (cookie) w.header().add("Set-Cookie", sessionCookieWert(*id));
  return view;
}

// Read-only counterpart to touch(): it creates no record, refreshes no sighting and sends no
// cookie, so asking does not keep a session alive.
std::optional<BrowserSession> browserSessionRegistry::sessionForRequest(const http::Request& r) {
  std::optional<std::string> id = browserSessionID(r);
  if (!id) return std::nullopt;
  base::Time jetzt = now();
  base::MutexLock l(mu_);
  auto it = sessions_.find(*id);
  if (it == sessions_.end()) return std::nullopt;
  return publicBrowserSession(it->second, jetzt, accessPolicyLocked());
}

void browserSessionRegistry::disconnect(const http::Request& r, std::string_view tabIdRoh) {
  std::optional<std::string> id = browserSessionID(r);
  if (!id) return;
  std::string tabId = cleanToken(tabIdRoh, 96);
  base::Time jetzt = now();
  base::MutexLock l(mu_);
  auto it = sessions_.find(*id);
  if (it == sessions_.end()) return;
  browserSessionRecord& rec = it->second;
  gesehenLocked(rec, jetzt);
  if (!tabId.empty()) {
    if (auto t = rec.Tabs.find(tabId); t != rec.Tabs.end()) {
      t->second.Disconnected = true;
      t->second.LastSeen = jetzt;
    }
    // The session counts as gone once no tab is live. With tabs A and B, closing A leaves the
    // session up while B was seen within 18 seconds. An empty tab list also gives true.
    rec.Disconnected = std::none_of(rec.Tabs.begin(), rec.Tabs.end(),
                                    [&](const auto& e) { return tabLebt(e.second, jetzt); });
    return;
  }
  rec.Disconnected = true;
  for (auto& [_, tab] : rec.Tabs) {
    tab.Disconnected = true;
    tab.LastSeen = jetzt;
  }
}

std::vector<BrowserSession> browserSessionRegistry::list() {
  base::Time jetzt = now();
  std::vector<BrowserSession> out;
  {
    base::MutexLock l(mu_);
    bereinigenWennFaelligLocked(jetzt);
    AccessPolicy policy = accessPolicyLocked();
    for (const auto& [_, rec] : sessions_) {
      BrowserSession v = publicBrowserSession(rec, jetzt, policy);
      // A browser last seen 40 seconds ago is past the 18-second limit but still listed; after 60
      // seconds it vanishes unless it is connected or blocked.
      if (v.connected || v.blocked || jetzt.sub(rec.LastSeen) <= kGelistet)
        out.push_back(std::move(v));
    }
  }
  // Sorted after the lock is released, since out holds copies. Sessions equal in all four keys
  // keep the id order of the map.
  std::stable_sort(out.begin(), out.end(), [](const BrowserSession& a, const BrowserSession& b) {
    if (a.connected != b.connected) return a.connected;
    if (a.blocked != b.blocked) return !a.blocked;
    if (a.local != b.local) return a.local;
    return a.lastSeen > b.lastSeen;
  });
  return out;
}

// Returns false for an empty, unknown or local id, so a session on this computer cannot be blocked
// here.
bool browserSessionRegistry::kick(std::string_view idRoh) {
  std::string id(base::trimSpace(idRoh));
  if (id.empty()) return false;
  base::Time jetzt = now();
  {
    base::MutexLock l(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second.Local) return false;
    browserSessionRecord& rec = it->second;
    rec.Blocked = true;
    rec.Disconnected = true;
    gesehenLocked(rec, jetzt);
    for (auto& [_, tab] : rec.Tabs) tab.Disconnected = true;
    blockedIDs_.insert(id);
    // The granted role goes with the block, so a remote browser let back in by allow() starts as
    // "observe".
    roles_.erase(id);
    rec.Role = "observe";
    // A failed save is only reported: the block already holds in memory, and the result stays
    // true.
    if (base::Result<void> g = saveAccessLocked(); !g)
      zugriffMelden(base::sprintf("ZUGRIFF: Browser-Sperre konnte nicht gespeichert werden: %v\n",
                                  g.error()));
  }
  // Called after mu_ is released, so a listener may call back into the registry without a deadlock
  // on it.
  sperreMelden(id);
  return true;
}

bool browserSessionRegistry::allow(std::string_view idRoh) {
  std::string id(base::trimSpace(idRoh));
  if (id.empty()) return false;
  base::Time jetzt = now();
  base::MutexLock l(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end() && !blockedIDs_.contains(id)) return false;
  if (it != sessions_.end()) {
    it->second.Blocked = false;
    it->second.Disconnected = true;
    gesehenLocked(it->second, jetzt);
  }
  blockedIDs_.erase(id);
  if (base::Result<void> g = saveAccessLocked(); !g)
    zugriffMelden(base::sprintf(
        "ZUGRIFF: Browser-Entsperrung konnte nicht gespeichert werden: %v\n", g.error()));
  return true;
}

// Only marks sessions and tabs, without a block: the next request from such a browser brings it
// back. LastSeen is refreshed, so they stay in list() for another 60 seconds.
void browserSessionRegistry::disconnectRemote() {
  base::Time jetzt = now();
  base::MutexLock l(mu_);
  for (auto& [_, rec] : sessions_) {
    if (rec.Local) continue;
    rec.Disconnected = true;
    gesehenLocked(rec, jetzt);
    for (auto& [__, tab] : rec.Tabs) {
      tab.Disconnected = true;
      tab.LastSeen = jetzt;
    }
  }
}

base::Result<BrowserSession> browserSessionRegistry::setRole(std::string_view idRoh,
                                                             std::string_view roleRoh) {
  std::string id(base::trimSpace(idRoh));
  std::string role = normalizeRole(roleRoh);
  if (id.empty()) return base::fail("Browser-Sitzung fehlt");
  base::Time jetzt = now();
  base::MutexLock l(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return base::fail("Browser-Sitzung nicht gefunden");
  if (it->second.Local) return base::fail("der lokale Host bleibt immer Verwalter");
  it->second.Role = role;
  // Kept by id apart from the record, so the role survives cleanup. It counts at once, even if the
  // save below fails and the caller gets an error.
  roles_[id] = role;
  if (base::Result<void> g = saveAccessLocked(); !g) return base::fail(g.error());
  return publicBrowserSession(it->second, jetzt, accessPolicyLocked());
}

void browserSessionRegistry::cleanupLocked(base::Time jetzt) {
  bereinigt_ = jetzt;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    browserSessionRecord& rec = it->second;
    std::erase_if(rec.Tabs,
                  [&](const auto& e) { return jetzt.sub(e.second.LastSeen) > kVergessen; });
    base::Duration grenze = rec.Blocked ? kVergessenGesperrt : kVergessen;
    // Taken before the erase, which invalidates the iterator.
    auto weiter = std::next(it);
    if (jetzt.sub(rec.LastSeen) > grenze) entfernenLocked(it);
    it = weiter;
  }
}

// touch() comes through here on each request and a pass walks all sessions, so passes are spaced a
// second apart: after one at 10.0 s, a call at 10.4 s does nothing and one at 11.0 s cleans.
void browserSessionRegistry::bereinigenWennFaelligLocked(base::Time jetzt) {
  // A clock stepped back counts as due, so a pass is never put off for long.
  if (bereinigt_.isZero() || jetzt.sub(bereinigt_) >= kBereinigungsTakt ||
      jetzt.before(bereinigt_))
    cleanupLocked(jetzt);
}

// If every session holds a granted role, nothing is removed and the map grows past kSitzungenMax.
void browserSessionRegistry::sitzungPlatzLocked() {
  if (sessions_.size() < kSitzungenMax) return;
  // Oldest sighting first. A session whose id holds a role from the administrator stays: the
  // role outlives the record, but its tabs and what the status window shows would not.
  for (const std::string& id : reihenfolge_) {
    if (gespeicherteRolleLocked(id) != "observe") continue;
    // This erases the list node that id refers to, so the loop must end here. The find cannot
    // miss, as both containers hold the same ids.
    entfernenLocked(sessions_.find(id));
    return;
  }
}

// LastSeen and the place in reihenfolge_ change together; setting LastSeen alone would make
// sitzungPlatzLocked() drop the wrong session. splice moves the node without copying it, so
// rec.Platz stays valid.
void browserSessionRegistry::gesehenLocked(browserSessionRecord& rec, base::Time jetzt) {
  rec.LastSeen = jetzt;
  reihenfolge_.splice(reihenfolge_.end(), reihenfolge_, rec.Platz);
}

void browserSessionRegistry::entfernenLocked(
    std::map<std::string, browserSessionRecord>::iterator it) {
  // List first: Platz lives in the record that the next line destroys.
  reihenfolge_.erase(it->second.Platz);
  sessions_.erase(it);
}

BrowserZahl browserSessionRegistry::zaehlen() {
  base::Time jetzt = now();
  BrowserZahl z;
  base::MutexLock l(mu_);
  for (const auto& [_, rec] : sessions_) {
    if (!sitzungVerbunden(rec, jetzt)) continue;
    ++z.verbunden;
    if (!rec.Local) ++z.fremde;
  }
  return z;
}

size_t browserSessionRegistry::anzahl() {
  base::MutexLock l(mu_);
  return sessions_.size();
}

// Finds for each open panel the live tab that was seen last, over sessions that are not blocked.
// Returns nullopt, not an empty map, when no panel is open.
std::optional<std::map<std::string, OffenesPanel>> browserSessionRegistry::offenePanels(
    std::string_view id, base::Time jetzt) {
  struct Treffer {
    OffenesPanel panel;
    base::Time gesehen;
  };
  std::map<std::string, Treffer> treffer;
  {
    base::MutexLock l(mu_);
    for (const auto& [sid, rec] : sessions_) {
      if (rec.Blocked) continue;
      for (const auto& [_, tab] : rec.Tabs) {
        if (tab.Panel.empty() || !tabLebt(tab, jetzt)) continue;
        auto it = treffer.find(tab.Panel);
        // For a panel open in two tabs the later sighting wins, say second 9 over second 5; on a
        // tie the first one found stays.
        if (it != treffer.end() && !tab.LastSeen.after(it->second.gesehen)) continue;
        std::string geraet(base::trimSpace(rec.Device + " " + rec.Browser));
        treffer[tab.Panel] = {{tab.PanelWin, geraet, !id.empty() && sid == id}, tab.LastSeen};
      }
    }
  }
  if (treffer.empty()) return std::nullopt;
  std::map<std::string, OffenesPanel> out;
  for (auto& [k, t] : treffer) out.emplace(k, std::move(t.panel));
  return out;
}

// Needs mu_ held while rec belongs to sessions_. Flags and tab figures are computed per call and
// not kept in the record, so a new mode or a closed tab shows in the next view.
BrowserSession browserSessionRegistry::publicBrowserSession(const browserSessionRecord& rec,
                                                            base::Time jetzt,
                                                            const AccessPolicy& policy) const {
  BrowserSession v;
  int live = 0;
  bool editor = false;
  std::set<std::string> views;
  const browserTabRecord* zuletzt = nullptr;
  for (const auto& [_, tab] : rec.Tabs) {
    if (!tabLebt(tab, jetzt)) continue;
    ++live;
    if (!tab.View.empty()) views.insert(tab.View);
    if (tab.View == "editor") editor = true;
    if (!zuletzt || tab.LastSeen.after(zuletzt->LastSeen)) zuletzt = &tab;
  }
  v.id = rec.ID;
  v.shortId = rec.ID.substr(0, 8);
  v.ip = rec.IP;
  v.browser = rec.Browser;
  v.device = rec.Device;
  v.userAgent = rec.UserAgent;
  v.label = rec.Device.empty() ? rec.Browser : rec.Browser + " · " + rec.Device;
  v.connectedAt = rec.ConnectedAt.utc();
  v.lastSeen = rec.LastSeen.utc();
  v.local = rec.Local;
  v.blocked = rec.Blocked;
  v.connected = sitzungVerbunden(rec, jetzt);
  v.role = rec.Local ? std::string("admin") : normalizeRole(rec.Role);
  v.roleLabel = std::string(rollenLabel(v.role));
  v.capabilities = capabilitiesFor(v.role, rec.Local, policy.editingMode);
  if (zuletzt) {
    v.activeView = zuletzt->View;
    v.activity = zuletzt->Activity;
  }
  v.views = json::List<std::string>::makeEmpty();
  for (const std::string& s : views) v.views.push_back(s);
  // An open editor tab is not enough: a network browser under "host_only" shows editing false.
  v.editing = editor && v.capabilities.edit;
  v.tabCount = live;
  return v;
}

uint64_t browserSessionRegistry::sperreBeobachten(
    std::function<void(const std::string& sessionId)> fn) {
  base::MutexLock l(hoererMu_);
  uint64_t n = ++hoererNummer_;
  hoerer_.emplace(n, std::move(fn));
  return n;
}

// A block being reported at this moment may still call the removed listener, because
// sperreMelden() works on a copy. What the listener refers to must outlive that call.
void browserSessionRegistry::sperreVergessen(uint64_t nummer) {
  base::MutexLock l(hoererMu_);
  hoerer_.erase(nummer);
}

// The copy lets listeners run without hoererMu_, so one may register or remove listeners from
// inside its own call.
void browserSessionRegistry::sperreMelden(const std::string& id) {
  std::vector<std::function<void(const std::string&)>> alle;
  {
    base::MutexLock l(hoererMu_);
    for (const auto& [_, fn] : hoerer_) alle.push_back(fn);
  }
  for (const auto& fn : alle) fn(id);
}

}  // namespace talvor::server
