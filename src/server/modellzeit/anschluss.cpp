// The model time as the other areas read and set it: the stream's greeting, the automation's
// minute and weekday, and the switching controller's time settings and room light.
#include "server/ablauf/ablauf.h"
#include "server/licht/licht.h"
#include "server/modellzeit/modellzeit.h"
#include "server/pravik/pravik.h"
#include "server/server.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {

void modellzeitAnschliessen(Server& s) {
  Modellzeit& mz = s.modellzeit();
  // A new stream is greeted with the anchor only when a device is its source; the others
  // learn the time from the next broadcast.
  s.stroeme().quellen.modellzeitAnker = [&mz]() -> std::optional<json::Raw> {
    const ModellzeitAnker a = mz.ModellzeitAnkerJetzt();
    if (a.quelle.empty()) return std::nullopt;
    base::Result<std::string> text = json::marshal(a);
    if (!text) return std::nullopt;
    return json::Raw(std::move(*text));
  };
  s.ablauf().bild.modellZeit = [&mz] {
    return std::pair<int64_t, int64_t>(mz.modellzeitMinuteJetzt(), mz.modellzeitWochentagJetzt());
  };
  // The light schedules count weekdays from 0 (Monday); the model time from 1, with 0 unknown.
  s.licht().nachbarn.modellMinute = [&mz] {
    const int64_t tag = mz.modellzeitWochentagJetzt();
    return std::pair<int64_t, int64_t>(mz.modellzeitMinuteJetzt(), tag >= 1 && tag <= 7 ? tag - 1 : -1);
  };
  s.pravik().nachbarn.modellzeitUebernehmen = [&mz](const base::Context& ctx,
                                                    std::optional<int64_t> sekunden,
                                                    std::optional<int64_t> faktor,
                                                    std::optional<bool> laeuft) {
    // Under the system time the controller's own clock was set and nothing else follows it.
    if (mz.modellzeitSystemzeitGilt()) return mz.modellzeitFunken(mz.modellzeitSystemzeitTakt());
    std::optional<double> f;
    if (faktor) f = static_cast<double>(*faktor);
    mz.modellzeitFunken(mz.modellzeitJetztStellen(ctx, sekunden, f, laeuft));
  };
  s.pravik().nachbarn.modellzeitLaeuft = [&mz] {
    const ModellzeitAnker a = mz.ModellzeitAnkerJetzt();
    return a.verbunden && a.fuehrung != "system" && a.faktor > 0;
  };
}

}  // namespace talvor::server
