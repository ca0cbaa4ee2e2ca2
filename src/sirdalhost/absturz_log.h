// The crash log: at the start of a run that has no console and serves, standard error is
// redirected into "sirdal-stderr.log" in the configuration folder, so that the process log and
// the runtime's report of a crash survive. The previous run's non-empty log is kept beside it as
// "sirdal-stderr.log.1". The open file is held for the whole life of the process. Within a run
// the log is kept below kAbsturzLogGrenze: once a second its size is looked at, and a larger
// log moves to ".1" (replacing the one there) while writing goes on in a fresh file.
//
// Call once, on the main flow, before any other task starts, and only once this run holds its
// port: a start that finds the program running must not move the running program's log.
#pragma once

#include <string>

#include "base/config_dir.h"
#include "base/error.h"
#include "sirdalhost/stderr_umleitung.h"

namespace talvor::sirdalhost {

// "<configuration folder>/sirdal-stderr.log", or "Dravo-TALVOR/sirdal-stderr.log" under the
// current folder when the user's configuration folder is unknown.
std::string AbsturzLogPfad(const base::EnvLookup& env = base::getEnv);

// With standard error on a terminal: nothing, an empty path and no error. Otherwise
// absturzLogAnlegen(AbsturzLogPfad()).
base::Result<std::string> AbsturzLogEinrichten();

inline constexpr long long kAbsturzLogGrenze = 10LL * 1024 * 1024;

// Opens the log, redirects standard error into it and starts the size watch; returns the path.
base::Result<std::string> absturzLogAnlegen(const std::string& pfad);

// Creates the folder, keeps a non-empty previous log as ".1", opens the file truncated and
// writes the run's first line with the local start time and the process id.
base::Result<Datei> absturzLogOeffnen(const std::string& pfad);

// With standard error in the log at `pfad` grown beyond `grenze` bytes: moves it to ".1",
// redirects standard error into a fresh log that says so in its first line; true then.
bool absturzLogKuerzen(const std::string& pfad, long long grenze);

}  // namespace talvor::sirdalhost
