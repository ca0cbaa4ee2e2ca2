// Marks the held routes changed: the routes counter moves and the next tick pushes the routes.
#pragma once

namespace talvor::server {

class Server;

void followerRoutesGeaendert(Server& s);

}  // namespace talvor::server
