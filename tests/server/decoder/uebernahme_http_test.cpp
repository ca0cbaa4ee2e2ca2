// The CV comparison, the take-over with its guard for the next save, and the locomotive from a
// RailCom reading, over real HTTP on 127.0.0.1 against a started server.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/json_codec.h"
#include "server/decoder/abgleich.h"
#include "server/decoder/decoder.h"
#include "server/http_anfrage.h"
#include "server/lok/eine_zentrale.h"
#include "server/melder/melder.h"

namespace talvor::server {
namespace {

// Drives the decoder routes through real requests and then checks the answer, the stored project,
// the log and the event stream. Each server test first calls starte, which seeds the project with
// locomotives from this helper and starts the server; requests and direct access to server come
// after that. State inside the server is read under server->mu, because request handlers work on
// it at the same time. The derived fixtures add simulated track readings and requests from a
// remote browser with a role.
project::Loco lok(std::string id, int64_t adresse, std::string proto, int64_t stufen) {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = "Lok " + l.ID;
  l.Address = adresse;
  l.Protocol = std::move(proto);
  l.SpeedSteps = stufen;
  return l;
}

// {"cv":n,"value":v} entries of a request body.
std::string cvs(std::initializer_list<std::pair<int, int>> werte, std::string extra = "") {
  // A length above 1 means that something already follows the bracket, so a comma is needed. With
  // {1, 9} and no extra the result is [{"cv":1,"value":9}]. The extra text is inserted as raw
  // JSON, for entries that need an index.
  std::string s = "[";
  for (const auto& [cv, v] : werte)
    s += (s.size() > 1 ? "," : "") + base::sprintf(R"({"cv":%d,"value":%d})", cv, v);
  if (!extra.empty()) s += (s.size() > 1 ? "," : "") + extra;
  return s + "]";
}

class DecoderHttp : public EineZentraleHttp {
 protected:
  // The log and project hooks are filled in before starten, so they are in place when the server
  // comes up.
  void starte(std::vector<project::Loco> loks) {
    prozessLog = [this](std::string_view z) {
      std::lock_guard lock(logMu);
      log.emplace_back(z);
    };
    // Captures the list by value, because the function is stored in a member and must not depend
    // on the parameter.
    projekt = [loks](project::File& f) { f.Locos = loks; };
    project::Interface z = project::testing::itf("z", "Z21");
    z.Enabled = false;
    starten(z);
  }
  Antwort post(std::string_view pfad, std::string_view body) {
    return senden("POST", pfad, body);
  }
  // Returns a copy made under the lock, so the caller can check it without holding mu. An unknown
  // id marks the test as failed and yields an empty locomotive, but the test goes on.
  project::Loco projektLok(const std::string& id) {
    base::MutexLock lock(server->mu);
    for (const project::Loco& l : server->project.Locos)
      if (l.ID == id) return l;
    ADD_FAILURE() << "keine Lok " << id;
    return {};
  }
  // The lock is taken inside the predicate, not around bisWahr, so that the log hook can add lines
  // between two tries.
  bool imLog(std::string_view text) {
    return bisWahr([&] {
      std::lock_guard lock(logMu);
      for (const std::string& l : log)
        if (l.find(text) != std::string::npos) return true;
      return false;
    });
  }
  // Guards log, which the hook fills while the test searches it.
  std::mutex logMu;
  std::vector<std::string> log;
};

TEST(DecoderAbgleich, RampTolerance) {
  EXPECT_FALSE(rampeWeicht(0.3, 0.7));
  EXPECT_FALSE(rampeWeicht(10, 11.7));
  // The tolerance grows with the value: at 10 a gap of 1.7 still passes and 1.8 does not, while at
  // 0 a gap of 0.6 is already a difference.
  EXPECT_TRUE(rampeWeicht(10, 11.8));
  EXPECT_TRUE(rampeWeicht(0, 0.6));
}

TEST_F(DecoderHttp, StandardListAndComparison) {
  project::Loco l1 = lok("l1", 3, "dcc", 128);
  // Lower case, the double space and the text around it must not stop the match with the derived
  // "ESU LokSound 5".
  l1.Decoder = "Umbau:  esu LokSound 5 (2020)";
  project::Loco l0 = lok("l0", 5, "dcc", 0);
  l0.RailCom = "normal";
  starte({l1, l0});

  Antwort a = senden("GET", "/api/loco/cv/standard");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body,
            R"j({"cvs":[{"cv":1,"name":"Basisadresse"},{"cv":3,"name":"Anfahrverzögerung"},)j"
            R"j({"cv":4,"name":"Bremsverzögerung"},{"cv":5,"name":"Höchstgeschwindigkeit (Vmax)"},)j"
            R"j({"cv":6,"name":"Mittengeschwindigkeit (Vmid)"},{"cv":7,"name":"Decoder-Version"},)j"
            R"j({"cv":8,"name":"Hersteller"},{"cv":17,"name":"Langadresse (hoch)"},)j"
            R"j({"cv":18,"name":"Langadresse (niedrig)"},{"cv":28,"name":"RailCom-Konfig (CV28)"},)j"
            R"j({"cv":29,"name":"Konfiguration (CV29)"}]})j"
            "\n");
  EXPECT_EQ(post("/api/loco/cv/standard", "").status, 405);

  // 128 steps against 28 is no difference, the label is part of the stored text; RailCom
  // "normal" against an empty setting differs.
  a = post("/api/loco/cv/abgleich",
           R"({"locoId":"l1","cvs":)" + cvs({{1, 3}, {7, 255}, {8, 151}, {28, 3}, {29, 0x0A}}) +
               R"(,"seiten":{"0/255":{"261":247,"262":0,"263":0,"264":2}}})");
  ASSERT_EQ(a.status, 200) << a.body;
  // CV 29 = 0x0A sets bit 1 (28 or 128 steps) and bit 3 (RailCom on). The address 3 and the steps
  // therefore agree with the record, and only the RailCom setting is left as a difference.
  EXPECT_EQ(a.body,
            R"({"abweichungen":[{"feld":"railcom","lok":"","decoder":"normal"}],"hinweise":[],)"
            R"("decoder":{"herstellerId":151,"hersteller":"Electronic Solutions Ulm GmbH",)"
            R"("modell":"LokSound 5"},"bezeichnung":"ESU LokSound 5"})"
            "\n");
  // No steps of its own: the protocol's 28 against the decoder's 14; a derived address of 0 is
  // not compared.
  a = post("/api/loco/cv/abgleich", R"({"locoId":"l0","cvs":)" + cvs({{29, 0x08}, {28, 1}}) + "}");
  ASSERT_EQ(a.status, 200) << a.body;
  // CV 29 = 0x08 leaves bit 1 clear, which means 14 steps, and bit 5 clear, which selects the
  // short address in CV 1. CV 1 was not sent, so the address comes out as 0 and is left out of the
  // comparison.
  EXPECT_EQ(a.json().find("abweichungen")->asArray().size(), 1u) << a.body;
  // Marshalling the parsed value puts "decoder" first, whereas the raw body above starts with
  // "feld". The expected text has to follow the order of the form it is compared with.
  EXPECT_EQ(*json::marshal(a.json().find("abweichungen")->asArray()[0]),
            R"({"decoder":14,"feld":"speedSteps","lok":28})");
  EXPECT_EQ(a.json().find("hinweise")->asArray().size(), 2u) << a.body;

  struct fall {
    std::string method, body;
    int status;
    std::string text;
  };
  // Each case runs against both routes, which must refuse alike. The 70000 spaces are valid JSON
  // whitespace, so that request fails on its size alone. The request for "lx" gets its 404
  // although it has neither cvs nor felder.
  for (const fall& f : std::vector<fall>{
           {"POST", R"({"locoId":"","cvs":[]})", 400, "locoId fehlt\n"},
           {"POST", R"({"locoId":"lx"})", 404, "Lok nicht gefunden\n"},
           {"POST", R"({"locoId":"l1","cvs":[)" + std::string(70000, ' ') + "]}", 413,
            "Anfrage zu groß: höchstens 65536 Bytes\n"},
           {"POST", "{", 400,
            "JSON ungültig in Zeile 1, Spalte 2: der Inhalt endet zu früh, erwartet einen "
            "Feldnamen in Anführungszeichen\n"},
           {"GET", "", 405, ""},
       }) {
    for (const char* pfad : {"/api/loco/cv/abgleich", "/api/loco/cv/uebernehmen"}) {
      a = senden(f.method, pfad, f.body);
      EXPECT_EQ(a.status, f.status) << pfad << " " << f.body.substr(0, 40);
      // An empty text means that only the status is checked.
      if (!f.text.empty()) {
        EXPECT_EQ(a.body, f.text) << pfad;
      }
    }
  }
}

TEST_F(DecoderHttp, TakeOverMergesCVsAndSetsOnlyDifferingFields) {
  project::Loco m = lok("lm", 7, "mfx", 0);
  // Two entries share CV 1 and differ in the index, so a merge that matched on the CV number alone
  // would overwrite the wrong one.
  m.CVs = json::List<project::LocoCV>(std::vector<project::LocoCV>{{1, 0, 7, 100}, {1, 5, 42, 100}});
  starte({m});
  // Index 5 is neither merged nor read as CV 1; CV 2000 is merged but not derived from.
  Antwort a = post("/api/loco/cv/uebernehmen",
                   R"({"locoId":"lm","felder":["address","speedSteps","gibtsnicht"],"cvs":)" +
                       cvs({{1, 9}, {2000, 4}},
                           R"({"cv":1,"index":5,"value":99},{"cv":29,"index":5,"value":0})") +
                       "}");
  ASSERT_EQ(a.status, 200) << a.body;
  // Only the address is listed as taken over: CV 29 came with index 5 only, so it gives no step
  // count, and the unknown field name is passed over without an error. The protocol changes from
  // mfx to dcc along with the address.
  EXPECT_EQ(a.body,
            R"({"ok":true,"uebernommen":["address"],"lok":{"address":9,"protocol":"dcc",)"
            R"("railcom":"","speedSteps":128,"accelS":0,"decelS":0,"decoder":""}})"
            "\n");
  project::Loco l = projektLok("lm");
  EXPECT_EQ(l.Protocol, "dcc");
  EXPECT_EQ(l.Address, 9);
  // The entry for CV 1 without an index goes from 7 to 9 in place and keeps its readAt of 100.
  // Index 5 keeps 42 although 99 was sent, and CV 2000 is added at the end.
  EXPECT_EQ(*json::marshal(l.CVs),
            R"([{"cv":1,"value":9,"readAt":100},{"cv":1,"index":5,"value":42,"readAt":100},)"
            R"({"cv":2000,"value":4}])");
  EXPECT_TRUE(imLog("CV-Abgleich: Lok lm uebernimmt aus dem Decoder: [address]"));
  // Nothing differs any more: nothing listed, nothing guarded anew.
  {
    base::MutexLock lock(server->mu);
    // Emptied by hand, so that an entry found at the end can only come from the second request.
    server->decoder().cvUebernahmeGuard.clear();
  }
  a = post("/api/loco/cv/uebernehmen",
           R"({"locoId":"lm","felder":["address"],"cvs":)" + cvs({{1, 9}}) + "}");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json().find("uebernommen")->asArray().size(), 0u);
  // This lock is held until the test ends, so no further request may follow it.
  base::MutexLock lock(server->mu);
  EXPECT_TRUE(server->decoder().cvUebernahmeGuard.empty());
}

TEST_F(DecoderHttp, TakenOverFieldsSurviveOneStaleSave) {
  project::Loco l1 = lok("l1", 3, "dcc", 28);
  starte({l1, lok("l2", 4, "dcc", 28)});
  std::string alt, ohneL1;
  {
    base::MutexLock lock(server->mu);
    // Taken before the take-over, this is what a browser with an old copy of the project would
    // send: AccelS 0 and an empty Decoder for l1.
    alt = *json::marshal(server->project);
    project::File f = server->project;
    // Drops l1, which starte was given as the first locomotive.
    f.Locos.erase(f.Locos.begin());
    ohneL1 = *json::marshal(f);
  }
  // Starting from zero connections makes the later count of one mean this stream. The take-over
  // must wait for that count, or its event could go out before the stream is listening.
  ASSERT_TRUE(verbindungenWerden(*server, 0));
  SseStrom strom =
      sseOeffnen(http.adresse(), adminAnfrage("GET", "/api/stream", "", false, "token"));
  ASSERT_TRUE(verbindungenWerden(*server, 1));

  const std::string uebernahme =
      R"({"locoId":"l1","felder":["accelS","decoder"],"cvs":)" +
      cvs({{3, 3}, {8, 145}, {7, 40}, {65, 3}, {250, 221}}) + "}";
  Antwort a = post("/api/loco/cv/uebernehmen", uebernahme);
  ASSERT_EQ(a.status, 200) << a.body;
  // The ramp comes from CV 3, and the decoder label from the manufacturer in CV 8 together with
  // the other CVs sent.
  EXPECT_EQ(a.json().find("uebernommen")->asArray().size(), 2u) << a.body;
  std::optional<json::Value> ui = strom.naechstes("ui");
  ASSERT_TRUE(ui);
  // The event carries the merged CVs besides the two fields asked for, so an open page can update
  // its copy without loading the project again.
  EXPECT_EQ(*json::marshal(*ui),
            R"({"ui":{"felder":{"accelS":3,"cvs":[{"cv":3,"value":3},{"cv":8,"value":145},)"
            R"({"cv":7,"value":40},{"cv":65,"value":3},{"cv":250,"value":221}],)"
            R"("decoder":"Zimo MX645"},"id":"l1","kind":"lokFelder"}})");
  // A stream opened later does not get it as the last value.
  SseStrom spaeter =
      sseOeffnen(http.adresse(), adminAnfrage("GET", "/api/stream", "", false, "token"));
  EXPECT_FALSE(spaeter.naechstes("ui", std::chrono::milliseconds(700)));

  // A save without that locomotive leaves the guard for later.
  ASSERT_EQ(post("/api/project/save", ohneL1).status, 200);
  {
    base::MutexLock lock(server->mu);
    // The guard is kept by locomotive id and is used up only by a save that contains that
    // locomotive.
    EXPECT_TRUE(server->decoder().cvUebernahmeGuard.contains("l1"));
  }
  ASSERT_EQ(post("/api/project/save", alt).status, 200);
  project::Loco l = projektLok("l1");
  // The saved body has 0 and an empty label here, so 3 and the Zimo name can only have been put
  // back by the guard.
  EXPECT_EQ(l.AccelS, 3);
  EXPECT_EQ(l.Decoder, "Zimo MX645");
  // The next stale save is the browser's own again.
  ASSERT_EQ(post("/api/project/save", alt).status, 200);
  l = projektLok("l1");
  // The same body as before now wins, because the guard was used up by the first save. Otherwise
  // the user could never set these fields back.
  EXPECT_EQ(l.AccelS, 0);
  EXPECT_EQ(l.Decoder, "");
}

class RailComHttp : public DecoderHttp {
 protected:
  // Needs a running server, so it is called after starte. Address 4 is read on a channel that is
  // not occupied; 3, 6 and 8 are read on module 2, channel 5, which is.
  void melderSetzen() {
    FeedbackState st;
    FeedbackChannel frei{.Module = 1, .Channel = 1};
    frei.RailCom = json::List<int64_t>(std::vector<int64_t>{4});
    FeedbackChannel belegt{.Module = 2, .Channel = 5, .Occupied = true};
    belegt.RailCom = json::List<int64_t>(std::vector<int64_t>{3, 6, 8});
    st.Channels = json::List<FeedbackChannel>(std::vector<FeedbackChannel>{frei, belegt});
    base::MutexLock lock(server->mu);
    // The lambda exists to carry the attribute that turns off the compiler's thread safety check
    // for this one access. The lock itself is held from the line above.
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS { server->melder().feedbackByItf["s88"] = st; }();
  }
};

TEST_F(RailComHttp, CreatesABareLocomotiveOnceForAnOccupiedReading) {
  project::Loco m = lok("lm", 70, "mfx", 0);
  // Address 70 and RailCom address 5 differ on purpose, so a match on 5 shows which of the two is
  // compared.
  m.RailComAddress = 5;
  starte({m, lok("lmm", 6, "mm", 14)});
  melderSetzen();

  Antwort a = post("/api/loco/aus-railcom", R"({"address":3})");
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value v = a.json();
  EXPECT_EQ(v.find("created")->asBool(), true);
  EXPECT_EQ(v.find("modul")->asNumber(), 2);
  EXPECT_EQ(v.find("kanal")->asNumber(), 5);
  const json::Value& l = *v.find("loco");
  const std::string id = l.find("id")->asString();
  EXPECT_TRUE(id.starts_with("loco-")) << id;
  EXPECT_EQ(l.find("name")->asString(), "Lok 3");
  EXPECT_EQ(l.find("protocol")->asString(), "dcc");
  EXPECT_EQ(l.find("speedSteps")->asNumber(), 28);
  EXPECT_EQ(*json::marshal(*l.find("functions")),
            R"([{"f":0,"icon":"lamp","mode":"toggle","name":"Licht"}])");
  EXPECT_EQ(*json::marshal(*l.find("options")), R"({"quelle":"railcom"})");
  // 144000 seconds are 40 hours.
  EXPECT_EQ(l.find("wartung_sekunden")->asNumber(), 144000);
  EXPECT_TRUE(imLog("RAILCOM-ÜBERNAHME: Lok 3 als „Lok 3\" angelegt (gesehen auf Modul 2 Kanal 5) — "
                    "Rumpf mit angenommenem Format DCC/28, Bediener füllt auf."));
  {
    base::MutexLock lock(server->mu);
    EXPECT_TRUE(server->scanNewLocoGuard.contains(id));
  }
  a = post("/api/loco/aus-railcom", R"({"address":3})");
  // The locomotive created by the first request is found again, so repeating a request does no
  // harm: same id, created false.
  EXPECT_EQ(a.json().find("created")->asBool(), false) << a.body;
  EXPECT_EQ(a.json().find("loco")->find("id")->asString(), id);

  // The mfx locomotive answers by its RailCom address; a Motorola one does not count.
  a = post("/api/loco/aus-railcom", R"({"address":5})");
  // No channel reports 5, so an existing locomotive is returned without needing a current reading.
  EXPECT_EQ(a.json().find("loco")->find("id")->asString(), "lm") << a.body;
  a = post("/api/loco/aus-railcom", R"({"address":6})");
  // The Motorola locomotive also has address 6, yet a new one is created.
  EXPECT_EQ(a.json().find("created")->asBool(), true) << a.body;

  // 0 and -1 lie below the range, and 10240 is the first value above it.
  for (int falsch : {0, 10240, -1})
    EXPECT_EQ(post("/api/loco/aus-railcom", base::sprintf(R"({"address":%d})", falsch)).body,
              base::sprintf("Adresse %d liegt außerhalb von 1..10239 — das ist keine Lok, sondern "
                            "ein Lesefehler\n",
                            falsch));
  EXPECT_EQ(post("/api/loco/aus-railcom", "{").status, 400);
  a = post("/api/loco/aus-railcom", R"({"address":4})");
  // Address 4 is being read, but only on the free channel, and that is not enough to create a
  // locomotive.
  EXPECT_EQ(a.status, 409);
  EXPECT_TRUE(a.body.starts_with("RailCom 4 wird gerade von keinem belegten Melder gelesen — ")) << a.body;

  // Two requests at once create one locomotive.
  std::vector<Antwort> antworten(2);
  {
    std::thread t1([&] { antworten[0] = post("/api/loco/aus-railcom", R"({"address":8})"); });
    std::thread t2([&] { antworten[1] = post("/api/loco/aus-railcom", R"({"address":8})"); });
    t1.join();
    t2.join();
  }
  int neu = 0;
  for (const Antwort& x : antworten) neu += x.json().find("created")->asBool() ? 1 : 0;
  // Both requests find address 8 unused at first. Looking for a match and adding the locomotive
  // must be one step, or both would report created.
  EXPECT_EQ(neu, 1);
  {
    base::MutexLock lock(server->mu);
    // Two locomotives from the start plus the new ones for 3, 6 and 8 make five.
    EXPECT_EQ(server->project.Locos.size(), 5u);
    // An empty path counts as no project loaded. The next request is then refused although a
    // locomotive with address 3 is still in the list.
    server->projectPath.clear();
  }
  a = post("/api/loco/aus-railcom", R"({"address":3})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "kein Projekt geladen\n");
}

}  // namespace
}  // namespace talvor::server

namespace talvor::server {
namespace {

// A browser of another computer with a role, and a POST from it.
class DecoderRechte : public DecoderHttp {
 protected:
  // Builds the request text by hand to add the session cookie and the kFernKopf header, which
  // makes it count as coming from another computer. Content-Length has to match the body, and
  // Connection: close ends the exchange after one answer.
  Antwort vonBrowser(std::string_view cookie, std::string_view pfad, std::string_view body) {
    return zerlegen(anfrage(
        http.adresse(), "POST " + std::string(pfad) +
                            " HTTP/1.1\r\nHost: pc\r\nCookie: dravo_sirdal_session=" +
                            std::string(cookie) + "\r\n" + std::string(kFernKopf) +
                            ": 1\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + std::string(body)));
  }
};

TEST_F(DecoderRechte, DecoderWritesIntoTheRecordNeedTheEditRight) {
  starte({project::testing::lok("L1", "Lok", "dcc", 3)});
  // fernBrowser takes a role and returns the session cookie that vonBrowser sends.
  const std::string bediener = fernBrowser("operate");
  const std::string beobachter = fernBrowser("observe");
  const std::string uebernehmen = R"({"locoId":"L1","cvs":[{"cv":1,"value":5}],"felder":["address"]})";
  EXPECT_EQ(vonBrowser(bediener, "/api/loco/cv/uebernehmen", uebernehmen).status, 403);
  EXPECT_EQ(vonBrowser(bediener, "/api/loco/adresse/start", R"({"locoId":"L1","neu":5})").status,
            403);
  EXPECT_EQ(vonBrowser(beobachter, "/api/loco/scan/start", "{}").status, 403);
  // A 403 alone would not show that nothing was written, so the stored address is checked too.
  EXPECT_EQ(projektLok("L1").Address, 3);
  // Even a remote administrator lacks "edit" while the layout is host-only; the host may.
  EXPECT_EQ(vonBrowser(fernBrowser("admin"), "/api/loco/cv/uebernehmen", uebernehmen).status, 403);
  // The very same body succeeds from the host, so the refusals above came from the sender's rights
  // and not from the content.
  Antwort a = post("/api/loco/cv/uebernehmen", uebernehmen);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(projektLok("L1").Address, 5);
}

}  // namespace
}  // namespace talvor::server
