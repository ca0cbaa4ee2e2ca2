// The device search, the address check and the IP programming on a real network: a fake Z21
// station and a fake Dravo device on the second computer (a network namespace behind a virtual
// cable), each at an address of its own, reached through the machine's own adapters and
// broadcast addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/net/conn.h"
#include "fakes/dravo_geraet.h"
#include "fakes/fake_z21.h"
#include "server/http_anfrage.h"
#include "server/netz/zweiter_rechner.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kZweiteAdresse = "10.231.0.3";

std::string postAn(const std::string& ziel, std::string_view pfad, std::string_view body) {
  return anfrage(ziel, "POST " + std::string(pfad) + " HTTP/1.1\r\nHost: " + ziel +
                           "\r\nX-Dravo-Sirdal-Admin: token\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                           std::string(body));
}

TEST(GeraetesucheLan, FindsBothDevicesChecksAddressesAndProgramsByBroadcast) {
  if (!imNamensraum()) {
    if (!namensraumMoeglich()) GTEST_SKIP() << "this system makes no network namespaces";
    EXPECT_EQ(imZweitenRechnerTesten(), 0) << "the run in the namespaces failed (its output above)";
    return;
  }
  ZweiterRechner zweiter;
  ASSERT_TRUE(zweiter.bereit());
  // This namespace's own echo endpoints, where the system lets its root allow them.
  { std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647\n"; }
  std::unique_ptr<fakes::FakeZ21> z21;
  std::unique_ptr<fakes::FakeDravo> dravo;
  zweiter.dort([&] {
    const std::string zweite = "ip addr add " + std::string(kZweiteAdresse) + "/24 dev tvb";
    if (std::system(zweite.c_str()) != 0) return;
    auto z = fakes::FakeZ21::starte(net::realNetwork(), std::string(kZweiterRechner) + ":21105",
                                     {}, "10.231.0.255");
    if (z) z21 = std::move(*z);
    fakes::FakeDravo::Optionen o;
    o.host = std::string(kZweiteAdresse);
    o.port = 11092;
    o.bootPort = 11090;
    o.fremderHost = "";
    o.rundruf = "10.231.0.255";
    dravo = std::make_unique<fakes::FakeDravo>(o);
  });
  ASSERT_TRUE(z21);
  ASSERT_TRUE(dravo);

  EchterHttpServer http;
  ServerUmgebung u = stilleUmgebung();
  u.netz = Netzumfeld{};  // the machine's: this namespace's adapters
  Server server("1.0.2", http.adresse(), "token", std::move(u));
  http.starten(server.Routes());

  const std::string gefunden = postAn(http.adresse(), "/api/scan", "");
  EXPECT_THAT(gefunden, HasSubstr("\"ip\":\"10.231.0.2\""));
  EXPECT_THAT(gefunden, HasSubstr("\"ip\":\"10.231.0.3\""));
  EXPECT_THAT(gefunden, HasSubstr("\"deviceId\":122"));

  EXPECT_THAT(postAn(http.adresse(), "/api/network/ip/check", R"({"ip":"10.231.0.77"})"),
              HasSubstr(R"("free":true)"));
  const bool echo = net::listenICMP().has_value();
  if (echo) {
    EXPECT_THAT(postAn(http.adresse(), "/api/network/ip/check", R"({"ip":"10.231.0.2"})"),
                HasSubstr(R"("free":false)"));
  }
  EXPECT_THAT(postAn(http.adresse(), "/api/network/ip/check", R"({"ip":"10.231.0.3"})"),
              HasSubstr(R"("free":false)"));

  EXPECT_THAT(postAn(http.adresse(), "/api/network/progip",
                     R"({"localIp":"10.231.0.1","broadcast":"10.231.0.255","ip":"10.231.0.9",)"
                     R"("gateway":"10.231.0.1","mac":"02:00:00:00:00:01"})"),
              HasSubstr(R"({"ok":true,"acked":true})"));
  http.beenden();
  server.stop();
  z21->stop();
}

}  // namespace
}  // namespace talvor::server
