// Real sockets on loopback. These run on the real clock: a socket waits in the kernel, which a
// simulated clock cannot see (the in-memory pipe covers deadline logic on a SimClock).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/net/conn.h"
#include "base/net/errors.h"
#include "base/net/peer_watch.h"
#include "base/net/pipe.h"
#include "base/net/poller.h"

namespace talvor::net {
namespace {

using namespace std::chrono_literals;

ConnPtr mustDial(const Listener& l) {
  auto c = dial(l.addr().toString(), 2s);
  EXPECT_TRUE(c.has_value()) << c.error().message();
  return *c;
}

struct Pair {
  ListenerPtr l;
  ConnPtr client;
  ConnPtr server;
};

Pair connectedPair() {
  auto l = listen("127.0.0.1:0");
  EXPECT_TRUE(l.has_value());
  Pair p{*l, nullptr, nullptr};
  p.client = mustDial(*p.l);
  auto s = p.l->accept();
  EXPECT_TRUE(s.has_value());
  p.server = *s;
  return p;
}

// Blocks until `fn` returns and reports how long the call took after `release` ran, which it
// runs on this thread once the worker had time to block.
template <class Fn, class Release>
std::chrono::milliseconds blockedThenReleased(Fn fn, Release release) {
  std::chrono::steady_clock::time_point released;
  std::thread t(fn);
  // The worker must be parked in the kernel before it is released, else nothing is shown.
  std::this_thread::sleep_for(50ms);
  released = std::chrono::steady_clock::now();
  release();
  t.join();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               released);
}

TEST(Socket, ListenOnPortZeroDialAcceptAndEchoWithGoAddresses) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.client && p.server);
  EXPECT_NE(p.l->addr().port, 0);
  EXPECT_EQ(p.l->addr().ip, "127.0.0.1");
  EXPECT_EQ(p.client->remoteAddr(), p.l->addr().toString());
  EXPECT_EQ(p.server->remoteAddr(), p.client->localAddr());

  ASSERT_TRUE(p.client->write("hallo").has_value());
  std::array<char, 16> buf{};
  auto n = p.server->read(buf);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf.data(), *n), "hallo");

  // The peer's orderly end is EOF, plain as Go's io.EOF.
  ASSERT_TRUE(p.client->close().has_value());
  auto eof = p.server->read(buf);
  ASSERT_FALSE(eof.has_value());
  EXPECT_TRUE(isEOF(eof.error()));
  EXPECT_EQ(eof.error().message(), "EOF");
  EXPECT_TRUE(p.server->peerGone());
}

TEST(Socket, DialToAClosedPortIsRefusedInGoWords) {
  auto l = listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  std::string addr = (*l)->addr().toString();
  ASSERT_TRUE((*l)->close().has_value());
  auto c = dial(addr, 2s);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "dial tcp " + addr + ": connect: connection refused");
  EXPECT_FALSE(isTimeout(c.error()));
}

TEST(Socket, ListenOnABusyPortNamesTheAddressAndTheCause) {
  auto l = listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  std::string addr = (*l)->addr().toString();
  auto again = listen(addr);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "listen tcp " + addr + ": bind: address already in use");
}

TEST(Socket, ReadDeadlineTimesOutWithBothAddresses) {
  Pair p = connectedPair();
  p.server->setReadDeadline(base::realClock().now().add(30ms));
  std::array<char, 4> buf{};
  auto n = p.server->read(buf);
  ASSERT_FALSE(n.has_value());
  EXPECT_TRUE(isTimeout(n.error()));
  EXPECT_EQ(n.error().message(),
            "read tcp " + p.server->localAddr() + "->" + p.server->remoteAddr() + ": i/o timeout");
  // A passed deadline keeps failing until it is moved; a cleared one lets data through.
  EXPECT_FALSE(p.server->read(buf).has_value());
  p.server->setReadDeadline(base::Time());
  ASSERT_TRUE(p.client->write("x").has_value());
  EXPECT_TRUE(p.server->read(buf).has_value());
}

TEST(Socket, DeadlineSetWhileBlockedEndsTheBlockedRead) {
  Pair p = connectedPair();
  std::optional<base::Error> err;
  auto took = blockedThenReleased(
      [&] {
        std::array<char, 4> buf{};
        auto n = p.server->read(buf);
        if (!n) err = n.error();
      },
      [&] { p.server->setReadDeadline(base::realClock().now().add(20ms)); });
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(isTimeout(*err));
  EXPECT_LT(took, 1000ms);
}

TEST(Socket, CloseFromAnotherThreadEndsBlockedCallsAtOnce) {
  Pair p = connectedPair();
  std::optional<base::Error> readErr;
  auto took = blockedThenReleased(
      [&] {
        std::array<char, 4> buf{};
        auto n = p.server->read(buf);
        if (!n) readErr = n.error();
      },
      [&] { ASSERT_TRUE(p.server->close().has_value()); });
  ASSERT_TRUE(readErr.has_value());
  EXPECT_TRUE(isClosed(*readErr));
  EXPECT_EQ(readErr->message(), "read tcp " + p.server->localAddr() + "->" +
                                    p.server->remoteAddr() + ": use of closed network connection");
  EXPECT_LT(took, 500ms);

  // Later calls and a second close fail the same way.
  auto w = p.server->write("x");
  ASSERT_FALSE(w.has_value());
  EXPECT_TRUE(isClosed(w.error()));
  auto again = p.server->close();
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(isClosed(again.error()));

  std::optional<base::Error> acceptErr;
  took = blockedThenReleased(
      [&] {
        auto c = p.l->accept();
        if (!c) acceptErr = c.error();
      },
      [&] { ASSERT_TRUE(p.l->close().has_value()); });
  ASSERT_TRUE(acceptErr.has_value());
  EXPECT_EQ(acceptErr->message(),
            "accept tcp " + p.l->addr().toString() + ": use of closed network connection");
  EXPECT_LT(took, 500ms);
}

TEST(Socket, DialContextThatEndedBeforehandIsCanceled) {
  auto l = listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  cancel();
  std::string addr = (*l)->addr().toString();
  auto c = dialContext(ctx, addr);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "dial tcp " + addr + ": operation was canceled");

  auto [late, stop] = base::withTimeout(base::Context::background(), -1s, base::realClock());
  auto t = dialContext(late, addr);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(isTimeout(t.error()));
  EXPECT_EQ(t.error().message(), "dial tcp " + addr + ": i/o timeout");
  stop();
}

// One wait on many sockets: it returns for the one whose client left, for a close() of one
// of them, and for a wake-up; quiet sockets and data that arrives do not end it.
TEST(PeerWatch, WakesForAPeerThatLeftACloseOrAWakeUpOnly) {
  auto watch = PeerWatch::make();
  ASSERT_TRUE(watch.has_value());
  Pair a = connectedPair(), b = connectedPair(), c = connectedPair();
  const std::vector<ConnPtr> set = {a.server, b.server, c.server};
  ASSERT_TRUE(a.client->write("Daten ohne Ende der Verbindung").has_value());

  std::vector<size_t> gone;
  auto took =
      blockedThenReleased([&] { gone = (*watch)->wait(set); }, [&] { (void)b.client->close(); });
  EXPECT_EQ(gone, std::vector<size_t>{1});
  EXPECT_LT(took, 100ms);

  const std::vector<ConnPtr> rest = {a.server, c.server};
  took =
      blockedThenReleased([&] { gone = (*watch)->wait(rest); }, [&] { (void)c.server->close(); });
  EXPECT_EQ(gone, std::vector<size_t>{1});
  EXPECT_LT(took, 100ms);

  const std::vector<ConnPtr> quiet = {a.server};
  took = blockedThenReleased([&] { gone = (*watch)->wait(quiet); }, [&] { (*watch)->wake(); });
  EXPECT_TRUE(gone.empty());
  EXPECT_LT(took, 100ms);
}

// Armed connections come back once each when they have something to read (bytes or their
// peer's end); a quiet one, one that came back and was not armed again, and a closed one do
// not; stop() ends the waits of every thread.
TEST(Poller, ReturnsEachArmedConnectionOnceWhenReadable) {
  auto poller = Poller::make();
  ASSERT_TRUE(poller.has_value());
  Poller& p = **poller;
  Pair quiet = connectedPair(), talks = connectedPair(), leaves = connectedPair(),
       closed = connectedPair();
  auto pipe = net::pipe(base::realClock());
  EXPECT_TRUE(p.canWait(*quiet.server));
  EXPECT_FALSE(p.canWait(*pipe.first));
  EXPECT_FALSE(p.arm(pipe.first, 9).has_value());
  for (auto [conn, key] : {std::pair{quiet.server, 1}, {talks.server, 2}, {leaves.server, 3},
                           {closed.server, 4}})
    ASSERT_TRUE(p.arm(conn, key).has_value());
  ASSERT_TRUE(closed.server->close().has_value());
  EXPECT_FALSE(p.arm(closed.server, 4).has_value());

  // The keys one wait returns, in order.
  auto ready = [&p](size_t room) {
    std::vector<uint64_t> keys(room);
    keys.resize(p.wait(keys));
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  ASSERT_TRUE(talks.client->write("x").has_value());
  EXPECT_EQ(ready(4), std::vector<uint64_t>{2});
  ASSERT_TRUE(talks.client->write("y").has_value());  // not armed again: not reported
  ASSERT_TRUE(leaves.client->close().has_value());
  EXPECT_EQ(ready(4), std::vector<uint64_t>{3});
  ASSERT_TRUE(p.arm(talks.server, 2).has_value());  // bytes are there already
  ASSERT_TRUE(quiet.client->write("z").has_value());
  std::this_thread::sleep_for(20ms);  // both are ready before the wait
  EXPECT_EQ(ready(4), (std::vector<uint64_t>{1, 2}));

  std::vector<size_t> got(3, 1);
  std::vector<std::thread> waiters;
  auto took = blockedThenReleased(
      [&] {
        for (size_t i = 0; i < got.size(); ++i)
          waiters.emplace_back([&, i] { got[i] = ready(4).size(); });
        for (auto& t : waiters) t.join();
      },
      [&] { p.stop(); });
  EXPECT_EQ(got, std::vector<size_t>(3, 0));
  EXPECT_LT(took, 100ms);
  EXPECT_TRUE(ready(4).empty());
}

TEST(PacketConn, CloseFromAnotherThreadEndsABlockedReadAtOnce) {
  auto u = listenPacket("127.0.0.1:0");
  ASSERT_TRUE(u.has_value());
  PacketConnPtr pc = *u;
  std::optional<base::Error> err;
  auto took = blockedThenReleased(
      [&] {
        std::array<char, 64> buf{};
        auto d = pc->readFrom(buf);
        if (!d) err = d.error();
      },
      [&] { ASSERT_TRUE(pc->close().has_value()); });
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(isClosed(*err));
  EXPECT_EQ(err->message(),
            "read udp " + pc->localAddr().toString() + ": use of closed network connection");
  EXPECT_LT(took, 500ms);
}

TEST(PacketConn, BroadcastOnLoopbackNeedsTheOption) {
  // A socket bound to the loopback broadcast address receives what is sent there.
  auto rx = listenPacket("127.255.255.255:0");
  ASSERT_TRUE(rx.has_value()) << rx.error().message();
  Addr to{"127.255.255.255", (*rx)->localAddr().port};

  auto plain = listenPacket("127.0.0.1:0");
  ASSERT_TRUE(plain.has_value());
  auto refused = (*plain)->writeTo("x", to);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "write udp " + (*plain)->localAddr().toString() + "->" +
                                           to.toString() + ": sendto: permission denied");

  auto tx = listenPacket("127.0.0.1:0", PacketOptions{.broadcast = true});
  ASSERT_TRUE(tx.has_value());
  auto sent = (*tx)->writeTo("suche", to);
  ASSERT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(*sent, 5u);

  (*rx)->setReadDeadline(base::realClock().now().add(2s));
  std::array<char, 64> buf{};
  auto d = (*rx)->readFrom(buf);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(std::string(buf.data(), d->n), "suche");
  EXPECT_EQ(d->from, (*tx)->localAddr());
}

TEST(PacketConn, ReadDeadlineTimesOut) {
  auto u = listenPacket("127.0.0.1:0");
  ASSERT_TRUE(u.has_value());
  (*u)->setReadDeadline(base::realClock().now().add(20ms));
  std::array<char, 8> buf{};
  auto d = (*u)->readFrom(buf);
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(isTimeout(d.error()));
  EXPECT_EQ(d.error().message(), "read udp " + (*u)->localAddr().toString() + ": i/o timeout");
}

}  // namespace
}  // namespace talvor::net
