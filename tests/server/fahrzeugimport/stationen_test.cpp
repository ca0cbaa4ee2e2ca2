// The station imports over real HTTP: the CS3's list and icons from the fake CS3's web side at
// its own loopback address, the ECoS's list and pictures scripted through the import's
// replaceable fetches; the translation of the stations' function symbols; the refusals that
// leave the project as it was.
#include "server/fahrzeugimport/stationen.h"

#include <gtest/gtest.h>

#include "base/net/network.h"
#include "fakes/fake_cs3.h"
#include "server/decoder/symbole.h"
#include "server/fahrzeugimport/bilder.h"
#include "server/gleisplan/bild_aufbereiten.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/lok/eine_zentrale.h"
#include "server/treiber/treiber.h"

namespace talvor::server {
namespace {

using sirdal::drivers::cs3::LokFn;
using fakes::FakeCs3;

// Four locomotive blocks drive the counts below. "Re 460" has an mfx identity, an icon, setup
// values and four functions, one of them with typ 0. "Köf" and "V 100" carry only name, address
// and protocol. The last block has a blank name, so it counts in "total" but is neither imported
// nor skipped.
constexpr std::string_view kListe =
    "[lokomotive]\nversion\n .minor=1\n"
    "lokomotive\n .name=Re 460\n .adresse=0x4005\n .sid=0x5\n .mfxuid=0x00a1b2c3\n .typ=mfx\n"
    " .icon=re460\n .tachomax=200\n .vmin=3\n .vmax=250\n .av=10\n .bv=12\n .volume=100\n"
    " .funktionen\n ..nr=0\n ..typ=1\n .funktionen\n ..nr=3\n ..typ=24\n"
    " .funktionen\n ..nr=4\n ..typ=140\n .funktionen\n ..nr=5\n ..typ=0\n"
    "lokomotive\n .name=Köf\n .adresse=0x18\n .typ=mm2_prg\n"
    "lokomotive\n .name=V 100\n .adresse=0x3\n .typ=dcc\n"
    "lokomotive\n .name=  \n .adresse=0x9\n .typ=dcc\n";

// The smallest PNG: one opaque pixel.
const std::string kBild = *pngKodieren(RGBABild{1, 1, {1, 2, 3, 255}});

// Runs two fake stations, one with a list and an icon and one with neither, and a project that
// knows both plus an ECoS. The accessors lock server->mu themselves, so a test must not hold that
// mutex when it calls them.
class StationenHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port. The two stations use different loopback addresses,
    // 64 and 65, so they never compete for one.
    auto c = FakeCs3::starte(net::realNetwork(), eigeneLoopback(64) + ":0");
    ASSERT_TRUE(c) << c.error().message();
    station = std::move(*c);
    auto web = station->starteWeb(net::realNetwork(), eigeneLoopback(64) + ":0");
    ASSERT_TRUE(web) << web.error().message();
    station->lokliste(std::string(kListe));
    station->icon("re460", kBild);
    // This station never gets a list, so its web side answers HTTP 404. The refusal test needs
    // that to reach the failure after the connection check.
    auto leer = FakeCs3::starte(net::realNetwork(), eigeneLoopback(65) + ":0");
    ASSERT_TRUE(leer);
    ohneListe = std::move(*leer);
    auto leerWeb = ohneListe->starteWeb(net::realNetwork(), eigeneLoopback(65) + ":0");
    ASSERT_TRUE(leerWeb);
    // Fills the project with what the tests match against. The web addresses are captured by
    // value, so the hook does not depend on SetUp's local variables. It is set before starten(),
    // after which the server exists.
    projekt = [web = *web, leerWeb = *leerWeb](project::File& f) {
      project::Interface z = project::testing::itf("cs3b", "Leer");
      z.DeviceID = kCS3Geraet;
      z.Host = leerWeb;
      project::Interface e = project::testing::itf("ecos", "ECoS");
      e.DeviceID = kECoSGeraet;
      e.Host = "127.0.0.1";
      f.Interfaces.push_back(z);
      f.Interfaces.push_back(e);
      project::Loco d = project::testing::lok("d1", "Rangierlok", "dcc", 44);
      d.Interface = "cs3b";
      project::Loco s = project::testing::lok("s1", "BR 101", "mfx", 9);
      // The ECoS entry "Sender" with DCC address 3 must later be recognised through this RailCom
      // address, since the locomotive's own address is 9.
      s.RailComAddress = 3;
      f.Locos = {d, s};
    };
    project::Interface i = project::testing::itf("cs3", "CS3");
    i.DeviceID = kCS3Geraet;
    i.Host = *web;
    starten(i);
    // The imports refuse a station that is not online with status 409, so all three are marked
    // connected by hand.
    for (const char* id : {"cs3", "cs3b", "ecos"}) online(id, true);
  }
  void online(const std::string& id, bool an) {
    base::MutexLock lock(server->mu);
    server->treiber().statusesLocked()[id].Online = an;
  }
  // Returns a copy taken under the lock, so the checks can run without holding server->mu while
  // further requests are sent.
  std::vector<project::Loco> loks() {
    base::MutexLock lock(server->mu);
    return server->project.Locos;
  }
  std::vector<project::Wagon> wagen() {
    base::MutexLock lock(server->mu);
    return server->project.Wagons;
  }
  // The whole project as text, so that one comparison reveals a change in any serialised field.
  std::string projektJSON() {
    base::MutexLock lock(server->mu);
    return *json::marshal(server->project);
  }
  // Counts lines, not occurrences: each line adds 0 or 1 even if it holds the text twice. Tests
  // compare with 1 to show that a message was logged exactly once.
  size_t imLog(std::string_view text) {
    size_t n = 0;
    for (const std::string& z : server->logRing().zeilen()) n += z.find(text) != std::string::npos;
    return n;
  }
  // Returns the first match as a copy, because callers pass a temporary list such as loks() and a
  // pointer into it would dangle.
  std::optional<project::Loco> lokNamens(const std::vector<project::Loco>& l,
                                         std::string_view name) {
    for (const project::Loco& x : l)
      if (x.Name == name) return x;
    return std::nullopt;
  }
  std::unique_ptr<FakeCs3> station, ohneListe;
};

TEST_F(StationenHttp, CS3ImportCreatesThenMatches) {
  // Without an interfaceId the import settles on "cs3", although "cs3b" is also a connected CS3.
  // The result is 3 imported of 4 listed, with the nameless block in the total only.
  Antwort a = senden("POST", "/api/cs3/import/locos", "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body,
            R"({"ok":true,"imported":3,"skipped":0,"tasten":0,"bilder":0,"total":4})" "\n");
  const std::vector<project::Loco> l = loks();
  // Two locomotives from the project hook plus three imported ones.
  ASSERT_EQ(l.size(), 5u);
  const std::optional<project::Loco> re = lokNamens(l, "Re 460");
  ASSERT_TRUE(re);
  EXPECT_EQ(re->DecoderUID, "0x00A1B2C3");
  EXPECT_EQ(re->Protocol, "mfx");
  // The stored address is 5, equal to the list's .sid. The raw .adresse 0x4005, which is 16389,
  // must not reach the project.
  EXPECT_EQ(re->Address, 5);
  EXPECT_EQ(re->SpeedSteps, 128);
  EXPECT_EQ(re->Interface, "cs3");
  // 144000 seconds are 40 hours. The list holds no such value, so the import sets it itself.
  EXPECT_EQ(re->WartungSekunden, 144000);
  EXPECT_EQ(re->Image, bildText(kBild));
  EXPECT_TRUE(re->ImageLocked);
  // The JSON has its keys in alphabetical order, which the exact text comparison relies on. Each
  // value is the number from the list, unscaled.
  EXPECT_EQ(*json::marshal(re->Options),
            R"({"mfxAcc":10,"mfxDec":12,"mfxTacho":200,"mfxVmax":250,"mfxVmin":3,"mfxVolume":100})");
  ASSERT_EQ(re->Functions.size(), 3u);  // the function without symbol is left out
  EXPECT_EQ(re->Functions[1].Name, "Motorgeräusch");
  // The list gives only the key number and typ 140 for this function, so both the icon and the
  // momentary mode must follow from that one number.
  EXPECT_EQ(re->Functions[2].Icon, "whistle-long");
  EXPECT_EQ(re->Functions[2].Mode, "momentary");
  const std::optional<project::Loco> koef = lokNamens(l, "Köf");
  ASSERT_TRUE(koef);
  // The list's "mm2_prg" is translated to the project's "motorola" with 14 speed steps. Having no
  // .mfxuid, the locomotive keeps an empty identity.
  EXPECT_EQ(koef->Protocol, "motorola");
  EXPECT_EQ(koef->SpeedSteps, 14);
  EXPECT_TRUE(koef->DecoderUID.empty());
  {
    // The block releases the mutex early, because loks() further down takes the same one.
    base::MutexLock lock(server->mu);
    EXPECT_TRUE(server->scanNewLocoGuard.contains(re->ID));
  }
  EXPECT_EQ(imLog("CS3-Import: 3 Lok(s) übernommen, 0 schon vorhanden, 0 Taste(n) und 0 "
                  "Lokbild(er) nachgetragen (Re 460, Köf, V 100)."),
            1u);

  // The same import again, now with the station named. All three named vehicles are found in the
  // project, so they count as skipped and the number of locomotives stays at five.
  a = senden("POST", "/api/cs3/import/locos", R"({"interfaceId":"cs3"})");
  EXPECT_EQ(a.body,
            R"({"ok":true,"imported":0,"skipped":3,"tasten":0,"bilder":0,"total":4})" "\n");
  EXPECT_EQ(loks().size(), 5u);

  // The refresh of the mfx locomotive; a lower-case identity is found by its SID.
  {
    // Prepares the refresh: an identity in other letter case, an option of the user's own, and a
    // maximum speed that differs from the station's 250.
    base::MutexLock lock(server->mu);
    for (project::Loco& x : server->project.Locos)
      if (x.Name == "Re 460") {
        x.DecoderUID = "0x00a1b2c3";
        x.Options.asObject()["eigen"] = "bleibt";
        x.Options.asObject()["mfxVmax"] = 1.0;
      }
  }
  // The reply holds just the six values read from the station. The option "eigen" is missing there
  // but must survive in the project, so the refresh merges into the options and does not replace
  // them.
  a = senden("POST", "/api/loco/mfx/refresh", R"({"locoId":")" + re->ID + R"("})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body,
            R"({"ok":true,"options":{"mfxAcc":10,"mfxDec":12,"mfxTacho":200,"mfxVmax":250,"mfxVmin":3,"mfxVolume":100}})" "\n");
  const std::optional<project::Loco> nach = lokNamens(loks(), "Re 460");
  ASSERT_TRUE(nach);
  EXPECT_EQ(nach->Options.find("eigen")->asString(), "bleibt");
  // The station's 250 has overwritten the 1 set above.
  EXPECT_EQ(nach->Options.find("mfxVmax")->asNumber(), 250);
}

// Every case runs against the same server, and the project is compared once at the end, so a
// change made by any of the refusals fails the test.
TEST_F(StationenHttp, CS3RefusalsLeaveTheProject) {
  const std::string vorher = projektJSON();
  struct Fall {
    std::string pfad, body;
    int status;
    std::string text;
  };
  // Only "cs3" goes offline. "cs3b" stays online, passes the connection check and fails at
  // fetching its list, which gives 502 instead of 409.
  online("cs3", false);
  // The refresh cases fail at different checks: "d1" is a DCC locomotive, "s1" is mfx but has no
  // CS3 behind it, and "fehlt" does not exist. An empty body is a 400 whose text is left open,
  // marked by an empty expected text.
  for (const Fall& f : std::vector<Fall>{
           {"/api/cs3/import/locos", "{}", 409,
            "CS3 ist nicht verbunden — erst die Anlage einschalten."},
           {"/api/cs3/import/locos", R"({"interfaceId":"cs3b"})", 502,
            "Lokliste nicht lesbar: Lokliste: HTTP 404"},
           {"/api/cs3/import/locos", R"({"interfaceId":"ecos"})", 404,
            "keine CS3 als Schnittstelle angelegt"},
           {"/api/cs3/import/locos", "", 400, ""},
           {"/api/loco/mfx/refresh", R"({"locoId":"d1"})", 400,
            "Auffrischen gibt es nur für mfx-Loks"},
           {"/api/loco/mfx/refresh", R"({"locoId":"s1"})", 400,
            "Einricht-Werte live auffrischen kann heute nur die Märklin CS3."},
           {"/api/loco/mfx/refresh", R"({"locoId":"fehlt"})", 404, "Lok nicht gefunden"},
           {"/api/loco/mfx/refresh", "", 400, ""},
       }) {
    Antwort a = senden("POST", f.pfad, f.body);
    EXPECT_EQ(a.status, f.status) << f.pfad << " " << f.body << ": " << a.body;
    if (!f.text.empty()) {
      EXPECT_EQ(a.body, f.text + "\n") << f.body;
    }
    // Where the wording is left open, the reply must still say something.
    if (f.text.empty()) {
      EXPECT_FALSE(a.body.empty());
    }
  }
  EXPECT_EQ(projektJSON(), vorher);
}

TEST(CS3Symbole, NamesAndKeyMerge) {
  // The sizes are pinned, so an entry lost from a table or added to it shows up here even if no
  // other check touches it.
  EXPECT_EQ(cs3Symbole().size(), 98u);
  for (const auto& [code, s] : cs3Symbole()) EXPECT_FALSE(s.Name.empty()) << code;
  EXPECT_EQ(ecosFnIconNummern().size(), 81u);

  EXPECT_EQ(cs3Funktion(1, 24, 0, false).Name, "Motorgeräusch");
  EXPECT_EQ(cs3Funktion(1, 23, 0, false).Name, "Fahrgeräusch");
  // With both 24 and 999 given, the known 24 decides the icon, and the final true makes the key
  // momentary.
  const project::LocoFunction typ = cs3Funktion(2, 24, 999, true);
  EXPECT_EQ(typ.Icon, "engine-sound");
  EXPECT_EQ(typ.Mode, "momentary");
  // Number 500 is not in the table, so the name falls back to "F" plus the key number and the icon
  // to the generic "funktion".
  const project::LocoFunction keins = cs3Funktion(7, 500, 0, false);
  EXPECT_EQ(keins.Name, "F7");
  EXPECT_EQ(keins.Icon, "funktion");

  project::Loco l;
  // One key for each case: a generic name with a generic icon, a name of the user's, an empty
  // name, a name that belongs to another key number, and an empty name whose station symbol is
  // unknown.
  l.Functions = {{3, "F3", "toggle", "funktion"},
                 {4, "Mein Horn", "momentary", ""},
                 {5, "", "momentary", ""},
                 {6, "F7", "toggle", ""},
                 {8, "", "toggle", ""}};
  // The result counts keys, not fields: key 3 gains both a name and an icon but adds 1. Key 9 has
  // typ 0 and is not in the project, so it is neither counted nor appended.
  const int n = cs3FunktionenNachtragen(
      l, {LokFn{.Nr = 3, .Typ = 24}, LokFn{.Nr = 4, .Typ = 10}, LokFn{.Nr = 5, .Typ = 1},
          LokFn{.Nr = 6, .Typ = 10}, LokFn{.Nr = 8, .Typ = 500}, LokFn{.Nr = 9, .Typ = 0}});
  EXPECT_EQ(n, 5);  // F3, F4's icon, F5, F6's icon, F8's generic name
  EXPECT_EQ(l.Functions[0].Name, "Motorgeräusch");
  EXPECT_EQ(l.Functions[0].Icon, "engine-sound");
  EXPECT_EQ(l.Functions[1].Name, "Mein Horn");
  EXPECT_EQ(l.Functions[1].Mode, "momentary");
  EXPECT_EQ(l.Functions[1].Icon, "horn");
  // The mode stays as the project had it, even where name and icon are filled in.
  EXPECT_EQ(l.Functions[2].Mode, "momentary");
  EXPECT_EQ(l.Functions[2].Icon, "lamp");
  EXPECT_EQ(l.Functions[3].Name, "F7");  // "F7" on key 6 is a name of the user's
  EXPECT_EQ(l.Functions[4].Name, "F8");
  EXPECT_EQ(l.Functions[4].Icon, "");  // "funktion" never replaces an empty icon
  EXPECT_EQ(l.Functions.size(), 5u);
}

sirdal::drivers::ecos::Lok ecosLok(int64_t id, std::string name, int64_t addr,
                                   std::string proto = "DCC28") {
  sirdal::drivers::ecos::Lok l;
  l.ObjektID = id;
  l.Name = std::move(name);
  l.Addr = addr;
  l.Protokoll = std::move(proto);
  return l;
}

// Adds a scripted ECoS to the stations of the base fixture. Both fetches are replaced, so nothing
// is read from a real ECoS, and a test can change the list before it sends its request.
class ECoSHttp : public StationenHttp {
 protected:
  void SetUp() override {
    // The base must run first, because the fetches can only be replaced once starten() has created
    // the server.
    StationenHttp::SetUp();
    auto misc = ecosLok(1001, "Güterzug", 20);
    misc.Bauart = " misc ";
    auto bild = ecosLok(1002, "Zugbild", 21);
    bild.BildArt = "internal";
    bild.BildNr = 55;
    auto mfx = ecosLok(1005, "Re 4/4", 0, "MFX");
    // Kind and number together form the key "user:7" under which the scripted picture fetch
    // delivers this vehicle's picture.
    mfx.BildArt = "user";
    mfx.BildNr = 7;
    mfx.Fns = {{0, 3, false}, {2, 999, true}};
    // Edge cases of the list: address 0 without mfx, 10240 as one more than the highest DCC
    // address 10239, an mfx vehicle with address 0 that stays usable, and a name of 130 letters.
    liste = {misc, bild, ecosLok(1003, "Triebwagen VT 98", 22), ecosLok(1004, "Null", 0),
             ecosLok(1006, "Zu hoch", 10240), mfx, ecosLok(1007, std::string(130, 'L'), 23),
             ecosLok(1008, "Kesselwagen", 24), ecosLok(1009, "Sender", 3)};
    // Returns a copy of the list as it is when the request arrives, so changes made after SetUp
    // take effect.
    server->fahrzeugimport().ecosListeHolen = [this](const std::string&) {
      return base::Result<std::vector<sirdal::drivers::ecos::Lok>>(liste);
    };
    // Delivers the same single picture whatever is asked for. The calls are counted so that a test
    // can prove the preview makes none.
    server->fahrzeugimport().ecosBilderHolen = [this](const std::string&, const auto&) {
      ++bildAbrufe;
      return std::map<std::string, std::string>{{"user:7", "data:image/png;base64,QUJD"}};
    };
  }
  std::vector<sirdal::drivers::ecos::Lok> liste;
  // Atomic because the fetch may run on a thread of the server while the test thread reads the
  // count.
  std::atomic<int> bildAbrufe{0};
};

TEST_F(ECoSHttp, PreviewThenApply) {
  // Without "auswahl" the request is only a preview: it lists the vehicles with proposals and
  // changes nothing.
  Antwort a = senden("POST", "/api/ecos/import/locos", "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value v = a.json();
  EXPECT_EQ(v.find("total")->asNumber(), 9);
  ASSERT_EQ(v.find("count")->asNumber(), 7);  // 1004 and 1006 have no usable address
  // The map holds pointers into v, so it must not be used after v is assigned again further down.
  std::map<int64_t, const json::Value*> e;
  for (const json::Value& x : v.find("eintraege")->asArray())
    e[static_cast<int64_t>(x.find("i")->asNumber())] = &x;
  EXPECT_EQ(e[1001]->find("vorschlag")->asString(), "wagen");
  EXPECT_EQ(e[1002]->find("vorschlag")->asString(), "wagen");
  EXPECT_EQ(e[1003]->find("vorschlag")->asString(), "lok");
  // The 130 letters are cut to 120.
  EXPECT_EQ(e[1007]->find("name")->asString(), std::string(120, 'L'));
  EXPECT_EQ(e[1009]->find("vorhanden")->find("stand")->asString(), "sender");
  EXPECT_EQ(e[1009]->find("vorhanden")->find("name")->asString(), "BR 101");
  EXPECT_EQ(bildAbrufe, 0);

  // 1005 becomes the one new locomotive and 1008 the one new wagon. The second mention of 1008 as
  // a locomotive, the RailCom sender 1009 and the unknown kind "bus" create nothing.
  a = senden("POST", "/api/ecos/import/locos",
             R"({"auswahl":[{"i":1005,"art":"lok"},{"i":1008,"art":"wagen"},{"i":1008,"art":"lok"},)"
             R"({"i":1009,"art":"lok"},{"i":1003,"art":"bus"}]})");
  ASSERT_EQ(a.status, 200) << a.body;
  v = a.json();
  EXPECT_EQ(v.find("imported")->asNumber(), 1);
  EXPECT_EQ(v.find("importedWagons")->asNumber(), 1);
  EXPECT_EQ(v.find("skipped")->asNumber(), 1);
  EXPECT_EQ(v.find("zurufe")->asArray().size(), 2u);
  EXPECT_EQ(imLog("ECoS-Import: „Sender“ (DCC 3) ist der RailCom-Sender von „BR 101“ — nicht "
                  "als Lok übernommen (sonst Doppelnummer)."),
            1u);
  const std::optional<project::Loco> re = lokNamens(loks(), "Re 4/4");
  ASSERT_TRUE(re);
  // The station reports address 0 for mfx, so the import derives one: 32768 + object number 1005 =
  // 33773.
  EXPECT_EQ(re->Address, 33773);
  EXPECT_EQ(re->Protocol, "mfx");
  EXPECT_EQ(re->Image, "data:image/png;base64,QUJD");
  ASSERT_EQ(re->Functions.size(), 2u);
  EXPECT_EQ(re->Functions[0].Icon, "lamp");
  // Symbol 999 is unknown, which gives the generic name and icon. The mode still follows the
  // function's true flag.
  EXPECT_EQ(re->Functions[1].Name, "F2");
  EXPECT_EQ(re->Functions[1].Icon, "funktion");
  EXPECT_EQ(re->Functions[1].Mode, "momentary");
  const std::vector<project::Wagon> w = wagen();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].Type, "gueterwagen");
  EXPECT_TRUE(w[0].ID.starts_with("wagon-"));

  // A second preview must recognise the locomotive just created, although its stored address 33773
  // differs from the station's 0.
  a = senden("POST", "/api/ecos/import/locos", "{}");
  const json::Value zweite = a.json();
  for (const json::Value& x : zweite.find("eintraege")->asArray())
    if (x.find("i")->asNumber() == 1005) {
      EXPECT_EQ(x.find("vorhanden")->find("stand")->asString(), "gleich");
    }

  // An empty selection gives pictures to existing locomotives only.
  {
    // A picture of a single blank counts as missing, otherwise the next import would have nothing
    // to fill in.
    base::MutexLock lock(server->mu);
    for (project::Loco& l : server->project.Locos)
      if (l.Name == "Re 4/4") l.Image = " ";
  }
  // An empty array is not the same as an absent "auswahl": it applies the import with nothing
  // selected instead of giving a preview.
  a = senden("POST", "/api/ecos/import/locos", R"({"auswahl":[]})");
  v = a.json();
  EXPECT_EQ(v.find("bilder")->asNumber(), 1);
  EXPECT_EQ(v.find("imported")->asNumber(), 0);
  EXPECT_EQ(lokNamens(loks(), "Re 4/4")->Image, "data:image/png;base64,QUJD");

  online("ecos", false);
  a = senden("POST", "/api/ecos/import/locos", "{}");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "ECoS ist nicht verbunden — erst die Zentrale einschalten.\n");
}

TEST_F(ECoSHttp, TwentyNewVehiclesLogFifteenNames) {
  // The fetch set up by the fixture reads this member, so refilling it replaces the station's
  // whole list.
  liste.clear();
  std::string auswahl;
  for (int i = 0; i < 20; ++i) {
    liste.push_back(ecosLok(2000 + i, "Lok " + std::to_string(i), 100 + i));
    auswahl += (i ? "," : "") + std::string(R"({"art":"lok","i":)") + std::to_string(2000 + i) + "}";
  }
  Antwort a = senden("POST", "/api/ecos/import/locos", R"({"auswahl":[)" + auswahl + "]}");
  ASSERT_EQ(a.status, 200) << a.body;
  // The numbers cover all 20 vehicles. Only the names stop after fifteen, from "Lok 0" to "Lok
  // 14", and the ellipsis stands for the other five.
  EXPECT_EQ(imLog("ECoS-Import: 20 Lok(s) und 0 Wagen übernommen, 0 schon vorhanden, 0 "
                  "Lokbild(er) nachgetragen (Lok 0, Lok 1, Lok 2, Lok 3, Lok 4, Lok 5, Lok 6, "
                  "Lok 7, Lok 8, Lok 9, Lok 10, Lok 11, Lok 12, Lok 13, Lok 14, …)."),
            1u);
}

TEST(ECoSTabellen, WagonTypesAndProposals) {
  // The specific words decide before the general ending: "Kesselwagen" is goods stock and
  // "Steuerwagen" its own type. Case does not matter, as "KRANWAGEN" shows, and an empty result
  // means that the name points to no wagon.
  EXPECT_EQ(ecosWagenBauart("Steuerwagen Bx"), "steuerwagen");
  EXPECT_EQ(ecosWagenBauart("Kesselwagen"), "gueterwagen");
  EXPECT_EQ(ecosWagenBauart("KRANWAGEN"), "dienst");
  EXPECT_EQ(ecosWagenBauart("Schlafwagen"), "personenwagen");
  EXPECT_EQ(ecosWagenBauart("BR 218"), "");
  // "Car" counts only as a word of its own, so "Carlo" stays a locomotive. "Motorwagen" is one
  // too, in spite of its ending.
  EXPECT_EQ(ecosVorschlag(ecosLok(1, "Car 5", 1)), "wagen");
  EXPECT_EQ(ecosVorschlag(ecosLok(1, "Carlo", 1)), "lok");
  EXPECT_EQ(ecosVorschlag(ecosLok(1, "Motorwagen", 1)), "lok");
}

}  // namespace
}  // namespace talvor::server
