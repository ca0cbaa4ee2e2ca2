// The refresh loop on simulated time with a fake client.
#include <gtest/gtest.h>

#include <atomic>

#include "base/sim_clock.h"
#include "desktop/service.h"

namespace talvor::desktop {
namespace {

class Schleife : public ::testing::Test {
 protected:
  // Counts the state and log requests instead of sending them; the service waits on the simulated
  // clock, so no real time passes.
  ServiceUmgebung umgebung() {
    return {.clock = &clock,
            .abrufer = [this](const base::Context&, const sirdalhost::LokaleAnfrage& a)
                -> base::Result<sirdalhost::LokaleAntwort> {
              sirdalhost::LokaleAntwort antwort;
              antwort.status = 200;
              if (a.url.ends_with("/api/state")) {
                ++zustaende;
                antwort.koerper = R"({"appVersion":"1"})";
              } else if (a.url.ends_with("/api/diagnostics/log")) {
                ++logs;
                antwort.koerper = R"({"log":["a"]})";
              }
              return antwort;
            }};
  }
  base::SimClock clock;
  std::atomic<int> zustaende{0};
  std::atomic<int> logs{0};
};

TEST_F(Schleife, WithoutAStateSignalItPollsEveryThreeSeconds) {
  Service s("http://127.0.0.1:7061", false, std::nullopt, "", umgebung());
  s.Start(base::Context::background());
  // A second Start must not add a second loop, or the counts below would double.
  s.Start(base::Context::background());
  clock.sleep(std::chrono::milliseconds(10));
  EXPECT_EQ(zustaende, 1);
  EXPECT_EQ(logs, 1);
  EXPECT_EQ(s.Snapshot().logs.size(), 1u);
  clock.sleep(std::chrono::seconds(9));
  // Polls fall at 0, 3, 6 and 9 seconds, which makes four; the next six seconds add those at 12
  // and 15.
  EXPECT_EQ(zustaende, 4);
  clock.sleep(std::chrono::seconds(6));
  // The log is fetched less often than the state: twice against six times in these 15 seconds.
  EXPECT_EQ(logs, 2);
  s.Stop();
  clock.sleep(std::chrono::seconds(10));
  EXPECT_EQ(zustaende, 6);
}

TEST_F(Schleife, WithASignalItRefreshesAtOnceAndOtherwiseEveryThirtySeconds) {
  base::Chan<base::Unit> signal = base::Chan<base::Unit>::make(1);
  Service s("http://127.0.0.1:7061", true, std::nullopt, "", umgebung());
  s.WatchStateGeaendert(signal);
  s.Start(base::Context::background());
  clock.sleep(std::chrono::milliseconds(10));
  EXPECT_EQ(zustaende, 1);
  signal.send(base::Unit{});
  // Lets the loop finish its refresh without moving the time on, so the count can only come from
  // the signal.
  clock.waitIdle();
  EXPECT_EQ(zustaende, 2);
  signal.send(base::Unit{});
  clock.waitIdle();
  EXPECT_EQ(zustaende, 3);
  clock.sleep(std::chrono::seconds(29));
  // 29 seconds after the last refresh nothing is due; two more pass the 30-second mark.
  EXPECT_EQ(zustaende, 3);
  clock.sleep(std::chrono::seconds(2));
  EXPECT_EQ(zustaende, 4);
}

}  // namespace
}  // namespace talvor::desktop
