// The mfx catalogue routes over real HTTP on 127.0.0.1: the direct read and the stored catalogue
// against the fake Central Station, the read job with its progress stream against the fake
// Ostrel with its Prograv, and the drop points of the in-memory stores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <mutex>

#include "base/json_codec.h"
#include "base/mutex.h"
#include "base/net/network.h"
#include "fakes/fake_cs3.h"
#include "fakes/fake_ostrel.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "server/decoder/decoder.h"
#include "server/http_anfrage.h"
#include "server/lok/eine_zentrale.h"
#include "server/mfxkonfig/mfx_fixture.h"
#include "server/mfxkonfig/mfxkonfig.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

// --- Central Station: direct read and stored catalogue ---

class MfxKonfigCs3 : public MfxLog {
 protected:
  // Builds the surroundings in dependency order: both fakes must be up first because their
  // addresses go into the interface records, and the project hook is set before starten brings up
  // the server. The hardware stays offline, so a test that needs it has to send
  // /api/hardware/online itself.
  void SetUp() override {
    // The driver reaches a Central Station at its fixed port: an address of its own on loopback,
    // one that no test running beside this one holds.
    for (int i = 0; i < 200 && !cs3; ++i) {
      // n runs from 20 to 219. A process id of 1234 gives 34 + 20 = 54 on the first try, and the
      // 200 tries walk through all 200 addresses once. Processes with different ids usually begin
      // at different places, and an address already taken just moves the search on.
      const int n = (static_cast<int>(::getpid()) + i) % 200 + 20;
      auto c = fakes::FakeCs3::starte(net::realNetwork(), "127.0.159." + std::to_string(n) + ":15731");
      if (c) cs3 = std::move(*c);
    }
    // Reached with cs3 still null when all 200 addresses failed. The assertion leaves SetUp here,
    // before cs3 is dereferenced below.
    ASSERT_TRUE(cs3) << "keine freie Adresse für die Zentrale";
    auto z = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0", {});
    ASSERT_TRUE(z) << z.error().message();
    z21 = std::move(*z);
    // The cs3 member list is filled before the server starts, so the station is already there when
    // the driver first asks.
    cs3->mitglieder({{0x63735A01, 4, 2, fakes::FakeCs3::kTypStation}});
    logMitschreiben();
    // The host is copied into the closure, so the hook does not depend on z21 when it is called
    // later. The locos cover the case splits: four spellings of the decoder UID (bare hex, 0x, 0X,
    // nine digits), the protocol names mfx, M3 and dcc, one loco on an interface id that does not
    // exist, and one on the Z21.
    projekt = [zHost = z21->host()](project::File& f) {
      project::Interface z = project::testing::itf("z21", "Z21");
      z.DeviceID = drv::kProduktZ21;
      z.Host = zHost;
      z.Transport = "udp";
      z.Capabilities = {"drive"};
      z.Enabled = true;
      f.Interfaces.push_back(z);
      f.Locos.push_back(lok("br", "mfx", "c", 5, "12ab"));
      f.Locos.push_back(lok("prefix", "mfx", "c", 6, "0x12ab"));
      f.Locos.push_back(lok("gross", "mfx", "c", 7, "0X12ab"));
      f.Locos.push_back(lok("neun", "mfx", "c", 8, "112345678"));
      f.Locos.push_back(lok("m3", "M3", "c"));
      f.Locos.push_back(lok("dcc", "dcc", "c"));
      f.Locos.push_back(lok("fremd", "mfx", "nix"));
      f.Locos.push_back(lok("zlok", "mfx", "z21"));
    };
    project::Interface c3 = project::testing::itf("c", "CS3");
    c3.DeviceID = drv::kProduktCS3;
    c3.Host = cs3->host().substr(0, cs3->host().rfind(':'));
    c3.Transport = "tcp";
    c3.Capabilities = {"drive"};
    c3.StandardFor = {"drive"};
    c3.Enabled = true;
    starten(c3);
  }
  // A decoder with root, table and the setup block (id 5) at CV 8.
  void decoder(int64_t sid, int64_t blockCV = 2) {
    // Byte p of a CV goes to cell position 4 * p, so {19, 12, 30} lands at positions 0, 4 and 8.
    const auto cv = [&](int c, std::vector<int> b) {
      for (size_t p = 0; p < b.size(); ++p) cs3->zelle(sid, c, int(4 * p), b[p]);
    };
    cv(0, {1, 1, 1, 0, 1, 2});
    // The second byte is the block pointer in units of four CVs. The default 2 puts the block
    // header at CV 8 and its two following CVs at 9 and 10; 75 would put it at CV 300.
    cv(1, {23, int(blockCV)});
    cv(int(4 * blockCV), {1, 5, 1, 0, 1, 2});
    cv(int(4 * blockCV) + 1, {19, 12, 30});
    cv(int(4 * blockCV) + 2, {16, 3});
  }
  // The id is pasted into the JSON unescaped, so it must not contain quotes or backslashes. With
  // nurGespeichert the answer comes from the project alone; without it the registers are read from
  // the station.
  Antwort lesen(std::string id, bool nurGespeichert) {
    return senden("POST", "/api/loco/mfx/config/read",
                  R"({"locoId":")" + id + R"(","storedOnly":)" +
                      (nurGespeichert ? "true" : "false") + "}");
  }
  std::unique_ptr<fakes::FakeCs3> cs3;
  std::unique_ptr<fakes::FakeZ21> z21;
};

// Runs without ever going online. The sid 5 in the answer is therefore the loco's address from the
// project, and stored is false because no catalogue has been read yet.
TEST_F(MfxKonfigCs3, StoredOnlyNeedsNoHardware) {
  Antwort a = lesen("br", true);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body,
            R"({"ok":true,"sid":5,"stored":false,"canWrite":true,"canWriteLogical":false,)"
            R"("canHauptgleis":false,"source":"cs3"})"
            "\n");
  // M3 counts as an mfx protocol, while dcc is refused with 400 and an unknown id with 404.
  EXPECT_EQ(lesen("m3", true).status, 200);
  Antwort d = lesen("dcc", true);
  EXPECT_EQ(d.status, 400);
  EXPECT_EQ(d.body, "mfx-Konfiguration gibt es nur für mfx-Loks\n");
  EXPECT_EQ(lesen("gibtsnicht", true).status, 404);
  // An interface id that leads nowhere is no error for a stored read: the answer has an empty
  // source and both write flags false.
  json::Value f = lesen("fremd", true).json();
  EXPECT_FALSE(f.find("canWrite")->asBool());
  EXPECT_FALSE(f.find("canWriteLogical")->asBool());
  EXPECT_EQ(f.find("source")->asString(), "");
  // The source is "cs3" even for a loco on the Z21, so a client has to go by canWrite, not by
  // source, to tell whether writing is possible.
  json::Value z = lesen("zlok", true).json();
  EXPECT_EQ(z.find("source")->asString(), "cs3");
  EXPECT_FALSE(z.find("canWrite")->asBool());

  // A body over the route's limit is undecodable and starts nothing.
  Antwort gross = senden("POST", "/api/loco/mfx/config/read",
                         R"({"locoId":"br","pad":")" + std::string(70000, 'x') + R"("})");
  EXPECT_EQ(gross.status, 400);
  EXPECT_EQ(senden("GET", "/api/loco/mfx/config/read").status, 405);
}

// Goes through the states in order: offline gives 503, online gives refusals that depend on the
// station, then the live read stores a catalogue, and a stored read at the end returns that same
// one.
TEST_F(MfxKonfigCs3, LiveReadStoresTheCatalogueWithTheUIDStamp) {
  EXPECT_EQ(lesen("br", false).status, 503);
  Antwort on = senden("POST", "/api/hardware/online", "{}");
  ASSERT_EQ(on.status, 200);
  // Both interfaces, CS3 and Z21, must be online. Otherwise the refusals below could come from a
  // missing connection instead of from what the station is able to do.
  ASSERT_NE(on.body.find(R"("online":2)"), std::string::npos) << alle();
  Antwort cw = senden("POST", "/api/loco/mfx/write/start",
                      R"({"locoId":"br","fields":[{"kind":"name","name":"X"}]})");
  EXPECT_EQ(cw.status, 400);
  EXPECT_EQ(cw.body, "Diese Zentrale kann mfx nicht schreiben (nur der Ostrel mit Prograv ≥ 0.14).\n");
  Antwort zr = lesen("zlok", false);
  EXPECT_EQ(zr.status, 400);
  EXPECT_EQ(zr.body, "Diese Zentrale kann keine mfx-Register lesen (heute nur die Märklin CS3).\n");

  // The SIDs are the addresses of br, prefix, gross and neun. All four get the same decoder
  // contents, so the later differences come from the UID spelling alone.
  for (int64_t sid : {5, 6, 7, 8}) decoder(sid);
  Antwort a = lesen("br", false);
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value v = a.json();
  EXPECT_FALSE(v.find("stored")->asBool());
  EXPECT_FALSE(v.find("readAt")->asString().empty());
  EXPECT_EQ(v.find("labelSource")->asString(), "decoder");
  // The cell count is taken from the answer and then compared with the stored catalogue and the
  // log line. The test thus holds the three together without fixing the exact number.
  const size_t n = v.find("cells")->asArray().size();
  EXPECT_GT(n, 10u);
  std::optional<project::MfxConfigSnapshot> k = katalog("br");
  ASSERT_TRUE(k);
  // The project holds "12ab"; the stamp is brought to one form, 0x and eight upper-case digits.
  EXPECT_EQ(k->DecoderUID, "0x000012AB");
  EXPECT_EQ(k->Cells.size(), n);
  // 12 and 30 are the second and third bytes that decoder() put into the CV after the block
  // header. A read catalogue also feeds the loco's setup options.
  EXPECT_EQ(option("br", "mfxAcc").asNumber(), 12);
  EXPECT_EQ(option("br", "mfxDec").asNumber(), 30);
  EXPECT_EQ(imLog("mfx-Konfig gelesen: Lok br (SID 5) → " + std::to_string(n) +
                  " CV-Zellen (gespeichert), Beschriftung aus der Decoder-Selbstbeschreibung."),
            1u);
  EXPECT_EQ(imLog("Einricht-Werte aus dem gelesenen Katalog uebernommen: map[mfxAcc:12 mfxDec:30]"),
            1u);

  // A UID that cannot be used does not stop the read. "0x12ab" gives the same stamp as the bare
  // form, but the 0X prefix and 112345678, which has nine hex digits and does not fit 32 bits,
  // leave the stamp empty.
  for (const char* id : {"prefix", "gross", "neun"}) ASSERT_EQ(lesen(id, false).status, 200) << id;
  EXPECT_EQ(katalog("prefix")->DecoderUID, "0x000012AB");
  EXPECT_EQ(katalog("gross")->DecoderUID, "");
  EXPECT_EQ(katalog("neun")->DecoderUID, "");

  // The same readAt as in the live answer shows that this comes from the store and not from a
  // second read.
  json::Value s = lesen("br", true).json();
  EXPECT_TRUE(s.find("stored")->asBool());
  EXPECT_EQ(s.find("readAt")->asString(), v.find("readAt")->asString());
  for (const char* key : {"cells", "blocks", "named", "labelSource"}) EXPECT_TRUE(s.find(key)) << key;
  EXPECT_EQ(s.find("blocks")->asArray()[0].find("title")->asString(), "Decoder-Register");
}

// The block pointer 75 itself fits in a byte, but 4 * 75 = 300 is beyond the highest CV the driver
// reads. The whole read then fails with 502, and no partial catalogue is kept.
TEST_F(MfxKonfigCs3, ABlockAboveCV255EndsTheReadWithTheDriversError) {
  ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  decoder(5, 75);  // header at CV 300
  Antwort a = lesen("br", false);
  EXPECT_EQ(a.status, 502);
  EXPECT_TRUE(a.body.starts_with("mfx-Register nicht lesbar: ")) << a.body;
  EXPECT_NE(a.body.find("300"), std::string::npos) << a.body;
  EXPECT_FALSE(katalog("br"));
}

TEST_F(MfxKonfigCs3, EmptyRootFallsBackToTheFixedList) {
  ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  // Nothing is written to CV 0, so there is no root to follow. The one filled cell gives the fixed
  // list something to find; the job test further down sets none and ends with an error instead.
  cs3->zelle(5, 78, 4, 9);
  Antwort a = lesen("br", false);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json().find("labelSource")->asString(), "tabelle");
  EXPECT_EQ(imLog("mfx-Konfig-Read: Decoder (SID 5) liefert keine Selbstbeschreibung — lese die "
                  "feste CV-Liste. Werte koennen falsch beschriftet sein."),
            1u);
}

// --- Ostrel with Prograv: the read job ---

std::map<uint16_t, uint8_t> selbstbeschrieben() {
  // Holds the same bytes as decoder() in the CS3 fixture with its default block CV, but keyed the
  // way the Prograv fake wants them: CV * 64 + byte index. Byte 2 of CV 9 has the key 9 * 64 + 2 =
  // 578 and the value 30. The index must stay below 64 or it would run into the next CV.
  std::map<uint16_t, uint8_t> z;
  const auto cv = [&](int c, std::vector<int> b) {
    for (size_t p = 0; p < b.size(); ++p) z[uint16_t(c * 64 + p)] = uint8_t(b[p]);
  };
  cv(0, {1, 1, 1, 0, 1, 2});
  cv(1, {23, 2});
  cv(8, {1, 5, 1, 0, 1, 2});
  cv(9, {19, 12, 30});
  cv(10, {16, 3});
  return z;
}

class MfxKonfigOstrel : public MfxLog {
 protected:
  // The fake's module and decoder are set up before the server goes online, so the first bus state
  // can already name the Prograv. Without mitPrograv the decoder is still entered, but no module
  // is there through which to reach it. Firmware 0.14 is the lowest that the CS3 refusal text
  // accepts for writing.
  void starte(bool mitPrograv) {
    if (mitPrograv)
      fake.bus().modul({.adresse = 62, .typ = 10, .name = "Prograv", .fwMajor = 0, .fwMinor = 14});
    fake.prograv().decoder({.uid = 0x0A1B2C3D, .sid = 5, .name = "BR86", .zellen = selbstbeschrieben()});
    logMitschreiben();
    projekt = [](project::File& f) {
      // UID and SID match the fake's decoder. The second loco has no UID and serves the refusal
      // that needs one.
      f.Locos.push_back(lok("br86", "mfx", "ost", 5, "0x0A1B2C3D"));
      f.Locos.push_back(lok("ohne", "mfx", "ost", 6, ""));
    };
    starten(ostrelItf(fake.port()));
    ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  }
  // A single attempt without waiting. Use it where a refusal is expected or a job is already
  // running; startWennBereit would go on polling through a 424.
  Antwort start(std::string id) {
    return senden("POST", "/api/loco/mfx/config/start", R"({"locoId":")" + id + R"("})");
  }
  // Starts once the bus state names the Prograv.
  Antwort startWennBereit(std::string id) {
    // Each poll is a real start request, and the first answer other than 424 ends the polling, so
    // no second job is started by accident. That answer may also be a 400 or 409, and after a
    // timeout the last 424 remains, so callers must check for 200.
    Antwort a;
    bisWahr([&] {
      a = start(id);
      return a.status != 424;
    });
    return a;
  }
  // The answer holds the whole event stream, so with a job running this call returns only when the
  // stream ends. The tests use it to wait for the job.
  Antwort fortschritt() { return senden("GET", "/api/loco/mfx/config/progress"); }
  // Constructed together with the fixture, so its port is known when starte() enters it into the
  // interface.
  fakes::FakeOstrel fake{{.host = "127.0.0.1"}};
};

TEST_F(MfxKonfigOstrel, WithoutProgravTheStartIsRefused) {
  starte(false);
  Antwort p = fortschritt();
  EXPECT_EQ(p.status, 404);
  EXPECT_EQ(p.body, "kein mfx-Konfigurations-Read aktiv\n");
  // The missing UID is reported with 400 although the Prograv is missing too: the loco is checked
  // before the bus.
  Antwort o = start("ohne");
  EXPECT_EQ(o.status, 400);
  EXPECT_TRUE(o.body.starts_with("Decoder-UID unbekannt — im Busvertrag v1 zwingend. ")) << o.body;
  Antwort a = start("br86");
  EXPECT_EQ(a.status, 424);
  EXPECT_EQ(a.body, "An Ostrel ist kein Dravo-Prograv betriebsbereit — Auslesen nicht möglich.\n");
  Antwort w = senden("POST", "/api/loco/mfx/write/start",
                     R"({"locoId":"br86","fields":[{"kind":"name","name":"X"}]})");
  EXPECT_EQ(w.status, 424);
  EXPECT_EQ(w.body, "An Ostrel ist kein Dravo-Prograv betriebsbereit — Schreiben nicht möglich.\n");
  // Refused starts must leave no job behind, so progress still answers 404 as at the beginning.
  EXPECT_EQ(fortschritt().status, 404);
}

TEST_F(MfxKonfigOstrel, JobStreamsItsProgressAndStoresTheCatalogue) {
  starte(true);
  // Status answers held back so that the job is still running for the second start.
  fake.prograv().skript(0x31, {.mal = 0, .verzoegerung = 150ms});
  Antwort a = startWennBereit("br86");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string jobId = a.json().find("jobId")->asString();
  EXPECT_TRUE(jobId.starts_with("mfxcfg-"));

  // The refusal carries the running job's id, so that a second client can tell which job it has to
  // wait for.
  Antwort zweit = start("br86");
  EXPECT_EQ(zweit.status, 409);
  EXPECT_EQ(zweit.body, R"({"ok":false,"code":"lesejob-laeuft","message":"Es läuft gerade ein )"
                        R"(mfx-Konfig-Read — bitte abwarten","locoId":"br86","jobId":")" +
                            jobId + "\"}\n");

  // One call collects the stream from the root phase to the final record and thereby waits for the
  // job; the checks on the stored catalogue below depend on that.
  Antwort strom = fortschritt();
  ASSERT_EQ(strom.status, 200);
  EXPECT_NE(strom.body.find("event: progress"), std::string::npos);
  EXPECT_NE(strom.body.find(R"("phase":"root","status":"Lese Wurzelblock …")"), std::string::npos)
      << strom.body;
  EXPECT_NE(strom.body.find(R"("state":"complete","phase":"ready",)"
                            R"("status":"Konfiguration vollständig gelesen und gespeichert.")"),
            std::string::npos)
      << strom.body;
  EXPECT_NE(strom.body.find(R"("done":true,"cells":)"), std::string::npos) << strom.body;

  // After the end: the final record once.
  Antwort danach = fortschritt();
  // Counts the frames by searching on from one character past the last hit. A late client gets one
  // frame, the final one, not a replay of the run.
  size_t frames = 0;
  for (size_t p = danach.body.find("event: progress"); p != std::string::npos;
       p = danach.body.find("event: progress", p + 1))
    ++frames;
  EXPECT_EQ(frames, 1u);
  EXPECT_NE(danach.body.find(R"("done":true)"), std::string::npos);

  json::Value s = senden("POST", "/api/loco/mfx/config/read", R"({"locoId":"br86","storedOnly":true})").json();
  EXPECT_TRUE(s.find("stored")->asBool());
  EXPECT_EQ(s.find("source")->asString(), "ostrel-prograv");
  EXPECT_TRUE(s.find("canWriteLogical")->asBool());
  // Looks for the label and its value in the same row: the 12 from CV 9 must appear as
  // Anfahrverzögerung under Fahrwerte. The |= keeps a hit when later rows do not match.
  bool gefunden = false;
  for (const json::Value& b : s.find("named")->asArray())
    if (b.find("title")->asString() == "Fahrwerte")
      for (const json::Value& r : b.find("rows")->asArray())
        gefunden |= r.find("label")->asString() == "Anfahrverzögerung" && r.find("value")->asNumber() == 12;
  EXPECT_TRUE(gefunden) << json::marshal(s).value_or("");
  EXPECT_EQ(option("br86", "mfxDec").asNumber(), 30);
  // The text stops before the cell count, as imLog also finds part of a line.
  EXPECT_EQ(imLog("mfx-Konfig-Read fertig: Lok br86 (SID 5) → "), 1u);
}

// The fake decoder as it comes, describing itself as mfx decoders do: the stored
// catalogue is labelled by the decoder — its name, its blocks by name, its driving values.
TEST_F(MfxKonfigOstrel, TheDefaultDecoderDescribesItselfAndTheNamedViewIsFilled) {
  starte(true);
  // Set again with the same UID and SID but without cells, so the fake's own default contents
  // stand in place of selbstbeschrieben(). This has to happen before the job starts.
  fake.prograv().decoder({.uid = 0x0A1B2C3D, .sid = 5, .name = "BR86"});
  Antwort a = startWennBereit("br86");
  ASSERT_EQ(a.status, 200) << a.body;
  Antwort strom = fortschritt();
  ASSERT_NE(strom.body.find(R"("state":"complete")"), std::string::npos) << strom.body;
  json::Value s =
      senden("POST", "/api/loco/mfx/config/read", R"({"locoId":"br86","storedOnly":true})").json();
  EXPECT_EQ(s.find("labelSource")->asString(), "decoder") << json::marshal(s).value_or("");
  std::map<std::string, std::map<std::string, std::string>> bloecke;
  // Rows are counted apart from bloecke, because that map would fold rows with equal labels into
  // one and so hide a duplicate or a shortfall among the 16 functions.
  std::map<std::string, size_t> zeilen;
  for (const json::Value& b : s.find("named")->asArray())
    for (const json::Value& r : b.find("rows")->asArray()) {
      ++zeilen[b.find("title")->asString()];
      // find gives null for a missing key. A row's display text is preferred, then its value as a
      // whole number; a row with neither is entered as an empty string.
      const json::Value* d = r.find("display");
      const json::Value* v = r.find("value");
      bloecke[b.find("title")->asString()][r.find("label")->asString()] =
          d ? d->asString() : v ? std::to_string(static_cast<int64_t>(v->asNumber())) : "";
    }
  EXPECT_EQ(bloecke["Stammdaten"]["Decodername"], "BR86");
  EXPECT_EQ(bloecke["Stammdaten"]["NMRA Hersteller-ID"], "131");
  EXPECT_EQ(bloecke["Fahrwerte"]["Anfahrverzögerung"], "10");
  EXPECT_EQ(bloecke["Fahrwerte"]["Bremsverzögerung"], "8");
  EXPECT_EQ(bloecke["Fahrwerte"]["Mindestgeschwindigkeit"], "2");
  EXPECT_EQ(bloecke["Fahrwerte"]["Höchstgeschwindigkeit"], "200");
  EXPECT_EQ(bloecke["Sound"]["Lautstärke"], "128");
  EXPECT_EQ(zeilen["Funktionen"], 16u) << json::marshal(s).value_or("");
  // The register view names the name's CV so, too.
  bool name = false;
  // Here the result is assigned, not or-ed: if several rows had CV 3, the last would decide.
  for (const json::Value& r : s.find("blocks")->asArray()[0].find("rows")->asArray())
    if (r.find("cv")->asNumber() == 3)
      name = r.find("label")->asString() == "Decodername";
  EXPECT_TRUE(name) << json::marshal(*s.find("blocks")).value_or("");
  // The same numbers as in the named view must arrive in the loco's options, now including top
  // speed and volume, which the small hand-made decoder does not have.
  EXPECT_EQ(option("br86", "mfxAcc").asNumber(), 10);
  EXPECT_EQ(option("br86", "mfxVmax").asNumber(), 200);
  EXPECT_EQ(option("br86", "mfxVolume").asNumber(), 128);
}

TEST_F(MfxKonfigOstrel, ALocomotiveChangedDuringTheReadDiscardsTheResult) {
  starte(true);
  struct Fall {
    std::function<void(project::File&)> aendern;
    std::string fehler;
  };
  // The order matters. Both cases change entry 0, which is br86, and nothing is restored between
  // them: the first leaves address 9 behind, and the second deletes the loco, after which no
  // further case could start a job for it.
  const std::vector<Fall> faelle{
      {[](project::File& f) { f.Locos[0].Address = 9; },
       "Lok wurde während des Lesens umkonfiguriert — Ergebnis verworfen"},
      {[](project::File& f) { f.Locos.erase(f.Locos.begin()); },
       "Lok wurde während des Lesens gelöscht — Ergebnis verworfen"}};
  for (const Fall& fall : faelle) {
    // The delay is set again for each case. It keeps the job open long enough for the project
    // change to fall between its start and its end.
    fake.prograv().skript(0x31, {.mal = 0, .verzoegerung = 150ms});
    Antwort a = startWennBereit("br86");
    ASSERT_EQ(a.status, 200) << a.body;
    {
      // The project is shared with the server's threads, so it is changed under server->mu. The
      // braces release the lock before the stream is awaited; held longer, it would block whatever
      // in the server needs the same mutex.
      base::MutexLock l(server->mu);
      fall.aendern(server->project);
    }
    Antwort strom = fortschritt();
    EXPECT_NE(strom.body.find(R"("state":"failed")"), std::string::npos) << strom.body;
    // The closing quote belongs to the search text, so the message must match to its end and not
    // just begin alike.
    EXPECT_NE(strom.body.find(R"("err":")" + fall.fehler + "\""), std::string::npos) << strom.body;
    EXPECT_FALSE(katalog("br86")) << fall.fehler;
  }
}

// Covers what empties the in-memory stores: going offline, going online again and a new project.
// fuellen() fills both stores anew before each hardware step, otherwise the second check would
// pass on stores that were already empty.
TEST_F(MfxKonfigOstrel, HardwareRoadsAndProjectSwitchEmptyTheStores) {
  starte(true);
  MfxKonfig& m = server->mfxKonfig();
  drv::MfxLogicalField f;
  f.Kind = 2;
  f.ValidMask = 1;
  f.Acc = 4;
  const auto fuellen = [&] {
    m.putMfxWriteSession({"br86", "ost", "0x0A1B2C3D", 5, 62}, 7, 0);
    EXPECT_EQ(m.mfxBestaetigtMerken("br86", "ost", 62, 5, "0x0A1B2C3D", f), 1);
    // The pair tells whether a write session is held and how many entries with confirmed values
    // there are.
    EXPECT_EQ(m.speicherStandFuerTest(), (std::pair<bool, size_t>{true, 1}));
  };
  fuellen();
  ASSERT_EQ(senden("POST", "/api/hardware/offline", "{}").status, 200);
  EXPECT_EQ(m.speicherStandFuerTest(), (std::pair<bool, size_t>{false, 0}));
  fuellen();
  ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  EXPECT_EQ(m.speicherStandFuerTest(), (std::pair<bool, size_t>{false, 0}));

  // Another SID starts a new entry; the old values are gone.
  fuellen();
  EXPECT_EQ(m.mfxBestaetigtMerken("br86", "ost", 62, 6, "0x0A1B2C3D", f), 1);
  // Asking with the former SID 5 finds nothing, although loco, interface, module address and UID
  // are unchanged. Values confirmed for one SID are not carried over to another.
  EXPECT_FALSE(m.mfxBestaetigteWerte("br86", "ost", 62, 5, "0x0A1B2C3D"));
  EXPECT_EQ(m.mfxBestaetigteWerte("br86", "ost", 62, 6, "0x0A1B2C3D"),
            (std::map<std::string, int64_t>{{"mfxAcc", 4}}));
  {
    base::MutexLock l(server->mu);
    // The first key differs in the last UID digit (3E, not 3D) and gets nothing. After that even
    // the matching key comes away empty, so a failed take cannot be repeated with a corrected key.
    // Both calls are made with server->mu held, and the block ends before the next HTTP request.
    EXPECT_FALSE(m.takeMfxWriteSessionLocked({"br86", "ost", "0x0A1B2C3E", 5, 62}, 1));
    EXPECT_FALSE(m.takeMfxWriteSessionLocked({"br86", "ost", "0x0A1B2C3D", 5, 62}, 1));
  }
  ASSERT_EQ(senden("POST", "/api/project/new", R"({"name":"Neu"})").status, 200);
  // Only the confirmed values are checked here; the entry for SID 6 made above is what the new
  // project has to drop.
  EXPECT_EQ(m.speicherStandFuerTest().second, 0u);
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

// No cell is set in the fake, so the list read finds nothing. The start still answers 200, because
// the failure shows only while the job runs: it arrives in the stream, and no empty catalogue is
// stored.
TEST_F(MfxKonfigCs3, AJobOnTheCentralStationReadsByCVListAndNeedsCells) {
  ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  Antwort a = senden("POST", "/api/loco/mfx/config/start", R"({"locoId":"br"})");
  ASSERT_EQ(a.status, 200) << a.body;
  Antwort strom = senden("GET", "/api/loco/mfx/config/progress");
  EXPECT_NE(strom.body.find(R"("state":"running","phase":"block-content",)"
                            R"("status":"Lese die Decoder-Register über die Zentrale …")"),
            std::string::npos)
      << strom.body;
  EXPECT_NE(strom.body.find(R"("err":"kein Register lesbar — Gleisstrom an? Lok angemeldet?")"),
            std::string::npos)
      << strom.body;
  EXPECT_FALSE(katalog("br"));
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

// --- Direct writes through the Central Station ---

TEST_F(MfxKonfigCs3, SetupValuesAreWrittenInOrderAndOnlyConfirmedOnesStored) {
  const auto schreiben = [&](const std::string& body) {
    return senden("POST", "/api/loco/mfx/config/write", body);
  };
  // Sent before going online on purpose; the same route works further down once the hardware is
  // up.
  EXPECT_EQ(schreiben(R"({"locoId":"br","values":{"mfxAcc":3}})").status, 503);
  ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  decoder(5);
  cs3->zelleKlemmt(78, 8, 19);  // mfxDec's default cell keeps 19
  // One request with three outcomes, and the results come in the server's order, not the
  // request's. mfxVmin reads back as 7 and is confirmed. mfxAcc 300 does not fit a byte and is
  // reported with an error. mfxDec is sent as 20 but reads back 19. The status is 200 all the
  // same, so a client must look at each result.
  Antwort a = schreiben(R"({"locoId":"br","values":{"mfxDec":20,"mfxAcc":300,"mfxVmin":7}})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, R"({"ok":true,"sid":5,"results":[{"key":"mfxVmin","ok":true,"value":7,)"
                    R"("readback":7},{"key":"mfxAcc","ok":false,"value":300,"readback":0,)"
                    R"("error":"Wert außerhalb 0..255"},{"key":"mfxDec","ok":false,"value":20,)"
                    R"("readback":19}]})"
                    "\n");
  // Only the confirmed value reaches the project. mfxDec stays unset rather than taking either the
  // 20 that was wanted or the 19 that was read.
  EXPECT_EQ(option("br", "mfxVmin").asNumber(), 7);
  EXPECT_TRUE(option("br", "mfxDec").isNull());
  EXPECT_EQ(imLog("mfx-Konfig geschrieben: Lok br (SID 5) → 1 von 3 Wert(en) bestätigt."), 1u);

  // An unknown key is passed over and gives an empty result list with 200, whereas a values object
  // with nothing in it is refused with 400 below.
  Antwort leer = schreiben(R"({"locoId":"br","values":{"fremd":1}})");
  EXPECT_EQ(leer.body, R"({"ok":true,"sid":5,"results":[]})" "\n");
  EXPECT_EQ(imLog("→ 0 von 0 Wert(en) bestätigt."), 1u);

  struct Fall {
    std::string body;
    int status;
    std::string text;
  };
  const std::vector<Fall> faelle{
      {R"({"locoId":"br","values":{}})", 400, "keine Werte zum Schreiben"},
      {R"({"locoId":"weg","values":{"mfxAcc":1}})", 404, "Lok nicht gefunden"},
      {R"({"locoId":"dcc","values":{"mfxAcc":1}})", 400,
       "mfx-Konfiguration gibt es nur für mfx-Loks"},
      {R"({"locoId":"zlok","values":{"mfxAcc":1}})", 400,
       "Diese Zentrale kann keine mfx-Register schreiben (heute nur die Märklin CS3)."},
      {R"({"locoId":"br","values":{"mfxAcc":1},"pad":")" + std::string(70000, 'x') + "\"}", 400,
       ""},
  };
  for (const Fall& f : faelle) {
    Antwort x = schreiben(f.body);
    // The body is cut to 60 characters so that the padded case does not flood the output. A case
    // with an empty text checks the status alone.
    EXPECT_EQ(x.status, f.status) << f.body.substr(0, 60) << x.body;
    if (!f.text.empty()) {
      EXPECT_EQ(x.body, f.text + "\n");
    }
  }
}

TEST_F(MfxKonfigCs3, SpeedTableGoesToConsecutiveCellsAndIsReadBack) {
  ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  // The points are joined by hand; the comma goes before every point but the first, so an empty
  // list gives a valid [].
  const auto kurve = [&](const std::string& id, const std::vector<int>& p) {
    std::string s = R"({"locoId":")" + id + R"(","points":[)";
    for (size_t i = 0; i < p.size(); ++i) s += (i ? "," : "") + std::to_string(p[i]);
    return senden("POST", "/api/loco/mfx/curve/write", s + "]}");
  };
  struct Fall {
    std::string id;
    std::vector<int> punkte;
    int status;
    std::string text;
  };
  // The unknown loco "weg" shows the order of the checks: bad points give 400 even for it, and 404
  // appears only once the points are valid. The 33 points need the constructor spelled out, since
  // {33, 1} would be a list of two points.
  const std::vector<Fall> faelle{
      {"weg", std::vector<int>(33, 1), 400, "Kennlinie braucht 1..32 Punkte"},
      {"weg", {}, 400, "Kennlinie braucht 1..32 Punkte"},
      {"weg", {1, -1}, 400, "Kennlinien-Werte müssen 0..255 sein"},
      {"weg", {1}, 404, "Lok nicht gefunden"},
      {"zlok", {1}, 400,
       "Diese Zentrale kann keine mfx-Register schreiben (heute nur die Märklin CS3)."},
  };
  for (const Fall& f : faelle) {
    Antwort x = kurve(f.id, f.punkte);
    EXPECT_EQ(x.status, f.status) << x.body;
    EXPECT_EQ(x.body, f.text + "\n");
  }
  decoder(5);
  std::vector<int> punkte;
  // Gives 0, 8, 16 up to 248: all different and all within a byte, so swapped or shifted points
  // would show in the comparison.
  for (int k = 0; k < 32; ++k) punkte.push_back(8 * k);
  Antwort a = kurve("br", punkte);
  ASSERT_EQ(a.status, 200) << a.body;
  // The parsed value needs a name of its own because zurueck refers into it; taken from a
  // temporary, the reference would dangle.
  const json::Value antwort = a.json();
  const json::Value::Array& zurueck = antwort.find("points")->asArray();
  ASSERT_EQ(zurueck.size(), 32u);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(zurueck[k].asNumber(), 8 * k);
  // Points lie four positions apart starting at 12, so the last of the 32 is at 12 + 4 * 31 = 136
  // and holds 8 * 31 = 248.
  EXPECT_EQ(cs3->zellWert(5, 79, 12), 0);
  EXPECT_EQ(cs3->zellWert(5, 79, 136), 248);
  EXPECT_EQ(imLog("mfx-Kennlinie geschrieben: Lok br (SID 5) → 32 Punkte."), 1u);
}

// --- Ramps ---

TEST_F(MfxKonfigCs3, RampsAreComparedAndTakenOver) {
  // Writes the options and ramp times straight into the project. The lock ends with the lambda,
  // before the next request goes out. A failing ASSERT_TRUE leaves only the lambda, not the test.
  const auto setzen = [&](const char* optionen, double accel, double decel) {
    base::MutexLock l(server->mu);
    for (project::Loco& x : server->project.Locos)
      if (x.ID == "br") {
        ASSERT_TRUE(json::unmarshal(optionen, x.Options));
        x.AccelS = accel;
        x.DecelS = decel;
      }
  };
  // Uses EXPECT because the lambda returns a value; ASSERT would need a void function.
  const auto abgleich = [&] {
    Antwort a = senden("POST", "/api/loco/mfx/rampen/abgleich", R"({"locoId":"br"})");
    EXPECT_EQ(a.status, 200) << a.body;
    return a.body;
  };
  struct Fall {
    const char* optionen;
    double accel, decel;
    std::string antwort;
  };
  // Small differences are tolerated: 0.4 s against 0 still agrees, 1 s against 0 does not. A
  // decoder value of 7.9 agrees with 7, and -3 with 0. If one of the two decoder values is
  // missing, vorhanden is false and the loco's own 3 and 4 are reported as 0 as well.
  const std::vector<Fall> faelle{
      {R"({"mfxAcc":12,"mfxDec":30})", 11.8, 20,
       R"({"ok":true,"vorhanden":true,"weicht":true,"lok":{"accelS":11.8,"decelS":20},)"
       R"("decoder":{"accelS":12,"decelS":30}})"},
      {R"({"mfxAcc":0,"mfxDec":0})", 1, 0, R"("weicht":true)"},
      {R"({"mfxAcc":0,"mfxDec":0})", 0.4, 0, R"("weicht":false)"},
      {R"({"mfxAcc":7.9,"mfxDec":-3})", 7, 0, R"("weicht":false,"lok":{"accelS":7,"decelS":0})"},
      {R"({"mfxAcc":12})", 3, 4,
       R"({"ok":true,"vorhanden":false,"weicht":false,"lok":{"accelS":0,"decelS":0},)"
       R"("decoder":{"accelS":0,"decelS":0}})"},
  };
  for (const Fall& f : faelle) {
    setzen(f.optionen, f.accel, f.decel);
    // The expected text may be a fragment of the answer. The second abgleich() is evaluated only
    // on failure, to print the answer.
    EXPECT_NE(abgleich().find(f.antwort), std::string::npos) << f.optionen << " " << abgleich();
  }
  // Relies on the last case above, which left the loco with mfxAcc alone; without both values
  // there is nothing to take over.
  Antwort keine = senden("POST", "/api/loco/mfx/rampen/uebernehmen", R"({"locoId":"br"})");
  EXPECT_EQ(keine.status, 409);
  EXPECT_EQ(keine.body, "Diese Lok hat keine Einricht-Werte vom Decoder — erst einmal lesen.\n");
  // This route's limit is lower than that of the read route: 5000 characters of padding are
  // enough, and the body then counts as one without a locoId.
  Antwort gross = senden("POST", "/api/loco/mfx/rampen/abgleich",
                         R"({"locoId":"br","pad":")" + std::string(5000, 'x') + "\"}");
  EXPECT_EQ(gross.status, 400);
  EXPECT_EQ(gross.body, "locoId fehlt\n");
  EXPECT_EQ(senden("POST", "/api/loco/mfx/rampen/abgleich", "{}").body, "locoId fehlt\n");
  EXPECT_EQ(senden("POST", "/api/loco/mfx/rampen/abgleich", R"({"locoId":"weg"})").status, 404);

  // Supplies the missing mfxDec so that the take-over can succeed, with 1 and 2 as the loco's old
  // times to be replaced by 12 and 30.
  setzen(R"({"mfxAcc":12,"mfxDec":30})", 1, 2);
  Antwort u = senden("POST", "/api/loco/mfx/rampen/uebernehmen", R"({"locoId":"br"})");
  ASSERT_EQ(u.status, 200) << u.body;
  EXPECT_EQ(u.body, R"({"ok":true,"uebernommen":["accelS","decelS"],)"
                    R"("lok":{"accelS":12,"decelS":30}})"
                    "\n");
  EXPECT_EQ(imLog("mfx-Rampen: br übernimmt Anfahrzeit 12 s und Nachlauf 30 s aus dem Decoder."),
            1u);
  // Held to the end of the test while the guard entry is read, so no HTTP request may be added
  // below. The entry records which fields of the loco the take-over has set.
  base::MutexLock l(server->mu);
  auto it = server->decoder().cvUebernahmeGuard.find("br");
  ASSERT_NE(it, server->decoder().cvUebernahmeGuard.end());
  EXPECT_EQ(it->second.Felder, (std::vector<std::string>{"accelS", "decelS"}));
}

}  // namespace
}  // namespace talvor::server
