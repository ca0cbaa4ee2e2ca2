// The entry of the keyring module, the one place where the server and the module meet: plain C,
// so that the module needs nothing of the program and the program nothing of GLib.
#pragma once

#include <stddef.h>

extern "C" {

// Looks up the sealing key in the Secret Service on the bus at `adresse`; when none is stored
// there, stores `neu` and answers with it. The key is `laenge` bytes, copied into `aus`. Returns
// 1 on success; 0 on any failure, with its reason (never the key) in `grund`. Gives up once
// `fristMs` have passed, and never asks the user anything: a locked store counts as none.
using TalvorSchluesselHolen = int (*)(const char* adresse, const unsigned char* neu, size_t laenge,
                                      unsigned char* aus, int fristMs, char* grund,
                                      size_t grundLaenge);
inline constexpr const char* kTalvorSchluesselHolen = "talvor_schluessel_holen";
}
