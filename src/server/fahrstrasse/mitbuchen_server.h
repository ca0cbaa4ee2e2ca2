// The pass-through rules in the server: the sentences and the shunting explanation in the
// dispatcher's rule slots, and the signal before a pass-through block in the signal area's.
#pragma once

namespace talvor::server {

class Server;

void mitbuchenAnschliessen(Server& s);

}  // namespace talvor::server
