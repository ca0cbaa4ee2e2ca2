// The picture library of the portal and the local picture store: search, filter lists (cached
// 10 minutes), previews, taking a picture into the store "lokbilder" of the configuration
// folder, and serving stored pictures under "/api/lokbild?id=<n>", fetching a picture again
// that a project vehicle names but the store lacks (one fetch per id at a time; after a
// failure the id pauses for 10 minutes, logged once per run of failures).
//
// Locking: the filter cache is held through its portal calls by a token that a waiting request
// gives up when its own context ends. The re-fetch lock guards only its three maps and is never
// held during a network call; the central lock is never taken under it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http/handler.h"
#include "base/json.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "server/server.h"
#include "server/sperren.h"

namespace talvor::server {

struct lokbildAbgelegt {
  int64_t ID = 0;
  std::string Name;
  std::string Owner;
  std::string URL;
};

// An error of the store with its own HTTP answer.
struct lokbildFehler {
  int status = 500;
  std::string code;
  std::string text;
};

inline constexpr std::string_view kLokbildAdresse = "/api/lokbild?id=";

// The store folder, "" without a configuration folder.
std::string lokbildVerzeichnis(const std::string& konfigOrdner);
// The stored file of an id (".jpg" before ".png", never a folder); "" when none.
std::string lokbildDatei(const std::string& konfigOrdner, int64_t id);

class Lokbilder {
 public:
  explicit Lokbilder(Server& s);
  Lokbilder(const Lokbilder&) = delete;
  Lokbilder& operator=(const Lokbilder&) = delete;

  void registerLokbildRoutes(http::ServeMux& mux);

  // Fetches one picture and stores it; an error carries a lokbildFehler or a portal error.
  base::Result<lokbildAbgelegt> lokbildAblegen(const base::Context& ctx, int64_t id) TALVOR_EXCLUDES(s_.mu);
  bool lokbildImProjekt(int64_t id) TALVOR_EXCLUDES(s_.mu);
  std::string lokbildDateiOderNachholen(const base::Context& ctx, int64_t id) TALVOR_EXCLUDES(s_.mu, nachMu_);
  // Whether the store holds the picture (the project model's presence question).
  bool vorhanden(int64_t id) const;

  void handleLokbilder(http::ResponseWriter& w, http::Request& r);
  void handleLokbilderFilter(http::ResponseWriter& w, http::Request& r);
  void handleLokbildVorschau(http::ResponseWriter& w, http::Request& r);
  void handleLokbildHolen(http::ResponseWriter& w, http::Request& r);
  void handleLokbildAusliefern(http::ResponseWriter& w, http::Request& r);

 private:
  std::string token();
  Server& s_;
  // The filter cache: holding it means having sent into `stammToken_`.
  base::Chan<base::Unit> stammToken_ = base::Chan<base::Unit>::make(1);
  base::Mutex stammMu_{"lokbildStamm", kRangLokbildStamm};
  base::Time stammBis_ TALVOR_GUARDED_BY(stammMu_);
  std::optional<std::string> stammDaten_ TALVOR_GUARDED_BY(stammMu_);
  // The re-fetching.
  base::Mutex nachMu_{"lokbildNach", kRangLokbildNach};
  std::map<int64_t, base::Chan<base::Unit>> laeuft_ TALVOR_GUARDED_BY(nachMu_);
  std::map<int64_t, base::Time> pauseBis_ TALVOR_GUARDED_BY(nachMu_);
  std::map<int64_t, bool> gemeldet_ TALVOR_GUARDED_BY(nachMu_);
};

// The error of the store inside `e`, or null.
const lokbildFehler* alsLokbildFehler(const base::Error& e);

}  // namespace talvor::server
