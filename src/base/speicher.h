// Returning the allocator's free memory to the system.
#pragma once

namespace talvor::base {

// Hands the pages the allocator keeps free back to the system, so that the resident memory
// after a burst of short-lived buffers is what is still in use. Does nothing where the C
// library cannot.
void freienSpeicherZurueckgeben();

}  // namespace talvor::base
