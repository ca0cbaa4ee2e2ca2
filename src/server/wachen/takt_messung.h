// Tick statistics of a 100 ms tick source (the follower engine, the dry-run world): per window
// of one minute the over-long ticks, the beats the ticker dropped, the gaps between beats and
// the standstills of 3 s or more, with the longest values.
//
// A collector (`taktSammler`) is touched only by the task that runs its tick, so it has no
// lock; it closes a window with the first tick after the window's length and hands the closed
// counters back. The results (`taktStand`) are shared with the diagnostics reader under their
// own mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"
#include "server/sperren.h"

namespace talvor::server {

struct taktZahlen {
  int64_t takte = 0;
  int64_t ueberzogen = 0;
  int64_t ausgefallen = 0;
  int64_t luecken = 0;
  int64_t stillstaende = 0;
  base::Duration laengster{0};
  base::Duration laengsterFahr{0};
  base::Duration laengsterAbstand{0};
  base::Duration postfach{0};
  base::Duration laengsterStillstand{0};

  bool auffaellig() const;
};

// A tick of at least this long, or a beat gap of at least this long, is a standstill.
inline constexpr base::Duration kStillstand = std::chrono::seconds(3);

// What one tick gave: 0 nothing, 1 the closed window was conspicuous, 2 back to normal.
struct taktUrteil {
  int urteil = 0;
  bool geschlossen = false;
  taktZahlen fenster;
};

struct taktSammler {
  base::Duration soll = std::chrono::milliseconds(100);
  base::Duration minute{0};  // 0 or less: 60 s
  base::Time ab{};
  taktZahlen lauf;
  bool gemeldet = false;
  base::Time postAb{};
  base::Time schlag{};
  std::vector<base::Time> stillEnden;

  // One tick: beat time, start of its processing, its duration and driving part.
  taktUrteil takt(base::Time beat, base::Time start, base::Duration dauer, base::Duration fahr);
  // The engine's top of every loop pass: the inbox message handled since `postAb` counts.
  void postfachZu(base::Time now);

 private:
  void schlagWerten(base::Time beat);
  void stillstandAbstand(base::Time vorher, base::Time beat);
};

// The closed windows of one source since the start.
class taktStand {
 public:
  void eintragen(const taktZahlen& z) TALVOR_EXCLUDES(mu_);
  // The figures under `prefix` (nothing before the first closed window); `fahr` adds the driving
  // and inbox values.
  void fakten(json::Value::Object& f, const std::string& prefix, bool fahr) const
      TALVOR_EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_{"taktStand.mu", kRangTaktStand};
  int64_t minuten_ TALVOR_GUARDED_BY(mu_) = 0;
  int64_t auffaellig_ TALVOR_GUARDED_BY(mu_) = 0;
  taktZahlen letzte_ TALVOR_GUARDED_BY(mu_);
  base::Duration laengster_ TALVOR_GUARDED_BY(mu_){0};
  int64_t takte_ TALVOR_GUARDED_BY(mu_) = 0;
  int64_t ueberzogen_ TALVOR_GUARDED_BY(mu_) = 0;
  int64_t ausgefallen_ TALVOR_GUARDED_BY(mu_) = 0;
  int64_t stillstaende_ TALVOR_GUARDED_BY(mu_) = 0;
};

// Durations in the lines and facts are whole milliseconds, rounded up.
int64_t msAufgerundet(base::Duration d);

// The log line of a closed window; empty when the verdict asks for none. `quelle` is
// "Automatik" or "Simulations"; the driving and inbox values only for the engine.
std::string taktZeile(const taktUrteil& u, base::Duration soll, bool engine);

}  // namespace talvor::server
