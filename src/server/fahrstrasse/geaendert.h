// After every change of a held route: the routes change counter and the routes push.
#pragma once

namespace talvor::server {

class Server;

void followerRoutesGeaendert(Server& s);

}  // namespace talvor::server
