// The hardware switch over real HTTP on 127.0.0.1, against the fake Z21 station and the fake
// Dravo device speaking their real protocols on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/http/recorder.h"
#include "base/net/network.h"
#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "fakes/dravo_geraet.h"
#include "fakes/fake_cs3.h"
#include "fakes/fake_ecos.h"
#include "fakes/fake_z21.h"
#include "server/antwort.h"
#include "server/melder/melder.h"
#include "server/treiber/hardware_fixture.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

std::string text(const json::Value& v, std::initializer_list<std::string> keys) {
  const json::Value* p = pfadIn(v, keys);
  // The marker keeps a missing or wrongly typed member apart from one that is really an empty
  // string.
  return p && p->isString() ? p->asString() : "<fehlt>";
}
double zahl(const json::Value& v, std::initializer_list<std::string> keys) {
  const json::Value* p = pfadIn(v, keys);
  return p && p->isNumber() ? p->asNumber() : -1;
}
// A missing member also counts as false, so EXPECT_FALSE(wahr(...)) does not prove that the key is
// there.
bool wahr(const json::Value& v, std::initializer_list<std::string> keys) {
  const json::Value* p = pfadIn(v, keys);
  return p && p->isBool() && p->asBool();
}

// The guard as a command handler calls it.
http::Recorder bewacht(Server& s) {
  http::Recorder rec;
  http::Request r = http::newRequest("POST", "/api/test");
  rec.serve(
      [&](http::ResponseWriter& w, http::Request&) {
        // The guard writes the refusal itself, so the handler only has to return. A status of 200
        // means that the guard let the command through.
        if (!s.hardware().requireHardwareOnline(w)) return;
        textAntwort(w, 200, "ausgeführt");
      },
      r);
  return rec;
}

TEST_F(HardwareHttp, Z21GoesOnlineAndOfflineWithTheHardware) {
  // Port 0 lets the system choose a free port. The interface's own Port stays 0, so the host
  // string has to carry the station's port.
  auto station = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0", {});
  ASSERT_TRUE(station) << station.error().message();
  interfaces({schnittstelleVon("z", 122, (*station)->host()),
              schnittstelleVon("aus", 122, "127.0.0.1:9", 0, false)});
  EXPECT_EQ(bewacht(*server_).status(), 503);

  Antwort an = senden("POST", "/api/hardware/online");
  ASSERT_EQ(an.status, 200) << an.body;
  const json::Value v = an.json();
  EXPECT_TRUE(wahr(v, {"ok"}));
  EXPECT_EQ(zahl(v, {"online"}), 1);
  // The disabled interface counts neither as online nor towards the total; it only shows up with
  // its status.
  EXPECT_EQ(zahl(v, {"total"}), 1);
  EXPECT_TRUE(wahr(v, {"state", "hardwareOnline"}));
  EXPECT_EQ(text(v, {"state", "interfaceStatuses", "z", "status"}), "online");
  EXPECT_EQ(text(v, {"state", "interfaceStatuses", "aus", "status"}), "disabled");
  const InterfaceRuntime z = laufzeit("z");
  EXPECT_EQ(z.Message, "Roco Z21 (schwarz, ab 2013) 1.43");
  // HH:MM:SS
  EXPECT_TRUE(z.LastSeen.size() == 8 && z.LastSeen[2] == ':' && z.LastSeen[5] == ':' &&
              std::ranges::all_of(std::string{z.LastSeen[0], z.LastSeen[1], z.LastSeen[3],
                                              z.LastSeen[4], z.LastSeen[6], z.LastSeen[7]},
                                  [](char c) { return c >= '0' && c <= '9'; }))
      << z.LastSeen;
  EXPECT_TRUE(geloggt("Hardware online: 1/1 Interface(s) erreichbar."));
  // The probe's result is also written into the project, not just into the run-time status.
  EXPECT_EQ(gespeichert("z").Firmware, "1.43");
  EXPECT_EQ(bewacht(*server_).status(), 200);

  Antwort aus = senden("POST", "/api/hardware/offline");
  ASSERT_EQ(aus.status, 200) << aus.body;
  EXPECT_EQ(text(aus.json(), {"state", "interfaceStatuses", "z", "message"}), "Hardware offline");
  // Going offline leaves an enabled interface "idle"; "disabled" is kept for those that are
  // switched off themselves.
  EXPECT_EQ(laufzeit("z").Status, "idle");
  EXPECT_FALSE(hardwareOnline());
  EXPECT_TRUE(geloggt("Alle Hardwareverbindungen offline geschaltet."));
  http::Recorder nein = bewacht(*server_);
  EXPECT_EQ(nein.status(), 503);
  EXPECT_EQ(nein.body(), "Hardware ist offline. Bitte ein Interface online schalten.\n");
  EXPECT_THAT(nein.resultHeader().get("Content-Type"), HasSubstr("text/plain"));
}

TEST_F(HardwareHttp, WithoutEnabledInterfaceTheFlagIsSetAndNothingIsProbed) {
  int proben = 0;
  server_->hardware().probe = [&](std::string_view, int64_t, int64_t) {
    ++proben;
    return base::Result<dravo::Device>(base::fail("nie"));
  };
  interfaces({schnittstelleVon("aus", 122, "127.0.0.1:9", 0, false)});
  Antwort an = senden("POST", "/api/hardware/online");
  ASSERT_EQ(an.status, 200) << an.body;
  EXPECT_EQ(zahl(an.json(), {"online"}), 0);
  EXPECT_EQ(zahl(an.json(), {"total"}), 0);
  // With nothing to reach, 0 of 0 still counts as switched on, and commands are no longer held
  // back by the flag.
  EXPECT_TRUE(hardwareOnline());
  EXPECT_TRUE(geloggt("Hardware online: 0/0 Interface(s) erreichbar."));
  server_->stop();  // waits for any follow-up
  // Read only after stop(), since a follow-up could otherwise still probe later. TearDown stops
  // the server a second time, so stop() has to bear being repeated.
  EXPECT_EQ(proben, 0);
  EXPECT_FALSE(geloggt("Nachgefasst"));
}

TEST_F(HardwareHttp, AnotherDeviceTypeIsNotConnected) {
  fakes::FakeDravo::Optionen o;
  // The device reports type 10 (0x0A) while the interface expects type 3, which gives the
  // "erwartet 0x03, gefunden 0x0A" in the log.
  o.type = 10;
  fakes::FakeDravo s88(o);
  project::Interface ostrel = schnittstelleVon("o", 3, "127.0.0.1", s88.port());
  // Preset values, so that the end of the test can show that a device of the wrong type does not
  // overwrite them.
  ostrel.Firmware = "v02.00.00";
  ostrel.Transport = "udp";
  interfaces({ostrel});

  Antwort an = senden("POST", "/api/hardware/online");
  ASSERT_EQ(an.status, 200) << an.body;
  EXPECT_EQ(zahl(an.json(), {"online"}), 0);
  EXPECT_EQ(laufzeit("o").Status, "error");
  EXPECT_EQ(laufzeit("o").Message, "falscher Gerätetyp: 0x0A");
  EXPECT_TRUE(geloggt("Interface-Typ passt nicht: 127.0.0.1 erwartet 0x03, gefunden 0x0A"));

  // The request for one interface answers 200 as well: a failed connection is reported through
  // "ok" and the run-time status, not through the HTTP status.
  Antwort eins = senden("POST", "/api/interfaces/online", R"({"id": "o"})");
  ASSERT_EQ(eins.status, 200) << eins.body;
  const json::Value v = eins.json();
  EXPECT_FALSE(wahr(v, {"ok"}));
  EXPECT_FALSE(wahr(v, {"abgebrochen"}));
  EXPECT_EQ(text(v, {"runtime", "status"}), "error");
  EXPECT_EQ(text(v, {"runtime", "message"}), "falscher Gerätetyp: 0x0A");
  EXPECT_EQ(gespeichert("o").Firmware, "v02.00.00");
  EXPECT_EQ(gespeichert("o").Transport, "udp");
}

TEST_F(HardwareHttp, SingleInterfaceRefusalsAndSwitchingOff) {
  fakes::FakeDravo::Optionen o;
  o.type = 9;
  o.major = 1;
  o.minor = 9;
  o.patch = 3;
  fakes::FakeDravo pravik(o);
  // Starts disabled, so that going online also has to enable it in the project.
  interfaces({schnittstelleVon("p", 9, "127.0.0.1", pravik.port(), false)});

  struct Fall {
    std::string methode, body;
    int status;
    std::string antwort;
  };
  // Both endpoints share these refusals. The id is compared as sent: " p" is not trimmed to p and
  // is therefore not found.
  for (const Fall& f : std::vector<Fall>{
           {"POST", R"({"id": ""})", 400, "Interface-ID fehlt\n"},
           {"POST", R"({"id": "fehlt"})", 404, "Interface nicht gefunden\n"},
           {"POST", R"({"id": " p"})", 404, "Interface nicht gefunden\n"},
           {"GET", "", 405, "Methode nicht erlaubt\n"},
       }) {
    for (const char* pfad : {"/api/interfaces/online", "/api/interfaces/offline"}) {
      Antwort a = senden(f.methode, pfad, f.body);
      EXPECT_EQ(a.status, f.status) << pfad << " " << f.body;
      EXPECT_EQ(a.body, f.antwort) << pfad << " " << f.body;
    }
  }
  EXPECT_EQ(senden("POST", "/api/interfaces/online", "{kaputt").status, 400);

  // A Pravik before 2.0.0 speaks UDP, whatever transport answered the probe.
  Antwort an = senden("POST", "/api/interfaces/online", R"({"id": "p"})");
  ASSERT_EQ(an.status, 200) << an.body;
  EXPECT_TRUE(wahr(an.json(), {"ok"}));
  EXPECT_FALSE(wahr(an.json(), {"abgebrochen"}));
  EXPECT_TRUE(gespeichert("p").Enabled);
  // The device's 1, 9 and 3 are stored with two digits each, as v01.09.03.
  EXPECT_EQ(gespeichert("p").Firmware, "v01.09.03");
  EXPECT_EQ(gespeichert("p").Transport, "udp");
  // Bringing a single interface online sets the flag for the hardware as a whole, too.
  EXPECT_TRUE(hardwareOnline());
  EXPECT_TRUE(geloggt("Interface online: Gerät p 127.0.0.1"));

  // Switching off the only enabled interface clears the flag and tells the device.
  Antwort aus = senden("POST", "/api/interfaces/offline", R"({"id": "p"})");
  ASSERT_EQ(aus.status, 200) << aus.body;
  EXPECT_FALSE(hardwareOnline());
  EXPECT_FALSE(gespeichert("p").Enabled);
  EXPECT_EQ(laufzeit("p").Status, "disabled");
  EXPECT_EQ(bewacht(*server_).status(), 503);
  bool getrennt = false;
  // The command is the second byte of a packet, hence the length check before it is read. The cast
  // is needed because a plain char may be signed and would then not equal a command above 127.
  for (const fakes::DravoEmpfang& e : pravik.empfangen())
    if (e.raw.size() >= 2 && static_cast<uint8_t>(e.raw[1]) == kCmdTrennen) getrennt = true;
  EXPECT_TRUE(getrennt);
}

TEST_F(HardwareHttp, OnlineMissingProbesOnlyWhatIsNotOnlineAndTheDryRunOnlyHints) {
  int proben = 0;
  server_->hardware().probe = [&](std::string_view, int64_t, int64_t) {
    ++proben;
    return base::Result<dravo::Device>(base::fail("nie"));
  };
  interfaces({schnittstelleVon("a", 122, "127.0.0.1:9"), schnittstelleVon("b", 122, "127.0.0.1:8")});
  {
    base::MutexLock lock(server_->mu);
    server_->hardwareOnline = true;
    // Both are marked online by hand, so nothing is missing and the probe must not run; the answer
    // still counts them as 2 of 2.
    for (const char* id : {"a", "b"})
      server_->treiber().statusesLocked()[id] = InterfaceRuntime{.Status = "online", .Online = true};
  }
  Antwort a = senden("POST", "/api/hardware/online-missing");
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value v = a.json();
  EXPECT_EQ(zahl(v, {"online"}), 2);
  EXPECT_EQ(zahl(v, {"total"}), 2);
  // With nothing left to bring online the answer leaves this key out altogether.
  EXPECT_EQ(pfadIn(v, {"brought"}), nullptr);
  EXPECT_EQ(proben, 0);
  EXPECT_TRUE(geloggt("Fehlende Hardware online: 2/2 Interface(s) erreichbar."));

  {
    base::MutexLock lock(server_->mu);
    server_->simOn = true;
  }
  // In the simulation the request succeeds with a hint only: the interface stays enabled and its
  // status stays "online".
  Antwort sim = senden("POST", "/api/interfaces/offline", R"({"id": "a"})");
  ASSERT_EQ(sim.status, 200) << sim.body;
  EXPECT_THAT(text(sim.json(), {"hinweis"}), HasSubstr("In der Simulation sind alle Geräte virtuell"));
  EXPECT_TRUE(gespeichert("a").Enabled);
  EXPECT_EQ(laufzeit("a").Status, "online");
  {
    base::MutexLock lock(server_->mu);
    server_->simOn = false;
  }
}

TEST(ProbeInterfaceDevice, AnXpressNetPortOtherThanTheLANPortIsRefused) {
  // No station runs here; the message proves that the port is refused as such, and not because a
  // connection failed.
  base::Result<dravo::Device> lenz = probeInterfaceDevice(" 127.0.0.1 ", 5551, 108);
  ASSERT_FALSE(lenz);
  EXPECT_EQ(lenz.error().message(), "lenz: Port 5551, erwartet 5550");
}

TEST(ProbeInterfaceDevice, AnECoSIsProbedAndPinged) {
  base::SimClock uhr;
  // The network lives in memory and is built on the simulated clock, so the test opens no real
  // sockets. The clock is declared first and thus outlives it.
  net::MemNetwork netz{uhr};
  auto station = fakes::FakeEcos::starte(netz, "127.0.0.2:15471");
  ASSERT_TRUE(station) << station.error().message();
  // Port 0 stands for the type's usual port, here 15471, where the station listens. The blanks
  // around the host are trimmed.
  base::Result<dravo::Device> d = probeInterfaceDevice(" 127.0.0.2 ", 0, 101, netz);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->DeviceName, "ESU ECoS");
  EXPECT_TRUE(probeInterface("tcp", "127.0.0.2", 15471, 101, netz));
  // The same port on a host without a station, so that the ping is shown to depend on an answer.
  EXPECT_FALSE(probeInterface("tcp", "127.0.0.3", 15471, 101, netz));
}

TEST(ProbeInterfaceDevice, ACS3IsProbedAndPinged) {
  base::SimClock uhr;
  net::MemNetwork netz{uhr};
  auto station = fakes::FakeCs3::starte(netz, "127.0.0.2:15731");
  ASSERT_TRUE(station) << station.error().message();
  (*station)->mitglieder({{0x63735A01, 4, 2, fakes::FakeCs3::kTypStation}});
  // Again without a port, so the probe has to find 15731 by itself. The version 4.2 comes from the
  // 4 and 2 of the station's member entry above.
  base::Result<dravo::Device> d = probeInterfaceDevice(" 127.0.0.2 ", 0, 99, netz);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->DeviceName, "Märklin CS3");
  EXPECT_EQ(d->Version, "4.2");
  EXPECT_TRUE(probeInterface("tcp", "127.0.0.2", 15731, 99, netz));
  EXPECT_FALSE(probeInterface("tcp", "127.0.0.3", 15731, 99, netz));
}

TEST(UpdateInterfaceFromDevice, FirmwareTransportAndCapabilities) {
  project::Interface itf = schnittstelleVon("p", 9, "127.0.0.1");
  itf.Capabilities = {"switch"};
  dravo::Device d;
  d.DeviceID = 9;
  d.Version = "v2.0.0";
  // The probe was answered over UDP, but for type 9 from 2.0.0 the version decides and the
  // interface is set to tcp.
  d.Transport = "udp";
  updateInterfaceFromDevice(itf, d);
  EXPECT_EQ(itf.Firmware, "v2.0.0");
  EXPECT_EQ(itf.Transport, "tcp");
  // The device named no capabilities, so the interface keeps its own.
  EXPECT_EQ(itf.Capabilities, (json::List<std::string>{"switch"}));
  EXPECT_EQ(itf.GeraeteSeite, "http://127.0.0.1/");
  // Capabilities that the device does name replace the old list: "drive" is gone afterwards, not
  // merged.
  d.Capabilities = {"switch", "feedback"};
  d.Transport = "";
  project::Interface z = schnittstelleVon("z", 122, "127.0.0.1");
  // d still carries DeviceID 9 and v2.0.0, yet the transport stays empty: the tcp rule follows the
  // interface's type, here 122, not the device's.
  updateInterfaceFromDevice(z, d);
  EXPECT_EQ(z.Transport, "");
  EXPECT_EQ(z.Capabilities, (json::List<std::string>{"switch", "feedback"}));
}

}  // namespace
}  // namespace talvor::server
