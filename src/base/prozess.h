// Running a program of the system directly (never through a shell): the program is looked up
// on the PATH and gets its arguments as a list, so no text of theirs is ever interpreted.
// Standard input, output and error go nowhere. Platform side: prozess_posix.cpp.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace talvor::base {

// Runs `programm` with `argumente` and returns its exit status. The program is stopped (and
// the call fails with "deadline exceeded" or the context's cause) when `frist` passes or the
// context ends first. Fails when it cannot be started.
Result<int> programmLaufen(const Context& ctx, const std::string& programm,
                           const std::vector<std::string>& argumente, Duration frist);

}  // namespace talvor::base
