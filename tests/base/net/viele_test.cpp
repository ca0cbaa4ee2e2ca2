// Many dials at once on the calling thread, and a network whose sockets all end at once: real
// sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/net/abbruch.h"
#include "base/net/conn.h"
#include "base/net/errors.h"
#include "base/net/network.h"

namespace talvor::net {
namespace {

using namespace std::chrono_literals;

TEST(DialViele, EachAddressGetsItsOutcomeOnTheCallingThread) {
  // Keeps the listeners open for the whole test. Nobody calls accept, as the kernel completes the
  // connections by itself.
  std::vector<ListenerPtr> offen;
  std::vector<std::string> adressen;
  for (int i = 0; i < 3; ++i) {
    base::Result<ListenerPtr> l = listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    offen.push_back(*l);
    adressen.push_back((*l)->addr().toString());
  }
  // A port that was just free again: refused.
  {
    base::Result<ListenerPtr> l = listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    // The refused address goes in at index 1, so the expected outcomes are ok, refused, ok, ok.
    // The listener is released at the end of this block.
    adressen.insert(adressen.begin() + 1, (*l)->addr().toString());
  }
  // Keyed by address index, because dials may end in a different order than they were given. It
  // needs no lock, since the callback runs on the calling thread.
  std::map<size_t, std::string> ergebnis;
  const std::thread::id ich = std::this_thread::get_id();
  // Two at a time: the slots refill as dials end.
  realNetwork().dialViele(base::Context::background(), adressen, 2s, 2,
                          base::realClock().now().add(5s), [&](size_t i, base::Result<ConnPtr> c) {
                            EXPECT_EQ(std::this_thread::get_id(), ich);
                            ergebnis[i] = c ? "ok" : c.error().message();
                            if (c) (void)(*c)->close();
                          });
  ASSERT_EQ(ergebnis.size(), adressen.size());
  EXPECT_EQ(ergebnis[0], "ok");
  EXPECT_NE(ergebnis[1].find("connection refused"), std::string::npos) << ergebnis[1];
  EXPECT_EQ(ergebnis[2], "ok");
  EXPECT_EQ(ergebnis[3], "ok");

  // Past the end nothing starts.
  size_t gerufen = 0;
  // The end lies one second in the past, so the callback is not called at all, not even with an
  // error for each address.
  realNetwork().dialViele(base::Context::background(), adressen, 2s, 2,
                          base::realClock().now().add(-1s),
                          [&](size_t, base::Result<ConnPtr>) { ++gerufen; });
  EXPECT_EQ(gerufen, 0u);
}

TEST(AbbruchNetz, AbbrechenEndsEveryWaitAndRefusesNewSockets) {
  Abbruch abbruch;
  // The return type must be spelled out: a deduced one would drop the reference and try to return
  // a copy of the network.
  AbbruchNetz netz(abbruch, []() -> Network& { return realNetwork(); });
  base::Result<PacketConnPtr> udp = netz.listenPacket("127.0.0.1:0");
  ASSERT_TRUE(udp);
  // This listener is opened outside netz, so the abort does not close it.
  base::Result<ListenerPtr> l = listen("127.0.0.1:0");
  ASSERT_TRUE(l);
  base::Result<ConnPtr> tcp = netz.dial((*l)->addr().toString(), 2s);
  ASSERT_TRUE(tcp);
  (*udp)->setReadDeadline(base::realClock().now().add(30s));
  (*tcp)->setReadDeadline(base::realClock().now().add(30s));
  std::array<char, 16> puffer;
  // Both results start out as successes, so a failure at the end must come from the reader
  // threads.
  base::Result<Datagram> gelesen = Datagram{};
  base::Result<size_t> tcpGelesen = size_t{0};
  std::thread leser([&] { gelesen = (*udp)->readFrom(puffer); });
  std::thread tcpLeser([&] { tcpGelesen = (*tcp)->read(puffer); });
  // Gives both readers time to block, so that the abort meets waiting calls.
  std::this_thread::sleep_for(100ms);
  const auto ab = std::chrono::steady_clock::now();
  abbruch.abbrechen();
  leser.join();
  tcpLeser.join();
  // The read deadlines are 30 seconds away, so an end within one second comes from the abort and
  // not from a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - ab, 1s);
  EXPECT_FALSE(gelesen);
  EXPECT_FALSE(tcpGelesen);
  // The listener is still open, so this failure is due to netz refusing new connections after the
  // abort.
  base::Result<ConnPtr> danach = netz.dial((*l)->addr().toString(), 2s);
  EXPECT_FALSE(danach);
  EXPECT_FALSE(netz.listenPacket("127.0.0.1:0"));
}

}  // namespace
}  // namespace talvor::net
