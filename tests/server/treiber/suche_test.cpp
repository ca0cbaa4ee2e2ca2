// The device search on a SimClock and the in-memory network, with fake Dravo devices and fake
// Z21 stations at addresses of their own; and the helpers of the search routes.
#include "server/treiber/suche.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "base/http/recorder.h"
#include "base/net/mem_network.h"
#include "fakes/dravo_geraet.h"
#include "fakes/fake_z21.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"
#include "server/sirdal/betrieb.h"
#include "server/treiber/hardware.h"
#include "server/treiber/hardware_fixture.h"
#include "server/zustand/zustand.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs the real search against fake devices on the in-memory network. Only the broadcast step is
// wrapped, to count how often it starts.
class Suche : public ServerFixture {
 protected:
  void SetUp() override {
    netzumfeld = Netzumfeld{.netz = &netz,
                            .adapter =
                                [] {
                                  return base::Result<std::vector<netzadresse::Schnittstelle>>(
                                      std::vector<netzadresse::Schnittstelle>{});
                                },
                            .begrenzt = "127.255.255.255"};
    srv = bauen();
    // Copied before the replacement below, which calls it. Taken afterwards, the wrapper would
    // call itself without end.
    echterScan = hw().scan;
    hw().scan = [this](base::Duration f) {
      ++suchen;
      return echterScan(f);
    };
  }
  void TearDown() override { srv->stop(); }

  Hardware& hw() { return srv->hardware(); }
  Geraetesuche& suche() { return hw().suche(); }

  // Shares its name with the namespace dravo. The uses of dravo:: inside still work, because the
  // lookup of a name before :: passes over functions.
  std::unique_ptr<fakes::FakeDravo> dravo(std::string ip, fakes::FakeDravo::Optionen o = {}) {
    o.net = &netz;
    o.host = std::move(ip);
    o.port = dravo::kProtokollPort;
    o.bootPort = dravo::kBootloaderPort;
    o.fremderHost = "";
    return std::make_unique<fakes::FakeDravo>(std::move(o));
  }
  // A failed start marks the test as failed and yields a null pointer; the test itself runs on.
  // The error is read only in that case, since the streamed message is evaluated only on failure.
  std::unique_ptr<fakes::FakeZ21> z21(const std::string& ip) {
    auto z = fakes::FakeZ21::starte(netz, ip + ":21105");
    EXPECT_TRUE(z) << z.error().message();
    return z ? std::move(*z) : nullptr;
  }
  void interfaces(std::vector<project::Interface> itfs) {
    // Replaces the list under the server's lock but does not refresh the runtime statuses, which
    // the search tests do not look at.
    base::MutexLock lock(srv->mu);
    srv->project.Interfaces = json::List<project::Interface>(std::move(itfs));
  }
  std::string lastScan() { return srv->zustand().stateSnapshot().lastScan.text(); }
  bool imLog(std::string_view text) {
    for (const std::string& z : srv->logRing().zeilen())
      if (z.find(text) != std::string::npos) return true;
    return false;
  }

  // Declared before srv, so the network outlives the server that uses it. Fake devices are locals
  // of the tests and go before both.
  net::MemNetwork netz{uhr};
  std::unique_ptr<Server> srv;
  std::function<base::Result<std::vector<dravo::Device>>(base::Duration)> echterScan;
  // Atomic, because searches are started from several tasks.
  std::atomic<int> suchen{0};
};

TEST_F(Suche, TwoScansCloseTogetherShareOneSearch) {
  auto a = dravo("127.45.1.20");
  auto b = dravo("127.45.1.21", {.type = 3, .major = 2});
  std::vector<dravo::Device> erste, zweite;
  {
    base::TaskGroup zwei;
    zwei.go([&](base::Context) { erste = *suche().performDeviceScan(kSuchFenster); });
    zwei.go([&](base::Context) {
      // Starts the second caller 10 ms later, while the first one's search is still inside its
      // window.
      uhr.sleep(10ms);
      zweite = *suche().performDeviceScan(kSuchFenster);
    });
    // Gives both callers ample simulated time to return before the group is stopped.
    uhr.sleep(10s);
    zwei.stop();
  }
  EXPECT_EQ(suchen, 1);
  ASSERT_EQ(erste.size(), 2u);
  // Type 3 comes before type 10, although its address .21 follows .20.
  EXPECT_EQ(erste[0].IP, "127.45.1.21");  // the command station first
  const std::string liste = *json::marshal(json::List<dravo::Device>(erste));
  // Both callers get the same list, and the text kept in the server state equals it too.
  EXPECT_EQ(*json::marshal(json::List<dravo::Device>(zweite)), liste);
  EXPECT_EQ(lastScan(), liste);
}

TEST_F(Suche, BroadcastAndConfiguredProbeGiveOneRecordWithTheTcpTransport) {
  auto s88 = dravo("127.45.2.20");
  // The device is found twice, once by the broadcast and once by the probe of this interface. The
  // blanks are trimmed before the addresses are compared, and the probe's "tcp" wins over the
  // transport from the broadcast.
  interfaces({schnittstelleVon("s", 10, " 127.45.2.20 ")});
  base::Result<std::vector<dravo::Device>> r = suche().performDeviceScan(kSuchFenster);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Transport, "tcp");
  EXPECT_EQ((*r)[0].IP, "127.45.2.20");
  EXPECT_EQ((*r)[0].Version, "v06.02.01");
}

TEST_F(Suche, EmptyHostsAndRunningStreamsAreNotProbed) {
  std::vector<std::string> geprobt;
  std::mutex mu;
  hw().probe = [&](std::string_view host, int64_t port, int64_t) {
    // Probes may run in several tasks at once, so the list needs a lock. The check at the end
    // reads it without one, because the search has returned by then.
    std::lock_guard l(mu);
    geprobt.push_back(std::string(host) + ":" + std::to_string(port));
    return base::Result<dravo::Device>(base::fail("keine Antwort"));
  };
  hw().nachbarn.feedbackStreamActive = [](const std::string& id) { return id == "strom"; };
  // Only "da" is left to probe: "leer" has no address, and "strom" has a running stream that a
  // probe could disturb. Port 0 means the default 11092.
  interfaces({schnittstelleVon("leer", 10, "  "), schnittstelleVon("strom", 10, "127.45.3.2"),
              schnittstelleVon("da", 10, " 127.45.3.3 ", 0)});
  // A probe without an answer does not make the search fail.
  ASSERT_TRUE(suche().performDeviceScan(kSuchFenster));
  EXPECT_EQ(geprobt, (std::vector<std::string>{"127.45.3.3:11092"}));
}

TEST_F(Suche, AZ21ThatIsADravoDeviceIsListedOnceAndOnlyDravoDevicesGetNames) {
  // The first two fakes share an address. The device there must appear once, as type 10, and not a
  // second time as a Z21.
  auto beides = z21("127.45.4.30");
  auto dravoDort = dravo("127.45.4.30", {.netzName = "  Doppel  "});
  auto nurZ21 = z21("127.45.4.31");
  // A bootloader at the Z21's address that would answer a network-name read.
  auto boot = dravo("127.45.4.31", {.firmware = false, .netzName = "falsch"});
  // Keeps the bootloader silent when asked for its version, so the search does not list it. It
  // could still give its name, and the empty name expected for .31 shows that nobody asked.
  boot->skript(dravo::kCmdGetVersion, {.still = true}, fakes::DravoAnschluss::bootloader);
  auto halle = dravo("127.45.4.20", {.netzName = "  Halle  "});
  base::Result<std::vector<dravo::Device>> r = suche().performDeviceScan(kSuchFenster);
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> gefunden;
  for (const dravo::Device& d : *r)
    gefunden.push_back(d.IP + " " + std::to_string(d.DeviceID) + " " + d.NetworkName);
  // The names are trimmed. The last entry ends in a blank because its name is empty.
  EXPECT_EQ(gefunden, (std::vector<std::string>{"127.45.4.20 10 Halle", "127.45.4.30 10 Doppel",
                                                "127.45.4.31 122 "}));
}

TEST_F(Suche, NothingFoundIsASuccessAndAFailedSocketKeepsTheLastList) {
  {
    // The inner scope matters: at its end the device leaves the network, and the next search finds
    // nothing.
    auto a = dravo("127.45.5.20");
    ASSERT_EQ(suche().performDeviceScan(kSuchFenster)->size(), 1u);
  }
  base::Result<std::vector<dravo::Device>> leer = suche().performDeviceScan(kSuchFenster);
  ASSERT_TRUE(leer);
  EXPECT_TRUE(leer->empty());
  // An empty result is a valid one and replaces the stored list, whereas the failed search further
  // down leaves it alone.
  EXPECT_EQ(lastScan(), "[]");

  auto a = dravo("127.45.5.20");
  ASSERT_EQ(suche().performDeviceScan(kSuchFenster)->size(), 1u);
  const std::string vorher = lastScan();
  hw().scan = [](base::Duration) {
    return base::Result<std::vector<dravo::Device>>(base::fail("listen udp :0: socket: kaputt"));
  };
  // The probes of configured interfaces still find a device: that is a success.
  base::Result<std::vector<dravo::Device>> fehler = suche().performDeviceScan(kSuchFenster);
  // No interface is configured yet, so there is no probe that could make up for the broken socket.
  ASSERT_FALSE(fehler);
  EXPECT_EQ(fehler.error().message(), "listen udp :0: socket: kaputt");
  EXPECT_EQ(lastScan(), vorher);
  // The same broken socket, but now the device is configured. Its probe succeeds, and the search
  // returns that one record.
  interfaces({schnittstelleVon("a", 10, "127.45.5.20")});
  base::Result<std::vector<dravo::Device>> geprobt = suche().performDeviceScan(kSuchFenster);
  ASSERT_TRUE(geprobt);
  EXPECT_EQ(geprobt->size(), 1u);
}

TEST_F(Suche, AWaiterGetsTheRunningSearchsFailure) {
  hw().scan = [this](base::Duration f) {
    // The search fails only after its window, which gives the second caller time to arrive while
    // it is still running.
    uhr.sleep(f);
    return base::Result<std::vector<dravo::Device>>(base::fail("kein Socket"));
  };
  // Optional, so the test can tell a caller that never returned from one that returned an error.
  std::optional<base::Result<std::vector<dravo::Device>>> zweite;
  base::TaskGroup zwei;
  zwei.go([&](base::Context) { (void)suche().performDeviceScan(kSuchFenster); });
  zwei.go([&](base::Context) {
    uhr.sleep(10ms);
    zweite = suche().performDeviceScan(kSuchFenster);
  });
  uhr.sleep(5s);
  zwei.stop();
  ASSERT_TRUE(zweite);
  ASSERT_FALSE(*zweite);
  EXPECT_EQ(zweite->error().message(), "kein Socket");
}

TEST_F(Suche, StartUpSearchRunsOnceAfter850ms) {
  auto a = dravo("127.45.6.20");
  auto b = dravo("127.45.6.3", {.type = 3, .major = 2});
  const base::Time start = uhr.now();
  suche().StartStartupDiscovery();
  // The second call must have no effect, as the count of one search at the end confirms.
  suche().StartStartupDiscovery();
  // 849 ms is just before the start and 851 ms just after, which pins the delay to 850 ms within a
  // millisecond on either side.
  uhr.sleep(849ms);
  EXPECT_FALSE(imLog("Automatische Gerätesuche beim Programmstart begonnen."));
  uhr.sleep(2ms);
  EXPECT_TRUE(imLog("Automatische Gerätesuche beim Programmstart begonnen."));
  EXPECT_EQ(srv->sirdal().sirdalRuntimeSnapshot().activity,
            "Dravo-Netzwerk wird beim Start geprüft");
  uhr.sleep(3400ms);
  uhr.sleep(2s);
  EXPECT_TRUE(imLog("Automatische Gerätesuche abgeschlossen: 2 Gerät(e) gefunden."));
  EXPECT_THAT(lastScan(), HasSubstr("127.45.6.3"));
  EXPECT_THAT(lastScan(), HasSubstr("127.45.6.20"));
  EXPECT_EQ(suchen, 1);
  // The activity text must not stay on the search once that is finished.
  EXPECT_NE(srv->sirdal().sirdalRuntimeSnapshot().activity,
            "Dravo-Netzwerk wird beim Start geprüft");
  (void)start;
}

TEST_F(Suche, StopDuringTheStartUpWaitEndsAtOnce) {
  suche().StartStartupDiscovery();
  uhr.sleep(100ms);
  const base::Time vorher = uhr.now();
  suche().stop();
  // No simulated time may pass: stop interrupts the 850 ms wait instead of sitting it out.
  EXPECT_EQ(uhr.now().sub(vorher), 0ms);
  // Goes well past the 850 ms mark, so a search that had survived the stop would show up.
  uhr.sleep(2s);
  EXPECT_EQ(suchen, 0);
  EXPECT_FALSE(imLog("Automatische Gerätesuche"));
}

dravo::Device geraet(int64_t typ, std::string name, std::string ip, std::string transport = "udp") {
  dravo::Device d;
  d.DeviceID = typ;
  d.DeviceName = std::move(name);
  d.IP = std::move(ip);
  d.Transport = std::move(transport);
  return d;
}

TEST(MergeScanDevices, OneRecordPerAddressAndTypeSortedByRoleNameAndIP) {
  std::vector<dravo::Device> rundruf{geraet(9, "B", "10.0.0.5"), geraet(3, "Z", "10.0.0.4"),
                                     geraet(10, "A", "10.0.0.9"), geraet(10, "A", "10.0.0.10")};
  // Has no name and has blanks around its address, yet it must merge with the broadcast record for
  // 10.0.0.9. The name "A" stays, while transport, version and IsNV come from this record.
  dravo::Device tcp = geraet(10, "", " 10.0.0.9 ", "tcp");
  tcp.Version = "v06.00.00";
  tcp.IsNV = true;
  std::vector<dravo::Device> z21{geraet(122, "Z21", "10.0.0.2"), geraet(10, "X", "10.0.0.2")};
  std::vector<dravo::Device> aus = mergeScanDevices({rundruf, {tcp}, z21});
  std::vector<std::string> reihe;
  for (const dravo::Device& d : aus) reihe.push_back(d.DeviceName + " " + d.IP);
  EXPECT_EQ(reihe, (std::vector<std::string>{"Z 10.0.0.4", "A 10.0.0.10", "A 10.0.0.9",
                                             "X 10.0.0.2", "B 10.0.0.5", "Z21 10.0.0.2"}));
  EXPECT_EQ(aus[2].Transport, "tcp");
  EXPECT_EQ(aus[2].Version, "v06.00.00");
  EXPECT_TRUE(aus[2].IsNV);
}

TEST(SuchHelfer, LenzTargetAndShortProbeErrors) {
  // Port 0 adds nothing. An IPv6 address gets brackets before its port, and a host that already
  // carries a port keeps it whatever the second argument says.
  EXPECT_EQ(lenzZiel("192.168.0.30", 0), "192.168.0.30");
  EXPECT_EQ(lenzZiel("192.168.0.30", 5550), "192.168.0.30:5550");
  EXPECT_EQ(lenzZiel("fe80::1", 5550), "[fe80::1]:5550");
  EXPECT_EQ(lenzZiel("h:1", 5550), "h:1");
  struct Fall {
    std::string text, kurz;
  } faelle[] = {
      {"dial tcp 1.2.3.4:5550: connect: connection refused", "Port zu"},
      {"read udp 1.2.3.4:11092: i/o timeout", "keine Antwort"},
      {"context deadline exceeded", "keine Antwort"},
      {"Keine Antwort von 1.2.3.4", "keine Antwort"},
      {"dial tcp: connect: no route to host", "nicht erreichbar"},
      {"connect: network is unreachable", "nicht erreichbar"},
      {"connect: host is down", "nicht erreichbar"},
      {"etwas anderes", "etwas anderes"},
  };
  // A null pointer means that there was no error.
  EXPECT_EQ(probeFehlerKurz(nullptr), "ok");
  // Known phrases are recognised anywhere in the text and shortened; an unknown text comes back
  // unchanged.
  for (const Fall& f : faelle) {
    base::Error e(f.text);
    EXPECT_EQ(probeFehlerKurz(&e), f.kurz) << f.text;
  }
}

TEST(SuchHelfer, CompletingARecordForAdding) {
  struct Fall {
    std::string was;
    dravo::Device ein;
    std::string name, version, transport;
    std::vector<std::string> caps;
    int64_t port;
  };
  // Only address, type and major version are set: the name, the capabilities and the port must be
  // filled in, and 6 must become "v06.00.00".
  dravo::Device s88;
  s88.IP = "10.0.0.9";
  s88.DeviceID = 10;
  s88.Major = 6;
  // Both Pravik records arrive with the transport they must not keep. Below 2.0.0 "tcp" becomes
  // "udp", from 2.0.0 on "udp" becomes "tcp".
  dravo::Device alterPravik = geraet(9, "P", "10.0.0.5", "tcp");
  alterPravik.Version = "v01.09.03";
  dravo::Device neuerPravik = geraet(9, "P", "10.0.0.5", "udp");
  neuerPravik.Version = "v02.00.00";
  // IsNV alone moves a type 10 device to "tcp". Its port 4000 is already set, so the default 11092
  // does not replace it.
  dravo::Device nv = geraet(10, "N", "10.0.0.6", "udp");
  nv.IsNV = true;
  nv.Version = "v06.00.00";
  nv.Port = 4000;
  for (const Fall& f : std::vector<Fall>{
           {"nur ip, Typ, major",
            s88,
            "Dravo-S88-Vortell NV",
            "v06.00.00",
            "udp",
            {"feedback", "railcom"},
            11092},
           {"Pravik unter 2.0.0", alterPravik, "P", "v01.09.03", "udp", {}, 11092},
           {"Pravik ab 2.0.0", neuerPravik, "P", "v02.00.00", "tcp", {}, 11092},
           {"Netz-Ausgabe", nv, "N", "v06.00.00", "tcp", {}, 4000},
       }) {
    SCOPED_TRACE(f.was);
    dravo::Device d = geraetVervollstaendigen(f.ein);
    EXPECT_EQ(d.DeviceName, f.name);
    EXPECT_EQ(d.Version, f.version);
    EXPECT_EQ(d.Transport, f.transport);
    EXPECT_EQ(d.Port, f.port);
    // An empty list in the table means that the capabilities are not checked for that case.
    if (!f.caps.empty()) {
      EXPECT_EQ(std::vector<std::string>(d.Capabilities), f.caps);
    }
  }
  dravo::Device ostrel = geraetVervollstaendigen(geraet(3, "", "192.168.0.10"));
  project::Interface itf = interfaceAusGeraet(ostrel);
  EXPECT_EQ(itf.ID, "if_ostrel_192_168_0_10");
  // The options are compared as exact text, so a new default or a changed one fails here.
  EXPECT_EQ(*json::marshal(itf.Options),
            "{\"boosterConnected\":true,\"dcc\":true,\"defaultProtocol\":\"dcc\",\"mfx\":true,"
            "\"motorola\":false,\"saveProtocols\":true,\"useForSwitching\":true}");
  EXPECT_TRUE(itf.Enabled);
}

TEST(SuchHelfer, DefaultRolesOfANewInterface) {
  const std::vector<std::string> pravik = dravo::CapabilitiesFor(9);
  EXPECT_EQ(defaultStandards({}, pravik), (std::vector<std::string>{"switch", "model_time"}));
  project::Interface erster;
  erster.StandardFor = {"switch", "model_time"};
  // "model_time" goes to one interface only and is already taken. "switch" may be held by several,
  // as may "feedback" and "railcom" in the check below.
  EXPECT_EQ(defaultStandards({erster}, pravik), (std::vector<std::string>{"switch"}));
  project::Interface s88;
  s88.StandardFor = {"feedback", "railcom"};
  EXPECT_EQ(defaultStandards({s88, s88}, dravo::CapabilitiesFor(10)),
            (std::vector<std::string>{"feedback", "railcom"}));
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

struct Antwort {
  int status;
  std::string body;
};

class Adresse : public Suche {
 protected:
  // Takes a pointer to a handler and calls it directly with a recorder, so no server route or
  // socket is involved.
  Antwort rufen(void (Geraetesuche::*h)(http::ResponseWriter&, http::Request&), std::string body,
                std::string methode = "POST") {
    http::Recorder rec;
    http::Request r = http::newRequest(methode, "/api/network/ip", std::move(body));
    (suche().*h)(rec, r);
    return {rec.status(), rec.body()};
  }
  void allesFrei() {
    suche().leben.icmp = [](const base::Context&, const std::string&) {
      // The first value says whether the address is alive, the second whether the echo could
      // decide that at all. This one means a definite "nobody there".
      return EchoErgebnis{false, true};
    };
  }
};

TEST_F(Adresse, CheckRefusesWhatIsNoIPv4AndAsksTheDevice) {
  allesFrei();
  // Blanks are not trimmed here, unlike in the routes that take a host: a leading one makes the
  // address invalid.
  for (std::string ip : {"::1", " 192.168.1.5", ""}) {
    Antwort a = rufen(&Geraetesuche::handleNetworkIPCheck, "{\"ip\":\"" + ip + "\"}");
    EXPECT_EQ(a.status, 400) << ip;
    EXPECT_EQ(a.body, "ungültige IPv4-Adresse\n");
  }
  EXPECT_EQ(rufen(&Geraetesuche::handleNetworkIPCheck, "", "GET").status, 405);
  // No echo, but a device answers the network-settings read within 350 ms.
  auto g = dravo("127.45.7.9");
  Antwort belegt = rufen(&Geraetesuche::handleNetworkIPCheck, "{\"ip\":\"127.45.7.9\"}");
  EXPECT_EQ(belegt.body, "{\"ip\":\"127.45.7.9\",\"free\":false}\n");
  const base::Time start = uhr.now();
  Antwort frei = rufen(&Geraetesuche::handleNetworkIPCheck, "{\"ip\":\"127.45.7.10\"}");
  EXPECT_EQ(frei.body, "{\"ip\":\"127.45.7.10\",\"free\":true}\n");
  EXPECT_EQ(uhr.now().sub(start), 350ms);
}

TEST_F(Adresse, WithoutAnEchoEndpointTheSystemPingDecides) {
  // An undecided echo result hands the question to the system ping. The device check below is
  // fixed to "no answer", so the ping alone makes the difference between .5 and .6.
  suche().leben.icmp = [](const base::Context&, const std::string&) { return EchoErgebnis{}; };
  suche().leben.systemPing = [](const base::Context&, const std::string& ip) {
    return ip == "10.1.1.5";
  };
  suche().leben.geraetAntwortet = [](const std::string&) { return false; };
  EXPECT_EQ(rufen(&Geraetesuche::handleNetworkIPCheck, "{\"ip\":\"10.1.1.5\"}").body,
            "{\"ip\":\"10.1.1.5\",\"free\":false}\n");
  EXPECT_EQ(rufen(&Geraetesuche::handleNetworkIPCheck, "{\"ip\":\"10.1.1.6\"}").body,
            "{\"ip\":\"10.1.1.6\",\"free\":true}\n");
}

TEST_F(Adresse, SuggestionTakesTheLowestFreeAddress) {
  suche().leben.geraetAntwortet = [](const std::string&) { return false; };
  allesFrei();
  EXPECT_EQ(rufen(&Geraetesuche::handleNetworkIPSuggest, "{\"base\":\"x\"}").body,
            "ungültige Basis-IP\n");
  // The result is .3 because .2 is the caller's own address and .1 is not offered either.
  EXPECT_EQ(rufen(&Geraetesuche::handleNetworkIPSuggest,
                  "{\"base\":\"192.168.1.77\",\"own\":\"192.168.1.2\"}")
                .body,
            "{\"ip\":\"192.168.1.3\"}\n");
  suche().leben.icmp = [](const base::Context&, const std::string&) {
    return EchoErgebnis{true, true};
  };
  Antwort voll = rufen(&Geraetesuche::handleNetworkIPSuggest, "{\"base\":\"192.168.1.77\"}");
  // With every address alive the search runs out and reports 404, not an empty suggestion.
  EXPECT_EQ(voll.status, 404);
  EXPECT_EQ(voll.body, "keine freie Adresse gefunden\n");
}

TEST_F(Adresse, SuggestionProbesAtMost64AtOnceInFourWaves) {
  std::atomic<int> laufend{0}, hoechstens{0}, gesamt{0};
  const base::Time start = uhr.now();
  std::optional<std::string> frei =
      freieAdresseSuchen(base::Context::background(), {10, 0, 0, 1}, "",
                         [&](const base::Context&, const std::string&) {
                           const int n = ++laufend;
                           int h = hoechstens.load();
                           // Raises the maximum without a lock. A failed exchange loads the
                           // current value into h, and the loop ends once h is at least n.
                           while (n > h && !hoechstens.compare_exchange_weak(h, n)) {
                           }
                           ++gesamt;
                           // Sleeping before the counter goes down keeps the probe in flight, so
                           // overlapping probes are really counted together.
                           uhr.sleep(850ms);
                           --laufend;
                           // Reports each address as taken, which forces the search through the
                           // whole range.
                           return true;
                         });
  EXPECT_FALSE(frei);
  EXPECT_EQ(gesamt, 253);
  EXPECT_EQ(hoechstens, 64);
  // 253 addresses in groups of 64 make 64 + 64 + 64 + 61, so four waves of 850 ms, or 3.4 s.
  EXPECT_EQ(uhr.now().sub(start), 4 * 850ms);
}

TEST_F(Adresse, EchoRepliesCountOnlyFromTheTarget) {
  // Runs icmpAlive with a socket whose opener has already sent it one echo reply from the address
  // "von". The reply is waiting before the first read.
  auto echo = [&](std::string von) {
    return icmpAlive(base::Context::background(), "127.45.8.5", uhr,
                     [&, von]() -> base::Result<net::PacketConnPtr> {
                       auto ich = netz.listenPacket("127.45.8.1:7");
                       if (!ich) return base::fail(ich.error());
                       auto antwort = netz.listenPacket(von + ":0");
                       std::string paket(8, '\0');  // type 0: an echo reply
                       (void)(*antwort)->writeTo(paket, net::Addr{"127.45.8.1", 7});
                       (void)(*antwort)->close();
                       return ich;
                     });
  };
  const base::Time start = uhr.now();
  EchoErgebnis fremd = echo("127.45.8.99");
  EXPECT_TRUE(fremd.decided);
  EXPECT_FALSE(fremd.alive);
  // A reply from another address is passed over and the wait goes on to its 500 ms limit. The
  // result still counts as decided, because the socket could be opened.
  EXPECT_EQ(uhr.now().sub(start), 500ms);
  EchoErgebnis ziel = echo("127.45.8.5");
  EXPECT_TRUE(ziel.decided);
  EXPECT_TRUE(ziel.alive);
  // An IPv6 target whose socket cannot be opened either gives no decision, which is the case where
  // the system ping takes over.
  EXPECT_FALSE(icmpAlive(base::Context::background(), "::1", uhr, [] {
                 return base::Result<net::PacketConnPtr>(base::fail("x"));
               }).decided);
}

}  // namespace
}  // namespace talvor::server
