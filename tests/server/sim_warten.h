// Waiting for work done outside the simulated clock's bubble (an HTTP request, a poll) while the
// simulated time runs on in small steps.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/sim_clock.h"

namespace talvor::server {

// Advances the clock by `schritt` until `f` is ready and returns its value. Each step also
// gives the outside thread a moment of real time, and the bound is real time, not a number of
// steps: on a busy machine that thread may not run for a long while, and once a fixed count of
// steps had run out the waiting f.get() stopped the simulated time that the work waited on.
template <class T>
T simBisFertig(base::SimClock& uhr, std::future<T>& f,
               base::Duration schritt = std::chrono::milliseconds(5),
               std::chrono::seconds frist = std::chrono::seconds(120)) {
  const auto ende = std::chrono::steady_clock::now() + frist;
  while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > ende) {
      ADD_FAILURE() << "the outside work did not end within " << frist.count() << " s";
      break;
    }
    uhr.sleep(schritt);
  }
  return f.get();
}

}  // namespace talvor::server
