// The process's descriptor limit, which bounds how many sockets can be open at once.
#pragma once

#include <cstdint>

namespace talvor::net {

// Raises the soft limit on open descriptors to the hard limit, as Go's runtime does at start:
// the soft default (often 1024) is far below what a server with long-lived streams may need.
// Call once at program start. Returns the soft limit in force afterwards.
uint64_t raiseDescriptorLimit();

// The soft limit on open descriptors.
uint64_t descriptorLimit();

}  // namespace talvor::net
