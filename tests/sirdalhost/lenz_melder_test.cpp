// End to end over XpressNet feedback: the built program with one XpressNet interface at the
// fake XpressNet program and a track plan whose driving map binds its module 3. Going online starts
// the feedback stream, which polls the module and shows its eight inputs; an input changed at the
// interface's command line reaches the stream. Each sign is awaited with a deadline.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "base/clock.h"
#include "base/json.h"
#include "base/net/conn.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "sirdal/driver/device.h"
#include "sirdalhost/programm.h"
#include "sirdalhost/zentrale_anlage.h"

namespace talvor::sirdalhost {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// One straight with block A, whose sensor is input 2 of module 3 of the standard feedback
// interface.
constexpr std::string_view kPlan = R"({"insts":[
 {"id":1,"type":"straight","px":0,"py":0,"length":360}],
 "blocks":[{"id":"A","anchor":{"pieceId":1,"t":0.5},"sensors":[{"addr":"3.2"}]}]})";

project::File anlage(const std::string& host) {
  project::File f = zentralenAnlage("LenzMelder", "lz", "XpressNet", sirdal::driver::kProduktLenz,
                                    host, {"drive", "switch", "feedback"});
  EXPECT_TRUE(json::unmarshal(kPlan, f.TrackPlan.Model));
  project::Normalize(f, "1.0.2");
  return f;
}

// Reads the stream until `muster` matches what came so far.
void lesenBis(net::Conn& c, const std::regex& muster, std::string& gelesen) {
  c.setReadDeadline(base::realClock().now().add(15s));
  while (!std::regex_search(gelesen, muster)) {
    char puffer[8192];
    base::Result<size_t> n = c.read(puffer);
    if (!n) return;
    gelesen.append(puffer, *n);
  }
}

TEST(LenzMelder, TheProgramShowsABoundModuleAndItsChanges) {
  TempKonfig temp("sirdal-lenz-melder");
  ASSERT_FALSE(temp.pfad().empty());
  const fs::path& konfig = temp.pfad();
  Programm station(konfig, {"--port", "0", "--log", "1"}, {}, FAKE_XPRESSNET_STATION, "station.txt",
                   "", true);
  std::string host;
  const std::regex kopfzeile("^xpressnet (127\\.0\\.0\\.1:[0-9]+)\n");
  ASSERT_TRUE(bis(
      [&] {
        const std::string a = station.ausgabe();
        std::smatch treffer;
        if (!std::regex_search(a, treffer, kopfzeile)) return false;
        host = treffer[1];
        return true;
      },
      10s))
      << station.ausgabe();

  const std::string ordner = (konfig / "LenzMelder").string();
  ASSERT_TRUE(project::SaveFolder(ordner, anlage(host)));
  const fs::path log = alsArbeitsbereich(konfig, ordner);
  const std::string port = freierPort();
  const std::string basis = "http://127.0.0.1:" + port;
  Programm p(konfig, {"--port", port}, {"DRAVO_DISPATCHER=1"});
  ASSERT_TRUE(p.bereit(port)) << p.ausgabe();
  base::Result<LokaleAntwort> a = senden(basis + "/api/hardware/online", "");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->koerper;

  base::Result<net::ConnPtr> strom = net::dial("127.0.0.1:" + port, 5s);
  ASSERT_TRUE(strom);
  ASSERT_TRUE(
      (*strom)->write("GET /api/feedback/stream?id=lz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string gelesen;
  const std::regex kAchte(R"re(\{"module":3,"channel":8,"occupied":false)re");
  lesenBis(**strom, kAchte, gelesen);
  ASSERT_TRUE(std::regex_search(gelesen, kAchte)) << gelesen << lies(log) << station.ausgabe();
  EXPECT_THAT(gelesen, HasSubstr(R"({"module":3,"channel":1,"occupied":false)"));
  // Module 3 is address byte 2: both nibbles polled.
  EXPECT_TRUE(bis(
      [&] {
        const std::string rx = station.ausgabe();
        return rx.find("rx FF FE 42 02 80 C0\n") != std::string::npos &&
               rx.find("rx FF FE 42 02 81 C1\n") != std::string::npos;
      },
      10s))
      << station.ausgabe();

  ASSERT_TRUE(station.eingeben("melder 3 5 1"));
  const std::regex kBelegt(R"re(\{"module":3,"channel":5,"occupied":true)re");
  lesenBis(**strom, kBelegt, gelesen);
  EXPECT_TRUE(std::regex_search(gelesen, kBelegt)) << gelesen << station.ausgabe();
  (void)(*strom)->close();

  p.signal(SIGTERM);
  EXPECT_EQ(p.warten(60s), 0);
  station.signal(SIGTERM);
  EXPECT_EQ(station.warten(30s), 0);
}

}  // namespace
}  // namespace talvor::sirdalhost
