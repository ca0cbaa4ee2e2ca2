// The trip recorder: one line for every change of speed step the drive decisions send, with the
// trace of why, kept in memory for the operator (the newest 4000 lines, numbered for the life of
// the process). Its mutex is a leaf, taken under the central lock by the follower tick.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "base/http/request.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "follower/lauf.h"
#include "server/follower/takt.h"

namespace talvor::http {
class ResponseWriter;
}

namespace talvor::server {

struct FahrtEintrag {
  int64_t Nr = 0;
  int64_t UnixMs = 0;
  std::string Zeit;
  std::string Zug;
  std::string Name;
  std::string Block;
  double PosCm = 0;
  double ModellCm = 0;
  int64_t StufeAlt = 0;
  int64_t StufeNeu = 0;
  tempoSpur Spur;
};

// One decimal place.
double rund1(double x);

class fahrtenschreiber {
 public:
  static constexpr size_t kPlatz = 4000;

  fahrtenschreiber();
  void schreibe(FahrtEintrag e) TALVOR_EXCLUDES(mu_);
  // The lines after number `nach` of the train named by ID or name `zug` (all when empty).
  std::vector<FahrtEintrag> lies(const std::string& zug, int64_t nach) const TALVOR_EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  std::deque<FahrtEintrag> ring_ TALVOR_GUARDED_BY(mu_);
  int64_t nr_ TALVOR_GUARDED_BY(mu_) = 0;
};

// The line for a queued command; nothing when the step did not change.
void fahrtSchreiben(fahrtenschreiber& f, const std::string& zug, const std::string& name,
                    const follower::followerTrainState* st, int64_t stufeAlt, const goEntscheid& d,
                    base::Time now);

// GET /api/follower/fahrtenschreiber?nach=&zug=
void handleFahrtenschreiber(const fahrtenschreiber& f, http::ResponseWriter& w, http::Request& r);

// The JSON text of the lines as the endpoint answers them.
std::string fahrtenJSON(const std::vector<FahrtEintrag>& eintraege);

}  // namespace talvor::server
