// The in-memory network on a simulated clock: datagrams, broadcasts, deadlines and TCP.
#include "base/net/mem_network.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/net/errors.h"
#include "base/sim_clock.h"
#include "base/task_group.h"

namespace talvor::net {
namespace {

using namespace std::chrono_literals;

// One receive flattened to two strings. A failure puts "ERR " and the message into data and leaves
// from empty, so a test can check the prefix.
struct Got {
  std::string data;
  std::string from;
};

// Reads at most max bytes, which must not exceed the 64 of the buffer. It sets no deadline itself:
// a test that expects silence has to set one first, or the read has nothing to end it.
Got recvOne(PacketConn& c, size_t max = 64) {
  std::array<char, 64> buf{};
  auto d = c.readFrom(std::span<char>(buf.data(), max));
  if (!d) return {"ERR " + d.error().message(), ""};
  return {std::string(buf.data(), d->n), d->from.toString()};
}

PacketConnPtr bindUdp(Network& n, std::string_view addr, bool broadcast = false) {
  auto c = n.listenPacket(addr, PacketOptions{broadcast});
  EXPECT_TRUE(c.has_value()) << c.error().message();
  return *c;
}

// Members are initialised in this order, so the clock must stay above the network that is built
// from it. Each test gets a fresh fixture, hence free ports and a clock with nothing elapsed.
class MemNet : public ::testing::Test {
 protected:
  base::SimClock clock;
  MemNetwork mem{clock};
  Network& net = mem;
};

TEST_F(MemNet, DatagramsGoToTheBoundAddressAndCarryTheSender) {
  auto a = bindUdp(net, "127.0.0.1:0");
  auto b = bindUdp(net, "127.0.0.1:0");
  // Port 0 asks for a free port, and 49152 is where the dynamic port range starts.
  EXPECT_GE(a->localAddr().port, 49152);
  EXPECT_NE(a->localAddr().port, b->localAddr().port);

  // The sender is told all 10 bytes were written, although the reader below takes only 5 of them.
  ASSERT_EQ(*a->writeTo("hallo welt", b->localAddr()), 10u);
  Got g = recvOne(*b, 5);  // cut to the reader's buffer, the rest is lost
  EXPECT_EQ(g.data, "hallo");
  EXPECT_EQ(g.from, a->localAddr().toString());

  // Nobody bound there: dropped like UDP, no error.
  EXPECT_TRUE(a->writeTo("weg", Addr{"127.0.0.1", 1}).has_value());

  // Bound to any address: receives for every address of its port, and its sender address is
  // the one the datagram was sent to.
  auto any = bindUdp(net, ":0");
  uint16_t p = any->localAddr().port;
  EXPECT_EQ(any->localAddr().ip, "0.0.0.0");
  ASSERT_TRUE(a->writeTo("eins", Addr{"127.0.0.7", p}).has_value());
  ASSERT_TRUE(any->writeTo("zwei", Addr{"127.0.0.1", b->localAddr().port}).has_value());
  EXPECT_EQ(recvOne(*any).data, "eins");
  // This read returns "zwei" and not " welt", which shows that the cut-off tail did not stay in
  // the queue.
  g = recvOne(*b);
  EXPECT_EQ(g.data, "zwei");
  EXPECT_EQ(g.from, "127.0.0.1:" + std::to_string(p));

  // A bound address receives only its own datagrams.
  ASSERT_TRUE(a->writeTo("fremd", Addr{"127.0.0.2", b->localAddr().port}).has_value());
  // The queue should be empty here, so the deadline turns an endless wait into an error.
  b->setReadDeadline(clock.now().add(1s));
  EXPECT_TRUE(recvOne(*b).data.starts_with("ERR"));
}

TEST_F(MemNet, BindingRules) {
  auto a = bindUdp(net, "127.0.0.1:40000");
  auto twice = net.listenPacket("127.0.0.1:40000");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(), "listen udp 127.0.0.1:40000: bind: address already in use");
  EXPECT_FALSE(net.listenPacket(":40000").has_value());  // any address overlaps it
  EXPECT_TRUE(net.listenPacket("127.0.0.2:40000").has_value());
  EXPECT_TRUE(net.listen("127.0.0.1:40000").has_value());  // TCP ports are apart

  // A host name fails at the lookup, before any bind, so the message has no bind part.
  auto name = net.listenPacket("geraet.local:1");
  ASSERT_FALSE(name.has_value());
  EXPECT_EQ(name.error().message(), "listen udp: lookup geraet.local: no such host");

  // A closed socket frees its port.
  ASSERT_TRUE(a->close().has_value());
  EXPECT_TRUE(net.listenPacket("127.0.0.1:40000").has_value());
  // Closing twice is reported as an error of the closed kind, not silently accepted.
  auto again = a->close();
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(isClosed(again.error()));
}

TEST_F(MemNet, BroadcastReachesEverySocketOfThePortOnlyWhenAllowed) {
  auto a = bindUdp(net, "127.0.0.1:11092");
  auto b = bindUdp(net, "127.0.0.2:11092");
  auto other = bindUdp(net, "127.0.0.3:11090");
  auto quiet = bindUdp(net, "127.0.0.1:0");
  auto loud = bindUdp(net, "127.0.0.1:0", true);

  // Without the broadcast option the write itself fails, unlike a datagram to an unbound address,
  // which is dropped without an error.
  auto refused = quiet->writeTo("x", Addr{"127.255.255.255", 11092});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "write udp " + quiet->localAddr().toString() +
                                           "->127.255.255.255:11092: sendto: permission denied");

  ASSERT_TRUE(loud->writeTo("wer da", Addr{"127.255.255.255", 11092}).has_value());
  ASSERT_TRUE(loud->writeTo("alle", Addr{"255.255.255.255", 11092}).has_value());
  // Both sockets share port 11092 on different addresses. Each gets its own copy of both
  // broadcasts, in the order they were sent.
  for (auto* c : {&a, &b}) {
    Got g = recvOne(**c);
    EXPECT_EQ(g.data, "wer da");
    EXPECT_EQ(g.from, loud->localAddr().toString());
    EXPECT_EQ(recvOne(**c).data, "alle");
  }
  // This socket listens on port 11090, so neither broadcast may reach it and only the deadline
  // ends its read.
  other->setReadDeadline(clock.now().add(100ms));
  EXPECT_TRUE(isTimeout(other->readFrom(std::span<char>()).error()));
}

TEST_F(MemNet, AFullReceiveQueueDropsTheNewest) {
  auto a = bindUdp(net, "127.0.0.1:0");
  auto b = bindUdp(net, "127.0.0.1:0");
  // All writes report success, even the five beyond the queue's capacity; the sender does not
  // learn of the loss.
  for (size_t i = 0; i < MemNetwork::kReceiveQueue + 5; ++i)
    ASSERT_TRUE(a->writeTo(std::to_string(i), b->localAddr()).has_value());
  // Reading back 0 up to kReceiveQueue - 1 in order proves that the oldest were kept and the last
  // five were dropped.
  for (size_t i = 0; i < MemNetwork::kReceiveQueue; ++i)
    ASSERT_EQ(recvOne(*b).data, std::to_string(i));
  b->setReadDeadline(clock.now().add(10ms));
  EXPECT_TRUE(recvOne(*b).data.starts_with("ERR"));
}

TEST_F(MemNet, DeadlinesAreTimersOfTheClockAndCloseWakesTheReader) {
  auto a = bindUdp(net, "127.0.0.1:0");
  a->setReadDeadline(clock.now().add(900ms));
  auto r = a->readFrom(std::span<char>());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(isTimeout(r.error()));
  EXPECT_EQ(r.error().message(), "read udp " + a->localAddr().toString() + ": i/o timeout");
  // The simulated clock stands at exactly 900ms: it advanced to the deadline while the read was
  // blocked.
  EXPECT_EQ(clock.elapsed(), 900ms);

  // A datagram that arrives before the deadline is taken.
  auto b = bindUdp(net, "127.0.0.1:0");
  a->setReadDeadline(clock.now().add(1s));
  base::TaskGroup g;
  g.go([&](base::Context) {
    clock.sleep(40ms);
    (void)b->writeTo("spät", a->localAddr());
  });
  EXPECT_EQ(recvOne(*a).data, "spät");
  // 900ms from the first read plus the 40ms sleep. The deadline at 1900ms was not reached.
  EXPECT_EQ(clock.elapsed(), 940ms);

  // A zero time clears the deadline. Otherwise the one at 1900ms would end the read before the
  // close, which comes at 940ms + 2s = 2940ms.
  a->setReadDeadline(base::Time());
  g.go([&](base::Context) {
    clock.sleep(2s);
    (void)a->close();
  });
  r = a->readFrom(std::span<char>());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(isClosed(r.error()));
  EXPECT_TRUE(isClosed(a->writeTo("x", b->localAddr()).error()));
}

TEST_F(MemNet, TcpThroughPipesWithAddresses) {
  auto refused = net.dial("127.0.0.1:1", 1s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "dial tcp 127.0.0.1:1: connect: connection refused");

  auto lis = net.listen("127.0.0.1:0");
  ASSERT_TRUE(lis.has_value());
  std::string at = (*lis)->addr().toString();
  auto c = net.dial(at, 1s);
  ASSERT_TRUE(c.has_value());
  auto s = (*lis)->accept();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ((*c)->remoteAddr(), at);
  EXPECT_EQ((*s)->localAddr(), at);
  // The two ends mirror each other: the remote address of one is the local address of the other.
  EXPECT_EQ((*s)->remoteAddr(), (*c)->localAddr());

  base::TaskGroup g;
  // The write runs in its own task because a pipe's write blocks until the other end has read the
  // bytes.
  g.go([&](base::Context) { (void)(*c)->write("abc"); });
  std::array<char, 8> buf{};
  auto n = (*s)->read(buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf.data(), *n), "abc");

  // A connection nobody accepted is hung up when the listener closes; later dials are refused.
  auto pending = net.dial(at, 1s);
  ASSERT_TRUE(pending.has_value());
  ASSERT_TRUE((*lis)->close().has_value());
  EXPECT_TRUE(isEOF((*pending)->read(buf).error()));
  EXPECT_FALSE(net.dial(at, 1s).has_value());
  EXPECT_TRUE(isClosed((*lis)->accept().error()));
}

}  // namespace
}  // namespace talvor::net
