// The in-memory pipe on a simulated clock: deadlines pass without real time passing.
#include "base/net/pipe.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/chan.h"
#include "base/net/errors.h"
#include "base/sim_clock.h"
#include "base/task_group.h"

namespace talvor::net {
namespace {

using namespace std::chrono_literals;

// Returns the bytes of one read, or "ERR " and the message, so one string comparison covers both
// outcomes. At most 64 may be asked for, the size of the buffer.
std::string readSome(Conn& c, size_t max) {
  std::array<char, 64> buf{};
  auto n = c.read(std::span<char>(buf.data(), max));
  return n ? std::string(buf.data(), *n) : "ERR " + n.error().message();
}

TEST(Pipe, WriteBlocksUntilTheReaderHasTakenEveryByte) {
  base::SimClock clock;
  auto [a, b] = pipe(clock);
  // With room for one value the writer can report and finish without a receiver, and len() shows
  // whether it has done so.
  auto written = base::Chan<size_t>::make(1);
  base::TaskGroup g;
  g.go([&, a = a](base::Context) { written.send(*a->write("hallo welt")); });

  EXPECT_EQ(readSome(*b, 4), "hall");
  EXPECT_EQ(readSome(*b, 4), "o we");
  EXPECT_EQ(written.len(), 0u);  // still two bytes to go
  // Ten bytes are read as 4 + 4 + 2. The last read returns the two that are left and does not wait
  // to fill its four.
  EXPECT_EQ(readSome(*b, 4), "lt");
  EXPECT_EQ(*written.recv(), 10u);
}

TEST(Pipe, DeadlinesRunOnTheSimulatedClock) {
  base::SimClock clock;
  auto [a, b] = pipe(clock);
  a->setReadDeadline(clock.now().add(2s));
  auto r = a->read(std::span<char>());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(isTimeout(r.error()));
  EXPECT_EQ(r.error().message(), "read pipe: i/o timeout");
  EXPECT_EQ(clock.elapsed(), 2s);

  // A deadline moved while a read is blocked counts from then on.
  a->setReadDeadline(clock.now().add(1s));
  base::TaskGroup g;
  g.go([&, a = a](base::Context) {
    clock.sleep(500ms);
    // Set at 2.5s, this moves the end from 3s to 5.5s, so the blocked read has to notice the
    // change.
    a->setReadDeadline(clock.now().add(3s));
  });
  std::array<char, 4> buf{};
  r = a->read(buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(clock.elapsed(), 2s + 500ms + 3s);

  // Nobody reads from the other end, so only the deadline can end this write.
  b->setWriteDeadline(clock.now().add(1s));
  auto w = b->write("x");
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message(), "write pipe: i/o timeout");
}

TEST(Pipe, CloseWakesTheBlockedReaderAndTheOtherEndSeesEOF) {
  base::SimClock clock;
  auto [a, b] = pipe(clock);
  base::TaskGroup g;
  g.go([&, a = a](base::Context) {
    clock.sleep(1s);
    (void)a->close();
  });
  // The end that closed itself gets a closed error, while its peer below reads EOF. Writing from
  // the peer fails as closed too.
  auto r = a->read(std::span<char>());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(isClosed(r.error()));
  EXPECT_EQ(r.error().message(), "io: read/write on closed pipe");

  EXPECT_TRUE(b->peerGone());
  EXPECT_EQ(readSome(*b, 4), "ERR EOF");
  auto w = b->write("x");
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(isClosed(w.error()));
  EXPECT_FALSE(a->close().has_value());
}

// A half-close stops only one direction: the closing end can no longer write but still receives
// what its peer sends.
TEST(Pipe, CloseWriteEndsThePeersReadsButNotOurs) {
  base::SimClock clock;
  auto [a, b] = pipe(clock);
  ASSERT_TRUE(a->closeWrite().has_value());
  EXPECT_EQ(readSome(*b, 4), "ERR EOF");
  EXPECT_FALSE(a->write("x").has_value());
  base::TaskGroup g;
  g.go([b = b](base::Context) { (void)b->write("ok"); });
  EXPECT_EQ(readSome(*a, 4), "ok");
}

}  // namespace
}  // namespace talvor::net
