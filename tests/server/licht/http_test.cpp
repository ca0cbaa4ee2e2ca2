// Lights, uncouplers and push buttons over real HTTP on 127.0.0.1, switched on the fake Z21
// station on loopback; the station's accessory datagrams are the evidence.
#include <gtest/gtest.h>

#include <regex>

#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/buehne/z21_bank.h"
#include "server/http_anfrage.h"
#include "server/licht/licht.h"
#include "server/log_ring.h"
#include "server/treiber/treiber.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// The plan holds one entry per case. Lights 20, 21 and 22 are the three accessory lights of the
// start state, with "rot" reversed and "ohne" naming no station; "frei" lacks an address and "k"
// is a node light on the Z21. Buttons T2 and T6 share address 5 with turnout W3, once as text and
// once under another protocol. Some IDs are numbers on purpose, because uncouplers and buttons
// treat a number sent as text differently.
constexpr std::string_view kPlan = R"({
 "buildings":[
  {"id":"H1","name":"Haus 1","addrs":[
    {"id":"a","name":"Fenster","proto":"dcc","itf":"z","addr":20},
    {"id":"b","proto":"pv","itf":"pv","addr":3,"aspekte":4},
    {"id":"rot","proto":"dcc","itf":"z","addr":21,"anAusgang":"rot"},
    {"id":"ohne","addr":22},
    {"id":"frei","itf":"z"},
    {"id":"k","proto":"pv","itf":"z","addr":4}]},
  {"id":"T1","kind":"taster","modus":"direkt","name":"Eins",
   "direkt":{"zentrale":"z","protokoll":"dcc","adresse":12,"ausgang":"rot"}},
  {"id":"T2","kind":"taster","modus":"direkt","direkt":{"zentrale":"z","adresse":"5"}},
  {"id":"T3","kind":"taster","modus":"direkt"},
  {"id":"T6","kind":"taster","modus":"direkt","direkt":{"zentrale":"z","protokoll":"dccext","adresse":5}},
  {"id":"T4","kind":"taster","modus":"plan"},
  {"id":"T5","kind":"taster","modus":"direkt","direkt":{"entkuppler":7}},
  {"id":"T7","kind":"taster","modus":"direkt","name":"Standard","direkt":{"zentrale":"","adresse":14}},
  {"id":12,"kind":"taster","modus":"direkt","direkt":{"zentrale":"z","adresse":13}}],
 "insts":[
  {"id":"P1","type":"buffer","addrs":[{"itf":"z","addr":-1}]},
  {"id":"W3","type":"turnout_l","name":"W3","swInterfaceId":"z","swProto":"dcc","swAddr":5},
  {"id":7,"type":"uncoupler","entkuppler":{"swInterfaceId":"z","swAddr":30}},
  {"id":8,"type":"uncoupler","entkuppler":{"swInterfaceId":"z","swAddr":0}},
  {"id":10,"type":"uncoupler","entkuppler":{"swAddr":31}}]})";

// Used in failure messages only. The bytes are read as unsigned char, since a signed one from 0x80
// up would be widened to a negative number and print as more than two digits.
std::string hex(const std::vector<std::string>& l) {
  std::string aus;
  for (const std::string& d : l) {
    for (unsigned char c : d) aus += base::sprintf("%02x", static_cast<int64_t>(c));
    aus += " ";
  }
  return aus;
}

// Runs a real server between a real HTTP client and a fake station. Tests call online() first when
// they need switching, and then compare what the station received with the answers and the log.
class LichtHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port; the loader below puts the resulting host into the
    // project, so the fake must be running first.
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    fake_ = std::move(*f);
    // Only the config folder is answered, with a temporary one; other variables read as empty, so
    // the settings of the machine's user stay out of the test.
    ServerUmgebung u = stilleUmgebung([cfg = konfig_.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    // Ignores the path it is given and builds the project in memory. The host is captured by
    // value, so the loader does not depend on the fixture.
    u.laden = [host = fake_->host()](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface z = project::testing::z21Itf("z", "Z21", host);
      // Replaces the interface list, so "z" is the only station. The "pv" named by light "b"
      // therefore does not exist.
      f.Interfaces = {z};
      EXPECT_TRUE(json::unmarshal(kPlan, f.TrackPlan.Model));
      f.TrackPlan.Revision = 1;
      // Runs after the plan is filled in, so that the plan is normalised along with the rest.
      project::Normalize(f, "1.0.2");
      return f;
    };
    // "token" is the same value that senden() puts in the admin header; change both together.
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    server_->start();
    http_.starten(server_->Routes());
  }
  void TearDown() override {
    // HTTP ends before the server goes, because its routes lead into that server.
    http_.beenden();
    server_.reset();
  }
  // Online by hand: the start state sets the station's three accessory lights off (one of them
  // at "Standard") and cannot set the node light on it. What the station heard so far is not counted by weichen().
  void online() {
    Antwort a = senden("POST", "/api/hardware/online", "{}");
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string start =
        "Beleuchtung an Z21: 3 Licht(er) auf den Startzustand gestellt, 1 fehlgeschlagen.";
    // Waits up to 250 × 20 ms = 5 s for the summary line, as the start state runs after the answer
    // to the online request.
    for (int i = 0; i < 250 && !imLog(start); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(imLog(start));
    EXPECT_TRUE(imLog("Licht Haus 1 · Licht k: Startzustand nicht gestellt — die Zentrale kann "
                      "keine Knoten schalten"));
    // The start pulses end on a task of their own after the line: both their OFF frames are
    // heard before the count starts, or a busy machine counts them as the test's own.
    ASSERT_TRUE(fake_->warteAuf(
        [&](const auto&) {
          // Output 0 is green and 1 is red. Off means red for lights 20 and 22 but green for 21,
          // which is switched on by red. The frames with false end these pulses.
          return !gehoert(zubehoerRahmen(20, 1, false)).isZero() &&
                 !gehoert(zubehoerRahmen(21, 0, false)).isZero() &&
                 !gehoert(zubehoerRahmen(22, 1, false)).isZero();
        },
        20s))
        << hex(weichen());
    // From here weichen() and gehoert() skip what has arrived so far. While basis_ was still 0,
    // the wait above could see the start pulses.
    basis_ = fake_->empfangen().size();
  }
  // Sends one request per connection. Content-Length is written even for an empty body, and the
  // path goes out as given, so a caller must encode it.
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    k += body;
    return zerlegen(anfrage(http_.adresse(), k));
  }
  std::vector<std::string> weichen() {
    std::vector<std::string> aus;
    const std::vector<std::string> alle = fake_->empfangen();
    // Byte 4 tells accessory commands from other datagrams; the size check comes first so that a
    // shorter one is not read past its end.
    for (size_t i = basis_; i < alle.size(); ++i)
      if (alle[i].size() > 4 && static_cast<uint8_t>(alle[i][4]) == 0x53) aus.push_back(alle[i]);
    return aus;
  }
  // The time the station heard these bytes first since online(); zero when never.
  base::Time gehoert(const std::string& bytes) {
    // Counts received datagrams only, to stay in step with basis_, which was taken from
    // empfangen(). The increment stands before the byte comparison for that reason: with basis_ 5
    // the first five received are skipped, whatever they contain.
    size_t n = 0;
    for (const fakes::FakeZ21Datagramm& d : fake_->aufzeichnung())
      if (d.empfangen && n++ >= basis_ && d.bytes == bytes) return d.zeit;
    return {};
  }
  // Searches the lines still in the ring, including those from before online(), so a text must be
  // specific to the action under test.
  bool imLog(std::string_view text) {
    for (const std::string& z : server_->logRing().zeilen())
      if (z.find(text) != std::string::npos) return true;
    return false;
  }

  project::testing::TempOrdner konfig_;
  std::unique_ptr<fakes::FakeZ21> fake_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
  size_t basis_ = 0;
};

TEST_F(LichtHttp, StatesBeforeAnythingAndTheMethods) {
  Antwort a = senden("GET", "/api/licht");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf["cache-control"], "no-store");
  EXPECT_EQ(a.body, "{\"stand\":{}}\n");
  EXPECT_EQ(senden("PUT", "/api/licht").body, "Methode nicht erlaubt\n");
  // Offline: nothing is switched.
  Antwort off = senden("POST", "/api/licht/schalten", R"({"objekt":"H1","addr":"a","on":true})");
  // online() was not called here, so the request is refused although the light exists and has an
  // address.
  EXPECT_EQ(off.status, 503);
  EXPECT_EQ(off.body, "Hardware ist offline. Bitte ein Interface online schalten.\n");
}

TEST_F(LichtHttp, SwitchingOnPulsesTheGreenSideAndBroadcastsTheTable) {
  online();
  // Opened before the switching, so the broadcast cannot slip by unheard.
  SseStrom strom = sseOeffnen(http_.adresse(),
                              "GET /api/stream HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: "
                              "token\r\n\r\n");
  // The spaces around H1 are trimmed; the key in the answer is "H1:a".
  Antwort a = senden("POST", "/api/licht/schalten", R"({"objekt":" H1 ","addr":"a","on":true})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(std::regex_match(
      a.body, std::regex(R"(\{"ok":true,"schluessel":"H1:a","stand":\{"on":true,"aspekt":1,)"
                         R"("um":"\d\d:\d\d:\d\d","quelle":"hand"\}\}\n)")))
      << a.body;
  // Waits for the end of the pulse, since both times can be read once that frame is there.
  ASSERT_TRUE(fake_->warteAuf(
      [&](const auto&) { return !gehoert(zubehoerRahmen(20, 0, false)).isZero(); }, 5s));
  const base::Time ein = gehoert(zubehoerRahmen(20, 0, true));
  const base::Time aus = gehoert(zubehoerRahmen(20, 0, false));
  ASSERT_FALSE(ein.isZero());
  ASSERT_FALSE(aus.isZero()) << hex(weichen());
  // Only a lower bound: a busy machine may stretch the pulse, but it must not be shorter than 200
  // ms.
  EXPECT_GE(aus.sub(ein), 200ms);
  EXPECT_TRUE(imLog("Licht Haus 1 · Fenster: an (DCC Adresse 20 grün)."));
  // The start state's table comes first (kept for late windows), then the switched one.
  bool gesehen = false;
  // Reads at most three frames, because the first may still be the table from the start state,
  // where the light is off.
  for (int i = 0; i < 3 && !gesehen; ++i) {
    std::optional<json::Value> frame = strom.naechstes("follower:licht");
    ASSERT_TRUE(frame) << strom.gelesen;
    base::Result<std::string> text = json::marshal(*frame);
    ASSERT_TRUE(text);
    // Decoded and written again, the members come in name order.
    gesehen = text->find("\"H1:a\":{\"aspekt\":1,\"on\":true,\"quelle\":\"hand\"") !=
              std::string::npos;
  }
  EXPECT_TRUE(gesehen) << strom.gelesen;

  // "rot" switches on with the red side and off with the green one.
  ASSERT_EQ(senden("POST", "/api/licht/schalten", R"({"objekt":"H1","addr":"rot","on":true})").status,
            200);
  // Aspect 0 without "on" means off.
  ASSERT_EQ(senden("POST", "/api/licht/schalten", R"({"objekt":"H1","addr":"rot","aspekt":0})").status,
            200);
  ASSERT_TRUE(fake_->warteAuf(
      [&](const auto&) {
        // The start state has already pulsed green on 21, but that lies before basis_, so this
        // green frame is from the switching off.
        return !gehoert(zubehoerRahmen(21, 1, true)).isZero() && !gehoert(zubehoerRahmen(21, 0, true)).isZero();
      },
      5s))
      << hex(weichen());
  // "aspekt" 3 on an accessory light is on with aspect 1.
  Antwort drei = senden("POST", "/api/licht/schalten", R"({"objekt":"H1","addr":"a","aspekt":3})");
  EXPECT_NE(drei.body.find("\"on\":true,\"aspekt\":1"), std::string::npos) << drei.body;
}

TEST_F(LichtHttp, RefusalsSendNothing) {
  online();
  struct Fall {
    std::string body;
    int status;
    // Holds the error code when the answer is JSON, and the whole body when it is plain text.
    std::string text;
  };
  // The cases fail at different stages: no address, no such light, aspect out of range, and last a
  // valid aspect that the station cannot carry out. Light "k" names no number of aspects, so 0..1
  // applies.
  const std::vector<Fall> faelle = {
      {R"({"objekt":"H1","addr":"frei","on":true})", 400, "licht_ohne_adresse"},
      {R"({"objekt":"H1","addr":"zz","on":true})", 404, "Licht nicht im Gleisplan\n"},
      {R"({"objekt":"H1","addr":"k","aspekt":4})", 400,
       "Aspekt 4 gibt es an diesem Knoten nicht (0..1)\n"},
      // A node light on a station without node switching.
      {R"({"objekt":"H1","addr":"k","aspekt":1})", 502, "die Zentrale kann keine Knoten schalten\n"},
  };
  for (const Fall& f : faelle) {
    Antwort a = senden("POST", "/api/licht/schalten", f.body);
    EXPECT_EQ(a.status, f.status) << f.body;
    if (a.kopf["content-type"].starts_with("application/json"))
      EXPECT_EQ(a.code(), f.text) << a.body;
    else
      EXPECT_EQ(a.body, f.text);
  }
  // A refusal must leave no trace in the table either: no light may show a switching by hand.
  EXPECT_EQ(senden("GET", "/api/licht").body.find("\"hand\""), std::string::npos);
  EXPECT_TRUE(weichen().empty());
}

// "Standard" (no station named) is the project's standard switching station, the Z21, for a
// light, an uncoupler and a push button alike.
TEST_F(LichtHttp, StandardIsTheStandardSwitchingStation) {
  online();
  Antwort licht = senden("POST", "/api/licht/schalten", R"({"objekt":"H1","addr":"ohne","on":true})");
  EXPECT_EQ(licht.status, 200) << licht.body;
  Antwort entkuppler = senden("POST", "/api/entkuppler/ausloesen", R"({"id":10})");
  EXPECT_EQ(entkuppler.status, 200) << entkuppler.body;
  Antwort taster = senden("POST", "/api/taster", R"({"id":"T7","an":true})");
  EXPECT_EQ(taster.status, 200) << taster.body;
  EXPECT_TRUE(fake_->warteAuf(
      [&](const auto&) {
        // Each kind has its own default output: the light goes on with green, uncoupler 10 pulses
        // red on 31, and button T7, which names no output, uses green on 14.
        return !gehoert(zubehoerRahmen(22, 0, true)).isZero() &&
               !gehoert(zubehoerRahmen(31, 1, true)).isZero() &&
               !gehoert(zubehoerRahmen(14, 0, true)).isZero();
      },
      5s))
      << hex(weichen());
  EXPECT_TRUE(imLog("Taster „Standard“ hat geschaltet: DCC Adresse 14 grün"));
}

TEST_F(LichtHttp, AnOutsideCommandTurnsTheLightOn) {
  online();
  // Past the start state's own pulses, which the station reports back.
  std::this_thread::sleep_for(1500ms);
  // Green on address 20 from another device is the "on" side of light H1:a.
  fake_->fremdeWeiche(20, 0);
  bool gesehen = false;
  // Polls for up to 100 × 50 ms = 5 s, because the report arrives on its own time.
  for (int i = 0; i < 100 && !gesehen; ++i) {
    const std::map<std::string, LichtStand> st = server_->licht().lichtStandKopie();
    auto it = st.find("H1:a");
    // The source has to be "geraet"; "on" alone would not show that the change came from the
    // station.
    gesehen = it != st.end() && it->second.On && it->second.Quelle == "geraet";
    if (!gesehen) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(gesehen);
}

TEST_F(LichtHttp, UncouplerAnswersBeforeTheOff) {
  online();
  Antwort a = senden("POST", "/api/entkuppler/ausloesen", R"({"id":7})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"pulsMs\":250}\n");
  // The answer came while the output was still on.
  EXPECT_TRUE(gehoert(zubehoerRahmen(30, 1, false)).isZero());
  ASSERT_TRUE(fake_->warteAuf(
      [&](const auto&) { return !gehoert(zubehoerRahmen(30, 1, false)).isZero(); }, 5s));
  EXPECT_FALSE(gehoert(zubehoerRahmen(30, 1, true)).isZero());
  // A number in text names the same piece.
  Antwort zwei = senden("POST", "/api/entkuppler/ausloesen", R"({"id":"7"})");
  EXPECT_EQ(zwei.status, 200) << zwei.body;
  // Uncoupler 8 is in the plan but has address 0, which counts as not assigned. ID 9 is not in the
  // plan at all and gets a different code.
  Antwort unfertig = senden("POST", "/api/entkuppler/ausloesen", R"({"id":8})");
  EXPECT_EQ(unfertig.status, 409);
  EXPECT_EQ(unfertig.code(), "entkuppler_unfertig");
  EXPECT_NE(unfertig.body.find("Entkuppler 8 hat keine Adresse bzw. keinen Knoten — im Inspektor "
                               "des Entkupplungsgleises zuordnen."),
            std::string::npos);
  EXPECT_EQ(senden("POST", "/api/entkuppler/ausloesen", R"({"id":9})").code(), "entkuppler_fehlt");
  // The piece has no name, so its label is built from its ID.
  EXPECT_TRUE(imLog("Entkuppler „Entkuppler 7“ ausgelöst (DCC Adresse 30 rot, 250 ms)."));
}

TEST_F(LichtHttp, PushButtons) {
  online();
  Antwort an = senden("POST", "/api/taster", R"({"id":"T1","an":true})");
  ASSERT_EQ(an.status, 200) << an.body;
  EXPECT_EQ(an.body, "{\"ok\":true,\"an\":true}\n");
  Antwort aus = senden("POST", "/api/taster", R"({"id":"T1","an":false})");
  EXPECT_EQ(aus.body, "{\"ok\":true,\"an\":false}\n");
  ASSERT_TRUE(fake_->warteAuf(
      [&](const auto&) {
        // Pressing switches red on, releasing pulses green. The end of the green pulse is the last
        // frame of the pair, so the count taken below no longer grows from it.
        return !gehoert(zubehoerRahmen(12, 1, true)).isZero() && !gehoert(zubehoerRahmen(12, 0, false)).isZero();
      },
      5s))
      << hex(weichen());
  EXPECT_TRUE(imLog("Taster „Eins“ hat geschaltet: DCC Adresse 12 rot"));
  const size_t vorher = weichen().size();

  struct Fall {
    std::string body;
    int status;
    std::string code;
    std::string text;
  };
  // T2 and T6 are refused because turnout W3 owns address 5. Button 12 has a number as its ID and
  // is not found under the text "12", unlike uncoupler 7. The last body is well-formed JSON but
  // too long.
  const std::vector<Fall> faelle = {
      {R"({"id":"T2","an":true})", 409, "taster_gesperrt",
       "Die Adresse gehört zu „W3“ im Gleisplan — die schaltest du dort mit einem Klick."},
      {R"({"id":"T6","an":true})", 409, "taster_gesperrt",
       "Die Adresse gehört zu „W3“ im Gleisplan — die schaltest du dort mit einem Klick."},
      {R"({"id":"T3","an":true})", 409, "taster_unfertig",
       "Diesem Taster fehlt noch die Zentrale oder die Adresse."},
      {R"({"id":"T4","an":true})", 409, "taster_unfertig", "Dieser Taster schaltet nicht direkt."},
      {R"({"id":"12","an":true})", 409, "taster_unfertig",
       "Diesen Taster gibt es im Gleisplan nicht."},
      {"{\"id\":\"T1\",\"x\":\"" + std::string(4100, 'x') + "\"}", 400, "ungueltig",
       "Die Anfrage ist nicht lesbar."},
  };
  for (const Fall& f : faelle) {
    Antwort a = senden("POST", "/api/taster", f.body);
    EXPECT_EQ(a.status, f.status) << f.body.substr(0, 40);
    EXPECT_EQ(a.code(), f.code);
    EXPECT_NE(a.body.find(f.text), std::string::npos) << a.body;
  }
  // Released, an uncoupler button does nothing.
  EXPECT_EQ(senden("POST", "/api/taster", R"({"id":"T5","an":false})").body,
            "{\"ok\":true,\"an\":false}\n");
  // Covers the refused cases and the release of T5 together: none of them may have sent an
  // accessory command.
  EXPECT_EQ(weichen().size(), vorher);
  EXPECT_EQ(senden("GET", "/api/taster").body, "Methode nicht erlaubt\n");
}

}  // namespace
}  // namespace talvor::server
