// The interface runtime in memory: transports and devices, the role look-ups, the status map
// and the options merge.
#include "server/treiber/treiber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/http/recorder.h"
#include "dravo/packet.h"
#include "fakes/dravo_geraet.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "project/schreibauftrag.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

namespace drv = sirdal::driver;
using ::testing::HasSubstr;

// Builds interfaces in memory and checks what the driver side makes of them: the device derived
// from an interface, the one chosen for a role or id, and the status entry kept per id. This
// helper makes an interface without a server; the fixture's einrichten puts a list into the
// server, lets the status map follow it and then marks the chosen ids as connected. The look-ups
// depend on three shared things: the project's interface list, hardwareOnline and
// interfaceStatuses. The tests touch these fields with s->mu held and let it go before they call
// the look-ups or save options.
project::Interface schnittstelle(std::string id, int64_t typ, std::vector<std::string> rollen,
                                 std::vector<std::string> standard = {}, bool an = true) {
  project::Interface i = project::testing::itf(std::move(id));
  i.DeviceID = typ;
  i.Capabilities = std::move(rollen);
  i.StandardFor = std::move(standard);
  i.Enabled = an;
  return i;
}

// The rows fix the precedence. A configured "sim" wins over the product's rule and is found in "
// SIM " too. The Z21 row with the NV mark turns udp into tcp. For Pravik the firmware decides:
// "v1.9.3" gives udp although tcp is configured, "2.0.0" gives tcp although udp is configured, and
// "beta" leaves the configured value standing. Where no rule applies the text comes back
// untouched, so " tcp " keeps its spaces, and an empty one becomes udp.
TEST(Transport, FirstRuleThatApplies) {
  struct Fall {
    int64_t typ;
    bool nv;
    std::string firmware, transport, erwartet;
  };
  const Fall faelle[] = {
      {drv::kProduktZ21, true, "", "udp", "tcp"},
      {drv::kProduktZ21, true, "", " SIM ", "sim"},
      {drv::kProduktPravik, false, "v1.9.3", "tcp", "udp"},
      {drv::kProduktPravik, false, "2.0.0", "udp", "tcp"},
      {drv::kProduktPravik, false, "beta", "tcp", "tcp"},
      {drv::kProduktPravik, false, "beta", "", "udp"},
      {drv::kProduktS88, false, "1.0", " tcp ", " tcp "},
      {drv::kProduktS88, false, "", "", "udp"},
  };
  for (const Fall& f : faelle) {
    project::Interface i = schnittstelle("i", f.typ, {});
    i.IsNV = f.nv;
    i.Firmware = f.firmware;
    i.Transport = f.transport;
    EXPECT_EQ(effectiveTransport(i), f.erwartet)
        << f.typ << " " << f.firmware << " " << f.transport;
    // The device has to carry the effective transport, not the configured one, or a driver would
    // talk over another transport than the one worked out above.
    EXPECT_EQ(deviceFromInterface(i).Transport, f.erwartet);
  }
}

TEST(Transport, DeviceIsACopyOfItsInterface) {
  project::Interface i = schnittstelle("z", drv::kProduktZ21, {"drive"});
  // The spaces are there to show that the host is copied as written; deviceFromInterface does not
  // trim it.
  i.Host = " 192.0.2.1 ";
  i.Port = 21105;
  // The project stores this switch negated: Off = true has to arrive as RxWatchdog = false. The
  // seconds are copied even though the watchdog is off.
  i.RxWatchdogOff = true;
  i.RxWatchdogSec = 7;
  i.Options = json::Value(json::Value::Object{{"a", 1.0}});
  drv::Device d = deviceFromInterface(i);
  EXPECT_EQ(d.Host, " 192.0.2.1 ");
  EXPECT_EQ(d.ProductID, drv::kProduktZ21);
  EXPECT_FALSE(d.RxWatchdog);
  EXPECT_EQ(d.RxWatchdogSec, 7);
  EXPECT_EQ(d.Capabilities, std::vector<std::string>{"drive"});
  // The driver's options do not follow later changes of the project's.
  i.Options.asObject()["a"] = json::Value(2.0);
  // A device that shared its options object with the interface would read 2.0 here.
  EXPECT_EQ(d.Options->find("a")->asNumber(), 1.0);
  // An interface without roles stays without them; none are filled in from the product id.
  EXPECT_TRUE(deviceFromInterface(schnittstelle("x", 1, {})).Capabilities.empty());
}

class TreiberTest : public ServerFixture {
 protected:
  void SetUp() override { s = bauen(); }

  // The project's interfaces, with the hardware online and the given ones connected.
  void einrichten(std::vector<project::Interface> itfs, std::vector<std::string> verbunden,
                  bool online = true) {
    // One hold of the lock covers the list, the flag and the statuses, so no other thread that
    // takes it can see a new list with old statuses.
    base::MutexLock lock(s->mu);
    s->project.Interfaces = std::move(itfs);
    s->hardwareOnline = online;
    // Runs before the loop below: it gives the listed interfaces their entries and drops those of
    // ids no longer listed, and the loop then overwrites the entries of the connected ones.
    s->treiber().syncInterfaceRuntimeLocked();
    for (const std::string& id : verbunden)
      s->treiber().interfaceStatuses[id] = InterfaceRuntime{.Status = "online", .Online = true};
  }
  // Returns the id of the interface found, or "-" for none, so that hits and misses can be
  // compared as plain text.
  std::string gefunden(std::string_view rolle, std::string_view id = "") {
    std::optional<project::Interface> i = s->treiber().interfaceByRoleOrID(rolle, id);
    return i ? i->ID : "-";
  }

  std::unique_ptr<Server> s;
};

TEST_F(TreiberTest, RolesFindTheUsableInterface) {
  // The list mixes the reasons for a miss: "aus" is marked online but disabled, "still" is enabled
  // but never marked online, and "ostrel" lists switch without being usable for it. Three
  // interfaces remain for drive, two of them marked as standard.
  einrichten({schnittstelle("ostrel", drv::kProduktOstrel, {"drive", "switch"}, {"drive"}),
              schnittstelle("aus", drv::kProduktZ21, {"drive", "switch"}, {}, false),
              schnittstelle("z21", drv::kProduktZ21, {"drive", "switch", "feedback"}),
              schnittstelle("std", drv::kProduktZ21, {"drive"}, {"drive"}),
              schnittstelle("still", drv::kProduktZ21, {"drive", "feedback"})},
             {"ostrel", "aus", "z21", "std"});
  // Listing a role is not enough: ostrel comes first and lists switch, yet it is passed over for
  // z21. Naming it by id neither brings it back nor falls back on z21.
  EXPECT_EQ(gefunden("switch"), "z21");
  EXPECT_EQ(gefunden("switch", "ostrel"), "-");
  EXPECT_EQ(gefunden("drive"), "ostrel");  // the first usable one marked standard
  EXPECT_EQ(gefunden("drive", "ostrel"), "ostrel");
  // A given id is binding. ostrel could serve the role, but a disabled, unconnected or unknown id
  // gives no interface instead of a substitute.
  EXPECT_EQ(gefunden("drive", "aus"), "-");
  EXPECT_EQ(gefunden("drive", "still"), "-");  // not connected
  EXPECT_EQ(gefunden("drive", "unbekannt"), "-");
  // Roles are compared with their letter case, so "Drive" matches nothing.
  EXPECT_EQ(gefunden("Drive"), "-");
  EXPECT_EQ(gefunden("feedback"), "z21");
  std::vector<std::string> fahren;
  for (const drv::Device& d : s->treiber().driveDevices()) fahren.push_back(d.ID);
  // The list keeps the project's order; unlike the single look-up, it does not move the interfaces
  // marked as standard to the front.
  EXPECT_EQ(fahren, (std::vector<std::string>{"ostrel", "z21", "std"}));
  ASSERT_EQ(s->treiber().feedbackDevices().size(), 1u);

  // With the hardware offline nothing is usable.
  {
    base::MutexLock lock(s->mu);
    // Only the flag changes; the statuses still say online because no sync follows. The look-ups
    // therefore have to read the flag themselves.
    s->hardwareOnline = false;
  }
  EXPECT_EQ(gefunden("drive"), "-");
  EXPECT_EQ(gefunden("drive", "ostrel"), "-");
  EXPECT_TRUE(s->treiber().driveDevices().empty());
  EXPECT_TRUE(s->treiber().feedbackDevices().empty());
}

TEST_F(TreiberTest, TheSecondOfTwoIsChosenWhenItIsStandard) {
  einrichten({schnittstelle("a", drv::kProduktZ21, {"drive"}),
              schnittstelle("b", drv::kProduktZ21, {"drive"}, {"drive"})},
             {"a", "b"});
  // The standard mark beats the position in the list. Without a mark, as in the second half, the
  // first usable interface wins.
  EXPECT_EQ(gefunden("drive"), "b");
  einrichten({schnittstelle("a", drv::kProduktZ21, {"drive"}),
              schnittstelle("b", drv::kProduktZ21, {"drive"})},
             {"a", "b"});
  EXPECT_EQ(gefunden("drive"), "a");
}

TEST_F(TreiberTest, ResolveDeviceAnswersTheCallersMessage) {
  einrichten({schnittstelle("z21", drv::kProduktZ21, {"drive"})}, {"z21"});
  http::Recorder ok;
  std::optional<drv::Device> d =
      s->treiber().resolveDevice(ok, "drive", "  z21 ", "kein Fahrinterface gefunden");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ID, "z21");
  http::Recorder rec;
  EXPECT_FALSE(s->treiber().resolveDevice(rec, "switch", "", "kein Schaltinterface gefunden"));
  EXPECT_EQ(rec.status(), 400);
  EXPECT_THAT(rec.body(), HasSubstr("kein Schaltinterface gefunden"));
  // No brace anywhere in the body: the caller's message goes out as plain text and not wrapped in
  // a JSON object.
  EXPECT_EQ(rec.body().find('{'), std::string::npos);
  EXPECT_THAT(rec.header().get("Content-Type"), HasSubstr("text/plain"));
}

// A station the request would use that is merely offline is named by the user's name, never
// blamed as missing; one the project has not switched on, or no station at all, is the
// caller's message.
TEST_F(TreiberTest, AStationThatIsOnlyOfflineIsNamedAsUnreachable) {
  project::Interface bahnhof = schnittstelle("z21", drv::kProduktZ21, {"drive", "switch"});
  bahnhof.Name = "Z21 Bahnhof";
  project::Interface aus = schnittstelle("aus", drv::kProduktZ21, {"switch"}, {}, false);
  aus.Name = "Z21 Keller";
  // Nothing is connected: the enabled station is merely offline, while the second one is disabled
  // and must not be named, although it has a name as well.
  einrichten({bahnhof, aus}, {});
  const auto antwort = [&](std::string_view rolle, std::string_view id) {
    http::Recorder rec;
    EXPECT_FALSE(s->treiber().resolveDevice(rec, rolle, id, "keins"));
    return rec.body();
  };
  EXPECT_EQ(antwort("drive", ""), "Z21 Bahnhof ist nicht erreichbar.\n");
  EXPECT_EQ(antwort("switch", " z21 "), "Z21 Bahnhof ist nicht erreichbar.\n");
  EXPECT_EQ(antwort("switch", "aus"), "keins\n");
  EXPECT_EQ(antwort("feedback", ""), "keins\n");
  EXPECT_EQ(antwort("drive", "weg"), "keins\n");
}

TEST_F(TreiberTest, StatusMapFollowsTheInterfaceList) {
  einrichten({schnittstelle("a", drv::kProduktZ21, {"drive"}),
              schnittstelle("b", drv::kProduktZ21, {"drive"})},
             {"a"});
  {
    base::MutexLock lock(s->mu);
    // "b" goes, "c" and "d" are new, and "c" appears twice, first enabled and then disabled. Four
    // interfaces thus give three entries.
    s->project.Interfaces = {schnittstelle("a", drv::kProduktZ21, {"drive"}),
                             schnittstelle("c", drv::kProduktZ21, {"drive"}),
                             schnittstelle("d", drv::kProduktZ21, {"drive"}, {}, false),
                             schnittstelle("c", drv::kProduktZ21, {"drive"}, {}, false)};
    s->treiber().syncInterfaceRuntimeLocked();
    auto& st = s->treiber().interfaceStatuses;
    // Checked before the first access by key, because st["a"] would create a missing entry and
    // hide its absence.
    ASSERT_EQ(st.size(), 3u);
    // An interface that stays in the list keeps its status over the sync; a reset here would show
    // a connected device as idle after each edit of the project.
    EXPECT_EQ(st["a"].Status, "online");
    EXPECT_EQ(st["c"].Status, "disabled");  // equal ids: the last one wins
    EXPECT_EQ(st["d"].Message, "deaktiviert");
    s->hardwareOnline = false;
    s->treiber().syncInterfaceRuntimeLocked();
    // With the hardware offline the sync overwrites even a status that was online.
    EXPECT_EQ(st["a"].Status, "idle");
    EXPECT_EQ(st["a"].Message, "Hardware offline");
    EXPECT_FALSE(st["a"].Online);
  }
}

TEST_F(TreiberTest, RegistryAndRequesterOfTheServer) {
  std::shared_ptr<drv::Registry> reg = s->treiber().registry();
  ASSERT_NE(reg, nullptr);
  // The server's requester speaks the device protocol: an answer's payload, a refusal as error.
  fakes::FakeDravo geraet({});
  // The fake device answers command 0x30 with three bytes and refuses 0xC5, so both outcomes come
  // from the same device.
  geraet.skript(0x30, {.payload = {1, 2, 3}});
  geraet.skript(0xC5, {.nack = true});
  drv::Requester anfrage = s->treiber().requester();
  for (const char* transport : {"udp", "tcp"}) {
    base::Result<std::vector<uint8_t>> r =
        anfrage(geraet.host(), geraet.port(), transport, 0x30, {7}, std::chrono::seconds(2));
    ASSERT_TRUE(r) << transport << ": " << r.error().message();
    EXPECT_EQ(*r, (std::vector<uint8_t>{1, 2, 3})) << transport;
  }
  base::Result<std::vector<uint8_t>> abgelehnt =
      anfrage(geraet.host(), geraet.port(), "udp", 0xC5, {}, std::chrono::seconds(2));
  ASSERT_FALSE(abgelehnt);
  EXPECT_TRUE(abgelehnt.error().is(dravo::kNACKAbgelehnt));
  // 70000 is above the largest port, 65535. It has to give an error; cut to 16 bits it would
  // become 4464 and reach some other port.
  EXPECT_FALSE(anfrage(geraet.host(), 70000, "udp", 0x30, {}, std::chrono::seconds(1)));
  // A registry replaced under the lock: a caller that took the old one keeps it, drivers and all.
  const std::vector<std::string> vorher = reg->IDs();
  // Makes sure the old list has content; otherwise the comparison at the end could hold between
  // two empty lists.
  EXPECT_NE(std::find(vorher.begin(), vorher.end(), "z21"), vorher.end());
  {
    base::MutexLock lock(s->mu);
    s->drivers = std::make_shared<drv::Registry>();
  }
  EXPECT_NE(s->treiber().registry(), reg);
  EXPECT_EQ(reg->IDs(), vorher);
}

TEST_F(TreiberTest, OptionsMergeAndAFailedSaveIsReported) {
  project::testing::TempOrdner ordner;
  project::Interface i = schnittstelle("o", drv::kProduktOstrel, {"drive"});
  // Three cases of the merge: "alt" is only stored, "beide" is in both and takes the new value,
  // "neu" is only in the update.
  i.Options = json::Value(json::Value::Object{{"alt", 1.0}, {"beide", 1.0}});
  {
    base::MutexLock lock(s->mu);
    s->project.Interfaces = {i};
    s->projectPath = ordner / "Anlage";
  }
  ASSERT_TRUE(s->treiber().updateInterfaceOptions(
      "o", json::Value::Object{{"beide", 2.0}, {"neu", json::Value("x")}}));
  {
    base::MutexLock lock(s->mu);
    const json::Value& o = s->project.Interfaces[0].Options;
    EXPECT_EQ(o.find("alt")->asNumber(), 1.0);
    EXPECT_EQ(o.find("beide")->asNumber(), 2.0);
    EXPECT_EQ(o.find("neu")->asString(), "x");
  }
  // Reads the project back from disk, since the check above would also pass if the merge had only
  // reached memory.
  base::Result<project::File> gespeichert = project::Load(ordner / "Anlage");
  ASSERT_TRUE(gespeichert) << gespeichert.error().message();
  EXPECT_EQ(gespeichert->Interfaces[0].Options.find("beide")->asNumber(), 2.0);

  // An unknown id is an error even when there are no options to merge.
  EXPECT_FALSE(s->treiber().updateInterfaceOptions("fehlt", {}));

  // A location inside a file cannot be written: the error comes back and is logged.
  ASSERT_TRUE(project::writeIfChanged(ordner / "datei", "x"));
  {
    base::MutexLock lock(s->mu);
    // "datei" is a plain file, so a path below it cannot be created and the save has to fail.
    s->projectPath = (ordner / "datei") + "/Anlage";
  }
  base::Result<void> r = s->treiber().updateInterfaceOptions("o", {{"spaeter", true}});
  ASSERT_FALSE(r);
  {
    base::MutexLock lock(s->mu);
    // The merged value stays in memory although the save failed; the merge is not rolled back.
    EXPECT_TRUE(s->project.Interfaces[0].Options.find("spaeter")->asBool());
  }
  bool geloggt = false;
  for (const std::string& z : prozessZeilen())
    geloggt |= z.find("Schnittstellen-Optionen von o nicht gespeichert") != std::string::npos;
  EXPECT_TRUE(geloggt);
}

}  // namespace
}  // namespace talvor::server
