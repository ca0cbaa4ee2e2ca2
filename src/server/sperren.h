// Ranks of the server's locks (base::Mutex: a lower rank is taken before a higher one).
//
// The order is: the locomotive hub's reconciliation lock, the central lock, the stream
// multiplexer's lock, a connection's lock, and last the leaf locks such as the log ring's.
// Each area adds its rank here in that order.
#pragma once

namespace talvor::server {

// The LAN-access settings lock: held while "network.json" is written; takes the central lock.
inline constexpr int kRangNetzEinstellungen = 150;
inline constexpr int kRangZentral = 200;
inline constexpr int kRangLogRing = 1000;

}  // namespace talvor::server
