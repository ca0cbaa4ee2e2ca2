// Accessory decoders' CVs over real HTTP on 127.0.0.1 against fake Z21 stations on loopback:
// the request checks, the main-track read and write with their remembered outcomes, the busy
// flag, the listener rule, the address-CV bounds and the programming-track way with its
// identity check.
#include <gtest/gtest.h>

#include <future>

#include "base/format.h"
#include "base/json_codec.h"
#include "base/net/network.h"
#include "fakes/fake_decoder.h"
#include "fakes/fake_xpressnet.h"
#include "fakes/fake_ostrel.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/container.h"
#include "server/decoder/decoder.h"
#include "server/bus/bus.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/lok/eine_zentrale.h"
#include "server/projekt/lauf.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"
#include "server/zubehoer/zubehoer.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using fakes::FakeDecoder;

// Counts log lines, not hits: a line that holds the text twice still adds one. Tests compare the
// result with 1 so that a message logged twice fails as well as a missing one.
size_t imLog(Server& s, std::string_view text) {
  size_t n = 0;
  for (const std::string& z : s.logRing().zeilen()) n += z.find(text) != std::string::npos;
  return n;
}

// --- Pure address rules ---

TEST(ZubehoerAdressen, DecoderNumbersRangesAndSentences) {
  // One decoder serves four turnouts in a row. Under "null" the number is (address - 1) / 4, so
  // address 5 gives decoder 1. Under "rcn213" it is one higher, so the same address gives decoder
  // 2.
  EXPECT_EQ(decoderFuerZubehoer(1, "null"), 0);
  EXPECT_EQ(decoderFuerZubehoer(4, "null"), 0);
  EXPECT_EQ(decoderFuerZubehoer(5, "null"), 1);
  EXPECT_EQ(decoderFuerZubehoer(1, "rcn213"), 1);
  EXPECT_EQ(decoderFuerZubehoer(5, "rcn213"), 2);
  // An address below 1 and an unknown counting both yield no decoder rather than a guessed one.
  EXPECT_EQ(decoderFuerZubehoer(0, "rcn213"), std::nullopt);
  EXPECT_EQ(decoderFuerZubehoer(5, "roco"), std::nullopt);
  // The way back from decoder to turnouts. Decoder 0 exists under "null" and covers 1..4, but has
  // no turnouts under "rcn213". There decoder 511 starts at (511 - 1) * 4 + 1 = 2041.
  EXPECT_EQ(zubehoerAdressenVonDecoder(0, "null"), (std::pair<int64_t, int64_t>{1, 4}));
  EXPECT_EQ(zubehoerAdressenVonDecoder(0, "rcn213"), std::nullopt);
  EXPECT_EQ(zubehoerAdressenVonDecoder(511, "rcn213"), (std::pair<int64_t, int64_t>{2041, 2044}));
  EXPECT_EQ(zubehoerAdressenVonDecoder(-1, "null"), std::nullopt);
  // The turnout range belongs to a counting: decoder 3 under "rcn213" starts at (3 - 1) * 4 + 1 =
  // 9. Without a counting the sentence gives just the number.
  EXPECT_EQ(progDecoderSatz(3, "rcn213"), "Decoder 3 (Weichen 9–12)");
  EXPECT_EQ(progDecoderSatz(3, ""), "Decoder 3");
  // The box number is the one-based group of four addresses and takes no counting: 1..4 is box 1,
  // 5..8 is box 2. The assignments in the fixtures below use this number, not a turnout address.
  EXPECT_EQ(zubehoerKastenVonAdresse(5), 2);
  // The result is the reason why a write to this CV is not followed by a read-back. An empty
  // string, as for CV 29, means that reading back makes sense.
  EXPECT_EQ(zubehoerCVOhneRuecklesen(521), "adresse");
  EXPECT_EQ(zubehoerCVOhneRuecklesen(520), "reset");
  EXPECT_EQ(zubehoerCVOhneRuecklesen(29), "");
  // The name depends on the CV as well as on the value: 13 means a manufacturer in CV 520 and is a
  // plain number in CV 51.
  EXPECT_EQ(zubehoerHerstellerName(51, 13), "");
  EXPECT_TRUE(zubehoerHerstellerName(520, 13).ends_with(" — oder ältere Dravo-Firmware"));
}

// --- Over HTTP ---

// A job of the test's own in a decoder job slot.
class laufenderJob : public decoderJob {
 public:
  // The job never ends by itself, so a slot that holds it stays occupied until the test empties
  // the slot again.
  bool active() const override { return true; }
};


// Gives "" when the body is no object, the key is missing or the value is no string, so an absent
// field and an empty one look alike here. Tests that need the difference search the raw body
// instead. The parsed value stays in v because f points into it.
std::string text(const Antwort& a, std::string_view key) {
  const json::Value v = a.json();
  const json::Value* f = v.isObject() ? v.find(key) : nullptr;
  return f && f->isString() ? f->asString() : "";
}
// Returns -999 for a missing or non-numeric field. No test expects that number, so an absent field
// fails the comparison instead of passing as 0.
int64_t zahl(const Antwort& a, std::string_view key) {
  const json::Value v = a.json();
  const json::Value* f = v.isObject() ? v.find(key) : nullptr;
  return f && f->isNumber() ? static_cast<int64_t>(f->asNumber()) : -999;
}

project::Interface z21Station(std::string id, std::string name, const fakes::FakeZ21& f) {
  return project::testing::z21Itf(std::move(id), std::move(name), f.host());
}

// Three Z21s: "z" counts without RCN-213, "z2" with it, both hear RailCom; "z3" reports RailCom
// off. Accessory decoders: at 9 on z (CV 51 = 15, CV 520 = 13), at 17 on z (located "anlage"),
// at 1 on z2, at 1 on z3; on z2's programming track a decoder with CV 1 = 2.
class ZubehoerCVHttp : public EineZentraleHttp {
 protected:
  // The order matters: the fakes start first because their addresses go into the project, then the
  // project callback is set, then the server starts with it, and at last the stations go online.
  void SetUp() override {
    // The second byte sets the countings apart: with 0x00 the tests see "null", with 0x20 on the
    // next station "rcn213".
    z = station(0x08, 0x00, [&](fakes::FakeZ21Modell& m) {
      m.zubehoerDecoder[9] = dec9;
      m.zubehoerDecoder[17] = dec17;
    });
    z2 = station(0x08, 0x20, [&](fakes::FakeZ21Modell& m) {
      m.zubehoerDecoder[1] = dec1;
      m.decoder = prog;
    });
    // This is the same decoder object as on the main track of z2, so a write through either
    // station shows up in dec1.
    z3 = station(0x01, 0x00, [&](fakes::FakeZ21Modell& m) { m.zubehoerDecoder[1] = dec1; });
    // Firmware before 1.42: no capabilities, so its counting stays unknown.
    z4 = station(0x00, 0x00, [&](fakes::FakeZ21Modell& m) { m.decoder = prog4; });
    // The callback reads the fakes' addresses through this; their ports are known only after the
    // start.
    projekt = [this](project::File& f) {
      f.Interfaces.push_back(z21Station("z2", "Z21 Nord", *z2));
      f.Interfaces.push_back(z21Station("z3", "Z21 Süd", *z3));
      f.Interfaces.push_back(z21Station("z4", "Z21 Alt", *z4));
      json::List<zubehoerDecoderZuordnung> zu;
      // Adresse is the box of four turnouts here: box 3 stands for turnouts 9..12, box 5 for
      // 17..20. On z2 boxes 1, 2, 4 and 6 stand for 1..4, 5..8, 13..16 and 21..24.
      zu.push_back({.Itf = "z", .Proto = "dcc", .Adresse = 3, .Typ = "dravo-tessel"});
      // With Ort "anlage" a write is accepted but not read back. With "proggleis" the accesses to
      // that box take the programming track instead of the main track.
      zu.push_back({.Itf = "z", .Proto = "dcc", .Adresse = 5, .Typ = "dravo-tessel", .Ort = "anlage"});
      zu.push_back({.Itf = "z2", .Proto = "dcc", .Adresse = 1, .Typ = "dravo-tessel"});
      zu.push_back({.Itf = "z2", .Proto = "dcc", .Adresse = 2, .Typ = "dravo-tessel", .Ort = "proggleis"});
      zu.push_back({.Itf = "z2", .Proto = "dcc", .Adresse = 4, .Typ = "dcc-generic", .Ort = "proggleis"});
      // Box 6 has a place but no type, which leaves the server nothing to check the decoder's
      // identity by.
      zu.push_back({.Itf = "z2", .Proto = "dcc", .Adresse = 6, .Ort = "proggleis"});
      zu.push_back({.Itf = "z4", .Proto = "dcc", .Adresse = 2, .Typ = "dravo-tessel", .Ort = "proggleis"});
      // A failing ASSERT leaves only this lambda, not SetUp; the failure is recorded and the setup
      // goes on.
      ASSERT_TRUE(f.PutSection(kZuordnungSektion, zu));
    };
    starten(z21Station("z", "Z21", *z));
    // The CV routes answer 400 for a station that is offline, so every test needs this step first.
    Antwort online = senden("POST", "/api/hardware/online", "{}");
    ASSERT_EQ(online.status, 200) << online.body;
  }
  std::unique_ptr<fakes::FakeZ21> station(uint8_t faehigkeiten, uint8_t zustandEx,
                                          const std::function<void(fakes::FakeZ21Modell&)>& f) {
    // The callback changes the model before the fake starts, so the station has its decoders and
    // state bytes from its first answer on.
    fakes::FakeZ21Modell m;
    m.faehigkeiten = faehigkeiten;
    m.zustandEx = zustandEx;
    f(m);
    // Port 0 lets the system choose a free port, so the four stations do not collide with each
    // other. EXPECT is used below because ASSERT cannot leave a function that returns a value.
    auto s = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0", m);
    EXPECT_TRUE(s) << s.error().message();
    return s ? std::move(*s) : nullptr;
  }
  // pfad is appended to the URL and carries a query such as "?anhalten=1". No protocol is sent;
  // the route then takes DCC.
  Antwort lies(std::string_view itf, int64_t adresse, int64_t cv, std::string_view pfad = "") {
    return senden("POST", std::string("/api/zubehoer/decoder/cv/read") + std::string(pfad),
                  base::sprintf(R"({"itf":"%s","adresse":%d,"cv":%d})", itf, adresse, cv));
  }
  // mehr is pasted as raw JSON before the closing brace, so it has to start with its own comma, as
  // in ,"pruefen":false.
  Antwort schreib(std::string_view itf, int64_t adresse, int64_t cv, int64_t wert,
                  std::string_view mehr = "") {
    return senden("POST", "/api/zubehoer/decoder/cv/write",
                  base::sprintf(R"({"itf":"%s","adresse":%d,"cv":%d,"wert":%d%s})", itf, adresse,
                                cv, wert, mehr));
  }
  // Returns a copy taken under the server's mutex, so tests can compare values without holding the
  // lock while request threads go on.
  std::vector<zubehoerCVWertStand> werte() {
    base::MutexLock lock(server->mu);
    return server->zubehoer().zubehoerCVWerteLocked();
  }
  std::optional<zubehoerCVWertStand> wert(std::string_view itf, int64_t adresse, int64_t cv) {
    for (const zubehoerCVWertStand& w : werte())
      if (w.Itf == itf && w.Adresse == adresse && w.CV == cv) return w;
    return std::nullopt;
  }
  // Counts reads and writes alike, so a write with its read-back counts two. A Z21 datagram starts
  // with two bytes of length and two of header, which puts the command at offset 4. The casts are
  // needed because a signed char would never equal 0xE6. Accesses on the programming track use
  // other commands and are not counted.
  size_t zubehoerRahmen(const fakes::FakeZ21& f) {
    size_t n = 0;
    for (const std::string& d : f.empfangen())
      n += d.size() == 12 && static_cast<uint8_t>(d[4]) == 0xE6 && static_cast<uint8_t>(d[5]) == 0x31;
    return n;
  }
  // The busy set is changed by request threads, so it is read under the mutex. It holds one entry
  // per station, which lets different stations work at the same time.
  bool belegt(const std::string& itf) {
    base::MutexLock lock(server->mu);
    return server->zubehoer().zubehoerCVAktiv.contains(itf);
  }

  // The decoders are shared with the fake stations, so a test can silence one or change a CV while
  // the station is running and look at what a write left behind.
  std::shared_ptr<FakeDecoder> dec9 =
      std::make_shared<FakeDecoder>(std::map<int64_t, uint8_t>{{51, 15}, {520, 13}});
  std::shared_ptr<FakeDecoder> dec17 = std::make_shared<FakeDecoder>();
  std::shared_ptr<FakeDecoder> dec1 = std::make_shared<FakeDecoder>();
  // CV 1 = 2 makes this decoder 2, which under RCN-213 serves turnouts 5..8, the ones assigned as
  // box 2.
  std::shared_ptr<FakeDecoder> prog =
      std::make_shared<FakeDecoder>(std::map<int64_t, uint8_t>{{1, 2}, {33, 7}});
  // CV 1 = 1 fits box 2 only if the station counts from 0. With an unknown counting that is one of
  // two possible matches.
  std::shared_ptr<FakeDecoder> prog4 =
      std::make_shared<FakeDecoder>(std::map<int64_t, uint8_t>{{1, 1}, {33, 7}});
  std::unique_ptr<fakes::FakeZ21> z, z2, z3, z4;
};

TEST_F(ZubehoerCVHttp, RequestChecks) {
  struct fall {
    std::string pfad;
    std::string body;
    int status;
    std::string antwort;  // plain text, or the JSON code
  };
  const std::string lesen = "/api/zubehoer/decoder/cv/read";
  const std::string schreiben = "/api/zubehoer/decoder/cv/write";
  // Several rows pin the order of the checks. The unknown station "weg" with "mm" gets the
  // protocol's sentence, so the protocol is checked before the station. Address 2045 is out of
  // range and gives 400, while 2041 is in range but in the broadcast group and gives 409. The
  // cut-off body has 22 characters, hence column 23 in the message.
  const fall faelle[] = {
      {lesen, R"({"itf":"z","proto":"mm","adresse":9,"cv":51})", 400,
       "Zubehör-CVs gibt es nur bei DCC (Motorola-Decoder haben keine CVs).\n"},
      {lesen, R"({"itf":"weg","proto":"mm","adresse":9,"cv":51})", 400,
       "Zubehör-CVs gibt es nur bei DCC (Motorola-Decoder haben keine CVs).\n"},
      {lesen, R"({"itf":" ","adresse":9,"cv":51})", 400, "Zentrale fehlt.\n"},
      {lesen, R"({"itf":"z","adresse":2045,"cv":51})", 400, "Zubehöradresse muss 1..2044 sein.\n"},
      {lesen, R"({"itf":"z","adresse":0,"cv":51})", 400, "Zubehöradresse muss 1..2044 sein.\n"},
      {lesen, R"({"itf":"z","adresse":-3,"cv":51})", 400, "Zubehöradresse muss 1..2044 sein.\n"},
      {lesen, R"({"itf":"z","adresse":9,"cv":1025})", 400, "CV muss 1..1024 sein.\n"},
      {lesen, R"({"itf":"z","adresse":9,"cv":0})", 400, "CV muss 1..1024 sein.\n"},
      {lesen, R"({"itf":"weg","adresse":9,"cv":51})", 400,
       "Diese Zentrale ist nicht nutzbar (aus, offline oder unbekannt).\n"},
      {lesen, R"({"itf":"z","adresse":9)", 400,
       "JSON ungültig in Zeile 1, Spalte 23: der Inhalt endet zu früh, erwartet „}“\n"},
      {schreiben, R"({"itf":"z","adresse":20,"cv":29,"wert":256})", 400, "Wert muss 0..255 sein.\n"},
      {schreiben, R"({"itf":"z","adresse":20,"cv":29,"wert":-1})", 400, "Wert muss 0..255 sein.\n"},
      // The bounds of an address CV come before the value's range.
      {schreiben, R"({"itf":"z","adresse":9,"cv":1,"wert":300})", 400, "zubehoer_cv_bereich"},
      {schreiben, R"({"itf":"z","adresse":2041,"cv":29,"wert":1})", 409, "decoder_rundruf"},
      {lesen, R"({"itf":"z","adresse":2041,"cv":29})", 409, "decoder_rundruf"},
  };
  // The expected answer tells its own kind: plain-text errors end with a newline and are compared
  // whole, the others are JSON codes.
  for (const fall& f : faelle) {
    Antwort a = senden("POST", f.pfad, f.body);
    EXPECT_EQ(a.status, f.status) << f.body << " " << a.body;
    if (f.antwort.ends_with("\n"))
      EXPECT_EQ(a.body, f.antwort) << f.body;
    else
      EXPECT_EQ(text(a, "code"), f.antwort) << f.body;
  }
  Antwort bereich = schreib("z", 9, 1, 0);
  EXPECT_EQ(text(bereich, "message"),
            "CV 1 nimmt bei diesem Decodertyp nur 1–127 — 0 wäre keine gültige Adresse.");
  // CV 513 is held to the same bounds as CV 1, so the address cannot be set to 0 through the
  // second number either.
  EXPECT_EQ(text(schreib("z", 9, 513, 0), "message"),
            "CV 513 nimmt bei diesem Decodertyp nur 1–127 — 0 wäre keine gültige Adresse.");
  EXPECT_EQ(text(schreib("z", 2041, 29, 1), "message"),
            "Auf diesen Adressen liegt der DCC-Rundruf an alle Zubehördecoder (Decoder 511), oder "
            "die Zentrale sperrt sie zu seinem Schutz. Darum kein Zugriff, keine Typwahl und keine "
            "CV-Karte.");
  EXPECT_EQ(senden("GET", "/api/zubehoer/decoder/cv/read").status, 405);
  // This has to stand before the accepted requests below, because those do send frames. Up to here
  // not one request has reached the station or left a remembered value.
  EXPECT_EQ(zubehoerRahmen(*z), 0u);
  EXPECT_TRUE(werte().empty());

  // " DCC " passes; so do the highest address outside the broadcast group and CV 1024.
  Antwort dcc = senden("POST", lesen, R"({"itf":"z","proto":" DCC ","adresse":9,"cv":51})");
  EXPECT_EQ(dcc.status, 200) << dcc.body;
  // Address 2040 is the last one before the broadcast group 2041..2044. No fake decoder sits
  // there, so the check is switched off; a read-back would get no answer.
  Antwort cv1024 = schreib("z", 2040, 1024, 255, R"(,"pruefen":false)");
  EXPECT_EQ(cv1024.status, 200) << cv1024.body;
}

TEST_F(ZubehoerCVHttp, MainTrackRead) {
  Antwort a = lies("z", 9, 51);
  ASSERT_EQ(a.status, 200) << a.body;
  // The comparison stops at "zeit" because the time differs from run to run. The order of the keys
  // is part of what is checked.
  EXPECT_TRUE(a.body.starts_with(R"({"adresse":9,"bestaetigt":true,"cv":51,"hersteller":"",)"
                                 R"("ok":true,"stand":{"adresse":9,"art":"bestaetigt","cv":51,)"
                                 R"("itf":"z","proto":"dcc","wert":15,"zeit":")"))
      << a.body;
  EXPECT_EQ(zahl(a, "wert"), 15);
  EXPECT_EQ(imLog(*server, "Zubehör-CV 51 an Adresse 9 (Z21) gelesen: 15."), 1u);
  ASSERT_TRUE(wert("z", 9, 51));
  EXPECT_EQ(wert("z", 9, 51)->Art, "bestaetigt");
  EXPECT_EQ(zubehoerRahmen(*z), 1u);

  Antwort h = lies("z", 9, 520);
  ASSERT_EQ(h.status, 200) << h.body;
  EXPECT_TRUE(text(h, "hersteller").ends_with(" — oder ältere Dravo-Firmware")) << h.body;
  // The name is also added to the stand object in the answer, but only there: the remembered entry
  // checked below keeps its Hersteller empty.
  EXPECT_NE(h.body.find(R"("stand":{"adresse":9,"art":"bestaetigt","cv":520,"hersteller":")"),
            std::string::npos);
  ASSERT_TRUE(wert("z", 9, 520));
  EXPECT_EQ(wert("z", 9, 520)->Hersteller, "");
  // The flag has to be given back after a successful read too, or the next access would be refused
  // as busy.
  EXPECT_FALSE(belegt("z"));

  // RailCom reported off: refused before anything is sent. The station's state comes with its
  // locomotive stream or the first CV job (where the driver refuses by itself).
  Antwort aus = lies("z3", 1, 51);
  // The first try may be the one that brings in the station's state, so any other answer gets one
  // more go. The frame count below covers both tries.
  if (aus.status != 424) aus = lies("z3", 1, 51);
  EXPECT_EQ(aus.status, 424) << aus.body;
  EXPECT_EQ(text(aus, "code"), "railcom_aus");
  EXPECT_EQ(text(aus, "message"),
            "An Z21 Süd hört niemand RailCom — Zubehör-CVs lesen geht dort nicht. Schreiben (POM) "
            "geht trotzdem.");
  EXPECT_EQ(zubehoerRahmen(*z3), 0u);
  EXPECT_FALSE(belegt("z3"));

  // A station that has not reported its abilities yet is given a listener.
  const sirdal::driver::Device neu{.ID = "n", .ProductID = sirdal::driver::kProduktZ21,
                                   .Host = "127.0.0.9:21105"};
  // This device is in no project and has no fake behind it, so the rule is asked directly instead
  // of over HTTP.
  auto p = sirdal::driver::MatchAccessoryCVProgrammer(server->treiber().registry().get(), neu);
  ASSERT_NE(p, nullptr);
  // Unknown has to count as heard. Otherwise reads would be refused at a station just because it
  // has not reported yet.
  EXPECT_TRUE(server->zubehoer().zubehoerCVHoererDa(*p, neu));
}

TEST_F(ZubehoerCVHttp, ASilentDecoderKeepsTheStationBusyAndAnotherStationRunsThenTheLineIsFree) {
  // Only CV 60 stays silent; CV 51 of the same decoder still answers, which the later part of the
  // test relies on.
  dec9->stumm(60);
  // The read blocks until its timeout, so it runs on a second thread. Should an assertion leave
  // the test early, the future's destructor still waits for that thread before the fixture goes
  // away.
  auto lang = std::async(std::launch::async, [&] { return lies("z", 9, 60); });
  // Waiting for the flag makes sure that the long read has the station. Without it the second
  // request could get there first and the roles would be swapped.
  ASSERT_TRUE(bisWahr([&] { return belegt("z"); }));
  Antwort zweite = lies("z", 9, 51);
  EXPECT_EQ(zweite.status, 409);
  EXPECT_EQ(text(zweite, "code"), "zubehoer_cv_belegt");
  EXPECT_EQ(text(zweite, "message"),
            "An Z21 läuft schon ein Zubehör-CV-Zugriff — bitte abwarten.");
  Antwort anderswo = schreib("z2", 1, 33, 4);
  EXPECT_EQ(anderswo.status, 200) << anderswo.body;
  Antwort a = lang.get();
  EXPECT_EQ(a.status, 504) << a.body;
  EXPECT_EQ(text(a, "code"), "cv_zeitablauf");
  EXPECT_EQ(text(a, "message"),
            "Keine Antwort von Zubehöradresse 9 (CV 60) an Z21 — hängt der Decoder am Gleis, ist "
            "er richtig verdrahtet und RailCom an ihm eingeschaltet?");
  EXPECT_EQ(imLog(*server, "Zubehör-CV 60 an Adresse 9 (Z21): keine Antwort."), 1u);
  // The route repeated its read; the driver sent it once.
  EXPECT_EQ(zubehoerRahmen(*z), 1u);
  EXPECT_FALSE(belegt("z"));
  // A read without an answer leaves nothing behind, as there is no value to remember.
  EXPECT_FALSE(wert("z", 9, 60));

  // Nobody waits for that read any more: the station's CV line is free for the next one at
  // once, which is sent and answered.
  Antwort gleich = lies("z", 9, 51);
  EXPECT_EQ(gleich.status, 200) << gleich.body;
  EXPECT_EQ(zahl(gleich, "wert"), 15);
  // The second frame proves that this value came from the decoder and not from the silent read
  // before it.
  EXPECT_EQ(zubehoerRahmen(*z), 2u);
  Antwort nochmal = lies("z", 9, 60);
  EXPECT_EQ(nochmal.status, 504) << nochmal.body;
  EXPECT_EQ(text(nochmal, "code"), "cv_zeitablauf");
  EXPECT_EQ(zubehoerRahmen(*z), 3u);
}

TEST_F(ZubehoerCVHttp, MainTrackWritesAndWhatIsRemembered) {
  // The decoder reports 15 for CV 34 whatever is written, which produces the deviating read-back
  // in the second row.
  dec9->liestAls(34, 15);
  struct fall {
    std::string itf;
    int64_t adresse;
    int64_t cv;
    std::string mehr;
    std::string hinweisCode;
    std::optional<int64_t> gelesen;
    std::string art;
  };
  // Each row writes 20 and gets status 200, even the deviating one; the outcome is told by
  // hinweisCode alone. The last three rows are the ways to have no read-back: the caller declined
  // it, the decoder is located on the layout, or nobody hears RailCom at the station.
  const fall faelle[] = {
      {"z", 9, 33, "", "bestaetigt", 20, "bestaetigt"},
      {"z", 9, 34, "", "abweichend", 15, "abweichend"},
      {"z", 9, 35, R"(,"pruefen":false)", "ohne_pruefen", std::nullopt, "angenommen"},
      {"z", 17, 33, "", "anlage", std::nullopt, "angenommen"},
      {"z3", 1, 33, "", "kein_hoerer", std::nullopt, "angenommen"},
  };
  for (const fall& f : faelle) {
    Antwort a = schreib(f.itf, f.adresse, f.cv, 20, f.mehr);
    ASSERT_EQ(a.status, 200) << f.hinweisCode << " " << a.body;
    EXPECT_EQ(text(a, "hinweisCode"), f.hinweisCode) << a.body;
    // Without a read-back the field is present and null rather than left out, so this is looked up
    // in the raw body; zahl could not tell the two apart.
    if (f.gelesen)
      EXPECT_EQ(zahl(a, "gelesen"), *f.gelesen) << a.body;
    else
      EXPECT_NE(a.body.find(R"("gelesen":null)"), std::string::npos) << a.body;
    std::optional<zubehoerCVWertStand> w = wert(f.itf, f.adresse, f.cv);
    ASSERT_TRUE(w) << f.hinweisCode;
    EXPECT_EQ(w->Art, f.art) << f.hinweisCode;
    // What the decoder reported wins: for CV 34 the entry holds Wert 15 and keeps the sent 20 in
    // Gesendet. In the other rows Wert is the sent value and Gesendet stays empty.
    EXPECT_EQ(w->Wert, f.art == "abweichend" ? 15 : 20) << f.hinweisCode;
    EXPECT_EQ(w->Gesendet, f.art == "abweichend" ? std::optional<int64_t>(20) : std::nullopt);
    EXPECT_NE(a.body.find(R"("stand":{)"), std::string::npos) << a.body;
  }
  EXPECT_EQ(dec9->cv(33), 20);
  // This value arrived through z3, where nothing can be read back; the decoder object shows that
  // the write was carried out all the same.
  EXPECT_EQ(dec1->cv(33), 20);
  EXPECT_EQ(imLog(*server, "Zubehör-CV 33 an Adresse 9 (Z21): zurückgelesen 20 — BESTÄTIGT."), 1u);
  EXPECT_EQ(imLog(*server,
                  "Zubehör-CV 34 an Adresse 9 (Z21): zurückgelesen 15 statt 20 — NICHT übernommen."),
            1u);

  // CV 8 resets the decoder: nothing read back, everything of its four addresses forgotten.
  (void)server->zubehoer().zubehoerCVMerken({.Itf = "z", .Proto = "dcc", .Adresse = 11, .CV = 2,
                                             .Wert = 1, .Art = "bestaetigt"});
  // Taken just before the reset so that the check below can demand exactly one more frame: the
  // write without a read-back.
  const size_t rahmen = zubehoerRahmen(*z);
  Antwort reset = schreib("z", 9, 8, 8);
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(text(reset, "hinweisCode"), "reset");
  // The four are CVs 33, 34 and 35 of address 9 from the table and the entry put in for address
  // 11, which belongs to the same decoder as turnouts 9..12.
  EXPECT_EQ(zahl(reset, "vergessen"), 4) << reset.body;
  EXPECT_EQ(zubehoerRahmen(*z), rahmen + 1);
  for (const zubehoerCVWertStand& w : werte()) EXPECT_FALSE(w.Itf == "z" && w.Adresse <= 12);
  // Turnout 17 belongs to another decoder at the same station, so its value has to survive the
  // reset.
  EXPECT_TRUE(wert("z", 17, 33));

  // The remembered values reach the project file with the debounced save.
  server->projektLauf().FlushFollowerSaveNow();
  std::string pfad;
  {
    // The lock is held just to copy the path; the file is loaded after it is released.
    base::MutexLock lock(server->mu);
    pfad = server->projectPath;
  }
  base::Result<project::File> datei = project::Load(pfad);
  ASSERT_TRUE(datei) << datei.error().message();
  json::List<zubehoerCVWertStand> gespeichert;
  ASSERT_TRUE(datei->ReadSection(kCVWerteSektion, gespeichert));
  // Two values are left at this point, address 17 on z and address 1 on z3, and both have to be in
  // the file.
  EXPECT_EQ(gespeichert.size(), werte().size());
}

TEST_F(ZubehoerCVHttp, AClientThatGoesAwayGetsNoAnswerAndTheWriteIsRememberedAsAccepted) {
  // The write to CV 36 still gets through, but its read-back goes unanswered. That keeps the
  // request running long enough for the client to hang up.
  dec9->stumm(36);
  const std::string body = R"({"itf":"z","adresse":9,"cv":36,"wert":20})";
  // A bare connection is used because senden waits for the answer, while this client has to leave
  // before one comes.
  auto c = net::dial(http.adresse(), 5s);
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->write("POST /api/zubehoer/decoder/cv/write HTTP/1.1\r\nHost: pc\r\n"
                          "X-Dravo-Sirdal-Admin: token\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body));
  // The write went out and the read-back runs.
  ASSERT_TRUE(bisWahr([&] { return zubehoerRahmen(*z) >= 2; }));
  (*c)->close();
  // The flag going free shows that the abandoned request has ended and does not block the station.
  ASSERT_TRUE(bisWahr([&] { return !belegt("z"); }));
  // Polled rather than compared at once, because the flag and the log line need not appear at the
  // same moment.
  EXPECT_TRUE(bisWahr([&] {
    return imLog(*server, "Zubehör-CV 36 an Adresse 9 (Z21): Rücklesen abgebrochen (Anfrage "
                          "beendet) — Wert 20 unbestätigt.") == 1;
  }));
  // The station took the write but nothing confirmed it, so the value is kept as "angenommen" and
  // not as "bestaetigt".
  std::optional<zubehoerCVWertStand> w = wert("z", 9, 36);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->Art, "angenommen");
  EXPECT_EQ(w->Wert, 20);
}

TEST_F(ZubehoerCVHttp, AnAddressWriteNamesTheNewTurnouts) {
  // z2 counts by RCN-213, so the new decoder 5 serves turnouts (5 - 1) * 4 + 1 = 17 to 20. The
  // answer names them because the decoder no longer listens to address 1 afterwards.
  Antwort a = schreib("z2", 1, 1, 5);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(text(a, "hinweisCode"), "adresse");
  EXPECT_EQ(zahl(a, "neuDecoder"), 5);
  EXPECT_EQ(zahl(a, "neuVon"), 17);
  EXPECT_EQ(zahl(a, "neuBis"), 20);
  EXPECT_EQ(dec1->cv(1), 5);
  // CV 9 adds nothing.
  Antwort neun = schreib("z2", 1, 9, 1);
  ASSERT_EQ(neun.status, 200) << neun.body;
  EXPECT_EQ(neun.body.find("neuDecoder"), std::string::npos);
  // Under "null" the same value is turnouts 21..24.
  Antwort null = schreib("z", 9, 1, 5);
  ASSERT_EQ(null.status, 200) << null.body;
  EXPECT_EQ(zahl(null, "neuVon"), 21);
  EXPECT_EQ(zahl(null, "neuBis"), 24);
}

// --- Programming track ---

TEST_F(ZubehoerCVHttp, ProgrammingTrackChecksWhoLiesThere) {
  // Address 5 under RCN-213 is decoder 2: the decoder with CV 1 = 2 passes.
  Antwort a = lies("z2", 5, 33);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(zahl(a, "wert"), 7);
  // The place "proggleis" of box 2 chose this way; the request itself said nothing about it.
  EXPECT_EQ(text(a, "weg"), "proggleis");
  EXPECT_NE(a.body.find(R"("gemerkt":true)"), std::string::npos) << a.body;
  // The value may be remembered because CV 1 has shown that the decoder on the track is the one
  // assigned to turnouts 5..8.
  ASSERT_TRUE(wert("z2", 5, 33));

  // Reading CV 1 skips the identity.
  Antwort cv1 = lies("z2", 5, 1);
  ASSERT_EQ(cv1.status, 200) << cv1.body;
  // CV 1 is the identity itself, so reading it cannot depend on it. The value is shown, but since
  // nothing confirms whose it is, it is not remembered.
  EXPECT_EQ(text(cv1, "merkCode"), "adress_cv");
  EXPECT_FALSE(wert("z2", 5, 1));

  // Another decoder: refused, nothing read or written.
  prog->schreiben(1, 3);
  // The decoder's own record of accesses is measured here, so the check below can tell one
  // identity read from any further access.
  const size_t vorher = prog->protokoll().size();
  Antwort fremd = schreib("z2", 5, 33, 9);
  EXPECT_EQ(fremd.status, 424) << fremd.body;
  EXPECT_EQ(text(fremd, "code"), "fremder_decoder");
  EXPECT_EQ(text(fremd, "message"),
            "Auf dem Programmiergleis liegt Decoder 3 (Weichen 9–12), erwartet war Decoder 2 "
            "(Weichen 5–8). Nichts gelesen, nichts geschrieben.");
  // The answer carries the numbers next to the sentence: decoder 3 found with turnouts 9..12,
  // decoder 2 expected with 5..8.
  EXPECT_EQ(zahl(fremd, "gelesen"), 3);
  EXPECT_EQ(zahl(fremd, "erwartet"), 2);
  EXPECT_EQ(zahl(fremd, "gelesenVon"), 9);
  EXPECT_EQ(zahl(fremd, "gelesenBis"), 12);
  EXPECT_EQ(zahl(fremd, "erwartetVon"), 5);
  EXPECT_EQ(zahl(fremd, "erwartetBis"), 8);
  EXPECT_EQ(prog->protokoll().size(), vorher + 1);  // only CV 1 was read
  EXPECT_EQ(prog->cv(33), 7);
  // A refusal after the identity read has to release the station just like a success.
  EXPECT_FALSE(belegt("z2"));

  // Writing CV 1 checks the identity first (CV 1 = 3 here: decoder 3 is not decoder 2).
  EXPECT_EQ(schreib("z2", 5, 1, 2).status, 424);
  // Puts the expected decoder back, so that the same write that was refused above now goes through
  // and is read back.
  prog->schreiben(1, 2);
  Antwort ok = schreib("z2", 5, 33, 9);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(text(ok, "hinweisCode"), "bestaetigt");
  EXPECT_EQ(wert("z2", 5, 33)->Wert, 9);
}

TEST_F(ZubehoerCVHttp, ProgrammingTrackRemarksAndRefusals) {
  // No type: no check, shown and not remembered.
  Antwort ohne = lies("z2", 21, 33);
  // Turnout 21 is in box 6, while the decoder on the track is number 2. The read succeeds anyway
  // because without a type no identity is compared.
  ASSERT_EQ(ohne.status, 200) << ohne.body;
  EXPECT_EQ(text(ohne, "merkCode"), "ohne_typ");
  EXPECT_NE(ohne.body.find(R"("gemerkt":false)"), std::string::npos);
  EXPECT_FALSE(wert("z2", 21, 33));

  // The generic type with CV 9: CV 9 silent, CV 1 fits decoder 4 mod 64.
  prog->schreiben(1, 4);
  // CV 1 alone gives the address modulo 64, so 4 could also be decoder 68. With CV 9 silent this
  // stays open: the read is allowed with a remark, but its value is not remembered.
  prog->nack(9);
  Antwort cv9 = lies("z2", 13, 33);
  ASSERT_EQ(cv9.status, 200) << cv9.body;
  EXPECT_EQ(text(cv9, "merkCode"), "cv9_stumm");
  EXPECT_FALSE(wert("z2", 13, 33));

  // The requested CV not acknowledged on read.
  prog->schreiben(1, 2);
  // CV 1 fits box 2 again, so the identity check passes and the error comes from the requested CV
  // 40 itself.
  prog->nack(40);
  Antwort nack = lies("z2", 5, 40);
  EXPECT_EQ(nack.status, 504) << nack.body;
  EXPECT_EQ(text(nack, "code"), "cv_nack");
  EXPECT_NE(text(nack, "message").find("Last am Ausgang"), std::string::npos);

  // An ordinary write not acknowledged, with CV 1 silent: "unbestaetigt", no remark, the old
  // value forgotten.
  (void)server->zubehoer().zubehoerCVMerken({.Itf = "z2", .Proto = "dcc", .Adresse = 5, .CV = 41,
                                             .Wert = 1, .Art = "bestaetigt"});
  // The identity cannot be read now. Unlike a wrong identity, which is refused with 424, a silent
  // CV 1 does not stop the write.
  prog->nack(1);
  prog->schreibSperre(41);
  Antwort still = schreib("z2", 5, 41, 3);
  ASSERT_EQ(still.status, 200) << still.body;
  EXPECT_EQ(text(still, "hinweisCode"), "unbestaetigt");
  EXPECT_EQ(still.body.find("merkCode"), std::string::npos) << still.body;
  // Nobody knows whether CV 41 still holds the old 1 or the new 3, so the old entry is dropped
  // instead of being shown as confirmed.
  EXPECT_EQ(zahl(still, "vergessen"), 1);
  EXPECT_FALSE(wert("z2", 5, 41));
  EXPECT_FALSE(belegt("z2"));
}

TEST_F(ZubehoerCVHttp, ProgrammingTrackWithoutAKnownCountingAndWhileALocomotiveDrives) {
  // Both countings are candidates: decoder 1 ("null") passes, with the remark.
  Antwort a = lies("z4", 5, 33);
  ASSERT_EQ(a.status, 200) << a.body;
  // Box 2 is decoder 1 under "null" and decoder 2 under "rcn213". CV 1 = 1 matches the first,
  // which is enough to read but not to remember the value.
  EXPECT_EQ(text(a, "merkCode"), "zaehlung_noch_nicht");
  EXPECT_FALSE(wert("z4", 5, 33));
  // Decoder 3 matches neither candidate, 1 nor 2, so this time the access is refused.
  prog4->schreiben(1, 3);
  Antwort fremd = lies("z4", 5, 33);
  EXPECT_EQ(fremd.status, 424);
  EXPECT_EQ(text(fremd, "message"),
            "Auf dem Programmiergleis liegt Decoder 3, erwartet war Decoder 2. Nichts gelesen, "
            "nichts geschrieben.");
  // Turnout ranges depend on the counting, so while that is unknown neither the sentence nor the
  // fields give any.
  EXPECT_EQ(fremd.body.find("gelesenVon"), std::string::npos);

  // A locomotive driving at the station: the programming track is refused unless stopped.
  Antwort fahren = senden("POST", "/api/loco/speed",
                          R"({"interfaceId":"z2","address":3,"protocol":"dcc","speedSteps":128,)"
                          R"("speed":12,"direction":"forward"})");
  ASSERT_EQ(fahren.status, 200) << fahren.body;
  // The drive command is answered before the driving state is sure to be known, so the test waits
  // until the server itself sees the station as driving.
  ASSERT_TRUE(bisWahr([&] { return !server->decoder().cvProgFahrbetrieb("z2").empty(); }));
  Antwort nein = lies("z2", 5, 33);
  EXPECT_EQ(nein.status, 409);
  EXPECT_EQ(text(nein, "code"), "programmiergleis_fahrbetrieb");
  EXPECT_FALSE(belegt("z2"));
  // With anhalten=1 the same request stops the driving first and then uses the programming track
  // instead of refusing.
  Antwort ja = lies("z2", 5, 33, "?anhalten=1");
  EXPECT_EQ(ja.status, 200) << ja.body;
  // The station's report of the drive command can come after the stop; its report of the stop
  // follows.
  ASSERT_TRUE(bisWahr([&] { return server->decoder().cvProgFahrbetrieb("z2").empty(); }));

  // A loco job on the same programming track refuses the access (its CV reads would
  // interleave with the identity check).
  server->decoder().locoScan = [job = std::make_shared<laufenderJob>()] { return job; };
  Antwort scan = lies("z2", 5, 33);
  EXPECT_EQ(scan.status, 409);
  EXPECT_EQ(text(scan, "code"), "scan-laeuft");
  // The slot has to be emptied again, because the job reports itself active for as long as it is
  // there.
  server->decoder().locoScan = nullptr;
}

// --- The Ostrel: answers through the Prograv module on its Dravo bus ---

class ZubehoerCVOstrel : public EineZentraleHttp {
 protected:
  void SetUp() override {
    projekt = [](project::File& f) {
      json::List<zubehoerDecoderZuordnung> zu;
      zu.push_back({.Itf = "ost", .Proto = "dcc", .Adresse = 5, .Typ = "dravo-tessel", .Ort = "proggleis"});
      ASSERT_TRUE(f.PutSection(kZuordnungSektion, zu));
    };
    starten(ostrelItf(ost.port()));
    ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
    // Going online can be answered before the server has subscribed at the fake. Waiting here
    // keeps the tests from starting too early.
    ASSERT_TRUE(bisWahr([&] { return ost.abonnenten() >= 1; }));
    // Turnout 9 is wire 8, or 12 with the station's offset.
    ost.zubehoerCV(8, 51, 15);
    // Turnout 9 is wire 9 - 1 = 8, or 8 + 4 = 12 with the offset. Both hold the same value, so the
    // tests do not depend on which one is in use.
    ost.zubehoerCV(12, 51, 15);
  }
  Antwort lies(int64_t adresse, int64_t cv) {
    return senden("POST", "/api/zubehoer/decoder/cv/read",
                  base::sprintf(R"({"itf":"ost","adresse":%d,"cv":%d})", adresse, cv));
  }
  // Both modules are removed first, so exactly one is on the bus afterwards whichever way the
  // function was called before.
  void module(bool prograv) {
    ost.bus().entfernen(12);
    ost.bus().entfernen(5);
    if (prograv)
      ost.bus().modul({.adresse = 12, .typ = 10, .name = "Prog"});
    else
      ost.bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .kanalA = 1, .kanalB = 1});
    // Makes the server read the bus now. Without it the next request would still be judged by the
    // old module list.
    server->bus().pollBusOnce("ost", true);
  }
  fakes::FakeOstrel ost{{.host = "127.0.0.1"}};
};

TEST_F(ZubehoerCVOstrel, TheProgravWay) {
  // Modules known, none of them a running Prograv: nobody hears.
  module(false);
  Antwort a = lies(9, 51);
  EXPECT_EQ(a.status, 424) << a.body;
  EXPECT_EQ(text(a, "code"), "kein_hoerer");
  // The refusal comes from the known module list alone; no 0xC6 request has gone to the station.
  EXPECT_TRUE(ost.anfragen(0xC6).empty());

  // Only the module on the bus changes, so the success of the same read below is owed to it.
  module(true);
  a = lies(9, 51);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(zahl(a, "wert"), 15);

  // A loco scan in its slot refuses an access over the module bus.
  server->decoder().locoScan = [job = std::make_shared<laufenderJob>()] { return job; };
  a = lies(9, 51);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(text(a, "code"), "scan-laeuft");
  server->decoder().locoScan = nullptr;

  // Silence: "railcom_still"; while it runs the loco jobs are refused, naming the station.
  ost.cvStumm(true);
  auto lang = std::async(std::launch::async, [&] { return lies(9, 51); });
  // An answer before the access was seen running tells why it never ran.
  bool laeuft = false;
  ASSERT_TRUE(bisWahr([&] {
    {
      // The lock ends with this inner block, before the future is asked, so the access can go on
      // working while the test polls.
      base::MutexLock lock(server->mu);
      laeuft = server->zubehoer().zubehoerCVAktiv.contains("ost");
    }
    return laeuft || lang.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  // Fails with the early answer in the message; otherwise the checks below would only report an
  // empty code.
  if (!laeuft) {
    const Antwort frueh = lang.get();
    FAIL() << "beantwortet, ohne dass der Zugriff lief: " << frueh.status << " " << frueh.body;
  }
  {
    base::MutexLock lock(server->mu);
    // The enclosing block holds the mutex that mfxBelegtLocked needs, but the compiler's
    // thread-safety analysis does not carry this into a lambda. The attribute switches the
    // analysis off for this one call.
    const mfxBelegung b = [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      return server->decoder().mfxBelegtLocked();
    }();
    EXPECT_EQ(b.code, "zubehoer-cv-laeuft");
    EXPECT_EQ(b.message, "An Ostrel läuft gerade ein Zubehör-CV-Zugriff — bitte abwarten");
  }
  // The lock above has to be released before this wait: the access needs the same mutex to clear
  // its busy entry and would never finish.
  a = lang.get();
  EXPECT_EQ(a.status, 504) << a.body;
  EXPECT_EQ(text(a, "code"), "railcom_still");
  base::MutexLock lock(server->mu);
  EXPECT_TRUE(server->zubehoer().zubehoerCVAktiv.empty());
}

TEST_F(ZubehoerCVOstrel, ADecoderOnTheProgrammingTrackOfAStationWithoutOne) {
  // Turnout 17 is in box 5, assigned to the programming track. The server refuses with a reason
  // and does not quietly switch to the main track.
  Antwort a = lies(17, 51);
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_EQ(text(a, "code"), "zubehoer_cv_fehlt");
  EXPECT_EQ(text(a, "message"),
            "Ostrel hat kein Programmiergleis — Zubehör-CVs gehen dort nur am Hauptgleis (POM).");
}

// --- Stations that reach accessory decoders only on their programming track ---

// XpressNet "lz", counting by RCN-213 unless told otherwise.
class ZubehoerCVProgGleis : public EineZentraleHttp {
 protected:
  void SetUp() override {
    projekt = [](project::File& f) {
      json::List<zubehoerDecoderZuordnung> zu;
      // No place is given for box 2, so the choice of the programming track in the test comes from
      // the station and not from the assignment.
      zu.push_back({.Itf = "lz", .Proto = "dcc", .Adresse = 2, .Typ = "dravo-tessel"});
      ASSERT_TRUE(f.PutSection(kZuordnungSektion, zu));
    };
    project::Interface lz = project::testing::itf("lz", "XpressNet");
    lz.DeviceID = sirdal::driver::kProduktLenz;
    // The fake is a member and already running when SetUp begins, so its address with the chosen
    // port is known here.
    lz.Host = xn.adresse();
    lz.Capabilities = {"drive", "switch"};
    lz.Enabled = true;
    starten(lz);
    ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  }
  Antwort lies(std::string_view itf, int64_t adresse, int64_t cv) {
    return senden("POST", "/api/zubehoer/decoder/cv/read",
                  base::sprintf(R"({"itf":"%s","adresse":%d,"cv":%d})", itf, adresse, cv));
  }
  fakes::FakeXpressNet xn{net::realNetwork(), "127.0.0.1:0"};
};

TEST_F(ZubehoerCVProgGleis, AStationWithoutMainTrackAccessTakesTheProgrammingTrack) {
  // CV 1 = 2 is the identity that turnout 5 needs under RCN-213; with another number the read
  // below would be refused.
  xn.decoderCV(1, 2);
  xn.decoderCV(33, 7);
  Antwort a = lies("lz", 5, 33);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(text(a, "weg"), "proggleis");
  EXPECT_EQ(zahl(a, "wert"), 7);
  // The same identity check runs here as at the Z21, so the value counts as confirmed and is
  // remembered.
  EXPECT_NE(a.body.find(R"("gemerkt":true)"), std::string::npos) << a.body;
  Antwort w = senden("POST", "/api/zubehoer/decoder/cv/write",
                     R"({"itf":"lz","adresse":5,"cv":33,"wert":9})");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(text(w, "hinweisCode"), "bestaetigt");
  // Looks into the fake decoder itself, so the confirmation does not rest on the server's word
  // alone.
  EXPECT_EQ(xn.decoderWert(33), 9);
}

}  // namespace
}  // namespace talvor::server
