// The search routes and the network-settings routes over real HTTP on 127.0.0.1, with the fake
// Dravo device and the fake Z21 station on loopback addresses of each test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "fakes/dravo_geraet.h"
#include "fakes/fake_xpressnet.h"
#include "fakes/fake_z21.h"
#include "server/netzumfeld.h"
#include "server/treiber/hardware_fixture.h"
#include "server/treiber/suche.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The stations' ports are fixed, so each test process takes a /16 of loopback of its own
// (127.100.0.0 to 127.199.0.0): two runs of the suite on one machine do not meet.
std::string hier(std::string_view text) {
  // Worked out once per process: process id 4242 gives 100 + 42 and so "127.142.".
  static const std::string netz = "127." + std::to_string(100 + ::getpid() % 100) + ".";
  std::string aus(text);
  for (size_t i = aus.find("127.46."); i != std::string::npos; i = aus.find("127.46.", i))
    aus.replace(i, 7, netz), i += netz.size();
  return aus;
}

// The device listens on the protocol's real ports, because the search asks there. rundruf is the
// broadcast address it also hears. It stays on the network for as long as the returned pointer
// lives.
std::unique_ptr<fakes::FakeDravo> echterDravo(std::string ip, std::string rundruf = "",
                                              fakes::FakeDravo::Optionen o = {}) {
  o.host = std::move(ip);
  o.port = dravo::kProtokollPort;
  o.bootPort = dravo::kBootloaderPort;
  o.fremderHost = "";
  o.rundruf = std::move(rundruf);
  return std::make_unique<fakes::FakeDravo>(std::move(o));
}

class SucheHttp : public HardwareHttp {
 protected:
  // The loopback adapter of this test, and what it was given as the limited target.
  void umfeld(std::string adapter, std::string begrenzt = "") {
    // testAdapter yields nothing for an address it cannot use. The ASSERT leaves only this helper,
    // so the network environment then stays as it was.
    std::optional<netzadresse::Schnittstelle> a = testAdapter(adapter);
    ASSERT_TRUE(a);
    netzumfeld_ = nurAdapter({*a});
    netzumfeld_->begrenzt = std::move(begrenzt);
  }
  void SetUp() override {
    // Must come before the base set-up, so that the environment a subclass picks in vorher is in
    // place when that set-up runs.
    vorher();
    HardwareHttp::SetUp();
  }
  // Empty by default: ProbeHttp and HinzuHttp need no adapter of their own.
  virtual void vorher() {}
};

// The adapter is a /24, so its broadcast address ends in .255, which is where the fake device of
// the first test listens.
class ScanHttp : public SucheHttp {
  void vorher() override { umfeld(hier("127.46.1.1/24")); }
};

TEST_F(ScanHttp, SearchesOnGetAndPostOnly) {
  auto g = echterDravo(hier("127.46.1.9"), hier("127.46.1.255"));
  EXPECT_EQ(senden("PUT", "/api/scan").status, 405);
  // Each method starts a search of its own, and each must find the one device.
  for (std::string_view methode : {"GET", "POST"}) {
    Antwort a = senden(methode, "/api/scan");
    ASSERT_EQ(a.status, 200) << a.body;
    // The parsed value needs a name, because find returns pointers into it.
    const json::Value v = a.json();
    const json::Value* liste = v.find("devices");
    ASSERT_TRUE(liste && liste->isArray()) << a.body;
    ASSERT_EQ(liste->asArray().size(), 1u);
    EXPECT_EQ(*liste->asArray()[0].find("ip"), json::Value(hier("127.46.1.9")));
  }
  EXPECT_TRUE(geloggt("Dravo-Netzwerksuche gestartet."));
  EXPECT_TRUE(geloggt("Dravo-Netzwerksuche abgeschlossen: 1 Gerät(e) gefunden."));
}

// The XpressNet interfaces come from the scan of the adapter's /24; a found one is added and
// goes online.
TEST_F(ScanHttp, FindsAnXpressNetInterfaceAndAddsIt) {
  // The fake listens on TCP port 5550 of an address inside the adapter's /24. It is not configured
  // beforehand, so only the scan can turn it up.
  fakes::FakeXpressNet lz(net::realNetwork(), hier("127.46.1.50:5550"));
  Antwort a = senden("GET", "/api/scan");
  ASSERT_EQ(a.status, 200) << a.body;
  // Compares raw JSON, so the order of the fields counts as well. hier is applied to the expected
  // text too, since the reply names the moved address.
  EXPECT_THAT(a.body, HasSubstr(hier(R"("ip":"127.46.1.50","port":5550,"deviceId":108,)"
                                     R"("deviceName":"Lenz LZ100/LZV100")")));
  EXPECT_THAT(a.body, HasSubstr(R"("transport":"tcp")"));
  // Adds the interface with the address, type and port that the scan reported, so the switch to
  // online below reaches the same fake.
  Antwort h = senden("POST", "/api/interfaces/add",
                     hier(R"({"ip":"127.46.1.50","deviceId":108,"port":5550})"));
  ASSERT_EQ(h.status, 200) << h.body;
  Antwort on = senden("POST", "/api/hardware/online");
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_THAT(on.body, HasSubstr(R"("status":"online")"));
}

class ProbeHttp : public SucheHttp {};

TEST_F(ProbeHttp, FindsAZ21AndRefusesAMissingHost) {
  auto station = fakes::FakeZ21::starte(net::realNetwork(), hier("127.46.2.30:21105"));
  ASSERT_TRUE(station) << station.error().message();
  EXPECT_EQ(senden("GET", "/api/probe").status, 405);
  // A host of blanks counts as missing, while the blanks around the real address further down are
  // trimmed off and do no harm.
  Antwort leer = senden("POST", "/api/probe", R"({"host":"  "})");
  EXPECT_EQ(leer.status, 400);
  EXPECT_EQ(leer.body, "host fehlt\n");
  EXPECT_EQ(senden("POST", "/api/probe", "{").status, 400);

  Antwort a = senden("POST", "/api/probe", hier(R"({"host":" 127.46.2.30 "})"));
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value v = a.json();
  const json::Value* d = v.find("device");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d->find("deviceId"), json::Value(122));
  EXPECT_EQ(*d->find("port"), json::Value(21105));
  EXPECT_EQ(*d->find("transport"), json::Value("udp"));
  // The field is left out altogether, not sent as an empty string.
  EXPECT_EQ(d->find("networkName"), nullptr);
  // The log names port 11092 although the station answers on 21105: the probe has tried the Dravo
  // port at this address as well.
  EXPECT_TRUE(geloggt(hier("Probe 127.46.2.30:11092 -> ")));
}

class HinzuHttp : public SucheHttp {
 protected:
  Antwort hinzu(std::string_view body) { return senden("POST", "/api/interfaces/add", body); }
};

// Follows one device through refusal, adding and a second attempt. The address needs no hier,
// since the hardware stays offline here and the id is easier to compare when its address is fixed.
TEST_F(HinzuHttp, AddsOnceAndRefusesTheSameDeviceAgain) {
  EXPECT_EQ(senden("GET", "/api/interfaces/add").status, 405);
  Antwort ohne = hinzu(R"({"ip":"","deviceId":122})");
  EXPECT_EQ(ohne.status, 400);
  EXPECT_EQ(ohne.body, "IP fehlt\n");
  Antwort kaputt = hinzu(R"({"ip":7})");
  EXPECT_EQ(kaputt.status, 400);
  // A wrong type is also a 400, but with a text of its own, so a body that cannot be decoded is
  // not mistaken for one without an address.
  EXPECT_NE(kaputt.body, "IP fehlt\n");

  Antwort a = hinzu(R"({"ip":"127.41.0.9","deviceId":122,"deviceName":"Z21","port":21105})");
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value v = a.json();
  ASSERT_TRUE(v.find("project") && v.find("interface"));
  // "warnung" appears only when saving fails, as the test with the unusable project path shows.
  EXPECT_EQ(v.find("warnung"), nullptr);
  // The id is made of the device type and the address, with the dots turned into underscores.
  EXPECT_EQ(*pfadIn(v, {"interface", "id"}), json::Value("if_z21_127_41_0_9"));
  EXPECT_EQ(*pfadIn(v, {"interface", "enabled"}), json::Value(true));
  EXPECT_TRUE(gespeichert("if_z21_127_41_0_9").Enabled);
  EXPECT_EQ(laufzeit("if_z21_127_41_0_9").Status, "idle");
  EXPECT_EQ(laufzeit("if_z21_127_41_0_9").Message, "Hardware offline");
  EXPECT_TRUE(geloggt("Interface hinzugefügt: Z21 127.41.0.9"));
  EXPECT_TRUE(std::filesystem::exists(arbeit_ / "Anlage"));

  // The address is compared after trimming, and the name is not needed: the same address and type
  // are enough for a 409.
  Antwort wieder = hinzu(R"({"ip":" 127.41.0.9 ","deviceId":122})");
  EXPECT_EQ(wieder.status, 409);
  EXPECT_EQ(wieder.body, "Z21 ist bereits als Interface eingerichtet\n");
}

TEST_F(HinzuHttp, StatusFromTheRecordWhileOnlineAndAFreeIdForAMovedInterface) {
  // An interface whose search address was changed keeps the id of its old address.
  project::Interface verschoben = schnittstelleVon("if_s88_127_41_0_10", 10, "127.41.0.11");
  interfaces({verschoben});
  {
    base::MutexLock lock(server_->mu);
    server_->hardwareOnline = true;
  }
  // With the hardware switched on, the new interface is shown as online straight from this record.
  // Its 6, 2 and 1 become "v06.02.01" in the message.
  Antwort a = hinzu(R"({"ip":"127.41.0.10","deviceId":10,"major":6,"minor":2,"patch":1})");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string id = "if_s88_127_41_0_10_2";
  EXPECT_EQ(*pfadIn(a.json(), {"interface", "id"}), json::Value(id));
  InterfaceRuntime st = laufzeit(id);
  EXPECT_EQ(st.Status, "online");
  EXPECT_TRUE(st.Online);
  EXPECT_EQ(st.Message, "Dravo-S88-Vortell NV v06.02.01");
  // Eight characters is the length of a clock time such as 12:34:56.
  EXPECT_EQ(st.LastSeen.size(), 8u);
  EXPECT_EQ(gespeichert(id).StandardFor, (json::List<std::string>{"feedback", "railcom"}));
}

TEST_F(HinzuHttp, AFailedSaveKeepsTheInterfaceInMemoryAndSaysSo) {
  // A plain file stands where the project path needs a directory, so nothing can be created below
  // it. Unlike missing permissions, this also fails for root.
  const std::string datei = arbeit_ / "datei";
  std::ofstream(datei) << "kein Ordner";
  {
    base::MutexLock lock(server_->mu);
    server_->projectPath = datei + "/Anlage";
  }
  Antwort a = hinzu(R"({"ip":"127.41.0.20","deviceId":122})");
  // The reply is still 200: the interface counts as added, and the failed save is reported only
  // through "warnung" and the log.
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value v = a.json();
  ASSERT_TRUE(v.find("warnung") && v.find("interface")) << a.body;
  EXPECT_TRUE(geloggt("Projekt nach dem Hinzufügen nicht gespeichert: "));
  EXPECT_TRUE(gespeichert("if_z21_127_41_0_20").Enabled);
}

class NetzHttp : public SucheHttp {
  void vorher() override { umfeld(hier("127.46.4.1/24"), hier("127.46.4.255")); }
};

// One fake device serves three of the interfaces. "neu" and "alt" share its type 9 address and
// differ only in firmware, 2.1.0 against 1.9.3, so the firmware alone decides whether a write is
// refused. "ohne" has a blank address, and nothing answers at the address of "still".
TEST_F(NetzHttp, ReadsAndWritesAConfiguredInterfacesSettings) {
  auto g = echterDravo(hier("127.46.4.9"), "", {.netzName = "Halle"});
  project::Interface s88 = schnittstelleVon("s", 10, hier(" 127.46.4.9 "));
  project::Interface neu = schnittstelleVon("neu", 9, hier("127.46.4.9"));
  neu.Firmware = "2.1.0";
  project::Interface alt = schnittstelleVon("alt", 9, hier("127.46.4.9"));
  alt.Firmware = "1.9.3";
  interfaces({s88, neu, alt, schnittstelleVon("ohne", 10, " "),
              schnittstelleVon("still", 10, hier("127.46.4.77"))});

  EXPECT_EQ(senden("GET", "/api/interfaces/network?id=").body, "id fehlt\n");
  EXPECT_EQ(senden("GET", "/api/interfaces/network?id=x").status, 404);
  EXPECT_EQ(senden("GET", "/api/interfaces/network?id=ohne").body, "Interface hat keine Adresse\n");
  EXPECT_EQ(senden("PUT", "/api/interfaces/network").status, 405);
  // A configured device that stays silent is a gateway timeout, not a 404; that one means an
  // unknown id.
  Antwort still = senden("GET", "/api/interfaces/network?id=still");
  EXPECT_EQ(still.status, 504);
  EXPECT_TRUE(geloggt(hier("Netzwerk-Info fehlgeschlagen: 127.46.4.77 (")));

  Antwort lesen = senden("GET", "/api/interfaces/network?id=s");
  ASSERT_EQ(lesen.status, 200) << lesen.body;
  EXPECT_EQ(*pfadIn(lesen.json(), {"ok"}), json::Value(true));
  EXPECT_EQ(*pfadIn(lesen.json(), {"network", "mac"}), json::Value("02:00:00:00:00:01"));
  EXPECT_EQ(*pfadIn(lesen.json(), {"network", "name"}), json::Value("Halle"));

  // The tail of a JSON object: each request puts its own opening with the id in front, so both
  // writes carry identical settings.
  const std::string body =
      hier(R"(,"ip":"127.46.4.50","netmask":"255.255.255.0","gateway":"127.46.4.1",)"
           R"("mac":"02:00:00:00:00:01","port":0,"name":"Neu"})");
  Antwort gesperrt = senden("POST", "/api/interfaces/network", R"({"id":"neu")" + body);
  EXPECT_EQ(gesperrt.status, 409);
  EXPECT_EQ(gesperrt.body,
            "Der Dravo-Pravik-Vortell NV wird über seine Geräte-Oberfläche eingestellt (dort unter "
            "System). TALVOR schreibt ihm keine Netzwerkdaten — das würde DHCP ausschalten.\n");
  // The refusal must come before anything is sent, so the device has seen no write at all.
  EXPECT_TRUE(g->netzGeschrieben().empty());
  Antwort geschrieben = senden("POST", "/api/interfaces/network", R"({"id":"alt")" + body);
  ASSERT_EQ(geschrieben.status, 200) << geschrieben.body;
  EXPECT_EQ(geschrieben.body, "{\"ok\":true}\n");
  ASSERT_EQ(g->netzGeschrieben().size(), 1u);
  EXPECT_TRUE(geloggt(hier("Netzwerk programmiert: 127.46.4.9 → 127.46.4.50 (Gerät startet neu)")));
  // Programming the device does not change the configured interface, which keeps the old address.
  EXPECT_EQ(gespeichert("alt").Host, hier("127.46.4.9"));
}

// The adapter's broadcast address and the limited target are the same here, and the fake device
// listens on it.
class ProgHttp : public SucheHttp {
  void vorher() override { umfeld(hier("127.46.5.1/24"), hier("127.46.5.255")); }
};

TEST_F(ProgHttp, ProgramsByBroadcastAndListsTheAdapters) {
  auto g = echterDravo(hier("127.46.5.9"), hier("127.46.5.255"));
  // The local address is checked first: the reply is a 400 although the other fields are usable.
  Antwort x = senden("POST", "/api/network/progip",
                     hier(R"({"localIp":"x","ip":"127.46.5.60","gateway":"127.46.5.1",)"
                          R"("mac":"02:00:00:00:00:01"})"));
  EXPECT_EQ(x.status, 400);
  EXPECT_EQ(x.body, "ungültige lokale Schnittstellen-Adresse\n");
  EXPECT_EQ(senden("GET", "/api/network/progip").status, 405);

  // No "broadcast": only the limited target, which the device hears.
  Antwort a = senden("POST", "/api/network/progip",
                     hier(R"({"localIp":"127.0.0.1","ip":"127.46.5.60","gateway":"127.46.5.1",)"
                          R"("mac":"02:00:00:00:00:01","name":"Neu"})"));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"acked\":true}\n");
  ASSERT_EQ(g->netzGeschrieben().size(), 1u);
  const std::string p = g->netzGeschrieben()[0];
  // The request named neither netmask nor port, so both values in the packet are defaults. The
  // explicit length 4 is needed because the last byte is zero and would otherwise end the string.
  EXPECT_EQ(p.substr(6, 4), std::string("\xFF\xFF\xFF\x00", 4));  // 255.255.255.0
  // High byte first: 0x2B is 43 and 0x54 is 84, and 43 * 256 + 84 = 11092.
  EXPECT_EQ(p.substr(20, 2), "\x2B\x54");                         // port 11092
  EXPECT_TRUE(
      geloggt(hier("Prog-IP gesendet: \"Neu\" → 127.46.5.60 / 02:00:00:00:00:01 (ACK=true)")));

  // Takes the device off the network, so that nobody can acknowledge the next packet.
  g.reset();
  const auto start = std::chrono::steady_clock::now();
  Antwort still =
      senden("POST", "/api/network/progip",
             hier(R"({"localIp":"127.0.0.1","broadcast":"127.46.5.255","ip":"127.46.5.61",)"
                  R"("gateway":"127.46.5.1","mac":"02:00:00:00:00:01"})"));
  EXPECT_EQ(still.body, "{\"ok\":true,\"acked\":false}\n");
  // Without an acknowledgement the route waits before it answers. This test runs on real time, so
  // only a lower bound is checked; a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);

  Antwort nics = senden("GET", "/api/network/interfaces");
  EXPECT_EQ(nics.body,
            hier("{\"interfaces\":[{\"name\":\"talvor-test\",\"ip\":\"127.46.5.1\",\"netmask\":"
                 "\"255.255.255.0\",\"broadcast\":\"127.46.5.255\"}]}\n"));
}

class AdapterHttp : public SucheHttp {
  void vorher() override {
    netzadresse::Schnittstelle eth{.name = "eth0", .oben = true};
    // Of these three only the first may be listed. The second has 16 bytes and so is not IPv4, and
    // the third has no mask, without which no broadcast address can be worked out.
    eth.adressen = {{.ip = {192, 168, 1, 20}, .maske = std::vector<uint8_t>{255, 255, 255, 0}},
                    {.ip = std::vector<uint8_t>(16, 1), .maske = std::vector<uint8_t>(16, 255)},
                    {.ip = {10, 0, 0, 1}}};
    netzadresse::Schnittstelle lo{.name = "lo", .oben = true, .loopback = true};
    lo.adressen = {{.ip = {127, 0, 0, 1}, .maske = std::vector<uint8_t>{255, 0, 0, 0}}};
    netzadresse::Schnittstelle aus{.name = "wlan0", .oben = false};
    // The same addresses as eth0, so only the "oben" flag can keep wlan0 off the list.
    aus.adressen = eth.adressen;
    netzumfeld_ = nurAdapter({eth, lo, aus});
  }
};

TEST_F(AdapterHttp, ListsOnlyUpNonLoopbackIPv4AddressesWithAMask) {
  EXPECT_EQ(senden("POST", "/api/network/interfaces").body,
            "{\"interfaces\":[{\"name\":\"eth0\",\"ip\":\"192.168.1.20\",\"netmask\":"
            "\"255.255.255.0\",\"broadcast\":\"192.168.1.255\"}]}\n");
}

}  // namespace
}  // namespace talvor::server
