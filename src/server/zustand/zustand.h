// The state part of the server: the state answer "/api/state" with its ETag and the change
// push, the live answer "/api/live", the state request counters and the shutdown route.
//
// The state answer covers the open project in a slim copy and the run-time state of the areas
// around it. Those areas fill their members through `ergaenzer` (central lock held) and
// `vorab` (no lock held; asked before the central lock is taken); members nobody fills keep
// their defaults. The ETag covers only what matters for a refetch: the modification time,
// turnout positions, train placements, locomotive counters and simulated train positions are
// blanked before hashing.
//
// runStateHashPush (every 1 s) rebuilds the state, keeps the newest answer in a cache and, on a
// change, sends "projekt" on the stream and signals StateGeaendert(). A GET whose If-None-Match
// names a cached ETag less than 2 s old gets 304 without the state being built.
//
// Beside that ETag the cache keeps the last whole answer (bytes and ETag, built by the push or
// a request) with the central lock's change count read before it was built. A GET that the
// fast path does not answer is answered from it (304 or 200) while it is less than 2 s old and
// nothing was changed under the central lock since: the full answer is built once per change
// per change, not once per request. The snapshot therefore reads under a ReadOnlyLock, and so
// must `ergaenzer`. Each second the push asks only the `vorab` parts and the language (what
// changes outside the central lock); when they and the change count are as they were, it
// stamps the kept answer anew instead of building it.
//
// Locking: the cache and the counters have leaf locks of their own, never held with another;
// a snapshot holds the central lock only while it copies.
#pragma once

#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "base/time.h"
#include "project/file.h"
#include "server/server.h"
#include "server/zustand/sitzung.h"

namespace talvor::server {

inline constexpr base::Duration kStatePushTakt = std::chrono::seconds(1);
inline constexpr base::Duration kStateCacheFrist = std::chrono::seconds(2);
inline constexpr base::Duration kBeendenVerzug = std::chrono::milliseconds(450);
inline constexpr size_t kStateAbrufeMax = 256;

struct SimZustand {
  bool active = false;
  std::string path;
  std::string realPath;
  bool planGeteilt = false;
  json::Raw trains;  // train id to block; null without a simulated world
};
TALVOR_JSON_DECLARE(SimZustand);

struct StateResponse {
  std::string appVersion;
  std::string talvorVersion;
  std::string versionLabel;
  std::string httpAddr;
  std::string projectPath;
  std::string started;
  std::optional<project::File> project;
  json::Raw lastScan{"[]"};
  bool hardwareOnline = false;
  json::Raw interfaceStatuses{"{}"};
  json::Raw pravikBoards;  // left out when empty
  json::Raw sirdal;
  json::Raw networkAccess;
  json::Raw logs;  // always null
  std::string allHalt;
  std::string reglerStop;
  std::string haltStandard;
  bool rcGuardStop = true;
  bool lightsOnConnect = false;
  bool simExakt = false;
  bool hardwareOnStart = false;
  bool staendeAuto = true;
  std::string rerouteMode;
  std::string kurzschlussVerhalten;
  bool rerouteFullRebook = false;
  bool reissleineWeicheStop = true;
  SimZustand sim;
  std::string sprache;
  bool rcEichLearn = false;
  double autoMaxKmh = 0;
  json::Raw update;  // left out when there is none
};
TALVOR_JSON_DECLARE(StateResponse);

struct LiveResponse {
  std::string projekt;
  bool hardwareOnline = false;
  std::string allHalt;
  json::Raw feedback;
  json::Raw locoLive;
  json::Raw accessoryLive;
  json::Raw interfaceStatuses{"{}"};
  json::Raw dravoBuses{"{}"};
  json::Raw fahrwege;
  json::Raw signale;
  json::Raw fahrbegriff;
  json::Raw vorlauf;
  json::Raw seq;
  int64_t browserClients = 0;
  json::Raw busAufseher;
  json::Raw panels;
};
TALVOR_JSON_DECLARE(LiveResponse);

struct stateAbruf {
  std::string fenster;
  int64_t anzahl = 0;
  int64_t mitEtag = 0;
  int64_t voll = 0;
  int64_t nicht = 0;
  int64_t bytes = 0;
  base::Time erster;
  base::Time letzter;
};
TALVOR_JSON_DECLARE(stateAbruf);

// The slim copy for the state answer; the open project stays as it is.
project::File schlankFuerZustand(const project::File& p);
// An independent copy of the project with its picture table; in-memory members stay behind.
project::File cloneProject(const project::File& p);
// The ETag body: the state with the volatile members blanked; nothing when it cannot encode.
std::optional<std::string> stateHashRumpf(const StateResponse& st);
// The raw answer and its ETag; (nothing, "") when the state cannot be encoded.
std::pair<std::optional<std::string>, std::string> stateRohUndETag(const StateResponse& st);
// The window key of a state request.
std::string abrufFenster(const http::Request& r);

// One built state answer: its bytes (shared, never changed), its ETag, the central lock's
// change count read before the build began, and what it took from outside that lock (the
// `vorab` members and the language, as one text; "" when that could not be written).
struct StateAntwort {
  std::shared_ptr<const std::string> roh;
  std::string etag;
  uint64_t aenderungen = 0;
  std::string vorab;
  // A large body is also a sealed file (http::SealedBytes, kept open by `roh`), -1 otherwise.
  int datei = -1;
};

// The last ETag of the push and when it was written (only the push opens the 304 fast path);
// and the last state answer and when it was built (by the push or a request).
class stateHashCache {
 public:
  explicit stateHashCache(base::Clock& clock) : clock_(clock) {}
  std::string lesen() TALVOR_EXCLUDES(mu_);
  void schreiben(const std::string& etag) TALVOR_EXCLUDES(mu_);
  std::optional<std::string> unveraendertFuer(std::string_view header) TALVOR_EXCLUDES(mu_);

  void ablegen(StateAntwort antwort) TALVOR_EXCLUDES(mu_);
  // The kept answer when it is less than 2 s old and built at this change count, without its
  // `vorab` text (which only the push compares).
  std::optional<StateAntwort> gueltig(uint64_t aenderungen) TALVOR_EXCLUDES(mu_);
  // The kept answer, stamped anew, when it was built at this change count from the same
  // outside inputs: nothing it shows can have changed.
  std::optional<StateAntwort> auffrischen(uint64_t aenderungen, const std::string& vorab)
      TALVOR_EXCLUDES(mu_);

 private:
  base::Clock& clock_;
  base::Mutex mu_{"stateHash.mu", kRangStateHash, base::LockKind::alone};
  std::string etag_ TALVOR_GUARDED_BY(mu_);
  base::Time stand_ TALVOR_GUARDED_BY(mu_);
  StateAntwort antwort_ TALVOR_GUARDED_BY(mu_);
  base::Time gebaut_ TALVOR_GUARDED_BY(mu_);
};

class Zustand {
 public:
  explicit Zustand(Server& s);
  ~Zustand();
  Zustand(const Zustand&) = delete;
  Zustand& operator=(const Zustand&) = delete;

  // Starts the state-hash push.
  void start();
  void stop();

  StateResponse stateSnapshot() TALVOR_EXCLUDES(s_.mu);
  // The kept answer while it holds (without its `vorab` text), else a new one (kept for the
  // next request); no bytes when the state cannot be encoded.
  StateAntwort stateAntwort() TALVOR_EXCLUDES(s_.mu);
  base::Chan<base::Unit> StateGeaendert() const { return stateDirty_; }
  stateHashCache& stateHash() { return stateHash_; }
  // One push cycle (the task runs it every second).
  void stateHashPushRunde() TALVOR_EXCLUDES(s_.mu);

  void handleState(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  http::Handler stateAbrufZaehler(http::Handler inner);
  void handleStateAbrufe(http::ResponseWriter& w, http::Request& r);
  void handleLive(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void handleShutdown(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // Before the end: every locomotive driven through the stations to step 0 (how many the
  // stations confirmed standing, the sentence of a halt that did not arrive or was not
  // confirmed, the locomotives that may still be running). Empty: nothing is halted.
  struct beendenBericht {
    int64_t angehalten = 0;
    std::string satz;
    std::vector<std::string> womoeglichInFahrt;
  };
  std::function<beendenBericht()> haltVorDemBeenden;

  // What the areas around add to the answers.
  std::vector<std::function<void(StateResponse&)>> vorab;
  std::vector<std::function<void(StateResponse&)>> ergaenzer;     // central lock held, read only
  std::vector<std::function<void(LiveResponse&)>> liveErgaenzer;  // central lock held, read only
  // Members read under locks of their own, which come after the central lock is released.
  std::vector<std::function<void(LiveResponse&)>> liveErgaenzerOhneZentrale;

 private:
  void runStateHashPush(base::Context ctx);
  // The members the `vorab` parts fill, and their text with the language.
  std::pair<StateResponse, std::string> vorabLesen() TALVOR_EXCLUDES(s_.mu);
  // The snapshot around members the `vorab` parts already filled.
  StateResponse stateSnapshotAus(StateResponse st) TALVOR_EXCLUDES(s_.mu);
  StateAntwort neueStateAntwort(StateResponse vor, std::string vorabText, uint64_t aenderungen)
      TALVOR_EXCLUDES(s_.mu);

  Server& s_;
  stateHashCache stateHash_;
  const base::Chan<base::Unit> stateDirty_;

 public:
  // The session of a request (currentBrowserSession; tests install another).
  SitzungsQuelle sitzungen;

 private:
  base::Mutex abrufeMu_{"stateAbrufe.mu", kRangStateAbrufe, base::LockKind::alone};
  std::map<std::string, stateAbruf> abrufe_ TALVOR_GUARDED_BY(abrufeMu_);
  const base::Time seit_;

  base::TaskGroup tasks_;
};

}  // namespace talvor::server
