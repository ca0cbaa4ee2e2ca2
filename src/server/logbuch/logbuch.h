// The operator's logbook: short German entries about noteworthy events, kept in the open
// project (field `Logbuch`, saved with it), at most 500, oldest first.
//
// The server's areas append through logbuchAppendServer (takes the central lock) or
// logbuchAnhaengenLocked (caller holds it). Appends never fail; a flood of equal entries
// (logbuchFlut: a fourth equal kind, name and message within 10 s) is dropped silently. Every
// stored change raises `logbuchSeq` (in memory only, 0 at start), asks for the delayed project
// save and announces the new counter on the event stream as "logbuch". Browsers read, add to
// and replace the logbook through "/api/logbuch".
//
// Locking: the logbook and the counter are guarded by the central lock. The save request and
// the announcement take the save scheduler's and the stream multiplexer's locks while the
// central lock is held; neither takes the central lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/json.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "project/file.h"
#include "satz/satz.h"
#include "server/server.h"

namespace talvor::server {

inline constexpr size_t kLogbuchHoechstens = 500;
// Browser entries are refused beyond this encoded size: 500 of them must stay a few MiB.
inline constexpr size_t kLogbuchEintragHoechstens = 16 * 1024;
inline constexpr size_t kLogbuchKoerperHoechstens = 1u << 20;

// Whether an entry of kind, name and message at `jetzt` is a flood: at least three equal
// entries among the newest 30 that are at most 10 s old (walking back from the newest, the
// first older one ends the walk).
bool logbuchFlut(const std::vector<json::Value>& eintraege, std::string_view kind,
                 std::string_view name, std::string_view msg, base::Time jetzt);

class Logbuch {
 public:
  explicit Logbuch(Server& s);

  void logbuchAppendServer(std::string_view kind, std::string_view name, std::string_view msg,
                           int sev) TALVOR_EXCLUDES(s_.mu);
  void logbuchAppendServerMehr(std::string_view kind, std::string_view name,
                               std::string_view msg, int sev,
                               const std::vector<satz::Satz>& mehr) TALVOR_EXCLUDES(s_.mu);
  // Caller holds the central lock (checked at run time: the other parts name it through their
  // own server reference, which the lock analysis cannot equate with this one's).
  void logbuchAnhaengenLocked(std::string_view kind, std::string_view name, std::string_view msg,
                              int sev, const std::vector<satz::Satz>& mehr);
  // Entries of one kind and severity, each (name, message), built ahead of the central lock
  // for logbuchAnhaengenVieleLocked: a pass may bring thousands. `zeilen` must outlive it.
  struct Vorrat {
    std::string kind;
    const std::vector<std::pair<std::string, std::string>>* zeilen = nullptr;
    int64_t ms = 0;
    std::vector<json::Value> eintraege{};
    std::vector<size_t> hashes{};
    // What the append took out of the list or left: freed with the Vorrat, after the lock.
    std::vector<json::Value> abfall{};
  };
  Vorrat logbuchVorrat(std::string_view kind,
                       const std::vector<std::pair<std::string, std::string>>& zeilen, int sev);
  // Appends the Vorrat's entries as that many calls of logbuchAnhaengenLocked would (the flood
  // test per entry, the list cut to its bound), with the delayed save and the stream's notice
  // once for all. Central lock held (checked at run time).
  void logbuchAnhaengenVieleLocked(Vorrat& v);
  // The same, built under the lock.
  void logbuchAnhaengenVieleLocked(std::string_view kind,
                                   const std::vector<std::pair<std::string, std::string>>& zeilen,
                                   int sev);
  void broadcastLogbuchSeq(uint64_t seq);

  // Moves the project's migration notes into the logbook (kind "system", severity 1), in their
  // order; the project's list is emptied first.
  void wanderNotizenInsLogbuch() TALVOR_EXCLUDES(s_.mu);

  void registerRoutes(http::ServeMux& mux);
  void handleLogbuch(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);

  uint64_t logbuchSeq TALVOR_GUARDED_BY(s_.mu) = 0;

 private:
  void lesen(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  void schreiben(http::ResponseWriter& w, http::Request& r) TALVOR_EXCLUDES(s_.mu);
  // Asks for the delayed project save; with or without the central lock.
  void sichern();

  Server& s_;
};

}  // namespace talvor::server
