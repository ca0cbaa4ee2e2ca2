// Running a program of the system directly (never through a shell): the program is looked up
// on the PATH and gets its arguments as a list, so no text of theirs is ever interpreted.
// Standard input, output and error go nowhere. Platform side: prozess_posix.cpp.
#pragma once

#include <memory>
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

// A program started to run on by itself (a browser): it is never killed by us and need not be
// waited for; `warten` follows its end through a process descriptor and gives up when the
// context ends, leaving the program running.
class Kindprozess {
 public:
  Kindprozess(const Kindprozess&) = delete;
  Kindprozess& operator=(const Kindprozess&) = delete;
  ~Kindprozess();
  // The exit status (128 + signal for a killed one); fails when the context ends first.
  Result<int> warten(const Context& ctx);

 private:
  friend Result<std::shared_ptr<Kindprozess>> programmStarten(const std::string&,
                                                              const std::vector<std::string>&);
  Kindprozess(int pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  int pid_;
  int pidfd_;
};

// Starts `programm` (looked up on the PATH when it holds no "/") with `argumente`, without a
// shell and without waiting. Fails with the system's words when it cannot be started.
Result<std::shared_ptr<Kindprozess>> programmStarten(const std::string& programm,
                                                     const std::vector<std::string>& argumente);

}  // namespace talvor::base
