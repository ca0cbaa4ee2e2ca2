// The build record of this build, alone in its file: a program built with another channel
// compiles this file itself with its own channel word (and this file defines nothing else, so
// the library's copy is then never linked in).
#include "server/baustand.h"

#ifndef TALVOR_VERSION
#define TALVOR_VERSION ""
#endif
#ifndef TALVOR_CHANNEL
#define TALVOR_CHANNEL ""
#endif

namespace talvor::server {

baustand dieserBau() { return baustandFuer(TALVOR_VERSION, TALVOR_CHANNEL); }

}  // namespace talvor::server
