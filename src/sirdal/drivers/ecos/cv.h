// Reading and writing decoder CVs through the station itself: on its programming track
// (object 5) and on the main track (object 7). The station reports the outcome in the reply to
// the order or, usually, later in an event of that object; the answer hub hands such an answer
// to the call waiting for that host, object and CV. One CV call per host at a time: a call that
// took no answer keeps the host's turn 2.5 s longer, so that a late answer lands with the call
// that gave up instead of being taken for the next one's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/chan.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "sirdal/drivers/ecos/protokoll.h"

namespace talvor::sirdal::drivers::ecos {

inline constexpr int64_t kObjProgGleis = 5;
inline constexpr int64_t kObjHauptGleis = 7;
inline constexpr base::Duration kCvLeseFristProg = std::chrono::seconds(9);
inline constexpr base::Duration kCvLeseFristHaupt = std::chrono::seconds(4);
inline constexpr base::Duration kCvSchreibFrist = std::chrono::milliseconds(1500);
inline constexpr base::Duration kCvNachlauf = std::chrono::milliseconds(2500);
inline constexpr int kRangCvHub = 675;

struct cvSchluessel {
  std::string host{};
  int64_t objektID = 0;
  int64_t cv = 0;
  auto operator<=>(const cvSchluessel&) const = default;
};

struct cvAntwort {
  int64_t wert = 0;
  std::string status{};
};

class cvHub {
 public:
  struct Wache {
    base::Chan<cvAntwort> antworten;
    std::function<void()> abbrechen;
  };
  Wache watch(const cvSchluessel& k) TALVOR_EXCLUDES(mu_);
  // Offers the answer to every waiter of the key without waiting; a waiter that holds one
  // already drops it.
  void deliver(const cvSchluessel& k, cvAntwort a) TALVOR_EXCLUDES(mu_);

 private:
  base::Mutex mu_{"ecos.cv.hub", kRangCvHub};
  std::map<cvSchluessel, std::map<uint64_t, base::Chan<cvAntwort>>> waiters_ TALVOR_GUARDED_BY(mu_);
  uint64_t naechste_ TALVOR_GUARDED_BY(mu_) = 0;
};

struct cvZeile {
  int64_t cv = 0;
  int64_t wert = 0;
  std::string status{};
};
// The first "cv" option of a line: "cv,value,status"; none when it does not read.
std::optional<cvZeile> cvZeileLesen(const Zeile& z);
// The place word of the messages.
std::string_view cvOrt(int64_t objektID);
base::Result<int64_t> cvWert(int64_t cv, int64_t wert, std::string_view status);
base::Result<void> cvSchreibStatus(int64_t cv, std::string_view status);
base::Result<void> cvDccPruefen(std::string_view protokoll);
base::Result<void> cvWertPruefen(int64_t cv, std::optional<int64_t> wert);

}  // namespace talvor::sirdal::drivers::ecos
