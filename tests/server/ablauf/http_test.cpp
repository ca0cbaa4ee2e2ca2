// The automation over real HTTP on a started server with the fake Z21 station on loopback: plan
// storage with findings and refusals, a plan button switching a locomotive function on the
// wire, the catalogue and object lists with entity tags, bindings and a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/ablauf/ablauf.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/lok/eine_zentrale.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// The second plan holds a block of an unknown kind, so it gives a finding but is stored all the
// same. In the first, the block's id f1 and its name Pfiff differ on purpose: log and trace show
// the name, bindings show the id.
constexpr std::string_view kPlaene = R"({"plaene":[
 {"id":"P","name":"P","aktiv":true,"bausteine":[{"id":"t1","art":"taste"},
   {"id":"f1","art":"lokfunktion","name":"Pfiff","objekt":"lok:7","detail":"F2","werte":{"wirkung":"folgt"}}],
  "kabel":[{"von":"t1","nach":"f1"}]},
 {"id":"p2","name":"Kaputt","aktiv":true,"bausteine":[{"id":"x","art":"gibtsnicht"}]}]})";

class AblaufHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The interface
    // below takes its host from the running fake, which therefore has to start first.
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    fake_ = std::move(*f);
    project::File p = project::Default("1.0.2");
    project::Interface z = project::testing::itf("z");
    z.Name = "Z21";
    z.DeviceID = 122;
    z.Host = fake_->host();
    z.Capabilities = {"drive", "switch"};
    z.Enabled = true;
    p.Interfaces = {z};
    project::Loco l7;
    // Here the id equals the address, so the plan's object lok:7 is found by id and the station
    // sees address 7.
    l7.ID = "7";
    l7.Name = "Dampflok";
    l7.Address = 7;
    l7.Interface = "z";
    p.Locos = {l7};
    project::Normalize(p, "1.0.2");
    server_ = starten(std::move(p), http_);
    // The server is put online through its own endpoint, like a client would do it, before a test
    // expects anything on the wire.
    Antwort online = senden(http_, "POST", "/api/hardware/online", "{}");
    ASSERT_EQ(online.status, 200) << online.body;
  }
  // HTTP ends first, so no request reaches a server that is stopping. The server may be null,
  // since TearDown also runs when an assertion in SetUp failed early.
  void TearDown() override {
    http_.beenden();
    if (server_) server_->stop();
  }
  // Builds and starts a server on the given project and HTTP listener. The restart test calls it a
  // second time, so both servers write into the same log and use the same configuration folder.
  std::unique_ptr<Server> starten(project::File p, EchterHttpServer& http) {
    // The folder's path is captured by value, so the lookup does not depend on a temporary that
    // ends with this call. Other variables read as empty.
    ServerUmgebung u = stilleUmgebung([cfg = konfig_.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    u.prozessLog = [this](std::string_view z) {
      // Log lines can arrive from the server's own threads while a test counts them, hence the
      // lock here and in zeilenMit.
      std::lock_guard lock(logMu_);
      log_.emplace_back(z);
    };
    // Loading returns a copy of the project passed in, so no file is read and a restart sees
    // exactly the state it was handed.
    u.laden = [p](std::string_view, base::Time) -> base::Result<project::File> { return p; };
    // The address is needed for the constructor, before the listener serves anything; the routes
    // are attached only after start().
    auto s = std::make_unique<Server>("1.0.2", http.adresse(), "token", std::move(u));
    s->start();
    http.starten(s->Routes());
    return s;
  }
  Antwort senden(EchterHttpServer& http, std::string_view methode, std::string_view pfad,
                 std::string_view body = "", std::string_view kopf = "") {
    // The request is written by hand with the admin header. Extra header text is inserted as it
    // stands, so the caller has to end each of its lines with \r\n.
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n" + std::string(kopf);
    // Connection: close makes the server end the connection after its answer, so the end of the
    // stream marks the end of the reply.
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    k += body;
    return zerlegen(anfrage(http.adresse(), k));
  }
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "",
                 std::string_view kopf = "") {
    return senden(http_, methode, pfad, body, kopf);
  }
  size_t zeilenMit(std::string_view text) {
    std::lock_guard lock(logMu_);
    size_t n = 0;
    for (const std::string& z : log_)
      if (z.find(text) != std::string::npos) ++n;
    return n;
  }
  // The station's function commands for address 7, F2: true for on.
  std::vector<bool> f2() {
    std::vector<bool> aus;
    // Looks at everything the fake has received since it started, so the result grows over a test
    // and is not emptied by reading.
    for (const std::string& d : fake_->empfangen())
      if (d.size() >= 10 && static_cast<uint8_t>(d[4]) == 0xE4 &&
          static_cast<uint8_t>(d[5]) == 0xF8 && static_cast<uint8_t>(d[7]) == 7 &&
          (static_cast<uint8_t>(d[8]) & 0x3F) == 2)
        aus.push_back((static_cast<uint8_t>(d[8]) & 0xC0) == 0x40);
    return aus;
  }
  // Without a report of the function from the station the plan's first cycle may put it off
  // once, depending on whether that cycle runs before the test goes on: such leading offs are
  // not the button's.
  std::vector<bool> f2NachAnfang() {
    std::vector<bool> aus = f2();
    // {off, on, off} becomes {on, off}. Without any on the search ends at the end of the list and
    // everything is erased, so the result is empty.
    aus.erase(aus.begin(), std::find(aus.begin(), aus.end(), true));
    return aus;
  }
  std::string sektion() {
    base::MutexLock lock(server_->mu);
    auto it = server_->project.Sections.find("ablauf/v1");
    // A missing section gives the empty string, which differs from the "[]" of a stored list
    // without plans.
    return it == server_->project.Sections.end() ? "" : std::string(it->second.text());
  }

  project::testing::TempOrdner konfig_;
  std::unique_ptr<fakes::FakeZ21> fake_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
  std::mutex logMu_;
  std::vector<std::string> log_;
};

TEST_F(AblaufHttp, StoresPlansWithFindingsAndAButtonSwitchesTheFunction) {
  const int64_t seqVorher = server_->follower().seq().ablauf.load();
  Antwort a = senden("POST", "/api/ablauf", kPlaene);
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value v = a.json();
  EXPECT_TRUE(v.find("ok")->asBool());
  const json::Value::Array& befunde = v.find("befunde")->asArray();
  // There is one entry for each plan, also for the sound one, which just has no error field. The
  // log line below counts only the plan with an error.
  ASSERT_EQ(befunde.size(), 2u);
  EXPECT_FALSE(befunde[0].find("fehler"));
  ASSERT_TRUE(befunde[1].find("fehler"));
  EXPECT_EQ(befunde[1].find("planId")->asString(), "p2");
  EXPECT_TRUE(v.find("bindungen")->isArray());
  EXPECT_EQ(v.find("seq")->find("ablauf")->asNumber(), static_cast<double>(seqVorher + 1));
  EXPECT_EQ(zeilenMit("Ablaufsteuerung: 2 Plan/Pläne gespeichert (1 mit Befund)."), 1u);
  EXPECT_EQ(zeilenMit("Ablaufsteuerung: Ablauf „Kaputt“: Baustein „gibtsnicht“: unbekannte Art"),
            1u);
  // A finding does not keep a plan out of storage: p2 is in the project's section as well.
  EXPECT_NE(sektion().find(R"("id":"p2")"), std::string::npos);

  Antwort g = senden("GET", "/api/ablauf");
  ASSERT_EQ(g.status, 200);
  v = g.json();
  EXPECT_EQ(v.find("plaene")->asArray().size(), 2u);
  // Two plans are stored but only one net is computed, as the plan with the unknown block takes no
  // part.
  EXPECT_EQ(v.find("rechner")->find("netze")->asNumber(), 1);
  // Whether the first cycle has already run is open here, so the trace may be null or hold that
  // cycle's off. An on would be wrong, since no button has been pressed.
  if (const json::Value* sp = v.find("spur"); !sp->isNull()) {
    for (const json::Value& e : sp->asArray()) EXPECT_FALSE(e.find("an")->asBool());
  }
  EXPECT_TRUE(v.find("schalter")->isNull());

  // The button: exactly one F2-on for address 7, its log line and trace line; the release
  // switches it off at once.
  a = senden("POST", "/api/ablauf/taste", R"({"baustein":"t1"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"an\":true,\"schalter\":false}\n");
  ASSERT_TRUE(bisWahr([&] { return !f2().empty(); })) << "no F2 on the wire";
  // The reason names the writing block by its label.
  ASSERT_TRUE(bisWahr(
      [&] { return zeilenMit("Ablaufsteuerung: Dampflok F2 AN — Ablauf „P“ / Pfiff") == 1; }));
  // Leaves time for further cycles while the button is held. If the filter let repeated wishes
  // through, more than one on would have reached the wire by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(f2NachAnfang(), std::vector<bool>{true});
  v = senden("GET", "/api/ablauf").json();
  json::Value::Array spur = v.find("spur")->asArray();
  // Before the release every off in the trace is the first cycle's.
  std::erase_if(spur, [](const json::Value& e) { return !e.find("an")->asBool(); });
  ASSERT_EQ(spur.size(), 1u);
  EXPECT_EQ(spur[0].find("objekt")->asString(), "lok:7");
  EXPECT_TRUE(spur[0].find("an")->asBool());
  EXPECT_EQ(spur[0].find("plan")->asString(), "P");
  EXPECT_EQ(spur[0].find("baustein")->asString(), "Pfiff");
  const std::string zeit = spur[0].find("zeit")->asString();
  // Twelve characters with separators at 2, 5 and 8: a time of day down to the millisecond, in the
  // form 12:34:56.789.
  ASSERT_EQ(zeit.size(), 12u) << zeit;
  EXPECT_EQ(zeit[2], ':');
  EXPECT_EQ(zeit[5], ':');
  EXPECT_EQ(zeit[8], '.');

  a = senden("POST", "/api/ablauf/taste", R"({"baustein":"t1","an":false})");
  EXPECT_EQ(a.body, "{\"ok\":true,\"an\":false,\"schalter\":false}\n");
  ASSERT_TRUE(bisWahr([&] { return f2NachAnfang().size() == 2; }));
  EXPECT_EQ(f2NachAnfang(), (std::vector<bool>{true, false}));
  // An id of blanks counts as missing and is refused with 400, while an unknown id is not an error
  // for the engine.
  a = senden("POST", "/api/ablauf/taste", R"({"baustein":"  "})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "baustein fehlt\n");

  // Bindings of one object, found without regard to case.
  v = senden("GET", "/api/ablauf/bindungen?objekt=LOK:7").json();
  EXPECT_EQ(v.find("objekt")->asString(), "LOK:7");
  ASSERT_EQ(v.find("bindungen")->asArray().size(), 1u);
  EXPECT_EQ(v.find("bindungen")->asArray()[0].find("baustein")->asString(), "f1");
  v = senden("GET", "/api/ablauf/bindungen").json();
  EXPECT_EQ(v.find("objekt")->asString(), "");
  EXPECT_EQ(v.find("bindungen")->asArray().size(), 2u);

  // A restart loads both plans.
  EchterHttpServer http2;
  project::File p;
  {
    // The project is copied under the lock because the first server is still running; the second
    // one then works on its own copy.
    base::MutexLock lock(server_->mu);
    p = server_->project;
  }
  std::unique_ptr<Server> zweiter = starten(std::move(p), http2);
  EXPECT_EQ(zweiter->ablauf().ablaufPlaeneSnapshot().size(), 2u);
  // The log is shared, so the count of 1 also shows that the first server, which started without
  // plans, wrote no such line.
  EXPECT_EQ(zeilenMit("Ablaufsteuerung: 2 Plan/Pläne geladen."), 1u);
  // TearDown knows only the first pair, so the second is ended by hand in the same order. The
  // checks before it are EXPECTs, so a failed one does not skip this.
  http2.beenden();
  zweiter->stop();
}

TEST_F(AblaufHttp, RefusedPlansChangeNothing) {
  // Starts from two stored plans, so that a refused request that emptied or replaced them would be
  // noticed.
  ASSERT_EQ(senden("POST", "/api/ablauf", kPlaene).status, 200);
  const std::string vorher = sektion();
  const int64_t seq = server_->follower().seq().ablauf.load();
  struct Fall {
    std::string body;
    std::string meldung;
  };
  // Ids are trimmed before they are compared, so " a" and "a" collide, and plan numbers in the
  // messages start at 1. The first two bodies have no names either, yet the id is reported: ids
  // are checked before names.
  const std::vector<Fall> faelle = {
      {R"({"plaene":[{"id":" a"},{"id":"a"}]})", "die Plan-Kennung „a“ kommt zweimal vor"},
      {R"({"plaene":[{"id":"a"},{"id":"b"},{"id":"  "}]})", "Plan 3 hat keine Kennung"},
      {R"({"plaene":[{"id":"P","name":"P"},{"id":"neu","name":"  "}]})",
       "Plan 2 hat keinen Namen — bitte einen Namen eintragen."},
      {R"({"plaene":[{"id":"P","name":""}]})",
       "Plan 1 hat keinen Namen — bitte einen Namen eintragen."},
  };
  for (const Fall& f : faelle) {
    Antwort a = senden("POST", "/api/ablauf", f.body);
    EXPECT_EQ(a.status, 400);
    json::Value v = a.json();
    EXPECT_FALSE(v.find("ok")->asBool());
    EXPECT_EQ(v.find("code")->asString(), "ablauf_ungueltig");
    EXPECT_EQ(v.find("message")->asString(), f.meldung);
  }
  // A body that cannot be parsed is answered in plain text, unlike the refusals above, which carry
  // a JSON object with a code.
  Antwort a = senden("POST", "/api/ablauf", "kein json");
  EXPECT_EQ(a.status, 400);
  EXPECT_TRUE(a.kopf["content-type"].starts_with("text/plain")) << a.kopf["content-type"];
  a = senden("PUT", "/api/ablauf", "{}");
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.body, "Methode nicht erlaubt\n");
  // Section, sequence number and the engine's plans are compared together: a refusal must neither
  // store, nor announce, nor load anything.
  EXPECT_EQ(sektion(), vorher);
  EXPECT_EQ(server_->follower().seq().ablauf.load(), seq);
  EXPECT_EQ(server_->ablauf().ablaufPlaeneSnapshot().size(), 2u);

  // An empty list stores a section without plans; loading it gives none and no log line.
  ASSERT_EQ(senden("POST", "/api/ablauf", R"({"plaene":[]})").status, 200);
  EXPECT_EQ(sektion(), "[]");
  // Loads again from the section just written, so the empty result comes from storage and not only
  // from the save.
  server_->ablauf().loadAblaufPlaene();
  EXPECT_TRUE(server_->ablauf().ablaufPlaeneSnapshot().empty());
  EXPECT_EQ(zeilenMit("Plan/Pläne geladen"), 0u);
}

TEST_F(AblaufHttp, CatalogueAndObjectsCarryEntityTags) {
  Antwort a = senden("GET", "/api/ablauf/arten");
  ASSERT_EQ(a.status, 200);
  const std::string etag = a.kopf["etag"];
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(senden("GET", "/api/ablauf/arten", "", "If-None-Match: " + etag + "\r\n").status, 304);

  a = senden("GET", "/api/ablauf/objekte");
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value v = a.json();
  std::vector<std::string> keys;
  for (const auto& [k, l] : v.find("objekte")->asObject()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"bahnhof", "block", "entkuppler", "fahrziel",
                                            "funktion", "gattung", "herkunft", "lok", "melder",
                                            "pravikknoten", "tempo", "weiche", "zentrale", "zug"}));
  EXPECT_EQ(v.find("objekte")->find("lok")->asArray().size(), 1u);
  EXPECT_EQ(v.find("objekte")->find("funktion")->asArray().size(), 29u);
  // The station's first report after going online fills the sensor list, perhaps between the two
  // asks: a 200 must then carry another body, and the tag of lists that stay is answered 304.
  std::string tag = a.kopf["etag"];
  std::string body = a.body;
  int status = 0;
  // At most 20 rounds, about one second of pauses. A changed list answers 200 and brings a new
  // tag; the next question uses that one, so the loop ends as soon as the lists stay the same
  // between two asks.
  for (int i = 0; i < 20 && status != 304; ++i) {
    Antwort b = senden("GET", "/api/ablauf/objekte", "", "If-None-Match: " + tag + "\r\n");
    status = b.status;
    if (status != 200) continue;
    // A 200 with the old body would mean that the tag changes without the content, and clients
    // would load the lists again for nothing.
    EXPECT_NE(b.body, body);
    tag = b.kopf["etag"];
    body = b.body;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 304);
}

}  // namespace
}  // namespace talvor::server
