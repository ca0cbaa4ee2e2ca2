// The follower routes over real HTTP on 127.0.0.1: the engine dump and the follower stream
// with its greeting, which the multiplexed stream shares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/zustand/http_fixture.h"
#include "webui/webdateien.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string kopf(const std::string& methode, const std::string& pfad, bool schliessen = true) {
  return methode + " " + pfad + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         (schliessen ? "Connection: close\r\nContent-Length: 0\r\n" : "") + "\r\n";
}

// The data of the first follower event that has arrived on `c`.
std::string ersterFollower(net::Conn& c) {
  std::string gelesen;
  if (!lesenBis(c, gelesen, "event: follower\ndata: ")) return "";
  const size_t ab = gelesen.find("event: follower\ndata: ") + 22;
  if (!lesenBis(c, gelesen, "\n\n")) return "";
  return gelesen.substr(ab, gelesen.find("\n\n", ab) - ab);
}

using FollowerHttp = StateHttp;

TEST_F(FollowerHttp, TheDumpOfAFreshServerForGetAndPost) {
  for (const char* methode : {"GET", "POST"}) {
    Antwort a = zerlegen(anfrage(kopf(methode, "/api/follower/debug")));
    EXPECT_EQ(a.status, 200) << methode;
    EXPECT_THAT(a.kopf["content-type"], StartsWith("application/json"));
    EXPECT_THAT(a.body, HasSubstr(R"("topoBlocks":0)"));
    EXPECT_THAT(a.body, HasSubstr(R"("occSeeded":false)"));
    EXPECT_THAT(a.body, HasSubstr(R"("blocksOccupied":[])"));
  }
}

TEST_F(FollowerHttp, TheStreamGreetsWithTheSameHelloAsTheMultiplexedStream) {
  net::ConnPtr eigen = senden(kopf("GET", "/api/follower/stream", false));
  ASSERT_TRUE(eigen);
  const std::string hallo = ersterFollower(*eigen);
  EXPECT_THAT(hallo, StartsWith(R"({"follower":{"kind":"hello","leader":false,"projekt":")"));
  EXPECT_THAT(hallo, HasSubstr(R"("seq":{"ablauf":0,"blocklock":0,"booster":0,"fahrweg":0,)"
                               R"("kommandolisten":0,"kurven":0,"routes":0,"signale":0,)"
                               R"("turnout":0},"sprache":")"));
  EXPECT_THAT(hallo, HasSubstr(R"(,"topoBlocks":0,"webSig":")" + webui::Signatur() + R"("}})"));

  net::ConnPtr mux = senden(kopf("GET", "/api/stream", false));
  ASSERT_TRUE(mux);
  EXPECT_EQ(ersterFollower(*mux), hallo);

  Antwort nein = zerlegen(anfrage(kopf("POST", "/api/follower/stream")));
  EXPECT_EQ(nein.status, 405);
  EXPECT_EQ(nein.body, "Methode nicht erlaubt\n");
}

}  // namespace
}  // namespace talvor::server
