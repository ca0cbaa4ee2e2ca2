// The window's snapshot from one state answer, and its LAN status.
#include "desktop/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "netzadresse/adapter.h"

namespace talvor::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// EXPECT is used because ASSERT needs a function returning void. After a failure the test goes on
// with whatever was read. The error text is evaluated on failure alone.
server::StateResponse zustand(std::string_view text) {
  server::StateResponse st;
  base::Result<void> r = json::unmarshal(text, st);
  EXPECT_TRUE(r) << r.error().message();
  return st;
}

// A fixed time, so the snapshots built here do not depend on the clock.
const base::Time kJetzt = base::Time::fromUnix(1767225600);

// The two devices give their firmware in different ways. The first has no version text, so 6, 2
// and 1 are put together as v06.02.01. Neither has a port, and both get 11092.
TEST(Snapshot, WithoutAProjectEveryFoundDeviceIsAnOtherRow) {
  Snapshot s = buildSnapshot("http://127.0.0.1:7061", true, kJetzt, zustand(R"({"project":null,
    "lastScan":[{"ip":"10.0.0.9","deviceId":9,"deviceName":"Z","major":6,"minor":2,"patch":1},
                {"ip":"10.0.0.10","deviceId":9,"deviceName":"Z","version":"v01.00.00"}],
    "update":null})"));
  EXPECT_TRUE(s.configuredDevices.empty());
  // Without a project there is no theme to read, so this is the default.
  EXPECT_EQ(s.theme, "dunkel");
  ASSERT_EQ(s.otherDevices.size(), 2u);
  // Same name: by address as text.
  EXPECT_EQ(s.otherDevices[0].address, "10.0.0.10:11092");
  EXPECT_EQ(s.otherDevices[1].address, "10.0.0.9:11092");
  EXPECT_EQ(s.otherDevices[1].firmware, "v06.02.01");
  EXPECT_EQ(s.otherDevices[1].status, "online");
  EXPECT_EQ(s.otherDevices[1].statusText, "Im Netzwerk gefunden");
  EXPECT_EQ(s.connectedDevices, 2);
  EXPECT_EQ(s.otherDeviceCount, 2);
  EXPECT_TRUE(s.sirdal.running);
  EXPECT_EQ(s.sirdal.statusText, "Gleisbild bereit");
  std::string text = json::marshal(s).value();
  // An update of null leaves the field out of the JSON altogether, whereas logs is written out as
  // null.
  EXPECT_THAT(text, Not(HasSubstr("updateVerfuegbar")));
  EXPECT_THAT(text, Not(HasSubstr("EigenerName")));
  EXPECT_THAT(text, HasSubstr("\"logs\":null"));
}

// Rows a and c have the same type and host, b shares only the host, d is disabled and e has no
// host. The search found one device of type 9 and one of type 10 at that address.
TEST(Snapshot, ConfiguredRowsAreMergedWithWhatTheSearchFound) {
  Snapshot s = buildSnapshot("http://127.0.0.1:7061", false, kJetzt, zustand(R"({
    "hardwareOnline":true,
    "project":{"ui":{"theme":"hell"},"geraeteReihenfolge":["c","a"],"interfaces":[
      {"id":"a","name":"Meine","deviceId":9,"host":"192.168.0.40","port":0,"enabled":true},
      {"id":"b","name":"","deviceId":122,"host":"192.168.0.40","enabled":true},
      {"id":"c","name":"Zwei","deviceId":9,"host":"192.168.0.40","enabled":true},
      {"id":"d","name":"V6","deviceId":9,"host":"fe80::1","port":0,"enabled":false},
      {"id":"e","name":"Leer","deviceId":9,"host":"","enabled":true}]},
    "interfaceStatuses":{"a":{"online":true,"message":""}},
    "lastScan":[{"ip":"192.168.0.40","deviceId":9,"deviceName":"Anders","version":"v02.00.01"},
                {"ip":"192.168.0.40","deviceId":10,"deviceName":"S88"}],
    "update":{"verfuegbar":"1.1.0"}})"));
  EXPECT_EQ(s.theme, "hell");
  EXPECT_EQ(s.sirdal.statusText, "Mit laufendem Programm verbunden");
  EXPECT_EQ(s.updateVerfuegbar, "1.1.0");
  ASSERT_EQ(s.configuredDevices.size(), 5u);
  // Display order: c, a, then the rest as stored. The found device shares c's key and merges
  // into c only (the first row with that key), keeping the user's name.
  const DeviceConnection& c = s.configuredDevices[0];
  EXPECT_EQ(c.id, "c");
  EXPECT_EQ(c.name, "Zwei");
  EXPECT_TRUE(c.discovered);
  EXPECT_EQ(c.firmware, "v02.00.01");
  // c was found by the search but has no interface status although the hardware is online, so it
  // is a warning and not online.
  EXPECT_EQ(c.status, "warning");
  EXPECT_EQ(c.statusText, "Im Netzwerk gefunden – Verbindung nicht aktiv");
  EXPECT_EQ(c.webUrl, "http://192.168.0.40/");
  const DeviceConnection& a = s.configuredDevices[1];
  EXPECT_EQ(a.status, "online");
  // The status message of a is empty, so the standard text is used. The other test with an online
  // interface shows a given message winning.
  EXPECT_EQ(a.statusText, "Verbunden");
  EXPECT_FALSE(a.discovered);
  EXPECT_EQ(a.address, "192.168.0.40:11092");
  // The stored port is 0, which stands for the default.
  EXPECT_EQ(a.port, 11092);
  EXPECT_EQ(a.firmware, "–");
  EXPECT_EQ(a.transport, "UDP");
  const DeviceConnection& b = s.configuredDevices[2];
  // The stored name is empty, so the name of the device type takes its place.
  EXPECT_EQ(b.name, dravo::DeviceName(122, 0));
  EXPECT_EQ(b.statusText, "Keine aktive Verbindung");
  EXPECT_EQ(s.configuredDevices[3].address, "[fe80::1]:11092");
  EXPECT_EQ(s.configuredDevices[3].statusText, "Im Gleisbild deaktiviert");
  EXPECT_EQ(s.configuredDevices[4].address, "–");
  // Same host, another type: an other row.
  ASSERT_EQ(s.otherDevices.size(), 1u);
  // The type is written as two hex digits, so 10 becomes 0a. No configured row has this key, since
  // the rows at that host are of type 9 and 122.
  EXPECT_EQ(s.otherDevices[0].id, "0a|192.168.0.40");
  EXPECT_EQ(s.configuredOnline, 1);
  // One configured row is online and one other device was found, which makes 2. c does not count,
  // because it is at warning.
  EXPECT_EQ(s.connectedDevices, 2);
}

// Being found adds the firmware and the discovered mark, but must not replace an online status or
// its message. The warning that a found device otherwise gets applies to an interface that is not
// connected.
TEST(Snapshot, AFoundDeviceOnAnOnlineInterfaceKeepsItsStatus) {
  Snapshot s = buildSnapshot("", true, kJetzt, zustand(R"({"project":{"interfaces":[
      {"id":"a","name":"A","deviceId":9,"host":"10.0.0.2","enabled":true},
      {"id":"b","name":"B","deviceId":9,"host":"10.0.0.3","enabled":true}]},
    "interfaceStatuses":{"a":{"online":true,"message":"Läuft"}},
    "lastScan":[{"ip":"10.0.0.2","deviceId":9,"version":"v01.09.03"}]})"));
  EXPECT_EQ(s.configuredDevices[0].status, "online");
  EXPECT_EQ(s.configuredDevices[0].statusText, "Läuft");
  EXPECT_TRUE(s.configuredDevices[0].discovered);
  EXPECT_EQ(s.configuredDevices[0].firmware, "v01.09.03");
  // Before the hardware was switched online an interface without status is still checked.
  EXPECT_EQ(s.configuredDevices[1].status, "idle");
  EXPECT_EQ(s.configuredDevices[1].statusText,
            "Im Gleisbild gespeichert – Verbindung wird geprüft");
}

TEST(Snapshot, KeysAndAddresses) {
  // 122 is 7a in hex and 9 is padded to 09. The host is trimmed and put in lower case, so
  // different spellings of one host give the same key.
  EXPECT_EQ(deviceKey(122, " Host.LAN "), "7a|host.lan");
  EXPECT_EQ(deviceKey(9, "10.0.0.1"), "09|10.0.0.1");
  // An IPv6 address needs the brackets, or its last group could not be told from the port. A blank
  // host gives the dash whatever the port is.
  EXPECT_EQ(formatAddress("fe80::1", 0), "[fe80::1]:11092");
  EXPECT_EQ(formatAddress(" ", 5), "–");
  EXPECT_EQ(formatAddress("h", 80), "h:80");
  // An entry of blanks counts as empty, and the one chosen is returned trimmed.
  EXPECT_EQ(firstNonEmpty({" ", "", " b "}), "b");
}

// The copy holds what the JSON can express. EigenerName is not written there, so it falls back to
// false in the copy; code that needs it has to read it from the original.
TEST(Snapshot, ACopyCarriesWhatTheJsonCarries) {
  Snapshot s;
  s.configuredDevices.push_back({.id = "a", .EigenerName = true});
  Snapshot k = cloneSnapshot(s);
  ASSERT_EQ(k.configuredDevices.size(), 1u);
  EXPECT_FALSE(k.configuredDevices[0].EigenerName);
  EXPECT_TRUE(k.logs.isNull());
  EXPECT_EQ(json::marshal(k).value(), json::marshal(s).value());
}

class NetzStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    alt_ = netzadresse::setQuellen({.adapter =
                                        [] {
                                          netzadresse::Adapter a;
                                          a.Name = "eth0";
                                          a.Anzeige = "eth0";
                                          a.IP = *netzadresse::parseIPv4("192.168.1.10");
                                          return base::Result<std::vector<netzadresse::Adapter>>(
                                              std::vector<netzadresse::Adapter>{a});
                                        },
                                    .internet = [] { return std::optional<netzadresse::IPv4>(); }});
  }
  void TearDown() override { netzadresse::setQuellen(alt_); }
  netzadresse::Quellen alt_;
};

TEST_F(NetzStatus, AStatusWithoutLocalAddressAndTextIsCompletedHere) {
  server::NetworkAccessStatus st;
  st.enabled = true;
  NetworkStatus n = networkStatusFromState("http://127.0.0.1:7061/", "0.0.0.0:7061", {}, st);
  EXPECT_EQ(n.localUrl, "http://127.0.0.1:7061");
  EXPECT_EQ(n.statusText, "Im lokalen Netzwerk erreichbar");
  ASSERT_EQ(n.endpoints.size(), 1u);
  EXPECT_EQ(n.endpoints[0].url, "http://192.168.1.10:7061");
  EXPECT_EQ(n.primaryUrl, "http://192.168.1.10:7061");
  EXPECT_TRUE(n.available);
  EXPECT_EQ(n.hauptGrund, "sortierung");
}

// The status contradicts itself on purpose: switched off, yet available and with a main address.
// Off wins and clears both, while the given text is kept.
TEST_F(NetzStatus, OffHasNoMainAddress) {
  server::NetworkAccessStatus st;
  st.enabled = false;
  st.available = true;
  st.primaryUrl = "http://192.168.1.10:7061";
  st.localUrl = "http://127.0.0.1:7061";
  st.statusText = "Netzwerkserver deaktiviert · nur lokal";
  NetworkStatus n = networkStatusFromState("http://127.0.0.1:7061", "0.0.0.0:7061", {}, st);
  EXPECT_EQ(n.primaryUrl, "");
  EXPECT_FALSE(n.available);
  EXPECT_EQ(n.statusText, "Netzwerkserver deaktiviert · nur lokal");
}

TEST_F(NetzStatus, AFixedOrLoopbackListenAddress) {
  NetworkStatus fest = buildNetworkStatus("http://127.0.0.1:8080", "192.168.1.20:8080", {}, "");
  ASSERT_EQ(fest.endpoints.size(), 1u);
  EXPECT_EQ(fest.primaryUrl, "http://192.168.1.20:8080");
  NetworkStatus lokal = buildNetworkStatus("http://127.0.0.1:7061", "127.0.0.1:7061", {}, "");
  EXPECT_TRUE(lokal.endpoints.empty());
  EXPECT_EQ(lokal.statusText, "Nur auf diesem Computer erreichbar");
  // An empty listen address is treated like loopback.
  NetworkStatus ohne = buildNetworkStatus("http://127.0.0.1:7061", "", {}, "");
  EXPECT_EQ(ohne.statusText, "Nur auf diesem Computer erreichbar");
}

// The page's browser test draws this fixture: it must be the record the window hands over,
// field for field, so the page and the program cannot drift apart unnoticed.
TEST(Snapshot, ThePagesFixtureIsTheWindowsRecordFieldForField) {
  // The folder comes in as a macro from the build. Binary mode keeps the bytes of the file as they
  // are.
  std::ifstream f(std::filesystem::path(TALVOR_FENSTER_DATEN) / "snapshot.json", std::ios::binary);
  ASSERT_TRUE(f);
  std::stringstream text;
  text << f.rdbuf();
  Snapshot s;
  base::Result<void> r = json::unmarshal(text.str(), s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(s.configuredOnline, 1);
  EXPECT_EQ(s.configuredDevices.size(), 2u);
  EXPECT_EQ(s.otherDevices.size(), 1u);

  // Both sides go through json::Value, so the layout of the file does not matter. A field that the
  // record does not know is missing from wieder, and one that the fixture lacks turns up there;
  // either makes the texts differ.
  json::Value fixture, wieder;
  ASSERT_TRUE(json::unmarshal(text.str(), fixture));
  ASSERT_TRUE(json::unmarshal(json::marshal(s).value(), wieder));
  EXPECT_EQ(json::marshal(fixture).value(), json::marshal(wieder).value());
}

}  // namespace
}  // namespace talvor::desktop
