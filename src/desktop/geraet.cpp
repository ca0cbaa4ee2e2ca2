// Opening a device row of the window: its own web page, or the browser application at the
// device's interface settings.
#include "base/format.h"
#include "base/http/url.h"
#include "desktop/service.h"

namespace talvor::desktop {

namespace {

// Where a row is opened: its own page (`webURL`), else what the browser application shows.
struct geraetZiel {
  // When set, it decides alone and the other fields stay empty.
  std::string webURL;
  std::string art;  // "geraet" or "schnittstellen"
  std::string id;
  // Appended to the base URL if no open browser takes the request.
  std::string pfad;
};

// The device's own page comes first, then its interface entry if configured, else the general
// interface list. The id is escaped so that an & in it cannot start another parameter.
geraetZiel geraetZielFuer(const DeviceConnection& row) {
  if (!row.webUrl.empty()) return {.webURL = row.webUrl, .art = "", .id = "", .pfad = ""};
  if (row.configured)
    return {.webURL = "",
            .art = "geraet",
            .id = row.id,
            .pfad = "/?tab=system&system=interfaces&iface=" + http::queryEscape(row.id)};
  return {.webURL = "",
          .art = "schnittstellen",
          .id = row.id,
          .pfad = "/?tab=system&system=interfaces"};
}

// The pointer leads into s and is valid only as long as s lives unchanged. Configured devices win
// if an id is in both lists.
const DeviceConnection* zeileMit(const Snapshot& s, std::string_view id) {
  for (const DeviceConnection& row : s.configuredDevices)
    if (row.id == id) return &row;
  for (const DeviceConnection& row : s.otherDevices)
    if (row.id == id) return &row;
  return nullptr;
}

}  // namespace

// Asks the running application to show the target in a browser page that is already open. Any
// status but 200 and 204 is an error, which makes GeraetOeffnen open a page itself.
base::Result<void> Service::zeigeInTalvor(const base::Context& ctx, std::string_view art,
                                          std::string_view id) {
  json::Value::Object o{{"art", std::string(art)}, {"id", std::string(id)}, {"lokal", true}};
  base::Result<std::string> koerper = json::marshal(json::Value(std::move(o)));
  if (!koerper) return base::fail(koerper.error());
  sirdalhost::LokaleAnfrage a;
  a.methode = "POST";
  a.url = "/api/ui/zeige";
  a.kopf.emplace_back("Content-Type", "application/json");
  a.koerper = std::move(*koerper);
  base::Result<sirdalhost::LokaleAntwort> r = senden(ctx, std::move(a), 64 << 10);
  if (!r) return base::fail(r.error());
  if (r->status != 200 && r->status != 204)
    return base::fail(base::sprintf("Zuruf an TALVOR: HTTP %d", r->status));
  return {};
}

base::Result<void> Service::GeraetOeffnen(const base::Context& ctx, std::string_view rowId,
                                          const Oeffner& oeffneGeraeteseite,
                                          const Oeffner& oeffneTalvor,
                                          const std::function<bool()>& nachVorne) {
  // A named copy, because row points into it until the end.
  desktop::Snapshot s = Snapshot();
  const DeviceConnection* row = zeileMit(s, rowId);
  if (!row) return base::fail("Das Gerät steht nicht mehr in der Liste.");
  geraetZiel ziel = geraetZielFuer(*row);
  if (!ziel.webURL.empty()) return oeffneGeraeteseite(ziel.webURL);
  // Only whether the state can be fetched matters here; its content is not used.
  if (base::Result<server::StateResponse> st = fetchState(ctx); !st)
    return base::fail(nichtBereit(st.error()));
  for (const BrowserClient& b : s.browserClients) {
    if (!b.local || !b.connected || b.blocked) continue;
    if (zeigeInTalvor(ctx, ziel.art, ziel.id)) {
      if (nachVorne) (void)nachVorne();
      return {};
    }
    // The request names no client, so trying the next one would only repeat it.
    break;
  }
  return oeffneTalvor(baseURL_ + ziel.pfad);
}

}  // namespace talvor::desktop
