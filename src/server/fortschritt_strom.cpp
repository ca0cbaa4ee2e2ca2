/*
 * Holds the request's thread for as long as the stream lasts, with the ticker pacing the calls of
 * stand and the last sent counter deciding what goes out.
 */
#include "server/fortschritt_strom.h"

#include <optional>

#include "base/select.h"
#include "server/antwort.h"
#include "server/zustand/stream_mux.h"

namespace talvor::server {

void fortschrittStreamen(http::ResponseWriter& w, http::Request& r, base::Clock& clock,
                         const std::function<fortschrittStand()>& stand) {
  sseKopf(w);
  base::Ticker takt = clock.newTicker(std::chrono::milliseconds(200));
  // Empty at first, so even a counter of 0 counts as moved.
  std::optional<int64_t> gesendet;
  for (bool weiter = true; weiter;) {
    fortschrittStand s = stand();
    if (s.seq != gesendet) {
      gesendet = s.seq;
      sseFrame(w, "progress", s.json);
      w.flush();
      // The end is noticed only together with a moved counter.
      if (s.done) break;
    }
    base::select(base::recvCase(takt.c(), [] {}),
                 base::recvCase(r.context().done(), [&] { weiter = false; }));
  }
  takt.stop();
}

}  // namespace talvor::server
