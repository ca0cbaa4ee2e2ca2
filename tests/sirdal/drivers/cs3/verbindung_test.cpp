/*
 * Exercises the client that owns the TCP connection to a station: when it dials, how it cuts the
 * byte stream into frames, and who is handed them. A send dials if there is no connection, unless
 * a recent failure holds that kind of send back. Received bytes are gathered into whole frames,
 * which go to the sink, the subscribers and the monitor tap. These callbacks run beside the test,
 * so whatever they fill is guarded by a mutex and read after waiting for an expected count.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/mutex.h"
#include "dravo/frame_tap.h"
#include "hilfe.h"

namespace talvor::sirdal::drivers::cs3::test {
namespace {

TEST(Cs3Verbindung, TheAddressToDial) {
  EXPECT_EQ(zielAdresse("192.168.0.5"), "192.168.0.5:15731");
  // A bare IPv6 address is full of colons, none of which starts a port, so it is put in brackets
  // before the port is added. An address that already has a port keeps it.
  EXPECT_EQ(zielAdresse("fe80::1"), "[fe80::1]:15731");
  EXPECT_EQ(zielAdresse("10.0.0.2:9999"), "10.0.0.2:9999");
  EXPECT_EQ(zielAdresse("cs3.local"), "cs3.local:15731");
}

TEST_F(Cs3Sim, EachKindOfSendHasItsOwnRedialAge) {
  // Nobody listens on 127.0.0.9: the dial is refused by the network itself.
  base::TaskGroup gruppe;
  auto c = std::make_shared<canClient>("127.0.0.9", zaehl, gruppe);
  base::Result<void> r = c->send(BuildPing());
  ASSERT_FALSE(r);
  const std::string wahlFehler = r.error().message();
  EXPECT_EQ(zaehl.dials, 1);
  // Times from here on: the first dial failed at 0 s. At 1 s a normal send is still held back, but
  // the early second off may dial, and its failure starts the wait anew. At 3.9 s a normal send is
  // refused again, and at 4 s, 3 s after the last failure, it dials.
  uhr.sleep(1s);
  r = c->send(BuildPing());
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message(),
      "CS3 nicht erreichbar — letzter Verbindungsversuch vor 1.0 s gescheitert: " + wahlFehler);
  EXPECT_EQ(zaehl.dials, 1);
  // The early second off waits 1 s, the halt only for its own failures.
  EXPECT_FALSE(c->sendeVorgezogen(BuildPing()));
  EXPECT_EQ(zaehl.dials, 2);
  uhr.sleep(2900ms);
  EXPECT_FALSE(c->send(BuildPing()));
  EXPECT_EQ(zaehl.dials, 2);
  uhr.sleep(100ms);
  EXPECT_FALSE(c->send(BuildPing()));
  EXPECT_EQ(zaehl.dials, 3);
  // The normal dial failed at this very moment and the halt dials all the same. Its own failure
  // then holds the next halt back for 1 s, so the one after 0.9 s is refused.
  EXPECT_FALSE(c->sendeHalt(BuildPing()));
  EXPECT_EQ(zaehl.dials, 4);
  uhr.sleep(900ms);
  r = c->sendeHalt(BuildPing());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("vor 0.9 s gescheitert"));
  EXPECT_EQ(zaehl.dials, 4);
  // This kind of send has no waiting time: three calls in a row make three dials.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(c->sendeImmer(BuildPing()));
  EXPECT_EQ(zaehl.dials, 7);
  // aufbau() counts connections that were made, not attempts, so seven failed dials leave it at 0.
  EXPECT_EQ(c->aufbau(), 0);
  gruppe.stop();
}

TEST_F(Cs3Sim, AClosedConnectionIsDialledAnewAndSubscribersKeepReceiving) {
  std::shared_ptr<canClient> c = treiber->client(dev);
  base::Mutex mu{"test.cs3.empfang", 5300};
  std::vector<Frame> empfangen;
  auto weg = c->abonniere([&](const Frame& f) {
    base::MutexLock lock(mu);
    empfangen.push_back(f);
  });
  auto anzahl = [&] {
    base::MutexLock lock(mu);
    return empfangen.size();
  };
  ASSERT_TRUE(c->send(BuildPing()));
  ASSERT_TRUE(warte([&] { return anzahl() == 2; }));  // the two members
  EXPECT_EQ(c->aufbau(), 1);
  fake->schliessen();
  // The client has to notice the close first. Sent earlier, the Ping could go into the old
  // connection and be lost, with no new dial.
  ASSERT_TRUE(warte([&] { return !c->verbunden(); }));
  ASSERT_TRUE(c->send(BuildPing()));
  EXPECT_EQ(c->aufbau(), 2);
  // The subscription was made before the first connection and was not renewed, so it belongs to
  // the client and outlives a connection.
  ASSERT_TRUE(warte([&] { return anzahl() == 4; }));

  // 20 bytes: one frame and 7 kept; the next 6 complete the second.
  const std::string zwei =
      roh("00 01 47 11 05 00 00 00 00 02 00 00 00") + roh("00 01 47 11 05 00 00 00 00 0A 00 00 00");
  fake->sende(zwei.substr(0, 20));
  ASSERT_TRUE(warte([&] { return anzahl() == 5; }));
  // Gives a wrongly delivered partial frame time to show up before the count is checked again.
  uhr.sleep(100ms);
  EXPECT_EQ(anzahl(), 5u);
  fake->sende(zwei.substr(20));
  ASSERT_TRUE(warte([&] { return anzahl() == 6; }));
  {
    // The block frees the mutex before anzahl() takes it again below. Data[4] is the subcommand
    // that follows the four UID bytes.
    base::MutexLock lock(mu);
    EXPECT_EQ(empfangen[4].Data[4], kSubHalt);
    EXPECT_EQ(empfangen[5].Data[4], kSubOverload);
  }
  // Ending a subscription twice is allowed; the second call does nothing.
  weg();
  weg();
  fake->sende(zwei);
  uhr.sleep(100ms);
  EXPECT_EQ(anzahl(), 6u);
}

TEST_F(Cs3Sim, TheMonitorSeesEverySentAndReceivedFrameOnce) {
  base::Mutex mu{"test.cs3.tap", 5300};
  std::vector<dravo::FrameEvent> abgegriffen;
  dravo::SetFrameTap([&](dravo::FrameEvent e) {
    base::MutexLock lock(mu);
    abgegriffen.push_back(std::move(e));
  });
  dravo::EnableFrameTap();
  auto anzahl = [&] {
    base::MutexLock lock(mu);
    return abgegriffen.size();
  };
  std::shared_ptr<canClient> c = treiber->client(dev);
  ASSERT_TRUE(c->send(BuildPing()));
  // One Ping sent and two member answers received make three.
  ASSERT_TRUE(warte([&] { return anzahl() == 3; }));
  const std::string zwei =
      roh("00 01 47 11 05 00 00 00 00 02 00 00 00") + roh("00 01 47 11 05 00 00 00 00 0A 00 00 00");
  fake->sende(zwei.substr(0, 20));
  uhr.sleep(100ms);
  fake->sende(zwei.substr(20));
  ASSERT_TRUE(warte([&] { return anzahl() == 5; }));
  uhr.sleep(100ms);
  // The tap is shared by the whole process and its function refers to local variables, so it is
  // taken out before they go away.
  dravo::SetFrameTap({});
  base::MutexLock lock(mu);
  ASSERT_EQ(abgegriffen.size(), 5u);
  // The sent frame is tapped once its write returned, so the station's answer to it may be
  // tapped first; only the received frames keep their order among themselves.
  std::vector<dravo::FrameEvent> gesendet, empfangen;
  for (const dravo::FrameEvent& e : abgegriffen)
    (e.Dir == "tx" ? gesendet : empfangen).push_back(e);
  ASSERT_EQ(gesendet.size(), 1u);
  EXPECT_EQ(gesendet[0].Protokoll, "can");
  EXPECT_EQ(gesendet[0].Host, "127.0.0.2");
  EXPECT_EQ(gesendet[0].Port, 15731);
  EXPECT_EQ(gesendet[0].Transport, "tcp");
  ASSERT_EQ(empfangen.size(), 4u);
  for (const dravo::FrameEvent& e : empfangen) {
    EXPECT_EQ(e.Dir, "rx");
    EXPECT_EQ(e.Raw.size(), 13u);
  }
  // Entries 0 and 1 are the answers to the Ping. The second frame arrived in two pieces of 7 and 6
  // bytes and is still tapped once, as a whole.
  EXPECT_EQ(empfangen[2].Raw, zwei.substr(0, 13));
  EXPECT_EQ(empfangen[3].Raw, zwei.substr(13));
}

TEST_F(Cs3Sim, TheSinkSeesFramesBeforeTheSubscribersAndCanBeRemoved) {
  std::shared_ptr<canClient> c = treiber->client(dev);
  base::Mutex mu{"test.cs3.reihe", 5300};
  std::vector<std::string> reihe;
  auto merke = [&](std::string wer) {
    // wer is copied, because the parameter is gone by the time a frame arrives; mu and reihe live
    // until the end of the test.
    return [&, wer](const Frame&) {
      base::MutexLock lock(mu);
      reihe.push_back(wer);
    };
  };
  auto weg = c->abonniere(merke("abo"));
  c->setSink(merke("sink"));
  ASSERT_TRUE(c->send(BuildSystemPower(true)));  // echoed once
  // One echo gives two entries, sink and then subscriber. After the sink is removed, the second
  // echo adds just one.
  ASSERT_TRUE(warte([&] {
    base::MutexLock lock(mu);
    return reihe.size() == 2;
  }));
  c->setSink(nullptr);
  ASSERT_TRUE(c->send(BuildSystemPower(false)));
  ASSERT_TRUE(warte([&] {
    base::MutexLock lock(mu);
    return reihe.size() == 3;
  }));
  base::MutexLock lock(mu);
  EXPECT_EQ(reihe, (std::vector<std::string>{"sink", "abo", "abo"}));
}

}  // namespace
}  // namespace talvor::sirdal::drivers::cs3::test
