// Over real HTTP on 127.0.0.1 with the fake Ostrel and its Prograv on loopback: the raw LocoInfo
// probe, the developer build's main-track cell write with its checks around the binding, and
// the mfx locomotive scan from the search on the programming track to the new or refreshed
// locomotive.
#include <gtest/gtest.h>

#include <thread>

#include "base/json.h"
#include "base/mutex.h"
#include "fakes/fake_ostrel.h"
#include "fakes/fake_z21.h"
#include "base/net/network.h"
#include "project/fixtures.h"
#include "server/http_anfrage.h"
#include "server/lok/eine_zentrale.h"
#include "server/mfxkonfig/mfx_fixture.h"
#include "server/bus/bus.h"
#include "server/decoder/decoder.h"
#include "server/decoder/jobs.h"
#include "server/decoder/symbole.h"
#include "server/mfxkonfig/mfxkonfig.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;
using Bytes = std::vector<uint8_t>;

// The same number as the UID text of br86 and the default stamp of testKatalog, so a fake decoder
// with kUid is br86's decoder.
constexpr uint32_t kUid = 0x0A1B2C3D;

// A catalogue whose setup block (id 5) starts at CV 76: the motor entry at CV 77, the
// acceleration entry (type 19) at CV 78 with its two bytes.
std::vector<project::MfxCell> katalogZellen(bool zweiMalTyp19 = false) {
  std::vector<project::MfxCell> z;
  // Spreads one CV's bytes over cells whose indexes go in steps of four: {19, 12, 30} at CV 78
  // becomes index 0, 4 and 8. The acceleration value 12 therefore sits at index 4, which is the
  // index the main-track write reports.
  const auto cv = [&](int64_t c, std::vector<int64_t> b) {
    for (size_t p = 0; p < b.size(); ++p) z.push_back({.CV = c, .Index = int64_t(4 * p), .Value = b[p]});
  };
  cv(0, {1, 1, 1, 0, 1, 2});
  cv(1, {23, 19});
  cv(76, {1, 5, 1, 0, 1, zweiMalTyp19 ? 3 : 2});
  // With zweiMalTyp19 the entry at CV 77 takes type 19 as well, so block 5 holds that type twice
  // and the acceleration cell can't be told apart.
  cv(77, {zweiMalTyp19 ? 19 : 16, 3, 4});
  cv(78, {19, 12, 30});
  return z;
}

// An empty uid makes a catalogue without a stamp, a different uid makes one that belongs to
// another decoder, and doppelt makes the ambiguous one.
project::MfxConfigSnapshot testKatalog(std::string uid = "0x0A1B2C3D", bool doppelt = false) {
  project::MfxConfigSnapshot k;
  k.ReadAt = "01.01.2027 10:00";
  k.DecoderUID = std::move(uid);
  k.Cells = json::List<project::MfxCell>(katalogZellen(doppelt));
  return k;
}

// Joins the fake station, the server and the log capture for the tests below. A test calls starte
// first, then sets up fake decoders or scripts, and reads the project only under server->mu, since
// the running server shares it.
class MfxOstrelHttp : public MfxLog {
 protected:
  // Starts the server with br86 in the project and returns once the connection has settled. dazu
  // runs after br86 has been added, so it can append locomotives or clear the list. The return
  // type is void because the ASSERT macros need it.
  void starte(std::function<void(project::File&)> dazu = {}) {
    fake.bus().modul({.adresse = 62, .typ = 10, .name = "Prograv", .fwMajor = 0, .fwMinor = 14});
    // Log capture starts before the server so that the lines written while connecting are there
    // for the wait at the end of starte.
    logMitschreiben();
    projekt = [dazu](project::File& f) {
      project::Loco br = lok("br86", "mfx", "ost", 5, "0x0A1B2C3D");
      br.Name = "BR 86";
      br.MfxConfig = testKatalog();
      f.Locos.push_back(br);
      if (dazu) dazu(f);
    };
    starten(ostrelItf(fake.port()));
    ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
    // The Prograv is in the bus state once the first inventory has been read.
    ASSERT_TRUE(bisWahr([&] {
      // The lock is taken anew on each poll and released in between, so the server can fill in the
      // bus state while the test waits.
      base::MutexLock l(server->mu);
      auto st = server->bus().busStateLocked("ost");
      return st && !st->Modules.empty();
    }));
    // The bindings of the connection are sent before the test goes on.
    bool gebunden = false;
    {
      base::MutexLock l(server->mu);
      // Without an mfx locomotive that has a UID there is nothing to bind and no log line to wait
      // for. Tests that clear the list therefore skip the wait below instead of running into its
      // time limit.
      for (const project::Loco& x : server->project.Locos)
        gebunden |= x.Protocol == "mfx" && !x.DecoderUID.empty();
    }
    if (gebunden) {
      // Tests further down count the 0xCC requests. A binding from the connection that arrived
      // late would be mistaken for one made by the route under test.
      ASSERT_TRUE(bisWahr([&] { return imLog("beim Verbinden gemeldet.") > 0; }));
    }
  }
  // A locomotive that came after the connection, so its binding is not sent yet.
  void neueLok(int64_t sid, const std::string& uid) {
    project::Loco n = lok("neu", "mfx", "ost", sid, uid);
    n.Name = "Neu";
    n.MfxConfig = testKatalog(uid);
    // The locomotive goes straight into the running project, bypassing the connect step, and is
    // appended last; a later test relies on that when it changes Locos.back().
    base::MutexLock l(server->mu);
    server->project.Locos.push_back(n);
  }
  void TearDown() override {
    // The captured log is printed before the base class tears down, so a failed run shows what the
    // server did.
    if (HasFailure()) std::fprintf(stderr, "%s", alle().c_str());
    MfxLog::TearDown();
  }
  Antwort post(std::string_view pfad, std::string_view body) { return senden("POST", pfad, body); }
  // Returns a copy, so a test can look at the locomotive after the lock is gone. The copy does not
  // follow later changes and has to be fetched again after a scan or an apply.
  std::optional<project::Loco> lokMit(const std::string& id) {
    base::MutexLock l(server->mu);
    for (const project::Loco& x : server->project.Locos)
      if (x.ID == id) return x;
    return std::nullopt;
  }
  fakes::FakeOstrel fake{{.host = "127.0.0.1"}};
};

// --- Probe ---

TEST_F(MfxOstrelHttp, ProbeSendsOneRequestAndDecodesTheKnownAnswers) {
  // A Z21 beside the Ostrel: it has no LocoInfo probe.
  auto z = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0", {});
  ASSERT_TRUE(z) << z.error().message();
  // The host is copied into the callback. The interface offers driving and is enabled, so the 400
  // below comes from the missing probe and not from an unknown or disabled interface.
  starte([host = (*z)->host()](project::File& f) {
    project::Interface i = project::testing::itf("z21", "Z21");
    i.DeviceID = drv::kProduktZ21;
    i.Host = host;
    i.Transport = "udp";
    i.Capabilities = {"drive"};
    i.Enabled = true;
    f.Interfaces.push_back(i);
  });
  fake.prograv().decoder({.uid = kUid, .sid = 5, .name = "BR86"});
  Antwort z21 = post("/api/loco/mfx/probe", R"({"interfaceId":"z21","addr":5,"sub":3})");
  EXPECT_EQ(z21.status, 400);
  EXPECT_EQ(z21.body, "Dieses Fahrinterface kann keine Lok-Informationen abfragen\n");
  struct Fall {
    std::string body;
    int status;
    std::string teil;  // in the body
  };
  // The first two cases reach the programmer and are answered by the decoder at SID 5. The others
  // stop at a check: the analogue address, waitSec just outside each end of 0..60, and an unknown
  // interface, which does not fall back to another one.
  const std::vector<Fall> faelle{
      {R"({"addr":5,"sub":3,"progAddr":62})", 200, R"("name":"BR86")"},
      {R"({"addr":5,"sub":2,"progAddr":62})", 200,
       R"("decoded":{"hersteller":131,"uid":"0x0A1B2C3D"})"},
      {R"({"addr":20001,"sub":3})", 400,
       "Eine Analoglok hat keinen Decoder — CV, POM, RailCom und mfx gibt es dort nicht.\n"},
      {R"({"addr":5,"sub":3,"waitSec":61})", 400, "waitSec muss 0..60 sein\n"},
      {R"({"addr":5,"sub":3,"waitSec":-1})", 400, "waitSec muss 0..60 sein\n"},
      {R"({"addr":5,"sub":3,"interfaceId":"weg"})", 400, "kein Fahrinterface gefunden\n"},
  };
  for (const Fall& f : faelle) {
    Antwort a = post("/api/loco/mfx/probe", f.body);
    EXPECT_EQ(a.status, f.status) << f.body << " " << a.body;
    EXPECT_NE(a.body.find(f.teil), std::string::npos) << f.body << " " << a.body;
  }
  // The refusals sent nothing.
  EXPECT_EQ(fake.prograv().anfragen(0x03).size(), 1u);

  // The wire: protocol byte by the exact word, extra bytes modulo 256 after the head.
  const size_t vorher = fake.anfragen(0xC9).size();
  // The extras 256 and 257 go out as 0 and 1. They follow a head of five bytes, which makes seven
  // in all, with the protocol in byte 1.
  ASSERT_EQ(post("/api/loco/mfx/probe", R"({"addr":5,"sub":3,"protocol":"dcc","extra":[256,257]})")
                .status,
            200);
  ASSERT_EQ(post("/api/loco/mfx/probe", R"({"addr":5,"sub":3,"protocol":"DCC"})").status, 200);
  std::vector<fakes::DravoEmpfang> c9 = fake.anfragen(0xC9);
  ASSERT_EQ(c9.size(), vorher + 2);
  const Bytes erst = fakes::nutzlast(c9[vorher]);
  ASSERT_EQ(erst.size(), 7u);
  EXPECT_EQ(erst[1], 1);
  EXPECT_EQ(erst[5], 0);
  EXPECT_EQ(erst[6], 1);
  // The capitals do not match the word, so the request is not rejected but goes out with protocol
  // byte 3 instead of 1.
  EXPECT_EQ(fakes::nutzlast(c9[vorher + 1])[1], 3);
}

TEST_F(MfxOstrelHttp, ProbeAnswersAndTheirDecoding) {
  struct Fall {
    int sub;
    Bytes daten;
    std::string erwartet;  // after "dataHex"
  };
  // Decoding straight from the answer bytes, as the route does.
  const std::vector<Fall> faelle{
      {7, {0x05, 0x0A, 0x00, 0xFA}, R"({"acc":5,"dec":10,"vmax":250})"},
      {2, {1, 2, 3, 4, 5}, ""},
      {3, {'B', 'R', '8', '6', 0, 0}, R"({"name":"BR86"})"},
      {3, {'B', 'R'}, R"({"name":"BR"})"},
      {8, {}, ""},
      {9, {1, 2, 3, 4}, ""},
  };
  for (const Fall& f : faelle) {
    // The decoder function gives nothing when a sub has no decoding or the bytes do not fit, and
    // the test shows that as an empty string. For sub 7 the speed has its high byte first, so 0x00
    // 0xFA is 250. A name ends at the first zero or at the end of the data.
    std::optional<json::Value> d = decodeMfxProbe(f.sub, f.daten);
    EXPECT_EQ(d ? *json::marshal(*d) : std::string(), f.erwartet) << f.sub;
  }

  starte();
  fake.prograv().decoder({.uid = kUid, .sid = 5, .name = "BR86"});
  // The driving values of the default cells: Acc 10, Dec 8, Vmax 200 in bytes 2 and 3.
  Antwort a = post("/api/loco/mfx/probe", R"({"addr":5,"sub":7,"progAddr":62})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find(R"("addr":5,"sub":7,"dataHex":"0A 08 00 C8","tookMs":)"),
            std::string::npos)
      << a.body;
  EXPECT_NE(a.body.find(R"("decoded":{"acc":10,"dec":8,"vmax":200})"), std::string::npos) << a.body;
  EXPECT_EQ(imLog("MFX-Sonde: Sub 0x07 addr=5 → 0A 08 00 C8"), 1u);

  // An ACK that is not the answer, and no answer event after it.
  fake.skript(0xC9, {.payload = {0x3E, 0x03, 0x00, 0x05, 0x00}});
  // waitSec 1 keeps the wait short. The station has acknowledged the request, but without the
  // answer event the probe must report a gateway error and not an empty success.
  Antwort still = post("/api/loco/mfx/probe", R"({"addr":5,"sub":3,"waitSec":1})");
  EXPECT_EQ(still.status, 502);
  EXPECT_TRUE(still.body.starts_with("keine 0xC9-Antwort (Sub 0x03) binnen 1s")) << still.body;

  ASSERT_EQ(post("/api/hardware/offline", "{}").status, 200);
  // Offline is a state of the server and gives 503, unlike the 502 for a station that stays
  // silent.
  EXPECT_EQ(post("/api/loco/mfx/probe", R"({"addr":5,"sub":3})").status, 503);
  EXPECT_EQ(senden("GET", "/api/loco/mfx/probe").status, 405);
}

// --- Main-track cell write ---

TEST_F(MfxOstrelHttp, MainTrackWriteRefusesUnlessEverythingAgrees) {
  // Each added locomotive breaks one check. Where it would break two, the expected text fixes the
  // order: ohneUid has no catalogue either but is told about the UID, and frei has no catalogue
  // either but is told about the missing station.
  starte([](project::File& f) {
    // SID 6, the UID and the catalogue are all in order here, so the refusal shows that the
    // protocol is compared with exact case.
    project::Loco gross = lok("gross", "MFX", "ost", 6, "0x0A1B2C3E");
    gross.MfxConfig = testKatalog("0x0A1B2C3E");
    f.Locos.push_back(gross);
    // 16384 is one above the highest valid SID, 16383.
    f.Locos.push_back(lok("hoch", "mfx", "ost", 16384, "0x0A1B2C3F"));
    f.Locos.push_back(lok("ohneUid", "mfx", "ost", 7));
    project::Loco frei = lok("frei", "mfx", "", 8, "0x0A1B2C40");
    frei.Name = "BR 86";
    f.Locos.push_back(frei);
    project::Loco fremd = lok("fremd", "mfx", "ost", 9, "0x0A1B2C41");
    // The stamp names br86's UID while the locomotive has its own. Cell positions from another
    // decoder's catalogue must not be used for a write.
    fremd.MfxConfig = testKatalog("0x0A1B2C3D");
    f.Locos.push_back(fremd);
    project::Loco ohneKat = lok("ohneKat", "mfx", "ost", 10, "0x0A1B2C42");
    f.Locos.push_back(ohneKat);
    project::Loco doppelt = lok("doppelt", "mfx", "ost", 11, "0x0A1B2C43");
    doppelt.MfxConfig = testKatalog("0x0A1B2C43", true);
    f.Locos.push_back(doppelt);
  });
  // Defaults give a request that br86 passes, so each case below varies just what it is about.
  const auto zelle = [&](const std::string& id, const std::string& feld = "mfxAcc",
                         int wert = 20) {
    return post("/api/loco/mfx/hauptgleis/zelle",
                R"({"locoId":")" + id + R"(","feld":")" + feld + R"(","value":)" +
                    std::to_string(wert) + "}");
  };
  struct Fall {
    std::string id, feld;
    int wert, status;
    std::string text;
  };
  const std::vector<Fall> faelle{
      {"br86", "mfxTacho", 20, 400,
       "Nicht gesendet: feld muss einer der fünf Einricht-Werte sein (mfxAcc, mfxDec, mfxVmin, "
       "mfxVmax, mfxVolume)."},
      {"br86", "mfxAcc", 256, 400, "Nicht gesendet: Wert muss 0..255 sein."},
      {"br86", "mfxAcc", -1, 400, "Nicht gesendet: Wert muss 0..255 sein."},
      {"", "mfxAcc", 20, 400, "Nicht gesendet: locoId fehlt."},
      {"weg", "mfxAcc", 20, 404, "Nicht gesendet: Lok nicht gefunden."},
      {"gross", "mfxAcc", 20, 400, "Nicht gesendet: nur für mfx-Loks mit gültiger SID (1–16383)."},
      {"hoch", "mfxAcc", 20, 400, "Nicht gesendet: nur für mfx-Loks mit gültiger SID (1–16383)."},
      {"ohneUid", "mfxAcc", 20, 400,
       "Nicht gesendet: Decoder-UID unbekannt — die Lok erst per mfx-Scan erfassen."},
      {"frei", "mfxAcc", 20, 409,
       "Nicht gesendet: „BR 86“ hat keine feste Zentrale — im Lok-Dialog den Ostrel wählen (der "
       "Hauptgleis-Weg weicht nie auf eine Standard-Zentrale aus)."},
      {"ohneKat", "mfxAcc", 20, 409,
       "Nicht gesendet: Kein Katalog dieser Lok im Sirdal — erst den Katalog lesen (Lok auslesen "
       "→ Konfigurieren)."},
      {"fremd", "mfxAcc", 20, 409,
       "Nicht gesendet: Der gespeicherte Katalog stammt von Decoder-UID 0x0A1B2C3D, die Lok hat "
       "0x0A1B2C41 — Katalog neu lesen."},
      {"doppelt", "mfxAcc", 20, 409,
       "Nicht gesendet: Anfahrverzögerung: Block 5 führt den CA-Typ 0x13 2-mal — nicht eindeutig "
       "— Katalog neu lesen (Lok auslesen → Konfigurieren)."},
  };
  for (const Fall& f : faelle) {
    Antwort a = zelle(f.id, f.feld, f.wert);
    EXPECT_EQ(a.status, f.status) << f.id << " " << a.body;
    EXPECT_EQ(a.body, f.text + "\n") << f.id;
  }
  // A refusal leaves a log line too, with the locomotive, the value's name, the number and the
  // start of the reason.
  EXPECT_EQ(imLog("mfx-Hauptgleis (TEST): Lok ohneKat, Anfahrverzögerung = 20 — Nicht gesendet: "
                  "Kein Katalog"),
            1u);

  // Other mfx locomotives: same SID without a UID conflicts, with the same UID not; the same
  // UID at another SID conflicts only on the same or no interface.
  struct Nachbar {
    project::Loco l;
    int status;
    std::string anfang;
  };
  // All four stand beside br86, which has SID 5 and the UID 0x0A1B2C3D. A second entry with the
  // same SID and UID is taken as the same decoder. The same UID under SID 12 passes on interface
  // b, but with no interface it could mean this station and is refused.
  const std::vector<Nachbar> nachbarn{
      {lok("n", "mfx", "ost", 5), 409, "Nicht gesendet: SID 5 ist auch „n“ zugeordnet — SID-Konflikt"},
      {lok("n", "mfx", "ost", 5, "0x0A1B2C3D"), 200, ""},
      {lok("n", "mfx", "b", 12, "0x0A1B2C3D"), 200, ""},
      {lok("n", "mfx", "", 12, "0x0A1B2C3D"), 409,
       "Nicht gesendet: Decoder-UID 0x0A1B2C3D steht auch bei „n“ (SID 12) — erst die Lok-Daten "
       "klären."},
  };
  for (const Nachbar& n : nachbarn) {
    {
      // The lock covers just the insertion. It must be free again before the request, which the
      // server handles while the test waits for the answer.
      base::MutexLock l(server->mu);
      server->project.Locos.push_back(n.l);
    }
    Antwort a = zelle("br86");
    EXPECT_EQ(a.status, n.status) << n.l.Interface << " " << a.body;
    EXPECT_TRUE(a.body.starts_with(n.anfang)) << a.body;
    base::MutexLock l(server->mu);
    // The neighbour is taken out again so that the next case meets br86 with one neighbour, not
    // with the conflicts of the earlier ones.
    server->project.Locos.pop_back();
  }

  // A scan running.
  {
    base::MutexLock l(server->mu);
    // An empty job in this slot is enough to look like a running scan. br86 passes the other
    // checks, as the neighbour cases showed, so the 409 comes from the scan. The slot is cleared
    // afterwards.
    server->decoder().locoScanAktuell = std::make_shared<locoScanJob>(base::CancelFunc{});
  }
  Antwort b = zelle("br86");
  EXPECT_EQ(b.status, 409);
  EXPECT_EQ(b.body, "Nicht gesendet: Es läuft gerade ein Lok-Scan — bitte abwarten.\n");
  {
    base::MutexLock l(server->mu);
    server->decoder().locoScanAktuell.reset();
  }
  // Only the two neighbour cases without a conflict sent a cell.
  EXPECT_EQ(fake.anfragen(0xC5).size(), 2u);
}

TEST_F(MfxOstrelHttp, MainTrackWriteBindsOnceAndSendsTheCellOnce) {
  starte([](project::File& f) {
    project::Loco alt = lok("alt", "mfx", "ost", 6, "0x0A1B2C3E");
    alt.MfxConfig = testKatalog("");
    f.Locos.push_back(alt);
  });
  const auto zelle = [&](const std::string& id) {
    return post("/api/loco/mfx/hauptgleis/zelle",
                R"({"locoId":")" + id + R"(","feld":"mfxAcc","value":20})");
  };
  Antwort a = zelle("br86");
  ASSERT_EQ(a.status, 200) << a.body;
  // The answer keeps accepted and confirmed apart: angenommen is true and bestaetigt false,
  // because the station takes the order but nothing comes back from the decoder. Index 4 is the
  // catalogue's count and indexIntern 1 the same position divided by four.
  EXPECT_EQ(a.body,
            R"({"ok":true,"angenommen":true,"bestaetigt":false,"feld":"mfxAcc",)"
            R"("name":"Anfahrverzögerung","sid":5,"uid":"0x0A1B2C3D","cv":78,"index":4,)"
            R"("indexIntern":1,"packed":4993,"wert":20,"katalogUidBelegt":true,)"
            R"("hinweis":"Vom Ostrel angenommen, Decoderwert unbestätigt. Bestätigen: Lok aufs )"
            R"(Programmiergleis, Katalog lesen."})"
            "\n");
  std::vector<fakes::DravoEmpfang> c5 = fake.anfragen(0xC5);
  ASSERT_EQ(c5.size(), 1u);
  const Bytes p = fakes::nutzlast(c5[0]);
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p[0] & 0x0F, 3);
  // SID and cell both go out low byte first. The cell is the CV times 64 plus the internal index:
  // 78 * 64 + 1 = 4993, which is 0x1381 and matches packed in the answer.
  EXPECT_EQ(p[1] | p[2] << 8, 5);
  EXPECT_EQ(p[4] | p[5] << 8, 0x1381);
  EXPECT_EQ(p[6], 20);
  // Nothing stored.
  EXPECT_TRUE(option("br86", "mfxAcc").isNull());

  // Not yet bound: one 0xCC, then the cell.
  const size_t bindungen = fake.bindungen().size();
  neueLok(13, "0x0A1B2C44");
  // The first write for the new locomotive has to bind SID 13 to its UID before the cell, because
  // the station has not been told of it yet. The second write finds the binding done and sends
  // just the cell, so the binding count stays at plus one.
  ASSERT_EQ(zelle("neu").status, 200);
  EXPECT_EQ(fake.bindungen().size(), bindungen + 1);
  EXPECT_EQ(fake.bindungen().back(), (std::pair<int64_t, uint32_t>{13, 0x0A1B2C44}));
  EXPECT_EQ(fake.anfragen(0xC5).size(), 2u);
  ASSERT_EQ(zelle("neu").status, 200);
  EXPECT_EQ(fake.bindungen().size(), bindungen + 1);

  // A catalogue without a UID stamp is accepted, its log says so.
  Antwort o = zelle("alt");
  ASSERT_EQ(o.status, 200) << o.body;
  EXPECT_NE(o.body.find(R"("katalogUidBelegt":false)"), std::string::npos);
  EXPECT_EQ(imLog("Katalog OHNE UID-Stempel (vor dem 04.10. gelesen) — Zugehörigkeit nicht belegt"),
            1u);

  // The station refuses: 502, not sent again.
  fake.nack(0xC5, {0x01});
  // The count is taken after the refusal is set up, so plus one proves that a single order went
  // out and was not repeated. A repeat could write a cell twice when it is unclear what became of
  // the first order.
  const size_t vorher = fake.anfragen(0xC5).size();
  Antwort n = zelle("br86");
  EXPECT_EQ(n.status, 502);
  EXPECT_TRUE(n.body.starts_with("Ostrel hat den Auftrag nicht angenommen (")) << n.body;
  EXPECT_NE(n.body.find("TALVOR sendet ihn nicht erneut."), std::string::npos);
  EXPECT_EQ(fake.anfragen(0xC5).size(), vorher + 1);
}

TEST_F(MfxOstrelHttp, MainTrackWriteNoticesAChangeDuringTheBinding) {
  starte();
  neueLok(13, "0x0A1B2C44");
  // The count before the request marks the start. Any 0xCC beyond it comes from this route,
  // because starte has already waited for the bindings of the connection.
  const size_t bindungen = fake.anfragen(0xCC).size();
  // The address changes while the route waits after the binding.
  std::thread aendern([&] {
    // The change must fall after the binding was sent and before the cell is. An earlier change
    // would simply be read as the locomotive's address, and the route would have nothing to
    // notice.
    bisWahr([&] { return fake.anfragen(0xCC).size() > bindungen; }, 400, 5ms);
    base::MutexLock l(server->mu);
    // back() is the locomotive from neueLok. Its SID goes from the bound 13 to 14, so a cell sent
    // now would rest on a binding that no longer fits the project.
    server->project.Locos.back().Address = 14;
  });
  Antwort a =
      post("/api/loco/mfx/hauptgleis/zelle", R"({"locoId":"neu","feld":"mfxAcc","value":20})");
  // The thread uses locals by reference and must be joined before they go; destroying a thread
  // that is still joinable would end the program.
  aendern.join();
  EXPECT_EQ(a.status, 409) << a.body;
  EXPECT_EQ(a.body,
            "Nicht gesendet: Lok, Zentrale oder Katalog haben sich während der Bindung geändert — "
            "bitte neu senden.\n");
  EXPECT_EQ(fake.anfragen(0xC5).size(), 0u);
}

class MfxKundeHttp : public MfxOstrelHttp {};

TEST_F(MfxKundeHttp, MainTrackWriteOnlyInTheDeveloperBuild) {
  // The channel has to be set before starte, which starts the server with it.
  kanal = "kunde";
  starte();
  Antwort a = post("/api/loco/mfx/hauptgleis/zelle", R"({"locoId":"br86","feld":"mfxAcc","value":20})");
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "Nicht gesendet: Der Hauptgleis-Test gibt es nur im Entwicklerbetrieb (Kanal "
                    "„Live“).\n");
  // Neither the log line from before sending nor a cell may appear. The refusal comes first,
  // although br86 itself would pass.
  EXPECT_EQ(imLog("vor dem Hauptgleis-Senden"), 0u);
  EXPECT_EQ(fake.anfragen(0xC5).size(), 0u);
  EXPECT_FALSE(mfxHauptgleisMoeglich(*server, "ost"));
  // The stored catalogue can still be read in this channel. Its canHauptgleis flag follows the
  // same rule as the route, so the offer and the refusal agree.
  json::Value s =
      post("/api/loco/mfx/config/read", R"({"locoId":"br86","storedOnly":true})").json();
  EXPECT_FALSE(s.find("canHauptgleis")->asBool());
}

TEST_F(MfxOstrelHttp, TheCatalogueOffersTheMainTrackOnlyWhereItCanGo) {
  starte();
  // Spaces around the interface id are ignored. An empty id is false and does not turn into a
  // default station, just as the write route refuses a locomotive without a fixed one.
  EXPECT_TRUE(mfxHauptgleisMoeglich(*server, " ost "));
  EXPECT_FALSE(mfxHauptgleisMoeglich(*server, ""));
  EXPECT_FALSE(mfxHauptgleisMoeglich(*server, "weg"));
  json::Value s =
      post("/api/loco/mfx/config/read", R"({"locoId":"br86","storedOnly":true})").json();
  EXPECT_TRUE(s.find("canHauptgleis")->asBool());
}

// --- mfx scan ---

TEST(MfxFunktionen, NamesAndIconsFromTheSymbolTables) {
  struct Fall {
    int64_t symbol;
    std::string name, icon;
  };
  // Name and icon are looked up separately: 44 and 96 have an icon but no name. An unknown symbol
  // still gets the general icon, while 0 gives neither.
  const std::vector<Fall> faelle{
      {25, "kran-drehen", "kran-drehen"},  // only in the extra table
      {1, "Spitzensignal", "lamp"},
      {44, "", "funktion"},
      {96, "", "other"},
      {5000, "", "funktion"},  // in neither table
      {0, "", ""},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(mfxFnName(f.symbol), f.name) << f.symbol;
    EXPECT_EQ(mfxSymbolIcon(f.symbol), f.icon) << f.symbol;
  }
}

// The stream of the running scan until its end: every record.
std::vector<json::Value> scanStrom(const std::string& adresse) {
  SseStrom s = sseOeffnen(adresse, "GET /api/loco/scan/progress HTTP/1.1\r\nHost: pc\r\n"
                                   "X-Dravo-Sirdal-Admin: token\r\n\r\n");
  std::vector<json::Value> out;
  // Reading stops at the record marked done, at the end of the stream or when none comes for 120
  // s. The last element is therefore the final state only if the scan really finished.
  while (std::optional<json::Value> e = s.naechstes("progress", 120s)) {
    out.push_back(*e);
    if (e->find("done")->asBool()) break;
  }
  return out;
}

fakes::FakeMfxDecoder scanDecoder(std::string name = "BR 86") {
  // Acc 10, Dec 8, Vmin 2, Vmax 200, volume 128; F0 light (symbol 1), F1 symbol 25 momentary.
  fakes::FakeMfxDecoder d{.uid = kUid, .sid = 0, .name = std::move(name)};
  // The function number is the position in this list, so the light is F0 and symbol 25 is F1. The
  // decoder starts with SID 0, and the tests compare against the SID that the scan reports.
  d.fns = {{.symbol = 1}, {.symbol = 25, .moment = true}};
  return d;
}

class MfxScanHttp : public MfxOstrelHttp {
 protected:
  // mehr is pasted in behind the protocol, so it must be empty or begin with a comma.
  Antwort scanStart(const std::string& mehr = "") {
    return post("/api/loco/scan/start", R"({"protocol":"mfx")" + mehr + "}");
  }
  std::vector<json::Value> scanZuEnde(const std::string& mehr = "") {
    Antwort a = scanStart(mehr);
    EXPECT_EQ(a.status, 200) << a.body;
    // A refused start opens no scan, so there is no stream to read. The empty vector then makes
    // fehler return its placeholder, and a check for no error fails as it should.
    if (a.status != 200) return {};
    return scanStrom(http.adresse());
  }
  // Looks at the last record alone. The pointer leads into the vector passed in, so the caller has
  // to keep that vector in a variable while using it.
  static const json::Value* ergebnis(const std::vector<json::Value>& strom) {
    if (strom.empty()) return nullptr;
    return strom.back().find("result");
  }
  static std::string fehler(const std::vector<json::Value>& strom) {
    if (strom.empty()) return "<kein Strom>";
    const json::Value* e = strom.back().find("err");
    return e ? e->asString() : "";
  }
  // The programming module's protocol byte comes first and its options byte second. Both read as 0
  // when the module is not on the bus.
  std::pair<uint8_t, uint8_t> gleisProtokolle() {
    std::optional<fakes::FakeBusModul> m = fake.bus().modulAn(62);
    return m ? std::pair{m->gleisProtokolle, m->gleisOptionen} : std::pair<uint8_t, uint8_t>{};
  }
};

TEST_F(MfxScanHttp, ScanFindsTheDecoderCreatesTheLocomotiveAndRestoresTheSearch) {
  // br86 has the scan decoder's UID. If it stayed in the project, the first scan would end in a
  // conflict and create nothing.
  starte([](project::File& f) { f.Locos.clear(); });
  fake.prograv().decoder(scanDecoder());
  std::vector<json::Value> strom = scanZuEnde();
  ASSERT_EQ(fehler(strom), "") << alle();
  std::vector<std::string> phasen;
  // Repeated records of one phase are folded into a single entry, since the stream can report the
  // same phase many times.
  for (const json::Value& v : strom)
    if (phasen.empty() || phasen.back() != v.find("phase")->asString())
      phasen.push_back(v.find("phase")->asString());
  // The stream samples the record, so the short steps ("cycle", the fake's quick reads) may
  // not show.
  for (const char* p : {"prepare", "discover", "verify", "done"})
    EXPECT_NE(std::find(phasen.begin(), phasen.end(), p), phasen.end()) << p;
  const json::Value* r = ergebnis(strom);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->find("created")->asBool());
  EXPECT_EQ(r->find("name")->asString(), "BR 86");
  EXPECT_EQ(r->find("protocol")->asString(), "mfx");
  const std::string id = r->find("locoId")->asString();
  std::optional<project::Loco> l = lokMit(id);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->DecoderUID, "0x0A1B2C3D");
  EXPECT_EQ(l->Address, r->find("mfx")->find("sid")->asNumber());
  EXPECT_EQ(l->SpeedSteps, 128);
  EXPECT_EQ(l->WartungSekunden, 144000);
  ASSERT_EQ(l->Functions.size(), 2u);
  EXPECT_EQ(l->Functions[0].Name, "Spitzensignal");
  EXPECT_EQ(l->Functions[0].Icon, "lamp");
  // F0 is not momentary and becomes a toggle; F1 was announced as momentary and becomes moment.
  EXPECT_EQ(l->Functions[0].Mode, "toggle");
  EXPECT_EQ(l->Functions[1].F, 1);
  EXPECT_EQ(l->Functions[1].Name, "kran-drehen");
  EXPECT_EQ(l->Functions[1].Icon, "kran-drehen");
  EXPECT_EQ(l->Functions[1].Mode, "moment");
  EXPECT_EQ(option(id, "mfxAcc").asNumber(), 10);
  EXPECT_EQ(option(id, "mfxVmax").asNumber(), 200);
  EXPECT_EQ(option(id, "mfxVolume").asNumber(), 128);
  EXPECT_GT(l->AccelS, 0);
  EXPECT_EQ(imLog("MFX-Scan: MFX-Suche am Prograv aktiviert (Protokolle 0x01→0x05, Optionen "
                  "0x00→0x10)."),
            1u);
  // The search setting is taken back apart from the end of the stream, so the module is polled.
  // 0x01 and 0x00 are the values from before the scan, as the log line above names them.
  EXPECT_TRUE(bisWahr([&] { return gleisProtokolle() == std::pair<uint8_t, uint8_t>{0x01, 0x00}; }));
  // The module takes the setting back before the server has its answer and writes the line.
  EXPECT_TRUE(bisWahr([&] { return imLog("MFX-Scan: Gleisprotokolle zurückgestellt.") >= 1; }));
  EXPECT_EQ(imLog("MFX-Scan: Gleisprotokolle zurückgestellt."), 1u);
  // The fake received a single binding, for the SID that the new locomotive now carries. A
  // different SID here would leave the project driving an address the decoder does not listen to.
  EXPECT_EQ(fake.bindungen(), (std::vector<std::pair<int64_t, uint32_t>>{{l->Address, kUid}}));
  {
    base::MutexLock lock(server->mu);
    EXPECT_TRUE(server->scanNewLocoGuard.contains(id));
  }

  // The same decoder again: a conflict, nothing created.
  {
    base::MutexLock lock(server->mu);
    // The entry is made to look like one the user has worked on: own name, no functions, a
    // catalogue without a stamp. The steps below show which of these a refresh keeps.
    for (project::Loco& x : server->project.Locos) {
      x.Name = "Meine 86";
      x.Functions.clear();
      x.MfxConfig = testKatalog("");
      x.DecoderUID = "0x0A1B2C3D";
    }
  }
  fake.prograv().decoder(scanDecoder("Neuer Name"));
  std::vector<json::Value> zweit = scanZuEnde();
  ASSERT_EQ(fehler(zweit), "");
  const json::Value* k = ergebnis(zweit);
  ASSERT_TRUE(k);
  // A UID that is already in the project gives an open conflict instead of a second entry. The
  // result waits on the server until the apply route decides it.
  EXPECT_TRUE(k->find("conflict")->asBool());
  EXPECT_FALSE(k->find("created")->asBool());
  EXPECT_EQ(k->find("existingId")->asString(), id);
  EXPECT_EQ(k->find("existingName")->asString(), "Meine 86");
  {
    base::MutexLock lock(server->mu);
    EXPECT_EQ(server->project.Locos.size(), 1u);
  }
  // Decided as a refresh of a locomotive whose decoder was another: a user name stays,
  // functions replaced, confirmed values gone, the UID-less catalogue stamped with the old UID.
  const int64_t alteSid = l->Address;
  {
    base::MutexLock lock(server->mu);
    // The UID is changed while the conflict is open, so the apply finds a locomotive whose stored
    // decoder differs from the one just scanned.
    server->project.Locos[0].DecoderUID = "0x11111111";
  }
  // Confirmed values are kept under locomotive, station, programmer, SID and UID. This one belongs
  // to the old decoder and must be gone after the refresh.
  server->mfxKonfig().mfxBestaetigtMerken(id, "ost", 62, alteSid, "0x11111111",
                                          drv::MfxLogicalField{.Kind = 2, .ValidMask = 1, .Acc = 4});
  Antwort ap = post("/api/loco/scan/apply", R"({"mode":"refresh","locoId":")" + id + "\"}");
  ASSERT_EQ(ap.status, 200) << ap.body;
  l = lokMit(id);
  EXPECT_EQ(l->Name, "Meine 86");
  EXPECT_EQ(l->Functions.size(), 2u);
  EXPECT_EQ(l->DecoderUID, "0x0A1B2C3D");
  ASSERT_TRUE(l->MfxConfig);
  // The old UID is written into the stamp because the catalogue was read from the old decoder.
  // With an empty stamp the main-track write would accept it for the new one; now the UIDs differ
  // and it is refused.
  EXPECT_EQ(l->MfxConfig->DecoderUID, "0x11111111");
  EXPECT_FALSE(server->mfxKonfig().mfxBestaetigteWerte(id, "ost", 62, alteSid, "0x11111111"));
  // The first apply used up the waiting result, so the same request a second time finds nothing to
  // decide.
  Antwort nochmal = post("/api/loco/scan/apply", R"({"mode":"refresh","locoId":")" + id + "\"}");
  EXPECT_EQ(nochmal.status, 409);
  EXPECT_EQ(nochmal.body, "kein wartendes Scan-Ergebnis (keine Kollision offen)\n");

  // The known locomotive: no discovery, no search switched.
  const size_t discover = fake.prograv().anfragen(0x21).size();
  const size_t suche = imLog("MFX-Suche am Prograv aktiviert");
  // With a locoId the scan goes straight to the stored SID and UID. No announcement is needed, so
  // the counts for discover and for the switched search must not move.
  std::vector<json::Value> bekannt = scanZuEnde(R"(,"locoId":")" + id + "\"");
  ASSERT_EQ(fehler(bekannt), "");
  // created is also true for a known locomotive that was read again; it does not mean that the
  // project grew.
  EXPECT_TRUE(ergebnis(bekannt)->find("created")->asBool());
  EXPECT_EQ(fake.prograv().anfragen(0x21).size(), discover);
  EXPECT_EQ(imLog("MFX-Suche am Prograv aktiviert"), suche);
  EXPECT_EQ(imLog("frisch eingelesen (2 Funktionen, ohne Discover)."), 1u);
}

TEST_F(MfxScanHttp, StartRefusalsAndAKnownLocomotiveThatDoesNotAnswer) {
  starte([](project::File& f) {
    f.Locos.push_back(lok("dcc", "dcc", "ost", 3));
    project::Loco o = lok("ohne", "mfx", "ost", 6);
    o.Name = "Ohne";
    f.Locos.push_back(o);
  });
  struct Fall {
    std::string mehr;
    std::string text;
  };
  // All three are found before a job exists, so they come as a plain 400 from the start route and
  // not as an error in the stream.
  const std::vector<Fall> faelle{
      {R"(,"locoId":"weg")", "Lok nicht gefunden\n"},
      {R"(,"locoId":"dcc")", "Lok \"dcc\" ist keine mfx-Lok\n"},
      {R"(,"locoId":"ohne")",
       "Lok \"Ohne\" hat keine Decoder-UID — bitte einmal normal scannen (mit Suche)\n"},
  };
  for (const Fall& f : faelle) {
    Antwort a = scanStart(f.mehr);
    EXPECT_EQ(a.status, 400) << f.mehr;
    EXPECT_EQ(a.body, f.text);
  }
  // br86's decoder is not on the track: the identity probe gets no answer.
  fake.prograv().skript(0x02, {.still = true});
  // br86 passes the start checks, and the failure shows up in the stream instead. The scan must
  // not fall back to a search by itself, which the last check proves by the absence of discovers.
  std::vector<json::Value> strom = scanZuEnde(R"(,"locoId":"br86")");
  EXPECT_EQ(fehler(strom),
            "Lok-Identität (SID 5) nicht bestätigt — der Programmer erreicht die Lok gerade nicht. "
            "Lok aufgegleist? Sonst einmal normal scannen (mit Suche).");
  EXPECT_TRUE(fake.prograv().anfragen(0x21).empty());
}

TEST_F(MfxScanHttp, ADecoderWithAnotherUIDOrAnEmptyReadCreatesNothing) {
  starte();
  // The decoder answers at br86's SID 5 but its UID is one higher. Without the comparison the scan
  // would write a strange decoder's data into br86.
  fake.prograv().decoder(fakes::FakeMfxDecoder{.uid = kUid + 1, .sid = 5, .name = "X"});
  std::vector<json::Value> strom = scanZuEnde(R"(,"locoId":"br86")");
  EXPECT_EQ(fehler(strom),
            "Identitäts-Konflikt: Anmeldung meldet UID 0x0A1B2C3D, Auslesen 0x0A1B2C3E — Lok "
            "gewechselt? Scan neu starten");

  // The other decoder moves to SID 99 and the one with kUid takes SID 5. The identity now agrees,
  // and the scan gets as far as the read, where the empty name and missing functions stop it.
  fake.prograv().decoder(fakes::FakeMfxDecoder{.uid = kUid + 1, .sid = 99, .name = "X"});
  fakes::FakeMfxDecoder leer{.uid = kUid, .sid = 5, .name = ""};
  leer.zellen[uint16_t(5 * 64)] = 1;
  fake.prograv().decoder(leer);
  std::vector<json::Value> l = scanZuEnde(R"(,"locoId":"br86")");
  EXPECT_TRUE(fehler(l).starts_with("Der Decoder-Read blieb leer (kein Name, keine Funktion)"))
      << fehler(l);
  base::MutexLock lock(server->mu);
  // br86 from starte is still the single entry, so neither scan created anything.
  EXPECT_EQ(server->project.Locos.size(), 1u);
}

// The station's announcement of a decoder: EVT 0xCC, SID and UID little-endian.
Bytes anmeldung(int64_t sid, uint32_t uid) {
  // The casts keep the lowest eight bits of each shift. anmeldung(1, kUid) gives 03 01 00 3D 2C 1B
  // 0A.
  return {0x03, uint8_t(sid), uint8_t(sid >> 8), uint8_t(uid), uint8_t(uid >> 8),
          uint8_t(uid >> 16), uint8_t(uid >> 24)};
}

TEST_F(MfxScanHttp, DiscoveryTakesOnlyAFreshAnnouncementAndRestoresTheSearch) {
  // One case is a state of the module, a task running beside the scan, the expected start of the
  // error, and the log lines that must or must not appear. Either function may be empty and is
  // then skipped.
  struct Fall {
    std::string name;
    std::function<void()> vorher;   // before the start
    std::function<void()> waehrend; // in a task beside the scan
    std::string fehler;                         // "" : a locomotive comes of it
    std::vector<std::string> imLog;
    std::vector<std::string> nichtImLog;
  };
  const std::vector<Fall> faelle{
      {"eine frühe Anmeldung wird verworfen, die spätere genommen", {},
       [this] {
         // The event has to come after the discover was requested but too early to be its result.
         // 300 ms after the request it is discarded, and the scan goes on until a fresh
         // announcement arrives.
         bisWahr([&] { return !fake.prograv().anfragen(0x21).empty(); }, 400, 5ms);
         std::this_thread::sleep_for(300ms);
         fake.ereignis(0xCC, anmeldung(1, kUid));
       },
       "",
       {"verworfen — warte auf eine frische.", "MFX-Scan: Anmeldung SID=1 UID=0x0A1B2C3D (",
        "MFX-Suche am Prograv aktiviert (Protokolle 0x01→0x05, Optionen 0x00→0x10).",
        "Gleisprotokolle zurückgestellt."},
       {}},
      {"Suche und Gleis schon an, fremde Suche, fremde Anmeldung",
       [this] {
         // Registered again with protocols 0x05 and options 0x10, the values the scan would set
         // itself. With nothing to switch on there is nothing to restore either, which is why
         // those lines are in the forbidden list.
         fake.bus().modul({.adresse = 62, .typ = 10, .name = "Prograv", .fwMajor = 0,
                             .fwMinor = 14, .kanalA = 0, .kanalB = 1, .gleisProtokolle = 0x05,
                             .gleisOptionen = 0x10});
         // BUSY with progress 40 means that a search is already running. In the next case BUSY
         // with 0 means a full queue, which is retried after 2 s.
         fake.prograv().skript(0x21, {.busy = 40});
       },
       [this] {
         // The foreign announcement is sent once the scan has logged the running search. Earlier
         // it would meet another state of the scan and not the case meant here.
         if (bisWahr([&] { return imLog("der Programmer sucht schon (Fortschritt 40") > 0; },
                     400, 5ms))
           fake.ereignis(0xCC, anmeldung(1, kUid));
       },
       "",
       {"Programmiergleis liegt schon an (A=0, B=1, Ostrel 127.0.0.1)",
        "eine Anmeldung daraus gilt NICHT",
        "nicht zuordenbar (kein angenommener Discover, Gleis lag schon an)",
        "Discover erneut anfordern (Anfrage 2: fremde Anmeldung beendete die laufende Suche).",
        "Discover angenommen"},
       {"MFX-Suche am Prograv aktiviert", "Gleisprotokolle zurückgestellt", "H-Brücke aus"}},
      {"volle Warteschlange: nach 2 s erneut",
       [this] { fake.prograv().skript(0x21, {.busy = 0}); },
       {},
       "",
       {"Warteschlange des Programmers voll (BUSY ohne Fortschritt, Echo nach",
        "— in 2s erneut.", "Discover erneut anfordern (Anfrage 2: Warteschlange war voll)."},
       {}},
      {"abgelehnt: Ende, die Suche trotzdem zurück",
       [this] { fake.prograv().skript(0x21, {.abgelehnt = true}); },
       {},
       "Discover vom Programmer abgelehnt (NACK): ",
       {"MFX-Scan: Discover abgelehnt (Ostrel 127.0.0.1, gesendet ",
        "Gleisprotokolle zurückgestellt."},
       {}},
  };
  starte([](project::File& f) { f.Locos.clear(); });
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    {
      base::MutexLock l(server->mu);
      // Each case without an error leaves a locomotive with kUid behind. Left in place, it would
      // turn the next scan into a conflict.
      server->project.Locos.clear();
    }
    {
      // This mutex guards the captured log lines and is not server->mu. Clearing them lets the
      // counts below speak of the present case alone.
      std::lock_guard l(mu);
      zeilen.clear();
    }
    fake.bus().modul({.adresse = 62, .typ = 10, .name = "Prograv", .fwMajor = 0, .fwMinor = 14});
    fake.prograv().decoder(scanDecoder());
    // Runs after the default module and decoder are set up, so that a case can replace them.
    if (f.vorher) f.vorher();
    // The bus state names the module's outputs as the fake now has them.
    ASSERT_EQ(post("/api/hardware/offline", "{}").status, 200);
    // Going offline and online again makes the server read the inventory anew. Without it the scan
    // would decide on the outputs of the case before.
    ASSERT_EQ(post("/api/hardware/online", "{}").status, 200);
    ASSERT_TRUE(bisWahr([&] {
      base::MutexLock l(server->mu);
      auto st = server->bus().busStateLocked("ost");
      return st && !st->Modules.empty();
    }));
    // Taken after the case's preparation, since the scan must return to the state it found: 0x05
    // and 0x10 in the second case, not the defaults.
    const auto vorherProt = gleisProtokolle();
    std::thread neben;
    if (f.waehrend) neben = std::thread([&] { f.waehrend(); });
    std::vector<json::Value> strom = scanZuEnde();
    // Nothing between start and join may leave the loop body, which is why scanZuEnde reports with
    // EXPECT and does not abort the test.
    if (neben.joinable()) neben.join();
    if (f.fehler.empty()) {
      EXPECT_EQ(fehler(strom), "");
      ASSERT_TRUE(ergebnis(strom));
      EXPECT_TRUE(ergebnis(strom)->find("created")->asBool());
    } else {
      EXPECT_TRUE(fehler(strom).starts_with(f.fehler)) << fehler(strom);
    }
    // The search is set back after the scan's end, so its line may come after the stream's.
    for (const std::string& z : f.imLog) EXPECT_TRUE(bisWahr([&] { return imLog(z) >= 1; })) << z;
    // Checked after the expected lines have been waited for, at least one of which every case has.
    for (const std::string& z : f.nichtImLog) EXPECT_EQ(imLog(z), 0u) << z;
    EXPECT_TRUE(bisWahr([&] { return gleisProtokolle() == vorherProt; }));
  }
}

TEST_F(MfxScanHttp, AForcedReadRefusedOnceIsRepeatedOnce) {
  starte();
  fake.prograv().decoder(fakes::FakeMfxDecoder{.uid = kUid, .sid = 5, .name = "BR 86"});
  // The read is refused once and the locomotive's identity is fine, so the single repeat succeeds:
  // two requests of 0x01 and no error.
  fake.prograv().skript(0x01, {.abgelehnt = true});
  std::vector<json::Value> strom = scanZuEnde(R"(,"locoId":"br86","force":true)");
  EXPECT_EQ(fehler(strom), "");
  EXPECT_EQ(fake.prograv().anfragen(0x01).size(), 2u);
  EXPECT_EQ(imLog("— 2s warten, dann GENAU EINE Wiederholung."), 1u);
  // Refused twice: the scan ends, nothing changed.
  fake.prograv().skript(0x01, {.mal = 2, .abgelehnt = true});
  std::vector<json::Value> zweit = scanZuEnde(R"(,"locoId":"br86","force":true)");
  EXPECT_TRUE(fehler(zweit).starts_with("Decoder-Lesen fehlgeschlagen: ")) << fehler(zweit);
  EXPECT_NE(fehler(zweit).find("nichts angelegt/überschrieben."), std::string::npos);
  // Two from the first scan and two from this one. A third try would make it five.
  EXPECT_EQ(fake.prograv().anfragen(0x01).size(), 4u);
}

TEST_F(MfxScanHttp, ARefusedSetupRecordLeavesTheCoarseValues) {
  starte([](project::File& f) { f.Locos.clear(); });
  fake.prograv().decoder(scanDecoder());
  // Command 0x34 is the one that fetches the setup record. Result 5 refuses it while the rest of
  // the scan works, so the scan must succeed with a warning.
  fake.prograv().skript(0x34, {.mal = 0, .resultat = 5});
  std::vector<json::Value> strom = scanZuEnde();
  ASSERT_EQ(fehler(strom), "");
  const json::Value* r = ergebnis(strom);
  ASSERT_TRUE(r);
  const json::Value::Array& w = r->find("mfx")->find("warnings")->asArray();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].asString(), "Einricht-Werte (0x34) abgelehnt (Resultat 0x05) — Legacy-Werte "
                             "bleiben, kein Überschreiben mit 0.");
  const std::string id = r->find("locoId")->asString();
  EXPECT_EQ(option(id, "mfxAcc").asNumber(), 10);
  EXPECT_EQ(option(id, "mfxVolume").asNumber(), 128);
  // Acceleration and volume came from the earlier read and stay. The minimum speed had no such
  // source and remains unset; a 0 here would look like a value read from the decoder.
  EXPECT_TRUE(option(id, "mfxVmin").isNull());
}


TEST_F(MfxScanHttp, TwoAcceptedDiscoversWithoutAnnouncementEndAtTheDeadline) {
  starte([](project::File& f) { f.Locos.clear(); });
  // No decoder on the track: every discover is accepted, nothing announces itself.
  std::vector<json::Value> strom = scanZuEnde();
  // Finding nothing is an ordinary end of the scan and reaches the user as an error text in the
  // last record.
  EXPECT_EQ(fehler(strom),
            "keine mfx-Lok gefunden — Lok aufgegleist? Prog-Gleis-Strom an? (mfx meldet sich "
            "träge; ggf. einfach nochmal versuchen)");
  // One discover at the start and a single follow-up after 20 s. Both were accepted, so the scan
  // just waits from then on and asks no third time.
  EXPECT_EQ(fake.prograv().anfragen(0x21).size(), 2u);
  EXPECT_EQ(imLog("Discover erneut anfordern (Anfrage 2: einziger Nachschlag, nach 20s keine "
                  "Anmeldung)."),
            1u);
  EXPECT_EQ(imLog("MFX-Scan: kein weiterer Discover (2 angenommen, 2 Anfragen) — nur noch warten "
                  "bis zur Frist."),
            1u);
  // The closing line sums up the counters. Zero retries and zero discarded announcements tell a
  // silent track apart from a busy programmer or foreign decoders.
  EXPECT_EQ(imLog("MFX-Scan: Frist um — 2 angenommen, 2 Anfragen, 0 Warteschlangen-"
                  "Wiederholungen, 0 Anmeldungen nicht zuordenbar/verworfen."),
            1u);
  // The search setting must also go back when no locomotive was found.
  EXPECT_TRUE(bisWahr([&] { return gleisProtokolle() == std::pair<uint8_t, uint8_t>{0x01, 0x00}; }));
}

}  // namespace
}  // namespace talvor::server
