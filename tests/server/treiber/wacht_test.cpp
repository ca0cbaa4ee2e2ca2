// The device watch, the response-time watch and the station names, stepped with `now`; and the
// station-demand stream over real HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/net/conn.h"
#include "server/server_fixture.h"
#include "server/treiber/hardware.h"
#include "server/treiber/hardware_fixture.h"
#include "server/treiber/wacht.h"
#include "sirdal/driver/bedarf.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Steps the device watch and the response-time watch with chosen times and compares what they
// leave behind: messages for the followers and notes in the project's logbook. The fixture catches
// the messages in gesendet, setze changes a status, and pruefen compares the current state with
// what the watch object remembers from its last call. Notes on slow answers are first collected by
// the tempo object and reach the logbook when zentraleTempoMelden takes them out. The demand test
// works with open HTTP connections instead, and closing them is what ends the demand.
struct Eintrag {
  std::string kind, name, msg;
  int sev;
  friend bool operator==(const Eintrag&, const Eintrag&) = default;
};
// GoogleTest prints entries through this operator when a comparison fails; without it the message
// would show raw bytes.
std::ostream& operator<<(std::ostream& o, const Eintrag& e) {
  return o << e.kind << "/" << e.name << "/" << e.msg << "/" << e.sev;
}

class Wacht : public ServerFixture {
 protected:
  void SetUp() override {
    srv = bauen();
    // Collects the messages in the fixture instead of sending them. The function holds a pointer
    // to the fixture, which is why TearDown stops the server while gesendet still exists.
    srv->hardware().wachtNachbarn.followerSenden = [this](const std::string& j) {
      gesendet.push_back(j);
    };
    project::Interface leer = project::testing::itf("leer");
    base::MutexLock lock(srv->mu);
    // "zwei" and "drei" have the same host in different letter case, which the look-ups by host
    // further down rely on.
    srv->project.Interfaces = json::List<project::Interface>(std::vector{
        schnittstelleVon("z", 122, "127.0.0.5"), leer,
        schnittstelleVon("zwei", 10, "ZENTRALE.lan"), schnittstelleVon("drei", 10, "zentrale.lan")});
    // Index 2 is "zwei". A name of one space counts as no name, so its host has to stand in.
    srv->project.Interfaces[2].Name = " ";
    srv->treiber().syncInterfaceRuntimeLocked();
  }
  void TearDown() override { srv->stop(); }

  // Replaces the whole entry, so fields a test leaves out return to their defaults and nothing of
  // the previous status survives.
  void setze(const std::string& id, InterfaceRuntime st) {
    base::MutexLock lock(srv->mu);
    srv->treiber().statusesLocked()[id] = std::move(st);
  }
  // Reads the logbook back in its stored order. The four keys are dereferenced unchecked, so each
  // entry has to have them.
  std::vector<Eintrag> logbuch() {
    base::MutexLock lock(srv->mu);
    std::vector<Eintrag> aus;
    for (const json::Value& e : srv->project.Logbuch)
      aus.push_back({e.find("kind")->asString(), e.find("name")->asString(),
                     e.find("msg")->asString(), static_cast<int>(e.find("sev")->asNumber())});
    return aus;
  }

  std::unique_ptr<Server> srv;
  std::vector<std::string> gesendet;
  geraeteWacht w;
};

TEST_F(Wacht, ReportsChangesAndNotesOnlineFlips) {
  base::Time t = uhr.now();
  // The first call sends the state although nothing has changed yet, since the watch has nothing
  // to compare it with. It writes no note.
  pruefen(&w, *srv, t);
  ASSERT_EQ(gesendet.size(), 1u);
  EXPECT_THAT(gesendet[0], ::testing::StartsWith(R"({"follower":{"kind":"geraete","hardwareOnline":false,)"));
  setze("z", InterfaceRuntime{.Status = "connecting", .Message = "Verbindung wird hergestellt"});
  // Changes that come too fast are held back, not lost: 50 ms after the last message nothing goes
  // out, and the call at 150 ms sends the same change.
  pruefen(&w, *srv, t.add(50ms));  // too soon
  EXPECT_EQ(gesendet.size(), 1u);
  pruefen(&w, *srv, t.add(150ms));
  EXPECT_EQ(gesendet.size(), 2u);
  pruefen(&w, *srv, t.add(300ms));  // nothing changed
  EXPECT_EQ(gesendet.size(), 2u);
  EXPECT_TRUE(logbuch().empty());

  setze("z", InterfaceRuntime{.Status = "online", .Online = true, .Message = "Z 1.43"});
  pruefen(&w, *srv, t.add(400ms));
  // Only the message text differs. That is worth a message to the followers but no note, because
  // the device was online before and after.
  setze("z", InterfaceRuntime{.Status = "online", .Online = true, .Message = "Z 1.44"});
  pruefen(&w, *srv, t.add(500ms));
  // Going offline by error gives the severe note, and the blank message is replaced by "kein Grund
  // gemeldet". The idle status further down is an orderly end and gives a note of severity 1.
  setze("z", InterfaceRuntime{.Status = "error", .Message = "  "});
  pruefen(&w, *srv, t.add(600ms));
  setze("z", InterfaceRuntime{.Status = "online", .Online = true});
  pruefen(&w, *srv, t.add(700ms));
  setze("z", InterfaceRuntime{.Status = "idle", .Message = "Hardware offline"});
  pruefen(&w, *srv, t.add(800ms));
  // Two messages from before and one for each of the five changes since, at 400, 500, 600, 700 and
  // 800 ms.
  EXPECT_EQ(gesendet.size(), 7u);
  EXPECT_EQ(logbuch(),
            (std::vector<Eintrag>{
                {"geraet", "Gerät z", "verbunden.", 1},
                {"geraet", "Gerät z",
                 "UNERWARTET OFFLINE — kein Grund gemeldet. Der Sirdal schaltet nicht von selbst "
                 "wieder ein: ein selbsttätig onlinegeschaltetes Gerät könnte Loks losfahren "
                 "lassen.",
                 3},
                {"geraet", "Gerät z", "verbunden.", 1},
                {"geraet", "Gerät z", "Verbindung getrennt.", 1},
            }));
}

TEST_F(Wacht, SlowAnswersGiveOneNotePerQuarterHour) {
  zentraleTempo& t = *srv->hardware().tempo;
  const base::Error fehler("i/o timeout");
  // With 900 ms allowed, an answer after 600 ms counts as slow and one after 100 ms does not.
  auto langsam = [&](std::string_view host) { t.gemessen(host, 0x0F, 600ms, 900ms, nullptr); };
  langsam("zentrale.lan");
  langsam("zentrale.lan");
  t.gemessen("zentrale.lan", 0x0F, 100ms, 900ms, nullptr);  // fast: starts again
  langsam("zentrale.lan");
  langsam("zentrale.lan");
  t.gemessen("zentrale.lan", 0x0F, 800ms, 900ms, &fehler);  // failed: starts again
  langsam("zentrale.lan");
  langsam("zentrale.lan");
  t.gemessen("zentrale.lan", 0x0F, 800ms, 0ms, nullptr);  // no time-out: ignored
  // After the failed request there were two slow answers. The one with a limit of 0 must not
  // count, or it would be the third and open a note.
  EXPECT_TRUE(t.offeneNehmen().empty());
  // This is the third slow answer in a row, and the host is matched despite the spaces. It opens
  // the note that says "3-mal"; the later ones do not raise the number.
  langsam(" zentrale.lan ");
  for (int i = 0; i < 3; ++i) langsam("zentrale.lan");  // a fourth to sixth: within 15 minutes
  srv->hardware().zentraleTempoMelden(uhr.now());
  EXPECT_EQ(logbuch(), (std::vector<Eintrag>{
                           {"geraet", "zentrale.lan",
                            "antwortet langsam — 600 ms für eine Antwort, erlaubt sind 900 ms; "
                            "3-mal hintereinander. Netzwerk oder Gerät prüfen.",
                            2},
                       }));
  // The first report took the note out, so a second one finds nothing to write.
  srv->hardware().zentraleTempoMelden(uhr.now());
  EXPECT_EQ(logbuch().size(), 1u);
}

TEST_F(Wacht, StationNames) {
  // Both look-ups expect the caller to hold the lock, so the test holds it to its end.
  base::MutexLock lock(srv->mu);
  EXPECT_EQ(srv->hardware().zentraleNameLocked("z"), "Gerät z");
  EXPECT_EQ(srv->hardware().zentraleNameLocked("leer"), "leer");
  // The order is name, then host, then id: the blank name gives the host here, "leer" above gives
  // its id, and an unknown id comes back unchanged.
  EXPECT_EQ(srv->hardware().zentraleNameLocked("zwei"), "ZENTRALE.lan");
  EXPECT_EQ(srv->hardware().zentraleNameLocked("fehlt"), "fehlt");
  // Two interfaces have this host, and the answer is the host in the spelling that was asked, not
  // the name of one of them.
  EXPECT_EQ(srv->hardware().interfaceNameByHostLocked("zentrale.LAN"), "zentrale.LAN");
  EXPECT_EQ(srv->hardware().interfaceNameByHostLocked("127.0.0.5"), "Gerät z");
  EXPECT_EQ(srv->hardware().interfaceNameByHostLocked("127.0.0.6"), "127.0.0.6");
}

// Opens the demand stream and reads its first frame.
net::ConnPtr bedarfOeffnen(const std::string& adresse, std::string& gelesen) {
  // ASSERT macros need a function that returns void, so a failed connection is returned as a null
  // pointer and the caller asserts on it.
  base::Result<net::ConnPtr> c = net::dial(adresse, 5s);
  EXPECT_TRUE(c);
  if (!c) return nullptr;
  EXPECT_TRUE((*c)->write(
      "GET /api/zentralen/bedarf HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n\r\n"));
  // The HTTP header ends with CR LF CR LF, which holds no two line feeds in a row. Reading
  // therefore runs past the header to the end of the first event.
  EXPECT_TRUE(lesenBis(**c, gelesen, "\n\n"));
  return *c;
}

// Polls for up to 500 × 10 ms = 5 s, because the server notices a closed connection only some time
// later.
bool bedarfWird(bool soll) {
  for (int i = 0; i < 500; ++i) {
    if (sirdal::driver::zentralenBedarf() == soll) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(HardwareHttp, StationDemandLastsWhileAStreamIsOpen) {
  // The demand belongs to the process, not to a server object, so the test first makes sure that
  // none is left over.
  EXPECT_FALSE(sirdal::driver::zentralenBedarf());
  std::string eins, zwei;
  net::ConnPtr a = bedarfOeffnen(http_.adresse(), eins);
  net::ConnPtr b = bedarfOeffnen(http_.adresse(), zwei);
  ASSERT_TRUE(a && b);
  EXPECT_THAT(eins, ::testing::HasSubstr("text/event-stream"));
  EXPECT_THAT(eins, ::testing::HasSubstr("event: bedarf\ndata: {\"bedarf\":true}\n\n"));
  EXPECT_TRUE(sirdal::driver::zentralenBedarf());
  (void)a->close();
  // Gives the server time to notice that the first stream is gone. Without the pause the next
  // check could pass merely because the close had not been seen.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(sirdal::driver::zentralenBedarf());
  (void)b->close();
  EXPECT_TRUE(bedarfWird(false));
  EXPECT_EQ(senden("POST", "/api/zentralen/bedarf").status, 405);
}

}  // namespace
}  // namespace talvor::server
