// The address job and the locomotive scan over real HTTP on 127.0.0.1 with the fake Z21 on
// loopback and a fake decoder on its programming track or main track.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/json_codec.h"
#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "server/http_anfrage.h"
#include "server/lok/eine_zentrale.h"
#include "server/lok/lok.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A locomotive record with just the fields these tests need. Passing the protocol makes odd
// spellings and other kinds, such as mfx or analog, possible.
project::Loco lok(std::string id, std::string name, int64_t adresse, std::string proto = "dcc") {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = std::move(name);
  l.Address = adresse;
  l.Protocol = std::move(proto);
  l.SpeedSteps = 28;
  return l;
}

// The frames of an event stream, each record's JSON.
std::vector<json::Value> frames(const std::string& body) {
  // Records that do not parse are dropped without a failure, so a test that depends on a record
  // has to check the size or the content of the result.
  std::vector<json::Value> out;
  size_t pos = 0;
  while ((pos = body.find("data: ", pos)) != std::string::npos) {
    // The JSON begins 6 characters after pos, the length of "data: ". Without a closing newline
    // the rest of the body is taken, and the next search ends the loop.
    const size_t ende = body.find('\n', pos);
    json::Value v;
    if (json::unmarshal(body.substr(pos + 6, ende - pos - 6), v)) out.push_back(std::move(v));
    pos = ende;
  }
  return out;
}

// A server with one Z21 as its station and one decoder behind it. A test sets up the decoder's
// faults and pages, calls aufbauen(), starts a job with post() and follows it with folgen().
// Server state is read through the helpers that take the lock.
class DecoderJobHttp : public EineZentraleHttp {
 protected:
  // progGleis decides which track the decoder stands on, and dazu fills the project before the
  // server starts. An empty dazu leaves the project without locomotives.
  void aufbauen(bool progGleis, std::function<void(project::File&)> dazu) {
    fakes::FakeZ21Modell m;
    m.decoder = decoder;
    m.decoderAufProgGleis = progGleis;
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0", m);
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
    prozessLog = [this](std::string_view z) {
      std::lock_guard lock(logMu);
      log.emplace_back(z);
    };
    projekt = std::move(dazu);
    project::Interface z = project::testing::itf("z", "Z21");
    z.DeviceID = 122;
    z.Host = fake->host();
    z.Capabilities = {"drive", "switch"};
    // Makes this the standard drive interface, for the requests that name no "interfaceId".
    z.StandardFor = {"drive"};
    z.Enabled = true;
    starten(z);
    Antwort a = post("/api/hardware/online", "");
    ASSERT_EQ(a.status, 200) << a.body;
    // The fake must have the server's subscription before a job starts, otherwise answers could be
    // lost.
    ASSERT_TRUE(fake->warteAufAbo(5s));
  }
  void TearDown() override {
    if (HasFailure()) {
      // The lock is released at the end of this block, before the base class shuts the server
      // down; the server may still write log lines then.
      std::lock_guard lock(logMu);
      for (const std::string& l : log) std::fprintf(stderr, "%s\n", l.c_str());
    }
    EineZentraleHttp::TearDown();
  }
  Antwort post(std::string_view pfad, std::string_view body) {
    return EineZentraleHttp::senden("POST", pfad, body);
  }
  // The whole stream of a job (it ends after the "done" record).
  std::vector<json::Value> folgen(std::string_view pfad) {
    // Blocks until the server ends the stream, so a call also serves to wait for a running job,
    // even when its records are not used.
    Antwort a = EineZentraleHttp::senden("GET", pfad);
    EXPECT_EQ(a.status, 200) << a.body;
    return frames(a.body);
  }
  // Returns a copy made under the lock, so the caller can look at it while the server goes on
  // changing the project. Empty when no locomotive has this id.
  std::optional<project::Loco> lokImProjekt(std::string_view id) {
    base::ReadOnlyLock lock(server->mu);
    for (const project::Loco& l : server->project.Locos)
      if (l.ID == id) return l;
    return std::nullopt;
  }
  std::vector<project::Loco> loks() {
    base::ReadOnlyLock lock(server->mu);
    return server->project.Locos;
  }

  // An ESU decoder at short address 3. Its model is not in these CVs but on a page behind CV 31
  // and CV 32, which both start at 0, so a scan has to move the pointers and put them back.
  std::shared_ptr<fakes::FakeDecoder> decoder = std::make_shared<fakes::FakeDecoder>(
      std::map<int64_t, uint8_t>{{1, 3}, {29, 6}, {8, 151}, {7, 255}, {31, 0}, {32, 0}});
  std::mutex logMu;
  std::vector<std::string> log;
  std::unique_ptr<fakes::FakeZ21> fake;
};

// A missing key and a value of another type both give an empty string. Comparing with "" therefore
// also means "not there", as for "code" after a scan without an error.
std::string text(const json::Value& v, std::string_view k) {
  const json::Value* x = v.find(k);
  return x && x->isString() ? x->asString() : std::string();
}
// -1 stands for missing or not a number; the addresses, percentages and CV numbers checked here
// are not negative.
double zahl(const json::Value& v, std::string_view k) {
  const json::Value* x = v.find(k);
  return x && x->isNumber() ? x->asNumber() : -1;
}
bool wahr(const json::Value& v, std::string_view k) {
  const json::Value* x = v.find(k);
  return x && x->isBool() && x->asBool();
}

// The whole path on the programming track: refusals before a job exists, the start, the stream to
// its final record, then the decoder and the project compared with what that record says.
TEST_F(DecoderJobHttp, AddressOnTheProgrammingTrack) {
  aufbauen(true, [](project::File& f) { f.Locos = {lok("l3", "Lok drei", 3, " DCC ")}; });
  EXPECT_EQ(EineZentraleHttp::senden("GET", "/api/loco/adresse/fortschritt").body,
            "kein Adress-Auftrag\n");
  // The body is valid JSON after its 17000 spaces, so its size alone, 17002 bytes against 16384,
  // is the reason for the refusal.
  EXPECT_EQ(post("/api/loco/adresse/start", std::string(17000, ' ') + "{}").body,
            "Anfrage zu groß: höchstens 16384 Bytes\n");
  Antwort a = post("/api/loco/adresse/start",
                   R"({"locoId":"l3","neu":1234,"method":"progtrack","interfaceId":"z"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find("\"weg\":\"programmiergleis\""), std::string::npos) << a.body;
  std::vector<json::Value> f = folgen("/api/loco/adresse/fortschritt");
  ASSERT_FALSE(f.empty());
  const json::Value& ende = f.back();
  EXPECT_TRUE(wahr(ende, "done"));
  EXPECT_TRUE(wahr(ende, "ok")) << text(ende, "err");
  EXPECT_TRUE(wahr(ende, "geprueft"));
  // Two addresses are reported separately: "hoertAuf" is the one the decoder answers to,
  // "inTalvor" the one in the project. They agree after success but can differ, for example when
  // the record was deleted during the job.
  EXPECT_EQ(zahl(ende, "hoertAuf"), 1234);
  EXPECT_EQ(zahl(ende, "inTalvor"), 1234);
  // At the end no step may be left open or failed; a step that was not needed counts as skipped.
  for (const json::Value& s : ende.find("schritte")->asArray())
    EXPECT_TRUE(text(s, "stand") == "fertig" || text(s, "stand") == "uebersprungen")
        << text(s, "art");
  EXPECT_EQ(decoder->aktiveAdresse(), 1234);
  // 6 + 32 = 38: bit 5 now selects the long address and the other bits are kept.
  EXPECT_EQ(decoder->cv(29), 38);
  std::optional<project::Loco> l = lokImProjekt("l3");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Address, 1234);
  // The record came with " DCC " and is stored in plain form after the job.
  EXPECT_EQ(l->Protocol, "dcc");
  ASSERT_NE(ende.find("lok"), nullptr);
  EXPECT_EQ(zahl(*ende.find("lok"), "address"), 1234);
  // A client after the end gets the final record once.
  std::vector<json::Value> nochmal = folgen("/api/loco/adresse/fortschritt");
  ASSERT_EQ(nochmal.size(), 1u);
  EXPECT_TRUE(wahr(nochmal[0], "done"));
}

TEST_F(DecoderJobHttp, AddressStartRefusals) {
  // 127 and 126 are occupied so that the job has to look further down for its address in between.
  aufbauen(false, [](project::File& f) {
    f.Locos = {lok("l3", "Lok drei", 3), lok("m", "Mfx", 5, "mfx"), lok("g", "Groß", 1234),
               lok("a", "A", 127), lok("b", "B", 126)};
  });
  struct Fall {
    std::string_view body;
    int status;
    std::string_view text;
  };
  // None of these starts a job, which is why they can run one after the other without a "busy"
  // answer.
  const Fall faelle[] = {
      {R"({"locoId":"x","neu":5})", 404, "Lok nicht gefunden\n"},
      {R"({"locoId":"m","neu":6})", 400,
       "Eine Adresse über CVs gibt es nur bei DCC-Loks — diese Lok fährt mfx.\n"},
      {R"({"locoId":"l3","neu":0})", 400, "Adresse 0 gibt es nicht — hier gehen 1 bis 10239\n"},
      {R"({"locoId":"l3","neu":3})", 400, "die Lok hat schon die Adresse 3\n"},
      {R"({"locoId":"l3","neu":4,"interfaceId":"nix"})", 400, "kein Fahrinterface gefunden\n"},
  };
  for (const Fall& f : faelle) {
    Antwort a = post("/api/loco/adresse/start", f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    EXPECT_EQ(a.body, f.text) << f.body;
  }
  // 1234 → 5678 on the main track: 127 and 126 are taken, so the step goes through 125. The
  // decoder is not at 1234, so the job fails; nothing answered, nothing moved.
  Antwort a = post("/api/loco/adresse/start", R"({"locoId":"g","neu":5678})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find("\"zwischen\":125"), std::string::npos) << a.body;
  // While it runs a second start is refused.
  Antwort b = post("/api/loco/adresse/start", R"({"locoId":"l3","neu":4})");
  EXPECT_EQ(b.status, 409);
  EXPECT_EQ(b.body, "Es wird gerade eine Lok-Adresse programmiert — bitte abwarten\n");
  // Waits for the job to end; otherwise the starts below would be refused because one is running,
  // and not for the reason under test.
  folgen("/api/loco/adresse/fortschritt");

  // A locomotive that moves is refused on the main track, not by that rule on the programming
  // track (there the pre-check asks about the running locomotives).
  Antwort f =
      post("/api/loco/speed", R"({"interfaceId":"z","address":3,"protocol":"dcc","speedSteps":28,)"
                              R"("speed":5,"direction":"forward"})");
  ASSERT_EQ(f.status, 200) << f.body;
  // The speed command has been answered, but the rule depends on the speed the server has noted
  // for address 3, so wait until it is there.
  ASSERT_TRUE(bisWahr([&] { return server->lok().lastLocoSpeed(3) == 5; }));
  a = post("/api/loco/adresse/start", R"({"locoId":"l3","neu":4})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body,
            "Die Lok fährt — erst anhalten. Nach der Änderung erreichte sie kein Fahrbefehl an die "
            "alte Adresse mehr.\n");
  a = post("/api/loco/adresse/start",
           R"({"locoId":"l3","neu":4,"method":"progtrack","interfaceId":"z"})");
  // Only this one reason is ruled out. Whether the start succeeds on the programming track is not
  // checked here.
  EXPECT_EQ(a.body.find("Die Lok fährt —"), std::string::npos) << a.body;
  // An mfx scan goes over a programming module, which this station has not.
  a = post("/api/loco/scan/start", R"({"protocol":"mfx"})");
  EXPECT_EQ(a.status, 424);
  EXPECT_EQ(a.body,
            "An Z21 hängt kein betriebsbereiter Dravo-Prograv — Auslesen dort nicht möglich "
            "(andere Zentrale wählen).\n");
}

TEST_F(DecoderJobHttp, AddressOnTheMainTrackAndAFailedCheck) {
  // The protocol is spelled as an import may leave it. The request names no interface and no
  // method, which leads to the main track of the standard drive interface.
  aufbauen(false, [](project::File& f) { f.Locos = {lok("l3", "Lok drei", 3, " DCC ")}; });
  Antwort a = post("/api/loco/adresse/start", R"({"locoId":"l3","neu":1234})");
  ASSERT_EQ(a.status, 200) << a.body;
  std::vector<json::Value> f = folgen("/api/loco/adresse/fortschritt");
  ASSERT_FALSE(f.empty());
  EXPECT_TRUE(wahr(f.back(), "ok")) << text(f.back(), "err");
  EXPECT_EQ(decoder->aktiveAdresse(), 1234);
  EXPECT_EQ(decoder->cv(29), 38);
  std::optional<project::Loco> l = lokImProjekt("l3");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Address, 1234);
  std::map<int64_t, int64_t> cvs;
  for (const project::LocoCV& c : l->CVs) cvs[c.CV] = c.Value;
  // 1234 = 4 × 256 + 210, so CV 17 is 192 + 4 = 196 and CV 18 is 210. The job stores the CVs it
  // wrote in the locomotive's record too.
  EXPECT_EQ(cvs[17], 196);
  EXPECT_EQ(cvs[18], 210);
  EXPECT_EQ(cvs[29], 38);

  // 1234 → 5: the decoder moves, but its CV 1 reads back wrong. The record follows the decoder.
  decoder->liestAls(1, 77);
  a = post("/api/loco/adresse/start", R"({"locoId":"l3","neu":5})");
  ASSERT_EQ(a.status, 200) << a.body;
  f = folgen("/api/loco/adresse/fortschritt");
  ASSERT_FALSE(f.empty());
  const json::Value& ende = f.back();
  EXPECT_FALSE(wahr(ende, "ok"));
  EXPECT_EQ(text(ende, "err"), "Rücklesung: CV 1 = 77 statt 5 — bitte die CVs lesen und nachsehen");
  // The check failed, yet both addresses are the new one: with the old address in the project, the
  // locomotive could no longer be driven from there.
  EXPECT_EQ(zahl(ende, "hoertAuf"), 5);
  EXPECT_EQ(zahl(ende, "inTalvor"), 5);
  EXPECT_EQ(lokImProjekt("l3")->Address, 5);
}

TEST_F(DecoderJobHttp, ScanReadsThePageAndCreatesTheLocomotive) {
  // Bytes F7, 0, 0, 2 from CV 261 upwards are 0x020000F7, the product id of the LokSound 5. They
  // can be read only with CV 31 = 0 and CV 32 = 255.
  decoder->seite(0, 255, {{261, 0xF7}, {262, 0}, {263, 0}, {264, 2}});
  aufbauen(true, {});
  EXPECT_EQ(EineZentraleHttp::senden("GET", "/api/loco/scan/progress").body, "kein Scan aktiv\n");
  // A cancel without a scan is not an error.
  EXPECT_EQ(post("/api/loco/scan/cancel", "").body, "{\"ok\":true}\n");
  // The protocol name is compared exactly here; capitals are refused, unlike the protocol in a
  // locomotive's record.
  EXPECT_EQ(post("/api/loco/scan/start", R"({"protocol":"MFX"})").body,
            "Unbekanntes Scan-Protokoll (dcc oder mfx).\n");
  Antwort a = post("/api/loco/scan/start", R"({"interfaceId":"z"})");
  ASSERT_EQ(a.status, 200) << a.body;
  Antwort zweiter = post("/api/loco/scan/start", R"({"interfaceId":"z"})");
  EXPECT_EQ(zweiter.status, 409);
  EXPECT_EQ(zweiter.body, "Es läuft gerade ein Lok-Scan — bitte abwarten\n");
  std::vector<json::Value> f = folgen("/api/loco/scan/progress");
  ASSERT_GE(f.size(), 3u);
  std::vector<double> prozente;
  for (const json::Value& v : f)
    if (text(v, "phase") == "read") prozente.push_back(zahl(v, "percent"));
  // The stream sends what it finds every 200 ms: the read phase runs from 12 % (k = 1) to 90 %
  // (CV 50, k = 12), the identity read-back at 91 %.
  ASSERT_FALSE(prozente.empty());
  EXPECT_TRUE(std::is_sorted(prozente.begin(), prozente.end()));
  EXPECT_GE(prozente.front(), 3);
  EXPECT_LE(prozente.back(), 91);
  const json::Value& ende = f.back();
  ASSERT_TRUE(wahr(ende, "done")) << text(ende, "err");
  EXPECT_EQ(text(ende, "phase"), "done");
  const json::Value* r = ende.find("result");
  ASSERT_NE(r, nullptr) << text(ende, "err");
  EXPECT_TRUE(wahr(*r, "created"));
  EXPECT_EQ(text(*r, "name"), "Lok 3");
  EXPECT_EQ(text(*r->find("dcc"), "decoder"), "ESU LokSound 5");
  std::vector<double> nummern;
  for (const json::Value& c : r->find("dcc")->find("cvs")->asArray())
    nummern.push_back(zahl(c, "cv"));
  EXPECT_TRUE(std::is_sorted(nummern.begin(), nummern.end()));
  // The page's values serve to identify the decoder but are not stored: CV 261 means something
  // different on another page.
  EXPECT_EQ(std::find(nummern.begin(), nummern.end(), 261.0), nummern.end());

  // CV 50 after CV 29, the page between the pointer read and the restore.
  std::vector<std::string> p = decoder->protokoll();
  // Gives the position of the first matching entry in the decoder's log, or the log's length if
  // there is none.
  const auto stelle = [&](std::string_view z) {
    return std::find(p.begin(), p.end(), z) - p.begin();
  };
  // Directly after CV 29, with nothing in between.
  EXPECT_EQ(stelle("R 50"), stelle("R 29") + 1);
  // The old pointer has to be read before it is overwritten, or there would be nothing to restore
  // it from.
  EXPECT_LT(stelle("R 31"), stelle("W 31=0"));
  EXPECT_LT(stelle("W 32=255"), stelle("R 261"));
  // The restore comes only after the last CV of the page; earlier, the remaining reads would hit
  // another page.
  EXPECT_LT(stelle("R 264"), stelle("W 32=0"));
  EXPECT_EQ(decoder->cv(32), 0);

  std::vector<project::Loco> l = loks();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].Name, "Lok 3");
  ASSERT_FALSE(l[0].Functions.empty());
  EXPECT_EQ(l[0].Functions[0].Name, "Licht");
  {
    // The new locomotive's id is also entered in this set, which is guarded by the same lock as
    // the project.
    base::ReadOnlyLock lock(server->mu);
    EXPECT_TRUE(server->scanNewLocoGuard.contains(l[0].ID));
  }

  // A second scan finds the locomotive at 3: a collision, settled by refreshing it.
  ASSERT_EQ(post("/api/loco/scan/start", R"({"interfaceId":"z"})").status, 200);
  f = folgen("/api/loco/scan/progress");
  const json::Value* k = f.back().find("result");
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(wahr(*k, "conflict"));
  EXPECT_EQ(text(*k, "existingId"), l[0].ID);
  // A collision alone adds nothing; the result waits until it is applied.
  EXPECT_EQ(loks().size(), 1u);
  Antwort ap = post("/api/loco/scan/apply", R"({"mode":"refresh","locoId":")" + l[0].ID + "\"}");
  EXPECT_EQ(ap.status, 200) << ap.body;
  // Applying uses up the waiting result, so the same request cannot take effect twice.
  EXPECT_EQ(post("/api/loco/scan/apply", R"({"mode":"refresh","locoId":")" + l[0].ID + "\"}").body,
            "kein wartendes Scan-Ergebnis (keine Kollision offen)\n");
}

TEST_F(DecoderJobHttp, ScanErrorsAndCancel) {
  aufbauen(true, [](project::File& f) { f.Locos = {lok("an", "Analog", 0, "analog")}; });
  // No scan has run yet, so this answer also shows that the analog check comes before the look for
  // a waiting result.
  EXPECT_EQ(post("/api/loco/scan/apply", R"({"mode":"refresh","locoId":"an"})").body,
            "Eine Analoglok hat keinen Decoder — CV, POM, RailCom und mfx gibt es dort nicht.\n");
  // The first two reads refused: the scan ends with that code.
  decoder->nack(1);
  // CV 1 and CV 3 are the first two on the scan's list. Two refusals in a row at the start end it
  // early instead of trying the remaining CVs.
  decoder->nack(3);
  ASSERT_EQ(post("/api/loco/scan/start", R"({"interfaceId":"z"})").status, 200);
  std::vector<json::Value> f = folgen("/api/loco/scan/progress");
  EXPECT_EQ(text(f.back(), "code"), "cv_nack") << text(f.back(), "err");
  // Only the first refused: the scan goes on.
  decoder->nack(1, 1);
  decoder->nack(3, 0);
  ASSERT_EQ(post("/api/loco/scan/start", R"({"interfaceId":"z"})").status, 200);
  f = folgen("/api/loco/scan/progress");
  EXPECT_EQ(text(f.back(), "code"), "");
  // CV 1 and CV 17 refused: no address, nothing created.
  const size_t vorher = loks().size();
  decoder->nack(1);
  decoder->nack(17);
  ASSERT_EQ(post("/api/loco/scan/start", R"({"interfaceId":"z"})").status, 200);
  f = folgen("/api/loco/scan/progress");
  EXPECT_EQ(text(f.back(), "err"), "keine Adresse gelesen — Lok aufgegleist? Prog-Gleis-Strom an?");
  EXPECT_EQ(loks().size(), vorher);
  // Cancel during the read.
  decoder->nack(1, 0);
  ASSERT_EQ(post("/api/loco/scan/start", R"({"interfaceId":"z"})").status, 200);
  EXPECT_EQ(post("/api/loco/scan/cancel", "").body, "{\"ok\":true}\n");
  f = folgen("/api/loco/scan/progress");
  // A cancelled job also sends a final record, so a client that waits for "done" is not left
  // hanging.
  EXPECT_TRUE(wahr(f.back(), "done"));
  EXPECT_EQ(text(f.back(), "err"), "Scan abgebrochen");
}

TEST_F(DecoderJobHttp, PagePointersThatCannotBeSetAreRestored) {
  decoder->seite(0, 255, {{261, 0xF7}, {262, 0}, {263, 0}, {264, 2}});
  // Writes to CV 32 do not succeed, so the page cannot be selected although CV 31 can be written.
  decoder->schreibSperre(32);
  // Imports keep protocols as " DCC ": still a DCC locomotive at that address.
  aufbauen(true, [](project::File& f) { f.Locos = {lok("alt", "Alt", 3, " DCC ")}; });
  ASSERT_EQ(post("/api/loco/scan/start", R"({"interfaceId":"z"})").status, 200);
  std::vector<json::Value> f = folgen("/api/loco/scan/progress");
  std::vector<std::string> p = decoder->protokoll();
  // Once to select the page and once to restore the old value, which is 0 as well.
  EXPECT_EQ(std::count(p.begin(), p.end(), "W 31=0"), 2);
  // CV 32 is written back too, even though setting it failed: after a failed write the scan cannot
  // know what the decoder holds.
  EXPECT_NE(std::find(p.begin(), p.end(), "W 32=0"), p.end());
  // Without the right page CV 261 would give a value from somewhere else and could name a wrong
  // model, so it is not read at all.
  EXPECT_EQ(std::find(p.begin(), p.end(), "R 261"), p.end());
  const json::Value* r = f.back().find("result");
  ASSERT_NE(r, nullptr) << text(f.back(), "err");
  // What remains is the maker from CV 8, the same label as for an ESU decoder whose page has not
  // been read.
  EXPECT_EQ(text(*r->find("dcc"), "decoder"), "ESU");
  EXPECT_TRUE(wahr(*r, "conflict"));
  EXPECT_EQ(text(*r, "existingId"), "alt");
  EXPECT_EQ(loks().size(), 1u);
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

// The job looks for the record again when it finishes. Writing back a copy from its start would
// revive a locomotive deleted in the meantime.
TEST_F(DecoderJobHttp, ARecordDeletedWhileTheJobRunsIsNotBroughtBack) {
  aufbauen(false, [](project::File& f) { f.Locos = {lok("l3", "Lok drei", 3)}; });
  // The delayed answer keeps the job running long enough for the deletion below to fall into it.
  fake->hauptSkript({.art = fakes::FakeZ21CVArt::normal, .verzoegerung = 1s});
  ASSERT_EQ(post("/api/loco/adresse/start", R"({"locoId":"l3","neu":5})").status, 200);
  {
    base::MutexLock lock(server->mu);
    server->project.Locos.clear();
  }
  std::vector<json::Value> f = folgen("/api/loco/adresse/fortschritt");
  ASSERT_FALSE(f.empty());
  // The job's task was the decoder, and that was done; the missing record does not make it a
  // failure.
  EXPECT_TRUE(wahr(f.back(), "ok")) << text(f.back(), "err");
  EXPECT_EQ(f.back().find("lok"), nullptr);
  // Stays at the old address because nothing was stored, while the decoder already listens to 5.
  EXPECT_EQ(zahl(f.back(), "inTalvor"), 3);
  EXPECT_EQ(zahl(f.back(), "hoertAuf"), 5);
  EXPECT_TRUE(loks().empty());
}

}  // namespace
}  // namespace talvor::server
