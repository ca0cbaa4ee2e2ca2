// The queue model of a node switching controller. The device runs node commands in a limited
// number of parallel places and never reports its queue, so every command the program sends or
// the watch sees is entered here, and a pessimistic simulation tells for each one the latest
// moment it can begin and from when its node lies.
//
// Pure: every operation takes `now`; the model has no lock of its own (its owner guards it).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/time.h"
#include "sirdal/driver/records.h"

namespace talvor::stellmodell {

using base::Duration;
using base::Time;

// The cautious stand-in when the device's settings cannot be read.
inline constexpr int64_t kRueckfallPlaetze = 1;
inline constexpr Duration kRueckfallDauer = std::chrono::seconds(3);
// A node lies this long after its command's run ends.
inline constexpr Duration kLiegtZugabe = std::chrono::milliseconds(100);
// A read is fresh for this long; a failed send holds the horizon back at most this long.
inline constexpr Duration kFrisch = std::chrono::seconds(5);
// Above this many queued commands the computation makes one pass and fewer candidates.
inline constexpr size_t kVieleBefehle = 40;

struct pvBefehl {
  int64_t seq = 0;
  int64_t addr = 0;
  int64_t aspekt = 0;
  int64_t kosten = 1;
  Duration dauer{};
  Time an;     // latest arrival at the device
  Time frueh;  // earliest arrival; never after `an`
  bool fertig = false;
};

struct pvSpaet {
  Time ab;
  Time start;
  Time liegt;
};

// One send in flight, or failed recently (`gescheitert` set).
struct pvUnterwegs {
  Time ab;
  Time gescheitert;
};

struct pvZiel {
  int64_t addr = 0;
  int64_t aspekt = 0;
};

// An earlier failed send to the same node that may have reached the device.
struct pvFrueherer {
  int64_t aspekt = 0;
  Time ab;
};

// Places a command of the node occupies (0: it is not queued) and its run time.
int64_t pvPlaetze(const sirdal::driver::PravikNode& k);
Duration pvDauer(const sirdal::driver::PravikNode& k);
// The delay in milliseconds of a delay code (the device's byte).
int64_t pvVerzoegerungMs(int64_t code);

Time pvFrueheste(const pvBefehl& b);

std::map<int64_t, Time> pvErwarteteStarts(const std::vector<pvBefehl>& bef, int64_t max);
// `durchlaeufe`, when given, receives the number of passes made.
std::vector<pvSpaet> pvRechnen(const std::vector<pvBefehl>& bef, int64_t max,
                               int* durchlaeufe = nullptr);
std::pair<Time, Time> pvSpaetesterBeginn(const std::vector<pvBefehl>& bef,
                                         const std::vector<pvSpaet>& zeiten,
                                         const std::vector<bool>& fertig, size_t j, int64_t max,
                                         bool mehrAls40);
bool pvBraucht(const std::vector<pvBefehl>& bef, const std::vector<pvSpaet>& zeiten, size_t a,
               size_t l);

struct pvModell {
  int64_t max = 0;
  std::map<int64_t, sirdal::driver::PravikNode> knoten;
  std::map<int64_t, int64_t> ziel;
  std::vector<pvBefehl> bef;
  int64_t seq = 0;
  std::vector<pvSpaet> rechnung;
  Time gelesen;
  std::vector<std::shared_ptr<pvUnterwegs>> unterwegs;
  bool veraltet = false;
  bool zieleNeu = false;
  bool rueckfall = false;

  // The places and run time of a command to `addr` in this model.
  std::pair<int64_t, Duration> kostenFuer(int64_t addr) const;

  int64_t eintragen(int64_t addr, int64_t aspekt, Time frueh, Time an);
  std::vector<int64_t> wacheRunde(Time now, const std::vector<pvZiel>& aenderungen);
  int64_t quittiert(int64_t addr, int64_t aspekt, Time ab, Time now,
                    const std::shared_ptr<pvUnterwegs>& u,
                    const std::optional<pvFrueherer>& frueher);
  Time eigenFrueh(Time t, Time now) const;
  Time horizont(Time now);
  bool sicherFertig(Time now, const pvSpaet& z);
  const std::vector<pvSpaet>& gerechnet();
  const std::vector<pvSpaet>& ausscheiden(Time now);
  Time liegtAb(int64_t seq, Time now);
  Time beginntAb(int64_t seq, Time liegt) const;

 private:
  bool frisch(Time now) const;
};

}  // namespace talvor::stellmodell
