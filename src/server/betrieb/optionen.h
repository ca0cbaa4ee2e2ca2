// The operating options: the layout-wide switches of how the running system behaves, kept in
// the project as the section "betrieb/v1" and changed one at a time through "/api/betrieb/".
//
// Every field's zero value is its default; an unreadable or missing section reads as all
// defaults. A POST reads, changes and stores the record under one hold of the central lock, so
// two POSTs to different options cannot undo each other; the project is saved right after.
#pragma once

#include <string>

#include "base/error.h"
#include "base/http/handler.h"
#include "base/json.h"
#include "server/server.h"

namespace talvor::server {

class Zustand;

inline constexpr std::string_view kBetriebSektion = "betrieb/v1";

struct betriebOptions {
  bool LightsOnConnect = false;
  bool HardwareOnStart = false;
  std::string RerouteMode;
  bool RerouteFullRebook = false;
  bool ReissleineWeicheOff = false;
  bool SimExakt = false;
  bool StaendeAus = false;
  std::string KurzschlussVerhalten;
  bool RcEichLearn = false;
  std::string ReglerStop;
  std::string HaltStandard;
  friend bool operator==(const betriebOptions&, const betriebOptions&) = default;
};
TALVOR_JSON_DECLARE(betriebOptions);

// Caller holds the central lock (checked at run time).
betriebOptions betriebOptionsLocked(Server& s);
betriebOptions readBetriebOptions(Server& s) TALVOR_EXCLUDES(s.mu);
// Stores the record and saves the project at once; the store's error.
base::Result<void> writeBetriebOptions(Server& s, const betriebOptions& o) TALVOR_EXCLUDES(s.mu);

// The nine option routes.
void registerBetriebRoutes(Server& s, http::ServeMux& mux);
// The options in the state answer, with their defaults filled in.
void betriebZustandErgaenzen(Server& s, Zustand& zustand);

}  // namespace talvor::server
