// Write jobs: a save is prepared while the project is locked (every file's bytes are fixed then,
// or a copy of the project is taken then and encoded after the release, and the job takes the
// next number of one process-wide counter) and run later without that lock. Jobs may run in any
// order on any task, but a target is never overwritten by a job older than the one that last wrote
// it ("ordered per target"), and a file whose bytes did not change is not written at all.
//
// One process-wide write lock serialises every job and guards the register of the last job
// number per target; it is taken without the server's central lock. The after-save hook (one
// slot, installed by the server) is called with the job's hook folder after the lock is
// released, also when every step was skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace talvor::project {

struct File;

struct schreibSchritt {
  std::string ziel;  // target path; empty for a step that only creates a folder
  std::function<base::Result<void>()> tun;
  // Whether the target already holds what `tun` would put there; without it the step counts
  // as a change.
  std::function<bool()> gleich{};
};

struct Schreibauftrag {
  uint64_t nummer = 0;
  std::vector<schreibSchritt> schritte;
  std::string haken;  // folder for the after-save hook; empty for none

  // Runs the job, then the after-save hook (not after a failure).
  base::Result<void> Schreiben() const;
  // Runs the steps in order under the write lock, skipping targets a newer job wrote.
  base::Result<void> geordnetSchreiben() const;
  // Whether running the job would leave every target as it is (under the write lock, so that
  // no job writes meanwhile).
  bool nichtsNeu() const;

  // Appends a step that creates `folder` with its parents (mode 0755; no target) and removes
  // this program's temporary files in it that are older than an hour.
  void ordner(std::string folder);
  // Appends a step that writes `bytes` to `target` when they differ from the file; with
  // `wrap` its error becomes "<file name>: <cause>".
  void eimer(std::string target, std::string bytes, bool wrap);
  // Appends the pictures step of a folder save (pictures of the plan into folder/"bilder");
  // with `wrap` its error becomes "bilder: <cause>".
  void bilder(const std::string& folder, const File& file, bool wrap);
};

// A job with the next number and no steps.
Schreibauftrag neuerAuftrag();

// Writes one target as a job of its own.
base::Result<void> riegelSchreiben(std::string target, std::function<base::Result<void>()> tun);

// Whether the file at `path` exists and holds exactly `bytes`.
bool haeltSchon(const std::string& path, std::string_view bytes);
// Writes `bytes` to `path` atomically (mode 0644) unless the file already holds exactly them.
base::Result<void> writeIfChanged(const std::string& path, std::string_view bytes);

// Installs the after-save hook (an empty function removes it).
void NachSpeichernHakenSetzen(std::function<void(const std::string& folder)> haken);

}  // namespace talvor::project
