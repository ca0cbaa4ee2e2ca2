// Returning the allocator's free memory to the system.
#pragma once

namespace talvor::base {

// Hands the pages the allocator keeps free back to the system, so that the resident memory
// after a burst of short-lived buffers is what is still in use. Does nothing where the C
// library cannot.
void freienSpeicherZurueckgeben();

// Bounds the allocator's arenas for the whole process; called once at start, before the tasks
// start. Each thread that allocates while the others hold the arenas gets one of its own (up
// to eight per core), and what a burst (a large import on a request thread) leaves scattered
// in such an arena stays resident beside the few chunks still in use there. With few arenas
// the burst's memory lands where the next work reuses it.
void speicherArenenBegrenzen();

}  // namespace talvor::base
