// The speed gate on the module bus: its events taken into the bus state and handed to a running
// calibration, the server's cached gate settings, the scale preset from the project's gauge and
// the two routes that write the gate's settings and switch its measuring.
//
// The intake takes the central lock for the whole update and offers to the job without waiting;
// the bus-stream send and the follower push follow after the lock is released. Bus requests of
// the routes and the preset run without the central lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/http/handler.h"
#include "project/file.h"
#include "server/server.h"
#include "sirdal/dravobus/client.h"
#include "sirdal/dravobus/records.h"
#include "sirdal/driver/records.h"

namespace talvor::server {

void applyTachrinEvent(Server& s, const std::string& itf, int64_t addr,
                       const sirdal::driver::TachrinEvent& ev) TALVOR_EXCLUDES(s.mu);
// The scale × 10 of the gate, else of the project's gauge (870 without one).
int64_t tachrinScaleX10Locked(Server& s, const sirdal::dravobus::TachrinData& t)
    TALVOR_REQUIRES(s.mu);
sirdal::dravobus::State presetTachrinScale(Server& s, const sirdal::dravobus::Client& client,
                                           const project::Interface& itf,
                                           sirdal::dravobus::State st) TALVOR_EXCLUDES(s.mu);
void updateTachrinConfig(Server& s, const std::string& itf, int64_t addr,
                         const std::function<void(sirdal::dravobus::TachrinData&)>& fn)
    TALVOR_EXCLUDES(s.mu);
std::string einmessTsText(const sirdal::driver::TachrinEvent& ev);
// km/h × 10 of the prototype for mm/s of the model at the scale × 10.
int64_t tachrinKmh10(int64_t mms, int64_t scaleX10);

void tachrinRoutenRegistrieren(Server& s, http::ServeMux& mux);

}  // namespace talvor::server
