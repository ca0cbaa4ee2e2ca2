// The accessory routes over real HTTP on 127.0.0.1: the raw-pulse check against the fake Z21 on
// loopback, the catalogue and the assignments, the turnout counting with its switch, the guard
// on the browser's project save, the remembered CV values and the decoder view.
#include <gtest/gtest.h>

#include <fstream>

#include "base/format.h"
#include "base/json_codec.h"
#include "base/net/network.h"
#include "fakes/fake_xpressnet.h"
#include "fakes/fake_z21.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/lok/eine_zentrale.h"
#include "server/signale/signale.h"
#include "server/zubehoer/zubehoer.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Counts matching log lines, not occurrences, so a test can prove that a message was written
// exactly once.
size_t imLog(Server& s, std::string_view text) {
  size_t n = 0;
  for (const std::string& z : s.logRing().zeilen()) n += z.find(text) != std::string::npos;
  return n;
}

project::Interface station(std::string id, std::string name, int64_t geraet,
                           std::string optionen = "") {
  project::Interface i = project::testing::itf(std::move(id), std::move(name));
  i.DeviceID = geraet;
  i.Capabilities = {"drive", "switch"};
  // Without an option text Options is left untouched, which gives the tests a station that has
  // never had the setting.
  if (!optionen.empty()) {
    EXPECT_TRUE(json::unmarshal(optionen, i.Options)) << optionen;
  }
  return i;
}

// --- Raw pulses on the Z21 ---

class RohImpulsZ21 : public EineZentraleHttp {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port. The fake therefore has to run before the interface
    // is built, because z.Host is taken from it.
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    z21 = std::move(*f);
    project::Interface z = station("z", "Z21", 122);
    z.Host = z21->host();
    z.Enabled = true;
    starten(z);
    {
      // The plan goes in after the start and under the server's mutex. The block ends before the
      // request below, since a route that takes the same mutex would otherwise wait for this
      // thread forever.
      base::MutexLock lock(server->mu);
      ASSERT_TRUE(json::unmarshal(
          R"({"insts":[{"id":"W7","type":"turnout_left","name":"W7","swInterfaceId":"z",)"
          R"("swAddr":11,"swAddr2":12},{"id":"W8","type":"turnout_right","name":"W8",)"
          R"("swInterfaceId":"z","swAddr":20,"swInvert":true}]})",
          server->project.TrackPlan.Model));
    }
    Antwort online = senden("POST", "/api/hardware/online", "{}");
    ASSERT_EQ(online.status, 200) << online.body;
  }
  size_t weichenDatagramme() {
    size_t n = 0;
    // A Z21 datagram starts with two bytes of length and two of header, so byte 4 is the first of
    // its content, and 0x53 there marks a turnout command. The size check keeps shorter datagrams
    // from being read past their end.
    for (const std::string& d : z21->empfangen())
      n += d.size() > 4 && static_cast<uint8_t>(d[4]) == 0x53;
    return n;
  }
  Antwort schalten(int64_t adresse, int64_t wert) {
    return senden("POST", "/api/turnout/switch",
                  base::sprintf(R"({"interfaceId":"z","address":%d,"value":%d})", adresse, wert));
  }
  std::unique_ptr<fakes::FakeZ21> z21;
};

TEST_F(RohImpulsZ21, ArticleAddressesAreRefusedOrTakenAsTheirTurnout) {
  // 12 is the second address of W7, so the lookup must compare both addresses of a turnout, not
  // just the first.
  Antwort a = schalten(12, 1);
  EXPECT_EQ(a.status, 409);
  const json::Value v = a.json();
  EXPECT_EQ(v.find("code")->asString(), "turnout_article");
  EXPECT_EQ(v.find("message")->asString(),
            "Adresse 12 gehört zu „W7“ — bitte über die Artikel-Karte oder das Gleisbild "
            "schalten.");
  EXPECT_EQ(imLog(*server, "Roher Schaltimpuls auf Adresse 12 abgelehnt: gehört zu W7."), 1u);
  // The first address of a two-address turnout is refused too.
  EXPECT_EQ(schalten(11, 0).status, 409);
  // That nothing was sent cannot be waited for, so a stray datagram gets 200 ms to arrive before
  // the count is taken.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(weichenDatagramme(), 0u);

  // An inverted plain turnout: the pulse on output 0 lays it in position 1.
  a = schalten(20, 0);
  ASSERT_EQ(a.status, 200) << a.body;
  // Datagrams arrive independently of the HTTP answer, hence the polling. One switch request
  // brings at least two turnout datagrams.
  EXPECT_TRUE(bisWahr([&] { return weichenDatagramme() >= 2; }));
  {
    base::MutexLock lock(server->mu);
    // The position is kept under the turnout's ID, not its address. The request asked for 0 and
    // swInvert turns that into position 1.
    auto it = server->project.TurnoutPos.find("W8");
    ASSERT_NE(it, server->project.TurnoutPos.end());
    EXPECT_EQ(it->second, 1);
  }
  EXPECT_EQ(imLog(*server, "W8 geschaltet"), 1u);

  // An address of no article goes out as asked.
  const size_t vorher = weichenDatagramme();
  a = schalten(30, 1);
  ASSERT_EQ(a.status, 200) << a.body;
  // The fake keeps the datagrams of W8, so only the growth since vorher shows that address 30 went
  // out.
  EXPECT_TRUE(bisWahr([&] { return weichenDatagramme() >= vorher + 2; }));
  base::MutexLock lock(server->mu);
  // Still only W8: a raw pulse that belongs to no turnout records no position.
  EXPECT_EQ(server->project.TurnoutPos.size(), 1u);
}

// --- Catalogue, assignments, counting ---

class ZubehoerHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    // The stations cover the forms the counting option can take: a known text (lz2), an unknown
    // text (lz3), a real boolean (ost), the text "true" in place of one (ost2) and no option at
    // all (lz and z).
    projekt = [](project::File& f) {
      f.Interfaces.push_back(station("lz2", "Lenz Werk", 108, R"({"lenzWeichenversatz":"roco"})"));
      f.Interfaces.push_back(station("lz3", "Lenz xyz", 108, R"({"lenzWeichenversatz":"xyz"})"));
      f.Interfaces.push_back(station("ost", "Ostrel", 3, R"({"accOffset":true})"));
      f.Interfaces.push_back(station("ost2", "Ostrel Text", 3, R"({"accOffset":"true"})"));
      f.Interfaces.push_back(station("z", "Z21", 122));
    };
    starten(station("lz", "XpressNet", 108));
  }
  Antwort zuordnen(std::string_view body) {
    return senden("POST", "/api/zubehoer/decoder/zuordnen", body);
  }
  // Methods ending in Locked expect the caller to hold server->mu. This helper takes it itself, so
  // a test must not hold it when calling.
  std::vector<zubehoerDecoderZuordnung> zuordnungen() {
    base::MutexLock lock(server->mu);
    return server->zubehoer().zubehoerDecoderZuordnungenLocked();
  }
  // Takes no lock and returns a pointer into the project's list, so use it only while server->mu
  // is held. The callers dereference the result unchecked and need an ID that exists.
  const project::Interface* itf(std::string_view id) {
    for (const project::Interface& i : server->project.Interfaces)
      if (i.ID == id) return &i;
    return nullptr;
  }
  std::string zaehlung(std::string_view id) {
    base::MutexLock lock(server->mu);
    return server->zubehoer().zubehoerZaehlungVonLocked(*itf(id));
  }
  // Returns a copy, which stays valid after the lock is gone. Options that are no object and a
  // missing key both read as null.
  json::Value option(std::string_view id, std::string_view key) {
    base::MutexLock lock(server->mu);
    const json::Value* v = itf(id)->Options.isObject() ? itf(id)->Options.find(key) : nullptr;
    return v ? *v : json::Value();
  }
};

TEST_F(ZubehoerHttp, CatalogueListsTheSevenTypes) {
  Antwort a = senden("GET", "/api/zubehoer/decoder/katalog");
  ASSERT_EQ(a.status, 200);
  const json::Value v = a.json();
  std::vector<std::string> ids;
  std::vector<size_t> cvs;
  for (const json::Value& t : v.find("typen")->asArray()) {
    ids.push_back(t.find("id")->asString());
    cvs.push_back(t.find("cvs")->asArray().size());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"dravo-tessel-ac", "dravo-tessel", "dravo-servo-eins",
                                           "dravo-servo-eins-h", "dravo-servo-zwei",
                                           "dravo-servo-zwei-h", "dcc-generic"}));
  EXPECT_EQ(cvs, (std::vector<size_t>{9, 5, 14, 15, 21, 25, 6}));
  // Compared as text because field names and order are part of what the browser receives.
  EXPECT_NE(a.body.find(R"("belegung":{"paare":[51,52,53,54],"einzelWert":0})"), std::string::npos);
  EXPECT_EQ(a.body.find(R"("hersteller":"")"), std::string::npos);
  EXPECT_EQ(senden("POST", "/api/zubehoer/decoder/katalog").status, 405);
}

TEST_F(ZubehoerHttp, AssignmentsAreStoredMovedAndRemoved) {
  Antwort a = zuordnen(R"({"itf":"z1","adresse":3,"typ":"dravo-servo-zwei"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The request names no protocol and is stored under dcc. The answer carries the whole list, not
  // only the new record.
  EXPECT_EQ(a.body, R"({"ok":true,"decoder":[{"itf":"z1","proto":"dcc","adresse":3,)"
                    R"("typ":"dravo-servo-zwei"}]})"
                    "\n");
  // Decoder n covers the addresses 4n - 3 to 4n, so 3 gives 9–12.
  EXPECT_EQ(imLog(*server, "Zubehördecoder: dcc an z1, Adressen 9–12 → dravo-servo-zwei."), 1u);
  ASSERT_EQ(zuordnen(R"({"itf":"z1","adresse":4,"typ":"dravo-tessel","ort":" Anlage "})").status,
            200);
  ASSERT_EQ(zuordnen(R"({"itf":"z1","adresse":3,"typ":"dravo-servo-zwei","ort":"Anlage"})").status,
            200);
  // The same decoder again: one record, now last; without "ort" it keeps the one set before.
  ASSERT_EQ(zuordnen(R"({"itf":"z1","adresse":3,"typ":"dravo-servo-eins","name":" Nord "})").status,
            200);
  // Two records after four requests, with decoder 4 first: assigning decoder 3 again removed its
  // old record and appended the new one. The location is stored trimmed and lower-cased.
  std::vector<zubehoerDecoderZuordnung> l = zuordnungen();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].Adresse, 4);
  EXPECT_EQ(l[0].Ort, "anlage");
  EXPECT_EQ(l[1].Adresse, 3);
  EXPECT_EQ(l[1].Typ, "dravo-servo-eins");
  EXPECT_EQ(l[1].Name, "Nord");
  EXPECT_EQ(l[1].Ort, "anlage");
  // An XpressNet station names its decoder.
  ASSERT_EQ(zuordnen(R"({"itf":"lz","adresse":3,"typ":"dravo-tessel"})").status, 200);
  EXPECT_EQ(imLog(*server,
                  "Zubehördecoder: dcc an XpressNet, Decoder 3 (Adressen 9–12) → "
                  "dravo-tessel."),
            1u);

  a = zuordnen(R"({"itf":"z1","adresse":3,"typ":""})");
  ASSERT_EQ(a.status, 200);
  // An empty type removes one record, matched by interface as well as number. Decoder 4 on z1 and
  // decoder 3 on lz remain.
  EXPECT_EQ(zuordnungen().size(), 2u);
  // Removing what is already gone still succeeds and is logged again, which is why the line is
  // expected twice.
  ASSERT_EQ(zuordnen(R"({"itf":"z1","adresse":3,"typ":""})").status, 200);
  EXPECT_EQ(imLog(*server, "Zubehördecoder: Zuordnung an z1, Adressen 9–12 entfernt."), 2u);

  // A null text means that only the status is checked.
  struct fall {
    const char* body;
    int status;
    const char* text;
  };
  // 0 and 512 lie just outside the range, and 511 at the end is accepted. Type IDs are compared
  // exactly, so the display name is refused. U+0085 is a control character above ASCII, so a name
  // check that looked only for bytes below 0x20 would let it through.
  const fall faelle[] = {
      {R"({"itf":"z1","adresse":0,"typ":"dravo-tessel"})", 400,
       "Zentrale und Decoderadresse 1–511 sind nötig\n"},
      {R"({"itf":"z1","adresse":512,"typ":"dravo-tessel"})", 400,
       "Zentrale und Decoderadresse 1–511 sind nötig\n"},
      {R"({"itf":" ","adresse":3,"typ":"dravo-tessel"})", 400,
       "Zentrale und Decoderadresse 1–511 sind nötig\n"},
      {R"({"itf":"z1","adresse":3,"typ":"Dravo-Tessel"})", 400,
       "unbekannter Decodertyp: Dravo-Tessel\n"},
      {R"({"itf":"z1","adresse":3,"typ":"dravo-tessel","ort":"werkbank"})", 400,
       "unbekannter Ort: werkbank\n"},
      {R"({"itf":"z1","adresse":"drei"})", 400,
       "Feld „adresse“: erwartet eine ganze Zahl, bekommen: Text „drei“\n"},
      {R"({"itf":"z1","adresse":5,"typ":"dravo-tessel","name":"Nord\u0000Süd"})", 400,
       "Der Name darf keine Steuerzeichen enthalten.\n"},
      {R"({"itf":"z1","adresse":5,"typ":"dravo-tessel","name":"No\u0085rd"})", 400,
       "Der Name darf keine Steuerzeichen enthalten.\n"},
      // Interface and protocol become keys of the list: only their own forms.
      {R"({"itf":"z\u0000","adresse":5,"typ":"dravo-tessel"})", 400,
       "Ungültige Interface-ID \"z\\x00\" — erlaubt sind Buchstaben, Ziffern, „_“ und „-“ "
       "(höchstens 300 Zeichen).\n"},
      {R"({"itf":"../../../etc/passwd","adresse":5,"typ":"dravo-tessel"})", 400,
       "Ungültige Interface-ID \"../../../etc/passwd\" — erlaubt sind Buchstaben, Ziffern, „_“ "
       "und „-“ (höchstens 300 Zeichen).\n"},
      {R"({"itf":"z1","proto":"dcc\u001b","adresse":5,"typ":"dravo-tessel"})", 400,
       "Ungültiges Protokoll \"dcc\\x1b\" — erlaubt sind Buchstaben und Ziffern (höchstens "
       "16).\n"},
      {R"({"itf":"z1","proto":"../../etc","adresse":5,"typ":"dravo-tessel"})", 400,
       "Ungültiges Protokoll \"../../etc\" — erlaubt sind Buchstaben und Ziffern (höchstens "
       "16).\n"},
      {R"({"itf":"z1","adresse":511,"typ":"dravo-tessel"})", 200, nullptr},
  };
  for (const fall& f : faelle) {
    Antwort x = zuordnen(f.body);
    EXPECT_EQ(x.status, f.status) << f.body;
    if (f.text) {
      EXPECT_EQ(x.body, f.text) << f.body;
    }
  }
  // The two records left from above plus decoder 511; the refused requests added nothing.
  EXPECT_EQ(zuordnungen().size(), 3u);
  EXPECT_EQ(senden("GET", "/api/zubehoer/decoder/zuordnen").status, 405);
}

TEST_F(ZubehoerHttp, LocationRouteAndLookup) {
  ASSERT_EQ(zuordnen(R"({"itf":"z1","adresse":3,"typ":"dravo-tessel"})").status, 200);
  Antwort a = senden("POST", "/api/zubehoer/decoder/ort",
                     R"({"itf":"z1","adresse":3,"ort":"PROGGLEIS","typ":"egal"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find(R"("ort":"proggleis")"), std::string::npos) << a.body;
  EXPECT_EQ(imLog(*server, "Zubehördecoder: Adressen 9–12 an z1 hängt auf dem Programmiergleis."),
            1u);
  // This route changes the location alone. The type sent along, "egal", is neither checked nor
  // stored.
  EXPECT_EQ(zuordnungen()[0].Typ, "dravo-tessel");
  a = senden("POST", "/api/zubehoer/decoder/ort", R"({"itf":"z1","adresse":3,"ort":"werkbank"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body,
            "Zentrale, Decoderadresse 1–511 und Ort (programmer | anlage | proggleis) sind "
            "nötig\n");
  a = senden("POST", "/api/zubehoer/decoder/ort", R"({"itf":"z1","adresse":5,"ort":"anlage"})");
  // A location needs an existing assignment: decoder 5 has none, so the request is refused and no
  // record is created.
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "Diesem Decoder ist noch kein Typ zugeordnet.\n");

  Zubehoer& zb = server->zubehoer();
  // The lookup takes a turnout address, not a decoder number. 9 and 12 both fall into decoder 3
  // and 13 is already decoder 4. The protocol must match exactly here, so "DCC" finds nothing.
  EXPECT_EQ(zb.zubehoerDecoderOrt("z1", "dcc", 9), "proggleis");
  EXPECT_EQ(zb.zubehoerDecoderOrt("z1", "dcc", 12), "proggleis");
  EXPECT_EQ(zb.zubehoerDecoderOrt("z1", "dcc", 13), "");
  EXPECT_EQ(zb.zubehoerDecoderOrt("z1", "DCC", 9), "");
  // An empty location clears it.
  ASSERT_EQ(senden("POST", "/api/zubehoer/decoder/ort", R"({"itf":"z1","adresse":3})").status, 200);
  EXPECT_EQ(zb.zubehoerDecoderOrt("z1", "dcc", 9), "");
}

// The whole list: turnouts of the plan, then the driving map's signals, each kind by name.
TEST_F(ZubehoerHttp, TheArticleListOfPlanAndSignals) {
  // Held to the end of the test, because the list and the lookup are the Locked variants.
  base::MutexLock lock(server->mu);
  ASSERT_TRUE(json::unmarshal(
      R"({"insts":[{"id":"w1","type":"turnout_left","name":"b","swInterfaceId":"lz","swAddr":5},)"
      R"({"id":"w2","type":"y","name":"A","swInterfaceId":"lz","swAddr":6,"swAddr2":7},)"
      R"({"id":"w3","type":"buffer","name":"0"}]})",
      server->project.TrackPlan.Model));
  follower::FollowerSignal ohne;
  ohne.ID = "s1";
  ohne.Name = " a ";
  ohne.Sys = "hv";
  ohne.Addr = 7;
  follower::FollowerSignal mit;
  mit.ID = "s2";
  mit.Itf = "lz";
  mit.Proto = "dcc";
  mit.Addr = 9;
  // The mutex is held already. The lambda only switches off Clang's thread safety analysis for
  // this one call, so that the rest of the test stays checked.
  [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    server->signale().karteUebernehmenLocked({mit, ohne});
  }();
  Zubehoer& zb = server->zubehoer();
  const std::vector<zubehoerArtikel> l = zb.zubehoerArtikelLocked();
  std::vector<std::string> namen;
  for (const zubehoerArtikel& a : l) namen.push_back(a.Name);
  // The buffer is no article even though its name "0" would sort first. " a " is trimmed, and the
  // signal without a name is called after its ID.
  EXPECT_EQ(namen, (std::vector<std::string>{"A", "b", "a", "Signal s2"}));
  EXPECT_EQ(l[1].ItfName, "XpressNet");
  EXPECT_EQ(l[2].ID, "signal:s1");
  EXPECT_EQ(l[2].Bauform, "hv");
  // s1 has address 7 but names neither interface nor protocol, and its article carries -1. It
  // counts as switchable all the same.
  EXPECT_EQ(l[2].Addr, -1);
  EXPECT_EQ(l[2].Lage, -1);
  EXPECT_TRUE(l[2].Schaltbar);
  EXPECT_EQ(l[3].Addr, 9);
  EXPECT_EQ(l[3].ItfName, "XpressNet");
  // The lookup by address finds the second address too, on any interface asked without one.
  std::optional<zubehoerArtikel> w = zb.zubehoerWeicheFuerAdresseLocked("", " DCC ", 7);
  // Fatal, because the optional is dereferenced next. The protocol is trimmed and lower-cased
  // here, unlike in the location lookup, and 7 is the second address of w2.
  ASSERT_TRUE(w);
  EXPECT_EQ(w->ID, "weiche:w2");
  // A y turnout has its own position names, not the "Gerade" and "Abzweig" of a plain one.
  EXPECT_EQ(w->Lagen, (json::List<std::string>{"Links", "Rechts"}));
  // w2 sits on lz, so naming another interface hides it; only an interface left open matches any.
  EXPECT_FALSE(zb.zubehoerWeicheFuerAdresseLocked("z", "dcc", 7));
  EXPECT_FALSE(zb.zubehoerWeicheFuerAdresseLocked("lz", "dcc", -1));
}

// A damaged section is never replaced by a list of one: both routes refuse and keep it.
TEST_F(ZubehoerHttp, ADamagedAssignmentSectionIsKept) {
  {
    base::MutexLock lock(server->mu);
    // The text is valid JSON, but an object where a list of assignments belongs.
    ASSERT_TRUE(server->project.PutSection(kZuordnungSektion, json::Raw(R"({"kaputt":1})")));
  }
  for (const char* pfad : {"/api/zubehoer/decoder/zuordnen", "/api/zubehoer/decoder/ort"}) {
    Antwort a = senden("POST", pfad, R"({"itf":"z1","adresse":3,"typ":"dravo-tessel"})");
    EXPECT_EQ(a.status, 409) << pfad;
    const json::Value v = a.json();
    EXPECT_EQ(v.find("code")->asString(), "zuordnung_unlesbar");
    // The cause stands between the brackets and depends on the decoder's error text, so only the
    // fixed ends are compared.
    EXPECT_TRUE(
        v.find("message")->asString().starts_with("Die Decoder-Zuordnungen sind unlesbar ("));
    EXPECT_TRUE(v.find("message")->asString().ends_with(") — sie werden darum nicht geändert."));
  }
  // An unreadable section reads as an empty list. A caller that writes the list back must
  // therefore not take emptiness as proof that nothing is stored.
  EXPECT_TRUE(zuordnungen().empty());
  // Taken only now: zuordnungen() above locks the same mutex itself.
  base::MutexLock lock(server->mu);
  json::Raw roh;
  ASSERT_TRUE(server->project.ReadSection(kZuordnungSektion, roh));
  EXPECT_EQ(roh.text(), R"({"kaputt":1})");
}

TEST_F(ZubehoerHttp, CountingOfTheStations) {
  // Device 108 falls back to rcn213 when the option is missing or unknown, and only "roco" selects
  // "null". Device 3 works the other way round: only a real true gives rcn213, and the text "true"
  // does not.
  EXPECT_EQ(zaehlung("lz"), "rcn213");
  EXPECT_EQ(zaehlung("lz2"), "null");
  EXPECT_EQ(zaehlung("lz3"), "rcn213");
  EXPECT_EQ(zaehlung("ost"), "rcn213");
  EXPECT_EQ(zaehlung("ost2"), "null");
  EXPECT_EQ(zaehlung("z"), "");

  Antwort a = senden("GET", "/api/zubehoer/zaehlung?itf=%20lz3");
  ASSERT_EQ(a.status, 200) << a.body;
  // The answer shows both the counting in effect and the raw stored option, so an unknown text
  // such as "xyz" stays visible.
  EXPECT_EQ(a.body,
            R"({"ok":true,"itf":"lz3","zaehlung":"rcn213","schluessel":"lenzWeichenversatz",)"
            R"("option":"xyz"})"
            "\n");
  EXPECT_NE(senden("GET", "/api/zubehoer/zaehlung?itf=lz").body.find(R"("option":null)"),
            std::string::npos);
  a = senden("POST", "/api/zubehoer/zaehlung", R"({"itf":"lz3","rcn213":true})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The unknown text already counts as rcn213, so nothing changes. The answer names the option
  // that would stand for this counting, but the project keeps "xyz", and no "gespeichert" appears
  // because nothing was written.
  EXPECT_EQ(a.body, R"({"ok":true,"zaehlungAlt":"rcn213","zaehlungNeu":"rcn213","geaendert":false,)"
                    R"("schluessel":"lenzWeichenversatz","option":"rcn213"})"
                    "\n");
  EXPECT_EQ(option("lz3", "lenzWeichenversatz").asString(), "xyz");

  // Factory counting on XpressNet: decoder 0 is out of reach; under RCN-213 group 511 is the
  // broadcast.
  std::vector<zubehoerZentrale> z{{.ID = "lz2"}, {.ID = "lz"}, {.ID = "z"}, {.ID = "weg"}};
  {
    base::MutexLock lock(server->mu);
    // Fills the passed stations in place, matching them by ID.
    server->zubehoer().zubehoerDecoderNummernLocked(z);
  }
  EXPECT_EQ(z[0].DCCGruppenGesperrt.at("1"), "decoder_unerreichbar");
  // The index is the group itself, 1 to 511, so there are 512 entries and entry 0 has no value.
  ASSERT_EQ(z[0].DCCDecoderJeGruppe.size(), 512u);
  EXPECT_FALSE(z[0].DCCDecoderJeGruppe[0]);
  // Decoder 0 is a real entry, not a missing one. That it is out of reach is said only in
  // DCCGruppenGesperrt, so both have to be read together.
  EXPECT_EQ(z[0].DCCDecoderJeGruppe[1], 0);
  EXPECT_EQ(z[0].DCCDecoderJeGruppe[511], 510);
  EXPECT_EQ(z[0].DCCGruppenGesperrt.size(), 1u);
  EXPECT_EQ(z[1].DCCGruppenGesperrt.at("511"), "decoder_rundruf");
  EXPECT_EQ(z[1].DCCDecoderJeGruppe[3], 3);
  // Without one fixed counting there is no table of decoder numbers, but blocked groups can still
  // be named.
  EXPECT_TRUE(z[2].DCCDecoderJeGruppe.isNull());
  EXPECT_EQ(z[2].DCCGruppenGesperrt.size(), 1u);  // 511, above its highest address 2040
  // An ID that the project does not know gets no data and causes no error.
  EXPECT_TRUE(z[3].DCCGruppenGesperrt.isNull());

  Zubehoer& zb = server->zubehoer();
  // The same four addresses carry different decoder numbers on lz and lz2, since the factory
  // counting is one lower. For other protocols, and for stations without a fixed counting, only
  // the addresses are named.
  EXPECT_EQ(zb.zubehoerDecoderBenennung("lz", "dcc", 3), "Decoder 3 (Adressen 9–12)");
  EXPECT_EQ(zb.zubehoerDecoderBenennung("lz2", "dcc", 3), "Decoder 2 (Adressen 9–12)");
  EXPECT_EQ(zb.zubehoerDecoderBenennung("lz", "motorola", 3), "Adressen 9–12");
  EXPECT_EQ(zb.zubehoerDecoderBenennung("z", "dcc", 3), "Adressen 9–12");
  EXPECT_EQ(zb.zubehoerDecoderBenennung("weg", "dcc", 3), "Adressen 9–12");
}

TEST_F(ZubehoerHttp, CountingSwitchRefusals) {
  struct fall {
    const char* body;
    int status;
    const char* code;  // null: plain text
    const char* text;
  };
  // The first four bodies show that a missing, null or mistyped rcn213 is not read as false;
  // otherwise an incomplete request would switch the station to factory counting.
  const fall faelle[] = {
      {R"({"itf":"lz","rcn213":true,"extra":1})", 400, "anfrage_ungueltig", nullptr},
      {R"({"itf":"lz"})", 400, "anfrage_ungueltig", nullptr},
      {R"({"itf":"lz","rcn213":null})", 400, "anfrage_ungueltig", nullptr},
      {R"({"itf":"lz","rcn213":"ja"})", 400, "anfrage_ungueltig", nullptr},
      {R"({"itf":" ","rcn213":false})", 400, nullptr, "Zentrale (itf) ist nötig\n"},
      {R"({"itf":"weg","rcn213":false})", 404, nullptr, "diese Zentrale gibt es nicht\n"},
      {R"({"itf":"ost","rcn213":false})", 409, "zaehlung_nicht_hier", nullptr},
      {R"({"itf":"z","rcn213":false})", 409, "zaehlung_nicht_hier", nullptr},
  };
  for (const fall& f : faelle) {
    Antwort a = senden("POST", "/api/zubehoer/zaehlung", f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    // Refusals with a code answer in JSON, the others in plain text, so a body is parsed only
    // where a code is expected.
    if (f.code) {
      EXPECT_EQ(a.json().find("code")->asString(), f.code) << f.body;
    }
    if (f.text) {
      EXPECT_EQ(a.body, f.text) << f.body;
    }
  }
  EXPECT_NE(senden("POST", "/api/zubehoer/zaehlung", R"({"itf":"lz","rcn213":true,"extra":1})")
                .body.find("Anfrage nicht lesbar — erwartet werden genau die Felder itf und "
                           "rcn213 (true oder false)."),
            std::string::npos);
  EXPECT_EQ(senden("GET", "/api/zubehoer/zaehlung?itf=ost").json().find("message")->asString(),
            "Die Weichenzählung dieser Zentrale wird nicht im Projekt geführt und lässt sich "
            "hier nicht umstellen.");
  {
    base::MutexLock lock(server->mu);
    server->simOn = true;
  }
  Antwort a = senden("POST", "/api/zubehoer/zaehlung", R"({"itf":"lz","rcn213":false})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.json().find("code")->asString(), "sim_aktiv");
  {
    base::MutexLock lock(server->mu);
    // The simulation is switched off first, so that the next refusal can only come from the CV
    // access. Its entry is false on purpose: the presence of the key marks the station as busy,
    // not its value.
    server->simOn = false;
    server->zubehoer().zubehoerCVAktiv["lz"] = false;
  }
  a = senden("POST", "/api/zubehoer/zaehlung", R"({"itf":"lz","rcn213":false})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.json().find("code")->asString(), "zubehoer_cv_belegt");
  EXPECT_EQ(a.json().find("message")->asString(),
            "An XpressNet läuft gerade ein Zubehör-CV-Zugriff — die Weichenzählung bitte danach "
            "umstellen.");
  // None of the refused requests may have left an option behind.
  EXPECT_TRUE(option("lz", "lenzWeichenversatz").isNull());
  EXPECT_EQ(senden("PUT", "/api/zubehoer/zaehlung").status, 405);
}

TEST_F(ZubehoerHttp, ASwitchIsSavedAtOnce) {
  std::string pfad;
  {
    // The path is copied under the lock and used later without it.
    base::MutexLock lock(server->mu);
    pfad = server->projectPath;
  }
  Antwort a = senden("POST", "/api/zubehoer/zaehlung", R"({"itf":"lz","rcn213":false})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"ok":true,"zaehlungAlt":"rcn213","zaehlungNeu":"null","geaendert":true,)"
                    R"("schluessel":"lenzWeichenversatz","option":"roco","gespeichert":true})"
                    "\n");
  // rcn213 false is stored as the option text "roco" and read back as the counting "null".
  EXPECT_EQ(zaehlung("lz"), "null");
  EXPECT_EQ(imLog(*server,
                  "Weichenzählung an XpressNet auf Roco-Werkszählung (ohne Offset) umgestellt — "
                  "jede Weiche dieser Zentrale schaltet jetzt einen anderen Decoder; gemerkte "
                  "CV-Werte und Decoder-Zuordnungen bleiben bei ihren Nummern."),
            1u);
  // Loading from disk proves the save; the project in memory would show the new option even
  // without it.
  base::Result<project::File> datei = project::Load(pfad);
  ASSERT_TRUE(datei) << datei.error().message();
  // Interface 0 is lz, the station given to starten; those added by the hook follow it.
  EXPECT_EQ(datei->Interfaces[0].Options.find("lenzWeichenversatz")->asString(), "roco");

  // A folder that cannot be written: the switch holds, the answer and the log say so.
  project::testing::TempOrdner ordner;
  const std::string datei2 = ordner / "eine-datei";
  // A plain file takes the place of the parent folder. The path below it cannot be created
  // whatever rights the test runs with, which denying write permission would not guarantee.
  std::ofstream(datei2) << "x";
  {
    base::MutexLock lock(server->mu);
    server->projectPath = datei2 + "/projekt";
  }
  a = senden("POST", "/api/zubehoer/zaehlung", R"({"itf":"lz","rcn213":true})");
  // A failed save is no failed request: the switch is already in effect, so the status stays 200
  // and "gespeichert" carries the failure.
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find(R"("geaendert":true)"), std::string::npos);
  EXPECT_NE(a.body.find(R"("gespeichert":false)"), std::string::npos);
  EXPECT_EQ(zaehlung("lz"), "rcn213");
  // The cause of the error stands between these two pieces, so they are searched for separately.
  EXPECT_EQ(imLog(*server, "Weichenzählung an XpressNet: Speichern fehlgeschlagen ("), 1u);
  EXPECT_EQ(imLog(*server, ") — die Umstellung gilt, steht aber noch nicht in der Datei."), 1u);
}

// The remembered CV values and the decoder view built on them.
TEST_F(ZubehoerHttp, RememberedValuesAndTheDecoderView) {
  Zubehoer& zb = server->zubehoer();
  // The time "gestern" is a marker: if it came back, the store would have kept the caller's time
  // and not set its own.
  const auto wert = [](std::string itf, std::string proto, int64_t adresse, int64_t cv, int64_t w,
                       std::string art = "bestaetigt") {
    return zubehoerCVWertStand{.Itf = itf,
                               .Proto = proto,
                               .Adresse = adresse,
                               .CV = cv,
                               .Wert = w,
                               .Art = art,
                               .Zeit = "gestern"};
  };
  zb.zubehoerCVMerken(wert("b", "dcc", 9, 51, 1));
  zb.zubehoerCVMerken(wert("a", "dcc", 9, 51, 1));
  // Interface, protocol, address and CV are the same as in the call before, so the value 1 is
  // replaced by 7 and no second record appears.
  const zubehoerCVWertStand spaet = zb.zubehoerCVMerken(wert("a", "dcc", 9, 51, 7));
  EXPECT_NE(spaet.Zeit, "gestern");
  zb.zubehoerCVMerken(wert("a", "dcc", 5, 8, 144));
  zb.zubehoerCVMerken(wert("a", "dcc", 9, 8, 144));
  zb.zubehoerCVMerken(wert("a", "motorola", 9, 51, 3));
  zb.zubehoerCVMerken(wert("a", "dcc", 13, 51, 3));
  const auto liste = [&] {
    base::MutexLock lock(server->mu);
    std::string s;
    for (const zubehoerCVWertStand& w : zb.zubehoerCVWerteLocked())
      s += base::sprintf("%s/%s/%d/%d=%d ", w.Itf, w.Proto, w.Adresse, w.CV, w.Wert);
    return s;
  };
  // Sorted by interface and then by address as a number, so 13 follows 9. The protocol ranks
  // behind the address, which is why motorola at 9 stands before dcc at 13.
  EXPECT_EQ(liste(),
            "a/dcc/5/8=144 a/dcc/9/8=144 a/dcc/9/51=7 a/motorola/9/51=3 a/dcc/13/51=3 "
            "b/dcc/9/51=1 ");
  {
    base::MutexLock lock(server->mu);
    for (const zubehoerCVWertStand& w : zb.zubehoerCVWerteLocked())
      if (w.Itf == "a" && w.Adresse == 9 && w.CV == 51 && w.Proto == "dcc") {
        // The returned record carries the very time that was stored, so a caller can pass it on
        // without reading the list again.
        EXPECT_EQ(w.Zeit, spaet.Zeit);
      }
  }
  // Two records go, CV 8 and CV 51 of address 9. Address 13 belongs to the next decoder, and the
  // motorola record has another protocol.
  EXPECT_EQ(zb.zubehoerCVVergessen("a", "dcc", {9, 10, 11, 12}), 2);
  EXPECT_EQ(liste(), "a/dcc/5/8=144 a/motorola/9/51=3 a/dcc/13/51=3 b/dcc/9/51=1 ");
  EXPECT_EQ(zb.zubehoerCVVergessen("a", "dcc", {9, 10, 11, 12}), 0);
  EXPECT_EQ(zb.zubehoerCVVergessenCV("a", "motorola", 9, 51), 1);
  EXPECT_EQ(zb.zubehoerCVVergessenCV("a", "motorola", 9, 51), 0);

  // The addresses of one decoder follow its assigned type.
  EXPECT_EQ(zb.zubehoerDecoderAdressenVon("lz", "dcc", 11), (std::vector<int64_t>{11}));
  ASSERT_EQ(zuordnen(R"({"itf":"lz","adresse":3,"typ":"dravo-servo-zwei"})").status, 200);
  EXPECT_EQ(zb.zubehoerDecoderAdressenVon("lz", "dcc", 11), (std::vector<int64_t>{11, 12}));
  EXPECT_EQ(zb.zubehoerDecoderAdressenVon("lz", "dcc", 10), (std::vector<int64_t>{9, 10}));
  ASSERT_EQ(zuordnen(R"({"itf":"lz","adresse":3,"typ":"dravo-tessel"})").status, 200);
  EXPECT_EQ(zb.zubehoerDecoderAdressenVon("lz", "dcc", 10), (std::vector<int64_t>{9, 10, 11, 12}));

  // The view: the AC decoder on the Ostrel station (main track), a servo on XpressNet (only
  // the programming track), one on the Z21 (main track).
  ASSERT_EQ(zuordnen(R"({"itf":"ost","adresse":3,"typ":"dravo-tessel-ac"})").status, 200);
  ASSERT_EQ(zuordnen(R"({"itf":"ost","adresse":511,"typ":"dravo-tessel-ac"})").status, 200);
  ASSERT_EQ(zuordnen(R"({"itf":"lz","adresse":4,"typ":"dravo-servo-eins"})").status, 200);
  ASSERT_EQ(zuordnen(R"({"itf":"z","adresse":4,"typ":"dravo-servo-eins"})").status, 200);
  // Decoder 3 on ost starts at 9, so this value splits pair 1. The next one lies under 10, not the
  // first address, and must leave pair 2 whole.
  zb.zubehoerCVMerken(wert("ost", "dcc", 9, 51, 0, "angenommen"));
  zb.zubehoerCVMerken(wert("ost", "dcc", 10, 52, 0));
  zb.zubehoerCVMerken(wert("ost", "dcc", 2041, 54, 0));
  const zubehoerDecoderAnsichten v = zb.zubehoerDecoderAnsicht();
  // Five records in the order in which they were assigned. Decoder 3 on lz was assigned twice but
  // counts once.
  ASSERT_EQ(v.size(), 5u);
  // No location was ever set for this decoder; the view derives the effective one from the
  // station. Its type has no occupancy, so that part is missing.
  EXPECT_EQ(*json::marshal(v[0]), R"({"itf":"lz","proto":"dcc","adresse":3,"typ":"dravo-tessel",)"
                                  R"("ortWirksam":"proggleis"})");
  // Pair 1 takes two addresses, and pairs 2 to 4 move on to 11, 12 and 13. The station's main
  // track reaches the decoder, so no effective location is written.
  EXPECT_EQ(*json::marshal(v[1]),
            R"({"itf":"ost","proto":"dcc","adresse":3,"typ":"dravo-tessel-ac","belegung":[)"
            R"({"adresse":9,"paar":1,"ausgang":1,"einzeln":true},)"
            R"({"adresse":10,"paar":1,"ausgang":2,"einzeln":true},{"adresse":11,"paar":2},)"
            R"({"adresse":12,"paar":3},{"adresse":13,"paar":4}],"belegungQuelle":"gesendet"})");
  std::vector<int64_t> oben;
  for (const zubehoerBelegung& b : v[2].Belegung) oben.push_back(b.Adresse);
  // The decoder runs out of addresses at the top of the range: pair 4 is split by the value at
  // 2041 and drops out of the view.
  EXPECT_EQ(oben, (std::vector<int64_t>{2041, 2042, 2043}));
  EXPECT_EQ(v[2].BelegungQuelle, "gelesen");
  EXPECT_TRUE(v[3].Belegung.empty());
  EXPECT_EQ(v[3].OrtWirksam, "proggleis");
  // The note belongs to the type and the route together. The same type on the Z21 carries none,
  // and neither does the dravo-tessel on this station.
  EXPECT_EQ(v[3].ProgAbgleich, "typ_ohne_adress_cv");
  // The Z21 reaches accessory decoders on the main track: no way is said for them.
  EXPECT_EQ(v[4].OrtWirksam, "");
  EXPECT_EQ(v[4].ProgAbgleich, "");
}

// A damaged section of remembered values is never overwritten; it is said once.
TEST_F(ZubehoerHttp, ADamagedValueSectionIsKept) {
  {
    base::MutexLock lock(server->mu);
    // Valid JSON again, but an object instead of a list.
    ASSERT_TRUE(server->project.PutSection(kCVWerteSektion, json::Raw(R"({"x":1})")));
  }
  Zubehoer& zb = server->zubehoer();
  const zubehoerCVWertStand w =
      zb.zubehoerCVMerken({.Itf = "a", .Proto = "dcc", .Adresse = 9, .CV = 51, .Wert = 4});
  // The caller gets its record back with a time set although nothing could be stored, so the
  // return value does not tell whether it was kept.
  EXPECT_EQ(w.Wert, 4);
  EXPECT_FALSE(w.Zeit.empty());
  EXPECT_EQ(zb.zubehoerCVVergessen("a", "dcc", {9}), 0);
  // Both the remembering and the forgetting met the damaged section, yet the message appears once.
  EXPECT_EQ(imLog(*server, "Gemerkte Zubehör-CV-Werte unlesbar ("), 1u);
  EXPECT_EQ(imLog(*server, ") — sie werden nicht überschrieben."), 1u);
  base::MutexLock lock(server->mu);
  // To readers the list is empty, while the raw text below must be unchanged.
  EXPECT_TRUE(zb.zubehoerCVWerteLocked().empty());
  json::Raw roh;
  ASSERT_TRUE(server->project.ReadSection(kCVWerteSektion, roh));
  EXPECT_EQ(roh.text(), R"({"x":1})");
}

// --- The guard on the browser's save ---

class ZaehlungSchutzLZ : public EineZentraleHttp {
 protected:
  void SetUp() override {
    projekt = [host = host](project::File& f) {
      // The project already holds lz as interface 0 when the hook runs, and its address is
      // replaced by the fake's. The lambda keeps its own copy of host.
      f.Interfaces[0].Host = host;
      f.Interfaces.push_back(station("lzalt", "Ohne Option", 108));
      f.Interfaces.push_back(station("ost", "Ostrel", 3, R"({"accOffset":true})"));
    };
    project::Interface lz = station("lz", "XpressNet", 108, R"({"lenzWeichenversatz":"rcn213"})");
    lz.Enabled = true;
    starten(lz);
    server->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
  }
  // An administrator's browser on another computer.
  std::string adminBrowser() {
    // The first request carries no cookie, so the server hands out a new session. Its ID is cut
    // out up to the semicolon that ends the cookie's value, and then the role is set on that
    // session directly in the server.
    const std::string roh =
        anfrage(http.adresse(), "GET /api/access/me HTTP/1.1\r\nHost: pc\r\n" +
                                    std::string(kFernKopf) + ": 1\r\nConnection: close\r\n\r\n");
    const size_t p = roh.find("dravo_sirdal_session=");
    EXPECT_NE(p, std::string::npos) << roh;
    const size_t anfang = p + std::string("dravo_sirdal_session=").size();
    const std::string id = roh.substr(anfang, roh.find(';', anfang) - anfang);
    EXPECT_TRUE(server->zugriff().browserSessions().setRole(id, "admin"));
    return id;
  }
  // Must be declared before host: members are initialised in this order, and host reads the port
  // the fake has been given.
  fakes::FakeXpressNet fake{net::realNetwork(), "127.0.0.1:0"};
  std::string host = "127.0.0.1:" + std::to_string(fake.port());
};

TEST_F(ZaehlungSchutzLZ, TheBrowsersSaveKeepsTheCounting) {
  ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  project::File neu;
  std::string pfad;
  {
    base::MutexLock lock(server->mu);
    // This copy stands for the browser's state of the project. It is edited without the lock,
    // because the server does not see it until it is sent.
    neu = server->project;
    pfad = server->projectPath;
  }
  const auto setze = [&](std::string_view id, std::string_view key, json::Value v) {
    for (project::Interface& i : neu.Interfaces)
      if (i.ID == id) {
        // A station without options holds no object here, so one has to be created before a key
        // can be set.
        if (!i.Options.isObject()) i.Options = json::Value(json::Value::Object{});
        i.Options.asObject()[std::string(key)] = std::move(v);
      }
  };
  // Three edits of existing stations: changing a counting, adding one where none was stored, and
  // changing the accOffset of ost. The interface added below brings a fourth case, a new station
  // that already carries the option.
  setze("lz", "lenzWeichenversatz", "roco");
  setze("lzalt", "lenzWeichenversatz", "roco");
  setze("ost", "accOffset", false);
  project::Interface dazu = station("lzneu", "Neu", 108, R"({"lenzWeichenversatz":"roco"})");
  dazu.Host = "127.0.0.1";  // a new interface comes with an address
  neu.Interfaces.push_back(dazu);
  const std::string cookie = adminBrowser();
  const std::string body = *json::marshal(neu);
  // Written by hand because the session cookie and the remote header must go with it.
  // Content-Length counts bytes, which body.size() gives even when names hold umlauts.
  const std::string k =
      "POST /api/project/save HTTP/1.1\r\nHost: pc\r\nCookie: "
      "dravo_sirdal_session=" +
      cookie + "\r\n" + std::string(kFernKopf) +
      ": 1\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
      body;
  Antwort a = zerlegen(anfrage(http.adresse(), k));
  ASSERT_EQ(a.status, 200) << a.body;
  // Picks the option that fits the device and turns it into text. "-" stands for a missing key, so
  // a removed option can be told from one with a value.
  const auto pruefen = [](const std::vector<project::Interface>& itfs) {
    std::map<std::string, std::string> aus;
    for (const project::Interface& i : itfs) {
      const json::Value* v =
          i.Options.isObject()
              ? i.Options.find(i.DeviceID == 3 ? "accOffset" : "lenzWeichenversatz")
              : nullptr;
      aus[i.ID] = v ? (v->isString() ? v->asString() : v->asBool() ? "true" : "false") : "-";
    }
    return aus;
  };
  // Only lenzWeichenversatz is guarded: lz keeps its old value, and lzalt and lzneu end up without
  // the key. The accOffset of ost is taken over as sent.
  const std::map<std::string, std::string> erwartet{
      {"lz", "rcn213"}, {"lzalt", "-"}, {"lzneu", "-"}, {"ost", "false"}};
  {
    base::MutexLock lock(server->mu);
    EXPECT_EQ(pruefen(server->project.Interfaces), erwartet);
  }
  // The file is checked as well as the memory, since the guard must act before the project is
  // written.
  base::Result<project::File> datei = project::Load(pfad);
  ASSERT_TRUE(datei) << datei.error().message();
  EXPECT_EQ(pruefen(datei->Interfaces), erwartet);
}

}  // namespace
}  // namespace talvor::server
