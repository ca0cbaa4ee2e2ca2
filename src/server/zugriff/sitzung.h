// The registry of browser sessions: one session per browser (the cookie
// "dravo_sirdal_session"), its tabs, role, locality and block; the access policy and the
// access password with its lock-outs; what outlives a restart is kept in "access.json".
//
// Sessions and tabs live in memory; roles per session id, blocked ids, the editing mode and
// the password are saved whole after every change (the file is written under the registry
// lock). Lock-outs and the rejection log's memory are never saved.
//
// Locking: the registry's own lock guards everything and is taken by each operation itself
// (the `...Locked` methods expect it held). It is a lock of kind "alone": the central lock is
// never held while calling in, and the registry takes no other lock while holding it. The key
// derivation of an unlock runs outside the lock. Listeners of blocks are called after the lock
// is released.
//
// Any client can make sessions (each request without a cookie makes one), so the registry
// holds at most kSitzungenMax of them: the least recently seen one is dropped first, never one
// whose id holds a stored role beyond the default (its rights came from the administrator).
// The clean-up pass over all sessions runs at most once per second, so a request costs the
// same however many sessions there are.
//
// Time comes from the Clock given at construction (SimClock in tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "server/zugriff/abweisung.h"
#include "server/zugriff/klient.h"
#include "server/zugriff/rollen.h"

namespace talvor::server {

inline constexpr int kRangSitzungen = 500;
inline constexpr size_t kSitzungenMax = 1024;

// The public view of one session.
struct BrowserSession {
  std::string id;
  std::string shortId{};
  std::string ip{};
  std::string browser{};
  std::string device{};
  std::string userAgent{};
  std::string label{};
  base::Time connectedAt{};
  base::Time lastSeen{};
  bool local = false;
  bool blocked = false;
  bool connected = false;
  std::string role{};
  std::string roleLabel{};
  AccessCapabilities capabilities{};
  std::string activeView{};
  std::string activity{};
  json::List<std::string> views{};
  bool editing = false;
  int tabCount = 0;
};
TALVOR_JSON_DECLARE(BrowserSession);

// One open panel of a live tab.
struct OffenesPanel {
  std::string win;
  std::string geraet;
  bool eigen = false;
};
TALVOR_JSON_DECLARE(OffenesPanel);

struct browserTabRecord {
  std::string ID;
  std::string View;
  std::string Activity;
  std::string Panel;
  std::string PanelWin;
  base::Time LastSeen;
  bool Disconnected = false;
};

struct browserSessionRecord {
  std::string ID;
  std::string IP;
  std::string Browser;
  std::string Device;
  std::string UserAgent;
  base::Time ConnectedAt;
  base::Time LastSeen;
  bool Local = false;
  bool Blocked = false;
  bool Disconnected = false;
  std::string Role;
  std::map<std::string, browserTabRecord> Tabs;
  base::Time CookieAm;
  // Its place in the registry's order of last sighting (oldest first).
  std::list<std::string>::iterator Platz;
};

// How many sessions count as connected and not blocked (`fremde`: of those, not local).
struct BrowserZahl {
  int verbunden = 0;
  int fremde = 0;
};

struct accessPassword {
  std::string Hash;  // 32 bytes
  std::string Salt;  // 16 bytes
  uint64_t N = 0;
  uint32_t R = 0;
  uint32_t P = 0;
  std::string Role;
};

struct unlockSperre {
  int Fails = 0;
  base::Time Bis;
  base::Time LetzterVersuch;
};

// scrypt(password, salt, N, r, p) with a 32-byte key.
using SchluesselAbleitung = std::function<base::Result<std::string>(
    std::string_view password, std::string_view salt, uint64_t n, uint32_t r, uint32_t p)>;
base::Result<std::string> scryptSchluessel(std::string_view password, std::string_view salt,
                                           uint64_t n, uint32_t r, uint32_t p);

// "access.json" in the program's configuration folder; "" when that folder is unknown.
std::string defaultAccessPath(std::string_view konfigOrdner);
// A "ZUGRIFF: " line for the operator on standard output (problems with the access file).
void zugriffMelden(const std::string& zeile);
// Writes `bytes` to `tmp` (owner only), flushes them to disk, renames it onto `ziel` and
// flushes the folder; the first failing step's error, the target keeping its old content.
base::Result<void> accessDateiSchreiben(const std::string& ziel, const std::string& tmp,
                                        std::string_view bytes);

class browserSessionRegistry {
 public:
  // newBrowserSessionRegistry: reads the access file at `path` (trimmed; "" = no file).
  browserSessionRegistry(std::string_view path, base::Clock& clock);
  browserSessionRegistry(const browserSessionRegistry&) = delete;
  browserSessionRegistry& operator=(const browserSessionRegistry&) = delete;

  // Finds or makes the caller's session, may set the cookie, records the tab's presence.
  BrowserSession touch(http::ResponseWriter& w, const http::Request& r,
                       const BrowserPresence& presence = {}) TALVOR_EXCLUDES(mu_);
  std::optional<BrowserSession> sessionForRequest(const http::Request& r) TALVOR_EXCLUDES(mu_);
  void disconnect(const http::Request& r, std::string_view tabId) TALVOR_EXCLUDES(mu_);
  std::vector<BrowserSession> list() TALVOR_EXCLUDES(mu_);
  // Counts as list() would show them, without building a view.
  BrowserZahl zaehlen() TALVOR_EXCLUDES(mu_);
  size_t anzahl() TALVOR_EXCLUDES(mu_);
  bool kick(std::string_view id) TALVOR_EXCLUDES(mu_);
  bool allow(std::string_view id) TALVOR_EXCLUDES(mu_);
  void disconnectRemote() TALVOR_EXCLUDES(mu_);
  base::Result<BrowserSession> setRole(std::string_view id, std::string_view role)
      TALVOR_EXCLUDES(mu_);
  std::optional<std::map<std::string, OffenesPanel>> offenePanels(std::string_view id,
                                                                  base::Time now)
      TALVOR_EXCLUDES(mu_);

  AccessPolicy accessPolicy() TALVOR_EXCLUDES(mu_);
  // The policy also on failure (the new mode stays in force in memory).
  std::pair<AccessPolicy, std::optional<base::Error>> setEditingMode(std::string_view mode)
      TALVOR_EXCLUDES(mu_);

  base::Result<void> setAccessPassword(std::string_view password, std::string_view role)
      TALVOR_EXCLUDES(mu_);
  base::Result<BrowserSession> unlockWithPassword(std::string_view sessionId,
                                                  std::string_view clientKey,
                                                  std::string_view password) TALVOR_EXCLUDES(mu_);

  // The rejection log's brake and collector (the lines are written by the caller).
  abweisungVerdikt abweisungUrteil(std::string_view klasse, std::string_view reason,
                                   std::string_view sender) TALVOR_EXCLUDES(mu_);
  // Due summaries, and whether collections are still pending.
  std::pair<std::vector<abweisungSammelZeile>, bool> abweisungSammelAbholen() TALVOR_EXCLUDES(mu_);

  // Called with the session id after a session was blocked, after the registry lock is
  // released, so that its open event streams can end. Returns a number for sperreVergessen.
  uint64_t sperreBeobachten(std::function<void(const std::string& sessionId)> fn);
  void sperreVergessen(uint64_t nummer);

  // Tests: whether a request's browser counts as this computer (default lokalerBrowser), and
  // the key derivation (default scrypt).
  void setLokalTest(std::function<bool(const http::Request&)> test);
  void setSchluesselAbleitung(SchluesselAbleitung ableitung);

  base::Time now();
  const std::string& accessPath() const { return accessPath_; }

 private:
  void loadAccess();
  base::Result<void> saveAccessLocked() TALVOR_REQUIRES(mu_);
  void cleanupLocked(base::Time now) TALVOR_REQUIRES(mu_);
  // cleanupLocked when the last pass is a second old or more.
  void bereinigenWennFaelligLocked(base::Time now) TALVOR_REQUIRES(mu_);
  // Makes room for one more session (drops the least recently seen one without a role).
  void sitzungPlatzLocked() TALVOR_REQUIRES(mu_);
  void gesehenLocked(browserSessionRecord& rec, base::Time now) TALVOR_REQUIRES(mu_);
  void entfernenLocked(std::map<std::string, browserSessionRecord>::iterator it)
      TALVOR_REQUIRES(mu_);
  bool cookieErneuernLocked(browserSessionRecord& rec, const http::Request& r, base::Time now)
      TALVOR_REQUIRES(mu_);
  void fehlversuchLocked(const std::string& clientKey, base::Time now) TALVOR_REQUIRES(mu_);
  AccessPolicy accessPolicyLocked() const TALVOR_REQUIRES(mu_);
  std::string gespeicherteRolleLocked(const std::string& id) const TALVOR_REQUIRES(mu_);
  BrowserSession publicBrowserSession(const browserSessionRecord& rec, base::Time now,
                                      const AccessPolicy& policy) const;
  void sperreMelden(const std::string& id);

  base::Mutex mu_{"browserSessions", kRangSitzungen, base::LockKind::alone};
  std::map<std::string, browserSessionRecord> sessions_ TALVOR_GUARDED_BY(mu_);
  // Session ids by last sighting, oldest first.
  std::list<std::string> reihenfolge_ TALVOR_GUARDED_BY(mu_);
  base::Time bereinigt_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, std::string> roles_ TALVOR_GUARDED_BY(mu_);
  const std::string accessPath_;
  AccessPolicy policy_ TALVOR_GUARDED_BY(mu_);
  std::optional<accessPassword> password_ TALVOR_GUARDED_BY(mu_);
  std::set<std::string> blockedIDs_ TALVOR_GUARDED_BY(mu_);
  std::map<std::string, unlockSperre> unlockSperren_ TALVOR_GUARDED_BY(mu_);
  int gesamtFails_ TALVOR_GUARDED_BY(mu_) = 0;
  base::Time gesamtSperreBis_ TALVOR_GUARDED_BY(mu_);
  uint64_t pwGen_ TALVOR_GUARDED_BY(mu_) = 0;
  abweisungMerk abweisungen_ TALVOR_GUARDED_BY(mu_);

  base::Clock& clock_;
  // Set before the registry is shared (tests), read without the lock afterwards.
  std::function<bool(const http::Request&)> lokalTest_;
  SchluesselAbleitung ableitung_;

  // The listeners have their own leaf lock: they are copied under it and called without it.
  base::Mutex hoererMu_{"browserSessions.hoerer", kRangSitzungen + 1, base::LockKind::alone};
  std::map<uint64_t, std::function<void(const std::string&)>> hoerer_ TALVOR_GUARDED_BY(hoererMu_);
  uint64_t hoererNummer_ TALVOR_GUARDED_BY(hoererMu_) = 0;
};

}  // namespace talvor::server
