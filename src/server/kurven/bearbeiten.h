// The operator's curve edits: one step of a train's or loco's learned curve set by hand or
// thrown out, a train's curve deleted or measured anew, the learning switch of a train or loco,
// and one entry of a loco's speed-gate curve.
//
// An edit of a train's curve first has the follower engine drop the train's running
// measurement (the `remeasure` message, acknowledged within 2 s + 2 s); only then is the curve
// changed, under the central lock once together with its logbook entry. Saving, counters and
// the log line follow after the lock.
#pragma once

#include <string>
#include <utility>

#include "base/http/request.h"
#include "base/http/response_writer.h"
#include "server/server.h"

namespace talvor::server {

void handleFollowerCurveStep(Server& s, http::ResponseWriter& w, http::Request& r);
void handleFollowerCurveReset(Server& s, http::ResponseWriter& w, http::Request& r);
void handleFollowerCurveRemeasure(Server& s, http::ResponseWriter& w, http::Request& r);
void handleTrainEinlernen(Server& s, http::ResponseWriter& w, http::Request& r);
void handleLocoKennlinieStufe(Server& s, http::ResponseWriter& w, http::Request& r);
// A train's learned curve deleted as the curve reset does it: (0, "") or the refusal's status
// and text.
std::pair<int, std::string> zugKurveZuruecksetzen(Server& s, const std::string& trainID);

// The locomotive's curve routes: the km/h scale, the halt correction, the curve delete.
void handleLocoKmhSkala(Server& s, http::ResponseWriter& w, http::Request& r);
void handleLocoHaltKorrektur(Server& s, http::ResponseWriter& w, http::Request& r);
void handleLocoKennlinieLoeschen(Server& s, http::ResponseWriter& w, http::Request& r);
// The new offset of the stopping point and whether it was clamped to ±50 cm.
std::pair<bool, double> haltKorrekturNeu(double alt, double zuWeitCm);

// "999,9 km/h", or "621,3 mph" when speeds are shown in mph.
std::string locoKennlinieGrenzeText();

}  // namespace talvor::server
