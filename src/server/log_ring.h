// The in-memory log of what the server did, for the operator.
//
// A ring of the newest 300 lines, oldest first. Each line is the local time of the call as
// "hh:mm:ss", " · " and the message; the server writes its control characters escaped.
// The ring's mutex is a leaf: it is taken last (also under the central lock), held only to
// append or copy, and no other lock is taken while it is held. Safe from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "base/time.h"

namespace talvor::server {

class LogRing {
 public:
  static constexpr size_t kZeilen = 300;

  LogRing();

  // Appends a line; beyond 300 lines the oldest are dropped.
  void anhaengen(std::string zeile) TALVOR_EXCLUDES(mu_);

  // A copy of the lines, oldest first.
  std::vector<std::string> zeilen() const TALVOR_EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  std::deque<std::string> zeilen_ TALVOR_GUARDED_BY(mu_);
};

// "hh:mm:ss · message" for a local time.
std::string logZeile(base::Time lokal, std::string_view nachricht);

}  // namespace talvor::server
