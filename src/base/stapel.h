// The stacks of every thread of the process, for a hang dump: taken without any lock of the
// program, so a dump can be written while a thread keeps a lock it never gives back.
//
// Each thread is asked by a signal of its own to note its return addresses into a buffer that
// was reserved beforehand; the caller waits for the answers with a deadline and then turns the
// addresses into names. Frames only: no data of the program is read. A thread that does not
// answer within the deadline (blocked signals, stopped) is listed without frames.
// Platform side: stapel_posix.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/time.h"

namespace talvor::base {

// The operating system's id of the calling thread (0 where there is none).
int64_t fadenKennung();

// The stacks of all threads as text, one block per thread headed by its id and name; the
// thread `halter` (0: none) is marked as the holder of the central lock. At most `max` bytes;
// longer text is cut there. Waits at most `frist` for the threads' answers.
std::string alleStapel(int64_t halter, size_t max, Duration frist);

// The first words of the program's own crash reports on standard error: an unhandled failure
// (terminate) and a fatal signal. The diagnostics package searches the crash log for them.
inline constexpr const char* kAbbruchMarke = "terminate called";
inline constexpr const char* kSignalMarke = "Fatal signal ";
// Installs the terminate handler and the handlers of the fatal signals where none exist yet
// (a sanitizer's stay); each writes its marker line to standard error and ends the process as
// before.
void absturzMeldungenEinrichten();

// The operating system and processor names of this build ("linux", "amd64", ...).
const char* systemName();
const char* prozessorName();

}  // namespace talvor::base
