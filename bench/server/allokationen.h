// Counts the heap allocations of the whole bench process (operator new replaced), so a
// benchmark can report how many one request costs.
#pragma once

#include <cstdint>

namespace talvor::bench {

// Allocations made so far by every thread.
uint64_t allokationen();
// Allocations made so far by the calling thread.
uint64_t allokationenDiesesFadens();

}  // namespace talvor::bench
