// The connection follow-up on a SimClock: probes and the broadcast search are scripted, the
// pauses and tasks are the server's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "base/http/recorder.h"
#include "base/net/errors.h"
#include "base/net/mem_network.h"
#include "server/melder/melder.h"
#include "server/server_fixture.h"
#include "server/treiber/hardware.h"
#include "server/treiber/hardware_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Builds a connect failure that carries a real errno, because istArpSperre judges by that number
// and not by the message text.
base::Error sysFehler(int nummer) {
  return net::syscallError("dial", "udp", "", "127.0.0.5:21105", "connect", nummer);
}

dravo::Device gefunden(int64_t typ) {
  dravo::Device d;
  d.IP = "127.0.0.5";
  d.DeviceID = typ;
  d.DeviceName = "Zentrale";
  d.Version = "1.43";
  d.Transport = "udp";
  return d;
}

// The probe and the broadcast search are lambdas that read the members below at call time, so a
// test can change the script (antwortBei, fehler, imRundruf) between two steps.
class Nachfassen : public ServerFixture {
 protected:
  void SetUp() override {
    srv = bauen();
    hw().netz = &netz;
    hw().probe = [this](std::string_view, int64_t, int64_t) {
      const int n = ++proben;
      // n counts from 1, and the device keeps answering once it has begun: with antwortBei = 3,
      // calls 1 and 2 fail and every later one succeeds.
      if (antwortBei > 0 && n >= antwortBei) return base::Result<dravo::Device>(gefunden(typ));
      return base::Result<dravo::Device>(base::fail(fehler));
    };
    hw().scan = [this](base::Duration fenster) {
      ++rundrufe;
      // The search uses up its window on the simulated clock. Without this sleep it would take no
      // time and the durations expected for the Dravo cases would come out too short.
      uhr.sleep(fenster);
      std::vector<dravo::Device> da;
      if (imRundruf) da.push_back(gefunden(typ));
      return base::Result<std::vector<dravo::Device>>(da);
    };
  }
  void TearDown() override { srv->stop(); }

  Hardware& hw() { return srv->hardware(); }
  // Makes "i" the only configured interface. Its address has a blank on each side on purpose: the
  // log lines repeat it as configured, which is why the expected texts have two spaces around
  // 127.0.0.5.
  void eines(int64_t t) {
    typ = t;
    base::MutexLock lock(srv->mu);
    srv->project.Interfaces = json::List<project::Interface>(
        std::vector{schnittstelleVon("i", t, " 127.0.0.5 ")});
    srv->treiber().syncInterfaceRuntimeLocked();
  }
  // Returns a copy made under the lock, so the caller can look at it while server tasks go on
  // changing the status.
  InterfaceRuntime laufzeit() {
    base::MutexLock lock(srv->mu);
    return srv->treiber().statusesLocked()["i"];
  }
  bool geloggt(std::string_view text) {
    for (const std::string& z : prozessZeilen())
      if (z.find(text) != std::string::npos) return true;
    return false;
  }
  // As a whole-hardware switch leaves it: flag set, the interface "connecting".
  void verbindend() {
    // AttemptsPerCase calls nachfassen directly and not through hardwareOnlineAll, so this
    // starting state has to be set by hand.
    base::MutexLock lock(srv->mu);
    srv->hardwareOnline = true;
    srv->treiber().statusesLocked()["i"] = InterfaceRuntime{.Status = "connecting"};
  }

  // Declared before srv and so destroyed after it: the hardware holds a pointer to this network.
  net::MemNetwork netz{uhr};
  std::unique_ptr<Server> srv;
  std::atomic<int> proben{0};
  int rundrufe = 0;
  int antwortBei = 0;  // the probe that answers (1 = the first); 0: none
  bool imRundruf = false;
  int64_t typ = 122;
  base::Error fehler = sysFehler(ECONNREFUSED);
};

TEST_F(Nachfassen, AttemptsPerCase) {
  struct Fall {
    std::string name;
    int64_t typ;
    int fehlerNummer;
    bool imRundruf;
    int antwortBei;
    int versuche;
    int rundrufe;
    bool online;
    base::Duration dauerMin, dauerMax;
  };
  // The numbers fit a second probe at once and then one per second: probe 5 falls at 3 s and probe
  // 26 at 24 s. For a Dravo device the broadcast search comes first, so probe 2 falls at 1.5 s,
  // probe 3 at 2.5 s and probe 25 at 24.5 s. One server runs all the cases, so the script and both
  // counters are set anew each time.
  for (const Fall& f : std::vector<Fall>{
           {"Z21 abgewiesen", 122, ECONNREFUSED, false, 0, 2, 0, false, 0s, 0s},
           {"Z21 hinter der ARP-Sperre", 122, EHOSTUNREACH, false, 5, 5, 0, true, 3s, 3s},
           {"Z21 Host aus", 122, EHOSTDOWN, false, 0, 26, 0, false, 24s, 24s},
           {"Dravo ungesehen", 10, ETIMEDOUT, false, 0, 2, 1, false, 1500ms, 1500ms},
           {"Dravo gesehen, stumm", 10, ETIMEDOUT, true, 0, 25, 1, false, 24500ms, 24500ms},
           {"Dravo gesehen, antwortet", 10, ETIMEDOUT, true, 3, 3, 1, true, 2500ms, 2500ms},
       }) {
    SCOPED_TRACE(f.name);
    eines(f.typ);
    verbindend();
    proben = 1;  // the first probe has failed already
    rundrufe = 0;
    antwortBei = f.antwortBei;
    imRundruf = f.imRundruf;
    fehler = sysFehler(f.fehlerNummer);
    project::Interface itf = schnittstelleVon("i", f.typ, " 127.0.0.5 ");
    // The error passed in stands for the failed first probe, and versuche counts that one too.
    // With proben starting at 1, the script's numbering and versuche agree.
    std::vector<nachfassErgebnis> aus = hw().nachfassen({nachfassFall{itf, fehler}});
    ASSERT_EQ(aus.size(), 1u);
    EXPECT_EQ(aus[0].versuche, f.versuche);
    EXPECT_EQ(rundrufe, f.rundrufe);
    EXPECT_EQ(!aus[0].err, f.online);
    EXPECT_TRUE(aus[0].nachgefasst);
    EXPECT_FALSE(aus[0].abgebrochen);
    EXPECT_EQ(aus[0].gesehen, f.imRundruf);
    EXPECT_GE(aus[0].dauer, f.dauerMin);
    EXPECT_LE(aus[0].dauer, f.dauerMax);
    if (f.imRundruf) {
      EXPECT_EQ(laufzeit().Message, "Gerät gefunden — Verbindung wird aufgebaut …");
    }
  }
}

TEST_F(Nachfassen, ArpLockIsHostDownOrUnreachableOnly) {
  EXPECT_TRUE(istArpSperre(sysFehler(EHOSTUNREACH)));
  EXPECT_TRUE(istArpSperre(sysFehler(EHOSTDOWN)));
  // The errno must also be found inside a wrapped error, whereas the bare text "no route to host"
  // two lines on has no number and does not count.
  EXPECT_TRUE(istArpSperre(base::Error::wrap("Probe: x", {sysFehler(EHOSTUNREACH)})));
  EXPECT_FALSE(istArpSperre(sysFehler(ECONNREFUSED)));
  EXPECT_FALSE(istArpSperre(base::Error("no route to host")));
}

TEST_F(Nachfassen, RefusedZ21GetsOneMoreProbeAndNoNote) {
  eines(122);
  // The pair is interfaces online and interfaces in total. The call returns before the follow-up
  // is over, so the sleep after it gives the background task time to finish.
  EXPECT_EQ(hw().hardwareOnlineAll(), (std::pair{0, 1}));
  uhr.sleep(30s);
  EXPECT_EQ(proben, 2);
  EXPECT_EQ(rundrufe, 0);
  EXPECT_EQ(laufzeit().Status, "error");
  EXPECT_FALSE(geloggt("erst nach Rundruf"));
  EXPECT_FALSE(geloggt("Nachgefasst"));
  EXPECT_TRUE(geloggt("Interface offline: Gerät i  127.0.0.5  ("));
}

TEST_F(Nachfassen, UnreachableZ21ComesOnlineLater) {
  eines(122);
  fehler = sysFehler(EHOSTUNREACH);
  antwortBei = 5;
  EXPECT_EQ(hw().hardwareOnlineAll(), (std::pair{0, 1}));
  // This line reports the first round only. The success at probe 5 comes 3 s later and gets log
  // lines of its own.
  EXPECT_TRUE(geloggt("Hardware online: 0/1 Interface(s) erreichbar."));
  uhr.sleep(30s);
  EXPECT_EQ(proben, 5);
  EXPECT_EQ(laufzeit().Status, "online");
  // The message is the name and version of the record that gefunden builds.
  EXPECT_EQ(laufzeit().Message, "Zentrale 1.43");
  EXPECT_TRUE(geloggt(
      "Interface online: Gerät i  127.0.0.5  (erst nach Rundruf/Nachfassen: Versuch 5, 3 s)"));
  EXPECT_TRUE(geloggt("Nachgefasst: 1 weitere Interface(s) online."));
}

// "lastSeen" is the last answer: neither noticing the loss nor a failed reconnect moves it on.
TEST_F(Nachfassen, AGoneDeviceKeepsTheTimeItLastAnswered) {
  eines(122);
  antwortBei = 1;
  EXPECT_EQ(hw().hardwareOnlineAll(), (std::pair{1, 1}));
  const std::string gesehen = laufzeit().LastSeen;
  EXPECT_EQ(gesehen, base::formatClock(uhr.now().local()));

  // Moving the clock on a minute before each step makes a wrongly renewed LastSeen differ from the
  // stored text.
  uhr.sleep(1min);
  antwortBei = 0;
  // The record ends a minute after the last answer, and that later time must not get into
  // LastSeen.
  srv->melder().markInterfaceDownByID("i", VerbindungsAkte{.Weg = "probe", .EndeZeit = uhr.now()});
  EXPECT_EQ(laufzeit().Status, "error");
  EXPECT_EQ(laufzeit().LastSeen, gesehen);

  uhr.sleep(1min);
  http::Recorder rec;
  http::Request r = http::newRequest("POST", "/api/hardware/online-missing");
  hw().handleHardwareOnlineMissing(rec, r);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  uhr.sleep(30s);
  EXPECT_EQ(laufzeit().Status, "error");
  EXPECT_EQ(laufzeit().LastSeen, gesehen);
}

TEST_F(Nachfassen, SilentDravoSeenByTheBroadcastIsNoted) {
  eines(10);
  fehler = base::Error("read udp: i/o timeout");
  imRundruf = true;
  (void)hw().hardwareOnlineAll();
  uhr.sleep(40s);
  // The first probe and 24 follow-ups. They take 24.5 s, which the log line below rounds to 25 s.
  EXPECT_EQ(proben, 25);
  EXPECT_EQ(laufzeit().Status, "error");
  EXPECT_TRUE(geloggt("Interface Gerät i  127.0.0.5  antwortet auf den Rundruf, die Verbindung "
                      "kam trotzdem nicht zustande (25 s nachgefasst)."));
  EXPECT_FALSE(geloggt("Nachgefasst:"));
}

TEST_F(Nachfassen, HardwareOfflineStopsEveryAttempt) {
  eines(10);
  fehler = base::Error("read udp: i/o timeout");
  imRundruf = true;
  (void)hw().hardwareOnlineAll();
  // Five seconds in, the follow-up is still under way; left alone it would go on to 25 probes.
  uhr.sleep(5s);
  http::Recorder rec;
  http::Request r = http::newRequest("POST", "/api/hardware/offline");
  hw().handleHardwareOffline(rec, r);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  const int bisher = proben;
  uhr.sleep(40s);
  // One probe may already be running when the switch-off arrives, so one more is allowed.
  EXPECT_LE(proben, bisher + 1);
  EXPECT_EQ(laufzeit().Status, "idle");
  // A late result of the follow-up must not overwrite the status that the switch-off has set.
  EXPECT_EQ(laufzeit().Message, "Hardware offline");
  EXPECT_FALSE(geloggt("antwortet auf den Rundruf"));
  EXPECT_FALSE(geloggt("Nachgefasst"));
}

}  // namespace
}  // namespace talvor::server
