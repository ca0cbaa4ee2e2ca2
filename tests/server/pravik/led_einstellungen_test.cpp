// The LED modules, the device settings and the device clock of a node device over real HTTP
// against the fake switching controller on loopback.
#include <gtest/gtest.h>

#include "base/format.h"
#include "server/pravik/bearbeiten_fixture.h"
#include "server/zugriff/klient.h"
#include "server/zugriff/rollen.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

// An LED module at outputs 16..23 with its room-light node at 19 (address 3).
void ledTafel(fakes::PravikModell& m) {
  // Nodes 0, 1 and 3 are taken, which makes 2 the lowest free address for the node created later
  // in the test.
  m.knoten[0] = {10, 1, 25, 0, ""};
  m.knoten[1] = {11, 1, 25, 0, ""};
  // Output 19 is not the module's first output, so a request with first=16 finds this node only by
  // searching the range 16..23. Its state 2 is what the answer must report.
  m.knoten[3] = {19, 254, 0, 2, ""};
  m.led[3].start = {120, 1, 2, 3, 4};
  // Curves are indexed by their number, so slot 1 is the curve the API calls nr 1. Times are in
  // units of 2 s, which puts the second point at 00:20.
  m.led[3].kurven[1] = {"Tag", {{0, 0, 0, 0, 0}, {600, 100, 100, 100, 100}}};
}

class PvLED : public PvBearbeitenTest {
 protected:
  void SetUp() override { los(ledTafel); }

  // A browser on another computer whose session has only `rolle`; its cookie.
  std::string fernerBrowser(std::string_view rolle) {
    // The session has to exist before it can get a role: a first request without a cookie makes
    // the server issue one, and its id is then looked up in the registry.
    browserSessionRegistry& reg = server_->zugriff().browserSessions();
    // Test connections come over loopback and would count as local. With this rule a request
    // carrying X-Test-Fern counts as remote, so the role of its session decides.
    reg.setLokalTest([](const http::Request& r) { return !r.header.has("X-Test-Fern"); });
    (void)reg.setEditingMode(kApprovedLive);
    Antwort me = browser("GET", "/api/access/me", "");
    const std::string c = me.kopf["set-cookie"];
    // Cuts out the text between the first '=' and the first ';'. For "name=abc; Path=/" these are
    // at 4 and 8, which leaves 8 - 4 - 1 = 3 characters, "abc".
    const std::string id = c.substr(c.find('=') + 1, c.find(';') - c.find('=') - 1);
    EXPECT_TRUE(reg.setRole(id, rolle).has_value());
    return id;
  }
  // Unlike senden, this request carries no admin token, so its rights come from the session alone.
  // It names a browser as its user agent.
  Antwort browser(std::string_view methode, std::string_view pfad, std::string_view cookie) {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Test-Fern: 1\r\n"
                    "User-Agent: Mozilla/5.0 (Windows NT 10.0) Chrome/120.0 Safari/537.36\r\n";
    // An empty cookie leaves the header out, which is how fernerBrowser asks for a new session.
    if (!cookie.empty())
      k += "Cookie: " + std::string(kSessionCookie) + "=" + std::string(cookie) + "\r\n";
    k += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    return zerlegen(anfrage(http_.adresse(), k));
  }
};

TEST_F(PvLED, TheModuleIsReachedThroughItsRoomLightNode) {
  // Fills the node list cache first; otherwise the later checks that it was kept or dropped would
  // prove nothing.
  listeLesen();
  // Found inside the eight outputs from "first": answered with it, nothing written.
  Antwort da = senden("GET", "/api/pravik/led?id=P&first=16");
  ASSERT_EQ(da.status, 200) << da.body;
  json::Value v = da.json();
  EXPECT_EQ(json::numericValue(*v.find("addr")), 3);
  EXPECT_EQ(json::numericValue(*v.find("state")), 2);
  EXPECT_EQ(v.find("firmware")->asString(), "01V02.03");
  EXPECT_EQ(json::numericValue(*v.find("start")->find("time")), 120);
  EXPECT_NE(v.find("effects"), nullptr);
  EXPECT_EQ(gesendet(kPvKnotenSchreiben), 0u);
  // Finding an existing module changes nothing on the device, so the cached node list stays valid.
  EXPECT_TRUE(gecacht());

  // A browser that may only watch creates nothing.
  const std::string beob = fernerBrowser("observe");
  // No node has an output in 40..47, so opening this module would mean creating one, and that is
  // what the role is refused.
  Antwort verboten = browser("GET", "/api/pravik/led?id=P&first=40", beob);
  EXPECT_EQ(verboten.status, 403) << verboten.body;
  EXPECT_EQ(gesendet(kPvKnotenSchreiben), 0u);
  // It may still open a module that has its node.
  EXPECT_EQ(browser("GET", "/api/pravik/led?id=P&first=16", beob).status, 200);

  // None there: a new room-light node at the lowest free address on "first".
  fake_.mitModell([](fakes::PravikModell& m) { m.led[2].startStumm = true; });
  Antwort neu = senden("GET", "/api/pravik/led?id=P&first=40");
  ASSERT_EQ(neu.status, 200) << neu.body;
  v = neu.json();
  EXPECT_EQ(json::numericValue(*v.find("addr")), 2);
  // Address 2, the one the new node gets, was told not to answer the start value. The field is
  // then left out and the request still succeeds with the effects.
  EXPECT_EQ(v.find("start"), nullptr);
  EXPECT_NE(v.find("effects"), nullptr);
  EXPECT_TRUE(imLog("Pravik Lumra-4: Raumlicht-Knoten angelegt (Adr 2, Ausgang 40)."));
  EXPECT_EQ(knoten(2).output, 40);
  EXPECT_EQ(knoten(2).command, 254);
  // The new node makes the cached list out of date, so it must be read again.
  EXPECT_FALSE(gecacht());

  // The cache goes even when that write fails.
  listeLesen();
  // The cache was dropped by the creation above and has to be filled again before its loss can be
  // observed.
  fake_.skript(kPvKnotenSchreiben, pvNack());
  // The nodes are now at outputs 10, 11, 19 and 40. None lies in 48..55, so a write is tried, and
  // its refusal by the device becomes 504.
  EXPECT_EQ(senden("GET", "/api/pravik/led?id=P&first=48").status, 504);
  EXPECT_FALSE(gecacht());
}

TEST_F(PvLED, ChannelsEffectsStartAndCurves) {
  Antwort kanal =
      senden("POST", "/api/pravik/led/rgbw", R"({"id":"P","addr":3,"r":1023,"g":0,"b":512,"w":7})");
  ASSERT_EQ(kanal.status, 200) << kanal.body;
  // A channel takes 0..1023, so this request covers both ends of the range; the fake must hold the
  // four levels in the order r, g, b, w.
  EXPECT_EQ(fake_.modell().led[3].kanaele, (std::array<int, 4>{1023, 0, 512, 7}));
  // Counted before the bad requests so that the comparison after the loop shows they were refused
  // without a frame to the device.
  const size_t ledVorher = gesendet(kPvLED);
  // One step above the range and one step below it.
  for (const char* body : {R"({"id":"P","addr":3,"r":1024})", R"({"id":"P","addr":3,"w":-1})"}) {
    Antwort a = senden("POST", "/api/pravik/led/rgbw", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.body, "ungültige Werte\n");
  }
  EXPECT_EQ(gesendet(kPvLED), ledVorher);

  ASSERT_EQ(senden("POST", "/api/pravik/led/effects",
                   R"({"id":"P","addr":3,"effects":{"blitzDauer":5,"wolkeInt":9,"feuerInt":2}})")
                .status,
            200);
  EXPECT_TRUE(imLog("Pravik Lumra-4 (Adr 3): Effekt-Parameter gespeichert."));
  ASSERT_EQ(senden("POST", "/api/pravik/led/start",
                   R"({"id":"P","addr":3,"start":{"time":300,"r":10,"g":20,"b":30,"w":1000}})")
                .status,
            200);
  EXPECT_TRUE(imLog("Pravik Lumra-4 (Adr 3): Startwert gespeichert."));
  // Reads both saved blocks back through the module request, which finds address 3 again by its
  // output range.
  const json::Value v = senden("GET", "/api/pravik/led?id=P&first=16").json();
  EXPECT_EQ(json::numericValue(*v.find("effects")->find("wolkeInt")), 9);
  EXPECT_EQ(json::numericValue(*v.find("start")->find("w")), 1000);

  // Builds n points spaced abstand apart, with r equal to the index. punkte(15, 300) runs from
  // time 0 to 14 * 300 = 4200, inside the day and at exactly the minimum distance.
  const auto punkte = [](int n, int abstand) {
    std::string s = "[";
    for (int i = 0; i < n; ++i)
      s +=
          (i ? "," : "") + base::sprintf(R"({"time":%d,"r":%d,"g":0,"b":0,"w":0})", i * abstand, i);
    return s + "]";
  };
  struct Fall {
    std::string body;
    int status;
    const char* text;
  };
  // The blanks around the name are deliberate: the stored name is expected without them.
  const std::string kopf = R"({"id":"P","addr":3,"nr":1,"name":" Morgen ","points":)";
  // Each refused case breaks one rule. The minimum distance of 10 minutes is 300 units of 2 s, so
  // 299 fails and 300 passes; that case gives 409, the others 400. A day has 43200 units, so 43500
  // lies outside it although its distance is fine.
  for (const Fall& f : std::vector<Fall>{
           {kopf + punkte(16, 300) + "}", 400, "Kurve 1..3 mit 1..15 Stützpunkten"},
           {kopf + "[]}", 400, "Kurve 1..3 mit 1..15 Stützpunkten"},
           {R"({"id":"P","addr":3,"nr":4,"points":[{"time":0}]})", 400,
            "Kurve 1..3 mit 1..15 Stützpunkten"},
           {kopf + R"([{"time":300}]})", 400, "Stützpunkt 1 liegt fest bei 00:00 (Zeit 0)."},
           {kopf + R"([{"time":0},{"time":299}]})", 409,
            "Mindestabstand 10 Minuten zwischen Stützpunkten."},
           {kopf + R"([{"time":0,"r":1024}]})", 400, "ungültiger Stützpunkt"},
           {kopf + R"([{"time":0},{"time":600,"g":-1}]})", 400, "ungültiger Stützpunkt"},
           {kopf + R"([{"time":0},{"time":43500}]})", 400, "ungültiger Stützpunkt"},
           {kopf + punkte(15, 300) + "}", 200, ""},
       }) {
    Antwort a = senden("POST", "/api/pravik/led/curve", f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    if (f.status != 200) {
      EXPECT_EQ(a.body, std::string(f.text) + "\n") << f.body;
    }
  }
  EXPECT_TRUE(imLog("Pravik Lumra-4 (Adr 3): Kurve 1 geschrieben (15 Punkte, verifiziert)."));
  // Looks at the fake's own memory, so the curve is known to have reached the device and not just
  // the server.
  const auto kurve = fake_.modell().led[3].kurven[1];
  EXPECT_EQ(kurve.first, "Morgen");
  ASSERT_EQ(kurve.second.size(), 15u);
  EXPECT_EQ(kurve.second[14].time, 4200);

  Antwort gelesen = senden("GET", "/api/pravik/led/curve?id=P&addr=3&nr=1");
  ASSERT_EQ(gelesen.status, 200) << gelesen.body;
  EXPECT_EQ(gelesen.json().find("points")->asArray().size(), 15u);
  EXPECT_EQ(gelesen.json().find("name")->asString(), "Morgen");
  // Curve 2 was not written. It must come back as an empty array, not as null or an error.
  Antwort leer = senden("GET", "/api/pravik/led/curve?id=P&addr=3&nr=2");
  ASSERT_EQ(leer.status, 200) << leer.body;
  EXPECT_TRUE(leer.json().find("points")->isArray());
  EXPECT_TRUE(leer.json().find("points")->asArray().empty());
  // The number is checked before the device is looked for.
  for (const char* q : {"nr=4", "nr=0", "nr=x"}) {
    Antwort a = senden("GET", std::string("/api/pravik/led/curve?id=nirgends&addr=3&") + q);
    EXPECT_EQ(a.status, 400) << q;
    EXPECT_EQ(a.body, "Kurve 1..3\n");
  }
  EXPECT_EQ(senden("PUT", "/api/pravik/led/curve", "{}").status, 405);
}

void einstellTafel(fakes::PravikModell& m) {
  m.knoten[0] = {10, 1, 25, 0, ""};
  // Nodes 1, 4 and 7 carry the room-light command 254 and node 0 does not, so a command to the LED
  // modules must reach three nodes.
  m.knoten[1] = {11, 254, 25, 0, ""};
  m.knoten[4] = {30, 254, 25, 0, ""};
  m.knoten[7] = {60, 254, 25, 0, ""};
  // 0x16 has bit 2 set, which the settings answer reports as noScan true.
  m.flags = 0x16, m.schaltKonfig = 9, m.schaltInit = 2;
  m.standardDelay = 5;
  m.dimmGlobal = 33;
  m.dimm.assign(8, 0);
}

class PvEinstellungen : public PvBearbeitenTest {
 protected:
  void SetUp() override { los(einstellTafel); }
};

TEST_F(PvEinstellungen, TheSettingsByteAndItsCaches) {
  Antwort get = senden("GET", "/api/pravik/config?id=P");
  ASSERT_EQ(get.status, 200) << get.body;
  EXPECT_EQ(get.body,
            "{\"ok\":true,\"bus1\":0,\"bus2\":1,\"switchConfig\":9,\"switchInit\":2,"
            "\"globalDelay\":0,\"globalDimm\":33,\"noScan\":true}\n");
  // While the filled nodes have a delay of their own, globalDelay is reported as 0. Once node 4
  // has delay 0, the device's standard delay of 5 appears.
  fake_.mitModell([](fakes::PravikModell& m) { m.knoten[4].delay = 0; });
  EXPECT_EQ(
      json::numericValue(*senden("GET", "/api/pravik/config?id=P").json().find("globalDelay")), 5);

  // Bits 3 and 4 carried over, bit 0 cleared, bit 2 set; 65 is no dimming level.
  fake_.mitModell([](fakes::PravikModell& m) { m.flags = 0x1B; });
  listeLesen();
  // bus1 and noScan are left out on purpose: bus1 then counts as 0 and the bus check is switched
  // off, as the log lines below show.
  Antwort post = senden("POST", "/api/pravik/config",
                        R"({"id":"P","bus2":2,"switchConfig":12,"switchInit":1,"globalDelay":6,)"
                        R"("globalDimm":65})");
  ASSERT_EQ(post.status, 200) << post.body;
  fakes::PravikModell m = fake_.modell();
  // In binary 11011 becomes 11100. The byte is built from the old one, so bits the request does
  // not name survive.
  EXPECT_EQ(m.flags, 0x1C);
  EXPECT_EQ(m.schaltKonfig, 12);
  EXPECT_EQ(m.standardDelay, 6);
  EXPECT_EQ(m.schaltInit, 1);
  // A level out of range does not fail the request: the other settings are written, the answer is
  // 200 and the dimming frame is left out.
  EXPECT_EQ(gesendet(kPvDimmSchreiben), 0u);
  // Both caches go, the buses as well as the node list, because both were read under the old
  // settings.
  EXPECT_FALSE(server_->pravik().cachedPravikBoards("P").has_value());
  EXPECT_FALSE(gecacht());
  EXPECT_TRUE(
      imLog("Pravik Geräte-Einstellungen geschrieben (Bus1=0 Bus2=2 MaxWeichen=12 Init=1 Delay=6 "
            "Dimm=65)."));
  EXPECT_TRUE(imLog("Pravik Geräte-Einstellungen: Bus-Prüfung beim Start abgeschaltet."));
  ASSERT_EQ(
      senden("POST", "/api/pravik/config", R"({"id":"P","bus1":1,"noScan":false,"globalDimm":40})")
          .status,
      200);
  // From 11100 to 01001: bit 0 is set for bus1 1, bit 2 is cleared for noScan false, and bit 3 is
  // kept.
  EXPECT_EQ(fake_.modell().flags, 0x09);
  EXPECT_EQ(fake_.modell().dimmGlobal, 40);
  EXPECT_TRUE(imLog("Pravik Geräte-Einstellungen: Bus-Prüfung beim Start eingeschaltet."));

  // Values the device cannot take as one byte are refused before anything is sent.
  const size_t vorher = gesendet(kPvKonfigSchreiben);
  for (const char* body : {R"({"id":"P","switchConfig":256})", R"({"id":"P","globalDelay":-1})",
                           R"({"id":"P","switchInit":300})"}) {
    Antwort a = senden("POST", "/api/pravik/config", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.body, "ungültige Werte\n");
  }
  EXPECT_EQ(gesendet(kPvKonfigSchreiben), vorher);

  // A failed dimming write after the byte was written: the caches go all the same.
  ASSERT_EQ(senden("GET", "/api/pravik/boards?id=P").status, 200);
  // The boards request above and this call fill the two caches, so that their loss after the
  // failed write can be seen.
  listeLesen();
  fake_.skript(kPvDimmSchreiben, pvNack());
  Antwort dimm = senden("POST", "/api/pravik/config", R"({"id":"P","globalDimm":10})");
  // The settings byte is already on the device at this point; the prefix in the answer tells which
  // of the two writes failed.
  EXPECT_EQ(dimm.status, 502);
  EXPECT_TRUE(dimm.body.starts_with("Global-Dimm: ")) << dimm.body;
  EXPECT_FALSE(server_->pravik().cachedPravikBoards("P").has_value());
  EXPECT_FALSE(gecacht());

  // The write needs the old byte for the bits it carries over. If that cannot be read, writing
  // would lose them, so the request stops with 504 before any settings frame.
  fake_.skript(kPvKonfig, pvNack());
  const size_t geschrieben = gesendet(kPvKonfigSchreiben);
  Antwort blind = senden("POST", "/api/pravik/config", R"({"id":"P","bus1":1})");
  EXPECT_EQ(blind.status, 504);
  EXPECT_EQ(blind.body, "Geräte-Einstellungen vorher nicht lesbar — nichts geschrieben\n");
  EXPECT_EQ(gesendet(kPvKonfigSchreiben), geschrieben);
  EXPECT_TRUE(imLog("Pravik Geräte-Einstellungen: Konfig-Byte vor dem Schreiben nicht lesbar ("));
}

TEST_F(PvEinstellungen, DeviceClockAndAllLEDModules) {
  // One call of the model clock hook. An empty optional means that this value was not handed over.
  struct Uebernahme {
    std::optional<int64_t> sekunden, faktor;
    std::optional<bool> laeuft;
  };
  std::vector<Uebernahme> uebernommen;
  // The hook holds a reference to the local list, so it is taken out again before the list goes
  // out of scope; the server lives on until TearDown.
  server_->pravik().nachbarn.modellzeitUebernehmen =
      [&](const base::Context&, std::optional<int64_t> s, std::optional<int64_t> f,
          std::optional<bool> l) {
        uebernommen.push_back({s, f, l});
      };
  ASSERT_EQ(senden("POST", "/api/pravik/time", R"({"id":"P","time":1000,"tempo":4})").status, 200);
  // Tempo 0 stops the clock. The device keeps the earlier tempo as savedTempo, and the hook gets
  // just laeuft = false, with neither a time nor a factor.
  ASSERT_EQ(senden("POST", "/api/pravik/time", R"({"id":"P","tempo":0})").status, 200);
  Antwort zeit = senden("GET", "/api/pravik/time?id=P");
  ASSERT_EQ(zeit.status, 200);
  EXPECT_EQ(zeit.body,
            "{\"ok\":true,\"time\":1000,\"tempo\":0,\"savedTempo\":4,\"stopped\":true}\n");
  ASSERT_EQ(senden("POST", "/api/pravik/time", R"({"id":"P","time":43199})").status, 200);
  EXPECT_EQ(fake_.modell().ticks, 43199);
  const size_t gestellt = gesendet(kPvZeit) + gesendet(kPvTempo);
  // With neither time nor tempo the request succeeds but sends no frame and does not call the
  // hook; the counts further down depend on this.
  Antwort nichts = senden("POST", "/api/pravik/time", R"({"id":"P"})");
  EXPECT_EQ(nichts.body, "{\"ok\":true}\n");
  // A time outside the day is brought into it as the model time takes it; a tempo outside its
  // byte is refused and neither value sent.
  struct Zeit {
    int64_t gegeben, ticks;
  };
  // Times wrap modulo 43200: 65537 - 43200 = 22337, and -43201 + 2 * 43200 = 43199. The result is
  // never negative.
  for (const Zeit z : {Zeit{-1, 43199}, Zeit{43200, 0}, Zeit{65537, 22337}, Zeit{-43201, 43199}}) {
    Antwort a =
        senden("POST", "/api/pravik/time", base::sprintf(R"({"id":"P","time":%d})", z.gegeben));
    EXPECT_EQ(a.status, 200) << z.gegeben << ": " << a.body;
    EXPECT_EQ(fake_.modell().ticks, z.ticks) << z.gegeben;
  }
  const size_t gewrappt = gesendet(kPvZeit) + gesendet(kPvTempo);
  EXPECT_EQ(gewrappt, gestellt + 4);
  // The last body pairs a valid time with a bad tempo. Both are checked before either is sent, so
  // the clock stays at 43199 from the last wrapped time.
  for (const char* body : {R"({"id":"P","tempo":-1})", R"({"id":"P","tempo":256})",
                           R"({"id":"P","time":100,"tempo":300})"}) {
    Antwort a = senden("POST", "/api/pravik/time", body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.body, "ungültige Werte\n") << body;
  }
  EXPECT_EQ(gesendet(kPvZeit) + gesendet(kPvTempo), gewrappt);
  EXPECT_EQ(fake_.modell().ticks, 43199);
  // Three calls from the first requests and four from the wrapped times; the empty request and the
  // refused ones add none.
  ASSERT_EQ(uebernommen.size(), 7u);
  EXPECT_EQ(uebernommen[0].sekunden, 2000);
  EXPECT_EQ(uebernommen[0].faktor, 4);
  EXPECT_EQ(uebernommen[0].laeuft, true);
  EXPECT_EQ(uebernommen[1].sekunden, std::nullopt);
  EXPECT_EQ(uebernommen[1].faktor, std::nullopt);
  EXPECT_EQ(uebernommen[1].laeuft, false);
  // The hook gets seconds, two per device unit: 43199 * 2 = 86398, the last even second of the
  // day.
  EXPECT_EQ(uebernommen[2].sekunden, 86398);
  EXPECT_EQ(uebernommen[3].sekunden, 86398);
  EXPECT_EQ(uebernommen[4].sekunden, 0);
  server_->pravik().nachbarn.modellzeitUebernehmen = nullptr;

  // Levels only with all four; then on every room-light node.
  const size_t ledVorher = gesendet(kPvLED);
  Antwort drei = senden("POST", "/api/pravik/ledglobal", R"({"id":"P","r":1,"g":2,"b":3})");
  // An incomplete set of levels is no error: the answer is 200 with a count of zero modules.
  EXPECT_EQ(drei.body, "{\"ok\":true,\"leds\":0}\n");
  EXPECT_EQ(gesendet(kPvLED), ledVorher);
  EXPECT_EQ(
      senden("POST", "/api/pravik/ledglobal", R"({"id":"P","r":1,"g":2,"b":3,"w":1024})").status,
      400);
  Antwort vier = senden("POST", "/api/pravik/ledglobal", R"({"id":"P","r":1,"g":2,"b":3,"w":4})");
  EXPECT_EQ(vier.body, "{\"ok\":true,\"leds\":3}\n");
  for (int a : {1, 4, 7})
    EXPECT_EQ(fake_.modell().led[a].kanaele, (std::array<int, 4>{1, 2, 3, 4}));
  // A curve goes through the room light.
  Antwort kurve = senden("POST", "/api/pravik/ledglobal", R"({"id":"P","curve":3})");
  EXPECT_EQ(kurve.body, "{\"ok\":true,\"leds\":3}\n");
  // The curve number is sent as the node's aspect, so it appears as the state of each room-light
  // node instead of in its channels.
  for (int a : {1, 4, 7}) EXPECT_EQ(fake_.modell().knoten[static_cast<size_t>(a)].state, 3);
  Antwort falsch = senden("POST", "/api/pravik/ledglobal", R"({"id":"P","curve":4})");
  // A bad curve number gives 502 on this path, whereas the levels above give 400.
  EXPECT_EQ(falsch.status, 502);
  EXPECT_EQ(falsch.body, "Die Kurve muss 0 (aus) bis 3 sein.\n");
}

}  // namespace
}  // namespace talvor::server
