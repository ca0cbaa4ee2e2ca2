#include "base/sim_clock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/select.h"
#include "base/task_group.h"

namespace talvor::base {
namespace {

struct Log {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard l(mu);
    lines.push_back(std::move(s));
  }
};

TEST(ConcSimClock, TimersFireInTimeOrderThenInSchedulingOrder) {
  SimClock clock;
  Log log;
  {
    TaskGroup g;
    for (auto [name, d] : {std::pair{"c", 300ms}, {"a", 100ms}, {"b1", 200ms}, {"b2", 200ms}}) {
      g.go([&, name, d](Context) {
        clock.sleep(d);
        log.add(std::string(name) + "@" + std::to_string(clock.elapsed() / 1ms));
      });
      clock.waitIdle();  // each sleeper is asleep before the next is started
    }
  }
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a@100", "b1@200", "b2@200", "c@300"}));
}

TEST(ConcSimClock, TimeStandsStillWhileAnyThreadRuns) {
  SimClock clock;
  auto go = Chan<Unit>::make();
  TaskGroup g;
  g.go([&](Context) { clock.sleep(1s); });
  // The test thread is running: the sleeper's timer must not fire however long this takes.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(clock.elapsed(), Duration::zero());
  g.stop();
  EXPECT_EQ(clock.elapsed(), 1s);
}

// The inbox convention of the follower engine: post within 2 s, then wait 2 s for the answer on
// a reply channel with room for one, so a late answer neither blocks the engine nor harms.
struct Request {
  int n = 0;
  Duration work{0};
  Chan<int> reply;
};

enum class Posted { answered, busy, noAnswer };

Posted ask(Clock& clock, const Chan<Request>& inbox, int n, Duration work, int* answer) {
  Request req{n, work, Chan<int>::make(1)};
  auto reply = req.reply;
  if (select(sendCase(inbox, std::move(req)), timeoutCase(clock, 2s)) == 1) return Posted::busy;
  Posted result = Posted::noAnswer;
  select(recvCase(reply,
                  [&](std::optional<int> v) {
                    *answer = *v;
                    result = Posted::answered;
                  }),
         timeoutCase(clock, 2s));
  return result;
}

TEST(ConcSimClock, PostingToTheEngineGivesUpAndDropsLateAnswers) {
  SimClock clock;
  auto inbox = Chan<Request>::make(64);
  auto gate = Chan<Unit>::make();
  std::vector<int> handled;
  TaskGroup engine;
  engine.go([&](Context ctx) {
    select(recvCase(gate), recvCase(ctx.done()));
    for (;;) {
      std::optional<Request> req;
      if (select(recvCase(inbox, [&](std::optional<Request> r) { req = std::move(r); }),
                 recvCase(ctx.done())) == 1)
        return;
      if (!clock.sleepCtx(ctx, req->work)) return;
      handled.push_back(req->n);
      // Never blocks: the reply channel has room for the one answer.
      ASSERT_TRUE(req->reply.offer(req->n * 10, Offer::reportFull));
    }
  });

  // The engine does not read: 64 messages fill the inbox, the next post gives up after 2 s.
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(inbox.offer(Request{i, 0s, Chan<int>::make(1)}, Offer::reportFull));
  int answer = -1;
  EXPECT_EQ(ask(clock, inbox, 100, 0s, &answer), Posted::busy);
  EXPECT_EQ(clock.elapsed(), 2s);

  gate.send({});
  // Taken at once, but the answer needs 3 s: the asker gives up after 2 s.
  EXPECT_EQ(ask(clock, inbox, 101, 3s, &answer), Posted::noAnswer);
  EXPECT_EQ(clock.elapsed(), 4s);
  // The engine answered into the abandoned channel and went on serving.
  EXPECT_EQ(ask(clock, inbox, 102, 0s, &answer), Posted::answered);
  EXPECT_EQ(answer, 1020);
  EXPECT_EQ(clock.elapsed(), 5s);
  engine.stop();
  ASSERT_EQ(handled.size(), 66u);
  EXPECT_EQ(handled[64], 101);
  EXPECT_EQ(handled[65], 102);
}

TEST(ConcSimClock, SameSeedSameChoicesInTasks) {
  auto run = [](uint64_t seed) {
    SimClock clock(SimClock::kDefaultStart, seed);
    auto a = Chan<Unit>::make();
    auto b = Chan<Unit>::make();
    a.close();
    b.close();
    std::vector<int> picks;
    TaskGroup g;
    g.go([&](Context) {
      for (int i = 0; i < 64; ++i) picks.push_back(select(recvCase(a), recvCase(b)));
    });
    g.stop();
    return picks;
  };
  EXPECT_EQ(run(5), run(5));
  EXPECT_NE(run(5), run(6));
}

}  // namespace
}  // namespace talvor::base
