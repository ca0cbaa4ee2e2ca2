// The caller's side of a station's held connection: the handle through which requests reach
// the stream's owner, the request and answer records, the STOP classification and marks, and
// the errors of the request path.
//
// Normal requests of one station are serialised by the handle's `mu`, urgent ones by
// `stopReihe`; both are channel locks, so a waiting task counts as waiting for the simulated
// clock. At most one of each kind is handed to the owner at a time; an urgent request may
// overtake a normal one in flight. The reply channel holds one answer so that the owner never
// waits for a caller that has gone; only the caller closes `abandon`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"

namespace talvor::sirdal::drivers::ostrel {

inline constexpr int kRangStops = 622;

inline constexpr base::ErrorKind kGehaltenBeendet{"gehaltene Verbindung beendet"};
inline constexpr base::ErrorKind kDringendVorrang{
    "unterbrochen: ein dringender Befehl (STOP) ging vor"};
inline constexpr base::ErrorKind kEinschaltenZurueck{
    "Einschalten zurückgenommen: währenddessen kam ein STOP — bitte neu einschalten"};
inline constexpr base::ErrorKind kKeineAntwort{"keine Antwort"};
inline constexpr base::ErrorKind kFristAufgegeben{"Anfrage nach der Frist aufgegeben"};

const base::Error& errGehaltenBeendet();
const base::Error& errDringendVorrang();
const base::Error& errEinschaltenZurueck();
const base::Error& errKeineAntwort();
// "keine Antwort — Anfrage nach der Frist aufgegeben", wrapping errKeineAntwort.
const base::Error& errFristAufgegeben();

// The owner's answer. A NACK carries its payload in `nack` only.
struct heldResp {
  std::vector<uint8_t> payload{};
  std::optional<base::Error> err{};
  base::Time gesendet{};
  base::Time gesendetZuletzt{};
  int sendungen = 0;
  bool busy = false;
  std::vector<uint8_t> nack{};
};

struct heldReq {
  uint8_t cmd = 0;
  std::vector<uint8_t> payload{};
  base::Duration timeout{};
  base::Chan<heldResp> reply{};      // capacity 1
  base::Chan<base::Unit> abandon{};  // closed by the caller when it gives up
};

// A lock made of a channel of capacity 1: waiting for it is a channel wait.
class chanLock {
 public:
  // False when the context ended first.
  bool lock(const base::Context& ctx);
  void unlock();

 private:
  base::Chan<base::Unit> c_ = base::Chan<base::Unit>::make(1);
};

struct heldHandle {
  explicit heldHandle(base::Clock& uhr) : uhr(uhr) {}

  base::Clock& uhr;
  chanLock mu;
  base::Chan<heldReq> reqs = base::Chan<heldReq>::make(0);
  base::Chan<heldReq> dringend = base::Chan<heldReq>::make(0);
  std::atomic<uint64_t> vorrang{0};
  std::atomic<int32_t> vorrangOffen{0};
  chanLock stopReihe;

  // A normal request: refused without sending when `stopKam` says a STOP of its range came
  // meanwhile; handed over once more after urgent traffic made the owner refuse it.
  heldResp doAntwort(const base::Context& ctx, uint8_t cmd, const std::vector<uint8_t>& payload,
                     base::Duration timeout, const std::function<bool()>& stopKam);
  heldResp doDringend(uint8_t cmd, const std::vector<uint8_t>& payload, base::Duration timeout);
  // The hand-over and the wait for the answer.
  heldResp warten(const base::Context& ctx, const base::Chan<heldReq>& ch, uint8_t cmd,
                  const std::vector<uint8_t>& payload, base::Duration timeout);
  // Waits in 2 ms steps until no urgent request is open; false at the time-out or the
  // context's end.
  bool vorrangAbwarten(const base::Context& ctx, base::Duration timeout);
};

// STOP counters per STOP range; a count only grows.
class stopMarken {
 public:
  uint64_t stand(const std::string& key) const TALVOR_EXCLUDES(mu_);
  // Nothing for an empty key.
  void zaehlen(const std::string& key) TALVOR_EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_{"ostrel.stops", kRangStops};
  std::optional<std::map<std::string, uint64_t>> n_ TALVOR_GUARDED_BY(mu_);
};

// The 28-byte analog drive form of 0xC1.
bool analogForm(uint8_t cmd, const std::vector<uint8_t>& payload);
bool istStop(uint8_t cmd, const std::vector<uint8_t>& payload);
std::string stopBereich(const std::string& host, uint8_t cmd, const std::vector<uint8_t>& payload);
// Track power that switches an output on.
bool stromEin(uint8_t cmd, const std::vector<uint8_t>& payload);
// A command that makes something move or switch on.
bool einschalten(uint8_t cmd, const std::vector<uint8_t>& payload);
// A digital command for an analog locomotive's protocol or number: refused before sending.
bool analogVerweigert(uint8_t cmd, const std::vector<uint8_t>& payload);
// Silence: no answer, a read deadline or a network time-out.
bool istStille(const base::Error& err);

}  // namespace talvor::sirdal::drivers::ostrel
