// The live output levels of one module of a node device: an event stream that reads a run of
// up to 64 outputs every 100 ms and sends them, with the node states the watch last read, when
// something changed. An open stream counts as a reader of the device's watch.
#include <charconv>

#include "base/select.h"
#include "base/text_trim.h"
#include "server/antwort.h"
#include "server/pravik/pravik.h"

namespace talvor::server {

namespace drv = sirdal::driver;

namespace {

constexpr base::Duration kOpTakt = std::chrono::milliseconds(100);
constexpr int64_t kOpHoechstens = 64;

// A missing value or one that is no whole number counts as 0.
int64_t ganzOderNull(std::string_view s) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && p == s.data() + s.size() ? n : 0;
}

}  // namespace

void Pravik::registerRoutes(http::ServeMux& mux) {
  mux.handle("/api/pravik/opstream",
             [this](http::ResponseWriter& w, http::Request& r) { handleOpstream(w, r); });
  registerInspektorRoutes(mux);
}

void Pravik::handleOpstream(http::ResponseWriter& w, http::Request& r) {
  const http::Values q = r.query();
  const std::string id(base::trimSpace(q.get("id")));
  const int64_t erster = ganzOderNull(q.get("first"));
  const int64_t anzahl = ganzOderNull(q.get("num"));
  if (anzahl < 1 || anzahl > kOpHoechstens || erster < 0)
    return textAntwort(w, 400, "ungültiger Bereich");
  std::optional<drv::Device> dev = pravikDevice(w, id);
  if (!dev) return;
  std::shared_ptr<drv::pravikLiveReader> live = pravikLiveFor(*dev);
  if (!live) return textAntwort(w, 400, "Gerät liefert keine Live-Pegel");
  sseKopf(w);

  wache_.leser(dev->ID, 1);
  base::Ticker takt = s_.clock().newTicker(kOpTakt);
  struct ende {
    pvWache& wache;
    const std::string& id;
    base::Ticker& takt;
    ~ende() {
      takt.stop();
      wache.leser(id, -1);
    }
  } e{wache_, dev->ID, takt};

  const base::Context& ctx = r.context();
  std::string zuletzt;
  for (;;) {
    bool aus = false;
    base::select(base::recvCase(takt.c(), [] {}), base::recvCase(ctx.done(), [&] { aus = true; }));
    if (aus) return;
    base::Result<std::vector<int64_t>> pegel = live->OutputLevels(ctx, *dev, erster, anzahl);
    if (!pegel) continue;
    json::List<int64_t> zustaende;
    if (std::optional<pvKnotenBild> b = wache_.bild(dev->ID)) zustaende = b->states;
    const std::string daten = geordnet()
                                  .mit("first", erster)
                                  .mit("levels", json::List<int64_t>(*pegel))
                                  .mit("states", zustaende)
                                  .fertig();
    if (daten == zuletzt) continue;
    if (!w.write("event: pravikop\ndata: " + daten + "\n\n")) return;
    w.flush();
    zuletzt = daten;
  }
}

}  // namespace talvor::server
