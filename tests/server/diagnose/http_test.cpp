// The capture and flight-recorder routes over real HTTP on 127.0.0.1, fed through the
// process's frame tap as the drivers feed it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dravo/frame_tap.h"
#include "project/fixtures.h"
#include "server/diagnose/diagnose.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/server.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Gives each test a fresh Server behind a real HTTP listener. Frames go in through dravo::TapFrame
// and come back out as JSON from the routes, so tap, buffers, decoding and routing are tested as
// one path. The tests expect fixed values for seq, which starts at 1 here, but compare nr only
// with the nr of another frame.
class DiagnoseHttp : public ::testing::Test {
 protected:
  // The constructor already needs the listener's address, while the listener needs the routes of
  // the finished server. So the address is read first and starten follows once the server exists.
  void SetUp() override {
    server = std::make_unique<Server>("1.0.2", http_.adresse(), "token", stilleUmgebung());
    http_.starten(server->Routes());
    server->start();
  }
  // HTTP ends first, so that requests no longer come in while the server is being stopped.
  void TearDown() override {
    http_.beenden();
    server->stop();
  }

  // Content-Length is sent for an empty body too, as 0, and Connection: close asks for the
  // connection to end after this one answer.
  Antwort rufen(const std::string& methode, const std::string& ziel, const std::string& body = "") {
    return zerlegen(anfrage(http_.adresse(),
                            methode + " " + ziel +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
  }
  // A status other than 200 is reported as a failure but does not end the test. A body without a
  // frames array gives an empty vector, just as an empty list does. The result is a copy and
  // outlives the parsed answer.
  std::vector<json::Value> frames(const std::string& ziel) {
    Antwort a = rufen("GET", ziel);
    EXPECT_EQ(a.status, 200) << a.body;
    const json::Value v = a.json();
    const json::Value* f = v.find("frames");
    return f && f->isArray() ? f->asArray() : std::vector<json::Value>{};
  }
  // The key must be present, because the result of find is dereferenced at once.
  static int64_t zahl(const json::Value& v, const char* key) {
    return static_cast<int64_t>(v.find(key)->asNumber());
  }
  // Switching off sends a body without "on", which the route takes as false. A failed ASSERT
  // leaves only this helper, not the test that called it.
  void aufnahme(bool an) {
    ASSERT_EQ(rufen("POST", "/api/diagnostics/protocol/record", an ? R"({"on":true})" : "{}").body,
              an ? "{\"recording\":true}\n" : "{\"recording\":false}\n");
  }
  // The n frames are identical, so a test can tell them apart only by seq and nr.
  static void tippen(int n, const std::string& host = "192.168.0.111") {
    for (int i = 0; i < n; ++i) dravo::TapFrame(host, 11090, "udp", "tx", "\x20\x0F\x01");
  }

  // Declared before server and so destroyed after it; TearDown has to end HTTP first, or a request
  // could still reach a destroyed server.
  EchterHttpServer http_;
  std::unique_ptr<Server> server;
};

// The stream stays open after its first event, so this test reads from a connection of its own
// instead of using rufen, which expects a complete answer.
TEST_F(DiagnoseHttp, ARecordedFrameArrivesOnTheStream) {
  aufnahme(true);
  base::Result<net::ConnPtr> c = net::dial(http_.adresse(), 5s);
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->write("GET /api/diagnostics/protocol/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string gelesen;
  // Seeing the empty snapshot proves that the stream is set up before the frame is tapped. Without
  // this wait the frame could land in the snapshot and no frame event would follow.
  ASSERT_TRUE(lesenBis(**c, gelesen, "event: snapshot\ndata: []\n\n"));
  EXPECT_THAT(gelesen, HasSubstr("Content-Type: text/event-stream\r\n"));
  // Type 0x20 is shown as REQ, and command 0x99 is 153 in decimal, the number the event must
  // carry.
  dravo::TapFrame("192.168.0.111", 11090, "udp", "tx", "\x20\x99\x03\x01");
  // Drops the snapshot, so the checks below see only what arrived after the tap.
  gelesen.clear();
  ASSERT_TRUE(lesenBis(**c, gelesen, "\"hex\":\"20 99 03 01\"}\n\n"));
  EXPECT_THAT(gelesen, HasSubstr("event: frame\ndata: {\"seq\":1,\"nr\":"));
  EXPECT_THAT(gelesen, HasSubstr("\"typeName\":\"REQ\",\"cmd\":153,\"cmdName\":\"OstrelCfgGet\""));
  EXPECT_THAT(server->logRing().zeilen().back(), HasSubstr("Roh-Protokoll-Mitschnitt aktiv"));
}

TEST_F(DiagnoseHttp, WithRecordingOffOnlyTheRecorderTakesTheFrame) {
  // Tapped while recording is off: the recorder counts these two as seq 1 and 2, and the live list
  // stays empty.
  tippen(2);
  Antwort a = rufen("GET", "/api/diagnostics/protocol");
  EXPECT_EQ(a.body, "{\"recording\":false,\"frames\":[]}\n");
  std::vector<json::Value> flug = frames("/api/diagnostics/flugschreiber");
  ASSERT_EQ(flug.size(), 2u);
  EXPECT_EQ(zahl(flug[1], "seq"), 2);
  EXPECT_EQ(zahl(flug[1], "nr"), zahl(flug[0], "nr") + 1);
  aufnahme(true);
  tippen(1);
  std::vector<json::Value> live = frames("/api/diagnostics/protocol");
  ASSERT_EQ(live.size(), 1u);
  // seq counts per buffer, nr across both: the third tapped frame is seq 1 in the live list, yet
  // its nr directly follows that of the recorder's second frame.
  EXPECT_EQ(zahl(live[0], "seq"), 1);
  EXPECT_EQ(zahl(live[0], "nr"), zahl(flug[1], "nr") + 1);
  // A body that is not JSON switches recording off.
  EXPECT_EQ(rufen("POST", "/api/diagnostics/protocol/record", "an!").body,
            "{\"recording\":false}\n");
  EXPECT_THAT(server->logRing().zeilen().back(), HasSubstr("Roh-Protokoll-Mitschnitt gestoppt"));
}

TEST_F(DiagnoseHttp, TheListShowsTheNewest800AndClearStartsAgainAtOne) {
  aufnahme(true);
  tippen(1601);
  std::vector<json::Value> l = frames("/api/diagnostics/protocol");
  // Of 1601 frames the newest 800 remain, so seq runs from 1601 - 799 = 802 to 1601.
  ASSERT_EQ(l.size(), 800u);
  EXPECT_EQ(zahl(l.front(), "seq"), 802);
  EXPECT_EQ(zahl(l.back(), "seq"), 1601);
  EXPECT_EQ(rufen("POST", "/api/diagnostics/protocol/clear").body, "{\"ok\":true}\n");
  EXPECT_TRUE(frames("/api/diagnostics/protocol").empty());
  // Command 0x42 has no name and is shown as hex, while type 0x3F is known as NACK. This frame is
  // also the recorder's 1602nd, after the 1601 that the clear left there.
  dravo::TapFrame("192.168.0.111", 11090, "udp", "rx", "\x3F\x42\x01");
  l = frames("/api/diagnostics/protocol");
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(zahl(l[0], "seq"), 1);
  EXPECT_EQ(l[0].find("cmdName")->asString(), "0x42");
  EXPECT_EQ(l[0].find("typeName")->asString(), "NACK");
  // The recorder is not cleared.
  EXPECT_EQ(frames("/api/diagnostics/flugschreiber?max=2000").size(), 1602u);
  EXPECT_EQ(rufen("GET", "/api/diagnostics/protocol/clear").status, 405);
  EXPECT_EQ(rufen("GET", "/api/diagnostics/protocol/record").body, "Methode nicht erlaubt\n");
}

TEST_F(DiagnoseHttp, TheRecorderRouteClampsMaxAndFiltersByInterface) {
  {
    // The block releases the lock before the first request; a handler that takes the same mutex
    // would otherwise wait for this test.
    base::MutexLock lock(server->mu);
    project::Interface z21 = project::testing::itf("z21", "Zentrale");
    // The spaces are deliberate: the frames carry the bare address, so the filter finds them only
    // if it trims the configured host.
    z21.Host = " 192.168.0.50 ";
    project::Interface ohne = project::testing::itf("ohne", "Ohne Host");
    server->project.Interfaces = {z21, ohne};
  }
  // 2103 frames in all, more than the limit of 2000. The three from the z21 host come last and so
  // have the highest nr.
  tippen(2100);
  tippen(3, "192.168.0.50");
  struct Fall {
    std::string ziel;
    size_t anzahl;
  };
  // Zero and a value that is not a number fall back to 500, 5000 is cut to 2000, and 7 is taken as
  // it is. In the last case %20 decodes to a space, which is trimmed from the interface id.
  for (const Fall& f : std::vector<Fall>{{"/api/diagnostics/flugschreiber", 500},
                                         {"/api/diagnostics/flugschreiber?max=0", 500},
                                         {"/api/diagnostics/flugschreiber?max=x", 500},
                                         {"/api/diagnostics/flugschreiber?max=5000", 2000},
                                         {"/api/diagnostics/flugschreiber?max=7", 7},
                                         {"/api/diagnostics/flugschreiber?interface=z21", 3},
                                         {"/api/diagnostics/flugschreiber?interface=%20z21", 3}})
    EXPECT_EQ(frames(f.ziel).size(), f.anzahl) << f.ziel;
  std::vector<json::Value> z = frames("/api/diagnostics/flugschreiber?interface=z21");
  EXPECT_EQ(z[0].find("host")->asString(), "192.168.0.50");
  // nach is exclusive: the newest nr minus one yields exactly the newest frame, the newest nr
  // itself yields nothing.
  const int64_t neueste = zahl(z[2], "nr");
  EXPECT_EQ(frames("/api/diagnostics/flugschreiber?nach=" + std::to_string(neueste - 1)).size(),
            1u);
  EXPECT_TRUE(frames("/api/diagnostics/flugschreiber?nach=" + std::to_string(neueste)).empty());

  // An interface that does not exist and one without a host give an empty list, not the unfiltered
  // frames.
  for (const std::string ziel : {"/api/diagnostics/flugschreiber?interface=fehlt",
                                 "/api/diagnostics/flugschreiber?interface=ohne"}) {
    Antwort a = rufen("GET", ziel);
    EXPECT_EQ(a.body, "{\"frames\":[],\"platz\":2000}\n") << ziel;
    EXPECT_EQ(a.kopf["cache-control"], "no-store");
  }
  EXPECT_EQ(rufen("POST", "/api/diagnostics/flugschreiber").status, 405);
}

// The raw recording and its clearing, like the log and the package, are the administrator's;
// the logbook is an operator's; the rest of the package's readers observe.
TEST(DiagnoseGuard, RecordingAndClearingNeedAdminTheRestObserve) {
  // The three sessions rise in rights, and the guard is called directly, without a server. Where a
  // route is refused to one of them, the pair tests the boundary: the strongest session still
  // refused and the weakest one allowed.
  BrowserSession zuschauer;
  zuschauer.capabilities = AccessCapabilities{.observe = true};
  BrowserSession bediener;
  bediener.capabilities = AccessCapabilities{.observe = true, .operate = true};
  BrowserSession verwalter;
  verwalter.capabilities = AccessCapabilities{.observe = true, .operate = true, .admin = true};
  for (const char* pfad : {"/api/diagnostics/protocol/record", "/api/diagnostics/protocol/clear"}) {
    EXPECT_FALSE(sessionAllowedForRequest(pfad, "POST", bediener)) << pfad;
    EXPECT_TRUE(sessionAllowedForRequest(pfad, "POST", verwalter)) << pfad;
  }
  EXPECT_FALSE(sessionAllowedForRequest("/api/diagnostics/log", "GET", bediener));
  EXPECT_TRUE(sessionAllowedForRequest("/api/diagnostics/log", "GET", verwalter));
  EXPECT_FALSE(sessionAllowedForRequest("/api/logbuch", "POST", zuschauer));
  EXPECT_TRUE(sessionAllowedForRequest("/api/logbuch", "POST", bediener));
  // The observer has the fewest rights of the three, so one positive check per route is enough.
  for (const char* pfad : {"/api/diagnostics/protocol", "/api/diagnostics/protocol/stream",
                           "/api/diagnostics/flugschreiber"})
    EXPECT_TRUE(sessionAllowedForRequest(pfad, "GET", zuschauer)) << pfad;
}

}  // namespace
}  // namespace talvor::server
