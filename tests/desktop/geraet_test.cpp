// Opening a device row: its own page, the browser application at its settings, or a local
// browser application told to show it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "desktop/service.h"
#include "desktop/umfeld.h"

namespace talvor::desktop {
namespace {

using test::Gesehen;
using test::Vertreter;

// Both entered devices share a deviceId and differ in firmware: the one with 2.0.1 is opened at
// its own page, the one with 1.9.3 is not. The scanned device has no entry in the project, so it
// shows up among otherDevices.
constexpr std::string_view kZustand = R"({"project":{"interfaces":[
    {"id":"eigen","name":"NV","deviceId":9,"host":"192.168.0.40","firmware":"2.0.1","enabled":true},
    {"id":"Meine Z21","name":"Alt","deviceId":9,"host":"192.168.0.41","firmware":"1.9.3","enabled":true}]},
  "lastScan":[{"ip":"192.168.0.50","deviceId":10,"deviceName":"S88","version":"v01.00.00"}]})";

// What the three callbacks of GeraetOeffnen were asked to do: addresses for the device's page,
// addresses for the browser application, and the number of calls to bring it forward.
struct Aufzeichnung {
  std::vector<std::string> geraeteseite;
  std::vector<std::string> talvor;
  int vorne = 0;
};

// Wires a Service to a fake server whose answers the tests steer through unten, zeigeStatus and
// sitzungen.
class GeraetOeffnen : public ::testing::Test {
 protected:
  GeraetOeffnen()
      : v_([this](http::ResponseWriter& w, const Gesehen& g) {
          if (unten) {
            w.writeHeader(503);
            return;
          }
          w.header().set("Content-Type", "application/json");
          if (g.pfad == "/api/state")
            (void)w.write(kZustand);
          else if (g.pfad == "/api/sirdal/sessions")
            (void)w.write(sitzungen);
          else if (g.pfad == "/api/ui/zeige")
            w.writeHeader(zeigeStatus);
          else
            w.writeHeader(404);
        }),
        s_(v_.url(), true, std::nullopt, "geheim") {}

  base::Result<void> oeffnen(std::string_view id) {
    return s_.GeraetOeffnen(
        base::Context::background(), id,
        [this](const std::string& a) {
          auf.geraeteseite.push_back(a);
          return base::Result<void>{};
        },
        [this](const std::string& a) {
          auf.talvor.push_back(a);
          return base::Result<void>{};
        },
        [this] {
          ++auf.vorne;
          return false;
        });
  }
  // Fills the device list that oeffnen looks the id up in, so it has to run first.
  void laden() { ASSERT_TRUE(s_.refresh(base::Context::background(), false)); }
  std::string otherId() { return s_.Snapshot().otherDevices.at(0).id; }
  size_t anfragen() { return v_.gesehen().size(); }

  // These fields stand before v_, whose handler reads them, so they exist before it can serve and
  // outlive it; s_ comes last because it is built from the server's address. The atomics change
  // between requests, while sitzungen is set before the first one.
  std::atomic<bool> unten{false};
  std::atomic<int> zeigeStatus{204};
  std::string sitzungen = R"({"sessions":[]})";
  Aufzeichnung auf;
  Vertreter v_;
  Service s_;
};

TEST_F(GeraetOeffnen, ADeviceWithItsOwnPageOpensItWithoutAskingTheServer) {
  laden();
  // With the server down and the request count unchanged, the row must open from the list already
  // loaded.
  unten = true;
  size_t vorher = anfragen();
  ASSERT_TRUE(oeffnen("eigen"));
  EXPECT_EQ(auf.geraeteseite, std::vector<std::string>{"http://192.168.0.40/"});
  EXPECT_TRUE(auf.talvor.empty());
  EXPECT_EQ(anfragen(), vorher);
}

TEST_F(GeraetOeffnen, OtherDevicesOpenTheBrowserApplicationAtTheirSettings) {
  laden();
  ASSERT_TRUE(oeffnen("Meine Z21"));
  ASSERT_TRUE(oeffnen(otherId()));
  // The space in the id becomes a plus sign in the query. A device found only by the scan has no
  // entry to point at, so iface is left out.
  EXPECT_EQ(auf.talvor,
            (std::vector<std::string>{v_.url() + "/?tab=system&system=interfaces&iface=Meine+Z21",
                                      v_.url() + "/?tab=system&system=interfaces"}));
  EXPECT_TRUE(auf.geraeteseite.empty());
}

TEST_F(GeraetOeffnen, AnOpenLocalBrowserIsToldToShowTheDevice) {
  sitzungen = R"({"sessions":[{"id":"s","local":true,"connected":true}]})";
  laden();
  ASSERT_TRUE(oeffnen("Meine Z21"));
  EXPECT_TRUE(auf.talvor.empty());
  EXPECT_EQ(auf.vorne, 1);
  // The last request is the one telling the browser what to show, and it carries the admin header.
  Gesehen zeige = v_.gesehen().back();
  EXPECT_EQ(zeige.pfad, "/api/ui/zeige");
  EXPECT_EQ(zeige.koerper, R"({"art":"geraet","id":"Meine Z21","lokal":true})");
  EXPECT_EQ(zeige.kopf.at("X-Dravo-Sirdal-Admin"), "geheim");

  // If the browser cannot be told, a page is opened instead, and vorne stays at 1 from the first
  // call.
  zeigeStatus = 500;
  ASSERT_TRUE(oeffnen("Meine Z21"));
  EXPECT_EQ(auf.talvor.size(), 1u);
  EXPECT_EQ(auf.vorne, 1);
}

TEST_F(GeraetOeffnen, ABlockedLocalBrowserGetsANewPage) {
  sitzungen = R"({"sessions":[{"id":"s","local":true,"connected":true,"blocked":true}]})";
  laden();
  ASSERT_TRUE(oeffnen(otherId()));
  EXPECT_EQ(auf.talvor.size(), 1u);
  // A blocked session is not even asked to show the device.
  EXPECT_NE(v_.gesehen().back().pfad, "/api/ui/zeige");
}

TEST_F(GeraetOeffnen, AVanishedRowOrAServerNotReady) {
  laden();
  base::Result<void> weg = oeffnen("gibt-es-nicht");
  ASSERT_FALSE(weg);
  EXPECT_EQ(weg.error().message(), "Das Gerät steht nicht mehr in der Liste.");
  // The row is still in the loaded list, so this failure comes from the server's 503, and no page
  // is opened.
  unten = true;
  base::Result<void> r = oeffnen("Meine Z21");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Die Oberfläche kann noch nicht geöffnet werden — der Sirdal ist nicht bereit: "
            "Programm meldet: 503 Service Unavailable");
  EXPECT_TRUE(auf.talvor.empty());
}

}  // namespace
}  // namespace talvor::desktop
