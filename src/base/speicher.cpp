#include "base/speicher.h"

// Any header of the C library tells whether it is glibc.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace talvor::base {

void freienSpeicherZurueckgeben() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void speicherArenenBegrenzen() {
#if defined(__GLIBC__)
  // The main arena and one more: the server's threads mostly wait for the central lock anyway.
  mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace talvor::base
