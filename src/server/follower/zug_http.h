// The operator's turn, home and direction change of a standing, placed train, and the
// direction-change plan that the departure arrow shares.
//
// The project is read and changed only under the central lock; inbox posts never wait, and
// the loco commands go out after the lock, one loco after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/http/handler.h"
#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "base/thread_annotations.h"
#include "project/vehicles.h"
#include "server/server.h"

namespace talvor::server {

inline constexpr size_t kZugKoerperHoechstens = 64 * 1024;

struct zugGefunden {
  size_t idx = 0;
  // The drive addresses above 0 of its locos, in the train's order.
  std::vector<int64_t> adressen;
  bool ok = false;
};
zugGefunden resolveTrainLocked(Server& s, const std::string& train);

// A copy that shares nothing with the stored placement.
project::TrainPlacement placementKopie(const project::TrainPlacement& p);

struct richtungLok {
  std::string id;
  std::string itf;
  std::string proto;
  int64_t addr = 0;
  bool rev = false;
  int64_t dir = 0;  // +1 forward, -1 reverse
};

struct richtungPlan {
  std::string name;
  std::vector<richtungLok> loks;
  std::string richtung;  // "forward" or "reverse"
  // "zug-unbekannt", "zug-faehrt", "nicht-aufgestellt", "keine-lok"; empty when it can go.
  std::string absage;
  int64_t faehrtAdresse = 0;
};
richtungPlan richtungWechselPlanen(Server& s, const std::string& train);
void richtungWechselLogbuch(Server& s, const std::string& name,
                            const std::vector<richtungLok>& loks, const std::string& richtung);

void handleTrainTurn(Server& s, http::ResponseWriter& w, http::Request& r);
void handleTrainHome(Server& s, http::ResponseWriter& w, http::Request& r);
void handleTrainRichtung(Server& s, http::ResponseWriter& w, http::Request& r);

}  // namespace talvor::server
