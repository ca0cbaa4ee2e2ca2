// The platform side of the crash log: whether standard error is a terminal, creating the log
// file and its folder, and pointing the process's standard-error handle at the file.
// One implementation file per platform (stderr_umleitung_posix.cpp).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "base/error.h"

namespace talvor::sirdalhost {

struct DateiSchliessen {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using Datei = std::unique_ptr<std::FILE, DateiSchliessen>;

// True when the standard-error handle is a terminal; false when that cannot be told.
bool stderrIstTerminal();

// Creates the folder and its parents with the given permissions (existing ones are kept).
base::Result<void> ordnerAnlegen(const std::string& pfad, unsigned rechte);

// Opens the file for writing, created when missing and truncated.
base::Result<Datei> dateiNeuOeffnen(const std::string& pfad, unsigned rechte);

// The size of the file standard error writes into; -1 when it is unknown.
long long stderrGroesse();

// The id of this process.
long prozessNummer();

// From now on the process's standard error, and the program's stderr stream, write into the
// file. The file must stay open for as long as anything writes to standard error.
base::Result<void> stderrAufDatei(std::FILE* datei);

}  // namespace talvor::sirdalhost
