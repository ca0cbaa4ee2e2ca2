// The booking window in the server: the engine's slots for switching results and block locks,
// the order step's window growth and spring push, and the routes push announcement.
#pragma once

#include <memory>
#include <string>

#include "base/thread_annotations.h"
#include "server/fahrstrasse/fenster.h"

namespace talvor::server {

class Server;


// A train class's look-ahead (1 without project, train, class or a positive entry); takes the
// central lock.
int64_t gattungLookahead(Server& s, const std::string& trainID);

// The same-station test over the stations by block of this moment; takes the central lock.
fahrstrasse::gleicheStation sameStationFn(Server& s);

// The window's neighbours as the server gives them; the caller holds the central lock while
// the steps run.
fensterNachbarn fensterNachbarnVon(Server& s);

// Refreshes the members of `n` that can differ between two window steps: the time, the wire
// tables and the station lookup. The lookup is made anew only for another station map than
// `*stationen`, which then keeps it (null: always anew). The caller holds the central lock.
void fensterNachbarnJetzt(Server& s, fensterNachbarn& n, std::shared_ptr<const void>* stationen);
// The same with the time given: a moment the caller read from the server's clock (a tick's).
void fensterNachbarnJetzt(Server& s, fensterNachbarn& n, std::shared_ptr<const void>* stationen,
                          base::Time now);

// Installs the engine's and the tick's window slots.
void fensterSlotsSetzen(Server& s);

}  // namespace talvor::server
