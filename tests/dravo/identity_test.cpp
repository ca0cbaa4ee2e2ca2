// Device identity: the version answer, the model rules and the version query.
#include "dravo/identity.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "dravo/packet.h"
#include "fakes/dravo_geraet.h"

namespace talvor::dravo {
namespace {

std::string roh(std::initializer_list<uint8_t> b) { return std::string(b.begin(), b.end()); }

TEST(DravoIdentity, VersionAnswers) {
  auto s88 = parseVersionACK("10.0.0.7", 11092, roh({0x21, 0x0F, 0x07, 0x0A, 6, 2, 1}), "udp");
  ASSERT_TRUE(s88.has_value());
  EXPECT_EQ(s88->DeviceID, 10);
  EXPECT_EQ(s88->DeviceName, "Dravo-S88-Vortell NV");
  EXPECT_EQ(s88->Version, "v06.02.01");
  EXPECT_TRUE(s88->IsNV);
  EXPECT_EQ(s88->Capabilities, (std::vector<std::string>{"feedback", "railcom"}));
  EXPECT_EQ(s88->GeraeteSeite, "");
  EXPECT_EQ(*json::marshal(*s88),
            R"({"ip":"10.0.0.7","port":11092,"deviceId":10,"deviceName":"Dravo-S88-Vortell NV",)"
            R"("major":6,"minor":2,"patch":1,"version":"v06.02.01","transport":"udp",)"
            R"("capabilities":["feedback","railcom"],"isNV":true})");

  auto mit7 = parseVersionACK("10.0.0.7", 11092, roh({0x21, 0x0F, 0, 0x0A, 7, 0, 0}), "tcp");
  EXPECT_EQ(mit7->GeraeteSeite, "http://10.0.0.7/");

  auto boot = parseVersionACK("10.0.0.9", 11092, roh({0x21, 0x0F, 0x07, 0x09, 0xFF, 1, 4}), "udp");
  ASSERT_TRUE(boot.has_value());
  EXPECT_EQ(boot->DeviceName, "Dravo-Pravik-Vortell");
  EXPECT_EQ(boot->Version, "Bootloader 01.04");
  EXPECT_EQ(boot->Major, 255);
  EXPECT_TRUE(boot->Bootloader);
  EXPECT_FALSE(boot->IsNV);
  EXPECT_EQ(boot->GeraeteSeite, "");

  EXPECT_FALSE(parseVersionACK("h", 1, roh({0x21, 0x0F, 0, 0x0A, 6, 2}), "udp"));
  EXPECT_FALSE(parseVersionACK("h", 1, roh({0x21, 0x0E, 0, 0x0A, 6, 2, 1}), "udp"));
  EXPECT_FALSE(parseVersionACK("h", 1, roh({0x3F, 0x0F, 0, 0x0A, 6, 2, 1}), "udp"));
}

TEST(DravoIdentity, ModelRules) {
  struct Fall {
    int64_t type, major;
    std::string name;
    std::vector<std::string> caps;
  } faelle[] = {
      {3, 1, "Dravo-Ostrel", {"drive", "switch", "booster"}},
      {9, 1, "Dravo-Pravik-Vortell", {"switch", "model_time"}},
      {9, 2, "Dravo-Pravik-Vortell NV", {"switch", "model_time"}},
      {10, 5, "Dravo-S88-Vortell", {"feedback", "railcom"}},
      {99, 0, "Dravo-Gerät 0x63", {"drive", "switch", "feedback", "booster"}},
      {122, 0, "Roco/Fleischmann Z21", {"drive", "switch", "feedback", "booster"}},
      {0x2A, 0, "Dravo-Gerät 0x2A", {"unknown"}},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(DeviceName(f.type, f.major), f.name);
    EXPECT_EQ(CapabilitiesFor(f.type), f.caps) << f.type;
  }

  EXPECT_EQ(FirmwareHauptzahl(" \tV2.0.0"), 2);
  EXPECT_EQ(FirmwareHauptzahl("v06.02.01"), 6);
  EXPECT_FALSE(FirmwareHauptzahl("Bootloader 01.04"));
  EXPECT_TRUE(PravikVortellNV(9, "  V2.0.0"));
  EXPECT_FALSE(PravikVortellNV(10, "2.0.0"));
  EXPECT_TRUE(S88VortellNV(10, "6.0"));
  EXPECT_FALSE(Weboberflaeche(10, "6.9"));
  EXPECT_TRUE(Weboberflaeche(10, "v7"));
  EXPECT_FALSE(Weboberflaeche(3, "99"));
  EXPECT_EQ(GeraeteSeite(9, "2.1", " fe80::1 "), "http://[fe80::1]/");
  EXPECT_EQ(GeraeteSeite(9, "2.1", "[fe80::1]"), "http://[fe80::1]/");
  EXPECT_EQ(GeraeteSeite(9, "2.1", "  "), "");
}

TEST(DravoIdentity, VersionQueryOnTheBootloaderPort) {
  base::SimClock clock;
  net::MemNetwork mem(clock);
  fakes::FakeDravo fake({.net = &mem, .port = kProtokollPort, .bootPort = kBootloaderPort});

  auto v = ReadDeviceVersionPort("127.0.0.1", kBootloaderPort, 0s, mem);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->Type, 10);
  EXPECT_EQ(v->Version, "Bootloader 01.04");
  EXPECT_TRUE(v->Bootloader);
  v = ReadDeviceVersionPort("127.0.0.1", kProtokollPort, 0s, mem);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Version, "06.02.01");
  EXPECT_FALSE(v->Bootloader);

  fake.skript(kCmdGetVersion, {.payload = {10, 6, 2}}, fakes::DravoAnschluss::bootloader);
  v = ReadDeviceVersionPort("127.0.0.1", kBootloaderPort, 0s, mem);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), "Versions-Antwort zu kurz (3 Byte)");

  // Silence ends with the default time-out of 1.2 s.
  fake.skript(kCmdGetVersion, {.still = true}, fakes::DravoAnschluss::bootloader);
  base::Duration start = clock.elapsed();
  EXPECT_FALSE(ReadDeviceVersionPort("127.0.0.1", kBootloaderPort, 0s, mem).has_value());
  EXPECT_EQ(clock.elapsed() - start, 1200ms);
}

}  // namespace
}  // namespace talvor::dravo
