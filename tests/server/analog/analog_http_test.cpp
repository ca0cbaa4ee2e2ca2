// Analog locomotives as the program wires them, over real HTTP on 127.0.0.1 with the fake
// Ostrel station on loopback: the throttle drives the active channel and refuses the others, the
// booster check refuses analog starts with one logbook entry, and "/api/loco/analog" switches
// the active channel and hands out numbers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_ostrel.h"
#include "project/container.h"
#include "server/analog/analog.h"
#include "server/bus/bus.h"
#include "server/follower/takt.h"
#include "server/lok/eine_zentrale.h"
#include "server/treiber/treiber.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"
#include "sirdal/driver/device.h"
#include "sirdal/driver/registry.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;
using ::testing::HasSubstr;

// The interface ID "ost" has to match the one the requests and the bus state lookups below use,
// and the 28 speed steps match what fahren sends.
project::Loco analogLok(const std::string& id, int64_t nummer) {
  project::Loco l = project::testing::lok(id, "Analog " + id, "analog", nummer);
  l.Interface = "ost";
  l.SpeedSteps = 28;
  return l;
}

// Builds the expected body from the driver's own refusal text plus the newline that ends the
// answer. The tests thereby pin the reason and not its wording.
std::string satz(std::string_view grund) {
  return drv::AnalogAbsage{.Grund = std::string(grund)}.Nachricht() + "\n";
}

class AnalogHttp : public EineZentraleHttp {
 protected:
  // Firmware v04.07 is the lowest that the booster check accepts, so analog starts pass by
  // default. A test that needs another version registers address 5 again, which replaces this
  // module.
  void SetUp() override {
    fake.bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .fwMinor = 7});
  }
  // Starts the server and returns only when the station has its subscriber and a bus state is
  // stored; without that wait a test could send commands before the station's state is known. It
  // is not part of SetUp, so a test can still change the fake station before the first reading.
  void los() {
    projekt = [](project::File& f) {
      f.Locos = {analogLok("L1", 20001), analogLok("L2", 20002),
                 project::testing::lok("L3", "Digital", "dcc", 3)};
      // Train T couples the analog L1 with the digital L3, which the multiple traction refusal
      // needs. It has no effect until a test gives the train a placement.
      f.Trains = {project::testing::zug("T", {"L1", "L3"})};
      f.Trains[0].Name = "Güterzug";
    };
    starten(ostrelItf(fake.port()));
    server->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
    ASSERT_TRUE(bisWahr([&] {
      base::MutexLock lock(server->mu);
      return fake.abonnenten() == 1 && server->bus().busStateLocked("ost") != nullptr;
    }));
  }
  // The station's analog status read as the bus poll does every 2 s, so that it counts as fresh.
  void statusLesen() {
    drv::Device dev;
    {
      // The lock covers only the copy of the device; the station is asked after it is released, so
      // server->mu is not held during network traffic.
      base::MutexLock lock(server->mu);
      dev = deviceFromInterface(server->project.Interfaces.front());
    }
    (void)quelle()->AnalogAbruf(base::Context::background(), dev,
                                server->analog().analogAktiveNummer("ost"));
  }
  // Reads the status before every command, so that a refusal comes from the rule under test and
  // not from a status that has aged. The address field carries the locomotive's number.
  Antwort fahren(int64_t nummer, int64_t speed) {
    statusLesen();
    return senden("POST", "/api/loco/speed",
                  R"({"interfaceId":"ost","address":)" + std::to_string(nummer) +
                      R"(,"protocol":"analog","speedSteps":28,"speed":)" + std::to_string(speed) +
                      R"(,"direction":"forward"})");
  }
  // Counts only 0xC1 requests with a 28-byte payload; requests with the same code and another
  // length are left out. Tests compare the running total, so a refused command shows as an
  // unchanged size.
  std::vector<std::vector<uint8_t>> fahrbefehle() {
    std::vector<std::vector<uint8_t>> out;
    for (const fakes::DravoEmpfang& e : fake.anfragen(0xC1))
      if (fakes::nutzlast(e).size() == 28) out.push_back(fakes::nutzlast(e));
    return out;
  }
  // The length has to be that of the body that analog() appends, in bytes. "Connection: close"
  // makes the server end the connection after its one answer.
  std::string kopfVon(std::string_view methode, std::string_view cookie, size_t laenge) {
    return std::string(methode) +
           " /api/loco/analog HTTP/1.1\r\nHost: pc\r\nCookie: "
           "dravo_sirdal_session=" +
           std::string(cookie) + "\r\n" + std::string(kFernKopf) +
           ": 1\r\nContent-Length: " + std::to_string(laenge) + "\r\nConnection: close\r\n\r\n";
  }
  Antwort analog(std::string_view cookie, std::string_view body,
                 std::string_view methode = "POST") {
    return zerlegen(
        anfrage(http.adresse(), kopfVon(methode, cookie, body.size()) + std::string(body)));
  }
  // The device entries of the logbook that contain `teil`; on a busy machine the device watch
  // may write its own ("verbunden.", an outage) beside the ones a test counts.
  std::vector<json::Value> geraet(std::string_view teil) {
    // Returns copies, so the caller can look at the entries after the lock is released. The order
    // is that of the logbook, which lets a test take the last element as the newest match.
    base::MutexLock lock(server->mu);
    std::vector<json::Value> out;
    for (const json::Value& e : server->project.Logbuch) {
      const json::Value* k = e.find("kind");
      const json::Value* m = e.find("msg");
      if (k && k->isString() && k->asString() == "geraet" && m && m->isString() &&
          m->asString().find(teil) != std::string::npos)
        out.push_back(e);
    }
    return out;
  }
  std::string logbuchText() {
    base::MutexLock lock(server->mu);
    std::string aus;
    for (const json::Value& e : server->project.Logbuch) aus += json::marshal(e).value_or("") + "\n";
    return aus;
  }
  // Looks the source up in the server's own registry, so a status read through it reaches the same
  // driver that the server's handlers ask.
  std::shared_ptr<drv::AnalogQuelle> quelle() {
    const drv::Device d{.ProductID = drv::kProduktOstrel, .Host = "127.0.0.1", .Port = fake.port()};
    return drv::MatchAnalog(server->treiber().registry().get(), d);
  }

  // Built anew for each test and before SetUp runs, so its port is there when los() writes it into
  // the interface.
  fakes::FakeOstrel fake{{.host = "127.0.0.1"}};
};

// L1 holds the channel from the start, without a switch through the endpoint; L2 on the same
// interface is therefore refused as not active.
TEST_F(AnalogHttp, TheThrottleDrivesTheActiveChannelOnly) {
  los();
  Antwort a = fahren(20001, 14);
  ASSERT_EQ(a.status, 200) << a.body;
  std::vector<std::vector<uint8_t>> c1 = fahrbefehle();
  ASSERT_EQ(c1.size(), 1u);
  EXPECT_EQ(c1[0][0], 0x04);
  EXPECT_EQ(c1[0][4], 0x3F);

  a = fahren(20002, 14);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, satz("nicht_aktiv"));
  // A function is refused with 400 for what the locomotive is, even though L1 holds the channel,
  // and no 0xC2 request goes out.
  a = senden("POST", "/api/loco/function",
             R"({"interfaceId":"ost","address":20001,"protocol":"analog","index":0,"on":true})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Eine Analoglok hat keine Funktionen.\n");
  EXPECT_TRUE(fake.anfragen(0xC2).empty());

  {
    base::MutexLock lock(server->mu);
    // The placement is what brings the train into play: the first start of L1 passed although T
    // already listed both locomotives.
    server->project.Trains[0].Placement = project::TrainPlacement{.BlockID = "b1"};
  }
  a = fahren(20001, 10);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body,
            "Mehrfachtraktion mit einer Analoglok ist in dieser Version gesperrt. (Zug "
            "„Güterzug“)\n");
  EXPECT_EQ(fahrbefehle().size(), 1u);
  {
    base::MutexLock lock(server->mu);
    // Taken back so that the starts below are not refused for the multiple traction before they
    // get to the stop lock.
    server->project.Trains[0].Placement.reset();
  }

  // A stop lock: the stop passes and keeps it, the next start at the throttle releases it.
  server->analog().analogSperrenSetzen({"L1"}, "unterbrochen", nullptr, {});
  ASSERT_EQ(fahren(20001, 0).status, 200);
  {
    // The stop locks are guarded by the traction's own mutex, not by server->mu.
    base::MutexLock lock(server->lok().traktion.mu);
    EXPECT_TRUE(server->lok().traktion.analog.stopp.contains("L1"));
  }
  a = fahren(20001, 1);
  ASSERT_EQ(a.status, 200) << a.body;
  {
    base::MutexLock lock(server->lok().traktion.mu);
    EXPECT_FALSE(server->lok().traktion.analog.stopp.contains("L1"));
  }
  // The three are the start at 14, the stop and the start at 1. The refused start at 10 and the
  // one for 20002 left nothing on the wire.
  EXPECT_EQ(fahrbefehle().size(), 3u);
}

TEST_F(AnalogHttp, BoostersWithOldFirmwareRefuseAnalogStarts) {
  // Has to come before los(), so that the first reading of the bus already finds v04.06.
  fake.bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .fwMinor = 6});
  los();
  // Eleven refused starts lead to a single logbook entry: each start is answered, but the same
  // finding is logged once.
  for (int i = 0; i < 11; ++i) {
    Antwort a = fahren(20001, 14);
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(a.body, "Analog gesperrt — siehe Logbuch.\n");
  }
  EXPECT_TRUE(fahrbefehle().empty());
  constexpr std::string_view kNichtFrei = "für Analog nicht freigegeben";
  std::vector<json::Value> e = geraet(kNichtFrei);
  ASSERT_EQ(e.size(), 1u) << logbuchText();
  EXPECT_EQ(e[0].find("name")->asString(), "Ostrel");
  EXPECT_EQ(e[0].find("sev")->asNumber(), 2);
  EXPECT_EQ(e[0].find("msg")->asString(),
            "Die Booster dieses Ostrels sind für Analog nicht freigegeben — „Nord“ (Adresse 5) "
            "hat Firmware v04.06, Analog braucht ab v04.07.");
  // A stop is not checked.
  EXPECT_EQ(fahren(20001, 0).status, 200);

  // The booster reads another firmware: one new entry, then quiet again.
  Bus::StatePtr gelesen;
  {
    base::MutexLock lock(server->mu);
    // Kept for its pointer alone. A new reading stores another state object, so a different
    // pointer below shows that the state has been replaced since.
    gelesen = server->bus().busStateLocked("ost");
  }
  fake.bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .fwMinor = 5});
  ASSERT_EQ(senden("POST", "/api/interfaces/dravobus/inventory", R"({"id":"ost"})").status, 200);
  // Settled once a poll after the reading kept the new firmware: a poll that began before it
  // stores its copy of the old state, until the next full reading.
  ASSERT_TRUE(bisWahr([&] {
    base::MutexLock lock(server->mu);
    const Bus::StatePtr st = server->bus().busStateLocked("ost");
    return st != gelesen && st->Modules.size() == 1 && st->Modules[0].Firmware == "v04.05";
  }));
  // Three more refusals add one entry, because the firmware in the finding changed from v04.06 to
  // v04.05; that makes two in all.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fahren(20001, 14).status, 409);
  e = geraet(kNichtFrei);
  ASSERT_EQ(e.size(), 2u) << logbuchText();
  EXPECT_EQ(e[1].find("msg")->asString(),
            "Die Booster dieses Ostrels sind für Analog nicht freigegeben — „Nord“ (Adresse 5) "
            "hat Firmware v04.05, Analog braucht ab v04.07.");
  EXPECT_EQ(fahrbefehle().size(), 1u);  // the stop
}

TEST_F(AnalogHttp, ATrainWithALockedAnalogLocomotivePutsNothingOnTheWire) {
  los();
  {
    base::MutexLock lock(server->mu);
    // The digital L3 comes first and is also the one the command names. The lock sits on L1, so
    // the refusal must come from looking at the whole train and not just at the addressed
    // locomotive.
    server->project.Trains.push_back(project::testing::zug("T2", {"L3", "L1"}));
  }
  const driveCmd fahrt{.trainID = "T2", .locoID = "L3", .step = 5, .dir = 1};
  server->analog().analogSperrenSetzen({"L1"}, "Analogfahrt unterbrochen (Halt am Ostrel).",
                                       nullptr, {});
  statusLesen();
  // Called directly instead of over HTTP, so the test can look at the typed error and its reason.
  base::Result<void> r = server->lok().traktionSenden(base::Context::background(), fahrt);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().as<drv::AnalogAbsage>(), nullptr);
  EXPECT_EQ(r.error().as<drv::AnalogAbsage>()->Grund, "unterbrochen_neu");
  // Looks for any 0xC1 request, whatever its length, which is stricter than fahrbefehle().
  EXPECT_TRUE(fake.anfragen(0xC1).empty());

  // Released, the same command reaches the station: the refusal above was the lock's.
  server->analog().analogStoppLoesen("T2");
  // Read again so that the second attempt does not depend on the age of the first status.
  statusLesen();
  (void)server->lok().traktionSenden(base::Context::background(), fahrt);
  // Waits, as the request may arrive at the fake station a little later. Only the wire counts
  // here, which is why the call's result is dropped.
  EXPECT_TRUE(bisWahr([&] { return !fake.anfragen(0xC1).empty(); }));
}

TEST_F(AnalogHttp, TheAnalogLocomotiveEndpoint) {
  los();
  const std::string bearbeiter = fernBrowser("admin");
  // The refusals are tried one by one: a role without the right, a wrong method, then the body. An
  // ID of blanks counts as missing, and an array is answered like an object without fields. An
  // empty op beside a valid ID gets the other sentence, "unbekannte op".
  EXPECT_EQ(analog(fernBrowser("observe"), R"({"op":"nummer","id":"L1"})").status, 403);
  EXPECT_EQ(analog(bearbeiter, "", "GET").status, 405);
  Antwort a = analog(bearbeiter, R"({"op":"nummer","id":"  "})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "op und id fehlen\n");
  a = analog(bearbeiter, R"([1])");
  EXPECT_EQ(a.body, "op und id fehlen\n");
  a = analog(bearbeiter, R"({"op":"","id":"L1"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "unbekannte op\n");

  // Numbers: a record's own, else the lowest that no locomotive holds, digital ones too.
  {
    base::MutexLock lock(server->mu);
    // A digital locomotive takes 20003, so with L1 and L2 on 20001 and 20002 the lowest free
    // number for "neu" is 20004. L2 itself gets back the 20002 it already has.
    server->project.Locos.push_back(project::testing::lok("X", "X", "dcc", 20003));
  }
  EXPECT_EQ(analog(bearbeiter, R"({"op":"nummer","id":"L2"})").body,
            "{\"ok\":true,\"nummer\":20002}\n");
  EXPECT_EQ(analog(bearbeiter, R"({"op":"nummer","id":"neu"})").body,
            "{\"ok\":true,\"nummer\":20004}\n");
  {
    base::MutexLock lock(server->mu);
    // Fills the rest of the range up to 32767. With no number left the endpoint still answers ok,
    // with 0 as the number, so a caller has to check for 0.
    for (int64_t n = 20004; n <= 32767; ++n)
      server->project.Locos.push_back(project::testing::lok("V" + std::to_string(n), "", "dcc", n));
  }
  EXPECT_EQ(analog(bearbeiter, R"({"op":"nummer","id":"neu"})").body,
            "{\"ok\":true,\"nummer\":0}\n");
  {
    base::MutexLock lock(server->mu);
    // Cuts the list back to L1, L2 and L3, which also makes index 1 below L2 again.
    server->project.Locos.resize(3);
  }

  // "aktiv": events for the record whose state changed, the project on disk, the driver told.
  SseStrom strom = sseOeffnen(http.adresse(),
                              "GET /api/stream HTTP/1.1\r\nHost: pc\r\n"
                              "X-Dravo-Sirdal-Admin: token\r\n\r\n");
  // The event stream is opened before this request, as an event sent earlier than the subscription
  // could be missed.
  a = analog(bearbeiter, R"({"op":"aktiv","id":"L2"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"aktiv\":\"L2\"}\n");
  std::optional<json::Value> ui = strom.naechstes("ui");
  ASSERT_TRUE(ui) << strom.gelesen;
  EXPECT_EQ(json::marshal(*ui).value(),
            R"({"ui":{"felder":{"options":{"analogAktiv":true}},"id":"L2","kind":"lokFelder"}})");
  // No second event follows for L1: it held the channel without a stored option, so its record
  // does not change. The short timeout is the price of proving that nothing comes.
  EXPECT_FALSE(strom.naechstes("ui", 300ms));
  std::string pfad;
  {
    base::MutexLock lock(server->mu);
    pfad = server->projectPath;
  }
  ASSERT_FALSE(pfad.empty());
  // Reads the file itself and not server->project, so the check fails if the switch was made only
  // in memory.
  base::Result<project::File> gespeichert = project::Load(pfad);
  ASSERT_TRUE(gespeichert) << gespeichert.error().message();
  EXPECT_EQ(json::marshal(gespeichert->Locos[1].Options).value(), R"({"analogAktiv":true})");
  // The driver reports the channel under its new number.
  EXPECT_TRUE(bisWahr([&] {
    // The report comes from the driver in its own time, hence the polling. The lock is taken anew
    // for each try, so the server can go on working in between.
    base::MutexLock lock(server->mu);
    const LocoLiveState st = server->lok().mergedLocoLiveLocked();
    if (!st.Locos) return false;
    for (const LocoLive& l : *st.Locos)
      if (l.Address == 20002) return true;
    return false;
  }));

  // Another throttle drives the channel: no switch.
  fake.analog().fremdFahren(23, true);
  // The switch is refused only once the driver knows that the channel is moving. Without this wait
  // the request could overtake the station's report and succeed.
  ASSERT_TRUE(bisWahr([&] {
    std::optional<drv::AnalogStand> st = quelle()->AnalogStand(
        {.ProductID = drv::kProduktOstrel, .Host = "127.0.0.1", .Port = fake.port()});
    return st && st->Fahrstufe == 5;
  }));
  a = analog(bearbeiter, R"({"op":"aktiv","id":"L1"})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, satz("kanal_faehrt"));
  // A digital locomotive and an unknown ID get the same reason. The channel is still being driven
  // here, so the record is checked before the channel's state.
  EXPECT_EQ(analog(bearbeiter, R"({"op":"aktiv","id":"L3"})").body, satz("kein_ostrel"));
  EXPECT_EQ(analog(bearbeiter, R"({"op":"aktiv","id":"fehlt"})").body, satz("kein_ostrel"));
}

}  // namespace
}  // namespace talvor::server
