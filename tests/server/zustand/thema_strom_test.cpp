// The topics' own event streams over real HTTP on 127.0.0.1: held by the transport's loop
// without a thread each, their frames in order, ended with their browser session (the path
// that LAN access going off takes) and by the shutdown, each answer with its last chunk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/http/recorder.h"
#include "dravo/frame_tap.h"
#include "server/http_anfrage.h"
#include "server/server.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

size_t threadsOfThisProcess() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.exists();
  return n;
}

class ThemaStromHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<Server>("1.0.2", http_.adresse(), "token", stilleUmgebung());
    // A stream's session is the one its request names in "X-Sitzung".
    browserSessionRegistry& reg = server->zugriff().browserSessions();
    for (const char* wer : {"a", "b"}) {
      http::Recorder setzen;
      http::Request r = http::newRequest("GET", "/api/state");
      r.header.set("User-Agent", wer);
      sitzung[wer] = reg.touch(setzen, r);
    }
    server->stroeme().sitzungen = [this](const http::Request& r) {
      auto it = sitzung.find(std::string(r.header.get("X-Sitzung")));
      return it == sitzung.end() ? std::nullopt : std::optional(it->second);
    };
    http_.starten(server->Routes());
    server->start();
  }
  void TearDown() override {
    http_.beenden();
    server->stop();
  }

  net::ConnPtr oeffnen(const std::string& pfad, const std::string& wer) {
    base::Result<net::ConnPtr> c = net::dial(http_.adresse(), 5s);
    EXPECT_TRUE(c);
    if (!c) return nullptr;
    EXPECT_TRUE((*c)->write("GET " + pfad + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sitzung: " + wer +
                            "\r\nX-Dravo-Sirdal-Admin: token\r\n\r\n"));
    return *c;
  }

  EchterHttpServer http_;
  std::unique_ptr<Server> server;
  std::map<std::string, BrowserSession> sitzung;
};

TEST_F(ThemaStromHttp, HeldWithoutAThreadGetTheirFramesInOrderAndEndWithTheSessionOrShutdown) {
  constexpr int kStroeme = 40;
  constexpr int kRahmen = 20;
  ASSERT_EQ(zerlegen(anfrage(http_.adresse(),
                             "POST /api/diagnostics/protocol/record HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Connection: close\r\nContent-Length: 11\r\n\r\n{\"on\":true}"))
                .status,
            200);
  const size_t vorher = threadsOfThisProcess();

  // Half of the protocol streams belong to session "a"; the other topics' streams come along.
  struct Strom {
    net::ConnPtr c;
    std::string gelesen;
    bool a = false;
  };
  std::vector<Strom> protokoll(kStroeme);
  for (int i = 0; i < kStroeme; ++i) {
    protokoll[i].a = i % 2 == 0;
    protokoll[i].c = oeffnen("/api/diagnostics/protocol/stream", protokoll[i].a ? "a" : "b");
  }
  std::vector<Strom> andere;
  for (const char* pfad :
       {"/api/accessory/stream", "/api/follower/stream", "/api/zentralen/bedarf"})
    for (const char* wer : {"a", "b"}) andere.push_back(Strom{oeffnen(pfad, wer), "", *wer == 'a'});
  for (Strom& s : protokoll) ASSERT_TRUE(lesenBis(*s.c, s.gelesen, "event: snapshot\n"));
  for (Strom& s : andere) ASSERT_TRUE(lesenBis(*s.c, s.gelesen, "\n\n"));
  // Threads that the transport put in its loop for the burst leave again.
  for (int i = 0; i < 500 && threadsOfThisProcess() >= vorher + 5; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_LT(threadsOfThisProcess(), vorher + 5) << kStroeme + andere.size() << " streams open";

  for (int k = 1; k <= kRahmen; ++k)
    dravo::TapFrame("192.168.0.111", 11090, "udp", "tx", std::string("\x20\x0F") + char(k));
  for (Strom& s : protokoll) {
    ASSERT_TRUE(lesenBis(*s.c, s.gelesen, "{\"seq\":" + std::to_string(kRahmen) + ","));
    size_t ab = 0;
    for (int k = 1; k <= kRahmen; ++k) {
      size_t p = s.gelesen.find("event: frame\ndata: {\"seq\":" + std::to_string(k) + ",", ab);
      ASSERT_NE(p, std::string::npos) << "frame " << k << " missing or out of order";
      ab = p;
    }
  }

  // Session "a" goes (kicked, as LAN access going off ends a remote browser's): its streams
  // end with their last chunk, the others stay and still get frames.
  ASSERT_TRUE(server->zugriff().browserSessions().kick(sitzung["a"].id));
  for (std::vector<Strom>* liste : {&protokoll, &andere})
    for (Strom& s : *liste)
      if (s.a) {
        EXPECT_TRUE(lesenBis(*s.c, s.gelesen, "\r\n0\r\n\r\n"));
      }
  dravo::TapFrame("192.168.0.111", 11090, "udp", "tx", "\x20\x0F\x7F");
  for (Strom& s : protokoll)
    if (!s.a) {
      EXPECT_TRUE(lesenBis(*s.c, s.gelesen, "\"hex\":\"20 0F 7F\""));
      EXPECT_EQ(s.gelesen.find("\r\n0\r\n\r\n"), std::string::npos);
    }

  // The shutdown ends the rest the same way.
  http_.beenden();
  for (std::vector<Strom>* liste : {&protokoll, &andere})
    for (Strom& s : *liste)
      if (!s.a) {
        EXPECT_TRUE(lesenBis(*s.c, s.gelesen, "\r\n0\r\n\r\n"));
      }
}

// A handler whose writer function takes the value alone (and that gives up its subscription
// as it returns) is served on its own thread until the stream ends, here with its source.
TEST_F(ThemaStromHttp, AWriterOfTheHandlersOwnIsServedOnItsThread) {
  http::Recorder w;
  http::Request r = http::newRequest("GET", "/api/x/stream");
  auto quelle = base::Chan<int>::make(2);
  quelle.send(1);
  quelle.send(2);
  quelle.close();
  std::vector<int> geschrieben;
  server->stroeme().themaBedienen(w, r, 20s, quelle, [&](const int& v) {
    geschrieben.push_back(v);
    (void)w.write("x");
  });
  EXPECT_EQ(geschrieben, (std::vector<int>{1, 2}));
  EXPECT_EQ(w.body(), "xx");
}

}  // namespace
}  // namespace talvor::server
