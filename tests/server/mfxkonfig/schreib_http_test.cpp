// The mfx field write job over real HTTP on 127.0.0.1 against the fake Ostrel with its Prograv:
// the start's refusals, the write paths, the confirmation with the setup record, the
// programming-track check and the progress stream.
#include <gtest/gtest.h>
#include <thread>

#include "fakes/fake_ostrel.h"
#include "server/bus/bus.h"
#include "server/bus/prograv.h"
#include "server/mfxkonfig/mfx_fixture.h"
#include "server/mfxkonfig/mfxkonfig.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// The tests count these requests to see which way a job took: a read start before the write means
// the catalogue way, none means the quick way or a session still in use.
constexpr uint8_t kSchreibStart = 0x35, kLesenStart = 0x30;

// The mask 3 marks acceleration and deceleration as valid, bits 0 and 1. That is why a job with
// one such field reports two values.
std::string setupFeld(int acc, int dec) {
  return R"({"kind":"setup","validMask":3,"acc":)" + std::to_string(acc) + R"(,"dec":)" +
         std::to_string(dec) + "}";
}

// The parts are joined as they are, without escaping, so each field must already be a complete
// JSON object. An empty list gives \"fields\":[], which the refusal test uses.
std::string batch(const std::string& id, const std::vector<std::string>& felder) {
  std::string s = R"({"locoId":")" + id + R"(","fields":[)";
  for (size_t i = 0; i < felder.size(); ++i) s += (i ? "," : "") + felder[i];
  return s + "]}";
}

class MfxSchreiben : public MfxLog {
 protected:
  // The defaults are the good case: firmware 0.24, which allows the quick way, and channels A=0,
  // B=1, which means that the programming track is on.
  void starte(uint8_t fwMinor = 24, uint8_t a = 0, uint8_t b = 1) {
    fake.bus().modul({.adresse = 62, .typ = 10, .name = "Prograv", .fwMajor = 0,
                      .fwMinor = fwMinor, .kanalA = a, .kanalB = b});
    fake.prograv().decoder({.uid = 0x0A1B2C3D, .sid = 5, .name = "BR86"});
    fake.prograv().binden(5, 0x0A1B2C3D);
    logMitschreiben();
    // br86 and m3 share one decoder, so both can really be written. \"ohne\" lacks the UID and
    // \"dcc\" has the wrong protocol; both exist for the refusals.
    projekt = [](project::File& f) {
      f.Locos.push_back(lok("br86", "mfx", "ost", 5, "0x0A1B2C3D"));
      f.Locos.push_back(lok("m3", "M3", "ost", 5, "0x0A1B2C3D"));
      f.Locos.push_back(lok("ohne", "mfx", "ost", 6, ""));
      f.Locos.push_back(lok("dcc", "dcc", "ost", 3));
    };
    starten(ostrelItf(fake.port()));
    ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
    // A write needs to know where the programmer is. That becomes known some time after going
    // online, so a test starting earlier would depend on timing.
    ASSERT_TRUE(bisWahr([&] { return cvProgrammerLocationFor(*server, "ost").has_value(); }));
  }
  // Returns as soon as the job is accepted or refused. Results may be checked only after ende() or
  // strom(), which wait for the stream to close.
  Antwort start(const std::string& body) {
    return senden("POST", "/api/loco/mfx/write/start", body);
  }
  // The stream to its end.
  std::string strom() { return senden("GET", "/api/loco/mfx/write/progress").body; }
  // The final record of the last job.
  json::Value ende() {
    const std::string s = strom();
    // Several events come in one body, and the last \"data: \" line holds the final state. The 6
    // below is the length of that prefix.
    const size_t p = s.rfind("data: ");
    json::Value v;
    EXPECT_NE(p, std::string::npos) << s;
    if (p != std::string::npos) {
      EXPECT_TRUE(json::unmarshal(s.substr(p + 6, s.find('\n', p) - p - 6), v));
    }
    return v;
  }
  // Holds the write starts since the server came up, over several jobs; tests with more than one
  // job compare with an earlier count.
  std::vector<fakes::ProgravAnfrage> starts() { return fake.prograv().anfragen(kSchreibStart); }
  fakes::FakeOstrel fake{{.host = "127.0.0.1"}};
};

TEST_F(MfxSchreiben, StartRefusalsStartNothing) {
  starte();
  Antwort p = senden("GET", "/api/loco/mfx/write/progress");
  EXPECT_EQ(p.status, 404);
  EXPECT_EQ(p.body, "kein mfx-Schreibvorgang aktiv\n");

  // With an unknown locomotive the answer shows which check comes first: 121 fields give 400
  // before the lookup, 120 pass the limit and end in 404. In the same way \"cv\" fails before the
  // lookup, while \"SETUP\" gets past it, so the case of the kind does not matter.
  const std::vector<std::string> viele121(121, setupFeld(1, 1)), viele120(120, setupFeld(1, 1));
  struct Fall {
    std::string body;
    int status;
    std::string text;
  };
  const std::vector<Fall> faelle{
      {batch("gibtsnicht", viele121), 400, "zu viele Felder in einem Batch (121, höchstens 120)"},
      {batch("gibtsnicht", viele120), 404, "Lok nicht gefunden"},
      {batch("gibtsnicht", {R"({"kind":"cv"})"}), 400,
       R"(unbekannte Schreib-Art "cv" (name|setup|function))"},
      {batch("gibtsnicht", {R"({"kind":"SETUP"})"}), 404, "Lok nicht gefunden"},
      {batch("br86", {}), 400, "keine Felder zum Schreiben"},
      // A name is checked before any job: the station would get the bytes as they are.
      {batch("br86", {R"({"kind":"name","name":"a\u0000b"})"}), 400,
       "Der Name darf keine Steuerzeichen enthalten."},
      {batch("br86", {R"({"kind":"name","name":"a\u001bb"})"}), 400,
       "Der Name darf keine Steuerzeichen enthalten."},
      {batch("br86", {R"({"kind":"name","name":")" + std::string(40, 'x') + R"("})"}), 400,
       "Name zu lang (40 Byte, max 16)"},
      {batch("dcc", {setupFeld(1, 1)}), 400, "mfx-Schreiben gibt es nur für mfx-Loks"},
      {batch("ohne", {setupFeld(1, 1)}), 400,
       "Decoder-UID unbekannt — zum Schreiben zwingend. Die Lok erst per mfx-Scan erfassen."},
      {R"({"locoId":"br86","pad":")" + std::string(70000, 'x') + R"("})", 400, ""},
  };
  for (const Fall& f : faelle) {
    Antwort a = start(f.body);
    EXPECT_EQ(a.status, f.status) << f.body.substr(0, 80) << a.body;
    // An empty text in the table means that only the status is compared, as for the oversized
    // body.
    if (!f.text.empty()) {
      EXPECT_EQ(a.body, f.text + "\n");
    }
  }
  EXPECT_EQ(senden("GET", "/api/loco/mfx/write/start").status, 405);
  // No write start reached the programmer and no job was created, so the progress route below
  // still answers 404.
  EXPECT_TRUE(starts().empty());
  EXPECT_EQ(senden("GET", "/api/loco/mfx/write/progress").status, 404);

  // A live job refuses the next start.
  fake.prograv().skript(0x36, {.mal = 0, .verzoegerung = 200ms});
  // The delay keeps this job alive while the next requests arrive. It also shows that the protocol
  // \"M3\" is accepted for mfx writing.
  Antwort m3 = start(batch("m3", {setupFeld(4, 5)}));
  ASSERT_EQ(m3.status, 200) << m3.body;
  Antwort zweit = start(batch("br86", {setupFeld(4, 5)}));
  EXPECT_EQ(zweit.status, 409);
  EXPECT_EQ(zweit.body, R"({"ok":false,"code":"schreibjob-laeuft","message":"Es läuft gerade )"
                        R"(ein mfx-Schreibvorgang — bitte abwarten","locoId":"","jobId":""})"
                        "\n");
  // So does it a catalogue read and a scan.
  EXPECT_EQ(senden("POST", "/api/loco/mfx/config/start", R"({"locoId":"br86"})").status, 409);
  // Waits for the job to end, so that it does not run on into the teardown.
  EXPECT_TRUE(ende().find("done")->asBool());
}

TEST_F(MfxSchreiben, SetupBatchTakesTheQuickPathFromFirmware024) {
  starte(24);
  Antwort a = start(batch("br86", {setupFeld(12, 30)}));
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(a.json().find("jobId")->asString().starts_with("mfxwrite-"));
  json::Value v = ende();
  EXPECT_EQ(v.find("state")->asString(), "complete") << *json::marshal(v);
  EXPECT_EQ(v.find("stage")->asString(), "nachlesen");
  EXPECT_EQ(v.find("status")->asString(), "Geschrieben und zurückgelesen — bestätigt.");
  // One field, two values: the setup field carries acceleration and deceleration.
  EXPECT_EQ(v.find("cells")->asNumber(), 2);
  // Only acceleration and deceleration were written. The other three come from the setup record
  // read afterwards with 0x34.
  EXPECT_EQ(*json::marshal(*v.find("options")), R"({"mfxAcc":12,"mfxDec":30,"mfxVmax":200,)"
                                                 R"("mfxVmin":2,"mfxVolume":128})");
  ASSERT_FALSE(starts().empty());
  // Bytes 6 and 7 of the write start hold the job number. Zero in both marks the quick way, which
  // has no catalogue read to refer to.
  EXPECT_EQ(starts()[0].payload[6], 0);
  EXPECT_EQ(starts()[0].payload[7], 0);
  EXPECT_TRUE(fake.prograv().anfragen(kLesenStart).empty());
  EXPECT_EQ(imLog("mfx-Schreiben: Programmiergleis liegt an (A=0, B=1, Programmer 62 an Ostrel, "
                  "frisch bestätigt) — kein Stromzyklus."),
            1u);
  EXPECT_EQ(imLog("mfx-Schreiben fertig: Lok br86 (SID 5), 1 Feld(er) → 2 Wert(e) verifiziert "
                  "übernommen, Schnell-Einrichten (ohne Vorlesen)."),
            1u)
      << alle();
  EXPECT_EQ(imLog("mfx-Schreiben: Einricht-Werte mit dem Lok-Cache des Programmers abgeglichen "
                  "(0x34, Stand des letzten Lesens: Anfahren 12, Bremsen 30, Mindest 2, Hoechst "
                  "200, Lautstaerke 128) — geschrieben und verifiziert bleiben: Anfahren 12, "
                  "Bremsen 30."),
            1u)
      << alle();
  // The quick way leaves no session behind, because a session rests on a catalogue read.
  EXPECT_FALSE(server->mfxKonfig().speicherStandFuerTest().first);
  // The track was already on, so the job must not send a switching command.
  EXPECT_TRUE(fake.bus().anfragen(0x90).empty());
}

TEST_F(MfxSchreiben, Firmware023TakesTheCatalogueWayAndHoldsTheSession) {
  // One version below the limit for the quick way, so the same batch needs a catalogue read first.
  starte(23);
  ASSERT_EQ(start(batch("br86", {setupFeld(12, 30)})).status, 200);
  json::Value v = ende();
  EXPECT_EQ(v.find("state")->asString(), "complete") << *json::marshal(v);
  ASSERT_FALSE(starts().empty());
  // The write runs under the catalogue read's job number (a number from the clock, so either
  // byte may be 0), never under the quick way's 0.
  const std::vector<fakes::ProgravAnfrage> lesen = fake.prograv().anfragen(kLesenStart);
  ASSERT_EQ(lesen.size(), 1u);
  const std::vector<uint8_t> w = starts()[0].payload;
  // Either byte can be 0 by itself, so only both together would mean the quick way. The comparison
  // below then ties the number to the read of this very job.
  EXPECT_TRUE(w[6] != 0 || w[7] != 0);
  EXPECT_EQ(std::vector<uint8_t>(w.begin() + 6, w.begin() + 8),
            std::vector<uint8_t>(lesen[0].payload.begin() + 6, lesen[0].payload.begin() + 8));
  EXPECT_EQ(imLog("übernommen, Katalogweg."), 1u) << alle();
  EXPECT_EQ(imLog("mfx-Schreiben: Decoder-Katalog frisch gelesen (Auftrag "), 1u);
  // The catalogue read is kept as a session, so that a later batch can write without reading
  // again.
  EXPECT_TRUE(server->mfxKonfig().speicherStandFuerTest().first);
  EXPECT_EQ(option("br86", "mfxAcc").asNumber(), 12);
}

TEST_F(MfxSchreiben, QuickRefusalOfTheFirstFieldFallsThroughOfTheSecondEndsTheJob) {
  starte(24);
  // Scripted answers are used up in order, so this refusal hits the quick start and the start
  // after the catalogue read succeeds. Switching ways is allowed here because no field has been
  // written yet.
  fake.prograv().skript(kSchreibStart, {.resultat = 4, .fehler = 2});
  ASSERT_EQ(start(batch("br86", {setupFeld(12, 30)})).status, 200);
  json::Value v = ende();
  EXPECT_EQ(v.find("state")->asString(), "complete") << *json::marshal(v);
  EXPECT_EQ(imLog("— Schreibgrundlage abgelaufen oder andere SID (STALE_JOB); nehme den Katalogweg."),
            1u)
      << alle();
  EXPECT_EQ(fake.prograv().anfragen(kLesenStart).size(), 1u);

  // Field 2 refused: final, no pre-read.
  fake.prograv().skript(kSchreibStart, {});
  // The empty script before this one lets field 1 through, so the refusal falls on field 2.
  fake.prograv().skript(kSchreibStart, {.resultat = 4, .fehler = 2});
  ASSERT_EQ(start(batch("br86", {setupFeld(1, 2), setupFeld(3, 4)})).status, 200);
  v = ende();
  EXPECT_EQ(v.find("state")->asString(), "failed") << *json::marshal(v);
  // The count runs over both jobs: the single read is the one from the first job, and the refused
  // second field did not trigger another.
  EXPECT_EQ(fake.prograv().anfragen(kLesenStart).size(), 1u);
  EXPECT_EQ(imLog("mfx-Schreiben fehlgeschlagen: Lok br86 (SID 5): "), 1u) << alle();
  // The first field was confirmed before the refusal and stays.
  EXPECT_EQ(option("br86", "mfxAcc").asNumber(), 1);

  // Refused again after the pre-read: no third try, both errors in the text.
  fake.prograv().skript(kSchreibStart, {.resultat = 4, .fehler = 2});
  // Two refusals in a row: one for the quick start, one for the start after the catalogue read.
  fake.prograv().skript(kSchreibStart, {.resultat = 4, .fehler = 2});
  const size_t vorher = starts().size();
  ASSERT_EQ(start(batch("br86", {setupFeld(5, 6)})).status, 200);
  v = ende();
  EXPECT_EQ(v.find("state")->asString(), "failed");
  const std::string err = v.find("err")->asString();
  EXPECT_NE(err.find(" (Schnell-Einrichten davor: "), std::string::npos) << err;
  // Exactly two more starts. The way is changed once and not tried further.
  EXPECT_EQ(starts().size(), vorher + 2);
}

TEST_F(MfxSchreiben, ConfirmedValuesStandOverTheSetupRecord) {
  starte(24);
  MfxKonfig& m = server->mfxKonfig();
  mfxSetup rec;
  // Bits 2 and 3: the record holds valid lowest and highest speeds.
  rec.ValidMask = 0x0C;
  rec.Vmin = 4;
  rec.Vmax = 150;
  // Highest speed is given twice, 180 as confirmed and 150 in the record, and the confirmed 180
  // must win. Lowest speed is in the record alone and is taken from there, so the record fills
  // gaps but overwrites nothing confirmed.
  m.mergeMfxSetupIntoLocoGeschuetzt("br86", std::map<std::string, int64_t>{{"mfxVmax", 180}}, rec);
  EXPECT_EQ(option("br86", "mfxVmax").asNumber(), 180);
  EXPECT_EQ(option("br86", "mfxVmin").asNumber(), 4);
}

TEST_F(MfxSchreiben, NameBatchReadsBackAndTheNextSetupBatchUsesTheSession) {
  starte(23);
  // Held back so that every stage lasts several polls of the stream.
  fake.prograv().skript(0x31, {.mal = 0, .verzoegerung = 250ms});
  fake.prograv().skript(0x36, {.mal = 0, .verzoegerung = 250ms});
  ASSERT_EQ(start(batch("br86", {R"({"kind":"name","name":"BR 86"})"})).status, 200);
  // The whole stream is kept here because the three stages appear only in its course. ende() below
  // can fetch it again, as the finished job still answers.
  const std::string s = strom();
  for (const char* stufe : {R"("stage":"vorlesen")",
                            R"("stage":"schreiben")", R"("stage":"nachlesen")"})
    EXPECT_NE(s.find(stufe), std::string::npos) << stufe << "\n" << s;
  json::Value v = ende();
  EXPECT_EQ(v.find("state")->asString(), "complete") << *json::marshal(v);
  // A name is confirmed by reading the catalogue back, so the count covers its cells and not just
  // the one field.
  EXPECT_GT(v.find("cells")->asNumber(), 10);
  EXPECT_TRUE(katalog("br86"));
  EXPECT_EQ(imLog("Zellen bestätigt."), 1u) << alle();
  EXPECT_TRUE(server->mfxKonfig().speicherStandFuerTest().first);
  json::Value gespeichert =
      senden("POST", "/api/loco/mfx/config/read", R"({"locoId":"br86","storedOnly":true})").json();
  EXPECT_NE(json::marshal(gespeichert)->find("BR 86"), std::string::npos);

  // The next setup batch within the session's time writes on it, without a pre-read.
  const size_t lesen = fake.prograv().anfragen(kLesenStart).size();
  ASSERT_EQ(start(batch("br86", {setupFeld(7, 8)})).status, 200);
  EXPECT_EQ(ende().find("state")->asString(), "complete");
  EXPECT_EQ(fake.prograv().anfragen(kLesenStart).size(), lesen);
  EXPECT_EQ(option("br86", "mfxAcc").asNumber(), 7);
  EXPECT_EQ(imLog("übernommen, Katalogweg."), 1u) << alle();
  EXPECT_TRUE(server->mfxKonfig().speicherStandFuerTest().first);
}

TEST_F(MfxSchreiben, BusyProgravIsLoggedOnceAndTheStartRepeated) {
  starte(24);
  // The first two starts are answered as busy and the third goes through.
  fake.prograv().skript(kSchreibStart, {.mal = 2, .resultat = 9});
  ASSERT_EQ(start(batch("br86", {setupFeld(12, 30)})).status, 200);
  const std::string s = strom();
  EXPECT_NE(s.find("Der Prograv ist belegt — warte ("), std::string::npos) << s;
  EXPECT_NE(s.find(R"("state":"complete")"), std::string::npos) << s;
  // Two busy answers, one log line: the repeats show up in the progress status, not in the log.
  EXPECT_EQ(imLog("mfx-Schreiben: der Prograv ist belegt (Feld 1, Fehlerbyte 0x00) — derselbe "
                  "Start wird bis zu 20 s wiederholt, kein Vorlesen, kein Stromzyklus."),
            1u)
      << alle();
}

TEST_F(MfxSchreiben, ALocomotiveEditedDuringTheJobDiscardsTheResult) {
  starte(24);
  // Holds the job open long enough for the edit below to fall inside it.
  fake.prograv().skript(0x36, {.mal = 0, .verzoegerung = 300ms});
  ASSERT_EQ(start(batch("br86", {setupFeld(12, 30)})).status, 200);
  {
    // The lock ends with this block. Holding it during ende() could block the server, which needs
    // the same lock.
    base::MutexLock l(server->mu);
    server->project.Locos[0].Address = 9;
  }
  json::Value v = ende();
  EXPECT_EQ(v.find("state")->asString(), "failed");
  // The values belong to the locomotive as it was at the start. After a change of address they
  // could end up at the wrong one, so the job fails instead of storing them.
  EXPECT_EQ(v.find("err")->asString(),
            "Lok wurde während des Lesens umkonfiguriert — Ergebnis verworfen");
  EXPECT_EQ(imLog("mfx-Schreiben: Ergebnis verworfen: "), 1u);
}

TEST_F(MfxSchreiben, SetupRecordRetriesWhileNotReadyAndChecksTheUID) {
  starte(24);
  // Two answers \"not ready\" and then the record, hence three requests, at least 900 ms apart.
  fake.prograv().setupLaeuft(2);
  ASSERT_EQ(start(batch("br86", {setupFeld(12, 30)})).status, 200);
  EXPECT_EQ(ende().find("state")->asString(), "complete");
  std::vector<fakes::ProgravAnfrage> r = fake.prograv().anfragen(0x34);
  ASSERT_EQ(r.size(), 3u);
  // The request ends with a 1 and the UID, highest byte first, so 0x0A1B2C3D becomes 0A 1B 2C 3D.
  EXPECT_EQ(std::vector<uint8_t>(r[0].payload.begin() + 5, r[0].payload.end()),
            (std::vector<uint8_t>{1, 0x0A, 0x1B, 0x2C, 0x3D}));
  EXPECT_GE(r[1].at.sub(r[0].at), 900ms);
  EXPECT_GE(r[2].at.sub(r[1].at), 900ms);

  struct Fall {
    fakes::ProgravSkript skript;
    std::string zeile;
  };
  // A record from another UID or an empty answer is dropped with a log line. The job still ends as
  // complete, because the write itself was already verified and only the extra values are lacking.
  const std::vector<Fall> faelle{
      {{.falscheUid = true},
       "mfx-Schreiben: Nachlesen der Einricht-Werte (0x34) fehlgeschlagen: 0x34: Antwort-UID "
       "0x0A1B2C3E ≠ erwartet 0x0A1B2C3D — die Anzeige zeigt den geschriebenen Stand."},
      {{.resultat = 5},
       "mfx-Schreiben: Nachlesen der Einricht-Werte (0x34) lieferte nichts — die Anzeige zeigt "
       "den geschriebenen Stand."}};
  for (const Fall& f : faelle) {
    fake.prograv().skript(0x34, f.skript);
    ASSERT_EQ(start(batch("br86", {setupFeld(3, 4)})).status, 200);
    json::Value v = ende();
    EXPECT_EQ(v.find("state")->asString(), "complete") << f.zeile;
    EXPECT_EQ(imLog(f.zeile), 1u) << alle();
    EXPECT_EQ(option("br86", "mfxDec").asNumber(), 4);
  }
}

// --- Programming track ---

class MfxProgGleis : public MfxSchreiben {
 protected:
  // Reads the channels of module 62 as the server has stored them, over HTTP. The pair -9, -9
  // stands for no state, no such module or no booster data, a value that no test sets.
  std::pair<int64_t, int64_t> gespeichert() {
    const json::Value antwort = senden("GET", "/api/interfaces/dravobus/state?id=ost").json();
    const json::Value* st = antwort.find("state");
    const json::Value* module = st ? st->find("modules") : nullptr;
    if (!module || !module->isArray()) return {-9, -9};
    for (const json::Value& m : module->asArray())
      if (m.find("address")->asNumber() == 62 && m.find("booster") &&
          m.find("booster")->isObject())
        return {int64_t(m.find("booster")->find("channelA")->asNumber()),
                int64_t(m.find("booster")->find("channelB")->asNumber())};
    return {-9, -9};
  }
};

TEST_F(MfxProgGleis, RefusalsSwitchNothingAndSendNoWrite) {
  struct Fall {
    uint8_t a, b;
    std::string err;
  };
  // A=0, B=2 is a short circuit and A=3 an unknown state. In both cases switching on could do
  // harm, so the job must end before any command goes out.
  const std::vector<Fall> faelle{
      {0, 2,
       "Kurzschluss am Programmer 62 (A=0, B=2) — kein Schreibstart, kein Wiedereinschalten"},
      {3, 0,
       "unbekannter Kanalzustand am Programmer 62 (A=3, B=0) — kein Schreibstart, kein "
       "Umschalten"}};
  starte(24);
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.err);
    fake.bus().booster(62, f.a, f.b);
    // The server learns the new channels from its own polling, so the test waits for them before
    // it takes the value to compare with.
    bisWahr([&] { return gespeichert() == std::pair<int64_t, int64_t>{f.a, f.b}; });
    const std::pair<int64_t, int64_t> vorher = gespeichert();
    // Clears the requests recorded so far, so that the check for 0x90 sees just what the job sent.
    fake.bus().vergessen();
    ASSERT_EQ(start(batch("br86", {setupFeld(1, 1)})).status, 200);
    json::Value v = ende();
    EXPECT_EQ(v.find("state")->asString(), "failed");
    EXPECT_EQ(v.find("err")->asString(), f.err);
    EXPECT_TRUE(fake.bus().anfragen(0x90).empty());
    EXPECT_TRUE(starts().empty());
    EXPECT_EQ(gespeichert(), vorher);
    EXPECT_NE(vorher.first, -1);
  }
}

TEST_F(MfxProgGleis, TrackOffIsSwitchedOnOnceAndReadAgain) {
  // Both channels at 1 means that the track is off, the one state here that the job may correct by
  // itself.
  starte(24, 1, 1);
  fake.bus().vergessen();
  ASSERT_EQ(start(batch("br86", {setupFeld(1, 1)})).status, 200);
  json::Value v = ende();
  EXPECT_EQ(v.find("state")->asString(), "complete") << *json::marshal(v);
  std::vector<fakes::FakeBusAnfrage> schalten = fake.bus().anfragen(0x90);
  // Two switching commands with a pause of at least 800 ms between them. The status request 0x91
  // follows them, since the new state must be confirmed before writing.
  ASSERT_EQ(schalten.size(), 2u);
  EXPECT_GE(schalten[1].at.sub(schalten[0].at), 800ms);
  EXPECT_EQ(imLog("mfx-Schreiben: Programmiergleis liegt nicht an (A=1, B=1) — schalte um."), 1u);
  EXPECT_GE(fake.bus().anfragen(0x91).size(), 2u);
}

TEST_F(MfxProgGleis, OnlyARunningPrograVCounts) {
  starte(24);
  MfxKonfig& m = server->mfxKonfig();
  Bus::StatePtr echt;
  {
    base::MutexLock l(server->mu);
    // The state is shared through a pointer, so it is kept as a template and changed only in
    // copies.
    echt = server->bus().busStateLocked("ost");
  }
  ASSERT_TRUE(echt);
  // The stored state is set by hand: with the poll paused, a poll or broadcast still under way
  // would overwrite it, so it is set again until it stays.
  server->bus().setBusPollPaused("ost", true);
  const auto mit = [&](const std::function<void(sirdal::dravobus::Module&)>& aendern) {
    // Each call starts from the real state, so the bootloader flag of the first case does not
    // carry over into the second.
    auto st = std::make_shared<sirdal::dravobus::State>(*echt);
    for (sirdal::dravobus::Module& x : st->Modules)
      if (x.Address == 62) aendern(x);
    const auto gespeichert = [&] {
      base::MutexLock l(server->mu);
      // Compares the pointer, not the content: a state stored by a late poll would be a different
      // object even with equal values.
      return server->bus().busStateLocked("ost").get() == st.get();
    };
    // Up to 20 tries of 300 ms, about 6 s, before the test gives up.
    for (int i = 0; i < 20; ++i) {
      {
        base::MutexLock l(server->mu);
        server->bus().busStateSetzenLocked("ost", st);
      }
      std::this_thread::sleep_for(300ms);
      if (gespeichert()) return;
    }
    FAIL() << "der von Hand gesetzte Bus-Zustand blieb nicht stehen";
  };
  mit([](sirdal::dravobus::Module& x) { x.Bootloader = true; });
  // Called directly, without a job: a returned error means refusal, an empty result means that
  // writing may go on.
  std::optional<base::Error> e = m.progGleisFuerSchreiben(base::Context::background(), "ost", 62);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), "Zustand des Programmiergleises nicht bestätigt (Programmer 62 ist kein "
                          "betriebsbereiter Prograv an Ostrel) — kein Schreibstart, kein "
                          "Stromzyklus");
  mit([](sirdal::dravobus::Module& x) { x.Booster.reset(); });
  // Without booster data the stored state says nothing about the track, so the station has to be
  // asked. As the module is gone from the fake bus too, its answer cannot confirm it either, and
  // the error names module 62.
  fake.bus().entfernen(62);
  e = m.progGleisFuerSchreiben(base::Context::background(), "ost", 62);
  ASSERT_TRUE(e);
  EXPECT_NE(e->message().find("Programmer 62 fehlt in der Statusantwort"), std::string::npos)
      << e->message();
}

}  // namespace
}  // namespace talvor::server
